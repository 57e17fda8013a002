#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <vector>

/** Per-channel phase vocoder for the pad's forward loop: 2048-point frames every 512 samples (75 % overlap).
    While freezing is requested it captures each bin's magnitude and phase advance over the first hops and blends
    its resynthesis toward that captured spectrum, turning the loop into a steady drone; otherwise it passes the
    sound through analysis and resynthesis unchanged in spectrum, delayed by one frame. */
class SpectralFreeze
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int hopSize = frameSize / 4;
    static constexpr int ringSize = 2 * frameSize;
    static constexpr int binCount = frameSize / 2 + 1;
    /** The output lags the input by one frame. */
    static constexpr int latencySamples = frameSize;

    /** Any thread: the transform's tables are made here; the buffers stay empty until prepare. */
    SpectralFreeze();

    /** Preparing thread: every buffer sized and zeroed, the window computed. */
    void prepare();
    /** Audio thread: clears both rings and lets go of a freeze; the per-bin phases stay. */
    void reset() noexcept;
    /** Audio thread: one sample in, one out. Before prepare the output is the input. */
    void processSample (float in, float& out, bool freeze) noexcept;

    /** How far the resynthesis has moved toward the captured spectrum, 0..1. Audio thread. */
    float getFreezeBlend() const noexcept { return freezeBlend; }

private:
    void processFrame (bool freeze) noexcept;

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> inputRing;
    int inputPos = 0;
    std::vector<float> window;
    std::vector<float> spectrum;
    std::vector<float> lastPhase, outputPhase, frozenMagnitude, frozenAdvance;
    float freezeBlend = 0.0f;
    int hopCounter = 0;
    std::vector<float> outputRing;
    int outputPos = 0;

    JUCE_DECLARE_NON_COPYABLE (SpectralFreeze)
};
