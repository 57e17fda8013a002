/*
 * Paints the toolkit's JUCE widgets in the house style: text buttons (a rounded body, or for
 * door-style ones only an underline and a spaced label), toggle pills, ink-framed popup menus, the
 * master fader, the corner resizer and tooltips. Components pick a variant through their
 * properties, and widgets without one are drawn by LookAndFeel_V4. The constructor loads an
 * embedded typeface and makes it the default sans-serif, and getFont builds on it. Tooltip sizing
 * and drawing share one text layout, so the box that getTooltipBounds picks fits what drawTooltip
 * draws. ValueLabelLookAndFeel draws labels through the shared value-text routine.
 */
#include "ui/toolkit/SallowenLookAndFeel.h"

#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueText.h"

#include <algorithm>
#include <cmath>

namespace
{
    // A true value under this key in a text button's properties turns it into a door-style answer:
    // no body, just an underline and a spaced label.
    const juce::Identifier editorialDoorProperty ("editorial_door");
    // Only the presence of this key matters, not its value; a non-vertical slider that carries it
    // is drawn as the master fader.
    const juce::Identifier masterFaderProperty ("master_fader");

    /** Height of text-button and toggle-pill labels. */
    constexpr float buttonFontHeight = 8.0f;
    /** Door-style labels: the sans font at 11 with open letter spacing. */
    constexpr float doorFontHeight = 11.0f;
    // This is a kerning factor, not pixels. The underline adds factor times height for each gap
    // between letters: 0.08 * 11 = 0.88 per gap.
    constexpr float doorKerning = 0.08f;
    /** Gap between a door-style label's baseline area and its underline. */
    constexpr float doorUnderlineGap = 3.0f;

    /** Popup menus. */
    constexpr float menuItemFontHeight = 12.5f;
    constexpr float menuHeaderFontHeight = 10.0f;
    constexpr float menuHeaderKerning = 0.08f;
    constexpr float menuFrameInset = 4.5f;
    // Popup menu frames take this seed plus width * 7 + height * 131, so the frame's seed depends
    // only on the menu's size.
    constexpr int menuFrameSeed = 7601;
    constexpr int menuItemHeight = 24;
    constexpr int menuItemExtraWidth = 48; // room for the tick dot on the left and a margin on the right
    constexpr float menuTickCentreX = 12.0f; // the tick dot's centre and the separator's inset from the left
    constexpr float menuTickDiameter = 6.0f;
    constexpr int menuTextIndent = 24;       // item text starts right of the tick dot
    constexpr int menuTextRightMargin = 8;
    constexpr float menuWashInsetX = 4.0f, menuWashInsetY = 1.0f, menuWashCorner = 3.0f;
    constexpr int menuSeparatorWidth = 100;
    constexpr int menuSeparatorHeight = 8;

    /** Tooltips: text wraps at 232 pixels inside a 14-pixel margin; the box keeps clear of the pointer. */
    constexpr int tooltipLayoutWidth = 232;
    constexpr int tooltipSideMargin = 14;
    constexpr int tooltipTopMargin = 10;
    constexpr int tooltipMinWidth = 60;
    constexpr int tooltipMaxWidth = 260;
    constexpr int tooltipExtraHeight = 22;
    // Distance between the pointer and the nearest edge of the box in each placement that
    // getTooltipBounds tries.
    constexpr int tooltipPointerGap = 28;
    constexpr float tooltipFrameInset = 4.5f;
    constexpr int tooltipFrameSeed = 7301;
    constexpr float tooltipFontHeight = 11.0f;
    constexpr float tooltipLineSpacing = 2.0f;
    /** A height no tooltip text reaches: the layout is limited by its width only. */
    constexpr float tooltipLayoutHeightLimit = 10000000.0f;

    /** Master fader: a 7 by 14 thumb on the fader-track image. */
    constexpr float faderThumbWidth = 7.0f;
    constexpr float faderThumbHeight = 14.0f;
    constexpr float faderThumbCorner = 2.0f;
    // Returned by getSliderThumbRadius for the horizontal master fader, which is about half the
    // 7-wide thumb, in place of half the slider's height.
    constexpr int faderThumbRadius = 4;
    constexpr int faderFallbackSeed = 7804;
    // Cap on every other slider's thumb radius.
    constexpr int maxThumbRadius = 12;

