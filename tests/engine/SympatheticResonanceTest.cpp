// The string resonance driven on its own: blocks of made-up input (a short noise burst stands for a hammer's
// broadband strike) go through SympatheticResonance::process and every check is made on what it adds to them.
// This binary replaces the global operator new to prove that process never allocates.
#include "engine/SympatheticResonance.h"
#include "support/AudioAnalysis.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

//==============================================================================
// Allocation counter: every global operator new of the process counts while counting is on.
namespace
{
    std::atomic<bool> countingAllocations { false };
    std::atomic<long> allocationCount { 0 };

    void* countedAllocate (std::size_t size)
    {
        if (countingAllocations.load (std::memory_order_relaxed))
            allocationCount.fetch_add (1, std::memory_order_relaxed);
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingAllocations.load (std::memory_order_relaxed))
            allocationCount.fetch_add (1, std::memory_order_relaxed);
        const auto a = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));
        if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
            return p;
        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

//==============================================================================
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    using Keys = std::array<bool, 128>;

    Keys keysHeld (std::initializer_list<int> notes)
    {
        Keys keys {};
        for (int note : notes)
            keys[(size_t) note] = true;
        return keys;
    }

    double hzOf (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

    /** Input: white noise of the given level for the first burstSeconds (the same on every channel), then
        exact silence. */
    juce::AudioBuffer<float> noiseBurst (int channels, double seconds, double burstSeconds, double sampleRate = rate,
                                         float level = 0.5f, juce::int64 seed = 7)
    {
        juce::AudioBuffer<float> input (channels, (int) std::lround (seconds * sampleRate));
        input.clear();
        juce::Random random (seed);
        const int burst = std::min (input.getNumSamples(), (int) std::lround (burstSeconds * sampleRate));
        for (int i = 0; i < burst; ++i)
        {
            const float x = level * (2.0f * random.nextFloat() - 1.0f);
            for (int c = 0; c < channels; ++c)
                input.setSample (c, i, x);
        }
        return input;
    }

    /** What one stretch of blocks is played with. */
    struct Stretch
    {
        int frames;
        bool pedal;
        Keys keys;
        float amount = 1.0f;
    };

    /** Feeds the input block by block through the resonance, the stretches in turn, and returns what it added
        (output minus input). */
    juce::AudioBuffer<float> addedBy (SympatheticResonance& resonance, const juce::AudioBuffer<float>& input,
                                      const std::vector<Stretch>& stretches, int blockSize = block)
    {
        const int channels = input.getNumChannels();
        juce::AudioBuffer<float> added (channels, input.getNumSamples());
        added.clear();
        juce::AudioBuffer<float> scratch (channels, blockSize);
        int done = 0;
        for (const auto& stretch : stretches)
        {
            const int end = std::min (input.getNumSamples(), done + stretch.frames);
            while (done < end)
            {
                const int n = std::min (blockSize, end - done);
                scratch.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    scratch.copyFrom (c, 0, input, c, done, n);
                resonance.process (scratch, stretch.pedal, stretch.keys, stretch.amount);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        added.setSample (c, done + i, scratch.getSample (c, i) - input.getSample (c, done + i));
                done += n;
            }
        }
        return added;
    }

    /** The same over the whole input with one setting. */
    juce::AudioBuffer<float> addedBy (SympatheticResonance& resonance, const juce::AudioBuffer<float>& input, bool pedal,
                                      const Keys& keys, float amount = 1.0f, int blockSize = block)
    {
        return addedBy (resonance, input, { { input.getNumSamples(), pedal, keys, amount } }, blockSize);
    }

    std::unique_ptr<SympatheticResonance> prepared (double sampleRate = rate, bool eco = false)
    {
        auto r = std::make_unique<SympatheticResonance>();
        r->prepare (sampleRate);
        r->ecoMode.store (eco);
        return r;
    }

    int at (double seconds, double sampleRate = rate) { return (int) std::lround (seconds * sampleRate); }

    double rmsOf (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
    {
        return rmsDb (audio, channel, start, count);
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int count)
    {
        float worst = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = start; i < start + count; ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return worst;
    }

    /** Averaged power spectrum (Hann windows of 4096, half overlapping) of a channel's range, in dB per bin. */
    std::vector<double> powerSpectrumDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
    {
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<double> power (size / 2, 0.0);
        std::vector<float> frame (2 * size);
        int frames = 0;
        for (int s = start; s + size <= start + count; s += size / 2, ++frames)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = audio.getSample (channel, s + i) * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = 0; k < size / 2; ++k)
                power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
        for (auto& p : power)
            p = 10.0 * std::log10 (std::max (1.0e-30, p / std::max (1, frames)));
        return power;
    }

    /** Energy of a band of an averaged spectrum, in dB. */
    double bandEnergyDb (const std::vector<double>& spectrumDb, double sampleRate, double lowHz, double highHz)
    {
        const double binHz = sampleRate / (2.0 * (double) spectrumDb.size());
        double sum = 0.0;
        for (size_t k = (size_t) std::ceil (lowHz / binHz); k <= (size_t) (highHz / binHz) && k < spectrumDb.size(); ++k)
            sum += std::pow (10.0, spectrumDb[k] / 10.0);
        return 10.0 * std::log10 (std::max (1.0e-30, sum));
    }
}

