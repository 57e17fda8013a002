/*
 * Switches one noise control between three characters, each with its own level parameter, on/off
 * parameter and knob. The knobs are stacked in the same bounds, and only the current character's
 * knob is visible. The noiseType parameter, through its attachment, decides which knob shows. The
 * arrows, strip clicks and wheel all go through stepNoiseType, which moves the current level to
 * the next character, zeroes the others and writes the new type. connectToFace forwards each
 * knob's readouts and turns the shown character on whenever its knob reports activity.
 */
#include "ui/windows/NoiseMacroKnob.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/ParameterGestures.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"

#include <cmath>

// Built in unity batches with the toolkit and the other windows: constants live in their own namespace.
namespace noiseKnobStyle
{
    /** The name strip under the knob: 18 px, or the whole height of a shorter component. */
    constexpr int stripHeight = 18;
    /** Each arrow's click area is a third of the width, never narrower than a comfortable 28 px. */
    constexpr int minArrowWidth = 28;
    constexpr int arrowIconSize = 10;
    constexpr float labelFontHeight = 12.5f;
    /** One wheel notch (deltaY 0.25 on most mice) switches one character; finer wheels collect up to it. */
    constexpr float wheelStep = 0.25f;
    /** A level change smaller than this is not written again: it would only add a host notification. */
    constexpr float levelTolerance = 0.0001f;
    /** A level this low counts as silent: switching to a character with it does not turn that character on. */
    constexpr float audibleLevel = 0.001f;
    /** The character names fade in with the value texts when the face reveals. */
    constexpr int nameRevealOrder = 20;

    const juce::Colour arrowRestColour { 0x8ce3cfa9 };
    const juce::Colour nameHoverColour { 0x8ce3cfa9 };

    struct Character
    {
        const char* name;
        const char* level;
        const char* onOff;
        const char* tooltip;
    };

    const Character characters[] = {
        { "vinyl", "lofiHiss", "lofiOn", "vinyl noise: the record's surface - crackle, dust and rumble" },
        { "tape", "tapeNoise", "tapeNoiseOn", "cassette hiss - bright, and breathing slowly like real tape" },
        { "room", "ambientNoise", "ambientNoiseOn", "room air: the noise floor of the space the piano sits in" },
    };

    // An index out of range falls back to the nearest character, so -1 gives vinyl and 5 gives
    // room.
    const Character& character (int index) { return characters[juce::jlimit (0, 2, index)]; }
} // namespace noiseKnobStyle

//==============================================================================
NoiseMacroKnob::NoiseMacroKnob (juce::AudioProcessorValueTreeState& s)
    : state (s),
      vinylKnob (s, levelParameterId (0), "noise", knobTooltip (0)),
      tapeKnob (s, levelParameterId (1), "noise", knobTooltip (1)),
      roomKnob (s, levelParameterId (2), "noise", knobTooltip (2))
{
    vinylKnob.setComponentID ("vinylKnob");
    tapeKnob.setComponentID ("tapeKnob");
    roomKnob.setComponentID ("roomKnob");
    // The knobs start hidden; applyType shows the current one.
    for (auto* knob : knobs)
        addChildComponent (*knob);

    setTooltip ("noise character: vinyl / tape / room - click the arrows or scroll to switch");

    labelFont = sansFont (noiseKnobStyle::labelFontHeight);
    leftHover.onChange = [this] { repaint (stripRect); };
    rightHover.onChange = [this] { repaint (stripRect); };

    // Without a noiseType parameter there is no attachment: the default character shows and
    // stepNoiseType does nothing.
    if (auto* noiseType = state.getParameter ("noiseType"))
    {
        noiseTypeAttachment = std::make_unique<juce::ParameterAttachment> (
            *noiseType,
            [this] (float value) { applyType (juce::jlimit (0, 2, juce::roundToInt (value))); },
            state.undoManager);
        // The initial update runs applyType with the parameter's current value, so the right knob
        // is visible before the first paint.
        noiseTypeAttachment->sendInitialUpdate();
    }
    else
    {
        applyType (currentType);
    }
}

