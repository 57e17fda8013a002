// The piano's pen-traced reveal: the cell-block jitter, the map builder (arc order along the strokes, ties to the
// earlier stroke, invisible cells, the cases that leave it empty) on small synthetic images, the real stroke table's
// order on an opaque piano-sized image, and the per-frame masker's fade per cell.
#include "ui/windows/PianoRevealMap.h"
#include <gtest/gtest.h>
#include <cstring>

namespace
{
    juce::Image filled (int w, int h, juce::Colour colour, juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        juce::Image image (format, w, h, true);
        image.clear (image.getBounds(), colour);
        return image;
    }

    const juce::Colour opaque { 0xffffffff };

    TEST (PianoRevealMap, JitterIsSharedByThreeByThreeBlocksAndMatchesTheHash)
    {
        // Values worked out by hand from the hash (32-bit unsigned arithmetic).
        EXPECT_FLOAT_EQ (revealCellJitter (0, 0), -1.0f);
        EXPECT_NEAR (revealCellJitter (3, 0), -0.1106432f, 1e-6f);
        EXPECT_NEAR (revealCellJitter (0, 3), 0.2823987f, 1e-6f);
        EXPECT_NEAR (revealCellJitter (5, 7), 0.8076143f, 1e-6f);
        for (int i = 3; i < 6; ++i)
            for (int j = 6; j < 9; ++j)
                EXPECT_EQ (revealCellJitter (i, j), revealCellJitter (5, 7));
    }

    TEST (PianoRevealMap, CellsTakeTheArcPositionOfTheirNearestSample)
    {
        // A 64 x 16 opaque strip under one horizontal stroke: samples every 8 px at arc positions k / 8.
        const auto image = filled (64, 16, opaque);
        const juce::Rectangle<float> rect (0, 0, 64, 16);
        RevealMap map;
        buildRevealMap (map, image, rect, rect, { { { 0.0f, 0.5f }, { 1.0f, 0.5f } } });

        ASSERT_EQ (map.stride, 16);
        ASSERT_EQ (map.rows, 4);
        for (int i = 0; i < map.stride; ++i)
        {
            const float cellCentre = 4.0f * (float) i + 2.0f;
            const float nearestSample = std::round ((cellCentre - 0.001f) / 8.0f) * 8.0f; // ties go to the earlier
            const float expected = (nearestSample / 64.0f + 0.02f * revealCellJitter (i, 0)) * 250.0f;
            EXPECT_NEAR (map.at (i, 0), juce::jlimit (0.0f, 250.0f, expected), 0.5f) << "column " << i;
        }
    }

    TEST (PianoRevealMap, ACellEquallyFarFromTwoSamplesTakesTheEarlierStroke)
    {
        // One cell (centre 2, 2); stroke 0 ends 1 px above it (arc 0.5), stroke 1 ends 1 px below it (arc 1).
        const auto image = filled (4, 4, opaque);
        const juce::Rectangle<float> rect (0, 0, 4, 4);
        RevealMap map;
        buildRevealMap (map, image, rect, rect,
                        { { { 0.5f, 0.0f }, { 0.5f, 0.25f } }, { { 0.5f, 1.0f }, { 0.5f, 0.75f } } });
        ASSERT_EQ (map.cells.size(), 1u);
        EXPECT_EQ (map.at (0, 0), 120); // (0.5 - 0.02) x 250; the later stroke would give 245
    }

    TEST (PianoRevealMap, CellsWithoutAVisiblePixelStayHidden)
    {
        // Left cell: alpha 4 everywhere (not visible). Right cell: one pixel of alpha 5 in a transparent block.
        juce::Image image (juce::Image::ARGB, 8, 4, true);
        image.clear ({ 0, 0, 4, 4 }, juce::Colours::white.withAlpha ((juce::uint8) 4));
        image.setPixelAt (7, 3, juce::Colours::white.withAlpha ((juce::uint8) 5));
        const juce::Rectangle<float> rect (0, 0, 8, 4);
        RevealMap map;
        buildRevealMap (map, image, rect, rect, { { { 0.0f, 0.5f }, { 1.0f, 0.5f } } });
        ASSERT_EQ (map.cells.size(), 2u);
        EXPECT_EQ (map.at (0, 0), RevealMap::hidden);
        EXPECT_NE (map.at (1, 0), RevealMap::hidden);
    }

