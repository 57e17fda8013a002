#include "ui/toolkit/KnobComponent.h"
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
    /** The dial sweeps 270 degrees, from 7:30 round to 4:30, with the gap at the bottom. */
    constexpr float rotaryStartAngle = juce::MathConstants<float>::pi * 1.25f;
    constexpr float rotaryEndAngle = juce::MathConstants<float>::pi * 2.75f;

    /** Pixels of vertical (or horizontal) drag for the whole range; ten times that for fine drags with shift. */
    constexpr int dragPixelsForFullRange = 170;
    constexpr int fineDragPixelsForFullRange = 1700;

    /** One key press or wheel notch moves this much of the normalised range; shift moves a tenth of it. */
    constexpr double keyStep = 0.02;
    constexpr double knobFineStepFactor = 0.1;

    /** Wheel notches that follow each other with no pause longer than this are one turn of the wheel, and one undo
        step, as a drag is: a quick spin of ten notches is undone by one ctrl+Z, a notch after a pause is a step of
        its own. Longer than the gap between the notches of a turn, shorter than a deliberate pause. */
    constexpr juce::int64 wheelTurnPauseMs = 400;

    /** Hover and press ease over this long: quick enough to feel immediate, slow enough to be seen. */
    constexpr int knobHoverEaseMs = 120;

    /** Rows under the dial: the label (18 px) and the value (14 px) with their gaps. */
    constexpr int textRowsHeight = 36;
    constexpr int labelGap = 4;
    constexpr int labelHeight = 18;
    constexpr int knobValueGap = 22;
    constexpr int valueHeight = 14;

    /** The arc sits inside the ticks: 1 px margin, 3 px ticks, 2 px gap, half the 2.6 px stroke. */
    constexpr float arcInset = 7.3f;
    /** Below this arc radius the dial is too small to draw. */
    constexpr float minimumArcRadius = 4.0f;
    /** The pointer stops short of the arc by this much. */
    constexpr float pointerInset = 5.3f;
    constexpr float minimumPointerLength = 2.0f;
    constexpr float strokeWidth = 2.6f;
    constexpr int numTicks = 7;
    /** Track segments per pixel of arc length. */
    constexpr float ringSegmentsPerPixel = 0.125f;
    constexpr float ringWobbleAmplitude = 1.0f;

    /** Alphas at or below this are not worth drawing. */
    constexpr float invisibleKnobAlpha = 0.002f;
    constexpr float dimmedDialAlpha = 0.32f;
    constexpr float dimmedLabelAlpha = 0.28f;
    constexpr float dimmedValueAlpha = 0.18f;
    constexpr float glowAlpha = 0.07f;
    /** Reveal order of the value texts, which fade in together before the knobs' labels. */
    constexpr int knobValueRevealOrder = 20;

    constexpr int valueEditorHeight = 18;
    constexpr int valueEditorMinWidth = 48;

    const juce::Colour lineColour = palette::creamAt (0x21);
    const juce::Colour arcRestColour = palette::creamAt (0x8c);
    const juce::Colour labelColour = palette::creamAt (0x9e);
    const juce::Colour valueRestColour = palette::creamAt (0x47);
    const juce::Colour focusMarkColour = palette::amberAt (0x73);

    juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
    {
        return { centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius };
    }

    juce::Path arcPath (juce::Point<float> centre, float radius, float fromAngle, float toAngle)
    {
        juce::Path path;
        path.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
        return path;
    }

    const juce::PathStrokeType& dialStroke()
    {
        static const juce::PathStrokeType stroke (strokeWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded);
        return stroke;
    }

    void strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to)
    {
        juce::Path path;
        path.startNewSubPath (from);
        path.lineTo (to);
        g.strokePath (path, dialStroke());
    }

    void drawTicks (juce::Graphics& g, juce::Point<float> centre, float innerRadius, float outerRadius,
                    float startAngle, float endAngle)
    {
        for (int i = 0; i < numTicks; ++i)
        {
            const float angle = startAngle + (float) i * (endAngle - startAngle) / (float) (numTicks - 1);
            g.drawLine (juce::Line<float> (pointOnCircle (centre, innerRadius, angle),
                                           pointOnCircle (centre, outerRadius, angle)),
                        1.0f);
        }
    }
}

