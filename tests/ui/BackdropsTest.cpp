#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/UiImageCache.h"

#include "PaintFixture.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <vector>

using namespace paintfixture;

namespace
{
    /** An editor with a content component holding a red back panel and, in a nested panel, a blue card over it:
        content (0, 0, 300, 200) > back (20, 30, 200, 100) red; content > holder (50, 40, 150, 120) transparent >
        card (10, 10, 60, 40) blue. The card covers content pixels (60..119, 50..89). */
    struct SnapshotScene
    {
        SnapshotScene()
        {
            editor.setSize (300, 200);
            content.setBounds (0, 0, 300, 200);
            editor.addAndMakeVisible (content);
            back.setBounds (20, 30, 200, 100);
            content.addAndMakeVisible (back);
            holder.setBounds (50, 40, 150, 120);
            content.addAndMakeVisible (holder);
            card.setBounds (10, 10, 60, 40);
            holder.addAndMakeVisible (card);
        }

        StubProcessor processor;
        StubEditor editor { processor };
        Solid content { juce::Colours::green };
        Solid back { juce::Colours::red };
        juce::Component holder;
        Solid card { juce::Colours::blue };
    };

    /** An in-memory PNG of the given opaque RGB pixels, one row. */
    juce::MemoryBlock encodePng (const std::vector<juce::Colour>& pixels)
    {
        juce::Image image (juce::Image::RGB, (int) pixels.size(), 1, false);
        for (int x = 0; x < (int) pixels.size(); ++x)
            image.setPixelAt (x, 0, pixels[(size_t) x]);

        juce::MemoryOutputStream out;
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
        return out.getMemoryBlock();
    }

    /** The raw bytes of an ARGB pixel, as stored (not unpremultiplied). */
    struct RawPixel { int a, r, g, b; };
    RawPixel rawPixel (const juce::Image& image, int x, int y)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
        return { p->getAlpha(), p->getRed(), p->getGreen(), p->getBlue() };
    }

    juce::Image argbWithAlphas (const std::vector<int>& alphas)
    {
        juce::Image image (juce::Image::ARGB, (int) alphas.size(), 1, true);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < (int) alphas.size(); ++x)
        {
            const auto a = (juce::uint8) alphas[(size_t) x];
            reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, 0))->setARGB (a, a / 2, a / 3, a / 4);
        }
        return image;
    }
}

//==============================================================================
TEST (BackdropsTest, SnapshotOfTheEditorsDirectChildOrWithoutParentOrSizeIsNull)
{
    SnapshotScene scene;
    EXPECT_FALSE (snapshotBehind (&scene.content).isValid());
    EXPECT_FALSE (snapshotBehind (nullptr).isValid());

    Solid orphan (juce::Colours::white);
    orphan.setSize (10, 10);
    EXPECT_FALSE (snapshotBehind (&orphan).isValid());

    scene.card.setSize (0, 40);
    EXPECT_FALSE (snapshotBehind (&scene.card).isValid());
    scene.card.setSize (60, 0);
    EXPECT_FALSE (snapshotBehind (&scene.card).isValid());
}

TEST (BackdropsTest, SnapshotShowsTheSiblingsBehindAndNotTheComponent)
{
    SnapshotScene scene;
    const auto image = snapshotBehind (&scene.card);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 60);
    EXPECT_EQ (image.getHeight(), 40);

    // The card sits at content (60..119, 50..89); the red back panel ends at content x 219 and y 129, so the
    // whole snapshot is red: no blue anywhere, and the content's green nowhere either.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), juce::Colours::red.getARGB()) << x << "," << y;

    // Moved so that it overhangs the back panel's right edge (content x 220): the right part shows the content.
    scene.holder.setTopLeftPosition (150, 40);
    scene.card.setTopLeftPosition (30, 10); // card at content x 180..239
    const auto moved = snapshotBehind (&scene.card);
    ASSERT_TRUE (moved.isValid());
    EXPECT_EQ (moved.getPixelAt (39, 5).getARGB(), juce::Colours::red.getARGB());   // content x 219
    EXPECT_EQ (moved.getPixelAt (40, 5).getARGB(), juce::Colours::green.getARGB()); // content x 220
}

TEST (BackdropsTest, SnapshotLeavesTheVisibilityAsItWas)
{
    for (const bool visible : { true, false })
    {
        SnapshotScene scene;
        scene.card.setVisible (visible);
        scene.card.visibilityChanges = 0;

        const auto image = snapshotBehind (&scene.card);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (scene.card.isVisible(), visible);
        // A visible card is hidden and shown for the snapshot; a hidden one is left alone.
        EXPECT_EQ (scene.card.visibilityChanges, visible ? 2 : 0);
        EXPECT_EQ (image.getPixelAt (30, 20).getARGB(), juce::Colours::red.getARGB());
    }
}

TEST (BackdropsTest, SnapshotOutsideAnEditorUsesTheTopLevelAncestor)
{
    Solid top (juce::Colours::yellow);
    top.setSize (100, 100);
    Solid middle (juce::Colours::red);
    middle.setBounds (10, 10, 50, 50);
    top.addAndMakeVisible (middle);
    Solid card (juce::Colours::blue);
    card.setBounds (40, 40, 30, 30); // overhangs the middle panel: middle x 40..49 red, 50..69 yellow
    middle.addAndMakeVisible (card);

    const auto image = snapshotBehind (&card);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 30, 30));
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (image.getPixelAt (15, 15).getARGB(), juce::Colours::yellow.getARGB());
}

