#pragma once

#include "dsp/HandOverSlot.h"
#include "engine/SampleTriple.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <vector>

class DecodeBudget;

// When a key is let go its damper falls back on the strings with a short sound of its own. The library's
// "release" folder holds recordings of it per microphone, named like the piano samples; they are read whole
// into memory by the library scan and played by ReleaseSamplePlayer on voices of its own.

/** Release recordings of one library: for each MIDI note its samples, sorted by velocity (ascending). Built
    on the loader thread; owned by the player's hand-over slot once published. */
struct ReleaseBank
{
    std::array<std::vector<SampleTriple>, 128> samples;
    bool loaded = false; // at least one sample was loaded
};

/** One sounding release recording. */
struct ReleaseVoice
{
    bool active = false;
    const SampleTriple* sample = nullptr; // in the player's current bank
    double position = 0.0;                // frames into the sample
    float gain = 1.0f;
    std::array<float, 3> micGain { 1.0f, 0.0f, 0.0f }; // close, overhead, room
    float lastLeft = 0.0f, lastRight = 0.0f;           // output of the last rendered frame
    float tailLeft = 0.0f, tailRight = 0.0f;           // last output of the sound this voice replaced
    int tailCount = 0;                                 // frames of that tail left to fade out
    int delay = 0;                                     // frames of the next rendered block to skip first
};

/** Plays the release recordings of keys that are let go. trigger and renderBlock run on the audio thread
    inside the engine's block; prepare on the host's preparing thread while no block runs. */
struct ReleaseSamplePlayer
{
    static constexpr int numVoices = 24;
    /** Rate and fade length until the engine prepares the player. */
    static constexpr double defaultSampleRate = 48000.0;
    /** Fade-in of every release and cross-fade of a stolen voice: about 4 ms, short enough to keep the damper's
        attack and long enough not to click. */
    static constexpr double fadeSeconds = 0.004;
    /** A release recording is read for at most this long; the damper's sound is over well before. */
    static constexpr double maxSampleSeconds = 5.0;
    /** Keys held longer than this release more quietly: the string has lost energy the damper would stop. */
    static constexpr double fullGainHeldSeconds = 0.15;
    /** Gain lost per second held beyond that, down to the floor below (reached after about 4 s). */
    static constexpr double gainLossPerHeldSecond = 0.13;
    static constexpr double minimumHeldGain = 0.5;
    /** Microphones quieter than this are not read at all. */
    static constexpr float silentMicGain = 0.0001f;

    /** Host's preparing thread, no block running: the host rate (48000 when it is not above 0) and the fade
        length for it (at least one frame); every voice stops and forgets its sample. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread: whether a bank has been adopted (the voices fall back on their own damper noise if not). */
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }

    /** Audio thread, from a released voice: plays the note's release recording nearest to the note-on velocity
        (0..1) at baseGain, quieter for a key held long, mixed with the given close/overhead/room gains. It starts
        eventOffset frames into the block rendered next. Nothing happens without a bank, samples for the note
        or a positive gain. */
    void trigger (int note, float velocity, float baseGain, double heldSeconds, const std::array<float, 3>& micGains) noexcept;

    /** Audio thread, once per block after the synthesiser: adopts a newly published bank, then adds the
        sounding releases into the buffer (channel 0 left, channel 1 right). */
    void renderBlock (juce::AudioBuffer<float>& output) noexcept;

    /** Any thread: the gain factor for a key held that many seconds, 1 up to 0.15 s, then down 0.13 per second
        to 0.5. */
    static float heldGain (double heldSeconds) noexcept;

    std::array<ReleaseVoice, numVoices> voices {};
    int eventOffset = 0;
    double sampleRate = defaultSampleRate;
    int fadeFrames = (int) (fadeSeconds * defaultSampleRate);
    HandOverSlot<ReleaseBank> bank;

private:
    void stopAllVoices() noexcept;
};

/** Loader thread: reads the "close" recordings of a "release" folder with their "overhead" and "room"
    partners, for the microphones in micMask (bit 0 close, 1 overhead, 2 room). Only the first take ("rr1") of
    each note and velocity is used, at most 5 s of each file. Files that do not parse or cannot be read are
    skipped. Null when there is no "close" folder, nothing was loaded, or the thread (may be null) was asked to
    exit. The three microphones' recordings take their memory from the release slot of decodeBudget (a budget of
    their own when null). */
ReleaseBank* scanReleaseFolder (const juce::File& folder, juce::AudioFormatManager& formats, int micMask, const juce::Thread* thread,
                                DecodeBudget* decodeBudget = nullptr);