NoiseMacroKnob::~NoiseMacroKnob()
{
    leftHover.onChange = nullptr;
    rightHover.onChange = nullptr;
    for (auto* knob : knobs)
        knob->onValueReadout = nullptr;
}

//==============================================================================
juce::String NoiseMacroKnob::characterName (int index) { return noiseKnobStyle::character (index).name; }
juce::String NoiseMacroKnob::levelParameterId (int index) { return noiseKnobStyle::character (index).level; }
juce::String NoiseMacroKnob::onOffParameterId (int index) { return noiseKnobStyle::character (index).onOff; }
juce::String NoiseMacroKnob::knobTooltip (int index) { return noiseKnobStyle::character (index).tooltip; }

KnobComponent& NoiseMacroKnob::getKnob (int index) noexcept
{
    return *knobs[juce::jlimit (0, numCharacters - 1, index)];
}

void NoiseMacroKnob::setAsGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

//==============================================================================
void NoiseMacroKnob::applyType (int index)
{
    index = juce::jlimit (0, numCharacters - 1, index);
    // The visibility test lets the first call show a knob even when the index equals the starting
    // currentType, since every knob begins hidden.
    if (index == currentType && knobs[index]->isVisible())
        return;

    currentType = index;
    for (int i = 0; i < numCharacters; ++i)
        knobs[i]->setVisible (i == index);
    repaint (stripRect);
}

void NoiseMacroKnob::stepNoiseType (int direction)
{
    if (noiseTypeAttachment == nullptr)
        return;

    auto* levelParameter = state.getParameter (levelParameterId (currentType));
    // Levels are handled as normalised 0..1 values and are written back the same way.
    const float level = levelParameter != nullptr ? levelParameter->getValue() : 0.0f;
    // The sum stays positive for either direction. From vinyl (0), a step of -1 gives (0 - 1 + 3)
    // % 3 = 2, room; from room, a step of 1 gives 0.
    const int next = (currentType + direction % numCharacters + numCharacters) % numCharacters;

    // The whole switch (levels moved, character, switch turned on) is one undo step: the values reach the undo
    // manager only when the state copies them into its tree, which happens once, at the end.
    if (state.undoManager != nullptr)
        state.undoManager->beginNewTransaction();

    for (int i = 0; i < numCharacters; ++i)
    {
        // The level moves with the character: vinyl at 0.4 stepping forward leaves tape at 0.4 and
        // both vinyl and room at 0.
        const float target = i == next ? level : 0.0f;
        if (auto* p = state.getParameter (levelParameterId (i)))
            if (std::abs (p->getValue() - target) > noiseKnobStyle::levelTolerance)
                setAsGesture (*p, target);
    }

    // The attachment's callback selects the new character at once.
    noiseTypeAttachment->setValueAsCompleteGesture ((float) next);

    // Switching with a silent level leaves the new character's on/off switch as it was.
    if (level > noiseKnobStyle::audibleLevel)
        switchOnCurrentNoise();

    recordGestureForUndo (state);
}

void NoiseMacroKnob::switchOnCurrentNoise()
{
    // A normalised value under 0.5 is the switch's off state; a switch that is already on is not
    // written again.
    if (auto* onOff = state.getParameter (onOffParameterId (currentType)))
        if (onOff->getValue() < 0.5f)
            setAsGesture (*onOff, 1.0f);
}

void NoiseMacroKnob::connectToFace (std::function<void (const juce::String&, const juce::String&, bool)> faceReadout)
{
    for (auto* knob : knobs)
        knob->onValueReadout = [this, faceReadout] (const juce::String& name, const juce::String& text, bool active)
        {
            // Any active readout turns on the character that is shown at that moment, before the
            // readout is passed to the face.
            if (active)
                switchOnCurrentNoise();
            if (faceReadout != nullptr)
                faceReadout (name, text, active);
        };
}

