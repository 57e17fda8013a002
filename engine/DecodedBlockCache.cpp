#include "engine/DecodedBlockCache.h"
#include <algorithm>
#include <cstring>
#include <new>

#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define KELVO_UNPACK_WITH_SSSE3 1
#else
 #define KELVO_UNPACK_WITH_SSSE3 0
#endif

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/mman.h>
 #include <sys/stat.h>
 #define KELVO_IDENTITY_FROM_STAT 1
 #define KELVO_ARENA_USES_MMAP 1
#else
 #define KELVO_IDENTITY_FROM_STAT 0
 #define KELVO_ARENA_USES_MMAP 0
#endif

namespace decodedblocks
{
    /** The reader's own scale from left-justified 32-bit integers to floats (juce::AudioFormatReader::read). It is
        2^-31, a power of two, so the product is exact and the same however it is computed. */
    constexpr float fixedToFloat = 1.0f / static_cast<float> (0x7fffffff);

    juce::int64 mix (juce::int64 h, juce::int64 v) noexcept
    {
        return (juce::int64) (((std::uint64_t) h ^ (std::uint64_t) v) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull);
    }

    /** How many high bytes of the 32-bit samples carry anything: integer data left-justified from 24 bits has a zero
        low byte, from 16 bits two. Taken from the data itself, so a reader that fills the low bits loses nothing. */
    int significantBytes (const int* const* channelData, int channels, int frames) noexcept
    {
        std::uint32_t bits = 0;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                bits |= (std::uint32_t) channelData[c][i];

        if ((bits & 0xffffffu) == 0) return 1;
        if ((bits & 0xffffu) == 0)   return 2;
        if ((bits & 0xffu) == 0)     return 3;
        return 4;
    }

    template <int bytes>
    void packSamples (std::uint8_t* out, const int* in, int from, int frames) noexcept
    {
        for (int i = from; i < frames; ++i)
        {
            const auto u = (std::uint32_t) in[i];
            for (int b = 0; b < bytes; ++b)
                out[i * bytes + b] = (std::uint8_t) (u >> (8 * (4 - bytes + b)));
        }
    }

   #if KELVO_UNPACK_WITH_SSSE3
    /** 24-bit samples four at a time: one byte shuffle gathers the three high bytes of four 32-bit lanes. Writes 16
        bytes for every 12 it keeps (the next four overwrite the rest), so it stops 4 bytes short of the end, never
        writing beyond the channel; returns the samples done. */
    __attribute__ ((target ("ssse3"))) int pack24Ssse3 (std::uint8_t* out, const int* in, int frames) noexcept
    {
        const __m128i fromLanes = _mm_setr_epi8 (1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
        int i = 0;

        for (; 3 * i + 16 <= 3 * frames; i += 4)
        {
            const auto samples = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 3 * i), _mm_shuffle_epi8 (samples, fromLanes));
        }

