#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <atomic>
#include <vector>

class DecodeBudget;

// The felt layer: a short recording of the hammer felt added to every played note. The recordings of the
// library's "felt" folder are sorted by register (low, mid, high) and by velocity into five layers; each note
// picks one recording (or blends two neighbouring layers), shifts it a little toward the played pitch, varies
// its level, pitch and brightness at random and plays it once on one of the player's voices.

/** One felt recording. */
struct FeltSample
{
    juce::AudioBuffer<float> audio; // 1 or 2 channels: the file's first two, the ones played
    double sampleRate = 96000.0;    // the file's rate, 96000 when it reports none
    int rootNote = 60;              // 36 low register, 60 mid, 84 high
};

/** The felt recordings of a library, handed to the player through its slot and owned by it from then on. */
struct FeltBank
{
    static constexpr int numRegisters = 3; // 0 low, 1 mid, 2 high
    static constexpr int numLayers = 5;    // velocity layers
    static constexpr int numLists = numRegisters * numLayers;

    static constexpr int listIndex (int registerIndex, int layer) noexcept { return registerIndex * numLayers + layer; }

    /** List register x 5 + layer; within a list the samples keep the order the folder listed them in. */
    std::array<std::vector<FeltSample>, numLists> lists;
    bool loaded = false;
};

/** A list of a bank with the register and velocity layer it belongs to; list is null for none. */
struct FeltListChoice
{
    const std::vector<FeltSample>* list = nullptr;
    int registerIndex = 0;
    int layer = 0;
};

/** Any thread (pure): the wanted layer's list, searching the mid, low and high registers in that order and within a register the
    layers wanted, wanted - 1, ..., 0, then wanted + 1, ..., 4. The first non-empty list wins. */
FeltListChoice pickFeltList (const FeltBank& bank, int wantedLayer) noexcept;

/** What one note hands to each felt voice it starts (computed once per note by FeltLayerPlayer::trigger). */
struct FeltNoteParameters
{
    int note = 60;
    float detune = 0.0f;        // semitones
    float bright = 0.0f;        // dB of tilt
    float velocity = 0.0f;      // 0..1
    float velocityTilt = 0.0f;  // dB of tilt
    float velocityGain = 1.0f;  // linear
    float levelJitter = 0.0f;   // dB
    float feltGain = 0.0f;      // linear
};

/** One playing felt recording. */
struct FeltVoice
{
    bool active = false;
    int delay = 0;                       // frames of the next rendered block to skip
    const FeltSample* sample = nullptr;
    double position = 0.0;               // frames into the sample
    double step = 1.0;                   // sample frames per output frame
    float gain = 1.0f;
    float tiltAmount = 0.0f;             // gain - 1 of the part above the tilt corner; 0 for none
    float tiltCoeff = 0.0f;              // one-pole coefficient of the tilt's low-pass
    std::array<float, 2> tiltState { 0.0f, 0.0f };
    int note = -1;
    float velocity = 0.6f;
    float releaseFactor = 1.0f;          // per-frame gain factor; 1 while the key is held
    int fadeInFrames = 0;
    int count = 0;                       // frames played
};

/** Plays the felt layer on 12 voices. The sampler engine owns it; the voices trigger it when a note starts and
    release it when the key's damper falls; the engine renders it once per block after the synthesiser. */
struct FeltLayerPlayer
{
    static constexpr int numVoices = 12;

    /** Host's preparing thread, no block running: the host rate (48000 when it is not above 0); every voice
        stops. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread: true when a bank is current (adopted). */
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }

    /** Audio thread, when a voice starts a note (felt gain above 0, the voice may trigger noises, a bank is
        current): one or two felt voices for the note, by velocity. Does nothing without a current bank. */
    void trigger (int note, float velocity, float feltGain) noexcept;

    /** Audio thread (from trigger): starts one voice on a list of the current bank with a blend weight; with all
        12 voices busy it takes the one furthest through its recording. */
    void startVoice (const FeltListChoice& choice, float weight, const FeltNoteParameters& parameters) noexcept;

    /** Audio thread: the felt voices of the note fade out; a negative note does nothing. */
    void releaseNote (int note) noexcept;

    /** Any thread (the library installation on the loader thread): asks the audio thread to release the note's
        felt voices. The request is honoured before the player next starts a voice, releases a note or renders,
        so it reaches only the voices playing now, never a note started after it. Lock-free. */
    void requestRelease (int note) noexcept;

    /** Audio thread, once per block after the synthesiser: adopts a published bank and adds the voices into the
        buffer. */
    void renderBlock (juce::AudioBuffer<float>& output) noexcept;

    double sampleRate = 48000.0;
    std::array<juce::uint8, FeltBank::numLists> listIndex {}; // cycling position in each list
    juce::uint32 randomState = 22222;                         // x = x * 1664525 + 1013904223
    int eventOffset = 0;                                      // samples into the block at which what starts now begins
    std::array<FeltVoice, numVoices> voices {};
    HandOverSlot<FeltBank> bank;

private:
    /** Audio thread: releases the notes asked for by requestRelease. */
    void honourReleaseRequests() noexcept;
    void releaseVoicesOf (int note) noexcept;
    juce::uint32 nextRandom() noexcept { return randomState = randomState * 1664525u + 1013904223u; }

    /** One bit per MIDI note asked to be released from another thread. */
    std::array<std::atomic<juce::uint32>, 4> releaseRequests {};
};

/** Loader thread: the bank of a "felt" folder (its "close" folder, else "omni", else the folder itself), or
    null when it is not a folder, holds no usable recording, or the thread is asked to exit. Its recordings take
    their memory from the felt slot of decodeBudget (a budget of their own when null). */
FeltBank* scanFeltFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                          DecodeBudget* decodeBudget = nullptr);
