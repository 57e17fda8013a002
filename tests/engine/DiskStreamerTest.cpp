#include "engine/DiskStreamer.h"
#include "engine/ModuleLifetime.h"
#include "engine/SampleFileStream.h"
#include "engine/SamplerEngine.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>

using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    constexpr double hostRate = 48000.0;
    /** Read-ahead of the first fill at 48 kHz and rate 1: 0.6 s at twice the rate. */
    constexpr juce::int64 firstFillActive = 57600;
    constexpr juce::int64 ringGuard = StreamSlot::ringFrames - 8;
    /** A stream that runs ahead of its voice is topped up once this much of its read-ahead is due, so a voice that
        stands still may find it that much short of its full read-ahead. */
    constexpr juce::int64 toppedUpIn = 32768;

    /** A sample file on disk and what JUCE decodes from it, the reference every streamed frame is compared with. */
    struct TestFile
    {
        juce::File file;
        juce::AudioBuffer<float> data;
        StreamSource source;

        float frame (int channel, juce::int64 p) const
        {
            return data.getSample (std::min (channel, data.getNumChannels() - 1), (int) p);
        }
    };

    TestFile makeFile (LibraryFixture& fx, const juce::String& name, const SampleSpec& spec)
    {
        const auto ext = spec.format == SampleSpec::Format::flac24 ? ".flac" : ".wav";
        TestFile t;
        t.file = fx.addFile ("streams/" + name + ext, spec);
        double rate = 0.0;
        juce::int64 length = 0;
        int channels = 0;
        t.data = readSampleFile (t.file, &rate, &length, &channels);
        // As the library load makes it: stamped with the content its head comes from.
        t.source = { t.file.getFullPathName(), rate, channels, length, FileIdentity::of (t.file.getFullPathName()) };
        return t;
    }

    /** Loud stereo noise, the two channels told apart by their level. */
    SampleSpec noiseSpec (int frames, juce::int64 seed, int channels = 2, float level = 0.8f)
    {
        return SampleSpec::noise (level, frames, seed).withChannels (channels).withOtherChannelGain (0.5f);
    }

    /** Waits until a stream holds data up to target, asking for it every 2 ms as a playing voice does. */
    bool waitForFill (DiskStreamer& streamer, StreamSlot* slot, juce::int64 target, int timeoutMs = 10000)
    {
        return waitFor ([&]
        {
            streamer.markActive (slot, true);
            juce::Thread::sleep (1);
            return slot->writePos.load() >= target;
        }, timeoutMs);
    }

    /** Frames of [from, to) where the stream read through readFrame differs from the file (both channels); the
        first one is reported through firstBad. */
    int countMismatches (StreamSlot& slot, const TestFile& f, juce::int64 from, juce::int64 to, juce::int64* firstBad = nullptr)
    {
        const auto loaded = slot.writePos.load (std::memory_order_acquire);
        int bad = 0;
        for (auto p = from; p < to; ++p)
            for (int ch = 0; ch < 2; ++ch)
                if (slot.readFrame (ch, p, loaded) != f.frame (ch, p))
                {
                    if (bad++ == 0 && firstBad != nullptr)
                        *firstBad = p;
                    break;
                }
        return bad;
    }

    /** A format of the tests' own that only reads: its readers are the test's. */
    class ReadOnlyTestFormat : public juce::AudioFormat
    {
    public:
        using juce::AudioFormat::AudioFormat;

        juce::Array<int> getPossibleSampleRates() override { return { 48000 }; }
        juce::Array<int> getPossibleBitDepths() override { return { 24 }; }
        bool canDoStereo() override { return true; }
        bool canDoMono() override { return true; }

        juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                  const juce::StringPairArray&, int) override
        {
            return nullptr;
        }
    };

    /** A reader of the tests' formats: two channels of 24-bit integer frames at 48 kHz, lengthInFrames long. */
    struct TestStereoReader : public juce::AudioFormatReader
    {
        TestStereoReader (juce::InputStream* in, const juce::String& formatName, juce::int64 lengthInFrames)
            : juce::AudioFormatReader (in, formatName)
        {
            sampleRate = 48000.0;
            bitsPerSample = 24;
            lengthInSamples = lengthInFrames;
            numChannels = 2;
            usesFloatingPointData = false;
        }
    };

    /** A format whose reader scribbles raw integers into part of the destination and then reports failure. */
    class FailingFormat : public ReadOnlyTestFormat
    {
    public:
        static constexpr int length = 200000;

        FailingFormat() : ReadOnlyTestFormat ("Failing test format", ".kfail") {}

        juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in); }

    private:
        struct Reader : public TestStereoReader
        {
            explicit Reader (juce::InputStream* in) : TestStereoReader (in, "Failing test format", length) {}

            bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
            {
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::fill (dest[c] + offset, dest[c] + offset + num / 2, 0x7f000000);
                return false;
            }
        };
    };
}

namespace
{
    /** As the library load stamps a sound: its head read through a sample file stream, which gives the content the
        head came from and the digest of the file's start that its reads made. */
    ::testing::AssertionResult stampAsLoaded (TestFile& f, int headFrames)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto reader = openSampleFileReader (formats, f.file);
        if (reader == nullptr)
            return ::testing::AssertionFailure() << "cannot open " << f.file.getFullPathName();
        juce::AudioBuffer<float> head ((int) reader->numChannels, headFrames);
        reader->read (&head, 0, headFrames, 0, true, true);
        const auto* stream = sampleFileStreamOf (*reader);
        f.source.content = stream->confirmedStamp();
        f.source.digest = stream->readDigest();
        if (f.source.digest.bytes <= 0)
            return ::testing::AssertionFailure() << "the head's reads left no digest";
        return ::testing::AssertionSuccess();
    }

    /** The byte of a 16-bit stereo WAV file where a frame starts. */
    juce::int64 wav16ByteOf (juce::int64 frame) { return 44 + 4 * frame; }
}

//======================================================================================================================
// A stream acquired after a head of L frames holds the file from L - 4 on, up to the read-ahead of its first fill.

TEST (DiskStreamer, FirstFillDeliversTheFileFromFourFramesBeforeTheHead)
{
    struct Case
    {
        const char* name;
        SampleSpec spec;
        juce::int64 head;
        double rate;
        bool active;
        juce::int64 expectedEnd; // writePos once the first fill is done
    };

    const Case cases[] = {
        { "stereo flac",         noiseSpec (200000, 11),                                          1000, 1.0, true,  996 + firstFillActive },
        { "mono wav16",          noiseSpec (200000, 12, 1).withFormat (SampleSpec::Format::wav16), 1000, 1.0, true,  996 + firstFillActive },
        { "head of 3 frames",    noiseSpec (200000, 13).withFormat (SampleSpec::Format::wav24),    3,    1.0, true,  firstFillActive },
        { "rate 2",              noiseSpec (200000, 14),                                          1000, 2.0, true,  996 + 115200 },
        { "rate 3 (capped at 5x)", noiseSpec (200000, 15),                                        1000, 3.0, true,  996 + 144000 },
        { "not mixed",           noiseSpec (200000, 16),                                          1000, 1.0, false, 996 + 14400 },
        { "short file",          noiseSpec (20000, 17),                                           1000, 1.0, true,  20000 },
    };

    LibraryFixture fx (home().getChildFile ("lib"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = makeFile (fx, juce::String ("first-") + c.name, c.spec);
        ASSERT_GT (f.source.length, 0);

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        streamer.stop(); // acquire with the thread stopped, so the first pass sees the voice's mix flag

        auto* slot = streamer.acquireStream (f.source, c.head, streamer.sampleSetId.load(), c.rate);
        ASSERT_NE (slot, nullptr);
        streamer.markActive (slot, c.active);
        const auto start = std::max<juce::int64> (c.head - 4, 0);
        EXPECT_EQ (slot->startPos, start);
        EXPECT_EQ (slot->writePos.load(), start);

        streamer.prepare (hostRate);
        ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() >= c.expectedEnd; }));
        juce::Thread::sleep (30); // further passes must not read on while the voice stays in its head
        EXPECT_EQ (slot->writePos.load(), c.expectedEnd);

        juce::int64 firstBad = -1;
        EXPECT_EQ (countMismatches (*slot, f, start, c.expectedEnd, &firstBad), 0) << "first bad frame " << firstBad;

        if (f.source.numChannels == 1)
        {
            EXPECT_TRUE (std::equal (slot->ring (0) + (start & StreamSlot::ringMask),
                                     slot->ring (0) + (c.expectedEnd & StreamSlot::ringMask), slot->ring (1) + (start & StreamSlot::ringMask)))
                << "a mono file fills both ring channels";
        }
        else
        {
            EXPECT_NE (slot->ring (0)[(start + 100) & StreamSlot::ringMask], slot->ring (1)[(start + 100) & StreamSlot::ringMask]);
        }
    }
}

//======================================================================================================================
// A voice that says how far it can still read (a fading release) is filled up to there plus a quarter of its
// read-ahead, never further; once it plays on again (StreamSlot::noEnd) the stream is filled as before.

