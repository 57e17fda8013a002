#include "ui/editor/MomentStrip.h"

#include "processor/PresetManager.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include <cmath>

namespace momentStrip
{
    constexpr int hoverMs = 120;                 // the toolkit's hover ease
    constexpr float tierTracking = 0.08f;        // letter spacing of the tier label, in font heights
    constexpr int arrowWidth = 28;
    constexpr int arrowGap = 12;                 // between an arrow and the slate
    constexpr int minAreaWidth = 90;             // the slate never gets narrower, even for "-"
    constexpr int namePadding = 16;              // the name's room inside the slate (8 px a side)
    constexpr int minRowHeight = 35;
    // More characters than the widest slate shows even in the narrowest glyphs of the name's font.
    constexpr int maxMeasuredNameChars = 256;
    // The slate's rim, in its image's pixels (with its wobble): it stretches with the slate, so a wide slate has a
    // rim wider than the name's 8 px a side. Every name keeps clear of the stretched rim by this much more.
    constexpr float slateRimArtWidth = 9.0f;
    constexpr int rimClearance = 4;
    constexpr int maxSlateSteps = 8;             // widening the slate to clear its rim settles well within this
    constexpr int tierGap = 6;                   // between the tier label and the slate
    // JUCE's kerning also follows the last letter, so the label is wider than its tracked box by up to a pixel or
    // two, and a label curtailed to the box would lose its last letter: it is drawn centred with this much room.
    constexpr int tierOverhang = 4;
    constexpr int arrowIconSize = 14;
    constexpr float slateArtWidth = 180.0f;      // the slate image's opaque size at the design scale
    constexpr float slateArtHeight = 70.0f;
    constexpr float nameHoverStrength = 0.6f;    // the slate brightens this much under the pointer
    constexpr int slateInkSeed = 7402;
    constexpr int nameHoverRepaintMargin = 6;
    constexpr int nameRevealOrder = 2;           // the name's place in the face's staggered reveal
    constexpr juce::uint32 lightCream = 0xffe6d9c8;
    constexpr juce::uint32 tierColour = 0x73e3cfa9;
    constexpr juce::uint32 arrowColour = 0x8ce3cfa9;
    constexpr juce::uint32 slateInkColour = 0x47e3cfa9;
    constexpr juce::uint32 amberRgb = 0x00c99e63;
}

int trackedTextWidth (const juce::Font& font, const juce::String& text, float tracking)
{
    // The font may carry the tracking as its own extra kerning: measure without it so it counts once.
    const float plain = stringWidth (font.withExtraKerningFactor (0.0f), text);
    const int n = text.length();
    return (int) std::ceil (plain) + juce::roundToInt ((float) std::max (0, n - 1) * tracking * font.getHeight());
}

MomentStrip::MomentStrip (PresetManager& presetManager)
    : presets (presetManager),
      prevHover (0.0f, momentStrip::hoverMs),
      nextHover (0.0f, momentStrip::hoverMs),
      nameHover (0.0f, momentStrip::hoverMs)
{
    tierFont = sansFont (10.0f).withExtraKerningFactor (momentStrip::tierTracking);
    nameFont = serifFont (22.0f);

    prevHover.onChange = [this] { repaintRegion (prevBounds); };
    nextHover.onChange = [this] { repaintRegion (nextBounds); };
    nameHover.onChange = [this] {
        repaintRegion (nameAreaBounds.expanded (momentStrip::nameHoverRepaintMargin));
    };

    presets.addChangeListener (this);
    refresh();
}

MomentStrip::~MomentStrip()
{
    presets.removeChangeListener (this);
}

HoverAnimator& MomentStrip::getHoverAnimator (int region)
{
    return region == previousRegion ? prevHover : region == nextRegion ? nextHover : nameHover;
}

void MomentStrip::repaintRegion (juce::Rectangle<int> area)
{
    area = area.getIntersection (getLocalBounds());
    if (! area.isEmpty())
        repaint (area);
}

void MomentStrip::refresh()
{
    // Without a current moment because "kelvo" could not be read, the strip says so in the name's place.
    const auto name = presets.getCurrentMomentName();
    nameText = presets.isStartingMomentUnreadable() ? presets.getStartingMomentUnreadableText()
             : name.isEmpty()                       ? juce::String ("-")
                                                    : name;

    const int tier = presets.getCurrentTier();
    tierText = tier == PresetManager::pianoTier ? "piano" : tier == PresetManager::kelvotTier ? "kelvot" : "omat";

    layoutRegions();
    repaint();
    if (onRefreshed)
        onRefreshed();
}

