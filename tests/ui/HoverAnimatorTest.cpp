// The hover ease, driven through advance() with chosen millisecond counters, and the staggered reveal.
#include <gtest/gtest.h>

#include "ui/toolkit/HoverAnimator.h"
#include "support/ProcessorHarness.h"

#include <cmath>

namespace
{
    /** An animator easing from `from` to `to`, its ease pinned to start at counter 1000. */
    struct Fixture
    {
        // Each value passed to onChange is appended to values, so a test can count the calls an
        // advance makes and read what each one delivered.
        Fixture (float from, float to, int duration) : animator (from, duration)
        {
            animator.onChange = [this] { values.push_back (animator.value); };
            animator.setTarget (to);
            // Set after setTarget, so the ease is timed from counter 1000 whatever the clock read
            // when it began, and each advance() below can then pick its own elapsed time.
            animator.startTimeMs = 1000;
        }

        HoverAnimator animator;
        std::vector<float> values;
    };

    /** Points revealProgressSource at a progress for one scope. */
    struct ScopedReveal
    {
        explicit ScopedReveal (const float* source) { revealProgressSource = source; }
        // Puts the source back to nullptr, which RevealAlpha relies on when it expects no reveal
        // on entry.
        ~ScopedReveal() { revealProgressSource = nullptr; }
    };
}

TEST (HoverAnimator, ASameTargetWhileIdleStartsNothingAndCallsNothing)
{
    HoverAnimator animator (0.5f, 120);
    int calls = 0;
    animator.onChange = [&] { ++calls; };

    animator.setTarget (0.5f);
    // Differences of 9e-6 either side count as the same target, while 2e-5 below starts an ease,
    // so the tolerance lies between the two.
    animator.setTarget (0.500009f);
    animator.setTarget (0.499991f);
    EXPECT_FALSE (animator.isEasing());
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (animator.value, 0.5f);

    animator.setTarget (0.50002f);
    EXPECT_TRUE (animator.isEasing());
    EXPECT_EQ (calls, 0); // the first step comes from the timer
}

TEST (HoverAnimator, AnEaseFollowsTheCubicAndTheFinalTickCallsTwice)
{
    Fixture f (0.2f, 1.0f, 120);
    ASSERT_TRUE (f.animator.isEasing());
    EXPECT_EQ (f.animator.start, 0.2f);

    struct Step { juce::uint32 now; float expected; };
    // With 120 ms and 30 ms steps, t runs 0, 0.25, 0.5, 0.75, and each value is 0.2 + 0.8 × (1 −
    // (1 − t)³); at t = 0.75 that is 1 − 0.25³ = 1 − 0.015625.
    const Step steps[] = {
        { 1000, 0.2f },                       // t = 0
        { 1030, 0.2f + 0.8f * (1.0f - 0.421875f) }, // t = 0.25: 1 - 0.75^3
        { 1060, 0.2f + 0.8f * 0.875f },        // t = 0.5
        { 1090, 0.2f + 0.8f * (1.0f - 0.015625f) },
    };
    for (const auto& s : steps)
    {
        f.animator.advance (s.now);
        EXPECT_NEAR (f.animator.value, s.expected, 1.0e-6f) << s.now;
        EXPECT_TRUE (f.animator.isEasing());
    }
    EXPECT_EQ (f.values.size(), 4u);

    // 125 ms is past the 120 ms ease, so this tick sends two values: the eased value at t = 1,
    // then the exact target.
    f.animator.advance (1125); // past the end: t is clamped to 1
    EXPECT_FALSE (f.animator.isEasing());
    EXPECT_EQ (f.animator.value, 1.0f);
    ASSERT_EQ (f.values.size(), 6u);
    EXPECT_NEAR (f.values[4], 1.0f, 1.0e-6f); // the eased step
    EXPECT_EQ (f.values[5], 1.0f);            // the snap to the target
}

TEST (HoverAnimator, ReversingMidwayEasesOnFromTheCurrentValue)
{
    Fixture f (0.0f, 1.0f, 100);
    f.animator.advance (1050);
    const float midway = f.animator.value;
    EXPECT_NEAR (midway, 0.875f, 1.0e-6f);

    // The reverse starts from 0.875 rather than from 1, so halfway back gives 0.875 − 0.875 ×
    // 0.875 = 0.875 × 0.125.
    f.animator.setTarget (0.0f);
    EXPECT_EQ (f.animator.start, midway);
    EXPECT_TRUE (f.animator.isEasing());
    f.animator.startTimeMs = 2000;
    f.animator.advance (2000);
    EXPECT_EQ (f.animator.value, midway); // no jump
    f.animator.advance (2050);
    EXPECT_NEAR (f.animator.value, midway * 0.125f, 1.0e-6f);
}

