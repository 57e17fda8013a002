// Texture set loading: file names and the note grid, FLAC before WAV, the length limits, the loop crossfade,
// normalisation of the whole set, the lift of the string set, the nearest-slot table and a stop request.
#include "dsp/LayerLoaders.h"
#include "dsp/TextureSets.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    std::unique_ptr<TextureSet> load (const juce::File& folder, juce::Thread* thread = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return TextureSetLoader::loadSet (folder, formats, thread);
    }

    // Five seconds at 8 kHz: long enough for a texture sample, quick to write.
    constexpr double lowRate = 8000.0;
    SampleSpec tone (double hz, float level = 0.5f, double seconds = 5.0)
    {
        return SampleSpec::sine (hz, level, (int) (lowRate * seconds)).withRate (lowRate).withFormat (SampleSpec::Format::wav16);
    }

    /** Zero crossings per second of a slot's first channel, away from its crossfaded tail: tells files apart. */
    double crossingsPerSecond (const TextureSlot& slot)
    {
        const int n = slot.loopEnd - slot.loopStart * 2;
        int count = 0;
        const float* s = slot.buffer.getReadPointer (0);
        for (int i = 1; i < n; ++i)
            count += (s[i - 1] < 0.0f) != (s[i] < 0.0f);
        return count / (n / slot.sampleRate);
    }
}

