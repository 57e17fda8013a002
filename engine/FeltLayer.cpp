#include "engine/FeltLayer.h"

FeltBank* scanFeltFolder (const juce::File&, juce::AudioFormatManager&, const juce::Thread*) { return nullptr; }
