#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

// Reading the recordings of the players beside the piano (mechanical noises, releases, movement, felt). These
// banks are read whole into memory on the loader thread; a file that cannot be played is skipped, never fatal.

/** Lowest and highest file rate used to turn a length in seconds into frames. */
constexpr double bankFileMinRate = 8000.0;
constexpr double bankFileMaxRate = 384000.0;
/** Only the first channels of a file are kept; players use channels 0 and 1. */
constexpr int bankFileMaxChannels = 8;

/** Loader thread: a reader for one bank file, or null when no format reads it, when it holds no frames, when
    its rate is 0, negative or not a number (a voice stepping through it by that rate would never end), or when
    it is a WAV file cut short (its data chunk announces more frames than the file holds). */
std::unique_ptr<juce::AudioFormatReader> openBankFile (juce::AudioFormatManager& formats, const juce::File& file);

/** Frames to read for at most maxSeconds: min(length, trunc(clamp(rate, 8000, 384000) x maxSeconds)). */
int bankFileFrameLimit (const juce::AudioFormatReader& reader, double maxSeconds) noexcept;

/** Loader thread: reads frames from the start of the file into buffer, with the file's channels clamped to
    1..8 (1 when it reports none). Samples that are not finite become 0. False when the read fails. */
bool readBankFile (juce::AudioFormatReader& reader, int frames, juce::AudioBuffer<float>& buffer);
