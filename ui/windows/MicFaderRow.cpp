/*
 * Draws and drives a line of gain faders for the close, overhead and room microphone parameters.
 * Each line has a name, a track with a unity tick and a handle, and a value column.
 * ParameterAttachments carry the changes both ways, and parameterChanged keeps a normalised copy
 * of each value for painting. Pointer drags, the wheel, the arrow keys and a typed-value editor
 * each change a value as an undo-recorded gesture. The indices dragFader, hoverFader, keyFader and
 * editFader are shared by all handlers: reportActiveFader sends the drag-or-hover fader to
 * onActiveFaderChanged, onReadout gets the name and value text, and setFaderState can turn a fader
 * off, which hides it from hit tests and clears any index pointing at it.
 */
#include "ui/windows/MicFaderRow.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/ParameterGestures.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueEditor.h"
#include "ui/toolkit/ValueText.h"

#include <cmath>

// Built in unity batches with the toolkit and the other windows: constants live in their own namespace.
namespace micFaderStyle
{
    /** Name column on the left and value column on the right of each line. */
    constexpr int labelWidth = 62;
    constexpr int valueWidth = 58;
    /** The track starts 10 px right of the name column and ends 10 px before the value column. */
    constexpr int trackX = 72;
    // Name column 62, two 10 px gaps and value column 58 add up to 140, so the track is the width
    // minus 140: in a 300 px view it runs from x 72 to 232 and the value column starts at 242.
    constexpr int trackInsetTotal = 140;
    // With a height of 2 the track's centre sits 12 px below the top of its line, and the handle
    // and unity tick centre on it.
    constexpr int trackTopInLine = 11;
    constexpr float trackHeight = 2.0f;
    /** A press this close beyond either end of the track still takes the fader. */
    constexpr int trackSlack = 5;
    /** A full drag: the pointer's place on the track; with shift 170 px move a tenth of the range. */
    constexpr float finePixelsPerTenth = 170.0f;
    // The fine range is in normalised units: 170 px of travel moves 0.1 of the range, so 17 px
    // moves 0.01.
    constexpr float fineRange = 0.1f;
    /** Wheel: 4 dB per unit of deltaY (1 dB for a usual 0.25 notch), 1 dB per unit with shift. */
    constexpr float wheelDecibels = 4.0f;
    constexpr float fineWheelDecibels = 1.0f;
    /** Arrow keys: 1 dB, 0.1 dB with shift. */
    constexpr float keyDecibels = 1.0f;
    constexpr float fineKeyDecibels = 0.1f;
    /** The typed-value editor reaches 2 px beyond the value column on every side. */
    constexpr int editorOutset = 2;
    /** Reveal orders: the faders appear one after the other from 26, their values with the others at 20. */
    constexpr int firstFaderRevealOrder = 26;
    // Fader i reveals at order 26 + 3 i, that is 26, 29 and 32 for the three lines, after the
    // values' shared order of 20.
    constexpr int faderRevealStep = 3;
    constexpr int valueRevealOrder = 20;
    /** An off fader is drawn at 30 %, its handle parked at 2 % of the track. */
    constexpr float offAlpha = 0.3f;
    constexpr float offHandlePosition = 0.02f;
    /** Below this an alpha draws nothing visible: the step is skipped. */
    constexpr float visibleAlpha = 0.002f;
    /** Name alpha of an off fader (of 255), before the reveal. */
    constexpr float offNameAlpha = 71.0f;
    /** The track drawn without its image: cream at this alpha (of 255) at full reveal. */
    constexpr float fallbackTrackAlpha = 33.0f;
    constexpr float unityTickAlpha = 0.34f;
    constexpr float handleShadowAlpha = 0.35f;
    constexpr float offValueAlpha = 0.18f;
    /** Handle: 3 x 11 px, corner 1, with a shadow 1 px below. */
    constexpr float handleWidth = 3.0f;
    constexpr float handleHeight = 11.0f;
    constexpr float handleCorner = 1.0f;
    /** The focus underline sits 3 px above the bottom of the name column and runs 3 px past the name. */
    constexpr float underlineRise = 3.0f;
    constexpr float underlineExtra = 3.0f;

