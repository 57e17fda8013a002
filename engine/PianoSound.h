#pragma once

#include "engine/FileIdentity.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>

/** What a voice gives the disk streamer to stream one microphone's file beyond its preloaded head. */
struct StreamSource
{
    StreamSource() = default;
    StreamSource (juce::String filePath, double rate, int channels, juce::int64 frames, FileStamp headContent = {},
                  ContentDigest headDigest = {})
        : path (std::move (filePath)), sourceRate (rate), numChannels (channels), length (frames), content (headContent),
          digest (headDigest) {}

    juce::String path;
    double sourceRate = 96000.0;
    int numChannels = 2;
    juce::int64 length = 0;
    /** The content the preloaded head was read from: the streamer streams the rest only from that content. Not valid
        (a source made without a load): whatever the file holds when the stream first reads it. */
    FileStamp content;
    /** What the head's reader read from the file's start: when the file's stamp is no longer content's but it is the
        same file of the same size (its mode, owner, links or times changed), these bytes tell whether it still holds
        that content. None: a changed stamp ends the stream. */
    ContentDigest digest;
};

/** Memory for the preloaded heads of one bank folder's load, taken from the system as one mapping and asked for in
    huge pages where the system offers them. A full library's heads are a quarter of a gigabyte that is written once
    while it is decoded: in heads of their own, in 4 KB pages, the load spent more time in the kernel faulting that
    memory in than decoding it. Heads refer into the store; every sound with a head in it keeps the store alive, so its
    memory goes when the last of those sounds goes (the installation frees an old set on the loader thread). */
class HeadStore : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<HeadStore>;

    /** Loader thread: reserves room for up to capacityFloats floats. Memory is only committed as heads are written;
        when the system gives no mapping the store is empty and every take fails. */
    explicit HeadStore (size_t capacityFloats);
    /** Whichever thread lets go of the last sound with a head here (the loader thread, or the engine's owner). */
    ~HeadStore() override;

    /** Any loading thread, without locks: room for count floats aligned to 64 bytes, or null when the store has
        not that much room left (the caller then gives the head memory of its own). */
    float* take (size_t count) noexcept;

    /** Loader thread, once no thread takes any more: hands the room that was never taken back to the system. */
    void trim() noexcept;

    /** Floats taken so far (with the alignment padding). */
    size_t takenFloats() const noexcept { return taken.load (std::memory_order_relaxed); }
    /** Floats the store can hold in all. */
    size_t capacityFloats() const noexcept { return capacity; }
    /** Whether the sample at p lies in the room taken from this store. */
    bool holds (const float* p) const noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t> (p), start = reinterpret_cast<std::uintptr_t> (base);
        return base != nullptr && address >= start && address < start + taken.load (std::memory_order_relaxed) * sizeof (float);
    }

private:
    float* base = nullptr;
    size_t capacity = 0;
    size_t mappedBytes = 0;
    std::atomic<size_t> taken { 0 };

    JUCE_DECLARE_NON_COPYABLE (HeadStore)
};

/** One recorded key of one bank, velocity layer and round robin: the preloaded heads of its close, overhead and
    room recordings and what is needed to stream the rest. Filled on the loader thread; after installation it is
    never written again and is read by the voices on the audio thread. */
class PianoSound : public juce::SynthesiserSound
{
public:
    static constexpr int numMics = 3;

    using Ptr = juce::ReferenceCountedObjectPtr<PianoSound>;

    PianoSound (juce::String name, int rootNote, int lowNote, int highNote, int lowVelocity, int highVelocity);

    bool appliesToNote (int midiNoteNumber) override { return lowNote <= midiNoteNumber && midiNoteNumber <= highNote; }
    bool appliesToChannel (int) override { return true; }
    bool appliesToVelocity (int midiVelocity) const noexcept { return lowVelocity <= midiVelocity && midiVelocity <= highVelocity; }

    /** Loading thread: makes heads[mic] a channels x frames buffer whose samples are not yet written, in the store
        when one is given and has room (the sound then keeps the store alive), else in memory of the head's own. */
    void sizeHead (int mic, int channels, int frames, HeadStore* store);
    /** The store that some of the heads refer into, or null when every head has memory of its own. */
    const HeadStore* storeOfHeads() const noexcept { return headStore.get(); }

    juce::String name;
    std::array<juce::AudioBuffer<float>, numMics> heads;
    std::array<int, numMics> micFrames { 0, 0, 0 };
    std::array<bool, numMics> hasStream { false, false, false };
    std::array<StreamSource, numMics> streams;
    std::array<bool, numMics> hasMic { false, false, false };
    int refMic = 0;
    int micCount = 1;
    bool isStereo = false;
    int roundRobin = 1;
    int bank = 0;
    int velocity = 64;
    std::array<float, numMics> micLevel { 1.0f, 1.0f, 1.0f };
    std::array<int, numMics> onset { -1, -1, -1 };
    std::array<int, numMics> micOffset { 0, 0, 0 };
    double sampleRate = 44100.0;
    int rootNote;
    int lowNote, highNote;
    int lowVelocity, highVelocity;

private:
    /** The store that heads referring into it live in (a buffer that refers to memory never frees it). */
    HeadStore::Ptr headStore;

    JUCE_DECLARE_NON_COPYABLE (PianoSound)
};