TEST (DiskStreamer, AVoiceThatCanReadOnlySoFarIsFilledToThereAndAQuarterOfItsReadAhead)
{
    constexpr juce::int64 cushion = firstFillActive / 4;
    constexpr juce::int64 length = 400000;

    struct Case
    {
        const char* name;
        juce::int64 readPos, playableEnd;
        juce::int64 expectedEnd;       // writePos once the streamer is done with the stream
    };

    const Case cases[] = {
        { "in its head, ending soon",           500,   5000,       5000 + cushion },
        { "in its head, ending past its reach", 500,   200000,     500 + firstFillActive },
        { "in the ring, ending soon",           30000, 40000,      40000 + cushion },
        { "ending at the file's end",           30000, length - 10, std::min (length, 30000 + firstFillActive + 131072) },
        { "playing on",                         30000, StreamSlot::noEnd, 30000 + firstFillActive + 131072 },
    };

    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "playable-end", noiseSpec ((int) length, 21).withFormat (SampleSpec::Format::wav16));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DiskStreamer streamer;
        streamer.prepare (hostRate);
        streamer.stop();

        auto* slot = streamer.acquireStream (f.source, 1000, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (slot, nullptr);
        EXPECT_EQ (slot->playableEnd.load(), StreamSlot::noEnd) << "a new stream may play on";
        slot->readPos.store (c.readPos);
        streamer.setPlayableEnd (slot, c.playableEnd);
        streamer.markActive (slot, true);

        streamer.prepare (hostRate);
        ASSERT_TRUE (waitForFill (streamer, slot, c.expectedEnd));
        juce::Thread::sleep (30);
        streamer.markActive (slot, true);
        juce::Thread::sleep (30);
        EXPECT_EQ (slot->writePos.load(), c.expectedEnd);

        // The pedal catches the note again: it plays on, and its stream is filled as any other.
        streamer.setPlayableEnd (slot, StreamSlot::noEnd);
        const auto full = std::min (length, c.readPos + firstFillActive + (c.readPos > 996 ? 131072 : 0));
        EXPECT_TRUE (waitForFill (streamer, slot, full));
        EXPECT_EQ (countMismatches (*slot, f, std::max<juce::int64> (996, full - 200000), full), 0);
    }
}

//======================================================================================================================
// A file longer than the ring: the writer wraps, stays behind the voice and stops at the file's end.

TEST (DiskStreamer, RingWrapsWhileAVoiceFollowsAFileLongerThanTheRing)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "long", noiseSpec (600000, 21));
    ASSERT_EQ (f.source.length, 600000);

    DiskStreamer streamer;
    streamer.prepare (hostRate);

    struct Run
    {
        juce::int64 mismatches = 0, checked = 0, maxAhead = 0, guardBreaks = 0;
        int waits = 0;
        double seconds = 0.0;
        bool filledWhileHeld = false;
    };

    // A voice that moves on by one block per paceMs (0: as fast as the data comes) and reads its interpolation
    // taps one frame back and two ahead. With holdAhead it stands still once, halfway through the file, until the
    // stream holds that many frames beyond it, so that how far ahead a stream runs does not depend on how the test's
    // threads happen to be scheduled.
    const auto follow = [&] (StreamSlot* slot, juce::int64 head, int paceMs, juce::int64 holdAhead = 0)
    {
        constexpr int block = 1024;
        Run run;
        bool held = holdAhead == 0;
        const auto t0 = std::chrono::steady_clock::now();
        juce::int64 pos = head - 4;

        while (pos < f.source.length && run.waits < 20000)
        {
            if (! held && pos >= f.source.length / 2)
            {
                held = true;
                run.filledWhileHeld = waitForFill (streamer, slot, pos + holdAhead);
                juce::Thread::sleep (20);
            }

            const auto loaded = slot->writePos.load (std::memory_order_acquire);
            const auto lastTap = std::min<juce::int64> (pos + block + 2, f.source.length);

            // pos is the readPos the writer last saw: it may be this far ahead and no further.
            run.maxAhead = std::max (run.maxAhead, loaded - pos);
            run.guardBreaks += loaded - pos > ringGuard ? 1 : 0;

            if (lastTap > loaded)
            {
                ++run.waits;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }

            for (auto p = std::max (pos - 1, head - 4); p < lastTap; ++p, ++run.checked)
                for (int ch = 0; ch < 2; ++ch)
                    if (slot->readFrame (ch, p, loaded) != f.frame (ch, p))
                        ++run.mismatches;

            pos += block;
            slot->readPos.store (pos);
            streamer.markActive (slot, true);

            if (paceMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (paceMs));
        }

        run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        return run;
    };

    constexpr juce::int64 head = 2004;

    // About 20 times real time: the stream runs its full read-ahead in front of the voice.
    auto* slot = streamer.acquireStream (f.source, head, 1, 1.0);
    ASSERT_NE (slot, nullptr);
    const auto paced = follow (slot, head, 1, firstFillActive + 131072 - toppedUpIn);
    EXPECT_EQ (paced.mismatches, 0);
    EXPECT_GE (paced.checked, f.source.length - head);
    EXPECT_EQ (paced.guardBreaks, 0) << "the writer overtook the voice's ring position";
    EXPECT_TRUE (paced.filledWhileHeld) << "a streaming voice gets the extra read-ahead";
    EXPECT_LE (paced.maxAhead, firstFillActive + 131072) << "and no more";
    EXPECT_EQ (slot->writePos.load(), f.source.length);
    juce::Thread::sleep (20);
    EXPECT_EQ (slot->writePos.load(), f.source.length) << "nothing is read past the end";
    streamer.releaseStream (slot);

    // At three times the pitch the read-ahead is more than the ring holds: the writer stops 8 frames short of the
    // voice's ring position.
    slot = streamer.acquireStream (f.source, head, 1, 3.0);
    const auto fast = follow (slot, head, 1, ringGuard - toppedUpIn);
    EXPECT_EQ (fast.mismatches, 0);
    EXPECT_EQ (fast.guardBreaks, 0);
    EXPECT_TRUE (fast.filledWhileHeld) << "a fast stream runs further ahead, up to the ring's end";
    EXPECT_GT (fast.maxAhead, firstFillActive + 131072);
    EXPECT_EQ (slot->writePos.load(), f.source.length);
    streamer.releaseStream (slot);

    // As fast as the streamer delivers (the reader is cached): its throughput.
    slot = streamer.acquireStream (f.source, head, 1, 1.0);
    const auto unpaced = follow (slot, head, 0);
    EXPECT_EQ (unpaced.mismatches, 0);
    EXPECT_EQ (unpaced.guardBreaks, 0);
    EXPECT_EQ (slot->writePos.load(), f.source.length);

    std::cout << "[ streamer ] 600000 stereo FLAC frames: paced voice " << paced.seconds * 1000.0 << " ms, most ahead "
              << paced.maxAhead << ", at rate 3 " << fast.maxAhead << "; unpaced voice " << unpaced.seconds * 1000.0 << " ms ("
              << (double) (f.source.length - head) / unpaced.seconds << " frames/s, " << unpaced.waits << " waits)\n";
}

//======================================================================================================================
// What a live voice costs the streamer: reads in chunks, and no repositioning of a decoder between two streams.

TEST (DiskStreamer, AVoiceCreepingThroughItsHeadIsToppedUpInChunksNotEveryPass)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "creep", noiseSpec (200000, 23));
    constexpr juce::int64 head = 48000, start = head - 4;

    DiskStreamer streamer;
    streamer.setBlockCacheEnabled (false); // the decoder's own reads are counted
    streamer.prepare (hostRate);
    streamer.stop();

    // As in a live host: the voice has rendered its first block before the streamer's first pass sees the stream.
    auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (slot, nullptr);
    juce::int64 pos = 256;
    slot->readPos.store (pos);
    streamer.markActive (slot, true);
    streamer.prepare (hostRate);
    ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() >= pos + firstFillActive; }));
    const auto afterFirstFill = streamer.getCounts();
    EXPECT_EQ (afterFirstFill.readerCalls, 1u);

    // The voice moves on by 96 frames (2 ms of audio) every 3 ms, as a live voice seen by the streamer's passes,
    // through most of its head; then faster, to 60000 frames into the ring.
    juce::int64 underruns = 0, mismatches = 0;
    int steps = 0;

    while (pos < start + 60000)
    {
        pos += pos < 20000 ? 96 : 960;
        slot->readPos.store (pos);
        streamer.markActive (slot, true);
        juce::Thread::sleep (3);
        ++steps;

        if (pos == 256 + 200 * 96)
        {
            EXPECT_EQ (streamer.getCounts().readerCalls, afterFirstFill.readerCalls)
                << "200 small steps through the head, each one a read of its own";
        }

        // What the voice takes next from the ring arrives and is the file. A loaded machine's streamer may fall
        // behind the voice's pace here (the pace is the benchmarks' to measure): each step waits for its frames,
        // bounded by time, so that only a fill that never comes counts.
        const auto needed = std::min<juce::int64> (pos + 1024, f.source.length);
        if (pos + 1024 > start && ! waitFor ([&] { return slot->writePos.load (std::memory_order_acquire) >= needed; }))
            ++underruns;
        const auto loaded = slot->writePos.load (std::memory_order_acquire);
        if (pos > start)
            mismatches += countMismatches (*slot, f, std::max (start, pos - 960), std::min (pos, loaded));
    }

    const auto counts = streamer.getCounts();
    EXPECT_EQ (underruns, 0);
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (counts.seeks, 1u) << "only the new decoder's first read repositions it";
    EXPECT_LE (counts.readerCalls, 6u) << steps << " steps";
    // The last steps may outrun a loaded machine's streamer: wait for the fill itself.
    const auto readAhead = std::min<juce::int64> (pos + firstFillActive, f.source.length);
    EXPECT_TRUE (waitFor ([&] { return slot->writePos.load() >= readAhead; }))
        << slot->writePos.load() << " of " << readAhead << ": a voice in the ring keeps its read-ahead";
}

