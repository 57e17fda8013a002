#pragma once

// The floor a piano voice's render loop is measured against: voices that do nothing but read their own sample
// (separate, non-interleaved channel buffers) at a fractional increment with four-tap Catmull-Rom interpolation,
// apply a stereo gain and add into a stereo output. No envelope, filters, microphones, streams or bookkeeping.

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <vector>

class FloorLoop
{
public:
    /** Frames of each voice's source buffer (per channel): 2.7 s at 48 kHz, larger than the caches together, as
        the heads and rings the real voices read are. A power of two, so positions wrap with a mask. */
    static constexpr int sourceFrames = 1 << 17;

    /** Up to maxVoices voices, each reading a source of the given channel count (1 or 2). */
    FloorLoop (int maxVoices, int sourceChannels)
        : channels (sourceChannels == 1 ? 1 : 2), voices ((size_t) std::max (1, maxVoices))
    {
        juce::Random random (0x4b656c766f); // fixed seed: every run reads the same data
        for (size_t k = 0; k < voices.size(); ++k)
        {
            auto& v = voices[k];
            for (int c = 0; c < channels; ++c)
            {
                v.source[(size_t) c].resize ((size_t) sourceFrames);
                for (auto& x : v.source[(size_t) c])
                    x = random.nextFloat() - 0.5f;
            }
            // Pitch ratios within 1.5 semitones either way, as a sample stretched over its neighbouring keys.
            v.increment = std::pow (2.0, ((double) ((k * 37) % 31) - 15.0) / 10.0 / 12.0);
            v.position = (double) ((k * 7919) % (size_t) sourceFrames);
            const double angle = (0.35 + 0.3 * (double) ((k * 13) % 88) / 87.0) * juce::MathConstants<double>::halfPi;
            v.gainLeft = (float) std::cos (angle);
            v.gainRight = (float) std::sin (angle);
        }
    }

    int numVoices() const noexcept { return (int) voices.size(); }
    int numSourceChannels() const noexcept { return channels; }

    /** Adds voice k's next n frames into left and right. */
    void renderVoice (int k, float* left, float* right, int n) noexcept
    {
        if (channels > 1)
            render<2> (voices[(size_t) k], left, right, n);
        else
            render<1> (voices[(size_t) k], left, right, n);
    }

    /** One block: fullVoices voices render all n frames, and one more voice renders the first extraFrames (so a
        block replays any number of voice-frames). The output is cleared first. */
    void renderBlock (float* left, float* right, int n, int fullVoices, int extraFrames) noexcept
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        const int count = std::min (fullVoices, numVoices());

        for (int k = 0; k < count; ++k)
            renderVoice (k, left, right, n);

        if (extraFrames > 0 && count < numVoices())
            renderVoice (count, left, right, std::min (extraFrames, n));

        keep (left, right);
    }

private:
    /** Makes the compiler treat the output as read, so that it cannot drop the work that made it. */
    static void keep (float* left, float* right) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        asm volatile ("" : : "r" (left), "r" (right) : "memory");
       #else
        static volatile float sink;
        sink = left[0] + right[0];
       #endif
    }

    struct Voice
    {
        std::vector<float> source[2];
        double position = 0.0, increment = 1.0;
        float gainLeft = 1.0f, gainRight = 1.0f;
    };

    template <int numChannels>
    static void render (Voice& v, float* left, float* right, int n) noexcept
    {
        const float* srcL = v.source[0].data();
        const float* srcR = numChannels > 1 ? v.source[1].data() : srcL;
        constexpr int mask = sourceFrames - 1;
        double position = v.position;

        for (int j = 0; j < n; ++j)
        {
            const int i = (int) position;
            const float t = (float) (position - (double) i);
            const float w0 = ((1.0f - 0.5f * t) * t - 0.5f) * t;
            const float w1 = (1.5f * t - 2.5f) * t * t + 1.0f;
            const float w2 = ((2.0f - 1.5f * t) * t + 0.5f) * t;
            const float w3 = (0.5f * t - 0.5f) * t * t;
            const int a = (i - 1) & mask, b = i & mask, c = (i + 1) & mask, d = (i + 2) & mask;

            const float l = w0 * srcL[a] + w1 * srcL[b] + w2 * srcL[c] + w3 * srcL[d];
            const float r = numChannels > 1 ? w0 * srcR[a] + w1 * srcR[b] + w2 * srcR[c] + w3 * srcR[d] : l;
            left[j] += v.gainLeft * l;
            right[j] += v.gainRight * r;

            position += v.increment;
            if (position >= (double) sourceFrames)
                position -= (double) sourceFrames;
        }

        v.position = position;
    }

    int channels;
    std::vector<Voice> voices;
};