//==============================================================================
TEST (BackdropsTest, DustSpeckCountFollowsTheAreaOnePer140SquarePixels)
{
    struct Case { juce::Rectangle<int> area; int specks; };
    const Case cases[] = {
        { { 0, 0, 139, 1 }, 0 },  // 139 / 140 rounds down to none
        { { 0, 0, 140, 1 }, 1 },
        { { 0, 0, 14, 10 }, 1 },
        { { 0, 0, 0, 500 }, 0 },
        { { 0, 0, 500, 0 }, 0 },
        { { 0, 0, 1, 279 }, 1 },
        { { 0, 0, 1, 280 }, 2 },
    };

    for (const auto& c : cases)
    {
        const auto image = render (600, 600, [&] (juce::Graphics& g) { drawDustSpecks (g, c.area, 1234, 1.0f); });
        EXPECT_EQ (countInked (image), c.specks) << c.area.toString();
    }
}

TEST (BackdropsTest, DustSpecksStayInTheAreaWithinTheirAlphaAndColour)
{
    const juce::Rectangle<int> area (30, 20, 280, 100); // 200 specks
    const float maxAlpha = 0.045f;
    const auto image = render (400, 200, [&] (juce::Graphics& g) { drawDustSpecks (g, area, 0x66616365, maxAlpha); });

    const int inked = countInked (image);
    EXPECT_GE (inked, 180); // a few specks share a pixel or round to alpha 0 (levels below 0.5 / 255)
    EXPECT_LE (inked, 200);
    EXPECT_TRUE (area.contains (inkBounds (image)));

    int strongest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            strongest = std::max (strongest, alphaAt (image, x, y));
    EXPECT_LE (strongest, juce::roundToInt (maxAlpha * 255.0f) + 1); // 11; + 1 where two specks meet
    EXPECT_GE (strongest, 9);

    // At full alpha the colour shows: halfway between light cream and amber.
    const auto bright = render (140, 50, [] (juce::Graphics& g) { drawDustSpecks (g, { 0, 0, 140, 50 }, 7, 1.0f); });
    const auto expected = juce::Colour (0xffe6d9c8).interpolatedWith (juce::Colour (0xffc99e63), 0.5f);
    const auto pixel = strongestPixel (bright, bright.getBounds());
    EXPECT_GT (pixel.getAlpha(), 200);
    EXPECT_LE (rgbDistance (pixel, expected), 2);
}

TEST (BackdropsTest, DustSpecksAreTheSameForTheSameSeed)
{
    const juce::Rectangle<int> area (0, 0, 200, 70);
    const auto draw = [&] (int seed)
    { return render (200, 70, [&] (juce::Graphics& g) { drawDustSpecks (g, area, seed, 0.5f); }); };

    const auto a = draw (42), b = draw (42), c = draw (43);
    int sameAsB = 0, sameAsC = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 200; ++x)
        {
            sameAsB += a.getPixelAt (x, y) == b.getPixelAt (x, y) ? 1 : 0;
            sameAsC += a.getPixelAt (x, y) == c.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_EQ (sameAsB, 200 * 70);
    EXPECT_LT (sameAsC, 200 * 70);
}

//==============================================================================
TEST (BackdropsTest, LumaAlphaTable)
{
    const auto grey = [] (int v) { return juce::Colour ((juce::uint8) v, (juce::uint8) v, (juce::uint8) v); };
    // luma of (200, 10, 30): (54 × 200 + 183 × 10 + 18 × 30 + 128) >> 8 = 51
    const auto png = encodePng ({ grey (100), grey (128), juce::Colour ((juce::uint8) 200, (juce::uint8) 10, (juce::uint8) 30),
                                  grey (0), grey (255) });

    struct Case { float factor; int alphas[5]; };
    const Case cases[] = {
        { 2.0f, { 200, 255, 102, 0, 255 } },  // 128 → 256 capped
        { 3.5f, { 255, 255, 178, 0, 255 } },  // 100 → 350 capped; 51 × 896 >> 8 = 178
        { 0.5f, { 50, 64, 25, 0, 127 } },
        { 1.0f, { 100, 128, 51, 0, 254 } },   // white has luma 254
    };

    for (const auto& c : cases)
    {
        const auto image = loadLumaAlphaImage (png.getData(), (int) png.getSize(), c.factor);
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getFormat(), juce::Image::ARGB);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ (rawPixel (image, x, 0).a, c.alphas[x]) << "factor " << c.factor << " pixel " << x;
    }

    // The colour bytes are kept as they are, not premultiplied by the new alpha.
    const auto image = loadLumaAlphaImage (png.getData(), (int) png.getSize(), 2.0f);
    const auto p = rawPixel (image, 2, 0);
    EXPECT_EQ (p.r, 200);
    EXPECT_EQ (p.g, 10);
    EXPECT_EQ (p.b, 30);
}

