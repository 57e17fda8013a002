// Notes streamed from disk: the head from memory, the rest read by the streamer thread while the note sounds, at the
// pace of the audio clock as a live host plays it and offline (long host blocks, voices that read very fast), files
// holding values that are not numbers, files cut short on disk while their notes play, files removed, replaced or
// written over under the instrument, and files whose mode, times or links alone change.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

using namespace kelvo::test;

namespace
{
    // A note whose file went or changed ends where the streamer sees it, and that moment follows the streamer's
    // pace: slowed down (a sanitizer, a loaded machine) it ends a little later and the echo of its last frames in the
    // reverb still rings in a measured window, 80 to 90 dB down. A note that played on would sound within a few dB of
    // the reference: 40 dB below it tells the two apart whatever the pace.
    constexpr double endedBelowReferenceDb = 40.0;

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr double holdSeconds = 20.0;

    juce::AudioBuffer<float> renderHeldNote (const juce::File& library, bool realtime, juce::uint64& underrunReads)
    {
        KelvoProcessor p;
        p.samplerEngine.startLoading (library);
        while (p.samplerEngine.loading.load())
            juce::Thread::sleep (1);

        auto* gain = p.parameters.getParameter ("masterGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (-24.0f));
        p.setNonRealtime (! realtime);
        p.prepareToPlay (rate, block);

        const int total = (int) (holdSeconds * rate);
        juce::AudioBuffer<float> out (2, total), buffer (2, block);
        juce::MidiBuffer midi;
        const double start = juce::Time::getMillisecondCounterHiRes();

        for (int done = 0; done < total; done += block)
        {
            midi.clear();
            if (done == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 68), 0);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, block);

            if (realtime)
            {
                const double due = start + 1000.0 * (done + block) / rate;
                const double now = juce::Time::getMillisecondCounterHiRes();
                if (due > now)
                    juce::Thread::sleep ((int) (due - now));
            }
        }

        underrunReads = p.samplerEngine.streamer.countUnderrunReads();
        p.releaseResources();
        return out;
    }

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** An offline render through the processor and what the streamer saw while making it. */
    struct OfflineRender
    {
        juce::AudioBuffer<float> audio;
        juce::uint64 underrunReads = 0;
        juce::uint32 waitTimeouts = 0;
    };

    /** Renders total samples offline in blocks of the given size; events (at absolute sample positions) land in the
        blocks they fall in. Setup events, when given, are played in a 512-sample block of their own first (not part
        of the result), so that what they configure holds from the first block on. */
    OfflineRender renderOffline (const juce::File& library, int blockSize, int total, const juce::MidiBuffer& events,
                                 const juce::MidiBuffer& setup = {}, float masterGainDb = -24.0f)
    {
        KelvoProcessor p;
        p.samplerEngine.startLoading (library);
        while (p.samplerEngine.loading.load())
            juce::Thread::sleep (1);

        auto* gain = p.parameters.getParameter ("masterGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (masterGainDb));
        p.setNonRealtime (true);
        p.prepareToPlay (rate, std::max (blockSize, 512));

        juce::MidiBuffer midi;
        if (! setup.isEmpty())
        {
            juce::AudioBuffer<float> first (2, 512);
            midi.addEvents (setup, 0, 512, 0);
            p.processBlock (first, midi);
        }

        const int blocks = (total + blockSize - 1) / blockSize;
        juce::AudioBuffer<float> out (2, blocks * blockSize), buffer (2, blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            const int done = b * blockSize;
            midi.clear();
            midi.addEvents (events, done, blockSize, -done);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, blockSize);
        }

        OfflineRender r;
        r.audio = std::move (out);
        r.underrunReads = p.samplerEngine.streamer.countUnderrunReads();
        r.waitTimeouts = p.samplerEngine.streamer.countOfflineWaitTimeouts();
        p.releaseResources();
        return r;
    }
}

namespace
{
    /** Renders seconds of audio through a prepared processor in blocks of the file's block size, with the events at
        their times, at the pace of the audio clock when realtime (as a live host plays) and as fast as it goes
        otherwise. beforeBlock runs before each block with the block's first sample, afterBlock after it; a fatal
        failure in either ends the render there. */
    juce::AudioBuffer<float> renderPaced (KelvoProcessor& p, const std::vector<TimedMidi>& events, double seconds,
                                          bool realtime, const std::function<void (int)>& beforeBlock,
                                          const std::function<void (int)>& afterBlock = {})
    {
        const int total = (int) (seconds * rate);
        juce::AudioBuffer<float> out (2, total), buffer (2, block);
        juce::MidiBuffer midi;
        const double startMs = juce::Time::getMillisecondCounterHiRes();

        for (int done = 0; done < total; done += block)
        {
            const int count = std::min (block, total - done);
            buffer.setSize (2, count, false, false, true);
            midi.clear();
            for (const auto& e : events)
                if (const auto at = (int) (e.seconds * rate); at >= done && at < done + count)
                    midi.addEvent (e.message, at - done);

            if (beforeBlock)
                beforeBlock (done);
            if (::testing::Test::HasFatalFailure())
                break;

            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, count);

            if (afterBlock)
                afterBlock (done);
            if (::testing::Test::HasFatalFailure())
                break;

            if (realtime)
            {
                const double due = startMs + 1000.0 * (done + count) / rate;
                if (const double now = juce::Time::getMillisecondCounterHiRes(); due > now)
                    juce::Thread::sleep ((int) (due - now));
            }
        }

