// Parameters that are not numbers: a host may send NaN, and JUCE's own text parsing reads "nan" and "inf".
// The instrument plays such a parameter at its default; typed text never produces one.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterLayout.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace kelvo::test;

namespace
{
    constexpr double nonFiniteRate = 48000.0;
    constexpr int block = 512;
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    enum class Bad { nan, plusInf, minusInf };

    const char* nameOf (Bad bad)
    {
        return bad == Bad::nan ? "NaN" : (bad == Bad::plusInf ? "+inf" : "-inf");
    }

    /** NaN arrives the way a host sends it (a normalised NaN, which JUCE passes through to the raw value);
        an infinity cannot come that way (the range clamps it), so it is written into the raw value itself. */
    void makeBad (KelvoProcessor& p, juce::RangedAudioParameter& param, Bad bad)
    {
        if (bad == Bad::nan)
            param.setValueNotifyingHost (notANumber);
        else
            p.parameters.getRawParameterValue (param.getParameterID())->store (bad == Bad::plusInf ? infinity : -infinity);
    }

    class NonFiniteParameters : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
        }

        /** A processor with the real test library and every parameter at the default of the layout. */
        std::unique_ptr<KelvoProcessor> makeAtDefaults()
        {
            auto p = makeProcessorWithLibrary (library, nonFiniteRate, block);
            for (auto* param : p->getParameters())
                param->setValueNotifyingHost (param->getDefaultValue());
            p->prepareToPlay (nonFiniteRate, block);
            return p;
        }

        /** Three keys of the test set at moderate velocities, two of them held through the render. */
        static juce::AudioBuffer<float> play (KelvoProcessor& p)
        {
            return renderTimed (p, { { 0.0, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 70) },
                                     { 0.05, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 50) },
                                     { 0.3, juce::MidiMessage::noteOn (1, 63, (juce::uint8) 100) },
                                     { 0.6, juce::MidiMessage::noteOff (1, 63) } },
                                0.9, nonFiniteRate, block);
        }

        /** Finite, audible and the same render as with every parameter at its default. */
        static void expectSameAsDefaults (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference,
                                          const std::string& what)
        {
            ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());
            double differenceEnergy = 0.0, referenceEnergy = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const double x = audio.getSample (c, i), r = reference.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (x)) << what << ": channel " << c << " sample " << i;
                    differenceEnergy += (x - r) * (x - r);
                    referenceEnergy += r * r;
                }
            const int tenth = (int) (0.1 * nonFiniteRate);
            for (int at = tenth; at + tenth <= audio.getNumSamples(); at += tenth)
                EXPECT_GT (rmsDb (audio, 0, at, tenth), -60.0) << what << ": silent from " << at;
            EXPECT_LT (10.0 * std::log10 ((differenceEnergy + 1.0e-30) / referenceEnergy), -80.0)
                << what << ": the render differs from the one at the defaults";
        }

        juce::File library;
    };
}

TEST_F (NonFiniteParameters, EachParameterThatShapesThePianoPlaysAtItsDefaultWhenNotANumber)
{
    auto reference = makeAtDefaults();
    const auto expected = play (*reference);
    ASSERT_GT (rmsDb (expected, 0, 0, expected.getNumSamples()), -40.0);

    // Those whose NaN once silenced the instrument or crashed a voice.
    for (const char* id : { "masterGain", "color", "micAlign", "micCloseGain", "velCurveHandleX", "velCurveHandleY",
                            "warmthMacro", "detune", "stretchTuning" })
        for (const auto bad : { Bad::nan, Bad::plusInf, Bad::minusInf })
        {
            auto p = makeAtDefaults();
            auto* param = p->parameters.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            makeBad (*p, *param, bad);
            ASSERT_FALSE (std::isfinite (p->parameters.getRawParameterValue (id)->load())) << id << " " << nameOf (bad);
            expectSameAsDefaults (play (*p), expected, std::string (id) + " at " + nameOf (bad));
        }
}

TEST_F (NonFiniteParameters, EveryParameterAtOnceNotANumberPlaysLikeTheDefaults)
{
    auto reference = makeAtDefaults();
    const auto expected = play (*reference);

    for (const auto bad : { Bad::nan, Bad::plusInf, Bad::minusInf })
    {
        auto p = makeAtDefaults();
        for (auto* param : p->parameters.processor.getParameters())
            makeBad (*p, *dynamic_cast<juce::RangedAudioParameter*> (param), bad);
        expectSameAsDefaults (play (*p), expected, std::string ("all parameters at ") + nameOf (bad));
    }
}

TEST (NonFiniteParameterText, TextThatIsNotAFiniteNumberNeverSetsOne)
{
    KelvoProcessor p;
    int floats = 0;
    for (auto* base : p.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);
        ASSERT_NE (param, nullptr);
        const auto id = param->getParameterID();
        const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (param) != nullptr;
        floats += isFloat ? 1 : 0;

        for (const char* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "-infinity", "1e39", "-1e39" })
        {
            const float value = param->getValueForText (text);
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << id << " from \"" << text << "\"";
            if (isFloat)
            {
                EXPECT_EQ (value, param->getDefaultValue()) << id << " from \"" << text << "\" gives its default";
            }

            param->setValueNotifyingHost (value);
            EXPECT_TRUE (std::isfinite (p.parameters.getRawParameterValue (id)->load())) << id << " from \"" << text << "\"";
        }
    }
    EXPECT_EQ (floats, 80);

    // Ordinary numbers still read as typed.
    auto* tone = p.parameters.getParameter ("tone");
    EXPECT_FLOAT_EQ (tone->convertFrom0to1 (tone->getValueForText ("0.25")), 0.25f);
    auto* gain = p.parameters.getParameter ("masterGain");
    EXPECT_NEAR (gain->convertFrom0to1 (gain->getValueForText ("-12.3")), -12.3f, 1.0e-4f);
    auto* dynamics = p.parameters.getParameter ("dynamics");
    EXPECT_FLOAT_EQ (dynamics->convertFrom0to1 (dynamics->getValueForText ("40")), 0.5f);
    EXPECT_FLOAT_EQ (dynamics->convertFrom0to1 (dynamics->getValueForText ("loud")), 0.0f);
}
