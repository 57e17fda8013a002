#pragma once

#include "engine/LoaderThread.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <memory>
#include <mutex>

// Reading the recordings of the players beside the piano (mechanical noises, releases, movement, felt). These
// banks are read whole into memory on the loader thread; a file that cannot be played is skipped, never fatal.

/** Lowest and highest file rate used to turn a length in seconds into frames. */
constexpr double bankFileMinRate = 8000.0;
constexpr double bankFileMaxRate = 384000.0;
/** Every player plays channels 0 and 1 of its recordings (a mono file feeds both sides); further channels are
    never read into memory, however many a file announces. */
constexpr int bankFileKeptChannels = 2;

/** The most that the recordings of the players and layers of one instrument may take once decoded, all of their
    folders together: 768 MiB of float samples. A library made at 48 kHz fits with room to spare: a texture set of
    25 stereo notes at its 20-second cap (183 MiB), the three noise loops at their two-minute cap (132 MiB), a bed at
    its two-minute cap (44 MiB), and the mechanical, release, movement and felt folders with what is left. A header
    announces length, rate and channels in a few bytes, so a file of a few KB can ask for hundreds of MB; what the
    folders' files ask for beyond this limit is not decoded. */
constexpr juce::int64 decodeLimitBytes = (juce::int64) 768 * 1024 * 1024;

/** The folders whose recordings share one DecodeBudget: each holds what its current recordings take. */
enum class DecodeSlot { mechanical, release, movement, felt, noiseLoops, atmosBed, textureSet };
constexpr int decodeSlotCount = 7;

/** What the decoded recordings of one instrument's players and layers take, against one limit, slot by slot. A
    load of a slot replaces that slot's recordings, so while it runs the slot is charged with the larger of what
    it held and what the load has taken so far. Any thread but the audio thread: the loader threads of the
    sampler and of the layers share it, under its own lock. Must outlive every load that uses it. */
class DecodeBudget
{
public:
    explicit DecodeBudget (juce::int64 limitBytes = decodeLimitBytes) noexcept : limit (limitBytes) {}

    juce::int64 getLimit() const;
    /** Before any load that uses it: a smaller limit, so that a test fills it with a few files. */
    void setLimit (juce::int64 limitBytes);
    /** What all slots hold together now. */
    juce::int64 bytesCharged() const;
    /** The slot's recordings are gone (its layer was switched off): it holds nothing from now on. */
    void release (DecodeSlot slot);

private:
    friend class FolderDecodeBudget;
    mutable std::mutex lock;
    juce::int64 limit;
    std::array<juce::int64, decodeSlotCount> charged {};
};

/** One load's share of a DecodeBudget (or, without one, a budget of its own of decodeLimitBytes or the given limit,
    as a player or a test that runs without an instrument has it). One loader thread uses it. */
class FolderDecodeBudget
{
public:
    /** A load of one slot of the shared budget; a null budget gives a budget of its own of decodeLimitBytes. With a
        lifeline (a loader thread's), the shared budget is reached only under its lock and only while its owner is
        there: once the owner has gone (and the budget with it, perhaps), the load counts against its own figures. */
    FolderDecodeBudget (DecodeBudget* shared, DecodeSlot slot, std::shared_ptr<LoaderLifeline> lifeline = {});
    /** A load with a budget of its own. */
    explicit FolderDecodeBudget (juce::int64 limitBytes = decodeLimitBytes) noexcept : limit (limitBytes) {}
    /** Without keep(), the slot goes back to what it held before the load (the load was dropped). */
    ~FolderDecodeBudget();

    /** Loader thread: takes frames x channels float samples for a file when they fit into what is left, and
        returns true. Otherwise takes nothing, writes one log line naming the file, and returns false (the caller
        skips the file). */
    bool admit (const juce::File& file, juce::int64 frames, int channels);

    /** Loader thread: gives back what a file took when it was not kept after all (its read failed). */
    void giveBack (juce::int64 frames, int channels) noexcept;

    /** Loader thread: the load's recordings replace the slot's earlier ones; the slot holds what they take. */
    void keep();

    juce::int64 bytesTaken() const noexcept { return taken; }

private:
    /** Under the shared lock: the slot's charge while the load runs. */
    void chargeSlot() noexcept;
    /** Before every use of shared: holds the lifeline's lock (when there is one) until the returned lock goes, and
        forgets shared once the lifeline's owner has gone. */
    std::unique_lock<std::mutex> reachShared();

    std::shared_ptr<LoaderLifeline> lifeline;
    DecodeBudget* shared = nullptr;
    int slot = 0;
    juce::int64 limit;
    juce::int64 taken = 0;
    juce::int64 before = 0;
    bool kept = false;

    JUCE_DECLARE_NON_COPYABLE (FolderDecodeBudget)
};

/** Loader thread: a reader for one bank file, or null when the file is not a regular file (a FIFO would block
    the loader in opening it for good), when no format reads it, when it holds no frames, when its rate is 0,
    negative or not a number (a voice stepping through it by that rate would never end), or when it is a WAV file
    cut short (its data chunk announces more frames than the file holds). */
std::unique_ptr<juce::AudioFormatReader> openBankFile (juce::AudioFormatManager& formats, const juce::File& file);

/** Frames to read for at most maxSeconds: min(length, trunc(clamp(rate, 8000, 384000) x maxSeconds)). */
int bankFileFrameLimit (const juce::AudioFormatReader& reader, double maxSeconds) noexcept;

/** Channels of a file kept in memory: its own count clamped to 1..bankFileKeptChannels (1 when it reports none). */
int bankFileChannels (const juce::AudioFormatReader& reader) noexcept;

/** Loader thread: reads frames from the start of the file into buffer, keeping bankFileChannels of them.
    Samples that are not finite become 0. False when the read fails, or when the frames do not fit into the
    folder's budget (then the file is logged and nothing is allocated). */
bool readBankFile (juce::AudioFormatReader& reader, int frames, juce::AudioBuffer<float>& buffer,
                   FolderDecodeBudget& budget, const juce::File& file);