TEST (BackdropsTest, LumaAlphaOfUndecodableBytesIsNull)
{
    const char garbage[] = "not an image at all";
    EXPECT_FALSE (loadLumaAlphaImage (garbage, (int) sizeof (garbage), 2.0f).isValid());
    EXPECT_FALSE (loadLumaAlphaImage (nullptr, 100, 2.0f).isValid());
    EXPECT_FALSE (loadLumaAlphaImage (garbage, 0, 2.0f).isValid());
}

//==============================================================================
TEST (BackdropsTest, PrepareIconStretchesTheLargestAlphaTo255)
{
    const auto source = argbWithAlphas ({ 100, 50, 0, 1 });
    const auto prepared = prepareIconImage (source);
    ASSERT_EQ (prepared.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (rawPixel (prepared, 0, 0).a, 255);
    EXPECT_EQ (rawPixel (prepared, 1, 0).a, 128); // 127.5 rounded
    EXPECT_EQ (rawPixel (prepared, 2, 0).a, 0);
    EXPECT_EQ (rawPixel (prepared, 3, 0).a, 3);   // 2.55 rounded
    EXPECT_EQ (rawPixel (prepared, 0, 0).r, 50);  // colour bytes left alone
    EXPECT_EQ (rawPixel (prepared, 1, 0).b, 12);

    // A copy: the source keeps its alpha.
    EXPECT_EQ (rawPixel (source, 0, 0).a, 100);

    // Full range and empty icons stay as they are.
    const auto full = prepareIconImage (argbWithAlphas ({ 255, 40 }));
    EXPECT_EQ (rawPixel (full, 1, 0).a, 40);
    const auto empty = prepareIconImage (argbWithAlphas ({ 0, 0 }));
    EXPECT_EQ (rawPixel (empty, 0, 0).a, 0);
    EXPECT_FALSE (prepareIconImage ({}).isValid());
}

TEST (BackdropsTest, PrepareIconTurnsOtherFormatsIntoArgb)
{
    juce::Image mask (juce::Image::SingleChannel, 2, 1, true);
    mask.setPixelAt (0, 0, juce::Colours::white.withAlpha ((juce::uint8) 120));
    mask.setPixelAt (1, 0, juce::Colours::white.withAlpha ((juce::uint8) 60));
    const auto fromMask = prepareIconImage (mask);
    ASSERT_EQ (fromMask.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (rawPixel (fromMask, 0, 0).a, 255);
    EXPECT_EQ (rawPixel (fromMask, 1, 0).a, 128); // 60 × 255 / 120 = 127.5

    juce::Image rgb (juce::Image::RGB, 2, 2, true);
    const auto fromRgb = prepareIconImage (rgb);
    ASSERT_EQ (fromRgb.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (rawPixel (fromRgb, 1, 1).a, 255);
}

//==============================================================================
TEST (BackdropsTest, DrawIconOfSizeZeroDrawsAndCachesNothing)
{
    const int before = iconCacheSize();
    for (const int size : { 0, -3 })
    {
        const auto image = render (40, 40, [&] (juce::Graphics& g)
        { drawIcon (g, iconClose, { 0.0f, 0.0f, 40.0f, 40.0f }, size, juce::Colours::white, 0.0f); });
        EXPECT_EQ (countInked (image), 0);
        EXPECT_FALSE (iconCacheHolds (iconClose, size));
    }
    EXPECT_EQ (iconCacheSize(), before);
}

TEST (BackdropsTest, IconCacheKeysByKindAndSize)
{
    const auto draw = [] (int kind, int size)
    {
        render (60, 60, [&] (juce::Graphics& g)
        { drawIcon (g, kind, { 0.0f, 0.0f, 60.0f, 60.0f }, size, juce::Colours::white, 0.0f); });
    };

    const int before = iconCacheSize();
    draw (iconNext, 17);
    EXPECT_TRUE (iconCacheHolds (iconNext, 17));
    EXPECT_EQ (iconCacheSize(), before + 1);
    draw (iconNext, 17); // a hit
    EXPECT_EQ (iconCacheSize(), before + 1);
    draw (iconPrevious, 17); // same size, other kind
    draw (iconNext, 19);     // same kind, other size
    EXPECT_TRUE (iconCacheHolds (iconPrevious, 17));
    EXPECT_TRUE (iconCacheHolds (iconNext, 19));
    EXPECT_FALSE (iconCacheHolds (iconClose, 17));
    EXPECT_EQ (iconCacheSize(), before + 3);

    // The cache holds each icon at twice its drawn size (the embedded icons are square).
    int size = 0;
    if (findEmbeddedResource ("iconnext_png", size) != nullptr)
    {
        const auto cached = cachedIconImage (iconNext, 17);
        ASSERT_TRUE (cached.isValid());
        EXPECT_EQ (cached.getWidth(), 34);
        EXPECT_EQ (cached.getHeight(), 34);
    }
}

TEST (BackdropsTest, IconAtSizeIsTwiceTheSizeWithTheAspectKept)
{
    juce::Image wide (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g (wide);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 90));
        g.fillRect (50, 50, 200, 100);
    }

    struct Case { int size, width, height; };
    for (const auto& c : { Case { 10, 20, 13 }, Case { 1, 2, 1 }, Case { 150, 300, 200 }, Case { 3, 6, 4 } })
    {
        const auto icon = iconAtSize (wide, c.size);
        ASSERT_TRUE (icon.isValid());
        EXPECT_EQ (icon.getWidth(), c.width) << c.size;
        EXPECT_EQ (icon.getHeight(), c.height) << c.size;
    }

    // The resized copy gets its alpha stretched: the 90-alpha block comes out opaque.
    const auto icon = iconAtSize (wide, 30);
    EXPECT_EQ (alphaAt (icon, 30, 20), 255);
    EXPECT_FALSE (iconAtSize ({}, 10).isValid());
    EXPECT_FALSE (iconAtSize (wide, 0).isValid());
}

TEST (BackdropsTest, DrawIconPlacesTintsAndRotatesTheEmbeddedIcon)
{
    int size = 0;
    if (findEmbeddedResource ("iconclose_png", size) == nullptr)
        FAIL() << "the embedded icons are missing from this build";

    const juce::Colour tint (0xff40a0e0);
    const auto image = render (100, 100, [&] (juce::Graphics& g)
    { drawIcon (g, iconClose, { 20.0f, 30.0f, 40.0f, 20.0f }, 18, tint, 0.0f); });

    // Centred in the area (centre 40, 40): inside the 18 by 18 square (31..49), nothing outside it.
    const auto ink = inkBounds (image, 8);
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (31, 31, 18, 18).expanded (1).contains (ink)) << ink.toString();
    EXPECT_LE (rgbDistance (strongestPixel (image, image.getBounds()), tint), 2);

    // A quarter turn about the square's centre: each pixel moves to where the turn takes it.
    const auto drawNext = [&] (float rotation)
    {
        return render (100, 100, [&] (juce::Graphics& g)
        { drawIcon (g, iconNext, { 30.0f, 30.0f, 40.0f, 40.0f }, 40, juce::Colours::white, rotation); });
    };
    const auto upright = drawNext (0.0f);
    const auto turned = drawNext (juce::MathConstants<float>::halfPi);
    const auto before = inkBounds (upright, 64), after = inkBounds (turned, 64);
    ASSERT_FALSE (before.isEmpty());
    EXPECT_NEAR (after.getWidth(), before.getHeight(), 2);
    EXPECT_NEAR (after.getHeight(), before.getWidth(), 2);
    // Clockwise in screen coordinates: (x, y) → (100 − y, x) about the centre (50, 50).
    int matched = 0, inked = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (alphaAt (upright, x, y) > 200)
            {
                ++inked;
                matched += alphaAt (turned, 99 - y, x) > 100 ? 1 : 0;
            }
    EXPECT_GT (matched, inked * 9 / 10);

    // The graphics state is restored after a rotated draw: a later fill is not turned.
    const auto after2 = render (100, 100, [&] (juce::Graphics& g)
    {
        drawIcon (g, iconNext, { 30.0f, 30.0f, 40.0f, 40.0f }, 40, juce::Colours::white, 1.0f);
        g.setColour (juce::Colours::red);
        g.fillRect (0, 0, 10, 10);
    });
    EXPECT_EQ (after2.getPixelAt (5, 5).getARGB(), juce::Colours::red.getARGB());
}

