/*
 * A horizontal slider for one parameter, drawn as a translucent fill inside a frame image, with a
 * title on the left, the value on the right, and optionally an on/off dot and a three-way mode
 * control. Up to three parameter attachments feed mainParameterChanged, onOffParameterChanged and
 * modeParameterChanged, which keep value, isOn and mode and repaint; every user change goes back
 * out through an attachment and is followed by recordGestureForUndo. A press begins a gesture that
 * drags update and that mouseUp, a double click or the destructor ends; a double click also opens
 * the typed-value editor, whose close commits through the same attachment. paint picks a compact
 * layout or the full one, whose track is placed from the frame image's measured inner area.
 */
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/ParameterGestures.h"
#include "ui/toolkit/ValueEditor.h"

#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueText.h"
#include <cmath>

namespace
{
    // Width of the dot's click area at the left edge, and the dot inside it.
    constexpr float toggleWidth = 22.0f;
    // The 6-pixel dot starts 8 pixels in, so its centre at 11 is the middle of the 22-pixel toggle
    // area.
    constexpr float dotX = 8.0f;
    constexpr float dotSize = 6.0f;
    // Where the title starts: right of the dot's click area.
    constexpr int titleX = 22;
    // Gap between the value text and the right edge, and between the mode dots and the value text.
    constexpr int sliderValueGap = 8;
    // The three mode dots: 4 px circles 8 px apart in a 20 px click area.
    constexpr float modeAreaWidth = 20.0f;
    // The dots sit at the mode area's x, x + 8 and x + 16; the last one, 4 pixels wide, ends at x
    // + 20, the area's width.
    constexpr float modeDotSpacing = 8.0f;
    constexpr float modeDotSize = 4.0f;
    // Grown around the box's inner area so the fill meets the drawn frame without a gap.
    constexpr float trackGrow = 3.0f;
    // Inset of the opaque bounds standing in for a box whose inner area could not be measured.
    constexpr int fallbackInsetX = 15;
    // Applied to the frame image's opaque area, in the image's own pixels, before scaling.
    constexpr int fallbackInsetY = 10;
    // Full drag: 170 px cover the range; with shift a tenth of that (1700 px).
    constexpr float dragPixelsPerTenth = 170.0f;
    // Only fine mode uses these; a coarse drag maps the pointer's x straight over the component's
    // width.
    constexpr float fineDragRange = 0.1f;
    // Keys and the wheel step 0.02 of the range, a tenth of that with shift.
    constexpr float stepSize = 0.02f;
    constexpr float sliderFineStepFactor = 0.1f;
    // Below this an alpha draws nothing visible: the step is skipped.
    constexpr float visibleAlpha = 0.002f;
    // The typed-value editor: at most 8 characters of a signed decimal number.
    // Reveal order of the value line: values fade in with order 20 while the face reveals.
    constexpr int sliderValueRevealOrder = 20;
}

