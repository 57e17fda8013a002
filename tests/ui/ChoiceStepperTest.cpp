// The choice stepper: list and parameter modes, wrap-around, clicks by thirds, the wheel, undo and painting.
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/Typefaces.h"
#include "processor/KelvoProcessor.h"
#include <gtest/gtest.h>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace choice_stepper_tests
{
namespace
{
    // Builds a synthetic mouse event at (x, y) on c, with no modifiers and one click, and both the
    // event time and the mouse-down time set to now. Tests can then call the stepper's mouse
    // handlers directly without a real pointer.
    juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 { x, y }, now, 1, false);
    }

    // Sends one wheel movement at a fixed point inside the stepper. Only deltaY and the reversed
    // flag are set; every other wheel detail stays zeroed, so horizontal movement never
    // contributes.
    void wheel (ChoiceStepper& s, float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        s.mouseWheelMove (mouseAt (s, 10.0f, 5.0f), details);
    }

    /** Runs the message loop until the condition holds (true) or two seconds pass (false). */
    bool pumpUntil (const std::function<bool()>& condition)
    {
        // Between checks, runDispatchLoopUntil (5) lets queued messages and timers run, so changes
        // that arrive asynchronously can land.
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    /** A list stepper whose getter reads `current` and whose callback stores into it and records each call. */
    struct ListFixture
    {
        // The getter and callback capture this, so the fixture has to stay where it was built; a
        // moved or copied fixture would leave the stepper reading and writing the old object.
        explicit ListFixture (juce::StringArray items, int start = 0) : current (start)
        {
            stepper = makeListStepper (std::move (items), [this] { return current; },
                                       [this] (int i) { current = i; calls.push_back (i); });
        }

        int current;
        // One entry per callback, in order, so the tests can check both how many steps happened
        // and which index each step produced.
        std::vector<int> calls;
        std::unique_ptr<ChoiceStepper> stepper;
    };

    juce::Image paintOf (ChoiceStepper& s)
    {
        // The image is cleared to transparent, so any pixel with alpha above zero afterwards was
        // painted by the stepper.
        juce::Image image (juce::Image::ARGB, s.getWidth(), s.getHeight(), true);
        juce::Graphics g (image);
        s.paintEntireComponent (g, false);
        return image;
    }

    /** The text as the stepper writes its entry: centred in the bounds, 12.5-pixel sans, secondary cream. */
    juce::Image textOf (const juce::String& text, int w, int h)
    {
        // The comparisons demand exact ARGB equality, so font size, colour and centred
        // justification here must match the stepper's own text painting pixel for pixel.
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.setFont (sansFont (12.5f));
        g.setColour (juce::Colour (0x8ce3cfa9));
        g.drawText (text, juce::Rectangle<int> (0, 0, w, h), juce::Justification::centred, false);
        return image;
    }

    /** Columns [x0, x1): how many pixels carry ink, and how many differ between the two images. */
    struct Comparison
    {
        int inkA = 0, inkB = 0, differing = 0;
    };

    // Scans every row of a and columns x0 to x1 - 1, so both images must be at least x1 wide and
    // as tall as a. Ink is any nonzero alpha. Differing compares full ARGB values, so even one
    // level of antialiasing difference counts.
    Comparison compareColumns (const juce::Image& a, const juce::Image& b, int x0, int x1)
    {
        Comparison c;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = x0; x < x1; ++x)
            {
                const auto pa = a.getPixelAt (x, y), pb = b.getPixelAt (x, y);
                c.inkA += pa.getAlpha() > 0 ? 1 : 0;
                c.inkB += pb.getAlpha() > 0 ? 1 : 0;
                c.differing += pa.getARGB() != pb.getARGB() ? 1 : 0;
            }
        return c;
    }

    class ParameterStepper : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A settled state with an empty history: every transaction after this is the test's own.
            processor.parameters.copyState();
            // Cleared after copyState, so the tree catching up with the current parameters leaves
            // no entry in the history.
            processor.undoManager.clearUndoHistory();
        }

        juce::AudioParameterChoice& choice (const char* id)
        {
            // The dynamic_cast gives null for a missing id or a parameter that is not a choice, so
            // callers pass only ids of choice parameters.
            return *dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        }

        void setIndex (const char* id, int i)
        {
            auto& p = choice (id);
            // convertTo0to1 turns the index into the normalised value the host API takes. Copying
            // and clearing afterwards keeps this setup change out of the undo history.
            p.setValueNotifyingHost (p.convertTo0to1 ((float) i));
            processor.parameters.copyState();
            processor.undoManager.clearUndoHistory();
        }

        /** The parameter state's tree has caught up with the parameter: what its undo history records. */
        bool treeHolds (const char* id, int i)
        {
            const auto tree = processor.parameters.state.getChildWithProperty ("id", id);
            // The tree stores the value as a float, so it is rounded before being compared with
            // the index.
            return tree.isValid() && juce::roundToInt ((float) tree.getProperty ("value")) == i;
        }

        // gtest builds a new fixture for each test, so every test starts with a fresh processor
        // and its default parameter values.
        KelvoProcessor processor;
    };
}

