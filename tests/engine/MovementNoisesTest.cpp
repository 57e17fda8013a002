// The player-movement noises: the scan of the "movement" folder, the looped read with its seam, the level
// that follows the playing, the intensities and their cross-fade, and the engine's note-activity flag.
#include "engine/MovementNoises.h"
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

// The binary compiles its test files as one: this file's own names stay its own.
namespace movement_noises_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    using Format = SampleSpec::Format;

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** A fresh folder under the test's HOME. */
    juce::File freshFolder (const juce::String& name)
    {
        auto folder = home().getChildFile (name);
        folder.deleteRecursively();
        EXPECT_TRUE (folder.createDirectory().wasOk());
        return folder;
    }

    std::unique_ptr<SampleTriple> scan (const juce::File& folder, const juce::Thread* thread = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<SampleTriple> (scanMovementFolder (folder, formats, thread));
    }

    /** A recording that loops without a seam of its own: a whole number of periods in 4800 frames and in
        the 3600 frames where the loop resumes. */
    SampleSpec loopable (double hz, float level = 0.5f) { return SampleSpec::sine (hz, level, 4800).withFormat (Format::wavFloat32); }

    /** The recordings of one bank, by intensity (absent ones are not written). */
    struct BankFiles
    {
        std::optional<SampleSpec> low, mid, high;
    };

    std::unique_ptr<SampleTriple> makeBank (const juce::String& name, const BankFiles& files)
    {
        const auto folder = freshFolder (name);
        const std::pair<const char*, const std::optional<SampleSpec>*> entries[] = {
            { "low.wav", &files.low }, { "mid.wav", &files.mid }, { "high.wav", &files.high } };
        for (const auto& [fileName, spec] : entries)
        {
            if (spec->has_value())
            {
                EXPECT_TRUE (writeSampleFile (folder.getChildFile (fileName), **spec)) << fileName;
            }
        }

        auto bank = scan (folder);
        EXPECT_NE (bank, nullptr) << name;
        return bank;
    }

    /** What the engine hands the player each block. */
    struct Settings
    {
        bool on = true;
        float volume = 1.0f;
        int intensity = 1;
        bool notes = true; // a note-on in every block

        Settings withoutNotes() const { auto s = *this; s.notes = false; return s; }
        Settings switchedOff() const { auto s = *this; s.on = false; return s; }
        Settings atIntensity (int k) const { auto s = *this; s.intensity = k; return s; }
    };

    /** Renders frames in blocks into a new stereo buffer (each block starts silent, as the engine's would hold
        only the piano), appended to `into` when given. */
    juce::AudioBuffer<float> render (MovementNoisePlayer& player, int frames, const Settings& s, int block = 64)
    {
        juce::AudioBuffer<float> out (2, frames);
        juce::AudioBuffer<float> buffer (2, block);
        for (int done = 0; done < frames; done += block)
        {
            const int n = std::min (block, frames - done);
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            player.renderBlock (buffer, s.on, s.volume, s.intensity, s.notes);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }
        return out;
    }

    void append (juce::AudioBuffer<float>& whole, const juce::AudioBuffer<float>& part)
    {
        const int start = whole.getNumSamples();
        whole.setSize (2, start + part.getNumSamples(), true, true);
        for (int c = 0; c < 2; ++c)
            whole.copyFrom (c, start, part, c, 0, part.getNumSamples());
    }

    /** The level the player applied around a time, from the RMS of a 0.5-amplitude 1 kHz recording over two
        periods centred there. */
    double levelAround (const juce::AudioBuffer<float>& audio, double seconds)
    {
        constexpr int window = 96;
        const int start = (int) std::lround (seconds * rate) - window / 2;
        const double rms = std::pow (10.0, rmsDb (audio, 0, start, window) / 20.0);
        return rms * std::sqrt (2.0) / 0.5;
    }

    bool allFinite (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (c, i)))
                    return false;
        return true;
    }

    float peak (const juce::AudioBuffer<float>& audio)
    {
        float p = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            p = std::max (p, audio.getMagnitude (c, 0, audio.getNumSamples()));
        return p;
    }

    /** A thread that is never started, for the scan's exit check. */
    struct IdleThread : juce::Thread
    {
        IdleThread() : juce::Thread ("idle") {}
        void run() override {}
    };
}

