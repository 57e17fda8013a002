// A dense passage on the real test recordings, rendered offline through the whole instrument and compared sample by
// sample with a render kept in tests/engine/golden. It holds the voices' output steady while their render loop is
// reworked for speed: chords, a fast run, the sustain and soft pedals, several velocities, a pitch bend, a key struck
// again while it sounds, undamped top notes, damper noise after the pedal lifts and a colour that shapes the tone.
//
// The passage is kept twice: with a colour that shapes the tone (the voices' shelves filter) and with the neutral
// colour (the shelves pass their input through).
//
// KELVO_REGENERATE_GOLDEN=1 writes the reference files instead of comparing (then commit them).
#include "support/ProcessorHarness.h"
#include <cmath>
#include <vector>
#include <gtest/gtest.h>

// The binary compiles its test files as one: this file's own names stay its own.
namespace voice_golden_render_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    constexpr double seconds = 2.0;
    /** Arithmetic reordered by vectorisation may move a sample by rounding, never by more than this. */
    constexpr float tolerance = 1.0e-6f;

    /** The colours the passage is kept at, and the file each is kept in. */
    struct Kept { float colour; const char* file; };
    constexpr Kept shaped { 0.8f, "dense-passage-44k.f32" };
    constexpr Kept neutral { 0.5f, "dense-passage-neutral-44k.f32" };

    juce::File goldenFile (const Kept& kept) { return juce::File (KELVO_GOLDEN_DIR).getChildFile (kept.file); }

    std::vector<TimedMidi> densePassage()
    {
        using M = juce::MidiMessage;
        std::vector<TimedMidi> e;
        const auto on = [&e] (double t, int key, int velocity) { e.push_back ({ t, M::noteOn (1, key, (juce::uint8) velocity) }); };
        const auto off = [&e] (double t, int key) { e.push_back ({ t, M::noteOff (1, key) }); };
        const auto cc = [&e] (double t, int number, int value) { e.push_back ({ t, M::controllerEvent (1, number, value) }); };

        // A chord across the layers.
        on (0.0, 45, 100); on (0.0, 57, 60); on (0.0, 60, 90); on (0.0, 64, 40);

        // A run, each note short, velocities rising.
        const int run[] { 62, 63, 65, 67, 69, 71, 72, 74 };
        for (int k = 0; k < 8; ++k)
        {
            on (0.05 + 0.05 * k, run[k], 30 + 12 * k);
            off (0.09 + 0.05 * k, run[k]);
        }

        cc (0.31, 64, 127);
        e.push_back ({ 0.5, M::pitchWheel (1, 10400) });
        on (0.6, 48, 110); on (0.6, 52, 110); on (0.603, 55, 75); on (0.61, 76, 110);
        e.push_back ({ 0.7, M::pitchWheel (1, 8192) });
        off (0.8, 48); off (0.8, 52); off (0.8, 55); off (0.8, 76);

        // The same key struck again while it sounds.
        on (0.9, 60, 120);

        // The pedal lifts: keys already up fall silent with their dampers' noise.
        cc (1.1, 64, 0);
        on (1.2, 84, 70); on (1.2, 88, 96); on (1.25, 21, 50);
        off (1.4, 84); off (1.4, 88); off (1.4, 60); off (1.4, 45); off (1.4, 57); off (1.4, 64); off (1.45, 21);

        cc (1.5, 67, 127);
        on (1.52, 70, 80); on (1.6, 60, 20);
        off (1.8, 70); off (1.85, 60);
        cc (1.9, 67, 0);
        return e;
    }

    /** The test recordings without their release samples, so that key-ups sound the voices' own damper noise. */
    juce::File libraryWithoutReleaseSamples (const juce::File& library)
    {
        const auto copy = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Kelvo Samples");
        if (! copy.isDirectory())
            for (auto* folder : { "normal", "mechanical" })
                library.getChildFile (folder).copyDirectoryTo (copy.getChildFile (folder));
        return copy;
    }

    juce::AudioBuffer<float> renderPassage (const juce::File& testLibrary, float colourValue)
    {
        auto p = makeProcessorWithLibrary (libraryWithoutReleaseSamples (testLibrary), rate, block);
        auto* colour = p->parameters.getParameter ("color");
        colour->setValueNotifyingHost (colour->convertTo0to1 (colourValue));
        // Damper noise is off by default.
        auto* damperNoise = p->parameters.getParameter ("damperNoise");
        damperNoise->setValueNotifyingHost (damperNoise->convertTo0to1 (0.6f));
        auto audio = renderTimed (*p, densePassage(), seconds, rate, block);
        p->releaseResources();
        return audio;
    }
}

namespace
{
    /** Renders the passage at the kept colour and compares it with its file (or writes the file). */
    void compareWithKeptRender (const juce::File& library, const Kept& kept)
    {
        const auto audio = renderPassage (library, kept.colour);
        const int n = audio.getNumSamples();
        ASSERT_GT (audio.getMagnitude (0, n), 0.01f) << "the passage must sound";

        const auto file = goldenFile (kept);

        if (juce::SystemStats::getEnvironmentVariable ("KELVO_REGENERATE_GOLDEN", {}) == "1")
        {
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    out.writeFloat (audio.getSample (c, i));   // little-endian, channel after channel
            GTEST_SKIP() << "wrote " << file.getFullPathName();
        }

        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data)) << "missing " << file.getFullPathName() << " (KELVO_REGENERATE_GOLDEN=1 makes it)";
        ASSERT_EQ (data.getSize(), (size_t) (2 * n) * sizeof (float));

        juce::MemoryInputStream in (data, false);
        float worst = 0.0f;
        int worstChannel = 0, worstIndex = 0, over = 0;

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const float expected = in.readFloat();
                const float d = std::abs (audio.getSample (c, i) - expected);
                if (! (d <= tolerance))
                    ++over;
                if (! (d <= worst))
                {
                    worst = d;
                    worstChannel = c;
                    worstIndex = i;
                }
            }
        }

        EXPECT_EQ (over, 0) << "largest difference " << worst << " on channel " << worstChannel << " at sample " << worstIndex;
    }
}

TEST (VoiceGoldenRender, DensePassageMatchesTheKeptRender)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    compareWithKeptRender (library, shaped);
}

TEST (VoiceGoldenRender, DensePassageAtTheNeutralColourMatchesTheKeptRender)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    compareWithKeptRender (library, neutral);
}

TEST (VoiceGoldenRender, TheRenderRepeatsExactly)
{
    // The comparison above is only meaningful when the passage renders the same from run to run.
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    const auto a = renderPassage (library, shaped.colour);
    const auto b = renderPassage (library, shaped.colour);
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                ++differing;
    EXPECT_EQ (differing, 0);
}
} // namespace voice_golden_render_tests