        return out;
    }

    /** A library in the temporary home whose normal/close folder holds a file for each note (its `file`), of the
        note's own tone (its `hz`) as spec (note, hz) makes it. */
    template <typename Note, size_t numNotes, typename Spec>
    juce::File libraryOfNotes (const juce::String& name, const Note (&notes)[numNotes], const Spec& spec)
    {
        LibraryFixture fx (home().getChildFile (name));
        for (const auto& n : notes)
            fx.addSample ("normal", "close", n.file, spec (n, n.hz));
        return fx.root();
    }

    /** For libraryOfNotes: each note's tone as a recording of the given length and rate, in the note's `format`. */
    auto sineRecordings (double fileRate, double fileSeconds)
    {
        return [=] (const auto& n, double hz)
        {
            return SampleSpec::sine (hz, 0.3f, (int) (fileSeconds * fileRate)).withRate (fileRate).withFormat (n.format);
        };
    }

    /** Each note (its `key`) played twice: from the start until firstOff, and again from secondOn (note) on; in order
        of time. */
    template <typename Note, size_t numNotes, typename SecondOn>
    std::vector<TimedMidi> playedTwice (const Note (&notes)[numNotes], double firstOff, const SecondOn& secondOn)
    {
        std::vector<TimedMidi> events;
        for (const auto& n : notes)
        {
            events.push_back ({ 0.0, juce::MidiMessage::noteOn (1, n.key, (juce::uint8) 100) });
            events.push_back ({ firstOff, juce::MidiMessage::noteOff (1, n.key) });
            events.push_back ({ secondOn (n), juce::MidiMessage::noteOn (1, n.key, (juce::uint8) 100) });
        }
        std::stable_sort (events.begin(), events.end(), [] (const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
        return events;
    }

    int countNonFinite (const juce::AudioBuffer<float>& audio)
    {
        int nonFinite = 0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                nonFinite += std::isfinite (audio.getSample (c, i)) ? 0 : 1;
        return nonFinite;
    }
}

TEST (StreamingPlayback, AHeldNoteSoundsForItsWholeRecordingInRealTimeAsOffline)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // The recording that key 60 at velocity 68 plays, and how long it is.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (library.getChildFile ("normal/close/C4_v68_rr1.flac")));
    ASSERT_NE (reader, nullptr);
    const double recordingSeconds = (double) reader->lengthInSamples / reader->sampleRate;
    ASSERT_GT (recordingSeconds, 5.0) << "long enough to outlast its preloaded head many times";
    ASSERT_LT (recordingSeconds, holdSeconds - 1.0);

    juce::uint64 offlineUnderruns = 0, liveUnderruns = 0;
    const auto offline = renderHeldNote (library, false, offlineUnderruns);
    const auto live = renderHeldNote (library, true, liveUnderruns);

    EXPECT_EQ (offlineUnderruns, 0u);
    EXPECT_EQ (liveUnderruns, 0u);

    // Beyond the one-second head the note goes on from the stream until its recording ends (it decays slowly
    // through the ring state, so the end is quiet but not silent), and stops there.
    const int second = (int) rate;
    for (double t = 2.0; t < recordingSeconds - 1.0; t += 2.0)
        EXPECT_GT (rmsDb (offline, 0, (int) (t * rate), second / 4), -170.0) << "at " << t << " s";
    EXPECT_LT (rmsDb (offline, 0, (int) ((recordingSeconds + 0.5) * rate), second / 2), -190.0) << "ends with its recording";

    // Voices are seeded per voice, so the live render repeats the offline one sample for sample when the
    // streamer kept up.
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < offline.getNumSamples(); ++i)
            differing += offline.getSample (c, i) != live.getSample (c, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

//======================================================================================================================
// Offline rendering with long host blocks: the streamer reads ahead a bounded stretch of each file (0.6 s at the note's
// rate, within a 262,144-frame ring), so a block longer than that must not play beyond what has been read, nor wait
// for more than the streamer will ever read.

TEST (StreamingPlayback, OfflineRendersWithLongBlocksMatchShortBlocksWithoutDropoutsOrStalls)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    ASSERT_TRUE (library.getChildFile ("normal/close/A1_v68_rr1.flac").existsAsFile())
        << "the small test set holds a bass note (rebuild it: tools/demo-library/build-demo-library.sh --small)";

    // A1 held at velocity 68: a long, slowly decaying recording whose stream is refilled many times. At full master
    // gain its tail stays far above the float noise floor for the comparison. A second note starts inside a long
    // block and must start at its own sample there too.
    constexpr int total = (int) (12.0 * rate);
    constexpr float gainDb = 0.0f;
    juce::MidiBuffer events, none;
    events.addEvent (juce::MidiMessage::noteOn (1, 33, (juce::uint8) 68), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 68), 30011);

    const auto reference = renderOffline (library, 512, total, events, none, gainDb);
    EXPECT_EQ (reference.underrunReads, 0u);
    EXPECT_EQ (reference.waitTimeouts, 0u);

    for (const int blockSize : { 12000, 65536 })
    {
        SCOPED_TRACE ("block " + std::to_string (blockSize));
        const auto r = renderOffline (library, blockSize, total, events, none, gainDb);
        EXPECT_EQ (r.underrunReads, 0u) << "a voice ran out of streamed data";
        EXPECT_EQ (r.waitTimeouts, 0u) << "the offline wait gave up (a 2 s stall)";

        // Window by window the long-block render is the short-block one: what the block road does per block may
        // differ a little, a dropout may not.
        constexpr int window = (int) (0.5 * rate);
        juce::AudioBuffer<float> difference (2, total);
        for (int c = 0; c < 2; ++c)
        {
            difference.copyFrom (c, 0, r.audio, c, 0, total);
            difference.addFrom (c, 0, reference.audio, c, 0, total, -1.0f);
        }

        for (int start = 0; start + window <= total; start += window)
            for (int c = 0; c < 2; ++c)
            {
                const double signal = rmsDb (reference.audio, c, start, window);
                ASSERT_GT (signal, -100.0) << "the note sounds at " << start << ", channel " << c;
                EXPECT_LE (rmsDb (difference, c, start, window), signal - 60.0) << "at sample " << start << ", channel " << c;
            }
    }
}

//======================================================================================================================
// Voices that read their files very fast: a file whose header claims 10 MHz (about 208 source frames per output
// sample at 48 kHz) and a note bent up 96 semitones in an MPE zone (256 frames per sample). Their heads last a few
// hundred samples and the ring little more; offline they still never run dry and never hold the render up.

