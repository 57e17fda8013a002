#pragma once

#include <juce_core/juce_core.h>

/** Number of host parameters the processor publishes. */
inline constexpr int kelvoParameterCount = 114;

/** "dynamics" as a whole percentage of its 0..1.25 range: 1.0 shows "80". */
juce::String parameterValueToPercent (float value, int maximumLength);
/** The inverse: the text's leading number as a percentage; no number gives 0. */
float percentToParameterValue (const juce::String& text);
/** One decimal place, for the texture attack and release times. */
juce::String valueToOneDecimalText (float value, int maximumLength);

/** The 13 names shared by "atmosBed" and "textureSet"; also the layers' folder names. */
const juce::StringArray& layerChoiceNames();
