// The raindrop generator on the audio thread never allocates: this binary replaces the C allocator (JUCE's
// containers, MidiBuffer among them, allocate through malloc and realloc) and counts every call while a dense
// performance runs through RaindropGenerator::process and releaseAllNotes, and through the whole block road, on
// the thread that plays the part of the audio thread.
#include "processor/KelvoProcessor.h"
#include "support/TempoPlayHead.h"
#include <gtest/gtest.h>
#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KELVO_COUNT_MALLOC 0
#else
 #define KELVO_COUNT_MALLOC 1
#endif

#if KELVO_COUNT_MALLOC
namespace
{
    // Only the test's own thread counts: the processor's loader threads may allocate at any time.
    thread_local bool counting = false;
    std::atomic<long> allocations { 0 };
    void note() noexcept
    {
        if (counting)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }
}

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size) { note(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) { note(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size) { note(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size) { note(); return __libc_memalign (alignment, size); }
    int posix_memalign (void** out, size_t alignment, size_t size) { note(); *out = __libc_memalign (alignment, size); return *out != nullptr ? 0 : 12; }
    void* aligned_alloc (size_t alignment, size_t size) { note(); return __libc_memalign (alignment, size); }
}
#endif

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    void set (KelvoProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** Dense settings in either mode: eight held keys, fast rate, full density, decay tails, humanising. */
    [[maybe_unused]] void setDense (KelvoProcessor& p, float mode)
    {
        set (p, "raindropOn", 1.0f);
        set (p, "raindropMode", mode);
        set (p, "raindropRate", 1.0f);
        set (p, "raindropDensity", 1.0f);
        set (p, "raindropSpread", 1.0f);
        set (p, "raindropDecay", 0.8f);
        set (p, "raindropMelody", 0.7f);
        set (p, "raindropEvolve", 1.0f);
        set (p, "raindropHumanize", 1.0f);
        set (p, "raindropScale", 0.0f);
    }
}

TEST (RaindropAllocation, GeneratorNeverAllocatesOnTheAudioThread)
{
#if ! KELVO_COUNT_MALLOC
    GTEST_SKIP() << "the sanitizers own the allocator";
#else
    for (const float mode : { 0.0f, 1.0f })
    {
        KelvoProcessor p;
        p.prepareToPlay (rate, blockSize);
        setDense (p, mode);
        auto& generator = p.raindropGenerator;

        // The block's MIDI as the block road hands it over: with the room that prepareToPlay reserved.
        juce::MidiBuffer midi;
        midi.ensureSize (RaindropGenerator::maxMidiBytesPerBlock (blockSize, rate) + 4096);

        long total = 0;
        int generated = 0;
        for (int round = 0; round < 3; ++round)
        {
            counting = true;
            for (int b = 0; b < 1500; ++b)
            {
                midi.clear();
                if (b == 0)
                    for (int k = 0; k < 9; ++k)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 5 * k, (juce::uint8) 90), k * 7);
                if (b == 900)
                    for (int k = 0; k < 9; ++k)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + 5 * k), 100);
                generator.process (midi, blockSize, p.parameters, 10.0 + 60.0 * round);
                generated += midi.getNumEvents();
            }
            midi.clear();
            generator.releaseAllNotes (midi);
            counting = false;
            total += allocations.exchange (0);
        }
        EXPECT_GT (generated, 200) << "mode " << mode;
        EXPECT_EQ (total, 0) << "mode " << mode;
    }
#endif
}

// Through the block road, with a host MIDI buffer that has no room reserved at all: the generated notes still
// cost no allocation once the road runs (its first block may grow the host's buffer for the keys themselves).
TEST (RaindropAllocation, BlockRoadGivesTheGeneratedNotesRoom)
{
#if ! KELVO_COUNT_MALLOC
    GTEST_SKIP() << "the sanitizers own the allocator";
#else
    KelvoProcessor p;
    kelvo::test::TempoPlayHead head (120.0);
    p.setPlayHead (&head);
    p.prepareToPlay (rate, blockSize);
    setDense (p, 1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer hostMidi;
    int generated = 0;
    for (int b = 0; b < 1200; ++b)
    {
        hostMidi.clear();
        if (b == 0)
            for (int k = 0; k < 6; ++k)
                hostMidi.addEvent (juce::MidiMessage::noteOn (1, 48 + 4 * k, (juce::uint8) 90), 0);
        if (b == 800)
            set (p, "raindropOn", 0.0f);
        counting = b > 0;
        p.processBlock (buffer, hostMidi);
        counting = false;
        for (const auto m : p.raindropMidi)
            generated += m.getMessage().getChannel() == 16 ? 1 : 0;
        EXPECT_LE (hostMidi.getNumEvents(), 6) << "the host's own buffer comes back as it was";
    }
    p.setPlayHead (nullptr);
    EXPECT_GT (generated, 100);
    EXPECT_EQ (allocations.exchange (0), 0);
#endif
}
