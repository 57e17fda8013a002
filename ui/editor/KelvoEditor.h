#pragma once

#include "processor/KelvoProcessor.h"

/** The instrument's editor. Until the hand-drawn face lands it shows every parameter as a generic control. */
class KelvoEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit KelvoEditor (KelvoProcessor& processor);
};