    const juce::Colour nameDimmedColour { 0x73e3cfa9 };
    const juce::Colour nameNormalColour { 0x9ee3cfa9 };
    const juce::Colour valueRestColour { 0x47e3cfa9 };
    const juce::Colour valueHoverColour { 0x8ce3cfa9 };
    const juce::Colour underlineColour { 0x73c99e63 };

    struct FaderInfo
    {
        const char* label;
        const char* parameterId;
        const char* tooltip;
    };

    // The order of this table is the order of the lines from the top and decides which parameter
    // each index drives.
    const FaderInfo faderInfo[] = {
        { "close", "micCloseGain", "close mic - inside the lid, over the hammers: attack, detail, the felt itself" },
        { "overhead", "micOverGain", "overhead pair - above the strings: the piano's own body, balanced" },
        { "room", "micRoomGain", "room mic - out in the room: air, distance, the walls answering" },
    };

    // The index is clamped, so any index, including -1, reads a valid entry: -1 gives the first
    // one.
    const FaderInfo& info (int index) { return faderInfo[juce::jlimit (0, 2, index)]; }

    // Multiplies the colour's own alpha by factor and rounds and clamps it to 0..255: an alpha of
    // 160 with a factor of 0.5 becomes 80.
    juce::Colour withAlphaScaled (juce::Colour c, float factor)
    {
        return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c.getAlpha() * factor)));
    }
} // namespace micFaderStyle

//==============================================================================
MicFaderRow::MicFaderRow (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    for (int i = 0; i < numFaders; ++i)
    {
        auto& f = faders[i];
        f.label = faderLabel (i);
        // A missing parameter leaves the line without an attachment: canChange then refuses it,
        // its value text is empty and it draws at its stored value.
        f.parameter = state.getParameter (faderParameterId (i));

        if (f.parameter != nullptr)
        {
            const auto& range = f.parameter->getNormalisableRange();
            // The unity tick marks where 0 dB falls on the normalised track; for example a linear
            // range of -60 to +12 dB puts it at 60 / 72, about 0.83. A position at or outside
            // either end stores -1, and paint then draws no tick.
            const float unity = range.convertTo0to1 (range.snapToLegalValue (0.0f));
            f.unityPos = unity > 0.0f && unity < 1.0f ? unity : -1.0f;

            f.attachment = std::make_unique<juce::ParameterAttachment> (
                *f.parameter, [this, i] (float v) { parameterChanged (i, v); }, state.undoManager);
            // The initial update goes through parameterChanged, so the stored value follows the
            // parameter before the first paint.
            f.attachment->sendInitialUpdate();
        }

        // A hover ease repaints only its own line.
        f.hover.onChange = [this, i] { repaint (faders[i].bounds); };
    }

    labelFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
    valueFont = sansFont (10.0f);
    setWantsKeyboardFocus (true);
}

MicFaderRow::~MicFaderRow()
{
    // A drag still open at destruction is ended so its gesture is closed and recorded for undo.
    if (dragFader >= 0)
        endDrag();

    if (valueEditor != nullptr)
    {
        // Deleting a focused editor moves the focus: its callbacks must not reach back into this row.
        valueEditor->onReturnKey = nullptr;
        valueEditor->onEscapeKey = nullptr;
        valueEditor->onFocusLost = nullptr;
        valueEditor.reset();
    }

    // The eases and the outside callbacks are cleared, so nothing can reach this row once it is
    // being torn down.
    for (auto& f : faders)
        f.hover.onChange = nullptr;
    onActiveFaderChanged = nullptr;
    onReadout = nullptr;
}

//==============================================================================
juce::String MicFaderRow::faderLabel (int index) { return micFaderStyle::info (index).label; }
juce::String MicFaderRow::faderParameterId (int index) { return micFaderStyle::info (index).parameterId; }
juce::String MicFaderRow::faderTooltip (int index) { return micFaderStyle::info (index).tooltip; }

juce::String MicFaderRow::getTooltip()
{
    // Only the fader under the pointer has a tooltip; elsewhere the text is empty.
    return hoverFader >= 0 ? faderTooltip (hoverFader) : juce::String();
}

juce::String MicFaderRow::valueText (int index) const
{
    const auto& f = getFader (index);
    return f.parameter != nullptr ? formatParameterValue (*f.parameter, f.value) : juce::String();
}

