// Plate reverb on rendered audio: onset after the pre-delay, decay times by band against size and damping,
// a stereo tail from a mono input, bypass, switching off, and abuse.
#include "dsp/PlateReverb.h"
#include "StageTestSupport.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <map>

// The binary compiles its test files as one: this file's own names stay its own.
namespace plate_reverb_tests
{
using namespace kelvo::test;

namespace
{
    struct Reverb : StageUnderTest
    {
        void prepare (double rate) override { stage.prepare (rate); }
        void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState& parameters, bool on) override
        {
            stage.process (block, parameters, on);
        }
        ReverbStage stage;
    };

    /** Lets the mix ramp (20 ms) finish before the test signal starts. */
    constexpr double settleSeconds = 0.05;

    /** The stage's impulse response at full mix: an impulse of 1 into both channels after the settling time.
        The returned buffer starts at the impulse. */
    juce::AudioBuffer<float> impulseResponse (double rate, float size, float damping, double seconds, int channels = 2)
    {
        StageParameters parameters;
        parameters.set ("reverbMix", 1.0f);
        parameters.set ("reverbSize", size);
        parameters.set ("reverbDamping", damping);
        Reverb reverb;
        reverb.prepare (rate);
        const int lead = (int) (settleSeconds * rate);
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (channels, lead + n);
        audio.clear();
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, lead, 1.0f);
        processInBlocks (reverb, audio, parameters.parameters, true, 512);

        juce::AudioBuffer<float> response (channels, n);
        for (int c = 0; c < channels; ++c)
            response.copyFrom (c, 0, audio, c, lead, n);
        return response;
    }

    /** An octave band of one channel: two RBJ band-pass sections (constant 0 dB peak) at the centre. */
    std::vector<double> octaveBand (const juce::AudioBuffer<float>& audio, int channel, double rate, double centreHz)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * centreHz / rate;
        const double alpha = std::sin (w0) * std::sinh (std::log (2.0) / 2.0 * 1.0 * w0 / std::sin (w0));
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

        std::vector<double> x (audio.getReadPointer (channel), audio.getReadPointer (channel) + audio.getNumSamples());
        for (int pass = 0; pass < 2; ++pass)
        {
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (auto& v : x)
            {
                const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = y;
            }
        }
        return x;
    }

    /** RT60 in seconds by backward-integrated energy decay (Schroeder): the time from -5 to -25 dB, times 3. */
    double reverbTime (const std::vector<double>& response, double rate)
    {
        std::vector<double> remaining (response.size() + 1, 0.0);
        for (size_t i = response.size(); i-- > 0;)
            remaining[i] = remaining[i + 1] + response[i] * response[i];
        const double total = remaining[0];
        auto crossing = [&] (double db)
        {
            const double level = total * std::pow (10.0, db / 10.0);
            for (size_t i = 0; i < response.size(); ++i)
                if (remaining[i] < level)
                    return (double) i / rate;
            return 1.0e9;
        };
        return 3.0 * (crossing (-25.0) - crossing (-5.0));
    }

    /** The tank's round trip through both branches (allpass and delay each), in seconds. */
    constexpr double tankRoundTripSeconds = (672.0 + 4453.0 + 908.0 + 4217.0) / 29761.0;
}

TEST (ReverbStage, FirstEnergyArrivesAfterThePreDelayWithTheFirstReflection)
{
    // 15 ms of pre-delay, then the first early reflection (3.2 ms) comes before anything from the tank.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto response = impulseResponse (rate, 0.5f, 0.5f, 0.1);
        const int expected = (int) (0.015 * rate) + (int) (0.0032 * rate);
        for (int c = 0; c < 2; ++c)
        {
            int first = -1;
            for (int i = 0; i < response.getNumSamples() && first < 0; ++i)
                if (response.getSample (c, i) != 0.0f)
                    first = i;
            EXPECT_NEAR (first, expected, 2) << rate << " Hz, channel " << c;
            EXPECT_NEAR (response.getSample (c, first), 0.3f * 0.8f, 1.0e-6f) << "the first reflection, at its gain";
        }
    }
}

