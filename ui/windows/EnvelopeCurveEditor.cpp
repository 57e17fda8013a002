/*
 * Shows the attack, decay, sustain and release parameters as one editable curve, with a strip of
 * letters and typed-value labels beneath it. Values arrive through ParameterAttachments into the
 * cached values array, and that array drives the time axis, the curve points, the path and the
 * labels. The pointer, wheel, keys, context menu and labels all write back through those
 * attachments as gestures, and the attachment callbacks then refresh the cache. Times are placed
 * on a warped axis so short segments stay visible, and timeSpan is held fixed while a handle is
 * dragged. A parameter the state lacks keeps fallback limits, no attachment and an empty label.
 */
#include "ui/windows/EnvelopeCurveEditor.h"

#include "ui/toolkit/Typefaces.h"

#include <algorithm>
#include <cmath>

// Compiled in unity batches with the toolkit: these names live in a namespace of their own.
namespace envUi
{
    /** Margin around the plot area. */
    constexpr float margin = 6.0f;
    // This is the same margin as an integer, for layout in whole pixels.
    constexpr int marginInt = 6;
    /** Height of the strip of letters and value labels under the curve. */
    constexpr int labelStripHeight = 18;
    /** Letters and value labels: small enough for four columns in half a door window. */
    constexpr float textHeight = 10.0f;
    /** Widest letter cell; the rest of a column is the value label. */
    constexpr int maxLetterWidth = 10;

    /** The axis never shows less than 4 warped seconds, and leaves 1 after the end of the release. */
    constexpr float minimumSpan = 4.0f;
    constexpr float spanAfterRelease = 1.0f;

    /** Below the knee a segment's width is 0.65 of the knee plus a log-compressed 0.35 share. */
    constexpr float warpFloor = 0.65f;
    constexpr float warpLogShare = 0.35f;
    // With a scale of 9 the logarithm reaches log10(10) = 1 at the knee, so the floor and the
    // share sum to the knee and the warp meets the straight part without a jump.
    constexpr float warpLogScale = 9.0f;

    /** Ease-out segments: about one step per 4 px, never fewer than 16 nor more than 96, exponent 2.5. */
    constexpr float easeStepsPerPixel = 0.25f;
    constexpr int minEaseSteps = 16;
    constexpr int maxEaseSteps = 96;
    constexpr float easeExponent = 2.5f;

    /** A handle answers the pointer within 14 px. */
    constexpr float handleReach = 14.0f;
    constexpr float handleDotDiameter = 5.2f;
    // The drag and hover halo radii are 1.6 and 1.3 times the dot's diameter.
    constexpr float dragHaloRadius = 8.32f;
    constexpr float hoverHaloRadius = 6.76f;
    constexpr float curveStrokeWidth = 1.6f;
    /** A hover or press repaints only the handle: its largest halo and a pixel of antialiasing round it. */
    constexpr float handleRepaintRadius = dragHaloRadius + 1.5f;

    /** Keys and the wheel step 5 % of a parameter's range, a fifth of that with shift or ctrl; fine drags move
        a fifth as far as the pointer. */
    constexpr float keyStepFraction = 0.05f;
    constexpr float wheelStepFraction = 0.05f;
    constexpr float fineFactor = 0.2f;
    constexpr float fineDragDivisor = 5.0f;
    /** Wheel movements smaller than this are noise from smooth-scrolling devices. */
    constexpr float wheelDeadZone = 0.000001f;

    const juce::Colour curveColour { 0xd9e6d9c8 };
    const juce::Colour dotColour { 0xe6e6d9c8 };
    const juce::Colour hoveredDotColour { 0xffe6d9c8 };
    const juce::Colour draggedDotColour { 0xffc99e63 };
    const juce::Colour dragHaloColour { 0x2ec99e63 };   // amber at alpha 0.18
    const juce::Colour hoverHaloColour { 0x1ac99e63 };  // amber at alpha 0.1
    const juce::Colour letterColour { 0x73e3cfa9 };
    const juce::Colour labelColour { 0x8ce3cfa9 };
    const juce::Colour activeLabelColour { 0xffc99e63 };
    const juce::Colour editingTextColour { 0xffe6d9c8 };
    const juce::Colour editingOutlineColour { 0x73c99e63 };
    const juce::Colour editorHighlightColour { 0x59c99e63 };
    const juce::Colour caretColour { 0xffc99e63 };

    // These three tables share one order, the order of the parameter index, and are read with the
    // same i as the labels, limits and attachments.
    const char* const parameterIds[] = { "attack", "decay", "sustain", "release" };
    const char* const labelIds[] = { "attackValueLabel", "decayValueLabel", "sustainValueLabel",
                                     "releaseValueLabel" };
    const char* const letters[] = { "a", "d", "s", "r" };