bool MicFaderRow::canChange (int index) const
{
    // An index is changeable only when it is in range and its line has both a parameter and an
    // attachment.
    return index >= 0 && index < numFaders && faders[index].parameter != nullptr
           && faders[index].attachment != nullptr;
}

void MicFaderRow::parameterChanged (int index, float denormalisedValue)
{
    // Only attachments call this, and they exist only for lines with a parameter, so f.parameter
    // is not null here.
    auto& f = faders[index];
    const auto& range = f.parameter->getNormalisableRange();
    // The attachment reports decibels; they are snapped to the range's grid and normalised, and a
    // value equal to the stored one is dropped to save a repaint.
    const float n = range.convertTo0to1 (range.snapToLegalValue (denormalisedValue));
    if (juce::approximatelyEqual (n, f.value))
        return;

    f.value = n;
    repaint (f.bounds);
    // The readout follows only the fader being dragged or hovered, so changes from automation
    // elsewhere do not take it over.
    if (dragFader == index || hoverFader == index)
        updateReadout (index);
}

//==============================================================================
void MicFaderRow::setFaderState (int index, int newState)
{
    // Out-of-range indices and repeated states are ignored.
    if (index < 0 || index >= numFaders || faderState[index] == newState)
        return;

    faderState[index] = newState;

    // Turning a fader off drops every role it held: hover, arrow keys, an open drag (its gesture
    // ends and is recorded) and an open edit (discarded), and the hover ease jumps to rest without
    // animating.
    if (newState == off)
    {
        if (hoverFader == index)
            hoverFader = -1;
        if (keyFader == index)
            keyFader = -1;
        if (dragFader == index)
            endDrag();
        if (editFader == index)
            finishValueEdit (false);
        faders[index].hover.jumpTo (0.0f);
        reportActiveFader();
    }

    repaint (faders[index].bounds);
}

int MicFaderRow::faderAt (juce::Point<int> p) const
{
    // The first line that is not off and contains the point wins; off lines never take the mouse.
    for (int i = 0; i < numFaders; ++i)
        if (faderState[i] != off && faders[i].bounds.contains (p))
            return i;
    return -1;
}

bool MicFaderRow::onTrack (int index, juce::Point<int> p) const
{
    if (index < 0 || index >= numFaders)
        return false;
    const auto& f = faders[index];
    // The track's ends are truncated to whole pixels and widened by the slack: a track from 72 to
    // 232 accepts presses from x 67 to 237.
    return f.bounds.contains (p) && p.x >= (int) f.track.getX() - micFaderStyle::trackSlack
           && p.x <= (int) (f.track.getX() + f.track.getWidth()) + micFaderStyle::trackSlack;
}

//==============================================================================
void MicFaderRow::resized()
{
    const int W = getWidth();
    for (int i = 0; i < numFaders; ++i)
    {
        auto& f = faders[i];
        // Lines stack at linePitch intervals from the top, each lineHeight tall.
        const int y = linePitch * i;
        f.bounds = { 0, y, W, lineHeight };
        f.labelRect = { 0, y, micFaderStyle::labelWidth, lineHeight };
        f.valueRect = { W - micFaderStyle::valueWidth, y, micFaderStyle::valueWidth, lineHeight };
        // A view narrower than 140 px gets a zero-width track, which applyDrag and paint both
        // skip.
        f.track = { (float) micFaderStyle::trackX, (float) (y + micFaderStyle::trackTopInLine),
                    (float) juce::jmax (0, W - micFaderStyle::trackInsetTotal), micFaderStyle::trackHeight };
    }

    // An open editor follows its value column when the row is resized.
    if (valueEditor != nullptr && editFader >= 0)
        valueEditor->setBounds (editorBounds());
}

juce::Rectangle<int> MicFaderRow::editorBounds() const
{
    const auto r = getFader (editFader).valueRect;
    const int o = micFaderStyle::editorOutset;
    // The value column grown by 2 px on every side, so a 58 px column gives a 62 px editor.
    return { r.getX() - o, r.getY() - o, juce::jmax (0, r.getWidth() + 2 * o), juce::jmax (0, r.getHeight() + 2 * o) };
}

