#pragma once

#include "ui/toolkit/HoverAnimator.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class PresetManager;

/** Width of a text drawn with tracking: the text's width in the font without its own extra kerning (rounded up),
    plus tracking x font height between every two characters (rounded). Message thread. */
int trackedTextWidth (const juce::Font& font, const juce::String& text, float tracking);

/** The middle of the face's top strip: the tier of the current moment ("piano", "kelvot", "omat") over its name on
    a slate, with an arrow on either side that steps through the moments of that tier (wrapping at both ends). A
    name wider than the slate's room is cut short with an ellipsis, so that it never runs over the next arrow or
    the master output beside the strip (a moment file's name may be far longer than a typed one). A
    click on the name asks the owner to toggle the sigil drawer. Follows the preset manager's change messages.
    Message thread only: every function, the constructor and the destructor. */
class MomentStrip : public juce::Component,
                    private juce::ChangeListener
{
public:
    explicit MomentStrip (PresetManager& presetManager);
    ~MomentStrip() override;

    /** Called on a click on the name; the face toggles the sigil drawer with it. */
    std::function<void()> onNameClicked;
    /** Called at the end of every refresh; the face rebuilds an open drawer with it. */
    std::function<void()> onRefreshed;

    /** Reads the current moment and its tier again, lays out and repaints, then calls onRefreshed. */
    void refresh();
    /** Loads the previous (-1) or next (+1) moment of the current tier, then refreshes. */
    void stepMoment (int direction);
    /** 1 previous arrow, 2 next arrow, 3 name area, 0 elsewhere. */
    int hitTestRegion (juce::Point<int> position) const;

    enum Region { noRegion = 0, previousRegion = 1, nextRegion = 2, nameRegion = 3 };

    const juce::String& getNameText() const { return nameText; }
    /** The name as drawn: nameText, or its beginning with an ellipsis when it is wider than the slate's room. */
    const juce::String& getShownNameText() const { return shownNameText; }
    const juce::String& getTierText() const { return tierText; }
    juce::Rectangle<int> getTierBounds() const { return tierBounds; }
    juce::Rectangle<int> getPreviousBounds() const { return prevBounds; }
    juce::Rectangle<int> getNextBounds() const { return nextBounds; }
    juce::Rectangle<int> getNameTextBounds() const { return nameTextBounds; }
    juce::Rectangle<int> getNameAreaBounds() const { return nameAreaBounds; }
    int getHoverRegion() const { return hoverRegion; }
    /** The three hover eases: previous arrow, next arrow, name (for tests and the gallery). */
    HoverAnimator& getHoverAnimator (int region);

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void layoutRegions();
    void repaintRegion (juce::Rectangle<int> area);

    PresetManager& presets;
    juce::String nameText;
    juce::String shownNameText;
    juce::String tierText;
    juce::Rectangle<int> tierBounds, prevBounds, nextBounds, nameTextBounds;
    int hoverRegion = noRegion;
    juce::Rectangle<int> nameAreaBounds;
    HoverAnimator prevHover, nextHover, nameHover;
    juce::Font tierFont;
    juce::Font nameFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MomentStrip)
};
