// Hand-drawn strokes: the generator they draw from, their cache keys and caches, the rules of the stroke plan
// and where their ink lands in rendered images.
#include <gtest/gtest.h>

#include "ui/toolkit/InkStrokes.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace ink_strokes_tests
{
namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;

    // The default style; the keys checked below show that it encodes like width 1.5, strength 1
    // and roughness 1, undashed, with lifts and breaks on, since inkLineKey with it ends in
    // "7|15|100|100".
    InkStyle usualStyle()
    {
        return {};
    }

    // Roughness 0 and no breaks give a stroke whose strength profile is all 1 and whose plan holds
    // no breaks (see the InkPlan tests), so geometry and caching tests are not disturbed by gaps.
    InkStyle evenStyle()
    {
        InkStyle style;
        style.roughness = 0.0f;
        style.breaks = false;
        return style;
    }

    // The last argument clears the pixels, so every pixel starts at alpha 0; inkBounds with
    // threshold 0 and the emptiness checks rely on that.
    juce::Image blankImage (int w, int h)
    {
        return juce::Image (juce::Image::ARGB, w, h, true);
    }

    // Only alpha is read because the tests draw white ink and measure coverage; the colour checks
    // read getPixelAt directly instead.
    int alphaAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getAlpha();
    }

    /** The smallest rectangle holding every pixel whose alpha is above the threshold; empty for none. */
    juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold = 8)
    {
        // The box starts inverted (x0, y0 at the far edges, x1, y1 at -1), so the first inked
        // pixel sets all four; x1 still at -1 afterwards means nothing passed the threshold.
        // Example: a single pixel at (3, 4) gives leftTopRightBottom (3, 4, 4, 5), a 1 × 1
        // rectangle.
        int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (alphaAt (image, x, y) > threshold)
                {
                    x0 = std::min (x0, x);
                    y0 = std::min (y0, y);
                    x1 = std::max (x1, x);
                    y1 = std::max (y1, y);
                }
        // Right and bottom are exclusive in juce::Rectangle, hence the + 1 on the last inked
        // column and row.
        return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1 + 1, y1 + 1);
    }

    /** Sum of alpha down one column (how much ink crosses it). */
    int columnInk (const juce::Image& image, int x)
    {
        // A fully opaque pixel adds 255, so a sum above 255 means more than one full pixel of ink
        // crosses the column.
        int sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            sum += alphaAt (image, x, y);
        return sum;
    }

    // Despite the name it compares whole ARGB values after the sizes, so a single differing
    // channel in any pixel makes it false.
    bool sameAlpha (const juce::Image& a, const juce::Image& b)
    {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return false;
        return true;
    }

    /** Draws with white ink onto a transparent image. */
    template <typename Draw>
    juce::Image render (int w, int h, Draw&& draw)
    {
        // The Graphics object draws straight into the image and is destroyed when this function
        // returns. White ink keeps the alpha channel a plain record of coverage.
        auto image = blankImage (w, h);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        draw (g);
        return image;
    }

    /** Seeds no other test uses, so that every call makes a new cache key. */
    int freshSeed()
    {
        // The counter is static, so it keeps counting across every test in the run; the cache
        // tests depend on it never handing out the same seed twice.
        static int next = 700000;
        return next++;
    }

    /** The generator as the drawing code relies on it, written out in 64-bit arithmetic. */
    struct ReferenceGenerator
    {
        // The seed is cast to a signed 64-bit value before masking, so a negative int is
        // sign-extended: -1 becomes 2^48 − 1, not 0xffffffff.
        explicit ReferenceGenerator (int seed) : state ((std::uint64_t) (std::int64_t) seed & mask) {}

        std::uint32_t next()
        {
            // One step of a linear congruential generator modulo 2^48; the output is bits 16 to 47
            // of the new state. Example: seed 0 steps to state 11, and 11 >> 16 is 0.
            state = (state * 25214903917ull + 11ull) & mask;
            return (std::uint32_t) (state >> 16);
        }

        // Divides the 32-bit output by 2^32 to land in [0, 1) and caps the result at 0.9999999;
        // against the 1e-7 tolerance used below, the cap only matters for outputs close to 2^32.
        double nextFloat() { return std::min ((double) next() / 4294967296.0, 0.9999999); }
        // Multiplies the output by n and keeps the high 32 bits, mapping it into [0, n) without a
        // modulo. Example: output 2^31 with n = 10 gives 5, and n = 1 always gives 0.
        int nextInt (int n) { return (int) (((std::uint64_t) next() * (std::uint64_t) n) >> 32); }

        // Keeps the low 48 bits of the state after each step.
        static constexpr std::uint64_t mask = (1ull << 48) - 1;
        std::uint64_t state;
    };
}

