#include "engine/PianoSynthesiser.h"

PianoVoice::PianoVoice (int voiceIndex) : index (voiceIndex) {}

bool PianoVoice::canPlaySound (juce::SynthesiserSound*)
{
    // No piano sounds exist until the library installation lands.
    return false;
}

void PianoVoice::startNote (int, float, juce::SynthesiserSound*, int) {}

void PianoVoice::stopNote (float, bool)
{
    clearCurrentNote();
}

void PianoVoice::renderNextBlock (juce::AudioBuffer<float>&, int, int) {}

PianoSynthesiser::PianoSynthesiser() = default;

bool PianoSynthesiser::isUsingUnaCordaSamples() const noexcept
{
    return hasUnaCordaBank && std::max (unaCorda, softPedal) >= 0.5f;
}
