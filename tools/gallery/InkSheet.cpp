// ink.png: hand-drawn strokes at the styles the editor uses and at the extremes of each setting.

#include "tools/gallery/GallerySheet.h"

#include "ui/toolkit/InkStrokes.h"

namespace gallery
{
namespace
{
    // x0 and tableWidth below are both derived from this width, so widening it shifts every
    // table's drawings right and narrows their four columns.
    constexpr int inkLabelColumn = 150; // left column of the style tables

    // Sets all six InkStyle settings in one call so each table entry can state a complete style
    // inline.
    InkStyle makeStyle (float width, float strength, float roughness, bool breaks, bool lifts, bool dashed)
    {
        InkStyle style;
        style.width = width;
        style.strength = strength;
        style.roughness = roughness;
        style.breaks = breaks;
        style.lifts = lifts;
        style.dashed = dashed;
        return style;
    }

    /** The style as a label: "w 1.5 · s 1 · r 1 · breaks, lifts". */
    juce::String describe (const InkStyle& style)
    {
        // Lifts are only named when breaks are on, so a style with breaks off reads "no breaks"
        // whatever its lifts flag is; for example makeStyle (1.5, 1, 2, false, true, false) is
        // described as "w 1.5 · s 1 · r 2 · no breaks".
        juce::StringArray flags;
        if (style.breaks)
            flags.add (style.lifts ? "breaks, lifts" : "breaks, no lifts");
        else
            flags.add ("no breaks");
        if (style.dashed)
            flags.add ("dashed");
        return "w " + formatNumber (style.width) + u8text (" \xc2\xb7 s ") + formatNumber (style.strength)
               + u8text (" \xc2\xb7 r ") + formatNumber (style.roughness) + u8text (" \xc2\xb7 ") + flags.joinIntoString (", ");
    }

    // The seed comes from the label text alone, so a stroke keeps its seed from run to run while
    // its label string stays the same, and two strokes with equal labels share a seed.
    int seedFor (const juce::String& what) { return what.hashCode(); }