//==============================================================================
// List mode

TEST (ChoiceStepperList, StepsWrapBothWaysAndReportEachNewIndex)
{
    // Starting on the last entry makes the first forward step wrap: 2 + 1 gives 0, 0 - 1 gives 2,
    // and 2 - 1 gives 1. Each step calls back exactly once with the new index.
    ListFixture f ({ "a", "b", "c" }, 2);
    ASSERT_EQ (f.stepper->getIndex(), 2);

    f.stepper->step (1);
    EXPECT_EQ (f.stepper->getIndex(), 0);
    f.stepper->step (-1);
    EXPECT_EQ (f.stepper->getIndex(), 2);
    f.stepper->step (-1);
    EXPECT_EQ (f.stepper->getIndex(), 1);
    EXPECT_EQ (f.calls, (std::vector<int> { 0, 2, 1 }));
    EXPECT_TRUE (f.stepper->isListMode());
}

TEST (ChoiceStepperList, GetterOutsideTheListShowsTheNearestEnd)
{
    const juce::StringArray items { "Equal", "Just", "Meantone" };
    struct Case
    {
        int getterValue, expectedIndex;
        const char* shown;
    };
    // Getter values past the end clamp to the last index (7 and 3 both give 2) and negatives clamp
    // to 0. The shown text is the chosen entry in lower case.
    for (const auto& c : { Case { 7, 2, "meantone" }, Case { 3, 2, "meantone" }, Case { -1, 0, "equal" },
                           Case { 1, 1, "just" } })
    {
        ListFixture f (items, c.getterValue);
        EXPECT_EQ (f.stepper->getIndex(), c.expectedIndex) << c.getterValue;
        EXPECT_EQ (f.stepper->getShownText(), c.shown) << c.getterValue;
    }

    // No getter: the first entry; no callback: steps still move.
    auto bare = makeListStepper (items, nullptr, nullptr);
    // With a null getter the index starts at 0. Stepping back from 0 still wraps to the last entry
    // even though there is no callback to report it.
    EXPECT_EQ (bare->getIndex(), 0);
    bare->step (-1);
    EXPECT_EQ (bare->getIndex(), 2);
}

TEST (ChoiceStepperList, AnEmptyListNeitherStepsNorShows)
{
    // With no entries, the getter's 4 has nothing to clamp to. The index stays 0, steps make no
    // callback, and nothing is shown.
    ListFixture f ({}, 4);
    EXPECT_EQ (f.stepper->getIndex(), 0);
    f.stepper->step (1);
    f.stepper->step (-1);
    EXPECT_TRUE (f.calls.empty());
    EXPECT_EQ (f.stepper->getShownText(), "");
    f.stepper->syncIndex();
    EXPECT_EQ (f.stepper->getIndex(), 0);
}

TEST (ChoiceStepperList, SyncIndexFollowsTheGetter)
{
    ListFixture f ({ "c", "c#", "d", "eb" }, 0);
    // Pairs of getter value and expected index: 9 clamps to 3, the last entry, and -5 clamps to 0.
    const std::pair<int, int> cases[] = { { 3, 3 }, { 1, 1 }, { 9, 3 }, { -5, 0 }, { 2, 2 } };
    for (const auto& [getterValue, expected] : cases)
    {
        f.current = getterValue;
        f.stepper->syncIndex();
        EXPECT_EQ (f.stepper->getIndex(), expected) << getterValue;
    }
    EXPECT_TRUE (f.calls.empty()); // re-reading is not a change
}

//==============================================================================
// Mouse: thirds, clicks, hover and the wheel

