#include "dsp/RaindropGenerator.h"

RaindropGenerator::RaindropGenerator() = default;

void RaindropGenerator::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void RaindropGenerator::process (juce::MidiBuffer&, int, juce::AudioProcessorValueTreeState&, double) noexcept
{
}

void RaindropGenerator::releaseAllNotes (juce::MidiBuffer& midi) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        if (sounding[(size_t) note])
        {
            midi.addEvent (juce::MidiMessage::noteOff (midiChannel, note), 0);
            sounding[(size_t) note] = false;
        }
    }
}
