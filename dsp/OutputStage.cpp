#include "dsp/OutputStage.h"
#include <cmath>

void AmbientNoiseGenerator::prepare (double newSampleRate)
{
    sampleRate = (float) juce::jmax (newSampleRate, 8000.0);
}

void AmbientNoiseGenerator::render (juce::AudioBuffer<float>&, float, juce::Random&) noexcept
{
}

int LookaheadLimiter::lookaheadForRate (double sampleRate) noexcept
{
    // 128 samples (2.9 ms) at 44.1 kHz; std::lround rounds halves away from zero.
    return juce::jmax (128, (int) std::lround (sampleRate * 128.0 / 44100.0));
}

void LookaheadLimiter::process (float* left, float* right, int numSamples, float sampleRate, int lookahead,
                                std::vector<float>& delayLeft, std::vector<float>& delayRight,
                                int& writePos, float& gain) noexcept
{
    if (left == nullptr || lookahead <= 0 || (int) delayLeft.size() < lookahead)
        return;

    const bool hasRightLine = (int) delayRight.size() >= lookahead;
    const float attack  = 1.0f - std::exp (-1.0f / (0.001f * sampleRate));  // 1 ms
    const float release = 1.0f - std::exp (-1.0f / (0.1f * sampleRate));    // 100 ms

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = right != nullptr ? right[i] : inL;

        const float peak = std::max (std::abs (inL), std::abs (inR));
        const float target = peak > ceiling ? ceiling / peak : 1.0f;
        gain += (target - gain) * (gain > target ? attack : release);
        gain = std::min (1.0f, gain);

        const float dL = delayLeft[(size_t) writePos];
        const float dR = hasRightLine ? delayRight[(size_t) writePos] : dL;
        delayLeft[(size_t) writePos] = inL;
        if (hasRightLine)
            delayRight[(size_t) writePos] = inR;
        writePos = (writePos + 1) % lookahead;

        left[i] = juce::jlimit (-1.0f, 1.0f, dL * gain);
        if (right != nullptr)
            right[i] = juce::jlimit (-1.0f, 1.0f, dR * gain);
    }
}
