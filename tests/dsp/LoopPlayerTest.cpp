#include "dsp/LoopPlayer.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The equal-power seam sums two correlated reads with weights sin and cos, which lifts a steady level by up
    // to sqrt 2 in the middle of the crossfade.
    const float seamLift = std::sqrt (2.0f);

    template <typename SampleAt>
    LayerLoop* makeLoop (int channels, int frames, double rate, SampleAt&& sampleAt)
    {
        auto* loop = new LayerLoop();
        loop->buffer.setSize (channels, frames);
        loop->sampleRate = rate;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                loop->buffer.setSample (c, i, (float) sampleAt (c, i));
        return loop;
    }

    LayerLoop* makeDcLoop (float left, float right, int frames = 4800, double rate = 48000.0)
    {
        return makeLoop (2, frames, rate, [&] (int c, int) { return c == 0 ? left : right; });
    }

    LayerLoop* makeNoiseLoop (int channels, int frames, double rate, unsigned seed, float amplitude = 1.0f)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-amplitude, amplitude);
        return makeLoop (channels, frames, rate, [&] (int, int) { return noise (rng); });
    }

    struct Rig
    {
        explicit Rig (double hostRate, juce::int64 seed = 1) : random (seed) { player.prepare (hostRate, random); }

        juce::AudioBuffer<float> render (int n, float target, int channels = 2)
        {
            juce::AudioBuffer<float> block (channels, n);
            block.clear();
            player.renderBlock (block, target, random);
            return block;
        }

        // Renders whole blocks of blockSize at target until at least `samples` are collected per channel.
        void collect (int samples, float target, std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
        {
            while ((int) left.size() < samples)
            {
                const auto block = render (blockSize, target);
                left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
                right.insert (right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
            }
        }

        LoopPlayer player;
        juce::Random random;
    };

    bool allZero (const juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (block.getSample (c, i) != 0.0f)
                    return false;
        return true;
    }

    // A DC loop of level dc, rendered with a gain ramping linearly from gainStart to gainEnd, gives samples
    // between dc * g and dc * g * sqrt 2 (the seam lift); zero gain gives exactly zero.
    void expectDcEnvelope (const juce::AudioBuffer<float>& block, int channel, float dc, float gainStart, float gainEnd,
                           const char* what)
    {
        const int n = block.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            const float g = gainStart + (float) i * (gainEnd - gainStart) / (float) n;
            const float v = block.getSample (channel, i);
            if (g == 0.0f)
            {
                ASSERT_EQ (v, 0.0f) << what << ", sample " << i;
                continue;
            }
            const float ratio = v / (dc * g);
            ASSERT_GE (ratio, 1.0f - 1.0e-4f) << what << ", channel " << channel << ", sample " << i;
            ASSERT_LE (ratio, seamLift + 1.0e-4f) << what << ", channel " << channel << ", sample " << i;
        }
    }

    // Average period in samples from the rising zero crossings (linearly interpolated) of a steady tone.
    double measurePeriod (const std::vector<float>& x, size_t from)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = from + 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (double) (i - 1) + (double) (-x[i - 1]) / (double) (x[i] - x[i - 1]);
                if (crossings == 0)
                    first = t;
                last = t;
                ++crossings;
            }
        }
        return crossings > 1 ? (last - first) / (crossings - 1) : 0.0;
    }

    // A payload that records where and whether it was freed.
    struct Tracked
    {
        static constexpr int aliveMark = 0x5a5a5a5a;

        explicit Tracked (int idToUse) : id (idToUse) { ++live; }
        ~Tracked()
        {
            mark = 0;
            --live;
            if (std::this_thread::get_id() == audioThread.load())
                ++freedOnAudioThread;
        }

        int id;
        int mark = aliveMark;

        static inline std::atomic<int> live { 0 };
        static inline std::atomic<int> freedOnAudioThread { 0 };
        static inline std::atomic<std::thread::id> audioThread {};
    };
}

