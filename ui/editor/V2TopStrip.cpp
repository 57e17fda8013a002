#include "ui/editor/V2TopStrip.h"

#include "processor/PresetManager.h"
#include "ui/editor/Readouts.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/ParameterGestures.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueText.h"

#include <cmath>

namespace topstrip_detail
{
    const juce::String masterGainId { "masterGain" };
    const juce::String readoutName { "out" };

    // Fader: a double click (or alt-click) returns it to unity gain.
    constexpr double faderResetDecibels = 0.0;
    // Velocity-mode settings, used only while the user holds shift to swap modes.
    constexpr double faderVelocitySensitivity = 0.2;
    constexpr int faderVelocityThreshold = 1;
    constexpr double faderVelocityOffset = 0.0;
    // The undo and redo icons fill most of their 28 px squares.
    constexpr float undoIconScale = 0.92f;

    // Master output layout (200 x 95 in the strip).
    constexpr int buttonsWidth = 59;            // two 28 px buttons and a 3 px gap
    constexpr int buttonSize = 28;
    constexpr int buttonsGap = 18;              // between the fader block and the buttons
    constexpr int maxFaderWidth = 130;
    constexpr int blockHeight = 29;             // 14 px fader row, 6 px gap, 9 px meter
    constexpr int faderAboveBlock = 7;          // the 28 px fader is centred on the block's 14 px fader row
    constexpr int faderHeight = 28;
    constexpr int meterBelowBlockTop = 20;
    constexpr float meterHeight = 9.0f;

    // Meter rows: 3 px bars 6 px apart, their tracks centred on each bar's middle.
    constexpr float meterBarThickness = 3.0f;
    constexpr float secondRowOffset = 6.0f;
    constexpr float trackCentreOffset = 1.5f;
    constexpr float capWidth = 2.0f;
    constexpr float meterFloorDb = -60.0f;      // the meter spans -60..0 dB
    constexpr float silentLevel = 1.0e-4f;      // -80 dB: nothing is drawn
    constexpr float shortestBar = 0.5f;         // shorter bars would be invisible smudges
    constexpr float capRedAbove = 0.89f;        // about -1 dB: close to clipping
    const juce::Colour meterTrackFallback = palette::creamAt (0x21);
    const juce::Colour meterBarColour = palette::creamAt (0x8c);
    const juce::Colour capHotColour { 0xffb83a2a };
    const juce::Colour& capColour = palette::amber;

    // Strip layout (1134 x 95 at the design size).
    constexpr float wordmarkHeight = 34.0f;
    constexpr float makerHeight = 10.0f;
    constexpr float wordmarkImageHeight = 58.0f; // the opaque part of the wordmark image is drawn this high
    constexpr int wordmarkLeft = 32;
    constexpr int wordmarkAreaExtra = 64;       // space kept after the wordmark
    constexpr int rightMargin = 32;
    constexpr int masterOutWidth = 200;
    constexpr int makerBelowBaseline = 4;
    constexpr int ruleInset = 32;
    constexpr float ruleCentreFromBottom = 1.5f;
    constexpr float fallbackRuleHeight = 3.0f;
    constexpr int fallbackRuleSeed = 2101;
    const juce::Colour makerColour = palette::creamAt (0x8c);

    std::unique_ptr<IconButton> makeIconButton (juce::Image image, const juce::String& name)
    {
        auto button = std::make_unique<IconButton> (std::move (image), name);
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return button;
    }

    /** The size the wordmark image is drawn at for a context with that physical scale, in device pixels. */
    juce::Point<int> physicalSize (const juce::Image& image, float designScale, float pixelScale)
    {
        return { juce::jmax (1, juce::roundToInt ((float) image.getWidth() * designScale * pixelScale)),
                 juce::jmax (1, juce::roundToInt ((float) image.getHeight() * designScale * pixelScale)) };
    }
}