//==============================================================================
TEST (BackdropsTest, BlurKeepsTheSizeAndSmoothsAnEdge)
{
    juce::Image image (juce::Image::ARGB, 101, 37, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.fillRect (50, 0, 51, 37); // a hard edge between x 49 and 50
    }

    const auto blurred = blurImage (image);
    ASSERT_TRUE (blurred.isValid());
    EXPECT_EQ (blurred.getWidth(), 101);
    EXPECT_EQ (blurred.getHeight(), 37);
    EXPECT_EQ (blurred.getFormat(), image.getFormat());

    const int y = 18;
    // Far from the edge the levels stay; across it they ramp over many pixels without going back.
    EXPECT_LE (blurred.getPixelAt (3, y).getRed(), 2);
    EXPECT_GE (blurred.getPixelAt (97, y).getRed(), 253);
    int previous = -1;
    for (int x = 30; x < 70; ++x)
    {
        const int level = blurred.getPixelAt (x, y).getRed();
        EXPECT_GE (level, previous - 1) << x;
        previous = level;
    }
    const int mid = blurred.getPixelAt (49, y).getRed();
    EXPECT_GT (mid, 60);
    EXPECT_LT (mid, 195);
    // Three 13-pixel box passes at half size spread the edge over more than ten pixels on each side.
    EXPECT_GT (blurred.getPixelAt (40, y).getRed(), 10);
    EXPECT_LT (blurred.getPixelAt (59, y).getRed(), 245);

    // The source is left alone.
    EXPECT_EQ (image.getPixelAt (49, y).getARGB(), juce::Colours::black.getARGB());
}