    /** The fallback limits of a parameter the state does not hold. */
    constexpr ParameterLimits missingLimits { 0.0f, 1.0f, 0.0f };
}


//==============================================================================
float warpEnvelopeTime (float seconds, float knee) noexcept
{
    // Example with a knee of 1 s: 0 s is drawn 0.65 wide, 0.1 s is 0.65 + 0.35 × log10(1.9) ≈
    // 0.748 wide, and 1 s or more is drawn at its own length.
    if (seconds >= knee)
        return seconds;
    if (seconds <= 0.0f)
        return envUi::warpFloor * knee;
    return knee * (envUi::warpFloor + envUi::warpLogShare * std::log10 (1.0f + envUi::warpLogScale * seconds / knee));
}

float unwarpEnvelopeTime (float width, float knee) noexcept
{
    if (width >= knee)
        return width;
    // This inverts warpEnvelopeTime. With a knee of 1, a width of 0.748 gives p ≈ 0.279 and 10^p ≈
    // 1.9, so (1.9 - 1) / 9 = 0.1 s. Any width at or below 0.65 of the knee reads as 0 s.
    const float p = (width / knee - envUi::warpFloor) / envUi::warpLogShare;
    if (p <= 0.0f)
        return 0.0f;
    return knee * (std::pow (10.0f, p) - 1.0f) / envUi::warpLogScale;
}

//==============================================================================
EnvelopeCurveEditor::EnvelopeCurveEditor (juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      letterFont (sansFont (envUi::textHeight)),
      valueFont (sansFont (envUi::textHeight))
{
    // Fallback limits go in first, so a parameter the state lacks still has a range for clamping
    // and a default for drawing.
    limits.fill (envUi::missingLimits);

    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* parameter = parameterState.getParameter (envUi::parameterIds[i]))
        {
            const auto& range = parameter->getNormalisableRange();
            // The default is clamped, mapped into the range and snapped, so a reset writes a legal
            // value in real units.
            const float normalisedDefault = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
            limits[(size_t) i] = { range.start, range.end,
                                   range.snapToLegalValue (range.convertFrom0to1 (normalisedDefault)) };
        }
    }

    setWantsKeyboardFocus (true);

    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* parameter = parameterState.getParameter (envUi::parameterIds[i]))
        {
            const auto index = (ParameterIndex) i;
            // There is no undo manager; each callback forwards the new real-unit value together
            // with this parameter's index.
            attachments[(size_t) i] = std::make_unique<juce::ParameterAttachment> (
                *parameter, [this, index] (float value) { parameterChanged (index, value); }, nullptr);
        }
    }

    for (int i = 0; i < numParameters; ++i)
        setUpValueLabel (labels[(size_t) i], envUi::labelIds[i]);

    // Colours are set once here so the labels start unlit; hover and drag change them later.
    updateLabelColours();

    for (int i = 0; i < numParameters; ++i)
    {
        const auto index = (ParameterIndex) i;
        // A committed label edit is parsed in the label's own units (percent for sustain, seconds
        // otherwise), and empty text falls back to the cached value.
        labels[(size_t) i].onTextChange = [this, index]
        {
            const auto text = labels[(size_t) index].getText();
            const float current = values[(size_t) index];
            const float typed = index == sustainIndex ? parsePercentText (text, current)
                                                      : parseTimeText (text, current);
            // "nan" reads as a number to JUCE; it would poison the parameter.
            if (std::isfinite (typed))
                writeAsGesture (index, typed);
            // A text that leaves the value as it was gets no callback from the attachment: show the value again
            // rather than what was typed.
            showValue (index);
        };
    }

    // This comes only after the labels are set up, because each initial update calls
    // parameterChanged, which fills the cache and shows the value in its label.
    for (auto& attachment : attachments)
        if (attachment != nullptr)
            attachment->sendInitialUpdate();

    // Recomputes the axis from the cached values, whether or not any attachment called back.
    updateTimeSpan();
}

EnvelopeCurveEditor::~EnvelopeCurveEditor()
{
    // Gone in the middle of a drag (the window closed under the pointer): the host saw the gesture begin and
    // must see it end, or it keeps the parameters in touch mode.
    endHandleGesture (draggedHandle);
    draggedHandle = EnvelopeHandle::none;

    // Clears each label's pointer to valueLabelLookAndFeel, so no label refers to it once the
    // members are destroyed.
    for (auto& label : labels)
        label.setLookAndFeel (nullptr);
}

