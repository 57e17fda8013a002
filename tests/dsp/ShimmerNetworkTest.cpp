// The shimmer network on its own: line lengths and feedback that stay within their bounds at every size, decay
// and modulation extreme and rate, and the grain clouds' grain count (eco mode runs half the grains).
#include "dsp/ShimmerNetwork.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <array>

namespace
{
    /** Full-scale noise, the hardest steady input for the feedback. */
    struct Noise
    {
        std::mt19937 rng { 11 };
        std::uniform_real_distribution<float> u { -1.0f, 1.0f };
        float operator()() { return u (rng); }
    };
}

TEST (ShimmerNetwork, SizeModulationAndDecayStayInTheirBoundsAtTheExtremes)
{
    // Every line must hold its longest delay (size 1, factor 4) plus the deepest sweep (depth 1) without the
    // delay being cut short; the feedback of a full decay stays near 3 however hard it is driven; the output
    // stays finite. Run this in the ASan tree as well: a read outside a line shows there.
    struct Extreme { const char* name; float size, decay, depth, rate, diffusion, preDelay; };
    const Extreme extremes[] = {
        { "everything at 1", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "size 0, fastest deepest sweep", 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "size 1, no sweep, no diffusion", 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
    };
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const auto& e : extremes)
            for (int interval = 0; interval < ShimmerReverb::intervalCount; ++interval)
            {
                const auto where = std::string (e.name) + " at " + std::to_string ((int) rate) + " Hz, interval "
                                   + std::to_string (interval);
                auto network = std::make_unique<ShimmerReverb>();
                network->prepare (rate);
                network->modDepth = e.depth;
                network->modRate = e.rate;

                for (auto* lines : { &network->leftLines, &network->rightLines })
                    for (const auto& line : *lines)
                    {
                        const int deepestSweep = (int) (line.depth * 5.0f); // depth scale 4·1 + 1
                        ASSERT_GE ((float) (line.length - deepestSweep - 4), (float) line.baseLength * 4.0f) << where;
                        ASSERT_EQ ((int) line.buffer.size(), line.length) << where;
                    }
                for (const auto& line : network->lateLines)
                    ASSERT_GE ((float) (line.length - (int) (line.depth * 5.0f) - 4), (float) line.baseLength * 4.0f) << where;

                Noise noise;
                float peak = 0.0f, feedback = 0.0f;
                bool finite = true;
                const int n = (int) (0.6 * rate);
                for (int i = 0; i < n; ++i)
                {
                    float l = 0.0f, r = 0.0f;
                    network->process (noise(), noise(), l, r, 1.0f, e.decay, interval, e.diffusion, e.size, 20.0f, 16000.0f,
                                      e.preDelay);
                    finite = finite && std::isfinite (l) && std::isfinite (r);
                    peak = std::max ({ peak, std::abs (l), std::abs (r) });
                    feedback = std::max (feedback, network->feedbackLevel());
                }
                ASSERT_TRUE (finite) << where;
                EXPECT_NEAR (network->sizeFactor(), 0.25f * std::pow (16.0f, e.size), 1.0e-5f) << where;
                EXPECT_LE (feedback, 0.999f * 3.0f) << where;
                EXPECT_LT (peak, 20.0f) << where;
            }
}

TEST (ShimmerNetwork, EcoModeRunsHalfTheGrainsOfEachCloud)
{
    // Only the first grainCount grains of a cloud move; the others keep their phase. Eight grains overlap more
    // and so read more: the output differs.
    struct Case { int grains; };
    std::vector<float> outputs[2];
    int slot = 0;
    for (const auto c : { Case { 8 }, Case { 4 } })
    {
        auto network = std::make_unique<ShimmerReverb>();
        network->prepare (48000.0);
        for (auto& cloud : network->grainClouds)
            cloud.grainCount.store (c.grains);
        std::array<float, GrainCloud::maxGrains> phasesBefore {};
        for (int g = 0; g < GrainCloud::maxGrains; ++g)
            phasesBefore[(size_t) g] = network->grainClouds[0].grains[(size_t) g].phase;

        Noise noise;
        for (int i = 0; i < 24000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            network->process (noise() * 0.3f, noise() * 0.3f, l, r, 1.0f, 0.5f, 0, 0.8f, 0.5f, 60.0f, 10000.0f, 0.0f);
            outputs[slot].push_back (l);
        }
        for (int g = 0; g < GrainCloud::maxGrains; ++g)
        {
            const bool moved = network->grainClouds[0].grains[(size_t) g].phase != phasesBefore[(size_t) g];
            EXPECT_EQ (moved, g < c.grains) << c.grains << " grains, grain " << g;
        }
        ++slot;
    }
    EXPECT_NE (outputs[0], outputs[1]);
}

TEST (ShimmerNetwork, WithoutShimmerTheCloudsKeepTheirTimingWithoutReading)
{
    // Shimmer 0 advances the grains as shimmer 1 does (same restarts, same jitter) but reads nothing: the
    // feedback carries the chain's own output.
    auto quiet = std::make_unique<ShimmerReverb>();
    auto loud = std::make_unique<ShimmerReverb>();
    quiet->prepare (48000.0);
    loud->prepare (48000.0);
    Noise noise;
    for (int i = 0; i < 30000; ++i)
    {
        const float x = noise() * 0.3f;
        float l, r;
        quiet->process (x, x, l, r, 0.0f, 0.5f, 0, 0.8f, 0.5f, 60.0f, 10000.0f, 0.0f);
        loud->process (x, x, l, r, 1.0f, 0.5f, 0, 0.8f, 0.5f, 60.0f, 10000.0f, 0.0f);
    }
    for (int g = 0; g < GrainCloud::maxGrains; ++g)
    {
        EXPECT_EQ (quiet->grainClouds[0].grains[(size_t) g].phase, loud->grainClouds[0].grains[(size_t) g].phase);
        EXPECT_EQ (quiet->grainClouds[0].grains[(size_t) g].start, loud->grainClouds[0].grains[(size_t) g].start);
    }
}
