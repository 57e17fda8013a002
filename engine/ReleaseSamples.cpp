#include "engine/ReleaseSamples.h"

ReleaseBank* scanReleaseFolder (const juce::File&, juce::AudioFormatManager&, int, const juce::Thread*) { return nullptr; }
