#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/KnobComponent.h"

/** The face's one "noise" knob for three noise characters (vinyl, tape, room). "noiseType" picks the character;
    the knob shows and turns that character's level, and a strip under it names the character between two arrows
    that switch it. Switching carries the level over to the new character and silences the other two, so this
    control never leaves more than one character sounding.

    Message thread only: every function below, the constructor and the destructor. */
class NoiseMacroKnob : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    /** Number of noise characters, in the order of "noiseType": vinyl, tape, room. */
    static constexpr int numCharacters = 3;

    explicit NoiseMacroKnob (juce::AudioProcessorValueTreeState& state);
    ~NoiseMacroKnob() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the knob of that character (0 vinyl, 1 tape, 2 room); nothing when it is already shown. */
    void applyType (int index);
    /** Switches to the previous (-1) or next (+1) character, wrapping, carrying the current level over. Nothing
        without the "noiseType" parameter. */
    void stepNoiseType (int direction);
    /** Turns the current character's on/off parameter on when it is off. */
    void switchOnCurrentNoise();
    /** Routes every knob's value readout to the face; a report of the user turning a level first switches the
        current character on. */
    void connectToFace (std::function<void (const juce::String&, const juce::String&, bool)> faceReadout);

    /** The name drawn in the strip, the level and on/off parameter ids and the knob tooltip of a character
        (index clamped to 0..2). */
    static juce::String characterName (int index);
    static juce::String levelParameterId (int index);
    static juce::String onOffParameterId (int index);
    static juce::String knobTooltip (int index);

    int getCurrentType() const noexcept { return currentType; }
    /** The knob of a character (index clamped to 0..2); the face sets their reveal order. */
    KnobComponent& getKnob (int index) noexcept;
    juce::Rectangle<int> getStripRect() const noexcept { return stripRect; }
    juce::Rectangle<int> getLeftArrowRect() const noexcept { return leftArrowRect; }
    juce::Rectangle<int> getRightArrowRect() const noexcept { return rightArrowRect; }
    float getWheelAccumulator() const noexcept { return wheelAccumulator; }
    int getHoverArrow() const noexcept { return hoverArrow; }
    /** The arrows' highlight eases; tests and the gallery drive them with HoverAnimator::advance or jumpTo. */
    HoverAnimator& getLeftHover() noexcept { return leftHover; }
    HoverAnimator& getRightHover() noexcept { return rightHover; }

private:
    juce::AudioProcessorValueTreeState& state;
    KnobComponent vinylKnob, tapeKnob, roomKnob;
    std::unique_ptr<juce::ParameterAttachment> noiseTypeAttachment;
    int currentType = 1;

public:
    /** Order in the face's staggered reveal; -1 = always fully shown. */
    int revealOrder = -1;

private:
    juce::Rectangle<int> stripRect, leftArrowRect, rightArrowRect;

public:
    /** Alpha of the character name at rest; the face sets it per moment character and repaints the strip. */
    float labelAlpha = 0.28f;

private:
    float wheelAccumulator = 0.0f;
    int hoverArrow = 0;
    HoverAnimator leftHover { 0.0f, 120 }, rightHover { 0.0f, 120 };
    juce::Font labelFont;

    KnobComponent* knobs[numCharacters] { &vinylKnob, &tapeKnob, &roomKnob };

    /** Sets a parameter (normalised) with the host notified, inside a change gesture of its own. */
    static void setAsGesture (juce::RangedAudioParameter& parameter, float normalisedValue);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseMacroKnob)
};