// Checks juce::Random against the reference generator for both floats and bounded ints, so the
// drawing code's use of it can be relied on seed by seed.
TEST (InkRandom, JuceRandomFollowsTheGeneratorStepByStep)
{
    // Seed 0 by hand: state 11 gives output 0; state 11 × 25214903917 + 11 = 277363943098 gives 4232237.
    {
        juce::Random random (0);
        // The first output is exactly 0, so the first float is exactly 0.0f and can be compared
        // with EXPECT_EQ.
        EXPECT_EQ (random.nextFloat(), 0.0f);
        EXPECT_NEAR (random.nextFloat(), 4232237.0 / 4294967296.0, 1.0e-9);
    }

    // The seeds cover zero, small positives, negatives, both ends of the int range and a string
    // hash, so sign extension is exercised at its edges.
    for (const int seed : { 0, 1, 42, 131, -1, -12345, 0x7fffffff, (int) 0x80000000u, juce::String ("rule").hashCode() })
    {
        SCOPED_TRACE (seed);
        // Separate generators for floats and ints let each stream advance one step per call,
        // independent of the other.
        juce::Random floats (seed), ints (seed);
        ReferenceGenerator floatRef (seed), intRef (seed);
        for (int i = 0; i < 200; ++i)
        {
            EXPECT_NEAR (floats.nextFloat(), floatRef.nextFloat(), 1.0e-7);
            // n runs 1, 38, 75 and so on, so the high-word scaling is checked over many ranges,
            // including n = 1, which must give 0.
            const int n = 1 + i * 37;
            EXPECT_EQ (ints.nextInt (n), intRef.nextInt (n));
        }
    }

    // A negative seed is sign-extended into the 48-bit state: zero-extending it would give another sequence.
    {
        juce::Random random (-1);
        ReferenceGenerator signExtended (-1);
        // zeroExtended holds the seed's 32 bits read as unsigned; one step of it must give a
        // different output from the sign-extended state.
        std::uint64_t zeroExtended = 0xffffffffull;
        zeroExtended = (zeroExtended * 25214903917ull + 11ull) & ReferenceGenerator::mask;
        // nextInt() with no bound returns the raw 32-bit output, cast back to unsigned for a
        // bitwise comparison.
        const auto output = (std::uint32_t) random.nextInt();
        EXPECT_EQ (output, signExtended.next());
        EXPECT_NE (output, (std::uint32_t) (zeroExtended >> 16));
    }

    // JUCE's cap keeps nextFloat below 1.
    juce::Random random (99);
    // 100000 draws give many chances for a value that would round up to 1.0f.
    for (int i = 0; i < 100000; ++i)
        ASSERT_LT (random.nextFloat(), 1.0f);
}

TEST (InkKeys, StyleLineAndArcKeysRoundTiesToEven)
{
    // The style fields to set and the key inkStyleKey must produce for them.
    struct Case
    {
        int seed;
        float width, strength, roughness;
        bool dashed, lifts, breaks;
        const char* key;
    };
    // The key reads seed | width × 10 | strength × 100 | roughness × 100, then "d" when dashed,
    // "n" without lifts and "e" without breaks. Halves round to even: 0.25 × 10 = 2.5 gives 2, and
    // 0.75 × 10 = 7.5 gives 8.
    const Case cases[] = {
        { 7, 1.5f, 1.0f, 1.0f, false, true, true, "7|15|100|100" },
        { -5, 0.25f, 0.125f, 0.625f, false, true, true, "-5|2|12|62" },     // 2.5, 12.5, 62.5 go down to even
        { 3, 0.75f, 0.375f, 0.0f, false, true, true, "3|8|38|0" },          // 7.5, 37.5 go up to even
        { 0, 2.0f, 0.5f, 3.0f, true, true, true, "0|20|50|300|d" },
        { 1, 1.0f, 1.0f, 1.0f, false, false, true, "1|10|100|100|n" },
        { 1, 1.0f, 1.0f, 1.0f, false, true, false, "1|10|100|100|e" },
        { 2, 1.04f, 0.994f, 1.004f, true, false, false, "2|10|99|100|d|n|e" },
    };

    // Each case starts from a fresh default style so no field leaks from one case into the next.
    for (const auto& c : cases)
    {
        InkStyle style;
        style.width = c.width;
        style.strength = c.strength;
        style.roughness = c.roughness;
        style.dashed = c.dashed;
        style.lifts = c.lifts;
        style.breaks = c.breaks;
        EXPECT_EQ (inkStyleKey (c.seed, style), juce::String (c.key));
    }

    const auto style = usualStyle();
    // Both line values are scaled by 2: 1.25 gives 2.5, rounded to 2, and -1.75 gives -3.5,
    // rounded to the even -4; -0.25 gives -0.5, rounded to 0. The style key follows.
    EXPECT_EQ (inkLineKey (1.25f, -1.75f, 7, style), juce::String ("L|2|-4|7|15|100|100"));
    EXPECT_EQ (inkLineKey (-0.25f, 40.0f, 7, style), juce::String ("L|0|80|7|15|100|100"));
    // The arc's first value is scaled by 2 and its angles by 100: 10.25 gives 20.5, rounded to 20;
    // 0.125 gives 12.5, rounded to 12; -0.375 gives -37.5, rounded to -38; pi gives 314.159,
    // rounded to 314.
    EXPECT_EQ (inkArcKey (10.25f, 0.125f, -0.375f, 7, style), juce::String ("A|20|12|-38|7|15|100|100"));
    EXPECT_EQ (inkArcKey (40.0f, 0.0f, pi, 7, style), juce::String ("A|80|0|314|7|15|100|100"));
}