        return i;
    }
   #endif

    template <int bytes>
    void packChannel (std::uint8_t* out, const int* in, int frames) noexcept;

    void packChannel24 (std::uint8_t* out, const int* in, int frames) noexcept;

    template <int bytes>
    std::uint32_t unpackSample (const std::uint8_t* in, int i) noexcept
    {
        std::uint32_t u = 0;
        for (int b = 0; b < bytes; ++b)
            u |= (std::uint32_t) in[i * bytes + b] << (8 * (4 - bytes + b));
        return u;
    }

   #if KELVO_UNPACK_WITH_SSSE3
    /** 24-bit samples four at a time: one byte shuffle puts each sample's three bytes at the top of a 32-bit lane.
        Reads 16 bytes for every 12 it uses, so it stops 4 bytes short of the end; returns the samples done. */
    __attribute__ ((target ("ssse3"))) int unpack24Ssse3 (float* out, const std::uint8_t* in, int frames) noexcept
    {
        const __m128i toLanes = _mm_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        const __m128 scale = _mm_set1_ps (fixedToFloat);
        int i = 0;

        for (; 3 * i + 16 <= 3 * frames; i += 4)
        {
            const auto bytes = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 3 * i));
            const auto samples = _mm_shuffle_epi8 (bytes, toLanes);
            _mm_storeu_ps (out + i, _mm_mul_ps (_mm_cvtepi32_ps (samples), scale));
        }

        return i;
    }

    const bool haveSsse3 = __builtin_cpu_supports ("ssse3");
   #endif

    template <int bytes>
    void packChannel (std::uint8_t* out, const int* in, int frames) noexcept
    {
        packSamples<bytes> (out, in, 0, frames);
    }

    void packChannel24 (std::uint8_t* out, const int* in, int frames) noexcept
    {
        int i = 0;

       #if KELVO_UNPACK_WITH_SSSE3
        if (haveSsse3)
            i = pack24Ssse3 (out, in, frames);
       #endif

       #if JUCE_LITTLE_ENDIAN
        // Four samples into three words: the high three bytes of each, one after the other.
        for (; i + 4 <= frames; i += 4)
        {
            const auto s0 = (std::uint32_t) in[i] >> 8, s1 = (std::uint32_t) in[i + 1] >> 8;
            const auto s2 = (std::uint32_t) in[i + 2] >> 8, s3 = (std::uint32_t) in[i + 3] >> 8;
            const std::uint32_t w[3] = { s0 | (s1 << 24), (s1 >> 8) | (s2 << 16), (s2 >> 16) | (s3 << 8) };
            std::memcpy (out + 3 * i, w, sizeof (w));
        }
       #endif

        packSamples<3> (out, in, i, frames);
    }

    template <int bytes>
    void unpackChannel (float* out, const std::uint8_t* in, int frames) noexcept
    {
        int i = 0;

       #if KELVO_UNPACK_WITH_SSSE3
        if constexpr (bytes == 3)
            if (haveSsse3)
                i = unpack24Ssse3 (out, in, frames);
       #endif

       #if JUCE_LITTLE_ENDIAN
        // Whole words at once: the sample's bytes in place in a little-endian word, the byte below masked off.
        if constexpr (bytes == 3)
        {
            // Four samples from three words: bytes 0-2, 3-5, 6-8 and 9-11, each moved to the top of its word.
            for (; i + 4 <= frames; i += 4)
            {
                std::uint32_t w[3];
                std::memcpy (w, in + 3 * i, sizeof (w));
                out[i]     = (float) (std::int32_t) (w[0] << 8) * fixedToFloat;
                out[i + 1] = (float) (std::int32_t) (((w[0] >> 24) << 8) | (w[1] << 16)) * fixedToFloat;
                out[i + 2] = (float) (std::int32_t) (((w[1] >> 16) << 8) | (w[2] << 24)) * fixedToFloat;
                out[i + 3] = (float) (std::int32_t) (w[2] & 0xffffff00u) * fixedToFloat;
            }
        }
        else if constexpr (bytes == 2)
        {
            for (; i < frames; ++i)
            {
                std::uint16_t v;
                std::memcpy (&v, in + 2 * i, sizeof (v));
                out[i] = (float) (std::int32_t) ((std::uint32_t) v << 16) * fixedToFloat;
            }
        }
       #endif

        for (; i < frames; ++i)
            out[i] = (float) (std::int32_t) unpackSample<bytes> (in, i) * fixedToFloat;
    }

    void unpack (float* out, const std::uint8_t* in, int bytes, int frames) noexcept
    {
        switch (bytes)
        {
            case 1:  unpackChannel<1> (out, in, frames); break;
            case 2:  unpackChannel<2> (out, in, frames); break;
            case 3:  unpackChannel<3> (out, in, frames); break;
            default: unpackChannel<4> (out, in, frames); break;
        }
    }
}