//==============================================================================
MasterOutControl::MasterOutControl (juce::AudioProcessorValueTreeState& parameterState, juce::UndoManager* undo)
    : state (parameterState), undoManager (undo)
{
    using namespace topstrip_detail;
    setComponentID ("masterOut");

    fader.setComponentID ("fader");
    fader.setSliderStyle (juce::Slider::LinearHorizontal);
    fader.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    fader.getProperties().set ("master_fader", true);
    addAndMakeVisible (fader);
    fader.setDoubleClickReturnValue (true, faderResetDecibels);
    // Shift swaps to the fine (velocity) drag, as shift makes the knobs and faders fine; JUCE's default would be
    // ctrl or alt, and alt-click already resets the fader.
    fader.setVelocityModeParameters (faderVelocitySensitivity, faderVelocityThreshold, faderVelocityOffset, true,
                                     juce::ModifierKeys::shiftModifier);

    // Bound without the undo manager: the attachment would open a transaction at every drag start, the double
    // click's included, so that a reset after the first press's jump became two undo steps. The control opens
    // them itself (beginFaderGesture).
    if (auto* parameter = state.getParameter (masterGainId))
        faderAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, fader, nullptr);

    fader.onDragStart = [this]
    {
        beginFaderGesture();
        showValue (true);
    };
    fader.onValueChange = [this]
    {
        if (fader.isMouseOver (true))
            showValue (fader.isMouseButtonDown (true));
    };
    fader.onDragEnd = [this]
    {
        endFaderGesture();
        if (onValueReadout && ! fader.isMouseOverOrDragging (true))
            onValueReadout (readoutName, {}, false);
    };

    fader.addMouseListener (this, false);

    // Their artwork arrives at the first paint (takeButtonIcons).
    undoButton = makeIconButton ({}, "undo");
    redoButton = makeIconButton ({}, "redo");
    undoButton->setComponentID ("undoButton");
    redoButton->setComponentID ("redoButton");
    undoButton->iconScale = undoIconScale;
    redoButton->iconScale = undoIconScale;

    undoButton->setTooltip ("undo (ctrl+z)");
    redoButton->setTooltip ("redo (ctrl+shift+z)");
    fader.setTooltip ("master output gain");

    undoButton->onClick = [this]
    {
        if (undoManager != nullptr)
            undoManager->undo();
        updateUndoButtons();
    };
    redoButton->onClick = [this]
    {
        if (undoManager != nullptr)
            undoManager->redo();
        updateUndoButtons();
    };
    addAndMakeVisible (*undoButton);
    addAndMakeVisible (*redoButton);
}

MasterOutControl::~MasterOutControl()
{
    fader.removeMouseListener (this);
    // A drag still running when the face goes keeps its values in its own transaction.
    if (fader.isMouseButtonDown (true))
        recordGestureForUndo (state);
}

//==============================================================================
bool MasterOutControl::continuesMultipleClick() const
{
    // The second press of a double click and the double click itself continue the first press's gesture, so that
    // undoing the reset brings back the value from before the first press (each press moves the fader to the
    // pointer first). A press counts as part of a multiple click only on the same component, and only when it
    // came soon after the one before: a later wheel step starts its own gesture.
    const auto now = juce::Time::getCurrentTime();
    const auto window = juce::RelativeTime::milliseconds (2 * juce::MouseEvent::getDoubleClickTimeout());

    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.getNumberOfMultipleClicks() >= 2 && source.getComponentUnderMouse() == &fader
            && now - source.getLastMouseDownTime() < window)
            return true;

    return false;
}

void MasterOutControl::beginFaderGesture()
{
    if (undoManager != nullptr && ! continuesMultipleClick())
        undoManager->beginNewTransaction();
}

void MasterOutControl::endFaderGesture()
{
    // The parameter state copies values into its tree (where the undo manager records them) on its own timer;
    // copy now, so the gesture's last values land in its own transaction.
    recordGestureForUndo (state);
}

//==============================================================================
bool MasterOutControl::setLevels (float left, float right)
{
    const bool leftMoved = readouts::advanceMeter (peakLeft, holdLeft, left, readouts::masterMeterHoldTicks);
    const bool rightMoved = readouts::advanceMeter (peakRight, holdRight, right, readouts::masterMeterHoldTicks);
    if (! (leftMoved || rightMoved))
        return false;

    if (auto area = meterRepaintArea(); ! area.isEmpty())
        repaint (area);
    return true;
}

juce::Rectangle<int> MasterOutControl::meterRepaintArea() const
{
    // The caps reach 2 px past the end of a full bar.
    return meterArea.withWidth (meterArea.getWidth() + topstrip_detail::capWidth)
        .getSmallestIntegerContainer()
        .expanded (1)
        .getIntersection (getLocalBounds());
}

