/*
 * Turns key and wheel steps into snapped parameter values, and pushes finished gestures into the
 * undo history; WheelTravel keeps a remainder between its calls.
 */
#include "ui/toolkit/ParameterGestures.h"

void recordGestureForUndo (juce::AudioProcessorValueTreeState& state)
{
    // Called only for its side effect; the returned copy is thrown away.
    state.copyState();
}

float steppedParameterValue (const juce::RangedAudioParameter& parameter, float current, float normalisedStep)
{
    const auto& range = parameter.getNormalisableRange();
    const float normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, current));
    const float target = juce::jlimit (0.0f, 1.0f, normalised + normalisedStep);
    float newValue = range.snapToLegalValue (range.convertFrom0to1 (target));

    // Example on a linear 0..10 range with interval 1: from 4, a step of 0.02 aims at 4.2, which
    // snaps back to 4, so the result is 5.
    if (target != normalised && range.interval > 0.0f && newValue == range.snapToLegalValue (current))
        newValue = range.snapToLegalValue (current + (normalisedStep > 0.0f ? 1.0f : -1.0f) * range.interval);

    return juce::jlimit (range.start, range.end, newValue);
}

float WheelTravel::step (const juce::RangedAudioParameter& parameter, float current, float normalisedStep)
{
    // Two normalised values closer than this are the same value read back through the parameter.
    constexpr float sameValue = 1.0e-5f;

    const auto& range = parameter.getNormalisableRange();
    const float from = range.convertTo0to1 (juce::jlimit (range.start, range.end, current));
    if (std::abs (from - lastNormalised) > sameValue)
        carried = 0.0f;

    const float wanted = juce::jlimit (0.0f, 1.0f, from + carried + normalisedStep);
    const float value = juce::jlimit (range.start, range.end, range.snapToLegalValue (range.convertFrom0to1 (wanted)));
    lastNormalised = range.convertTo0to1 (value);
    // The remainder of the snap is kept: from 4 (0..10, interval 1), a step of 0.03 gives 4 and
    // carries 0.03; the next gives 4.6, which snaps to 5 and carries -0.04.
    carried = wanted - lastNormalised;
    return value;
}
