#include "dsp/OutputStage.h"
#include "dsp/PinkNoiseFilter.h"
#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <complex>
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

//==============================================================================
namespace
{
    /** Averaged power spectrum (Welch: Hann-windowed halves overlapping by half), scaled as a density per
        hertz, so levels can be compared across rates. */
    class NoiseSpectrum
    {
    public:
        NoiseSpectrum (const float* x, int n, double rate) : sampleRate (rate)
        {
            // Bins of about 1.5 Hz at every rate, fine enough for third-octave bands from 50 Hz up.
            const int order = (int) std::ceil (std::log2 (rate / 1.5));
            const int size = 1 << order;
            juce::dsp::FFT fft (order);
            std::vector<float> window ((size_t) size), frame ((size_t) (2 * size));
            double windowPower = 0.0;
            for (int i = 0; i < size; ++i)
            {
                window[(size_t) i] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * i / size);
                windowPower += (double) window[(size_t) i] * window[(size_t) i];
            }
            density.assign ((size_t) (size / 2), 0.0);
            int frames = 0;
            for (int start = 0; start + size <= n; start += size / 2, ++frames)
            {
                std::fill (frame.begin(), frame.end(), 0.0f);
                for (int i = 0; i < size; ++i)
                    frame[(size_t) i] = x[start + i] * window[(size_t) i];
                fft.performFrequencyOnlyForwardTransform (frame.data(), true);
                for (size_t k = 0; k < density.size(); ++k)
                    density[k] += (double) frame[k] * frame[k];
            }
            for (auto& d : density)
                d /= (double) std::max (1, frames) * windowPower * rate;
            binHz = rate / size;
        }

        /** Mean density over the third octave around hz, in dB. */
        double bandDb (double hz) const { return rangeDb (hz / std::pow (2.0, 1.0 / 6.0), hz * std::pow (2.0, 1.0 / 6.0)); }

        /** Mean density between two frequencies, in dB. */
        double rangeDb (double low, double high) const
        {
            double sum = 0.0;
            int count = 0;
            for (size_t k = (size_t) std::ceil (low / binHz); k <= (size_t) (high / binHz) && k < density.size(); ++k, ++count)
                sum += density[k];
            return 10.0 * std::log10 (sum / std::max (1, count));
        }

    private:
        double sampleRate, binHz = 1.0;
        std::vector<double> density;
    };

    /** Power response in dB of the one-pole low-pass y += (x - y) c at a frequency. */
    std::complex<double> onePole (double cornerHz, double hz, double rate)
    {
        const double c = 1.0 - std::exp (-juce::MathConstants<double>::twoPi * cornerHz / rate);
        return c / (1.0 - (1.0 - c) * std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / rate));
    }

    /** The room tone's shaping: the rumble (90 Hz) at 0.85 plus the top roll-off (7 kHz), over its pink source. */
    double roomToneShapeDb (double hz, double rate)
    {
        return 20.0 * std::log10 (std::abs (0.85 * onePole (90.0, hz, rate) + onePole (7000.0, hz, rate)));
    }

    std::vector<float> whiteNoise (int n, juce::int64 seed)
    {
        juce::Random random (seed);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = 2.0f * random.nextFloat() - 1.0f;
        return x;
    }

    juce::AudioBuffer<float> renderRoomTone (double rate, double seconds, float level, int channels = 2, juce::int64 seed = 11)
    {
        AmbientNoiseGenerator generator;
        generator.prepare (rate);
        juce::Random random (seed);
        juce::AudioBuffer<float> audio (channels, (int) (seconds * rate));
        audio.clear();
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start, std::min (512, audio.getNumSamples() - start));
            generator.render (block, level, random);
        }
        return audio;
    }

    void setPlain (KelvoProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** A processor without a library, every layer that could sound on its own switched off. */
    std::unique_ptr<KelvoProcessor> makeQuietProcessor (double rate, int blockSize)
    {
        auto p = std::make_unique<KelvoProcessor>();
        p->prepareToPlay (rate, blockSize);
        for (const char* id : { "padOn", "atmosphereMacro", "raindropOn", "atmosLevel", "nostalgiaMacro", "warmthMacro" })
            setPlain (*p, id, 0.0f);
        return p;
    }

    /** Stereo sine loop of whole periods, forty seconds long. The player starts between 0.1 and 0.9 of a loop
        and crossfades its last quarter second into the start, where two copies of the sine add up to 3 dB more:
        from at most 36 s a one-second render never reaches that crossfade (a ten-second loop did, now and then). */
    LayerLoop* sineLoop (double rate, double hz)
    {
        auto* loop = new LayerLoop();
        loop->sampleRate = rate;
        loop->buffer.setSize (2, (int) (40 * rate));
        for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                loop->buffer.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        return loop;
    }
}