TEST (DiskStreamer, TwoNotesOfOneFileKeepAReaderEachAndNeverRepositionIt)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "twice", noiseSpec (600000, 24));
    constexpr juce::int64 head = 1000, start = head - 4;

    DiskStreamer streamer;
    streamer.setBlockCacheEnabled (false); // the decoder's own reads: with the cache the second stream decodes nothing
    streamer.prepare (hostRate);

    // Two voices of one file (a repeated key, the old note still sounding), both reading from their rings.
    StreamSlot* slots[2] {};
    for (auto*& slot : slots)
    {
        slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (slot, nullptr);
        ASSERT_TRUE (waitForFill (streamer, slot, start + firstFillActive));
    }

    const auto afterFirstFills = streamer.getCounts();
    EXPECT_EQ (afterFirstFills.seeks, 2u) << "each new decoder goes to the stream's start once";

    // Both move on by more than a chunk at a time, so that the streamer reads each of them in the same passes, up to
    // its full read-ahead of a streaming voice.
    constexpr juce::int64 streamingAhead = firstFillActive + 131072;
    juce::int64 pos = start;
    int rounds = 0;
    while (pos + 40000 + streamingAhead < f.source.length)
    {
        pos += 40000;
        ++rounds;
        for (auto* slot : slots)
        {
            slot->readPos.store (pos);
            streamer.markActive (slot, true);
        }
        for (auto* slot : slots)
            ASSERT_TRUE (waitForFill (streamer, slot, pos + streamingAhead));
    }

    const auto counts = streamer.getCounts();
    EXPECT_GE (counts.readerCalls, afterFirstFills.readerCalls + 2 * (juce::uint64) rounds);
    EXPECT_EQ (counts.seeks, afterFirstFills.seeks) << "a stream's reader stands where the stream goes on";

    for (auto* slot : slots)
    {
        const auto from = std::max (start, slot->writePos.load() - StreamSlot::ringFrames + 16);
        EXPECT_EQ (countMismatches (*slot, f, from, slot->writePos.load()), 0);
        streamer.releaseStream (slot);
    }
}

//======================================================================================================================
// A note's file removed from disk, or replaced by a shorter one (a library being updated), while the note streams
// it: the open file still holds the data, and the stream reads on to the note's end instead of running dry.

TEST (DiskStreamer, AStreamReadsOnFromItsOpenFileWhenTheFileIsRemovedOrReplaced)
{
    enum class Change { removed, replacedByAShorterFile };
    const std::pair<const char*, Change> cases[] = { { "removed", Change::removed },
                                                     { "replaced by a shorter file", Change::replacedByAShorterFile } };

    for (const auto& [name, change] : cases)
    {
        SCOPED_TRACE (name);
        LibraryFixture fx (home().getChildFile ("lib"));
        const auto f = makeFile (fx, "moving", noiseSpec (400000, 27));
        constexpr juce::int64 head = 1000, start = head - 4;

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (slot, nullptr);
        ASSERT_TRUE (waitForFill (streamer, slot, start + firstFillActive)) << "the reader is open";

        if (change == Change::removed)
            ASSERT_TRUE (f.file.deleteFile());
        else
            makeFile (fx, "moving", noiseSpec (20000, 28)); // written anew under the same name

        // The voice plays on through the rest of the file.
        for (juce::int64 pos = start + 40000; pos < f.source.length; pos += 40000)
        {
            slot->readPos.store (pos);
            ASSERT_TRUE (waitForFill (streamer, slot, std::min (f.source.length, pos + firstFillActive + 131072), 5000))
                << "stream stuck at " << slot->writePos.load() << " with the voice at " << pos;
            juce::int64 firstBad = -1;
            ASSERT_EQ (countMismatches (*slot, f, std::max (start, slot->writePos.load() - 150000), slot->writePos.load(), &firstBad), 0)
                << "first wrong frame " << firstBad;
        }

        streamer.releaseStream (slot);
    }
}

//======================================================================================================================
// A file cut short or written over in place while a note streams it (a library synced or copied over the one in use,
// `rsync --inplace`, a sync client): the same open file changes. The stream ends where the change is seen, holding
// only frames of the content it began with (never new bytes at the old positions), and reads as ended, so an offline
// render does not wait for it; the thread goes on serving other streams and stops in time.

TEST (DiskStreamer, AFileCutOrWrittenInPlaceWhileItStreamsEndsWhereTheChangeIsSeen)
{
    struct Case
    {
        const char* name;
        SampleSpec::Format format;
        double keepFraction;     // of the file's bytes
        juce::int64 keepBytes;   // when above 0, instead of the fraction; -1: written over with another file's bytes
        bool blockCache = true;
    };
    constexpr juce::int64 writtenOver = -1;
    const Case cases[] = {
        { "flac cut to nothing",   SampleSpec::Format::flac24, 0.0, 0 },
        { "flac cut to 4 KB",      SampleSpec::Format::flac24, 0.0, 4096 },
        { "flac cut in half",      SampleSpec::Format::flac24, 0.5, 0 },
        { "wav cut to nothing",    SampleSpec::Format::wav16,  0.0, 0 },
        { "wav cut to 4 KB",       SampleSpec::Format::wav16,  0.0, 4096 },
        { "wav cut in half",       SampleSpec::Format::wav16,  0.5, 0 },
        { "flac written over",     SampleSpec::Format::flac24, 0.0, writtenOver },
        { "wav written over",      SampleSpec::Format::wav16,  0.0, writtenOver },
        { "wav written over, read without the block cache", SampleSpec::Format::wav16, 0.0, writtenOver, false },
    };

    constexpr juce::int64 head = 1000, start = head - 4, firstEnd = start + firstFillActive;
    constexpr int block = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture fx (home().getChildFile ("lib"));
        const auto f = makeFile (fx, "cut", noiseSpec (400000, 29).withFormat (c.format));
        const auto other = makeFile (fx, "untouched", noiseSpec (300000, 30).withFormat (c.format));
        // The bytes written over it: a recording of the same format and length.
        const auto fresh = makeFile (fx, "fresh", noiseSpec (400000, 33).withFormat (c.format));

        DiskStreamer streamer;
        streamer.setBlockCacheEnabled (c.blockCache);
        streamer.prepare (hostRate);
        auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (slot, nullptr);
        ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() == firstEnd; })) << "the reader is open";

        if (c.keepBytes == writtenOver)
        {
            // The same file (same inode) takes the new bytes. Its time is set past the old one, as a copy tool sets
            // it: two writes within one tick of the file system's clock could otherwise leave the times as they were.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (fresh.file.loadFileAsData (bytes));
            const auto modified = f.file.getLastModificationTime();
            {
                std::ofstream out (f.file.getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
                ASSERT_TRUE (out.is_open());
                out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            }
            ASSERT_TRUE (f.file.setLastModificationTime (modified + juce::RelativeTime::seconds (2.0)));
        }
        else
        {
            const auto keep = c.keepBytes > 0 ? c.keepBytes : (juce::int64) ((double) f.file.getSize() * c.keepFraction);
            ASSERT_EQ (::truncate (f.file.getFullPathName().toRawUTF8(), (off_t) keep), 0);
        }

        // The voice plays on, offline, always a little short of the end of what is streamed, until the stream
        // stops growing: each block's wait must find it ready (ended or filled), never give up.
        streamer.offline.store (true);
        juce::int64 lastEnd = -1;

        for (int step = 0; step < 40 && slot->writePos.load() != lastEnd; ++step)
        {
            lastEnd = slot->writePos.load();
            slot->readPos.store (std::max<juce::int64> (start + 1, lastEnd - 100));
            streamer.markActive (slot, true);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            ASSERT_TRUE (streamer.waitForStreams (block)) << "the wait gave up with the stream at " << slot->writePos.load();
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 1000.0);
        }

        // The voice stood in its head, so nothing was read between the first fill and the change; the first read
        // after it sees it (what a cut file still holds cannot be told from the start of new bytes).
        const auto end = slot->writePos.load();
        EXPECT_EQ (end, firstEnd) << "the stream ends where the change was seen";
        EXPECT_EQ (slot->dataEnd.load(), end);

        juce::int64 firstBad = -1;
        EXPECT_EQ (countMismatches (*slot, f, start, end, &firstBad), 0) << "first frame not the file's: " << firstBad;

        // An ended stream is not read again, however often its voice asks.
        const auto callsBefore = streamer.getCounts().readerCalls;
        for (int i = 0; i < 20; ++i)
        {
            streamer.markActive (slot, true);
            juce::Thread::sleep (2);
        }
        EXPECT_EQ (streamer.getCounts().readerCalls, callsBefore);
        EXPECT_EQ (slot->writePos.load(), end);

        // The thread still serves other files.
        streamer.offline.store (false);
        auto* next = streamer.acquireStream (other.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (next, nullptr);
        EXPECT_TRUE (waitForFill (streamer, next, firstEnd, 3000)) << "a later note of an untouched file streams";
        EXPECT_EQ (countMismatches (*next, other, start, next->writePos.load()), 0);

        streamer.releaseStream (slot);
        streamer.releaseStream (next);

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        streamer.stop();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 0.5 * DiskStreamer::stopTimeoutMs)
            << "the thread ends by itself, well within the time limit";
        EXPECT_FALSE (streamer.isThreadRunning());
    }
}

//======================================================================================================================
// A sample replaced between two notes: copied over in place (same inode, same size), or another file of another rate
// and channel count renamed over it. A note whose head came from the old file plays that head and ends: it never
// streams frames of the new file after the old one's head, nor reads the new file with the old one's rate or channels.
// A note of the sound loaded anew from the new file streams the new file.