FillSlider::FillSlider (juce::AudioProcessorValueTreeState& stateToUse, const juce::String& mainId,
                        const juce::String& titleText, const juce::String& onOffId, const juce::String& modeId)
    : state (stateToUse),
      parameterId (mainId),
      title (titleText.toLowerCase())
{
    // Hover changes the title's and the value's colours as well as the dot, so the whole slider
    // repaints.
    hover.onChange = [this] { repaint(); };
    setWantsKeyboardFocus (true);

    // Without the main parameter no attachment is made: the slider shows value 0, ignores presses,
    // wheel and keys, and the on/off and mode ids are not looked up at all.
    if ((parameter = state.getParameter (parameterId)) != nullptr)
    {
        const float normalisedDefault = parameter->getDefaultValue();
        // The level the mute dot brings back when no muted value is kept; a default of 0 would
        // un-mute to silence, so 0.5 of the range is used then.
        unmuteValue = normalisedDefault > 0.0f ? normalisedDefault : 0.5f;
        mainAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float v) { mainParameterChanged (v); }, state.undoManager);
        // Pulls in the current value before the first paint, as do the two optional attachments
        // below.
        mainAttachment->sendInitialUpdate();

        if (onOffId.isNotEmpty() && (onOffParameter = state.getParameter (onOffId)) != nullptr)
        {
            onOffAttachment = std::make_unique<juce::ParameterAttachment> (
                *onOffParameter, [this] (float v) { onOffParameterChanged (v); }, state.undoManager);
            onOffAttachment->sendInitialUpdate();
        }

        if (modeId.isNotEmpty() && (modeParameter = state.getParameter (modeId)) != nullptr)
        {
            modeAttachment = std::make_unique<juce::ParameterAttachment> (
                *modeParameter, [this] (float v) { modeParameterChanged (v); }, state.undoManager);
            modeAttachment->sendInitialUpdate();
        }
    }

    titleFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
    valueFont = sansFont (10.0f);

    // Measured once: the wider of "100" and the texts at the two ends of the range, rounded up,
    // fixes the value column's width for resized and the editor.
    auto widthOf = [this] (const juce::String& text) { return (int) std::ceil (valueFont.getStringWidthFloat (text)); };
    valueWidth = widthOf ("100");
    if (parameter != nullptr)
        valueWidth = juce::jmax (valueWidth, widthOf (valueTextAt (0.0f)), widthOf (valueTextAt (1.0f)));

    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

FillSlider::~FillSlider()
{
    // A slider deleted in the middle of a drag still ends its gesture, so the begin has its
    // matching end and the change is recorded.
    if (dragging && mainAttachment != nullptr)
    {
        mainAttachment->endGesture();
        recordGestureForUndo (state);
    }
    dragging = false;

    if (valueEditor != nullptr)
    {
        // Deleting a focused editor moves the focus: its callbacks must not reach back into this slider.
        valueEditor->onReturnKey = nullptr;
        valueEditor->onEscapeKey = nullptr;
        valueEditor->onFocusLost = nullptr;
        valueEditor.reset();
    }

    onValueReadout = nullptr;
}

//==============================================================================
void FillSlider::setCompact (bool shouldBeCompact)
{
    if (compact == shouldBeCompact)
        return;
    compact = shouldBeCompact;
    // resized depends on compact (no mode area in the compact layout), so the areas are laid out
    // again.
    resized();
    repaint();
}

void FillSlider::setDimAtZero (bool shouldDimAtZero)
{
    if (dimAtZero == shouldDimAtZero)
        return;
    dimAtZero = shouldDimAtZero;
    // dimAtZero alone also gives the slider its mute dot, so the toggle area is laid out again.
    resized();
    repaint();
}

void FillSlider::setBipolar()
{
    if (bipolar)
        return;
    bipolar = true;
    // The middle of the range unless the parameter's zero lies strictly inside it: for a linear
    // -12 .. 12 range zero normalises to 0.5; for 0 .. 1 it sits at 0.0 and the origin stays 0.5.
    bipolarOrigin = 0.5f;

    if (parameter != nullptr)
    {
        const auto& range = parameter->getNormalisableRange();
        const float zero = range.convertTo0to1 (range.snapToLegalValue (0.0f));
        if (zero > 0.0f && zero < 1.0f)
            bipolarOrigin = zero;
    }
    repaint();
}

bool FillSlider::isActive() const
{
    // Precedence: alwaysActive wins, then the on/off parameter's state, and only without one does
    // a zero value dim the slider.
    if (alwaysActive)
        return true;
    if (onOffParameter != nullptr)
        return isOn;
    return ! dimAtZero || value > 0.0f;
}

//==============================================================================
juce::String FillSlider::valueTextAt (float normalised) const
{
    if (parameter != nullptr)
        return formatParameterValue (*parameter, normalised);
    // Without a parameter the value shows as a whole percentage: 0.456 reads "46".
    return juce::String (juce::roundToInt (normalised * 100.0f));
}

juce::String FillSlider::valueText() const
{
    return valueTextAt (value);
}