TEST (StreamingPlayback, FastReadingVoicesNeverUnderrunOffline)
{
    LibraryFixture fx (home().getChildFile ("fast"));
    fx.addSample ("normal", "close", "A3_v64_rr1.wav",
                  SampleSpec::noise (0.5f, 1200000).withRate (10000000.0).withFormat (SampleSpec::Format::wav16));
    fx.addSample ("normal", "close", "C4_v64_rr1.wav",
                  SampleSpec::noise (0.5f, 1440000).withRate (48000.0).withFormat (SampleSpec::Format::wav16));

    // The MPE zone comes from a configuration message (manager channel 1, members 2 to 15), then member channel 2
    // gets a 96-semitone bend range; both hold from the next block on.
    juce::MidiBuffer mpeSetup;
    int at = 0;
    for (const auto m : juce::MidiRPNGenerator::generate (1, 6, 14, false, false))
        mpeSetup.addEvent (m.getMessage(), at++);
    for (const auto m : juce::MidiRPNGenerator::generate (2, 0, 96, false, false))
        mpeSetup.addEvent (m.getMessage(), at++);

    juce::MidiBuffer tenMegahertz, bent;
    tenMegahertz.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    bent.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
    bent.addEvent (juce::MidiMessage::pitchWheel (2, 16383), 2048); // while the note still plays its head

    struct Case
    {
        const char* name;
        const juce::MidiBuffer& events;
        const juce::MidiBuffer& setup;
        int streamedFrom, streamedTo; // output samples in which the voice reads its stream
    };
    const juce::MidiBuffer none;
    const Case cases[] = {
        { "10 MHz file header", tenMegahertz, none, 400, 5400 },
        { "96-semitone MPE bend", bent, mpeSetup, 2300, 7300 },
    };

    for (const auto& c : cases)
        for (const int blockSize : { 512, 65536 })
        {
            SCOPED_TRACE (std::string (c.name) + ", block " + std::to_string (blockSize));
            const auto r = renderOffline (fx.root(), blockSize, 8192, c.events, c.setup);
            EXPECT_EQ (r.underrunReads, 0u) << "a voice ran out of streamed data";
            EXPECT_EQ (r.waitTimeouts, 0u) << "the offline wait gave up (a 2 s stall)";
            EXPECT_GT (rmsDb (r.audio, 0, c.streamedFrom, c.streamedTo - c.streamedFrom), -80.0) << "the stream plays";
        }
}

//======================================================================================================================
// A NaN or an infinity in a sample file, in its preloaded head or in the part streamed from disk. The bad values
// become silent samples when they are read, so the note goes on at its level and a note sounding beside it is not
// silenced with it.

TEST (StreamingPlayback, NonFiniteSamplesInAFileCostOnlyThoseSamples)
{
    constexpr double lowHz = 220.0, highHz = 330.0;
    constexpr int length = 144000;                   // 3 s: a 48,000-frame head, the rest streamed
    const auto low = SampleSpec::sine (lowHz, 0.3f, length).withFormat (SampleSpec::Format::wavFloat32);
    const auto high = SampleSpec::sine (highHz, 0.3f, length).withFormat (SampleSpec::Format::wavFloat32);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    auto makeLibrary = [&] (const juce::String& name, const SampleSpec& lowSpec)
    {
        LibraryFixture fx (home().getChildFile (name));
        fx.addSample ("normal", "close", "A3_v64_rr1.wav", lowSpec);
        fx.addSample ("normal", "close", "E4_v64_rr1.wav", high);
        return fx.root();
    };

    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    constexpr int total = 140000;
    const auto clean = renderOffline (makeLibrary ("clean", low), 512, total, events);

    struct Case { const char* name; int badFrame; };
    const Case cases[] = {
        { "in the head", 20000 },
        { "in the streamed part", 90000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bad = low.withValueAt (c.badFrame, nan).withValueAt (c.badFrame + 10, inf).withValueAt (c.badFrame + 20, -inf);
        const auto root = makeLibrary (juce::String ("bad ") + c.name, bad);
        const auto decoded = readSampleFile (root.getChildFile ("normal/close/A3_v64_rr1.wav"));
        ASSERT_TRUE (std::isnan (decoded.getSample (0, c.badFrame))) << "the file holds the NaN";
        ASSERT_TRUE (std::isinf (decoded.getSample (0, c.badFrame + 10))) << "the file holds the infinity";

        const auto r = renderOffline (root, 512, total, events);

        EXPECT_EQ (countNonFinite (r.audio), 0);

        // After the bad frames both notes sound as they do from clean files (the voice plays at the file's rate,
        // from a random point of its first 3 ms).
        const int from = c.badFrame + 2000, count = 24000;
        for (const double hz : { lowHz, highHz })
        {
            const double expected = levelAtDb (clean.audio, 0, from, count, rate, hz);
            ASSERT_GT (expected, -60.0);
            EXPECT_NEAR (levelAtDb (r.audio, 0, from, count, rate, hz), expected, 0.5) << hz << " Hz";
        }
    }
}

//======================================================================================================================
// A note let go while it still plays its preloaded head fades out before the head ends: the streamer reads nothing
// for it that it could never play. A held note gets its first fill, and so does a released note that the sustain
// pedal catches again, since it sounds on.

TEST (StreamingPlayback, AReleasedNoteThatEndsInsideItsHeadIsNotStreamed)
{
    LibraryFixture fx (home().getChildFile ("release-in-head"));
    fx.addSample ("normal", "close", "A3_v64_rr1.wav",
                  SampleSpec::noise (0.5f, 480000).withChannels (2).withFormat (SampleSpec::Format::wav16));

    constexpr int blocksPerTenth = (int) (0.1 * rate) / block;
    juce::MidiBuffer releasedThenCaught;
    releasedThenCaught.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), blocksPerTenth * 3 / 2);

    struct Case
    {
        const char* name;
        bool keyUp;                    // note-off at 0.1 s
        const juce::MidiBuffer* pedal; // events by block index, on top of that
        bool streamed;
    };
    const juce::MidiBuffer none;
    const Case cases[] = {
        { "held", false, &none, true },
        { "released", true, &none, false },
        { "released, then caught by the pedal", true, &releasedThenCaught, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KelvoProcessor p;
        p.samplerEngine.startLoading (fx.root());
        while (p.samplerEngine.loading.load())
            juce::Thread::sleep (1);
        ASSERT_GT (p.samplerEngine.soundCount.load(), 0);

        p.setNonRealtime (false);
        p.prepareToPlay (rate, block);
        auto& streamer = p.samplerEngine.streamer;

        // The streamer thread waits while the note starts and is let go, so that its first look at the stream comes
        // after the release, 0.2 s into the note (its head lasts 1 s, its release about 0.4 s).
        streamer.stop();
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int b = 0; b < 2 * blocksPerTenth; ++b)
        {
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            if (b == blocksPerTenth && c.keyUp)
                midi.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
            for (const auto m : *c.pedal)
                if (m.samplePosition == b)
                    midi.addEvent (m.getMessage(), 0);
            p.processBlock (buffer, midi);
        }

        ASSERT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots - 1) << "the note still sounds";
        const auto before = streamer.getCounts().framesDecoded;
        streamer.prepare (rate);
        const auto decoded = [&] { return streamer.getCounts().framesDecoded - before; };
        if (c.streamed)
        {
            // Wait for the fill itself: a loaded machine may give the thread few passes in any fixed time.
            EXPECT_TRUE (waitFor ([&] { return decoded() > 15000u; }))
                << decoded() << " frames: its read-ahead (1.2 s at rate 1) reaches about 19,000 frames past the head";
        }
        else
        {
            juce::Thread::sleep (300); // many passes of the thread, none of which may read
            EXPECT_EQ (decoded(), 0u);
        }

        p.releaseResources();
    }
}