TEST (BackdropsTest, BlurOfTinyAndNullImages)
{
    EXPECT_FALSE (blurImage ({}).isValid());

    for (const auto& size : { juce::Point<int> (1, 1), juce::Point<int> (1, 9), juce::Point<int> (9, 1), juce::Point<int> (3, 2) })
    {
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        image.clear (image.getBounds(), juce::Colour (0xff336699));
        const auto blurred = blurImage (image);
        ASSERT_TRUE (blurred.isValid());
        EXPECT_EQ (blurred.getBounds(), image.getBounds());
        // A flat image stays flat.
        EXPECT_LE (rgbDistance (blurred.getPixelAt (0, 0), juce::Colour (0xff336699)), 2) << size.toString();
    }
}

TEST (BackdropsTest, FrostedBackdropIsTheTintedBlurredSnapshot)
{
    SnapshotScene scene;
    EXPECT_FALSE (drawFrostedBackdrop (&scene.content, 0.62f, 1).isValid());

    const auto frosted = drawFrostedBackdrop (&scene.card, 0.62f, 99);
    ASSERT_TRUE (frosted.isValid());
    EXPECT_EQ (frosted.getBounds(), scene.card.getLocalBounds());
    EXPECT_TRUE (scene.card.isVisible());

    // Red behind, darkened by the tint 0x14100b at alpha round(0.62 × 255) = 158: red ≈ 255 × 97 / 255 + 20 × 158 / 255.
    const auto pixel = frosted.getPixelAt (30, 20);
    const int expectedRed = juce::roundToInt (255.0 * (1.0 - 158.0 / 255.0) + 0x14 * 158.0 / 255.0);
    EXPECT_NEAR (pixel.getRed(), expectedRed, 10); // paper and dust may add a little light
    EXPECT_LT (pixel.getBlue(), 30);

    // Full tint hides the snapshot.
    const auto dark = drawFrostedBackdrop (&scene.card, 1.0f, 99);
    EXPECT_NEAR (dark.getPixelAt (30, 20).getRed(), 0x14, 10);
}

//==============================================================================
TEST (BackdropsTest, GrainFramesHold297DotsEach)
{
    FilmGrainOverlay grain;
    grain.buildFrames();

    std::set<juce::uint32> distinctFrames;
    for (int i = 0; i < 8; ++i)
    {
        const auto& frame = grain.frames[(size_t) i];
        ASSERT_TRUE (frame.isValid());
        ASSERT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, 256, 256));
        ASSERT_EQ (frame.getFormat(), juce::Image::ARGB);

        // Replaying the frame's generator (y first, then x) finds every dot; dots hit once have alpha 7.
        juce::Random random (i * 7919 + 17);
        std::set<int> dots;
        for (int d = 0; d < 297; ++d)
        {
            const int y = random.nextInt (256);
            const int x = random.nextInt (256);
            dots.insert (y * 256 + x);
        }
        EXPECT_EQ (countInked (frame), (int) dots.size()) << "frame " << i;
        EXPECT_LE ((int) dots.size(), 297);
        EXPECT_GT ((int) dots.size(), 290);
        const int first = *dots.begin();
        EXPECT_GE (rawPixel (frame, first % 256, first / 256).a, 7);
        const auto white = rawPixel (frame, first % 256, first / 256);
        EXPECT_EQ (white.r, white.a); // white, premultiplied

        distinctFrames.insert ((juce::uint32) first);
    }
    EXPECT_GT (distinctFrames.size(), 1u);
}

TEST (BackdropsTest, GrainFrameIndexWrapsOverEightTicksAndTilesTheFrame)
{
    FilmGrainOverlay grain;
    grain.setSize (300, 280);

    // Without frames nothing is painted.
    EXPECT_EQ (countInked (render (300, 280, [&] (juce::Graphics& g) { grain.paint (g); })), 0);

    grain.buildFrames();
    std::vector<int> shown;
    for (int tick = 0; tick < 8; ++tick)
    {
        grain.timerCallback();
        shown.push_back (grain.currentFrame());
    }
    EXPECT_EQ (shown, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 0 }));
    EXPECT_EQ (grain.frameIndex, 8);

    grain.timerCallback(); // frame 1
    const auto painted = render (300, 280, [&] (juce::Graphics& g) { grain.paint (g); });
    const auto& frame = grain.frames[1];
    for (int y = 0; y < 280; y += 3)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ (painted.getPixelAt (x, y).getAlpha(), frame.getPixelAt (x % 256, y % 256).getAlpha())
                << x << "," << y;
}

//==============================================================================
TEST (BackdropsTest, PanelBackgroundRendersOncePerSize)
{
    PanelBackground panel;
    bool clicks = true, childClicks = true;
    panel.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
    EXPECT_NE (panel.getCachedComponentImage(), nullptr); // buffered to an image
    EXPECT_FALSE (panel.cachedBackground.isValid());

    panel.setBounds (0, 0, 0, 50);
    EXPECT_FALSE (panel.cachedBackground.isValid());

    panel.setBounds (0, 0, 200, 120);
    ASSERT_TRUE (panel.cachedBackground.isValid());
    EXPECT_EQ (panel.cachedBackground.getBounds(), juce::Rectangle<int> (0, 0, 200, 120));

    // Moving keeps the rendered image; a new size renders a new one.
    const auto first = panel.cachedBackground;
    panel.setTopLeftPosition (30, 40);
    EXPECT_TRUE (panel.cachedBackground == first);
    panel.setSize (210, 120);
    EXPECT_FALSE (panel.cachedBackground == first);
    EXPECT_EQ (panel.cachedBackground.getBounds(), juce::Rectangle<int> (0, 0, 210, 120));
}

