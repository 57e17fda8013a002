#include "engine/SampleFileStream.h"
#include <algorithm>
#include <cerrno>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <unistd.h>
#endif

namespace
{
    /** The thread whose exit request ends the SampleFileStream reads of the calling thread, looked up once per thread:
        JUCE's lookup of the current thread takes a lock and walks a list (and allocates at a thread's first call),
        far too much for every read; after it, a read pays one thread-local load and, on a juce::Thread, one atomic
        load. Any thread, each its own. */
    struct ReadsStopper
    {
        const juce::Thread* thread = nullptr;
        bool known = false;
    };

    thread_local ReadsStopper readsStopper;

    bool readingThreadAskedToExit()
    {
        auto& stopper = readsStopper;

        if (! stopper.known)
        {
            stopper.thread = juce::Thread::getCurrentThread();
            stopper.known = true;
        }

        return stopper.thread != nullptr && stopper.thread->threadShouldExit();
    }
}

ReadsStopWith::ReadsStopWith (const juce::Thread& thread) noexcept
    : previous (readsStopper.thread), previousKnown (readsStopper.known)
{
    readsStopper = { &thread, true };
}

ReadsStopWith::~ReadsStopWith()
{
    readsStopper = { previous, previousKnown };
}

ReadsNeverStop::ReadsNeverStop() noexcept
    : previous (readsStopper.thread), previousKnown (readsStopper.known)
{
    readsStopper = { nullptr, true }; // known, and no thread whose exit request ends the reads
}

ReadsNeverStop::~ReadsNeverStop()
{
    readsStopper = { previous, previousKnown };
}

//======================================================================================================================
SampleFileStream::SampleFileStream (const juce::File& f)
{
    open (f.getFullPathName());
}

SampleFileStream::~SampleFileStream()
{
    close();
}

void SampleFileStream::close() noexcept
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
   #else
    file.reset();
    path = {};
   #endif
    length = lengthAtOpen = 0;
    opened = confirmed = confirmedContent = {};
    prefixEnd = 0;
    prefixHash = RunningHash();
    recentReads = {};
    nextRecentRead = 0;
    position = 0;
    bufferStart = 0;
    bufferBytes = 0;
    nextChunkBytes = firstChunkBytes;
    cutShort = false;
    stoppedReading = false;
}

bool SampleFileStream::open (const juce::String& filePath)
{
    close();

   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Without blocking: a FIFO opens at once (instead of waiting for a writer) and is then refused with everything
    // else that is not a regular file.
    descriptor = openRegularFile (filePath.toRawUTF8(), opened);

    if (descriptor < 0)
        return false;

   #else
    const juce::File f (filePath);

    if (! f.existsAsFile())
        return false;

    path = f.getFullPathName();
    opened = FileIdentity::of (path);
    file = std::make_unique<juce::FileInputStream> (f);
   #endif
    length = lengthAtOpen = std::max<juce::int64> (0, opened.size);
    confirmed = confirmedContent = opened;

    return openedOk();
}

bool SampleFileStream::openedOk() const noexcept
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    return descriptor >= 0;
   #else
    return file != nullptr && file->openedOk();
   #endif
}

bool SampleFileStream::stillHolds (const FileStamp& content, const ContentDigest& reference,
                                   const ReadRecord* otherStreamsReads)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    juce::int64 links = 1;
    const auto now = stampOfOpenFile (descriptor, &links);

    if (now.sameContentAs (content))
    {
        confirmed = confirmedContent = content;
        return true;
    }

    // Found holding this content under this stamp before.
    if (now.sameContentAs (confirmed) && content.sameContentAs (confirmedContent))
        return true;

    // Removing the file or renaming another over it changes only its status time (its link count went down), and
    // nothing can open it any more to write it.
    auto unchanged = content;
    unchanged.changedNs = now.changedNs;

    if (links == 0 && now.sameContentAs (unchanged))
        return true;

    // Its mode, owner, links or times changed, or it was written in place (a copy tool may put the old times back
    // then; the status time it cannot), or another file of the same size took its place: the bytes tell which.
    if (! now.valid || ! content.valid || now.size != content.size
        || ! bytesAsRead (reference, otherStreamsReads, now.sameFileAndSizeAs (content)))
        return false;

    confirmed = now;
    confirmedContent = content;
    return true;
   #else
    // Here only the path can be asked (a file removed since counts as changed).
    juce::ignoreUnused (reference, otherStreamsReads);
    return FileIdentity::of (path).sameContentAs (content);
   #endif
}

ContentDigest SampleFileStream::readDigest() const noexcept
{
    return { prefixEnd, prefixHash.value() };
}

SampleFileStream::ReadRecord SampleFileStream::readRecord() const noexcept
{
    return { readDigest(), recentReads };
}

