#pragma once

#include "engine/DecodedBlockCache.h"
#include "engine/PianoSound.h"
#include "engine/SampleFileStream.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

/** One stream: a two-channel ring of the file beyond a voice's preloaded head. The header sits in front of the
    ring in one 64-byte aligned allocation. Shared lock-free between one voice (audio thread) and the streamer
    thread; see DiskStreamer for who writes what. */
struct StreamSlot
{
    static constexpr int ringFrames = 262144;
    static constexpr juce::int64 ringMask = ringFrames - 1;
    /** Reads it takes to fade back in after an underrun, and frames it takes to fade out. */
    static constexpr int underrunFadeFrames = 256;
    /** playableEnd of a voice that may play on. */
    static constexpr juce::int64 noEnd = std::numeric_limits<juce::int64>::max();

    std::atomic<juce::int64> writePos { 0 };   // frames below this are valid (absolute file frame)
    std::atomic<juce::int64> readPos { 0 };    // the voice's position, stored at the end of each block
    /** The voice's word on how far it can still read: the source frame (exclusive) beyond which it reads nothing,
        as things stand (a releasing note fades out within a known time); noEnd while it may play on. Stored by the
        voice with readPos, reset at acquire. The streamer reads no further than this plus a cushion. */
    std::atomic<juce::int64> playableEnd { noEnd };
    /** Where the stream's data ends before the file's length: where the streamer found the file cut short, written
        over, or holding other content than the voice's head came from (as when a library is synced or copied over
        the one in use), or at the head when the file could not be opened at all (removed, replaced by a folder, a
        FIFO or bytes that are not audio). The stream ends there, as a file ends at its length; noEnd while the file
        holds what the head came from. Written by the streamer thread, reset at acquire. */
    std::atomic<juce::int64> dataEnd { noEnd };
    std::atomic<bool> released { true };
    std::array<int, 2> underrunFade { 0, 0 };
    std::atomic<bool> needsFill { false };
    std::atomic<int> generation { 0 };
    int index = 0;
    juce::int64 startPos = 0;
    double rate = 0.0;
    std::atomic<bool> active { true };
    juce::String path;                          // exchanged, never freed on the audio thread
    double sourceRate = 96000.0;
    int numChannels = 2;
    juce::int64 length = 0;
    int sampleSetId = 0;
    /** The content the voice's head came from (StreamSource::content), written at acquire: the stream plays frames of
        that content only, and ends where the file no longer holds it. */
    FileStamp content;
    /** StreamSource::digest, written at acquire with content. */
    ContentDigest digest;
    /** Last ring value the voice took per channel, which an underrun fades out from. Zero at acquire; the voice sets
        it to its head's last frame, so that a stream with nothing beyond the head fades out as the head ends. */
    std::array<float, 2> lastSample { 0.0f, 0.0f };
    /** Reads that found no data yet, ever (audio thread increments, anyone reads; a diagnostic). */
    std::atomic<juce::uint32> underrunReads { 0 };
    /** Audio thread only: the source frame up to which the voice's ring frames were counted as played. */
    juce::int64 playedTo = 0;
    /** Audio thread only, for the offline wait: source frames the voice reads per output sample, every pitch factor
        included (bend, detune, tuning as well as the note's pitch and the file's rate), and the frame it reads next
        (its position with the microphone's offset; below startPos while it still plays its head). `rate` and
        startPos at acquire; the engine refreshes both before each piece of an offline block. */
    double readRate = 0.0;
    juce::int64 voiceFrame = 0;
    /** Streamer thread only: the generation whose fill stopped at the per-call limit before its target, so that the
        next pass goes on with it (0 when none). */
    int cutShortGeneration = 0;

    float* ring (int channel) noexcept;

    /** Audio thread: the value of source frame p (at or beyond the head) of a channel, given the writePos
        loaded at the start of the render call. Fades to silence over 256 frames when the data is not there
        yet and back in over 256 reads when it arrives. */
    float readFrame (int channel, juce::int64 p, juce::int64 loadedWritePos) noexcept;
};

