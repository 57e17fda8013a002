#include "engine/DiskStreamer.h"
#include "engine/LoaderThread.h"
#include "engine/ModuleLifetime.h"
#include "engine/SampleFileStream.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/mman.h>
 #include <time.h>
 #define KELVO_SLOTS_USE_MMAP 1
 #define KELVO_HAS_THREAD_CPU_CLOCK 1
#else
 #define KELVO_SLOTS_USE_MMAP 0
 #define KELVO_HAS_THREAD_CPU_CLOCK 0
#endif

namespace
{
    //==================================================================================================================
    // Slot memory: one block per slot, the header padded to a cache line and then the two ring channels.

    /** Alignment of every slot block, so that the header and each ring channel start on a cache line. */
    constexpr size_t slotAlignment = 64;
    constexpr size_t slotHeaderBytes = (sizeof (StreamSlot) + slotAlignment - 1) & ~(slotAlignment - 1);
    constexpr size_t slotRingBytes = 2 * (size_t) StreamSlot::ringFrames * sizeof (float);
    constexpr size_t slotBlockBytes = slotHeaderBytes + slotRingBytes;

    static_assert (alignof (StreamSlot) <= slotAlignment, "the slot header must fit the block's alignment");

   #if KELVO_SLOTS_USE_MMAP
    /** Each slot's ring starts on a huge-page boundary and takes exactly one huge page (2 MiB of ring), so the system
        can back it with one: a stream that fills its ring then costs one page fault instead of 512, and page faults
        are a large share of the streamer's work on a virtual machine. The header sits just below the boundary, in a
        small page of its own; a slot owns a stride of address space of twice the ring. */
    constexpr size_t ringPageBytes = (size_t) 2 << 20;
    constexpr size_t slotStrideBytes = 2 * ringPageBytes;
    static_assert (slotRingBytes == ringPageBytes, "a slot's ring is one huge page");
    static_assert (slotHeaderBytes <= 4096, "the header fits the small page below the ring");
   #endif

    /** Zeroed memory whose pages are only committed when first written: 144 slots reserve 288 MiB of rings, but
        idle slots cost no resident memory (a slot that streamed holds its whole ring: the streams of a dense piece
        wrap their rings anyway). */
    void* allocateSlotBlock() noexcept
    {
       #if KELVO_SLOTS_USE_MMAP
        // Twice the stride, so that a stride whose upper half starts on a huge-page boundary fits; the rest is given
        // back at once.
        const auto reserved = 2 * slotStrideBytes;
        void* memory = ::mmap (nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

        if (memory == MAP_FAILED)
            return nullptr;

        const auto start = reinterpret_cast<std::uintptr_t> (memory);
        const auto ring = (start + slotStrideBytes + ringPageBytes - 1) & ~(std::uintptr_t) (ringPageBytes - 1);
        const auto strideStart = ring - ringPageBytes;

        if (strideStart > start)
            ::munmap (memory, strideStart - start);
        if (start + reserved > strideStart + slotStrideBytes)
            ::munmap (reinterpret_cast<void*> (strideStart + slotStrideBytes), start + reserved - (strideStart + slotStrideBytes));

       #if defined (MADV_HUGEPAGE)
        ::madvise (reinterpret_cast<void*> (ring), ringPageBytes, MADV_HUGEPAGE);
       #endif
        return reinterpret_cast<void*> (ring - slotHeaderBytes); // pages read as zero until written
       #else
        // calloc with room to align by hand; the original pointer is kept just below the aligned block.
        auto* raw = static_cast<char*> (std::calloc (1, slotBlockBytes + slotAlignment + sizeof (void*)));
        if (raw == nullptr)
            return nullptr;
        auto aligned = (reinterpret_cast<std::uintptr_t> (raw) + sizeof (void*) + slotAlignment - 1) & ~(std::uintptr_t) (slotAlignment - 1);
        auto* block = reinterpret_cast<char*> (aligned);
        std::memcpy (block - sizeof (void*), &raw, sizeof (void*));
        return block;
       #endif
    }

    void freeSlotBlock (void* block) noexcept
    {
       #if KELVO_SLOTS_USE_MMAP
        const auto ring = reinterpret_cast<std::uintptr_t> (block) + slotHeaderBytes;
        ::munmap (reinterpret_cast<void*> (ring - ringPageBytes), slotStrideBytes);
       #else
        void* raw = nullptr;
        std::memcpy (&raw, static_cast<char*> (block) - sizeof (void*), sizeof (void*));
        std::free (raw);
       #endif
    }

    //==================================================================================================================
    // Plain header fields that the audio thread writes at acquire and the streamer thread may read at the same time
    // (a fill that is about to be abandoned because the slot changed hands). They are accessed as relaxed atomics so
    // that such a read is a stale value and never a torn one; the generation and released checks decide whether the
    // values belong together.

    template <typename T>
    T loadShared (const T& field) noexcept
    {
        static_assert (std::is_trivially_copyable<T>::value && sizeof (T) <= 8, "word-sized fields only");
       #if defined (__GNUC__) || defined (__clang__)
        T value;
        __atomic_load (&field, &value, __ATOMIC_RELAXED);
        return value;
       #else
        return field;
       #endif
    }

    template <typename T>
    void storeShared (T& field, T value) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        __atomic_store (&field, &value, __ATOMIC_RELAXED);
       #else
        field = value;
       #endif
    }

    /** A stamp in the slot header, field by field as above. */
    void storeSharedStamp (FileStamp& field, const FileStamp& value) noexcept
    {
        storeShared (field.device, value.device);
        storeShared (field.inode, value.inode);
        storeShared (field.size, value.size);
        storeShared (field.modifiedNs, value.modifiedNs);
        storeShared (field.changedNs, value.changedNs);
        storeShared (field.valid, value.valid);
    }

    FileStamp loadSharedStamp (const FileStamp& field) noexcept
    {
        FileStamp value;
        value.device = loadShared (field.device);
        value.inode = loadShared (field.inode);
        value.size = loadShared (field.size);
        value.modifiedNs = loadShared (field.modifiedNs);
        value.changedNs = loadShared (field.changedNs);
        value.valid = loadShared (field.valid);
        return value;
    }

    //==================================================================================================================
    // The slot's path: a juce::String is one pointer to reference-counted text. The audio thread exchanges that
    // pointer atomically at acquire while the streamer thread may be taking a counted copy of it; the text the
    // audio thread takes out goes to the release ring, so it stays alive until the streamer thread itself drops it.

    static_assert (std::is_standard_layout<juce::String>::value && sizeof (juce::String) == sizeof (char*),
                   "juce::String must be a single text pointer");
    static_assert (std::is_same<juce::String::CharPointerType, juce::CharPointer_UTF8>::value,
                   "juce::String must hold UTF-8 text");

    /** The text pointer inside a String (its only member, so the two are pointer-interconvertible). */
    char** textWord (juce::String& s) noexcept { return reinterpret_cast<char**> (&s); }