juce::String FillSlider::valueLineText() const
{
    // A dimmed compact slider shows "-" instead of its number.
    if (compact && ! isActive())
        return "-";
    return valueText();
}

void FillSlider::sendReadout (const juce::String& text, bool active)
{
    if (onValueReadout)
        onValueReadout (title, text, active);
}

//==============================================================================
void FillSlider::mainParameterChanged (float newValue)
{
    // The value is snapped to the parameter's grid before normalising, so value matches what the
    // parameter can hold; an equal value causes no repaint.
    const float n = parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (newValue));
    if (juce::approximatelyEqual (n, value))
        return;

    value = n;
    repaint();

    // The readout follows the value only while the pointer is over the slider or dragging; its
    // flag is true only during a drag.
    if (dragging || isMouseOver())
        sendReadout (valueText(), dragging);
}

void FillSlider::onOffParameterChanged (float newValue)
{
    // The denormalised on/off value counts as on from 0.5 up.
    const bool on = newValue >= 0.5f;
    if (on == isOn)
        return;
    isOn = on;
    repaint();
}

void FillSlider::modeParameterChanged (float newValue)
{
    // Rounded, then held to the three modes: 2.6 rounds to 3 and is held at 2.
    const int m = juce::jlimit (0, 2, juce::roundToInt (newValue));
    if (m == mode)
        return;
    mode = m;
    repaint();
}

//==============================================================================
void FillSlider::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // A dot is laid out for an on/off parameter or for the mute behaviour of dimAtZero; otherwise
    // clicks at the left edge fall through to the drag.
    if (onOffParameter != nullptr || dimAtZero)
    {
        toggleArea = { 0.0f, 0.0f, toggleWidth, (float) h };
        dotArea = { dotX, (float) h * 0.5f - dotSize * 0.5f, dotSize, dotSize };
    }
    else
    {
        toggleArea = {};
        dotArea = {};
    }

    // Right-aligned with the gap: at width 200 and valueWidth 20 the value area spans x 172 to
    // 192.
    valueArea = { w - valueWidth - sliderValueGap, 0, valueWidth, h };

    if (modeParameter != nullptr && ! compact)
        modeArea = { (float) valueArea.getX() - (float) sliderValueGap - modeAreaWidth, 0.0f, modeAreaWidth, (float) h };
    else
        modeArea = {};

    // Keeps an open value editor over the value area after a resize.
    placeValueEditor();
}

juce::Rectangle<float> FillSlider::trackRectangleFor (const CachedUiImage* frame, float width, float height)
{
    // Without a usable frame image the track is the half-pixel inset rectangle that the hairline
    // frame in paintFull is stroked along.
    if (frame == nullptr || ! frame->image.isValid() || width <= 0.0f || height <= 0.0f)
        return { 0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f) };

    const auto opaque = frame->opaqueArea.toFloat();
    auto inner = frame->boxInnerArea.isEmpty() ? frame->opaqueArea.reduced (fallbackInsetX, fallbackInsetY).toFloat()
                                               : frame->boxInnerArea.toFloat();
    inner = inner.expanded (trackGrow);

    // The inner area is measured in the image's pixels; it is placed relative to the opaque area's
    // centre and scaled by the same factors paintFull draws the frame with, so frame and track
    // line up. With sx 0.5, an inner edge 40 image pixels left of the opaque centre lands 20
    // pixels left of the component's centre.
    const float sx = width / frameDesignWidth;
    const float sy = height / frameDesignHeight;
    const auto centre = opaque.getCentre();

    return { width * 0.5f + (inner.getX() - centre.x) * sx,
             height * 0.5f + (inner.getY() - centre.y) * sy,
             inner.getWidth() * sx,
             inner.getHeight() * sy };
}

juce::Rectangle<float> FillSlider::getTrackRectangle() const
{
    // The same box image paintFull draws for this state, so the track matches the frame on screen.
    return trackRectangleFor (getUiImage (isActive() ? uiA6Box : uiA6BoxOff), (float) getWidth(), (float) getHeight());
}

