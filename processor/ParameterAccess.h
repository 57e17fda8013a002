#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reading parameters on the audio thread: the raw, unnormalised atomic value of a parameter looked up by id
    (no allocation: the id is compared as a StringRef). Any thread. */
namespace ParameterAccess
{
    inline bool has (juce::AudioProcessorValueTreeState& state, const char* id) noexcept
    {
        return state.getRawParameterValue (id) != nullptr;
    }

    /** The parameter's plain value, or the fallback when the state has no parameter of that id. */
    inline float read (juce::AudioProcessorValueTreeState& state, const char* id, float fallback) noexcept
    {
        if (auto* value = state.getRawParameterValue (id))
            return value->load (std::memory_order_relaxed);
        return fallback;
    }
}
