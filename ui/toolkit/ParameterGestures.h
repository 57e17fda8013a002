#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** What the toolkit's controls share about changing a parameter as the user does. Message thread. */

/** Records a finished gesture in its own undo transaction. The parameter state copies parameter values into its
    tree (where the undo manager records them) only on its own timer, up to half a second later: without this,
    two quick gestures of the user's (a wheel step, then a reset) would become one undo step, or a gesture would
    land in the next one's transaction. Copying the state is the one public way to make it copy now. */
void recordGestureForUndo (juce::AudioProcessorValueTreeState& state);

/** The value (in the parameter's own range) that a key or wheel step of `normalisedStep` leads to from
    `current` (also in its range): clamped to the range and snapped to its interval. A step finer than the
    interval would snap back to where it started, every time, so it moves one interval in its direction. */
float steppedParameterValue (const juce::RangedAudioParameter& parameter, float current, float normalisedStep);

/** Wheel travel that a parameter's grid has not taken up yet. Wheel events are often finer than the parameter's
    interval (a touchpad sends many small ones; a fine notch is a fraction of a step): snapped one by one they would
    be lost, or one notch would round up and its way back down. The part a snap leaves out is carried to the next
    event, so that the events move the parameter as far as they add up to. One per control; message thread. */
class WheelTravel
{
public:
    /** The value (in the parameter's own range) that a wheel step of `normalisedStep` leads to from `current`
        (also in its range), with the travel carried from the steps before: clamped to the range and snapped to its
        interval. The carry is dropped when `current` is no longer the value the last step gave (something else
        moved the parameter). */
    float step (const juce::RangedAudioParameter& parameter, float current, float normalisedStep);

private:
    float carried = 0.0f;   // normalised travel not yet taken up
    float lastNormalised = -1.0f;
};
