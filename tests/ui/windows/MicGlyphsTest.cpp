// The microphone glyphs (placement and image bounds at the design size and doubled, the stick's lean, white ink,
// the cases with no glyph, re-rendering only for a new piano rect), the hand-drawn circle, and the vector piano's
// extent in an offscreen render.
#include "ui/windows/MicBlendComponent.h"
#include "ui/windows/MicGlyphs.h"
#include "ui/PaintFixture.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
    using Rect = juce::Rectangle<int>;

    /** The face's piano target at the design size, placed away from the origin. */
    const juce::Rectangle<float> designPiano (100.0f, 50.0f, 560.0f, 236.0f);

    TEST (MicGlyphs, AtTheDesignSizeEachGlyphSitsAtItsPlaceInItsBox)
    {
        MicGlyphSet glyphs;
        renderMicGlyphs (glyphs, designPiano, true);

        // Centres from the placement fractions of a 560 x 236 rect; boxes floored and ceiled around them.
        struct Expected
        {
            float cx, cy;
            Rect bounds;
        };
        const Expected expected[] = {
            { 120.72f, 113.956f, { 100, 97, 41, 33 } },  // close: 40 x 32 around (20.7, 64.0) from the corner
            { 372.16f, 59.912f, { 360, 27, 27, 47 } },   // overhead: above the piano's top edge
            { 693.04f, 151.008f, { 679, 134, 29, 41 } }, // room: x 593 from the corner, right of the 560 px rect
        };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (glyphs.centres[(size_t) i].x, expected[i].cx, 1e-3f) << i;
            EXPECT_NEAR (glyphs.centres[(size_t) i].y, expected[i].cy, 1e-3f) << i;
            EXPECT_EQ (glyphs.bounds[(size_t) i], expected[i].bounds) << i;
            const auto& image = glyphs.images[(size_t) i];
            ASSERT_TRUE (image.isValid()) << i;
            EXPECT_EQ (image.getBounds(), expected[i].bounds.withZeroOrigin()) << i;
            // Opaque white ink: the strongest pixel is full white.
            EXPECT_EQ (paintfixture::strongestPixel (image, image.getBounds()).getARGB(), 0xffffffffu) << i;
            // Ink in every glyph, and plenty of room to spare at the box's edges (nothing cut off).
            EXPECT_GT (paintfixture::countInked (image, 64), 40) << i;
        }
    }

    TEST (MicGlyphs, TheCloseMicrophoneLeansDownToTheRight)
    {
        MicGlyphSet glyphs;
        renderMicGlyphs (glyphs, designPiano, true);
        const auto& image = glyphs.images[0];
        const auto centre = glyphs.centres[0] - glyphs.bounds[0].getPosition().toFloat();
        // Its head (the grille end) is at +12 along 41 degrees: (+9, +7.9); the tail at (-9, -7.9). The other
        // diagonal stays empty.
        auto inkNear = [&] (float dx, float dy) {
            const auto c = (centre + juce::Point<float> (dx, dy)).toInt();
            return paintfixture::countInked (image.getClippedImage (Rect (c.x - 2, c.y - 2, 5, 5)), 64);
        };
        EXPECT_GT (inkNear (8.0f, 7.0f), 0);
        EXPECT_GT (inkNear (-8.0f, -7.0f), 0);
        EXPECT_EQ (inkNear (8.0f, -7.0f), 0);
        EXPECT_EQ (inkNear (-8.0f, 7.0f), 0);
    }

    TEST (MicGlyphs, GlyphsScaleWithThePianoHeight)
    {
        MicGlyphSet glyphs;
        renderMicGlyphs (glyphs, { 0.0f, 0.0f, 1120.0f, 472.0f }, true); // u = 2
        EXPECT_EQ (glyphs.bounds[0], Rect (1, 95, 81, 65)); // around (41.44, 127.91): 40 x 32 units of 2
        const auto ink = paintfixture::inkBounds (glyphs.images[0], 64);
        // The stick (24 x 6 units at 41 degrees, with its cable loop) spans about 40 x 36 px at u = 2.
        EXPECT_GT (ink.getWidth(), 34);
        EXPECT_GT (ink.getHeight(), 30);
    }

    TEST (MicGlyphs, NoGlyphsOutsideTheFaceOrForATinyPiano)
    {
        struct Case
        {
            const char* name;
            juce::Rectangle<float> piano;
            bool faceMode;
        };
        const Case cases[] = {
            { "not in face mode", designPiano.translated (0.0f, 10.0f), false },
            { "no piano rect", {}, true },
            { "zero width", { 10.0f, 10.0f, 0.0f, 236.0f }, true },
            { "2.36 px high (unit 0.01)", { 0.0f, 0.0f, 560.0f, 2.36f }, true },
        };
        for (const auto& c : cases)
        {
            MicGlyphSet glyphs;
            renderMicGlyphs (glyphs, designPiano, true); // glyphs of an earlier layout are dropped
            ASSERT_TRUE (glyphs.hasAnyImage());
            renderMicGlyphs (glyphs, c.piano, c.faceMode);
            EXPECT_FALSE (glyphs.hasAnyImage()) << c.name;
            EXPECT_EQ (glyphs.renderedFor, c.piano) << c.name;
        }
        MicGlyphSet glyphs;
        renderMicGlyphs (glyphs, { 0.0f, 0.0f, 560.0f, 2.4f }, true); // just above the limit
        EXPECT_TRUE (glyphs.hasAnyImage());
    }

    TEST (MicGlyphs, RenderedAgainOnlyForANewPianoRect)
    {
        MicGlyphSet glyphs;
        renderMicGlyphs (glyphs, designPiano, true);
        const auto first = glyphs.images[1]; // held, so a new render cannot reuse its memory
        renderMicGlyphs (glyphs, designPiano, true);
        EXPECT_EQ (glyphs.images[1].getPixelData(), first.getPixelData());
        renderMicGlyphs (glyphs, designPiano.translated (1.0f, 0.0f), true);
        EXPECT_NE (glyphs.images[1].getPixelData(), first.getPixelData());
        EXPECT_EQ (glyphs.bounds[1].getX(), 361);
    }

    TEST (MicGlyphs, InkCircleIsARingOfItsRadiusTheSameForTheSameSeed)
    {
        InkStyle style;
        style.width = 1.2f;
        auto circle = [&] (int seed) {
            return paintfixture::render (60, 60, [&] (juce::Graphics& g) {
                g.setColour (juce::Colours::white);
                drawInkCircle (g, { 30.0f, 30.0f }, 20.0f, seed, style);
            });
        };
        const auto a = circle (7301);
        const auto ink = paintfixture::inkBounds (a, 64);
        EXPECT_NEAR (ink.getCentreX(), 30, 2);
        EXPECT_NEAR (ink.getCentreY(), 30, 2);
        EXPECT_NEAR (ink.getWidth(), 40, 4);
        EXPECT_NEAR (ink.getHeight(), 40, 4);
        EXPECT_EQ (paintfixture::alphaAt (a, 30, 30), 0); // a ring, not a disc
        // Same seed, same ring; another seed starts elsewhere.
        const auto b = circle (7301);
        const auto c = circle (7302);
        int sameDiff = 0, otherDiff = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
            {
                sameDiff += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
                otherDiff += a.getPixelAt (x, y) != c.getPixelAt (x, y) ? 1 : 0;
            }
        EXPECT_EQ (sameDiff, 0);
        EXPECT_GT (otherDiff, 20);
    }

    TEST (FallbackPiano, FitsFiveByFourCentredInTheArea)
    {
        struct Case
        {
            juce::Rectangle<float> area;
            juce::Rectangle<float> piano; // the 5:4 box the drawing fills
        };
        const Case cases[] = {
            { { 0, 0, 500, 200 }, { 125, 0, 250, 200 } },  // too wide: loses width on both sides
            { { 10, 0, 200, 400 }, { 10, 120, 200, 160 } }, // too high: loses height at top and bottom
        };
        for (const auto& c : cases)
        {
            const auto image
                = paintfixture::render (520, 420, [&] (juce::Graphics& g) { drawFallbackPiano (g, c.area); });
            const auto ink = paintfixture::inkBounds (image, 8);
            // The case outline is stroked about its edges (e = 0.009 H wide): the ink reaches half of it outside.
            const float e = std::max (1.0f, c.piano.getHeight() * 0.009f);
            EXPECT_NEAR (ink.getX(), c.piano.getX(), e + 1.0f);
            EXPECT_NEAR (ink.getRight(), c.piano.getRight(), e + 1.0f);
            EXPECT_NEAR (ink.getY(), c.piano.getY(), e + 1.0f);
            EXPECT_NEAR (ink.getBottom(), c.piano.getBottom(), e + 1.0f);
            // The keyboard band along the bottom fifth is filled; the case above it is open inside.
            const auto keyboard = c.piano.withTrimmedTop (c.piano.getHeight() * 0.82f);
            EXPECT_GT (paintfixture::alphaAt (image, (int) keyboard.getCentreX(), (int) keyboard.getY() + 3), 0);
        }
        const auto nothing = paintfixture::render (40, 40, [] (juce::Graphics& g) {
            drawFallbackPiano (g, { 0, 0, 40, 0 });
            drawFallbackPiano (g, { 5, 5, -3, 20 });
        });
        EXPECT_EQ (paintfixture::countInked (nothing), 0);
    }
}