// The caches persist across tests, so sizes are read relative to what earlier tests left. Each
// fresh seed adds one line entry until the cache holds 513.
TEST (InkCache, LineCacheHoldsAtMost513AndIsEmptiedWholeBeforeTheNextNewKey)
{
    auto image = blankImage (40, 40);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    // An arc entry made first shows later that emptying the line cache leaves the arc cache alone.
    drawInkArc (g, { 20, 20 }, 10.0f, 0.0f, 1.0f, freshSeed(), evenStyle());
    const int arcs = inkArcCacheSize();
    ASSERT_GE (arcs, 1);

    int lastSeed = 0;
    // The guard ends the loop after 2000 tries if the size never reaches 513; the assertion below
    // then fails instead of the test hanging.
    for (int guard = 0; inkLineCacheSize() < 513 && guard < 2000; ++guard)
    {
        lastSeed = freshSeed();
        drawInkLine (g, { 5, 5 }, { 15, 5 }, lastSeed, evenStyle());
    }
    ASSERT_EQ (inkLineCacheSize(), 513);

    // A key it already holds is a hit and empties nothing.
    drawInkLine (g, { 5, 5 }, { 15, 5 }, lastSeed, evenStyle());
    EXPECT_EQ (inkLineCacheSize(), 513);

    // The next new key empties it first, then is inserted.
    drawInkLine (g, { 5, 5 }, { 15, 5 }, freshSeed(), evenStyle());
    EXPECT_EQ (inkLineCacheSize(), 1);
    EXPECT_EQ (inkArcCacheSize(), arcs);
}

TEST (InkCache, ArcCacheHasItsOwnLimit)
{
    auto image = blankImage (40, 40);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    // One line entry whose count must survive the arc cache being emptied.
    drawInkLine (g, { 5, 5 }, { 15, 5 }, freshSeed(), evenStyle());
    const int lines = inkLineCacheSize();

    // Same filling pattern as the line test: fresh seeds until the arc cache reaches 513.
    for (int guard = 0; inkArcCacheSize() < 513 && guard < 2000; ++guard)
        drawInkArc (g, { 20, 20 }, 5.0f, 0.0f, 1.0f, freshSeed(), evenStyle());
    ASSERT_EQ (inkArcCacheSize(), 513);

    drawInkArc (g, { 20, 20 }, 5.0f, 0.0f, 1.0f, freshSeed(), evenStyle());
    EXPECT_EQ (inkArcCacheSize(), 1);
    EXPECT_EQ (inkLineCacheSize(), lines);
}

TEST (InkCache, TheSameLineAtTwoPlacesUsesOneEntryAndTheSameInk)
{
    // One fresh seed for all three lines, so any extra cache entry would come from geometry alone.
    const int seed = freshSeed();
    const int before = inkLineCacheSize();

    const auto image = render (80, 60, [&] (juce::Graphics& g)
    {
        drawInkLine (g, { 10, 10 }, { 60, 10 }, seed, usualStyle());
        drawInkLine (g, { 10, 40 }, { 60, 40 }, seed, usualStyle());
        // Less than a quarter pixel longer: within the key's resolution, so the same image.
        drawInkLine (g, { 10, 40 }, { 60.2f, 40 }, seed, usualStyle());
    });
    // Three draws at two heights add exactly one entry, so the key does not include where the line
    // is drawn.
    EXPECT_EQ (inkLineCacheSize(), before + 1);

    // Each crop holds one line; the bounds are compared in each crop's own coordinates.
    const auto upper = image.getClippedImage ({ 0, 0, 80, 25 });
    const auto lower = image.getClippedImage ({ 0, 30, 80, 25 });
    EXPECT_FALSE (inkBounds (upper).isEmpty());
    // The lower line was drawn twice over itself, so compare where ink is, not how dense it is.
    EXPECT_EQ (inkBounds (upper, 0), inkBounds (lower, 0));
}

TEST (InkCache, StrokesThatDrawNothingAddNoEntry)
{
    // None of these strokes may add an entry to either cache or leave any alpha above 0.
    const int lines = inkLineCacheSize(), arcs = inkArcCacheSize();
    const auto image = render (60, 60, [&] (juce::Graphics& g)
    {
        drawInkLine (g, { 20, 20 }, { 20, 20 }, freshSeed(), usualStyle());       // zero length
        drawInkLine (g, { 20, 20 }, { 20.7f, 20 }, freshSeed(), usualStyle());    // shorter than 0.75
        drawInkArc (g, { 30, 30 }, 0.9f, 0.0f, pi, freshSeed(), usualStyle());    // radius below 1
        drawInkArc (g, { 30, 30 }, 10.0f, 1.0f, 1.07f, freshSeed(), usualStyle()); // 0.7 long
    });
    EXPECT_EQ (inkLineCacheSize(), lines);
    EXPECT_EQ (inkArcCacheSize(), arcs);
    EXPECT_TRUE (inkBounds (image, 0).isEmpty());
}

TEST (InkRender, TheSameSeedGivesTheSameImageAndAnotherSeedAnother)
{
    const auto style = usualStyle();
    // The two vectors are a unit direction and its perpendicular; the third image differs only in
    // seed.
    const auto a = renderInkLineImage (120.0f, { 1, 0 }, { 0, 1 }, 5, style);
    const auto b = renderInkLineImage (120.0f, { 1, 0 }, { 0, 1 }, 5, style);
    const auto c = renderInkLineImage (120.0f, { 1, 0 }, { 0, 1 }, 6, style);
    ASSERT_TRUE (a.image.isValid());
    EXPECT_TRUE (sameAlpha (a.image, b.image));
    // The offsets that place the image must also repeat for the same seed.
    EXPECT_EQ (a.offsetX, b.offsetX);
    EXPECT_EQ (a.offsetY, b.offsetY);
    EXPECT_FALSE (sameAlpha (a.image, c.image));

    const auto arcA = renderInkArcImage (30.0f, 0.0f, 2.0f, 60.0f, 9, style);
    const auto arcB = renderInkArcImage (30.0f, 0.0f, 2.0f, 60.0f, 9, style);
    const auto arcC = renderInkArcImage (30.0f, 0.0f, 2.0f, 60.0f, 10, style);
    EXPECT_TRUE (sameAlpha (arcA.image, arcB.image));
    EXPECT_FALSE (sameAlpha (arcA.image, arcC.image));
}

