#include "engine/MechanicalNoises.h"

MechanicalNoiseBank* scanMechanicalFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
