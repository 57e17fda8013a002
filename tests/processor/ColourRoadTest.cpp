// The colour stages and the two macros in the block road, heard on real recordings: a low and a middle note of the
// small test library rendered with one colour setting changed at a time against the default sound, compared in
// bands of the spectrum (dB).
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <string>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace colour_road_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    struct Setting
    {
        const char* id;
        float value;
    };

    juce::AudioBuffer<float> render (const juce::File& library, const std::vector<Setting>& settings)
    {
        auto p = makeProcessorWithLibrary (library, rate, block);
        for (const auto& s : settings)
        {
            auto* parameter = p->parameters.getParameter (s.id);
            EXPECT_NE (parameter, nullptr) << s.id;
            if (parameter != nullptr)
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.value));
        }
        // A1 and C4 together, mezzo-forte.
        const std::vector<TimedMidi> events {
            { 0.05, juce::MidiMessage::noteOn (1, 33, (juce::uint8) 80) },
            { 0.05, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 80) },
        };
        return renderTimed (*p, events, 1.6, rate, block);
    }

    /** Power of the left channel in frequency bands (dB), from Hann-windowed FFT frames over the sounding part. */
    struct Bands
    {
        double low, mid, high, top;
    };

    Bands bandsOf (const juce::AudioBuffer<float>& audio)
    {
        constexpr int order = 14, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<double> power (size / 2, 0.0);
        std::vector<float> frame ((size_t) size * 2);
        for (int start = (int) (0.1 * rate); start + size <= audio.getNumSamples(); start += size / 2)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = audio.getSample (0, start + i)
                                    * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = 0; k < size / 2; ++k)
                power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
        auto band = [&] (double fromHz, double toHz)
        {
            double sum = 1.0e-30;
            for (int k = (int) std::ceil (fromHz * size / rate); k <= (int) (toHz * size / rate); ++k)
                sum += power[(size_t) k];
            return 10.0 * std::log10 (sum);
        };
        return { band (40.0, 150.0), band (400.0, 1200.0), band (2500.0, 8000.0), band (8000.0, 16000.0) };
    }

    double crestDb (const juce::AudioBuffer<float>& audio)
    {
        const int start = (int) (0.05 * rate), count = audio.getNumSamples() - start;
        return 20.0 * std::log10 (audio.getMagnitude (0, start, count)) - rmsDb (audio, 0, start, count);
    }
}

TEST (ColourRoad, EachColourSettingChangesRealNotesTheWayItShould)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    const auto plain = render (library, {});
    const auto base = bandsOf (plain);
    ASSERT_GT (base.high, base.top) << "the notes carry treble to colour";

    {
        // Bright tone: the bass 6 dB down, the treble up.
        const auto b = bandsOf (render (library, { { "tone", 1.0f } }));
        EXPECT_LT (b.low - base.low, -4.0);
        EXPECT_GT (b.high - base.high, 2.0);
    }
    {
        // Dark tone: the other way round.
        const auto b = bandsOf (render (library, { { "tone", 0.0f } }));
        EXPECT_GT (b.low - base.low, 4.0);
        EXPECT_LT (b.high - base.high, -3.0);
    }
    {
        // Closed lid: quieter throughout, the treble much more than the bass.
        const auto b = bandsOf (render (library, { { "lidPosition", 2.0f } }));
        EXPECT_LT (b.low - base.low, -2.0);
        EXPECT_LT (b.high - base.high, -10.0);
        EXPECT_LT (b.high - base.high, b.low - base.low - 6.0);
    }
    {
        // Full nostalgia: drive and make-up lift the middle, the high-pass thins the bass hard against it, and
        // the surface noise fills the top octave that these notes leave almost empty.
        const auto b = bandsOf (render (library, { { "nostalgiaMacro", 1.0f } }));
        EXPECT_GT (b.mid - base.mid, 2.0);
        EXPECT_LT ((b.low - b.mid) - (base.low - base.mid), -10.0);
        EXPECT_GT (b.top - base.top, 20.0);
    }
    {
        // Full warmth: saturation flattens the strike's peaks against the sustained level.
        const auto warm = render (library, { { "warmthMacro", 1.0f } });
        EXPECT_LT (crestDb (warm), crestDb (plain) - 1.0);
        const auto b = bandsOf (warm);
        EXPECT_GT ((b.top - b.mid) - (base.top - base.mid), 1.0) << "the saturation adds upper harmonics";
    }
}
} // namespace colour_road_tests