/** Any thread but the audio thread, on freshly decoded sample data: sets every NaN and infinite value to 0 and
    returns how many there were. One bad value in a file then costs one sample instead of the voice that plays it
    (a NaN would stay in the voice's filters for the rest of the note and poison the whole mix). */
int clearNonFiniteSamples (float* samples, int numSamples) noexcept;

/** Streams the part of every sample beyond its preloaded head from disk, on the "KelvoStreamer" thread,
    into the rings of 144 slots that the voices read. The audio thread never blocks on it, never allocates
    and never frees a path string (replaced paths travel to the streamer thread through a release ring).
    The frames come through a cache of decoded blocks shared by every stream of a file (DecodedBlockCache), so a
    note that repeats a recent note's stretch reads memory instead of decoding it again.

    The streamer works in a state that prepare replaces after a stop that left the thread behind (see prepare). The
    functions below marked "not during prepare" read that state: any thread may call them that cannot run at the
    same time as prepare, which is the host's preparing thread itself and the audio thread (a host never renders while
    it prepares), or a thread the caller keeps from it (a test's, a tool's). None of them is for a thread of its own
    that polls the streamer while the host may prepare (an editor's timer): it would read a state being freed. */
class DiskStreamer
{
    /** The number sampleSetId refers to, which every state of the streamer holds as well: a thread left behind
        reads it from its own state after the streamer has gone. */
    const std::shared_ptr<std::atomic<int>> sharedSampleSetId = std::make_shared<std::atomic<int>> (1);

public:
    /** One stream per microphone of each of the 48 voices. */
    static constexpr int numSlots = 144;
    /** After a pass that read, the thread wakes at least this often to look for slots that need data. */
    static constexpr int wakeIntervalMs = 2;
    /** After a pass that read nothing the thread waits this long instead: every sounding stream then still holds at
        least a quarter of its read-ahead (0.15 s of playback or more) and a new note first plays its preloaded head,
        while on a live host the wake-ups that find nothing to read cost the thread about a third as much CPU as all
        its decoding (timers and futexes, dear on a virtual machine). An offline wait still wakes it at once. */
    static constexpr int idleWakeIntervalMs = 8;
    /** How long DiskStreamer::stop waits for the thread, on the host's thread. A pass checks the exit flag between
        reads, so a healthy thread ends well within this time even on a busy machine; one still running then is stuck
        in a read that does not answer (a network share gone away, a hard-mounted one that stalls), and is left to end
        on its own with the state it works in (never killed by force: it may hold a lock or be using memory). */
    static constexpr int stopTimeoutMs = 2000;
    /** Paths replaced on the audio thread wait here for the streamer thread to drop them. */
    static constexpr int releaseRingSize = 256;
    /** Open readers kept, so consecutive notes of one file do not reopen it. */
    static constexpr int readerCacheSize = 160;

    class StreamerThread : public juce::Thread
    {
    public:
        explicit StreamerThread (std::function<void()> body);
        /** Runs the body once and lets go of it (and of what it holds) as it ends. */
        void run() override;

    private:
        std::function<void()> function;
    };

    DiskStreamer();
    ~DiskStreamer();

    /** Host's preparing thread: stores the rate, builds the slots on the first call, starts the thread
        whenever none exists. After a stop that left the thread behind, the streamer takes a new state (new slots,
        readers and cache) for its new thread; the old one is the old thread's until it ends. */
    void prepare (double sampleRate);
    /** Host's preparing thread or destructor: ends the thread and closes cached readers. Waits for the thread at most
        stopTimeoutMs; one still running then is left behind (logged, with the module kept loaded) and keeps the
        state it works in, which the streamer no longer touches. */
    void stop();
    /** Host's preparing thread: whether stop left the thread behind, so that the next prepare replaces the slots.
        Every voice must give its streams back before that prepare: the old slots go with the old thread. */
    bool slotsReplacedAtNextPrepare() const noexcept { return threadLeftBehind; }

