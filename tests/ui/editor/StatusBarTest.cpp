// The status bar at its design size (978 x 30): which readout shows, the setters' repaint rule, the load throttle
// on an explicit clock, and what it draws: load colours at their thresholds, meter lengths and colours, the "mpe"
// text with and without its pill image.
#include "ui/editor/StatusBar.h"
#include "ui/editor/Readouts.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/PaintFixture.h"
#include <gtest/gtest.h>
#include <vector>

namespace
{
    using paintfixture::rgbDistance;
    using paintfixture::strongestPixel;

    constexpr int barWidth = 978, barHeight = 30;
    // Where the bar draws at the design size.
    const juce::Rectangle<int> loadArea { 824, 0, 64, 30 };
    // The "mpe" box below the hand-drawn rule along the top.
    const juce::Rectangle<int> mpeArea { 780, 4, 36, 26 };
    constexpr int meterX = 896, meterRowLeft = 11, meterRowRight = 16;

    juce::Image render (StatusBar& bar) { return bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f); }

    /** Length of a meter row's bar: pixels of the row that are far more opaque than the faint track. */
    int meterLength (const juce::Image& image, int row)
    {
        int n = 0;
        for (int x = meterX; x < meterX + 80; ++x)
            n += image.getPixelAt (x, row + 1).getAlpha() > 0x80 ? 1 : 0;
        return n;
    }

    class StatusBarTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            bar.setSize (barWidth, barHeight);
            bar.clock = [this] { return nowMs; };
        }

        StatusBar bar;
        juce::uint32 nowMs = 100000;
    };

    TEST_F (StatusBarTest, ChordReplacesTuningWhileHeldAndSettersReportOnlyChanges)
    {
        EXPECT_EQ (bar.getComponentID(), "statusBar");
        EXPECT_EQ (bar.mainText(), "equal");
        const auto tuningOnly = render (bar);

        EXPECT_TRUE (bar.setChordText ("am7"));
        EXPECT_FALSE (bar.setChordText ("am7"));
        EXPECT_EQ (bar.mainText(), "am7");
        const auto withChord = render (bar);
        // A new tuning while a chord shows changes nothing that is drawn.
        EXPECT_TRUE (bar.setTuningText ("meantone"));
        EXPECT_FALSE (bar.setTuningText ("meantone"));
        EXPECT_EQ (bar.mainText(), "am7");

        EXPECT_TRUE (bar.setChordText ({})); // last note released
        EXPECT_EQ (bar.mainText(), "meantone");
        bar.setTuningText ("equal");
        const auto tuningAgain = render (bar);

        const juce::Rectangle<int> textArea { 32, 1, 770, 29 };
        auto sameIn = [&] (const juce::Image& a, const juce::Image& b)
        {
            for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
                for (int x = textArea.getX(); x < textArea.getRight(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;
            return true;
        };
        EXPECT_FALSE (sameIn (tuningOnly, withChord));
        EXPECT_TRUE (sameIn (tuningOnly, tuningAgain));

        EXPECT_TRUE (bar.setMpeActive (true));
        EXPECT_FALSE (bar.setMpeActive (true));
    }

    TEST_F (StatusBarTest, LevelsHoldThenFallAndRepaintOnlyWhenTheyMove)
    {
        EXPECT_FALSE (bar.setLevels (0.0f, 0.0f)); // silence on a silent meter
        EXPECT_TRUE (bar.setLevels (0.5f, 0.25f));
        for (int i = 0; i < 24; ++i)
            ASSERT_FALSE (bar.setLevels (0.0f, 0.0f)) << "tick " << i;
        EXPECT_TRUE (bar.setLevels (0.0f, 0.0f));
        EXPECT_FLOAT_EQ (bar.peakLeft, 0.44f);
        EXPECT_FLOAT_EQ (bar.peakRight, 0.22f);
        // One channel moving is enough.
        EXPECT_TRUE (bar.setLevels (0.9f, 0.0f));
        EXPECT_EQ (bar.holdLeft, 24);
        EXPECT_EQ (bar.holdRight, 0);
    }

    TEST_F (StatusBarTest, LoadRefreshesAtMostEvery500msAndOnlyWhenTheThousandthsChange)
    {
        std::vector<juce::uint32> refreshes;
        auto tick = [&] (float published)
        {
            nowMs += 41;
            if (bar.setLoad (published))
                refreshes.push_back (nowMs);
        };

        for (int i = 0; i < 200; ++i)
            tick (0.5f);
        ASSERT_GE (refreshes.size(), 3u);
        EXPECT_EQ (refreshes.front(), 100041u); // the first value shows at once
        for (size_t i = 1; i < refreshes.size(); ++i)
            EXPECT_GE (refreshes[i] - refreshes[i - 1], 500u);
        EXPECT_NEAR (bar.load, 0.5f, 1.0e-4f);
        EXPECT_EQ (bar.shownLoad, readouts::loadThousandths (bar.load));

        // Converged: a steady load repaints nothing however long it lasts.
        const auto settled = refreshes.size();
        for (int i = 0; i < 100; ++i)
            tick (0.5f);
        EXPECT_EQ (refreshes.size(), settled);

        // After a long quiet spell a change shows on its first tick.
        tick (2.0f);
        EXPECT_EQ (refreshes.size(), settled + 1);
        EXPECT_EQ (refreshes.back(), nowMs);

        // The throttle survives the millisecond counter wrapping round.
        StatusBar wrapped;
        juce::uint32 t = 0xffffff00u;
        wrapped.clock = [&] { return t; };
        EXPECT_TRUE (wrapped.setLoad (0.5f));
        t += 300; // wrapped past 0
        EXPECT_FALSE (wrapped.setLoad (1.0f));
        t += 250;
        EXPECT_TRUE (wrapped.setLoad (1.0f));
    }

    TEST_F (StatusBarTest, LoadTextAndColourFollowTheSmoothedLoad)
    {
        struct Case { float load; const char* text; juce::uint32 colour; };
        const Case cases[] {
            { 0.0f, "0.0%", 0x47e3cfa9 },   { 0.1234f, "12.3%", 0x47e3cfa9 }, { 0.69f, "69.0%", 0x47e3cfa9 },
            { 0.7f, "70.0%", 0xffc08a3e },  { 0.99f, "99.0%", 0xffc08a3e },   { 1.0f, "100.0%", 0xffb83a2a },
            { 12.0f, "999.0%", 0xffb83a2a }, { -1.0f, "0.0%", 0x47e3cfa9 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.load);
            bar.load = c.load;
            EXPECT_EQ (bar.loadText(), c.text);
            const auto ink = strongestPixel (render (bar), loadArea);
            const juce::Colour expected (c.colour);
            EXPECT_LE (rgbDistance (ink, expected), 10);
            // Small antialiased type never quite reaches its full alpha: opaque colours read above 200.
            if (expected.getAlpha() == 0xff)
                EXPECT_GT (ink.getAlpha(), 200);
            else
                EXPECT_LE (ink.getAlpha(), expected.getAlpha());
        }
    }

    TEST_F (StatusBarTest, LoadTextEndsAtTheRightEdgeOfItsBox)
    {
        // The box is 64 px wide and its text is right-aligned: the "%" ends at the box's edge, by the divider.
        const juce::Rectangle<int> belowTheRule = loadArea.withTrimmedTop (4);
        for (const float load : { 0.1234f, 1.0f, 12.0f })
        {
            SCOPED_TRACE (load);
            bar.load = load;
            const auto ink = paintfixture::inkBounds (render (bar).getClippedImage (belowTheRule), 8);
            ASSERT_FALSE (ink.isEmpty());
            EXPECT_GE (ink.getRight(), loadArea.getWidth() - 3);
            EXPECT_GT (ink.getX(), 0); // "999.0%" fits without touching the box's left edge
        }
    }

    TEST_F (StatusBarTest, MeterSpansMinus60To0DecibelsAndTurnsRedAbove089)
    {
        struct Case { float peak; int length; juce::uint32 colour; };
        const Case cases[] {
            { 1.0f, 70, 0xffb83a2a }, { 0.9f, 68, 0xffb83a2a }, { 0.89f, 68, 0xd9c99e63 },
            { 0.1f, 46, 0xd9c99e63 }, { 0.001f, 0, 0 },        { 0.00009f, 0, 0 }, { 4.0f, 70, 0xffb83a2a },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.peak);
            bar.peakLeft = c.peak;
            bar.peakRight = 0.0f;
            const auto image = render (bar);
            EXPECT_EQ (meterLength (image, meterRowLeft), c.length);
            EXPECT_EQ (meterLength (image, meterRowRight), 0);
            if (c.length > 0)
            {
                // The bar lies over the faint track.
                const auto expected = juce::Colour (0x21e3cfa9).overlaidWith (juce::Colour (c.colour));
                const auto ink = image.getPixelAt (meterX + 1, meterRowLeft + 1);
                EXPECT_LE (rgbDistance (ink, expected), 3);
                EXPECT_NEAR (ink.getAlpha(), expected.getAlpha(), 3);
            }
            // The faint track is there either way.
            EXPECT_GT (image.getPixelAt (meterX + 69, meterRowRight + 1).getAlpha(), 0);
        }
    }

    // Below 1x the two meter rows stay two: each on whole device pixels, crisp, with a clear device row between
    // them (smoothed at 0.8x they bled into the gap and read as one block). Full meters, so the gap is the only
    // thing that can separate them.
    TEST_F (StatusBarTest, MeterRowsStayApartOnWholeDevicePixelsBelowOneTimes)
    {
        bar.peakLeft = bar.peakRight = 0.5f;
        // 1000 px wide, so that every scale below maps both sides onto whole pixels, as the editor's one scale does.
        bar.setSize (1000, barHeight);
        for (const float scale : { 0.6f, 0.7f, 0.8f, 0.9f, 1.0f })
        {
            SCOPED_TRACE (scale);
            const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, scale)
                                   .convertedToFormat (juce::Image::ARGB);
            // A column through both bars, away from their ends, below the hand-drawn rule along the top.
            const int x = juce::roundToInt ((float) (1000 - 82 + 20) * scale);
            std::vector<int> column;
            for (int y = juce::roundToInt (6.0f * scale); y < image.getHeight(); ++y)
                column.push_back (image.getPixelAt (x, y).getAlpha());

            // Runs of ink down the column: exactly two, each fully inked (no half-covered fringe rows), with at
            // least one empty device row between them.
            struct Run { int top, bottom, weakest; };
            std::vector<Run> runs;
            for (int y = 0; y < (int) column.size(); ++y)
                if (column[(size_t) y] > 8)
                {
                    if (runs.empty() || runs.back().bottom != y - 1)
                        runs.push_back ({ y, y, 255 });
                    runs.back().bottom = y;
                    runs.back().weakest = std::min (runs.back().weakest, column[(size_t) y]);
                }
            ASSERT_EQ (runs.size(), 2u);
            EXPECT_GE (runs[1].top - runs[0].bottom, 2) << "a clear device row between the rows";
            for (const auto& run : runs)
            {
                EXPECT_GE (run.weakest, 200) << "rows " << run.top << ".." << run.bottom << " are smoothed";
                EXPECT_GE (run.bottom - run.top + 1, std::max (1, juce::roundToInt (3.0f * scale)));
            }
        }
    }

    TEST_F (StatusBarTest, MpeTextIsRightAlignedWhenThePillImageIsMissing)
    {
        auto mpeInk = [&] (bool active)
        {
            bar.setMpeActive (active);
            const auto image = render (bar);
            const auto clipped = image.getClippedImage (mpeArea);
            return std::make_pair (paintfixture::inkBounds (clipped, 40), strongestPixel (image, mpeArea));
        };

        setUiImageMissingForTests (uiB2PillOn, true);
        setUiImageMissingForTests (uiB2PillOff, true);
        const auto [dimBounds, dimInk] = mpeInk (false);
        const auto [litBounds, litInk] = mpeInk (true);
        setUiImageMissingForTests (uiB2PillOn, false);
        setUiImageMissingForTests (uiB2PillOff, false);

        ASSERT_FALSE (litBounds.isEmpty());
        EXPECT_GE (litBounds.getRight(), mpeArea.getWidth() - 3);
        EXPECT_GT (litBounds.getX(), 8); // right-aligned, not spread over the box
        EXPECT_LE (rgbDistance (litInk, juce::Colour (0xffe6d9c8)), 8);
        EXPECT_GT (litInk.getAlpha(), 200);
        EXPECT_LT (dimInk.getAlpha(), 0x50); // resting cream
        (void) dimBounds;

        // With the pill, the lit pill outshines the dim one in the same box.
        bar.setMpeActive (false);
        const auto dim = render (bar);
        bar.setMpeActive (true);
        const auto lit = render (bar);
        EXPECT_GT (paintfixture::countInked (lit.getClippedImage (mpeArea), 0x80),
                   paintfixture::countInked (dim.getClippedImage (mpeArea), 0x80));
    }
}
