#include "dsp/NostalgiaStage.h"

NostalgiaStage::NostalgiaStage() = default;

void NostalgiaStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void NostalgiaStage::process (juce::AudioBuffer<float>&, float) noexcept
{
}

float WarmthStage::followLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, float follower) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            sum += (double) data[i] * data[i];
    }
    const float rms = (float) std::sqrt (sum / std::max (1, channels * n));
    const float dt = (float) (n / std::max (1.0, sampleRate));

    if (rms > 4.0f * follower)
        follower = rms; // a sudden attack is followed at once
    else
    {
        const float coefficient = rms > follower ? 1.0f - std::exp (-dt / 0.05f)  // 50 ms attack
                                                 : 1.0f - std::exp (-dt * 2.0f);  // 0.5 s release
        follower += (rms - follower) * coefficient;
    }
    return std::isfinite (follower) ? follower : 0.0f;
}

void WarmthStage::process (juce::AudioBuffer<float>& buffer, float amount, float levelFollower) noexcept
{
    if (amount <= 0.001f)
        return;

    const float t = (3.0f * amount + 1.5f) / std::max (1.0e-4f, 2.5f * levelFollower);
    const float wet = 0.5f * amount;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = wet * std::tanh (t * data[i]) / t + (1.0f - wet) * data[i];
    }
}
