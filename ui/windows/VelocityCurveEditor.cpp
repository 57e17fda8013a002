/*
 * Draws a velocity curve and lets the user edit it: a quadratic Bezier from the plot's bottom-left
 * to its top-right corner, whose control point is the handle held in two parameters. Each
 * ParameterAttachment's callback copies its parameter into handleX or handleY and repaints. Mouse,
 * keys, wheel and the preset menu write back through gestures on those attachments. paint turns
 * the normalised handle into pixels through getPlotArea and toPixels. A drag's gestures are begun
 * in mouseDown and stay open until endDrag runs, from mouseUp or the destructor.
 */
#include "ui/windows/VelocityCurveEditor.h"

#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"

#include <algorithm>
#include <cmath>

// The window sources are compiled in unity batches with the toolkit: these names live in a namespace of their own
// and are always written with it.
namespace velocityUi
{
    // The plot sits 6 px inside the editor; the bottom 18 px hold the in/out readout.
    constexpr float margin = 6.0f;
    // Integer twin of margin, for the integer layout in getPlotArea and the readout columns.
    constexpr int marginInt = 6;
    constexpr int readoutHeight = 18;
    // The words "in" and "out" take at most this much of their column; the number follows.
    constexpr int maxWordWidth = 22;
    constexpr float fontHeight = 10.0f;

    // A press or hover within this distance of the handle takes it.
    constexpr float handleReach = 12.0f;
    // A drag cannot push the control point onto the plot's side edges, where the curve turns into a corner.
    constexpr float dragMinX = 0.01f;
    // These limits apply only to X; Y may reach 0 and 1 in a drag.
    constexpr float dragMaxX = 0.99f;
    // Shift or ctrl drags move the handle a fifth of the pointer's travel.
    constexpr float fineDragDivisor = 5.0f;
    // Keys and wheel: the house step of 0.02 (a tenth of the wheel's, 0.004 for keys, with shift or ctrl).
    constexpr float keyStep = 0.02f;
    constexpr float fineKeyStep = 0.004f;
    constexpr float wheelStep = 0.02f;
    // A fine wheel step is 0.02 × 0.2 = 0.004 per unit of deltaY, the same as a fine key step.
    constexpr float fineWheelFactor = 0.2f;
    // Wheel travel below this is noise from smooth-scrolling devices.
    constexpr float minimumWheelStep = 0.000001f;
    // The straight line: a control point on the diagonal.
    constexpr float straight = 0.5f;

    // Reference diagonal: dashed 3 on, 5 off.
    constexpr float dashOn = 3.0f;
    constexpr float dashOff = 5.0f;
    // Colours are 0xAARRGGBB as juce::Colour reads them; the leading byte is the alpha, so the
    // diagonal's 0x2e is faint.
    constexpr juce::uint32 diagonalColour = 0x2ee3cfa9;
    constexpr float curveThickness = 1.6f;
    constexpr juce::uint32 curveColour = 0xd9e6d9c8;

    // The handle, as the envelope editor draws its handles.
    constexpr float dragHaloRadius = 8.32f;
    constexpr float hoverHaloRadius = 6.76f;
    // The 0xff alpha here is replaced at paint time by withAlpha, using the drag or hover alpha.
    constexpr juce::uint32 haloRgb = 0xffc99e63;
    constexpr float dragHaloAlpha = 0.18f;
    constexpr float hoverHaloAlpha = 0.1f;
    constexpr float dotDiameter = 5.2f;
    constexpr juce::uint32 dotDragColour = 0xffc99e63;
    constexpr juce::uint32 dotHoverColour = 0xffe6d9c8;
    constexpr juce::uint32 dotRestColour = 0xe6e6d9c8;

    constexpr juce::uint32 wordColour = 0x73e3cfa9;
    constexpr juce::uint32 numberActiveColour = 0xffc99e63;
    constexpr juce::uint32 numberRestColour = 0x8ce3cfa9;

    // The velocity scale the readout counts in.
    constexpr float velocityScale = 127.0f;

