/*
 * Paints an IconButton. The icon is drawn centred in a square whose side is the smaller of the
 * button's width and height times iconScale. It is tinted with one colour chosen from the enabled
 * state, the active flag and the hover and press flags, and that colour is faded by the reveal
 * alpha of revealOrder. An active button also gets a bar filled under the icon, sized from the
 * same square. setIconScale clamps the scale before it repaints.
 */
#include "ui/toolkit/IconButton.h"

#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/Palette.h"

#include <algorithm>

namespace
{
    /** Below this reveal alpha the icon is not drawn at all. */
    constexpr float invisibleIconAlpha = 0.002f;
    constexpr float minIconScale = 0.1f;
    constexpr float maxIconScale = 1.0f;

    const juce::Colour disabledColour = palette::creamAt (0x2e);
    const juce::Colour& litColour = palette::lightCream;
    const juce::Colour restingColour = palette::creamAt (0x8c);
    const juce::Colour activeBarColour (0xffc8a078);
    /** The active bar: 0.6 of the icon wide, 1.5 high, 2 pixels above the bottom edge. */
    constexpr float activeBarWidth = 0.6f;
    constexpr float activeBarHeight = 1.5f;
    constexpr float activeBarBottom = 2.0f;
}

IconButton::IconButton (juce::Image iconImage, const juce::String& name)
    : juce::Button (name), icon (std::move (iconImage))
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

IconButton::~IconButton()
{
    icon = {};
}

void IconButton::setIconScale (float scale)
{
    // Clamps into 0.1..1, so 0.05 becomes 0.1 and 1.4 becomes 1; a NaN fails the first test, and
    // std::min (1, NaN) then returns 1.
    iconScale = scale < minIconScale ? minIconScale : std::min (maxIconScale, scale);
    repaint();
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (! icon.isValid())
        return;

    const float reveal = revealAlpha (revealOrder);
    if (reveal <= invisibleIconAlpha)
        return;

    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // For a 40 by 24 button at scale 0.75, s is 18 and the square sits at (11, 3).
    const float s = std::min (w, h) * iconScale;
    const juce::Rectangle<float> square (w / 2.0f - s / 2.0f, h / 2.0f - s / 2.0f, s, s);

    // isEnabled is false for a disabled parent as well.
    juce::Colour colour = ! isEnabled()                          ? disabledColour
                        : (! active && ! down && ! highlighted)  ? restingColour
                                                                 : litColour;
    // Scales the tint's own alpha by the reveal, so alpha 140 at reveal 0.5 becomes 70; the min
    // keeps the product within a byte.
    colour = colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * reveal)));

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setColour (colour);
    // The final true fills the image's alpha channel with the current colour, so only the icon's
    // alpha shows and its own colours are ignored.
    g.drawImage (icon, square, juce::RectanglePlacement::centred, true);

    if (active)
    {
        // The bar uses activeBarColour as it is, without the reveal factor; for s = 18 it is 10.8
        // wide, centred, from h - 2 down to h - 0.5.
        g.setColour (activeBarColour);
        g.fillRect (juce::Rectangle<float> (w / 2.0f - activeBarWidth / 2.0f * s, h - activeBarBottom,
                                            activeBarWidth * s, activeBarHeight));
    }
}
