#include "dsp/OutputStage.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace
{
    struct LimiterRun
    {
        explicit LimiterRun (double rate) : fs ((float) rate), lookahead (LookaheadLimiter::lookaheadForRate (rate)),
                                            delayLeft ((size_t) lookahead, 0.0f), delayRight ((size_t) lookahead, 0.0f) {}

        void process (std::vector<float>& left, std::vector<float>* right)
        {
            LookaheadLimiter::process (left.data(), right != nullptr ? right->data() : nullptr, (int) left.size(), fs,
                                       lookahead, delayLeft, delayRight, writePos, gain);
        }

        float fs;
        int lookahead;
        std::vector<float> delayLeft, delayRight;
        int writePos = 0;
        float gain = 1.0f;
    };
}

TEST (LookaheadLimiter, LookaheadFollowsTheRate)
{
    struct Case { double rate; int samples; };
    for (const auto c : { Case { 8000, 128 }, Case { 44100, 128 }, Case { 48000, 139 }, Case { 96000, 279 }, Case { 192000, 557 } })
        EXPECT_EQ (LookaheadLimiter::lookaheadForRate (c.rate), c.samples) << c.rate;
}

TEST (LookaheadLimiter, FullScaleSquareSettlesAtTheCeilingAndNeverExceedsOne)
{
    LimiterRun run (48000.0);
    const int n = 48000;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = ((i / 100) % 2 == 0) ? 1.0f : -1.0f;

    run.process (left, &right);

    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
        worst = std::max ({ worst, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
    EXPECT_LE (worst, 1.0f);

    // The signal leaves the delay after the look-ahead; by then the 1 ms attack has pulled the gain near 0.95.
    const int settled = run.lookahead + 48 * 5;
    for (int i = settled; i < n; ++i)
        ASSERT_NEAR (std::abs (left[(size_t) i]), LookaheadLimiter::ceiling, 0.002f) << "sample " << i;

    for (int i = 0; i < run.lookahead; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << "the first look-ahead samples come from the empty delay line";
}

TEST (LookaheadLimiter, QuietSignalIsOnlyDelayed)
{
    LimiterRun run (44100.0);
    std::vector<float> left (2000), right (2000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin (0.01f * (float) i);
        right[i] = -left[i];
    }
    const auto inLeft = left;
    run.process (left, &right);

    for (size_t i = (size_t) run.lookahead; i < left.size(); ++i)
    {
        ASSERT_FLOAT_EQ (left[i], inLeft[i - (size_t) run.lookahead]);
        ASSERT_FLOAT_EQ (right[i], -inLeft[i - (size_t) run.lookahead]);
    }
}

TEST (LookaheadLimiter, MonoFeedsTheRightLineFromTheLeftAndExtremesStayBounded)
{
    LimiterRun run (96000.0);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-40.0f, 40.0f);
    std::vector<float> left (4096);
    for (auto& v : left)
        v = noise (rng);
    left[100] = 1.0e30f;
    left[101] = -1.0e30f;

    run.process (left, nullptr);
    for (const auto v : left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);
    EXPECT_EQ (run.delayRight, run.delayLeft);
}
