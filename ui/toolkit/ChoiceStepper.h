#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/toolkit/HoverAnimator.h"
#include <functional>
#include <memory>

/** One entry of a short list between a previous and a next arrow; clicks, the wheel and the owner step through
    the list with wrap-around. Either bound to a choice parameter of the parameter state (every step one complete
    gesture, its own undo transaction) or over a plain list whose index comes from a getter and whose changes go
    to a callback. Message thread only, all of it. */
class ChoiceStepper : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** List mode: the getter gives the current index (clamped to the list), the callback gets each new index. */
    ChoiceStepper (juce::StringArray items, std::function<int()> currentIndex, std::function<void (int)> onChange);
    /** Parameter mode: an id that names no choice parameter gives a stepper that shows nothing and never steps. */
    ChoiceStepper (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);
    ~ChoiceStepper() override;

    /** Moves the choice by delta (-1 or +1) with wrap-around. */
    void step (int delta);
    /** List mode: re-reads the current index from the getter and repaints when it moved. */
    void syncIndex();

    /** The entry shown (0 when there is none). */
    int getIndex() const noexcept { return index; }
    /** The text the stepper paints: the current entry in lower case, empty without one. */
    juce::String getShownText() const;
    bool isListMode() const noexcept { return listMode; }
    /** The click thirds, in local coordinates. */
    juce::Rectangle<int> getLeftArea() const noexcept { return leftArea; }
    juce::Rectangle<int> getRightArea() const noexcept { return rightArea; }
    /** -1 over the left third, +1 over the right third, 0 elsewhere. */
    int getHoverSide() const noexcept { return hoverSide; }
    /** Wheel travel not yet turned into steps. */
    float getWheelAccumulator() const noexcept { return wheelAccumulator; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    int entryCount() const;
    void initialiseLook();

    juce::AudioParameterChoice* choiceParameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int index = 0;
    juce::StringArray items;
    std::function<int()> currentIndex;
    std::function<void (int)> onChange;
    bool listMode = false;
    juce::Rectangle<int> leftArea, rightArea;
    int hoverSide = 0;
    HoverAnimator leftHover, rightHover;
    float wheelAccumulator = 0.0f;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceStepper)
};

/** A list stepper over the items; the functions are taken over. Message thread. */
std::unique_ptr<ChoiceStepper> makeListStepper (juce::StringArray items, std::function<int()> currentIndex,
                                                std::function<void (int)> onChange);
/** A stepper bound to the choice parameter with that id in the state. Message thread. */
std::unique_ptr<ChoiceStepper> makeParameterStepper (juce::AudioProcessorValueTreeState& state,
                                                     const juce::String& parameterId);
