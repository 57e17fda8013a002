/*
 * Turns parameter values into display texts and edit texts, turns typed texts back into values,
 * and draws a value text with its unit dimmed. The display and edit texts share the percent test
 * and the negative-zero cleanup. The edit text keeps the ASCII hyphen and drops the unit, so it
 * can be typed back and read by parameterValueFromText. drawValueText splits a text at its last
 * space and measures each piece, so the number and the dimmed unit sit side by side under the
 * caller's justification.
 */
#include "ui/toolkit/ValueText.h"
#include <cmath>

namespace
{
    /** How strongly a unit is dimmed against its number: present, but clearly secondary. */
    constexpr float unitAlphaFactor = 0.55f;

    /** The typographic minus sign: the same width as a plus and a digit, unlike the hyphen. */
    const juce::String& typographicMinus()
    {
        static const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);
        return minus;
    }

    float clampNormalised (float v) { return juce::jlimit (0.0f, 1.0f, v); }

    /** The whole-percent text of a percent parameter at a normalised position: "0" to "100". */
    juce::String wholePercentText (const juce::RangedAudioParameter& parameter, float normalisedValue)
    {
        const auto& range = parameter.getNormalisableRange();
        // The value is clamped, mapped into the parameter's range and snapped to a legal step
        // before it is scaled: a 0..1 range at normalised 0.456 gives 0.456, shown as 46.
        const float value = range.snapToLegalValue (range.convertFrom0to1 (clampNormalised (normalisedValue)));
        return juce::String (juce::roundToInt (100.0f * value));
    }

    bool containsAsciiLetter (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                return true;
        }
        return false;
    }

    int ceilWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }
}

// Message thread.
bool isPercentParameter (const juce::RangedAudioParameter& parameter)
{
    // Any label, even on a 0..1 range, keeps the parameter's own text.
    if (parameter.getLabel().isNotEmpty())
        return false;

    const auto& range = parameter.getNormalisableRange();
    return juce::approximatelyEqual (range.start, 0.0f) && juce::approximatelyEqual (range.end, 1.0f);
}

// Any thread (pure).
juce::String stripNegativeZero (const juce::String& text)
{
    // Example: "-0.0" and "-0.00" lose their sign, "-0.05" keeps it because of the 5, and a lone
    // "-" is left as it is.
    if (text.startsWithChar ('-') && text.length() > 1
        && text.substring (1).containsOnly ("0., "))
        return text.substring (1);

    return text;
}

// Message thread.
juce::String formatParameterValue (const juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const float v = clampNormalised (normalisedValue);

    if (isPercentParameter (parameter))
        return wholePercentText (parameter, v);

    auto text = stripNegativeZero (parameter.getText (v, 0).trim());
    auto label = parameter.getLabel();

    if (label.equalsIgnoreCase ("hz"))
    {
        // The label is appended only at the end, so both parts can change here: a text of "2500"
        // with label Hz becomes "2.5" with label kHz, while anything below 1000 stays in hertz.
        const float hz = (float) text.getDoubleValue();
        if (hz >= 1000.0f)
        {
            text = juce::String (hz / 1000.0f, 1);
            label = "kHz";
        }
    }
    else if (label.equalsIgnoreCase ("db"))
    {
        const float db = (float) text.getDoubleValue();
        // Positive dB values get an explicit plus; "0.0" and negative values are left alone.
        if (db > 0.0f && ! text.startsWithChar ('+'))
            text = "+" + text;
    }

    // This runs after the Hz and dB cases, which read the text as a number and need the ASCII
    // hyphen.
    if (text.startsWithChar ('-'))
        text = typographicMinus() + text.substring (1);

    return label.isNotEmpty() ? text + " " + label : text;
}

// Message thread.
juce::String parameterValueText (const juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const float v = clampNormalised (normalisedValue);

    if (isPercentParameter (parameter))
        return wholePercentText (parameter, v);

    // The text is cut at the first space to drop the unit, and it keeps the ASCII hyphen, because
    // a typed-value editor accepts only "-0123456789.".
    return stripNegativeZero (parameter.getText (v, 0).trim().upToFirstOccurrenceOf (" ", false, false));
}

// Message thread.
float parameterValueFromText (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    // A percent parameter's range is 0..1, so "80" gives 0.8 both normalised and in range.
    if (isPercentParameter (parameter))
        return clampNormalised ((float) text.getDoubleValue() / 100.0f);

    const auto& range = parameter.getNormalisableRange();
    // The parameter parses its own text into a normalised value, which is clamped, mapped back
    // into the range and snapped, so the caller gets a legal value in real units.
    const float normalised = clampNormalised (parameter.getValueForText (text));
    return range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

// Message thread.
void drawValueText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                    juce::Colour colour, juce::Justification justification)
{
    g.setFont (font);

    juce::String number = text, unit;
    const int lastSpace = text.lastIndexOfChar (' ');
    if (lastSpace >= 1)
    {
        number = text.substring (0, lastSpace);
        unit = text.substring (lastSpace + 1);
    }

    if (unit.isEmpty() || ! containsAsciiLetter (unit))
    {
        g.setColour (colour);
        g.drawText (text, area, justification, false);
        return;
    }

    // Widths are rounded up so that each piece's rectangle holds its text without clipping or
    // overlap.
    const int numberWidth = ceilWidth (font, number);
    const int spaceWidth = ceilWidth (font, " ");
    const int unitWidth = ceilWidth (font, unit);
    const int total = numberWidth + spaceWidth + unitWidth;

    int x = area.getX();
    // Example: with an area at x 0 and width 100 and pieces totalling 60 px, centred gives x = 50
    // - 30 = 20 and right-justified gives 40.
    if (justification.testFlags (juce::Justification::right))
        x = area.getRight() - total;
    else if (justification.testFlags (juce::Justification::horizontallyCentred))
        x = area.getX() + area.getWidth() / 2 - total / 2;

    // Each piece sits on the left of a rectangle exactly its own width, keeping only the vertical
    // part of the caller's justification.
    const juce::Justification pieceJustification (justification.getOnlyVerticalFlags() | juce::Justification::left);

    g.setColour (colour);
    g.drawText (number, juce::Rectangle<int> (x, area.getY(), numberWidth, area.getHeight()), pieceJustification, false);

    // A fully opaque colour gives the unit alpha 140, since 255 × 0.55 = 140.25 rounds to 140.
    const int unitAlpha = juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * unitAlphaFactor));
    g.setColour (colour.withAlpha ((juce::uint8) unitAlpha));
    g.drawText (unit, juce::Rectangle<int> (x + numberWidth + spaceWidth, area.getY(), unitWidth, area.getHeight()),
                pieceJustification, false);
}