TEST (BackdropsTest, PanelBackgroundBaseGlowShadeAndVignette)
{
    PanelBackground panel;
    panel.paperTexture = {};
    panel.dustOverlay = {};
    panel.setSize (400, 300);
    const auto& image = panel.cachedBackground;
    ASSERT_TRUE (image.isValid());

    // Away from glow (radius 160 around (72, 228)), shade (top 75 rows) and vignette (inside 0.6 of 382.7
    // around (80, 210)): the base colour.
    EXPECT_EQ (image.getPixelAt (240, 200).getARGB(), 0xff12100eu);

    // At the glow's centre: its warm colour.
    EXPECT_LE (rgbDistance (image.getPixelAt (72, 228), juce::Colour (0xff24190f)), 2);

    // The top right corner: base × 0.6 under the shade × about 0.3 under the vignette's edge.
    const auto corner = image.getPixelAt (399, 0);
    EXPECT_EQ (corner.getAlpha(), 255);
    EXPECT_NEAR (corner.getRed(), 18 * 0.6 * 0.3, 2);
    EXPECT_NEAR (corner.getGreen(), 16 * 0.6 * 0.3, 2);

    // Half way down the shade (no vignette there yet: distance 172 < 0.6 × 382.7): base × (1 − 0.2).
    const auto shade = image.getPixelAt (200, 37);
    EXPECT_NEAR (shade.getRed(), 18 * 0.8, 1.5);

    // paint draws the rendered image.
    const auto painted = render (400, 300, [&] (juce::Graphics& g) { panel.paint (g); });
    EXPECT_EQ (painted.getPixelAt (240, 200).getARGB(), 0xff12100eu);
}

TEST (BackdropsTest, PanelBackgroundLaysPaperAndDustAtTheirOpacities)
{
    // A texture of opaque white: the base (18, 16, 14) moves towards white by the texture's opacity.
    juce::Image white (juce::Image::ARGB, 8, 8, false);
    white.clear (white.getBounds(), juce::Colours::white);

    struct Case { bool paper; float opacity; };
    for (const auto& c : { Case { true, 0.32f }, Case { false, 0.20f } })
    {
        PanelBackground panel;
        panel.paperTexture = c.paper ? white : juce::Image();
        panel.dustOverlay = c.paper ? juce::Image() : white;
        panel.setSize (400, 300);
        const auto pixel = panel.cachedBackground.getPixelAt (240, 200);
        EXPECT_NEAR (pixel.getRed(), 18 + (255 - 18) * c.opacity, 2) << (c.paper ? "paper" : "dust");
        EXPECT_NEAR (pixel.getBlue(), 14 + (255 - 14) * c.opacity, 2);
    }
}

TEST (BackdropsTest, APanelMadeBeforeItsTexturesArriveIsDrawnPlainlyThenWithThem)
{
    // The textures are decoded in the background: a panel made before they arrive renders without them, and again
    // with them when they are delivered, to the same pixels as a panel made afterwards.
    waitForBackgroundImages();
    holdLargeImagesForTests (true);
    PanelBackground early;
    early.setSize (300, 180);
    EXPECT_FALSE (early.paperTexture.isValid());
    EXPECT_FALSE (early.dustOverlay.isValid());
    juce::Image plain;
    {
        PanelBackground withoutTextures;
        withoutTextures.paperTexture = {};
        withoutTextures.dustOverlay = {};
        withoutTextures.setSize (300, 180);
        plain = withoutTextures.cachedBackground;
    }
    const auto sameImage = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE (sameImage (early.cachedBackground, plain));

    holdLargeImagesForTests (false);
    waitForBackgroundImages();
    ASSERT_TRUE (early.paperTexture.isValid());
    ASSERT_TRUE (early.dustOverlay.isValid());
    PanelBackground late;
    late.setSize (300, 180);
    EXPECT_TRUE (sameImage (early.cachedBackground, late.cachedBackground));
    EXPECT_FALSE (sameImage (early.cachedBackground, plain));
}