//======================================================================================================================
// Sample files cut short in place while their notes sound (a library synced or copied over the one in use), during a
// real-time render: those notes play what was streamed before the cut and then fade to silence, later notes of
// untouched files stream as ever, and the processor closes without its streamer thread being killed.

TEST (StreamingPlayback, FilesCutWhileTheirNotesPlayEndThoseNotesAndStreamingGoesOn)
{
    constexpr int length = 6 * (int) rate;   // a one-second head, five seconds streamed
    struct Note
    {
        const char* file;
        int key;
        double hz;
        SampleSpec::Format format;
        juce::int64 keepBytes;   // after the cut; -1: left alone
    };
    const Note notes[] = {
        { "A3_v64_rr1.flac", 57, 220.0,  SampleSpec::Format::flac24, 0 },
        { "C4_v64_rr1.wav",  60, 261.63, SampleSpec::Format::wav16,  4096 },
        { "E4_v64_rr1.flac", 64, 329.63, SampleSpec::Format::flac24, 4096 },
        { "G4_v64_rr1.wav",  67, 392.0,  SampleSpec::Format::wav16,  -1 },
        { "B4_v64_rr1.flac", 71, 493.88, SampleSpec::Format::flac24, -1 },
    };

    auto makeLibrary = [&] (const juce::String& name)
    {
        LibraryFixture fx (home().getChildFile (name));
        for (const auto& n : notes)
            fx.addSample ("normal", "close", n.file, SampleSpec::sine (n.hz, 0.3f, length).withFormat (n.format));
        return fx.root();
    };

    // The notes to be cut start at once and their files are cut while they still play their heads; the untouched
    // ones start at 3 s, when the cut notes have run out of data.
    constexpr double cutAt = 0.5, laterNotesAt = 3.0, seconds = 6.0;
    std::vector<TimedMidi> events;
    for (const auto& n : notes)
        events.push_back ({ n.keepBytes >= 0 ? 0.0 : laterNotesAt, juce::MidiMessage::noteOn (1, n.key, (juce::uint8) 100) });

    // Both processors are prepared twice, as the live one is prepared again for real-time rendering.
    auto clean = makeProcessorWithLibrary (makeLibrary ("uncut"), rate, block);
    clean->prepareToPlay (rate, block);
    const auto reference = renderTimed (*clean, events, seconds, rate, block);
    clean->releaseResources();

    const auto root = makeLibrary ("cut");
    auto p = makeProcessorWithLibrary (root, rate, block);
    ASSERT_EQ (p->samplerEngine.soundCount, 5);
    p->setNonRealtime (false);
    p->prepareToPlay (rate, block);
    auto& streamer = p->samplerEngine.streamer;

    bool cut = false;
    const auto out = renderPaced (*p, events, seconds, true, [&] (int done)
    {
        if (cut || done < (int) (cutAt * rate))
            return;

        // The first fills of the three sounding notes are in their rings (0.6 s at twice the rate from the voice's
        // position: past the head by about 0.2 s), their files open; then the files shrink in place.
        ASSERT_TRUE (waitFor ([&] { return streamer.getCounts().framesDecoded >= 3u * 9000u; }, 5000));
        for (const auto& note : notes)
        {
            if (note.keepBytes >= 0)
            {
                const auto file = root.getChildFile ("normal/close").getChildFile (note.file);
                ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) note.keepBytes), 0);
            }
        }
        cut = true;
    });
    ASSERT_TRUE (cut);
    EXPECT_EQ (countNonFinite (out), 0);

    // Until the cut notes reach the end of what was streamed before the cut (their heads and first fills, 1.2 s or
    // more), the render is the uncut one, sample for sample.
    const int sameUntil = (int) (1.15 * rate);
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sameUntil; ++i)
            differing += out.getSample (c, i) != reference.getSample (c, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    const auto window = [] (double from, double to) { return std::make_pair ((int) (from * rate), (int) ((to - from) * rate)); };
    // The cut notes hold at most what was read 0.6 s at twice the rate ahead of them at the cut (1.7 s), and what
    // the decoder's last piece of the file read before the cut holds beyond that (32 KiB: 0.17 s of 16-bit stereo).
    const auto [silentFrom, silentCount] = window (2.15, 2.95);
    const auto [laterFrom, laterCount] = window (4.2, 5.8);

    for (const auto& n : notes)
    {
        SCOPED_TRACE (n.file);
        if (n.keepBytes >= 0)
        {
            // The note's data ended: it faded out and stays silent, never playing anything else.
            const double uncut = levelAtDb (reference, 0, silentFrom, silentCount, rate, n.hz);
            ASSERT_GT (uncut, -60.0);
            EXPECT_LT (levelAtDb (out, 0, silentFrom, silentCount, rate, n.hz), uncut - endedBelowReferenceDb);
        }
        else
        {
            // Past its head, from the stream.
            const double uncut = levelAtDb (reference, 0, laterFrom, laterCount, rate, n.hz);
            ASSERT_GT (uncut, -60.0);
            EXPECT_NEAR (levelAtDb (out, 0, laterFrom, laterCount, rate, n.hz), uncut, 0.5);
        }
    }

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    p->releaseResources();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 0.5 * DiskStreamer::stopTimeoutMs)
        << "the streamer thread ends by itself, well within its time limit";
    EXPECT_FALSE (streamer.isThreadRunning());
    p.reset();
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
}

