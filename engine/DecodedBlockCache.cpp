#include "engine/DecodedBlockCache.h"
#include <algorithm>
#include <cstring>
#include <new>

#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define KELVO_UNPACK_WITH_X86_SIMD 1
#else
 #define KELVO_UNPACK_WITH_X86_SIMD 0
#endif

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/mman.h>
 #define KELVO_ARENA_USES_MMAP 1
#else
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

    /** Bytes that hold a two's-complement value whose magnitude bits are m (the OR of x ^ (x >> 31)), sign included. */
    int bytesFor (std::uint32_t m) noexcept
    {
        if (m < 0x80u)       return 1;
        if (m < 0x8000u)     return 2;
        if (m < 0x800000u)   return 3;
        return 4;
    }

    /** How a block of integer samples is kept, chosen from the data itself so nothing is lost:
        - the low bytes that are zero in every sample (a 24-bit source's lowest byte, a 16-bit source's two) are
          dropped;
        - what is left (x = sample >> 8 * lowBytes) is kept in as few bytes as its largest value needs, or, when that
          takes fewer, as the difference from the sample before. A quiet stretch needs fewer bytes than full scale,
          and a recorded piano's samples change little from one to the next, so most blocks of a decaying note take
          one or two bytes a sample instead of three.
        Differences wrap like the samples' own 32-bit arithmetic, and the sums that give the samples back wrap the
        same way, so the round trip is exact for any data. */
    DecodedBlockCache::Packing choosePacking (const int* const* channelData, int channels, int frames) noexcept
    {
        std::uint32_t bits = 0;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                bits |= (std::uint32_t) channelData[c][i];

        const int lowBytes = (bits & 0xffffffu) == 0 ? 3 : (bits & 0xffffu) == 0 ? 2 : (bits & 0xffu) == 0 ? 1 : 0;
        const int shift = 8 * lowBytes;
        std::uint32_t direct = 0, differences = 0;

        // Each sample against the one before it in the same pass (no value carried from one step to the next, so the
        // compiler takes several at a time). Each channel's first sample is its own start: its difference is 0.
        for (int c = 0; c < channels; ++c)
        {
            const int* in = channelData[c];

            if (frames > 0)
            {
                const auto x = (std::uint32_t) (in[0] >> shift);
                direct |= x ^ (std::uint32_t) ((std::int32_t) x >> 31);
            }

            for (int i = 1; i < frames; ++i)
            {
                const auto x = (std::uint32_t) (in[i] >> shift);
                const auto d = x - (std::uint32_t) (in[i - 1] >> shift); // wraps, as the sums that undo it do
                direct |= x ^ (std::uint32_t) ((std::int32_t) x >> 31);
                differences |= d ^ (std::uint32_t) ((std::int32_t) d >> 31);
            }
        }

        DecodedBlockCache::Packing p;
        p.lowBytes = lowBytes;
        p.bytesPerSample = bytesFor (direct);

        // Differences take a running sum on the way out and no random access: only where they save a byte.
        if (const int deltaBytes = bytesFor (differences); deltaBytes < p.bytesPerSample)
        {
            p.bytesPerSample = deltaBytes;
            p.differences = true;
        }

        return p;
    }

    /** The low `bytes` bytes of v: two and four as the machine keeps them, three little-endian (as load reads them). */
    template <int bytes>
    void store (std::uint8_t* out, std::uint32_t v) noexcept
    {
        if constexpr (bytes == 2)
        {
            const auto h = (std::uint16_t) v;
            std::memcpy (out, &h, sizeof (h));
        }
        else if constexpr (bytes == 4)
        {
            std::memcpy (out, &v, sizeof (v));
        }
        else
        {
            for (int b = 0; b < bytes; ++b)
                out[b] = (std::uint8_t) (v >> (8 * b));
        }
    }

    /** The value of `bytes` bytes as store keeps them, sign-extended to 32 bits. */
    template <int bytes>
    std::uint32_t load (const std::uint8_t* in) noexcept
    {
        if constexpr (bytes == 1)
        {
            return (std::uint32_t) (std::int32_t) (std::int8_t) in[0];
        }
        else if constexpr (bytes == 2)
        {
            std::int16_t v;
            std::memcpy (&v, in, sizeof (v));
            return (std::uint32_t) (std::int32_t) v;
        }
        else if constexpr (bytes == 3)
        {
            const auto u = ((std::uint32_t) in[0] << 8) | ((std::uint32_t) in[1] << 16) | ((std::uint32_t) in[2] << 24);
            return (std::uint32_t) ((std::int32_t) u >> 8);
        }
        else
        {
            std::uint32_t v;
            std::memcpy (&v, in, sizeof (v));
            return v;
        }
    }

    template <int bytes>
    void packChannel (std::uint8_t* out, const int* in, int frames, int shift, bool differences, std::uint32_t previous) noexcept
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto x = (std::uint32_t) (in[i] >> shift);
            store<bytes> (out + (size_t) i * bytes, differences ? x - previous : x);
            previous = x;
        }
    }

   #if KELVO_UNPACK_WITH_X86_SIMD
    /** Kept 24-bit samples four at a time: one byte shuffle puts each sample's three bytes at the top of a 32-bit
        lane. Reads 16 bytes for every 12 it uses, so it stops 4 bytes short of the end; returns the samples done. */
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

    /** Samples [from, from + frames) of one kept channel, each handed to emit (index from 0, left-justified sample). */
    template <int bytes, bool differences, typename Emit>
    void decodeChannel (const std::uint8_t* in, int from, int frames, int shift, std::uint32_t previous, Emit&& emit) noexcept
    {
        if constexpr (differences)
        {
            // The running sum up to the first sample wanted.
            for (int i = 0; i < from; ++i)
                previous += load<bytes> (in + (size_t) i * bytes);

            for (int i = 0; i < frames; ++i)
            {
                previous += load<bytes> (in + (size_t) (from + i) * bytes);
                emit (i, previous << shift);
            }
        }
        else
        {
            for (int i = 0; i < frames; ++i)
                emit (i, load<bytes> (in + (size_t) (from + i) * bytes) << shift);
        }
    }

    template <typename Emit>
    void decode (const DecodedBlockCache::Block& block, int channel, int from, int frames, Emit&& emit) noexcept
    {
        const auto bytes = block.bytesPerSample;
        const auto* in = block.data + (size_t) channel * (size_t) block.frames * (size_t) bytes;
        const auto shift = 8 * block.lowBytes;
        const auto first = block.firstValue[channel];

        if (block.differences)
        {
            switch (bytes)
            {
                case 1:  decodeChannel<1, true> (in, from, frames, shift, first, emit); break;
                case 2:  decodeChannel<2, true> (in, from, frames, shift, first, emit); break;
                default: decodeChannel<3, true> (in, from, frames, shift, first, emit); break;
            }
        }
        else
        {
            switch (bytes)
            {
                case 1:  decodeChannel<1, false> (in, from, frames, shift, first, emit); break;
                case 2:  decodeChannel<2, false> (in, from, frames, shift, first, emit); break;
                case 3:  decodeChannel<3, false> (in, from, frames, shift, first, emit); break;
                default: decodeChannel<4, false> (in, from, frames, shift, first, emit); break;
            }
        }
    }

   #if KELVO_UNPACK_WITH_X86_SIMD
    /** Differences of one or two bytes four at a time, summed from `running` (which ends as the last sample given):
        sign-extended into 32-bit lanes, a running sum across the lanes, the low bytes put back and converted as the
        reader converts. Returns the samples done (a multiple of four). */
    template <int bytes>
    int unpackDifferencesSse2 (float* out, const std::uint8_t* in, int frames, int shift, std::uint32_t& running) noexcept
    {
        const __m128 scale = _mm_set1_ps (fixedToFloat);
        const __m128i lowBits = _mm_cvtsi32_si128 (shift);
        __m128i carry = _mm_set1_epi32 ((int) running);
        int i = 0;

        for (; i + 4 <= frames; i += 4)
        {
            __m128i d;

            if constexpr (bytes == 1)
            {
                int four;
                std::memcpy (&four, in + i, sizeof (four));
                const auto b = _mm_cvtsi32_si128 (four);
                const auto w = _mm_unpacklo_epi8 (b, b);
                d = _mm_srai_epi32 (_mm_unpacklo_epi16 (w, w), 24);
            }
            else
            {
                const auto h = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (in + 2 * i));
                d = _mm_srai_epi32 (_mm_unpacklo_epi16 (h, h), 16);
            }

            d = _mm_add_epi32 (d, _mm_slli_si128 (d, 4));
            d = _mm_add_epi32 (d, _mm_slli_si128 (d, 8));
            d = _mm_add_epi32 (d, carry);
            carry = _mm_shuffle_epi32 (d, _MM_SHUFFLE (3, 3, 3, 3));
            _mm_storeu_ps (out + i, _mm_mul_ps (_mm_cvtepi32_ps (_mm_sll_epi32 (d, lowBits)), scale));
        }

        running = (std::uint32_t) _mm_cvtsi128_si32 (carry);
        return i;
    }
   #endif

    /** The sum of the first n differences of `bytes` bytes each (wrapping). */
    template <int bytes>
    std::uint32_t sumOfDifferences (const std::uint8_t* in, int n) noexcept
    {
        std::uint32_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += load<bytes> (in + (size_t) i * bytes);
        return sum;
    }

    void unpackFloats (const DecodedBlockCache::Block& block, int channel, int from, int frames, float* out) noexcept
    {
        const auto convert = [&out] (int i, std::uint32_t u) noexcept { out[i] = (float) (std::int32_t) u * fixedToFloat; };

       #if KELVO_UNPACK_WITH_X86_SIMD
        const auto* in = block.data + (size_t) channel * (size_t) block.frames * (size_t) block.bytesPerSample;

        // Loud 24-bit blocks, kept as they came.
        if (! block.differences && block.bytesPerSample == 3 && block.lowBytes == 1 && haveSsse3)
        {
            const int done = unpack24Ssse3 (out, in + (size_t) from * 3, frames);
            from += done;
            frames -= done;
            out += done;
        }

        // Differences of one or two bytes (most blocks of a decaying note): the running sum to the first frame wanted,
        // then four frames at a time.
        if (block.differences && block.bytesPerSample <= 2)
        {
            const int bytes = block.bytesPerSample;
            auto running = block.firstValue[channel]
                         + (bytes == 1 ? sumOfDifferences<1> (in, from) : sumOfDifferences<2> (in, from));
            const auto* at = in + (size_t) from * (size_t) bytes;
            const int shift = 8 * block.lowBytes;
            const int done = bytes == 1 ? unpackDifferencesSse2<1> (out, at, frames, shift, running)
                                        : unpackDifferencesSse2<2> (out, at, frames, shift, running);

            // The last few, one at a time, going on from the running sum.
            const auto rest = [&out, done] (int i, std::uint32_t u) noexcept { out[done + i] = (float) (std::int32_t) u * fixedToFloat; };

            if (bytes == 1)
                decodeChannel<1, true> (at + done, 0, frames - done, shift, running, rest);
            else
                decodeChannel<2, true> (at + 2 * done, 0, frames - done, shift, running, rest);

            return;
        }
       #endif

        decode (block, channel, from, frames, convert);
    }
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

    DecodedBlockCache::Packing packingFor (const int* const* channelData, int channels, int frames, bool isFloat) noexcept
    {
        return isFloat ? DecodedBlockCache::Packing {} : choosePacking (channelData, channels, frames);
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
                                  int frames, bool isFloat, const Packing& packing)
{
    using namespace decodedblocks;
    const int bytes = packing.bytesPerSample;
    const int shift = 8 * packing.lowBytes;

    block.frames = frames;
    block.channels = channels;
    block.isFloat = isFloat;
    block.bytesPerSample = bytes;
    block.lowBytes = packing.lowBytes;
    block.differences = packing.differences;
    block.data = memory;
    block.bytes = (size_t) channels * (size_t) frames * (size_t) bytes;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = memory + (size_t) c * (size_t) frames * (size_t) bytes;
        const auto first = frames > 0 ? (std::uint32_t) (channelData[c][0] >> shift) : 0u;
        block.firstValue[c] = first;

        if (isFloat)
        {
            std::memcpy (out, channelData[c], (size_t) frames * sizeof (int));
            continue;
        }

        switch (bytes)
        {
            case 1:  packChannel<1> (out, channelData[c], frames, shift, packing.differences, first); break;
            case 2:  packChannel<2> (out, channelData[c], frames, shift, packing.differences, first); break;
            case 3:  packChannel<3> (out, channelData[c], frames, shift, packing.differences, first); break;
            default: packChannel<4> (out, channelData[c], frames, shift, packing.differences, first); break;
        }
    }
}