TEST (InkRender, DrawStrokeImageTintsTheImageInPlaceAndLeavesTheGraphicsAsItWas)
{
    // Direction (0.8, 0.6) with perpendicular (-0.6, 0.8), 150 long; the image carries offsets
    // that place it relative to an origin.
    const auto stroke = renderInkLineImage (150.0f, { 0.8f, 0.6f }, { -0.6f, 0.8f }, 17, usualStyle());
    ASSERT_TRUE (stroke.image.isValid());
    const juce::Point<float> origin (30.25f, 20.5f);
    // The expected area is half the image's pixel size, so the stroke image holds two pixels per
    // canvas unit.
    const juce::Rectangle<float> area (origin.x + stroke.offsetX, origin.y + stroke.offsetY,
                                       (float) stroke.image.getWidth() * 0.5f, (float) stroke.image.getHeight() * 0.5f);

    // The plain image draw it stands for, over the whole canvas.
    const auto expected = render (200, 160, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xffc99e63));
        // Drawing with the alpha channel filled by the current brush tints the stroke in the
        // current colour, which drawStrokeImage must match pixel for pixel.
        g.drawImage (stroke.image, area, juce::RectanglePlacement::stretchToFit, true);
        // The same patch drawn in both images, so the comparison also covers the state
        // drawStrokeImage leaves behind.
        g.fillRect (180, 140, 10, 10);
    });
    const auto drawn = render (200, 160, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xffc99e63));
        drawStrokeImage (g, stroke, origin);
        g.fillRect (180, 140, 10, 10); // outside the stroke: the clip is back to the whole canvas
    });
    EXPECT_TRUE (sameAlpha (expected, drawn));
    // The patch is opaque and exact, so nothing of the stroke's clip or colour lingers.
    EXPECT_EQ (drawn.getPixelAt (185, 145).getARGB(), 0xffc99e63u);
    const auto ink = inkBounds (drawn);
    EXPECT_GT (ink.getWidth(), 100); // 150 × 0.8 across

    // A caller's clip still holds.
    const auto clipped = render (200, 160, [&] (juce::Graphics& g)
    {
        // The caller's clip keeps the left 80 columns; drawStrokeImage must narrow within it, not
        // replace it.
        g.reduceClipRegion (0, 0, 80, 160);
        drawStrokeImage (g, stroke, origin);
    });
    // Threshold 0 and an exclusive right edge: no trace of ink may reach column 80 or beyond.
    EXPECT_LE (inkBounds (clipped, 0).getRight(), 80);
    EXPECT_FALSE (inkBounds (clipped).isEmpty());

    // A null stroke draws nothing.
    EXPECT_TRUE (inkBounds (render (40, 40, [&] (juce::Graphics& g) { drawStrokeImage (g, {}, { 10, 10 }); }), 0).isEmpty());
}

TEST (InkPlan, RandomStepProfileEndsExactlyAtTheLengthWhateverTheSteps)
{
    // Each case gives a length, a step range and the largest number of points the profile may
    // have.
    struct Case { float length, minStep, maxStep; size_t maxPoints; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 200.0f, 30.0f, 60.0f, 8 },     // ordinary steps: at most 200 / 30 + 2 points
        { 10.0f, 30.0f, 60.0f, 2 },      // one step past the end
        { 0.0f, 30.0f, 60.0f, 1 },       // nothing to cover
        { 100.0f, inf, inf, 2 },         // 25 / 0: a step as long as the stroke
        { 100.0f, nan, nan, 2 },
        { 100.0f, 0.0f, 0.0f, 2 },       // would never move
        { 100.0f, -5.0f, -1.0f, 2 },     // would move backwards
    };

    for (const auto& c : cases)
    {
        // The trace names the case, since one loop covers all of them.
        SCOPED_TRACE (juce::String (c.length) + " " + juce::String (c.minStep) + ".." + juce::String (c.maxStep));
        juce::Random random (3);
        // Values are drawn between 0.2 and 0.8; the same seed 3 is used in every case.
        const auto profile = randomStepProfile (random, c.length, c.minStep, c.maxStep, 0.2f, 0.8f);
        ASSERT_EQ (profile.positions.size(), profile.values.size());
        ASSERT_GE (profile.positions.size(), 1u);
        EXPECT_LE (profile.positions.size(), c.maxPoints);
        // Whatever the steps, the profile starts at exactly 0 and ends at exactly the length, with
        // strictly increasing positions in between.
        EXPECT_EQ (profile.positions.front(), 0.0f);
        EXPECT_EQ (profile.positions.back(), c.length);
        for (size_t i = 1; i < profile.positions.size(); ++i)
            EXPECT_GT (profile.positions[i], profile.positions[i - 1]);
        for (const float v : profile.values)
        {
            EXPECT_GE (v, 0.2f);
            EXPECT_LE (v, 0.8f);
        }
    }
}