TEST (PinkNoiseFilter, FallsThreeDecibelsPerOctaveWithTheSameDensityAtEveryRate)
{
    // Within a few tenths of a decibel of the slope at 44.1 and 48 kHz; at high rates the filter's two direct
    // terms keep their shape in samples, not in hertz, and it sags by about 1 dB at 8 kHz at 192 kHz.
    const double slopeTolerance = 1.5;
    double referenceAt1k = 0.0;
    for (const double rate : { 44100.0, 22050.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        PinkNoiseFilter pink;
        pink.prepare (rate);
        auto x = whiteNoise ((int) (20.0 * rate), 1);
        for (auto& v : x)
            v = pink.process (v);
        const NoiseSpectrum spectrum (x.data(), (int) x.size(), rate);

        const double at1k = spectrum.bandDb (1000.0);
        for (const double hz : { 50.0, 200.0, 3000.0, 8000.0 })
        {
            if (hz < 0.4 * rate)
            {
                EXPECT_NEAR (spectrum.bandDb (hz) - at1k, -10.0 * std::log10 (hz / 1000.0), slopeTolerance) << hz << " Hz";
            }
        }
        if (rate == 44100.0)
        {
            referenceAt1k = at1k;
        }
        else
        {
            EXPECT_NEAR (at1k, referenceAt1k, 0.5) << "density at 1 kHz against 44.1 kHz";
        }
    }
}

TEST (AmbientNoiseGenerator, RoomToneIsPinkWithARumbleAndItsTopRolledOff)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto audio = renderRoomTone (rate, 20.0, 1.0f);
        for (int channel = 0; channel < 2; ++channel)
        {
            const NoiseSpectrum spectrum (audio.getReadPointer (channel), audio.getNumSamples(), rate);
            const double at1k = spectrum.bandDb (1000.0);
            for (const double hz : { 50.0, 90.0, 200.0, 3000.0, 7000.0, 12000.0, 16000.0 })
            {
                if (hz > 0.4 * rate)
                    continue;
                const double expected = -10.0 * std::log10 (hz / 1000.0) + roomToneShapeDb (hz, rate) - roomToneShapeDb (1000.0, rate);
                EXPECT_NEAR (spectrum.bandDb (hz) - at1k, expected, 1.0) << hz << " Hz, channel " << channel;
            }
        }

        // Each channel draws its own noise.
        double ll = 0.0, rr = 0.0, lr = 0.0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double l = audio.getSample (0, i), r = audio.getSample (1, i);
            ll += l * l;
            rr += r * r;
            lr += l * r;
        }
        EXPECT_LT (std::abs (lr) / std::sqrt (ll * rr), 0.1);
    }
}

TEST (AmbientNoiseGenerator, StaysFiniteAndBoundedAndWritesTwoChannelsAtMost)
{
    const float level = 0.354f * 0.185f; // the loudest the block road asks for
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 7, 4096, 8192 })
            for (const int channels : { 1, 2, 3 })
            {
                AmbientNoiseGenerator generator;
                generator.prepare (rate);
                juce::Random random (3);
                juce::AudioBuffer<float> audio (channels, (int) (0.5 * rate));
                audio.clear();
                for (int start = 0; start < audio.getNumSamples(); start += blockSize)
                {
                    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start,
                                                    std::min (blockSize, audio.getNumSamples() - start));
                    generator.render (block, level, random);
                }
                const auto where = testing::Message() << rate << " Hz, blocks of " << blockSize << ", " << channels << " channels";
                for (int c = 0; c < std::min (2, channels); ++c)
                {
                    float peak = 0.0f;
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << where;
                        peak = std::max (peak, std::abs (audio.getSample (c, i)));
                    }
                    EXPECT_GT (peak, 0.05f * level) << where;
                    EXPECT_LT (peak, 2.0f * level) << where;
                }
                if (channels > 2)
                {
                    EXPECT_EQ (audio.getMagnitude (2, 0, audio.getNumSamples()), 0.0f) << where;
                }
            }
}