void DecodedBlockCache::pack (LooseBlock& loose, const int* const* channelData, int channels, int frames, bool isFloat)
{
    jassert (channels <= 2 && frames <= blockFrames);
    packInto (loose.block, loose.memory.get(), channelData, channels, frames, isFloat,
              decodedblocks::packingFor (channelData, channels, frames, isFloat));
}

const DecodedBlockCache::Block* DecodedBlockCache::insert (const Key& key, const int* const* channelData, int channels,
                                                           int frames, bool isFloat, juce::int64 reader)
{
    using namespace decodedblocks;
    jassert (channels <= 2 && frames <= blockFrames);

    // A shorter block of the key (its stream ended early): the longer one takes its place.
    if (const auto found = index.find (key); found != index.end())
        drop (found->second);

    const auto packing = packingFor (channelData, channels, frames, isFloat);
    const auto needed = roundUp ((size_t) channels * (size_t) frames * (size_t) packing.bytesPerSample, chunkAlignment);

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
    packInto (block, arena + offset, channelData, channels, frames, isFloat, packing);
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

        if (block.isFloat)
            std::memcpy (out, block.data + ((size_t) source * (size_t) block.frames + (size_t) from) * sizeof (float),
                         (size_t) numFrames * sizeof (float));
        else
            decodedblocks::unpackFloats (block, source, from, numFrames, out);
    }
}

const DecodedBlockCache::Block* DecodedBlockCache::peek (const Key& key) const
{
    const auto found = index.find (key);
    return found == index.end() ? nullptr : &blocks[(size_t) found->second];
}

void DecodedBlockCache::copyOutIntegers (const Block& block, int numFrames, int* left, int* right) noexcept
{
    jassert (numFrames <= block.frames);

    for (int c = 0; c < std::min (block.channels, right != nullptr ? 2 : 1); ++c)
    {
        auto* out = c == 0 ? left : right;

        if (block.isFloat)
            std::memcpy (out, block.data + (size_t) c * (size_t) block.frames * sizeof (int), (size_t) numFrames * sizeof (int));
        else
            decodedblocks::decode (block, c, 0, numFrames, [out] (int i, std::uint32_t u) noexcept { out[i] = (int) u; });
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

#undef KELVO_UNPACK_WITH_X86_SIMD
#undef KELVO_ARENA_USES_MMAP
