#include "ui/toolkit/InkStrokes.h"

float StepProfile::valueAt (float) const { return 0.0f; }
StepProfile randomStepProfile (juce::Random&, float, float, float, float, float) { return {}; }
std::vector<float> smoothRandomProfile (int count, int, float, bool) { return std::vector<float> ((size_t) juce::jmax (2, count), 0.0f); }
juce::String inkStyleKey (int, const InkStyle&) { return {}; }
StrokeImage renderInkLineImage (float, juce::Point<float>, juce::Point<float>, int, const InkStyle&) { return {}; }
StrokeImage renderInkArcImage (float, float, float, float, int, const InkStyle&) { return {}; }
void drawStrokeImage (juce::Graphics&, const StrokeImage&, juce::Point<float>) {}
void drawInkLine (juce::Graphics&, juce::Point<float>, juce::Point<float>, int, const InkStyle&) {}
void drawInkArc (juce::Graphics&, juce::Point<float>, float, float, float, int, const InkStyle&) {}
void drawInkBox (juce::Graphics&, juce::Rectangle<float>, int, const InkStyle&, float) {}
void drawInkRule (juce::Graphics&, juce::Rectangle<float>, int) {}
int inkLineCacheSize() { return 0; }
int inkArcCacheSize() { return 0; }