//==============================================================================
TEST (LoopPlayer, PublishingWhileAudibleFadesOverOneBlockThenTakesTheNewLoopFromSilence)
{
    constexpr int n = 256;
    constexpr float level = 0.8f;

    struct Case { const char* name; bool replaceWithLoop; };
    for (const auto c : { Case { "new loop", true }, Case { "clear", false } })
    {
        Rig rig (48000.0);
        rig.player.setLoop (makeDcLoop (0.5f, 0.25f));

        const auto start = rig.render (n, level);
        expectDcEnvelope (start, 0, 0.5f, 0.0f, level, "first loop ramps in");
        expectDcEnvelope (start, 1, 0.25f, 0.0f, level, "first loop ramps in");
        const auto steady = rig.render (n, level);
        expectDcEnvelope (steady, 0, 0.5f, level, level, "first loop steady");

        rig.player.setLoop (c.replaceWithLoop ? makeDcLoop (-0.5f, -0.25f) : nullptr);

        const auto fade = rig.render (n, level);
        expectDcEnvelope (fade, 0, 0.5f, level, 0.0f, c.name);
        expectDcEnvelope (fade, 1, 0.25f, level, 0.0f, c.name);
        EXPECT_LT (fade.getSample (0, n - 1), 0.5f * seamLift * level / n + 1.0e-6f) << c.name;

        const auto next = rig.render (n, level);
        const auto after = rig.render (n, level);
        if (c.replaceWithLoop)
        {
            expectDcEnvelope (next, 0, -0.5f, 0.0f, level, "new loop ramps in from zero");
            expectDcEnvelope (next, 1, -0.25f, 0.0f, level, "new loop ramps in from zero");
            expectDcEnvelope (after, 0, -0.5f, level, level, "new loop steady");
            EXPECT_TRUE (rig.player.hasLoop());
        }
        else
        {
            EXPECT_TRUE (next.hasBeenCleared() && allZero (next)) << "the cleared player renders nothing";
            EXPECT_TRUE (after.hasBeenCleared() && allZero (after));
            EXPECT_FALSE (rig.player.hasLoop());
        }
    }
}

TEST (LoopPlayer, TwoPublishesBeforeAdoptionFreeTheFirstOnThePublisherAndPlayOnlyTheSecond)
{
    {
        HandOverSlot<Tracked> slot;
        Tracked::audioThread = std::this_thread::get_id();
        Tracked::freedOnAudioThread = 0;
        std::atomic<int> firstFreedHere { 0 };

        std::thread publisher ([&]
        {
            slot.publish (new Tracked (1));
            slot.publish (new Tracked (2));
            firstFreedHere = Tracked::live.load() == 1 ? 1 : 0;
        });
        publisher.join();

        EXPECT_EQ (firstFreedHere.load(), 1) << "the second publish frees the never-adopted first payload";
        EXPECT_EQ (Tracked::freedOnAudioThread.load(), 0);
        ASSERT_NE (slot.pending.load(), nullptr);
        EXPECT_EQ (slot.pending.load()->id, 2);
        EXPECT_EQ (slot.current.load(), nullptr);
    }
    EXPECT_EQ (Tracked::live.load(), 0);

    Rig rig (48000.0);
    rig.player.setLoop (makeDcLoop (0.5f, 0.5f));
    rig.player.setLoop (makeDcLoop (-0.5f, -0.5f));

    std::vector<float> left, right;
    rig.collect (48000, 1.0f, left, right);
    EXPECT_LE (*std::max_element (left.begin(), left.end()), 0.0f) << "the first loop is never heard";
    EXPECT_LE (*std::max_element (right.begin(), right.end()), 0.0f);
    EXPECT_LT (*std::min_element (left.begin(), left.end()), -0.4f) << "the second loop is heard";
}

