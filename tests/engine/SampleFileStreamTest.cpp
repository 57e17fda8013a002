// The stream the decoders read sample files through: whatever the pattern of reads and repositionings, it gives the
// file's bytes exactly; its length is the file's when it opened; a file cut short on disk while open ends where the
// data ends, and says so; a file removed while open reads on to its end; only regular files open, a FIFO without
// waiting for a writer; it tells whether the open file still holds the content it opened, its bytes deciding when
// only its stamp changed; and it ends once the thread reading it (or the one its reads stop with) is asked to exit.
#include "engine/SampleFileStream.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace samplefilestreamtest
{
    struct TempFile
    {
        juce::TemporaryFile temp { ".bin" };
        std::vector<char> bytes;

        explicit TempFile (size_t size, unsigned seed = 1)
        {
            std::mt19937 random (seed);
            bytes.resize (size);
            for (auto& b : bytes)
                b = (char) (random() & 0xff);
            EXPECT_TRUE (temp.getFile().replaceWithData (bytes.data(), bytes.size()));
        }

        juce::File file() const { return temp.getFile(); }
    };

    /** Reads n bytes at the stream's position and checks them against the file's bytes at that position. */
    ::testing::AssertionResult readMatches (SampleFileStream& stream, const std::vector<char>& bytes, int n)
    {
        const auto at = stream.getPosition();
        const auto expected = (int) std::max<juce::int64> (0, std::min<juce::int64> (n, (juce::int64) bytes.size() - at));
        std::vector<char> got ((size_t) std::max (n, 1));
        const auto count = stream.read (got.data(), n);

        if (count != expected)
            return ::testing::AssertionFailure() << "read " << count << " of " << n << " at " << at << ", expected " << expected;
        if (std::memcmp (got.data(), bytes.data() + at, (size_t) count) != 0)
            return ::testing::AssertionFailure() << "other bytes than the file's at " << at;
        if (stream.getPosition() != at + count)
            return ::testing::AssertionFailure() << "position " << stream.getPosition() << " after reading " << count << " at " << at;
        return ::testing::AssertionSuccess();
    }
}

using namespace samplefilestreamtest;
using kelvo::test::setFileTimesFromNow;
using kelvo::test::writeInPlaceKeepingTimes;

TEST (SampleFileStream, GivesTheFilesBytesWhateverTheReadsAndRepositionings)
{
    constexpr int chunk = SampleFileStream::chunkBytes;
    const TempFile f (5 * (size_t) chunk + 1234);
    SampleFileStream stream (f.file());
    ASSERT_TRUE (stream.openedOk());
    EXPECT_EQ (stream.getTotalLength(), (juce::int64) f.bytes.size());

    // The decoder's pattern: small reads on from the start, across pieces.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (readMatches (stream, f.bytes, 8192 - (i % 3)));

    // Repositioning inside the piece read last, before it, beyond it; reads as large as a piece and larger; a read
    // across the end of the file; a read at the end.
    struct Step { juce::int64 position; int bytes; };
    const Step steps[] = {
        { 100, 10 }, { stream.getPosition() - 5, 20 }, { 3 * chunk - 7, 14 }, { 3 * chunk - 7, chunk },
        { 12345, 2 * chunk + 3 }, { chunk, chunk }, { (juce::int64) f.bytes.size() - 10, 100 },
        { (juce::int64) f.bytes.size(), 50 }, { 0, 1 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.position);
        ASSERT_TRUE (stream.setPosition (step.position));
        ASSERT_TRUE (readMatches (stream, f.bytes, step.bytes));
    }

    EXPECT_TRUE (stream.setPosition ((juce::int64) f.bytes.size() + 100));
    EXPECT_EQ (stream.getPosition(), (juce::int64) f.bytes.size()) << "a position beyond the end is the end";
    EXPECT_TRUE (stream.isExhausted());

    // Random reads and repositionings against the bytes.
    std::mt19937 random (7);
    for (int i = 0; i < 300; ++i)
    {
        if (random() % 3 == 0)
            stream.setPosition ((juce::int64) (random() % (f.bytes.size() + 1)));
        ASSERT_TRUE (readMatches (stream, f.bytes, (int) (random() % (3 * chunk))));
    }
    EXPECT_FALSE (stream.wasCutShort());
}