//==============================================================================
void EnvelopeCurveEditor::parameterChanged (ParameterIndex index, float newValue)
{
    values[(size_t) index] = newValue;

    // Sustain is a level, not a time, so it leaves the axis alone; during a drag updateTimeSpan
    // returns early anyway.
    if (index != sustainIndex)
        updateTimeSpan();

    showValue (index);
    repaint();
}

void EnvelopeCurveEditor::showValue (ParameterIndex index)
{
    // A parameter the state does not hold has no value to show, only the curve's cached stand-in.
    if (attachments[(size_t) index] == nullptr)
    {
        labels[(size_t) index].setText ({}, juce::dontSendNotification);
        return;
    }

    const float value = values[(size_t) index];
    labels[(size_t) index].setText (index == sustainIndex ? formatPercentText (value) : formatTimeText (value),
                                    juce::dontSendNotification);
}

void EnvelopeCurveEditor::setUpValueLabel (juce::Label& label, const juce::String& componentId)
{
    label.setComponentID (componentId);
    // The label becomes editable on double-click only, and losing focus keeps the typed text
    // rather than discarding it.
    label.setEditable (false, true, false);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (valueFont);
    label.setBorderSize ({ 0, 0, 0, 0 });
    label.setLookAndFeel (&valueLabelLookAndFeel);
    label.setColour (juce::Label::textColourId, envUi::labelColour);
    label.setColour (juce::Label::textWhenEditingColourId, envUi::editingTextColour);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineWhenEditingColourId, envUi::editingOutlineColour);
    label.setMouseCursor (juce::MouseCursor::IBeamCursor);
    // This runs each time the label shows its editor.
    label.onEditorShow = [this, &label] { styleValueEditor (label); };
    addAndMakeVisible (label);
}

void EnvelopeCurveEditor::styleValueEditor (juce::Label& label)
{
    auto* editor = label.getCurrentTextEditor();
    if (editor == nullptr)
        return;

    editor->setColour (juce::TextEditor::textColourId, envUi::editingTextColour);
    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::highlightColourId, envUi::editorHighlightColour);
    editor->setColour (juce::TextEditor::highlightedTextColourId, envUi::editingTextColour);
    editor->setColour (juce::CaretComponent::caretColourId, envUi::caretColour);
    editor->setIndents (2, 0);
    editor->setBorder ({ 0, 0, 0, 0 });
    // The font is applied to all text because the label's text is already in the editor when it is
    // shown.
    editor->applyFontToAllText (sansFont (envUi::textHeight));
    editor->setJustification (juce::Justification::centredLeft);
    // The text is selected so the first keystroke replaces the shown value.
    editor->selectAll();
}

void EnvelopeCurveEditor::updateLabelColours()
{
    // A drag outranks a hover, and the decay-sustain handle lights both the decay and the sustain
    // labels.
    const auto active = draggedHandle != EnvelopeHandle::none ? draggedHandle : hoveredHandle;
    const bool lit[] = { active == EnvelopeHandle::attack, active == EnvelopeHandle::decaySustain,
                         active == EnvelopeHandle::decaySustain, active == EnvelopeHandle::release };

    for (int i = 0; i < numParameters; ++i)
        labels[(size_t) i].setColour (juce::Label::textColourId,
                                      lit[i] ? envUi::activeLabelColour : envUi::labelColour);
}

//==============================================================================
void EnvelopeCurveEditor::updateTimeSpan()
{
    // The span is held while dragging because xToTime divides by timeSpan, and a changing span
    // would move the time under a still pointer. mouseUp recomputes it after clearing
    // draggedHandle.
    if (draggedHandle != EnvelopeHandle::none)
        return;

    const float wA = warpEnvelopeTime (values[attackIndex], attackKnee);
    const float wD = warpEnvelopeTime (values[decayIndex], decayKnee);
    const float wR = warpEnvelopeTime (values[releaseIndex], releaseKnee);
    // Example: if the warped attack, decay and release are 1 each and the plateau is 1, the span
    // is 1 + 1 + 1 + 1 + 1 = 5; it never drops below 4.
    timeSpan = std::max (envUi::minimumSpan, wA + wD + sustainPlateauWidth + wR + envUi::spanAfterRelease);
}

juce::Rectangle<float> EnvelopeCurveEditor::getPlotArea() const noexcept
{
    // Example: a 212 × 100 component gives a 200 × 70 plot, since 100 - 18 leaves room for the
    // strip and two 6 px margins come off each side.
    const int w = std::max (getWidth() - 2 * envUi::marginInt, 0);
    const int h = std::max (std::max (getHeight() - envUi::labelStripHeight, 0) - 2 * envUi::marginInt, 0);
    return { envUi::margin, envUi::margin, (float) w, (float) h };
}