//==============================================================================
void NoiseMacroKnob::resized()
{
    const int W = getWidth(), H = getHeight();
    const int stripH = juce::jmin (H, noiseKnobStyle::stripHeight);
    stripRect = { 0, H - stripH, W, stripH };
    for (auto* knob : knobs)
        knob->setBounds (0, 0, W, H - stripH);

    // Each arrow takes a third of the width but at least 28 px, so at W 120 each is 40 wide. Below
    // 56 px the arrows overlap, and mouseDown favours the left one.
    const int arrowW = juce::jmax (noiseKnobStyle::minArrowWidth, W / 3);
    leftArrowRect = { 0, stripRect.getY(), arrowW, stripRect.getHeight() };
    rightArrowRect = { W - arrowW, stripRect.getY(), arrowW, stripRect.getHeight() };
}

void NoiseMacroKnob::paint (juce::Graphics& g)
{
    const float A = revealAlpha (revealOrder);
    // The arrows follow the component's own reveal order and the name fades in with the value
    // texts at order 20. When revealOrder is negative, the name gets -1 as well.
    const float B = revealAlpha (revealOrder >= 0 ? noiseKnobStyle::nameRevealOrder : -1);

    g.setFont (labelFont);

    auto arrowColour = [A] (float hoverValue)
    {
        const auto c = noiseKnobStyle::arrowRestColour.interpolatedWith (palette::lightCream, hoverValue);
        // The reveal scales the colour's own alpha, so a fading arrow never exceeds its rest or
        // hover alpha.
        return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) c.getAlpha() * A)));
    };
    drawIcon (g, iconPrevious, leftArrowRect.toFloat(), noiseKnobStyle::arrowIconSize, arrowColour (leftHover.value),
              0.0f);
    drawIcon (g, iconNext, rightArrowRect.toFloat(), noiseKnobStyle::arrowIconSize, arrowColour (rightHover.value),
              0.0f);

    const auto rest = palette::cream.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (labelAlpha * 255.0f)));
    // The name brightens with whichever arrow is hovered more.
    const auto name = rest.interpolatedWith (noiseKnobStyle::nameHoverColour, juce::jmax (leftHover.value, rightHover.value));
    g.setColour (name.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) name.getAlpha() * B))));
    g.drawText (characterName (currentType), stripRect, juce::Justification::centred, false);
}

//==============================================================================
void NoiseMacroKnob::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (leftArrowRect.contains (p))
        stepNoiseType (-1);
    else if (rightArrowRect.contains (p))
        stepNoiseType (1);
    else if (stripRect.contains (p))
        stepNoiseType (p.x < stripRect.getX() + stripRect.getWidth() / 2 ? -1 : 1);
}

void NoiseMacroKnob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The accumulator keeps leftovers between events: a deltaY of 0.6 makes two forward steps and
    // keeps 0.1. A reversed wheel has its sign flipped first.
    wheelAccumulator += wheel.isReversed ? -wheel.deltaY : wheel.deltaY;

    while (wheelAccumulator >= noiseKnobStyle::wheelStep)
    {
        stepNoiseType (1);
        wheelAccumulator -= noiseKnobStyle::wheelStep;
    }
    while (wheelAccumulator <= -noiseKnobStyle::wheelStep)
    {
        stepNoiseType (-1);
        wheelAccumulator += noiseKnobStyle::wheelStep;
    }
}

void NoiseMacroKnob::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int hovered = leftArrowRect.contains (p) ? -1 : rightArrowRect.contains (p) ? 1 : 0;
    // The cursor and animators change only when the hovered arrow changes. The middle of the strip
    // keeps the normal cursor, although clicks there also step.
    if (hovered == hoverArrow)
        return;

    hoverArrow = hovered;
    setMouseCursor (hovered != 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    leftHover.setTarget (hovered == -1 ? 1.0f : 0.0f);
    rightHover.setTarget (hovered == 1 ? 1.0f : 0.0f);
}

void NoiseMacroKnob::mouseExit (const juce::MouseEvent&)
{
    if (hoverArrow == 0)
        return;
    hoverArrow = 0;
    leftHover.setTarget (0.0f);
    rightHover.setTarget (0.0f);
}