TEST (SampleFileStream, AFileChangedOnDiskWhileOpen)
{
    constexpr int chunk = SampleFileStream::chunkBytes;

    // Cut short beyond the piece read so far: the bytes to the new end, then the end, and it says so.
    {
        const TempFile f (4 * (size_t) chunk, 2);
        SampleFileStream stream (f.file());
        ASSERT_TRUE (readMatches (stream, f.bytes, 1000));
        const juce::int64 keep = 2 * chunk + 500;
        ASSERT_EQ (::truncate (f.file().getFullPathName().toRawUTF8(), (off_t) keep), 0);

        std::vector<char> rest (4 * (size_t) chunk);
        juce::int64 total = 1000;
        for (int got; (got = stream.read (rest.data(), 8192)) > 0;)
        {
            ASSERT_EQ (std::memcmp (rest.data(), f.bytes.data() + total, (size_t) got), 0);
            total += got;
        }
        EXPECT_EQ (total, keep);
        EXPECT_TRUE (stream.wasCutShort());
        EXPECT_EQ (stream.getTotalLength(), keep);
        EXPECT_TRUE (stream.isExhausted()) << "the decoder must see the end of its input";
        EXPECT_EQ (stream.read (rest.data(), 10), 0);
    }

    // Grown after it opened: the stream ends at the length it opened with.
    {
        const TempFile f ((size_t) chunk + 77, 3);
        SampleFileStream stream (f.file());
        ASSERT_TRUE (f.file().appendData ("more", 4));
        std::vector<char> all ((size_t) chunk + 200);
        EXPECT_EQ (stream.read (all.data(), (int) all.size()), chunk + 77);
        EXPECT_FALSE (stream.wasCutShort());
    }

    // Removed while open: the open file still holds every byte, and the content it opened.
    {
        const TempFile f (3 * (size_t) chunk, 4);
        SampleFileStream stream (f.file());
        ASSERT_TRUE (readMatches (stream, f.bytes, 10));
        ASSERT_TRUE (stream.openedContent().valid);
        EXPECT_TRUE (stream.stillHolds (stream.openedContent()));
        ASSERT_TRUE (f.file().deleteFile());
        stream.setPosition (2 * chunk + 1);
        EXPECT_TRUE (readMatches (stream, f.bytes, chunk));
        EXPECT_FALSE (stream.wasCutShort());
        EXPECT_TRUE (stream.stillHolds (stream.openedContent()));
    }

    // Written over in place (the same file, the same size): no longer the content it opened.
    {
        const TempFile f (3 * (size_t) chunk, 5);
        const TempFile other (3 * (size_t) chunk, 6);
        SampleFileStream stream (f.file());
        const auto opened = stream.openedContent();
        {
            std::ofstream out (f.file().getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
            out.write (other.bytes.data(), (std::streamsize) other.bytes.size());
        }
        // Past the old time, as a copy tool sets it: two writes within one tick of the clock keep the time.
        ASSERT_TRUE (f.file().setLastModificationTime (f.file().getLastModificationTime() + juce::RelativeTime::seconds (2.0)));
        EXPECT_FALSE (stream.stillHolds (opened));
        EXPECT_EQ (stream.openedContent().inode, opened.inode);
    }

    // A file that cannot be opened.
    {
        SampleFileStream stream (juce::File ("/nonexistent/kelvo/none.flac"));
        EXPECT_FALSE (stream.openedOk());
        char b[4];
        EXPECT_EQ (stream.read (b, 4), 0);
    }
}

// A stamp changes with the file's mode, times or links alone (chmod, touch, a backup's hard link) as with new bytes
// written in place under the old times (rsync --inplace -t). The bytes read decide: those from the start and the
// latest elsewhere, and a reference digest of another reader of the content (the head's) for a stream that has read
// nothing yet.

TEST (SampleFileStream, AChangedStampStillHoldsTheContentOnlyWhileTheBytesReadAreAsRead)
{
    constexpr int chunk = SampleFileStream::chunkBytes;
    constexpr size_t size = SampleFileStream::digestLimitBytes + 6 * (size_t) chunk;
    constexpr juce::int64 readOnTo = SampleFileStream::digestLimitBytes + chunk, readElsewhere = size - 2 * chunk;

    enum class Change { mode, times, hardLink, byteInTheStart, byteReadElsewhere, grown };
    struct Case { const char* name; Change change; bool holds; };
    const Case cases[] = {
        { "mode",                         Change::mode,              true },
        { "times",                        Change::times,             true },
        { "a new hard link",              Change::hardLink,          true },
        { "a byte of the start, old times", Change::byteInTheStart,  false },
        { "a byte read elsewhere, old times", Change::byteReadElsewhere, false },
        { "grown",                        Change::grown,             false },
    };

    const auto folder = juce::File::createTempFile ("kelvo-stamp");
    ASSERT_TRUE (folder.createDirectory());
    unsigned seed = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const TempFile f (size, ++seed);
        const auto path = f.file().getFullPathName().toRawUTF8();
        SampleFileStream stream (f.file());
        const auto opened = stream.openedContent();

        // As a decoder reads: on from the start past the digest's end, then a stretch elsewhere.
        for (juce::int64 at = 0; at < readOnTo; at += 8192)
            ASSERT_TRUE (readMatches (stream, f.bytes, 8192));
        stream.setPosition (readElsewhere);
        ASSERT_TRUE (readMatches (stream, f.bytes, 8192));
        ASSERT_EQ (stream.readDigest().bytes, SampleFileStream::digestLimitBytes);

        const auto flip = [&] (juce::int64 at)
        {
            const char b = (char) (f.bytes[(size_t) at] ^ 0x01);
            return writeInPlaceKeepingTimes (f.file(), at, &b, 1);
        };

        switch (c.change)
        {
            case Change::mode:              ASSERT_EQ (::chmod (path, 0400), 0); break;
            case Change::times:             ASSERT_TRUE (setFileTimesFromNow (f.file(), 5)); break;
            case Change::hardLink:          ASSERT_EQ (::link (path, folder.getChildFile ("link").getFullPathName().toRawUTF8()), 0); break;
            case Change::byteInTheStart:    ASSERT_TRUE (flip (SampleFileStream::digestLimitBytes / 2)); break;
            case Change::byteReadElsewhere: ASSERT_TRUE (flip (readElsewhere + 100)); break;
            case Change::grown:             ASSERT_TRUE (f.file().appendData ("x", 1)); break;
        }

        const auto now = FileIdentity::of (f.file().getFullPathName());
        ASSERT_FALSE (now.sameContentAs (opened)) << "the stamp did not change";
        EXPECT_EQ (stream.stillHolds (opened), c.holds);

        if (c.holds)
        {
            // The new stamp is the content's from then on, for this stream and for whoever asks it.
            EXPECT_TRUE (stream.confirmedStamp().sameContentAs (now));
            EXPECT_TRUE (stream.stillHolds (opened));
            EXPECT_TRUE (stream.stillHolds (stream.confirmedStamp()));
        }

        folder.getChildFile ("link").deleteFile();
    }

    // A stream that has read nothing yet compares the file's start against another reader's digest of the content;
    // without one it has nothing to compare, and cannot tell.
    {
        const TempFile f (size, 40);
        SampleFileStream first (f.file());
        for (juce::int64 at = 0; at < readOnTo; at += 12345)
            ASSERT_TRUE (readMatches (first, f.bytes, 12345));
        const auto content = first.openedContent();
        const auto digest = first.readDigest();
        ASSERT_EQ (::chmod (f.file().getFullPathName().toRawUTF8(), 0400), 0);

        EXPECT_TRUE (SampleFileStream (f.file()).stillHolds (content, digest));
        EXPECT_FALSE (SampleFileStream (f.file()).stillHolds (content));

        const char b = (char) (f.bytes[1000] ^ 0x01);
        ASSERT_TRUE (writeInPlaceKeepingTimes (f.file(), 1000, &b, 1));
        EXPECT_FALSE (SampleFileStream (f.file()).stillHolds (content, digest));
    }

    // Another file of the same size renamed over the content's (a copy, as `cp` then `mv` leave it): only bytes known
    // to be the content's tell, those of another stream's digest of its start and of that stream's reads elsewhere,
    // never what a stream read of the copy itself.
    {
        struct CopyCase { const char* name; juce::int64 changedAt; bool digest, earlier, holds; };
        const CopyCase copies[] = {
            { "identical, against the digest",                        -1,                   true,  false, true },
            { "identical, against the reads",                         -1,                   false, true,  true },
            { "identical, with nothing of the content to compare",    -1,                   false, false, false },
            { "a byte of the digested start differs",                 1000,                 true,  true,  false },
            { "a byte another stream read elsewhere differs",         readElsewhere + 100,  true,  true,  false },
            { "a byte nothing read differs",                          readOnTo + chunk * 2, true,  true,  true },
        };

        for (const auto& c : copies)
        {
            SCOPED_TRACE (c.name);
            const TempFile f (size, 50);
            SampleFileStream first (f.file());
            for (juce::int64 at = 0; at < readOnTo; at += 8192)
                ASSERT_TRUE (readMatches (first, f.bytes, 8192));
            first.setPosition (readElsewhere);
            ASSERT_TRUE (readMatches (first, f.bytes, 8192));
            const auto content = first.openedContent();
            const auto record = first.readRecord();

            auto copied = f.bytes;
            if (c.changedAt >= 0)
                copied[(size_t) c.changedAt] ^= 0x01;
            const auto copy = folder.getChildFile ("copy");
            ASSERT_TRUE (copy.replaceWithData (copied.data(), copied.size()));
            ASSERT_EQ (::rename (copy.getFullPathName().toRawUTF8(), f.file().getFullPathName().toRawUTF8()), 0);

            // A stream of the copy that read its start (its own digest is no word on the content's).
            SampleFileStream second (f.file());
            ASSERT_TRUE (readMatches (second, copied, 8192));
            EXPECT_EQ (second.stillHolds (content, c.digest ? record.start : ContentDigest(), c.earlier ? &record : nullptr), c.holds);
            if (c.holds)
            {
                EXPECT_TRUE (second.stillHolds (content, {})) << "the copy's stamp stands for the content from then on";
            }
        }
    }

    folder.deleteRecursively();
}