TEST (DiskStreamer, ANoteWhoseFileChangedSinceItsHeadWasLoadedPlaysOnlyItsHead)
{
    enum class Change { copiedOverInPlace, renamedOver };
    const std::pair<const char*, Change> cases[] = { { "copied over in place", Change::copiedOverInPlace },
                                                     { "another rate and channel count renamed over it", Change::renamedOver } };
    constexpr juce::int64 head = 1000, start = head - 4, firstEnd = start + firstFillActive;

    for (const auto& [name, change] : cases)
    {
        SCOPED_TRACE (name);
        LibraryFixture fx (home().getChildFile ("lib"));
        const auto wav = [] (SampleSpec spec) { return spec.withFormat (SampleSpec::Format::wav16); };
        const auto old = makeFile (fx, "replaced", wav (noiseSpec (300000, 31)));
        const auto incoming = change == Change::copiedOverInPlace
                                  ? makeFile (fx, "incoming", wav (noiseSpec (300000, 32)))
                                  : makeFile (fx, "incoming", wav (noiseSpec (300000, 32, 1)).withRate (44100.0));

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        auto* first = streamer.acquireStream (old.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (first, nullptr);
        ASSERT_TRUE (waitForFill (streamer, first, firstEnd, 3000));
        EXPECT_EQ (countMismatches (*first, old, start, firstEnd), 0);
        streamer.releaseStream (first);

        const auto modified = old.file.getLastModificationTime();
        if (change == Change::copiedOverInPlace)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (incoming.file.loadFileAsData (bytes));
            {
                std::ofstream out (old.file.getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
                ASSERT_TRUE (out.is_open());
                out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            }
            // Past the old time, as a copy tool sets it (two writes within one tick of the clock keep the time).
            ASSERT_TRUE (old.file.setLastModificationTime (modified + juce::RelativeTime::seconds (2.0)));
            ASSERT_EQ (old.file.getSize(), incoming.file.getSize());
        }
        else
        {
            ASSERT_EQ (::rename (incoming.file.getFullPathName().toRawUTF8(), old.file.getFullPathName().toRawUTF8()), 0);
        }

        // The next note of the sound as it was loaded: its head, then nothing.
        streamer.offline.store (true);
        auto* next = streamer.acquireStream (old.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (next, nullptr);
        EXPECT_TRUE (streamer.waitForStreams (512)) << "the offline wait gave up on the stream";
        EXPECT_EQ (next->dataEnd.load(), start) << "the stream ends at the head";
        EXPECT_EQ (next->writePos.load(), start);
        streamer.releaseStream (next);
        streamer.offline.store (false);

        // The sound loaded anew from the new file streams the new file.
        juce::int64 length = 0;
        double rate = 0.0;
        int channels = 0;
        TestFile reloaded;
        reloaded.file = old.file;
        reloaded.data = readSampleFile (old.file, &rate, &length, &channels);
        reloaded.source = { old.file.getFullPathName(), rate, channels, length, FileIdentity::of (old.file.getFullPathName()) };
        auto* fresh = streamer.acquireStream (reloaded.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (fresh, nullptr);
        ASSERT_TRUE (waitForFill (streamer, fresh, firstEnd, 3000)) << "the stream is at " << fresh->writePos.load();
        juce::int64 firstBad = -1;
        EXPECT_EQ (countMismatches (*fresh, reloaded, start, firstEnd, &firstBad), 0) << "first frame not the new file's: " << firstBad;
        streamer.releaseStream (fresh);
    }
}

//======================================================================================================================
// A sample file put back as a copy under a new inode (`cp` then `mv`, `cp -p`, a backup folder moved back, a sync
// client, `rsync` without --inplace) or whose mode alone changed: later notes of the sound as it was loaded stream the
// file as it is now when its bytes are what the head was read from, and its bytes are read to tell that for the first
// of those notes only. A copy whose head bytes differ ends every later note at its head. Bytes that differ where no
// stream has read play as the file holds them now.

TEST (DiskStreamer, LaterNotesOfAFileCopiedOverItOrChmodedStreamItWhenItsHeadBytesAreTheSameCheckingItOnce)
{
    constexpr int head = 20000;
    constexpr juce::int64 start = head - 4, length = 300000;
    enum class Change { mode, copy, copyWithTimes };
    struct Case
    {
        const char* name;
        Change change;
        juce::int64 changedFrom;    // bytes of the copy inverted from here
        size_t numChanged;
        bool streams;               // later notes stream beyond their head
    };
    const Case cases[] = {
        { "chmod",                                          Change::mode,          0, 0,     true },
        { "a copy renamed over it",                         Change::copy,          0, 0,     true },
        { "a copy with its times renamed over it",          Change::copyWithTimes, 0, 0,     true },
        { "a copy whose head bytes differ",                 Change::copy,          wav16ByteOf (5000), 4096, false },
        { "a copy that differs only where nothing was read", Change::copy,         wav16ByteOf (250000), 4096, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture fx (home().getChildFile ("lib"));
        auto f = makeFile (fx, "copied", noiseSpec ((int) length, 41).withFormat (SampleSpec::Format::wav16));
        ASSERT_TRUE (stampAsLoaded (f, head));

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        auto* first = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (first, nullptr);
        ASSERT_TRUE (waitForFill (streamer, first, start + firstFillActive));
        streamer.releaseStream (first);

        if (c.change == Change::mode)
            ASSERT_EQ (::chmod (f.file.getFullPathName().toRawUTF8(), 0444), 0);
        else
            ASSERT_TRUE (replaceWithCopy (f.file, c.change == Change::copyWithTimes, c.changedFrom, c.numChanged));

        // What the path holds now, which a note that streams plays beyond its head.
        TestFile now = f;
        now.data = readSampleFile (f.file);
        const auto checksBefore = streamer.getCounts().byteChecks;

        for (int note = 0; note < 3; ++note)
        {
            SCOPED_TRACE ("later note " + juce::String (note + 1));
            streamer.offline.store (true);
            auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
            ASSERT_NE (slot, nullptr);
            EXPECT_TRUE (streamer.waitForStreams (512)) << "the offline wait gave up on the stream";
            streamer.offline.store (false);

            if (c.streams)
            {
                for (juce::int64 pos = start; pos < length; pos += 100000)
                {
                    slot->readPos.store (pos);
                    ASSERT_TRUE (waitForFill (streamer, slot, std::min (length, pos + firstFillActive), 5000))
                        << "stream stuck at " << slot->writePos.load() << " with the voice at " << pos;
                }
                EXPECT_EQ (slot->dataEnd.load(), StreamSlot::noEnd);
                juce::int64 firstBad = -1;
                EXPECT_EQ (countMismatches (*slot, now, std::max (start, slot->writePos.load() - 150000), slot->writePos.load(), &firstBad), 0)
                    << "first frame not the file's: " << firstBad;
            }
            else
            {
                EXPECT_EQ (slot->dataEnd.load(), start) << "the stream ends at the head";
                EXPECT_EQ (slot->writePos.load(), start);
            }
            streamer.releaseStream (slot);
        }

        if (c.streams)
        {
            EXPECT_EQ (streamer.getCounts().byteChecks - checksBefore, 1u) << "the file's bytes are read once";
        }
    }
}

// A note that streams a file while a copy takes the file's place, and whose reader then closes (the host releases and
// prepares the instrument again): it goes on from the copy when the copy holds the bytes its head came from and the
// bytes it read itself, and ends where it stands when the copy differs in what it read. Bytes no stream has read yet
// play as the copy holds them.

TEST (DiskStreamer, ANoteInProgressGoesOnFromACopyOnlyWhileTheCopyHoldsWhatItRead)
{
    constexpr int head = 20000;
    constexpr juce::int64 start = head - 4, length = 400000, readTo = start + firstFillActive;
    struct Case { const char* name; juce::int64 changedFrom; size_t numChanged; bool goesOn; };
    const Case cases[] = {
        { "an identical copy",                            0,                          0,      true },
        { "a copy that differs in what the note read",     wav16ByteOf (head + 10000), 160000, false },
        { "a copy that differs beyond what anything read", wav16ByteOf (350000),       4096,   true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture fx (home().getChildFile ("lib"));
        auto f = makeFile (fx, "held", noiseSpec ((int) length, 43).withFormat (SampleSpec::Format::wav16));
        ASSERT_TRUE (stampAsLoaded (f, head));
        ASSERT_LT (f.source.digest.bytes, wav16ByteOf (head + 10000)) << "the changed bytes lie beyond the head's digest";

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (slot, nullptr);
        ASSERT_TRUE (waitForFill (streamer, slot, readTo));
        const auto stoodAt = slot->writePos.load();
        EXPECT_EQ (countMismatches (*slot, f, start, stoodAt), 0);
        if (c.numChanged > 0)
        {
            ASSERT_EQ (c.changedFrom + (juce::int64) c.numChanged < wav16ByteOf (stoodAt), ! c.goesOn)
                << "the changed bytes lie in what the note read, or far beyond";
        }

        ASSERT_TRUE (replaceWithCopy (f.file, false, c.changedFrom, c.numChanged));
        streamer.stop();
        streamer.prepare (hostRate);

        TestFile now = f;
        now.data = readSampleFile (f.file);

        if (c.goesOn)
        {
            for (juce::int64 pos = start + 40000; pos < length; pos += 40000)
            {
                slot->readPos.store (pos);
                ASSERT_TRUE (waitForFill (streamer, slot, std::min (length, pos + firstFillActive), 5000))
                    << "stream stuck at " << slot->writePos.load() << " with the voice at " << pos;
                // Only frames from the voice's position on: the streamer may write over those behind it meanwhile.
                juce::int64 firstBad = -1;
                const auto written = slot->writePos.load (std::memory_order_acquire);
                ASSERT_EQ (countMismatches (*slot, now, std::max (stoodAt, pos), written, &firstBad), 0)
                    << "first frame not the copy's: " << firstBad;
            }
            EXPECT_EQ (slot->dataEnd.load(), StreamSlot::noEnd);
        }
        else
        {
            slot->readPos.store (start + 40000);
            ASSERT_TRUE (waitFor ([&] { streamer.markActive (slot, true); juce::Thread::sleep (1); return slot->dataEnd.load() != StreamSlot::noEnd; }, 5000))
                << "the stream did not end";
            EXPECT_EQ (slot->dataEnd.load(), stoodAt) << "it ends where it stood";
            EXPECT_EQ (slot->writePos.load(), stoodAt);
        }
        streamer.releaseStream (slot);
    }
}

//======================================================================================================================

TEST (DiskStreamer, AllSlotsCanBeTakenAndAreReusedAfterRelease)
{
    DiskStreamer streamer;
    EXPECT_EQ (streamer.acquireStream ({ "/nowhere.flac", 48000.0, 2, 0 }, 100, 1, 1.0), nullptr) << "no slots before prepare";

    // 288 MiB of rings are reserved, but pages are only committed as streams write them.
    const auto residentBytes = []
    {
        std::ifstream statm ("/proc/self/statm");
        juce::int64 size = 0, resident = 0;
        statm >> size >> resident;
        return resident * (juce::int64) sysconf (_SC_PAGESIZE);
    };
    const auto residentBefore = residentBytes();
    streamer.prepare (hostRate);
    EXPECT_LT (residentBytes() - residentBefore, 32 * 1024 * 1024);
    ASSERT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots);

    const StreamSource source { home().getChildFile ("absent.flac").getFullPathName(), 48000.0, 2, 0 };
    std::vector<StreamSlot*> taken;
    std::vector<bool> seenIndex (DiskStreamer::numSlots, false);

    for (int i = 0; i < DiskStreamer::numSlots; ++i)
    {
        auto* slot = streamer.acquireStream (source, 100, 1, 1.0);
        ASSERT_NE (slot, nullptr) << i;
        ASSERT_FALSE (slot->released.load());
        ASSERT_EQ (reinterpret_cast<std::uintptr_t> (slot) % 64, 0u);
        ASSERT_EQ (reinterpret_cast<std::uintptr_t> (slot->ring (0)) % 64, 0u);
        ASSERT_FALSE (seenIndex[(size_t) slot->index]) << "slot handed out twice";
        seenIndex[(size_t) slot->index] = true;
        taken.push_back (slot);
    }

    EXPECT_EQ (streamer.acquireStream (source, 100, 1, 1.0), nullptr);
    EXPECT_EQ (streamer.getFreeSlotCount(), 0);

    // A released slot comes back; releasing it again (or null) changes nothing.
    auto* back = taken[70];
    streamer.releaseStream (back);
    streamer.releaseStream (back);
    streamer.releaseStream (nullptr);
    EXPECT_EQ (streamer.getFreeSlotCount(), 1);
    EXPECT_EQ (streamer.acquireStream (source, 100, 1, 1.0), back);
    EXPECT_EQ (streamer.getFreeSlotCount(), 0);

    for (auto* s : taken)
        streamer.releaseStream (s);
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots);

    // Every slot's ring is usable memory (written end to end, both channels).
    for (auto* s : taken)
    {
        s->ring (0)[0] = 1.0f;
        s->ring (1)[StreamSlot::ringFrames - 1] = -1.0f;
        EXPECT_EQ (s->ring (1)[StreamSlot::ringFrames - 1] - s->ring (0)[0], -2.0f);
    }
}

//======================================================================================================================
// Paths the voices replace go to the streamer thread through the release ring; when the ring is full (the thread
// is not draining) the slot still takes its new path.

TEST (DiskStreamer, ReplacedPathsTravelThroughTheReleaseRing)
{
    DiskStreamer streamer;
    streamer.prepare (hostRate);

    const auto pathFor = [] (int i) { return home().getChildFile ("missing").getChildFile ("note" + juce::String (i) + ".flac").getFullPathName(); };

    // Paced like bursts of note starts: the thread drains the ring between bursts (on a loaded machine it may take
    // a while to get there), so every replaced path goes through it.
    int mostPending = 0;
    for (int i = 0; i < 400; ++i)
    {
        auto* slot = streamer.acquireStream ({ pathFor (i), 48000.0, 2, 50000 }, 100, 1, 1.0);
        ASSERT_NE (slot, nullptr);
        streamer.releaseStream (slot);
        mostPending = std::max (mostPending, streamer.getPendingReleaseCount());
        if (i % 32 == 31)
        {
            ASSERT_TRUE (waitFor ([&] { return streamer.getPendingReleaseCount() == 0; }, 2000));
        }
    }
    EXPECT_GT (mostPending, 0);
    EXPECT_LT (mostPending, DiskStreamer::releaseRingSize);
    EXPECT_TRUE (waitFor ([&] { return streamer.getPendingReleaseCount() == 0; }, 2000));

    // With the thread stopped the ring fills up; acquires go on and the slots get their paths.
    streamer.stop();
    for (int i = 400; i < 700; ++i)
    {
        auto* slot = streamer.acquireStream ({ pathFor (i), 48000.0, 2, 50000 }, 100, 1, 1.0);
        ASSERT_NE (slot, nullptr);
        ASSERT_EQ (slot->path, pathFor (i));
        streamer.releaseStream (slot);
    }
    EXPECT_EQ (streamer.getPendingReleaseCount(), DiskStreamer::releaseRingSize);

    streamer.prepare (hostRate);
    EXPECT_TRUE (waitFor ([&] { return streamer.getPendingReleaseCount() == 0; }, 2000));
}

//======================================================================================================================

TEST (DiskStreamer, UnderrunFadesToSilenceWithinTheFadeAndRecoversOverTheFadeReads)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "underrun", noiseSpec (100000, 31));

    DiskStreamer streamer;
    streamer.prepare (hostRate);
    auto* slot = streamer.acquireStream (f.source, 1004, 1, 1.0);
    ASSERT_NE (slot, nullptr);
    ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() >= 1000 + firstFillActive; }));
    const auto written = slot->writePos.load();

    constexpr int fade = StreamSlot::underrunFadeFrames;
    const juce::int64 edge = 1100; // the writePos the voice pretends to have loaded

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        for (juce::int64 p = 1000; p < edge; ++p)
            ASSERT_EQ (slot->readFrame (ch, p, edge), f.frame (ch, p));

        // Past the data: a straight fade from the last value taken, silent from the 256th frame on.
        const auto last = f.frame (ch, edge - 1);
        ASSERT_GT (std::abs (last), 0.01f);
        for (int k = 0; k < 2 * fade; ++k)
        {
            const auto v = slot->readFrame (ch, edge + k, edge);
            const auto expected = last * (1.0f - (float) std::min (k + 1, fade) / (float) fade);
            ASSERT_NEAR (v, expected, 1e-6f) << k;
            if (k >= fade - 1)
            {
                ASSERT_EQ (v, 0.0f) << k;
            }
        }
        EXPECT_EQ (slot->underrunFade[(size_t) ch], fade);

        // Data arrives: a glide from the last value over 256 reads, then the stream exactly.
        float glide = last;
        const juce::int64 resume = edge + 2 * fade;
        for (int k = 0; k < fade; ++k)
        {
            const auto data = f.frame (ch, resume + k);
            glide += (1.0f - (float) (fade - k) / (float) fade) * (data - glide);
            ASSERT_NEAR (slot->readFrame (ch, resume + k, written), glide, 1e-6f) << k;
        }
        EXPECT_EQ (slot->underrunFade[(size_t) ch], 0);
        for (juce::int64 p = resume + fade; p < resume + 2 * fade; ++p)
            ASSERT_EQ (slot->readFrame (ch, p, written), f.frame (ch, p));
    }
}