juce::Rectangle<float> FillSlider::getFillRectangle() const
{
    // Unipolar fills run from the track's left edge to value; bipolar ones between the origin and
    // value, on whichever side value lies.
    float lo = 0.0f, hi = value;
    if (bipolar)
    {
        lo = juce::jmin (value, bipolarOrigin);
        hi = juce::jmax (value, bipolarOrigin);
    }

    // Below a ten-thousandth of the range the fill is empty, so a value at zero (or at the origin)
    // draws no sliver.
    if (hi - lo <= 0.0001f)
        return {};

    const auto track = getTrackRectangle();
    return { track.getX() + track.getWidth() * lo, track.getY(), track.getWidth() * (hi - lo), track.getHeight() };
}

float FillSlider::fillIntensity() const
{
    if (! bipolar)
        return value;
    // Distance from the origin over the longer side: origin 0.5 and value 0.75 give 0.5; origin
    // 0.25 and value 0 give 0.25 / 0.75, about 0.33.
    const float longerSide = juce::jmax (1.0f - bipolarOrigin, bipolarOrigin);
    return juce::jlimit (0.0f, 1.0f, std::abs (value - bipolarOrigin) / longerSide);
}

//==============================================================================
void FillSlider::paint (juce::Graphics& g)
{
    if (compact)
        paintCompact (g);
    else
        paintFull (g);
}

void FillSlider::paintCompact (juce::Graphics& g)
{
    const bool active = isActive();
    const float hoverValue = hover.value;

    g.setFont (titleFont);
    g.setColour (active ? palette::creamAt (0x9e).interpolatedWith (palette::lightCream, hoverValue) : palette::creamAt (0x73));
    g.drawText (title, juce::Rectangle<int> (titleX, 0, getWidth() - titleX, getHeight()),
                juce::Justification::centredLeft, false);

    if (valueEditor == nullptr)
    {
        if (! active)
        {
            g.setFont (valueFont);
            g.setColour (palette::creamAt (0x2e));
            g.drawText (valueLineText(), valueArea, juce::Justification::centredRight, false);
        }
        else
        {
            const auto colour = dragging ? palette::amber : palette::creamAt (0x47).interpolatedWith (palette::creamAt (0x8c), hoverValue);
            drawValueText (g, valueFont, valueLineText(), valueArea, colour, juce::Justification::centredRight);
        }
    }

    if (! dotArea.isEmpty())
    {
        if (active)
        {
            g.setColour (dragging ? palette::amber : palette::lightCream);
            g.fillEllipse (dotArea);
        }
        else
        {
            g.setColour (palette::creamAt (0x47));
            g.drawEllipse (dotArea, 1.0f);
        }
    }
}