//==============================================================================
// Dampers

TEST (SympatheticResonance, PedalDownLetsTheOtherStringsRingAfterTheInputStops)
{
    const auto input = noiseBurst (2, 0.6, 0.1);
    auto pedal = prepared();
    auto heldOnly = prepared();
    const auto withPedal = addedBy (*pedal, input, true, {});
    const auto withA3Held = addedBy (*heldOnly, input, false, keysHeld ({ 57 }));

    const int start = at (0.3), count = at (0.2);
    // E4 and F#4 are no partials of A3: with only A3 free nothing rings there.
    for (const int note : { 64, 66 })
    {
        const double pedalDb = levelAtDb (withPedal, 0, start, count, rate, hzOf (note));
        const double heldDb = levelAtDb (withA3Held, 0, start, count, rate, hzOf (note));
        EXPECT_GT (pedalDb, heldDb + 20.0) << "note " << note;
        EXPECT_GT (pedalDb, -80.0) << "note " << note;
    }
    // The held string itself rings at its own pitch.
    EXPECT_GT (levelAtDb (withA3Held, 0, start, count, rate, hzOf (57)), levelAtDb (withA3Held, 0, start, count, rate, hzOf (64)) + 20.0);
}

TEST (SympatheticResonance, PedalUpDampsEveryOtherStringInTheNextBlockWhileTheHeldKeyRingsOn)
{
    // A3 held throughout; the pedal is down for the first 0.4 s in one run and never in the other. Strings do not
    // feed each other, so once the pedal is up the first run must add exactly what the lone A3 string adds.
    const auto input = noiseBurst (2, 0.8, 0.1);
    const int pedalUpAt = 75 * block;  // 0.4 s
    const int pedalDownAgainAt = pedalUpAt + 40 * block;
    const auto a3 = keysHeld ({ 57 });

    auto released = prepared();
    auto lone = prepared();
    const auto afterRelease = addedBy (*released, input, { { pedalUpAt, true, a3 }, { pedalDownAgainAt - pedalUpAt, false, a3 },
                                                           { input.getNumSamples(), true, a3 } });
    const auto loneString = addedBy (*lone, input, false, a3);

    const int rest = pedalDownAgainAt - pedalUpAt;
    EXPECT_GT (largestDifference (afterRelease, loneString, pedalUpAt - block, block), 1.0e-4f)
        << "before the pedal is lifted the other strings should be ringing";
    EXPECT_EQ (largestDifference (afterRelease, loneString, pedalUpAt, rest), 0.0f);
    EXPECT_GT (rmsOf (afterRelease, 0, pedalUpAt, block), -80.0) << "the held string stopped";
    EXPECT_LT (levelAtDb (afterRelease, 0, pedalUpAt, rest, rate, hzOf (64)), levelAtDb (afterRelease, 0, pedalUpAt, rest, rate, hzOf (57)) - 30.0);
    // Damped means emptied: pressing the pedal again over silent input brings none of the old ringing back.
    const int again = input.getNumSamples() - pedalDownAgainAt;
    EXPECT_LT (levelAtDb (afterRelease, 0, pedalDownAgainAt, again, rate, hzOf (64)),
               levelAtDb (afterRelease, 0, pedalDownAgainAt, again, rate, hzOf (57)) - 30.0);
}

