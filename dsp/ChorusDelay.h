#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <vector>

/** 4-point Catmull-Rom read of a circular line of n samples, delay samples behind writePos (which may be any
    position; the read wraps). A line shorter than 4 samples reads 0. Any thread (pure). */
float cubicInterpolate (const float* line, int n, int writePos, float delay) noexcept;

/** Four-voice chorus on one shared ring: mono in (the average of left and right), stereo out, each voice a
    slowly swept delay around 3 ms, filtered and panned. Switched off, its wet part fades out over 20 ms and the
    ring is cleared once, so switching it on again starts from silence. */
class ChorusStage
{
public:
    /** Preparing thread: sizes and clears the ring, resets the voices; the stage is idle afterwards. */
    void prepare (double sampleRate);
    /** Preparing thread (releaseResources): empties the ring; process passes audio through until the next
        prepare. */
    void reset();
    /** Audio thread. on is "chorusOn"; reads "chorusMix" (when on) and "chorusRate" (while running). Writes
        only the left channel of a mono buffer, the first two of a wider one. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept;

    /** Ring length: a power of two, so positions wrap with a mask; far longer than the deepest sweep. */
    static constexpr int ringSize = 8192;

private:
    struct Voice
    {
        float phase = 0.0f;          // 0..1
        float rateMultiplier = 1.0f; // times the rate knob
        float depth = 0.0f;          // sweep in samples either side of the centre
        float pan = 0.0f;            // -1..1
        float output = 0.0f;         // the voice's filtered output
        float gainLeft = 0.0f, gainRight = 0.0f;
    };

    double sampleRate = 44100.0;
    std::vector<float> ring;
    int writePos = 0;
    std::array<Voice, 4> voices;
    juce::SmoothedValue<float> mixSmoother;
    bool active = false;
};

/** Stereo ping-pong delay, its time a note value of the host tempo or free, with a low-passed, saturated and
    DC-blocked feedback path and a slight wow and flutter on the read. Switched off, its wet part fades out over
    20 ms and the lines are then cleared once, a bounded share per block over the following blocks; meanwhile
    the delay is silent, also when switched on again. */
class DelayStage
{
public:
    /** Preparing thread: sizes and clears both lines (4 s), resets all state; the stage is idle afterwards. */
    void prepare (double sampleRate);
    /** Preparing thread (releaseResources): empties both lines and clears the DC blockers; process passes audio
        through until the next prepare. */
    void reset();
    /** Audio thread. on is "delayOn"; reads "delayMix" (when on), "delayFeedback", "delaySync" and "delayTime".
        hostBpm is the host tempo; one that is not a positive finite number counts as 120. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters,
                  double hostBpm, bool on) noexcept;

    /** Preparing thread: the feedback path's DC blocker coefficient (the chain shares one for 20 Hz). */
    void setDcCoefficient (float coefficient) noexcept { dcCoefficient = coefficient; }

    /** Any thread (pure): the delay the parameters ask for, in seconds, before the cap to the line length.
        sync is the "delaySync" index (0 = free, use freeSeconds). */
    static double requestedSeconds (int sync, float freeSeconds, double hostBpm) noexcept;

    /** Audio thread, or a test between blocks: line samples (left and right together) that the last call of
        process cleared. */
    int samplesClearedLastCall() const noexcept { return clearedLastCall; }

    /** Tempo used when the host gives none that makes sense (0, negative or not a number). */
    static constexpr double fallbackBpm = 120.0;

private:
    double sampleRate = 44100.0;
    int lineLength = 0;
    std::vector<float> lineLeft, lineRight;
    int writePos = 0;
    float toneLeft = 0.0f, toneRight = 0.0f;
    float dcLeftIn = 0.0f, dcLeftOut = 0.0f, dcRightIn = 0.0f, dcRightOut = 0.0f;
    float dcCoefficient = 0.0f;
    float wowPhase = 0.0f, flutterPhase = 0.0f;
    juce::SmoothedValue<float> timeSmoother;
    juce::SmoothedValue<float> mixSmoother;
    bool active = false;
    int clearedUpTo = 0;      // both lines are clear below this index; lineLength when no clear is pending
    int clearedLastCall = 0;

    /** Clears the next share of both lines for a block of numSamples; true when they are clear. */
    bool clearLinesStep (int numSamples) noexcept;
};