TEST (ChoiceStepperMouse, ThirdsAndClicks)
{
    ListFixture f ({ "a", "b", "c" }, 1);
    f.stepper->setSize (90, 20);
    // At width 90 each third is 30 pixels: the left third is [0, 30) and the right third is [60,
    // 90).
    EXPECT_EQ (f.stepper->getLeftArea(), juce::Rectangle<int> (0, 0, 30, 20));
    EXPECT_EQ (f.stepper->getRightArea(), juce::Rectangle<int> (60, 0, 30, 20));

    // x → the step it makes (from index 1 of three, so -1 gives 0 and +1 gives 2).
    const std::pair<float, int> clicks[] = { { 0.0f, 0 }, { 29.0f, 0 }, { 30.0f, 0 }, { 44.0f, 0 },
                                             { 45.0f, 2 }, { 59.0f, 2 }, { 60.0f, 2 }, { 89.0f, 2 } };
    // Every click steps; none is ignored. The middle third splits at the centre, 45, so x from 30
    // to 44 steps back and 45 to 59 steps forward. Before each click the index is reset to 1, so
    // every click starts from the same place.
    for (const auto& [x, expected] : clicks)
    {
        f.current = 1;
        f.stepper->syncIndex();
        f.calls.clear();
        f.stepper->mouseDown (mouseAt (*f.stepper, x, 10.0f));
        EXPECT_EQ (f.calls, std::vector<int> { expected }) << "click at x " << x;
    }

    // Too narrow for thirds: the middle decides.
    f.stepper->setSize (2, 20);
    // At width 2 the thirds are empty, so a click at x 0 is judged only against the centre, 1. It
    // falls to the left and steps back from 1 to 0.
    EXPECT_TRUE (f.stepper->getLeftArea().isEmpty());
    f.current = 1;
    f.stepper->syncIndex();
    f.stepper->mouseDown (mouseAt (*f.stepper, 0.0f, 10.0f));
    EXPECT_EQ (f.stepper->getIndex(), 0);
}