//==============================================================================
// Scan

TEST (MovementScan, ReadsTheThreeIntensitiesWavBeforeFlacAtTheRateOfTheLastFileRead)
{
    struct Case
    {
        const char* name;
        bool withHigh;
        double expectedRate;
    };

    for (const auto c : { Case { "withHigh", true, 96000.0 }, Case { "withoutHigh", false, 44100.0 } })
    {
        SCOPED_TRACE (c.name);
        const auto folder = freshFolder (c.name);
        const auto lowWav = folder.getChildFile ("low.wav");
        const auto midFlac = folder.getChildFile ("mid.flac");
        const auto highWav = folder.getChildFile ("high.wav");
        ASSERT_TRUE (writeSampleFile (lowWav, SampleSpec::sine (400.0, 0.5f, 4800).withFormat (Format::wav16)));
        // The flac of a name that also has a wav is not read.
        ASSERT_TRUE (writeSampleFile (folder.getChildFile ("low.flac"), SampleSpec::sine (1000.0, 0.5f, 2000)));
        ASSERT_TRUE (writeSampleFile (midFlac, SampleSpec::sine (1000.0, 0.5f, 3000).withRate (44100.0)));
        if (c.withHigh)
        {
            ASSERT_TRUE (writeSampleFile (highWav, SampleSpec::noise (0.5f, 5000).withRate (96000.0).withChannels (2)
                                                       .withOtherChannelGain (0.25f).withFormat (Format::wavFloat32)));
        }

        const auto bank = scan (folder);
        ASSERT_NE (bank, nullptr);
        EXPECT_EQ (bank->sampleRate, c.expectedRate);

        const std::pair<int, juce::File> expected[] = { { 0, lowWav }, { 1, midFlac }, { 2, highWav } };
        for (const auto& [index, file] : expected)
        {
            const bool shouldBe = index < 2 || c.withHigh;
            ASSERT_EQ (bank->present[(size_t) index], shouldBe) << index;
            if (! shouldBe)
                continue;

            const auto want = readSampleFile (file);
            const auto& got = bank->buffers[(size_t) index];
            ASSERT_EQ (got.getNumChannels(), want.getNumChannels()) << index;
            ASSERT_EQ (got.getNumSamples(), want.getNumSamples()) << index;
            for (int ch = 0; ch < want.getNumChannels(); ++ch)
                for (int i = 0; i < want.getNumSamples(); ++i)
                    ASSERT_EQ (got.getSample (ch, i), want.getSample (ch, i)) << index << " ch " << ch << " frame " << i;
        }
    }
}

TEST (MovementScan, SkipsFilesOfThreeFramesOrFewerAndFilesThatAreNotAudio)
{
    // Nothing usable: no bank at all.
    {
        LibraryFixture fx (freshFolder ("nothing"));
        fx.addFile ("low.wav", SampleSpec::sine (400.0, 0.5f, 3).withFormat (Format::wav16));
        fx.root().getChildFile ("mid.wav").replaceWithText ({});
        fx.root().getChildFile ("high.wav").replaceWithText ("not a recording, only text named like one\n");
        EXPECT_EQ (scan (fx.root()), nullptr);
    }

    // The usable files of a folder load beside the bad ones.
    {
        LibraryFixture fx (freshFolder ("mixed"));
        fx.addFile ("low.wav", SampleSpec::sine (400.0, 0.5f, 4).withFormat (Format::wav16));
        fx.addJunk ("mid.wav");

        // A WAV cut inside its header.
        juce::MemoryBlock whole;
        {
            juce::WavAudioFormat wav;
            auto stream = std::make_unique<juce::MemoryOutputStream> (whole, false);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            const auto audio = renderSampleSpec (SampleSpec::sine (400.0, 0.5f, 4800));
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }
        ASSERT_TRUE (fx.root().getChildFile ("high.wav").replaceWithData (whole.getData(), 30));

        const auto bank = scan (fx.root());
        ASSERT_NE (bank, nullptr);
        EXPECT_TRUE (bank->present[0]);
        EXPECT_EQ (bank->buffers[0].getNumSamples(), 4);
        EXPECT_FALSE (bank->present[1]);
        EXPECT_FALSE (bank->present[2]);
        EXPECT_EQ (bank->sampleRate, rate) << "only the files read count for the rate";
    }

    // No folder, or a folder without any of the three names.
    EXPECT_EQ (scan (home().getChildFile ("no such folder")), nullptr);
    LibraryFixture other (freshFolder ("otherNames"));
    other.addFile ("medium.wav", loopable (1000.0));
    EXPECT_EQ (scan (other.root()), nullptr);
}

