#include "ui/toolkit/UiImageCache.h"

const char* uiImageResourceName (int) { return ""; }
const CachedUiImage* getUiImage (int) { return nullptr; }
juce::Rectangle<int> opaqueBounds (const juce::Image& image, juce::Rectangle<int>& area)
{
    area = area.getIntersection (image.getBounds());
    return area;
}
juce::Rectangle<int> measureBoxInnerArea (const juce::Image&, juce::Rectangle<int> o) { return o; }
CachedUiImage measureUiImage (int, juce::Image image) { CachedUiImage c; c.image = image; return c; }
bool drawUiImage (juce::Graphics&, int, juce::Point<float>, float, float, juce::Colour) { return false; }
bool drawUiImagePart (juce::Graphics&, int, float, float, float, juce::Colour, int) { return false; }
juce::Image downscaleImage (const juce::Image& image, int width, int height)
{
    return image.rescaled (width, height);
}
