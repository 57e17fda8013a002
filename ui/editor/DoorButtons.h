#pragma once

#include "ui/toolkit/HoverAnimator.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>

/** The three text doors at the bottom of the face's right column, "workbench", "response" and "finish" (door
    indices 0, 1, 2), laid out from the right edge. Each word sits on an underline; the door under the pointer
    eases towards light cream, the door whose window is open stays amber with the title underline. A click on a
    door calls onDoorClicked with its index; clicks between the doors do nothing.
    Message thread only: every function, the constructor and the destructor. */
class DoorButtons : public juce::Component,
                    public juce::TooltipClient
{
public:
    DoorButtons();
    ~DoorButtons() override;

    static constexpr int numDoors = 3;
    /** "workbench", "response", "finish" by door index. */
    static const std::array<const char*, numDoors> doorNames;

    /** Set by the face; called with the clicked door's index. */
    std::function<void (int)> onDoorClicked;

    /** The door whose window is open, -1 for none; repaints the row when it changes. */
    void setSelectedDoor (int door);
    int getSelectedDoor() const { return selectedDoor; }
    /** The first door whose click area holds the point, -1 for none. */
    int hitTestDoor (juce::Point<int> position) const;

    int getHoveredDoor() const { return hoveredDoor; }
    juce::Rectangle<int> getHitArea (int door) const { return hitAreas[(size_t) door]; }
    juce::Rectangle<int> getTextArea (int door) const { return textAreas[(size_t) door]; }
    /** A door's hover ease (for tests and the gallery). */
    HoverAnimator& getHoverAnimator (int door) { return *hoverAnimators[(size_t) door]; }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    std::array<juce::Rectangle<int>, numDoors> hitAreas;
    std::array<juce::Rectangle<int>, numDoors> textAreas;
    int hoveredDoor = -1;
    int selectedDoor = -1;
    std::array<std::unique_ptr<HoverAnimator>, numDoors> hoverAnimators;
    juce::Font labelFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoorButtons)
};