    // With the control point above the diagonal (y > x) the curve bows upward and soft velocities
    // get more level; below it, less.
    const std::array<VelocityCurveEditor::Preset, 3> presetTable { {
        { "straight", 0.5f, 0.5f },
        { "lift the soft notes", 0.35f, 0.60f },
        { "hold the soft notes back", 0.65f, 0.40f },
    } };

    /** Rounded to the nearest integer, ties to even: 63.5 reads 64, 44.5 reads 44. */
    int roundHalfEven (float value) noexcept
    {
        // std::nearbyint rounds in the current floating-point mode, which is to-nearest with ties
        // to even unless the program changes it.
        return (int) std::nearbyint ((double) value);
    }
} // namespace velocityUi

// Returns a reference to the namespace-scope table, so it stays valid for the program's life.
const std::array<VelocityCurveEditor::Preset, 3>& VelocityCurveEditor::presets() noexcept
{
    return velocityUi::presetTable;
}

VelocityCurveEditor::VelocityCurveEditor (juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      wordFont (sansFont (velocityUi::fontHeight)),
      numberFont (sansFont (velocityUi::fontHeight))
{
    // Needed so the arrow keys reach keyPressed.
    setWantsKeyboardFocus (true);

    // A missing parameter leaves its attachment null and the handle at its 0.5 default; every
    // writer below checks for null.
    if (auto* x = state.getParameter ("velCurveHandleX"))
        attachmentX = std::make_unique<juce::ParameterAttachment> (*x, [this] (float value)
        {
            handleX = value;
            repaint();
        });
    if (auto* y = state.getParameter ("velCurveHandleY"))
        attachmentY = std::make_unique<juce::ParameterAttachment> (*y, [this] (float value)
        {
            handleY = value;
            repaint();
        });

    // The initial update runs each callback once with the parameter's current value, so the first
    // paint shows the stored curve rather than the defaults.
    if (attachmentX != nullptr)
        attachmentX->sendInitialUpdate();
    if (attachmentY != nullptr)
        attachmentY->sendInitialUpdate();
}

// Members are destroyed after this body runs, so the attachments still exist when endDrag uses
// them.
VelocityCurveEditor::~VelocityCurveEditor()
{
    // Gone in the middle of a drag (the window closed under the pointer): the host saw both gestures begin and
    // must see them end, or it keeps the parameters in touch mode.
    endDrag();
}

// Ends the gestures only if a drag began them; a second call finds dragging false and ends
// nothing.
void VelocityCurveEditor::endDrag()
{
    if (dragging)
    {
        if (attachmentX != nullptr)
            attachmentX->endGesture();
        if (attachmentY != nullptr)
            attachmentY->endGesture();
    }
    dragging = false;
}

//==============================================================================
void VelocityCurveEditor::setHandle (float x, float y)
{
    // Both attachments are required, so a preset never moves just one coordinate. handleX and
    // handleY are not set here: they change only when the attachment callbacks report the new
    // values.
    if (attachmentX == nullptr || attachmentY == nullptr)
        return;

    attachmentX->beginGesture();
    attachmentY->beginGesture();
    attachmentX->setValueAsPartOfGesture (x);
    attachmentY->setValueAsPartOfGesture (y);
    attachmentX->endGesture();
    attachmentY->endGesture();
}

void VelocityCurveEditor::resetToStraight()
{
    // The fields are set directly, so the handle shows straight even when an attachment is
    // missing.
    handleX = velocityUi::straight;
    handleY = velocityUi::straight;
    if (attachmentX != nullptr)
        writeAsGesture (*attachmentX, velocityUi::straight);
    if (attachmentY != nullptr)
        writeAsGesture (*attachmentY, velocityUi::straight);
    repaint();
}

// Wraps a single discrete edit (reset, key, wheel) in its own begin, set and end.
void VelocityCurveEditor::writeAsGesture (juce::ParameterAttachment& attachment, float value)
{
    attachment.beginGesture();
    attachment.setValueAsPartOfGesture (value);
    attachment.endGesture();
}

juce::PopupMenu VelocityCurveEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("velocity curve");
    menu.addSeparator();

    // The menu can still be open after the editor is deleted; each item checks this pointer before
    // touching the editor.
    const juce::Component::SafePointer<VelocityCurveEditor> safeThis (this);
    for (const auto& preset : presets())
    {
        const float x = preset.handleX, y = preset.handleY;
        menu.addItem (preset.name, [safeThis, x, y]
        {
            if (auto* editor = safeThis.getComponent())
                editor->setHandle (x, y);
        });
    }
    return menu;
}

