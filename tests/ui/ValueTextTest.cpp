// Value texts of parameters: display texts, edit texts, typed texts and the two-tone drawing of a value.
#include "ui/toolkit/ValueText.h"
#include "processor/KelvoProcessor.h"
#include "BinaryData.h"
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

// The binary compiles its test files as one: this file's own names stay its own.
namespace value_text_tests
{
namespace
{
    // The expected display texts below use this single character, U+2212, in place of an ASCII
    // hyphen, so each expected negative display text is built as minus followed by the digits and
    // unit.
    const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

    /** The real parameter layout of the instrument. */
    class RealLayout : public ::testing::Test
    {
    protected:
        // Looks a parameter up by id in the real processor's tree. Throwing, rather than
        // dereferencing a null pointer, turns a misspelt or missing id into a test failure that
        // names the id instead of a crash.
        juce::RangedAudioParameter& param (const char* id)
        {
            auto* p = processor.parameters.getParameter (id);
            if (p == nullptr)
                throw std::runtime_error (std::string ("no parameter ") + id);
            return *p;
        }

        // Each test gets its own freshly built processor. The references that param returns point
        // into it and are valid only for that test.
        KelvoProcessor processor;
    };

    /** A float parameter whose text is whatever the test puts into `text`, with a chosen label and range. */
    struct FixedTextParameter
    {
        // The lambda captures this and returns the text member at call time, ignoring the value it
        // is passed. A test can assign text, and the next formatting call sees exactly that
        // string. The parameter's default value is range.start.
        FixedTextParameter (const juce::String& label, juce::NormalisableRange<float> range = { 0.0f, 100.0f })
            : parameter (juce::ParameterID { "fixture", 1 }, "Fixture", range, range.start,
                         juce::AudioParameterFloatAttributes()
                             .withLabel (label)
                             .withStringFromValueFunction ([this] (float, int) { return text; }))
        {
        }

        // Starts empty; each test assigns it before asking for a text.
        juce::String text;
        // Declared after text, so text already exists when the lambda is created. The lambda reads
        // text only when the parameter is asked for a string.
        juce::AudioParameterFloat parameter;
    };

    // Builds a parameter with only a range and a label, so its text is the standard one for that
    // range. The tests use it where a rule depends on the range and label alone, such as the
    // percent rule or snapping before rounding. The default value is range.start.
    std::unique_ptr<juce::AudioParameterFloat> plainParameter (juce::NormalisableRange<float> range,
                                                               const juce::String& label = {})
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "plain", 1 }, "Plain", range,
                                                            range.start,
                                                            juce::AudioParameterFloatAttributes().withLabel (label));
    }
}

//==============================================================================
// Display and edit texts of the instrument's own parameters.

TEST_F (RealLayout, DisplayAndEditTextsOfTheLayout)
{
    // One row: a parameter id, a plain value in the parameter's own units, and the expected
    // display text and edit text.
    struct Case
    {
        const char* id;
        float plainValue;
        juce::String display, edit;
    };

    // The rows cover the sign, the unit and the number of decimals. For example, filterCutoff at
    // 1000 shows "1.0 kHz" while its edit text stays "1000", so the kHz form is for display only.
    // dynamics (range 0 to 1.25) at 1.0 shows "80", that is 1.0 / 1.25 as a percent from its own
    // text function.
    const Case cases[] = {
        { "micCloseGain", 0.0f, "0.0 dB", "0.0" },
        { "micCloseGain", -10.0f, minus + "10.0 dB", "-10.0" },
        { "micCloseGain", 3.0f, "+3.0 dB", "3.0" },
        { "micCloseGain", 24.0f, "+24.0 dB", "24.0" },
        { "micCloseGain", -0.04f, "0.0 dB", "0.0" },  // rounds to a negative zero
        { "micRoomGain", -60.0f, minus + "60.0 dB", "-60.0" },
        { "filterCutoff", 20.0f, "20 Hz", "20" },
        { "filterCutoff", 999.0f, "999 Hz", "999" },
        { "filterCutoff", 1000.0f, "1.0 kHz", "1000" },
        { "filterCutoff", 2500.0f, "2.5 kHz", "2500" },
        { "filterCutoff", 20000.0f, "20.0 kHz", "20000" },
        { "detune", -12.0f, minus + "12.00 st", "-12.00" },
        { "detune", 7.5f, "7.50 st", "7.50" },                // only dB values get a plus
        { "detune", -0.001f, "0.00 st", "0.00" },
        { "textureAttack", 1.2f, "1.2 s", "1.2" },
        { "textureRelease", 6.0f, "6.0 s", "6.0" },
        { "masterGain", -10.0f, minus + "10.0", "-10.0" },    // no label: the minus still becomes U+2212
        { "compThreshold", 0.0f, "0.0", "0.0" },
        { "reverbMix", 0.5f, "50", "50" },                    // percent parameters
        { "reverbMix", 0.0f, "0", "0" },
        { "reverbMix", 1.0f, "100", "100" },
        { "sustain", 0.6f, "60", "60" },
        { "warmthMacro", 0.333f, "33", "33" },                // no interval: rounded to a whole percent
        { "dynamics", 1.0f, "80", "80" },                     // 0..1.25: shown by its own text
        { "dynamics", 1.25f, "100", "100" },
        { "noiseType", 2.0f, "room", "room" },
    };

    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Both functions under test take a normalised value, so each plain value is converted
        // through the parameter's own range and skew first.
        const float v = p.convertTo0to1 (c.plainValue);
        // The streamed id and value name the row that fails.
        EXPECT_EQ (formatParameterValue (p, v), c.display) << c.id << " at " << c.plainValue;
        EXPECT_EQ (parameterValueText (p, v), c.edit) << c.id << " at " << c.plainValue;
    }
}

