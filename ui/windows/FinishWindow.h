#pragma once

#include "ui/windows/ModuleRow.h"
#include "ui/windows/V2Window.h"

/** The door window "finish": the finishing chain (warmth, width, filter, reverb, delay, chorus, compression,
    saturation) and the noise textures (vinyl, tape, air) as eleven rows in four groups, each control bound to
    its parameter. Message thread only: every function below, the constructor and the destructor. */
class FinishWindow : public V2Window
{
public:
    explicit FinishWindow (juce::AudioProcessorValueTreeState& state);
    ~FinishWindow() override;

    int getContentHeight (int contentWidth) override;
    void layoutContent (juce::Rectangle<int> contentArea) override;

    ModuleRow warmthRow, widthRow, filterRow, reverbRow, delayRow, chorusRow, compressionRow, saturationRow,
              vinylRow, tapeRow, airRow;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FinishWindow)
};