TEST (MovementScan, KeepsAtMostThirtySecondsCountedAtALeastEightKilohertz)
{
    struct Case
    {
        double fileRate;
        int fileFrames, expectedFrames;
    };

    // 30 s at 8 kHz is 240000 frames; a slower file is still cut there (clamped rate), a short one is whole.
    for (const auto c : { Case { 8000.0, 250000, 240000 }, Case { 4000.0, 250000, 240000 }, Case { 48000.0, 1000, 1000 } })
    {
        SCOPED_TRACE (c.fileRate);
        LibraryFixture fx (freshFolder ("long"));
        fx.addFile ("mid.wav", SampleSpec::noise (0.5f, c.fileFrames).withRate (c.fileRate).withFormat (Format::wav16));
        const auto bank = scan (fx.root());
        ASSERT_NE (bank, nullptr);
        EXPECT_EQ (bank->buffers[1].getNumSamples(), c.expectedFrames);
        EXPECT_EQ (bank->sampleRate, c.fileRate);
    }
}

TEST (MovementScan, GivesNothingWhenTheLoadingThreadIsAskedToExit)
{
    LibraryFixture fx (freshFolder ("exit"));
    fx.addFile ("low.wav", loopable (400.0));
    fx.addFile ("mid.wav", loopable (1000.0));

    IdleThread thread;
    EXPECT_NE (scan (fx.root(), &thread), nullptr);
    thread.signalThreadShouldExit();
    EXPECT_EQ (scan (fx.root(), &thread), nullptr);
}

//==============================================================================
// Looped read

TEST (MovementLoop, TheSeamIsAQuarterOfTheRecordingAtMostFourTenthsOfASecond)
{
    struct Case
    {
        int frames;
        double playerRate;
        int seam;
    };

    // 100 frames: 25; 10 s: 0.4 s at the player's rate; very short recordings: one frame.
    for (const auto c : { Case { 100, 48000.0, 25 }, Case { 480000, 48000.0, 19200 }, Case { 480000, 44100.0, 17640 },
                          Case { 9, 48000.0, 2 }, Case { 7, 48000.0, 1 }, Case { 4, 48000.0, 1 } })
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames at " + juce::String (c.playerRate));
        MovementNoisePlayer player;
        player.prepare (c.playerRate);
        const auto recording = renderSampleSpec (SampleSpec::noise (0.5f, c.frames, 7));
        const auto x = [&recording] (int i) { return recording.getSample (0, i); };
        const int L = c.frames;

        // Up to the seam the read is the recording itself, linearly interpolated; from the next frame on it is not.
        for (int p = 0; p <= L - c.seam; ++p)
            ASSERT_EQ (player.readLoopFrame (recording, L, 0, (double) p), x (p)) << "frame " << p;
        const float plain = 0.5f * (x (L - c.seam) + x (L - c.seam + 1 < L ? L - c.seam + 1 : 0));
        EXPECT_NE (player.readLoopFrame (recording, L, 0, (double) (L - c.seam) + 0.5), plain);
        EXPECT_NEAR (player.readLoopFrame (recording, L, 0, 2.25), 0.75f * x (2) + 0.25f * x (3), 1.0e-6f);

        // The seam ends on frame s, where the loop resumes after its end: the read runs into it without a step.
        EXPECT_NEAR (player.readLoopFrame (recording, L, 0, (double) L - 1.0e-6), x (c.seam), 1.0e-4f);
        EXPECT_EQ (player.readLoopFrame (recording, L, 0, (double) L + 2.25), player.readLoopFrame (recording, L, 0, 2.25));
    }
}