TEST (BackdropsTest, TexturesArrivingAfterThePanelWasDrawnFadeInOverFramesRatherThanAtOnce)
{
    // Paper and dust that arrive after the panel has been seen without them change the whole background: drawn in
    // one frame that was a jump of every pixel. They fade in over the fade's time, frame by frame on the panel's
    // clock, from the plain rendering to the textured one; a panel not drawn yet takes them at once.
    // The textures add light: the mean level of the panel's pixels rises from the plain rendering to the textured one.
    const auto meanLevel = [] (const juce::Image& image)
    {
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                sum += c.getRed() + c.getGreen() + c.getBlue();
            }
        return sum / (3.0 * image.getWidth() * image.getHeight());
    };
    for (const bool drawnBefore : { true, false })
    {
        SCOPED_TRACE (drawnBefore ? "drawn before the textures arrive" : "not drawn before they arrive");
        waitForBackgroundImages();
        holdLargeImagesForTests (true);
        juce::uint32 nowMs = 4294967000u; // the fade runs across the clock's wrap
        PanelBackground panel;
        panel.clock = [&nowMs] { return nowMs; };
        panel.setSize (300, 180);
        const auto shot = [&panel] { return panel.createComponentSnapshot (panel.getLocalBounds()); };
        juce::Image plain;
        {
            PanelBackground bare;
            bare.setSize (300, 180);
            plain = bare.createComponentSnapshot (bare.getLocalBounds());
        }
        if (drawnBefore)
            EXPECT_TRUE (paintfixture::samePixels (shot(), plain));
        ASSERT_FALSE (panel.paperTexture.isValid());

        PanelBackground textured; // made with the textures at hand, for the frame the fade ends on
        holdLargeImagesForTests (false);
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return panel.paperTexture.isValid() && panel.dustOverlay.isValid(); },
                                             120000));
        textured.setSize (300, 180);
        const auto full = textured.createComponentSnapshot (textured.getLocalBounds());
        const double plainLevel = meanLevel (plain), whole = meanLevel (full) - plainLevel;
        ASSERT_GT (whole, 1.5) << "the textures brighten the panel visibly";

        if (! drawnBefore)
        {
            EXPECT_FALSE (panel.isFadingInTextures());
            EXPECT_TRUE (paintfixture::samePixels (shot(), full));
            continue;
        }

        std::vector<juce::Image> frames { shot() };
        EXPECT_TRUE (paintfixture::samePixels (frames[0], plain)) << "the fade starts from the panel as it was seen";
        EXPECT_TRUE (PanelBackground::anyFadingInTextures());
        for (juce::uint32 t = 16; t < PanelBackground::textureFadeMs + 32; t += 16)
        {
            nowMs += 16;
            frames.push_back (shot());
        }
        EXPECT_TRUE (paintfixture::samePixels (frames.back(), full)) << "the fade ends on the textured panel";
        EXPECT_FALSE (panel.isFadingInTextures());

        // Blending at a low opacity truncates: the pixels beneath lose up to a level in each channel, so a frame may
        // lie up to a level below the one before.
        constexpr double rounding = 1.0;
        int between = 0;
        double largestStep = 0.0, lastLevel = plainLevel;
        for (size_t i = 1; i < frames.size(); ++i)
        {
            const double level = meanLevel (frames[i]);
            EXPECT_GE (level, lastLevel - rounding) << "frame " << i << " goes back towards the plain panel";
            if (level > plainLevel + 0.1 * whole && level < plainLevel + 0.9 * whole)
                ++between;
            largestStep = std::max (largestStep, level - lastLevel);
            lastLevel = level;
        }
        EXPECT_GE (between, 5) << "frames between the plain panel and the textured one";
        EXPECT_LT (largestStep, 0.25 * whole) << "no frame takes a large share of the change at once";

        // The fade's timer lets go of the plain rendering once the fade has ended.
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return ! PanelBackground::anyFadingInTextures(); }, 5000));
        EXPECT_TRUE (paintfixture::samePixels (shot(), full));
    }
}

TEST (BackdropsTest, EachPictureIsHandedOverOnItsOwnTheIntrosFirstAndOnlyWhenAskedFor)
{
    // The order in which the pictures arrive, as a new process decodes them: the panel asks for its textures as the
    // editor is made, and on a first start the splash for its picture just after. The splash must not wait for the
    // two textures its picture covers; a start without the splash never decodes its picture.
    struct Recorder : LargeImageListener
    {
        void largeImageArrived (LargeImage which) override { order.push_back (which); }
        std::vector<LargeImage> order;
    };
    using Order = std::vector<LargeImage>;
    struct Case
    {
        const char* name;
        bool splash;
        Order expected;
    };
    for (const auto& c : { Case { "a later start", false, { LargeImage::paperTexture, LargeImage::dustTexture } },
                           Case { "a first start", true,
                                  { LargeImage::introPicture, LargeImage::paperTexture, LargeImage::dustTexture } } })
    {
        SCOPED_TRACE (c.name);
        resetLargeImagesForTests();
        Recorder recorder;
        addLargeImageListener (&recorder);
        EXPECT_FALSE (largeImageReady (LargeImage::paperTexture));
        EXPECT_FALSE (largeImageReady (LargeImage::dustTexture));
        if (c.splash)
        {
            EXPECT_FALSE (largeImageReady (LargeImage::introPicture));
            waitForBackgroundImages();
        }
        else
        {
            waitForLargeImage (LargeImage::dustTexture);
            waitForLargeImage (LargeImage::paperTexture);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (recorder.order, c.expected);
        for (const auto which : c.expected)
            EXPECT_TRUE (getLargeImage (which).isValid());
        removeLargeImageListener (&recorder);
    }
}

TEST (BackdropsTest, ArtworkPreparedAtLaunchArrivesWithoutBeingAskedForTheIntroOnlyForAFirstStart)
{
    // The standalone starts the decoding before it makes its window: the pictures arrive in the editor's order
    // though nothing has asked for them yet, the intro's only when the splash will show, and the interface images
    // the face draws first are the cache's one entry each, whichever thread decoded them.
    struct Recorder : LargeImageListener
    {
        void largeImageArrived (LargeImage which) override { order.push_back (which); }
        std::vector<LargeImage> order;
    };
    using Order = std::vector<LargeImage>;
    for (const bool firstStart : { false, true })
    {
        SCOPED_TRACE (firstStart ? "a first start" : "a later start");
        resetLargeImagesForTests();
        Recorder recorder;
        addLargeImageListener (&recorder);
        prepareEditorArtwork (firstStart);

        // Asked for on this thread meanwhile, last first, while the interface thread decodes them first first.
        std::vector<const CachedUiImage*> entries;
        for (const int id : { uiA5UnderlineIdle, uiA6BoxOff, uiWordmark, uiSigilTallenna, uiSigilKelvo, uiF1Piano })
        {
            entries.push_back (getUiImage (id));
            ASSERT_NE (entries.back(), nullptr) << uiImageResourceName (id);
            EXPECT_EQ (getUiImage (id), entries.back());
            EXPECT_FALSE (entries.back()->opaqueArea.isEmpty());
        }

        // The decodes take seconds on a busy machine: the wait is for the pictures, bounded by time.
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return recorder.order.size() >= (firstStart ? 3u : 2u); }, 120000));
        const Order expected = firstStart ? Order { LargeImage::introPicture, LargeImage::paperTexture,
                                                    LargeImage::dustTexture }
                                          : Order { LargeImage::paperTexture, LargeImage::dustTexture };
        EXPECT_EQ (recorder.order, expected);
        EXPECT_TRUE (getBaseIcon (iconClose).isValid());
        removeLargeImageListener (&recorder);
    }
}