// Whatever lies at a sample's path when it is opened: only a regular file opens. A FIFO is refused at once, however
// long no writer comes (opening it for reading would wait for one), and so is a folder.
TEST (SampleFileStream, OnlyARegularFileOpensAndAFifoNeverHoldsTheOpen)
{
    const auto folder = juce::File::createTempFile ("kelvo-open");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = folder.getChildFile ("note.wav");
    ASSERT_TRUE (kelvo::test::makeFifo (fifo));

    bool fifoOpened = true;
    EXPECT_TRUE (kelvo::test::finishesWithin ([&] { fifoOpened = SampleFileStream (fifo).openedOk(); }, 2000, { fifo }))
        << "opening the FIFO waited for a writer";
    EXPECT_FALSE (fifoOpened);

    EXPECT_FALSE (SampleFileStream (folder).openedOk());

    const TempFile f (1000, 7);
    SampleFileStream stream (f.file());
    EXPECT_TRUE (stream.openedOk());
    EXPECT_TRUE (readMatches (stream, f.bytes, 1000));
    folder.deleteRecursively();
}

// A loader asked to stop stops reading: a stream read on a juce::Thread ends (no more bytes, exhausted, also when it
// opens again) once that thread is asked to exit, and so does one read on a thread whose reads stop with it (a
// worker of the loader's pool), for as long as it says so. Reads elsewhere go on: the worker's own once it no longer
// stops with the loader, and this thread's (not a juce::Thread) while the loader is asked to exit.
TEST (SampleFileStream, ReadsEndOnceTheThreadTheyStopWithIsAskedToExit)
{
    const TempFile f (3 * (size_t) SampleFileStream::chunkBytes, 3);
    constexpr int bytes = 1000;
    constexpr int askedWithinMs = 60000;

    struct Loader : juce::Thread
    {
        Loader (const juce::File& fileIn, const std::vector<char>& bytesIn)
            : juce::Thread ("KelvoTestReads"), file (fileIn), fileBytes (bytesIn) {}

        void run() override
        {
            SampleFileStream stream (file);
            readBefore = readMatches (stream, fileBytes, bytes);
            reading = true;
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) askedWithinMs;
            while (! threadShouldExit() && juce::Time::getMillisecondCounter() < until)
                juce::Thread::sleep (1);

            std::vector<char> buffer (bytes);
            stoppedBefore = stream.wasStopped();
            readAfter = stream.read (buffer.data(), bytes);
            exhaustedAfter = stream.isExhausted();
            stoppedAfter = stream.wasStopped();
            readAfterOpening = stream.open (file.getFullPathName()) ? stream.read (buffer.data(), bytes) : -1;
        }

        const juce::File file;
        const std::vector<char>& fileBytes;
        bool readBefore = false, exhaustedAfter = false, stoppedBefore = true, stoppedAfter = false;
        int readAfter = -1, readAfterOpening = -1;
        std::atomic<bool> reading { false };
    };

    Loader loader (f.file(), f.bytes);
    ASSERT_TRUE (loader.startThread());
    ASSERT_TRUE (kelvo::test::waitFor ([&] { return loader.reading.load(); }, askedWithinMs));

    std::atomic<bool> workerReading { false };
    bool workerBefore = false, workerExhausted = false, workerOnItsOwn = false;
    int workerAfter = -1;
    std::thread worker ([&]
    {
        {
            const ReadsStopWith stopWith (loader);
            SampleFileStream stream (f.file());
            workerBefore = readMatches (stream, f.bytes, bytes);
            workerReading = true;
            kelvo::test::waitFor ([&] { return loader.threadShouldExit(); }, askedWithinMs);
            std::vector<char> buffer (bytes);
            workerAfter = stream.read (buffer.data(), bytes);
            workerExhausted = stream.isExhausted();
        }
        SampleFileStream stream (f.file());
        workerOnItsOwn = readMatches (stream, f.bytes, bytes);
    });
    ASSERT_TRUE (kelvo::test::waitFor ([&] { return workerReading.load(); }, askedWithinMs));

    loader.signalThreadShouldExit();
    SampleFileStream here (f.file());
    EXPECT_TRUE (readMatches (here, f.bytes, bytes)) << "a read on another thread ended with the loader's";

    worker.join();
    ASSERT_TRUE (loader.waitForThreadToExit (askedWithinMs));
    EXPECT_TRUE (loader.readBefore);
    EXPECT_EQ (loader.readAfter, 0);
    EXPECT_FALSE (loader.stoppedBefore);
    EXPECT_TRUE (loader.stoppedAfter) << "the reader's owner cannot tell the decoder's filler from the file";
    EXPECT_TRUE (loader.exhaustedAfter) << "a decoder asks whether the stream is exhausted before it reads on";
    EXPECT_EQ (loader.readAfterOpening, 0);
    EXPECT_TRUE (workerBefore);
    EXPECT_EQ (workerAfter, 0);
    EXPECT_TRUE (workerExhausted);
    EXPECT_TRUE (workerOnItsOwn) << "the worker's reads still stopped with the loader after it stopped saying so";
}