TEST (InkPlan, RoughnessZeroIsAnEvenStrokeWithoutBreaksOrLifts)
{
    // The default style with roughness 0 and strength 0.8; length 1 up to 5000 checks that even
    // very short and very long strokes stay even.
    InkStyle style; // lifts and breaks set
    style.roughness = 0.0f;
    style.strength = 0.8f;

    for (const float length : { 1.0f, 59.0f, 300.0f, 5000.0f })
        for (int seed = 0; seed < 20; ++seed)
        {
            SCOPED_TRACE (juce::String (length) + " seed " + juce::String (seed));
            const auto plan = planInkStroke (length, seed, style);
            // At most three positions, and the last is exactly the length.
            ASSERT_LE (plan.strength.positions.size(), 3u);
            EXPECT_EQ (plan.strength.positions.back(), length);
            for (const float v : plan.strength.values)
                EXPECT_EQ (v, 1.0f);
            EXPECT_TRUE (plan.breaks.empty());

            const auto points = sampleInkLine (length, { 1, 0 }, { 0, 1 }, seed, style);
            ASSERT_GE (points.size(), 3u);
            for (const auto& p : points)
            {
                // With the profile at 1, each sample's alpha is the strength itself: 0.8 × 1.
                EXPECT_FLOAT_EQ (p.alpha, 0.8f);
                EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.halfWidth));
            }
        }

    // An even stroke must still render into a valid image.
    const auto image = renderInkLineImage (300.0f, { 1, 0 }, { 0, 1 }, 1, style);
    EXPECT_TRUE (image.image.isValid());
}

TEST (InkPlan, WithoutBreaksThereAreNoGapsOrLiftsEvenWithLiftsSet)
{
    InkStyle rough;
    rough.roughness = 4.0f;
    rough.lifts = true;

    auto withoutBreaks = rough;
    withoutBreaks.breaks = false;

    // Counting gaps and lifts in the rough plan shows both kinds appear at roughness 4, so their
    // absence without breaks is meaningful.
    bool sawGaps = false, sawLifts = false;
    for (int seed = 0; seed < 30; ++seed)
    {
        const auto broken = planInkStroke (2000.0f, seed, rough);
        for (const auto& b : broken.breaks)
            (b.widthFactor == 1.0f ? sawGaps : sawLifts) = true;

        const auto plan = planInkStroke (2000.0f, seed, withoutBreaks);
        EXPECT_TRUE (plan.breaks.empty());

        // Every sample then carries exactly the strength profile: nothing pulls it down.
        const auto points = sampleInkLine (2000.0f, { 1, 0 }, { 0, 1 }, seed, withoutBreaks);
        for (size_t j = 0; j < points.size(); j += 7)
            EXPECT_FLOAT_EQ (points[j].alpha, plan.strength.valueAt ((float) j * 2000.0f / (float) (points.size() - 1)));
    }
    EXPECT_TRUE (sawGaps);
    EXPECT_TRUE (sawLifts);
}

TEST (InkPlan, GapsAndLiftsFollowTheirCountsAndRanges)
{
    struct Case { float length, roughness; int minGaps, maxGaps; };
    // The case comments fit g = length × roughness / 220: for 1000 × 3 / 220 ≈ 13.6, so 13 or 14
    // gaps.
    const Case cases[] = {
        { 440.0f, 1.0f, 2, 2 },  // g = 2 exactly: no fraction to round up
        { 330.0f, 1.0f, 1, 2 },  // g = 1.5
        { 100.0f, 1.0f, 0, 1 },  // g = 0.45
        { 1000.0f, 3.0f, 13, 14 },
    };

    for (const auto& c : cases)
    {
        InkStyle style;
        style.roughness = c.roughness;
        // The set of gap counts seen over 60 seeds must span exactly minGaps to maxGaps.
        std::set<int> counts;
        for (int seed = 0; seed < 60; ++seed)
        {
            SCOPED_TRACE (juce::String (c.length) + " seed " + juce::String (seed));
            const auto plan = planInkStroke (c.length, seed, style);
            int gaps = 0, lifts = 0;
            for (const auto& b : plan.breaks)
            {
                if (b.widthFactor == 1.0f)
                {
                    // The breaks list holds every gap before any lift.
                    EXPECT_EQ (lifts, 0) << "gaps come before lifts";
                    ++gaps;
                    EXPECT_GE (b.position, 0.0f);
                    EXPECT_LT (b.position, c.length);
                    EXPECT_GE (b.halfWidth, 4.0f);
                    EXPECT_LT (b.halfWidth, 10.0f);
                    EXPECT_GE (b.alphaLevel, 0.4f);
                    EXPECT_LT (b.alphaLevel, 0.5f);
                }
                else
                {
                    ++lifts;
                    EXPECT_EQ (b.widthFactor, 0.5f);
                    EXPECT_EQ (b.alphaLevel, 0.12f);
                    // Lifts stay within the middle 70 % of the stroke; for 440 that is 66 to 374.
                    EXPECT_GE (b.position, 0.15f * c.length);
                    EXPECT_LE (b.position, 0.85f * c.length);
                    EXPECT_GE (b.halfWidth, 1.5f);
                    EXPECT_LT (b.halfWidth, 3.0f);
                }
            }
            EXPECT_GE (gaps, c.minGaps);
            EXPECT_LE (gaps, c.maxGaps);
            // Lifts need a stroke longer than 140 / roughness; more than one only above roughness 2.
            EXPECT_LE (lifts, c.length > 140.0f / c.roughness ? (c.roughness > 2.0f ? 2 : 1) : 0);
            counts.insert (gaps);
        }
        // For 440, where g is whole, only one count occurs; elsewhere both the rounded-down and
        // rounded-up counts must appear.
        EXPECT_EQ ((int) counts.size(), c.maxGaps - c.minGaps + 1) << "both roundings of g occur";
    }
}

