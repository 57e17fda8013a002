#include "engine/PianoSound.h"

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace HeadStoreLayout
{
    /** Heads start on cache lines, so no two loading threads ever write the same line. */
    constexpr size_t alignFloats = 64 / sizeof (float);
    /** The size of a transparent huge page on x86-64 and most arm64 kernels; the store's mapping is aligned to it
        so that all of it can be backed by huge pages. */
    constexpr size_t hugePageBytes = (size_t) 2 << 20;

    constexpr size_t roundUp (size_t value, size_t step) noexcept { return (value + step - 1) / step * step; }
}

HeadStore::HeadStore (size_t capacityFloats)
{
   #if JUCE_LINUX
    using namespace HeadStoreLayout;
    const size_t bytes = roundUp (capacityFloats * sizeof (float), hugePageBytes);
    if (bytes == 0)
        return;

    // One huge page more than needed, so that a start on a huge-page boundary can be cut out of it. Nothing is
    // committed until written (MAP_NORESERVE): the capacity may be a generous estimate.
    const size_t overBytes = bytes + hugePageBytes;
    void* mapping = mmap (nullptr, overBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;

    auto* start = static_cast<char*> (mapping);
    auto* aligned = reinterpret_cast<char*> (roundUp (reinterpret_cast<size_t> (start), hugePageBytes));
    if (aligned > start)
        munmap (start, (size_t) (aligned - start));
    if (auto* end = aligned + bytes; end < start + overBytes)
        munmap (end, (size_t) (start + overBytes - end));

    // Advice only: where huge pages are off, or none is free, the kernel falls back to small pages.
    madvise (aligned, bytes, MADV_HUGEPAGE);

    base = reinterpret_cast<float*> (aligned);
    mappedBytes = bytes;
    capacity = bytes / sizeof (float);
   #else
    juce::ignoreUnused (capacityFloats);
   #endif
}

HeadStore::~HeadStore()
{
   #if JUCE_LINUX
    if (base != nullptr)
        munmap (base, mappedBytes);
   #endif
}

float* HeadStore::take (size_t count) noexcept
{
    using namespace HeadStoreLayout;
    const size_t padded = roundUp (std::max<size_t> (count, 1), alignFloats);
    size_t start = taken.load (std::memory_order_relaxed);
    do
    {
        if (padded > capacity - start)
            return nullptr; // what is left stays free for smaller heads
    }
    while (! taken.compare_exchange_weak (start, start + padded, std::memory_order_relaxed));

    return base + start;
}

void HeadStore::trim() noexcept
{
   #if JUCE_LINUX
    using namespace HeadStoreLayout;
    if (base == nullptr)
        return;

    // Keep whole huge pages: the last one holds the end of the last head taken.
    const size_t keep = roundUp (taken.load (std::memory_order_relaxed) * sizeof (float), hugePageBytes);
    if (keep < mappedBytes)
    {
        munmap (reinterpret_cast<char*> (base) + keep, mappedBytes - keep);
        mappedBytes = keep;
    }
    capacity = std::min (capacity, keep / sizeof (float));
    if (mappedBytes == 0)
        base = nullptr;
   #endif
}

//==============================================================================
PianoSound::PianoSound (juce::String nameIn, int root, int low, int high, int lowVel, int highVel)
    : name (std::move (nameIn)), rootNote (root), lowNote (low), highNote (high), lowVelocity (lowVel), highVelocity (highVel)
{
}

void PianoSound::sizeHead (int mic, int channels, int frames, HeadStore* store)
{
    using namespace HeadStoreLayout;
    auto& head = heads[(size_t) mic];
    constexpr int maxChannels = 8;

    if (store != nullptr && frames > 0 && channels > 0 && channels <= maxChannels)
    {
        const size_t stride = roundUp ((size_t) frames, alignFloats);
        if (float* memory = store->take (stride * (size_t) channels))
        {
            float* channelStarts[maxChannels] {};
            for (int c = 0; c < channels; ++c)
                channelStarts[c] = memory + (size_t) c * stride;
            head.setDataToReferTo (channelStarts, channels, frames);
            headStore = store;
            return;
        }
    }

    head.setSize (channels, frames);
}