    /** Corner resizer strokes. */
    constexpr int resizerSeedBase = 7801;

    /** The usual ink: pen lifts and breaks, even roughness. */
    InkStyle inkStyle (float width)
    {
        InkStyle style;
        style.width = width;
        style.strength = 1.0f;
        style.lifts = true;
        style.breaks = true;
        style.roughness = 1.0f;
        style.dashed = false;
        return style;
    }

    // Maps a 0..1 level to an alpha byte, rounding and clamping: 0.28 gives 71, 0.14 gives 36, and
    // out-of-range levels stop at 0 or 255.
    juce::uint8 alphaOf (float level) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * 255.0f)); }

    bool isDoorStyle (const juce::Component& c)
    {
        // A missing property reads as false.
        return (bool) c.getProperties().getWithDefault (editorialDoorProperty, false);
    }

    bool isMasterFader (const juce::Component& c)
    {
        return c.getProperties().contains (masterFaderProperty);
    }

    juce::Font doorFont()
    {
        return sansFont (doorFontHeight).withExtraKerningFactor (doorKerning);
    }

    /** The rectangle (in the component's coordinates) moved onto whole pixels of the device it is drawn on, each
        side to the nearest pixel edge, at least a pixel high and wide unless it is empty that way. A 1-unit line whose edge falls between two
        pixels is drawn as two rows at half its strength, and its colour no longer reads (a red line turns brown).
        The component is taken to be drawn with its window, whose origin lies on a pixel edge, at one scale across
        and down (as a window and the editor's scaling draw it). */
    juce::Rectangle<float> onWholeDevicePixels (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> r)
    {
        // Device pixels per unit of this component, as the context reports it.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto* top = c.getTopLevelComponent();
        // The component's origin in window coordinates.
        const auto origin = top->getLocalPoint (&c, juce::Point<float>());
        // Measured over a long span: over one unit, float rounding at window coordinates of a thousand or more
        // misplaced the line by a hundredth of a pixel at 1.6x.
        constexpr float span = 1024.0f;
        const auto unit = (top->getLocalPoint (&c, juce::Point<float> (span, span)) - origin) / span;
        // A bad scale, or a collapsed or flipped transform, leaves the rectangle as it came.
        if (scale <= 0.0f || unit.x <= 0.0f || unit.y <= 0.0f)
            return r;

        // A unit of the component is `scale` device pixels; a unit of the window is scale / unit of them.
        const juce::Point<float> deviceOrigin (origin.x * scale / unit.x, origin.y * scale / unit.y);
        // Snaps one axis. The start goes to the nearest device-pixel edge and the length to a
        // whole number of pixels, and both go back to component units. Example at scale 2 with the
        // origin on device 0: a start of 3.3 becomes device 6.6, then 7, then 3.5; a length of 1
        // becomes 2 pixels, so the range ends at 4.5.
        const auto snap = [scale] (float originOnDevice, float start, float length)
        {
            const float first = std::floor (originOnDevice + start * scale + 0.5f);
            // A zero or negative length stays empty instead of being widened to a pixel.
            const float pixels = length > 0.0f ? std::max (1.0f, std::floor (length * scale + 0.5f)) : 0.0f;
            return juce::Range<float> ((first - originOnDevice) / scale, (first + pixels - originOnDevice) / scale);
        };
        const auto across = snap (deviceOrigin.x, r.getX(), r.getWidth());
        const auto down = snap (deviceOrigin.y, r.getY(), r.getHeight());
        return { across.getStart(), down.getStart(), across.getLength(), down.getLength() };
    }

    /** The inset frame rectangle of tooltips and menus, never of negative size. */
    juce::Rectangle<float> insetFrame (int w, int h, float inset)
    {
        return { inset, inset, std::max (0.0f, (float) w - 2.0f * inset), std::max (0.0f, (float) h - 2.0f * inset) };
    }
}