std::array<juce::Point<float>, 5> EnvelopeCurveEditor::getCurvePoints() const
{
    std::array<juce::Point<float>, 5> points {};
    const auto plot = getPlotArea();
    const float w = plot.getWidth();
    const float h = plot.getHeight();
    // A zero-size plot leaves all five points at (0, 0).
    if (w <= 0.0f || h <= 0.0f)
        return points;

    // Warped time maps linearly across the plot; level 0 is the bottom edge and level 1 the top.
    // With a 200 px plot and a span of 4, t = 1 lands at 6 + 50 = 56.
    const auto x = [&] (float t) { return envUi::margin + t / timeSpan * w; };
    const auto y = [&] (float level) { return envUi::margin + h - level * h; };

    const float wA = warpEnvelopeTime (values[attackIndex], attackKnee);
    const float wD = warpEnvelopeTime (values[decayIndex], decayKnee);
    const float wR = warpEnvelopeTime (values[releaseIndex], releaseKnee);
    const float sustain = values[sustainIndex];

    // The points are the start, the attack peak, the end of decay, the end of the sustain plateau
    // and the end of release.
    points[0] = { x (0.0f), y (0.0f) };
    points[1] = { x (wA), y (1.0f) };
    points[2] = { x (wA + wD), y (sustain) };
    points[3] = { x (wA + wD + sustainPlateauWidth), y (sustain) };
    points[4] = { x (wA + wD + sustainPlateauWidth + wR), y (0.0f) };
    return points;
}

float EnvelopeCurveEditor::xToTime (float x) const noexcept
{
    const float w = getPlotArea().getWidth();
    // This inverts the x mapping in getCurvePoints and returns 0 for a zero-width plot.
    return w <= 0.0f ? 0.0f : (x - envUi::margin) / w * timeSpan;
}

float EnvelopeCurveEditor::yToLevel (float y) const noexcept
{
    const float h = getPlotArea().getHeight();
    // A pointer above the plot gives a level above 1 and one below it gives a negative level; the
    // drag code clamps both.
    return h <= 0.0f ? 0.0f : (envUi::margin + h - y) / h;
}

EnvelopeHandle EnvelopeCurveEditor::handleAt (juce::Point<float> position) const
{
    // Without a plot every point sits in the corner: there is no handle to take there.
    if (getPlotArea().isEmpty())
        return EnvelopeHandle::none;

    const auto points = getCurvePoints();
    // Only points 1, 2 and 4 are candidates, and they are checked in this order, so where two
    // handles are within reach the earlier one wins.
    const std::pair<EnvelopeHandle, size_t> candidates[] = { { EnvelopeHandle::attack, 1 },
                                                             { EnvelopeHandle::decaySustain, 2 },
                                                             { EnvelopeHandle::release, 4 } };
    for (const auto& [handle, pointIndex] : candidates)
        if (points[pointIndex].getDistanceFrom (position) < envUi::handleReach)
            return handle;

    return EnvelopeHandle::none;
}

//==============================================================================
void EnvelopeCurveEditor::rebuildCurvePath()
{
    curvePath.clear();
    const auto p = getCurvePoints();

    const auto easeOut = [this] (juce::Point<float> from, juce::Point<float> to)
    {
        // There is about one step per 4 px of horizontal run: a 200 px segment gets 50 steps and a
        // 20 px one gets the minimum of 16.
        const int steps = juce::jlimit (envUi::minEaseSteps, envUi::maxEaseSteps,
                                        (int) (std::abs (to.x - from.x) * envUi::easeStepsPerPixel));
        for (int i = 1; i <= steps; ++i)
        {
            const float t = (float) i / (float) steps;
            // x advances evenly while y follows 1 - (1 - t)^2.5, so the segment falls fast and
            // then flattens; at t = 0.5 it has covered about 82 % of the drop.
            const float eased = 1.0f - std::pow (1.0f - t, envUi::easeExponent);
            curvePath.lineTo (from.x + t * (to.x - from.x), from.y + eased * (to.y - from.y));
        }
    };

    // Attack is a straight line, decay and release are eased, and the plateau is flat.
    curvePath.startNewSubPath (p[0]);
    curvePath.lineTo (p[1]);
    easeOut (p[1], p[2]);
    curvePath.lineTo (p[3]);
    easeOut (p[3], p[4]);
}