void FillSlider::paintFull (juce::Graphics& g)
{
    const bool active = isActive();
    const float hoverValue = hover.value;
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float reveal = revealAlpha (revealOrder);
    // The value line reveals at its own order only when the slider itself takes part in the
    // reveal; otherwise it passes -1 like the slider.
    const float valueReveal = revealAlpha (revealOrder >= 0 ? sliderValueRevealOrder : -1);
    const auto track = getTrackRectangle();
    const auto fill = getFillRectangle();
    const float midY = (h - 1.0f) / 2.0f + 0.5f;

    // 1. The fill.
    if (! fill.isEmpty() && active)
    {
        // Stronger with intensity and while dragging: value 0.5 gives 0.1, or 0.15 during a drag.
        const float alpha = juce::jmin (1.0f, (fillIntensity() * 0.1f + 0.05f) * (dragging ? 1.5f : 1.0f));
        g.setColour (palette::cream.withAlpha (alpha).withMultipliedAlpha (reveal));
        g.fillRect (fill);
    }

    // 2. The origin of a bipolar fill.
    if (bipolar)
    {
        g.setColour (palette::creamAt (0x21).withMultipliedAlpha (reveal));
        // A 1-by-8-pixel tick at the origin, centred on the middle line.
        g.fillRect (juce::Rectangle<float> (track.getX() + track.getWidth() * bipolarOrigin - 0.5f, midY - 4.0f, 1.0f, 8.0f));
    }

    // 3. The edge of the fill.
    if (active && reveal > visibleAlpha)
    {
        const int edgeId = dragging ? uiA6EdgeDrag : uiA6EdgeOn;
        if (auto* edge = getUiImage (edgeId); edge != nullptr && edge->opaqueArea.getHeight() > 0)
            drawUiImage (g, edgeId, { track.getX() + track.getWidth() * value, track.getCentreY() }, 0.5f,
                         track.getHeight() / (float) edge->opaqueArea.getHeight(),
                         (dragging ? palette::amber : palette::cream).withMultipliedAlpha (reveal));
    }

    // 4. The frame; a hairline in its place when the image is missing, dashed when off.
    if (reveal > visibleAlpha)
    {
        // When drawUiImage draws nothing, a one-pixel frame is stroked along the component's
        // half-pixel inset edge instead.
        if (! drawUiImage (g, active ? uiA6Box : uiA6BoxOff, { w * 0.5f, h * 0.5f }, w / frameDesignWidth,
                           h / frameDesignHeight, palette::lightCream.withAlpha (reveal)))
        {
            juce::Path frame;
            frame.addRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
            const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
            g.setColour (palette::creamAt (0x21).withMultipliedAlpha (reveal));
            if (active)
            {
                g.strokePath (frame, stroke);
            }
            else
            {
                const float dashes[] = { 3.0f, 3.0f };
                juce::Path dashed;
                // Three pixels drawn, three skipped, around the whole frame.
                stroke.createDashedStroke (dashed, frame, dashes, 2);
                g.fillPath (dashed);
            }
        }
    }

    // 5. The title.
    g.setFont (titleFont);
    g.setColour ((active ? palette::creamAt (0x9e).interpolatedWith (palette::lightCream, hoverValue) : palette::creamAt (0x9e))
                     .withMultipliedAlpha (reveal));
    g.drawText (title, juce::Rectangle<int> (titleX, 0, getWidth() - titleX, getHeight()),
                juce::Justification::centredLeft, false);

    // 6. The focus mark under the title.
    if (hasKeyboardFocus (false))
    {
        // The mark runs the title's width plus 3 pixels, just under the text's baseline area.
        const float markWidth = std::ceil (titleFont.getStringWidthFloat (title)) + 3.0f;
        const float y = h / 2.0f + titleFont.getHeight() / 2.0f;
        const auto markColour = palette::amberAt (0x73);
        if (! drawUiImagePart (g, uiA5UnderlineIdle, (float) titleX, markWidth, y, markColour, UiImagePart::whole))
        {
            InkStyle style;
            style.width = 1.2f;
            style.strength = 1.0f;
            style.roughness = 1.0f;
            style.lifts = false;
            style.breaks = true;
            style.dashed = false;
            g.setColour (markColour);
            // The title's hash is passed as the line's seed, so the same title gets the same
            // argument on every repaint.
            drawInkLine (g, { (float) titleX, y }, { (float) titleX + markWidth, y }, title.hashCode(), style);
        }
    }

    // 7. The value text.
    if (valueEditor == nullptr && valueReveal > visibleAlpha)
        paintValueText (g, valueReveal, fill);

    // 8. The mode dots.
    if (modeParameter != nullptr && valueEditor == nullptr && reveal > visibleAlpha && ! modeArea.isEmpty())
    {
        for (int i = 0; i < 3; ++i)
        {
            const float x = modeArea.getX() + modeDotSpacing * (float) i;
            // A dot counts as over the fill when its centre lies left of the fill's end: with the
            // mode area at 144 and the fill ending at 150, dot 0 (centre 146) is over it and dot 1
            // (centre 154) is not, so only dot 0 turns to ink.
            const bool overFill = ! fill.isEmpty() && x + modeDotSize * 0.5f < fill.getRight();
            juce::Colour colour;
            if (overFill)
                colour = i == mode ? palette::ink : palette::ink.withAlpha ((juce::uint8) 0x73);
            else
                colour = i == mode ? palette::lightCream : palette::creamAt (0x47);
            g.setColour (colour.withMultipliedAlpha (reveal));
            g.fillEllipse (x, midY - modeDotSize * 0.5f, modeDotSize, modeDotSize);
        }
    }

    // 9. The on/off dot.
    if (! dotArea.isEmpty() && reveal > visibleAlpha)
    {
        if (active)
        {
            g.setColour ((dragging ? palette::amber : palette::lightCream).withAlpha (reveal));
            g.fillEllipse (dotArea);
        }
        else
        {
            g.setColour (palette::creamAt (0x47).withMultipliedAlpha (reveal));
            g.drawEllipse (dotArea, 1.0f);
        }
    }
}