void MomentStrip::stepMoment (int direction)
{
    // The manager steps inside the current tier: user moments in file order, factory moments in table order;
    // a name it cannot find (deleted, or differing in case) starts at the first entry.
    presets.stepMoment (direction);
    // Loading sends no change message, so the strip updates itself.
    refresh();
}

int MomentStrip::hitTestRegion (juce::Point<int> position) const
{
    if (prevBounds.contains (position))
        return previousRegion;
    if (nextBounds.contains (position))
        return nextRegion;
    if (nameAreaBounds.contains (position))
        return nameRegion;
    return noRegion;
}

void MomentStrip::layoutRegions()
{
    using namespace momentStrip;
    const int W = getWidth(), H = getHeight();

    const int tierW = trackedTextWidth (tierFont, tierText, tierTracking);
    // Only the beginning of an absurdly long name is measured (a session state may carry any name).
    const bool cut = nameText.length() > maxMeasuredNameChars;
    const auto measured = cut ? nameText.substring (0, maxMeasuredNameChars) : nameText;
    const int nameW = (int) std::ceil (stringWidth (nameFont, measured));

    // The slate's rim stretches with the slate: past 160 px it is wider than the name's 8 px a side, so the name
    // keeps clear of the rim by its stretched width plus a margin. The slate grows until the name clears its rim
    // (each step widens the rim by a tenth of the step, so this settles in a few steps), up to the strip's room.
    const auto sidePadding = [] (int slateWidth) {
        const int rim = (int) std::ceil (slateRimArtWidth * (float) slateWidth / slateArtWidth);
        return std::max (namePadding / 2, rim + rimClearance);
    };
    const int maxAreaW = std::max (minAreaWidth, W - 2 * arrowWidth - 2 * arrowGap - 8);
    int areaW = std::max (minAreaWidth, nameW + namePadding);
    for (int step = 0; step < maxSlateSteps && areaW < maxAreaW && nameW + 2 * sidePadding (areaW) > areaW; ++step)
        areaW = nameW + 2 * sidePadding (areaW);
    areaW = std::min (areaW, maxAreaW);
    const int room = areaW - 2 * sidePadding (areaW);

    // A name wider than the room inside the rim keeps as much of its beginning as fits, followed by an ellipsis.
    shownNameText = nameText;
    int shownW = nameW;
    if (cut || nameW > room)
    {
        const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
        const auto widthOf = [this] (const juce::String& text) { return (int) std::ceil (stringWidth (nameFont, text)); };
        auto kept = measured.trimEnd();
        while (kept.isNotEmpty() && widthOf (kept + ellipsis) > room)
            kept = kept.dropLastCharacters (1).trimEnd();
        shownNameText = kept + ellipsis;
        shownW = std::min (widthOf (shownNameText), room);
    }

    const int rowH = std::max (minRowHeight, juce::roundToInt (nameFont.getHeight() + 6.0f));
    const int tierH = juce::roundToInt (tierFont.getHeight());

    const int rowY = tierH + tierGap + (H - rowH - tierH - tierGap) / 2;
    const int x0 = std::max (0, (W - areaW - 2 * arrowWidth - 2 * arrowGap) / 2);

    prevBounds = { x0, rowY, arrowWidth, rowH };
    nameAreaBounds = { x0 + arrowWidth + arrowGap, rowY, areaW, rowH };
    nextBounds = { x0 + arrowWidth + 2 * arrowGap + areaW, rowY, arrowWidth, rowH };
    nameTextBounds = { nameAreaBounds.getX() + (areaW - shownW) / 2, rowY, shownW, rowH };
    tierBounds = { nameAreaBounds.getX() + (areaW - tierW) / 2, rowY - tierH - tierGap, tierW, tierH };
}

void MomentStrip::resized()
{
    layoutRegions();
}

