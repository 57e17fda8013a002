#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>

/** Reading parameters on the audio thread: the raw, unnormalised atomic value of a parameter looked up by id
    (no allocation: the id is compared as a StringRef). Any thread. */
namespace ParameterAccess
{
    inline bool has (juce::AudioProcessorValueTreeState& state, const char* id) noexcept
    {
        return state.getRawParameterValue (id) != nullptr;
    }

    /** The parameter's default in plain units, as its layout gives it. Any thread; no allocation. */
    inline float defaultOf (juce::AudioProcessorValueTreeState& state, const char* id, float fallback) noexcept
    {
        if (auto* parameter = state.getParameter (id))
            return parameter->convertFrom0to1 (parameter->getDefaultValue());
        return fallback;
    }

    /** The parameter's plain value, or the fallback when the state has no parameter of that id. A value that
        is not a finite number (a host may send NaN) reads as the parameter's default. */
    inline float read (juce::AudioProcessorValueTreeState& state, const char* id, float fallback) noexcept
    {
        if (auto* value = state.getRawParameterValue (id))
        {
            const float v = value->load (std::memory_order_relaxed);
            return std::isfinite (v) ? v : defaultOf (state, id, fallback);
        }
        return fallback;
    }

    /** A parameter looked up by id once, then read without the lookup: read() gives what the function read above
        gives for the same state, id and fallback. Resolve on any thread while nothing reads it; read on any thread. */
    struct Handle
    {
        void resolve (juce::AudioProcessorValueTreeState& state, const char* id, float fallbackIn) noexcept
        {
            value = state.getRawParameterValue (id);
            fallback = fallbackIn;
            defaultValue = defaultOf (state, id, fallbackIn);
        }

        bool exists() const noexcept { return value != nullptr; }

        float read() const noexcept
        {
            if (value == nullptr)
                return fallback;
            const float v = value->load (std::memory_order_relaxed);
            return std::isfinite (v) ? v : defaultValue;
        }

    private:
        std::atomic<float>* value = nullptr;
        float fallback = 0.0f, defaultValue = 0.0f;
    };
}
