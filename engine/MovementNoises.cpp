#include "engine/MovementNoises.h"

SampleTriple* scanMovementFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