TEST (SympatheticResonance, NothingIsAddedWithoutAFreeStringOrBelowTheSmallestAmount)
{
    struct Case { const char* name; bool pedal; Keys keys; float amount; bool adds; };
    const Case cases[] = {
        { "pedal up, no key", false, {}, 1.0f, false },
        { "pedal down, amount 0.0009", true, {}, 0.0009f, false },
        { "key held, amount 0", false, keysHeld ({ 60 }), 0.0f, false },
        { "pedal down, amount 0.001", true, {}, 0.001f, true },
        { "key held, amount 1", false, keysHeld ({ 60 }), 1.0f, true },
        { "key outside the strings held", false, keysHeld ({ 20, 109 }), 1.0f, false },
    };
    const auto input = noiseBurst (2, 0.1, 0.1);
    for (const auto& c : cases)
    {
        auto resonance = prepared();
        auto block = input;
        juce::AudioBuffer<float> chunk (2, 0);
        for (int start = 0; start < block.getNumSamples(); start += 512)
        {
            const int n = std::min (512, block.getNumSamples() - start);
            chunk.setDataToReferTo (block.getArrayOfWritePointers(), 2, start, n);
            resonance->process (chunk, c.pedal, c.keys, c.amount);
        }
        bool identical = true;
        for (int ch = 0; ch < 2; ++ch)
            identical = identical && std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * (size_t) input.getNumSamples()) == 0;
        EXPECT_EQ (identical, ! c.adds) << c.name;
    }
}

TEST (SympatheticResonance, AnAmountBelowTheSmallestLeavesTheDampersAsTheyWere)
{
    // Pedal down and ringing, then one block with the pedal up: with the amount at 0 that block does nothing,
    // so when the amount and the pedal come back the strings still ring; with the amount at 1 they were damped.
    const auto input = noiseBurst (2, 0.6, 0.1);
    const int liftAt = 40 * block;
    auto render = [&] (float amountWhileLifted)
    {
        auto resonance = prepared();
        return addedBy (*resonance, input, { { liftAt, true, {} }, { block, false, {}, amountWhileLifted }, { input.getNumSamples(), true, {} } });
    };
    const auto muted = render (0.0f);
    const auto damped = render (1.0f);
    const int after = liftAt + 2 * block;
    EXPECT_GT (rmsOf (muted, 0, after, block), -80.0);
    EXPECT_LT (rmsOf (damped, 0, after, block), -150.0);
}

//==============================================================================
// Silence

