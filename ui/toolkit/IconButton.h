#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button that shows one tinted icon (only the icon's alpha counts): dim cream at rest, light cream when
    hovered, pressed or active, faint when disabled; an active button gets an amber bar under its icon.
    Message thread only. */
class IconButton : public juce::Button
{
public:
    IconButton (juce::Image icon, const juce::String& name);
    ~IconButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Icon size as a fraction of min(width, height), kept within 0.1..1; repaints. */
    void setIconScale (float scale);

    juce::Image icon;
    bool active = false;
    float iconScale = 0.75f;
    int revealOrder = -1; // order passed to revealAlpha; -1 is always fully visible
};