//======================================================================================================================
// Samples changed on disk under the instrument, offline and in real time. Before their notes start, after the library
// loaded: one removed, one replaced by a folder, one by bytes that are not audio, one by a FIFO, and one replaced by a
// file of another rate and channel count renamed over it. While its note streams: one written over in place with other
// sound. Each such note plays its head and fades, never a frame of the new file; an offline render never waits out
// its limit for them; the FIFO never holds the streamer, so a later note of an untouched file streams as ever, and the
// instrument closes in time.

TEST (StreamingPlayback, SamplesChangedOnDiskNeverSoundInNotesThatDidNotBeginWithThem)
{
    enum class Change { none, removed, folder, notAudio, fifo, renamedOver, writtenOver };
    struct Note
    {
        const char* file;
        int key;
        double hz;
        double fileRate;
        double seconds;       // of the recording
        double startAt;       // of the note
        Change change;
    };
    // 96 kHz heads hold half a second; the written-over note's file at 192 kHz is read 0.75 s ahead of its voice, so
    // its first fill, at 0.1 s, ends near 0.85 s of its recording: from there on the new bytes would play.
    const Note notes[] = {
        { "C3_v64_rr1.wav", 48, 130.81, 96000.0,  1.5, 0.0, Change::removed },
        { "D3_v64_rr1.wav", 50, 146.83, 96000.0,  1.5, 0.0, Change::folder },
        { "E3_v64_rr1.wav", 52, 164.81, 96000.0,  1.5, 0.0, Change::notAudio },
        { "F3_v64_rr1.wav", 53, 174.61, 96000.0,  1.5, 0.0, Change::fifo },
        { "G3_v64_rr1.wav", 55, 196.00, 96000.0,  1.5, 0.0, Change::renamedOver },
        { "A3_v64_rr1.wav", 57, 220.00, 192000.0, 2.0, 0.0, Change::writtenOver },
        { "B3_v64_rr1.wav", 59, 246.94, 96000.0,  2.0, 0.3, Change::none },
    };
    // What replaces the renamed-over and the written-over files: other tones, where the old rate would put them.
    constexpr double renamedHz = 1000.0, renamedHeardHz = 2000.0, writtenHz = 1500.0;
    constexpr double seconds = 1.4;

    const auto spec = [] (const Note& n, double hz)
    {
        return SampleSpec::sine (hz, 0.3f, (int) (n.seconds * n.fileRate)).withRate (n.fileRate).withFormat (SampleSpec::Format::wav16);
    };
    const auto makeLibrary = [&] (const juce::String& name) { return libraryOfNotes (name, notes, spec); };

    std::vector<TimedMidi> events;
    for (const auto& n : notes)
        events.push_back ({ n.startAt, juce::MidiMessage::noteOn (1, n.key, (juce::uint8) 100) });

    auto clean = makeProcessorWithLibrary (makeLibrary ("unchanged"), rate, block);
    const auto reference = renderTimed (*clean, events, seconds, rate, block);
    clean.reset();

    const auto window = [] (double from, double to) { return std::make_pair ((int) (from * rate), (int) ((to - from) * rate)); };
    const auto level = [&] (const juce::AudioBuffer<float>& audio, double from, double to, double hz)
    {
        const auto [start, count] = window (from, to);
        return levelAtDb (audio, 0, start, count, rate, hz);
    };

    for (const bool realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "in real time" : "offline");
        const auto root = makeLibrary (realtime ? "changed-live" : "changed-offline");
        const auto close = root.getChildFile ("normal/close");
        juce::Array<juce::File> fifos;

        auto p = makeProcessorWithLibrary (root, rate, block);
        ASSERT_EQ (p->samplerEngine.soundCount, 7);
        auto& streamer = p->samplerEngine.streamer;

        // However the test ends, a streamer held by the FIFO is let go before the processor closes.
        bool closedInTime = false;
        const auto closeProcessor = [&]
        {
            if (p != nullptr)
                closedInTime = finishesWithin ([&] { p->releaseResources(); p.reset(); }, 1000, fifos);
        };
        const juce::ScopeGuard closeAtExit { [&] { closeProcessor(); } };

        for (const auto& n : notes)
        {
            const auto file = close.getChildFile (n.file);
            switch (n.change)
            {
                case Change::removed:  ASSERT_TRUE (file.deleteFile()); break;
                case Change::folder:   ASSERT_TRUE (file.deleteFile() && file.createDirectory()); break;
                case Change::notAudio: ASSERT_TRUE (file.deleteFile()); LibraryFixture (root).addJunk ("normal/close/" + juce::String (n.file), 40000); break;
                case Change::fifo:     ASSERT_TRUE (file.deleteFile() && makeFifo (file)); fifos.add (file); break;
                case Change::renamedOver:
                {
                    const auto incoming = root.getChildFile ("incoming.wav");
                    ASSERT_TRUE (writeSampleFile (incoming, spec (n, renamedHz).withRate (48000.0).withChannels (2)));
                    ASSERT_EQ (::rename (incoming.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
                    break;
                }
                case Change::none:
                case Change::writtenOver:
                    break;
            }
        }

        p->setNonRealtime (! realtime);
        p->prepareToPlay (rate, block);

        bool writtenOver = false;
        const auto writeOver = [&] (int done)
        {
            if (writtenOver || done < (int) (0.1 * rate))
                return;

            // Only the note to be written over streams so far: once its first fill is in (over half a second of its
            // recording at 192 kHz), its file takes other sound in place, the same inode and size, its time set past
            // the old one as a copy tool sets it (two writes within one tick of the clock keep the time).
            ASSERT_TRUE (waitFor ([&] { return streamer.getCounts().framesServed >= 96000u; }, 5000))
                << "the first fill did not arrive: " << streamer.getCounts().framesServed << " frames served";
            const auto& n = notes[5];
            const auto file = close.getChildFile (n.file);
            const auto incoming = root.getChildFile ("written.wav");
            ASSERT_TRUE (writeSampleFile (incoming, spec (n, writtenHz)));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (incoming.loadFileAsData (bytes));
            ASSERT_EQ ((juce::int64) bytes.getSize(), file.getSize());
            const auto modified = file.getLastModificationTime();
            {
                std::ofstream o (file.getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
                ASSERT_TRUE (o.is_open());
                o.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            }
            ASSERT_TRUE (file.setLastModificationTime (modified + juce::RelativeTime::seconds (2.0)));
            writtenOver = true;
        };
        const auto noWaitGaveUp = [&] (int done)
        {
            if (! realtime)
            {
                ASSERT_EQ (streamer.countOfflineWaitTimeouts(), 0u) << "a block waited out its limit at " << done;
            }
        };

        const auto out = renderPaced (*p, events, seconds, realtime, writeOver, noWaitGaveUp);
        ASSERT_TRUE (writtenOver);
        EXPECT_EQ (countNonFinite (out), 0);

        for (const auto& n : notes)
        {
            SCOPED_TRACE (n.file);
            const double unchanged = level (reference, 0.9, 1.3, n.hz);
            ASSERT_GT (unchanged, -60.0);

            if (n.change == Change::none)
            {
                // Past its head, from the stream, as if nothing had happened to the others.
                EXPECT_NEAR (level (out, 0.9, 1.3, n.hz), level (reference, 0.9, 1.3, n.hz), 0.5);
            }
            else if (n.change == Change::writtenOver)
            {
                // It plays on from its first fill, which it began with; never the new sound.
                EXPECT_LT (level (out, 0.9, seconds, writtenHz), unchanged - 60.0);
            }
            else
            {
                // Its head, then it fades (nothing of its sound but the head's echo), and nothing of what replaced
                // it sounds at all.
                EXPECT_LT (level (out, 0.9, 1.3, n.hz), unchanged - endedBelowReferenceDb);
                EXPECT_LT (level (out, 0.5, seconds, renamedHz), unchanged - 60.0);
                EXPECT_LT (level (out, 0.5, seconds, renamedHeardHz), unchanged - 60.0);
            }
        }

        closeProcessor();
        EXPECT_TRUE (closedInTime) << "the streamer thread was held";
    }
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
}

//======================================================================================================================
// A sample's mode, times or links changed while its note is held, as `chmod -R`, `touch`, a backup's hard-link
// snapshot do to a whole library: its content is the same, so that note and every later note of the file sound as
// they would untouched. Bytes written in place with the file's old times put back (as `rsync --inplace -t` leaves a
// file; only the status time tells) still end the note that streams it, and later notes of the file play only their
// heads, never a frame of the new bytes. Offline and in real time.

TEST (StreamingPlayback, ModeTimesAndLinksOfASampleKeepItsNotesSoundingWhileBytesWrittenInPlaceEndThem)
{
    enum class Change { none, mode, times, hardLink, rewritten, bytesFlipped };
    struct Note
    {
        const char* file;
        int key;
        double hz;
        SampleSpec::Format format;
        Change change;
    };
    const Note notes[] = {
        { "C3_v64_rr1.flac", 48, 130.81, SampleSpec::Format::flac24, Change::mode },
        { "D3_v64_rr1.wav",  50, 146.83, SampleSpec::Format::wav16,  Change::mode },
        { "E3_v64_rr1.wav",  52, 164.81, SampleSpec::Format::wav16,  Change::times },
        { "F3_v64_rr1.flac", 53, 174.61, SampleSpec::Format::flac24, Change::hardLink },
        { "G3_v64_rr1.wav",  55, 196.00, SampleSpec::Format::wav16,  Change::rewritten },
        { "A3_v64_rr1.flac", 57, 220.00, SampleSpec::Format::flac24, Change::bytesFlipped },
        { "B3_v64_rr1.wav",  59, 246.94, SampleSpec::Format::wav16,  Change::none },
    };
    // 96 kHz recordings: half-second heads, and a first fill that reaches 1.7 s of the recording. The first notes are
    // changed while they play their heads and measured once they are past that fill, so what they play there was read
    // after the change; the second notes of the same keys start after it.
    constexpr double fileRate = 96000.0, fileSeconds = 6.0;
    constexpr double changeAfter = 0.25, firstOff = 2.7, secondOn = 2.9, seconds = 5.4;
    constexpr double rewrittenHz = 1500.0;
    const auto firstWindow = std::make_pair (2.0, 2.6), secondWindow = std::make_pair (4.8, 5.3);

    const auto spec = sineRecordings (fileRate, fileSeconds);
    const auto makeLibrary = [&] (const juce::String& name) { return libraryOfNotes (name, notes, spec); };
    const auto events = playedTwice (notes, firstOff, [&] (const Note&) { return secondOn; });

    auto clean = makeProcessorWithLibrary (makeLibrary ("untouched"), rate, block);
    const auto reference = renderTimed (*clean, events, seconds, rate, block);
    clean.reset();

    const auto level = [&] (const juce::AudioBuffer<float>& audio, std::pair<double, double> window, double hz)
    {
        return levelAtDb (audio, 0, (int) (window.first * rate), (int) ((window.second - window.first) * rate), rate, hz);
    };

    for (const bool realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "in real time" : "offline");
        const auto root = makeLibrary (realtime ? "touched-live" : "touched-offline");
        const auto close = root.getChildFile ("normal/close");
        const auto links = root.getSiblingFile (root.getFileName() + "-links");
        ASSERT_TRUE (links.createDirectory());

        auto p = makeProcessorWithLibrary (root, rate, block);
        ASSERT_EQ (p->samplerEngine.soundCount, (int) std::size (notes));
        p->setNonRealtime (! realtime);
        p->prepareToPlay (rate, block);
        auto& streamer = p->samplerEngine.streamer;

        bool changed = false;
        const auto change = [&] (int done)
        {
            if (changed || done < (int) (changeAfter * rate))
                return;

            // Every note's first fill is in its ring (over half a second of its recording), its file open and partly read.
            ASSERT_TRUE (waitFor ([&] { return streamer.getCounts().framesServed >= std::size (notes) * 60000u; }, 5000))
                << streamer.getCounts().framesServed << " frames served";

            for (const auto& n : notes)
            {
                const auto file = close.getChildFile (n.file);
                const auto path = file.getFullPathName().toRawUTF8();
                switch (n.change)
                {
                    case Change::mode:     ASSERT_EQ (::chmod (path, 0444), 0); break;
                    case Change::times:    ASSERT_TRUE (setFileTimesFromNow (file, 5)); break;
                    case Change::hardLink: ASSERT_EQ (::link (path, links.getChildFile (n.file).getFullPathName().toRawUTF8()), 0); break;
                    case Change::rewritten:
                    {
                        // Another sound of the same length, every byte of the file written again.
                        const auto incoming = root.getSiblingFile ("rewritten.wav");
                        ASSERT_TRUE (writeSampleFile (incoming, spec (n, rewrittenHz)));
                        juce::MemoryBlock bytes;
                        ASSERT_TRUE (incoming.loadFileAsData (bytes));
                        ASSERT_EQ ((juce::int64) bytes.getSize(), file.getSize());
                        ASSERT_TRUE (writeInPlaceKeepingTimes (file, 0, bytes.getData(), bytes.getSize()));
                        break;
                    }
                    case Change::bytesFlipped:
                    {
                        // A few kilobytes of the head's audio, no longer what they were.
                        juce::MemoryBlock bytes;
                        ASSERT_TRUE (file.loadFileAsData (bytes));
                        constexpr size_t from = 20000, count = 4096;
                        ASSERT_GT (bytes.getSize(), from + count);
                        auto* data = static_cast<char*> (bytes.getData()) + from;
                        for (size_t i = 0; i < count; ++i)
                            data[i] = (char) (data[i] ^ 0x5a);
                        ASSERT_TRUE (writeInPlaceKeepingTimes (file, (juce::int64) from, data, count));
                        break;
                    }
                    case Change::none:
                        break;
                }
            }
            changed = true;
        };

        const auto out = renderPaced (*p, events, seconds, realtime, change);
        ASSERT_TRUE (changed);
        EXPECT_EQ (countNonFinite (out), 0);

        for (const auto& n : notes)
        {
            SCOPED_TRACE (n.file);
            for (const auto& window : { firstWindow, secondWindow })
            {
                SCOPED_TRACE (window == firstWindow ? "the note held through the change" : "a note begun after it");
                const double untouched = level (reference, window, n.hz);
                ASSERT_GT (untouched, -60.0);

                if (n.change == Change::rewritten || n.change == Change::bytesFlipped)
                {
                    EXPECT_LT (level (out, window, n.hz), untouched - endedBelowReferenceDb);
                    EXPECT_LT (level (out, window, rewrittenHz), untouched - 60.0);
                }
                else
                {
                    EXPECT_NEAR (level (out, window, n.hz), untouched, 0.5);
                }
            }
        }

        if (! realtime)
        {
            EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 0u);
        }
        p->releaseResources();
    }
}