TEST (SympatheticResonance, ThreeSecondsOfExactSilenceStopsItAndOneSampleStartsItAgain)
{
    struct Case { double sampleRate; int blockSize; };
    for (const auto c : { Case { 48000.0, 250 }, Case { 44100.0, 441 }, Case { 96000.0, 480 } })
    {
        SCOPED_TRACE (c.sampleRate);
        const int burstBlocks = 20;
        const int silentBlocks = (int) std::lround (3.0 * c.sampleRate) / c.blockSize;  // exactly 3 s
        const int lastSounding = burstBlocks + silentBlocks - 1;  // begins one block before 3 s of silence
        const int restartBlock = lastSounding + 4;
        const int total = (restartBlock + 1) * c.blockSize;
        const auto silent = noiseBurst (2, (double) total / c.sampleRate, (double) (burstBlocks * c.blockSize) / c.sampleRate, c.sampleRate);

        // One non-zero sample: in the test after three resting blocks, in the reference in the first block that
        // would have rested. The strings keep their state while resting, so both blocks must come out the same.
        auto withRestart = silent, reference = silent;
        // On the right channel: every channel of the input counts.
        withRestart.setSample (1, restartBlock * c.blockSize + 10, 1.0e-6f);
        reference.setSample (1, (lastSounding + 1) * c.blockSize + 10, 1.0e-6f);

        auto resonance = prepared (c.sampleRate);
        auto referenceResonance = prepared (c.sampleRate);
        const auto added = addedBy (*resonance, withRestart, true, {}, 1.0f, c.blockSize);
        const auto referenceAdded = addedBy (*referenceResonance, reference, true, {}, 1.0f, c.blockSize);

        EXPECT_GT (rmsOf (added, 0, lastSounding * c.blockSize, c.blockSize), -90.0);
        for (int b = lastSounding + 1; b < restartBlock; ++b)
            EXPECT_EQ (added.getMagnitude (b * c.blockSize, c.blockSize), 0.0f) << "block " << b;
        EXPECT_GT (rmsOf (added, 0, restartBlock * c.blockSize, c.blockSize), -90.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (added.getReadPointer (ch, restartBlock * c.blockSize),
                                    referenceAdded.getReadPointer (ch, (lastSounding + 1) * c.blockSize),
                                    sizeof (float) * (size_t) c.blockSize), 0) << "channel " << ch;
    }
}

//==============================================================================
// Channels

TEST (SympatheticResonance, AMonoBlockIsFedItsOnlyChannelAndGetsTheLeftOutput)
{
    const auto mono = noiseBurst (1, 0.3, 0.1);
    const auto stereo = noiseBurst (2, 0.3, 0.1);
    auto forMono = prepared();
    auto forStereo = prepared();
    const auto monoAdded = addedBy (*forMono, mono, true, {});
    const auto stereoAdded = addedBy (*forStereo, stereo, true, {});

    ASSERT_EQ (monoAdded.getNumChannels(), 1);
    EXPECT_GT (rmsOf (monoAdded, 0, 0, monoAdded.getNumSamples()), -80.0);
    EXPECT_EQ (std::memcmp (monoAdded.getReadPointer (0), stereoAdded.getReadPointer (0), sizeof (float) * (size_t) mono.getNumSamples()), 0);
    // The strings are panned across the keyboard, so the stereo right channel is no copy of the left.
    float channelsApart = 0.0f;
    for (int i = 0; i < stereo.getNumSamples(); ++i)
        channelsApart = std::max (channelsApart, std::abs (stereoAdded.getSample (0, i) - stereoAdded.getSample (1, i)));
    EXPECT_GT (channelsApart, 1.0e-4f);
}

//==============================================================================
// Normalisation

TEST (SympatheticResonance, WithAllStringsFreeTheirSumIsScaledByOneOverTheRootOfTheirCount)
{
    // Eco keeps the high lines (which are not normalised) out; the body bands have died down in the window.
    const auto input = noiseBurst (2, 0.5, 0.05);
    auto all = prepared (rate, true);
    const auto allFree = addedBy (*all, input, true, {});

    juce::AudioBuffer<float> sum (2, input.getNumSamples());
    sum.clear();
    for (int note = 21; note <= 108; ++note)
    {
        auto single = prepared (rate, true);
        const auto one = addedBy (*single, input, false, keysHeld ({ note }));
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, one, c, 0, one.getNumSamples(), 1.0f / std::sqrt (88.0f));
    }

    const int start = at (0.25), count = at (0.25);
    for (int c = 0; c < 2; ++c)
    {
        const double allDb = rmsOf (allFree, c, start, count);
        EXPECT_GT (allDb, -80.0);
        EXPECT_NEAR (allDb, rmsOf (sum, c, start, count), 0.05) << "channel " << c;
        juce::AudioBuffer<float> difference (1, count);
        for (int i = 0; i < count; ++i)
            difference.setSample (0, i, allFree.getSample (c, start + i) - sum.getSample (c, start + i));
        EXPECT_LT (rmsOf (difference, 0, 0, count), allDb - 60.0) << "channel " << c;
    }
}