//======================================================================================================================

TEST (DiskStreamer, ANewSampleSetStopsFillingAndWaitingForOldSlots)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "sets", noiseSpec (400000, 41));

    DiskStreamer streamer;
    streamer.prepare (hostRate);
    auto* oldSlot = streamer.acquireStream (f.source, 1004, streamer.sampleSetId.load(), 1.0);
    ASSERT_TRUE (waitFor ([&] { return oldSlot->writePos.load() == 1000 + firstFillActive; }));

    streamer.sampleSetId.fetch_add (1);
    auto* newSlot = streamer.acquireStream (f.source, 1004, streamer.sampleSetId.load(), 1.0);
    ASSERT_TRUE (waitFor ([&] { return newSlot->writePos.load() == 1000 + firstFillActive; }));

    // Both voices move into their rings and ask for more every "block".
    oldSlot->readPos.store (40000);
    newSlot->readPos.store (40000);
    EXPECT_TRUE (waitFor ([&]
    {
        streamer.markActive (oldSlot, true);
        streamer.markActive (newSlot, true);
        juce::Thread::sleep (1);
        return newSlot->writePos.load() >= 40000 + firstFillActive + 131072;
    }));
    juce::Thread::sleep (20);
    EXPECT_EQ (oldSlot->writePos.load(), 1000 + firstFillActive) << "a slot of the old set was filled";

    // Offline rendering waits only for streams of the current set.
    oldSlot->readPos.store (1000 + firstFillActive);
    streamer.offline.store (true);
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    streamer.waitForStreams (512);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 500.0) << "far below the 2 s an offline wait gives up after";
    EXPECT_EQ (oldSlot->writePos.load(), 1000 + firstFillActive);
}

//======================================================================================================================

