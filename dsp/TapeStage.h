#pragma once

#include "dsp/PinkNoiseFilter.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <vector>

class LoopPlayer;

/** The finishing chain's lo-fi and tape unit: a worn record and tape.

    The lo-fi core ("lofiOn", "lofiAmount") runs the signal through wow, flutter and drift, sample-and-hold
    with noise-shaped requantisation, a tanh drive and a side high-pass that makes the low end mono, and adds
    record crackles, dust ticks, a once-per-rotation scratch and rumble. "lofiHiss" adds vinyl hiss,
    "tapeNoise" tape hiss, level-dependent modulation noise and a one-second print-through echo. The "vinyl"
    and "tape" noise loops, when loaded, play in place of the generated hisses. "noiseFollow" lets the vinyl
    noises follow the playing level. The stage reads its own switches and is called every block; with every
    part off it leaves the buffer untouched (the lo-fi core first finishes its fade-out). */
class TapeStage
{
public:
    TapeStage() = default;

    /** Host's preparing thread: sizes the lines for the rate, clears every state and draws this preparation's
        scratch position and pitch. */
    void prepare (double sampleRate);
    /** Audio thread. Works on the first two channels; a one-channel buffer gets the left channel's
        processing and noises. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept;

    /** Audio thread (or the preparing thread while no block runs): rings one resonator slot. frequency in
        Hz, sharpness sets the resonance's narrowness, decayMs the time to fall by 60 dB. When all slots ring,
        the crackle is dropped. Slots sound only while the lo-fi core is active. */
    void startCrackle (float frequencyHz, float sharpness, float decayMs, float amplitude) noexcept;

    /** Test seam, preparing thread: makes the stage's random sequence repeatable (it is seeded randomly at
        construction). */
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    /** Preparing thread: the vinyl and tape loops the stage plays in place of its generated noises (the
        processor's players; null for none). */
    LoopPlayer* vinylLoop = nullptr;
    LoopPlayer* tapeLoop = nullptr;

    static constexpr int numCrackleSlots = 12;
    static constexpr int wowLineLength = 8192;

private:
    struct CrackleSlot
    {
        bool active = false;
        float y1 = 0.0f, y2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float envelope = 0.0f, decay = 0.0f, excitation = 0.0f;
        float lowpass = 0.0f, lowpassCoefficient = 1.0f;
        float leftGain = 0.707f, rightGain = 0.707f;
    };

    struct TapeHissBands
    {
        float upper = 0.0f;     // 1326 Hz one-pole of the band above the mids
        float slowLevel = 0.0f; // slow random level wander
        float low = 0.0f;       // 50 Hz one-pole
        float mid = 0.0f;       // 500 Hz one-pole
        float top[2] {};        // two 11 kHz one-poles
    };

    void renderLoops (juce::AudioBuffer<float>& buffer, float hiss, float tapeNoise, float followFloor, float follow) noexcept;
    float followFactor (float followFloor, float follow) const noexcept;

    double sampleRate = 44100.0;
    juce::Random random;

    // Lo-fi core.
    float holdLeft = 0.0f, holdRight = 0.0f;
    float holdPhase = 0.0f;
    float antiAlias[2][3] {};
    float errorLeft = 0.0f, errorRight = 0.0f;

    std::array<PinkNoiseFilter, 2> vinylPink, tapePink;
    std::array<TapeHissBands, 2> tapeHiss;

    // One-pole coefficients 1 - exp(-2 pi f / b) and detector coefficients 1 - exp(-1 / (t b)), b = max(fs, 8 kHz).
    float coefficient1326 = 0.0f, coefficientSlowLevel = 0.0f, coefficient50 = 0.0f, coefficient500 = 0.0f,
          coefficient11k = 0.0f, coefficient3k = 0.0f, coefficient6k = 0.0f, coefficient10k = 0.0f,
          coefficient30 = 0.0f, coefficient5k = 0.0f;
    float tapeAttack = 0.0f, tapeRelease = 0.0f, levelAttack = 0.0f, levelRelease = 0.0f;
    float crackleDensityDecay = 0.0f;

    std::array<CrackleSlot, numCrackleSlots> crackles;
    float crackleDensity = 0.0f;
    float crackleLow[2] {};
    float crackleLowpassCoefficient = 0.0f;
    float levelFollow = 0.0f;

    // Rumble: two 30 Hz one-poles and a 10 Hz resonator.
    float rumbleLow[2] {};
    float rumbleY1 = 0.0f, rumbleY2 = 0.0f, rumbleA1 = 0.0f, rumbleA2 = 0.0f, rumbleInputGain = 0.0f;

    // Lo-fi modulation and the record's scratch.
    float rotationPhase = 0.0f, wowPhase = 0.0f, flutterPhase = 0.0f;
    float driftTarget = 0.0f, drift = 0.0f;
    float scratchPosition = 0.3f, scratchFrequency = 900.0f;
    int scratchCountdown = -1;

    float vinylLow[2] {};

    float sideState = 0.0f, sideCoefficient = 0.0f;

    float tapeFollow = 0.0f;

    std::array<PinkNoiseFilter, 2> modulationPink;
    float modulationLow[2] {};

    std::array<std::vector<float>, 2> history;
    int historyPosition = 0;
    int printDelay = 44100;
    float printLow[2] {};

    std::array<std::vector<float>, 2> wowLines;
    int wowPosition = 0;

    float lofiMix = 0.0f, lofiMixCoefficient = 0.01f;

    JUCE_DECLARE_NON_COPYABLE (TapeStage)
};