void EnvelopeCurveEditor::drawEnvelopeHandle (juce::Graphics& g, juce::Point<float> point, bool hovered,
                                              bool dragged) const
{
    if (dragged || hovered)
    {
        const float radius = dragged ? envUi::dragHaloRadius : envUi::hoverHaloRadius;
        g.setColour (dragged ? envUi::dragHaloColour : envUi::hoverHaloColour);
        g.fillEllipse (point.x - radius, point.y - radius, 2.0f * radius, 2.0f * radius);
    }

    const float r = envUi::handleDotDiameter * 0.5f;
    g.setColour (dragged ? envUi::draggedDotColour : (hovered ? envUi::hoveredDotColour : envUi::dotColour));
    g.fillEllipse (point.x - r, point.y - r, envUi::handleDotDiameter, envUi::handleDotDiameter);
}

void EnvelopeCurveEditor::paint (juce::Graphics& g)
{
    // The path is rebuilt on every paint from the current values and size.
    rebuildCurvePath();
    if (! getPlotArea().isEmpty())
        paintCurveAndHandles (g);

    g.setColour (envUi::letterColour);
    g.setFont (letterFont);
    // Letters are drawn even without a plot, in the cells laid out by resized.
    for (int i = 0; i < numParameters; ++i)
        g.drawText (envUi::letters[i], letterCells[(size_t) i], juce::Justification::centredLeft, false);
}

void EnvelopeCurveEditor::paintCurveAndHandles (juce::Graphics& g)
{
    g.setColour (envUi::curveColour);
    g.strokePath (curvePath, juce::PathStrokeType (envUi::curveStrokeWidth, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));

    const auto p = getCurvePoints();
    const auto draw = [&] (EnvelopeHandle handle, juce::Point<float> point)
    { drawEnvelopeHandle (g, point, hoveredHandle == handle, draggedHandle == handle); };

    draw (EnvelopeHandle::attack, p[1]);
    draw (EnvelopeHandle::decaySustain, p[2]);

    // The plateau end is drawn as a plain dot because it has no hover or drag state.
    const float r = envUi::handleDotDiameter * 0.5f;
    g.setColour (envUi::dotColour);
    g.fillEllipse (p[3].x - r, p[3].y - r, envUi::handleDotDiameter, envUi::handleDotDiameter);

    draw (EnvelopeHandle::release, p[4]);
}

void EnvelopeCurveEditor::resized()
{
    // The width inside the margins is split into four equal columns of at least 1 px. Each column
    // starts with a letter cell of at most 10 px and gives the rest to its label. Example: a width
    // of 212 gives 50 px columns, each a 10 px letter and a 40 px label.
    const int column = std::max (1, std::max (getWidth() - 2 * envUi::marginInt, 0) / 4);
    const int letterWidth = std::min (column, envUi::maxLetterWidth);
    const int top = getHeight() - envUi::labelStripHeight;

    for (int i = 0; i < numParameters; ++i)
    {
        const int left = envUi::marginInt + i * column;
        letterCells[(size_t) i] = { left, top, letterWidth, envUi::labelStripHeight };
        labels[(size_t) i].setBounds (left + letterWidth, top, column - letterWidth, envUi::labelStripHeight);
    }
}

//==============================================================================
void EnvelopeCurveEditor::writeAsGesture (ParameterIndex index, float newValue)
{
    auto& attachment = attachments[(size_t) index];
    if (attachment == nullptr)
        return;

    // The value is clamped to the parameter's own limits and written as a begin-set-end gesture,
    // so a host records one change.
    const auto& limit = limits[(size_t) index];
    attachment->beginGesture();
    attachment->setValueAsPartOfGesture (juce::jlimit (limit.start, limit.end, newValue));
    attachment->endGesture();
}

void EnvelopeCurveEditor::resetParameter (ParameterIndex index)
{
    auto& attachment = attachments[(size_t) index];
    if (attachment == nullptr)
        return;

    attachment->beginGesture();
    // Writes the snapped default captured in the constructor.
    attachment->setValueAsPartOfGesture (limits[(size_t) index].defaultValue);
    attachment->endGesture();
}

void EnvelopeCurveEditor::resetAttack()
{
    resetParameter (attackIndex);
}

void EnvelopeCurveEditor::resetDecayAndSustain()
{
    resetParameter (decayIndex);
    resetParameter (sustainIndex);
}

void EnvelopeCurveEditor::resetRelease()
{
    resetParameter (releaseIndex);
}

void EnvelopeCurveEditor::resetAll()
{
    resetParameter (attackIndex);
    resetParameter (decayIndex);
    resetParameter (sustainIndex);
    resetParameter (releaseIndex);
}