void MomentStrip::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void MomentStrip::paint (juce::Graphics& g)
{
    using namespace momentStrip;

    // The slate behind the name, brightened under the pointer.
    const auto slateCentre = nameAreaBounds.toFloat().getCentre();
    const float hover = nameHover.value;
    const bool slateDrawn = drawUiImage (g, uiB1Slate, slateCentre, (float) nameAreaBounds.getWidth() / slateArtWidth,
                                         (float) nameAreaBounds.getHeight() / slateArtHeight,
                                         juce::Colour (lightCream));
    if (slateDrawn)
    {
        if (hover > 0.001f)
            drawUiImage (g, uiB1Slate, slateCentre, (float) nameAreaBounds.getWidth() / slateArtWidth,
                         (float) nameAreaBounds.getHeight() / slateArtHeight,
                         juce::Colour (lightCream & 0x00ffffffu)
                             .withAlpha ((juce::uint8) std::min (255, juce::roundToInt (hover * nameHoverStrength
                                                                                         * 255.0f))));
    }
    else
    {
        const auto box = juce::Rectangle<float> ((float) nameAreaBounds.getX() + 0.5f,
                                                 (float) nameAreaBounds.getY() + 0.5f,
                                                 (float) std::max (0, nameAreaBounds.getWidth() - 1),
                                                 (float) std::max (0, nameAreaBounds.getHeight() - 1));
        const InkStyle style { 1.2f, 1.0f, true, true, 1.0f, false };
        g.setColour (juce::Colour (slateInkColour));
        drawInkBox (g, box, slateInkSeed, style, 0.0f);
        if (hover > 0.001f)
        {
            g.setColour (juce::Colour (slateInkColour & 0x00ffffffu)
                             .withAlpha ((juce::uint8) std::min (255, juce::roundToInt (71.0f * hover
                                                                                         * nameHoverStrength))));
            drawInkBox (g, box, slateInkSeed, style, 0.0f);
        }
    }

    g.setFont (tierFont);
    g.setColour (juce::Colour (tierColour));
    g.drawText (tierText, tierBounds.expanded (tierOverhang, 0), juce::Justification::centred, false);

    drawIcon (g, iconPrevious, prevBounds.toFloat(), arrowIconSize,
              juce::Colour (arrowColour).interpolatedWith (juce::Colour (lightCream), prevHover.value), 0.0f);
    drawIcon (g, iconNext, nextBounds.toFloat(), arrowIconSize,
              juce::Colour (arrowColour).interpolatedWith (juce::Colour (lightCream), nextHover.value), 0.0f);

    // The name is drawn from its left edge, centred on the slate's middle; one wider than the slate's room was
    // cut short with an ellipsis by the layout.
    g.setFont (nameFont);
    g.setColour (juce::Colour (amberRgb).withAlpha (
        (juce::uint8) std::min (255, juce::roundToInt (revealAlpha (nameRevealOrder) * 255.0f))));
    const float ascent = nameFont.getAscent();
    const float descent = nameFont.getHeight() - ascent;
    const int baseline = juce::roundToInt ((float) nameAreaBounds.getY() + (float) nameAreaBounds.getHeight() / 2.0f
                                           + (ascent - descent) / 2.0f);
    g.drawSingleLineText (shownNameText, nameTextBounds.getX(), baseline, juce::Justification::left);
}

void MomentStrip::mouseMove (const juce::MouseEvent& event)
{
    const int r = hitTestRegion (event.getPosition());
    if (r == hoverRegion)
        return;
    hoverRegion = r;
    setMouseCursor (r != noRegion ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    prevHover.setTarget (r == previousRegion ? 1.0f : 0.0f);
    nextHover.setTarget (r == nextRegion ? 1.0f : 0.0f);
    nameHover.setTarget (r == nameRegion ? 1.0f : 0.0f);
}

void MomentStrip::mouseExit (const juce::MouseEvent&)
{
    if (hoverRegion == noRegion)
        return;
    hoverRegion = noRegion;
    prevHover.setTarget (0.0f);
    nextHover.setTarget (0.0f);
    nameHover.setTarget (0.0f);
}

void MomentStrip::mouseDown (const juce::MouseEvent& event)
{
    // Any mouse button acts alike.
    switch (hitTestRegion (event.getPosition()))
    {
        case previousRegion: stepMoment (-1); break;
        case nextRegion: stepMoment (1); break;
        case nameRegion:
            if (onNameClicked)
                onNameClicked();
            break;
        default: break;
    }
}
