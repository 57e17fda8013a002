#pragma once

#include "dsp/HandOverSlot.h"
#include "dsp/TextureSets.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

/** One sounding grain: a looped texture sample transposed to the piano note that started it. */
struct TextureVoice
{
    bool active = false;
    bool releasing = false;
    int startDelay = 0;                 // frames of the current block still to wait before the voice starts
    const TextureSlot* slot = nullptr;  // points into the current set
    double position = 0.0;              // read position in frames
    float semitones = 0.0f;             // piano note minus the slot's note
    float gain = 1.0f;                  // velocity gain
    float envelope = 0.0f;              // rises towards 1 in the attack, falls in the release
    int id = 0;                         // grain id handed to the piano side; never 0 for a started grain
};

/** Texture layer played under the piano. Every note a piano voice starts also starts a grain of the chosen set,
    transposed to the note, with its own attack and release. The set arrives from the loader thread through a
    hand-over slot (park-only: the audio thread never frees a set). The block road renders the grains once per
    block, after the synthesiser has started and released them. */
class TexturePlayer
{
public:
    static constexpr int maxVoices = 16;

    TexturePlayer() = default;
    ~TexturePlayer() = default; // the slot frees the current, pending and retired sets

    /** Message thread, from prepareToPlay: sets the rate, sizes the scratch buffer and stops every voice. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Loader thread, or the message thread while no texture loader runs: hands a decoded set over; null
        silences the layer. The player owns the set from here on. */
    void setTextureSet (TextureSet* setToOwn) { setSlot.publish (setToOwn); }

    /** Audio thread: adopts a published set, then adds the grains into the buffer with gain G (ramped over the
        block), detune in semitones, intensity 0..1 (level and presence), attack and release in seconds. */
    void renderBlock (juce::AudioBuffer<float>& buffer, float gain, float detune, float intensity,
                      float attackSeconds, float releaseSeconds) noexcept;

    /** Audio thread (the synthesiser and its voices): starts a grain for a piano note with the note-on velocity
        0..1; returns its id, or 0 when no set is loaded. The grain begins eventOffset frames into the block. */
    int startGrain (int note, float velocity) noexcept;
    /** Audio thread: the first active grain with this id starts its release; an unknown id does nothing. */
    void releaseGrain (int grainId) noexcept;
    /** Audio thread: every active grain starts its release (all notes off). */
    void releaseAll() noexcept;

    /** Any thread (the library installation stops the voices on the loader thread, under the synthesiser's lock,
        while this player renders outside that lock): asks the audio thread to release one grain, or all of them.
        The requests are honoured before the player next starts, releases or renders a grain, so they reach only
        grains playing now, never a grain started later. Lock-free, never blocks. */
    void requestRelease (int grainId) noexcept;
    void requestReleaseAll() noexcept;

    /** Audio thread: true when some grain sounds. */
    bool hasActiveVoices() const noexcept;
    /** Audio thread (and tests between blocks): the voices, read only. */
    const std::array<TextureVoice, maxVoices>& getVoices() const noexcept { return voices; }
    /** Audio thread: the set grains are started from now, or null. */
    const TextureSet* getCurrentSet() const noexcept { return setSlot.current.load (std::memory_order_relaxed); }

    /** Samples into the block at which grains started now begin (the synthesiser sets it per MIDI event, the
        engine sets 0 before each block). Audio thread. */
    int eventOffset = 0;

    /** Voices that new grains may take: 16, or 8 in eco mode. Written by the message thread, read by the audio
        thread. Grains already in higher voices play on to their end. */
    std::atomic<int> voiceCount { maxVoices };

    HandOverSlot<TextureSet> setSlot;

private:
    void honourReleaseRequests() noexcept;
    void stopAllVoices() noexcept;
    /** Playback speed of a grain: its transposition plus the detune, and its sample's rate against the host's. */
    double ratioOf (const TextureVoice& v, float detune) const noexcept;
    /** Renders m frames (at most the scratch length) of every active grain into the scratch. */
    void mixVoices (int m, float detune, float rho, float alpha) noexcept;
    /** Adds m scratch frames to the output, with the presence lift and a gain ramp that starts after firstGain
        and climbs by step per frame. outR may be null. */
    void mixToOutput (float* outL, float* outR, int m, float presence, float firstGain, float step) noexcept;
    juce::uint32 nextRandom() noexcept { return randomState = randomState * 1664525u + 1013904223u; }

    double sampleRate = 48000.0;
    juce::AudioBuffer<float> scratch;
    float presenceCoef = 0.1f;
    float gain = 0.0f;
    float level = 0.0f;
    float presenceDb = 0.0f;
    float presenceLowLeft = 0.0f, presenceLowRight = 0.0f;
    juce::uint32 randomState = 22222;
    std::array<TextureVoice, maxVoices> voices {};
    int nextId = 0;

    /** Grain ids asked to be released from another thread (0 = free entry), and the request to release all. */
    std::array<std::atomic<int>, maxVoices> releaseRequests {};
    std::atomic<bool> releaseAllRequested { false };

    JUCE_DECLARE_NON_COPYABLE (TexturePlayer)
};
