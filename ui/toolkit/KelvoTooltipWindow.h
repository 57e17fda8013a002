#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's tooltip window: the tip on a frosted pane (a blurred copy of what lies behind the window) inside
    the ink frame the look-and-feel draws. The backdrop is retaken whenever the window is shown, moved or resized,
    never while painting. With a parent, a click or wheel step on the parent or any of its children hides a shown
    tip (JUCE's window listens to the whole desktop for that, which keeps the pointer polled). Message thread
    only. */
class KelvoTooltipWindow : public juce::TooltipWindow
{
public:
    /** parent: the component the tips show in (the editor's content); delay: JUCE's wait before a tip appears. */
    explicit KelvoTooltipWindow (juce::Component* parent = nullptr, int tipDelayMs = 700);
    ~KelvoTooltipWindow() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    /** JUCE's rule for the tip of a component; the result is also kept as the text that paint draws. */
    juce::String getTipFor (juce::Component&) override;

    /** Retakes the snapshot behind the window and its blurred copy, then repaints; does nothing while it runs. */
    virtual void refreshBackdrop();

    juce::Image snapshot;
    juce::Image blurredSnapshot;
    juce::String tipText;
    bool refreshing = false;

private:
    /** The parent whose mouse events (its own and its children's) hide a shown tip on a click or a wheel step. */
    juce::Component::SafePointer<juce::Component> listenedParent;
};
