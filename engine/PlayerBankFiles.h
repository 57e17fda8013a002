#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

// Reading the recordings of the players beside the piano (mechanical noises, releases, movement, felt). These
// banks are read whole into memory on the loader thread; a file that cannot be played is skipped, never fatal.

/** Lowest and highest file rate used to turn a length in seconds into frames. */
constexpr double bankFileMinRate = 8000.0;
constexpr double bankFileMaxRate = 384000.0;
/** Every player plays channels 0 and 1 of its recordings (a mono file feeds both sides); further channels are
    never read into memory, however many a file announces. */
constexpr int bankFileKeptChannels = 2;

/** The most that the recordings of one folder may take once decoded: 256 MiB of float samples. The richest
    folder of a library made at 48 kHz fits: a texture set of 25 stereo notes at its 20-second cap (183 MiB), the
    three noise loops at their two-minute cap (132 MiB). A header announces length, rate and channels in a few
    bytes, so a file of a few KB can ask for hundreds of MB; what a folder's files ask for beyond this limit is not
    decoded. */
constexpr juce::int64 folderDecodeLimitBytes = (juce::int64) 256 * 1024 * 1024;

/** What the recordings of one folder have taken so far, against folderDecodeLimitBytes. One loader thread uses
    one at a time; it is not shared between threads. */
class FolderDecodeBudget
{
public:
    explicit FolderDecodeBudget (juce::int64 limitBytes = folderDecodeLimitBytes) noexcept : limit (limitBytes) {}

    /** Loader thread: takes frames x channels float samples for a file when they fit into what is left, and
        returns true. Otherwise takes nothing, writes one log line naming the file, and returns false (the caller
        skips the file). */
    bool admit (const juce::File& file, juce::int64 frames, int channels);

    /** Loader thread: gives back what a file took when it was not kept after all (its read failed). */
    void giveBack (juce::int64 frames, int channels) noexcept;

    juce::int64 bytesTaken() const noexcept { return taken; }

private:
    juce::int64 limit;
    juce::int64 taken = 0;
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
