#include "dsp/PadLayer.h"

PadLayer::PadLayer() = default;

void PadLayer::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    silent = true;
}

void PadLayer::process (juce::AudioBuffer<float>&, juce::AudioProcessorValueTreeState&) noexcept
{
}
