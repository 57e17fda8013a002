#include "dsp/FinishChain.h"

FinishChain::FinishChain() = default;

void FinishChain::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
}

void FinishChain::reset()
{
}

void FinishChain::process (juce::AudioBuffer<float>&, juce::AudioProcessorValueTreeState&, double) noexcept
{
}
