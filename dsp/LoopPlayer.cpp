#include "dsp/LoopPlayer.h"

void LoopPlayer::prepare (double newSampleRate, juce::Random& random)
{
    sampleRate = (std::isnan (newSampleRate) || newSampleRate < 8000.0) ? 8000.0 : newSampleRate;
    headA = random.nextDouble() * 0.8 + 0.1;
    headB = std::fmod (headA + 0.5, 1.0);
    headsAreFractions = true;
    gain = 0.0f;
}

void LoopPlayer::renderBlock (juce::AudioBuffer<float>&, float targetGain, juce::Random&) noexcept
{
    // Loops are adopted and played once the layer loaders decode them; until then the player stays silent.
    gain = targetGain;
}
