#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <vector>

class DecodeBudget;
class FolderDecodeBudget;

/** One decoded noise recording, played once at its recorded pitch. */
struct NoiseSample
{
    juce::AudioBuffer<float> audio; // 1 or 2 channels: the file's first two, the ones played
    double sampleRate = 44100.0;    // the file's rate
};

/** Three register lists: 0 low ("low" in the file name), 1 middle, 2 high ("high" in the file name). Within a
    list the samples keep the order of their paths, which is the order of their velocity layers. A kind whose
    folder is missing has no registers at all. */
using NoiseRegisters = std::vector<std::vector<NoiseSample>>;

/** Hammer, key and pedal noises of a library's "mechanical" folder. Built on the loader thread, read only by the
    audio thread once handed over. */
struct MechanicalNoiseBank
{
    NoiseRegisters hammer;    // "hammer": key press
    NoiseRegisters keyDown;   // "keydown", or the names without "up" in "keys": key press
    NoiseRegisters keyUp;     // "keyup", or the names with "up" in "keys": key release
    NoiseRegisters pedalDown; // "pedal": sustain pedal pressed
    NoiseRegisters pedalUp;   // "pedalup": sustain pedal released
};

/** One of the player's noise voices. */
struct MechanicalVoice
{
    bool active = false;
    int delay = 0;                       // frames of the next rendered block to skip before sounding
    const NoiseSample* sample = nullptr; // in the current bank
    double position = 0.0;               // frames into the sample
    double step = 1.0;                   // sample frames per output frame
    float gain = 1.0f;
    float panLeft = 0.707f;
    float panRight = 0.707f;
    float lowpassCoeff = 1.0f;           // one-pole low-pass; 1 lets everything through
    std::array<float, 2> filterState {}; // left, right
};

/** Plays the mechanism's noises: hammer and key noises that the voices trigger, pedal noises that the
    synthesiser triggers. Each noise is one sample played once, panned by key position and darkened by a
    one-pole low-pass whose cutoff follows the velocity. */
struct MechanicalNoisePlayer
{
    enum Type { hammer = 0, keyDown = 1, keyUp = 2 };

    static constexpr int numVoices = 8;

    /** Host's preparing thread, no block running: the host rate; every voice stops. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread: a hammer (0), key-down (1) or key-up (2) noise for a note at velocity 0..1 and gain. */
    void trigger (int type, int note, float velocity, float gain) noexcept;

    /** Audio thread: the next pedal-down (pressed) or pedal-up recording in turn, centred and unfiltered. */
    void triggerPedal (bool pressed, float gain) noexcept;

    /** Audio thread: starts a noise in a free voice, or in the one furthest through its sample. */
    void startVoice (const NoiseSample& sample, float gain, float left, float right, float coefficient) noexcept;

    /** Audio thread, once per block after the synthesiser: adopts a newly published bank, then adds the
        sounding noises into the buffer. */
    void renderBlock (juce::AudioBuffer<float>& output) noexcept;

    /** Any thread while no block renders and nothing publishes (the engine's teardown): frees the current,
        pending and parked banks; every voice stops. */
    void releaseBuffers() noexcept;

    double sampleRate = 44100.0;
    int pedalDownIndex = -1; // position in the "pedal" recordings; the first press plays entry 0
    int pedalUpIndex = -1;   // position in the "pedalup" recordings
    HandOverSlot<MechanicalNoiseBank> bank;
    std::array<MechanicalVoice, numVoices> voices {};
    int eventOffset = 0;     // samples into the block at which what is started now begins

private:
    void stopAllVoices() noexcept;
};

/** Loader thread: the bank of a "mechanical" folder, or null when the folder is missing, nothing in it loads or
    thread (may be null) is asked to exit. Its recordings take their memory from the mechanical slot of
    decodeBudget (a budget of their own when null). */
MechanicalNoiseBank* scanMechanicalFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                                          DecodeBudget* decodeBudget = nullptr);

/** Loader thread: fills destination with the three register lists of folder's recordings, each cut to
    maxSeconds, peak-normalised to 0.1, faded in over 4 ms and out over fadeOutSeconds. When splitting by "up",
    kind 1 (key down) takes the names without "up" and kind 2 (key up) those with it. What the folder's files
    take is counted against budget (a fresh one of its own when null; the two kinds read from one "keys" folder
    share one). False when the folder is missing, nothing loads, or thread is asked to exit. */
bool loadNoiseBank (const juce::File& folder, juce::AudioFormatManager& formats, int kind, NoiseRegisters& destination,
                    bool splitByUp, double maxSeconds, double fadeOutSeconds, const juce::Thread* thread,
                    FolderDecodeBudget* budget = nullptr);