//======================================================================================================================
FileIdentity FileIdentity::of (const juce::String& path)
{
    FileIdentity id;
    id.path = path;

   #if KELVO_IDENTITY_FROM_STAT
    struct stat info {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return id;

    id.device = (juce::int64) info.st_dev;
    id.inode = (juce::int64) info.st_ino;
    id.size = (juce::int64) info.st_size;
   #if JUCE_MAC
    id.modifiedNs = (juce::int64) info.st_mtimespec.tv_sec * 1000000000 + info.st_mtimespec.tv_nsec;
    id.changedNs = (juce::int64) info.st_ctimespec.tv_sec * 1000000000 + info.st_ctimespec.tv_nsec;
   #else
    id.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    id.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
   #endif
   #else
    // Elsewhere the file's size and its times as JUCE reads them (milliseconds).
    const juce::File file (path);
    if (path.isEmpty() || ! file.existsAsFile())
        return id;

    id.size = file.getSize();
    id.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
    id.changedNs = file.getCreationTime().toMilliseconds() * 1000000;
   #endif

    id.valid = true;
    return id;
}

bool FileIdentity::sameContentAs (const FileIdentity& other) const noexcept
{
    return valid && other.valid && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

//======================================================================================================================
size_t DecodedBlockCache::KeyHash::operator() (const Key& k) const noexcept
{
    using namespace decodedblocks;
    return (size_t) mix (mix (mix (k.file, k.channels), k.origin), k.index);
}

size_t DecodedBlockCache::IdentityHash::operator() (const FileIdentity& f) const noexcept
{
    using namespace decodedblocks;
    return (size_t) mix (mix (mix (f.path.hashCode64(), f.inode), f.size), f.modifiedNs);
}

namespace decodedblocks
{
    /** Huge pages are this large (x86-64, and the common size elsewhere): the arena starts on such a boundary, so that
        the system can back it with them. */
    constexpr size_t hugePageBytes = (size_t) 2 << 20;

    size_t roundUp (size_t n, size_t step) noexcept { return (n + step - 1) / step * step; }

    int bytesPerSampleFor (const int* const* channelData, int channels, int frames, bool isFloat) noexcept
    {
        return isFloat ? 4 : significantBytes (channelData, channels, frames);
    }
}

DecodedBlockCache::DecodedBlockCache (size_t capacityBytes) : capacity (capacityBytes) {}

DecodedBlockCache::~DecodedBlockCache()
{
    releaseArena();
}

int DecodedBlockCache::fileNumber (const FileIdentity& identity)
{
    const auto found = files.find (identity);

    if (found != files.end())
        return found->second;

    const auto number = (int) files.size();
    files.emplace (identity, number);
    return number;
}

const DecodedBlockCache::Block* DecodedBlockCache::find (const Key& key, int minFrames, juce::int64 reader)
{
    const auto found = index.find (key);

    if (found == index.end() || blocks[(size_t) found->second].frames < minFrames)
        return nullptr;

    const int i = found->second;
    auto& b = blocks[(size_t) i];
    unlink (i);

    // Found by another stream than the one that used it last: a stretch that more than one note reads.
    if (! b.isProtected && (reader < 0 || reader != b.lastReader))
    {
        b.isProtected = true;
        protectedBytes += b.chunkBytes;
    }

    b.lastReader = reader;
    pushNewest (i);
    trimProtected();
    return &b;
}

void DecodedBlockCache::packInto (Block& block, std::uint8_t* memory, const int* const* channelData, int channels,
                                  int frames, bool isFloat)
{
    using namespace decodedblocks;
    const int bytes = bytesPerSampleFor (channelData, channels, frames, isFloat);

    block.frames = frames;
    block.channels = channels;
    block.isFloat = isFloat;
    block.bytesPerSample = bytes;
    block.data = memory;
    block.bytes = (size_t) channels * (size_t) frames * (size_t) bytes;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = memory + (size_t) c * (size_t) frames * (size_t) bytes;

        switch (bytes)
        {
            case 1:  packChannel<1> (out, channelData[c], frames); break;
            case 2:  packChannel<2> (out, channelData[c], frames); break;
            case 3:  packChannel24 (out, channelData[c], frames); break;
            default:
                if (isFloat)
                    std::memcpy (out, channelData[c], (size_t) frames * sizeof (int));
                else
                    packChannel<4> (out, channelData[c], frames);
                break;
        }
    }
}

void DecodedBlockCache::pack (LooseBlock& loose, const int* const* channelData, int channels, int frames, bool isFloat)
{
    jassert (channels <= 2 && frames <= blockFrames);
    packInto (loose.block, loose.memory.get(), channelData, channels, frames, isFloat);
}

const DecodedBlockCache::Block* DecodedBlockCache::insert (const Key& key, const int* const* channelData, int channels,
                                                           int frames, bool isFloat, juce::int64 reader)
{
    using namespace decodedblocks;
    jassert (channels <= 2 && frames <= blockFrames);

    // A shorter block of the key (its stream ended early): the longer one takes its place.
    if (const auto found = index.find (key); found != index.end())
        drop (found->second);

    const int bytes = bytesPerSampleFor (channelData, channels, frames, isFloat);
    const auto needed = roundUp ((size_t) channels * (size_t) frames * (size_t) bytes, chunkAlignment);

    if (needed > capacity)
        return nullptr;

    if (arena == nullptr)
        reserveArena();

    if (arena == nullptr)
        return nullptr; // no memory for the arena: the streamer decodes every fill, as without a cache

    size_t offset = 0, chunk = 0;

    while (! takeChunk (needed, offset, chunk))
    {
        const int victim = probation.oldest >= 0 ? probation.oldest : protectedBlocks.oldest;

        if (victim >= 0)
        {
            drop (victim);
            continue;
        }

        // Nothing left to drop, yet no place fits (the free places were cut too small): start the arena afresh.
        freeChunks.clear();
        arenaTop = 0;

        if (! takeChunk (needed, offset, chunk))
            return nullptr;
    }

    if (index.empty())
        index.reserve (capacity / ((size_t) blockFrames * 2) + 1); // room for the blocks of one byte a sample

    int i;

    if (! freeBlocks.empty())
    {
        i = freeBlocks.back();
        freeBlocks.pop_back();
    }
    else
    {
        i = (int) blocks.size();
        blocks.emplace_back();
    }

    auto& block = blocks[(size_t) i];
    packInto (block, arena + offset, channelData, channels, frames, isFloat);
    block.key = key;
    block.offset = offset;
    block.chunkBytes = chunk;
    block.isProtected = false;
    block.lastReader = reader;
    bytesHeld += chunk;
    index.emplace (key, i);
    pushNewest (i);
    return &block;
}

void DecodedBlockCache::copyOut (const Block& block, int from, int numFrames, float* left, float* right) noexcept
{
    jassert (from >= 0 && from + numFrames <= block.frames);

    for (int c = 0; c < 2; ++c)
    {
        const int source = std::min (c, block.channels - 1);
        auto* out = c == 0 ? left : right;
        const auto* in = block.data + ((size_t) source * (size_t) block.frames + (size_t) from) * (size_t) block.bytesPerSample;

        if (block.isFloat)
            std::memcpy (out, in, (size_t) numFrames * sizeof (float));
        else
            decodedblocks::unpack (out, in, block.bytesPerSample, numFrames);
    }
}

const DecodedBlockCache::Block* DecodedBlockCache::peek (const Key& key) const
{
    const auto found = index.find (key);
    return found == index.end() ? nullptr : &blocks[(size_t) found->second];
}

void DecodedBlockCache::copyOutIntegers (const Block& block, int numFrames, int* left, int* right) noexcept
{
    using namespace decodedblocks;
    jassert (numFrames <= block.frames);

    for (int c = 0; c < std::min (block.channels, right != nullptr ? 2 : 1); ++c)
    {
        auto* out = c == 0 ? left : right;
        const auto* in = block.data + (size_t) c * (size_t) block.frames * (size_t) block.bytesPerSample;

        if (block.isFloat)
        {
            std::memcpy (out, in, (size_t) numFrames * sizeof (int));
            continue;
        }

        for (int i = 0; i < numFrames; ++i)
        {
            switch (block.bytesPerSample)
            {
                case 1:  out[i] = (int) unpackSample<1> (in, i); break;
                case 2:  out[i] = (int) unpackSample<2> (in, i); break;
                case 3:  out[i] = (int) unpackSample<3> (in, i); break;
                default: out[i] = (int) unpackSample<4> (in, i); break;
            }
        }
    }
}

void DecodedBlockCache::clear()
{
    blocks.clear();
    blocks.shrink_to_fit();
    freeBlocks.clear();
    freeBlocks.shrink_to_fit();
    index = {};
    files.clear();
    freeChunks.clear();
    bytesHeld = protectedBytes = 0;
    probation = {};
    protectedBlocks = {};
    releaseArena();
}

void DecodedBlockCache::unlink (int i) noexcept
{
    auto& b = blocks[(size_t) i];
    auto& segment = segmentOf (b);

    if (b.newer >= 0) blocks[(size_t) b.newer].older = b.older; else segment.newest = b.older;
    if (b.older >= 0) blocks[(size_t) b.older].newer = b.newer; else segment.oldest = b.newer;

    b.newer = b.older = -1;
}

void DecodedBlockCache::pushNewest (int i) noexcept
{
    auto& b = blocks[(size_t) i];
    auto& segment = segmentOf (b);
    b.older = segment.newest;
    b.newer = -1;

    if (segment.newest >= 0)
        blocks[(size_t) segment.newest].newer = i;

    segment.newest = i;

    if (segment.oldest < 0)
        segment.oldest = i;
}

void DecodedBlockCache::trimProtected() noexcept
{
    const auto limit = (size_t) ((double) capacity * protectedShare);

    while (protectedBytes > limit && protectedBlocks.oldest >= 0)
    {
        const int i = protectedBlocks.oldest;
        auto& b = blocks[(size_t) i];
        unlink (i);
        b.isProtected = false;
        protectedBytes -= b.chunkBytes;
        pushNewest (i);
    }
}

void DecodedBlockCache::drop (int i)
{
    auto& b = blocks[(size_t) i];
    unlink (i);
    index.erase (b.key);
    bytesHeld -= b.chunkBytes;

    if (b.isProtected)
        protectedBytes -= b.chunkBytes;

    freeChunk (b.offset, b.chunkBytes);
    b = Block();
    freeBlocks.push_back (i);
}

bool DecodedBlockCache::takeChunk (size_t n, size_t& offset, size_t& chunk)
{
    // The smallest free place that fits, its rest kept as a place of its own; else fresh arena.
    if (auto fit = freeChunks.lower_bound (n); fit != freeChunks.end())
    {
        const auto size = fit->first;
        offset = fit->second.back();
        fit->second.pop_back();

        if (fit->second.empty())
            freeChunks.erase (fit);

        chunk = n;

        if (size > n)
            freeChunk (offset + n, size - n);

        return true;
    }

    if (arenaTop + n > arenaBytes)
        return false;

    offset = arenaTop;
    chunk = n;
    arenaTop += n;
    return true;
}

void DecodedBlockCache::freeChunk (size_t offset, size_t chunk)
{
    if (chunk == 0)
        return;

    if (offset + chunk == arenaTop)
    {
        arenaTop = offset; // the place at the top goes back to the fresh part
        return;
    }

    freeChunks[chunk].push_back (offset);
}

void DecodedBlockCache::reserveArena()
{
    using namespace decodedblocks;
    arenaBytes = roundUp (capacity, chunkAlignment);
    arenaTop = 0;

   #if KELVO_ARENA_USES_MMAP
    // Address space only: pages are committed when first written. One huge page more is reserved, so that the
    // arena can start on a huge-page boundary.
    const auto mapped = roundUp (arenaBytes, hugePageBytes) + hugePageBytes;
    void* memory = ::mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

    if (memory == MAP_FAILED)
    {
        arenaBytes = 0;
        return;
    }

    mappedBase = static_cast<std::uint8_t*> (memory);
    mappedBytes = mapped;
    const auto aligned = roundUp (reinterpret_cast<std::uintptr_t> (memory), hugePageBytes);
    arena = reinterpret_cast<std::uint8_t*> (aligned);
   #if defined (MADV_HUGEPAGE)
    ::madvise (arena, roundUp (arenaBytes, hugePageBytes), MADV_HUGEPAGE);
   #endif
   #else
    arena = new (std::nothrow) std::uint8_t[arenaBytes];

    if (arena == nullptr)
        arenaBytes = 0;
   #endif
}

void DecodedBlockCache::releaseArena() noexcept
{
   #if KELVO_ARENA_USES_MMAP
    if (mappedBase != nullptr)
        ::munmap (mappedBase, mappedBytes);

    mappedBase = nullptr;
    mappedBytes = 0;
   #else
    delete[] arena;
   #endif

    arena = nullptr;
    arenaBytes = arenaTop = 0;
}

#undef KELVO_IDENTITY_FROM_STAT
#undef KELVO_UNPACK_WITH_SSSE3
#undef KELVO_ARENA_USES_MMAP
