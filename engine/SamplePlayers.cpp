#include "engine/SamplePlayers.h"

// The noise, release, movement and felt players read their own folder layouts; until they land, a library's
// extra folders contribute no bank and the players stay silent.

MechanicalNoiseBank* scanMechanicalFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
SampleTriple* scanMovementFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
FeltBank* scanFeltFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
ReleaseBank* scanReleaseFolder (const juce::File&, juce::AudioFormatManager&, int, const juce::Thread*) { return nullptr; }