TEST (ReverbStage, TailDecaysAsSizeAndDampingSet)
{
    // Below the 1 kHz split each pass through a branch scales the tail by the low factor 0.3 + 0.695 size, so
    // the low band loses 40 log10 of it per round trip of the tank. The tank allpasses hold low frequencies
    // longer than their length, so the measured time runs up to a third above that bare estimate. Above the
    // split the high factor and the damping filters make the tail shorter, and more so with more damping.
    const double rate = 48000.0;
    struct Case { float size, damping; };
    const Case cases[] = { { 0.0f, 1.0f }, { 0.5f, 0.0f }, { 0.5f, 0.5f }, { 0.5f, 1.0f }, { 0.8f, 0.4f } };
    std::map<std::pair<float, float>, std::array<double, 2>> times; // (size, damping) -> low and high band
    for (const auto c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", damping " << c.damping);
        const double lowFactor = 0.3 + 0.695 * c.size;
        const double estimate = 60.0 * tankRoundTripSeconds / (-40.0 * std::log10 (lowFactor));
        const auto response = impulseResponse (rate, c.size, c.damping, 1.2 * estimate + 1.0);
        for (int channel = 0; channel < 2; ++channel)
        {
            const double low = reverbTime (octaveBand (response, channel, rate, 125.0), rate);
            const double high = reverbTime (octaveBand (response, channel, rate, 4000.0), rate);
            EXPECT_GT (low, 0.95 * estimate) << "125 Hz, channel " << channel;
            EXPECT_LT (low, 1.4 * estimate) << "125 Hz, channel " << channel;
            EXPECT_LT (high, 0.9 * low) << "4 kHz against 125 Hz, channel " << channel;
            if (channel == 0)
                times[std::make_pair (c.size, c.damping)] = { low, high };
        }
    }
    const auto at = [&times] (float size, float damping) { return times[std::make_pair (size, damping)]; };
    EXPECT_LT (at (0.0f, 1.0f)[0], 0.5 * at (0.5f, 0.5f)[0]) << "a small plate dies quickly";
    EXPECT_LT (at (0.5f, 0.5f)[0], 0.5 * at (0.8f, 0.4f)[0]) << "a large plate rings on";
    EXPECT_LT (at (0.5f, 1.0f)[1], 0.6 * at (0.5f, 0.0f)[1]) << "damping shortens the top";
    EXPECT_LT (at (0.5f, 0.5f)[1], at (0.5f, 0.0f)[1]);
}

TEST (ReverbStage, MonoInputGivesAStereoTail)
{
    // The same impulse in both channels: the two outputs read different taps of the tank, so the tail is wide
    // (weakly correlated) while both sides carry about the same energy.
    const double rate = 48000.0;
    const auto response = impulseResponse (rate, 0.6f, 0.4f, 1.5);
    const int start = (int) (0.1 * rate), count = (int) (1.2 * rate);
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (int i = start; i < start + count; ++i)
    {
        const double l = response.getSample (0, i), r = response.getSample (1, i);
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }
    ASSERT_GT (ll, 0.0);
    ASSERT_GT (rr, 0.0);
    EXPECT_LT (std::abs (lr) / std::sqrt (ll * rr), 0.3) << "left and right tails are decorrelated";
    EXPECT_NEAR (10.0 * std::log10 (ll / rr), 0.0, 3.0) << "both sides about as loud";

    // A one-channel buffer is read as that channel alone and gives the same left output as a stereo buffer
    // with the same signal in both channels.
    const auto mono = impulseResponse (rate, 0.6f, 0.4f, 1.5, 1);
    ASSERT_EQ (mono.getNumChannels(), 1);
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_EQ (mono.getSample (0, i), response.getSample (0, i)) << "sample " << i;
}

TEST (ReverbStage, UntouchedWhileTheMixIsZeroOrTheSwitchOff)
{
    Reverb reverb;
    expectUntouchedWhileMixZeroOrOff (reverb, "reverbMix", [] (StageParameters& p) {
        p.set ("reverbSize", 1.0f);
        p.set ("reverbDamping", 0.0f);
    });
}

TEST (ReverbStage, SwitchedOffItFadesOutAndStartsAgainFromSilence)
{
    Reverb reverb;
    expectFadeOutAndCleanRestart (reverb, "reverbMix", [] (StageParameters& p) {
        p.set ("reverbSize", 0.9f);
        p.set ("reverbDamping", 0.2f);
    });
}

TEST (ReverbStage, AbuseStaysFiniteAndBounded)
{
    // The largest plate with no damping: the low band keeps 0.995 per pass and the soft limit at the tank's
    // inputs is all that holds a full-scale square. Three seconds let the tank fill up; it peaks near 2.
    Reverb reverb;
    expectFiniteAndBounded (reverb, 4.0f, [] (StageParameters& p) {
        p.set ("reverbMix", 1.0f);
        p.set ("reverbSize", 1.0f);
        p.set ("reverbDamping", 0.0f);
    }, 3.0);
}
} // namespace plate_reverb_tests