    /** Offline rendering: how many blocks of data the wait at the start of a block asks each stream for, so that the
        streamer keeps ahead of the render. */
    static constexpr int offlineBlocksAhead = 5;

    /** Audio thread, before the engine renders in offline rendering: waits (in 5 ms steps, at most 2 s in all) until
        every live stream holds what its voice reads in the next blocksAhead x numSamples samples plus 16 frames, but
        never more than the streamer is sure to read ahead of the voice (see offlineRenderableSamples). Returns at
        once when not offline, and as soon as the offline flag is cleared during the wait (a host switching to real
        time). A stream whose file cannot be read ends (StreamSlot::dataEnd) and is not waited for. False when it
        gave up after 2 s (the streamer thread did not keep up). */
    bool waitForStreams (int numSamples, int blocksAhead = offlineBlocksAhead) noexcept;
    /** Audio thread, offline rendering: the most output samples, from 1 up to maxSamples, that every live stream
        can render at its readRate without reading beyond what the streamer reads ahead of it (its read-ahead,
        within the ring). The engine renders a long block in pieces of at most this length, waiting before each. */
    int offlineRenderableSamples (int maxSamples) const noexcept;
    /** Audio thread: where and how fast the voice holding this slot reads it now (see StreamSlot::readRate). A null
        slot is ignored. */
    void setVoiceReading (StreamSlot* slot, juce::int64 frame, double framesPerSample) noexcept;

    /** Audio thread, at voice start: a slot streaming source from frame max(preloadFrames - 4, 0), or null
        when none is free. */
    StreamSlot* acquireStream (const StreamSource& source, juce::int64 preloadFrames, int setId, double rate) noexcept;
    /** Audio thread: gives a slot back (null and already released slots are ignored). */
    void releaseStream (StreamSlot* slot) noexcept;
    /** Audio thread, after the voice stored the slot's readPos for the block: whether the voice mixes this stream
        now; asks the thread to look at it and counts the ring frames a mixed stream played since the last call. */
    void markActive (StreamSlot* slot, bool isActive) noexcept;
    /** Audio thread, with readPos: the source frame beyond which the voice holding this slot will read nothing more
        (StreamSlot::noEnd while it may play on). A null slot is ignored. */
    void setPlayableEnd (StreamSlot* slot, juce::int64 frame) noexcept;

    /** True while the thread exists and runs. Host's preparing thread (prepare and stop change the thread). */
    bool isThreadRunning() const;
    /** Slots not held by a voice. Not during prepare. */
    int getFreeSlotCount() const noexcept { return state->freeCount.load(); }
    /** Whether the slots were built (by the first prepare). Not during prepare. */
    bool hasSlots() const noexcept { return ! state->slots.empty(); }
    /** Reads of all slots that found no streamed data yet, since the slots were built. Not during prepare; for
        benchmarks and diagnostics (a voice running out of data fades out, see StreamSlot::readFrame). */
    juce::uint64 countUnderrunReads() const noexcept;
    /** Offline waits that gave up after their 2 s, since construction. Any thread; diagnostics. */
    juce::uint32 countOfflineWaitTimeouts() const noexcept { return offlineWaitTimeouts.load (std::memory_order_relaxed); }

    /** Heads whose file's new stamp the streamer remembers: more files than a library streams, at about 100 bytes
        each. Beyond that a later note of a file whose stamp changed may read its bytes again; it plays the same. */
    static constexpr int restampCapacity = 16384;
    /** Places a head's stamp may take in that table, from the one its hash gives on. */
    static constexpr int restampProbes = 8;