void VelocityCurveEditor::showPresetMenu (const juce::MouseEvent& e)
{
    showMenuFrom (*this, buildPresetMenu(), {}, e.getScreenPosition());
}

//==============================================================================
juce::Rectangle<float> VelocityCurveEditor::getPlotArea() const noexcept
{
    // Sizes are clamped at zero for tiny components. For example, 200 × 120 gives w = 188, above =
    // 102, h = 90, and the plot is (6, 6, 188, 90).
    const float w = (float) std::max (getWidth() - 2 * velocityUi::marginInt, 0);
    const int above = std::max (getHeight() - velocityUi::readoutHeight, 0);
    const float h = (float) std::max (above - 2 * velocityUi::marginInt, 0);
    return { velocityUi::margin, velocityUi::margin, w, h };
}

juce::Point<float> VelocityCurveEditor::toPixels (float u, float v) const noexcept
{
    const auto area = getPlotArea();
    // v is flipped because pixel y grows downward. With the plot above, (0.5, 0.5) maps to (6 +
    // 94, 6 + 90 − 45) = (100, 51).
    return { velocityUi::margin + area.getWidth() * u,
             velocityUi::margin + area.getHeight() - area.getHeight() * v };
}

// Inverse of toPixels. Positions outside the plot give values outside 0..1, which callers clamp.
// An empty plot returns the diagonal's midpoint instead of dividing by zero.
juce::Point<float> VelocityCurveEditor::toNormalised (juce::Point<float> position) const noexcept
{
    const auto area = getPlotArea();
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return { velocityUi::straight, velocityUi::straight };
    return { (position.x - velocityUi::margin) / area.getWidth(),
             (velocityUi::margin + area.getHeight() - position.y) / area.getHeight() };
}

juce::Point<float> VelocityCurveEditor::getHandlePosition() const noexcept
{
    return toPixels (handleX, handleY);
}

int VelocityCurveEditor::getReadoutIn() const noexcept
{
    // For example, X 0.35 gives 44.45 and reads 44, while X 0.5 gives 63.5 and reads 64.
    return velocityUi::roundHalfEven (handleX * velocityUi::velocityScale);
}

int VelocityCurveEditor::getReadoutOut() const noexcept
{
    return velocityUi::roundHalfEven (handleY * velocityUi::velocityScale);
}

//==============================================================================
void VelocityCurveEditor::repaintHandleAndReadout()
{
    // Hover and press change only the handle's halo and dot and the readout's colour.
    const float reach = velocityUi::dragHaloRadius + 2.0f;
    // A square 2 px wider than the drag halo on each side, around the handle's current position.
    // Hover and press do not move the handle, so repainting this square is enough.
    const auto halo = juce::Rectangle<float> (reach * 2.0f, reach * 2.0f).withCentre (getHandlePosition());
    repaint (halo.getSmallestIntegerContainer());
    repaint (getLocalBounds().removeFromBottom (velocityUi::readoutHeight));
}

void VelocityCurveEditor::updateHover (juce::Point<float> position)
{
    // The strict < matches mouseDown's >= rejection, so hover and press agree on the boundary.
    const bool near = position.getDistanceFrom (getHandlePosition()) < velocityUi::handleReach;
    // The early return skips the cursor change and repaints on moves that do not cross the
    // boundary.
    if (near == hovered)
        return;
    hovered = near;
    setMouseCursor (near ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaintHandleAndReadout();
}

void VelocityCurveEditor::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.position);
}

void VelocityCurveEditor::mouseExit (const juce::MouseEvent&)
{
    if (! hovered)
        return;
    hovered = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaintHandleAndReadout();
}

