#include "engine/DecodedBlockCache.h"
#include <algorithm>
#include <cstring>

#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define KELVO_UNPACK_WITH_SSSE3 1
#else
 #define KELVO_UNPACK_WITH_SSSE3 0
#endif

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
 #define KELVO_IDENTITY_FROM_STAT 1
#else
 #define KELVO_IDENTITY_FROM_STAT 0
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
    void packChannel (std::uint8_t* out, const int* in, int frames) noexcept
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto u = (std::uint32_t) in[i];
            for (int b = 0; b < bytes; ++b)
                out[i * bytes + b] = (std::uint8_t) (u >> (8 * (4 - bytes + b)));
        }
    }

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

DecodedBlockCache::DecodedBlockCache (size_t capacityBytes) : capacity (capacityBytes) {}

int DecodedBlockCache::fileNumber (const FileIdentity& identity)
{
    const auto found = files.find (identity);

    if (found != files.end())
        return found->second;

    const auto number = (int) files.size();
    files.emplace (identity, number);
    return number;
}

const DecodedBlockCache::Block* DecodedBlockCache::find (const Key& key, int minFrames)
{
    const auto found = index.find (key);

    if (found == index.end() || blocks[(size_t) found->second].frames < minFrames)
        return nullptr;

    const int i = found->second;
    unlink (i);
    pushNewest (i);
    return &blocks[(size_t) i];
}

void DecodedBlockCache::pack (Block& block, const int* const* channelData, int channels, int frames, bool isFloat)
{
    using namespace decodedblocks;
    const int bytes = isFloat ? 4 : significantBytes (channelData, channels, frames);

    block.frames = frames;
    block.channels = channels;
    block.isFloat = isFloat;
    block.bytesPerSample = bytes;
    block.data.resize ((size_t) channels * (size_t) frames * (size_t) bytes);

    for (int c = 0; c < channels; ++c)
    {
        auto* out = block.data.data() + (size_t) c * (size_t) frames * (size_t) bytes;

        switch (bytes)
        {
            case 1:  packChannel<1> (out, channelData[c], frames); break;
            case 2:  packChannel<2> (out, channelData[c], frames); break;
            case 3:  packChannel<3> (out, channelData[c], frames); break;
            default:
                if (isFloat)
                    std::memcpy (out, channelData[c], (size_t) frames * sizeof (int));
                else
                    packChannel<4> (out, channelData[c], frames);
                break;
        }
    }
}

const DecodedBlockCache::Block* DecodedBlockCache::insert (const Key& key, const int* const* channelData, int channels,
                                                           int frames, bool isFloat)
{
    const auto found = index.find (key);

    if (found != index.end())
    {
        // A shorter block of the key (its stream ended early): the longer one takes its place.
        const int old = found->second;
        bytesHeld -= blocks[(size_t) old].data.capacity();
        blocks[(size_t) old].data = {};
        unlink (old);
        freeBlocks.push_back (old);
        index.erase (found);
    }

    const auto largest = (size_t) channels * (size_t) frames * sizeof (int);

    if (largest > capacity)
        return nullptr;

    // The memory of a block that goes is kept for the new one: blocks are mostly of one size, so the cache stops
    // allocating (and the system stops handing it fresh pages) once it is full.
    Bytes spare;

    while (bytesHeld + largest > capacity && oldest >= 0)
    {
        auto freed = evictOldest();
        if (freed.capacity() > spare.capacity())
            spare = std::move (freed);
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
    block.data = std::move (spare);
    pack (block, channelData, channels, frames, isFloat);
    block.key = key;
    bytesHeld += block.data.capacity();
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
        const auto* in = block.data.data() + ((size_t) source * (size_t) block.frames + (size_t) from) * (size_t) block.bytesPerSample;

        if (block.isFloat)
            std::memcpy (out, in, (size_t) numFrames * sizeof (float));
        else
            decodedblocks::unpack (out, in, block.bytesPerSample, numFrames);
    }
}

void DecodedBlockCache::clear()
{
    blocks.clear();
    blocks.shrink_to_fit();
    freeBlocks.clear();
    index.clear();
    files.clear();
    bytesHeld = 0;
    newest = oldest = -1;
}

void DecodedBlockCache::unlink (int i) noexcept
{
    auto& b = blocks[(size_t) i];

    if (b.newer >= 0) blocks[(size_t) b.newer].older = b.older; else newest = b.older;
    if (b.older >= 0) blocks[(size_t) b.older].newer = b.newer; else oldest = b.newer;

    b.newer = b.older = -1;
}

void DecodedBlockCache::pushNewest (int i) noexcept
{
    auto& b = blocks[(size_t) i];
    b.older = newest;
    b.newer = -1;

    if (newest >= 0)
        blocks[(size_t) newest].newer = i;

    newest = i;

    if (oldest < 0)
        oldest = i;
}

DecodedBlockCache::Bytes DecodedBlockCache::evictOldest()
{
    const int i = oldest;
    auto& b = blocks[(size_t) i];
    index.erase (b.key);
    bytesHeld -= b.data.capacity();
    auto memory = std::move (b.data);
    b.data = {};
    unlink (i);
    freeBlocks.push_back (i);
    return memory;
}

#undef KELVO_IDENTITY_FROM_STAT
#undef KELVO_UNPACK_WITH_SSSE3