void EnvelopeCurveEditor::resetHandle (EnvelopeHandle handle)
{
    switch (handle)
    {
        case EnvelopeHandle::attack:       resetAttack(); break;
        case EnvelopeHandle::decaySustain: resetDecayAndSustain(); break;
        case EnvelopeHandle::release:      resetRelease(); break;
        case EnvelopeHandle::none:         break;
    }
}

void EnvelopeCurveEditor::beginHandleGesture (EnvelopeHandle handle)
{
    // Decay and sustain begin together because the decay-sustain handle moves both; parameters the
    // state lacks are skipped.
    const auto begin = [this] (ParameterIndex index)
    {
        if (attachments[(size_t) index] != nullptr)
            attachments[(size_t) index]->beginGesture();
    };

    switch (handle)
    {
        case EnvelopeHandle::attack:       begin (attackIndex); break;
        case EnvelopeHandle::decaySustain: begin (decayIndex); begin (sustainIndex); break;
        case EnvelopeHandle::release:      begin (releaseIndex); break;
        case EnvelopeHandle::none:         break;
    }
}

void EnvelopeCurveEditor::endHandleGesture (EnvelopeHandle handle)
{
    // Mirrors beginHandleGesture, so each begun gesture ends for the same parameters.
    const auto end = [this] (ParameterIndex index)
    {
        if (attachments[(size_t) index] != nullptr)
            attachments[(size_t) index]->endGesture();
    };

    switch (handle)
    {
        case EnvelopeHandle::attack:       end (attackIndex); break;
        case EnvelopeHandle::decaySustain: end (decayIndex); end (sustainIndex); break;
        case EnvelopeHandle::release:      end (releaseIndex); break;
        case EnvelopeHandle::none:         break;
    }
}

void EnvelopeCurveEditor::repaintHandle (EnvelopeHandle handle)
{
    const auto p = getCurvePoints();
    const size_t pointIndex = handle == EnvelopeHandle::attack ? 1 : (handle == EnvelopeHandle::decaySustain ? 2 : 4);
    // The point index follows handleAt's pairing, and none repaints nothing. The area is a square
    // of 2 × 9.82 ≈ 19.6 px centred on the handle, widened to whole pixels.
    if (handle != EnvelopeHandle::none)
        repaint (juce::Rectangle<float> (2.0f * envUi::handleRepaintRadius, 2.0f * envUi::handleRepaintRadius)
                     .withCentre (p[pointIndex])
                     .getSmallestIntegerContainer());
}

//==============================================================================
juce::PopupMenu EnvelopeCurveEditor::buildContextMenu (EnvelopeHandle handle)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("envelope");
    menu.addSeparator();

    // Items hold a SafePointer, so an action that runs after this editor is deleted does nothing.
    const auto addItem = [&menu, safeThis = juce::Component::SafePointer<EnvelopeCurveEditor> (this)] (
                             int itemId, const juce::String& text, void (EnvelopeCurveEditor::*reset)())
    {
        juce::PopupMenu::Item item (text);
        item.itemID = itemId;
        item.action = [safeThis, reset]
        {
            if (auto* editor = safeThis.getComponent())
                (editor->*reset)();
        };
        menu.addItem (std::move (item));
    };

    switch (handle)
    {
        case EnvelopeHandle::attack:       addItem (1, "reset attack", &EnvelopeCurveEditor::resetAttack); break;
        case EnvelopeHandle::decaySustain: addItem (2, "reset decay and sustain",
                                                    &EnvelopeCurveEditor::resetDecayAndSustain); break;
        case EnvelopeHandle::release:      addItem (3, "reset release", &EnvelopeCurveEditor::resetRelease); break;
        case EnvelopeHandle::none:         break;
    }

    // Reset all is always present, even when the menu was opened away from any handle.
    addItem (4, "reset all", &EnvelopeCurveEditor::resetAll);
    return menu;
}

//==============================================================================
void EnvelopeCurveEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto handle = handleAt (e.position);
    // Work is done only when the hovered handle changes: the old and new handles' spots are
    // repainted, and the cursor and label colours follow.
    if (handle == hoveredHandle)
        return;

    repaintHandle (hoveredHandle);
    hoveredHandle = handle;
    setMouseCursor (handle != EnvelopeHandle::none ? juce::MouseCursor::PointingHandCursor
                                                   : juce::MouseCursor::NormalCursor);
    updateLabelColours();
    repaintHandle (handle);
}