TEST_F (RealLayout, NormalisedValuesOutsideTheRangeAreClamped)
{
    // 1.7 and -0.5 lie outside 0..1. The expected texts are those of micCloseGain's range ends,
    // +24 dB and −60 dB, so out-of-range input is clamped rather than extrapolated.
    EXPECT_EQ (formatParameterValue (param ("micCloseGain"), 1.7f), "+24.0 dB");
    EXPECT_EQ (formatParameterValue (param ("micCloseGain"), -0.5f), minus + "60.0 dB");
    EXPECT_EQ (parameterValueText (param ("reverbMix"), 2.0f), "100");
    EXPECT_EQ (parameterValueText (param ("reverbMix"), -1.0f), "0");
}

TEST_F (RealLayout, PercentRule)
{
    // Together these cases pin the rule. A parameter with no label and a range of exactly 0..1 is
    // percent. A label such as "s", or another end such as 1.25 or 0.95, rules it out.
    EXPECT_TRUE (isPercentParameter (param ("reverbMix")));
    EXPECT_TRUE (isPercentParameter (param ("sustain")));
    EXPECT_TRUE (isPercentParameter (param ("warmthMacro")));
    EXPECT_FALSE (isPercentParameter (param ("dynamics")));      // 0..1.25
    EXPECT_FALSE (isPercentParameter (param ("delayFeedback"))); // 0..0.95
    EXPECT_FALSE (isPercentParameter (param ("micCloseGain")));
    EXPECT_FALSE (isPercentParameter (param ("textureAttack")));

    EXPECT_FALSE (isPercentParameter (*plainParameter ({ 0.0f, 1.0f }, "s")));
    EXPECT_FALSE (isPercentParameter (*plainParameter ({ 0.0f, 1.25f })));
    EXPECT_TRUE (isPercentParameter (*plainParameter ({ 0.0f, 1.0f })));
    // The arguments are start, end, interval 0 and skew 0.3. A skewed 0..1 range with no label
    // still counts as percent.
    EXPECT_TRUE (isPercentParameter (*plainParameter ({ 0.0f, 1.0f, 0.0f, 0.3f }))); // skew does not matter
}