//======================================================================================================================
// Samples put back as copies under new inodes between two notes of them, as `cp` then `mv`, `cp -p`, a backup folder
// moved back, a sync client or `rsync` without --inplace leave them: a copy of the same bytes plays the later note as
// the untouched file does, past its head and without a single underrun, offline and in real time; a copy whose bytes
// differ in the head ends the later note at its head.

TEST (StreamingPlayback, SamplesReplacedByCopiesBetweenNotesPlayOnWhenTheirBytesAreTheSame)
{
    enum class Change { none, copied, copiedWithTimes, copiedOtherBytes };
    struct Note
    {
        const char* file;
        int key;
        double hz;
        SampleSpec::Format format;
        Change change;
        double secondOn;      // of the note begun after the change
    };
    // 96 kHz recordings: half-second heads. The note whose copy differs begins last, so that every other later note
    // is past its head before that one can run short.
    constexpr double fileRate = 96000.0, fileSeconds = 6.0;
    constexpr double firstOff = 2.6, changeAt = 2.7, underrunsBy = 4.8, seconds = 5.6;
    const Note notes[] = {
        { "C3_v64_rr1.wav",  48, 130.81, SampleSpec::Format::wav16,  Change::copied,           2.9 },
        { "D3_v64_rr1.flac", 50, 146.83, SampleSpec::Format::flac24, Change::copied,           2.9 },
        { "E3_v64_rr1.flac", 52, 164.81, SampleSpec::Format::flac24, Change::copiedWithTimes,  2.9 },
        { "F3_v64_rr1.flac", 53, 174.61, SampleSpec::Format::flac24, Change::copiedOtherBytes, 4.5 },
        { "G3_v64_rr1.wav",  55, 196.00, SampleSpec::Format::wav16,  Change::none,             2.9 },
    };

    const auto makeLibrary = [&] (const juce::String& name) { return libraryOfNotes (name, notes, sineRecordings (fileRate, fileSeconds)); };
    const auto events = playedTwice (notes, firstOff, [] (const Note& n) { return n.secondOn; });

    auto clean = makeProcessorWithLibrary (makeLibrary ("untouched"), rate, block);
    const auto reference = renderTimed (*clean, events, seconds, rate, block);
    clean.reset();

    // The later note past its head and its first fill (which the change could not reach).
    const auto level = [&] (const juce::AudioBuffer<float>& audio, const Note& n)
    {
        const double from = n.secondOn + 0.7, to = std::min (n.secondOn + 1.1, seconds);
        return levelAtDb (audio, 0, (int) (from * rate), (int) ((to - from) * rate), rate, n.hz);
    };

    for (const bool realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "in real time" : "offline");
        const auto root = makeLibrary (realtime ? "copied-live" : "copied-offline");
        const auto close = root.getChildFile ("normal/close");

        auto p = makeProcessorWithLibrary (root, rate, block);
        ASSERT_EQ (p->samplerEngine.soundCount, (int) std::size (notes));
        p->setNonRealtime (! realtime);
        p->prepareToPlay (rate, block);
        auto& streamer = p->samplerEngine.streamer;

        bool changed = false;
        juce::uint64 underruns = 0;
        const auto change = [&] (int done)
        {
            if (changed || done < (int) (changeAt * rate))
                return;

            for (const auto& n : notes)
            {
                const auto file = close.getChildFile (n.file);
                switch (n.change)
                {
                    case Change::copied:           ASSERT_TRUE (replaceWithCopy (file, false)); break;
                    case Change::copiedWithTimes:  ASSERT_TRUE (replaceWithCopy (file, true)); break;
                    case Change::copiedOtherBytes: ASSERT_TRUE (replaceWithCopy (file, false, 20000, 4096)); break;
                    case Change::none:             break;
                }
            }
            changed = true;
        };
        const auto countUnderruns = [&] (int done)
        {
            if (done < (int) (underrunsBy * rate))
                underruns = streamer.countUnderrunReads();
        };

        const auto out = renderPaced (*p, events, seconds, realtime, change, countUnderruns);
        ASSERT_TRUE (changed);
        EXPECT_EQ (countNonFinite (out), 0);
        EXPECT_EQ (underruns, 0u) << "reads that found no data by " << underrunsBy << " s";

        for (const auto& n : notes)
        {
            SCOPED_TRACE (n.file);
            const double untouched = level (reference, n);
            ASSERT_GT (untouched, -60.0);

            if (n.change == Change::copiedOtherBytes)
                EXPECT_LT (level (out, n), untouched - endedBelowReferenceDb);
            else
                EXPECT_NEAR (level (out, n), untouched, 0.5);
        }

        if (! realtime)
        {
            EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 0u);
        }
        p->releaseResources();
    }
}