void FillSlider::paintValueText (juce::Graphics& g, float valueReveal, juce::Rectangle<float> fill)
{
    const bool active = isActive();
    const float hoverValue = hover.value;
    const auto text = valueLineText();

    juce::Colour colour;
    if (dragging)
        colour = palette::amber;
    else if (active)
        colour = palette::creamAt (0x47).interpolatedWith (palette::creamAt (0x8c), hoverValue);
    else
        colour = palette::creamAt (0x47).withMultipliedAlpha (0.55f).interpolatedWith (palette::creamAt (0x47), hoverValue);
    colour = colour.withMultipliedAlpha (valueReveal);

    // The split look is used only at rest: while dragging or hovered the text keeps one colour
    // over the fill.
    const bool fillUnderText = ! dragging && hoverValue <= 0.001f && ! fill.isEmpty()
                               && fill.getRight() > (float) valueArea.getX();
    if (! fillUnderText)
    {
        drawValueText (g, valueFont, text, valueArea, colour, juce::Justification::centredRight);
        return;
    }

    // Where the fill runs under the text, the text turns to ink on a brighter patch of the fill.
    const int fillEdge = juce::roundToInt (fill.getRight());
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (getLocalBounds().withRight (fillEdge));
        g.setColour (palette::cream.withAlpha (juce::jmin (1.0f, valueReveal * 0.3f)));
        g.fillRect (valueArea.toFloat().getIntersection (fill));
        drawValueText (g, valueFont, text, valueArea, palette::ink.withAlpha (valueReveal), juce::Justification::centredRight);
    }
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (getLocalBounds().withLeft (fillEdge));
        drawValueText (g, valueFont, text, valueArea, colour, juce::Justification::centredRight);
    }
}

//==============================================================================
void FillSlider::mouseMove (const juce::MouseEvent& e)
{
    // Over the dot (unless the slider cannot be switched off) or the mode dots the pointer becomes
    // a hand; elsewhere it shows the drag cursor.
    const bool overDot = ! alwaysActive && toggleArea.contains (e.position);
    setMouseCursor (overDot || modeArea.contains (e.position) ? juce::MouseCursor::PointingHandCursor
                                                              : juce::MouseCursor::LeftRightResizeCursor);
}

void FillSlider::mouseEnter (const juce::MouseEvent&)
{
    sendReadout (valueText(), dragging);
    hover.setTarget (1.0f);
}

void FillSlider::mouseExit (const juce::MouseEvent&)
{
    // While dragging the readout and the hover stay when the pointer leaves; mouseUp clears them
    // if it is released outside.
    if (dragging)
        return;
    sendReadout ({}, false);
    hover.setTarget (0.0f);
}

