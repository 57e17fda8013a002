// The host parameter layout: the 114 parameters in host order, each with its id, name, kind, range, default,
// unit label and automation flag, plus the text conversions and the snapping behaviour the host relies on.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterAccess.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    // The four JUCE parameter classes the layout uses. kindName gives each the same string that
    // kindOf gives for the matching class, so a row's kind is checked by comparing strings.
    enum class Kind { floating, boolean, choice, integer };

    /** One row of the layout. Range fields are used by floats and the int only. */
    struct Row
    {
        // The parameter ID that the processor's state looks up. It is also the key into
        // choiceLabels and the text shown by SCOPED_TRACE.
        const char* id;
        // The name the host shows. It is compared with getName (1000), so a long name is never cut
        // short before the comparison.
        const char* name;
        Kind kind;
        // Interval 0 marks a continuous float. The text and snapping tests branch on it: seven
        // decimals, and the snap check is skipped. Only the float and int kinds have these values
        // checked against the parameter's range.
        float start, end, interval, skew;
        float defaultValue; // plain value; a choice's index; a bool's 0 or 1
        // The unit label the host shows. Bool, choice and int rows always pass an empty one.
        const char* label;
        bool automatable;
    };

    // Spelled-out values for the automatable column, so each row's last argument reads as a word.
    constexpr bool yes = true, no = false;
    // A step of zero: the range does not snap, so any plain value a host sets is kept.
    constexpr float continuous = 0.0f;

    // -10 dB lands at mid travel of the -60..6 dB master gain.
    constexpr float masterGainSkew = 2.4966424f;

    // Passes every field through unchanged. Only float rows carry a real label, step and skew.
    Row floatRow (const char* id, const char* name, float start, float end, float interval, float skew,
                  float defaultValue, const char* label, bool automatable)
    {
        return { id, name, Kind::floating, start, end, interval, skew, defaultValue, label, automatable };
    }

    // A bool as a 0..1 range with step 1, its default stored as 1 or 0. With interval 1, the
    // default check below allows 0.05 of slack.
    Row boolRow (const char* id, const char* name, bool defaultValue, bool automatable)
    {
        return { id, name, Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f, "", automatable };
    }

    // Start and end stay 0 because a choice's length comes from choiceLabels, not from the row.
    // The default is the index of its label, such as 2 for raindropScale.
    Row choiceRow (const char* id, const char* name, int defaultIndex, bool automatable)
    {
        return { id, name, Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, (float) defaultIndex, "", automatable };
    }

    // Minimum and maximum are stored as floats and cast back to int when the int range is
    // compared.
    Row intRow (const char* id, const char* name, int minimum, int maximum, int defaultValue, bool automatable)
    {
        return { id, name, Kind::integer, (float) minimum, (float) maximum, 1.0f, 1.0f, (float) defaultValue, "", automatable };
    }

    // Built once, on the first call. Row i must describe the parameter at host index i, so adding,
    // moving or removing a row changes what every test here expects, including the counts of 114
    // and 41.
    const std::vector<Row>& layoutTable()
    {
        static const std::vector<Row> rows {
            floatRow ("masterGain", "Master Gain", -60.0f, 6.0f, 0.1f, masterGainSkew, 0.0f, "", yes),
            boolRow ("pedalBankOn", "Pedal Bank", true, no),
            choiceRow ("sampleBank", "Sample Bank", 0, no),
            floatRow ("noiseFollow", "Noise Follow", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("tone", "Tone", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("attack", "Attack", 0.001f, 2.0f, 0.001f, 0.4f, 0.015f, "", yes),
            floatRow ("decay", "Decay", 0.01f, 5.0f, 0.01f, 0.4f, 0.5f, "", yes),
            floatRow ("sustain", "Sustain", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, "", yes),
            floatRow ("release", "Release", 0.01f, 5.0f, 0.01f, 0.4f, 0.4f, "", yes),
            choiceRow ("lidPosition", "Lid", 0, yes),
            choiceRow ("atmosBed", "Atmosphere Bed", 0, no),
            floatRow ("atmosLevel", "Atmosphere Level", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            choiceRow ("textureSet", "Texture Set", 0, no),
            floatRow ("textureLevel", "Texture Level", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("textureIntensity", "Texture Intensity", 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, "", no),
            floatRow ("textureAttack", "Texture Attack", 0.3f, 3.0f, 0.01f, 0.5f, 1.2f, "s", yes),
            floatRow ("textureRelease", "Texture Release", 2.0f, 6.0f, 0.01f, 0.5f, 3.5f, "s", yes),
            boolRow ("feltOn", "Felt", false, yes),
            floatRow ("feltVolume", "Felt Volume", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, "", yes),
            floatRow ("dynamics", "Dynamics", 0.0f, 1.25f, 0.01f, 1.0f, 1.0f, "", yes),
            choiceRow ("noiseType", "Noise Type", 1, yes),
            floatRow ("reverbSize", "Reverb Size", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("reverbDamping", "Reverb Damping", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("reverbMix", "Reverb Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("delayTime", "Delay Time", 0.01f, 1.0f, 0.001f, 1.0f, 0.3f, "", yes),
            floatRow ("delayFeedback", "Delay Feedback", 0.0f, 0.95f, 0.01f, 1.0f, 0.3f, "", yes),
            floatRow ("delayMix", "Delay Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            choiceRow ("delaySync", "Delay Sync", 0, yes),
            floatRow ("satDrive", "Saturation Drive", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("satMix", "Saturation Mix", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, "", yes),
            floatRow ("filterCutoff", "Filter Cutoff", 20.0f, 20000.0f, 1.0f, 0.3f, 20000.0f, "Hz", yes),
            floatRow ("filterReso", "Filter Resonance", 0.1f, 0.95f, 0.01f, 1.0f, 0.7f, "", yes),
            choiceRow ("filterMode", "Filter Mode", 0, yes),
            floatRow ("chorusRate", "Chorus Rate", 0.1f, 5.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("chorusMix", "Chorus Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("lofiAmount", "Lo-Fi Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("lofiHiss", "Lo-Fi Hiss", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("compThreshold", "Comp Threshold", -40.0f, 0.0f, 0.1f, 1.0f, -12.0f, "", yes),
            floatRow ("compRatio", "Comp Ratio", 1.0f, 20.0f, 0.1f, 0.5f, 2.0f, "", yes),
            floatRow ("compAttack", "Comp Attack", 0.1f, 100.0f, 0.1f, 0.4f, 10.0f, "", no),
            floatRow ("compRelease", "Comp Release", 10.0f, 1000.0f, 1.0f, 0.4f, 200.0f, "", no),
            floatRow ("compMix", "Comp Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            boolRow ("reverbOn", "Reverb On", true, yes),
            boolRow ("delayOn", "Delay On", true, yes),
            boolRow ("satOn", "Saturation On", true, yes),
            boolRow ("filterOn", "Filter On", true, yes),
            boolRow ("chorusOn", "Chorus On", true, yes),
            boolRow ("lofiOn", "Lo-Fi On", true, yes),
            boolRow ("compOn", "Compressor On", false, yes),
            choiceRow ("raindropMode", "Raindrop Mode", 0, no),
            boolRow ("raindropOn", "Raindrop On", false, yes),
            floatRow ("raindropRate", "Raindrop Rate", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            floatRow ("raindropDensity", "Raindrop Density", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("raindropSpread", "Raindrop Spread", 0.0f, 1.0f, 0.01f, 1.0f, 0.3f, "", no),
            floatRow ("raindropHumanize", "Raindrop Humanize", 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, "", no),
            boolRow ("raindropLatch", "Raindrop Latch", false, no),
            intRow ("raindropSeed", "Raindrop Seed", 0, 9999, 0, no),
            floatRow ("raindropPreDelay", "Raindrop Pre-Delay", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, "", no),
            floatRow ("raindropDecay", "Raindrop Decay", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, "", no),
            floatRow ("raindropLevel", "Raindrop Level", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, "", yes),
            floatRow ("raindropMelody", "Raindrop Melody", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", no),
            floatRow ("raindropEvolve", "Raindrop Evolve", 0.0f, 1.0f, 0.01f, 1.0f, 0.3f, "", no),
            boolRow ("raindropSync", "Raindrop Sync", false, no),
            choiceRow ("raindropScale", "Raindrop Scale", 2, no),
            floatRow ("raindropMix", "Raindrop Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            boolRow ("padOn", "Pad Mode", false, yes),
            boolRow ("padReverse", "Reverse", false, no),
            boolRow ("padLoop", "Freeze", false, no),
            floatRow ("padShimmer", "Shimmer", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            floatRow ("padDecay", "Decay", 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, "", no),
            floatRow ("padDiffusion", "Diffusion", 0.0f, 1.0f, 0.01f, 1.0f, 0.92f, "", no),
            floatRow ("padGrain", "Grain", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            floatRow ("padSize", "Size", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, "", no),
            floatRow ("padLowCut", "Low Cut", 20.0f, 500.0f, 1.0f, 0.5f, 60.0f, "", no),
            floatRow ("padHighCut", "High Cut", 1000.0f, 16000.0f, 1.0f, 0.5f, 10000.0f, "", no),
            floatRow ("padDamping", "Damping", 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, "", no),
            floatRow ("padPreDelay", "Pre-Delay", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", no),
            floatRow ("padBloom", "Bloom", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", no),
            floatRow ("padModRate", "Mod Rate", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            floatRow ("padModDepth", "Mod Depth", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", no),
            choiceRow ("padShimmerInterval", "Shimmer Interval", 0, no),
            floatRow ("padWidth", "Pad Width", 0.0f, 1.0f, 0.01f, 1.0f, 0.75f, "", no),
            floatRow ("padMix", "Pad Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("sympatheticAmount", "Sympathetic Resonance", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("stereoWidth", "Stereo Width", 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, "", yes),
            floatRow ("hammerNoise", "Hammer Noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.21f, "", no),
            floatRow ("velCurveHandleX", "Vel Curve X", 0.0f, 1.0f, 0.001f, 1.0f, 0.63f, "", yes),
            floatRow ("velCurveHandleY", "Vel Curve Y", 0.0f, 1.0f, 0.001f, 1.0f, 0.54f, "", yes),
            floatRow ("keyNoise", "Key Noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.15f, "", yes),
            boolRow ("keyNoiseOn", "Key Noise On", true, yes),
            floatRow ("pedalNoise", "Pedal Noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.66f, "", yes),
            boolRow ("pedalNoiseOn", "Pedal Noise On", true, yes),
            boolRow ("movementOn", "Player Movement", true, yes),
            floatRow ("movementVolume", "Movement Volume", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            choiceRow ("movementIntensity", "Movement Intensity", 1, yes),
            floatRow ("damperNoise", "Damper Noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            boolRow ("damperNoiseOn", "Damper Noise On", true, yes),
            floatRow ("detune", "Detune", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "st", yes),
            floatRow ("stretchTuning", "Stretch Tuning", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("color", "Color", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", yes),
            floatRow ("micPosition", "Mic Position", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", no),
            floatRow ("micCloseGain", "mic close", -60.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB", yes),
            floatRow ("micOverGain", "mic over", -60.0f, 24.0f, 0.1f, 1.0f, -10.0f, "dB", yes),
            floatRow ("micAlign", "mic align", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("micRoomGain", "mic room", -60.0f, 24.0f, 0.1f, 1.0f, -10.0f, "dB", yes),
            floatRow ("ambientNoise", "Ambient Noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            boolRow ("ambientNoiseOn", "Ambient Noise On", true, yes),
            floatRow ("warmthMacro", "Warmth", 0.0f, 1.0f, continuous, 1.0f, 0.0f, "", yes),
            floatRow ("unaCorda", "Una Corda", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            floatRow ("atmosphereMacro", "Atmosphere", 0.0f, 1.0f, continuous, 1.0f, 0.0f, "", no),
            floatRow ("nostalgiaMacro", "Nostalgia", 0.0f, 1.0f, continuous, 1.0f, 0.0f, "", no),
            boolRow ("mpeMode", "MPE Mode", false, yes),
            floatRow ("tapeNoise", "tape noise", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "", yes),
            boolRow ("tapeNoiseOn", "tape noise on", true, yes),
        };
        return rows;
    }

    // The thirteen layer folder names shared by atmosBed and textureSet. They are also compared
    // with layerChoiceNames(), so the loaders and the parameters cannot drift apart.
    const std::vector<std::string> layerNames { "none", "iltarusko", "unohdus", "sade", "usva", "lumi", "jouset",
                                                "slot7", "slot8", "slot9", "slot10", "slot11", "slot12" };

    // Expected labels for each choice, keyed by id and in index order. Every choice row needs an
    // entry, and the map may not hold more entries than there are choice rows.
    const std::map<std::string, std::vector<std::string>>& choiceLabels()
    {
        static const std::map<std::string, std::vector<std::string>> labels {
            { "sampleBank", { "normal", "halfspeed", "vinyl", "slot4" } },
            { "lidPosition", { "Open", "Half", "Closed" } },
            { "atmosBed", layerNames },
            { "textureSet", layerNames },
            { "noiseType", { "vinyl", "tape", "room" } },
            { "delaySync", { "Free", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/2", "1/1" } },
            { "filterMode", { "LPF", "HPF", "BPF" } },
            { "raindropMode", { "Motif", "Particles" } },
            { "raindropScale", { "Chromatic", "Major", "Natural Minor", "Penta Major", "Dorian", "Phrygian", "Lydian",
                                 "Mixolydian", "Harmonic Min", "Melodic Min", "Penta Minor", "Blues", "Whole Tone",
                                 "Dim HW", "Dim WH", "Locrian" } },
            { "padShimmerInterval", { "Octave", "Fifth", "Fourth", "Oct+5th", "Detune", "Dual Oct" } },
            { "movementIntensity", { "low", "mid", "high" } },
        };
        return labels;
    }

    // Converts to std::vector<std::string> so that EXPECT_EQ compares whole lists and prints both
    // of them when they differ.
    std::vector<std::string> toVector (const juce::StringArray& strings)
    {
        std::vector<std::string> out;
        for (const auto& s : strings)
            out.push_back (s.toStdString());
        return out;
    }

    const char* kindName (Kind kind)
    {
        switch (kind)
        {
            case Kind::floating: return "float";
            case Kind::boolean:  return "bool";
            case Kind::choice:   return "choice";
            case Kind::integer:  return "int";
        }
        // Reached only if a value outside the four enumerators is passed. It gives every path a
        // return value.
        return "?";
    }

    // Tries each JUCE class in turn. "other" matches no kindName result, so an unexpected
    // parameter class fails the string comparison.
    const char* kindOf (juce::AudioProcessorParameter* p)
    {
        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)  return "float";
        if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)   return "bool";
        if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr) return "choice";
        if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr)    return "int";
        return "other";
    }

    // gtest builds a fresh fixture for each test, so every test starts from a new processor with
    // its parameters at their defaults.
    class ParameterLayoutTest : public ::testing::Test
    {
    protected:
        // Throws instead of returning null. A mistyped id then fails the test with its name (gtest
        // reports the uncaught exception) rather than dereferencing a null pointer.
        juce::RangedAudioParameter& parameter (const char* id)
        {
            auto* p = processor.parameters.getParameter (id);
            if (p == nullptr)
                throw std::runtime_error (std::string ("no parameter ") + id);
            return *p;
        }

        // Same as parameter(), but the id must also name an AudioParameterFloat, which the
        // snapping test needs for range and get().
        juce::AudioParameterFloat& floatParameter (const char* id)
        {
            auto* p = dynamic_cast<juce::AudioParameterFloat*> (&parameter (id));
            if (p == nullptr)
                throw std::runtime_error (std::string ("not a float parameter: ") + id);
            return *p;
        }

        /** The plain value a host's typed text ends up as. */
        float typed (juce::RangedAudioParameter& p, const juce::String& text)
        {
            // getValueForText gives a normalised value, and convertFrom0to1 maps it back through
            // the range, snapping included. For dynamics, "40" becomes 0.4, then 0.5.
            return p.convertFrom0to1 (p.getValueForText (text));
        }

        // Constructing the processor creates its whole parameter layout, which the tests read
        // through getParameters() and parameters.
        KelvoProcessor processor;
    };

    TEST_F (ParameterLayoutTest, CreatesTheParametersInHostOrderWithExactIdsAndNames)
    {
        const auto& table = layoutTable();
        // The table and the exported constant must both agree with the count the processor
        // actually creates, checked next.
        ASSERT_EQ (table.size(), 114u);
        EXPECT_EQ (kelvoParameterCount, 114);
        // The root type of the parameter state tree.
        EXPECT_EQ (processor.parameters.state.getType().toString(), "Parameters");

        const auto& params = processor.getParameters();
        ASSERT_EQ (params.size(), 114);

        for (int i = 0; i < params.size(); ++i)
        {
            // Host order: the i-th row describes the i-th parameter returned by getParameters().
            const auto& row = table[(size_t) i];
            // One-based position plus id, for example "#1 masterGain", so a failure names the row.
            SCOPED_TRACE (std::string ("#") + std::to_string (i + 1) + " " + row.id);

            // Every layout parameter must be a RangedAudioParameter, since IDs and ranges are read
            // through that class.
            auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterID().toStdString(), row.id);
            EXPECT_EQ (withId->getName (1000).toStdString(), row.name);
            // Each parameter carries version hint 1.
            EXPECT_EQ (withId->getVersionHint(), 1);
            // The parameter's own index must equal its position in the list.
            EXPECT_EQ (withId->getParameterIndex(), i);
            // Looking up the row's id must return this same object, tying the id to its host
            // position.
            EXPECT_EQ (processor.parameters.getParameter (row.id), withId);

            // Nothing in the layout asks the host for special treatment.
            EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
            EXPECT_FALSE (withId->isMetaParameter());
            EXPECT_FALSE (withId->isOrientationInverted());
        }
    }

    TEST_F (ParameterLayoutTest, KindsRangesStepsAndSkewsMatchTheTable)
    {
        const auto& table = layoutTable();
        const auto& params = processor.getParameters();
        ASSERT_EQ (params.size(), (int) table.size());

        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& row = table[i];
            SCOPED_TRACE (row.id);
            auto* p = params[(int) i];
            // ASSERT stops this row on a kind mismatch, before the casts below could give null and
            // be dereferenced.
            ASSERT_STREQ (kindOf (p), kindName (row.kind));

            if (row.kind == Kind::floating)
            {
                // Only float rows have their start, end, step and skew compared. Bool and choice
                // rows have no range check here.
                const auto& range = dynamic_cast<juce::AudioParameterFloat*> (p)->range;
                EXPECT_FLOAT_EQ (range.start, row.start);
                EXPECT_FLOAT_EQ (range.end, row.end);
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                // A near match, because masterGainSkew is a computed value with more digits than
                // the other skews.
                EXPECT_NEAR (range.skew, row.skew, 1.0e-5);
                // Each skew applies from the range start, not mirrored about its centre.
                EXPECT_FALSE (range.symmetricSkew);
            }
            else if (row.kind == Kind::integer)
            {
                auto* ip = dynamic_cast<juce::AudioParameterInt*> (p);
                // The int range is compared in whole numbers after the row's float fields are cast
                // back.
                EXPECT_EQ (ip->getRange().getStart(), (int) row.start);
                EXPECT_EQ (ip->getRange().getEnd(), (int) row.end);
                EXPECT_FLOAT_EQ (ip->getNormalisableRange().interval, 1.0f);
            }
        }
    }

    TEST_F (ParameterLayoutTest, DefaultsLabelsAndAutomationMatchTheTable)
    {
        const auto& table = layoutTable();
        const auto& params = processor.getParameters();
        ASSERT_EQ (params.size(), (int) table.size());

        int notAutomatable = 0;
        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& row = table[i];
            SCOPED_TRACE (row.id);
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
            ASSERT_NE (p, nullptr);

            // The default as the host sees it (normalised), taken back to a plain value through the range.
            const float plainDefault = p->convertFrom0to1 (p->getDefaultValue());
            // Five percent of the step, with a floor for continuous rows. For example,
            // masterGain's 0.1 step allows 0.005, a bool or choice (interval 1) allows 0.05, and
            // warmthMacro (interval 0) allows 1e-5.
            const float tolerance = std::max (row.interval * 0.05f, 1.0e-5f);
            EXPECT_NEAR (plainDefault, row.defaultValue, tolerance);

            // An empty row label means the parameter must show no unit.
            EXPECT_EQ (p->getLabel().toStdString(), row.label);
            EXPECT_EQ (p->isAutomatable(), row.automatable);
            if (! p->isAutomatable())
                ++notAutomatable;
        }
        // The total number of rows marked no; it has to change whenever a row's flag does.
        EXPECT_EQ (notAutomatable, 41);

        // A few defaults read back the way the rest of the instrument reads them.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (parameter ("raindropScale")).choices
                       [juce::roundToInt (parameter ("raindropScale").convertFrom0to1 (parameter ("raindropScale").getDefaultValue()))],
                   "Natural Minor");
        // A bool's normalised default is its plain value: 1 when on by default, 0 when off.
        EXPECT_EQ (parameter ("pedalBankOn").getDefaultValue(), 1.0f);
        EXPECT_EQ (parameter ("compOn").getDefaultValue(), 0.0f);
    }

    TEST_F (ParameterLayoutTest, ChoiceParametersListTheirLabelsInOrder)
    {
        int choicesSeen = 0;
        for (const auto& row : layoutTable())
        {
            // Only choice rows are checked here; their labels come from choiceLabels.
            if (row.kind != Kind::choice)
                continue;
            SCOPED_TRACE (row.id);
            ++choicesSeen;

            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (row.id));
            ASSERT_NE (choice, nullptr);
            // A choice row with no entry in choiceLabels fails here, rather than comparing against
            // nothing.
            const auto expected = choiceLabels().find (row.id);
            ASSERT_NE (expected, choiceLabels().end());
            // Order matters: a label's position is the index the instrument stores and reads.
            EXPECT_EQ (toVector (choice->choices), expected->second);

            // The host shows a choice by its label.
            const int last = (int) expected->second.size() - 1;
            // getText is called through the base class, as a host calls it. Normalised 1 must show
            // the last label and 0 the first.
            auto& asHostSeesIt = static_cast<juce::AudioProcessorParameter&> (*choice);
            EXPECT_EQ (asHostSeesIt.getText (1.0f, 100).toStdString(), expected->second[(size_t) last]);
            EXPECT_EQ (asHostSeesIt.getText (0.0f, 100).toStdString(), expected->second.front());
        }
        // Every choice row found its labels above, so equal counts mean the map holds no labels
        // for an id outside the choice rows.
        EXPECT_EQ (choicesSeen, (int) choiceLabels().size());

        // The layer loaders open folders by these names, so the shared list is published as well.
        EXPECT_EQ (toVector (layerChoiceNames()), layerNames);
    }

    // Dynamics runs from 0 to 1.25 but shows the percentage of that range: plain 1.0 is 1.0 / 1.25
    // = 80 %.
    TEST_F (ParameterLayoutTest, DynamicsShowsAndReadsWholePercentagesOfItsRange)
    {
        EXPECT_EQ (parameterValueToPercent (1.25f, 0), "100");
        EXPECT_EQ (parameterValueToPercent (1.0f, 0), "80");
        EXPECT_EQ (parameterValueToPercent (0.625f, 0), "50");
        EXPECT_EQ (parameterValueToPercent (0.0f, 0), "0");
        // Exact halves round to the even neighbour: 0.03125 is 2.5 %, 0.15625 is 12.5 %.
        EXPECT_EQ (parameterValueToPercent (0.03125f, 0), "2");
        EXPECT_EQ (parameterValueToPercent (0.15625f, 0), "12");
        // The host's length limit does not cut the number short, and no percent sign is added.
        EXPECT_EQ (parameterValueToPercent (1.25f, 2), "100");

        // Text maps back to plain as percent / 100 × 1.25, so "40" becomes 0.5.
        EXPECT_FLOAT_EQ (percentToParameterValue ("40"), 0.5f);
        EXPECT_FLOAT_EQ (percentToParameterValue ("100"), 1.25f);
        // Only the leading number is read, so the trailing percent sign is ignored.
        EXPECT_FLOAT_EQ (percentToParameterValue ("80 %"), 1.0f);
        EXPECT_FLOAT_EQ (percentToParameterValue ("12.5"), 0.15625f);
        // Text with no leading number reads as 0.
        EXPECT_FLOAT_EQ (percentToParameterValue ("loud"), 0.0f);

        // getText takes a normalised value. The default's normalised value maps back to plain 1.0,
        // shown as "80".
        auto& dynamics = parameter ("dynamics");
        EXPECT_EQ (dynamics.getText (dynamics.getDefaultValue(), 100), "80");
        EXPECT_EQ (dynamics.getText (1.0f, 100), "100");
        EXPECT_EQ (dynamics.getText (0.0f, 100), "0");
        // Plain 0.625 is half the range, so it shows as "50".
        EXPECT_EQ (dynamics.getText (dynamics.convertTo0to1 (0.625f), 100), "50");

        const struct { const char* text; float plain; } typedCases[] {
            { "40", 0.5f },
            { "80", 1.0f },
            { "100", 1.25f },
            { "33.6", 0.42f },    // fractional percentages count: 33 would give 0.41
            { "50.4", 0.63f },    // 0.63 after snapping to the 0.01 step
            { "abc", 0.0f },      // no leading number
            { "", 0.0f },
            { "250", 1.25f },     // clamped to the range
            { "-20", 0.0f },
        };
        for (const auto& c : typedCases)
        {
            SCOPED_TRACE (c.text);
            // Typed text goes through the full host path: percent to normalised to plain, with the
            // range's 0.01 snapping and clamping.
            EXPECT_NEAR (typed (dynamics, c.text), c.plain, 1.0e-5f);
        }
    }

    TEST_F (ParameterLayoutTest, TextureTimesShowOneDecimalPlaceAndOtherFloatsFollowTheirStep)
    {
        // Always exactly one decimal, even for a whole number. As with dynamics, the length limit
        // of 2 does not shorten "3.0".
        EXPECT_EQ (valueToOneDecimalText (1.2f, 0), "1.2");
        EXPECT_EQ (valueToOneDecimalText (3.0f, 0), "3.0");
        EXPECT_EQ (valueToOneDecimalText (3.0f, 2), "3.0");

        auto& attack = parameter ("textureAttack");
        EXPECT_EQ (attack.getText (attack.getDefaultValue(), 100), "1.2");
        EXPECT_EQ (attack.getText (1.0f, 100), "3.0");
        // 1.26 is already on the 0.01 grid; only the text rounds it, to "1.3".
        EXPECT_EQ (attack.getText (attack.convertTo0to1 (1.26f), 100), "1.3");
        auto& release = parameter ("textureRelease");
        EXPECT_EQ (release.getText (release.getDefaultValue(), 100), "3.5");
        // Normalised 0 is the range start, 2 seconds.
        EXPECT_EQ (release.getText (0.0f, 100), "2.0");

        // Every other float keeps the plain number text, with as many decimals as its step has
        // (seven for a continuous one).
        for (const auto& row : layoutTable())
        {
            const std::string id = row.id;
            if (row.kind != Kind::floating || id == "dynamics" || id == "textureAttack" || id == "textureRelease")
                continue;
            SCOPED_TRACE (row.id);
            // Decimals follow the step. For example, 0.01 gives 2, 0.001 gives 3, 0.1 gives 1 and
            // 1 gives 0, while a continuous row (step 0) gets 7. max keeps the count from going
            // negative.
            const int decimals = row.interval == 0.0f ? 7
                                                      : std::max (0, (int) std::lround (-std::log10 (row.interval)));
            auto& p = parameter (row.id);
            // The expected text is the row's default formatted with that many decimals, so no unit
            // or rounding change is added.
            EXPECT_EQ (p.getText (p.getDefaultValue(), 100), juce::String (row.defaultValue, decimals));
        }
    }

    TEST_F (ParameterLayoutTest, MasterGainPutsMinusTenDecibelsAtMidTravel)
    {
        auto& gain = parameter ("masterGain");
        // The skew puts plain -10 dB at normalised 0.5, within the tolerance of the computed skew.
        EXPECT_NEAR (gain.convertFrom0to1 (0.5f), -10.0f, 0.05f);
        // The 0.1 step gives the text one decimal, so it shows as "-10.0".
        EXPECT_EQ (gain.getText (0.5f, 100), "-10.0");
        // The skew moves the middle but not the ends: normalised 0 and 1 still give -60 and 6.
        EXPECT_NEAR (gain.convertFrom0to1 (0.0f), -60.0f, 1.0e-4f);
        EXPECT_NEAR (gain.convertFrom0to1 (1.0f), 6.0f, 1.0e-4f);
        EXPECT_NEAR (gain.getNormalisableRange().skew, 2.4966424f, 1.0e-5f);
    }

    TEST_F (ParameterLayoutTest, MacrosAreContinuousAndEveryOtherFloatSnapsToItsStep)
    {
        // A plain value set by the host (normalised, without snapping) is what the parameter then holds.
        const auto setFromHost = [] (juce::AudioParameterFloat& p, float plain)
        {
            // Sets the normalised value, as a host does. The parameter stores it mapped back
            // through the range with snapping, and get() returns that plain value.
            p.setValueNotifyingHost (p.range.convertTo0to1 (plain));
            return p.get();
        };

        // The three macros have step 0, so arbitrary plain values come back unchanged within
        // rounding error.
        for (const char* id : { "warmthMacro", "atmosphereMacro", "nostalgiaMacro" })
        {
            SCOPED_TRACE (id);
            auto& p = floatParameter (id);
            for (float plain : { 0.333f, 0.12345f, 0.987654f })
                EXPECT_NEAR (setFromHost (p, plain), plain, 1.0e-6f);
        }

        // reverbMix has a 0.01 step, so 0.333 snaps to 0.33.
        EXPECT_NEAR (setFromHost (floatParameter ("reverbMix"), 0.333f), 0.33f, 1.0e-6f);

        // Every stepped float: a value 0.3 of a step above a grid point falls back to that grid point.
        for (const auto& row : layoutTable())
        {
            // Continuous rows have no grid to fall back to.
            if (row.kind != Kind::floating || row.interval == 0.0f)
                continue;
            SCOPED_TRACE (row.id);
            // Picks the grid point about 37 % of the way along the range. For masterGain: 66 ×
            // 0.37 / 0.1 = 244.2, so 244 steps, an on-grid value of -35.6 and an off-grid value of
            // -35.57.
            const double steps = std::floor ((row.end - row.start) * 0.37 / row.interval);
            // 0.3 of a step is below half a step, so rounding to the nearest legal value must
            // return the lower grid point, even through a skewed range.
            const float offGrid = (float) (row.start + (steps + 0.3) * row.interval);
            const float onGrid = (float) (row.start + steps * row.interval);
            // The tolerance is 1 % of the step, so landing on the neighbouring grid point fails.
            EXPECT_NEAR (setFromHost (floatParameter (row.id), offGrid), onGrid, row.interval * 0.01f);
        }
    }
}

// Checks that resolving an id once and reading through the handle gives exactly what a lookup by
// id gives each time.
TEST (ParameterLayout, AHandleReadsWhatALookupByIdReads)
{
    // The audio side resolves its parameters once and reads them through handles from then on: every parameter of
    // the layout, at an ordinary value and at NaN (read as its default), and an id that does not exist (the fallback).
    KelvoProcessor p;
    auto& state = p.parameters;
    // The value both read paths return when the id is not in the state.
    constexpr float fallback = -123.0f;

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();

        // A default handle resolves its id once and keeps what it found, and every later read goes
        // through it.
        ParameterAccess::Handle handle;
        handle.resolve (state, id.toRawUTF8(), fallback);
        // Every id in the layout must resolve.
        ASSERT_TRUE (handle.exists()) << id;

        // Both ends of the range, a value between them, and NaN, each set through the host path
        // before reading.
        for (const float normalised : { 0.0f, 0.37f, 1.0f, std::numeric_limits<float>::quiet_NaN() })
        {
            ranged->setValueNotifyingHost (normalised);
            // The lookup by id is the reference, and it must stay finite even after NaN was set.
            const float expected = ParameterAccess::read (state, id.toRawUTF8(), fallback);
            ASSERT_TRUE (std::isfinite (expected)) << id;
            // Exact equality: the handle must return the same value as the lookup, not just a
            // close one.
            EXPECT_EQ (handle.read(), expected) << id << " at " << normalised;
        }
    }

    // An unknown id leaves the handle empty, and reading it returns the fallback, as the lookup by
    // id does.
    ParameterAccess::Handle missing;
    missing.resolve (state, "noSuchParameter", fallback);
    EXPECT_FALSE (missing.exists());
    EXPECT_EQ (missing.read(), fallback);
    EXPECT_EQ (missing.read(), ParameterAccess::read (state, "noSuchParameter", fallback));
}