TEST (InkPlan, ALineShorterThan60NeverFadesBelow45PercentOutsideDashes)
{
    for (const float roughness : { 1.0f, 3.0f, 6.0f })
        for (const float strength : { 1.0f, 0.6f })
        {
            InkStyle style;
            style.roughness = roughness;
            style.strength = strength;

            bool pulledDown = false; // gaps that would reach below the floor without it
            for (int seed = 0; seed < 100; ++seed)
            {
                SCOPED_TRACE (juce::String (roughness) + " " + juce::String (strength) + " seed " + juce::String (seed));
                // Gap levels lie between 0.4 and 0.5 (see the previous test), so some fall below
                // 0.45 and the floor has something to hold up.
                for (const auto& b : planInkStroke (59.0f, seed, style).breaks)
                    pulledDown = pulledDown || b.alphaLevel < 0.45f;

                for (const auto& p : sampleInkLine (59.0f, { 1, 0 }, { 0, 1 }, seed, style))
                    ASSERT_GE (p.alpha, 0.45f * strength - 1.0e-6f);
            }
            // At roughness 1, gaps are few enough that none below 0.45 is required.
            if (roughness >= 3.0f)
            {
                EXPECT_TRUE (pulledDown);
            }
        }
}

TEST (InkBox, AreasNarrowerOrLowerThan2DrawNothing)
{
    const int lines = inkLineCacheSize(), arcs = inkArcCacheSize();
    const auto nothing = render (60, 60, [&] (juce::Graphics& g)
    {
        // 1.5 wide or high is below the limit of 2; the second call also passes a corner of 6 so
        // the rounded path is checked too.
        drawInkBox (g, { 10, 10, 1.5f, 40 }, freshSeed(), usualStyle());
        drawInkBox (g, { 10, 10, 40, 1.5f }, freshSeed(), usualStyle(), 6.0f);
    });
    EXPECT_TRUE (inkBounds (nothing, 0).isEmpty());
    // Nothing is drawn and neither cache gains an entry.
    EXPECT_EQ (inkLineCacheSize(), lines);
    EXPECT_EQ (inkArcCacheSize(), arcs);

    // Width exactly 2 is enough to draw.
    const auto narrow = render (60, 60, [&] (juce::Graphics& g) { drawInkBox (g, { 10, 10, 2, 40 }, freshSeed(), usualStyle()); });
    EXPECT_FALSE (inkBounds (narrow).isEmpty());
}

TEST (InkBox, FramesTheAreaWithStraightOrRoundedCorners)
{
    for (const float corner : { 0.0f, 10.0f })
    {
        SCOPED_TRACE (corner);
        const auto image = render (140, 100, [&] (juce::Graphics& g)
        {
            // Seed 12 for both corner settings; the last argument is the corner size.
            drawInkBox (g, { 20, 20, 100, 60 }, 12, usualStyle(), corner);
        });
        const auto bounds = inkBounds (image);
        // Overshoots reach at most 2.8 past a corner, plus the pen's half width and wobble.
        EXPECT_NEAR (bounds.getX(), 20, 6);
        EXPECT_NEAR (bounds.getRight(), 120, 6);
        EXPECT_NEAR (bounds.getY(), 20, 6);
        EXPECT_NEAR (bounds.getBottom(), 80, 6);
        EXPECT_EQ (alphaAt (image, 70, 50), 0); // the inside stays clear

        // A rounded corner leaves the very corner of the area empty; a square one inks it.
        int cornerInk = 0;
        // A 5 × 5 patch around the area's top-left corner at (20, 20).
        for (int y = 18; y <= 22; ++y)
            for (int x = 18; x <= 22; ++x)
                cornerInk = std::max (cornerInk, alphaAt (image, x, y));
        if (corner > 0.0f)
            EXPECT_EQ (cornerInk, 0);
        else
            EXPECT_GT (cornerInk, 0);
    }
}