TEST (DiskStreamer, OfflineRenderingWaitsUntilEveryBlockIsStreamed)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "offline", noiseSpec (300000, 51));

    DiskStreamer streamer;
    streamer.prepare (hostRate);
    streamer.offline.store (true);

    // A voice that renders as fast as the host drives it: every frame it reads must already be streamed.
    constexpr int block = 512;
    auto* slot = streamer.acquireStream (f.source, 4, 1, 1.0);
    ASSERT_NE (slot, nullptr);
    juce::int64 pos = 0, underruns = 0, mismatches = 0;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();

    while (pos < f.source.length)
    {
        streamer.waitForStreams (block);
        const auto loaded = slot->writePos.load (std::memory_order_acquire);
        const auto end = std::min<juce::int64> (pos + block + 2, f.source.length);
        for (auto p = pos; p < end; ++p)
        {
            if (p >= loaded)
                ++underruns;
            else if (slot->readFrame (0, p, loaded) != f.frame (0, p) || slot->readFrame (1, p, loaded) != f.frame (1, p))
                ++mismatches;
        }
        pos += block;
        slot->readPos.store (pos);
        streamer.markActive (slot, true);
    }

    EXPECT_EQ (underruns, 0);
    EXPECT_EQ (mismatches, 0);
    std::cout << "[ streamer ] offline render of " << f.source.length << " frames took "
              << juce::Time::getMillisecondCounterHiRes() - t0 << " ms\n";
    streamer.releaseStream (slot);

    EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 0u);

    // Real-time rendering never waits, even for a stream far short of its voice.
    auto* behind = streamer.acquireStream (f.source, 4, 1, 1.0);
    ASSERT_NE (behind, nullptr);
    behind->readPos.store (250000);
    streamer.offline.store (false);
    const auto t2 = juce::Time::getMillisecondCounterHiRes();
    streamer.waitForStreams (block);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t2, 500.0) << "far below the 2 s an offline wait gives up after";
    streamer.releaseStream (behind);
}

//======================================================================================================================
// A sample that cannot be opened when a note first streams it: removed, replaced by a folder, by bytes that are not
// audio, or by a FIFO (which must never hold the thread in opening it). The stream ends at the head at once, as a file
// cut short ends: an offline block finds it ready instead of waiting out its limit, the thread goes on serving other
// streams, and it stops in time.

TEST (DiskStreamer, AStreamWhoseFileCannotBeOpenedEndsAtItsHeadAtOnce)
{
    enum class Change { removed, folder, notAudio, fifo };
    const std::pair<const char*, Change> cases[] = { { "removed", Change::removed },
                                                     { "a folder in its place", Change::folder },
                                                     { "bytes that are not audio in its place", Change::notAudio },
                                                     { "a FIFO in its place", Change::fifo } };
    constexpr juce::int64 head = 1000, start = head - 4, firstEnd = start + firstFillActive;

    for (const auto& [name, change] : cases)
    {
        SCOPED_TRACE (name);
        LibraryFixture fx (home().getChildFile ("lib"));
        const auto f = makeFile (fx, "going", noiseSpec (200000, 61).withFormat (SampleSpec::Format::wav16));
        const auto other = makeFile (fx, "staying", noiseSpec (200000, 62));
        juce::Array<juce::File> fifos;

        ASSERT_TRUE (f.file.deleteFile());
        if (change == Change::folder)
        {
            ASSERT_TRUE (f.file.createDirectory());
        }
        else if (change == Change::notAudio)
        {
            fx.addJunk ("streams/going.wav", 20000);
        }
        else if (change == Change::fifo)
        {
            ASSERT_TRUE (makeFifo (f.file));
            fifos.add (f.file);
        }

        DiskStreamer streamer;
        streamer.prepare (hostRate);

        // Guarded: a thread blocked in opening the FIFO is let go after the time-out, so that the test fails
        // instead of hanging.
        const bool finished = finishesWithin ([&]
        {
            streamer.offline.store (true);
            auto* slot = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
            ASSERT_NE (slot, nullptr);
            EXPECT_TRUE (streamer.waitForStreams (512)) << "the offline wait gave up on the stream";
            EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 0u);
            EXPECT_EQ (slot->dataEnd.load(), start) << "the stream ends at the head";
            EXPECT_EQ (slot->writePos.load(), start);

            // The thread still serves other files.
            streamer.offline.store (false);
            auto* next = streamer.acquireStream (other.source, head, streamer.sampleSetId.load(), 1.0);
            ASSERT_NE (next, nullptr);
            EXPECT_TRUE (waitForFill (streamer, next, firstEnd, 3000)) << "the stream is at " << next->writePos.load();
            EXPECT_EQ (countMismatches (*next, other, start, next->writePos.load()), 0);
            EXPECT_EQ (slot->writePos.load(), start) << "nothing is read for the ended stream later";
            streamer.releaseStream (slot);
            streamer.releaseStream (next);
        }, 6000, fifos);
        EXPECT_TRUE (finished) << "the streamer thread was held";

        EXPECT_TRUE (finishesWithin ([&] { streamer.stop(); }, 1000, fifos)) << "the thread ends by itself";
        EXPECT_FALSE (streamer.isThreadRunning());
    }
}

//======================================================================================================================
// A read that fails must never let a voice hear what an earlier stream left in the same slot. Each case primes a
// slot with a loud file, releases it, and streams the failing source from the same position in the same slot.

TEST (DiskStreamer, FailedReadsDeliverSilenceNotAnEarlierStream)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto loud = makeFile (fx, "loud", noiseSpec (200000, 61, 2, 0.9f));
    constexpr juce::int64 head = 80004, start = 80000;
    const auto primedEnd = start + firstFillActive;

    enum class Failure { truncatedFlac, deletedAfterAcquire, readerReportsFailure };
    struct Case { const char* name; Failure failure; };
    const Case cases[] = {
        { "truncated FLAC", Failure::truncatedFlac },
        { "file deleted after acquire", Failure::deletedAfterAcquire },
        { "reader reports failure", Failure::readerReportsFailure },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DiskStreamer streamer;
        streamer.getFormatManager().registerFormat (new FailingFormat(), false);
        streamer.prepare (hostRate);

        auto* primed = streamer.acquireStream (loud.source, head, 1, 1.0);
        ASSERT_TRUE (waitFor ([&] { return primed->writePos.load() == primedEnd; }));
        ASSERT_EQ (countMismatches (*primed, loud, start, primedEnd), 0);
        streamer.releaseStream (primed);

        StreamSource failing;
        juce::int64 expectedEnd = start;

        switch (c.failure)
        {
            case Failure::truncatedFlac:
            {
                // 120000 frames announced, the data stops about half way: everything from 80000 on is missing.
                const auto file = fx.addTruncatedFlac ("streams/truncated.flac", noiseSpec (120000, 62), 0.5);
                failing = { file.getFullPathName(), 48000.0, 2, 120000 };
                expectedEnd = 120000;
                break;
            }
            case Failure::deletedAfterAcquire:
            {
                const auto f = makeFile (fx, "deleted", noiseSpec (200000, 63));
                failing = f.source;
                streamer.stop(); // the thread must not open it before it is gone
                break;
            }
            case Failure::readerReportsFailure:
            {
                const auto file = home().getChildFile ("lib/streams/broken.kfail");
                ASSERT_TRUE (file.replaceWithText ("not audio, read by a test format"));
                failing = { file.getFullPathName(), 48000.0, 2, FailingFormat::length };
                expectedEnd = primedEnd;
                break;
            }
        }

        auto* slot = streamer.acquireStream (failing, head, 1, 1.0);
        ASSERT_EQ (slot, primed) << "the free stack hands the same slot out again";

        if (c.failure == Failure::deletedAfterAcquire)
        {
            ASSERT_TRUE (juce::File (failing.path).deleteFile());
            streamer.prepare (hostRate);
        }

        ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() == expectedEnd; }));
        for (int i = 0; i < 20; ++i) // the voice keeps asking, as it does every block
        {
            streamer.markActive (slot, true);
            juce::Thread::sleep (2);
        }
        EXPECT_EQ (slot->writePos.load(), expectedEnd);

        const auto loaded = slot->writePos.load (std::memory_order_acquire);
        int nonSilent = 0;
        for (auto p = start; p < primedEnd; ++p)
            for (int ch = 0; ch < 2; ++ch)
                if (slot->readFrame (ch, p, loaded) != 0.0f)
                    ++nonSilent;
        EXPECT_EQ (nonSilent, 0);

        int nonZeroCommitted = 0;
        for (auto p = start; p < loaded; ++p)
            for (int ch = 0; ch < 2; ++ch)
                if (slot->ring (ch)[p & StreamSlot::ringMask] != 0.0f)
                    ++nonZeroCommitted;
        EXPECT_EQ (nonZeroCommitted, 0) << "committed ring data must be silence";
    }
}

//======================================================================================================================

TEST (DiskStreamer, PrepareKeepsOneThreadAndStopKeepsTheSlots)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto f = makeFile (fx, "restart", noiseSpec (300000, 71));

    DiskStreamer streamer;
    EXPECT_FALSE (streamer.hasSlots());
    streamer.prepare (hostRate);
    streamer.prepare (44100.0);
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 1), 1);
    EXPECT_TRUE (streamer.isThreadRunning());
    EXPECT_EQ (streamer.getSampleRate(), 44100.0);

    auto* slot = streamer.acquireStream (f.source, 1004, 1, 1.0);
    ASSERT_NE (slot, nullptr);
    // 0.6 s at 44.1 kHz and twice the rate.
    const juce::int64 firstEnd = 1000 + 52920;
    ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() == firstEnd; }));

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    streamer.stop();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 2000.0);
    EXPECT_FALSE (streamer.isThreadRunning());
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
    EXPECT_TRUE (streamer.hasSlots());
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots - 1);
    EXPECT_FALSE (slot->released.load());

    // Nothing streams while stopped.
    slot->readPos.store (30000);
    streamer.markActive (slot, true);
    juce::Thread::sleep (20);
    EXPECT_EQ (slot->writePos.load(), firstEnd);

    // A new prepare starts one thread; the held stream goes on (its reader reopened) with its data intact.
    streamer.prepare (hostRate);
    streamer.prepare (hostRate);
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 1), 1);
    ASSERT_TRUE (waitForFill (streamer, slot, 30000 + firstFillActive + 131072));
    EXPECT_EQ (countMismatches (*slot, f, 1000, slot->writePos.load()), 0);
}