    /** Streamer thread: a counted copy of a path that the audio thread may replace at any moment. */
    juce::String copySharedPath (juce::String& shared) noexcept
    {
        juce::String view;
        char* const emptyText = *textWord (view);
       #if defined (__GNUC__) || defined (__clang__)
        *textWord (view) = __atomic_load_n (textWord (shared), __ATOMIC_ACQUIRE);
       #else
        *textWord (view) = *textWord (shared);
       #endif
        juce::String copy (view); // takes its own reference to the text
        *textWord (view) = emptyText; // the view never owned a reference
        return copy;
    }

    /** Audio thread: puts the text of incoming into shared and leaves the replaced text in incoming. */
    void exchangeSharedPath (juce::String& shared, juce::String& incoming) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        *textWord (incoming) = __atomic_exchange_n (textWord (shared), *textWord (incoming), __ATOMIC_ACQ_REL);
       #else
        shared.swapWith (incoming);
       #endif
    }

    //==================================================================================================================
    // Counters with a single writing thread: a relaxed load and store, no read-modify-write.

    template <typename T>
    void bump (std::atomic<T>& counter, T amount) noexcept
    {
        counter.store (counter.load (std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }

    /** CPU time the calling thread has used, in nanoseconds (0 where the platform has no per-thread clock). */
    juce::int64 threadCpuNow() noexcept
    {
       #if KELVO_HAS_THREAD_CPU_CLOCK
        timespec t {};
        if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) == 0)
            return (juce::int64) t.tv_sec * 1000000000 + (juce::int64) t.tv_nsec;
       #endif
        return 0;
    }

    //==================================================================================================================
    /** A read of one call stops after this many frames, so that one stream cannot hold up the others in a pass. */
    constexpr juce::int64 maxFramesPerFill = 131072;
    /** Extra read-ahead once the voice reads from the ring, so a stream holds more than the minimum ahead. */
    constexpr juce::int64 extraAheadOnceStreaming = 131072;
    /** The writer stays this many frames short of a full ring, so it never overwrites the frames just below the
        voice's position (its interpolation taps look one frame back). */
    constexpr juce::int64 ringGuardFrames = 8;
    /** Below this much work a stream that still holds a quarter of its read-ahead is left for a later pass, so that
        reads are not split into many small ones. That holds for a voice still in its preloaded head too, once the
        first fill is done: topped up on every pass as it creeps on, its stream would be read in slivers of one
        pass's progress (a few hundred frames each), hundreds of reads per second of every sounding note. */
    constexpr juce::int64 minReadChunk = 32768;
    /** Seconds of read-ahead for a stream the voice mixes (scaled by the playback rate, at most 5 x). */
    constexpr double activeAheadSeconds = 0.6;
    /** The share of that read-ahead a stream the voice does not mix gets. */
    constexpr double inactiveAheadShare = 0.25;
    /** Offline rendering: frames a stream must hold beyond what its voice reads, for the interpolation taps. */
    constexpr juce::int64 offlineMarginFrames = 16;
    /** Offline rendering waits for the streams in steps of this many milliseconds, waking the streamer at each. */
    constexpr int offlineWaitStepMs = 5;
    /** The longest an offline wait goes on, by the clock however long its steps take on a busy machine: a healthy
        streamer fills a block's worth in milliseconds, so one that has not after this is stuck (a file that does not
        answer), and the render goes on with what the streams hold rather than hang with it. */
    constexpr double offlineWaitLimitMs = 2000.0;
    /** How far the streamer fills a stream at its current read position (see fillStream): ahead is the read-ahead,
        target the frame it reads up to when it reads at all, end the frame it never reads beyond (the file's length,
        or less for a voice that will have faded out sooner). */
    struct FillWindow
    {
        juce::int64 ahead, target, end;
    };

    /** Frames the streamer reads beyond the end a voice announced, as a share of the read-ahead: a quarter. The voice
        may change its mind (pressing the pedal again during a release catches the note), and it then still holds as
        much as a stream that the streamer tops up at its low-water mark (see fillIsDue). */
    constexpr juce::int64 playableEndCushionDivisor = 4;

    /** Where the streamer stops for a voice that said where its reading ends (the file's end otherwise). */
    juce::int64 streamEnd (juce::int64 length, juce::int64 playableEnd, juce::int64 ahead) noexcept
    {
        const auto cushion = ahead / playableEndCushionDivisor;

        if (playableEnd >= length || playableEnd > length - cushion)
            return length;

        return std::max<juce::int64> (0, playableEnd) + cushion;
    }

    FillWindow fillWindow (juce::int64 readPos, juce::int64 startPos, double rate, bool isActive, double hostRate,
                           juce::int64 length, juce::int64 playableEnd) noexcept
    {
        // Read-ahead: 0.6 s of source (a quarter of that for a microphone the voice does not mix), scaled by the
        // playback rate (twice the rate, at most 5x).
        const auto rateFactor = rate > 0.0 ? std::min (2.0 * rate, 5.0) : 5.0;
        const auto share = (float) ((isActive ? 1.0 : inactiveAheadShare) * activeAheadSeconds); // single precision
        const auto ahead = (juce::int64) ((double) share * (rateFactor * hostRate));
        const auto end = streamEnd (length, playableEnd, ahead);

        const auto target = std::min ({ readPos + ahead + (readPos > startPos ? extraAheadOnceStreaming : 0),
                                        readPos + StreamSlot::ringFrames - ringGuardFrames,
                                        end });
        return { ahead, target, end };
    }

    /** Whether fillStream reads a stream whose writer stands at writePos: always for the first fill after the
        acquire, while the voice is in its head (including the rest of a first fill that the per-call limit cut
        short), and near the file's end; otherwise once a whole chunk is due or the stream holds no more than a
        quarter of its read-ahead beyond the voice (frames of the head count, as the voice plays them first). */
    bool fillIsDue (const FillWindow& window, juce::int64 writePos, juce::int64 readPos, juce::int64 startPos,
                    juce::int64 length, bool goesOnWithCutShortFill) noexcept
    {
        return (readPos <= startPos && (writePos == startPos || goesOnWithCutShortFill))
            || window.target - writePos >= minReadChunk
            || window.target >= length
            || writePos - readPos <= window.ahead / 4;
    }

    /** The frame up to which the streamer is sure to fill a stream while the voice stays at readPos: below it,
        fillStream always decides to read (and then reads up to the window's target). Past it a stream may be left
        as it is for a later pass, so an offline wait for more could only time out. */
    juce::int64 sureFillEnd (const FillWindow& window, juce::int64 readPos, juce::int64 length) noexcept
    {
        if (window.target >= length)
            return window.target;

        return std::max (window.target - minReadChunk, readPos + window.ahead / 4);
    }

    /** The frame a slot's voice reads next, for the offline wait. Once the voice reads its ring, readPos (stored by
        the voice after each render call) says it; before, readPos may still be startPos from the acquire while the
        voice plays its head further back, which the engine's voiceFrame tells. */
    juce::int64 voiceReadsFrom (const StreamSlot& slot, juce::int64 readPos) noexcept
    {
        return readPos > slot.startPos ? readPos : std::min (readPos, slot.voiceFrame);
    }

    /** The frames a stream can deliver: its file's length, or less once the file was found cut short. */
    juce::int64 streamLength (const StreamSlot& slot) noexcept
    {
        return std::min (loadShared (slot.length), slot.dataEnd.load());
    }

    /** A float is NaN or infinite when its exponent bits are all set; tested on the bits so that no compiler
        setting can fold the test away. */
    bool isNonFinite (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return (bits & 0x7f800000u) == 0x7f800000u;
    }

    /** How a read with a streaming reader was cut off, if it was: what the reader delivered from then on is its
        decoder's filler (zeros, as JUCE's readers give for bytes their stream does not), never the file's frames. */
    enum class ReadCut
    {
        none,
        fileCutShort, // the file was found shorter than when it was opened: its data is gone
        stopped       // the stream stopped reading on its thread's exit request (see SampleFileStream)
    };

    ReadCut readCutOf (const juce::AudioFormatReader& reader) noexcept
    {
        const auto* file = sampleFileStreamOf (reader);

        if (file == nullptr)
            return ReadCut::none;

        return file->wasCutShort() ? ReadCut::fileCutShort : file->wasStopped() ? ReadCut::stopped : ReadCut::none;
    }

    /** Commits n frames written at w into a stream of the given generation: advances writePos from w to w + n, unless
        the slot changed hands meanwhile. A slot re-initialised has another writePos and the swap fails; one handed out
        between the check and the swap gets its writePos back (unless it was re-initialised once more). False when the
        frames were not committed, and the fill must stop. */
    bool commitFrames (StreamSlot& slot, int generation, juce::int64 w, int n) noexcept
    {
        const auto stillOurs = [&slot, generation] { return slot.generation.load() == generation && ! slot.released.load(); };

        if (! stillOurs())
            return false;

        auto expected = w;

        if (! slot.writePos.compare_exchange_strong (expected, w + n))
            return false;

        if (! stillOurs())
        {
            auto committed = w + n;
            slot.writePos.compare_exchange_strong (committed, w);
            return false;
        }

        return true;
    }

    /** Ring entry of a free-running release counter. */
    constexpr juce::uint32 releaseRingMask = DiskStreamer::releaseRingSize - 1;
    static_assert ((DiskStreamer::releaseRingSize & (DiskStreamer::releaseRingSize - 1)) == 0, "ring size must be a power of two");
}