//==============================================================================
void KnobComponent::KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                       float sliderPosition, float startAngle, float endAngle,
                                                       juce::Slider&)
{
    const float m = (float) juce::jmin (width, height) * 0.5f;
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    const float arcRadius = m - arcInset;
    if (arcRadius <= minimumArcRadius || owner == nullptr)
        return;

    const float tickInner = m - 4.0f;
    const float tickOuter = m - 1.0f;
    const float pointerLength = arcRadius - pointerInset;
    const float reveal = revealAlpha (owner->revealOrder);

    if (owner->dimmed)
    {
        const float k = reveal * dimmedDialAlpha;
        if (k <= invisibleKnobAlpha)
            return;

        g.setColour (lineColour.withMultipliedAlpha (k));
        drawTicks (g, centre, tickInner, tickOuter, startAngle, endAngle);
        if (! owner->ringPath.isEmpty())
            g.strokePath (owner->ringPath, dialStroke());

        if (pointerLength > minimumPointerLength)
        {
            g.setColour (arcRestColour.withMultipliedAlpha (k));
            strokeLine (g, centre, pointOnCircle (centre, pointerLength, startAngle + (endAngle - startAngle) * 0.5f));
        }
        return;
    }

    const float p = owner->press.value;
    if (p > 0.001f)
    {
        juce::ColourGradient glow (palette::amber.withAlpha (juce::jlimit (0.0f, 1.0f, p * glowAlpha)), centre,
                                   palette::amber.withAlpha (0.0f), centre.translated (m, 0.0f), true);
        g.setGradientFill (glow);
        g.fillEllipse (juce::Rectangle<float> (m * 2.0f, m * 2.0f).withCentre (centre));
    }

    if (reveal > invisibleKnobAlpha)
    {
        g.setColour (lineColour.withMultipliedAlpha (reveal));
        drawTicks (g, centre, tickInner, tickOuter, startAngle, endAngle);
        if (owner->ringPath.isEmpty())
            g.strokePath (arcPath (centre, arcRadius, startAngle, endAngle), dialStroke());
        else
            g.strokePath (owner->ringPath, dialStroke());
    }

    const float valueAngle = startAngle + sliderPosition * (endAngle - startAngle);
    const auto arcColour = arcRestColour.interpolatedWith (palette::lightCream, owner->hover.value).withMultipliedAlpha (reveal);

    if (owner->bipolar)
    {
        if (reveal > invisibleKnobAlpha)
        {
            const float originAngle = startAngle + (endAngle - startAngle) * owner->bipolarOrigin;
            g.setColour (lineColour.withMultipliedAlpha (reveal));
            g.drawLine (juce::Line<float> (pointOnCircle (centre, arcRadius - 4.0f, originAngle),
                                           pointOnCircle (centre, arcRadius + 4.0f, originAngle)),
                        1.0f);

            if (std::abs (valueAngle - originAngle) > 0.001f)
            {
                g.setColour (arcColour);
                g.strokePath (arcPath (centre, arcRadius, juce::jmin (valueAngle, originAngle),
                                       juce::jmax (valueAngle, originAngle)),
                              dialStroke());
            }
        }
    }
    else if (reveal > invisibleKnobAlpha && valueAngle > startAngle + 0.001f)
    {
        g.setColour (arcColour);
        g.strokePath (arcPath (centre, arcRadius, startAngle, valueAngle), dialStroke());
    }

    if (p > 0.001f && pointerLength > minimumPointerLength)
    {
        g.setColour (palette::amber.withAlpha (juce::jlimit (0.0f, 1.0f, p)));
        strokeLine (g, centre, pointOnCircle (centre, pointerLength, valueAngle));
    }
}

