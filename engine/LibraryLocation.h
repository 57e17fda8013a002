#pragma once

#include <juce_core/juce_core.h>

/** True when the folder looks like a sample library root ("normal" with "close" inside, or a flat folder
    of samples). */
bool isSampleLibraryRoot (const juce::File& folder);

/** Searches for the sample library; the empty file when none is found. Message thread. */
juce::File locateSampleLibrary();