TEST (MovementLoop, AShortRecordingLoopsWithoutAStepAtTheWrap)
{
    // 100 frames of a slow sine: its end lies far from its start, so a loop without the seam would click.
    const auto spec = SampleSpec::sine (150.0, 0.5f, 100).withFormat (Format::wavFloat32);
    const auto recording = renderSampleSpec (spec);
    const float ownStep = largestStep (recording, 0, 0, 100);
    ASSERT_GT (std::abs (recording.getSample (0, 99) - recording.getSample (0, 0)), 0.4f);

    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (makeBank ("seam", { {}, spec, {} }).release());
    const auto audio = render (player, (int) (2.0 * rate), {});

    // In the second second the level is steady near 1: the largest step is the recording's own plus the
    // seam's blend (at most the whole range over 25 frames), far from the 0.47 jump of a bare wrap.
    const int start = (int) rate, count = (int) rate;
    EXPECT_LT (largestStep (audio, 0, start, count), ownStep + 1.0f / 25.0f + 0.005f);

    // After the first pass the loop repeats every 75 frames: from its end back to frame 25, where the seam ended.
    int bestLag = 0;
    double bestError = std::numeric_limits<double>::max();
    for (int lag = 50; lag <= 100; ++lag)
    {
        double error = 0.0;
        for (int i = start; i < start + 4800; ++i)
            error += juce::square ((double) audio.getSample (0, i + lag) - audio.getSample (0, i));
        if (error < bestError)
            bestError = error, bestLag = lag;
    }
    EXPECT_EQ (bestLag, 75);
}

//==============================================================================
// Level

TEST (MovementLevel, RisesWithThePlayingAndFollowsTheActivityDownAfterTheLastNoteOn)
{
    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (makeBank ("level", { {}, loopable (1000.0), {} }).release());

    // A note-on in every 64-frame block for 1.5 s, then none for 3.5 s.
    constexpr int block = 64;
    const int playingBlocks = (int) (1.5 * rate) / block;
    auto audio = render (player, playingBlocks * block, {}, block);
    append (audio, render (player, (int) (3.5 * rate), Settings().withoutNotes(), block));
    ASSERT_TRUE (allFinite (audio));

    // Rising toward 1 with the 0.15 s time constant.
    for (const double t : { 0.05, 0.15, 0.45, 1.4 })
        EXPECT_NEAR (levelAround (audio, t), 1.0 - std::exp (-t / 0.15), 0.02) << "at " << t << " s";

    // After the last note-on the activity decays with 1.5 s and the level follows it with 0.8 s from 1:
    // l(τ) = k e^(-τ/1.5) + (1 - k) e^(-τ/0.8), k = 1.5 / (1.5 - 0.8).
    const double lastNoteOn = (double) ((playingBlocks - 1) * block) / rate;
    const double k = 1.5 / (1.5 - 0.8);
    for (const double tau : { 0.5, 1.5, 3.0 })
        EXPECT_NEAR (levelAround (audio, lastNoteOn + tau), k * std::exp (-tau / 1.5) + (1.0 - k) * std::exp (-tau / 0.8), 0.02)
            << tau << " s after the last note-on";
}

TEST (MovementLevel, SwitchedOffItFadesOutWithTheReleaseTimeAndNotesDoNotStartIt)
{
    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (makeBank ("off", { {}, loopable (1000.0), {} }).release());

    EXPECT_EQ (peak (render (player, (int) (0.5 * rate), Settings().switchedOff())), 0.0f) << "notes while off";

    auto audio = render (player, (int) (1.5 * rate), {});
    const double switchedOff = audio.getNumSamples() / rate;
    append (audio, render (player, (int) (2.5 * rate), Settings().switchedOff()));

    // From a level of about 1 down toward 0 with the 0.8 s time constant, the notes notwithstanding.
    for (const double tau : { 0.4, 0.8, 2.4 })
        EXPECT_NEAR (levelAround (audio, switchedOff + tau), std::exp (-tau / 0.8), 0.02) << tau << " s after switching off";
}

