// type.png: the three typefaces at the heights the editor writes in, and the colour vocabulary.

#include "tools/gallery/GallerySheet.h"

#include "ui/toolkit/Typefaces.h"

namespace gallery
{
namespace
{
    // Width in pixels of the left column holding each row's name and use; the sample text starts
    // to the right of it.
    constexpr int typeLabelColumn = 250;

    struct TypeRow
    {
        const char* face; // "sans", "serif" or "serif bold"
        float height;
        float kerning;
        const char* use;
    };

    const TypeRow typeRows[] = {
        { "sans", 8.0f, 0.0f, "text buttons and toggle pills" },
        { "sans", 10.0f, 0.0f, "values, hints, menu section headers" },
        { "sans", 10.0f, 0.18f, "door-window group headings" },
        { "sans", 10.5f, 0.0f, "settings panel" },
        { "sans", 11.0f, 0.0f, "tooltips, door-style buttons" },
        { "sans", 11.0f, 0.08f, "knob and slider titles" },
        { "sans", 12.5f, 0.0f, "menu items, choice steppers" },
        { "sans", 16.0f, 0.0f, "larger readouts" },
        { "serif", 22.0f, 0.0f, "moment names" },
        { "serif bold", 34.0f, 0.0f, "wordmark line" },
        { "serif bold", 44.0f, 0.0f, "about title" },
    };

    // Only "sans" and "serif" are checked by name; any other face string falls through to the bold
    // serif. Kerning is applied only when it is positive.
    juce::Font fontFor (const TypeRow& row)
    {
        const juce::String face (row.face);
        auto font = face == "sans" ? sansFont (row.height) : face == "serif" ? serifFont (row.height)
                                                                              : serifBoldFont (row.height);
        return row.kerning > 0.0f ? font.withExtraKerningFactor (row.kerning) : font;
    }

    struct Swatch
    {
        juce::uint32 argb;
        const char* name;
        const char* use;
    };

    const Swatch swatches[] = {
        { 0x21e3cfa9, "cream 0x21", "faint lines and frames" },
        { 0x47e3cfa9, "cream 0x47", "resting lines, inactive text" },
        { 0x73e3cfa9, "cream 0x73", "frames, hovered lines, headers" },
        { 0x8ce3cfa9, "cream 0x8c", "secondary text" },
        { 0x9ee3cfa9, "cream 0x9e", "labels" },
        { 0xffe3cfa9, "cream", "image tint" },
        { 0xffe6d9c8, "light cream", "hovered or active text" },
        { 0xffc99e63, "amber", "pressed, dragged, ticked" },
        { 0xffe6c891, "menu text", "menus and text fields" },
        { 0xffc8a078, "highlight", "selection and highlight" },
        { 0xffb83a2a, "error", "errors" },
        { 0xff0d0b09, "near-black card", "menus, tooltips, cards" },
        { 0xff12100e, "dark brown", "panel base" },
        { 0xff302319, "brown", "text fields, pills off" },
        { 0xff1d1712, "ink brown", "ink on fills" },
        { 0xff141008, "window ground", "door windows, this sheet" },
    };

    // Casting to int64 keeps a value with its top bit set from printing as negative, and padding
    // to eight digits keeps the leading zeros of a low alpha, so 0x00ffffff prints as
    // "0x00ffffff".
    juce::String hex (juce::uint32 argb) { return "0x" + juce::String::toHexString ((juce::int64) argb).paddedLeft ('0', 8); }
}

juce::Image renderTypeSheet (float scale)
{
    Sheet sheet ("type", "the embedded typefaces at the heights the editor uses, and its colours", sheetWidth, scale);
    auto& g = sheet.graphics();
    const auto sample = u8text ("kelvo hiljaa kirkas y\xc3\xb6 usva \xc2\xb7 0123456789 \xc2\xb7 \xe2\x88\x92" "10.0 dB "
                                "\xc2\xb7 2.5 kHz \xc2\xb7 werckmeister iii \xc2\xb7 Ahmo \xc3\x84\xc3\xa4\xc3\xb6");

    const auto shortSample = u8text ("kelvo hiljaa y\xc3\xb6 \xc2\xb7 0123456789 \xc2\xb7 Ahmo \xc3\x84\xc3\xa4\xc3\xb6");

    sheet.section ("typefaces", "light cream 0xffe6d9c8 on the ground; the face actually used is named under each height");
    for (const auto& row : typeRows)
    {
        const auto font = fontFor (row);
        // The row is 1.35 times the font height, but never less than 30 px: a 44-px font gives 60,
        // while a 16-px font gives 22, which is raised to 30.
        const int height = juce::jmax (30, (int) std::ceil (font.getHeight() * 1.35f));
        const auto area = sheet.take (height, 8);
        juce::String name = juce::String (row.face) + " " + formatNumber (row.height);
        if (row.kerning > 0.0f)
            name << ", kerning " << formatNumber (row.kerning);
        // Two lines fill the label column: the face and height in 15 px, then its use and the face
        // actually resolved in 14 px below.
        auto labels = area.withWidth (typeLabelColumn);
        drawLabel (g, name, labels.removeFromTop (15), colours::label, 11.0f);
        drawLabel (g, juce::String (row.use) + u8text (" \xc2\xb7 ") + font.getTypefaceName() + " " + font.getTypefaceStyle(), labels.removeFromTop (14),
                   colours::frame, 10.0f, juce::Justification::topLeft);
        g.setFont (font);
        g.setColour (juce::Colour (colours::lightCream));
        // Fonts taller than 30 px get the shorter sample, which here means the 34- and 44-px serif
        // rows; text that still overflows ends in an ellipsis.
        g.drawText (font.getHeight() > 30.0f ? shortSample : sample, area.withTrimmedLeft (typeLabelColumn),
                    juce::Justification::centredLeft, true);
    }

    sheet.section ("colour vocabulary", "each on the window ground (left) and the near-black card (right), "
                                        "with a line of text in it");
    // Sixteen swatches in four columns make four rows of 262 by 96 cells.
    sheet.grid ((int) std::size (swatches), 4, 262, 96, [&] (int i, juce::Rectangle<int> cell) {
        const auto& swatch = swatches[i];
        auto area = cellDrawingArea (cell);
        // The left half stays on the sheet's own ground; the right half is filled with the card
        // colour just below.
        auto onGround = area.removeFromLeft (area.getWidth() / 2).reduced (2);
        auto onCard = area.reduced (2);
        g.setColour (juce::Colour (colours::card));
        g.fillRect (onCard);
        // The loop takes each box by value, so removing the chip leaves onGround and onCard as
        // they were; the chip takes all but the bottom 20 px, which holds the text.
        for (auto box : { onGround, onCard })
        {
            auto chip = box.removeFromTop (box.getHeight() - 20).reduced (4, 2);
            g.setColour (juce::Colour (swatch.argb));
            g.fillRect (chip);
            g.setColour (juce::Colour (colours::line));
            g.drawRect (chip, 1);
            // The sample text is drawn in the swatch colour itself, so its legibility on each
            // ground can be judged.
            drawLabel (g, "the quick ink", box.reduced (4, 0), swatch.argb, 11.0f);
        }
        drawCaption (g, cell, juce::String (swatch.name) + "  " + hex (swatch.argb), swatch.use);
    });
    return sheet.finish();
}
} // namespace gallery