//==============================================================================
// Eco

TEST (SympatheticResonance, EcoKeepsTheFundamentalLinesAndDropsThePartialsAndHighLines)
{
    // C6 held and driven by steady noise. Eco and full detail run the same fundamental line and body bands, so
    // what eco takes away is their difference: it must lie on the upper partials (the partial lines, and the
    // high line on the even harmonics up to the 6th and beyond), with nothing at the fundamental.
    const auto input = noiseBurst (2, 2.0, 2.0, rate, 0.25f);
    auto full = prepared (rate, false);
    auto eco = prepared (rate, true);
    auto removed = addedBy (*full, input, false, keysHeld ({ 84 }));
    const auto ecoAdded = addedBy (*eco, input, false, keysHeld ({ 84 }));
    removed.addFrom (0, 0, ecoAdded, 0, 0, ecoAdded.getNumSamples(), -1.0f);

    const int start = at (0.5), count = at (1.5);
    const auto removedSpectrum = powerSpectrumDb (removed, 0, start, count);
    const auto ecoSpectrum = powerSpectrumDb (ecoAdded, 0, start, count);
    const double f0 = hzOf (84);
    auto band = [f0] (const std::vector<double>& spectrum, double harmonic)
    {
        return bandEnergyDb (spectrum, rate, (harmonic - 0.25) * f0, (harmonic + 0.25) * f0);
    };

    EXPECT_LT (band (removedSpectrum, 1.0), band (ecoSpectrum, 1.0) - 30.0) << "eco changed the fundamental";
    for (const double harmonic : { 2.0, 4.0, 6.0 })
        EXPECT_GT (band (removedSpectrum, harmonic), band (removedSpectrum, 1.0) + 10.0) << "harmonic " << harmonic;
}

//==============================================================================
// Extremes

TEST (SympatheticResonance, SilenceAndFullScaleInputStayFiniteAndBounded)
{
    struct Input { const char* name; std::function<float (int)> sample; };
    juce::Random random (3);
    const Input inputs[] = {
        { "silence", [] (int) { return 0.0f; } },
        { "full-scale noise", [&random] (int) { return 2.0f * random.nextFloat() - 1.0f; } },
        { "+-1 square at 55 Hz", [] (int i) { return (i / 436) % 2 == 0 ? 1.0f : -1.0f; } },
        { "+-1 square at 1 kHz", [] (int i) { return (i / 24) % 2 == 0 ? 1.0f : -1.0f; } },
    };
    for (const bool ecoOn : { false, true })
        for (const auto& in : inputs)
        {
            juce::AudioBuffer<float> input (2, at (4.0));
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float x = in.sample (i);
                input.setSample (0, i, x);
                input.setSample (1, i, x);
            }
            auto resonance = prepared (rate, ecoOn);
            const auto added = addedBy (*resonance, input, true, {});
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < added.getNumSamples(); ++i)
                    finite = finite && std::isfinite (added.getSample (c, i));
            EXPECT_TRUE (finite) << in.name << (ecoOn ? ", eco" : "");
            // The string loops' soft limits hold: full scale in, at most +12 dB added, and no growth once the
            // strings have filled (the last second peaks no higher than the second one).
            const float whole = added.getMagnitude (0, added.getNumSamples());
            EXPECT_LE (whole, 4.0f) << in.name << (ecoOn ? ", eco" : "");
            EXPECT_LE (added.getMagnitude (at (3.0), at (1.0)), 1.25f * added.getMagnitude (at (1.0), at (1.0))) << in.name << (ecoOn ? ", eco" : "");
        }
}