TEST (LoopPlayer, ClearRequestOnASilentPlayerIsConsumedWithoutSound)
{
    Rig rig (44100.0);
    rig.player.setLoop (nullptr);
    EXPECT_TRUE (rig.player.slot.clearRequested.load());

    const auto block = rig.render (128, 1.0f);
    EXPECT_TRUE (block.hasBeenCleared());
    EXPECT_TRUE (allZero (block));
    EXPECT_FALSE (rig.player.slot.clearRequested.load());
    EXPECT_FALSE (rig.player.hasLoop());

    // A clear followed by a loop before the next block: nothing is audible, so the loop starts at once.
    rig.player.setLoop (nullptr);
    rig.player.setLoop (makeDcLoop (0.5f, 0.5f, 4410, 44100.0));
    const auto start = rig.render (128, 1.0f);
    expectDcEnvelope (start, 0, 0.5f, 0.0f, 1.0f, "loop after a clear");
    EXPECT_FALSE (rig.player.slot.clearRequested.load());
}

TEST (LoopPlayer, InaudibleTargetRendersNothingAndLeavesTheHeads)
{
    constexpr int n = 200;

    for (const float quiet : { 0.0f, 0.00001f, 1.0e-7f })
    {
        // Two players with the same loop and the same random start, both faded to zero; then the first sits
        // through five quiet blocks and the second through one (a quiet block still sets the gain it ends on).
        Rig paused (48000.0, 77), straight (48000.0, 77);
        paused.player.setLoop (makeNoiseLoop (1, 3000, 44100.0, 5));
        straight.player.setLoop (makeNoiseLoop (1, 3000, 44100.0, 5));

        for (auto* rig : { &paused, &straight })
        {
            rig->render (n, 1.0f);
            rig->render (n, 1.0f);
            rig->render (n, 0.0f); // fades to zero; the heads move during this block
        }

        for (int b = 0; b < 6; ++b)
        {
            auto& rig = b < 5 ? paused : straight;
            juce::AudioBuffer<float> block (2, n);
            block.clear();
            rig.player.renderBlock (block, quiet, rig.random);
            EXPECT_TRUE (block.hasBeenCleared()) << quiet;
            EXPECT_TRUE (allZero (block)) << quiet;
        }

        const auto a = paused.render (n, 1.0f);
        const auto b = straight.render (n, 1.0f);
        EXPECT_GT (std::abs (a.getSample (0, n - 1)), 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "quiet " << quiet << ", channel " << c << ", sample " << i;
    }
}

TEST (LoopPlayer, MonoLoopGivesTheRightChannelTheSameRecordingHalfALoopLater)
{
    constexpr int frames = 4800;
    constexpr int crossfade = frames / 8; // an eighth of the loop, shorter than a quarter second at 48 kHz
    constexpr int period = frames - crossfade;

    for (const juce::int64 seed : { 1, 2, 3, 4, 5, 6 })
    {
        Rig rig (48000.0, seed);
        rig.player.setLoop (makeNoiseLoop (1, frames, 48000.0, 11));
        rig.render (512, 1.0f); // ramp-in block

        std::vector<float> left, right;
        rig.collect (6 * frames, 1.0f, left, right);

        // Once both heads have passed the seam, a head that started half a loop behind equals one half a loop
        // ahead minus the crossfade, since every pass after the first is loop length minus crossfade long.
        const size_t from = 2 * frames;
        int matchingLags = 0;
        for (const int lag : { frames / 2, frames / 2 - crossfade })
        {
            float worst = 0.0f;
            for (size_t i = from; i < from + 2 * period; ++i)
                worst = std::max (worst, std::abs (right[i] - left[i + (size_t) lag]));
            if (worst < 1.0e-5f)
                ++matchingLags;
        }
        EXPECT_EQ (matchingLags, 1) << "seed " << seed;

        float difference = 0.0f;
        for (size_t i = from; i < from + 1000; ++i)
            difference = std::max (difference, std::abs (right[i] - left[i]));
        EXPECT_GT (difference, 0.1f) << "the two outputs are not the same signal";
    }
}

TEST (LoopPlayer, LoopAtAnotherRatePlaysAtItsOwnPitch)
{
    // A sine of exactly 100 frames per cycle; the loop and its crossfade (an eighth of it) hold whole cycles, so
    // the seam keeps the phase and every zero crossing counts.
    constexpr int frames = 80000;
    constexpr int cycleFrames = 100;

    struct Case { double loopRate, hostRate; };
    for (const auto c : { Case { 44100, 48000 }, Case { 48000, 48000 }, Case { 96000, 44100 }, Case { 48000, 8000 },
                          Case { 44100, 192000 } })
    {
        Rig rig (c.hostRate);
        rig.player.setLoop (makeLoop (1, frames, c.loopRate,
                                      [] (int, int i) { return 0.5 * std::sin (2.0 * pi * i / cycleFrames); }));
        rig.render (512, 1.0f);

        std::vector<float> left, right;
        rig.collect ((int) (c.hostRate * 3.0), 1.0f, left, right);

        const double expected = cycleFrames * c.hostRate / c.loopRate;
        const double cents = 1200.0 * std::log2 (measurePeriod (left, 0) / expected);
        EXPECT_NEAR (cents, 0.0, 0.5) << c.loopRate << " Hz loop at " << c.hostRate << " Hz";
    }
}

TEST (LoopPlayer, SeamIsContinuousOverManyPasses)
{
    // A tone whose cycles do not fit the loop: without the seam crossfade every pass would jump by up to twice
    // its amplitude. The normal step of the tone is amplitude * omega per output sample; the equal-power sum may
    // raise it by sqrt 2, and the moving crossfade weights add a little on top.
    constexpr float amplitude = 0.5f;
    constexpr double toneHz = 437.3;
    constexpr int frames = 3001;
    constexpr float allowance = 1.6f;

    struct Case { int channels; double loopRate, hostRate; };
    for (const auto c : { Case { 1, 48000, 48000 }, Case { 2, 48000, 48000 }, Case { 1, 44100, 48000 },
                          Case { 2, 96000, 44100 } })
    {
        Rig rig (c.hostRate, 9);
        rig.player.setLoop (makeLoop (c.channels, frames, c.loopRate, [&] (int ch, int i)
        {
            return amplitude * std::sin (2.0 * pi * toneHz * i / c.loopRate + ch * 1.3);
        }));
        rig.render (512, 1.0f);

        const double increment = c.loopRate / c.hostRate;
        const double pass = (frames - frames / 8.0) / increment;
        std::vector<float> left, right;
        rig.collect ((int) (pass * 60.0), 1.0f, left, right);

        const float normalStep = amplitude * (float) (2.0 * pi * toneHz / c.hostRate);
        for (const auto* channel : { &left, &right })
        {
            float worst = 0.0f, loudest = 0.0f;
            for (size_t i = 1; i < channel->size(); ++i)
            {
                worst = std::max (worst, std::abs ((*channel)[i] - (*channel)[i - 1]));
                loudest = std::max (loudest, std::abs ((*channel)[i]));
            }
            EXPECT_LE (worst, allowance * normalStep) << c.channels << " ch, " << c.loopRate << " at " << c.hostRate;
            EXPECT_GT (loudest, 0.9f * amplitude);
        }
    }
}

TEST (LoopPlayer, SeamKeepsTheLevelOfUncorrelatedMaterial)
{
    // Noise at the loop's end and start is uncorrelated, so an equal-power crossfade keeps its level through the
    // seam, where a straight-line crossfade would dip by 3 dB. Windows are compared with the median window, which
    // already carries the (phase-dependent) loss of the linear interpolation.
    constexpr int frames = 48000;
    constexpr int window = 2000;
    constexpr double toleranceDb = 1.2;

    Rig rig (48000.0, 4);
    rig.player.setLoop (makeNoiseLoop (1, frames, 48000.0, 8, 0.5f));
    rig.render (512, 1.0f);

    std::vector<float> left, right;
    rig.collect (4 * frames, 1.0f, left, right);

    std::vector<double> levels;
    for (size_t start = 0; start + window <= left.size(); start += window)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i)
            sum += (double) left[i] * left[i];
        levels.push_back (10.0 * std::log10 (sum / window));
    }
    auto sorted = levels;
    std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];

    for (size_t w = 0; w < levels.size(); ++w)
        EXPECT_NEAR (levels[w], median, toleranceDb) << "window starting at sample " << w * window;
}

