#include "processor/MidiLearnManager.h"

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState* state) : parameters (state)
{
    startTimer (timerIntervalMs);
}

MidiLearnManager::~MidiLearnManager()
{
    stopTimer();
}

void MidiLearnManager::handleController (int, int) noexcept
{
    // Bindings and their hand-over land with MIDI learn; no controller is bound yet.
}

void MidiLearnManager::timerCallback()
{
}