// A host stops the streamer whenever it releases the instrument (a new buffer size, a sample rate change), as often as
// not while the thread decodes. The streams stay held through the stop and play on after the next prepare, so every
// frame committed to them must be the file's: a read cut off by the stop, filled out by its decoder, would sound as
// silence in a note that goes on. Six streams, stopped at random moments of their fills, through the cache of decoded
// blocks and straight from the decoder.
TEST (DiskStreamer, AStopDuringFillsCommitsOnlyFramesOfTheFile)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    std::vector<TestFile> files;
    for (int i = 0; i < 6; ++i)
    {
        const auto format = i % 3 == 0 ? SampleSpec::Format::flac24 : i % 3 == 1 ? SampleSpec::Format::wav24 : SampleSpec::Format::wav16;
        files.push_back (makeFile (fx, "stopped" + juce::String (i), noiseSpec (300000, 300 + i, i == 5 ? 1 : 2).withFormat (format)));
    }

    constexpr int roundsPerPath = 40;
    /** Rounds stop at some moment of the first fills, which take some tens of milliseconds; on a slow machine (a
        sanitizer) fewer rounds fit in the time, and each is as likely to stop a fill. */
    constexpr double timePerPathMs = 15000.0;
    constexpr juce::int64 head = 1000, start = head - 4;
    std::mt19937 random (4242);

    for (const bool cacheOn : { true, false })
    {
        SCOPED_TRACE (cacheOn ? "through the cache" : "straight from the decoder");
        DiskStreamer streamer;
        streamer.setBlockCacheEnabled (cacheOn);
        streamer.prepare (hostRate);
        int rounds = 0, roundsWithForeignFrames = 0;
        juce::int64 foreignFrames = 0, committed = 0;
        const auto began = juce::Time::getMillisecondCounterHiRes();

        for (; rounds < roundsPerPath && juce::Time::getMillisecondCounterHiRes() - began < timePerPathMs; ++rounds)
        {
            std::vector<StreamSlot*> slots;
            for (auto& f : files)
            {
                slots.push_back (streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0));
                ASSERT_NE (slots.back(), nullptr);
            }
            streamer.prepare (hostRate);
            juce::Thread::sleep (std::uniform_int_distribution<int> (0, 30) (random));
            streamer.stop();
            ASSERT_FALSE (streamer.slotsReplacedAtNextPrepare()) << "a healthy thread was left behind";

            juce::int64 foreignThisRound = 0;
            for (size_t i = 0; i < slots.size(); ++i)
            {
                const auto end = slots[i]->writePos.load();
                foreignThisRound += countMismatches (*slots[i], files[i], start, end);
                committed += end - start;
                streamer.releaseStream (slots[i]);
            }
            foreignFrames += foreignThisRound;
            roundsWithForeignFrames += foreignThisRound > 0 ? 1 : 0;
        }

        std::cout << "[ streamer ] " << rounds << " stops during fills (" << (cacheOn ? "cache" : "decoder") << "): "
                  << committed << " frames committed, " << foreignFrames << " not the file's\n";
        EXPECT_GE (rounds, 5) << "too few rounds to tell";
        EXPECT_EQ (roundsWithForeignFrames, 0) << foreignFrames << " frames that are not the file's, in "
                                               << roundsWithForeignFrames << " of " << rounds << " rounds";
    }
}

//======================================================================================================================
// A simulated audio thread plays many voices on many files (more than the reader cache holds) while the streamer
// runs: every frame a voice reads below its loaded writePos must be the file's, the writer never passes the voice,
// and all slots come back. Run under ThreadSanitizer as well.

TEST (DiskStreamer, StressManyVoicesAndFilesWhileStreaming)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    std::vector<TestFile> files;
    for (int i = 0; i < 4; ++i)
        files.push_back (makeFile (fx, "stress-long" + juce::String (i), noiseSpec (300000, 100 + i, i % 2 == 0 ? 2 : 1)));
    for (int i = 0; i < 166; ++i)
        files.push_back (makeFile (fx, "stress-short" + juce::String (i),
                                   noiseSpec (12000 + 97 * i, 200 + i, i % 3 == 0 ? 1 : 2).withFormat (SampleSpec::Format::wav16)));

    DiskStreamer streamer;
    streamer.prepare (hostRate);

    struct Voice
    {
        std::array<StreamSlot*, 3> slots { nullptr, nullptr, nullptr };
        std::array<const TestFile*, 3> file { nullptr, nullptr, nullptr };
        juce::int64 head = 0, pos = 0;
        bool sounding = false;
    };

    std::atomic<bool> audioDone { false };
    juce::int64 ringReads = 0, mismatches = 0, badValues = 0, guardBreaks = 0, notesStarted = 0, nullSlots = 0;

    std::thread audio ([&]
    {
        std::mt19937 rng (1234);
        std::array<Voice, 48> voices;
        constexpr int block = 256;
        const auto begin = std::chrono::steady_clock::now();
        const auto newLibraryAt = begin + std::chrono::milliseconds (1500);
        const auto deadline = begin + std::chrono::milliseconds (3000);
        bool newLibrary = false;

        const auto stopVoice = [&] (Voice& v)
        {
            for (auto& s : v.slots)
            {
                streamer.releaseStream (s);
                s = nullptr;
            }
            v.sounding = false;
        };

        while (std::chrono::steady_clock::now() < deadline)
        {
            if (! newLibrary && std::chrono::steady_clock::now() > newLibraryAt)
            {
                streamer.sampleSetId.fetch_add (1); // a new library: older streams fade, new ones stream
                newLibrary = true;
            }

            for (auto& v : voices)
            {
                if (! v.sounding)
                {
                    if (rng() % 8 != 0)
                        continue;

                    // A note: one to three microphones, a head of up to 3000 frames.
                    v.head = (juce::int64) (rng() % 3000);
                    v.pos = std::max<juce::int64> (v.head - 4, 0);
                    const int mics = 1 + (int) (rng() % 3);
                    const double rate = std::array<double, 3> { 0.5, 1.0, 2.0 }[rng() % 3];
                    for (int m = 0; m < mics; ++m)
                    {
                        v.file[(size_t) m] = &files[rng() % 5 == 0 ? rng() % 4 : 4 + rng() % 166];
                        v.slots[(size_t) m] = streamer.acquireStream (v.file[(size_t) m]->source, v.head,
                                                                      streamer.sampleSetId.load(), rate);
                        nullSlots += v.slots[(size_t) m] == nullptr ? 1 : 0;
                    }
                    v.sounding = true;
                    ++notesStarted;
                    continue;
                }

                bool ended = false;
                for (size_t m = 0; m < 3; ++m)
                {
                    auto* slot = v.slots[m];
                    if (slot == nullptr)
                        continue;

                    const auto& f = *v.file[m];
                    const auto loaded = slot->writePos.load (std::memory_order_acquire);
                    if (loaded - v.pos > ringGuard)
                        ++guardBreaks;

                    const auto end = std::min<juce::int64> (v.pos + block + 2, f.source.length);
                    for (auto p = std::max<juce::int64> (v.pos - 1, v.head); p < end; ++p)
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const auto value = slot->readFrame (ch, p, loaded);
                            if (! std::isfinite (value) || std::abs (value) > 1.0f)
                                ++badValues;
                            if (p < loaded)
                            {
                                ++ringReads;
                                if (slot->ring (ch)[p & StreamSlot::ringMask] != f.frame (ch, p))
                                    ++mismatches;
                            }
                        }

                    ended = ended || v.pos + block >= f.source.length;
                }

                v.pos += block;
                for (auto* slot : v.slots)
                {
                    if (slot == nullptr)
                        continue;
                    slot->readPos.store (v.pos);
                    streamer.markActive (slot, rng() % 4 != 0);
                }

                if (ended || rng() % 64 == 0)
                    stopVoice (v);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (auto& v : voices)
            stopVoice (v);
        audioDone.store (true);
    });

    // Any thread may look at the counters meanwhile.
    int mostPending = 0;
    while (! audioDone.load())
    {
        mostPending = std::max (mostPending, streamer.getPendingReleaseCount());
        EXPECT_GE (streamer.getFreeSlotCount(), 0);
        juce::Thread::sleep (1);
    }
    audio.join();

    EXPECT_EQ (mismatches, 0) << "a voice read data that was not the file's";
    EXPECT_EQ (badValues, 0);
    EXPECT_EQ (guardBreaks, 0);
    EXPECT_GT (ringReads, 100000);
    EXPECT_GT (notesStarted, 96) << "voices should start notes again and again";
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots);
    EXPECT_TRUE (waitFor ([&] { return streamer.getPendingReleaseCount() == 0; }, 2000));
    std::cout << "[ streamer ] stress: " << notesStarted << " notes, " << ringReads << " ring reads, " << nullSlots
              << " acquires without a free slot, most pending releases " << mostPending << "\n";

    streamer.stop();
    EXPECT_FALSE (streamer.isThreadRunning());
}