//======================================================================================================================
int clearNonFiniteSamples (float* samples, int numSamples) noexcept
{
    int cleared = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        if (isNonFinite (samples[i]))
        {
            samples[i] = 0.0f;
            ++cleared;
        }
    }

    return cleared;
}

//======================================================================================================================
float* StreamSlot::ring (int channel) noexcept
{
    return reinterpret_cast<float*> (reinterpret_cast<char*> (this) + slotHeaderBytes) + (size_t) channel * (size_t) ringFrames;
}

float StreamSlot::readFrame (int channel, juce::int64 p, juce::int64 loadedWritePos) noexcept
{
    auto& fade = underrunFade[(size_t) channel];
    auto& last = lastSample[(size_t) channel];

    if (p < loadedWritePos)
    {
        auto value = ring (channel)[p & ringMask];

        if (fade >= 1)
        {
            // Recovering from an underrun: glide from the last value taken towards the stream over 256 reads.
            value = last + (1.0f - (float) fade / (float) underrunFadeFrames) * (value - last);
            --fade;
        }

        last = value;
        return value;
    }

    // Not streamed yet: fade the last value taken to silence over 256 frames; the fade back in starts when the
    // data arrives. The last value stays as it was, so the fade-out does not compound.
    fade = underrunFadeFrames;
    underrunReads.fetch_add (1, std::memory_order_relaxed);
    const auto framesShort = std::min<juce::int64> (p - loadedWritePos + 1, underrunFadeFrames);
    return last * (1.0f - (float) framesShort / (float) underrunFadeFrames);
}

juce::uint64 DiskStreamer::countUnderrunReads() const noexcept
{
    juce::uint64 total = 0;
    for (const auto& slot : state->slots)
        if (slot != nullptr)
            total += slot->underrunReads.load (std::memory_order_relaxed);
    return total;
}

DiskStreamer::Counts DiskStreamer::getCounts() const noexcept
{
    const auto& st = *state;
    Counts counts;
    counts.readerCalls = st.readerCalls.load (std::memory_order_relaxed);
    counts.seeks = st.readerSeeks.load (std::memory_order_relaxed);
    counts.framesDecoded = st.framesDecoded.load (std::memory_order_relaxed);
    counts.framesPlayed = framesPlayed.load (std::memory_order_relaxed);
    counts.threadCpuNanos = st.threadCpuNanos.load (std::memory_order_relaxed);
    counts.framesServed = st.framesServed.load (std::memory_order_relaxed);
    counts.cacheHits = st.cacheHits.load (std::memory_order_relaxed);
    counts.cacheMisses = st.cacheMisses.load (std::memory_order_relaxed);
    counts.cacheBytes = st.cacheBytes.load (std::memory_order_relaxed);
    counts.cachePeakBytes = st.cachePeakBytes.load (std::memory_order_relaxed);
    counts.byteChecks = st.byteChecks.load (std::memory_order_relaxed);
    return counts;
}

double DiskStreamer::getSampleRate() const noexcept
{
    return loadShared (state->sampleRate);
}

//======================================================================================================================
DiskStreamer::StreamerThread::StreamerThread (std::function<void()> body)
    : juce::Thread ("KelvoStreamer"), function (std::move (body)) {}

void DiskStreamer::StreamerThread::run()
{
    // The body holds the state the thread works in: it goes when the body ends, so that a thread left behind by its
    // streamer frees that state itself once the streamer has let go of it.
    std::function<void()> body;
    body.swap (function);

    if (body)
        body();
}

void DiskStreamer::SlotDeleter::operator() (StreamSlot* slot) const noexcept
{
    if (slot == nullptr)
        return;

    slot->~StreamSlot();
    freeSlotBlock (slot);
}

namespace
{
    /** Streamer threads that their streamers stopped waiting for (see DiskStreamer::stop), held until they end: each
        stop and prepare deletes those that have. Never destroyed, since deleting a thread that still runs waits for
        it without limit. */
    struct StreamerThreadsLeftBehind
    {
        std::mutex lock;
        std::vector<std::unique_ptr<juce::Thread>> threads;
    };

    /** Made with the first thread left behind, once the module is kept loaded for it; null until then, so that a
        plug-in whose streamers all stopped in time allocates nothing here (its module may be unloaded, and a block
        only its own memory pointed at would be a leak). */
    std::atomic<StreamerThreadsLeftBehind*> streamerThreadsLeftBehind { nullptr };

    /** Host's preparing thread, after keepModuleLoaded: holds a thread that is still running until it ends. */
    void holdStreamerThreadLeftBehind (std::unique_ptr<juce::Thread> thread)
    {
        static auto* const made = new StreamerThreadsLeftBehind();
        streamerThreadsLeftBehind.store (made, std::memory_order_release);
        const std::lock_guard<std::mutex> guard (made->lock);
        made->threads.push_back (std::move (thread));
    }

    /** Host's preparing thread. */
    void deleteStreamerThreadsThatEnded()
    {
        auto* const left = streamerThreadsLeftBehind.load (std::memory_order_acquire);
        if (left == nullptr)
            return;
        const std::lock_guard<std::mutex> guard (left->lock);
        left->threads.erase (std::remove_if (left->threads.begin(), left->threads.end(),
                                             [] (const auto& t) { return ! t->isThreadRunning(); }),
                             left->threads.end());
    }