    /** Running totals of the streaming work since the streamer was made, for benchmarks and diagnostics. */
    struct Counts
    {
        juce::uint64 readerCalls = 0;    // juce::AudioFormatReader::read calls of the streamer thread
        juce::uint64 seeks = 0;          // of those, reads that did not start where that reader's last read ended
        juce::uint64 framesDecoded = 0;  // source frames those reads asked for
        juce::uint64 framesPlayed = 0;   // source frames beyond the heads that voices mixing them took from the rings
        juce::int64 threadCpuNanos = 0;  // CPU time of the streamer thread(s), as of the end of the last pass
        juce::uint64 framesServed = 0;   // source frames the streamer wrote into the rings, decoded or from the cache
        juce::uint64 cacheHits = 0;      // blocks of decoded frames found in the cache
        juce::uint64 cacheMisses = 0;    // blocks the cache did not hold, decoded then
        juce::uint64 cacheBytes = 0;     // memory the cache's blocks held, as of the end of the last pass
        juce::uint64 cachePeakBytes = 0; // the most they held
        juce::uint64 byteChecks = 0;     // times a file's bytes were read again to tell its content (its stamp changed)
    };

    /** Not during prepare. Each counter has one writer (the streamer thread, or the audio thread for framesPlayed)
        and is a relaxed atomic, so the figures are exact once both threads are idle and may lag by one pass or
        block while they run; they are not a consistent snapshot of one instant. */
    Counts getCounts() const noexcept;

    /** Written by the block road before each render with the host's offline flag (relaxed). */
    std::atomic<bool> offline { false };
    /** Incremented when a new library is installed, before its sounds replace the old ones. */
    std::atomic<int>& sampleSetId = *sharedSampleSetId;

    /** The rate of the last prepare. Not during prepare. */
    double getSampleRate() const noexcept;

    /** Not during prepare: whether the streamer takes its frames through the cache of decoded blocks (on from the
        start) or straight from the decoder at every fill. Either way every stream gets the same frames; a change takes effect at
        the next fill. For benchmarks and for tests that compare the two or look at the decoder's own reads. */
    void setBlockCacheEnabled (bool shouldUseCache) noexcept { state->blockCacheOn.store (shouldUseCache, std::memory_order_relaxed); }
    bool isBlockCacheEnabled() const noexcept { return state->blockCacheOn.load (std::memory_order_relaxed); }

    /** Diagnostics: replaced paths handed to the streamer thread and not yet dropped by it. Not during prepare. */
    int getPendingReleaseCount() const noexcept { return (int) (state->releaseWrite.load() - state->releaseRead.load()); }
    /** Diagnostics for tests: the formats the streamer thread opens files with. Register extra formats only while
        no thread runs, on the host's preparing thread. The state that replaces one left behind (see prepare) starts with the basic formats. */
    juce::AudioFormatManager& getFormatManager() noexcept { return state->formatManager; }

private:
    struct CachedReader
    {
        juce::String path;
        juce::int64 pathHash = 0;
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 lastUse = 0;
        juce::int64 nextFrame = 0;   // where the last read ended: a read elsewhere makes the decoder reposition
        const StreamSlot* user = nullptr; // the stream that read with it last, and that stream's generation then
        int userGeneration = 0;
        FileIdentity identity;       // the file it decodes, when known (opened for a stream that uses the cache)
    };

    /** Streamer thread: the content a slot's stream plays, and its number in the cache of decoded blocks. */
    struct StreamFile
    {
        int generation = 0;          // of the stream described (0: none yet)
        FileIdentity identity;       // the content its head came from (or, for a source without one, its file's at
                                     // the first fill), with its path; its stamp is the latest the file was found
                                     // holding that content under (see SampleFileStream::stillHolds)
        ContentDigest digest;        // the slot's, to tell that content when the file's stamp changes
        FileStamp head;              // the slot's content: the stamp its head was read under
        SampleFileStream::ReadRecord reads; // what the reader it read with last read of the content, which a reader
                                     // opened later on another file at the path is compared with
        bool foundAtFirstFill = false; // whether the path held that content when the stream first read
        bool lookAgain = false;      // the streamer stopped since: the path is looked up again, what was read stays
        int fileNumber = -1;         // the cache's number for it
    };

    /** A head's stamp and the stamp its file was since found holding the same bytes under (after a chmod, a touch, or
        an identical copy renamed over it): later notes of that head take the file under the new stamp without reading
        it again. */
    struct Restamp
    {
        FileStamp head, now;
    };

    struct SlotDeleter { void operator() (StreamSlot*) const noexcept; };

