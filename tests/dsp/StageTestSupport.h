// Shared by the effect-stage tests: the real parameter layout without the engine, block-wise processing, and
// the checks every stage of the chain must pass (bypass, switching off, abuse).
#pragma once

#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kelvo::test
{
    /** Just the parameters, set by plain values that must lie on each parameter's grid. */
    struct StageParameters : ParameterHost
    {
        void set (const char* id, float plainValue)
        {
            ASSERT_TRUE (setPlain (id, plainValue)) << id;
            ASSERT_NEAR (parameters.getRawParameterValue (id)->load(), plainValue, 1.0e-4f) << id << " is off its grid";
        }
    };

    /** One stage under test: prepared at a rate, processing a block with its switch on or off. */
    struct StageUnderTest
    {
        virtual ~StageUnderTest() = default;
        virtual void prepare (double sampleRate) = 0;
        virtual void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState& parameters, bool on) = 0;
    };

    /** Runs a stage over a whole buffer in blocks, as the chain does over many host blocks. */
    inline void processInBlocks (StageUnderTest& stage, juce::AudioBuffer<float>& audio, juce::AudioProcessorValueTreeState& parameters,
                                 bool on, int blockSize, int start = 0, int end = -1)
    {
        if (end < 0)
            end = audio.getNumSamples();
        for (int i = start; i < end; i += blockSize)
        {
            const int n = std::min (blockSize, end - i);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), i, n);
            stage.process (block, parameters, on);
        }
    }

    /** Seconds of stereo white noise at a peak level. */
    inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float level, unsigned seed)
    {
        juce::AudioBuffer<float> audio (channels, samples);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-level, level);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, noise (rng));
        return audio;
    }

    inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (! std::equal (a.getReadPointer (c), a.getReadPointer (c) + a.getNumSamples(), b.getReadPointer (c)))
                return false;
        return true;
    }

    /** The stage must leave the audio bit for bit as it is while its mix is 0 (the default) or its switch off,
        however the other knobs stand. setUp sets the stage's own knobs; mixId is its mix. */
    inline void expectUntouchedWhileMixZeroOrOff (StageUnderTest& stage, const char* mixId, const std::function<void (StageParameters&)>& setUp)
    {
        struct Case { const char* name; float mix; bool on; };
        for (const auto& c : { Case { "mix 0, on", 0.0f, true }, Case { "mix 1, off", 1.0f, false }, Case { "mix 0, off", 0.0f, false } })
        {
            StageParameters parameters;
            setUp (parameters);
            parameters.set (mixId, c.mix);
            stage.prepare (48000.0);
            auto audio = makeNoise (2, 48000, 0.9f, 3);
            const auto input = audio;
            processInBlocks (stage, audio, parameters.parameters, c.on, 512);
            EXPECT_TRUE (identical (audio, input)) << c.name;
        }
    }

    /** Switched off after running, the stage fades its wet part out within 20 ms and then goes silent (fed
        silence, it gives exact zeros); switched on again it starts from empty buffers, not from what it held. */
    inline void expectFadeOutAndCleanRestart (StageUnderTest& stage, const char* mixId, const std::function<void (StageParameters&)>& setUp)
    {
        const double rate = 48000.0;
        const int block = 256;
        StageParameters parameters;
        setUp (parameters);
        parameters.set (mixId, 1.0f);
        stage.prepare (rate);

        auto loud = makeNoise (2, 24000, 0.5f, 9);
        processInBlocks (stage, loud, parameters.parameters, true, block);

        // Off, fed silence: the wet part is still heard at first, and is gone once the 20 ms fade has run.
        juce::AudioBuffer<float> quiet (2, 9600);
        quiet.clear();
        processInBlocks (stage, quiet, parameters.parameters, false, block);
        const int fadeEnd = (int) (0.02 * rate);
        EXPECT_GT (quiet.getMagnitude (0, 0, 96), 0.0f) << "the wet part fades rather than stopping at once";
        const int silentFrom = (fadeEnd / block + 1) * block;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (quiet.getMagnitude (c, silentFrom, quiet.getNumSamples() - silentFrom), 0.0f) << "channel " << c;

        // On again, still fed silence: nothing of the earlier signal may come back.
        juce::AudioBuffer<float> again (2, 4 * 48000);
        again.clear();
        processInBlocks (stage, again, parameters.parameters, true, block);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (again.getMagnitude (c, 0, again.getNumSamples()), 0.0f) << "channel " << c;
    }

    /** Silence, full-scale squares, +-1 impulses and noise, in blocks of 1 to 8192 samples, at 22.05 to 192 kHz,
        mono and stereo: the output stays finite and under bound, and silence stays exactly silent. */
    inline void expectFiniteAndBounded (StageUnderTest& stage, float bound, const std::function<void (StageParameters&)>& setUp,
                                        double seconds = 0.3)
    {
        struct Signal { const char* name; std::function<float (int, int)> at; };
        const Signal signals[] = {
            { "silence", [] (int, int) { return 0.0f; } },
            { "full-scale square", [] (int i, int c) { return ((i / 50 + c) % 2 == 0) ? 1.0f : -1.0f; } },
            { "+-1 impulses", [] (int i, int c) { return i % 997 == 0 ? (c == 0 ? 1.0f : -1.0f) : (i % 1499 == 0 ? -1.0f : 0.0f); } },
            { "noise", [] (int i, int c) { return (float) std::sin (i * 12.9898 + c * 78.233) * 0.999f; } },
        };

        StageParameters parameters;
        setUp (parameters);
        for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
            for (const int blockSize : { 1, 7, 4096, 8192 })
                for (const int channels : { 1, 2 })
                    for (const auto& signal : signals)
                    {
                        const int n = (int) (seconds * rate);
                        juce::AudioBuffer<float> audio (channels, n);
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < n; ++i)
                                audio.setSample (c, i, signal.at (i, c));
                        stage.prepare (rate);
                        processInBlocks (stage, audio, parameters.parameters, true, blockSize);

                        const auto where = std::string (signal.name) + " at " + std::to_string ((int) rate) + " Hz, blocks of "
                                           + std::to_string (blockSize) + ", " + std::to_string (channels) + " channel(s)";
                        float peak = 0.0f;
                        bool finite = true;
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < n; ++i)
                            {
                                const float v = audio.getSample (c, i);
                                finite = finite && std::isfinite (v);
                                peak = std::max (peak, std::abs (v));
                            }
                        ASSERT_TRUE (finite) << where;
                        EXPECT_LE (peak, bound) << where;
                        if (signal.name == std::string ("silence"))
                        {
                            EXPECT_EQ (peak, 0.0f) << where;
                        }
                    }
    }
}