    template <typename T>
    void carryOver (std::atomic<T>& to, const std::atomic<T>& from) noexcept
    {
        to.store (from.load (std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

//======================================================================================================================
DiskStreamer::State::State (std::shared_ptr<std::atomic<int>> sampleSetIdOfStreamer, const State* leftBehind)
    : streamerSampleSetId (std::move (sampleSetIdOfStreamer))
{
    formatManager.registerBasicFormats();

    if (leftBehind == nullptr)
        return;

    // The figures go on from the old state's; its thread, should it wake, counts on in its own.
    carryOver (blockCacheOn, leftBehind->blockCacheOn);
    carryOver (readerCalls, leftBehind->readerCalls);
    carryOver (readerSeeks, leftBehind->readerSeeks);
    carryOver (framesDecoded, leftBehind->framesDecoded);
    carryOver (threadCpuNanos, leftBehind->threadCpuNanos);
    carryOver (framesServed, leftBehind->framesServed);
    carryOver (cacheHits, leftBehind->cacheHits);
    carryOver (cacheMisses, leftBehind->cacheMisses);
    carryOver (cachePeakBytes, leftBehind->cachePeakBytes);
    carryOver (byteChecks, leftBehind->byteChecks);
}

//======================================================================================================================
DiskStreamer::DiskStreamer() = default;

DiskStreamer::~DiskStreamer()
{
    stop();
    // The state goes with the streamer (ring strings, cache with its readers, format manager, free stack, slots),
    // unless a thread left behind still holds it.
}

void DiskStreamer::prepare (double newSampleRate)
{
    deleteStreamerThreadsThatEnded();

    if (threadLeftBehind)
    {
        // The old thread may wake in its state at any time: the new one gets a state of its own. The voices gave
        // their old slots back before this (see slotsReplacedAtNextPrepare).
        state = std::make_shared<State> (sharedSampleSetId, state.get());
        threadLeftBehind = false;
    }

    auto& st = *state;
    // The streamer thread reads the rate for its read-ahead while a host may prepare again.
    storeShared (st.sampleRate, newSampleRate);

    if (st.slots.empty())
    {
        st.freeStack.assign ((size_t) numSlots, 0);
        st.slots.reserve ((size_t) numSlots);

        for (int i = 0; i < numSlots; ++i)
        {
            void* block = allocateSlotBlock();

            if (block == nullptr)
            {
                // Out of address space: the voices get fewer streams (a voice without one plays its preloaded
                // head only), and everything else keeps working.
                DBG ("DiskStreamer: could only allocate " << i << " of " << numSlots << " stream slots");
                jassertfalse;
                break;
            }

            auto* slot = new (block) StreamSlot();
            slot->index = i;
            st.slots.emplace_back (slot);
            st.freeStack[(size_t) i] = i;
        }

        st.freeCount.store ((int) st.slots.size());
        st.readerCache.resize ((size_t) readerCacheSize);
        st.streamFiles.resize ((size_t) numSlots);
        st.decodeBuffer.resize (2 * (size_t) DecodedBlockCache::blockFrames);
        st.restamps.resize ((size_t) restampCapacity);
    }

    if (thread == nullptr)
    {
        st.exitFlag.store (false);
        thread = std::make_unique<StreamerThread> ([held = state] { held->serviceStreams(); });
    }

    if (! thread->isThreadRunning())
        thread->startThread (juce::Thread::Priority::high);
}

void DiskStreamer::stop()
{
    deleteStreamerThreadsThatEnded();

    if (thread != nullptr)
    {
        state->exitFlag.store (true);
        state->wakeEvent.signal();
        // Not stopThread with a time-out: past it, JUCE kills the thread by force wherever it is (holding a lock, or
        // reading into memory that would then be freed under it).
        thread->signalThreadShouldExit();

        if (! thread->waitForThreadToExit (stopTimeoutMs))
        {
            // Still running (most likely in a read that does not answer). The thread keeps its state (its body holds
            // it) and ends on its own; the host's unloading of the plug-in must not pull its code from under it.
            threadLeftBehind = true;
            const bool kept = keepModuleLoaded();
            juce::Logger::writeToLog ("Kelvo: the disk streamer's thread did not stop within " + juce::String (stopTimeoutMs)
                                      + " ms; it is left to end on its own, and the streamer starts anew at the next "
                                      + "prepare" + moduleNotKeptNote (kept));
            holdStreamerThreadLeftBehind (std::move (thread));
        }

        thread.reset();
    }

    if (threadLeftBehind)
        return; // the state is the old thread's: nothing in it is touched here

    auto& st = *state;

    for (auto& entry : st.readerCache)
    {
        entry.reader.reset();
        entry.path = {};
        entry.identity = {};
    }

    // The decoded blocks go with the readers; streams look their files up again at their next fill, and keep what
    // they read to compare a file that took the old one's place with.
    st.blockCache.clear();
    for (auto& file : st.streamFiles)
    {
        file.lookAgain = file.generation != 0;
        file.fileNumber = -1;
    }
    st.contentCheck.close();
    st.cacheBytes.store (0, std::memory_order_relaxed);

   #if defined (__GLIBC__)
    // The blocks were allocated on the streamer thread, in an arena of its own that the C library keeps when they
    // are freed: give those pages back, or a host that releases and prepares again holds the old blocks' memory
    // beside the new ones.
    malloc_trim (0);
   #endif
}

bool DiskStreamer::isThreadRunning() const
{
    return thread != nullptr && thread->isThreadRunning();
}

//======================================================================================================================
bool DiskStreamer::waitForStreams (int numSamples, int blocksAhead) noexcept
{
    auto& st = *state;

    if (st.slots.empty())
        return true;

    const double hostRate = loadShared (st.sampleRate);
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // The host may switch to real time during the wait (setNonRealtime, from its own thread): the flag is read again
    // at every step, and the block then renders with what the streams hold.
    while (offline.load (std::memory_order_relaxed))
    {
        const int setId = sampleSetId.load();
        bool allReady = true;

        for (auto& s : st.slots)
        {
            auto& slot = *s;

            const auto length = streamLength (slot);

            if (slot.released.load() || slot.sampleSetId != setId || length <= 0)
                continue;

            // The next blocks from the voice's frame at its real rate (a voice still in its head may need nothing
            // yet), but no further than the streamer is sure to read ahead.
            const auto r = slot.readPos.load();
            const auto from = voiceReadsFrom (slot, r);
            const auto wanted = (juce::int64) std::min ((double) StreamSlot::ringFrames,
                                                        std::ceil ((double) blocksAhead * std::max (0.0, slot.readRate) * numSamples));
            const auto window = fillWindow (r, slot.startPos, slot.rate, slot.active.load(), hostRate, length,
                                            slot.playableEnd.load());
            const auto goal = std::min ({ from + wanted + offlineMarginFrames, sureFillEnd (window, r, length), length });

            if (slot.writePos.load() < goal)
            {
                slot.needsFill.store (true);
                allReady = false;
            }
        }

        if (allReady)
            return true;

        if (juce::Time::getMillisecondCounterHiRes() - start >= offlineWaitLimitMs)
        {
            offlineWaitTimeouts.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        st.wakeEvent.signal();
        juce::Thread::sleep (offlineWaitStepMs);
    }

    return true;
}

int DiskStreamer::offlineRenderableSamples (int maxSamples) const noexcept
{
    if (maxSamples <= 1)
        return 1;

    const auto& st = *state;
    const double hostRate = loadShared (st.sampleRate);
    const int setId = sampleSetId.load();
    double samples = (double) maxSamples;

    for (auto& s : st.slots)
    {
        auto& slot = *s;

        const auto length = streamLength (slot);

        if (slot.released.load() || slot.sampleSetId != setId || length <= 0 || slot.readRate <= 0.0)
            continue;

        const auto r = slot.readPos.load();
        const auto window = fillWindow (r, slot.startPos, slot.rate, slot.active.load(), hostRate, length,
                                        slot.playableEnd.load());
        const auto end = sureFillEnd (window, r, length);

        if (end >= length)
            continue; // the rest of the file is on its way (or the file ended early); the voice ends there

        // The voice's taps reach two frames past its position, and its position moves readRate per sample.
        const auto from = voiceReadsFrom (slot, r);
        samples = std::min (samples, std::floor ((double) (end - from - offlineMarginFrames) / slot.readRate));
    }

    return (int) juce::jlimit (1.0, (double) maxSamples, samples);
}

void DiskStreamer::setVoiceReading (StreamSlot* slot, juce::int64 frame, double framesPerSample) noexcept
{
    if (slot == nullptr)
        return;

    slot->voiceFrame = frame;
    slot->readRate = framesPerSample;
}

//======================================================================================================================
StreamSlot* DiskStreamer::acquireStream (const StreamSource& source, juce::int64 preloadFrames, int setId, double rate) noexcept
{
    auto& st = *state;

    // Pop a free slot.
    int n = st.freeCount.load();

    do
    {
        if (n < 1)
            return nullptr;
    }
    while (! st.freeCount.compare_exchange_weak (n, n - 1));

    auto& slot = *st.slots[(size_t) st.freeStack[(size_t) (n - 1)]];

    // Swap the new path in (a counted reference, no allocation) and take the old one out.
    juce::String replaced (source.path);
    exchangeSharedPath (slot.path, replaced);

    // The old path goes to the streamer thread, which may still be copying it. Only when the ring is full is it
    // dropped here (that frees its text if nothing else refers to it).
    const auto w = st.releaseWrite.load (std::memory_order_relaxed);

    if (w - st.releaseRead.load (std::memory_order_acquire) < (juce::uint32) releaseRingSize)
    {
        st.releaseRing[w & releaseRingMask].swapWith (replaced);
        st.releaseWrite.store (w + 1, std::memory_order_release);
    }

    const auto start = std::max<juce::int64> (preloadFrames - 4, 0);

    storeShared (slot.sourceRate, source.sourceRate);
    storeShared (slot.numChannels, source.numChannels);
    storeShared (slot.length, source.length);
    storeShared (slot.rate, rate);
    slot.readRate = rate;
    slot.voiceFrame = start;
    storeShared (slot.startPos, start);
    storeShared (slot.sampleSetId, setId);
    storeSharedStamp (slot.content, source.content);
    storeShared (slot.digest.bytes, source.digest.bytes);
    storeShared (slot.digest.hash, source.digest.hash);
    slot.writePos.store (start);
    slot.readPos.store (start);
    slot.playableEnd.store (StreamSlot::noEnd);
    slot.dataEnd.store (StreamSlot::noEnd);
    slot.lastSample = { 0.0f, 0.0f };
    slot.underrunFade = { 0, 0 };
    slot.playedTo = std::max<juce::int64> (preloadFrames, 0);

    // Last: a new generation, then the slot goes live. A fill that started earlier sees the new generation (or
    // the slot still released) and drops what it read.
    slot.generation.fetch_add (1);
    slot.needsFill.store (true);
    slot.released.store (false);
    return &slot;
}

void DiskStreamer::releaseStream (StreamSlot* slot) noexcept
{
    if (slot == nullptr || slot->released.exchange (true))
        return;

    auto& st = *state;
    int n = st.freeCount.load();

    do
    {
        if (n >= numSlots)
            return;

        st.freeStack[(size_t) n] = slot->index;
    }
    while (! st.freeCount.compare_exchange_weak (n, n + 1));
}

void DiskStreamer::markActive (StreamSlot* slot, bool isActive) noexcept
{
    if (slot == nullptr)
        return;

    slot->active.store (isActive);
    slot->needsFill.store (true);

    // Frames from the head on come from the ring; a microphone the voice does not mix took none of them.
    const auto reached = slot->readPos.load (std::memory_order_relaxed);

    if (reached > slot->playedTo)
    {
        if (isActive)
            bump (framesPlayed, (juce::uint64) (reached - slot->playedTo));

        slot->playedTo = reached;
    }
}

void DiskStreamer::setPlayableEnd (StreamSlot* slot, juce::int64 frame) noexcept
{
    if (slot != nullptr)
        slot->playableEnd.store (frame, std::memory_order_relaxed);
}

//======================================================================================================================
void DiskStreamer::State::serviceStreams()
{
    struct WorkItem
    {
        StreamSlot* slot;
        juce::int64 sortValue;
    };

    std::vector<WorkItem> work;
    work.reserve ((size_t) numSlots);

    constexpr auto notYetInRing = std::numeric_limits<juce::int64>::max();
    constexpr auto notMixed = std::numeric_limits<juce::int64>::max() - 1;

    // The streams go on after a stop, and a voice plays what they hold after the host prepares again: a read cut off
    // by the stop would leave its decoder's filler in them. The stop bounds its own wait instead, and a thread stuck in
    // a read is left with a state of its own (see DiskStreamer::stop).
    const ReadsNeverStop readsGoOn;

    // CPU time of earlier streamer threads, to which this one adds its own at the end of every pass.
    const auto cpuBefore = threadCpuNanos.load (std::memory_order_relaxed);
    const auto cpuStart = threadCpuNow();

    int waitMs = wakeIntervalMs;

    while (! exitFlag.load())
    {
        wakeEvent.wait (waitMs);

        if (exitFlag.load())
            break;

        // Drop the paths the audio thread replaced since the last pass.
        const auto written = releaseWrite.load (std::memory_order_acquire);

        for (auto i = releaseRead.load (std::memory_order_relaxed); i != written; ++i)
            releaseRing[i & releaseRingMask] = juce::String();

        releaseRead.store (written, std::memory_order_release);

        const int setId = streamerSampleSetId->load();
        work.clear();

        for (auto& s : slots)
        {
            auto& slot = *s;

            if (slot.released.load() || ! slot.needsFill.load() || loadShared (slot.sampleSetId) != setId)
                continue;

            const auto readPos = slot.readPos.load();
            juce::int64 sortValue = notMixed;

            if (slot.active.load())
                sortValue = readPos > loadShared (slot.startPos) ? slot.writePos.load() - readPos : notYetInRing;

            work.push_back ({ &slot, sortValue });
        }

        // The emptiest streams whose voices already read from the ring first, then streams of microphones the
        // voice does not mix, last those whose voices still play their heads.
        std::sort (work.begin(), work.end(), [] (const WorkItem& a, const WorkItem& b) { return a.sortValue < b.sortValue; });

        const auto servedBefore = framesServed.load (std::memory_order_relaxed);

        for (auto& item : work)
        {
            if (exitFlag.load())
                break;

            auto& slot = *item.slot;
            slot.needsFill.store (false);

            if (! slot.released.load() && loadShared (slot.sampleSetId) == setId)
                fillStream (slot);
        }

        waitMs = framesServed.load (std::memory_order_relaxed) == servedBefore ? idleWakeIntervalMs : wakeIntervalMs;
        const auto held = (juce::uint64) blockCache.getBytesHeld();
        cacheBytes.store (held, std::memory_order_relaxed);
        if (held > cachePeakBytes.load (std::memory_order_relaxed))
            cachePeakBytes.store (held, std::memory_order_relaxed);
        threadCpuNanos.store (cpuBefore + threadCpuNow() - cpuStart, std::memory_order_relaxed);
    }
}

void DiskStreamer::State::fillStream (StreamSlot& slot)
{
    const int g = slot.generation.load();
    const auto path = copySharedPath (slot.path);
    const int channels = loadShared (slot.numChannels);
    const auto length = streamLength (slot);

    const auto stillOurs = [&slot, g] { return slot.generation.load() == g && ! slot.released.load(); };

    if (! stillOurs() || length <= 0)
        return;

    auto w = slot.writePos.load();

    if (w >= length)
        return;

    const auto r = slot.readPos.load();
    const auto startPos = loadShared (slot.startPos);
    const auto rate = loadShared (slot.rate);
    const bool isActive = slot.active.load();

    const auto window = fillWindow (r, startPos, rate, isActive, loadShared (sampleRate), length, slot.playableEnd.load());
    const auto ahead = window.ahead;
    const auto target = window.target;

    if (w >= target)
    {
        // Nothing to read: the read-ahead does not yet reach beyond the data (a voice early in a long head), or the
        // stream holds all its voice can still play. No reader is looked up for it.
        slot.cutShortGeneration = 0;
        return;
    }

    if (! fillIsDue (window, w, r, startPos, length, slot.cutShortGeneration == g))
        return; // enough buffered for now

    auto& file = streamFileOf (slot, g, path);

    // A file that is not there, not readable audio, or no longer the one the voice's head came from when the stream
    // first reads it: nothing beyond the head belongs to this note. The stream ends there, as a file cut short ends.
    if (! file.foundAtFirstFill)
    {
        endStreamAt (slot, g, w);
        slot.cutShortGeneration = 0;
        return;
    }

    // Through the cache (the stream's content has a number there); straight from the decoder when it is off.
    if (blockCacheOn.load (std::memory_order_relaxed) && file.fileNumber >= 0 && w >= startPos)
    {
        if (! fillFromBlocks (slot, g, path, channels, target, w, file))
            return;
    }
    else if (! fillFromReader (slot, g, path, channels, target, w, file))
    {
        return;
    }

    slot.cutShortGeneration = w < target ? g : 0;

    if (w < std::min (slot.readPos.load() + ahead, window.end))
        slot.needsFill.store (true);
}

bool DiskStreamer::State::fillFromReader (StreamSlot& slot, int g, const juce::String& path, int channels, juce::int64 target,
                                          juce::int64& w, StreamFile& file)
{
    const auto stillOurs = [&slot, g] { return slot.generation.load() == g && ! slot.released.load(); };

    auto* reader = getReader (path, slot, g, w, file);

    if (reader == nullptr)
    {
        // Gone, unreadable, or holding other content now: the stream ends where it stands, for good. A stop of the
        // streamer never brings this about: its thread's reads, those of an open (the file's header) among them, go
        // on through the stop (ReadsNeverStop, see serviceStreams). Only a read with a reader already had is guarded
        // against being cut by a stop anyway (abandonCutRead); were an open's read cut, the stream would end here.
        endStreamAt (slot, g, w);
        return false;
    }

    if (! stillOurs())
        return false;

    juce::int64 framesRead = 0;

    while (w < target)
    {
        const auto pos = (int) (w & StreamSlot::ringMask);
        const auto n = (int) std::min ({ (juce::int64) StreamSlot::ringFrames - pos, target - w, maxFramesPerFill - framesRead });

        if (n <= 0)
            break;

        float* dest[2] = { slot.ring (0) + pos, channels >= 2 ? slot.ring (1) + pos : nullptr };
        countRead (w, n);
        const bool readOk = reader->read (dest, 2, w, n);

        if (const auto cut = readCutOf (*reader); cut != ReadCut::none)
        {
            abandonCutRead (slot, g, w, cut == ReadCut::fileCutShort);
            return false;
        }

        if (! readStillHolds (slot, g, w, *reader, file))
            return false;

        if (! readOk)
        {
            // A failed read may have left part of the stretch unwritten (stale data of an earlier stream in this
            // slot) or holding raw integers. Commit silence instead: the voice fades rather than playing garbage.
            juce::FloatVectorOperations::clear (slot.ring (0) + pos, n);
            juce::FloatVectorOperations::clear (slot.ring (1) + pos, n);
        }
        else
        {
            // A NaN or infinity in the file becomes a silent sample here, before the voice can take it. Only files
            // of floating-point samples can hold one: integers converted to floats are always finite, and the pass
            // over every decoded sample is then saved.
            const bool mayHoldNonFinite = reader->usesFloatingPointData;

            if (mayHoldNonFinite)
                clearNonFiniteSamples (slot.ring (0) + pos, n);

            if (channels < 2)
                juce::FloatVectorOperations::copy (slot.ring (1) + pos, slot.ring (0) + pos, n);
            else if (mayHoldNonFinite)
                clearNonFiniteSamples (slot.ring (1) + pos, n);
        }

        if (! commitFrames (slot, g, w, n))
            return false;

        bump (framesServed, (juce::uint64) n);
        w += n;
        framesRead += n;

        if (framesRead >= maxFramesPerFill)
            break;
    }

    return true;
}

bool DiskStreamer::State::fillFromBlocks (StreamSlot& slot, int g, const juce::String& path, int channels, juce::int64 target,
                                          juce::int64& w, StreamFile& file)
{
    const auto stillOurs = [&slot, g] { return slot.generation.load() == g && ! slot.released.load(); };

    // Blocks count from the frame where the streams of this file begin, so a note's first fill starts on one; they
    // end at the file's length as the library scan found it (a stream cut short ends earlier, through its target).
    const auto origin = loadShared (slot.startPos);
    const auto fileLength = loadShared (slot.length);
    const int kept = channels >= 2 ? 2 : 1;
    constexpr auto blockFrames = (juce::int64) DecodedBlockCache::blockFrames;
    // Tells this stream from every other (and from this slot's earlier streams) to the cache.
    const auto stream = ((juce::int64) g << 8) | (juce::int64) slot.index;
    static_assert (numSlots <= 256, "a slot's number must fit below the generation");
    juce::int64 served = 0;

    while (w < target && served < maxFramesPerFill)
    {
        const auto number = (w - origin) / blockFrames;
        const auto blockStart = origin + number * blockFrames;
        const auto blockLength = (int) std::min (blockFrames, fileLength - blockStart);

        if (blockLength <= 0 || ! stillOurs())
            return false; // the slot was handed out again meanwhile
        const DecodedBlockCache::Key key { file.fileNumber, kept, origin, number };

        // The block's frames this fill takes: a block is decoded only as far as a fill needs it, and a later fill
        // that needs more of it decodes only the rest (the decoder goes on where it stopped).
        const auto upTo = std::min ({ blockStart + blockLength, target, w + (maxFramesPerFill - served) });
        const auto wanted = (int) (upTo - blockStart);

        const auto* block = blockCache.find (key, wanted, stream);
        bool silent = false;

        if (block != nullptr)
        {
            bump (cacheHits, (juce::uint64) 1);
        }
        else
        {
            bump (cacheMisses, (juce::uint64) 1);
            // The frames of the block that an earlier fill decoded already.
            const auto* held = blockCache.peek (key);
            auto have = held != nullptr ? std::min (held->frames, wanted) : 0;
            auto* reader = getReader (path, slot, g, blockStart + have, file);

            if (reader == nullptr)
            {
                endStreamAt (slot, g, w); // as in fillFromReader, for good (an open a stop cuts is not guarded)
                return false;
            }

            if (! stillOurs())
                return false;

            int* dest[2] = { decodeBuffer.data(), kept == 2 ? decodeBuffer.data() + blockFrames : nullptr };

            if (have > 0)
                DecodedBlockCache::copyOutIntegers (*held, have, dest[0], dest[1]);

            int* rest[2] = { dest[0] + have, dest[1] != nullptr ? dest[1] + have : nullptr };
            countRead (blockStart + have, wanted - have);
            const bool readOk = reader->read (rest, 2, blockStart + have, wanted - have, false);

            if (const auto cut = readCutOf (*reader); cut != ReadCut::none)
            {
                abandonCutRead (slot, g, w, cut == ReadCut::fileCutShort); // nothing of it is kept in the cache either
                return false;
            }

            // Only frames of the stream's content are played or kept: the reader's file may have been written since
            // it was opened.
            if (! readStillHolds (slot, g, w, *reader, file))
                return false;

            if (! readOk)
            {
                silent = true; // as in fillFromReader: silence, and nothing kept
            }
            else
            {
                if (reader->usesFloatingPointData)
                    for (int c = 0; c < kept; ++c)
                        clearNonFiniteSamples (reinterpret_cast<float*> (rest[c]), wanted - have);

                block = blockCache.insert (key, dest, kept, wanted, reader->usesFloatingPointData, stream);

                if (block == nullptr)
                {
                    DecodedBlockCache::pack (uncachedBlock, dest, kept, wanted, reader->usesFloatingPointData);
                    block = &uncachedBlock.block;
                }
            }
        }

        // Those frames, in pieces that end at the ring's wrap, each committed as written.

        while (w < upTo)
        {
            const auto pos = (int) (w & StreamSlot::ringMask);
            const auto n = (int) std::min ((juce::int64) StreamSlot::ringFrames - pos, upTo - w);

            if (silent)
            {
                juce::FloatVectorOperations::clear (slot.ring (0) + pos, n);
                juce::FloatVectorOperations::clear (slot.ring (1) + pos, n);
            }
            else
            {
                DecodedBlockCache::copyOut (*block, (int) (w - blockStart), n, slot.ring (0) + pos, slot.ring (1) + pos);
            }

            if (! commitFrames (slot, g, w, n))
                return false;

            bump (framesServed, (juce::uint64) n);
            w += n;
            served += n;
        }
    }

    return true;
}

DiskStreamer::StreamFile& DiskStreamer::State::streamFileOf (const StreamSlot& slot, int generation, const juce::String& path)
{
    auto& file = streamFiles[(size_t) slot.index];
    const bool fresh = file.generation != generation;

    if (fresh || file.lookAgain)
    {
        // The content the head came from, and whether the path holds it now. Blocks of that content are its frames
        // whatever the path holds later; a reader is used only while its file holds it (see readStillHolds).
        if (fresh)
        {
            file = {};
            file.generation = generation;
            file.head = loadSharedStamp (slot.content);
            file.digest = { loadShared (slot.digest.bytes), loadShared (slot.digest.hash) };
        }

        file.lookAgain = false;
        file.foundAtFirstFill = holdsHeadContent (file, path);
        file.fileNumber = file.foundAtFirstFill ? blockCache.fileNumber (file.identity) : -1;
    }

    return file;
}

bool DiskStreamer::State::holdsHeadContent (StreamFile& file, const juce::String& path)
{
    // After a stop the stream goes on under the stamp it last read under, when the file still has it.
    const FileStamp lastRead = file.identity;
    file.identity = FileIdentity::of (path);
    const auto& now = file.identity;

    if (! now.valid)
        return false;

    if (! file.head.valid || now.sameContentAs (file.head) || now.sameContentAs (lastRead))
        return true;

    // Another stamp (its mode, owner, links or times changed since the head was read, it was written in place, or
    // another file took its place) of the same size: an earlier note of the head found it holding the head's bytes
    // under this stamp, or its bytes tell now, against the head's digest and what this stream read before a stop.
    if (now.size != file.head.size)
        return false;

    if (const auto* known = restampOf (file.head); known != nullptr && now.sameContentAs (*known))
        return true;

    const bool holds = contentCheck.open (path)
                    && stillHolds (contentCheck, file.head, file.digest, lastRead.valid ? &file.reads : nullptr);

    if (holds)
    {
        static_cast<FileStamp&> (file.identity) = contentCheck.confirmedStamp();
        noteRestamp (file.head, file.digest, file.identity);
    }

    contentCheck.close();
    return holds;
}

namespace
{
    size_t hashOfStamp (const FileStamp& s) noexcept
    {
        auto h = (juce::uint64) s.inode * 0x9E3779B97F4A7C15ull;
        for (const auto word : { s.device, s.size, s.modifiedNs, s.changedNs })
            h = (h ^ (juce::uint64) word) * 0xC2B2AE3D27D4EB4Full;
        return (size_t) (h ^ (h >> 29));
    }
}

const FileStamp* DiskStreamer::State::restampOf (const FileStamp& head) const noexcept
{
    if (restamps.empty())
        return nullptr;

    const auto first = hashOfStamp (head);

    for (size_t i = 0; i < (size_t) restampProbes; ++i)
        if (const auto& entry = restamps[(first + i) % restamps.size()]; entry.head.sameContentAs (head))
            return &entry.now;

    return nullptr;
}

void DiskStreamer::State::noteRestamp (const FileStamp& head, const ContentDigest& digest, const FileStamp& now) noexcept
{
    if (restamps.empty() || digest.bytes <= 0 || ! head.valid || ! now.valid)
        return;

    // The head's own entry, else the first free place, else the first place (a full table forgets one head).
    const auto first = hashOfStamp (head);
    Restamp* place = nullptr;

    for (size_t i = 0; i < (size_t) restampProbes; ++i)
    {
        auto& entry = restamps[(first + i) % restamps.size()];

        if (entry.head.sameContentAs (head))
        {
            place = &entry;
            break;
        }

        if (place == nullptr && ! entry.head.valid)
            place = &entry;
    }

    if (place == nullptr)
        place = &restamps[first % restamps.size()];

    *place = { head, now };
}

bool DiskStreamer::State::stillHolds (SampleFileStream& file, const FileStamp& content, const ContentDigest& reference,
                                      const SampleFileStream::ReadRecord* otherStreamsReads)
{
    const auto checksBefore = file.countByteChecks();
    const bool holds = file.stillHolds (content, reference, otherStreamsReads);

    if (file.countByteChecks() != checksBefore)
        bump (byteChecks, (juce::uint64) 1);

    return holds;
}

juce::AudioFormatReader* DiskStreamer::State::getReader (const juce::String& path, const StreamSlot& slot, int generation,
                                                         juce::int64 frame, StreamFile& stream)
{
    const FileIdentity& content = stream.identity;
    const auto hash = path.hashCode64();
    CachedReader* victim = nullptr;
    CachedReader* idle = nullptr;    // a reader of this file that no other live stream reads with
    CachedReader* shared = nullptr;  // a reader of this file that another live stream reads with
    readerInUse = nullptr;

    const auto usedByAnother = [&slot, generation] (const CachedReader& entry)
    {
        if (entry.user == nullptr || (entry.user == &slot && entry.userGeneration == generation))
            return false;

        return ! entry.user->released.load() && entry.user->generation.load() == entry.userGeneration;
    };

    const auto use = [&] (CachedReader& entry)
    {
        entry.lastUse = ++useCounter;
        entry.user = &slot;
        entry.userGeneration = generation;
        readerInUse = &entry;
        return entry.reader.get();
    };

    for (auto& entry : readerCache)
    {
        if (entry.reader != nullptr && entry.pathHash == hash && entry.path.equalsIgnoreCase (path)
            && entry.identity.sameContentAs (content))
        {
            if (entry.nextFrame == frame)
                return use (entry); // it stands where the stream goes on: no repositioning

            if (! usedByAnother (entry))
                idle = idle != nullptr ? idle : &entry;
            else
                shared = shared != nullptr ? shared : &entry;
        }

        if (victim == nullptr || entry.lastUse < victim->lastUse)
            victim = &entry;
    }

    if (idle != nullptr)
        return use (*idle);

    if (victim == nullptr)
        return nullptr; // no cache before the first prepare

    // Every open reader of this file serves another stream. A reader of its own costs one open; sharing would cost
    // a repositioning at every read of either stream. Only when the cache would have to close a reader that a live
    // stream still reads with is the other stream's reader shared.
    if (shared != nullptr && usedByAnother (*victim))
        return use (*shared);

    // What the reader decodes: the file it opened, as it was then. A file that holds other content now is not read.
    auto reader = openSampleFileReader (formatManager, juce::File (path));

    if (reader == nullptr)
        return nullptr;

    FileIdentity identity;
    identity.path = path;

    // Opened under another stamp than the stream's, the file is read only when its bytes say the content is the
    // same, and from then on the stream goes by the new stamp.
    if (auto* file = sampleFileStreamOf (*reader); file != nullptr && stillHolds (*file, content, stream.digest, &stream.reads))
    {
        static_cast<FileStamp&> (identity) = file->confirmedStamp();

        if (! identity.sameContentAs (stream.identity))
        {
            static_cast<FileStamp&> (stream.identity) = identity;
            noteRestamp (stream.head, stream.digest, identity);
        }
    }

    if (! identity.sameContentAs (stream.identity))
        return nullptr;

    victim->reader = std::move (reader);
    victim->identity = std::move (identity);
    victim->path = path;
    victim->pathHash = hash;
    victim->nextFrame = 0; // a new decoder stands at the start of its file
    return use (*victim);
}

bool DiskStreamer::State::readStillHolds (StreamSlot& slot, int generation, juce::int64 frame, const juce::AudioFormatReader& reader,
                                          StreamFile& content)
{
    auto* file = sampleFileStreamOf (reader);

    if (file == nullptr)
        return true;

    if (stillHolds (*file, content.identity, content.digest))
    {
        // Only its stamp changed: the stream, and the reader for the streams that look for it, go on under the new,
        // and so do later notes of the head.
        if (! file->confirmedStamp().sameContentAs (content.identity))
        {
            static_cast<FileStamp&> (content.identity) = file->confirmedStamp();
            noteRestamp (content.head, content.digest, content.identity);

            if (readerInUse != nullptr)
                static_cast<FileStamp&> (readerInUse->identity) = file->confirmedStamp();
        }

        content.reads = file->readRecord();
        return true;
    }

    endStreamCutShort (slot, generation, frame);
    return false;
}

void DiskStreamer::State::endStreamCutShort (StreamSlot& slot, int generation, juce::int64 frame) noexcept
{
    closeReaderInUse();
    endStreamAt (slot, generation, frame);
    slot.cutShortGeneration = 0;
}

void DiskStreamer::State::abandonCutRead (StreamSlot& slot, int generation, juce::int64 frame, bool fileCutShort) noexcept
{
    if (fileCutShort)
    {
        endStreamCutShort (slot, generation, frame);
        return;
    }

    // Stopped: the file is whole, and the stream reads on from frame with a reader opened afresh (this one's decoder
    // went on with what it made up), by this thread or the next.
    closeReaderInUse();
    slot.needsFill.store (true);
}

void DiskStreamer::State::closeReaderInUse() noexcept
{
    if (readerInUse == nullptr)
        return;

    readerInUse->reader.reset();
    readerInUse->path = {};
    readerInUse->pathHash = 0;
    readerInUse->lastUse = 0;
    readerInUse->nextFrame = 0;
    readerInUse->user = nullptr;
    readerInUse->identity = {};
    readerInUse = nullptr;
}

void DiskStreamer::State::endStreamAt (StreamSlot& slot, int generation, juce::int64 frame) noexcept
{
    const auto stillOurs = [&slot, generation] { return slot.generation.load() == generation && ! slot.released.load(); };

    if (! stillOurs())
        return;

    // As with writePos: a slot handed out again meanwhile gets its end back, unless its acquire already reset it.
    auto expected = StreamSlot::noEnd;

    if (slot.dataEnd.compare_exchange_strong (expected, frame) && ! stillOurs())
    {
        auto ours = frame;
        slot.dataEnd.compare_exchange_strong (ours, StreamSlot::noEnd);
    }
}

void DiskStreamer::State::countRead (juce::int64 start, int frames) noexcept
{
    bump (readerCalls, (juce::uint64) 1);
    bump (framesDecoded, (juce::uint64) frames);

    if (readerInUse != nullptr)
    {
        if (readerInUse->nextFrame != start)
            bump (readerSeeks, (juce::uint64) 1);

        readerInUse->nextFrame = start + frames;
    }
}

// The platform switches above belong to this file alone.
#undef KELVO_SLOTS_USE_MMAP
#undef KELVO_HAS_THREAD_CPU_CLOCK