TEST (LoopPlayer, SilenceExtremesAndNoiseStayFiniteAndBounded)
{
    struct Case
    {
        const char* name;
        LayerLoop* (*make)();
        double hostRate;
        float peak; // largest absolute sample of the loop
    };

    const Case cases[] = {
        { "silence", [] { return makeLoop (2, 2000, 44100.0, [] (int, int) { return 0.0; }); }, 44100.0, 0.0f },
        { "full-scale noise, fast loop on a slow host", [] { return makeNoiseLoop (2, 64, 192000.0, 3); }, 8000.0, 1.0f },
        { "square, slow loop on a fast host", [] { return makeLoop (1, 2, 8000.0, [] (int, int i) { return i == 0 ? 1.0 : -1.0; }); }, 192000.0, 1.0f },
        { "one frame", [] { return makeLoop (1, 1, 48000.0, [] (int, int) { return -1.0; }); }, 48000.0, 1.0f },
        { "huge values", [] { return makeNoiseLoop (2, 500, 48000.0, 4, 1.0e30f); }, 96000.0, 1.0e30f },
        { "empty loop", [] { return makeLoop (2, 0, 48000.0, [] (int, int) { return 1.0; }); }, 48000.0, 0.0f },
        { "rate not a number", [] { auto* l = makeNoiseLoop (1, 300, 48000.0, 6); l->sampleRate = std::nan (""); return l; }, 48000.0, 1.0f },
        { "zero rate", [] { auto* l = makeNoiseLoop (2, 300, 48000.0, 7); l->sampleRate = 0.0; return l; }, 48000.0, 1.0f },
    };

    struct Step { int samples; int channels; float gain; };
    const Step steps[] = { { 512, 2, 1.0f }, { 1, 2, 1.0f }, { 0, 2, 1.0f }, { 333, 1, 0.7f }, { 77, 3, 1.0f },
                           { 256, 2, std::nanf ("") }, { 256, 2, 1.0f }, { 100, 2, 1.0e-6f }, { 4096, 2, 1.0f } };

    for (const auto& c : cases)
    {
        Rig rig (c.hostRate, 21);
        rig.player.setLoop (c.make());

        for (int pass = 0; pass < 20; ++pass)
        {
            for (const auto& s : steps)
            {
                const auto block = rig.render (s.samples, s.gain, s.channels);
                for (int ch = 0; ch < s.channels; ++ch)
                    for (int i = 0; i < s.samples; ++i)
                    {
                        const float v = block.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (v)) << c.name;
                        ASSERT_LE (std::abs (v), c.peak * seamLift * 1.0001f) << c.name;
                        if (ch == 2)
                        {
                            ASSERT_EQ (v, 0.0f) << c.name << ": only channels 0 and 1 are played";
                        }
                    }
            }
        }
    }

    for (const double rate : { std::nan (""), -1.0, 0.0, 4000.0 })
    {
        juce::Random random (1);
        LoopPlayer player;
        player.prepare (rate, random);
        EXPECT_EQ (player.getSampleRate(), 8000.0) << rate;
    }
}

