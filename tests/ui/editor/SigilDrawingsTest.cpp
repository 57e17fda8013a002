#include "processor/PresetManager.h"
#include "tests/ui/PaintFixture.h"
#include "ui/editor/SigilDrawings.h"
#include "ui/toolkit/UiImageCache.h"
#include <gtest/gtest.h>

namespace
{
    const juce::String yoName = juce::String::fromUTF8 ("y\xc3\xb6");

    /** Counts every sigil image as missing while it lives, so that the drawings show. */
    struct SigilImagesMissing
    {
        SigilImagesMissing()
        {
            for (int id = uiSigilKelvo; id <= uiSigilTallenna; ++id)
                setUiImageMissingForTests (id, true);
        }
        ~SigilImagesMissing()
        {
            for (int id = uiSigilKelvo; id <= uiSigilTallenna; ++id)
                setUiImageMissingForTests (id, false);
        }
    };

    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += std::abs (a.getPixelAt (x, y).getAlpha() - b.getPixelAt (x, y).getAlpha()) > 40 ? 1 : 0;
        return n;
    }
}

TEST (SigilDrawings, EveryMomentGetsItsImageAndKajoIsAlwaysDrawn)
{
    struct Case
    {
        juce::String name;
        int id;
        bool dot;
    };
    const Case cases[] = {
        { "kelvo", uiSigilKelvo, false },         { "hiljaa", uiSigilHiljaa, false },
        { "kirkas", uiSigilKirkas, false },       { yoName, uiSigilYo, true },
        { "usva", uiSigilUsva, false },           { "sade", uiSigilSade, false },
        { "lumi", uiSigilLumi, true },            { "iltarusko", uiSigilIltarusko, false },
        { "unohdus", uiSigilUnohdus, false },     { "jouset", uiSigilOmat, false },
        { "sade (oma)", uiSigilOmat, false },     { "Kelvo", uiSigilOmat, false },
        { "evening", uiSigilOmat, false },
    };
    for (const auto& c : cases)
    {
        const auto sigil = drawSigil (c.name);
        EXPECT_EQ (sigil.uiImageId, c.id) << c.name;
        EXPECT_EQ (sigil.centreDot, c.dot) << c.name;
        EXPECT_TRUE (sigil.strokes.isNull()) << c.name;
        EXPECT_TRUE (sigil.fill.isNull()) << c.name;
    }

    // Every factory moment but "kajo" shows its embedded image; "kajo" is drawn as the diamond.
    for (const auto& moment : PresetManager::getFactoryMoments())
        EXPECT_EQ (drawSigil (moment.name).uiImageId < 0, moment.name == "kajo") << moment.name;
    const auto kajo = drawSigil ("kajo");
    ASSERT_TRUE (kajo.strokes.isValid());
    EXPECT_EQ (kajo.strokes.getWidth(), 128);
    EXPECT_GT (paintfixture::countInked (kajo.strokes, 100), 200);

    const auto save = makeSaveSigil();
    EXPECT_EQ (save.uiImageId, uiSigilTallenna);
    EXPECT_FALSE (save.centreDot);
}

TEST (SigilDrawings, TheSameNameDrawsTheSameStrokesAndOtherNamesDiffer)
{
    SigilImagesMissing missing;
    const auto a = drawSigil ("evening");
    const auto again = drawSigil ("evening");
    const auto b = drawSigil ("evenings");
    const auto c = drawSigil ("kajo");
    ASSERT_TRUE (a.strokes.isValid() && b.strokes.isValid() && c.strokes.isValid());
    EXPECT_TRUE (paintfixture::samePixels (a.strokes, again.strokes));
    EXPECT_GT (differingPixels (a.strokes, b.strokes), 50);
    EXPECT_GT (differingPixels (a.strokes, c.strokes), 50);

    // Same procedure though: the diamond's corners sit on the grid's midlines, so its bounding box is about the
    // same for both names (grid 9.2 .. 34.9 of 44, give or take the overshoots and the stroke's width).
    for (const auto* sigil : { &a, &b })
    {
        const auto box = paintfixture::inkBounds (sigil->strokes, 60);
        EXPECT_NEAR (box.getCentreX(), 64, 6);
        EXPECT_NEAR (box.getCentreY(), 64, 6);
        EXPECT_NEAR (box.getWidth(), 75, 14);
        // The diamond's middle is empty.
        EXPECT_EQ (paintfixture::alphaAt (sigil->strokes, 64, 64), 0);
    }
}

