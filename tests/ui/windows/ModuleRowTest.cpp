// The door windows' module row on the real parameter layout: its layouts (compact and normal, closed and open, with
// and without a second label), the extras' fade-in and instant hide, the toggle and its callback, click stepping on
// stepper rows, tooltips, component IDs, dim-at-zero, and what it draws (chevron, divider) on rendered pixels.
#include "ui/windows/ModuleRow.h"
#include "ui/PaintFixture.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace module_row_tests
{
namespace
{
    using Rect = juce::Rectangle<int>;
    // Every layout expectation below is derived from this width; for example the chevron's
    // indicator starts at 400 - 14 = 386, and the toggle square centred on it starts at 393 - 14 =
    // 379.
    constexpr int rowWidth = 400;
    /** A component keeps its alpha in 8 bits. */
    constexpr float alphaStep = 1.0f / 255.0f;

    // Builds a synthetic event at (x, y) in c's own coordinates, with c as both the event and
    // originating component. The same point and time serve as the mouse-down position and time, so
    // the event never reads as a drag, and the click count is 1.
    juce::MouseEvent mouseAt (juce::Component& c, int x, int y, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p ((float) x, (float) y);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now,
                                 1, false);
    }

    // Calls the row's handlers directly instead of going through the desktop. The row's own hit
    // logic alone decides what a click at (x, y) does. Only the down event carries the left-button
    // modifier.
    void click (ModuleRow& row, int x, int y)
    {
        row.mouseDown (mouseAt (row, x, y, juce::ModifierKeys::leftButtonModifier));
        row.mouseUp (mouseAt (row, x, y));
    }

    // Snapshots the whole component at scale 1, so pixel coordinates equal component coordinates
    // and the row's rects can clip the image directly.
    juce::Image render (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    /** Runs the row's open ease to the given time after it started, as its timer would. */
    void easeOpenTo (ModuleRow& row, int msAfterStart)
    {
        // advance takes an absolute time, so adding startTimeMs makes msAfterStart relative to the
        // ease's start. Tests can then step the 120 ms open ease deterministically without running
        // a timer; easeOpenTo (row, 60) lands half-way.
        auto& animator = row.getOpenAnimator();
        animator.advance (animator.startTimeMs + (juce::uint32) msAfterStart);
    }

    // Each test gets a fresh StubProcessor and parameter state, so parameter changes in one test
    // never reach another. listIndex starts at 1, the middle of three entries, so a single step
    // either way shows in the value.
    class ModuleRowTest : public ::testing::Test
    {
    protected:
        /** A fill-slider row; optionally compact, with slider extras. */
        std::unique_ptr<ModuleRow> sliderRow (const juce::String& id, const juce::String& title, bool compact,
                                              const juce::StringArray& extraIds = {}, const juce::String& onOff = {})
        {
            // The false selects a slider row; the rows built with true further down have a main
            // stepper and no main slider.
            auto row = std::make_unique<ModuleRow> (state, false, id, title, onOff);
            // Each extra uses its parameter ID as its label too. The final true makes the extra
            // dim at value 0, as the zero-value test shows.
            for (const auto& extra : extraIds)
                row->addSlider (extra, extra, true);
            // Compact state must be set before sizing, because getRowHeight reads it: a closed row
            // is 28 px high when compact and 42 px otherwise.
            if (compact)
                row->setCompact();
            row->setSize (rowWidth, row->getRowHeight());
            return row;
        }

        /** A list-stepper row whose index lives in `listIndex`; every change is recorded in `listCalls`. */
        std::unique_ptr<ModuleRow> listRow (bool compact)
        {
            // The getter and setter lambdas capture the fixture, so listIndex is the stepper's
            // only storage and every set is logged in order.
            auto row = std::make_unique<ModuleRow> (state, "intensity", juce::StringArray { "low", "mid", "high" },
                                                    [this] { return listIndex; },
                                                    [this] (int i) { listIndex = i; listCalls.push_back (i); });
            if (compact)
                row->setCompact();
            row->setSize (rowWidth, row->getRowHeight());
            return row;
        }

        /** Opens a row and gives it its open height, as a window's accordion does. */
        static void openAndSize (ModuleRow& row)
        {
            // setExpanded does not resize the row, so the height is taken from getRowHeight
            // afterwards. The open band is laid out inside that taller height (62 compact, 76
            // normal).
            row.setExpanded (true);
            row.setSize (row.getWidth(), row.getRowHeight());
        }

        static Rect boundsOf (const std::unique_ptr<juce::Component>& c) { return c->getBounds(); }

        paintfixture::StubProcessor processor;
        juce::AudioProcessorValueTreeState& state = processor.parameters;
        int listIndex = 1;
        std::vector<int> listCalls;
    };

    //==========================================================================
    TEST_F (ModuleRowTest, ClosedLayoutsPlaceTheControlsInTheBandAndTheChevronAtTheRightEnd)
    {
        // One row kind per case, with every rect its closed layout must produce.
        struct Case
        {
            const char* name;
            bool stepper, compact;
            int height;
            Rect indicator, toggle, stepperArea, title, mainControl;
        };
        // 400 wide: the chevron takes the last 14 px; the 28 px toggle square is centred on it; a stepper row's
        // title takes the left half from x = 22 and its stepper the right half less 8 px before the chevron.
        const Case cases[] = {
            { "compact slider", false, true, 28, { 386, 1, 14, 26 }, { 379, 0, 28, 28 }, { 0, 1, 386, 26 }, {}, { 0, 1, 386, 26 } },
            { "normal slider", false, false, 42, { 386, 8, 14, 26 }, { 379, 7, 28, 28 }, { 0, 8, 386, 26 }, {}, { 0, 8, 386, 26 } },
            { "compact stepper", true, true, 28, { 386, 1, 14, 26 }, { 379, 0, 28, 28 }, { 0, 1, 386, 26 }, { 22, 1, 171, 26 }, { 193, 1, 185, 26 } },
            { "normal stepper", true, false, 42, { 386, 8, 14, 26 }, { 379, 7, 28, 28 }, { 0, 8, 386, 26 }, { 22, 8, 171, 26 }, { 193, 8, 185, 26 } },
        };

        for (const auto& c : cases)
        {
            // Names the case in any failure output, since all four share the same assertions.
            SCOPED_TRACE (c.name);
            auto row = c.stepper ? listRow (c.compact) : sliderRow ("reverbSize", "reverb", c.compact);
            // The controls band is 26 px high and centred: y = (28 - 26) / 2 = 1 when compact, and
            // (42 - 26) / 2 = 8 for a normal row.
            EXPECT_EQ (row->getHeight(), c.height);
            EXPECT_EQ (row->getIndicatorRect(), c.indicator);
            EXPECT_EQ (row->getToggleRect(), c.toggle);
            // Both row kinds report a stepper area spanning 0..386; only stepper rows place a
            // control in part of it.
            EXPECT_EQ (row->getStepperRect(), c.stepperArea);
            // Slider rows have no title rect, so an empty Rect is expected for them.
            EXPECT_EQ (row->getTitleRect(), c.title);
            EXPECT_TRUE (row->getSecondLabelRect().isEmpty());
            // The casts give both branches of the ternary the common type Component*.
            juce::Component* main = c.stepper ? (juce::Component*) row->getMainStepper() : row->getMainSlider();
            ASSERT_NE (main, nullptr);
            // Stepper example: the right half starts at 386 / 2 = 193, and 386 - 8 - 193 = 185 px
            // wide, ending at 378.
            EXPECT_EQ (main->getBounds(), c.mainControl);
            EXPECT_TRUE (main->isVisible());
        }
    }

    TEST_F (ModuleRowTest, RowHeightsFollowOpenAndCompactState)
    {
        auto row = sliderRow ("delayMix", "delay", false, { "delayTime" });
        EXPECT_EQ (row->getRowHeight(), 42);
        row->setExpanded (true);
        // The open band adds 34 px in both modes, namely the band top plus 26 px of band plus 8 px
        // below it; a normal row gives 42 + 26 + 8 = 76.
        EXPECT_EQ (row->getRowHeight(), 76);
        row->setCompact();
        // Compact and open: 28 + 26 + 8 = 62.
        EXPECT_EQ (row->getRowHeight(), 62);
        row->setExpanded (false);
        EXPECT_EQ (row->getRowHeight(), 28);
    }

    TEST_F (ModuleRowTest, OpenRowsShareTheExtrasBandInEqualWidthsWithSixteenPixelGaps)
    {
        struct Case
        {
            const char* name;
            bool compact;
            juce::StringArray extras;
            juce::String secondLabel;
            std::vector<Rect> expected;
            Rect label;
        };
        // Compact: the band starts 16 px in under the title and ends before the chevron (16..386); normal rows use
        // 0..386 from y = 42. A second label takes the right half of the band, 16 px right of the extras.
        const Case cases[] = {
            { "compact, three extras", true, { "delayTime", "delayFeedback", "reverbDamping" }, {},
              { { 16, 28, 112, 26 }, { 144, 28, 112, 26 }, { 272, 28, 112, 26 } }, {} },
            { "compact, one extra", true, { "filterReso" }, {}, { { 16, 28, 370, 26 } }, {} },
            { "compact, one extra and a second label", true, { "reverbDamping" }, "amount lives on the face: space",
              { { 16, 28, 185, 26 } }, { 217, 28, 169, 26 } },
            { "normal, two extras", false, { "delayTime", "delayFeedback" }, {},
              { { 0, 42, 185, 26 }, { 201, 42, 185, 26 } }, {} },
            { "normal, two extras and a second label", false, { "delayTime", "delayFeedback" }, "note",
              { { 0, 42, 88, 26 }, { 104, 42, 88, 26 } }, { 209, 42, 177, 26 } },
        };

        // Three compact extras share 370 px with two 16 px gaps: (370 - 32) / 3 = 112.67 floors to
        // 112, which puts them at 16, 144 and 272.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto row = sliderRow ("delayMix", "delay", c.compact, c.extras);
            // A second label halves the band. In compact mode that is 370 / 2 = 185 px for the
            // extras, then the label starts at 16 + 185 + 16 = 217 and is 169 px wide. In a normal
            // row the half is 193, so two extras get (193 - 16) / 2 = 88 px each and the label
            // starts at 209.
            row->setSecondLabel (c.secondLabel);
            openAndSize (*row);
            EXPECT_EQ (row->getHeight(), c.compact ? 62 : 76);
            // This is an ASSERT, so the index loop below never reads past the extras.
            ASSERT_EQ (row->getExtras().size(), c.expected.size());
            for (size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ (boundsOf (row->getExtras()[i]), c.expected[i]) << "extra " << i;
            EXPECT_EQ (row->getSecondLabelRect(), c.label);
            // Nothing of the band reaches under the chevron.
            EXPECT_LE (row->getExtras().back()->getRight(), row->getIndicatorRect().getX());
            EXPECT_LE (row->getSecondLabelRect().getRight(), row->getIndicatorRect().getX());

            // Closing alone, without resizing, empties the label rect.
            row->setExpanded (false);
            EXPECT_TRUE (row->getSecondLabelRect().isEmpty()) << "the second label shows only while open";
        }
    }

    TEST_F (ModuleRowTest, ExtraWidthsAreEqualAndFitTheBandAtAnyWidth)
    {
        for (int band : { 0, 10, 40, 100, 370, 371, 372, 373 })
            for (int n = 1; n <= 4; ++n)
            {
                SCOPED_TRACE ("band " + juce::String (band) + ", " + juce::String (n) + " extras");
                // extraWidthFor floors the shared width. For band 371 and n = 2, (371 - 16) / 2 =
                // 177.5 gives 177: 2 * 177 + 16 = 370 fits, and 2 * 178 + 16 = 372 would not.
                const int w = ModuleRow::extraWidthFor (band, n);
                EXPECT_GE (w, 0);
                // Bands narrower than the gaps (such as 10 px for two extras) are only held to a
                // width that is not negative.
                if (band >= 16 * (n - 1))
                {
                    EXPECT_LE (n * w + 16 * (n - 1), band);
                    EXPECT_GT ((n * (w + 1)) + 16 * (n - 1), band) << "the widths leave less than one pixel each";
                }
            }
        // Zero extras give width 0 rather than a division by zero.
        EXPECT_EQ (ModuleRow::extraWidthFor (300, 0), 0);
    }

    //==========================================================================
    TEST_F (ModuleRowTest, OpeningFadesTheExtrasInOver120MsAndClosingHidesThemAtOnce)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime", "delayFeedback" });
        for (auto& extra : row->getExtras())
            EXPECT_FALSE (extra->isVisible()) << "extras are hidden while the row is closed";

        row->setExpanded (true);
        EXPECT_TRUE (row->isExpanded());
        // Extras become visible at once at alpha 0, and the open animator fades them in.
        EXPECT_TRUE (row->getOpenAnimator().isEasing());
        for (auto& extra : row->getExtras())
        {
            EXPECT_TRUE (extra->isVisible());
            EXPECT_FLOAT_EQ (extra->getAlpha(), 0.0f);
        }

        // With t = 60 / 120 = 0.5, the cubic ease-out 1 - (1 - t)^3 gives 0.875. The tolerance
        // allows for the component's 8-bit alpha.
        easeOpenTo (*row, 60); // half-way on an ease-out cubic: 1 - 0.5^3
        for (auto& extra : row->getExtras())
            EXPECT_NEAR (extra->getAlpha(), 0.875f, alphaStep);

        easeOpenTo (*row, 120);
        EXPECT_FALSE (row->getOpenAnimator().isEasing());
        for (auto& extra : row->getExtras())
            EXPECT_FLOAT_EQ (extra->getAlpha(), 1.0f);

        // Closing hides the extras immediately and leaves their alpha at 1, so a later open must
        // reset it to fade in.
        row->setExpanded (false);
        for (auto& extra : row->getExtras())
        {
            EXPECT_FALSE (extra->isVisible());
            EXPECT_FLOAT_EQ (extra->getAlpha(), 1.0f);
        }
        // The chevron turns back while the extras are already gone; the ease no longer touches them.
        easeOpenTo (*row, 60);
        // The animator is still easing the chevron back, yet the extras' alpha stays at 1, because
        // the close ease does not write it.
        EXPECT_GT (row->getOpenAnimator().value, 0.0f);
        for (auto& extra : row->getExtras())
            EXPECT_FLOAT_EQ (extra->getAlpha(), 1.0f);
    }

    TEST_F (ModuleRowTest, ReopeningDuringTheCloseEaseStartsTheFadeFromWhereTheChevronIs)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        row->setExpanded (true);
        easeOpenTo (*row, 120);
        row->setExpanded (false);
        easeOpenTo (*row, 30);
        // At 30 ms into the close ease, the chevron sits part-way between its states.
        const float midway = row->getOpenAnimator().value;
        ASSERT_GT (midway, 0.0f);
        ASSERT_LT (midway, 1.0f);

        row->setExpanded (true);
        // Reopening seeds the extras' alpha from the animator's current value rather than from 0,
        // so the fade does not jump.
        EXPECT_NEAR (row->getExtras()[0]->getAlpha(), midway, alphaStep);
        easeOpenTo (*row, 120);
        EXPECT_FLOAT_EQ (row->getExtras()[0]->getAlpha(), 1.0f);
    }

    TEST_F (ModuleRowTest, TheOpenEaseRunsOnItsOwnTimerWhenTheLoopRuns)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        row->setExpanded (true);
        // 120 ms of ease plus more than two 16 ms timer periods of slack.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (120 + 4 * 16);
        EXPECT_FALSE (row->getOpenAnimator().isEasing());
        EXPECT_FLOAT_EQ (row->getExtras()[0]->getAlpha(), 1.0f);
    }

    TEST_F (ModuleRowTest, AnExtraAddedToAnOpenRowShowsAtOnce)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        openAndSize (*row);
        easeOpenTo (*row, 120);
        // A control added while the row is open skips the fade, and the band is split again so all
        // extras share one width.
        row->addControl (makeParameterStepper (state, "delaySync"));
        const auto& late = row->getExtras().back();
        EXPECT_TRUE (late->isVisible());
        EXPECT_FLOAT_EQ (late->getAlpha(), 1.0f);
        EXPECT_EQ (late->getWidth(), row->getExtras().front()->getWidth()) << "the band is shared again";
    }

    //==========================================================================
    TEST_F (ModuleRowTest, TheToggleOpensAndClosesTheRowAndReportsEachClick)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        std::vector<std::pair<ModuleRow*, bool>> reports;
        // The callback records the expanded state as it stands when onExpand runs.
        row->onExpand = [&] (ModuleRow* r) { reports.emplace_back (r, r->isExpanded()); };

        const auto toggle = row->getToggleRect();
        click (*row, toggle.getCentreX(), toggle.getCentreY());
        // (379, 0) lies left of the indicator at 386 but inside the 28 px toggle square, so it
        // still toggles.
        click (*row, toggle.getX(), toggle.getY()); // the toggle's corner, left of the chevron itself
        ASSERT_EQ (reports.size(), 2u);
        EXPECT_EQ (reports[0].first, row.get());
        EXPECT_TRUE (reports[0].second) << "the row is open when its callback runs";
        EXPECT_FALSE (reports[1].second);

        // setExpanded from code does not call back: only the user's toggle does.
        row->setExpanded (true);
        EXPECT_EQ (reports.size(), 2u);
    }

    TEST_F (ModuleRowTest, ARowWithoutExtrasHasNoToggleAndIgnoresClicksOutsideItsControls)
    {
        auto row = sliderRow ("warmthMacro", "warmth", true);
        int calls = 0;
        row->onExpand = [&] (ModuleRow*) { ++calls; };
        // The main slider's value is recorded, to show that none of the clicks below reached it.
        const float before = state.getParameter ("warmthMacro")->getValue();

        const auto toggle = row->getToggleRect();
        // Without extras the toggle rect is still reported, but hovering it has no effect.
        row->mouseMove (mouseAt (*row, toggle.getCentreX(), toggle.getCentreY()));
        EXPECT_FALSE (row->isHovered());
        // The points are the toggle centre, the bottom-right pixel (399, 27), and the top edge
        // (200, 0), which lies above the band starting at y = 1.
        for (auto p : { toggle.getCentre(), juce::Point<int> (rowWidth - 1, 27), juce::Point<int> (200, 0) })
            click (*row, p.x, p.y);

        EXPECT_EQ (calls, 0);
        EXPECT_FALSE (row->isExpanded());
        EXPECT_EQ (state.getParameter ("warmthMacro")->getValue(), before);
    }

    TEST_F (ModuleRowTest, ClicksOutsideTheToggleLeaveARowWithExtrasAsItIs)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        int calls = 0;
        row->onExpand = [&] (ModuleRow*) { ++calls; };
        openAndSize (*row);
        // The open band right of the extra and under the chevron, and the top pixel row left of the toggle.
        for (auto p : { juce::Point<int> (390, 50), juce::Point<int> (200, 0) })
            click (*row, p.x, p.y);
        EXPECT_EQ (calls, 0);
        EXPECT_TRUE (row->isExpanded());
    }

    TEST_F (ModuleRowTest, HoverFollowsTheToggleArea)
    {
        auto row = sliderRow ("delayMix", "delay", true, { "delayTime" });
        const auto toggle = row->getToggleRect();
        row->mouseMove (mouseAt (*row, toggle.getCentreX(), toggle.getCentreY()));
        EXPECT_TRUE (row->isHovered());
        // Hover sets the animator's target rather than its value, so brightening eases in.
        EXPECT_FLOAT_EQ (row->getHoverAnimator().target, 1.0f);
        EXPECT_EQ (row->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

        row->mouseMove (mouseAt (*row, 100, 14));
        EXPECT_FALSE (row->isHovered());
        EXPECT_FLOAT_EQ (row->getHoverAnimator().target, 0.0f);
        EXPECT_EQ (row->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

        row->mouseMove (mouseAt (*row, toggle.getCentreX(), toggle.getCentreY()));
        // A mouse exit clears hover even when the last move was over the toggle.
        row->mouseExit (mouseAt (*row, rowWidth + 5, 14));
        EXPECT_FALSE (row->isHovered());
        EXPECT_FLOAT_EQ (row->getHoverAnimator().target, 0.0f);
    }

    //==========================================================================
    TEST_F (ModuleRowTest, StepperRowClicksStepDownLeftOfTheMiddleAndUpRightOfIt)
    {
        // Compact list row, 400 wide: stepper area 0..386, middle 193; the stepper covers 193..378.
        struct Case
        {
            int x;
            int expectedIndex;
        };
        // The middle is x = 193. Every click left of it steps down from 1 to 0, even on the title
        // or the dot, and every click right of it steps up to 2, including the 8 px gap before the
        // chevron.
        const Case cases[] = {
            { 30, 0 },  // on the title
            { 2, 0 },   // left of the title, over the dot
            { 192, 0 }, // the last pixel left of the middle
            { 380, 2 }, // the 8 px between the stepper and the chevron
            { 385, 2 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.x);
            listIndex = 1;
            listCalls.clear();
            auto row = listRow (true);
            click (*row, c.x, 14);
            EXPECT_EQ (listIndex, c.expectedIndex);
            // Each click calls the setter exactly once.
            EXPECT_EQ (listCalls.size(), 1u);
        }

        // Outside the stepper area (under the chevron, and above the controls) nothing steps.
        listIndex = 1;
        listCalls.clear();
        auto row = listRow (false);
        // (390, 20) is under the chevron at x >= 386, and (100, 3) is above the normal row's band,
        // which starts at y = 8.
        click (*row, 390, 20);
        click (*row, 100, 3);
        EXPECT_TRUE (listCalls.empty());
    }

    TEST_F (ModuleRowTest, AParameterStepperRowStepsItsParameterWithWrapAround)
    {
        ModuleRow row (state, true, "lidPosition", "lid");
        row.setCompact();
        row.setSize (rowWidth, row.getRowHeight());
        auto* lid = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter ("lidPosition"));
        ASSERT_NE (lid, nullptr);
        ASSERT_EQ (lid->getIndex(), 0);

        // Stepping down from index 0 wraps to the last choice.
        click (row, 30, 14); // title: down, wrapping to the last entry
        EXPECT_EQ (lid->getIndex(), lid->choices.size() - 1);
        // x = 382 lies between the stepper's right edge (378) and the chevron (386); stepping up
        // from the last choice wraps back to 0.
        click (row, 382, 14); // right of the stepper: up, back to the first
        EXPECT_EQ (lid->getIndex(), 0);
    }

    TEST_F (ModuleRowTest, TheToggleWinsOverStepperClicksOnAStepperRowWithExtras)
    {
        auto row = listRow (true);
        // Adding an extra gives this stepper row a toggle, whose square spans 379..407.
        row->addControl (makeParameterStepper (state, "movementIntensity"));
        int calls = 0;
        row->onExpand = [&] (ModuleRow*) { ++calls; };
        // x = 382 lies inside both the toggle and the up-step zone, and the toggle takes the
        // click: the row expands and nothing is stepped.
        click (*row, 382, 14);
        EXPECT_EQ (calls, 1);
        EXPECT_TRUE (row->isExpanded());
        EXPECT_TRUE (listCalls.empty());
    }

    //==========================================================================
    TEST_F (ModuleRowTest, TheRowTooltipReachesTheMainControlAndEveryExtraThatTakesOne)
    {
        ModuleRow row (state, false, "delayMix", "delay", "delayOn");
        row.addSlider ("delayTime", "time", false);
        row.addControl (makeParameterStepper (state, "delaySync"));
        row.addControl (std::make_unique<paintfixture::Solid> (juce::Colours::red)); // takes no tooltip
        // The tooltip is pushed to the main control and to each existing FillSlider or
        // ChoiceStepper extra; the Solid extra is not one of these.
        row.setRowTooltip ("echo");

        EXPECT_EQ (row.getTooltip(), "echo");
        EXPECT_EQ (row.getMainSlider()->getTooltip(), "echo");
        EXPECT_EQ (dynamic_cast<FillSlider&> (*row.getExtras()[0]).getTooltip(), "echo");
        EXPECT_EQ (dynamic_cast<ChoiceStepper&> (*row.getExtras()[1]).getTooltip(), "echo");

        // A slider added later takes the row's tooltip; a control added later keeps its own (none).
        row.addSlider ("delayFeedback", "feedback", true);
        row.addControl (makeParameterStepper (state, "filterMode"));
        EXPECT_EQ (dynamic_cast<FillSlider&> (*row.getExtras()[3]).getTooltip(), "echo");
        EXPECT_EQ (dynamic_cast<ChoiceStepper&> (*row.getExtras()[4]).getTooltip(), "");

        ModuleRow stepperRow (state, true, "lidPosition", "lid");
        stepperRow.setRowTooltip ("the lid");
        EXPECT_EQ (stepperRow.getMainStepper()->getTooltip(), "the lid");
    }

    TEST_F (ModuleRowTest, ChildrenCarryTheirComponentIds)
    {
        ModuleRow row (state, false, "delayMix", "delay", "delayOn");
        row.addSlider ("delayTime", "time", false);
        row.addControl (makeParameterStepper (state, "delaySync"));
        auto named = makeParameterStepper (state, "filterMode");
        named->setComponentID ("filterModeStepper");
        row.addControl (std::move (named));

        // The main control takes a fixed ID, a slider extra takes its parameter ID, and a control
        // without an ID takes "extra" plus its index in the extras.
        EXPECT_EQ (row.getMainSlider()->getComponentID(), "mainSlider");
        EXPECT_EQ (row.findChildWithID ("mainSlider"), row.getMainSlider());
        EXPECT_EQ (row.findChildWithID ("delayTime"), row.getExtras()[0].get());
        EXPECT_EQ (row.findChildWithID ("extra1"), row.getExtras()[1].get());
        // An ID set before addControl is kept.
        EXPECT_EQ (row.findChildWithID ("filterModeStepper"), row.getExtras()[2].get());

        ModuleRow stepperRow (state, true, "lidPosition", "lid");
        EXPECT_EQ (stepperRow.findChildWithID ("mainStepper"), stepperRow.getMainStepper());
        EXPECT_EQ (stepperRow.getMainSlider(), nullptr);
    }

    TEST_F (ModuleRowTest, ValueZeroShowsAsOffOnlyWhereTheRowAsksForIt)
    {
        // All three parameters are set to 0 before the rows are built, so each row's first state
        // reflects the zero.
        for (auto id : { "stereoWidth", "reverbDamping", "delayFeedback" })
            state.getParameter (id)->setValueNotifyingHost (0.0f);

        ModuleRow width (state, false, "stereoWidth", "width");
        // The main slider of a row without an on/off parameter shows as inactive at 0 until
        // clearSliderAccent.
        EXPECT_FALSE (width.getMainSlider()->isActive()) << "a slider without on/off dims at 0 by default";
        width.clearSliderAccent();
        EXPECT_TRUE (width.getMainSlider()->isActive());

        ModuleRow reverb (state, false, "reverbSize", "reverb", "reverbOn");
        reverb.addSlider ("reverbDamping", "damping", false);
        reverb.addSlider ("delayFeedback", "feedback", true);
        // The third argument of addSlider decides this: false keeps the extra active at 0, and
        // true dims it.
        EXPECT_TRUE (dynamic_cast<FillSlider&> (*reverb.getExtras()[0]).isActive());
        EXPECT_FALSE (dynamic_cast<FillSlider&> (*reverb.getExtras()[1]).isActive());

        // The accent and the bipolar fill belong to a slider row; a stepper row has no slider to change.
        ModuleRow lid (state, true, "lidPosition", "lid");
        // On a stepper row both calls are accepted and do nothing, since there is no main slider.
        lid.clearSliderAccent();
        lid.makeSliderBipolar();
        EXPECT_EQ (lid.getMainSlider(), nullptr);
    }

    TEST_F (ModuleRowTest, BipolarMainSliderFillsFromTheMiddle)
    {
        ModuleRow row (state, false, "stereoWidth", "width");
        row.makeSliderBipolar();
        EXPECT_TRUE (row.getMainSlider()->isBipolar());
        // The 0.5 comes from the parameter's normalised range, as the inline note says.
        EXPECT_FLOAT_EQ (row.getMainSlider()->getBipolarOrigin(), 0.5f); // 0 is the range's end: the middle
    }

    //==========================================================================
    TEST_F (ModuleRowTest, TheChevronPointsRightWhenClosedAndDownWhenOpenAndOnlyOnRowsWithExtras)
    {
        auto withExtras = sliderRow ("delayMix", "delay", true, { "delayTime" });
        // With the divider off, divider ink cannot fall inside the indicator rect and be mistaken
        // for the chevron.
        withExtras->showDivider = false;
        const auto indicator = withExtras->getIndicatorRect();

        // Ink is counted above alpha 40 and only inside the indicator rect.
        const auto closed = paintfixture::inkBounds (render (*withExtras).getClippedImage (indicator), 40);
        ASSERT_FALSE (closed.isEmpty()) << "a row with extras draws its chevron";
        EXPECT_GT (closed.getHeight(), closed.getWidth()) << "pointing right: taller than wide";

        withExtras->setExpanded (true);
        easeOpenTo (*withExtras, 120);
        const auto open = paintfixture::inkBounds (render (*withExtras).getClippedImage (indicator), 40);
        ASSERT_FALSE (open.isEmpty());
        EXPECT_GT (open.getWidth(), open.getHeight()) << "pointing down: wider than tall";

        const auto atRest = render (*withExtras);
        // jumpTo sets the hover value at once, without easing, so a single render shows full
        // hover.
        withExtras->getHoverAnimator().jumpTo (1.0f);
        const auto lit = render (*withExtras);
        EXPECT_GT (paintfixture::strongestPixel (lit, indicator).getAlpha(),
                   paintfixture::strongestPixel (atRest, indicator).getAlpha()) << "hover brightens the chevron";

        auto plain = sliderRow ("warmthMacro", "warmth", true);
        plain->showDivider = false;
        // The slider's own value text ends left of the indicator, so any ink there would be a chevron.
        EXPECT_EQ (paintfixture::countInked (render (*plain).getClippedImage (plain->getIndicatorRect())), 0);
    }

    TEST_F (ModuleRowTest, CompactRowsDrawTheirDividerUnlessItIsCleared)
    {
        auto row = sliderRow ("warmthMacro", "warmth", true);
        // The compact divider sits near y = 28 - 5.1 = 22.9, so an 8 px strip from y = 20 contains
        // it.
        const Rect lowStrip (0, 20, rowWidth, 8); // around y = 28 - 5.1
        const auto with = render (*row).getClippedImage (lowStrip);
        row->showDivider = false;
        const auto without = render (*row).getClippedImage (lowStrip);
        // Turning the divider off must remove more than rowWidth / 2 = 200 inked pixels from the
        // strip.
        EXPECT_GT (paintfixture::countInked (with, 10), paintfixture::countInked (without, 10) + rowWidth / 2)
            << "the divider runs across most of the row";

        auto normal = sliderRow ("warmthMacro", "warmth", false);
        const auto normalWith = render (*normal);
        normal->showDivider = false;
        // For a normal row the showDivider flag changes no pixel at all.
        EXPECT_EQ (paintfixture::countInked (render (*normal)), paintfixture::countInked (normalWith))
            << "rows that are not compact draw no divider";
    }

    TEST_F (ModuleRowTest, StepperRowsDrawTheirTitleAndTheCompactDot)
    {
        auto compact = listRow (true);
        compact->showDivider = false;
        auto image = render (*compact);
        // The 6 px dot at (8, 11) in light cream, and title ink inside the title area.
        EXPECT_GT (paintfixture::alphaAt (image, 11, 14), 200);
        EXPECT_GT (paintfixture::countInked (image.getClippedImage (compact->getTitleRect()), 40), 20);

        // Not compact: no dot; a faint outline around the stepper area instead.
        auto normal = listRow (false);
        auto normalImage = render (*normal);
        // A normal row draws no dot there, but its faint outline reaches the stepper area's left
        // edge at x = 0, inside the band that runs from y = 8.
        EXPECT_LT (paintfixture::alphaAt (normalImage, 11, 21), 40);
        EXPECT_GT (paintfixture::alphaAt (normalImage, 0, 20), 0);
        EXPECT_GT (paintfixture::countInked (normalImage.getClippedImage (normal->getTitleRect()), 40), 20);
    }

    TEST_F (ModuleRowTest, TheSecondLabelIsDrawnOnlyWhileOpen)
    {
        auto row = sliderRow ("reverbSize", "reverb", true, { "reverbDamping" });
        row->showDivider = false;
        row->setSecondLabel ("amount lives on the face: space");
        openAndSize (*row);
        easeOpenTo (*row, 120);
        const auto label = row->getSecondLabelRect();
        ASSERT_FALSE (label.isEmpty());
        EXPECT_GT (paintfixture::countInked (render (*row).getClippedImage (label), 10), 30);

        // The row keeps its open height, so the label rect stays on screen and would show any
        // label ink.
        row->setExpanded (false); // closed but still tall: the band is empty
        EXPECT_EQ (paintfixture::countInked (render (*row).getClippedImage (label)), 0);
    }
}
} // namespace module_row_tests
