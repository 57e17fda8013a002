#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

/** The network's own random source: x = x·1664525 + 1013904223 (32-bit wrap), the low 31 bits scaled to 0..1.
    Any thread, on its own state. */
inline float lcgNextFloat (uint32_t& state) noexcept
{
    state = state * 1664525u + 1013904223u;
    return (float) (state & 0x7fffffffu) * (1.0f / 2147483648.0f);
}

/** An allpass delay line whose read point is swept by a table LFO and a little smoothed noise and read with a
    4-point Catmull-Rom cubic. Its delay follows the network's size factor. */
struct ModulatedDelayLine
{
    /** Preparing thread: a line long enough for baseLength·maxScale plus the sweep, zeroed. */
    void prepare (int baseLength, float maxScale, float phase, float rateHz, float depth, double sampleRate);
    /** Audio thread: one sample through the allpass; returns its output. sineTable holds 2048 points of one
        sine period. */
    float process (float in, float coefficient, float sizeScale, const float* sineTable, float rateScale,
                   float depthScale) noexcept
    {
        return write (in, coefficient, read (sizeScale, sineTable, rateScale, depthScale));
    }
    /** Audio thread: the first half of process, which does not depend on the input: steps the sweep and reads
        the delayed sample. The network reads all its lines first, so that their memory reads overlap. */
    inline float read (float sizeScale, const float* sineTable, float rateScale, float depthScale) noexcept;
    /** Audio thread: the second half of process: the allpass around the delayed sample read, and the write. */
    float write (float in, float coefficient, float delayed) noexcept
    {
        const float y = delayed - coefficient * in;
        buffer[(size_t) pos] = in + coefficient * y;
        if (++pos >= length)
            pos = 0;
        return y;
    }

    std::vector<float> buffer;
    int pos = 0;
    int length = 0;
    int baseLength = 0;
    float lfoPhase = 0.0f;
    float lfoIncrement = 0.0f;
    float depth = 0.0f;
    float noise = 0.0f;
    float noiseCoefficient = 0.0f;
    uint32_t seed = 0;
};

/** A granular pitch shifter: eight overlapping Hann-windowed grains read the cloud's ring backwards at the
    shift ratio, each read an eight-tap windowed sinc. Only the first grainCount grains run. */
struct GrainCloud
{
    static constexpr int maxGrains = 8;
    static constexpr int ringSize = 65536;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int sincRows = 1024;
    static constexpr int sincTaps = 8;

    struct Grain
    {
        double start = 0.0;
        float phase = 0.0f;
        int length = 1024;
    };

    /** Preparing thread: zeroed ring, grains spread evenly over their cycle. */
    void prepare();
    /** Audio thread. */
    void write (float x) noexcept
    {
        ring[(size_t) writePos] = x;
        writePos = (writePos + 1) & ringMask;
    }
    /** Audio thread: the sum of the running grains read at the ratio (at least 0.1), normalised by their windows.
        sincTable holds sincRows rows of sincTaps taps. */
    float process (float ratio, const float* sincTable) noexcept;
    /** Audio thread: the grains' timing and restarts as in process, without reading. */
    void advance (float ratio) noexcept;
    /** Audio thread: starts a grain of the current grain length just behind the write position. */
    void startGrain (Grain& g, float ratio) noexcept;

    /** Every grain reads its segment backwards. */
    bool reverse = true;
    /** Samples per grain; the pad layer sets it every block. Audio thread. */
    int grainLength = 1024;
    std::vector<float> ring;
    int writePos = 0;
    std::array<Grain, maxGrains> grains {};
    /** Grains this shifter runs: 8, or 4 in eco mode; written by the message thread (eco mode) and the preparing
        thread, read by the audio thread. */
    std::atomic<int> grainCount { maxGrains };
    uint32_t seed = 12345;

private:
    /** Steps one grain's phase; at the end of its cycle it jitters the phase and restarts the grain. */
    inline void step (Grain& g, float ratio) noexcept;
};

/** The pad's reverb: a pre-delay, twenty modulated allpasses per channel with four late lines across the chain,
    four output taps along it, and a feedback path that blends in pitch-shifted grains before it is band-limited,
    soft-clipped, scaled by the decay and fed back into the chain's input. */