TEST_F (RealLayout, TypedTextsOfPercentParameters)
{
    auto& mix = param ("reverbMix");
    // For reverbMix the expectations amount to: the typed number divided by 100 and clamped to
    // 0..1. A trailing "%" and surrounding spaces are accepted. "250" gives 1.0, "-20" gives 0.0,
    // "12.5" gives 0.125, and unreadable or empty text gives 0.0.
    const std::pair<const char*, float> cases[] = {
        { "50%", 0.5f }, { "50", 0.5f }, { " 50 ", 0.5f }, { "abc", 0.0f }, { "250", 1.0f },
        { "-20", 0.0f }, { "12.5", 0.125f }, { "", 0.0f },
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_FLOAT_EQ (parameterValueFromText (mix, typed), expected) << "'" << typed << "'";

    // The edit text goes back to the value it came from.
    EXPECT_FLOAT_EQ (parameterValueFromText (mix, parameterValueText (mix, 0.37f)), 0.37f);
}

TEST_F (RealLayout, TypedTextsAreClampedAndSnappedToTheInterval)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected;
    };
    // Typed texts are expected to be clamped to the range and snapped to the interval.
    // micCloseGain "3.04" gives 3.0 and "-10.06" gives -10.1, which is a step of 0.1.
    // textureAttack "1.234" gives 1.23. Unreadable text falls to the range start, as with
    // filterCutoff "abc" giving 20. For dynamics, "33" is 33% of 1.25, which is 0.4125, snapped to
    // 0.41.
    const Case cases[] = {
        { "micCloseGain", "3.04", 3.0f },
        { "micCloseGain", "-10.06", -10.1f },
        { "micCloseGain", "99", 24.0f },
        { "micCloseGain", "-99", -60.0f },
        { "filterCutoff", "2500.4", 2500.0f },
        { "filterCutoff", "99999", 20000.0f },
        { "filterCutoff", "abc", 20.0f },
        { "detune", "-13", -12.0f },
        { "detune", "0.004", 0.0f },
        { "textureAttack", "1.234", 1.23f },
        { "dynamics", "80", 1.0f },          // its own text function reads percent of 1.25
        { "dynamics", "33", 0.41f },         // 0.4125 snapped to 0.01
    };
    // The tolerance of 1e-4 absorbs float error in snapped values such as -10.1, which has no
    // exact binary form.
    for (const auto& c : cases)
        EXPECT_NEAR (parameterValueFromText (param (c.id), c.typed), c.expected, 1.0e-4f) << c.id << " '" << c.typed << "'";
}

TEST_F (RealLayout, EditTextsGoBackToTheirValues)
{
    // Each within half of the last digit its text shows.
    const std::pair<const char*, float> cases[] = {
        { "micCloseGain", 0.05f }, { "filterCutoff", 0.5f }, { "detune", 0.005f },
        { "textureAttack", 0.05f }, { "masterGain", 0.05f }, { "sustain", 0.005f },
    };
    // Each tolerance is half a unit of the last digit shown, in plain units. It is 0.05 for the
    // one-decimal dB and seconds texts and 0.5 for whole hertz. For sustain it is 0.005, because a
    // whole percent is 0.01 of its 0..1 range. The extra 1e-4 covers float error.
    for (const auto& [id, halfDigit] : cases)
    {
        auto& p = param (id);
        // Five normalised points, including both range ends. Each result is compared in plain
        // units through convertFrom0to1.
        for (float v : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
            EXPECT_NEAR (parameterValueFromText (p, parameterValueText (p, v)), p.convertFrom0to1 (v), halfDigit + 1.0e-4f)
                << id << " at " << v;
    }
}

//==============================================================================
// Edge cases on parameters whose text the test chooses.

TEST (ValueText, DecibelTexts)
{
    // The parameter produces the left text; the right text is the expected display. A negative
    // zero loses its sign and gets no plus, a positive number gets one plus, an existing plus is
    // not doubled, and spaces are trimmed. Non-numbers such as "-inf" and "abc" still get the
    // minus swap and the label.
    const std::pair<const char*, juce::String> cases[] = {
        { "-0.0", "0.0 dB" },
        { "-10.0", minus + "10.0 dB" },
        { "3.0", "+3.0 dB" },
        { "+3.0", "+3.0 dB" },
        { "0.0", "0.0 dB" },
        { " 0.5 ", "+0.5 dB" },   // trimmed first
        { "-inf", minus + "inf dB" },
        { "abc", "abc dB" },
    };
    // Every case runs under three spellings of the label. replace swaps "dB" in the expected text
    // for that spelling, so the label is expected to stay as written while the dB rules still
    // apply.
    for (const char* label : { "dB", "db", "DB" })
    {
        // The 0.5 passed below has no effect, since the fixed-text lambda ignores the value.
        FixedTextParameter f (label);
        for (const auto& [text, expected] : cases)
        {
            f.text = text;
            EXPECT_EQ (formatParameterValue (f.parameter, 0.5f), expected.replace ("dB", label))
                << "'" << text << "' with label " << label;
        }
    }
}

TEST (ValueText, HertzTexts)
{
    // Below 1000 the number is kept as given. From 1000 up it is divided by 1000 and shown with
    // one decimal in kHz: 2549 becomes 2.549, shown as "2.5 kHz", and 12345.6 is shown as "12.3
    // kHz". "-0" loses its sign.
    const std::pair<const char*, const char*> cases[] = {
        { "999", "999 Hz" },
        { "999.9", "999.9 Hz" },
        { "1000", "1.0 kHz" },
        { "2500", "2.5 kHz" },
        { "2549", "2.5 kHz" },
        { "12345.6", "12.3 kHz" },
        { "20000", "20.0 kHz" },
        { "-0", "0 Hz" },
    };
    FixedTextParameter f ("Hz");
    for (const auto& [text, expected] : cases)
    {
        f.text = text;
        EXPECT_EQ (formatParameterValue (f.parameter, 0.5f), expected) << text;
    }

    // Any case of the label is recognised; below 1000 the parameter's own label stays.
    FixedTextParameter lower ("hz");
    lower.text = "440";
    // Below 1000, the lowercase label stays as written.
    EXPECT_EQ (formatParameterValue (lower.parameter, 0.5f), "440 hz");
    lower.text = "4400";
    // From 1000 up, the unit is written as "kHz" whatever the label's case.
    EXPECT_EQ (formatParameterValue (lower.parameter, 0.5f), "4.4 kHz");
}

TEST (ValueText, OtherLabelsAreAppendedUnchanged)
{
    FixedTextParameter f ("ms");
    f.text = "-5";
    // Any label still gets the U+2212 minus on display.
    EXPECT_EQ (formatParameterValue (f.parameter, 0.5f), minus + "5 ms");
    f.text = "5";
    EXPECT_EQ (formatParameterValue (f.parameter, 0.5f), "5 ms");   // no plus outside dB

    // With no label and a range of -1..1 the parameter is not percent, so its text passes through
    // with only the minus swapped.
    FixedTextParameter none ({}, { -1.0f, 1.0f });
    none.text = "-0.25";
    EXPECT_EQ (formatParameterValue (none.parameter, 0.5f), minus + "0.25");
    EXPECT_EQ (parameterValueText (none.parameter, 0.5f), "-0.25");  // edit texts keep the ASCII minus
}

TEST (ValueText, EditTextsDropTheUnit)
{
    // Edit texts drop whatever follows the space, trim outer whitespace, keep a leading plus, and
    // turn a negative zero into a plain zero. A text with no space, such as "1/4T", comes back
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "-0.00 dB", "0.00" },
        { "2500 Hz", "2500" },
        { "-10.0 dB", "-10.0" },
        { "  +3.0 dB  ", "+3.0" },
        { "1/4T", "1/4T" },
        { "-0", "0" },
    };
    FixedTextParameter f ("dB");
    for (const auto& [text, expected] : cases)
    {
        f.text = text;
        EXPECT_EQ (parameterValueText (f.parameter, 0.5f), juce::String (expected)) << text;
    }
}