    /** Everything the streamer thread touches: the slots, the release ring, the readers, the block cache, the byte
        check, the table of restamps and the thread's counters. The streamer and its thread's body own it jointly, so
        that a thread the streamer stopped waiting for (stuck in a read that does not return, see stop) keeps it
        alive, and frees it when it ends; the streamer then starts its next thread on a state of its own (see
        prepare). The audio thread and the streamer's other callers reach it through the streamer's current state,
        which only prepare replaces (a host never renders while it prepares). */
    struct State
    {
        /** Host's preparing thread: an empty state (its slots come with the first prepare); a state taking over from
            one left behind starts from its counters and its cache switch. */
        explicit State (std::shared_ptr<std::atomic<int>> sampleSetIdOfStreamer, const State* leftBehind = nullptr);

        /** Streamer thread: the thread's body, passes over the slots until exitFlag. Its reads never end on the
            thread's exit request (ReadsNeverStop): a stop lets a read in progress finish, within stopTimeoutMs. */
        void serviceStreams();
        void fillStream (StreamSlot& slot);
        /** Streamer thread, steps of fillStream: they write frames from w on into the slot's rings up to target (at
            most maxFramesPerFill of them), w following the committed frames, the first straight from the decoder, the
            second through the cache. False when the fill ended early (the slot changed hands, or the file was cut
            short). */
        bool fillFromReader (StreamSlot& slot, int generation, const juce::String& path, int channels,
                             juce::int64 target, juce::int64& w, StreamFile& file);
        bool fillFromBlocks (StreamSlot& slot, int generation, const juce::String& path, int channels,
                             juce::int64 target, juce::int64& w, StreamFile& file);
        /** Streamer thread: the slot's StreamFile for the stream of this generation, set up on its first fill. */
        StreamFile& streamFileOf (const StreamSlot& slot, int generation, const juce::String& path);
        /** Streamer thread: whether the file at path holds the head's content under the stamp now (FileIdentity::of
            path), which is then the stream's: when the stamps differ but the sizes do not, from what an earlier note of
            the head found, or else from the file's bytes against the head's digest (contentCheck). */
        bool holdsHeadContent (StreamFile& file, const juce::String& path);
        /** Streamer thread: the stamp the head's file was last found holding its content under, or null. */
        const FileStamp* restampOf (const FileStamp& head) const noexcept;
        /** Streamer thread: remembers that the head's file holds its content under the stamp now. Only for a head with
            a digest: its bytes were part of what was compared. */
        void noteRestamp (const FileStamp& head, const ContentDigest& digest, const FileStamp& now) noexcept;
        /** Streamer thread: file->stillHolds, counting the checks that read the file's bytes again. otherStreamsReads:
            what a file stream opened before this one read of the content (StreamFile::reads), read again as well. */
        bool stillHolds (SampleFileStream& file, const FileStamp& content, const ContentDigest& reference,
                         const SampleFileStream::ReadRecord* otherStreamsReads = nullptr);
        /** Streamer thread: an open reader of the stream's content of the file for the given stream, which reads next
            from frame; null when the file cannot be opened or no longer holds that content. A file whose stamp changed
            while its content did not (see SampleFileStream::stillHolds) is read on, and the stream's stamp becomes the
            file's new one. Each stream keeps a reader of its own while it lives: two notes of one file reading by turns
            with one reader would make its decoder reposition at every read. */
        juce::AudioFormatReader* getReader (const juce::String& path, const StreamSlot& slot, int generation,
                                            juce::int64 frame, StreamFile& content);
        /** Streamer thread, after a read with the reader getReader gave last: whether its file still holds the content
            (the stream's stamp and the reader's follow the file's when only its stamp changed). When it does not,
            nothing of the read may be played: the reader is closed (a later note opens the file as it is now) and the
            stream ends at frame, where it stands. */
        bool readStillHolds (StreamSlot& slot, int generation, juce::int64 frame, const juce::AudioFormatReader& reader,
                             StreamFile& content);
        /** Streamer thread: counts one read of frames from start with the reader getReader gave last. */
        void countRead (juce::int64 start, int frames) noexcept;
        /** Streamer thread: closes the reader getReader gave last and empties its cache entry. */
        void closeReaderInUse() noexcept;
        /** Streamer thread: marks the stream of the given generation as ending at frame (StreamSlot::dataEnd). */
        void endStreamAt (StreamSlot& slot, int generation, juce::int64 frame) noexcept;
        /** Streamer thread: after a read from a file cut short on disk since it was opened. That read may hold the
            decoder's filler for the missing data, so nothing of it is committed: the stream ends at frame, where it
            stands (its voice fades out there as at any underrun), and the reader is closed, so that a later note opens
            the file as it is now. */
        void endStreamCutShort (StreamSlot& slot, int generation, juce::int64 frame) noexcept;
        /** Streamer thread: after a read that was cut off (see SampleFileStream), of which nothing is committed. A
            file cut short ends the stream (endStreamCutShort); a read that stopped on its thread's exit request (which
            the streamer's own thread never asks of its reads: see serviceStreams) closes the reader and leaves the
            stream to be read again from frame. It covers reads with a reader getReader gave, not the reads of an open
            inside getReader: an open cut so would give no reader, and the stream would end as at a missing file. */
        void abandonCutRead (StreamSlot& slot, int generation, juce::int64 frame, bool fileCutShort) noexcept;