class ShimmerReverb
{
public:
    static constexpr int chainLength = 20;
    static constexpr int sineTableSize = 2048;
    /** "padShimmerInterval" choices: Octave, Fifth, Fourth, Oct+5th, Detune, Dual Oct. */
    static constexpr int intervalCount = 6;
    static constexpr int dualOctave = 5;

    ShimmerReverb();

    /** Preparing thread: sizes and clears everything for the rate. */
    void prepare (double sampleRate);
    /** Audio thread: one sample pair in, the wet pair out. */
    void process (float inLeft, float inRight, float& outLeft, float& outRight, float shimmer, float decay, int interval,
                  float diffusion, float size, float lowCut, float highCut, float preDelay) noexcept;

    /** The shift ratio of an interval choice (before the slow ±0.2 % drift). Any thread. */
    static float intervalRatio (int interval) noexcept;

    /** Modulation depth and rate, 0..1; the pad layer writes them every block. Audio thread. */
    float modDepth = 0.5f, modRate = 0.5f;

    std::array<ModulatedDelayLine, chainLength> leftLines, rightLines;
    std::array<ModulatedDelayLine, 4> lateLines;
    std::array<GrainCloud, 4> grainClouds;

    /** The size factor in use (0.25 to 4) and the larger magnitude of the two feedback values: for tools and
        tests. Audio thread, or any thread while no block runs. */
    float sizeFactor() const noexcept { return sizeScale; }
    float feedbackLevel() const noexcept { return juce::jmax (std::abs (feedbackLeft), std::abs (feedbackRight)); }

private:
    std::array<float, sineTableSize> sineTable {};
    std::vector<float> sincTable; // GrainCloud::sincRows rows of GrainCloud::sincTaps taps
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;
    float highCutStateLeft = 0.0f, highCutStateRight = 0.0f, lowCutStateLeft = 0.0f, lowCutStateRight = 0.0f;
    float lastHighCut = 10000.0f, lastLowCut = 60.0f, highCutPole = 0.0f, lowCutCoefficient = 0.0f;
    float highCutSmoothed = 10000.0f, lowCutSmoothed = 60.0f;
    float lastSize = -1.0f, sizeScale = 1.0f, lastModRate = -1.0f, rateScale = 1.0f;
    bool depthInitialised = false;
    float smoothedRateScale = 1.0f, smoothedDepthScale = 1.0f;
    float smoothing = 0.001f;
    float shimmerPhase = 0.0f, shimmerIncrement = 0.0f;
    std::vector<float> preDelayLeft, preDelayRight;
    int preDelayPos = 0, preDelayLength = 0;
    float preDelaySmoothed = 0.0f;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (ShimmerReverb)
};

inline float ModulatedDelayLine::read (float sizeScale, const float* sineTable, float rateScale, float depthScale) noexcept
{
    constexpr int tableSize = ShimmerReverb::sineTableSize;
    const float s = sineTable[(int) (lfoPhase * (float) tableSize) & (tableSize - 1)];
    noise = (2.0f * lcgNextFloat (seed) - 1.0f) * (1.0f - noiseCoefficient) + noiseCoefficient * noise;
    lfoPhase += rateScale * lfoIncrement;
    if (lfoPhase >= 1.0f)
        lfoPhase -= 1.0f;

    const float sweep = depth * depthScale;
    const float d = std::max (1.0f, std::min ((float) (length - (int) sweep - 4), (float) baseLength * sizeScale));
    float position = (float) pos - d - (0.92f * s + 0.08f * noise) * sweep;
    if (position < 0.0f)
        position += (float) length;
    else if (position >= (float) length)
        position -= (float) length;

    if (length < 4)
        return 0.0f;
    const int i = std::min ((int) position, length - 1);
    const float t = position - (float) i;
    const float* line = buffer.data();
    float xm1, x0, x1, x2;
    if (i >= 1 && i + 2 < length)
    {
        xm1 = line[i - 1]; x0 = line[i]; x1 = line[i + 1]; x2 = line[i + 2];
    }
    else
    {
        const auto at = [&] (int k) { return line[k < 0 ? k + length : (k >= length ? k - length : k)]; };
        xm1 = at (i - 1); x0 = at (i); x1 = at (i + 1); x2 = at (i + 2);
    }
    // Catmull-Rom through x0 (t = 0) and x1 (t = 1).
    return x0 + 0.5f * t * ((x1 - xm1) + t * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) + t * (3.0f * (x0 - x1) + x2 - xm1)));
}