void MasterOutControl::updateUndoButtons()
{
    const bool canUndo = undoManager != nullptr && undoManager->canUndo();
    const bool canRedo = undoManager != nullptr && undoManager->canRedo();
    if (undoButton->isEnabled() != canUndo)
        undoButton->setEnabled (canUndo);
    if (redoButton->isEnabled() != canRedo)
        redoButton->setEnabled (canRedo);
}

void MasterOutControl::showValue (bool active)
{
    if (! onValueReadout)
        return;

    auto* parameter = state.getParameter (topstrip_detail::masterGainId);
    if (parameter == nullptr)
        return;

    const float normalised = parameter->convertTo0to1 ((float) fader.getValue());
    onValueReadout (topstrip_detail::readoutName, formatParameterValue (*parameter, normalised), active);
}

//==============================================================================
juce::Colour MasterOutControl::meterCapColour (float level)
{
    return level > topstrip_detail::capRedAbove ? topstrip_detail::capHotColour : topstrip_detail::capColour;
}

float MasterOutControl::meterBarLength (float level, float rowWidth)
{
    using namespace topstrip_detail;
    if (! (level > silentLevel))
        return 0.0f;
    const float f = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (level) - meterFloorDb) / -meterFloorDb);
    return f * rowWidth;
}

void MasterOutControl::mouseEnter (const juce::MouseEvent&)
{
    showValue (false);
}

void MasterOutControl::mouseExit (const juce::MouseEvent&)
{
    if (onValueReadout && ! fader.isMouseButtonDown (true))
        onValueReadout (topstrip_detail::readoutName, {}, false);
}

void MasterOutControl::takeButtonIcons()
{
    // Decoded in the background from the editor's start (a tenth of a second on the message thread for the first
    // editor of a process); by the first frame it is normally there, otherwise this waits for it.
    if (buttonIconsTaken)
        return;
    buttonIconsTaken = true;
    undoButton->icon = getButtonIcon (ButtonIcon::undo);
    redoButton->icon = getButtonIcon (ButtonIcon::redo);
}

void MasterOutControl::paint (juce::Graphics& g)
{
    using namespace topstrip_detail;
    // Before the buttons, which are painted after their parent.
    takeButtonIcons();
    if (meterArea.isEmpty())
        return;

    const float x = meterArea.getX(), y = meterArea.getY(), w = meterArea.getWidth();

    struct Row
    {
        int trackPart;
        float top;
        float level;
    };
    const Row rows[] = { { UiImagePart::meterTrackTop, y, peakLeft },
                         { UiImagePart::meterTrackBottom, y + secondRowOffset, peakRight } };

    for (const auto& row : rows)
    {
        if (! drawUiImagePart (g, uiA2MeterTracks, x, w, row.top + trackCentreOffset, palette::cream, row.trackPart))
        {
            g.setColour (meterTrackFallback);
            g.fillRect (juce::Rectangle<float> (x, row.top + 1.0f, w, 1.0f));
        }

        const float length = meterBarLength (row.level, w);
        if (length < shortestBar)
            continue;

        g.setColour (meterBarColour);
        g.fillRect (juce::Rectangle<float> (x, row.top, length, meterBarThickness));
        g.setColour (meterCapColour (row.level));
        g.fillRect (juce::Rectangle<float> (x + length, row.top, capWidth, meterBarThickness));
    }
}

void MasterOutControl::resized()
{
    using namespace topstrip_detail;
    auto area = getLocalBounds();
    const int w = area.getWidth(), h = area.getHeight();

    auto buttons = area.removeFromRight (juce::jmin (w, buttonsWidth));
    const int buttonY = (h - buttonSize) / 2;
    undoButton->setBounds (buttons.getX(), buttonY, juce::jmin (buttonSize, buttons.getWidth()), buttonSize);
    const int redoX = juce::jmax (buttons.getX(), buttons.getRight() - buttonSize);
    redoButton->setBounds (redoX, buttonY, juce::jmin (buttonSize, buttons.getRight() - redoX), buttonSize);

    area.removeFromRight (juce::jmin (area.getWidth(), buttonsGap));
    const int m = juce::jmin (area.getWidth(), maxFaderWidth);
    const int blockTop = (h - blockHeight) / 2;
    fader.setBounds (0, blockTop - faderAboveBlock, m, faderHeight);
    meterArea = { 0.0f, (float) (blockTop + meterBelowBlockTop), (float) m, meterHeight };
}