// The streamer's reads never end on its thread's exit request: its streams outlive the stop, and a read cut off would
// leave frames of the decoder's filler in them. For as long as the thread says so, a stream it reads gives the file's
// bytes after the request; once it no longer says so, its reads end as any juce::Thread's do.
TEST (SampleFileStream, ReadsOfAThreadWhoseReadsNeverStopGoOnAfterItIsAskedToExit)
{
    const TempFile f (3 * (size_t) SampleFileStream::chunkBytes, 5);
    constexpr int bytes = 1000;
    constexpr int askedWithinMs = 60000;

    struct Streamer : juce::Thread
    {
        Streamer (const juce::File& fileIn, const std::vector<char>& bytesIn)
            : juce::Thread ("KelvoTestStreamer"), file (fileIn), fileBytes (bytesIn) {}

        void run() override
        {
            {
                const ReadsNeverStop readsGoOn;
                SampleFileStream stream (file);
                readBefore = readMatches (stream, fileBytes, bytes);
                reading = true;
                kelvo::test::waitFor ([this] { return threadShouldExit(); }, askedWithinMs);
                readAfter = readMatches (stream, fileBytes, bytes);
                stoppedAfter = stream.wasStopped();
                SampleFileStream opened (file);
                readAfterOpening = readMatches (opened, fileBytes, bytes);
            }
            SampleFileStream stream (file);
            std::vector<char> buffer (bytes);
            readOnceItNoLongerSaysSo = stream.read (buffer.data(), bytes);
        }

        const juce::File file;
        const std::vector<char>& fileBytes;
        bool readBefore = false, readAfter = false, readAfterOpening = false, stoppedAfter = true;
        int readOnceItNoLongerSaysSo = -1;
        std::atomic<bool> reading { false };
    };

    Streamer streamer (f.file(), f.bytes);
    ASSERT_TRUE (streamer.startThread());
    ASSERT_TRUE (kelvo::test::waitFor ([&] { return streamer.reading.load(); }, askedWithinMs));
    streamer.signalThreadShouldExit();
    ASSERT_TRUE (streamer.waitForThreadToExit (askedWithinMs));

    EXPECT_TRUE (streamer.readBefore);
    EXPECT_TRUE (streamer.readAfter) << "the read ended with the thread's exit request";
    EXPECT_TRUE (streamer.readAfterOpening);
    EXPECT_FALSE (streamer.stoppedAfter);
    EXPECT_EQ (streamer.readOnceItNoLongerSaysSo, 0);
}