void FillSlider::mouseDown (const juce::MouseEvent& e)
{
    if (valueEditor != nullptr)
        return;

    // Dot presses never start a drag: they switch the on/off parameter, or mute and un-mute the
    // main one when there is none.
    if (toggleArea.contains (e.position))
    {
        if (alwaysActive)
            return;

        if (onOffAttachment != nullptr)
        {
            onOffAttachment->setValueAsCompleteGesture (isOn ? 0.0f : 1.0f);
            recordGestureForUndo (state);
        }
        else if (mainAttachment != nullptr)
        {
            // Muting remembers the value in the parameter state's tree (outside the undo history), so it
            // travels with the saved state; un-muting brings it back, or a sensible level when none is kept.
            const juce::Identifier key ("premute_" + parameterId);
            // Stores the normalised value under a per-parameter key with no undo manager, then
            // sets the minimum as its own undoable gesture.
            if (value > 0.0f)
            {
                state.state.setProperty (key, (double) value, nullptr);
                mainAttachment->setValueAsCompleteGesture (parameter->convertFrom0to1 (0.0f));
                recordGestureForUndo (state);
            }
            else
            {
                // Brings back the kept value, or unmuteValue when none was kept; the property is
                // read as a double before narrowing.
                const auto restored = (float) (double) state.state.getProperty (key, (double) unmuteValue);
                mainAttachment->setValueAsCompleteGesture (parameter->convertFrom0to1 (restored));
                recordGestureForUndo (state);
            }
        }
        return;
    }

    if (modeAttachment != nullptr && modeArea.contains (e.position))
    {
        // Mode presses cycle 0, 1, 2 and back to 0, each a complete gesture.
        modeAttachment->setValueAsCompleteGesture ((float) ((mode + 1) % 3));
        recordGestureForUndo (state);
        return;
    }

    if (mainAttachment == nullptr)
        return;

    // Only the first click of a series saves the value, so the double click's handler can put back
    // what the first press replaced.
    if (e.getNumberOfClicks() == 1)
        restoreValue = value;

    dragging = true;
    // A press with shift starts fine mode from the current value without a jump; a plain press
    // moves the value to the pointer at once.
    fineMode = e.mods.isShiftDown();
    fineStartValue = value;
    fineStartX = e.x;
    mainAttachment->beginGesture();
    repaint();

    if (! fineMode)
        applyDrag (e.x);
}

void FillSlider::applyDrag (int x)
{
    if (parameter == nullptr || mainAttachment == nullptr || getWidth() < 1)
        return;

    // Fine: 85 pixels right of the press from 0.4 give 0.4 + 85 / 170 * 0.1 = 0.45. Coarse: x 50
    // on a width of 200 gives 0.25.
    float v = fineMode ? (float) (x - fineStartX) / dragPixelsPerTenth * fineDragRange + fineStartValue
                       : (float) x / (float) getWidth();
    v = juce::jlimit (0.0f, 1.0f, v);
    // The normalised position is converted to a real value and snapped to the grid before it joins
    // the open gesture.
    mainAttachment->setValueAsPartOfGesture (
        parameter->getNormalisableRange().snapToLegalValue (parameter->convertFrom0to1 (v)));
}

void FillSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    const bool shift = e.mods.isShiftDown();
    if (shift != fineMode)
    {
        // Pressing shift continues finely from here; releasing it jumps back to the pointer.
        fineStartValue = value;
        fineMode = shift;
        fineStartX = e.x;
        // Pressing shift only sets the new starting point; releasing it falls through to applyDrag
        // in coarse mode, jumping the value back to the pointer.
        if (shift)
            return;
    }
    applyDrag (e.x);
}

void FillSlider::mouseUp (const juce::MouseEvent& e)
{
    if (dragging && mainAttachment != nullptr)
    {
        mainAttachment->endGesture();
        recordGestureForUndo (state);
    }
    dragging = false;
    repaint();

    // mouseExit skipped these during the drag, so a release outside clears the readout and the
    // hover here.
    if (! getLocalBounds().contains (e.getPosition()))
    {
        sendReadout ({}, false);
        hover.setTarget (0.0f);
    }
}

void FillSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The two single clicks already switched the dot or the mode, so a double click there does
    // nothing more.
    if (toggleArea.contains (e.position) || modeArea.contains (e.position))
        return;

    // The double click's second press has begun a gesture; it is ended before the value is put
    // back.
    if (dragging)
    {
        if (mainAttachment != nullptr)
        {
            mainAttachment->endGesture();
            recordGestureForUndo (state);
        }
        dragging = false;
        repaint();
    }

    // The double click's first click jumped the value: put back what it replaced.
    if (restoreValue >= 0.0f && parameter != nullptr && mainAttachment != nullptr)
    {
        mainAttachment->setValueAsCompleteGesture (parameter->convertFrom0to1 (restoreValue));
        recordGestureForUndo (state);
        // Cleared so the saved value is put back only once.
        restoreValue = -1.0f;
    }

    if (valueEditor == nullptr)
        openValueEditor();
}

void FillSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Ignored while editing text or dragging, so no second gesture runs into an open one.
    if (mainAttachment == nullptr || parameter == nullptr || valueEditor != nullptr || dragging)
        return;

    const float direction = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    if (direction == 0.0f)
        return;

    // Small wheel steps add up through the carried travel; one that the grid does not take up yet changes nothing.
    const float current = parameter->convertFrom0to1 (value);
    const float target = wheelTravel.step (*parameter, current,
                                           stepSize * direction * (e.mods.isShiftDown() ? sliderFineStepFactor : 1.0f));
    if (juce::approximatelyEqual (target, current))
        return;

    mainAttachment->setValueAsCompleteGesture (target);
    recordGestureForUndo (state);
}

bool FillSlider::keyPressed (const juce::KeyPress& key)
{
    if (mainAttachment == nullptr || parameter == nullptr || valueEditor != nullptr || dragging)
        return false;

    float direction = 0.0f;
    const int code = key.getKeyCode();
    // Up and right raise the value, down and left lower it; any other key is left to other
    // handlers.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1.0f;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1.0f;
    else
        return false;

    // One key press moves 0.02 of the range, or 0.002 with shift.
    stepBy (stepSize * direction * (key.getModifiers().isShiftDown() ? sliderFineStepFactor : 1.0f));
    return true;
}

void FillSlider::stepBy (float step)
{
    mainAttachment->setValueAsCompleteGesture (
        steppedParameterValue (*parameter, parameter->convertFrom0to1 (value), step));
    recordGestureForUndo (state);
}

void FillSlider::focusGained (FocusChangeType)
{
    // The focus mark under the title depends on focus, so gaining or losing it repaints.
    repaint();
}

void FillSlider::focusLost (FocusChangeType)
{
    repaint();
}

//==============================================================================
void FillSlider::openValueEditor()
{
    if (valueEditor != nullptr)
        return;

    // The editor starts with the parameter's own value text, or the percentage without a
    // parameter; its callback closes it with or without committing.
    valueEditor = makeValueEditor (valueFont, juce::Justification::centredRight,
                                   parameter != nullptr ? parameterValueText (*parameter, value)
                                                        : juce::String (juce::roundToInt (value * 100.0f)),
                                   [this] (bool commit) { closeValueEditor (commit); });
    auto& editor = *valueEditor;
    addAndMakeVisible (editor);
    placeValueEditor();
    // Focus goes to the editor so typing lands there at once.
    editor.grabKeyboardFocus();
    repaint();
}

void FillSlider::placeValueEditor()
{
    // The editor covers the value column widened by one gap on each side: x 164 and width 36 in
    // the earlier example.
    if (valueEditor != nullptr)
        valueEditor->setBounds (valueArea.getX() - sliderValueGap, 0, valueWidth + 2 * sliderValueGap, getHeight());
}

void FillSlider::closeValueEditor (bool commit)
{
    if (valueEditor == nullptr)
        return;

    const auto text = valueEditor->getText();
    // Only text with at least one digit is committed; an empty or digitless entry closes the
    // editor and leaves the value as it was.
    if (commit && mainAttachment != nullptr && parameter != nullptr && text.containsAnyOf ("0123456789"))
    {
        mainAttachment->setValueAsCompleteGesture (parameterValueFromText (*parameter, text));
        recordGestureForUndo (state);
    }

    retireValueEditor (*this, &FillSlider::valueEditor);
    repaint();
}
