#pragma once

#include "dsp/ShelfDesign.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <vector>

/** Oversampled asymmetric tanh saturation between a 1 kHz pre-emphasis shelf and its matching de-emphasis,
    with a drive-dependent bass bump and top roll-off, mixed with a dry copy delayed by the oversampler's
    latency. The stage is called whether it is on or not: off, it still delays the signal by that latency, so
    the chain's latency never changes with the switch.

    Works on the first two channels of a buffer; a longer block than the one prepared for is processed in
    pieces of the prepared size. */
class SaturationStage
{
public:
    SaturationStage();

    /** Host's preparing thread: sizes the oversampler and the dry buffer for blocks of samplesPerBlock. */
    void prepare (double sampleRate, int samplesPerBlock);
    /** Host's preparing thread (release): clears the oversampler and the filter states; the compensation
        lines keep their contents. */
    void reset();

    /** Audio thread. on is "satOn" > 0.5; reads "satDrive" and "satMix". Switching the curve in or out (the switch,
        or the drive reaching or leaving zero) cross-fades with the delayed dry signal; the first block after
        prepare takes the switch at once. Before the first prepare the buffer is left as it is. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept;
    /** Audio thread: the same with the drive (0..1) and mix (0..1) given. */
    void process (juce::AudioBuffer<float>& buffer, float drive, float mix, bool on) noexcept;

    /** The oversampler's latency rounded to whole samples: the length of the compensation delay. Any thread
        while no prepare runs. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    void processPiece (juce::dsp::AudioBlock<float> block, float drive, bool on) noexcept;
    void bypassPiece (juce::dsp::AudioBlock<float>& block) noexcept;

    int latencySamples = 0;
    std::vector<float> dryLines[2];
    int dryWritePos = 0;
    juce::dsp::Oversampling<float> oversampler;
    BiquadDF1 preEmphasis[2];
    BiquadDF1 deEmphasis[2];
    float lastDrive = -1.0f;
    double sampleRate = 44100.0;
    float driveSmoothed = -1.0f;
    float bassLow[2] {}, bassBand[2] {};
    float lowPassState[2] {};
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float> mixSmoother { 1.0f };
    /** 1 while the curve is heard, 0 while the stage is a plain delay (off, or no drive), ramping between on a
        switch; it scales the mix. */
    juce::SmoothedValue<float> switchFade { 0.0f };
    /** False after prepare: the first block takes its switch at once. */
    bool switchKnown = false;
    /** The block size prepared for; 0 until the first prepare. */
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (SaturationStage)
};