TEST (AmbientNoise, LevelFollowsTheCubeOfTheAmountThroughTheBlockRoad)
{
    // The generated room tone plays at (amount × on)³ × 0.354 × 0.185 after the master gain; below a road
    // level of 0.001 (an amount under 0.14) nothing is generated.
    const double rate = 48000.0, seconds = 8.0;
    const auto reference = renderRoomTone (rate, seconds, 1.0f, 2, 5);
    struct Case { float amount, on, level; };
    for (const auto c : { Case { 0.5f, 1.0f, 0.00818625f }, Case { 1.0f, 1.0f, 0.354f * 0.185f }, Case { 0.2f, 1.0f, 0.008f * 0.354f * 0.185f },
                          Case { 1.0f, 0.0f, 0.0f }, Case { 0.1f, 1.0f, 0.0f }, Case { 0.0f, 1.0f, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << ", on " << c.on);
        auto p = makeQuietProcessor (rate, 512);
        setPlain (*p, "ambientNoise", c.amount);
        setPlain (*p, "ambientNoiseOn", c.on);
        setPlain (*p, "masterGain", -40.0f); // the room tone comes after the master gain
        const auto audio = kelvo::test::renderTimed (*p, {}, seconds, rate, 512);

        const int start = p->limiterLookahead, count = audio.getNumSamples() - start;
        if (c.level == 0.0f)
        {
            EXPECT_EQ (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.0f);
            EXPECT_EQ (audio.getMagnitude (1, 0, audio.getNumSamples()), 0.0f);
            continue;
        }
        // Levels over 300 Hz to 6 kHz, where eight seconds of noise give readings steady to a tenth of a decibel
        // (the broadband level swings more with the deep rumble).
        for (int channel = 0; channel < 2; ++channel)
        {
            const NoiseSpectrum measured (audio.getReadPointer (channel, start), count, rate);
            const NoiseSpectrum unit (reference.getReadPointer (channel), count, rate);
            EXPECT_NEAR (measured.rangeDb (300.0, 6000.0) - unit.rangeDb (300.0, 6000.0), 20.0 * std::log10 (c.level), 0.2)
                << "channel " << channel;
        }
    }
}

TEST (AmbientNoise, TheRoomLoopTakesThePlaceOfTheGeneratedTone)
{
    // With a room loop loaded the road plays the loop (a 1 kHz sine here) and generates no noise: away from
    // the loop's frequency the output is as quiet as silence, where the generated tone is clearly there.
    const double rate = 48000.0;
    const int count = 48 * 800; // whole periods of the sine, so it leaves nothing at the probes
    struct Case { bool loop; float amount; };
    double noiseDb[2][2] = {};
    for (const auto c : { Case { false, 0.5f }, Case { true, 0.5f }, Case { true, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << (c.loop ? "room loop" : "no room loop") << ", amount " << c.amount);
        auto p = makeQuietProcessor (rate, 256);
        setPlain (*p, "ambientNoise", c.amount);
        setPlain (*p, "ambientNoiseOn", 1.0f);
        // The processor's own noise-loop load publishes what it finds (here nothing) into the room loop: it
        // must be done before the test's loop goes in, or it clears that loop part-way through the render.
        ASSERT_TRUE (kelvo::test::waitFor ([&] { return ! p->noiseLoopLoader.isRunning(); }, 10000));
        if (c.loop)
            p->roomLoop.setLoop (sineLoop (rate, 1000.0));
        const auto audio = kelvo::test::renderTimed (*p, {}, 1.0, rate, 256);
        const int start = (int) (0.2 * rate);

        if (c.amount == 0.0f)
        {
            EXPECT_EQ (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.0f) << "a silent loop and no generated tone";
            continue;
        }
        // The noise's level in a band of 32 neighbouring bins (one bin of noise alone scatters by many dB from
        // run to run); every bin is a whole number of cycles over the window, so the sine leaves none there.
        constexpr int bandBins = 32;
        const double binHz = rate / count;
        for (int k = 0; k < 2; ++k)
        {
            double power = 0.0;
            for (int b = 0; b < bandBins; ++b)
            {
                const double hz = (k == 0 ? 200.0 : 5000.0) + b * binHz;
                double re = 0.0, im = 0.0;
                for (int i = 0; i < count; ++i)
                {
                    const double w = juce::MathConstants<double>::twoPi * hz * i / rate;
                    re += audio.getSample (0, start + i) * std::cos (w);
                    im += audio.getSample (0, start + i) * std::sin (w);
                }
                const double amplitude = 2.0 * std::sqrt (re * re + im * im) / count;
                power += amplitude * amplitude / bandBins;
            }
            noiseDb[c.loop ? 1 : 0][k] = 10.0 * std::log10 (power + 1.0e-30);
        }
        if (c.loop)
        {
            EXPECT_NEAR (20.0 * std::log10 (audio.getMagnitude (0, start, count)), 20.0 * std::log10 (0.04425 * 0.253), 0.1)
                << "the loop at the room level";
        }
    }
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_GT (noiseDb[0][k], -110.0) << "the generated tone without a loop, probe " << k;
        EXPECT_LT (noiseDb[1][k], noiseDb[0][k] - 60.0) << "nothing generated beside the loop, probe " << k;
    }
}
