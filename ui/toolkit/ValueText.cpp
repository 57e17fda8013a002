#include "ui/toolkit/ValueText.h"

bool isPercentParameter (const juce::RangedAudioParameter&) { return false; }
juce::String stripNegativeZero (const juce::String& text) { return text; }
juce::String formatParameterValue (const juce::RangedAudioParameter& p, float v) { return p.getText (v, 0); }
juce::String parameterValueText (const juce::RangedAudioParameter& p, float v) { return p.getText (v, 0); }
float parameterValueFromText (const juce::RangedAudioParameter& p, const juce::String& text)
{
    return p.convertFrom0to1 (p.getValueForText (text));
}
void drawValueText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                    juce::Colour colour, juce::Justification justification)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}