TEST (MovementLevel, SilentUntilANoteOnAndANewBankRestartsSilentAtItsFirstFrame)
{
    // Each recording is an impulse on its first frame: an output that shows it right at a note-on shows that
    // the loop stood at frame 0.
    const auto impulseBank = [] (const juce::String& name, float height)
    {
        return makeBank (name, { {}, SampleSpec::impulse (0, height, 4800).withFormat (Format::wavFloat32), {} });
    };

    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (impulseBank ("first", 0.9f).release());

    EXPECT_EQ (peak (render (player, 20 * 64, Settings().withoutNotes())), 0.0f) << "nothing played yet";

    // The loop did not run while it was silent: the first note-on plays frame 0.
    const auto start = render (player, 64, {});
    EXPECT_GT (start.getSample (0, 0), 0.0f);
    EXPECT_EQ (start.getMagnitude (0, 1, 63), 0.0f);

    // Half a second of playing, an odd length so that the old loop stands away from its first frame.
    render (player, (int) (0.5 * rate) + 17, {});

    // A new bank: its frame 0 at once, from a level of 0 (one attack step, not the 0.96 reached before).
    player.bank.publish (impulseBank ("second", 0.6f).release());
    const auto after = render (player, 64, {});
    const float firstAttackStep = 1.0f - (float) std::exp (-1.0 / (0.15 * rate));
    EXPECT_NEAR (after.getSample (0, 0), 0.6f * firstAttackStep, 0.6f * firstAttackStep * 0.01f);
    EXPECT_EQ (after.getMagnitude (0, 1, 63), 0.0f);
}

//==============================================================================
// Intensities

TEST (MovementIntensity, PlaysTheClampedIntensityAndIgnoresOnesThatWereNotLoaded)
{
    constexpr double lowHz = 400.0, midHz = 1000.0, highHz = 2400.0;
    struct Case
    {
        const char* name;
        int intensity;
        bool low, mid, high;
        double expectedHz; // 0: silent
    };

    for (const auto c : { Case { "5 plays high", 5, true, true, true, highHz },
                          Case { "-1 plays low", -1, true, true, true, lowHz },
                          Case { "1 plays mid", 1, true, true, true, midHz },
                          Case { "high not loaded: stays on mid", 2, true, true, false, midHz },
                          Case { "low loaded beside mid", 0, true, true, false, lowHz },
                          Case { "mid not loaded: silent on mid", 1, true, false, true, 0.0 },
                          Case { "high loaded beside a missing mid", 2, true, false, true, highHz } })
    {
        SCOPED_TRACE (c.name);
        BankFiles files;
        if (c.low)  files.low = loopable (lowHz);
        if (c.mid)  files.mid = loopable (midHz);
        if (c.high) files.high = loopable (highHz);

        MovementNoisePlayer player;
        player.prepare (rate);
        player.bank.publish (makeBank ("intensity", files).release());
        const auto audio = render (player, (int) (0.3 * rate), Settings().atIntensity (c.intensity));

        if (c.expectedHz == 0.0)
        {
            EXPECT_EQ (peak (audio), 0.0f);
            continue;
        }

        // The last 100 ms: the chosen recording alone, a mono recording the same on both sides.
        const int start = (int) (0.2 * rate), count = (int) (0.1 * rate);
        const double expectedDb = levelAtDb (audio, 0, start, count, rate, c.expectedHz);
        EXPECT_GT (expectedDb, -12.0);
        for (const double hz : { lowHz, midHz, highHz })
        {
            if (hz != c.expectedHz)
            {
                EXPECT_LT (levelAtDb (audio, 0, start, count, rate, hz), expectedDb - 60.0) << hz << " Hz";
            }
        }
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (audio.getSample (1, i), audio.getSample (0, i)) << "frame " << i;
    }
}

