#include "engine/SympatheticResonance.h"

SympatheticResonance::SympatheticResonance() = default;

void SympatheticResonance::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void SympatheticResonance::process (juce::AudioBuffer<float>&, bool, const std::array<bool, 128>&, float) noexcept
{
}