//==============================================================================
juce::TextLayout layoutTooltipText (const juce::String& text, int width)
{
    // Used by getTooltipBounds to measure at the full wrap width and by drawTooltip to draw at the
    // box's inner width, so both use the same font, colour and spacing.
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setLineSpacing (tooltipLineSpacing);
    attributed.append (text, sansFont (tooltipFontHeight), palette::creamAt (0x9e));

    juce::TextLayout layout;
    // Only the width breaks lines; the height limit is never reached, so no text is cut off.
    layout.createLayout (attributed, (float) width, tooltipLayoutHeightLimit);
    return layout;
}

//==============================================================================
SallowenLookAndFeel::SallowenLookAndFeel()
{
    // A typeface of its own (not the one sansFont shares); bytes that do not parse give JUCE's default sans-serif.
    int size = 0;
    if (const char* data = findEmbeddedResource ("IBMPlexSansRegular_ttf", size); data != nullptr && size > 0)
        typeface = createTypefaceOrDefault (data, (size_t) size, false, false);

    // Only a loaded typeface replaces the default sans-serif; getFont falls back to plain JUCE
    // fonts without it.
    if (typeface != nullptr)
        setDefaultSansSerifTypeface (typeface);

    // Stock colour ids for JUCE widgets and code paths that read their colours from the
    // look-and-feel, such as slider text boxes, menus, text editors, carets and alert windows.
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xd9e6c891));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0x4cc8a078));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff302319));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffe6c891));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xd9e6c891));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x1fc8a078));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffc8a078));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff302319));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffe6c891));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0x40c8a078));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xffc8a078));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0x24e6c891));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x47e6c891));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xd9e6c891));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff2a1c12));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xffe6c891));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0x24e6c891));
}

SallowenLookAndFeel::~SallowenLookAndFeel()
{
    typeface = nullptr;
}

juce::Font SallowenLookAndFeel::getFont (float height) const
{
    // Without the embedded typeface, a plain JUCE font of that height.
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
}

//==============================================================================
void SallowenLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool highlighted, bool down)
{
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();

    // Door-style buttons draw no body: only a 1-unit underline below the label, centred and as
    // wide as the text.
    if (isDoorStyle (button))
    {
        const auto font = doorFont();
        const auto text = button.getButtonText();
        // The underline adds the kerning for every gap between letters; a five-letter label at
        // height 11 gets 4 * 0.88 = 3.52 more units.
        const float tracking = doorKerning * font.getHeight() * (float) std::max (0, text.length() - 1);
        const float underline = std::ceil (stringWidth (font, text)) + tracking;

        // A destructive answer is marked by its underline alone, in its own colour at full strength: a 1 px line
        // at the cream's faint alpha would not show the red at all.
        const bool ownColour = button.isColourSpecified (destructiveAnswerColourId);
        // Order of precedence: toggled first, then a destructive colour, then hover or press, then
        // rest.
        const auto colour = button.getToggleState() ? palette::amber.withAlpha ((juce::uint8) 0x73)
                          : ownColour               ? button.findColour (destructiveAnswerColourId)
                          : (highlighted || down)   ? palette::creamAt (0x47)
                                                    : palette::creamAt (0x21);
        g.setColour (colour);
        // Snapped onto whole device pixels so the 1-unit line keeps its colour at any scale. It
        // sits a gap below the lower edge of the vertically centred text.
        g.fillRect (onWholeDevicePixels (g, button, { (w - underline) / 2.0f,
                                                      h / 2.0f + font.getHeight() / 2.0f + doorUnderlineGap,
                                                      underline, 1.0f }));
        return;
    }

    // The half-unit inset keeps the 1-unit outline inside the bounds; a button smaller than 1
    // gives an empty body.
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));
    // A press takes precedence over a hover.
    const auto fill = down ? juce::Colour (0xff35281e) : highlighted ? juce::Colour (0xff4f4137) : juce::Colour (0xff3e2f23);
    g.setColour (fill);
    g.fillRoundedRectangle (body, 4.0f);
    g.setColour (juce::Colours::white.withAlpha (alphaOf (highlighted ? 0.28f : 0.14f)));
    g.drawRoundedRectangle (body, 4.0f, 1.0f);
}

juce::Font SallowenLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return getFont (buttonFontHeight);
}

void SallowenLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    // Only door-style buttons get custom text; all other buttons use the stock LookAndFeel_V4
    // drawing.
    if (! isDoorStyle (button))
    {
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    // Every answer's label in the door style's colours, a destructive one's too (its underline marks it): red
    // type on the near-black card read worse than any other word on it.
    const auto colour = button.getToggleState() ? palette::amber
                      : (highlighted || down)   ? palette::lightCream
                                                : palette::creamAt (0x9e);
    g.setFont (doorFont());
    g.setColour (colour);
    // One line, centred in the whole button, without an ellipsis.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

void SallowenLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();
    // Inset one unit on every side. The corner radius is half the inset height, so the ends are
    // fully round: a toggle 20 high gets corners of 9.
    const juce::Rectangle<float> pill (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));
    const float corner = std::max (0.0f, (h - 2.0f) / 2.0f);

    juce::Colour fill, outline, text;
    // The on and off states differ in fill, outline and text colour; only the outline reacts to
    // hover.
    if (button.getToggleState())
    {
        fill = juce::Colour (0x0fc8a078);
        outline = juce::Colour (0xffc8a078).withAlpha (alphaOf (highlighted ? 0.22f : 0.15f));
        text = juce::Colour (0x80c8a078);
    }
    else
    {
        fill = juce::Colour (0xff302319);
        outline = juce::Colours::white.withAlpha (alphaOf (highlighted ? 0.28f : 0.14f));
        text = juce::Colour (0xa6e6c891);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (pill, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (pill, corner, 1.0f);

    g.setFont (getFont (buttonFontHeight));
    g.setColour (text);
    // Fitted to a single line, so drawFittedText squashes or shortens text that is too long.
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                      juce::Justification::centred, 1);
}

//==============================================================================
void SallowenLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (palette::nearBlackCard);
    g.setColour (palette::creamAt (0x73));
    // The seed comes from the menu's size plus a constant, so menus of different sizes get
    // different ink frames.
    drawInkBox (g, insetFrame (width, height, menuFrameInset), width * 7 + height * 131 + menuFrameSeed,
                inkStyle (1.2f), 0.0f);
}

void SallowenLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                             bool isActive, bool isHighlighted, bool isTicked, bool,
                                             const juce::String& text, const juce::String&, const juce::Drawable*,
                                             const juce::Colour* textColour)
{
    const auto r = area.toFloat();

    if (isSeparator)
    {
        g.setColour (palette::creamAt (0x21));
        // The separator is a 1-unit line, centred vertically, inset from both sides by the tick
        // column's offset.
        g.fillRect (juce::Rectangle<float> (r.getX() + menuTickCentreX, r.getY() + r.getHeight() / 2.0f - 0.5f,
                                            r.getWidth() - 2.0f * menuTickCentreX, 1.0f));
        return;
    }

    // Disabled items get no highlight wash, even under the pointer.
    if (isHighlighted && isActive)
    {
        g.setColour (palette::amber.withAlpha ((juce::uint8) 0x1f));
        g.fillRoundedRectangle (r.reduced (menuWashInsetX, menuWashInsetY), menuWashCorner);
    }

    juce::Colour colour;
    // Colour order: the item's own colour first; otherwise bright when highlighted or ticked, a
    // resting alpha when enabled, and 0x47 when disabled.
    if (textColour != nullptr)
        colour = *textColour;
    else if (isActive)
        colour = (isHighlighted || isTicked) ? palette::lightCream : palette::creamAt (0x8c);
    else
        colour = palette::creamAt (0x47);

    // The tick is a filled amber dot, centred on the row in the left column.
    if (isTicked)
    {
        g.setColour (palette::amber);
        g.fillEllipse (juce::Rectangle<float> (menuTickDiameter, menuTickDiameter)
                           .withCentre ({ r.getX() + menuTickCentreX, r.getY() + r.getHeight() / 2.0f }));
    }

    g.setFont (getPopupMenuFont());
    g.setColour (colour);
    // Text always starts after the tick column, ticked or not, so ticked and plain items line up.
    g.drawFittedText (text, area.getX() + menuTextIndent, area.getY(),
                      area.getWidth() - menuTextIndent - menuTextRightMargin, area.getHeight(),
                      juce::Justification::centredLeft, 1);
}

void SallowenLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName)
{
    g.setFont (sansFont (menuHeaderFontHeight).withExtraKerningFactor (menuHeaderKerning));
    g.setColour (palette::creamAt (0x73));
    // Header text sits bottom-left, 2 px above the area's foot and 12 px in from each side. An
    // area narrower than 24 or lower than 3 leaves the text no room.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), std::max (0, area.getWidth() - 24),
                      area.getHeight() < 3 ? 0 : area.getHeight() - 2, juce::Justification::bottomLeft, 1);
}

juce::Font SallowenLookAndFeel::getPopupMenuFont()
{
    // The same font sizes the items in getIdealPopupMenuItemSize and draws them, so the measured
    // widths fit the text.
    return sansFont (menuItemFontHeight);
}

void SallowenLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                     int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = menuSeparatorWidth;
        idealHeight = menuSeparatorHeight;
        return;
    }

    // The text width is rounded up, then room for the tick and the margin is added: text 60.2 wide
    // gives 61 + 48 = 109.
    idealWidth = (int) std::ceil (stringWidth (getPopupMenuFont(), text)) + menuItemExtraWidth;
    idealHeight = menuItemHeight;
}

//==============================================================================
void SallowenLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float minSliderPos, float maxSliderPos,
                                            const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
    // Vertical styles, and any slider without the master-fader property, keep the stock drawing.
    if (vertical || ! isMasterFader (slider))
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float sw = (float) slider.getWidth();
    // The track and thumb centre on the row given to draw in, not on the component's own centre.
    const float cy = (float) y + (float) height / 2.0f;

    // Track: the fader-track artwork, or an ink line when the artwork is missing.
    if (! drawUiImagePart (g, uiA4FaderTracks, 0.0f, sw, cy, palette::cream, UiImagePart::faderTrackBottom))
    {
        g.setColour (palette::creamAt (0x21));
        drawInkLine (g, { 0.0f, cy }, { sw, cy }, faderFallbackSeed, inkStyle (1.0f));
    }

    // Zero mark where the range crosses 0.
    const auto range = slider.getRange();
    // A zero mark appears only when 0 lies strictly inside the range; a range that starts or ends
    // at 0 gets none.
    if (range.getStart() < 0.0 && range.getEnd() > 0.0)
    {
        // The slider is asked where 0 falls, so the mark lines up with sliderPos; other styles
        // fall back to x = 0.
        const float x0 = (slider.isHorizontal() || slider.isVertical()) ? slider.getPositionOfValue (0.0) : 0.0f;
        g.setColour (palette::cream.withAlpha ((juce::uint8) 0x57));
        g.fillRect (juce::Rectangle<float> (x0 - 0.5f, cy - 4.0f, 1.0f, 8.0f));
    }

    // Thumb: its centre follows the position but its body never leaves the slider.
    const float halfThumb = faderThumbWidth / 2.0f;
    // Clamps the centre to [half, width - half], then takes the left edge. With a width of 200, a
    // position of 1 puts the thumb at 0 and a position of 199.5 puts it at 193.
    const float tx = std::max (halfThumb, std::min (sliderPos, sw - halfThumb)) - halfThumb;
    const float ty = cy - faderThumbHeight / 2.0f;

    g.setColour (palette::ink.withAlpha ((juce::uint8) 0x59));
    // The shadow is the same rounded rectangle one unit lower. It is drawn first, so the body
    // covers all of it except its bottom edge.
    g.fillRoundedRectangle (tx, ty + 1.0f, faderThumbWidth, faderThumbHeight, faderThumbCorner);

    juce::Colour body;
    // A press takes precedence; otherwise the body is nearly opaque at rest and fully opaque when
    // hovered or dragged.
    if (slider.isMouseButtonDown())
        body = palette::amber;
    else
        body = palette::lightCream.withAlpha ((juce::uint8) (slider.isMouseOverOrDragging() ? 255 : 235));
    g.setColour (body);
    g.fillRoundedRectangle (tx, ty, faderThumbWidth, faderThumbHeight, faderThumbCorner);
}

int SallowenLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // The horizontal master fader reports a fixed 4 instead of half its height.
    if (slider.isHorizontal() && isMasterFader (slider))
        return faderThumbRadius;

    // All other sliders get half their thickness, capped at 12: a horizontal slider 40 high gives
    // 12, and one 16 high gives 8.
    return std::min (maxThumbRadius, slider.isHorizontal() ? slider.getHeight() / 2 : slider.getWidth() / 2);
}

//==============================================================================
void SallowenLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour (isMouseDragging ? palette::amber : isMouseOver ? palette::creamAt (0x73) : palette::creamAt (0x47));

    // Three strokes, at a quarter, a half and three quarters of the size, each running from the
    // bottom edge to the right edge, 2 px in. Adding i * 37 to the base gives each stroke its own
    // seed.
    for (int i = 1; i <= 3; ++i)
    {
        const float step = (float) i * 0.25f;
        drawInkLine (g, { step * (float) w + 2.0f, (float) h - 2.0f }, { (float) w - 2.0f, step * (float) h + 2.0f },
                     i * 37 + resizerSeedBase, inkStyle (1.0f));
    }
}

//==============================================================================
juce::Rectangle<int> SallowenLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> mouse,
                                                            juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText, tooltipLayoutWidth);
    const int w = juce::jlimit (tooltipMinWidth, tooltipMaxWidth,
                                (int) std::ceil (layout.getWidth()) + 2 * tooltipSideMargin);
    const int h = (int) std::ceil (layout.getHeight()) + tooltipExtraHeight;
    const int mx = mouse.x, my = mouse.y;

    const juce::Rectangle<int> above (mx - w / 2, my - h - tooltipPointerGap, w, h);
    // Tried in this order: above, below, right and left of the pointer, each kept 28 px clear. The
    // first one wholly inside the parent wins.
    const juce::Rectangle<int> placements[] = {
        above,
        { mx - w / 2, my + tooltipPointerGap, w, h },               // below
        { mx + tooltipPointerGap, my - h / 2, w, h },               // right
        { mx - tooltipPointerGap - 2 * (w / 2), my - h / 2, w, h }, // left
    };

    for (const auto& r : placements)
        if (parentArea.contains (r))
            return r;

    // When none fits, the box above is moved inside the parent, which can put it over the pointer.
    return above.constrainedWithin (parentArea);
}

void SallowenLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The fill covers only the inset frame, at partial alpha, and the ink box is drawn on the same
    // frame.
    const auto frame = insetFrame (width, height, tooltipFrameInset);
    g.setColour (palette::nearBlackCard.withAlpha ((juce::uint8) 0xad));
    g.fillRect (frame);
    g.setColour (palette::creamAt (0x73));
    drawInkBox (g, frame, width * 7 + height * 131 + tooltipFrameSeed, inkStyle (1.2f), 0.0f);

    // The inner width is the box's width less its margins. It is at most 260 - 28 = 232, the width
    // the text was measured at, and otherwise no narrower than the measured text, so the lines
    // break as they did when measured.
    const int textWidth = std::max (0, width - 2 * tooltipSideMargin);
    layoutTooltipText (text, textWidth)
        .draw (g, juce::Rectangle<float> ((float) tooltipSideMargin, (float) tooltipTopMargin, (float) textWidth,
                                          (float) std::max (0, height - 2 * tooltipTopMargin)));
}

//==============================================================================
void ValueLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Background and outline are drawn in both states. The text is drawn only when the label is
    // not being edited, since its editor shows it then.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        // isEnabled covers a disabled parent as well.
        const float alphaFactor = label.isEnabled() ? 1.0f : 0.5f;
        const auto colour = label.findColour (juce::Label::textColourId).withMultipliedAlpha (alphaFactor);
        // The left border is used on both sides; the vertical border is ignored, and the text
        // spans the label's full height.
        const int border = label.getBorderSize().getLeft();
        drawValueText (g, label.getFont(), label.getText(),
                       { border, 0, std::max (0, label.getWidth() - 2 * border), label.getHeight() }, colour,
                       label.getJustificationType());
    }

    g.setColour (label.findColour (juce::Label::outlineColourId));
    g.drawRect (label.getLocalBounds());
}