//==============================================================================
void MicFaderRow::mouseDown (const juce::MouseEvent& e)
{
    // While the typed-value editor is open, presses on the row are ignored.
    if (valueEditor != nullptr)
        return;

    // Every first click starts a new record of what it replaced, even one that moves nothing: a double click
    // may only put back the value its own first click changed, never one an older click left behind.
    if (e.getNumberOfClicks() == 1)
    {
        firstClickValue = -1.0f;
        firstClickFader = -1;
    }

    const auto p = e.getPosition();
    const int i = faderAt (p);
    // A press beside the track, on an off line or on a line without an attachment starts nothing,
    // but the first-click record above has already been cleared.
    if (i < 0 || ! onTrack (i, p) || faders[i].attachment == nullptr)
        return;

    auto& f = faders[i];
    if (e.getNumberOfClicks() == 1)
    {
        // The value before the press is kept, still normalised, for a double click to restore.
        firstClickValue = f.value;
        firstClickFader = i;
    }

    // The pressed fader also becomes the one the arrow keys move.
    dragFader = keyFader = i;
    fineMode = e.mods.isShiftDown();
    fineStartValue = f.value;
    fineStartX = p.x;
    // The gesture opens before the first change so the whole drag is one undo step; a shift press
    // keeps the value where it is, a plain press jumps the handle to the pointer.
    f.attachment->beginGesture();
    if (! fineMode)
        applyDrag (p.x);
    updateReadout (i);
    reportActiveFader();
    repaint (f.bounds);
}

void MicFaderRow::applyDrag (int x)
{
    // A changeable fader and a track with some width are both needed; otherwise the move is
    // dropped.
    if (! canChange (dragFader))
        return;
    auto& f = faders[dragFader];
    if (f.track.getWidth() <= 0.0f)
        return;

    // Plain mode maps the pointer onto the track: x 152 on a track from 72, 160 px wide, gives
    // 0.5. Fine mode adds to the value at its start: from 0.4, 34 px to the right gives 0.4 + 0.2
    // x 0.1 = 0.42.
    float v = fineMode ? fineStartValue + ((float) (x - fineStartX) / micFaderStyle::finePixelsPerTenth) * micFaderStyle::fineRange
                       : ((float) x - f.track.getX()) / f.track.getWidth();
    v = juce::jlimit (0.0f, 1.0f, v);
    const auto& range = f.parameter->getNormalisableRange();
    // The normalised value is clamped, converted to decibels and snapped to the range's grid
    // before the attachment takes it.
    f.attachment->setValueAsPartOfGesture (range.snapToLegalValue (range.convertFrom0to1 (v)));
}

void MicFaderRow::mouseDrag (const juce::MouseEvent& e)
{
    // Drags that did not start on a track are ignored.
    if (dragFader < 0)
        return;

    const bool shift = e.mods.isShiftDown();
    if (shift != fineMode)
    {
        // Pressing shift continues finely from here without a jump; releasing it follows the pointer again.
        fineMode = shift;
        fineStartValue = faders[dragFader].value;
        fineStartX = e.x;
        // Pressing shift only re-bases for this event; releasing it falls through, so the handle
        // jumps to the pointer at once.
        if (shift)
            return;
    }
    applyDrag (e.x);
}

void MicFaderRow::endDrag()
{
    const int i = dragFader;
    // The drag index is cleared before the gesture ends, so anything the end triggers sees no drag
    // in progress.
    dragFader = -1;
    if (i >= 0 && faders[i].attachment != nullptr)
    {
        faders[i].attachment->endGesture();
        // The undo record follows the gesture's end, once the final value is in.
        recordGestureForUndo (parameterState);
    }
}

void MicFaderRow::mouseUp (const juce::MouseEvent& e)
{
    if (dragFader < 0)
        return;

    const int released = dragFader;
    endDrag();

    // Without a drag the active fader falls back to the hovered one, reported as not dragging and
    // only when it differs from the last report.
    if (hoverFader != lastReportedFader)
    {
        lastReportedFader = hoverFader;
        if (onActiveFaderChanged != nullptr)
            onActiveFaderChanged (hoverFader, false);
    }
    repaint (faders[released].bounds);

    const auto p = e.getPosition();
    // The readout stays only when the release is over the line that was dragged.
    if (! (getLocalBounds().contains (p) && faderAt (p) == released))
        clearReadout (released);
}