//==============================================================================
// Tuning

TEST (SympatheticResonance, StringsRingAtTheirNotesPitchAtEveryRate)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int note : { 33, 45, 57, 69 })
        {
            auto resonance = prepared (sampleRate);
            const auto input = noiseBurst (2, 0.6, 0.05, sampleRate);
            const auto added = addedBy (*resonance, input, false, keysHeld ({ note }));
            const double expected = hzOf (note);
            const double measured = estimateFrequency (added, 0, at (0.15, sampleRate), at (0.45, sampleRate), sampleRate, expected);
            ASSERT_GT (measured, 0.0) << sampleRate << " Hz, note " << note;
            EXPECT_NEAR (centsBetween (measured, expected), 0.0, 5.0) << sampleRate << " Hz, note " << note;
        }
}

//==============================================================================
// Allocation

TEST (SympatheticResonance, ProcessAllocatesNothing)
{
    auto resonance = prepared();
    juce::AudioBuffer<float> stereo (2, 1000), mono (1, 1000);
    juce::Random random (11);
    for (auto* buffer : { &stereo, &mono })
        for (int c = 0; c < buffer->getNumChannels(); ++c)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                buffer->setSample (c, i, random.nextFloat() - 0.5f);
    const auto a3 = keysHeld ({ 57, 90 });

    // The counter itself works: an allocation inside the counted region is seen.
    allocationCount = 0;
    countingAllocations = true;
    { std::vector<float> probe (16); juce::ignoreUnused (probe); }
    countingAllocations = false;
    ASSERT_EQ (allocationCount.load(), 1);

    // Blocks of every awkward length around the chunk size, mono and stereo, made before counting starts.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> views;
    for (const int frames : { 1, 255, 256, 257, 1000 })
        for (auto* buffer : { &stereo, &mono })
            views.push_back (std::make_unique<juce::AudioBuffer<float>> (buffer->getArrayOfWritePointers(), buffer->getNumChannels(), frames));
    const Keys none {};

    allocationCount = 0;
    countingAllocations = true;
    for (const bool ecoOn : { false, true })
    {
        resonance->ecoMode.store (ecoOn);
        for (auto& view : views)
        {
            resonance->process (*view, true, none, 1.0f);
            resonance->process (*view, false, a3, 0.5f);   // damps all but two
            resonance->process (*view, false, none, 1.0f); // damps the rest
        }
    }
    countingAllocations = false;
    EXPECT_EQ (allocationCount.load(), 0);
}

TEST (SympatheticResonance, ANonFiniteInputSampleExcitesNothingAndLeavesTheStringsRinging)
{
    // One NaN and one infinity in the input must not poison the strings and body bands for good: such a frame
    // is heard as silence, and from the next block on the output is what input silent at that frame gives.
    auto clean = noiseBurst (2, 0.6, 0.1);
    auto dirty = clean;
    const int nanAt = 1000, infAt = 2000;
    dirty.setSample (0, nanAt, std::numeric_limits<float>::quiet_NaN());
    dirty.setSample (1, infAt, std::numeric_limits<float>::infinity());
    for (int c = 0; c < 2; ++c)
    {
        clean.setSample (c, nanAt, 0.0f);
        clean.setSample (c, infAt, 0.0f);
    }

    auto a = prepared();
    auto b = prepared();
    const auto fromDirty = addedBy (*a, dirty, true, {});
    const auto fromClean = addedBy (*b, clean, true, {});

    const int from = (infAt / block + 1) * block;
    const int count = fromDirty.getNumSamples() - from;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < from + count; ++i)
            ASSERT_TRUE (std::isfinite (fromDirty.getSample (c, i))) << "channel " << c << " frame " << i;
    EXPECT_EQ (largestDifference (fromDirty, fromClean, from, count), 0.0f);
    EXPECT_GT (rmsOf (fromDirty, 0, at (0.3), at (0.2)), -80.0) << "the strings still ring (dB)";
}