TEST (ValueText, PercentFixtureAtHalf)
{
    // Range 0..1 with an interval of 0.01 and no label, so percent. 0.004 snaps to 0.0 and shows
    // "0"; 0.996 snaps to 1.0 and shows "100".
    auto p = plainParameter ({ 0.0f, 1.0f, 0.01f });
    EXPECT_EQ (formatParameterValue (*p, 0.5f), "50");
    EXPECT_EQ (parameterValueText (*p, 0.5f), "50");
    EXPECT_EQ (formatParameterValue (*p, 0.004f), "0");   // snapped to the interval before rounding
    EXPECT_EQ (formatParameterValue (*p, 0.996f), "100");
}

TEST (ValueText, StripNegativeZero)
{
    // The sign is removed only when the whole text is a zero number: all-zero digits with "." or
    // "," as the separator, optionally followed by whitespace. A lone "-", a nonzero number, a
    // doubled minus, or a unit after the number ("-0.0 dB") leaves the text as it is. Empty input
    // gives empty output.
    const std::pair<const char*, const char*> cases[] = {
        { "-0.0", "0.0" }, { "-0", "0" }, { "-0,00", "0,00" }, { "-0.00 ", "0.00 " }, { "-", "-" },
        { "-0.5", "-0.5" }, { "-10", "-10" }, { "0.0", "0.0" }, { "+0.0", "+0.0" }, { "", "" },
        { "-0.0 dB", "-0.0 dB" }, { "--0", "--0" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (stripNegativeZero (text), juce::String (expected)) << "'" << text << "'";
}

//==============================================================================
// Drawing: the unit is dimmed and the pieces sit where the justification puts them.

namespace
{
    juce::Font plexFont (float height)
    {
        // The typeface is built once, from the bundled font data, and shared by every call, so the
        // measured ink depends on that font.
        static auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::IBMPlexSansRegular_ttf,
                                                                        BinaryData::IBMPlexSansRegular_ttfSize);
        return juce::Font (typeface).withHeight (height);
    }

    struct Ink
    {
        // When no pixel has any alpha, this is left as the default empty rectangle.
        juce::Rectangle<int> box;   // empty when there is none
        int maxAlpha = 0;
    };

    /** Bounding box and strongest alpha of the pixels with any alpha in columns [x0, x1). */
    Ink inkIn (const juce::Image& image, int x0, int x1)
    {
        Ink ink;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        // These sentinels stay in place when no pixel has alpha, so maxX >= 0 below marks whether
        // any ink was found.
        int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
        // Every row is scanned; the columns are clamped to the image, so a range reaching past
        // either edge is safe.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = juce::jmax (0, x0); x < juce::jmin (image.getWidth(), x1); ++x)
                if (const int a = data.getPixelColour (x, y).getAlpha(); a > 0)
                {
                    minX = juce::jmin (minX, x); maxX = juce::jmax (maxX, x);
                    minY = juce::jmin (minY, y); maxY = juce::jmax (maxY, y);
                    ink.maxAlpha = juce::jmax (ink.maxAlpha, a);
                }
        if (maxX >= 0)
            ink.box = { minX, minY, maxX - minX + 1, maxY - minY + 1 };
        return ink;
    }

    constexpr int imageWidth = 240, imageHeight = 48;
    // Leaves a margin of 12 pixels on the left and right and 4 on the top and bottom inside the
    // 240 by 48 image, so ink outside the area would show in the margin.
    const juce::Rectangle<int> area { 12, 4, 216, 40 };

    juce::Image render (const juce::Font& font, const juce::String& text, juce::Justification justification,
                        juce::Colour colour = juce::Colours::white)
    {
        // The final argument clears the image to transparent, so every alpha counted comes from
        // the draw.
        juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
        juce::Graphics g (image);
        drawValueText (g, font, text, area, colour, justification);
        return image;
    }

    /** One piece drawn on its own, left-justified in its box: where its ink must land in the two-tone text. */
    juce::Image renderAlone (const juce::Font& font, const juce::String& text, juce::Rectangle<int> box,
                             juce::Justification verticalFlags)
    {
        juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
        juce::Graphics g (image);
        g.setFont (font);
        g.setColour (juce::Colours::white);
        // Keeps only the vertical flags of the case's justification and forces left, so the piece
        // starts at its box's left edge with the same vertical placement as in the two-tone draw.
        g.drawText (text, box, juce::Justification (verticalFlags.getOnlyVerticalFlags() | juce::Justification::left), false);
        return image;
    }

    int ceilWidth (const juce::Font& font, const juce::String& text)
    {
        // Rounded up to whole pixels, so the widths of the pieces add up to whole-pixel positions.
        return (int) std::ceil (font.getStringWidthFloat (text));
    }
}

TEST (ValueTextDrawing, UnitIsDrawnAtFiftyFivePercentOfTheAlpha)
{
    const auto font = plexFont (24.0f);
    using Pair = std::pair<const char*, const char*>;
    // "1 2 dB" has a space inside its number. Its number part is "1 2", so the split is expected
    // at the last space, before the lettered unit.
    for (const auto& [text, number] : { Pair { "2.5 kHz", "2.5" }, Pair { "1 2 dB", "1 2" } })
    {
        const auto image = render (font, text, juce::Justification::centredLeft);
        // The split falls in the middle of the space between number and unit: 12 plus the number's
        // width plus half a space. Ink to its left is the number; ink to its right is the unit.
        const int split = area.getX() + ceilWidth (font, number) + ceilWidth (font, " ") / 2;
        const auto numberInk = inkIn (image, 0, split);
        const auto unitInk = inkIn (image, split, imageWidth);
        ASSERT_FALSE (numberInk.box.isEmpty()) << text;
        ASSERT_FALSE (unitInk.box.isEmpty()) << text;
        EXPECT_EQ (numberInk.maxAlpha, 255) << text;
        // The unit is expected near 0.55 × 255 ≈ 140. The tolerance of 2 allows for rounding of
        // antialiased alpha.
        EXPECT_NEAR (unitInk.maxAlpha, 0.55 * 255, 2.0) << text;
    }

    // A half-transparent colour: the unit gets 0.55 of that alpha.
    const auto image = render (font, "2.5 kHz", juce::Justification::centredLeft, juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
    const int split = area.getX() + ceilWidth (font, "2.5") + ceilWidth (font, " ") / 2;
    EXPECT_NEAR (inkIn (image, 0, split).maxAlpha, 0x8c, 1);
    EXPECT_NEAR (inkIn (image, split, imageWidth).maxAlpha, 0x8c * 0.55, 2.0);
}

TEST (ValueTextDrawing, TextsWithoutALetteredUnitAreOneColour)
{
    const auto font = plexFont (24.0f);
    // "80" has no space, and "12 5" has no letters after its space. " dB" has nothing before its
    // unit, and "-3 %" has a symbol rather than letters. Each is expected in one tone.
    for (const char* text : { "80", "12 5", " dB", "-3 %" })
    {
        const auto image = render (font, text, juce::Justification::centredLeft);
        // Each half of the ink is full strength: nothing was dimmed.
        const auto all = inkIn (image, 0, imageWidth);
        ASSERT_FALSE (all.box.isEmpty()) << text;
        // Splitting at the centre of the ink box gives both halves some ink, so each half's
        // maximum alpha is meaningful.
        const int middle = all.box.getCentreX();
        EXPECT_EQ (inkIn (image, 0, middle).maxAlpha, 255) << text;
        EXPECT_EQ (inkIn (image, middle, imageWidth).maxAlpha, 255) << text;

        // And it is exactly the text drawn whole with the same justification.
        juce::Image reference (juce::Image::ARGB, imageWidth, imageHeight, true);
        {
            juce::Graphics g (reference);
            g.setFont (font);
            g.setColour (juce::Colours::white);
            g.drawText (text, area, juce::Justification::centredLeft, false);
        }
        // Matching ink boxes against a plain drawText show that the text was neither split nor
        // moved.
        EXPECT_EQ (inkIn (reference, 0, imageWidth).box.toString(), all.box.toString()) << text;
    }
}

TEST (ValueTextDrawing, PiecesSitWhereTheJustificationPutsThem)
{
    const auto font = plexFont (20.0f);
    const int numberWidth = ceilWidth (font, "1 2"), spaceWidth = ceilWidth (font, " "), unitWidth = ceilWidth (font, "dB");
    // The width of the whole run: number, one space, then the unit.
    const int total = numberWidth + spaceWidth + unitWidth;

    struct Case
    {
        juce::Justification justification;
        int expectedX;
    };
    // The expected left edge of the number for each justification. With centred, integer division
    // applies: 12 + 216 / 2 − total / 2.
    const Case cases[] = {
        { juce::Justification::centredLeft, area.getX() },
        { juce::Justification::centredRight, area.getRight() - total },
        { juce::Justification::topRight, area.getRight() - total },
        { juce::Justification::centred, area.getX() + area.getWidth() / 2 - total / 2 },
        { juce::Justification::bottomLeft, area.getX() },
    };

    for (const auto& c : cases)
    {
        const auto image = render (font, "1 2 dB", c.justification);
        // Mid-space again, so the two ink measurements separate the number from the unit.
        const int split = c.expectedX + numberWidth + spaceWidth / 2;

        const juce::Rectangle<int> numberBox (c.expectedX, area.getY(), numberWidth, area.getHeight());
        const juce::Rectangle<int> unitBox (c.expectedX + numberWidth + spaceWidth, area.getY(), unitWidth, area.getHeight());
        // Each piece is drawn alone at the position it must take. The two-tone draw must put its
        // ink in exactly the same boxes.
        const auto expectedNumber = inkIn (renderAlone (font, "1 2", numberBox, c.justification), 0, imageWidth);
        const auto expectedUnit = inkIn (renderAlone (font, "dB", unitBox, c.justification), 0, imageWidth);

        EXPECT_EQ (inkIn (image, 0, split).box.toString(), expectedNumber.box.toString()) << c.justification.getFlags();
        EXPECT_EQ (inkIn (image, split, imageWidth).box.toString(), expectedUnit.box.toString()) << c.justification.getFlags();
    }

    // Right-justified, the unit's ink ends just inside the area's right edge.
    const auto right = inkIn (render (font, "1 2 dB", juce::Justification::centredRight), 0, imageWidth);
    EXPECT_LE (right.box.getRight(), area.getRight());
    // The glyph's right side bearing can leave a few pixels between the ink and the area edge; up
    // to 4 are allowed.
    EXPECT_GE (right.box.getRight(), area.getRight() - 4);
}
} // namespace value_text_tests