void MicFaderRow::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int i = faderAt (e.getPosition());
    if (i < 0)
        return;

    // A drag the second press opened on this fader is closed first, so the restore below is an
    // undo step of its own.
    if (dragFader == i)
    {
        endDrag();
        reportActiveFader();
        repaint (faders[i].bounds);
    }

    // The double click's first click jumped the value: put back what it replaced. It was kept normalised, and
    // the attachment takes decibels.
    if (firstClickFader == i && firstClickValue >= 0.0f && canChange (i))
        setAsGesture (i, faders[i].parameter->convertFrom0to1 (firstClickValue));

    // The record is used at most once, whether it applied or not.
    firstClickValue = -1.0f;
    firstClickFader = -1;

    // The editor opens on any line under the pointer that is not off, and its text is empty when
    // the line has no parameter.
    if (valueEditor == nullptr)
        openValueEditor (i);
}

void MicFaderRow::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int i = faderAt (p);
    // The resize cursor marks the part of a line a press can drag.
    setMouseCursor (i >= 0 && onTrack (i, p) ? juce::MouseCursor::LeftRightResizeCursor
                                             : juce::MouseCursor::NormalCursor);
    if (i == hoverFader)
        return;

    // Moving to another line eases the old one out and clears its readout before the new one eases
    // in.
    if (hoverFader >= 0)
    {
        faders[hoverFader].hover.setTarget (0.0f);
        clearReadout (hoverFader);
    }
    hoverFader = i;
    if (i >= 0)
    {
        faders[i].hover.setTarget (1.0f);
        updateReadout (i);
    }
    reportActiveFader();
}

void MicFaderRow::mouseExit (const juce::MouseEvent&)
{
    // A drag keeps its line lit and its readout up even when the pointer leaves the row.
    if (hoverFader < 0 || dragFader >= 0)
        return;

    faders[hoverFader].hover.setTarget (0.0f);
    clearReadout (hoverFader);
    hoverFader = -1;
    reportActiveFader();
}

void MicFaderRow::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Wheel moves are ignored while a value is typed or dragged, and only reach a changeable fader
    // under the pointer.
    if (valueEditor != nullptr || dragFader >= 0)
        return;

    const int i = faderAt (e.getPosition());
    if (! canChange (i))
        return;

    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    // A plain notch of 0.25 gives 1 dB and a shift notch 0.25 dB; the sign follows the device's
    // reversed setting.
    const float decibels = (e.mods.isShiftDown() ? micFaderStyle::fineWheelDecibels : micFaderStyle::wheelDecibels) * delta;

    // The 0.1 dB grid would swallow a touchpad's small steps and round a fine notch unevenly up and down: the travel
    // it leaves out is carried to the next wheel event of this fader.
    const auto& f = faders[i];
    const auto& range = f.parameter->getNormalisableRange();
    const float current = range.convertFrom0to1 (f.parameter->getValue());
    // The step is measured in normalised units between the current value and the value after the
    // move, clamped to the range, so near either end it shrinks to what is left.
    const float step = range.convertTo0to1 (juce::jlimit (range.start, range.end, current + decibels))
                     - range.convertTo0to1 (current);
    // The fader's own travel carries what the grid left out and returns a target in decibels; no
    // change is sent while it still equals the current value.
    const float target = wheelTravel[i].step (*f.parameter, current, step);
    if (! juce::approximatelyEqual (target, current))
        setAsGesture (i, target);
}

bool MicFaderRow::keyPressed (const juce::KeyPress& key)
{
    // Keys pass on while editing or dragging, or until a press has chosen a changeable fader.
    if (valueEditor != nullptr || dragFader >= 0 || ! canChange (keyFader))
        return false;

    const int code = key.getKeyCode();
    float direction = 0.0f;
    // Up and right raise the value, down and left lower it; other keys return false so they reach
    // other components.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1.0f;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1.0f;
    else
        return false;

    stepBy (keyFader, direction * (key.getModifiers().isShiftDown() ? micFaderStyle::fineKeyDecibels
                                                                     : micFaderStyle::keyDecibels));
    return true;
}