//==============================================================================
V2TopStrip::V2TopStrip (juce::AudioProcessorValueTreeState& state, PresetManager& presets, juce::UndoManager* undo)
    : momentStrip (presets),
      masterOut (state, undo),
      wordmarkFont (serifBoldFont (topstrip_detail::wordmarkHeight)),
      makerFont (sansFont (topstrip_detail::makerHeight)),
      wordmarkTextWidth ((int) std::ceil (stringWidth (wordmarkFont, "kelvo")))
{
    setComponentID ("topStrip");
    momentStrip.setComponentID ("momentStrip");
    masterOut.setComponentID ("masterOut");
    addAndMakeVisible (momentStrip);
    addAndMakeVisible (masterOut);
}

V2TopStrip::~V2TopStrip() = default;

int V2TopStrip::wordmarkAreaWidth() const
{
    using namespace topstrip_detail;
    int width = wordmarkTextWidth;
    if (const auto* wordmark = getUiImage (uiWordmark); wordmark != nullptr && ! wordmark->opaqueArea.isEmpty())
        width = juce::roundToInt ((float) wordmark->opaqueArea.getWidth() * wordmarkImageHeight
                                  / (float) wordmark->opaqueArea.getHeight());
    return width + wordmarkAreaExtra;
}

void V2TopStrip::resized()
{
    using namespace topstrip_detail;
    auto area = getLocalBounds();
    const int w = area.getWidth(), h = area.getHeight();

    const int left = juce::jmin (w, wordmarkAreaWidth());
    area.removeFromLeft (left);
    area.removeFromRight (juce::jmin (area.getWidth(), rightMargin));
    masterOut.setBounds (area.removeFromRight (juce::jmin (area.getWidth(), masterOutWidth)).withY (0).withHeight (h));

    const int centre = w / 2;
    const int half = juce::jmax (0, juce::jmin (centre - left, area.getRight() - centre));
    momentStrip.setBounds (centre - half, 0, 2 * half, h);
}

void V2TopStrip::paint (juce::Graphics& g)
{
    using namespace topstrip_detail;
    const int w = getWidth(), h = getHeight();

    const auto* wordmark = getUiImage (uiWordmark);
    if (wordmark != nullptr && ! wordmark->opaqueArea.isEmpty())
    {
        const auto& image = wordmark->image;
        const auto opaque = wordmark->opaqueArea.toFloat();
        const float d = wordmarkImageHeight / opaque.getHeight();
        const auto wanted = physicalSize (image, d, g.getInternalContext().getPhysicalPixelScaleFactor());
        if (wordmarkCache.getWidth() != wanted.x || wordmarkCache.getHeight() != wanted.y)
            wordmarkCache = downscaleImage (image, wanted.x, wanted.y);

        const juce::Rectangle<float> target (
            std::floor ((float) wordmarkLeft - opaque.getX() * d),
            std::floor ((float) h / 2.0f - (opaque.getHeight() / 2.0f + opaque.getY()) * d),
            (float) image.getWidth() * d, (float) image.getHeight() * d);

        if (wordmarkCache.isValid() && ! g.isClipEmpty())
        {
            g.setColour (palette::lightCream);
            g.drawImage (wordmarkCache, target, juce::RectanglePlacement::stretchToFit, true);
        }
    }
    else
    {
        const float ascent = wordmarkFont.getAscent();
        const float makerTextHeight = makerFont.getHeight();
        const float baseline = ascent + ((float) h - ascent - makerTextHeight) / 2.0f;

        g.setFont (wordmarkFont);
        g.setColour (palette::lightCream);
        g.drawSingleLineText ("kelvo", wordmarkLeft, juce::roundToInt (baseline));

        g.setFont (makerFont);
        g.setColour (makerColour);
        g.drawText ("by sallowen", wordmarkLeft, (int) (baseline + (float) makerBelowBaseline), wordmarkTextWidth,
                    juce::roundToInt (makerTextHeight), juce::Justification::centredTop, false);
    }

    if (! drawUiImagePart (g, uiA1Rule, (float) ruleInset, (float) (w - 2 * ruleInset),
                           (float) h - ruleCentreFromBottom, palette::lightCream, UiImagePart::whole))
    {
        drawInkRule (g, { 0.0f, (float) h - fallbackRuleHeight, (float) w, fallbackRuleHeight }, fallbackRuleSeed);
    }
}