    // Called before the strokes so they are cream whatever colour was last set on g by label
    // drawing.
    void strokeColour (juce::Graphics& g) { g.setColour (juce::Colour (colours::cream)); }
}

juce::Image renderInkSheet (float scale)
{
    Sheet sheet ("ink", "strokes in cream 0xffe3cfa9; every stroke's seed is the hash of its label, so the sheet "
                        "is the same on every run",
                 sheetWidth, scale);
    // Every drawing below, including the grid lambda, goes through this one Graphics owned by the
    // sheet.
    auto& g = sheet.graphics();
    // The left edge of every table's drawing area, just right of the label column.
    const int x0 = sheet.left() + inkLabelColumn;
    const int tableWidth = sheet.contentWidth() - inkLabelColumn;

    // Width against roughness: the usual style with breaks and lifts.
    {
        const float widths[] = { 1.0f, 1.2f, 1.5f, 2.0f };
        const float roughnesses[] = { 0.0f, 1.0f, 2.0f, 3.0f };
        // Four equal columns; each 220-pixel stroke starts at its column's left edge, so a column
        // narrower than 220 pixels would let a stroke run into the next column.
        const int cell = tableWidth / 4;
        sheet.section ("lines: width and roughness", u8text ("length 220 \xc2\xb7 strength 1 \xc2\xb7 breaks and lifts on"));
        auto header = sheet.take (16, 4);
        for (int c = 0; c < 4; ++c)
            drawLabel (g, "roughness " + formatNumber (roughnesses[c]),
                       { x0 + c * cell, header.getY(), cell, header.getHeight() }, colours::frame, 10.0f);
        for (float width : widths)
        {
            const auto row = sheet.take (26, 6);
            // The clip is the row grown by 6 pixels above and below, so a rough stroke may
            // overflow its row a little but cannot mark the rows around it.
            const ScopedClip clip (g, row.expanded (0, 6));
            drawLabel (g, "width " + formatNumber (width), row.withWidth (inkLabelColumn), colours::label, 11.0f);
            for (int c = 0; c < 4; ++c)
            {
                // Strength 1, breaks and lifts on, no dashes: only width and roughness change
                // across the 16 cells.
                const auto style = makeStyle (width, 1.0f, roughnesses[c], true, true, false);
                const float y = (float) row.getCentreY();
                const float x = (float) (x0 + c * cell);
                strokeColour (g);
                // The seed label carries the full style description, so each of the 16 cells gets
                // its own seed.
                drawInkLine (g, { x, y }, { x + 220.0f, y }, seedFor ("line " + describe (style)), style);
            }
        }
    }

    // Lengths: the pooling at the start, the thinning at the end and, past 220 pixels, the gaps.
    {
        const float lengths[] = { 6.0f, 20.0f, 59.0f, 60.0f, 140.0f, 300.0f, 600.0f, 960.0f };
        // One style for every row, so length is the only thing that changes between them.
        const auto style = makeStyle (1.5f, 1.0f, 1.0f, true, true, false);
        sheet.section ("lines: length", describe (style));
        for (float length : lengths)
        {
            const auto row = sheet.take (18, 6);
            const ScopedClip clip (g, row.expanded (0, 6));
            drawLabel (g, "length " + formatNumber (length), row.withWidth (inkLabelColumn), colours::label, 11.0f);
            const float y = (float) row.getCentreY();
            strokeColour (g);
            // Seeded by the length alone, so each row still gets its own seed even though all rows
            // share one style.
            drawInkLine (g, { (float) x0, y }, { (float) x0 + length, y }, seedFor ("length " + juce::String (length)),
                         style);
        }
    }

    // Strength, breaks, lifts and dashes, each in a row of its own.
    {
        // A row heading paired with the style drawn in that row.
        struct Variant
        {
            const char* heading;
            InkStyle style;
        };
        // The first four rows step strength at roughness 1; the three breaks and lifts rows use
        // roughness 2; the last two are dashed.
        const Variant variants[] = {
            { "strength 0.25", makeStyle (1.5f, 0.25f, 1.0f, true, true, false) },
            { "strength 0.5", makeStyle (1.5f, 0.5f, 1.0f, true, true, false) },
            { "strength 0.75", makeStyle (1.5f, 0.75f, 1.0f, true, true, false) },
            { "strength 1", makeStyle (1.5f, 1.0f, 1.0f, true, true, false) },
            { "breaks and lifts", makeStyle (1.5f, 1.0f, 2.0f, true, true, false) },
            { "breaks, no lifts", makeStyle (1.5f, 1.0f, 2.0f, true, false, false) },
            { "no breaks", makeStyle (1.5f, 1.0f, 2.0f, false, true, false) },
            { "dashed", makeStyle (1.5f, 1.0f, 1.0f, true, true, true) },
            { "dashed, width 1", makeStyle (1.0f, 1.0f, 1.0f, false, false, true) },
        };
        sheet.section ("lines: strength, breaks, lifts, dashes", "length 600; breaks and lifts shown at roughness 2");
        for (const auto& variant : variants)
        {
            const auto row = sheet.take (18, 8);
            const ScopedClip clip (g, row.expanded (0, 6));
            drawLabel (g, variant.heading, row.withWidth (inkLabelColumn), colours::label, 11.0f);
            const float y = (float) row.getCentreY();
            strokeColour (g);
            // Seeded by the style description rather than the heading; all nine descriptions
            // differ, so each row gets its own seed.
            drawInkLine (g, { (float) x0, y }, { (float) x0 + 600.0f, y }, seedFor (describe (variant.style)),
                         variant.style);
            // Trimmed by the label column plus 620, so the description starts 20 pixels past the
            // end of the 600-pixel stroke drawn from x0.
            drawLabel (g, describe (variant.style), row.withTrimmedLeft (inkLabelColumn + 620), colours::frame, 10.0f);
        }
    }

    // Directions: the same stroke at several angles.
    {
        const auto style = makeStyle (1.5f, 1.0f, 1.0f, true, true, false);
        sheet.section ("lines: directions", describe (style) + u8text (" \xc2\xb7 length 80, every 22.5\xc2\xb0"));
        // One 180-pixel row holds both figures; the fan reaches 86 pixels from its centre, inside
        // half the row's height.
        const auto row = sheet.take (180);
        const ScopedClip clip (g, row.expanded (0, 6));
        drawLabel (g, "fan of 16", row.withWidth (inkLabelColumn).withHeight (18), colours::label, 11.0f);
        drawLabel (g, "then vertical to slanted", row.withWidth (inkLabelColumn).withTrimmedTop (18).withHeight (14),
                   colours::frame, 10.0f);
        const juce::Point<float> centre ((float) x0 + 100.0f, (float) row.getCentreY());
        strokeColour (g);
        for (int i = 0; i < 16; ++i)
        {
            // Steps of pi / 8 are 22.5 degrees, so 16 strokes make a full turn; dir = (sin, -cos)
            // puts angle 0 straight up and turns clockwise with y pointing down, e.g. i = 4 gives
            // angle pi / 2 and dir (1, 0), a stroke pointing right.
            const float angle = (float) i * juce::MathConstants<float>::pi / 8.0f;
            const juce::Point<float> dir (std::sin (angle), -std::cos (angle));
            // Each spoke runs from 6 to 86 pixels out, length 80, leaving a 6-pixel hole at the
            // centre.
            drawInkLine (g, centre + dir * 6.0f, centre + dir * 86.0f, seedFor ("fan " + juce::String (i)), style);
        }
        // Six strokes 24 pixels apart, from 10 pixels below the row's top to 10 above its bottom;
        // stroke i leans right by i * 12 pixels, so stroke 0 is vertical and stroke 5 ends 60
        // pixels right of where it starts.
        const float vx = (float) x0 + 300.0f;
        for (int i = 0; i < 6; ++i)
            drawInkLine (g, { vx + i * 24.0f, (float) row.getY() + 10.0f }, { vx + i * 24.0f + i * 12.0f, (float) row.getBottom() - 10.0f },
                         seedFor ("slant " + juce::String (i)), style);
    }

    // Arcs: radii and sweeps, angles clockwise from twelve o'clock.
    {
        const float radii[] = { 8.0f, 20.0f, 36.0f, 60.0f };
        const float sweeps[] = { 0.25f, 0.5f, 0.75f, 1.0f };
        const auto style = makeStyle (1.5f, 1.0f, 1.0f, true, true, false);
        const int cell = tableWidth / 4;
        sheet.section ("arcs", describe (style) + u8text (" \xc2\xb7 from twelve o'clock, clockwise"));
        auto header = sheet.take (16, 4);
        for (int c = 0; c < 4; ++c)
            drawLabel (g, formatNumber (sweeps[c]) + " turn", { x0 + c * cell, header.getY(), cell, 16 },
                       colours::frame, 10.0f);
        for (float radius : radii)
        {
            // The row is the arc's diameter plus 14 pixels, e.g. 134 for radius 60, so the largest
            // arcs fit their rows.
            const auto row = sheet.take ((int) (2 * radius) + 14, 6);
            const ScopedClip clip (g, row.expanded (0, 6));
            drawLabel (g, "radius " + formatNumber (radius), row.withWidth (inkLabelColumn), colours::label, 11.0f);
            for (int c = 0; c < 4; ++c)
            {
                strokeColour (g);
                // Every arc starts at angle 0 and is centred 70 pixels into its column; its seed
                // names both radius and column, so all 16 differ.
                drawInkArc (g, { (float) (x0 + c * cell) + 70.0f, (float) row.getCentreY() }, radius, 0.0f,
                            sweeps[c] * juce::MathConstants<float>::twoPi,
                            seedFor ("arc " + juce::String (radius) + " " + juce::String (c)), style);
            }
        }
        const auto row = sheet.take (60, 6);
        const ScopedClip clip (g, row.expanded (0, 6));
        drawLabel (g, "dashed, width 1.2", row.withWidth (inkLabelColumn), colours::label, 11.0f);
        strokeColour (g);
        // The start angle -2.356 is about -3 pi / 4, that is 135 degrees anticlockwise from twelve
        // o'clock.
        drawInkArc (g, { (float) x0 + 70.0f, (float) row.getCentreY() }, 26.0f, -2.356f, 2.356f, seedFor ("dashed arc"),
                    makeStyle (1.2f, 1.0f, 1.0f, true, true, true));
    }

    // Boxes and rules.
    {
        // A box caption paired with the corner radius and style it is drawn with.
        struct BoxVariant
        {
            const char* heading;
            float cornerRadius;
            InkStyle style;
        };
        const BoxVariant boxes[] = {
            { "square corners", 0.0f, makeStyle (1.5f, 1.0f, 1.0f, true, true, false) },
            { "corner radius 4", 4.0f, makeStyle (1.5f, 1.0f, 1.0f, true, true, false) },
            { "corner radius 12", 12.0f, makeStyle (1.5f, 1.0f, 1.0f, true, true, false) },
            { "menu and tooltip frame", 0.0f, makeStyle (1.2f, 1.0f, 1.0f, true, true, false) },
            { "dashed", 6.0f, makeStyle (1.2f, 1.0f, 1.0f, true, true, true) },
        };
        sheet.section ("boxes", u8text ("drawInkBox over 190 \xc3\x97 90"));
        // Five cells of 204 by 130; each box is 190 by 90, centred in its cell's drawing area.
        sheet.grid ((int) std::size (boxes), 5, 204, 130, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell).toFloat().withSizeKeepingCentre (190.0f, 90.0f);
            // Only the fourth entry, the menu and tooltip frame, is drawn in the frame colour; the
            // rest are cream.
            g.setColour (juce::Colour (i == 3 ? colours::frame : colours::cream));
            // Seeded by the heading; the five headings differ, so each box has its own seed.
            drawInkBox (g, area, seedFor (boxes[i].heading), boxes[i].style, boxes[i].cornerRadius);
            drawCaption (g, cell, boxes[i].heading, describe (boxes[i].style));
        });

        sheet.section ("rules", "drawInkRule: its own colour 0x47e3cfa9, fading at both ends");
        // Each rule fills a rectangle as wide as the given width and as high as its 14-pixel row;
        // drawInkRule is given no colour or style here.
        for (int width : { 120, 400, 984 })
        {
            const auto row = sheet.take (14, 10);
            const ScopedClip clip (g, row.expanded (0, 6));
            drawLabel (g, "width " + juce::String (width), row.withWidth (inkLabelColumn), colours::label, 11.0f);
            drawInkRule (g, juce::Rectangle<int> (x0, row.getY(), width, row.getHeight()).toFloat(),
                         seedFor ("rule " + juce::String (width)));
        }
    }

    // The counts are read once, after every stroke above has been drawn; nothing in this function
    // empties the caches beforehand.
    const auto footer = sheet.take (14, 0);
    drawLabel (g, "cache entries after this sheet: lines " + juce::String (inkLineCacheSize()) + ", arcs "
                      + juce::String (inkArcCacheSize()),
               footer, colours::frame, 10.0f);
    return sheet.finish();
}
} // namespace gallery