void MicFaderRow::stepBy (int index, float decibels)
{
    const auto& f = faders[index];
    const auto& range = f.parameter->getNormalisableRange();
    // The step starts from the parameter's own value rather than the stored copy, and is clamped
    // and snapped: with a top of +12 dB, +11.5 plus 1 gives +12.
    const float current = range.convertFrom0to1 (f.parameter->getValue());
    setAsGesture (index, range.snapToLegalValue (juce::jlimit (range.start, range.end, current + decibels)));
}

void MicFaderRow::setAsGesture (int index, float decibels)
{
    // Each call is a whole gesture and its own undo step.
    faders[index].attachment->setValueAsCompleteGesture (decibels);
    recordGestureForUndo (parameterState);
}

void MicFaderRow::focusGained (FocusChangeType)
{
    // Focus changes repaint the row because the underline under the arrow-key fader depends on
    // focus.
    repaint();
}

void MicFaderRow::focusLost (FocusChangeType)
{
    repaint();
}

//==============================================================================
void MicFaderRow::updateReadout (int index)
{
    // The third argument tells the listener whether this value is being dragged.
    if (onReadout != nullptr)
        onReadout (faders[index].label, valueText (index), dragFader == index);
}

void MicFaderRow::clearReadout (int index)
{
    // An empty value text tells the listener to drop that fader's readout.
    if (onReadout != nullptr)
        onReadout (faders[index].label, {}, false);
}

void MicFaderRow::reportActiveFader()
{
    // A drag takes precedence over hover, and only changes are reported, with whether a drag is in
    // progress.
    const int index = dragFader >= 0 ? dragFader : hoverFader;
    if (index == lastReportedFader)
        return;
    lastReportedFader = index;
    if (onActiveFaderChanged != nullptr)
        onActiveFaderChanged (index, dragFader >= 0);
}

//==============================================================================
void MicFaderRow::openValueEditor (int index)
{
    // editFader is set first because editorBounds reads it.
    editFader = index;
    const auto& f = faders[index];
    // The editor starts with the current value's text and calls finishValueEdit with true to apply
    // or false to discard.
    valueEditor = makeValueEditor (valueFont, juce::Justification::centredRight,
                                   f.parameter != nullptr ? parameterValueText (*f.parameter, f.value) : juce::String(),
                                   [this] (bool apply) { finishValueEdit (apply); });
    valueEditor->setComponentID ("valueEditor");
    addAndMakeVisible (*valueEditor);
    valueEditor->setBounds (editorBounds());
    valueEditor->grabKeyboardFocus();
    repaint (f.bounds);
}

void MicFaderRow::finishValueEdit (bool apply)
{
    if (valueEditor == nullptr)
        return;

    const auto text = valueEditor->getText();
    // Text without a digit, including empty text, changes nothing, as does a line that cannot
    // change.
    if (apply && canChange (editFader) && text.containsAnyOf ("0123456789"))
        setAsGesture (editFader, parameterValueFromText (*faders[editFader].parameter, text));

    // The edit index is cleared before the editor is retired, so a repaint or resize from that
    // step sees no open edit.
    editFader = -1;
    retireValueEditor (*this, &MicFaderRow::valueEditor);
    repaint();
}