//======================================================================================================================
// A host releases and prepares the instrument again while a note is held (its buffer size changed, say): the note
// held on the pedal plays on from the frames its streams hold and reads on after the prepare. The streamer's stop
// comes in the middle of its fills as often as not; nothing it was reading then may sound as silence later.

TEST (StreamingPlayback, ANoteHeldOnThePedalPlaysOnThroughTheHostsReleasesAndPrepares)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    constexpr int cycles = 40;
    constexpr int cycleSamples = (int) (0.1 * rate);
    constexpr int noteOffAt = (int) (0.1 * rate);
    /** The level the rendered note must stay within: the recording decays some 40 dB over the render, and a
        window of silence (a stretch of the ring filled with zeros) shows as nothing at all. */
    constexpr double floorBelowNoteDb = 100.0;
    constexpr int window = (int) (0.01 * rate);

    // Three recordings of the library, each over 15 s long, so that every note streams through the whole render.
    for (const int key : { 57, 60, 63 })
    {
        SCOPED_TRACE (key);
        auto p = makeProcessorWithLibrary (library, rate, block);
        ASSERT_GT (p->samplerEngine.soundCount.load(), 0);
        juce::AudioBuffer<float> out (2, cycles * cycleSamples);
        juce::MidiBuffer midi;
        int done = 0;

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            // As a host whose buffer size changes: released, then prepared for the other size.
            const int blockSize = cycle % 2 == 0 ? block : 2 * block;
            if (cycle > 0)
            {
                p->releaseResources();
                p->prepareToPlay (rate, blockSize);
            }

            juce::AudioBuffer<float> buffer (2, blockSize);
            for (const int end = done + cycleSamples; done < end;)
            {
                const int n = std::min (blockSize, end - done);
                buffer.setSize (2, n, false, false, true);
                midi.clear();
                if (done == 0)
                {
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 68), 0);
                }
                if (noteOffAt >= done && noteOffAt < done + n)
                    midi.addEvent (juce::MidiMessage::noteOff (1, key), noteOffAt - done);
                p->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    out.copyFrom (c, done, buffer, c, 0, n);
                done += n;
            }
        }
        p->releaseResources();

        const auto levelDb = [&] (int start, int count)
        {
            return 10.0 * std::log10 (std::max (1.0e-30, 0.5 * (std::pow (10.0, rmsDb (out, 0, start, count) / 10.0)
                                                                 + std::pow (10.0, rmsDb (out, 1, start, count) / 10.0))));
        };
        const auto noteDb = levelDb (0, (int) (0.5 * rate));
        ASSERT_GT (noteDb, -60.0) << "the note did not sound";

        int silentWindows = 0;
        double firstSilentAt = -1.0, quietestDb = 0.0;
        for (int start = (int) (0.05 * rate); start + window <= out.getNumSamples(); start += window)
        {
            const auto db = levelDb (start, window) - noteDb;
            quietestDb = std::min (quietestDb, db);
            if (db < -floorBelowNoteDb && silentWindows++ == 0)
                firstSilentAt = start / rate;
        }
        std::cout << "[ streaming ] key " << key << " held through " << cycles - 1 << " releases and prepares: quietest "
                  << "10 ms " << quietestDb << " dB against the note's first half second\n";
        EXPECT_EQ (silentWindows, 0) << "windows of 10 ms more than " << floorBelowNoteDb << " dB below the note, the first at "
                                     << firstSilentAt << " s";
    }
}