TEST (HoverAnimator, JumpToDuringAnEaseStopsItAndCallsOnce)
{
    Fixture f (0.0f, 1.0f, 120);
    f.animator.advance (1030);
    f.values.clear();

    // jumpTo sets value, target and start together and calls onChange once.
    f.animator.jumpTo (0.3f);
    EXPECT_FALSE (f.animator.isEasing());
    ASSERT_EQ (f.values.size(), 1u);
    EXPECT_EQ (f.values[0], 0.3f);
    EXPECT_EQ (f.animator.value, 0.3f);
    EXPECT_EQ (f.animator.target, 0.3f);
    EXPECT_EQ (f.animator.start, 0.3f);
}

TEST (HoverAnimator, ADelayHoldsTheEaseBack)
{
    Fixture f (0.0f, 1.0f, 100);
    f.animator.delayMs = 50;
    // At 49 ms the 50 ms delay has not run out, so nothing is called; at 1100 the ease is 100 − 50
    // = 50 ms into 100, giving 0.875.
    f.animator.advance (1049);
    EXPECT_TRUE (f.values.empty());
    EXPECT_EQ (f.animator.value, 0.0f);
    f.animator.advance (1100); // 50 ms into the ease
    EXPECT_NEAR (f.animator.value, 0.875f, 1.0e-6f);

    // A new target clears the delay.
    f.animator.setTarget (0.0f);
    EXPECT_EQ (f.animator.delayMs, 0);
}

TEST (HoverAnimator, DurationsOfZeroOrLessCompleteAtTheFirstTick)
{
    for (const int duration : { 0, -1, -120 })
    {
        SCOPED_TRACE (duration);
        Fixture f (0.0f, 1.0f, duration);
        f.animator.advance (1000);
        EXPECT_FALSE (f.animator.isEasing());
        EXPECT_EQ (f.animator.value, 1.0f);
        ASSERT_EQ (f.values.size(), 2u);
        // With no length to divide by, the first value must still be a number rather than NaN or
        // infinity, before the snap to 1.
        EXPECT_TRUE (std::isfinite (f.values[0]));
        EXPECT_EQ (f.values[1], 1.0f);
    }
}

TEST (HoverAnimator, TheCounterMayWrapDuringAnEase)
{
    Fixture f (0.0f, 1.0f, 100);
    // Unsigned subtraction wraps: 20 − (2³² − 30) gives 50 ms, so t = 0.5.
    f.animator.startTimeMs = 0xffffffe2u; // 30 ms before the counter wraps
    f.animator.advance (20);             // 50 ms later
    EXPECT_NEAR (f.animator.value, 0.875f, 1.0e-6f);
    EXPECT_TRUE (f.animator.isEasing());
}

TEST (HoverAnimator, RunsOnItsTimer)
{
    HoverAnimator animator (0.0f, 40);
    int calls = 0;
    animator.onChange = [&] { ++calls; };
    animator.setTarget (1.0f);
    // Runs on real time through the message loop; at least two calls come, the final eased step
    // and the snap.
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return ! animator.isEasing(); }));
    EXPECT_EQ (animator.value, 1.0f);
    EXPECT_GE (calls, 2);
}

TEST (EaseOutCubic, ClampsItsInput)
{
    struct Case { float x, expected; };
    // Inputs are clamped to 0..1 before 1 − (1 − x)³ is applied, so −1 gives 0 and 2 gives 1.
    const Case cases[] = { { -1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.5f, 0.875f }, { 1.0f, 1.0f }, { 2.0f, 1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (easeOutCubic (c.x), c.expected, 1.0e-6f) << c.x;
}

TEST (RevealAlpha, FollowsTheProgressByOrder)
{
    EXPECT_EQ (revealProgressSource, nullptr);
    EXPECT_EQ (revealAlpha (44), 1.0f); // no reveal being painted

    struct Case { float progress; int order; float expected; };
    // In these cases each order fades in over a 0.15-wide stretch of progress, e.g. order 70 from
    // 0.8, so 0.875 gives 0.075 / 0.15 = 0.5; a negative order is always fully shown.
    const Case cases[] = {
        { 0.5f, 35, 0.1f / 0.15f },
        { 0.5f, 44, 0.0f },
        { 0.5f, -1, 1.0f },
        { 0.0f, -1, 1.0f },
        { 0.0f, 0, 0.0f },
        { 0.15f, 0, 1.0f },
        { 0.95f, 70, 1.0f },
        { 0.875f, 70, 0.5f },
        { 1.0f, 70, 1.0f },
        { 1.5f, 500, 1.0f },
    };
    for (const auto& c : cases)
    {
        // A local copy, so the pointer handed to the source stays valid for the whole iteration
        // and is cleared at its end.
        const float progress = c.progress;
        ScopedReveal reveal (&progress);
        EXPECT_NEAR (revealAlpha (c.order), c.expected, 1.0e-4f) << c.progress << " " << c.order;
    }
    EXPECT_NEAR (0.1f / 0.15f, 0.667f, 0.001f);
}