TEST (MovementIntensity, StereoMidFadedInOverMonoLowTakesItsRightSideFromChannelOneOfMid)
{
    constexpr double lowHz = 400.0, midHz = 1000.0;
    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (makeBank ("stereo", { loopable (lowHz), loopable (midHz).withChannels (2).withOtherChannelGain (0.25f), {} })
                             .release());

    // Low alone first (the player starts on mid and fades to low), then mid again.
    constexpr int block = 48;
    auto audio = render (player, (int) (0.6 * rate), Settings().atIntensity (0), block);
    const int change = audio.getNumSamples();
    append (audio, render (player, (int) (0.2 * rate), Settings().atIntensity (1), block));
    ASSERT_TRUE (allFinite (audio));

    constexpr int window = 480; // 10 ms: whole periods of both recordings
    const auto at = [&] (int channel, int start, double hz) { return levelAtDb (audio, channel, start, window, rate, hz); };
    const int before = change - window, during = change + 600 - window / 2, after = change + 2400;

    // Before: low on both sides.
    EXPECT_NEAR (at (1, before, lowHz), at (0, before, lowHz), 0.01);
    EXPECT_LT (at (0, before, midHz), at (0, before, lowHz) - 60.0);

    // Halfway through the 25 ms fade: low at about -3 dB on both sides (channel 0 of the mono low feeds
    // the right too), mid coming in with its right side 12 dB below its left (its channel 1).
    EXPECT_NEAR (at (0, during, lowHz), at (0, before, lowHz) - 3.0, 0.6);
    EXPECT_NEAR (at (1, during, lowHz), at (0, during, lowHz), 0.05);
    EXPECT_NEAR (at (0, during, midHz), at (0, before, lowHz) - 3.0, 0.6);
    EXPECT_NEAR (at (1, during, midHz) - at (0, during, midHz), 20.0 * std::log10 (0.25), 0.1);

    // Once the fade is over: mid alone, still with its two channels.
    EXPECT_LT (at (0, after, lowHz), at (0, after, midHz) - 60.0);
    EXPECT_LT (at (1, after, lowHz), at (1, after, midHz) - 60.0);
    EXPECT_NEAR (at (1, after, midHz) - at (0, after, midHz), 20.0 * std::log10 (0.25), 0.05);
}

TEST (MovementIntensity, EveryIntensityPlaysAtTheRateOfTheLastFileRead)
{
    // Low recorded at 48 kHz, mid at 96 kHz: the bank's rate is mid's, so low plays an octave up. Both loop
    // over whole periods (400 Hz in 4800 frames at 48 kHz, 1000 Hz in 9600 frames at 96 kHz).
    BankFiles files;
    files.low = loopable (400.0);
    files.mid = SampleSpec::sine (1000.0, 0.5f, 9600).withRate (96000.0).withFormat (Format::wavFloat32);

    struct Case
    {
        double hostRate;
        int intensity;
        double expectedHz;
    };

    for (const auto c : { Case { 48000.0, 1, 1000.0 }, Case { 48000.0, 0, 800.0 }, Case { 44100.0, 1, 1000.0 }, Case { 44100.0, 0, 800.0 } })
    {
        SCOPED_TRACE (juce::String (c.hostRate) + " Hz, intensity " + juce::String (c.intensity));
        MovementNoisePlayer player;
        player.prepare (c.hostRate);
        auto bank = makeBank ("rates", files);
        ASSERT_EQ (bank->sampleRate, 96000.0);
        player.bank.publish (bank.release());

        const auto audio = render (player, (int) (0.4 * c.hostRate), Settings().atIntensity (c.intensity));
        const double played = estimateFrequency (audio, 0, (int) (0.2 * c.hostRate), (int) (0.1 * c.hostRate), c.hostRate, c.expectedHz);
        ASSERT_GT (played, 0.0);
        EXPECT_NEAR (centsBetween (played, c.expectedHz), 0.0, 3.0) << played << " Hz";
    }
}

//==============================================================================
// Robustness