TEST (BackdropsTest, TheDoorCardsDecodeOnlyAfterThePicturesAStartAskedFor)
{
    // The door windows' cards are decoded ahead so that no door's first opening decodes its own; decoded straight
    // after the face's images they ran beside the window's making and held a first start's first frame back. They
    // come after every picture the start asked for. Which images a process has decoded is process-wide and never
    // undone, so the test runs in a process of its own.
    constexpr const char* freshProcessVariable = "KELVO_BACKDROPS_FRESH_PROCESS";
    if (std::getenv (freshProcessVariable) == nullptr)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ::setenv (freshProcessVariable, "1", 1);
        juce::ChildProcess child;
        const bool started = child.start (juce::StringArray { self, juce::String ("--gtest_filter=") + info->test_suite_name()
                                                                         + "." + info->name() });
        ::unsetenv (freshProcessVariable);
        ASSERT_TRUE (started);
        const bool ended = child.waitForProcessToFinish (300000);
        const auto output = child.readAllProcessOutput();
        if (! ended)
            child.kill();
        ASSERT_TRUE (ended) << output;
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        return;
    }

    for (const int id : { uiWinWorkbench, uiWinFinishUnderline })
        ASSERT_EQ (uiImageDecodeStamp (id), 0) << "a new process has decoded no door card";
    prepareEditorArtwork (true);
    waitForBackgroundImages();
    const auto lastPicture = std::max ({ largeImageDecodeStamp (LargeImage::introPicture),
                                         largeImageDecodeStamp (LargeImage::paperTexture),
                                         largeImageDecodeStamp (LargeImage::dustTexture) });
    ASSERT_GT (std::min ({ largeImageDecodeStamp (LargeImage::introPicture), largeImageDecodeStamp (LargeImage::paperTexture),
                           largeImageDecodeStamp (LargeImage::dustTexture) }), 0);

    const int doorCards[] { uiWinWorkbench, uiWinWorkbenchUnderline, uiWinResponse, uiWinResponseUnderline, uiWinFinish,
                            uiWinFinishUnderline };
    ASSERT_TRUE (kelvo::test::pumpUntil ([&]
    {
        return std::all_of (std::begin (doorCards), std::end (doorCards), [] (int id) { return uiImageDecodeStamp (id) > 0; });
    }, 120000)) << "the door cards are decoded ahead without a door opening";
    for (const int id : doorCards)
        EXPECT_GT (uiImageDecodeStamp (id), lastPicture) << uiImageResourceName (id) << " came before the start's pictures";
    // The face's own images still come first.
    EXPECT_LT (uiImageDecodeStamp (uiWordmark), uiImageDecodeStamp (uiWinWorkbench));
}

// A test that stops midway (a failed ASSERT) leaves the pictures held back; the next test of the binary run whole
// starts with them released, as a process of its own would. The two run in this order.
TEST (BackdropsTest, PicturesHeldByATestThatStoppedMidway_1Held)
{
    waitForBackgroundImages();
    holdLargeImagesForTests (true);
    EXPECT_FALSE (largeImageReady (LargeImage::paperTexture));
    EXPECT_FALSE (getLargeImage (LargeImage::paperTexture).isValid());
}

TEST (BackdropsTest, PicturesHeldByATestThatStoppedMidway_2ReleasedForTheNext)
{
    waitForBackgroundImages();
    EXPECT_TRUE (largeImageReady (LargeImage::paperTexture));
    EXPECT_TRUE (getLargeImage (LargeImage::paperTexture).isValid());
}