void SampleFileStream::noteRead (const char* bytes, juce::int64 at, int n) noexcept
{
    // Reads on from the start (the header, then the audio in order, as a decoder reads a file it opened) grow the
    // digest; a read that overlaps its end adds the new part.
    if (at <= prefixEnd && prefixEnd < digestLimitBytes && at + n > prefixEnd)
    {
        const auto end = std::min<juce::int64> (at + n, digestLimitBytes);
        prefixHash.add (bytes + (prefixEnd - at), (size_t) (end - prefixEnd));
        prefixEnd = end;
    }

    if (at + n <= prefixEnd)
        return;

    // Elsewhere: the latest few reads, each by its first piece.
    auto& entry = recentReads[(size_t) nextRecentRead];
    nextRecentRead = (nextRecentRead + 1) % recentReadsKept;
    RunningHash hash;
    entry.at = at;
    entry.bytes = std::min (n, chunkBytes);
    hash.add (bytes, (size_t) entry.bytes);
    entry.hash = hash.value();
}

bool SampleFileStream::bytesAsRead (const ContentDigest& reference, const ReadRecord* otherStreamsReads,
                                    bool sameFileAsContent)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    ++byteChecks;

    // The bytes are read again into the buffer, whose bytes the decoder then reads afresh.
    if (buffer == nullptr)
        buffer.malloc (chunkBytes);

    bufferBytes = 0;
    nextChunkBytes = firstChunkBytes;
    auto* scratch = buffer.get();

    // n bytes at `at`, exactly (a file cut short since does not hold them).
    const auto readExactly = [this, scratch] (juce::int64 at, int n)
    {
        int got = 0;

        while (got < n)
        {
            const auto r = ::pread (descriptor, scratch + got, (size_t) (n - got), (off_t) (at + got));

            if (r < 0 && errno == EINTR)
                continue;

            if (r <= 0)
                return false;

            got += (int) r;
        }

        return true;
    };

    // The file's start, once, checked where each digest of it ends: this stream's own (which, when the stream is of
    // another file than the content's, must hold all the same but tells nothing of the content), the reference's
    // and the other stream's.
    const ContentDigest none;
    const std::array<const ContentDigest*, 2> digests { &reference,
                                                        otherStreamsReads != nullptr ? &otherStreamsReads->start : &none };
    const auto ownEnd = std::min<juce::int64> (prefixEnd, digestLimitBytes);
    auto startEnd = ownEnd;
    juce::int64 comparedStart = 0;

    for (const auto* d : digests)
        if (d->bytes <= digestLimitBytes)
            startEnd = std::max (startEnd, d->bytes);

    RunningHash hash;

    for (juce::int64 at = 0; at < startEnd;)
    {
        auto checkpoint = startEnd;

        for (const auto mark : { ownEnd, digests[0]->bytes, digests[1]->bytes })
            if (mark > at && mark < checkpoint)
                checkpoint = mark;

        const auto n = (int) std::min<juce::int64> (chunkBytes, checkpoint - at);

        if (! readExactly (at, n))
            return false;

        hash.add (scratch, (size_t) n);
        at += n;

        if (at == ownEnd && hash.value() != prefixHash.value())
            return false;

        for (const auto* d : digests)
        {
            if (at != d->bytes)
                continue;

            if (hash.value() != d->hash)
                return false;

            comparedStart = std::max (comparedStart, at);
        }
    }

    juce::int64 compared = comparedStart + (sameFileAsContent ? ownEnd : 0);

    // The latest reads elsewhere: this stream's, then the other stream's.
    const auto sameAsRead = [&] (const RecentRead& read)
    {
        if (read.bytes <= 0)
            return true;

        if (! readExactly (read.at, read.bytes))
            return false;

        RunningHash again;
        again.add (scratch, (size_t) read.bytes);
        return again.value() == read.hash;
    };

    for (const auto& read : recentReads)
    {
        if (! sameAsRead (read))
            return false;

        compared += sameFileAsContent ? std::max (read.bytes, 0) : 0;
    }

    if (otherStreamsReads != nullptr)
    {
        for (const auto& read : otherStreamsReads->recent)
        {
            if (! sameAsRead (read))
                return false;

            compared += std::max (read.bytes, 0);
        }
    }

    return compared > 0;
   #else
    juce::ignoreUnused (reference, otherStreamsReads, sameFileAsContent);
    return false;
   #endif
}

bool SampleFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, length, newPosition);
    return true;
}

int SampleFileStream::readFromFile (void* dest, juce::int64 at, int n)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (descriptor < 0)
        return 0;

    int got = 0;

    while (got < n)
    {
        const auto r = ::pread (descriptor, static_cast<char*> (dest) + got, (size_t) (n - got), (off_t) (at + got));

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
            break;

        got += (int) r;
    }
   #else
    if (file == nullptr || ! file->setPosition (at))
        return 0;

    const auto got = std::max (0, file->read (dest, n));
   #endif

    if (got > 0)
        noteRead (static_cast<const char*> (dest), at, got);

    if (got < n)
        length = at + got; // the file on disk ends earlier than it did when opened

    return got;
}

