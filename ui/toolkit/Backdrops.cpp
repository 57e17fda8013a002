#include "ui/toolkit/Backdrops.h"

juce::Image snapshotBehind (juce::Component*) { return {}; }
juce::Image blurImage (const juce::Image& image) { return image; }
juce::Image drawFrostedBackdrop (juce::Component*, float, int) { return {}; }
void drawDustSpecks (juce::Graphics&, juce::Rectangle<int>, int, float) {}
juce::Image loadLumaAlphaImage (const void*, int, float) { return {}; }
juce::Image prepareIconImage (juce::Image image) { return image; }
void drawIcon (juce::Graphics&, int, const juce::Rectangle<float>&, int, juce::Colour, float) {}
int iconCacheSize() { return 0; }

FilmGrainOverlay::FilmGrainOverlay() = default;
FilmGrainOverlay::~FilmGrainOverlay() = default;
void FilmGrainOverlay::paint (juce::Graphics&) {}
void FilmGrainOverlay::timerCallback() {}
void FilmGrainOverlay::buildFrames() {}

PanelBackground::PanelBackground() = default;
PanelBackground::~PanelBackground() = default;
void PanelBackground::paint (juce::Graphics&) {}
void PanelBackground::resized() {}