void VelocityCurveEditor::mouseDown (const juce::MouseEvent& e)
{
    // The right button opens the menu anywhere on the editor, not only near the handle.
    if (e.mods.isRightButtonDown())
    {
        showPresetMenu (e);
        return;
    }

    // A press away from the handle does nothing; clicking the plot does not move the handle there.
    if (e.position.getDistanceFrom (getHandlePosition()) >= velocityUi::handleReach)
        return;

    if (e.mods.isAltDown())
    {
        resetToStraight();
        return;
    }

    // The press position and handle are recorded so a fine drag can measure travel from them.
    dragging = true;
    if (attachmentX != nullptr)
        attachmentX->beginGesture();
    if (attachmentY != nullptr)
        attachmentY->beginGesture();
    mouseDownX = e.position.x;
    mouseDownY = e.position.y;
    handleXAtMouseDown = handleX;
    handleYAtMouseDown = handleY;
    repaintHandleAndReadout();
}

void VelocityCurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    const auto area = getPlotArea();
    // toNormalised returns the same midpoint for every position on an empty plot, so the fine
    // branch adds nothing there.
    const bool empty = area.getWidth() <= 0.0f || area.getHeight() <= 0.0f;
    const auto now = toNormalised (e.position);
    float x, y;

    if (e.mods.isShiftDown() || e.mods.isCtrlDown())
    {
        const auto start = toNormalised ({ mouseDownX, mouseDownY });
        // Fine drags add a fifth of the pointer's normalised travel. On a 188 px plot, 47 px to
        // the right is 0.25, which moves X by 0.05.
        x = handleXAtMouseDown + (empty ? 0.0f : (now.x - start.x) / velocityUi::fineDragDivisor);
        y = handleYAtMouseDown + (empty ? 0.0f : (now.y - start.y) / velocityUi::fineDragDivisor);
    }
    else
    {
        // A plain drag puts the handle under the pointer, so a press slightly off the dot makes it
        // jump by that offset.
        x = now.x;
        y = now.y;
    }

    handleX = juce::jlimit (velocityUi::dragMinX, velocityUi::dragMaxX, x);
    handleY = juce::jlimit (0.0f, 1.0f, y);
    if (attachmentX != nullptr)
        attachmentX->setValueAsPartOfGesture (handleX);
    if (attachmentY != nullptr)
        attachmentY->setValueAsPartOfGesture (handleY);
    // The whole curve changes shape, so the entire component is repainted.
    repaint();
}

void VelocityCurveEditor::mouseUp (const juce::MouseEvent&)
{
    // The hover state is left as it is; only the drag halo and readout colour need redrawing.
    endDrag();
    repaintHandleAndReadout();
}

void VelocityCurveEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    // Unlike the alt-click, a double-click resets from anywhere on the editor.
    resetToStraight();
}

void VelocityCurveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel moves only Y, and only while the pointer is over the handle and no drag is open.
    if (! hovered || dragging || attachmentY == nullptr)
        return;

    // For example, deltaY 0.1 gives a step of 0.002, or 0.0004 with shift or ctrl. Positive deltaY
    // raises the handle.
    const float step = wheel.deltaY * velocityUi::wheelStep
                     * ((e.mods.isShiftDown() || e.mods.isCtrlDown()) ? velocityUi::fineWheelFactor : 1.0f);
    if (std::abs (step) < velocityUi::minimumWheelStep)
        return;

    handleY = juce::jlimit (0.0f, 1.0f, handleY + step);
    writeAsGesture (*attachmentY, handleY);
    repaint();
}

bool VelocityCurveEditor::keyPressed (const juce::KeyPress& key)
{
    // Returning false leaves the key unconsumed, so it passes on to other handlers.
    if (dragging)
        return false;

    const int code = key.getKeyCode();
    const bool horizontal = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    const bool vertical = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;
    if (! horizontal && ! vertical)
        return false;

    // Left and right edit X; up and down edit Y.
    auto* attachment = horizontal ? attachmentX.get() : attachmentY.get();
    if (attachment == nullptr)
        return false;

    const auto mods = key.getModifiers();
    const float size = (mods.isShiftDown() || mods.isCtrlDown()) ? velocityUi::fineKeyStep : velocityUi::keyStep;
    // For example, right arrow with shift gives +0.004, and down arrow alone gives −0.02.
    const float step = (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey) ? size : -size;

    // Keys may reach the plot's edges (X = 0 or 1), which a drag stops short of.
    float& value = horizontal ? handleX : handleY;
    value = juce::jlimit (0.0f, 1.0f, value + step);
    writeAsGesture (*attachment, value);
    repaint();
    return true;
}