TEST (ChoiceStepperMouse, HoverSideFollowsThePointer)
{
    ListFixture f ({ "a", "b", "c" });
    f.stepper->setSize (90, 20);
    EXPECT_EQ (f.stepper->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Hover side is -1 over the left third, 0 over the middle and +1 over the right. Moving back
    // to x 20 shows the side is recomputed on every move.
    const std::pair<float, int> moves[] = { { 5.0f, -1 }, { 40.0f, 0 }, { 70.0f, 1 }, { 20.0f, -1 } };
    for (const auto& [x, side] : moves)
    {
        f.stepper->mouseMove (mouseAt (*f.stepper, x, 10.0f));
        EXPECT_EQ (f.stepper->getHoverSide(), side) << x;
    }
    // The exit point lies outside the component, yet the side still resets to 0.
    f.stepper->mouseExit (mouseAt (*f.stepper, 95.0f, 10.0f));
    EXPECT_EQ (f.stepper->getHoverSide(), 0);
    EXPECT_TRUE (f.calls.empty()); // hovering never steps
}

TEST (ChoiceStepperMouse, WheelStepsPerQuarterAndKeepsTheRest)
{
    ListFixture f ({ "a", "b", "c", "d", "e" }, 0);

    // 0.75 is three quarter-steps: 0 to 1 to 2 to 3, one callback each, with nothing left over.
    wheel (*f.stepper, 0.75f);
    EXPECT_EQ (f.calls, (std::vector<int> { 1, 2, 3 }));
    EXPECT_FLOAT_EQ (f.stepper->getWheelAccumulator(), 0.0f);

    f.calls.clear();
    // -0.625 holds two whole quarters, so the index steps back 3 to 2 to 1 and -0.125 is kept.
    wheel (*f.stepper, -0.625f);
    EXPECT_EQ (f.calls, (std::vector<int> { 2, 1 }));
    EXPECT_FLOAT_EQ (f.stepper->getWheelAccumulator(), -0.125f);

    // Small movements add up; the leftover counts towards the next step.
    f.calls.clear();
    wheel (*f.stepper, 0.3f);                  // -0.125 + 0.3 = 0.175
    EXPECT_TRUE (f.calls.empty());
    wheel (*f.stepper, 0.1f);                  // 0.275: one step, 0.025 kept
    EXPECT_EQ (f.calls, (std::vector<int> { 2 }));
    EXPECT_NEAR (f.stepper->getWheelAccumulator(), 0.025f, 1.0e-6f);

    // A reversed wheel counts the other way: its -0.25 is a step forward.
    f.calls.clear();
    // Reversed flips the sign, so -0.25 counts as +0.25. Added to the 0.025 already kept, that
    // reaches one quarter and steps forward from 2 to 3.
    wheel (*f.stepper, -0.25f, true);
    EXPECT_EQ (f.calls, (std::vector<int> { 3 }));
}

//==============================================================================
// Parameter mode

TEST_F (ParameterStepper, StepFromTheLastEntryWrapsAsOneUndoableGesture)
{
    setIndex ("filterMode", 2);
    auto stepper = makeParameterStepper (processor.parameters, "filterMode");
    ASSERT_EQ (stepper->getIndex(), 2);
    EXPECT_FALSE (stepper->isListMode());
    // No undo entry before stepping confirms that setIndex's own change is outside the history.
    EXPECT_FALSE (processor.undoManager.canUndo());

    stepper->step (1);
    EXPECT_EQ (choice ("filterMode").getIndex(), 0);
    EXPECT_EQ (stepper->getIndex(), 0);

    // The undo entry appears only once the tree has caught up, so the test pumps messages first. A
    // single action in the transaction shows the wrap from 2 to 0 is one change, not a walk
    // through entry 1.
    ASSERT_TRUE (pumpUntil ([&] { return treeHolds ("filterMode", 0); }));
    ASSERT_TRUE (processor.undoManager.canUndo());
    EXPECT_EQ (processor.undoManager.getNumActionsInCurrentTransaction(), 1);

    processor.undoManager.undo();
    EXPECT_EQ (choice ("filterMode").getIndex(), 2);
    // After undo the stepper shows 2 again without being told, so it follows the parameter.
    EXPECT_EQ (stepper->getIndex(), 2);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (ParameterStepper, TwoStepsAreTwoTransactions)
{
    setIndex ("noiseType", 2);
    auto stepper = makeParameterStepper (processor.parameters, "noiseType");

    stepper->step (1);
    // Waiting for the tree after each step keeps the two changes, 2 to 0 and then 0 to 1, in
    // separate transactions.
    ASSERT_TRUE (pumpUntil ([&] { return treeHolds ("noiseType", 0); }));
    stepper->step (1);
    ASSERT_TRUE (pumpUntil ([&] { return treeHolds ("noiseType", 1); }));
    EXPECT_EQ (stepper->getIndex(), 1);

    processor.undoManager.undo();
    EXPECT_EQ (choice ("noiseType").getIndex(), 0);
    EXPECT_EQ (stepper->getIndex(), 0);
    processor.undoManager.undo();
    EXPECT_EQ (choice ("noiseType").getIndex(), 2);
    EXPECT_EQ (stepper->getIndex(), 2);
    EXPECT_FALSE (processor.undoManager.canUndo());

    processor.undoManager.redo();
    // Redo reapplies only the first transaction, 2 to 0.
    EXPECT_EQ (stepper->getIndex(), 0);
}

TEST_F (ParameterStepper, QuickStepsStaySeparateUndoSteps)
{
    // Steps faster than the state copies parameters into its tree must not merge into one undo step.
    setIndex ("noiseType", 2);
    auto stepper = makeParameterStepper (processor.parameters, "noiseType");

    // Three steps with no pumping in between: 2 to 0 to 1 to 2. The undo loop then walks back
    // through 1, 0 and 2, which proves there are three entries.
    stepper->step (1);
    stepper->step (1);
    stepper->step (1);
    EXPECT_EQ (choice ("noiseType").getIndex(), 2);

    for (int expected : { 1, 0, 2 })
    {
        ASSERT_TRUE (processor.undoManager.undo());
        EXPECT_EQ (choice ("noiseType").getIndex(), expected);
    }
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (ParameterStepper, ClicksAndTheWheelWriteTheParameter)
{
    auto stepper = makeParameterStepper (processor.parameters, "delaySync");   // nine entries, "Free" first
    stepper->setSize (90, 20);
    ASSERT_EQ (stepper->getIndex(), 0);

    // The left third steps back from 0 and wraps to 8, the last of nine. The right click then
    // wraps 8 back to 0, and the wheel's 0.5 makes two quarter-steps to 2.
    stepper->mouseDown (mouseAt (*stepper, 10.0f, 10.0f));
    EXPECT_EQ (choice ("delaySync").getIndex(), 8);
    stepper->mouseDown (mouseAt (*stepper, 80.0f, 10.0f));
    EXPECT_EQ (choice ("delaySync").getIndex(), 0);
    wheel (*stepper, 0.5f);
    EXPECT_EQ (choice ("delaySync").getIndex(), 2);
    EXPECT_EQ (stepper->getShownText(), "1/4t");
}

TEST_F (ParameterStepper, FollowsTheParameterWhenSomethingElseSetsIt)
{
    auto stepper = makeParameterStepper (processor.parameters, "movementIntensity");
    EXPECT_EQ (stepper->getIndex(), 1);   // its default, "mid"
    EXPECT_EQ (stepper->getShownText(), "mid");

    auto& p = choice ("movementIntensity");
    p.setValueNotifyingHost (p.convertTo0to1 (2.0f));
    // The stepper picks up a change made directly on the parameter, with no syncIndex call.
    EXPECT_EQ (stepper->getIndex(), 2);

    // syncIndex is for list steppers; a parameter stepper keeps its index.
    stepper->syncIndex();
    EXPECT_EQ (stepper->getIndex(), 2);
}

TEST_F (ParameterStepper, AnIdOfAnotherKindShowsNothingAndIgnoresEverything)
{
    // The ids are a non-choice parameter of one kind, one of another kind, and an id with no
    // parameter at all. None of them is a choice parameter.
    for (const char* id : { "filterCutoff", "reverbOn", "noSuchParameter" })
    {
        auto stepper = makeParameterStepper (processor.parameters, id);
        stepper->setSize (150, 24);
        auto* p = processor.parameters.getParameter (id);
        // A missing parameter has no value to compare, so 0 stands in and the value check is
        // skipped.
        const float before = p != nullptr ? p->getValue() : 0.0f;

        stepper->mouseDown (mouseAt (*stepper, 10.0f, 10.0f));
        stepper->mouseDown (mouseAt (*stepper, 140.0f, 10.0f));
        wheel (*stepper, 1.0f);
        stepper->step (1);

        EXPECT_EQ (stepper->getIndex(), 0) << id;
        EXPECT_EQ (stepper->getShownText(), "") << id;
        if (p != nullptr)
        {
            EXPECT_EQ (p->getValue(), before) << id;
        }
        // The stepper is painted twice only so that ink can be counted; zero ink in the middle
        // third means no text was drawn.
        EXPECT_EQ (compareColumns (paintOf (*stepper), paintOf (*stepper), 50, 100).inkA, 0) << id;
    }
    // copyState pushes any pending parameter change into the tree, so a stray write by the stepper
    // would show up as an undoable action.
    processor.parameters.copyState();
    EXPECT_FALSE (processor.undoManager.canUndo());
}

//==============================================================================
// Painting

TEST_F (ParameterStepper, PaintsTheEntryInLowerCaseInTheMiddle)
{
    auto stepper = makeParameterStepper (processor.parameters, "filterMode");
    stepper->setSize (150, 24);
    // 50 to 100 is the middle third of 150 pixels.
    const int middleFrom = 50, middleTo = 100;   // the arrows live in the outer thirds

    const auto lpf = paintOf (*stepper);
    const auto lower = compareColumns (lpf, textOf ("lpf", 150, 24), middleFrom, middleTo);
    EXPECT_GT (lower.inkA, 20);
    EXPECT_EQ (lower.differing, 0);
    // The exact match with "lpf" together with a mismatch against "LPF" proves the entry is
    // lower-cased, not merely similar text.
    EXPECT_GT (compareColumns (lpf, textOf ("LPF", 150, 24), middleFrom, middleTo).differing, 0);

    stepper->step (1);
    const auto hpf = paintOf (*stepper);
    // One step from lpf (index 0) shows hpf, and the two paintings differ, so the repaint reflects
    // the new index.
    EXPECT_EQ (compareColumns (hpf, textOf ("hpf", 150, 24), middleFrom, middleTo).differing, 0);
    EXPECT_GT (compareColumns (lpf, hpf, middleFrom, middleTo).differing, 0);
}

TEST (ChoiceStepperPaint, ListEntriesArePaintedInLowerCase)
{
    ListFixture f ({ "Werckmeister III", "Equal" }, 0);
    f.stepper->setSize (180, 24);
    const auto image = paintOf (*f.stepper);
    // 60 to 120 is the middle third of 180. The multi-word entry is lower-cased as a whole,
    // including the numeral suffix.
    const auto c = compareColumns (image, textOf ("werckmeister iii", 180, 24), 60, 120);
    EXPECT_GT (c.inkA, 20);
    EXPECT_EQ (c.differing, 0);
}
} // namespace choice_stepper_tests