TEST (SigilDrawings, WithoutImagesEveryNameDrawsItsOwnProcedure)
{
    SigilImagesMissing missing;
    struct Case
    {
        juce::String name;
        bool fill;
        bool centreInked;   // grid centre (22, 22): hiljaa's dot, kirkas's diagonal, jouset's middle string
    };
    const Case cases[] = {
        { "kelvo", false, false },   { "hiljaa", false, true }, { "kirkas", false, true },
        { yoName, true, false },         { "usva", false, true },   { "sade", false, false },
        { "lumi", false, false },    { "kajo", false, false },  { "iltarusko", true, true },
        { "unohdus", false, false }, { "jouset", false, true }, { "anything else", false, false },
    };
    for (const auto& c : cases)
    {
        const auto sigil = drawSigil (c.name);
        SCOPED_TRACE (c.name.toStdString());
        EXPECT_EQ (sigil.uiImageId, -1);
        EXPECT_FALSE (sigil.centreDot);
        ASSERT_TRUE (sigil.strokes.isValid());
        EXPECT_GT (paintfixture::countInked (sigil.strokes, 100), 150);
        EXPECT_EQ (sigil.fill.isValid(), c.fill);
        int centre = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                centre = std::max (centre, paintfixture::alphaAt (sigil.strokes, 64 + dx, 64 + dy));
        EXPECT_EQ (centre > 100, c.centreInked);
    }

    // The ring sigils stand in a circle of radius 13.1 around the centre (38 px of the 128).
    for (auto name : { "usva", "sade", "lumi", "unohdus" })
    {
        const auto box = paintfixture::inkBounds (drawSigil (name).strokes, 60);
        EXPECT_NEAR (box.getWidth(), 76, 8) << name;
        EXPECT_NEAR (box.getCentreX(), 64, 3) << name;
    }

    // The save tile: a plus sign, inked along the middle and empty in the corners.
    const auto save = makeSaveSigil();
    EXPECT_EQ (save.uiImageId, -1);
    ASSERT_TRUE (save.strokes.isValid());
    const auto plus = paintfixture::inkBounds (save.strokes, 60);
    EXPECT_NEAR (plus.getCentreX(), 64, 3);
    EXPECT_NEAR (plus.getCentreY(), 64, 3);
    EXPECT_NEAR (plus.getWidth(), 40, 8);
    EXPECT_NEAR (plus.getHeight(), 40, 8);
    EXPECT_EQ (paintfixture::countInked (save.strokes.getClippedImage ({ 0, 0, 54, 54 })), 0);
    EXPECT_EQ (paintfixture::countInked (save.strokes.getClippedImage ({ 74, 74, 54, 54 })), 0);
}

TEST (SigilDrawings, QuadOvershootsFollowTheSeededGenerator)
{
    for (int seed : { 0, 1, -1, 123456789, std::numeric_limits<int>::min(), juce::String ("kajo").hashCode() * 97 + 1 })
    {
        juce::Random random (seed);
        const auto o = sigilQuadOvershoots (seed);
        for (float value : o)
        {
            EXPECT_FLOAT_EQ (value, 4.0f * random.nextFloat() - 1.2f) << seed;
            EXPECT_GE (value, -1.2f);
            EXPECT_LT (value, 2.8f);
        }
    }

    // Stroke seeds: the name's hash x 97 plus a running count, wrapping in 32 bits.
    SigilPainter painter ("a rather long moment name");
    const int hash = juce::String ("a rather long moment name").hashCode();
    EXPECT_EQ (painter.nextStrokeSeed(), (int) ((juce::uint32) hash * 97u + 1u));
    EXPECT_EQ (painter.nextStrokeSeed(), (int) ((juce::uint32) hash * 97u + 2u));
}

TEST (SigilDrawings, PaintingTintsTheSigilInTheTile)
{
    const auto colour = juce::Colour (0xffc99e63);

    // An embedded image, centred and tinted; yö carries its centre dot.
    const auto embedded = paintfixture::render (52, 52, [&] (juce::Graphics& g) {
        paintSigil (g, drawSigil (yoName), { 0.0f, 0.0f, 52.0f, 52.0f }, colour);
    });
    EXPECT_GT (paintfixture::countInked (embedded, 60), 40);
    const auto dot = embedded.getPixelAt (26, 26);
    EXPECT_GE (dot.getAlpha(), 200);
    EXPECT_LE (paintfixture::rgbDistance (dot, colour), 12);
    const auto box = paintfixture::inkBounds (embedded, 20);
    EXPECT_NEAR (box.getCentreX(), 26, 3);
    EXPECT_NEAR (box.getCentreY(), 26, 3);

    // Drawn strokes stretch over the rectangle; the fill is a veil at 0.45 of the colour's alpha.
    SigilImagesMissing missing;
    const auto night = drawSigil (yoName);
    const auto drawn = paintfixture::render (128, 128, [&] (juce::Graphics& g) {
        paintSigil (g, night, { 0.0f, 0.0f, 128.0f, 128.0f }, colour);
    });
    const auto inFill = drawn.getPixelAt (64, 81);   // grid (22, 28): inside the night, away from the strokes
    EXPECT_NEAR (inFill.getAlpha(), 115, 4);
    EXPECT_LE (paintfixture::rgbDistance (inFill, colour), 6);
    EXPECT_EQ (paintfixture::alphaAt (drawn, 64, 40), 0) << "the upper half is open";

    const auto half = paintfixture::render (64, 64, [&] (juce::Graphics& g) {
        paintSigil (g, night, { 0.0f, 0.0f, 64.0f, 64.0f }, colour.withAlpha (0.5f));
    });
    EXPECT_NEAR (half.getPixelAt (32, 40).getAlpha(), juce::roundToInt (128 * 0.45f), 4);

    // A sigil without images paints nothing.
    const auto empty = paintfixture::render (52, 52, [&] (juce::Graphics& g) {
        paintSigil (g, SigilImage {}, { 0.0f, 0.0f, 52.0f, 52.0f }, colour);
    });
    EXPECT_EQ (paintfixture::countInked (empty), 0);
}