//==============================================================================
void MicFaderRow::paint (juce::Graphics& g)
{
    // Every value column shares one reveal alpha; each line's name, track and handle use their own
    // staggered one below.
    const float B = revealAlpha (micFaderStyle::valueRevealOrder);

    for (int i = 0; i < numFaders; ++i)
    {
        const auto& f = faders[i];
        const int st = faderState[i];
        const float m = st == off ? micFaderStyle::offAlpha : 1.0f;
        // An off line's alpha is its reveal times 0.3.
        const float A = m * revealAlpha (micFaderStyle::firstFaderRevealOrder + micFaderStyle::faderRevealStep * i);
        const float hover = f.hover.value;

        // Name
        g.setFont (labelFont);
        // Dividing by m takes the 0.3 back out, so an off name uses 71 of 255 scaled only by the
        // reveal: fully revealed, A is 0.3 and the alpha is 71.
        if (st == off)
            g.setColour (palette::cream.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (micFaderStyle::offNameAlpha * A / m))));
        else
            g.setColour (micFaderStyle::withAlphaScaled ((st == dimmed ? micFaderStyle::nameDimmedColour : micFaderStyle::nameNormalColour)
                                              .interpolatedWith (palette::lightCream, hover),
                                          A));
        g.drawText (f.label, f.labelRect, juce::Justification::centredLeft, false);

        // Focus underline under the name of the fader the arrow keys move.
        if (hasKeyboardFocus (false) && i == keyFader)
        {
            const float w = std::ceil (labelFont.getStringWidthFloat (f.label));
            const float x = (float) f.labelRect.getX();
            const float y = (float) f.labelRect.getBottom() - micFaderStyle::underlineRise;
            // When the underline image cannot be drawn, an ink line is drawn instead, seeded by
            // the name's hash so it keeps the same shape on every paint.
            if (! drawUiImagePart (g, uiA5UnderlineIdle, x, w + micFaderStyle::underlineExtra, y, micFaderStyle::underlineColour, UiImagePart::whole))
            {
                InkStyle style;
                style.width = 1.2f;
                style.strength = 1.0f;
                style.lifts = false;
                style.breaks = true;
                style.roughness = 1.0f;
                style.dashed = false;
                g.setColour (micFaderStyle::underlineColour);
                drawInkLine (g, { x, y }, { x + w + micFaderStyle::underlineExtra, y }, f.label.hashCode(), style);
            }
        }

        const auto& t = f.track;
        const float midY = t.getCentreY();

        // The cream rectangle below is drawn only when the track image is not drawn.
        if (A > micFaderStyle::visibleAlpha
            && ! drawUiImagePart (g, uiA4FaderTracks, t.getX(), t.getWidth(), midY, palette::cream.withAlpha (A),
                                  UiImagePart::faderTrackTop))
        {
            g.setColour (palette::cream.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (A * micFaderStyle::fallbackTrackAlpha))));
            g.fillRect (t);
        }

        if (f.unityPos > 0.0f && ! t.isEmpty())
        {
            g.setColour (palette::cream.withAlpha (juce::jlimit (0.0f, 1.0f, A * micFaderStyle::unityTickAlpha)));
            // The tick is 1 px wide and 8 px tall, centred on the unity position and the track's
            // middle.
            g.fillRect (f.unityPos * t.getWidth() + t.getX() - 0.5f, midY - 4.0f, 1.0f, 8.0f);
        }

        if (! t.isEmpty() && A > micFaderStyle::visibleAlpha)
        {
            const float v = st == off ? micFaderStyle::offHandlePosition : f.value;
            // The handle is centred on the value but clamped inside the track: on a track from 72
            // to 232, a value of 1 puts it at 229 and a value of 0 at 72.
            const float hx = juce::jlimit (t.getX(), juce::jmax (t.getX(), t.getRight() - micFaderStyle::handleWidth),
                                           v * t.getWidth() + t.getX() - micFaderStyle::handleWidth * 0.5f);
            const float hy = midY - micFaderStyle::handleHeight * 0.5f;
            g.setColour (palette::ink.withAlpha (juce::jlimit (0.0f, 1.0f, A * micFaderStyle::handleShadowAlpha)));
            g.fillRoundedRectangle (hx, hy + 1.0f, micFaderStyle::handleWidth, micFaderStyle::handleHeight, micFaderStyle::handleCorner);
            g.setColour (palette::lightCream.withAlpha (A));
            g.fillRoundedRectangle (hx, hy, micFaderStyle::handleWidth, micFaderStyle::handleHeight, micFaderStyle::handleCorner);
        }

        // The line being edited leaves its value column to the editor.
        if (i != editFader && B > micFaderStyle::visibleAlpha)
        {
            if (st == off)
            {
                g.setFont (valueFont);
                g.setColour (palette::cream.withAlpha (juce::jlimit (0.0f, 1.0f, B * micFaderStyle::offValueAlpha)));
                g.drawText ("-", f.valueRect, juce::Justification::centredRight, false);
            }
            else
            {
                // A dragged value is drawn in amber; otherwise its colour eases with hover between
                // the rest and hover colours.
                const auto colour = dragFader == i ? palette::amber
                                                   : micFaderStyle::valueRestColour.interpolatedWith (micFaderStyle::valueHoverColour, hover);
                drawValueText (g, valueFont, valueText (i), f.valueRect, micFaderStyle::withAlphaScaled (colour, B),
                               juce::Justification::centredRight);
            }
        }
    }
}
