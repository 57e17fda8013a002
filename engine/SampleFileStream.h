#pragma once

#include "engine/FileIdentity.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <memory>

/** A sample file opened for a decoder (the readers of the loader, of the player banks and of the streamer).

    - Only a regular file opens, whatever lies at the path when it is opened: a folder, a FIFO or a device does not,
      and opening a FIFO never waits for a writer (the file is opened without blocking and checked before any read).
      The checks and the reads go through the one descriptor, so what was checked is what is read.
    - The content it opened is stamped (openedContent), and stillHolds tells whether the open file was written since:
      a file removed or renamed over keeps its content for whoever holds it open, one copied over in place does not.
      A stamp also changes with the file's mode, owner, links or times alone (chmod, chown, a new hard link, touch);
      then the bytes decide: those it read from the file's start (readDigest) and lately are read again and compared.
      Every byte read from the file is hashed once for this, a few percent of what decoding it costs.
    - Its length is taken once, when it opens: JUCE's file stream asks the file system for it at every end-of-file
      check, and the FLAC decoder makes one after every read. A file removed or renamed over on disk while open
      still holds every byte, and a note streaming it reads on to its end.
    - Its bytes come from disk in pieces of up to chunkBytes, served to the decoder from memory: the FLAC decoder
      asks for 8 KiB at a time, and a system call for each was a twentieth of the streamer's work on a virtual
      machine.
    - A file cut short on disk while open (truncated, or copied over in place) is noticed: a piece that comes back
      shorter than the length promises ends the file there, so the decoder sees the end of its input instead of
      asking for the missing bytes for ever; once the decoder asks for bytes beyond that end, wasCutShort tells the
      reader's owner that what the decoder gives from then on may be filler. The bytes before the cut, read earlier,
      are still served.
    - Once the juce::Thread reading it is asked to exit (or the thread its reads stop with: see ReadsStopWith), it
      ends where it is: read gives no more bytes and isExhausted is true, so that a decoder deep in a header that
      takes minutes to read (a file on a share that answers slowly) gives up within its thread's stop, and the
      thread ends instead of reading on. wasStopped then tells the reader's owner that what the decoder gives from
      then on is its filler, not the file. Reads on a thread that is not a juce::Thread (a host's), and on one that
      says its reads never stop (see ReadsNeverStop), never end so. The first read on a thread looks the thread up
      once (JUCE takes a lock and may allocate): no audio thread reads it.

    Not thread-safe: the thread that reads with the reader uses it. */
class SampleFileStream final : public juce::InputStream
{
public:
    /** Bytes read from disk at a time while the decoder reads on: four of its requests, a quarter of the system
        calls. Every reader the streamer keeps open holds a piece (160 readers: 5 MiB). */
    static constexpr int chunkBytes = 32 * 1024;
    /** Bytes read at a time after the decoder jumped elsewhere in the file: one of its requests. A seek in a FLAC
        file without a seek table probes a dozen places, each read once; the pieces double while it reads on. */
    static constexpr int firstChunkBytes = 8 * 1024;

    explicit SampleFileStream (const juce::File& file);
    /** Opens nothing yet: see open. */
    SampleFileStream() = default;
    ~SampleFileStream() override;

    /** Closes the file it had open and opens the one at path, as the constructor does; what it read and the stamps it
        confirmed go with the old file, its buffer stays (a stream opened again and again allocates nothing after its
        first read or check). */
    bool open (const juce::String& path);
    /** Closes the file and forgets what was read of it (the buffer stays). */
    void close() noexcept;
    bool openedOk() const noexcept;
    /** The file's stamp as it was opened: the content the decoder reads (not valid where the platform cannot tell). */
    const FileStamp& openedContent() const noexcept { return opened; }
    /** Bytes from the start of the file that readDigest covers at most, and that stillHolds reads again: the
        file's header (a FLAC file's with the signature of all its audio) and the first quarter second or more of its
        audio, read again from the system's cache in well under a millisecond. */
    static constexpr int digestLimitBytes = 256 * 1024;
    /** Reads elsewhere in the file that stillHolds reads again, the latest ones, at most chunkBytes of each: the
        stretch a streaming decoder is in. */
    static constexpr int recentReadsKept = 8;

    /** A read elsewhere than the file's start: where, how many of its bytes were hashed, and their hash. */
    struct RecentRead
    {
        juce::int64 at = 0;
        int bytes = 0;
        juce::uint64 hash = 0;
    };

    /** What a stream read of a file: its digest of the file's start and its latest reads elsewhere. Plain value; any
        thread. */
    struct ReadRecord
    {
        ContentDigest start;
        std::array<RecentRead, recentReadsKept> recent {};
    };