// Nothing is cached: getPlotArea is recomputed from the current size on every use.
void VelocityCurveEditor::resized() {}

//==============================================================================
void VelocityCurveEditor::paint (juce::Graphics& g)
{
    const auto area = getPlotArea();
    const float w = area.getWidth(), h = area.getHeight();
    // The two corners are the curve's fixed ends, (0, 0) and (1, 1) in normalised terms.
    const juce::Point<float> bottomLeft { velocityUi::margin, velocityUi::margin + h };
    const juce::Point<float> topRight { velocityUi::margin + w, velocityUi::margin };

    // 1. The straight line for reference, dashed.
    {
        juce::Path diagonal;
        diagonal.startNewSubPath (bottomLeft);
        diagonal.lineTo (topRight);
        const float dashes[] { velocityUi::dashOn, velocityUi::dashOff };
        juce::Path dashed;
        // createDashedStroke yields the dashes' outline, which is why the result is filled rather
        // than stroked.
        juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, diagonal, dashes, 2);
        g.setColour (juce::Colour (velocityUi::diagonalColour));
        g.fillPath (dashed);
    }

    // 2. The curve, with the handle as its control point.
    const auto handle = getHandlePosition();
    // Kept as a member so getCurvePath returns what was last painted.
    curvePath.clear();
    curvePath.startNewSubPath (bottomLeft);
    // The curve bends toward the handle but passes through it only when the handle is on the
    // diagonal, where the curve becomes the straight line.
    curvePath.quadraticTo (handle, topRight);
    g.setColour (juce::Colour (velocityUi::curveColour));
    g.strokePath (curvePath, juce::PathStrokeType (velocityUi::curveThickness, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));

    // 3. The handle.
    if (dragging || hovered)
    {
        // The halo is larger and stronger while dragging than while hovering.
        const float radius = dragging ? velocityUi::dragHaloRadius : velocityUi::hoverHaloRadius;
        g.setColour (juce::Colour (velocityUi::haloRgb)
                         .withAlpha (dragging ? velocityUi::dragHaloAlpha : velocityUi::hoverHaloAlpha));
        g.fillEllipse (handle.x - radius, handle.y - radius, radius * 2.0f, radius * 2.0f);
    }
    // Priority is drag, then hover, then rest.
    g.setColour (juce::Colour (dragging ? velocityUi::dotDragColour
                                        : hovered ? velocityUi::dotHoverColour : velocityUi::dotRestColour));
    const float r = velocityUi::dotDiameter * 0.5f;
    g.fillEllipse (handle.x - r, handle.y - r, velocityUi::dotDiameter, velocityUi::dotDiameter);

    // 4. The readout: "in" and "out" with the handle on the 0..127 scale.
    const int column = std::max (1, juce::roundToInt (w) / 2);
    const int wordWidth = std::min (column, velocityUi::maxWordWidth);
    const int top = getHeight() - velocityUi::readoutHeight;
    const juce::Colour numberColour (dragging || hovered ? velocityUi::numberActiveColour
                                                         : velocityUi::numberRestColour);
    const char* words[] { "in", "out" };
    const int numbers[] { getReadoutIn(), getReadoutOut() };
    for (int i = 0; i < 2; ++i)
    {
        // The columns start at x = 6 and, in the example above, at x = 100.
        const int left = velocityUi::marginInt + i * column;
        g.setFont (wordFont);
        g.setColour (juce::Colour (velocityUi::wordColour));
        g.drawText (words[i], left, top, wordWidth, velocityUi::readoutHeight, juce::Justification::centredLeft,
                    false);
        g.setFont (numberFont);
        g.setColour (numberColour);
        g.drawText (juce::String (numbers[i]), left + wordWidth, top, column - wordWidth, velocityUi::readoutHeight,
                    juce::Justification::centredLeft, false);
    }
}