        double sampleRate = 48000.0;
        std::vector<std::unique_ptr<StreamSlot, SlotDeleter>> slots;
        std::vector<int> freeStack;
        std::atomic<int> freeCount { 0 };
        juce::AudioFormatManager formatManager;
        std::vector<CachedReader> readerCache;
        std::array<juce::String, releaseRingSize> releaseRing;
        std::atomic<juce::uint32> releaseWrite { 0 }, releaseRead { 0 };
        juce::int64 useCounter = 0;
        juce::WaitableEvent wakeEvent { false };
        std::atomic<bool> exitFlag { false };
        CachedReader* readerInUse = nullptr;   // streamer thread: the cache entry getReader returned last
        const std::shared_ptr<std::atomic<int>> streamerSampleSetId; // the streamer's sampleSetId

        std::atomic<bool> blockCacheOn { true };
        DecodedBlockCache blockCache;          // streamer thread while it runs; emptied by stop
        std::vector<StreamFile> streamFiles;   // streamer thread: one per slot
        DecodedBlockCache::LooseBlock uncachedBlock; // streamer thread: frames of a content the cache may not keep
        std::vector<int> decodeBuffer;         // streamer thread: two channels of one block as the reader delivers them
        std::vector<Restamp> restamps;         // streamer thread; restampCapacity entries from the first prepare
        SampleFileStream contentCheck;         // streamer thread: opened again for each check of a file's bytes

        // Written by the streamer thread; a state that replaces one left behind starts from that one's figures.
        std::atomic<juce::uint64> readerCalls { 0 }, readerSeeks { 0 }, framesDecoded { 0 };
        std::atomic<juce::int64> threadCpuNanos { 0 };
        std::atomic<juce::uint64> framesServed { 0 }, cacheHits { 0 }, cacheMisses { 0 };
        std::atomic<juce::uint64> cacheBytes { 0 }, cachePeakBytes { 0 };
        std::atomic<juce::uint64> byteChecks { 0 };

        JUCE_DECLARE_NON_COPYABLE (State)
    };

    /** Replaced only by prepare, on the host's preparing thread; everything else reads it: see the class's notes. */
    std::shared_ptr<State> state = std::make_shared<State> (sharedSampleSetId);
    std::unique_ptr<StreamerThread> thread;
    /** Host's preparing thread: stop left the thread behind, with the state (see slotsReplacedAtNextPrepare). */
    bool threadLeftBehind = false;
    std::atomic<juce::uint64> framesPlayed { 0 };         // audio thread writes
    std::atomic<juce::uint32> offlineWaitTimeouts { 0 };  // audio thread writes

    JUCE_DECLARE_NON_COPYABLE (DiskStreamer)
};
