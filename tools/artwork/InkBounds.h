#pragma once

#include <juce_graphics/juce_graphics.h>

/** The smallest rectangle inside area (the whole image when empty) holding every pixel whose alpha is above the
    threshold; empty when there is none. Defined in KelvoArtwork.cpp. */
juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold = 5, juce::Rectangle<int> area = {});