TEST (InkProfiles, SmoothRandomProfile)
{
    // Asking for 1 or fewer values still gives 2, whether or not the profile is closed.
    EXPECT_EQ (smoothRandomProfile (1, 4, 1.0f, false).size(), 2u);
    EXPECT_EQ (smoothRandomProfile (-3, 4, 1.0f, true).size(), 2u);

    // 10 values use k = 3 segments over four control values drawn from the seed.
    juce::Random random (21);
    // The control values are rebuilt here in the order the profile draws them: each is (2 ×
    // nextFloat − 1) × 5, so within ±5.
    float control[4];
    for (auto& c : control)
        c = (2.0f * random.nextFloat() - 1.0f) * 5.0f;

    const auto open = smoothRandomProfile (10, 21, 5.0f, false);
    ASSERT_EQ (open.size(), 10u);
    // At 10 values the control values fall on indices 0, 3, 6 and 9; the ends match more tightly
    // than the interior.
    EXPECT_NEAR (open.front(), control[0], 1.0e-5f);
    EXPECT_NEAR (open[3], control[1], 1.0e-4f);
    EXPECT_NEAR (open[6], control[2], 1.0e-4f);
    EXPECT_NEAR (open.back(), control[3], 1.0e-5f);

    const auto closed = smoothRandomProfile (10, 21, 5.0f, true);
    // A closed profile returns to its first control value at the end, so the two ends meet.
    EXPECT_NEAR (closed.front(), control[0], 1.0e-5f);
    EXPECT_NEAR (closed.back(), control[0], 1.0e-5f);
    EXPECT_NEAR (closed[3], control[1], 1.0e-4f);

    // Half way between two control values lies their mean.
    const auto fine = smoothRandomProfile (7, 21, 5.0f, false); // k = 2: f = i / 3
    juce::Random again (21);
    const float c0 = (2.0f * again.nextFloat() - 1.0f) * 5.0f;
    const float c1 = (2.0f * again.nextFloat() - 1.0f) * 5.0f;
    EXPECT_NEAR (fine[1], c0 + (c1 - c0) * 0.25f, 1.0e-4f); // f = 0.5: half a cosine gives 0.5
    // No value goes beyond the amplitude of 5, as each blends two control values that are within
    // ±5.
    for (const float v : fine)
        EXPECT_LE (std::abs (v), 5.0f);
}

TEST (InkProfiles, StepProfileValueAt)
{
    StepProfile empty;
    // An empty profile gives 0 everywhere.
    EXPECT_EQ (empty.valueAt (3.0f), 0.0f);

    StepProfile one { { 4.0f }, { 0.7f } };
    // A single point gives its value on both sides, however far away.
    EXPECT_EQ (one.valueAt (-10.0f), 0.7f);
    EXPECT_EQ (one.valueAt (10.0f), 0.7f);

    // Between points the value eases by 0.5 − 0.5 cos (π t): at 5, t = 0.5 gives 1 + 2 × 0.5 = 2;
    // at 20, halfway from 3 to 2, it gives 2.5. Outside the range it holds the end values.
    StepProfile p { { 0.0f, 10.0f, 30.0f }, { 1.0f, 3.0f, 2.0f } };
    struct Case { float s, expected; };
    const Case cases[] = {
        { -5.0f, 1.0f }, { 0.0f, 1.0f }, { 5.0f, 2.0f }, { 2.5f, 1.0f + 2.0f * (0.5f - 0.5f * std::cos (pi / 4.0f)) },
        { 10.0f, 3.0f }, { 20.0f, 2.5f }, { 30.0f, 2.0f }, { 99.0f, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (p.valueAt (c.s), c.expected, 1.0e-5f) << c.s;

    // Coinciding positions do not divide by zero.
    StepProfile steep { { 0.0f, 5.0f, 5.0f, 10.0f }, { 0.0f, 1.0f, 2.0f, 3.0f } };
    // With two points at 5, the value there is 1, the first of the pair, and the flat step that
    // follows stays finite.
    EXPECT_NEAR (steep.valueAt (5.0f), 1.0f, 1.0e-6f);
    EXPECT_TRUE (std::isfinite (steep.valueAt (7.5f)));
}

TEST (InkRender, ALinesInkLiesAlongItsGeometry)
{
    InkStyle style;
    style.width = 2.0f;
    // A 100-long horizontal line at y = 30 with width 2 and the default roughness.
    const auto image = render (160, 60, [&] (juce::Graphics& g) { drawInkLine (g, { 20, 30 }, { 120, 30 }, 11, style); });
    const auto bounds = inkBounds (image);

    // Ends: the start cap is up to 1.33 × 1.22 wide, the end thins; the path wobbles by at most 0.9 + 0.6.
    EXPECT_GE (bounds.getX(), 17);
    EXPECT_LE (bounds.getX(), 20);
    EXPECT_GE (bounds.getRight(), 120);
    EXPECT_LE (bounds.getRight(), 123);
    EXPECT_GE (bounds.getY(), 26);
    EXPECT_LE (bounds.getBottom(), 35);
    EXPECT_LE (bounds.getHeight(), 8);

    // Columns 25 to 105, away from both ends, each carry more than 255 of alpha, so the line has
    // no full break there.
    for (int x = 25; x < 115; x += 10)
        EXPECT_GT (columnInk (image, x), 255) << x; // at least a pixel's worth of ink crosses every column
}

TEST (InkRender, AnArcsInkLiesAtItsRadius)
{
    // A quarter from 12 to 3 o'clock, clockwise: the top right of the circle.
    const juce::Point<float> centre (80, 80);
    // Angle 0 is 12 o'clock and π / 2 is 3 o'clock, so the ink sits above and right of the centre.
    const auto image = render (160, 160, [&] (juce::Graphics& g) { drawInkArc (g, centre, 40.0f, 0.0f, pi * 0.5f, 13, usualStyle()); });

    int inked = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            if (alphaAt (image, x, y) > 8)
            {
                ++inked;
                // Distances are measured from pixel centres, hence the + 0.5.
                const float distance = centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f });
                EXPECT_NEAR (distance, 40.0f, 3.5f) << x << "," << y;
                // Small margins past x = 80 and y = 80 allow for the pen's width at the two ends.
                EXPECT_GE (x, 77) << x << "," << y;
                EXPECT_LE (y, 83) << x << "," << y;
            }
    EXPECT_GT (inked, 60);

    // Ink at 12 o'clock, half way and 3 o'clock.
    const float diagonal = 40.0f * std::sqrt (0.5f);
    // The diagonal probe lands at (108.28, 51.72), which toInt truncates to (108, 51); each probe
    // searches a 7 × 7 patch for its brightest pixel.
    for (const auto probe : { juce::Point<int> (80, 40), juce::Point<float> (80 + diagonal, 80 - diagonal).toInt(),
                              juce::Point<int> (120, 80) })
    {
        int most = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                most = std::max (most, alphaAt (image, probe.x + dx, probe.y + dy));
        EXPECT_GT (most, 100) << probe.toString();
    }
}

