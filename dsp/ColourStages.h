#pragma once

#include "dsp/ShelfDesign.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

// The colour stages of the block road: una corda, microphone position, tone and lid, felt.
// Each has a prepare that sizes and clears its state (host's preparing thread) and a process that never
// allocates (audio thread). They work in place on left and, when it is not null, right; each channel keeps its
// own filter state. A stage is owned by the processor and used by one thread at a time.
//
// Settings arrive once per block. Where a new setting would change the sound at once (una corda and felt amount,
// the tone tilt), the stage glides from the setting of the previous block to the new one across the block, so the
// block ends on exactly the new setting and no step falls on the block edge. The first block after prepare takes
// its setting at once.

/** One channel of a trapezoidal state-variable low-pass: g = tan(π·fc / fs), damping k. */
struct StateVariableLowPass
{
    float ic1 = 0.0f, ic2 = 0.0f;

    float process (float x, float g, float h) noexcept
    {
        const float u = x - ic2;
        const float band = h * ic1 + g * h * u;
        const float low = ic2 + g * h * ic1 + g * g * h * u;
        ic1 = 2.0f * band - ic1;
        ic2 = 2.0f * low - ic2;
        return low;
    }

    void clear() noexcept { ic1 = ic2 = 0.0f; }
};

/** The tone tilt (three slope-form shelves) and the lid chain that fades in when the lid is lowered. */
class ToneLidStage
{
public:
    /** Host's preparing thread: stores the rate, clears every state and forces a redesign. */
    void prepare (double sampleRate);
    /** Audio thread; tone 0..1 (0.5 flat), lid 0 open, 1 half, 2 closed. right may be null. */
    void process (float* left, float* right, int numSamples, float tone, int lidPosition) noexcept;

    /** Any thread: a slope-form shelf at the stage's rate; identity when |dB| < 0.01. */
    BiquadCoefficients designShelf (float gainDb, float frequency, bool high) const noexcept;
    /** Any thread: a peaking filter at the stage's rate; identity when |dB| < 0.01. */
    BiquadCoefficients designPeak (float gainDb, float frequency, float q) const noexcept;

private:
    /** The three tone shelves for a tilt in dB (bass shelf −tilt, treble shelf +tilt, top shelf −tilt when
        brightening). */
    void designTilt (float tiltDb) noexcept;
    void designLid (int lid) noexcept;
    /** Runs samples start..end of both channels through the tone and lid chains as they are designed now. */
    void processSamples (float* left, float* right, int start, int end, float mixTarget) noexcept;

    double sampleRate = 44100.0;

    // Tone chain, per channel.
    std::array<BiquadDF1, 2> lowShelf500, highShelf2000, highShelf8000;

    // Lid chain, per channel.
    std::array<BiquadDF1, 2> peak1100, peak3400, lidHighShelf, lowShelf250;
    float onePoleCoefficient = 1.0f;
    std::array<float, 2> onePoleState {};
    float gainTarget = 1.0f;
    std::array<float, 2> smoothedGain { 1.0f, 1.0f };
    std::array<float, 2> lidMix {};

    /** Per-sample step of the lid mix and gain; 15 ms time constant once prepared. */
    float smoothing = 0.0015f;
    float lastTone = -1.0f;
    int lastLid = -1;
    /** The tilt (dB) the tone shelves ended the last block on; not known after prepare (no glide then). */
    float currentTilt = 0.0f;
    bool tiltKnown = false;
};

/** The soft pedal's colour: a darker low-pass and a short doubled strike, blended in by the amount. */
class UnaCordaStage
{
public:
    /** Host's preparing thread: stores the rate, clears the filters and the delay lines. */
    void prepare (double sampleRate);
    /** Audio thread; amount 0..1, glided to from the previous block's amount. A block whose amount and previous
        amount are both below 0.001 is left untouched, so the caller hands every block over, also the ones
        with amount 0 (that is how the stage fades out). right may be null. */
    void process (float* left, float* right, int numSamples, float amount) noexcept;

private:
    /** The delay lines hold 64 samples: the doubled strike is at most 63 samples late. */
    static constexpr int delayLength = 64;

    double sampleRate = 44100.0;
    std::array<StateVariableLowPass, 2> lowPass;
    std::array<std::array<float, delayLength>, 2> delayLines {};
    std::array<int, 2> writePositions {};
    /** The amount the last block ended on; −1 after prepare (the first block takes its amount at once). */
    float lastAmount = -1.0f;
};

/** A virtual microphone position for libraries recorded with one microphone: a presence peak when close,
    an early-reflection pattern through a dull shelf when far, the dry signal between. */
class MicPositionStage
{
public:
    /** Host's preparing thread: sizes and clears the lines, designs the filters. */
    void prepare (double sampleRate);
    /** Audio thread; position below 0.001 leaves the block alone, then close .. 0.5 (plain, 0.85 of the dry
        signal) .. 1 (far). right may be null. */
    void process (float* left, float* right, int numSamples, float position) noexcept;

private:
    static constexpr int numTaps = 6;

    double sampleRate = 44100.0;
    /** The near (presence) filter, one per channel with the same design. */
    std::array<BiquadDF1, 2> nearFilter;
    std::array<std::vector<float>, 2> roomLines;
    std::array<int, 2> roomWritePositions {};
    std::array<std::vector<float>, 2> preDelayLines;
    std::array<int, 2> preDelayPositions {};
    std::array<int, numTaps> taps {};
    /** The far path's dull shelf, one per channel with the same design. */
    std::array<BiquadDF1, 2> farFilter;
    bool nearActive = false;
    bool farActive = false;
};

/** The felt strip between hammers and strings: a soft low-pass, a high shelf cut and a small level drop. */
class FeltStage
{
public:
    /** Host's preparing thread: stores the rate and clears all states. */
    void prepare (double sampleRate);
    /** Audio thread; amount 0 (off) .. 0.28, glided to from the previous block's amount. A block whose amount
        and previous amount are both below 0.001 is left untouched. right may be null. */
    void process (float* left, float* right, int numSamples, float amount) noexcept;

private:
    double sampleRate = 44100.0;
    std::array<StateVariableLowPass, 2> lowPass;
    std::array<BiquadDF1, 2> shelf;
    /** The amount the last block ended on; −1 after prepare (the first block takes its amount at once). */
    float lastAmount = -1.0f;
};