TEST (TextureSets, NoteIsReadFromTheNameAndKeptOnTheGrid)
{
    struct Case { const char* name; int note; int slot; };
    for (const Case c : { Case { "n24", 24, 0 }, Case { "n024", 24, 0 }, Case { "n36_soft", 36, 4 }, Case { "n96", 96, 24 },
                          Case { "n25", 25, -1 }, Case { "n99", 99, -1 }, Case { "n21", 21, -1 }, Case { "n1000", 100, -1 },
                          Case { "N24", -1, -1 }, Case { "x24", -1, -1 }, Case { "n", 0, -1 } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (TextureSetFiles::noteFromName (c.name), c.note);
        EXPECT_EQ (TextureSetFiles::slotForNote (c.note), c.slot);
    }
}

TEST (TextureSets, FlacWinsOverItsWavNamesakeAndBadFilesAreSkipped)
{
    LibraryFixture fx (home().getChildFile ("sets"));
    fx.addFile ("usva/n24.flac", tone (200.0).withFormat (SampleSpec::Format::flac24));
    fx.addFile ("usva/n24.wav", tone (600.0));
    fx.addFile ("usva/._n27.flac", tone (300.0).withFormat (SampleSpec::Format::flac24));
    fx.addFile ("usva/n27.wav", tone (400.0));
    fx.addFile ("usva/n25.wav", tone (500.0));         // off the grid
    fx.addFile ("usva/N30.wav", tone (500.0));         // upper-case N
    fx.addFile ("usva/n33.wav", tone (500.0, 0.5f, 3.9)); // shorter than four seconds
    fx.addJunk ("usva/n36.wav");                       // does not decode
    fx.addTruncatedFlac ("usva/n39.flac", tone (500.0).withFormat (SampleSpec::Format::flac24), 0.3);
    ASSERT_TRUE (makeFifo (fx.root().getChildFile ("usva/n42.wav"))); // would block a reader for good

    std::unique_ptr<TextureSet> set;
    ASSERT_TRUE (finishesWithin ([&] { set = load (fx.root().getChildFile ("usva")); }, 20000,
                                 { fx.root().getChildFile ("usva/n42.wav") }));
    ASSERT_NE (set, nullptr);
    ASSERT_NE (set->slots[0], nullptr);
    ASSERT_NE (set->slots[1], nullptr);
    EXPECT_NEAR (crossingsPerSecond (*set->slots[0]), 400.0, 4.0) << "the FLAC file of note 24";
    EXPECT_NEAR (crossingsPerSecond (*set->slots[1]), 800.0, 4.0) << "the WAV file of note 27";
    EXPECT_EQ (set->slots[2], nullptr);
    EXPECT_EQ (set->slots[3], nullptr);
    EXPECT_EQ (set->slots[4], nullptr);
    EXPECT_EQ (set->slots[6], nullptr);
    EXPECT_EQ (set->slots[1]->note, 27);

    // A folder with nothing usable, or no folder at all, gives no set.
    fx.addFile ("empty/n60.wav", tone (100.0, 0.5f, 2.0));
    EXPECT_EQ (load (fx.root().getChildFile ("empty")), nullptr);
    EXPECT_EQ (load (fx.root().getChildFile ("missing")), nullptr);
}

TEST (TextureSets, LengthIsCappedAtTwentySecondsAndTheSeamIsBaked)
{
    LibraryFixture fx (home().getChildFile ("sets"));
    fx.addFile ("long/n48.wav", tone (250.0, 0.5f, 40.0));
    fx.addFile ("long/n51.wav", SampleSpec::sine (441.0, 0.5f, 441000).withRate (44100.0).withFormat (SampleSpec::Format::wav16));

    const auto set = load (fx.root().getChildFile ("long"));
    ASSERT_NE (set, nullptr);
    const auto& capped = *set->slots[8];
    EXPECT_EQ (capped.loopEnd, 160000);
    EXPECT_EQ (capped.buffer.getNumSamples(), 160000);
    EXPECT_EQ (capped.loopStart, 2000);

    // Ten seconds at 44.1 kHz: a quarter-second crossfade.
    const auto& ten = *set->slots[9];
    EXPECT_EQ (ten.loopStart, 11025);
    EXPECT_EQ (ten.loopEnd, 441000);
    EXPECT_DOUBLE_EQ (ten.sampleRate, 44100.0);

    // The seam: the sample at loopEnd - 1 leads on to the one at loopStart without a step, so the jump back by
    // loopEnd - loopStart is continuous.
    for (const auto* slot : { &capped, &ten })
    {
        const float* s = slot->buffer.getReadPointer (0);
        const float jump = std::abs (s[slot->loopStart] - s[slot->loopEnd - 1]);
        const float ownStep = std::abs (s[slot->loopStart + 1] - s[slot->loopStart]);
        EXPECT_LT (jump, ownStep * 2.5f + 1.0e-4f);
    }
}

TEST (TextureSets, WholeSetIsNormalisedTogetherAndTheStringSetLifted)
{
    LibraryFixture fx (home().getChildFile ("sets"));
    // The same waveform at two levels: their relative level survives, the louder peaks at 0.5.
    fx.addFile ("lumi/n60.wav", tone (250.0, 0.8f).withFormat (SampleSpec::Format::wavFloat32));
    fx.addFile ("lumi/n63.wav", tone (250.0, 0.2f).withFormat (SampleSpec::Format::wavFloat32));
    fx.addFile ("jouset/n60.wav", tone (250.0, 1.0f).withFormat (SampleSpec::Format::wavFloat32));
    // A float file holding a NaN and an infinity: both become 0 rather than poisoning the set.
    fx.addFile ("sade/n60.wav", tone (250.0, 0.4f).withFormat (SampleSpec::Format::wavFloat32)
                                    .withValueAt (100, std::nanf ("")).withValueAt (200, INFINITY));

    const auto lumi = load (fx.root().getChildFile ("lumi"));
    ASSERT_NE (lumi, nullptr);
    const auto peak = [] (const TextureSlot& s) { return s.buffer.getMagnitude (0, 0, s.buffer.getNumSamples()); };
    EXPECT_NEAR (peak (*lumi->slots[12]), 0.5f, 1.0e-5f);
    EXPECT_NEAR (peak (*lumi->slots[13]), 0.125f, 1.0e-5f);

    const auto jouset = load (fx.root().getChildFile ("jouset"));
    ASSERT_NE (jouset, nullptr);
    EXPECT_NEAR (peak (*jouset->slots[12]), 0.5f * std::pow (10.0f, 0.25f), 1.0e-4f);

    const auto sade = load (fx.root().getChildFile ("sade"));
    ASSERT_NE (sade, nullptr);
    const auto& s = sade->slots[12]->buffer;
    for (int i = 0; i < s.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (s.getSample (0, i))) << i;
    EXPECT_NEAR (peak (*sade->slots[12]), 0.5f, 1.0e-5f);
}

TEST (TextureSets, NearestTableAndAStopRequest)
{
    TextureSet onlyTen;
    onlyTen.slots[10] = std::make_unique<TextureSlot>();
    onlyTen.updateNearest();
    for (const auto k : onlyTen.nearest)
        EXPECT_EQ (k, 10);
    EXPECT_TRUE (onlyTen.anyLoaded);

    TextureSet ends;
    ends.slots[0] = std::make_unique<TextureSlot>();
    ends.slots[24] = std::make_unique<TextureSlot>();
    ends.updateNearest();
    EXPECT_EQ (ends.nearest[12], 0) << "a tie goes to the lower slot";
    EXPECT_EQ (ends.nearest[13], 24);
    EXPECT_EQ (ends.nearest[11], 0);

    TextureSet none;
    none.updateNearest();
    EXPECT_FALSE (none.anyLoaded);
    EXPECT_EQ (none.nearest[5], TextureSet::noSlot);

    // A thread asked to exit gets no set.
    LibraryFixture fx (home().getChildFile ("sets"));
    fx.addFile ("usva/n60.wav", tone (250.0));
    // The thread is never started: only its exit flag is read.
    struct Idle : juce::Thread { Idle() : juce::Thread ("idle") {} void run() override {} } idle;
    idle.signalThreadShouldExit();
    EXPECT_EQ (load (fx.root().getChildFile ("usva"), &idle), nullptr);
    EXPECT_NE (load (fx.root().getChildFile ("usva")), nullptr);
}