int SampleFileStream::read (void* destBuffer, int maxBytesToRead)
{
    stoppedReading = stoppedReading || readingThreadAskedToExit();

    if (stoppedReading)
        return 0;

    auto* dest = static_cast<char*> (destBuffer);
    int done = 0;

    while (done < maxBytesToRead && position < length)
    {
        const auto wanted = (int) std::min<juce::int64> (maxBytesToRead - done, length - position);

        if (position >= bufferStart && position < bufferStart + bufferBytes)
        {
            const auto offset = (int) (position - bufferStart);
            const auto n = std::min (wanted, bufferBytes - offset);
            std::memcpy (dest + done, buffer.get() + offset, (size_t) n);
            done += n;
            position += n;
            continue;
        }

        // A request as large as a piece goes straight to the caller.
        if (wanted >= chunkBytes)
        {
            const auto got = readFromFile (dest + done, position, wanted);
            done += got;
            position += got;

            if (got < wanted)
                break;

            continue;
        }

        if (buffer == nullptr)
            buffer.malloc (chunkBytes);

        // Reading on from the piece before: a larger piece; elsewhere in the file: a small one again.
        nextChunkBytes = position == bufferStart + bufferBytes ? std::min (chunkBytes, 2 * nextChunkBytes) : firstChunkBytes;
        bufferStart = position;
        bufferBytes = readFromFile (buffer.get(), position, (int) std::min<juce::int64> (nextChunkBytes, length - position));

        if (bufferBytes == 0)
            break;
    }

    // Cut short only once the caller asks for what is gone: a piece read ahead may find the cut while the bytes
    // before it still have to be decoded.
    if (done < maxBytesToRead && length < lengthAtOpen)
        cutShort = true;

    return done;
}

SampleFileStream* sampleFileStreamOf (const juce::AudioFormatReader& reader) noexcept
{
    return dynamic_cast<SampleFileStream*> (reader.input);
}

//======================================================================================================================
// RunningHash: four lanes of multiply-rotate rounds over 8-byte words (32 bytes a step, the lanes independent so that
// the processor overlaps them), bytes short of a step held until more come; the lanes, the held bytes and the length
// are folded together only when the value is asked for.

namespace
{
    constexpr juce::uint64 prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full, prime3 = 0x165667B19E3779F9ull,
                           prime4 = 0x85EBCA77C2B2AE63ull, prime5 = 0x27D4EB2F165667C5ull;

    constexpr juce::uint64 rotateLeft (juce::uint64 x, int r) noexcept { return (x << r) | (x >> (64 - r)); }

    constexpr juce::uint64 mixRound (juce::uint64 lane, juce::uint64 word) noexcept
    {
        return rotateLeft (lane + word * prime2, 31) * prime1;
    }

    juce::uint64 wordAt (const unsigned char* p) noexcept
    {
        juce::uint64 w;
        std::memcpy (&w, p, sizeof (w));
        return juce::ByteOrder::swapIfBigEndian (w);
    }
}

SampleFileStream::RunningHash::RunningHash() noexcept
    : lanes { prime1 + prime2, prime2, 0, 0 - prime1 } {}

void SampleFileStream::RunningHash::add (const void* data, size_t n) noexcept
{
    auto* p = static_cast<const unsigned char*> (data);
    total += n;

    if (pendingBytes > 0)
    {
        const auto take = std::min (n, pending.size() - (size_t) pendingBytes);
        std::memcpy (pending.data() + pendingBytes, p, take);
        pendingBytes += (int) take;
        p += take;
        n -= take;

        if (pendingBytes < (int) pending.size())
            return;

        for (size_t i = 0; i < 4; ++i)
            lanes[i] = mixRound (lanes[i], wordAt (pending.data() + 8 * i));

        pendingBytes = 0;
    }

    auto a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];

    for (; n >= 32; p += 32, n -= 32)
    {
        a = mixRound (a, wordAt (p));
        b = mixRound (b, wordAt (p + 8));
        c = mixRound (c, wordAt (p + 16));
        d = mixRound (d, wordAt (p + 24));
    }

    lanes = { a, b, c, d };
    std::memcpy (pending.data(), p, n);
    pendingBytes = (int) n;
}

juce::uint64 SampleFileStream::RunningHash::value() const noexcept
{
    auto h = rotateLeft (lanes[0], 1) + rotateLeft (lanes[1], 7) + rotateLeft (lanes[2], 12) + rotateLeft (lanes[3], 18);

    for (const auto lane : lanes)
        h = (h ^ mixRound (0, lane)) * prime1 + prime4;

    h += total;
    int i = 0;

    for (; i + 8 <= pendingBytes; i += 8)
        h = rotateLeft (h ^ mixRound (0, wordAt (pending.data() + i)), 27) * prime1 + prime4;

    for (; i < pendingBytes; ++i)
        h = rotateLeft (h ^ (pending[(size_t) i] * prime5), 11) * prime1;

    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

std::unique_ptr<juce::AudioFormatReader> openSampleFileReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<SampleFileStream> (file);

        if (! stream->openedOk())
            return nullptr;

        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }

    return nullptr;
}