//==============================================================================
KnobComponent::KnobComponent (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                              const juce::String& labelText, const juce::String& tooltipText)
    : attachment (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider)),
      parameterId (id),
      label (labelText),
      tooltip (tooltipText),
      hover (0.0f, knobHoverEaseMs),
      press (0.0f, knobHoverEaseMs),
      parameterState (state)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    slider.setMouseDragSensitivity (dragPixelsForFullRange);
    slider.setScrollWheelEnabled (false);
    // A double click opens the typed-value editor on the current value; the attachment's double-click reset
    // would first throw that value away (reset is in the context menu).
    slider.setDoubleClickReturnValue (false, 0.0);
    slider.setWantsKeyboardFocus (false);
    setWantsKeyboardFocus (true);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    addAndMakeVisible (slider);
    slider.addMouseListener (this, false);

    parameter = state.getParameter (id);
    if (parameter != nullptr)
        defaultValue = (double) parameter->convertFrom0to1 (parameter->getDefaultValue());

    if (tooltip.isNotEmpty())
        slider.setTooltip (tooltip);

    labelFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
    valueFont = sansFont (10.0f);
    inkSeed = (label + parameterId).hashCode();

    hover.onChange = [this] { repaint(); };
    press.onChange = [this] { repaint(); };
    slider.addListener (this);
    lastValueText = valueText();
}

KnobComponent::~KnobComponent()
{
    slider.removeListener (this);
    slider.removeMouseListener (this);
    slider.setLookAndFeel (nullptr);
    valueEditor.reset();
}

//==============================================================================
void KnobComponent::setDimmed (bool shouldBeDimmed)
{
    if (dimmed == shouldBeDimmed)
        return;

    dimmed = shouldBeDimmed;
    setInterceptsMouseClicks (! dimmed, ! dimmed);
    setWantsKeyboardFocus (! dimmed);

    if (dimmed)
    {
        closeValueEditor (false);
        if (hasKeyboardFocus (true))
            giveAwayKeyboardFocus();
    }

    repaint();
}

void KnobComponent::setBipolar()
{
    if (bipolar)
        return;

    bipolar = true;
    bipolarOrigin = 0.5f;
    if (parameter != nullptr)
    {
        const float zero = parameter->convertTo0to1 (0.0f);
        if (zero > 0.0f && zero < 1.0f)
            bipolarOrigin = zero;
    }
    repaint();
}

juce::String KnobComponent::valueText() const
{
    if (parameter == nullptr)
        return juce::String (slider.getValue(), 2);
    return formatParameterValue (*parameter, parameter->convertTo0to1 ((float) slider.getValue()));
}

juce::String KnobComponent::displayLabel() const
{
    auto text = label.toLowerCase();
    if (midiLearn != nullptr)
        if (const int cc = midiLearn->getCcForParameter (parameterId); cc >= 0)
            text << " [cc" << cc << "]";
    return text;
}

void KnobComponent::sendReadout (const juce::String& text, bool active)
{
    if (onValueReadout)
        onValueReadout (label.toLowerCase(), text, active);
}

//==============================================================================
juce::PopupMenu KnobComponent::buildContextMenu() const
{
    juce::PopupMenu menu;

    if (midiLearn != nullptr)
    {
        const int cc = midiLearn->getCcForParameter (parameterId);
        const auto target = midiLearn->getLearnTargetId();
        const bool learning = target.isNotEmpty() && target == parameterId;

        if (learning)
        {
            menu.addItem (cancelLearnItem, "cancel learn");
        }
        else
        {
            menu.addItem (learnItem, "learn midi cc");
            if (cc >= 0)
                menu.addItem (unmapItem, "unmap cc " + juce::String (cc));
        }
    }

    menu.addItem (resetItem, "reset to default");
    return menu;
}