//==============================================================================
TEST (HandOverSlot, ParkOnlyWaitsForAFreeRetiredEntryAndNeverFrees)
{
    Tracked::audioThread = std::this_thread::get_id();
    {
        HandOverSlot<Tracked> slot;
        auto* a = new Tracked (1);
        slot.publish (a);

        int calls = 0;
        ASSERT_TRUE (slot.adoptParkOnly ([&] (Tracked* old, Tracked* incoming) { ++calls; EXPECT_EQ (old, nullptr); EXPECT_EQ (incoming, a); }));
        EXPECT_EQ (slot.current.load(), a);
        EXPECT_EQ (calls, 1);

        // Every retired entry taken (the publisher has not run since): adoption and clear both wait.
        for (int i = 0; i < HandOverSlot<Tracked>::numRetired; ++i)
            slot.retired[(size_t) i].store (new Tracked (10 + i));
        auto* b = new Tracked (2);
        slot.pending.store (b);
        const int liveBefore = Tracked::live.load();

        EXPECT_FALSE (slot.adoptParkOnly());
        EXPECT_EQ (slot.current.load(), a);
        EXPECT_EQ (slot.pending.load(), b);

        slot.clearRequested.store (true);
        EXPECT_FALSE (slot.clearParkOnly());
        EXPECT_TRUE (slot.clearRequested.load()) << "the clear stays requested until an entry is free";
        EXPECT_EQ (slot.current.load(), a);
        EXPECT_EQ (Tracked::live.load(), liveBefore);
        slot.clearRequested.store (false);

        // The publisher frees entry 2: the adoption goes through, and the callback sees the old payload still
        // alive and not yet parked.
        delete slot.retired[2].exchange (nullptr);
        ASSERT_TRUE (slot.adoptParkOnly ([&] (Tracked* old, Tracked* incoming)
        {
            EXPECT_EQ (old, a);
            EXPECT_EQ (incoming, b);
            EXPECT_EQ (old->mark, Tracked::aliveMark);
            EXPECT_EQ (slot.retired[2].load(), nullptr);
        }));
        EXPECT_EQ (slot.current.load(), b);
        EXPECT_EQ (slot.retired[2].load(), a);
        EXPECT_EQ (slot.pending.load(), nullptr);

        delete slot.retired[0].exchange (nullptr);
        slot.clearRequested.store (true);
        ASSERT_TRUE (slot.clearParkOnly ([&] (Tracked* old, Tracked* incoming) { EXPECT_EQ (old, b); EXPECT_EQ (incoming, nullptr); }));
        EXPECT_EQ (slot.current.load(), nullptr);
        EXPECT_EQ (slot.retired[0].load(), b);
        EXPECT_FALSE (slot.clearRequested.load());

        // With nothing current a clear is simply consumed, though all four entries are taken again.
        slot.clearRequested.store (true);
        EXPECT_FALSE (slot.clearParkOnly());
        EXPECT_FALSE (slot.clearRequested.load());

        EXPECT_EQ (Tracked::live.load(), 4) << "four parked payloads, nothing freed by the audio-thread calls";

        // The next publish frees every parked payload.
        slot.publish (new Tracked (3));
        EXPECT_EQ (Tracked::live.load(), 1);
    }
    EXPECT_EQ (Tracked::live.load(), 0);
}

