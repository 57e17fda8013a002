#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The texts every control shows for a parameter value, the way typed texts go back to values, and a value
    text drawn with its unit dimmed. Message thread; no state. */

/** A parameter without a label whose range is 0..1: shown and edited as a whole percent. */
bool isPercentParameter (const juce::RangedAudioParameter& parameter);
/** The text without the sign of a negative zero ("-0.0" -> "0.0"). */
juce::String stripNegativeZero (const juce::String& text);
/** Display text with unit ("2.5 kHz", "−10.0 dB", "+3.0 dB", "80"); negative numbers get U+2212. */
juce::String formatParameterValue (const juce::RangedAudioParameter& parameter, float normalisedValue);
/** Edit text without unit ("2500", "-10.0", "80"). */
juce::String parameterValueText (const juce::RangedAudioParameter& parameter, float normalisedValue);
/** A typed text as a value in the parameter's own range (not normalised). */
float parameterValueFromText (const juce::RangedAudioParameter& parameter, const juce::String& text);
/** Draws the text; a unit after the last space (with a letter in it) is drawn at 0.55 of the colour's alpha. */
void drawValueText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                    juce::Colour colour, juce::Justification justification);