void EnvelopeCurveEditor::mouseExit (const juce::MouseEvent&)
{
    if (hoveredHandle == EnvelopeHandle::none)
        return;

    repaintHandle (hoveredHandle);
    hoveredHandle = EnvelopeHandle::none;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    updateLabelColours();
}

void EnvelopeCurveEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto handle = handleAt (e.position);

    // The menu is checked before the handle, so a popup click away from the handles still offers
    // reset all.
    if (e.mods.isPopupMenu())
    {
        showMenuFrom (*this, buildContextMenu (handle), {}, e.getScreenPosition());
        return;
    }

    if (handle == EnvelopeHandle::none)
        return;

    // Alt-click resets the handle's parameters without starting a drag.
    if (e.mods.isAltDown())
    {
        resetHandle (handle);
        return;
    }

    // selectedHandle stays set after the drag ends, and the arrow keys act on it.
    draggedHandle = selectedHandle = handle;
    updateLabelColours();
    repaintHandle (handle);
    beginHandleGesture (handle);
    mouseDownPosition = e.position;
    // This snapshot serves fine drags, which move relative to where the drag started.
    valuesAtMouseDown = values;
}

void EnvelopeCurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedHandle == EnvelopeHandle::none)
        return;

    const float t = xToTime (e.position.x);
    const float level = yToLevel (e.position.y);
    const bool fine = e.mods.isShiftDown() || e.mods.isCtrlDown();
    // Fine drags measure from the press position rather than using the absolute pointer time.
    const float t0 = xToTime (mouseDownPosition.x);
    const float level0 = yToLevel (mouseDownPosition.y);
    // These are the warped widths of the segments before the dragged one; the dragged handle's own
    // segment starts where they end.
    const float wA = warpEnvelopeTime (values[attackIndex], attackKnee);
    const float wD = warpEnvelopeTime (values[decayIndex], decayKnee);

    // Adds a fifth of the pointer's travel in axis time to the value held at mouse-down.
    const auto fineTime = [&] (ParameterIndex index)
    { return valuesAtMouseDown[(size_t) index] + (t - t0) / envUi::fineDragDivisor; };
    // Clamps to the parameter's limits and updates only the cache; the attachments are written
    // below.
    const auto set = [this] (ParameterIndex index, float value)
    {
        const auto& limit = limits[(size_t) index];
        values[(size_t) index] = juce::jlimit (limit.start, limit.end, value);
    };

    switch (draggedHandle)
    {
        case EnvelopeHandle::attack:
            set (attackIndex, fine ? fineTime (attackIndex) : unwarpEnvelopeTime (t, attackKnee));
            break;
        case EnvelopeHandle::decaySustain:
            // Pointer time minus the attack's width is the decay's warped width, which is unwarped
            // back into seconds. Sustain follows the pointer's height directly.
            set (decayIndex, fine ? fineTime (decayIndex) : unwarpEnvelopeTime (t - wA, decayKnee));
            set (sustainIndex,
                 fine ? valuesAtMouseDown[sustainIndex] + (level - level0) / envUi::fineDragDivisor : level);
            break;
        case EnvelopeHandle::release:
            set (releaseIndex, fine ? fineTime (releaseIndex)
                                    : unwarpEnvelopeTime (t - (wA + wD + sustainPlateauWidth), releaseKnee));
            break;
        case EnvelopeHandle::none:
            break;
    }

    // Copies first: each write calls back into this editor and replaces the cached value with the snapped one.
    const auto toWrite = values;
    // All four cached values are written within the gesture, and parameters the state lacks are
    // skipped.
    for (int i = 0; i < numParameters; ++i)
        if (attachments[(size_t) i] != nullptr)
            attachments[(size_t) i]->setValueAsPartOfGesture (toWrite[(size_t) i]);

    repaint();
}

void EnvelopeCurveEditor::mouseUp (const juce::MouseEvent&)
{
    if (draggedHandle == EnvelopeHandle::none)
        return;

    // The gesture ends and draggedHandle is cleared before updateTimeSpan is called, because that
    // call does nothing while a handle is dragged.
    endHandleGesture (draggedHandle);
    draggedHandle = EnvelopeHandle::none;
    updateTimeSpan();
    updateLabelColours();
    repaint();
}

void EnvelopeCurveEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    // A double-click anywhere on this component resets all four parameters.
    resetAll();
}

void EnvelopeCurveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (draggedHandle != EnvelopeHandle::none || std::abs (wheel.deltaY) < envUi::wheelDeadZone)
        return;

    // The hovered handle picks the parameter; on the decay-sustain handle the wheel moves decay
    // only.
    ParameterIndex index;
    switch (hoveredHandle)
    {
        case EnvelopeHandle::attack:       index = attackIndex; break;
        case EnvelopeHandle::decaySustain: index = decayIndex; break;
        case EnvelopeHandle::release:      index = releaseIndex; break;
        case EnvelopeHandle::none:
        default:                           return;
    }

    const auto& limit = limits[(size_t) index];
    // The step is range × deltaY × 0.05, or a fifth of that with shift or ctrl: a 0..10 s range
    // with deltaY 0.5 steps by 0.25 s.
    const float fine = (e.mods.isShiftDown() || e.mods.isCtrlDown()) ? envUi::fineFactor : 1.0f;
    writeAsGesture (index,
                    values[(size_t) index] + (limit.end - limit.start) * wheel.deltaY * envUi::wheelStepFraction * fine);
}

bool EnvelopeCurveEditor::keyPressed (const juce::KeyPress& key)
{
    // Returns false while dragging or with no handle selected, so the key goes elsewhere.
    if (draggedHandle != EnvelopeHandle::none || selectedHandle == EnvelopeHandle::none)
        return false;

    const int code = key.getKeyCode();
    const bool horizontal = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    const bool vertical = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;

    ParameterIndex index;
    // Left and right move the selected handle's time; up and down move only the sustain of the
    // decay-sustain handle.
    if (horizontal && selectedHandle == EnvelopeHandle::attack)
        index = attackIndex;
    else if (horizontal && selectedHandle == EnvelopeHandle::decaySustain)
        index = decayIndex;
    else if (horizontal && selectedHandle == EnvelopeHandle::release)
        index = releaseIndex;
    else if (vertical && selectedHandle == EnvelopeHandle::decaySustain)
        index = sustainIndex;
    else
        return false;

    const auto& limit = limits[(size_t) index];
    const bool fine = key.getModifiers().isShiftDown() || key.getModifiers().isCtrlDown();
    // Example: sustain over 0..1 steps by 0.05, or by 0.01 with shift or ctrl.
    const float step = envUi::keyStepFraction * (limit.end - limit.start) * (fine ? envUi::fineFactor : 1.0f);
    const bool up = code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey;
    writeAsGesture (index, values[(size_t) index] + (up ? step : -step));
    return true;
}

//==============================================================================
float EnvelopeCurveEditor::parseTimeText (const juce::String& text, float fallback)
{
    // Examples: "5 ms" gives 0.005, "2 s" gives 2, "250" gives 0.25 because a bare number over 10
    // is read as milliseconds, and "10" stays 10 s.
    auto s = text.trim().toLowerCase();
    if (s.isEmpty())
        return fallback;

    bool milliseconds = false;
    bool seconds = false;
    if (s.endsWith ("ms"))
    {
        s = s.dropLastCharacters (2);
        milliseconds = true;
    }
    else if (s.endsWith ("s") || s.endsWith ("sec") || s.endsWith ("seconds"))
    {
        s = s.substring (0, s.lastIndexOfChar ('s'));
        seconds = true;
    }

    float value = s.trim().getFloatValue();
    if (milliseconds || (! seconds && value > 10.0f))
        value /= 1000.0f;
    return value;
}

float EnvelopeCurveEditor::parsePercentText (const juce::String& text, float fallback)
{
    auto s = text.trim();
    if (s.isEmpty())
        return fallback;

    // A typed "%" says the number is in percent whatever its size ("1%" is 0.01, not 1); a bare number above 1
    // can only be percent either.
    const bool percent = s.endsWithChar ('%');
    if (percent)
        s = s.dropLastCharacters (1);

    // Examples: "50" gives 0.5, "0.5" stays 0.5, and "1" is not above 1, so it stays 1, which is
    // full sustain.
    float value = s.trim().getFloatValue();
    if (percent || value > 1.0f)
        value /= 100.0f;
    return value;
}

juce::String EnvelopeCurveEditor::formatTimeText (float seconds)
{
    // nearbyint rounds halves to even under the default rounding mode.
    const auto ms = (long long) std::nearbyint ((double) seconds * 1000.0);
    // Below a second the text is whole milliseconds, such as "250 ms"; from a second up it has one
    // decimal, so 2.5 s shows as "2.5 s".
    if (ms < 1000)
        return juce::String (ms) + " ms";
    return juce::String ((double) ms / 1000.0, 1) + " s";
}

juce::String EnvelopeCurveEditor::formatPercentText (float level)
{
    // Whole percent of a 0..1 level: 0.333 shows as "33%".
    return juce::String (juce::roundToInt (level * 100.0f)) + "%";
}