void KnobComponent::handleContextMenuResult (int result)
{
    if (result == resetItem)
    {
        setValueAsGesture (defaultValue);
    }
    else if (midiLearn != nullptr)
    {
        if (result == cancelLearnItem)
        {
            midiLearn->cancelLearn();
        }
        else if (result == learnItem)
        {
            midiLearn->armLearn (parameterId);
        }
        else if (result == unmapItem)
        {
            const int cc = midiLearn->getCcForParameter (parameterId);
            if (cc >= 0 && cc < MidiLearnManager::numControllers)
                midiLearn->clearMapping (cc);
        }
    }

    // The label shows the controller number, which any of these may have changed.
    repaint();
}

void KnobComponent::showContextMenu()
{
    showMenuFrom (*this, buildContextMenu(),
                  [safeThis = juce::Component::SafePointer<KnobComponent> (this)] (int result)
                  {
                      if (safeThis != nullptr)
                          safeThis->handleContextMenuResult (result);
                  });
}

//==============================================================================
void KnobComponent::setValueAsGesture (double newValue, UndoStep undoStep)
{
    // The attachment only opens a gesture (and an undo transaction) for the slider's own drags; every other
    // change of the knob's is a complete gesture of its own, and a new undo step unless it continues a turn of the
    // wheel.
    if (auto* undoManager = parameterState.undoManager)
    {
        if (undoStep == UndoStep::wheelTurnStart)
            undoManager->beginNewTransaction (wheelTurnName());
        else if (undoStep == UndoStep::own)
            undoManager->beginNewTransaction();
    }
    if (parameter != nullptr)
        parameter->beginChangeGesture();

    slider.setValue (newValue, juce::sendNotificationSync);

    if (parameter != nullptr)
        parameter->endChangeGesture();

    recordGestureForUndo (parameterState);
}

void KnobComponent::stepValue (double step)
{
    if (parameter == nullptr)
        return;

    const juce::ScopedValueSetter<bool> changingItself (selfChange, true);
    setValueAsGesture ((double) steppedParameterValue (*parameter, (float) slider.getValue(), (float) step));
}

//==============================================================================
void KnobComponent::mouseEnter (const juce::MouseEvent&)
{
    hover.setTarget (1.0f);
    sendReadout (valueText(), dragging);
}

void KnobComponent::mouseExit (const juce::MouseEvent&)
{
    if (dragging)
        return;

    hover.setTarget (0.0f);
    sendReadout ({}, false);
}

void KnobComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        showContextMenu();
        return;
    }

    if (e.mods.isLeftButtonDown() && e.eventComponent == &slider && valueEditor == nullptr)
    {
        dragging = true;
        slider.setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixelsForFullRange : dragPixelsForFullRange);
        hover.setTarget (1.0f);
        press.setTarget (1.0f);
        sendReadout (valueText(), true);
        repaint();
    }
}

void KnobComponent::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    dragging = false;
    press.setTarget (0.0f);

    // The drag's last values go into the drag's own undo transaction now, not into the next gesture's.
    recordGestureForUndo (parameterState);

    // During a drag the slider keeps the mouse, so where the button came up tells whether it is still over.
    const bool releasedOverDial = slider.getLocalBounds().toFloat().contains (e.getEventRelativeTo (&slider).position);
    if (! releasedOverDial)
    {
        hover.setTarget (0.0f);
        sendReadout ({}, false);
    }
    repaint();
}

void KnobComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || valueEditor != nullptr)
        return;

    openValueEditor();
}

void KnobComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The slider (whose own wheel is off) passes a wheel event up to this knob, and this knob also hears it as
    // the slider's mouse listener: act on the first only, so that one notch is one step.
    if (e.eventComponent != this)
        return;

    if (parameter == nullptr || valueEditor != nullptr)
        return;

    const double d = wheel.isReversed ? -(double) wheel.deltaY : (double) wheel.deltaY;
    if (d == 0.0)
        return;

    // A notch soon after the last one continues its turn: one undo step for the whole turn. The turn ends with a
    // pause, and when anything else (another gesture, another control, an undo) started a transaction since.
    const auto eventMs = e.eventTime.toMilliseconds();
    const auto sinceLastNotch = eventMs - lastWheelNotchMs;
    if (lastWheelNotchMs == 0 || sinceLastNotch < 0 || sinceLastNotch > wheelTurnPauseMs)
        wheelTurnRecorded = false;
    lastWheelNotchMs = eventMs;

    // Small wheel steps add up through the carried travel; one that the grid does not take up yet changes nothing
    // (a turn's first notch among them: the turn's step begins at its first notch that moves the value).
    const double current = slider.getValue();
    const double target = wheelTravel.step (*parameter, (float) current,
                                            (float) (keyStep * d * (e.mods.isShiftDown() ? knobFineStepFactor : 1.0)));
    if (juce::approximatelyEqual ((float) target, (float) current))
        return;

    const bool turnContinues = wheelTurnRecorded && wheelTurnIsCurrentTransaction();
    const juce::ScopedValueSetter<bool> changingItself (selfChange, true);
    setValueAsGesture (target, turnContinues ? UndoStep::wheelTurnContinues : UndoStep::wheelTurnStart);
    wheelTurnRecorded = true;
}

juce::String KnobComponent::wheelTurnName() const
{
    return "wheel " + parameterId;
}

bool KnobComponent::wheelTurnIsCurrentTransaction() const
{
    // The undo manager's last transaction is this knob's turn when it holds actions (no new one is pending) and
    // bears the turn's name: every other gesture of the toolkit's starts an unnamed one.
    const auto* undoManager = parameterState.undoManager;
    return undoManager != nullptr && undoManager->getNumActionsInCurrentTransaction() > 0
           && undoManager->getCurrentTransactionName() == wheelTurnName();
}

bool KnobComponent::keyPressed (const juce::KeyPress& key)
{
    if (parameter == nullptr || valueEditor != nullptr || dimmed)
        return false;

    const int code = key.getKeyCode();
    double direction = 0.0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1.0;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1.0;
    else
        return false;

    stepValue (keyStep * direction * (key.getModifiers().isShiftDown() ? knobFineStepFactor : 1.0));
    return true;
}

void KnobComponent::focusGained (FocusChangeType) { repaint(); }
void KnobComponent::focusLost (FocusChangeType) { repaint(); }

void KnobComponent::sliderValueChanged (juce::Slider*)
{
    const auto text = valueText();
    if (text != lastValueText)
    {
        lastValueText = text;
        repaint (valueArea.getIntersection (getLocalBounds()));
    }

    if (onValueReadout && (dragging || selfChange || slider.isMouseOver()))
        sendReadout (text, dragging || selfChange);
}

//==============================================================================
void KnobComponent::paint (juce::Graphics& g)
{
    const float labelReveal = revealAlpha (revealOrder);
    const float valueReveal = revealAlpha (revealOrder >= 0 ? knobValueRevealOrder : -1);

    if (labelReveal > invisibleKnobAlpha)
    {
        g.setFont (labelFont);
        if (dimmed)
            g.setColour (palette::cream.withAlpha (juce::jlimit (0.0f, 1.0f, labelReveal * dimmedLabelAlpha)));
        else
            g.setColour (labelColour.interpolatedWith (palette::lightCream, hover.value).withMultipliedAlpha (labelReveal));

        const auto text = displayLabel();
        g.drawText (text, labelArea, juce::Justification::centredTop, false);

        if (hasKeyboardFocus (false))
        {
            const int w = juce::jmin ((int) std::ceil (labelFont.getStringWidthFloat (text)) + 4, labelArea.getWidth());
            const float x = (float) (labelArea.getX() + labelArea.getWidth() / 2) - (float) w * 0.5f;
            const float y = (float) (labelArea.getBottom() - 1);

            if (! drawUiImagePart (g, uiA5UnderlineIdle, x, (float) w, y, focusMarkColour, UiImagePart::whole))
            {
                InkStyle style;
                style.width = 1.2f;
                style.strength = 1.0f;
                style.lifts = false;
                style.breaks = true;
                style.roughness = 1.0f;
                style.dashed = false;
                g.setColour (focusMarkColour);
                drawInkLine (g, { x, y }, { x + (float) w, y }, parameterId.hashCode(), style);
            }
        }
    }

    if (valueEditor == nullptr && valueReveal > invisibleKnobAlpha)
    {
        if (dimmed)
        {
            g.setFont (valueFont);
            g.setColour (palette::cream.withAlpha (juce::jlimit (0.0f, 1.0f, valueReveal * dimmedValueAlpha)));
            g.drawText ("-", valueArea, juce::Justification::centredTop, false);
        }
        else
        {
            auto colour = valueRestColour.interpolatedWith (arcRestColour, hover.value);
            colour = dragging ? palette::amber : colour.interpolatedWith (palette::amber, press.value);
            drawValueText (g, valueFont, valueText(), valueArea, colour.withMultipliedAlpha (valueReveal),
                           juce::Justification::centredTop);
        }
    }
}

void KnobComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int d = juce::jmax (0, juce::jmin (h - textRowsHeight, w));
    const int spare = h - d - textRowsHeight;
    slider.setBounds ((w - d) / 2, spare < 2 ? 0 : spare / 2, d, d);

    labelArea = { 0, slider.getBottom() + labelGap, w, labelHeight };
    valueArea = { 0, slider.getBottom() + knobValueGap, w, valueHeight };

    ringPath.clear();
    const float c = (float) d * 0.5f;
    const float radius = c - arcInset;
    if (radius > minimumArcRadius)
    {
        const auto rotary = slider.getRotaryParameters();
        const float sweep = rotary.endAngleRadians - rotary.startAngleRadians;
        const int n = juce::jmax (3, juce::roundToInt (std::abs (sweep) * radius * ringSegmentsPerPixel));
        const auto offsets = smoothRandomProfile (n + 1, inkSeed, ringWobbleAmplitude, false);

        for (int i = 0; i <= n; ++i)
        {
            const float angle = rotary.startAngleRadians + (float) i / (float) n * sweep;
            const float offset = (size_t) i < offsets.size() ? offsets[(size_t) i] : 0.0f;
            const auto point = pointOnCircle ({ c, c }, radius + offset, angle);
            if (i == 0)
                ringPath.startNewSubPath (point);
            else
                ringPath.lineTo (point);
        }
    }

    placeValueEditor();
}

//==============================================================================
void KnobComponent::openValueEditor()
{
    if (valueEditor != nullptr)
        return;

    const auto text = parameter != nullptr
                          ? parameterValueText (*parameter, parameter->convertTo0to1 ((float) slider.getValue()))
                          : valueText().upToFirstOccurrenceOf (" ", false, false);
    valueEditor = makeValueEditor (valueFont, juce::Justification::centred, text,
                                   [this] (bool commit) { closeValueEditor (commit); });
    auto& editor = *valueEditor;

    addAndMakeVisible (editor);
    placeValueEditor();
    editor.grabKeyboardFocus();
    repaint (valueArea);
}

void KnobComponent::closeValueEditor (bool commit)
{
    if (valueEditor == nullptr)
        return;

    const auto text = valueEditor->getText();
    if (commit && text.containsAnyOf ("0123456789"))
    {
        const double v = parameter != nullptr ? (double) parameterValueFromText (*parameter, text)
                                              : text.getDoubleValue();
        const juce::ScopedValueSetter<bool> changingItself (selfChange, true);
        setValueAsGesture (v);
    }

    retireValueEditor (*this, &KnobComponent::valueEditor);
    repaint (valueArea);
}

void KnobComponent::placeValueEditor()
{
    if (valueEditor == nullptr)
        return;

    const int w = juce::jmax (valueEditorMinWidth, valueArea.getWidth());
    valueEditor->setBounds (valueArea.getX() + (valueArea.getWidth() - w) / 2,
                            valueArea.getY() + (valueArea.getHeight() - valueEditorHeight) / 2, w,
                            valueEditorHeight);
}
