#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look for JUCE's own widgets: dark paper and ink. Text buttons draw a plain dark body, or, with the
    component property "editorial_door" set to true, an underlined door-style label; toggle buttons are pills;
    popup menus sit on a near-black card in an ink frame; a horizontal slider with the property "master_fader"
    (its presence counts) is drawn as the master fader; the corner resizer and tooltips are inked. Installs the
    embedded IBM Plex Sans as its default sans-serif typeface and sets the palette of text editors, alert windows
    and slider text boxes. Message thread only; it must outlive every component that uses it. */
class SallowenLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SallowenLookAndFeel();
    ~SallowenLookAndFeel() override;

    /** A font of the look-and-feel's typeface at that height (JUCE's default font without the typeface). */
    juce::Font getFont (float height) const;

    // Buttons
    /** Set on a door-style text button whose answer destroys something (a moment deleted or replaced): its
        underline is drawn in this colour, at full strength, instead of the cream. Its label keeps the door style's
        own colours, which read as well as every other answer on the card. */
    static constexpr int destructiveAnswerColourId = 0x4b4e0001;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // Popup menus
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    // Linear sliders
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                           juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    // Resizable windows
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // Tooltips
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    juce::Typeface::Ptr typeface;
};

/** The look-and-feel with a label style that draws values with their unit dimmed (the envelope editor's value
    labels). Message thread only. */
class ValueLabelLookAndFeel : public SallowenLookAndFeel
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
};

/** The tooltip text laid out for a width: top-left, line spacing 2, cream at 0x9e, the sans font at 11. */
juce::TextLayout layoutTooltipText (const juce::String& text, int width);