TEST (InkRender, InkPoolsAtTheStartAndThinsAtTheEnd)
{
    for (int seed = 0; seed < 50; ++seed)
    {
        const auto points = sampleInkLine (100.0f, { 1, 0 }, { 0, 1 }, seed, usualStyle());
        // For every seed, the first sample's half width exceeds the last one's by more than 30 %.
        EXPECT_GT (points.front().halfWidth, points.back().halfWidth * 1.3f) << seed;
    }

    // Measured on the rendered ink of an even stroke: more ink crosses the start than the end.
    InkStyle style = evenStyle();
    style.width = 3.0f;
    for (const int seed : { 1, 2, 3 })
    {
        const auto image = render (140, 40, [&] (juce::Graphics& g) { drawInkLine (g, { 20, 20 }, { 120, 20 }, seed, style); });
        // Column 21 lies just after the start at 20 and column 118 just before the end at 120.
        EXPECT_GT (columnInk (image, 21), columnInk (image, 118) * 1.3) << seed;
    }
}

TEST (InkRender, DashesLeaveAGapEvery6AndAHalfPixels)
{
    InkStyle style = evenStyle();
    style.dashed = true;
    // A 195-long dashed line: at 6.5 per dash that is 30 periods, so 26 to 31 gaps are allowed.
    const auto image = render (240, 40, [&] (juce::Graphics& g) { drawInkLine (g, { 20, 20 }, { 215, 20 }, 5, style); });

    // Gap runs: columns with less than 30 % of the densest column's ink. The narrowest gaps (about 2 pixels)
    // keep a trace of the soft dash ends beside them, so they do not fall to zero.
    int densest = 0;
    // Columns 22 to 213 stay inside the line's ends, so the caps neither set the densest column
    // nor count as gaps.
    for (int x = 22; x < 214; ++x)
        densest = std::max (densest, columnInk (image, x));
    ASSERT_GT (densest, 255);

    std::vector<float> gapCentres;
    int runStart = -1;
    for (int x = 22; x < 214; ++x)
    {
        const bool gap = columnInk (image, x) < densest * 3 / 10;
        if (gap && runStart < 0)
            runStart = x;
        if (! gap && runStart >= 0)
        {
            // The run ends at x − 1, so its centre is the midpoint of its first and last columns:
            // a run over 40 and 41 centres at 40.5. A run still open at column 213 is not
            // recorded.
            gapCentres.push_back ((float) (runStart + x - 1) * 0.5f);
            runStart = -1;
        }
    }

    ASSERT_GE (gapCentres.size(), 26u);
    ASSERT_LE (gapCentres.size(), 31u);
    for (size_t i = 1; i < gapCentres.size(); ++i)
        EXPECT_NEAR (gapCentres[i] - gapCentres[i - 1], 6.5f, 1.6f);
    EXPECT_NEAR ((gapCentres.back() - gapCentres.front()) / (float) (gapCentres.size() - 1), 6.5f, 0.15f);
}

TEST (InkRule, AFaintRuleInItsOwnColourThatFadesAtItsEnds)
{
    const auto image = render (300, 20, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::red); // the rule sets its own colour
        // The area is the whole 300 × 20 image; the seed is 31.
        drawInkRule (g, { 0, 0, 300, 20 }, 31);
    });

    int middleAlpha = 0;
    for (int y = 5; y < 15; ++y)
        middleAlpha = std::max (middleAlpha, alphaAt (image, 150, y));
    // The middle column stays faint: some ink, but at most 0x60 of alpha.
    EXPECT_GT (middleAlpha, 0x20);
    EXPECT_LE (middleAlpha, 0x60); // 0x47 with a little overlap of the two passes and a dot

    const auto middle = image.getPixelAt (150, 10);
    // Red and green both above blue shows the rule's colour replaced the red set before it.
    EXPECT_GT (middle.getRed(), middle.getBlue()); // cream, not red
    EXPECT_GT (middle.getGreen(), middle.getBlue());

    // Each end column carries under an eighth of the middle column's ink, so the rule fades out
    // toward both ends.
    EXPECT_LT (columnInk (image, 1), columnInk (image, 150) / 8);
    EXPECT_LT (columnInk (image, 298), columnInk (image, 150) / 8);
    // Row 1 in the middle stays clear, so the rule keeps away from the top edge.
    EXPECT_EQ (alphaAt (image, 150, 1), 0);
}
} // namespace ink_strokes_tests