    TEST (PianoRevealMap, NoMapWithoutAnImageRectsOrStrokes)
    {
        const auto image = filled (16, 16, opaque);
        const juce::Rectangle<float> rect (0, 0, 16, 16);
        const std::vector<RevealStroke> line { { { 0.0f, 0.5f }, { 1.0f, 0.5f } } };
        struct Case
        {
            const char* name;
            juce::Image image;
            juce::Rectangle<float> imageRect, pianoRect;
            std::vector<RevealStroke> strokes;
        };
        const Case cases[] = {
            { "null image", {}, rect, rect, line },
            { "no image rect (no target yet)", image, {}, rect, line },
            { "no piano rect", image, rect, { 0, 0, 16, 0 }, line },
            { "strokes a pixel long", image, rect, rect, { { { 0.0f, 0.5f }, { 1.0f / 16.0f, 0.5f } } } },
            { "no strokes", image, rect, rect, {} },
            { "three bytes a pixel", filled (16, 16, opaque, juce::Image::RGB), rect, rect, line },
        };
        for (const auto& c : cases)
        {
            RevealMap map;
            map.cells.assign (4, 7); // a stale map must not survive
            map.stride = map.rows = 2;
            buildRevealMap (map, c.image, c.imageRect, c.pianoRect, c.strokes);
            EXPECT_TRUE (map.isEmpty()) << c.name;
            EXPECT_EQ (map.stride, 0) << c.name;
            EXPECT_EQ (map.rows, 0) << c.name;
        }
    }

    TEST (PianoRevealMap, TheCaseOutlineComesFirstAndThePedalRodsLast)
    {
        // The face's piano at the design size, fully opaque, the image exactly over the piano rect.
        const auto image = filled (560, 236, opaque);
        const juce::Rectangle<float> rect (0, 0, 560, 236);
        RevealMap map;
        buildRevealMap (map, image, rect, rect);
        ASSERT_EQ (map.stride, 140);
        ASSERT_EQ (map.rows, 59);

        auto cellAtFraction = [&] (float fx, float fy) {
            return (int) map.at ((int) (fx * 560.0f) / 4, (int) (fy * 236.0f) / 4);
        };
        // Where the pen starts (stroke 0 closes on its first point, so a little along its first segment).
        EXPECT_LE (cellAtFraction (0.2f, 0.484f), 15);
        EXPECT_GE (cellAtFraction (0.346f, 0.826f), 240); // where it ends: stroke 18's last point
        // Along stroke 0 the order follows the pen.
        EXPECT_LT (cellAtFraction (0.35f, 0.478f), cellAtFraction (0.955f, 0.47f));
        EXPECT_LT (cellAtFraction (0.955f, 0.47f), cellAtFraction (0.30f, 0.657f));
        for (auto cell : map.cells)
            EXPECT_LE (cell, 250); // every cell of an opaque image gets a position
    }

    TEST (PianoRevealMap, TheMaskLetsEachCellInOverAShortStretchAfterItsPosition)
    {
        // Four cells in a row with positions 0, 126, 250 and hidden, over a half-transparent source.
        const auto source = filled (16, 4, juce::Colour (0x80c08040));
        RevealMap map;
        map.stride = 4;
        map.rows = 1;
        map.cells = { 0, 126, 250, RevealMap::hidden };

        juce::Image reveal (juce::Image::ARGB, 3, 3, true); // wrong size: replaced
        const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
        auto check = [&] (float o, const int (&expectedK)[4]) {
            maskRevealFrame (reveal, source, map, o);
            ASSERT_EQ (reveal.getWidth(), 16);
            ASSERT_EQ (reveal.getHeight(), 4);
            const juce::Image::BitmapData out (reveal, juce::Image::BitmapData::readOnly);
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 4; ++y)
                    for (int b = 0; b < 4; ++b)
                    {
                        const int s = in.getPixelPointer (x, y)[b];
                        const int k = expectedK[x / 4];
                        const int expected = k >= 256 ? s : (s * k) >> 8;
                        ASSERT_EQ ((int) out.getPixelPointer (x, y)[b], expected) << "o " << o << " x " << x;
                    }
        };
        // o = 0.5: cell 0 long shown, cell 126 partly in (a = 0.386, k = 98), cell 250 and hidden ones not yet.
        check (0.5f, { 256, 98, 0, 0 });
        // o = 0.995: position 250 most of the way in (a = 0.852, k = 218), a hidden cell starting (a = 0.281, k = 71).
        check (0.995f, { 256, 256, 218, 71 });
        check (0.01f, { 75, 0, 0, 0 }); // the first cells start at once (a = 0.296)
    }
}