TEST (MovementRobustness, SilenceAndExtremesStayFiniteAndWithinFullScale)
{
    // Full-scale noise with values that are not numbers in it, a 4-frame loop that a fast file rate steps
    // through many times per frame, and a silent recording.
    const auto bankFiles = [] (double lowRate, double midRate)
    {
        BankFiles files;
        files.low = SampleSpec::noise (1.0f, 4, 3).withRate (lowRate).withFormat (Format::wavFloat32);
        files.mid = SampleSpec::noise (1.0f, 4800, 5).withRate (midRate).withChannels (2).withFormat (Format::wavFloat32)
                        .withValueAt (10, std::numeric_limits<float>::quiet_NaN())
                        .withValueAt (11, std::numeric_limits<float>::infinity())
                        .withValueAt (12, -std::numeric_limits<float>::infinity());
        files.high = SampleSpec::silence (4800).withFormat (Format::wavFloat32);
        return files;
    };

    const int intensities[] = { std::numeric_limits<int>::min(), 0, 1, std::numeric_limits<int>::max(), -1, 2 };

    for (const double hostRate : { 8000.0, 44100.0, 384000.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (hostRate);
        MovementNoisePlayer player;
        player.prepare (hostRate);
        if (! (hostRate > 0.0))
        {
            EXPECT_EQ (player.loopSeamFrames (480000), 19200) << "a rate that is not above 0 counts as 48 kHz";
        }

        player.bank.publish (makeBank ("extremes", bankFiles (hostRate == 8000.0 ? 384000.0 : 8000.0, 96000.0)).release());

        juce::AudioBuffer<float> mono (1, 37), stereo (2, 512), empty (2, 0), none (0, 64);
        int blockIndex = 0;
        for (int round = 0; round < 200; ++round)
        {
            const int intensity = intensities[(size_t) (round / 10) % std::size (intensities)];
            const bool notes = round % 3 != 0;
            const float volume = round % 7 == 0 ? 0.0f : 1.0f;
            for (auto* buffer : { &mono, &stereo, &empty, &none })
            {
                buffer->clear();
                player.renderBlock (*buffer, round < 150, volume, intensity, notes);
                ASSERT_TRUE (allFinite (*buffer)) << "block " << blockIndex;
                // Equal-power mixing of two full-scale recordings stays within sqrt 2.
                ASSERT_LE (peak (*buffer), 1.4143f) << "block " << blockIndex;
                ++blockIndex;
            }
        }
        EXPECT_TRUE (std::isfinite (player.position));
        EXPECT_TRUE (std::isfinite (player.level));
    }

    // The silent recording gives silence however the player is driven.
    MovementNoisePlayer player;
    player.prepare (rate);
    player.bank.publish (makeBank ("silent", { {}, {}, SampleSpec::silence (4800).withFormat (Format::wavFloat32) }).release());
    EXPECT_EQ (peak (render (player, (int) rate, Settings().atIntensity (2))), 0.0f);
}

//==============================================================================
// The engine's note activity

TEST (MovementEngine, OnlyNoteOnsOutsideChannelSixteenWithAVelocityStartTheMovementNoise)
{
    // A library whose piano is silent, so that all that sounds is the movement recording.
    LibraryFixture fx (freshFolder ("Kelvo Samples"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::silence (4800));
    fx.addFile ("mechanical/movement/mid.wav", loopable (1000.0));

    constexpr int block = 512;
    auto p = makeProcessorWithLibrary (fx.root(), rate, block);
    ASSERT_EQ (p->samplerEngine.soundCount.load(), 1);
    auto* movementOn = p->parameters.getParameter ("movementOn");
    movementOn->setValueNotifyingHost (1.0f);

    const auto noteOn = [] (int channel, int velocity) { return juce::MidiMessage::noteOn (channel, 60, (juce::uint8) velocity); };

    // A generated note on channel 16 and a note-on of velocity 0 on channel 1: the player stays silent.
    const auto quiet = renderTimed (*p, { { 0.0, noteOn (16, 100) }, { 0.1, noteOn (1, 0) }, { 0.2, juce::MidiMessage::noteOff (16, 60) } },
                                    0.5, rate, block);
    EXPECT_LT (peakDb (quiet, 0, quiet.getNumSamples()), -150.0);

    // A played note starts it: the recording is heard within a quarter of a second.
    const auto played = renderTimed (*p, { { 0.0, noteOn (1, 100) } }, 0.5, rate, block);
    EXPECT_GT (levelAtDb (played, 0, (int) (0.25 * rate), (int) (0.1 * rate), rate, 1000.0), -60.0);
}
} // namespace movement_noises_tests