//======================================================================================================================
// A read that does not return (a hard-mounted share that stalls, a network share gone away) holds the streamer's
// thread. The host's thread waits for it at most DiskStreamer::stopTimeoutMs; the thread left behind keeps what it
// works in, touches nothing of the streamer or of the state the streamer starts anew with, and frees its own when
// its read returns at last. Run in the address sanitizer's tree, a touch of freed memory fails the test there.

namespace
{
    /** A share that stops answering: every read of its files (of the format ".kstall") blocks until the share is
        released, whatever the reading thread is asked meanwhile, as a read of a stalled hard mount does. */
    class StalledShare
    {
    public:
        static constexpr int length = 400000;

        StalledShare() : file (home().getChildFile ("stalled/sample.kstall"))
        {
            EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            EXPECT_TRUE (file.replaceWithText ("held by a share that does not answer"));
        }

        /** A test that fails before it releases the share does not leave the thread stuck for good. */
        ~StalledShare() { release(); }

        /** Gives the streamer's thread (of its current state) the share's format. Only while no thread runs. */
        void registerWith (DiskStreamer& streamer) const { streamer.getFormatManager().registerFormat (new Format (gate), false); }

        StreamSource source() const { return { file.getFullPathName(), 48000.0, 2, length }; }

        /** Until a read of the share has begun (and blocks). */
        bool awaitStall() const { return waitFor ([&] { return gate->readsBegun.load() > 0; }); }

        /** The share answers again: the reads blocked return, and later ones do not block. */
        void release() const { gate->answers.signal(); }

    private:
        struct Gate
        {
            juce::WaitableEvent answers { true };
            std::atomic<int> readsBegun { 0 };
        };

        class Format : public ReadOnlyTestFormat
        {
        public:
            explicit Format (std::shared_ptr<Gate> g) : ReadOnlyTestFormat ("Stalled test format", ".kstall"), gate (std::move (g)) {}

            juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in, gate); }

        private:
            struct Reader : public TestStereoReader
            {
                Reader (juce::InputStream* in, std::shared_ptr<Gate> g)
                    : TestStereoReader (in, "Stalled test format", length), gate (std::move (g)) {}

                bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
                {
                    gate->readsBegun.fetch_add (1);
                    gate->answers.wait (-1);

                    for (int c = 0; c < numDest; ++c)
                        if (dest[c] != nullptr)
                            std::fill (dest[c] + offset, dest[c] + offset + num, 0);
                    return true;
                }

                std::shared_ptr<Gate> gate;
            };

            std::shared_ptr<Gate> gate;
        };

        juce::File file;
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    };

    /** The streamer's own bound on waiting for its thread, and room for a busy machine. Past it the share is
        released, so that a stop that waits for the read fails instead of hanging. */
    constexpr int stopBoundMs = DiskStreamer::stopTimeoutMs + 8000;

    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }
}

TEST (DiskStreamer, ClosingDuringAReadThatDoesNotReturnEndsInTimeAndTheThreadLeftBehindFreesItsOwn)
{
    StalledShare share;
    auto streamer = std::make_unique<DiskStreamer>();
    share.registerWith (*streamer);
    streamer->prepare (hostRate);
    ASSERT_NE (streamer->acquireStream (share.source(), 1000, streamer->sampleSetId.load(), 1.0), nullptr);
    ASSERT_TRUE (share.awaitStall());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (finishesWithinReleasing ([&] { streamer.reset(); }, stopBoundMs, [&] { share.release(); }))
        << "the close waited for the read";
    std::cout << "[ streamer ] closed during a stalled read in " << millisecondsSince (start) << " ms\n";
    EXPECT_EQ (countThreadsNamed ("KelvoStreamer"), 1) << "the thread left behind still waits for its read";
    EXPECT_TRUE (isModuleKeptLoaded());

    // The read returns: the thread commits nothing to the slot it read for, ends, and frees the state it held.
    share.release();
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
}

TEST (DiskStreamer, AfterAThreadLeftBehindThePreparedStreamerStreamsOnAStateOfItsOwn)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    const auto healthy = makeFile (fx, "healthy", noiseSpec (300000, 81));
    StalledShare share;
    constexpr juce::int64 head = 1000, start = head - 4;

    DiskStreamer streamer;
    share.registerWith (streamer);
    streamer.prepare (hostRate);
    auto* stalled = streamer.acquireStream (share.source(), head, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (stalled, nullptr);
    ASSERT_TRUE (share.awaitStall());

    ASSERT_TRUE (finishesWithinReleasing ([&] { streamer.stop(); }, stopBoundMs, [&] { share.release(); }))
        << "the stop waited for the read";
    EXPECT_FALSE (streamer.isThreadRunning());
    EXPECT_TRUE (streamer.slotsReplacedAtNextPrepare());
    streamer.stop(); // a second stop (the host closing after releasing) has nothing to wait for

    // As the voices do before the next prepare: the old slot is given back.
    streamer.releaseStream (stalled);
    streamer.prepare (hostRate);
    EXPECT_FALSE (streamer.slotsReplacedAtNextPrepare());
    EXPECT_TRUE (streamer.isThreadRunning());
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots);
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 2), 2) << "the new thread beside the one still stuck";

    // The new thread streams while the old one is stuck, and goes on once the old read has returned and its thread
    // has ended (it touches nothing of the new state: the thread sanitizer would see it).
    auto* slot = streamer.acquireStream (healthy.source, head, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (slot, nullptr);
    EXPECT_TRUE (waitForFill (streamer, slot, start + firstFillActive));

    share.release();
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 1), 1);
    slot->readPos.store (40000);
    EXPECT_TRUE (waitForFill (streamer, slot, 40000 + firstFillActive + 131072));
    EXPECT_EQ (countMismatches (*slot, healthy, start, slot->writePos.load()), 0);
    streamer.releaseStream (slot);

    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    streamer.stop();
    EXPECT_LT (millisecondsSince (stopStart), (double) DiskStreamer::stopTimeoutMs) << "the new thread stops at once";
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
}

TEST (DiskStreamer, TheEnginesVoicesGiveBackTheSlotsOfAThreadLeftBehindBeforeTheNextPrepare)
{
    StalledShare share;
    {
        SamplerEngine engine;
        share.registerWith (engine.streamer);
        engine.prepare (hostRate);

        // A voice streaming from the share when the host releases its resources.
        auto* voice = engine.voices[0];
        voice->streams[0] = engine.streamer.acquireStream (share.source(), 1000, engine.streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (voice->streams[0], nullptr);
        ASSERT_TRUE (share.awaitStall());
        ASSERT_TRUE (finishesWithinReleasing ([&] { engine.stopStreaming(); }, stopBoundMs, [&] { share.release(); }))
            << "releasing the resources waited for the read";

        engine.prepare (hostRate);
        EXPECT_EQ (voice->streams[0], nullptr) << "the voice still points into the state of the thread left behind";
        EXPECT_EQ (engine.streamer.getFreeSlotCount(), DiskStreamer::numSlots);

        // A new thread takes its name only once it runs: until both are seen, a count of one may be the stuck one.
        EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 2), 2) << "the new thread beside the one still stuck";
        share.release();
        EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 1), 1);
    }

    // The thread left behind has ended and freed its state before the process ends: its slots live outside the heap,
    // where the leak checker does not look, so a state still held at exit reports the paths its slots hold.
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", 0), 0);
}

//======================================================================================================================
// An offline block waits for streams its streamer does not fill (a read that does not return) at most 2 s by the
// clock, however long its steps take, and no longer once the host turns to real time.

TEST (DiskStreamer, AnOfflineWaitForAStreamerThatDoesNotKeepUpEndsByTheClockOrWhenTheHostTurnsToRealTime)
{
    constexpr double waitLimitMs = 2000.0;
    StalledShare share;
    DiskStreamer streamer;
    share.registerWith (streamer);
    streamer.prepare (hostRate);
    auto* slot = streamer.acquireStream (share.source(), 1000, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (slot, nullptr);
    ASSERT_TRUE (share.awaitStall());
    streamer.offline.store (true);

    // On a thread whose sleeps run long, as on a busy machine: each step sleeps up to 50 ms beyond its 5.
    {
        bool waited = true;
        double took = 0.0;
        std::thread audio ([&]
        {
            ::prctl (PR_SET_TIMERSLACK, 50000000UL);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            waited = streamer.waitForStreams (512);
            took = millisecondsSince (start);
        });
        audio.join();
        std::cout << "[ streamer ] an offline wait for a stalled stream gave up after " << took << " ms\n";
        EXPECT_FALSE (waited);
        EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 1u);
        EXPECT_GE (took, waitLimitMs);
        EXPECT_LT (took, waitLimitMs + 1000.0) << "the wait went by its count of steps, not by the clock";
    }

    // The host turns to real time during a wait: it ends at its next step.
    {
        slot->needsFill.store (false); // the wait sets it at its first step; the stuck thread does not clear it
        std::atomic<bool> done { false };
        bool waited = false;
        std::thread audio ([&]
        {
            waited = streamer.waitForStreams (512);
            done.store (true);
        });

        const bool waiting = waitFor ([&] { return slot->needsFill.load(); });
        const auto turned = juce::Time::getMillisecondCounterHiRes();
        streamer.offline.store (false);
        const bool endedSoon = waitFor ([&] { return done.load(); }, 1000);
        audio.join();
        EXPECT_TRUE (waiting) << "the wait never stepped";
        EXPECT_TRUE (endedSoon) << "the wait went on for " << millisecondsSince (turned) << " ms in real time";
        EXPECT_TRUE (waited) << "a wait ended by the host is no time-out";
        EXPECT_EQ (streamer.countOfflineWaitTimeouts(), 1u);
    }

    share.release();
}
