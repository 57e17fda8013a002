#include "dsp/OutputStage.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace
{
    struct LimiterRun
    {
        explicit LimiterRun (double rate) : fs ((float) rate), lookahead (LookaheadLimiter::lookaheadForRate (rate)),
                                            delayLeft ((size_t) lookahead, 0.0f), delayRight ((size_t) lookahead, 0.0f)
        {
            window.prepare (lookahead);
        }

        void process (std::vector<float>& left, std::vector<float>* right)
        {
            LookaheadLimiter::process (left.data(), right != nullptr ? right->data() : nullptr, (int) left.size(), fs,
                                       lookahead, delayLeft, delayRight, writePos, gain, window);
        }

        /** Processes in blocks of a given size, as the block road does over many host blocks. */
        void processInBlocks (std::vector<float>& left, std::vector<float>& right, int blockSize)
        {
            for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
            {
                const int n = (int) std::min ((size_t) blockSize, left.size() - start);
                LookaheadLimiter::process (left.data() + start, right.data() + start, n, fs, lookahead,
                                           delayLeft, delayRight, writePos, gain, window);
            }
        }

        float fs;
        int lookahead;
        std::vector<float> delayLeft, delayRight;
        int writePos = 0;
        float gain = 1.0f;
        LookaheadLimiter::Window window;
    };
}

TEST (LookaheadLimiter, LookaheadFollowsTheRate)
{
    struct Case { double rate; int samples; };
    for (const auto c : { Case { 8000, 128 }, Case { 44100, 128 }, Case { 48000, 139 }, Case { 96000, 279 }, Case { 192000, 557 } })
        EXPECT_EQ (LookaheadLimiter::lookaheadForRate (c.rate), c.samples) << c.rate;
}

TEST (LookaheadLimiter, FullScaleSquareSitsAtTheCeilingFromItsFirstSample)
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
    EXPECT_LE (worst, LookaheadLimiter::ceiling);

    // The gain has reached its target by the time the first sample leaves the delay line.
    for (int i = run.lookahead; i < n; ++i)
        ASSERT_NEAR (std::abs (left[(size_t) i]), LookaheadLimiter::ceiling, 0.0001f) << "sample " << i;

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

TEST (LookaheadLimiter, ImpulsesAndStepsNeverPassTheCeiling)
{
    struct Case { const char* name; std::function<float (int)> signal; };
    const Case cases[] = {
        { "impulse 1.0 at the start", [] (int i) { return i == 0 ? 1.0f : 0.0f; } },
        { "impulse -1.0 later", [] (int i) { return i == 300 ? -1.0f : 0.0f; } },
        { "impulse 10", [] (int i) { return i == 777 ? 10.0f : 0.0f; } },
        { "two impulses closer than the look-ahead", [] (int i) { return i == 500 ? 0.99f : (i == 540 ? -3.0f : 0.0f); } },
        { "step to 1.0", [] (int i) { return i >= 50 ? 1.0f : 0.0f; } },
        { "step to 4 on a quiet sine", [] (int i) { return (i >= 2000 ? 4.0f : 0.0f) + 0.3f * std::sin (0.05f * (float) i); } },
        { "step up in stages", [] (int i) { return i < 100 ? 0.5f : (i < 160 ? 0.97f : (i < 190 ? 1.5f : 8.0f)); } },
        { "full-scale square from the first sample", [] (int i) { return (i / 37) % 2 == 0 ? 1.0f : -1.0f; } },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 1, 64, 517 })
            for (const auto& c : cases)
            {
                LimiterRun run (rate);
                const int n = (int) (0.2 * rate);
                std::vector<float> left ((size_t) n), right ((size_t) n);
                float inputPeak = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    left[(size_t) i] = c.signal (i);
                    right[(size_t) i] = -0.5f * left[(size_t) i];
                    inputPeak = std::max (inputPeak, std::abs (left[(size_t) i]));
                }
                run.processInBlocks (left, right, blockSize);

                float outputPeak = 0.0f;
                for (int i = 0; i < n; ++i)
                    outputPeak = std::max ({ outputPeak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
                EXPECT_LE (outputPeak, LookaheadLimiter::ceiling) << c.name << " at " << rate << " Hz, blocks of " << blockSize;
                EXPECT_GT (outputPeak, 0.99f * std::min (inputPeak, LookaheadLimiter::ceiling))
                    << c.name << ": a peak is brought down to the ceiling, not below it";
            }
}

TEST (LookaheadLimiter, ALoudSineComesOutCleanAtTheCeiling)
{
    // 1 kHz at 4 times full scale: once the gain has settled it must hold still, not ride the waveform.
    const double rate = 48000.0;
    LimiterRun run (rate);
    const int n = 24000;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = 4.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate);
    run.processInBlocks (left, right, 480);

    const int start = 4800, count = 9600;
    auto levelAt = [&] (double hz)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double w = juce::MathConstants<double>::twoPi * hz * i / rate;
            re += left[(size_t) (start + i)] * std::cos (w);
            im += left[(size_t) (start + i)] * std::sin (w);
        }
        return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / count + 1.0e-12);
    };
    const double fundamental = levelAt (1000.0);
    EXPECT_NEAR (fundamental, 20.0 * std::log10 (LookaheadLimiter::ceiling), 0.05);
    for (const double harmonic : { 2000.0, 3000.0, 5000.0 })
        EXPECT_LT (levelAt (harmonic), fundamental - 80.0) << harmonic << " Hz";
}

TEST (LookaheadLimiter, ReleasesOverAboutAHundredMilliseconds)
{
    // A 20 ms burst at twice the ceiling halves the gain; after it, a quiet sine shows the recovery.
    const double rate = 48000.0;
    LimiterRun run (rate);
    const int burst = 960, n = burst + 24000;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = (i < burst ? 1.9f : 0.2f) * (i % 2 == 0 ? 1.0f : -1.0f);
    run.processInBlocks (left, right, 256);

    // Output sample i carries input i − look-ahead; the recovery runs from the last loud input on.
    auto gainAfter = [&] (double seconds) { return std::abs (left[(size_t) (run.lookahead + burst + (int) (seconds * rate))]) / 0.2f; };
    EXPECT_NEAR (gainAfter (0.1), 1.0 - 0.5 * std::exp (-1.0), 0.03) << "one time constant";
    EXPECT_NEAR (gainAfter (0.3), 1.0 - 0.5 * std::exp (-3.0), 0.02);
    EXPECT_GT (gainAfter (0.49), 0.995);
}
