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

PianoSynthesiser::PianoSynthesiser() : soundTable (std::make_unique<SoundTable>()) {}

std::unique_ptr<PianoSynthesiser::SoundTable> PianoSynthesiser::buildSoundTable (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds)
{
    auto table = std::make_unique<SoundTable>();
    for (auto* s : sounds)
        if (auto* sound = dynamic_cast<PianoSound*> (s); sound != nullptr && sound->bank >= 0 && sound->bank < numBanks)
            for (int note = 0; note < 128; ++note)
                if (sound->appliesToNote (note))
                    (*table)[(size_t) sound->bank][(size_t) note].push_back (sound);
    return table;
}

void PianoSynthesiser::swapSoundTables (SoundTable& other) noexcept
{
    for (size_t bank = 0; bank < (size_t) numBanks; ++bank)
        for (size_t note = 0; note < 128; ++note)
            (*soundTable)[bank][note].swap (other[bank][note]);
}

bool PianoSynthesiser::isUsingUnaCordaSamples() const noexcept
{
    return hasUnaCordaBank && std::max (unaCorda, softPedal) >= 0.5f;
}
