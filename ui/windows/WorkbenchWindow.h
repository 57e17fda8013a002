#pragma once

#include "ui/windows/ModuleRow.h"
#include "ui/windows/V2Window.h"

/** The door window "workbench": the piano's own mechanics ("tones") and the recording's noises ("noises") as
    eight rows in two groups with an empty divider band between them, each control bound to its parameter.
    Message thread only: every function below, the constructor and the destructor. */
class WorkbenchWindow : public V2Window
{
public:
    explicit WorkbenchWindow (juce::AudioProcessorValueTreeState& state);
    ~WorkbenchWindow() override;

    int getContentHeight (int contentWidth) override;
    void layoutContent (juce::Rectangle<int> contentArea) override;
    void paintContentExtras (juce::Graphics& g) override;

    ModuleRow harmonicsRow, unaCordaRow, lidRow, alignRow, feltRow, pedalRow, keysRow, pianistRow;
    /** The band between the two groups, in Panel coordinates; empty until laid out. */
    juce::Rectangle<int> dividerRect;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkbenchWindow)
};