    /** Whether the open file still holds the given content: one system call while its stamp says so. A file removed
        or renamed over since still does (its data stays as it was for whoever holds it open); one written, cut, or
        otherwise changed while in place does not, nor does anything where the platform cannot tell. When only the
        stamp changed (the same file, the same size: its mode, owner, links or times), the bytes decide: the ones read
        from the file's start and the latest ones read elsewhere, the first reference.bytes of the file against the
        reference when it has any, and what another stream read of the content (otherStreamsReads, when given) are
        read again and compared (at most digestLimitBytes plus 2 x recentReadsKept x chunkBytes). The same goes for
        another file of the same size at the content's path (a copy renamed over it, as a copy tool, a sync client or a
        backup restored leaves it), except that only bytes known to be the content's can tell: the reference's and
        otherStreamsReads', not the ones this stream read of the new file. When they all match, and there was something
        to compare, the file still holds the content, and its new stamp counts as that content's from then on
        (confirmedStamp): later calls cost one system call again. Allocates nothing once the stream has read or
        checked before (the bytes are read again into its buffer). */
    bool stillHolds (const FileStamp& content, const ContentDigest& reference = {},
                     const ReadRecord* otherStreamsReads = nullptr);
    /** Times stillHolds read bytes again to decide, since the stream was made (a diagnostic). */
    int countByteChecks() const noexcept { return byteChecks; }
    /** The stamp under which the open file last held the content stillHolds was asked about (the opened one until a
        call found another). */
    const FileStamp& confirmedStamp() const noexcept { return confirmed; }
    /** The bytes read from the start of the file so far without a gap, up to digestLimitBytes, and their hash: what a
        later stillHolds of another stream of this content compares the file against. */
    ContentDigest readDigest() const noexcept;
    /** The digest of the file's start and the latest reads elsewhere, as stillHolds of another stream of this content
        compares them (otherStreamsReads). */
    ReadRecord readRecord() const noexcept;
    /** Whether a read asked for bytes that the file, shorter now than when it opened, no longer holds. */
    bool wasCutShort() const noexcept { return cutShort; }
    /** Whether a read gave nothing because the thread reading was asked to exit (see the class's notes). */
    bool wasStopped() const noexcept { return stoppedReading; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length || stoppedReading; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    /** Reads up to n bytes at `at` straight from the file into dest; a short read ends the file there. */
    int readFromFile (void* dest, juce::int64 at, int n);
    /** Adds bytes just read at `at` to the digest of the file's start or to the latest reads. */
    void noteRead (const char* bytes, juce::int64 at, int n) noexcept;
    /** Whether the file's bytes are still those read from its start (and the reference's and otherStreamsReads', when
        there are any) and lately; false when there was nothing to compare, or, when the open file may be another than
        the content's (sameFileAsContent false), nothing but this stream's own reads. */
    bool bytesAsRead (const ContentDigest& reference, const ReadRecord* otherStreamsReads, bool sameFileAsContent);

    /** A 64-bit hash of a run of bytes, the same however the run comes in pieces; not for secrets, only to tell
        whether bytes read again are the ones read before. */
    class RunningHash
    {
    public:
        RunningHash() noexcept;
        void add (const void* data, size_t n) noexcept;
        /** Of the bytes added so far. */
        juce::uint64 value() const noexcept;

    private:
        std::array<juce::uint64, 4> lanes;
        std::array<unsigned char, 32> pending {};
        int pendingBytes = 0;
        juce::uint64 total = 0;
    };

    juce::int64 length = 0;              // where the file ends, as far as is known
    juce::int64 lengthAtOpen = 0;
    FileStamp opened;
    FileStamp confirmed;                 // the stamp under which it last held confirmedContent
    FileStamp confirmedContent;
    juce::int64 prefixEnd = 0;           // bytes [0, prefixEnd) were read, and hashed into prefixHash
    RunningHash prefixHash;
    std::array<RecentRead, recentReadsKept> recentReads {};
    int nextRecentRead = 0;
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    int descriptor = -1;                 // read only at given offsets: it never asks for the length
   #else
    std::unique_ptr<juce::FileInputStream> file;
    juce::String path;
   #endif
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer;        // allocated at the first read through it or check of the bytes
    juce::int64 bufferStart = 0;
    int bufferBytes = 0;
    int nextChunkBytes = firstChunkBytes;
    bool cutShort = false;
    bool stoppedReading = false;         // the reading thread was asked to exit: nothing more is read
    int byteChecks = 0;

    JUCE_DECLARE_NON_COPYABLE (SampleFileStream)
};

/** While it lives, SampleFileStreams read on the thread that made it stop reading once the given thread is asked to
    exit, instead of when the reading thread itself is: for a thread that reads files for another (a worker of a
    loader's pool, which the loader's owner does not know of). Made and destroyed on one thread. */
class ReadsStopWith
{
public:
    explicit ReadsStopWith (const juce::Thread& thread) noexcept;
    ~ReadsStopWith();

private:
    const juce::Thread* const previous;
    const bool previousKnown;

    JUCE_DECLARE_NON_COPYABLE (ReadsStopWith)
};

/** While it lives, SampleFileStreams read on the thread that made it never stop reading, whatever the thread is
    asked: for a thread whose owner keeps what it reads past its stop (the disk streamer's, whose streams a voice
    goes on playing after the host prepares again), for which a read cut off would be frames of silence. Its owner
    bounds its own wait for the thread instead. Made and destroyed on one thread. */
class ReadsNeverStop
{
public:
    ReadsNeverStop() noexcept;
    ~ReadsNeverStop();

private:
    const juce::Thread* const previous;
    const bool previousKnown;

    JUCE_DECLARE_NON_COPYABLE (ReadsNeverStop)
};

/** The SampleFileStream that a reader made by openSampleFileReader reads; null for any other reader. The thread that
    reads with the reader may use it. */
SampleFileStream* sampleFileStreamOf (const juce::AudioFormatReader& reader) noexcept;

/** A reader of the file on a SampleFileStream, by the first registered format that takes its extension and its data
    (as juce::AudioFormatManager::createReaderFor does for a file); null when none does. The reader owns the stream. */
std::unique_ptr<juce::AudioFormatReader> openSampleFileReader (juce::AudioFormatManager& formats, const juce::File& file);