TEST (HandOverSlot, LoopPolicyParksInTheFirstFreeEntryAndFreesOnlyWhenAllAreTaken)
{
    HandOverSlot<Tracked> slot;
    auto* kept = new Tracked (1);
    slot.retired[1].store (kept);

    auto* first = new Tracked (2);
    slot.parkOrFree (first);
    EXPECT_EQ (slot.retired[0].load(), first);

    slot.retired[2].store (new Tracked (3));
    auto* second = new Tracked (4);
    slot.parkOrFree (second);
    EXPECT_EQ (slot.retired[3].load(), second);

    const int liveBefore = Tracked::live.load();
    slot.parkOrFree (new Tracked (5));
    EXPECT_EQ (Tracked::live.load(), liveBefore) << "all four taken: freed at once";
    EXPECT_EQ (slot.retired[1].load(), kept);
}

//==============================================================================
TEST (HandOverSlotStress, PublisherAndAudioThreadsRaceWithoutLossOrEarlyFree)
{
    // Both sides run until the audio side has rendered this many blocks and the publisher has handed over this
    // many payloads (or the deadline passes), so that the race is exercised however fast either side is.
    constexpr int blocks = 20000;
    constexpr int minimumPublishes = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto keepGoing = [&] (int b, int published)
    {
        return (b < blocks || published < minimumPublishes) && std::chrono::steady_clock::now() < deadline;
    };

    {
        Rig rig (48000.0, 3);
        std::atomic<bool> done { false };
        std::atomic<int> published { 0 };

        std::thread loader ([&]
        {
            std::mt19937 rng (99);
            const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0 };
            while (! done.load())
            {
                const int pick = (int) (rng() % 6);
                if (pick == 0)
                    rig.player.setLoop (nullptr);
                else
                    rig.player.setLoop (makeNoiseLoop (1 + pick % 2, 16 + (int) (rng() % 4000), rates[rng() % 4], rng()));
                if (++published % 8 == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (rng() % 200));
            }
        });

        float loudest = 0.0f;
        int firstBadBlock = -1;
        for (int b = 0; keepGoing (b, published.load()) && firstBadBlock < 0; ++b)
        {
            const auto block = rig.render (64, (b / 50) % 4 == 3 ? 0.0f : 1.0f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                {
                    const float v = block.getSample (c, i);
                    if (! std::isfinite (v) || std::abs (v) > seamLift * 1.0001f)
                        firstBadBlock = b;
                    loudest = std::max (loudest, std::abs (v));
                }
            if (b % 16 == 0)
                std::this_thread::yield();
        }
        done = true;
        loader.join();

        EXPECT_EQ (firstBadBlock, -1) << "a block held a sample that is not finite or above the loop's peak";
        EXPECT_GE (published.load(), minimumPublishes);
        EXPECT_GT (loudest, 0.1f) << "loops were adopted and played";
    }

    // The same race on the park-only policy, with payloads that tell when they are read after being freed.
    Tracked::freedOnAudioThread = 0;
    {
        HandOverSlot<Tracked> slot;
        std::atomic<bool> done { false };
        std::atomic<int> published { 0 };
        int adopted = 0, cleared = 0;

        std::thread loader ([&]
        {
            std::mt19937 rng (5);
            int id = 100;
            while (! done.load())
            {
                slot.publish (rng() % 4 == 0 ? nullptr : new Tracked (id++));
                if (++published % 8 == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (rng() % 100));
            }
        });

        std::thread audio ([&]
        {
            Tracked::audioThread = std::this_thread::get_id();
            // Adoption needs a free retire entry, which only the publisher's next hand-over makes, and a clear
            // request lives only until the next non-null hand-over; on a loaded machine the audio side may miss
            // either for a long while, so it also runs on until it has seen both a few times.
            constexpr int minimumAdoptions = 10;
            for (int b = 0; (keepGoing (b, published.load()) || adopted <= minimumAdoptions || cleared == 0)
                                && std::chrono::steady_clock::now() < deadline; ++b)
            {
                const auto check = [] (Tracked* old, Tracked*) { if (old != nullptr) { EXPECT_EQ (old->mark, Tracked::aliveMark); } };
                if (slot.clearParkOnly (check))
                    ++cleared;
                if (slot.adoptParkOnly (check))
                    ++adopted;
                if (const auto* playing = slot.current.load())
                {
                    ASSERT_EQ (playing->mark, Tracked::aliveMark);
                }
                if (b % 8 == 0)
                    std::this_thread::yield();
            }
        });

        audio.join();
        done = true;
        loader.join();

        EXPECT_GE (published.load(), minimumPublishes);
        EXPECT_GT (adopted, 10) << "the audio side adopted payloads while the publisher kept handing them over";
        EXPECT_GT (cleared, 0);
        EXPECT_EQ (Tracked::freedOnAudioThread.load(), 0) << "the park-only policy never frees on the audio thread";
        Tracked::audioThread = std::thread::id();
    }
    EXPECT_EQ (Tracked::live.load(), 0) << "every payload freed exactly once";
}
