/*
 * Builds the instrument's complete parameter layout, along with the text converters and the shared
 * list of layer names that some parameters use. Every float parameter is made through makeFloat,
 * which wraps the parameter's text parser so that text giving a non-finite number sets that
 * parameter's default. createParameterLayout adds all parameters in a fixed order, and that order
 * becomes the order of the processor's parameter list. In debug builds it checks the total against
 * kelvoParameterCount. ParameterHost builds its state from this same function, so tools and tests
 * see exactly the instrument's layout.
 */
#include "processor/KelvoProcessor.h"
#include "processor/ParameterLayout.h"

// Shows the dynamics value, whose range is 0..1.25, as a whole percent of that maximum. For
// example, 1.0 becomes 1.0 / 1.25 = 0.8, which times 100 gives "80", and 1.25 gives "100". The
// maximum-length argument is ignored.
juce::String parameterValueToPercent (float value, int)
{
    float q = value / 1.25f;
    q = q * 100.0f;
    // Rounds to the nearest integer, so a small value like 0.01 gives 0.8 and shows as "1".
    return juce::String (juce::roundToInt (q));
}

// Inverse of parameterValueToPercent: "80" gives 80 / 100 * 1.25 = 1.0. Nothing is clamped here,
// so "120" returns 1.5 and leaves limiting to the parameter's range.
float percentToParameterValue (const juce::String& text)
{
    // If the text parses to NaN, the NaN survives the arithmetic below; the wrapper that makeFloat
    // adds then replaces it with the dynamics default of 1.0.
    const float p = (float) text.getDoubleValue();
    return p / 100.0f * 1.25f;
}

// One decimal place without scientific notation, used for the texture envelope times, so 3.5 shows
// as "3.5". The maximum-length argument is ignored, and the unit comes from the parameter's "s"
// label.
juce::String valueToOneDecimalText (float value, int)
{
    return juce::String (value, 1, false);
}

// Built once on the first call and shared afterwards. atmosBed and textureSet both take this list
// as their choices, so each stores an index into it. Reordering or inserting names changes which
// name an index already in use stands for.
const juce::StringArray& layerChoiceNames()
{
    // Also the folder names of the atmosphere beds and texture sets; index 0 means no layer.
    static const juce::StringArray names { "none", "iltarusko", "unohdus", "sade", "usva", "lumi", "jouset",
                                            "slot7", "slot8", "slot9", "slot10", "slot11", "slot12" };
    return names;
}

namespace
{
    /** Text that is not a finite number ("nan", "inf", or a number beyond the float range, which JUCE's parsing
        lets through) gives the parameter's default, so that neither typing nor a host can set such a value. */
    juce::AudioParameterFloatAttributes withFiniteTextValues (const juce::AudioParameterFloatAttributes& attributes,
                                                              float defaultValue)
    {
        // A caller-supplied parser, such as percentToParameterValue for dynamics, is kept as it
        // is, and only its result is checked.
        std::function<float (const juce::String&)> textToValue = attributes.getValueFromStringFunction();
        // Without a caller-supplied parser, plain float parsing stands in, so every float
        // parameter gets the finiteness check, not only those with custom text.
        if (textToValue == nullptr)
            textToValue = [] (const juce::String& text) { return text.getFloatValue(); }; // JUCE's own
        // The lambda captures copies of the parser and the default, so it does not depend on the
        // attributes object passed in staying alive.
        return attributes.withValueFromStringFunction ([textToValue, defaultValue] (const juce::String& text)
        {
            const float value = textToValue (text);
            // For example, typing "nan" into Tone sets 0.5, its default. A finite number outside
            // the range passes through here unchanged.
            return std::isfinite (value) ? value : defaultValue;
        });
    }

    // Every float parameter in the layout is created through this overload, which is where the
    // finite-text wrapper is attached. The default passed here is also the wrapper's fallback, so
    // the parameter's default and the fallback for bad text can never differ.
    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::ParameterID& id, const juce::String& name,
                                                          juce::NormalisableRange<float> range, float defaultValue,
                                                          const juce::AudioParameterFloatAttributes& attributes = {})
    {
        return std::make_unique<juce::AudioParameterFloat> (id, name, range, defaultValue,
                                                            withFiniteTextValues (attributes, defaultValue));
    }

    /** JUCE's (minimum, maximum, default) form: a step of 0.01, no skew. */
    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::ParameterID& id, const juce::String& name,
                                                          float minimum, float maximum, float defaultValue)
    {
        // Used only by tapeNoise: (0, 1, 0) becomes a 0..1 range snapped to steps of 0.01 with a
        // skew of 1, the same shape that other 0..1 parameters spell out in full.
        return makeFloat (id, name, juce::NormalisableRange<float> (minimum, maximum, 0.01f), defaultValue);
    }
}

// Makes a fresh set of parameter objects on each call. The order of the add calls below is the
// order of the processor's parameters, so inserting one in the middle shifts the index of every
// parameter after it. Every id carries version 1.
juce::AudioProcessorValueTreeState::ParameterLayout KelvoProcessor::createParameterLayout()
{
    // -10 dB at mid travel of the -60..6 dB range.
    const float masterGainSkew = std::log (0.5f) / std::log (50.0f / 66.0f);

    // Each choice parameter stores an index into its list, so the order of a list fixes what a
    // stored index means. The integer defaults below are such indexes: noiseType 1 is "tape",
    // raindropScale 2 is "Natural Minor", and movementIntensity 1 is "mid".
    const juce::StringArray sampleBankChoices { "normal", "halfspeed", "vinyl", "slot4" };
    const juce::StringArray lidChoices { "Open", "Half", "Closed" };
    // Binding a reference is enough here, because layerChoiceNames returns a list that lives for
    // the rest of the program.
    const juce::StringArray& layerChoices = layerChoiceNames();
    const juce::StringArray noiseTypeChoices { "vinyl", "tape", "room" };
    const juce::StringArray delaySyncChoices { "Free", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/2", "1/1" };
    const juce::StringArray filterModeChoices { "LPF", "HPF", "BPF" };
    const juce::StringArray raindropModeChoices { "Motif", "Particles" };
    const juce::StringArray raindropScaleChoices { "Chromatic", "Major", "Natural Minor", "Penta Major", "Dorian", "Phrygian",
                                                   "Lydian", "Mixolydian", "Harmonic Min", "Melodic Min", "Penta Minor",
                                                   "Blues", "Whole Tone", "Dim HW", "Dim WH", "Locrian" };
    const juce::StringArray shimmerIntervalChoices { "Octave", "Fifth", "Fourth", "Oct+5th", "Detune", "Dual Oct" };
    const juce::StringArray movementIntensityChoices { "low", "mid", "high" };

    // Reserved to the expected count, which the assertion at the end checks against the count
    // actually added.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.reserve (kelvoParameterCount);
    // A generic lambda, so that each concrete parameter type can be moved into the vector of
    // base-class pointers without a cast.
    auto add = [&params] (auto p) { params.push_back (std::move (p)); };

    // masterGainSkew is log 0.5 / log (50/66), about 2.5. The range proportion of -10 dB is (-10 +
    // 60) / 66 = 50/66, and JUCE raises the proportion to the skew, giving (50/66)^2.5 ≈ 0.5. The
    // default is 0 dB, with steps of 0.1 dB.
    add (makeFloat (juce::ParameterID { "masterGain", 1 }, "Master Gain", juce::NormalisableRange<float> (-60.0f, 6.0f, 0.1f, masterGainSkew), 0.0f));
    // Parameters built with withAutomatable (false) are reported to the host as not automatable.
    // The rest, such as Lid and Felt, keep JUCE's default of being automatable.
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "pedalBankOn", 1 }, "Pedal Bank", true, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "sampleBank", 1 }, "Sample Bank", sampleBankChoices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "noiseFollow", 1 }, "Noise Follow", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "tone", 1 }, "Tone", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    // A skew of 0.4 gives more travel to short times: mid travel is 0.001 + 1.999 × 0.5^(1/0.4) ≈
    // 0.354 s. Decay and release use the same skew.
    add (makeFloat (juce::ParameterID { "attack", 1 }, "Attack", juce::NormalisableRange<float> (0.001f, 2.0f, 0.001f, 0.4f), 0.015f));
    add (makeFloat (juce::ParameterID { "decay", 1 }, "Decay", juce::NormalisableRange<float> (0.01f, 5.0f, 0.01f, 0.4f), 0.5f));
    add (makeFloat (juce::ParameterID { "sustain", 1 }, "Sustain", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.6f));
    add (makeFloat (juce::ParameterID { "release", 1 }, "Release", juce::NormalisableRange<float> (0.01f, 5.0f, 0.01f, 0.4f), 0.4f));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "lidPosition", 1 }, "Lid", lidChoices, 0));
    // atmosBed and textureSet both default to index 0, "none", so neither layer is selected until
    // the user chooses one.
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "atmosBed", 1 }, "Atmosphere Bed", layerChoices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "atmosLevel", 1 }, "Atmosphere Level", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "textureSet", 1 }, "Texture Set", layerChoices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "textureLevel", 1 }, "Texture Level", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "textureIntensity", 1 }, "Texture Intensity", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.7f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    // Texture attack and release use a skew of 0.5 and show seconds with one decimal through
    // valueToOneDecimalText. Mid travel of attack is 0.3 + 2.7 × 0.25, close to 0.975 s.
    add (makeFloat (juce::ParameterID { "textureAttack", 1 }, "Texture Attack", juce::NormalisableRange<float> (0.3f, 3.0f, 0.01f, 0.5f), 1.2f, juce::AudioParameterFloatAttributes().withLabel ("s").withStringFromValueFunction (valueToOneDecimalText)));
    add (makeFloat (juce::ParameterID { "textureRelease", 1 }, "Texture Release", juce::NormalisableRange<float> (2.0f, 6.0f, 0.01f, 0.5f), 3.5f, juce::AudioParameterFloatAttributes().withLabel ("s").withStringFromValueFunction (valueToOneDecimalText)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "feltOn", 1 }, "Felt", false));
    add (makeFloat (juce::ParameterID { "feltVolume", 1 }, "Felt Volume", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.6f));
    // Dynamics goes past 1 up to 1.25. Its text functions show and read the value as a percent of
    // 1.25, so the default of 1.0 displays as "80". makeFloat still wraps the supplied parser with
    // the finiteness check.
    add (makeFloat (juce::ParameterID { "dynamics", 1 }, "Dynamics", juce::NormalisableRange<float> (0.0f, 1.25f, 0.01f, 1.0f), 1.0f, juce::AudioParameterFloatAttributes().withStringFromValueFunction (parameterValueToPercent).withValueFromStringFunction (percentToParameterValue)));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "noiseType", 1 }, "Noise Type", noiseTypeChoices, 1));
    add (makeFloat (juce::ParameterID { "reverbSize", 1 }, "Reverb Size", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "reverbDamping", 1 }, "Reverb Damping", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "reverbMix", 1 }, "Reverb Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "delayTime", 1 }, "Delay Time", juce::NormalisableRange<float> (0.01f, 1.0f, 0.001f, 1.0f), 0.3f));
    add (makeFloat (juce::ParameterID { "delayFeedback", 1 }, "Delay Feedback", juce::NormalisableRange<float> (0.0f, 0.95f, 0.01f, 1.0f), 0.3f));
    add (makeFloat (juce::ParameterID { "delayMix", 1 }, "Delay Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "delaySync", 1 }, "Delay Sync", delaySyncChoices, 0));
    add (makeFloat (juce::ParameterID { "satDrive", 1 }, "Saturation Drive", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "satMix", 1 }, "Saturation Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    // A skew of 0.3 puts mid travel of the cutoff near 2 kHz: 20 + 19980 × 0.5^(1/0.3) ≈ 2002 Hz.
    // The default of 20000 Hz is the top of the range.
    add (makeFloat (juce::ParameterID { "filterCutoff", 1 }, "Filter Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f, 1.0f, 0.3f), 20000.0f, juce::AudioParameterFloatAttributes().withLabel ("Hz")));
    add (makeFloat (juce::ParameterID { "filterReso", 1 }, "Filter Resonance", juce::NormalisableRange<float> (0.1f, 0.95f, 0.01f, 1.0f), 0.7f));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "filterMode", 1 }, "Filter Mode", filterModeChoices, 0));
    add (makeFloat (juce::ParameterID { "chorusRate", 1 }, "Chorus Rate", juce::NormalisableRange<float> (0.1f, 5.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "chorusMix", 1 }, "Chorus Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "lofiAmount", 1 }, "Lo-Fi Amount", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "lofiHiss", 1 }, "Lo-Fi Hiss", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "compThreshold", 1 }, "Comp Threshold", juce::NormalisableRange<float> (-40.0f, 0.0f, 0.1f, 1.0f), -12.0f));
    // A skew of 0.5 puts mid travel of the ratio at 1 + 19 × 0.25 = 5.75.
    add (makeFloat (juce::ParameterID { "compRatio", 1 }, "Comp Ratio", juce::NormalisableRange<float> (1.0f, 20.0f, 0.1f, 0.5f), 2.0f));
    add (makeFloat (juce::ParameterID { "compAttack", 1 }, "Comp Attack", juce::NormalisableRange<float> (0.1f, 100.0f, 0.1f, 0.4f), 10.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "compRelease", 1 }, "Comp Release", juce::NormalisableRange<float> (10.0f, 1000.0f, 1.0f, 0.4f), 200.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "compMix", 1 }, "Comp Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    // The effect switches from reverbOn to lofiOn default to on and compOn defaults to off. The
    // matching mix and amount parameters above mostly default to 0.
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "reverbOn", 1 }, "Reverb On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "delayOn", 1 }, "Delay On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "satOn", 1 }, "Saturation On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "filterOn", 1 }, "Filter On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "chorusOn", 1 }, "Chorus On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "lofiOn", 1 }, "Lo-Fi On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "compOn", 1 }, "Compressor On", false));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "raindropMode", 1 }, "Raindrop Mode", raindropModeChoices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "raindropOn", 1 }, "Raindrop On", false));
    add (makeFloat (juce::ParameterID { "raindropRate", 1 }, "Raindrop Rate", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropDensity", 1 }, "Raindrop Density", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "raindropSpread", 1 }, "Raindrop Spread", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.3f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropHumanize", 1 }, "Raindrop Humanize", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.4f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "raindropLatch", 1 }, "Raindrop Latch", false, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    // raindropSeed is the only integer parameter in the layout: whole numbers 0..9999, default 0.
    add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "raindropSeed", 1 }, "Raindrop Seed", 0, 9999, 0, juce::AudioParameterIntAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropPreDelay", 1 }, "Raindrop Pre-Delay", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.35f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropDecay", 1 }, "Raindrop Decay", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 1.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropLevel", 1 }, "Raindrop Level", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    add (makeFloat (juce::ParameterID { "raindropMelody", 1 }, "Raindrop Melody", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropEvolve", 1 }, "Raindrop Evolve", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.3f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "raindropSync", 1 }, "Raindrop Sync", false, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "raindropScale", 1 }, "Raindrop Scale", raindropScaleChoices, 2, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "raindropMix", 1 }, "Raindrop Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "padOn", 1 }, "Pad Mode", false));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "padReverse", 1 }, "Reverse", false, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "padLoop", 1 }, "Freeze", false, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padShimmer", 1 }, "Shimmer", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    // padDecay shares the display name "Decay" with the envelope's decay parameter. Lookups go by
    // id, and only ids must differ.
    add (makeFloat (juce::ParameterID { "padDecay", 1 }, "Decay", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.7f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padDiffusion", 1 }, "Diffusion", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.92f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padGrain", 1 }, "Grain", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padSize", 1 }, "Size", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.6f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    // With a skew of 0.5, mid travel is 20 + 480 × 0.25 = 140 Hz for the low cut and 1000 + 15000
    // × 0.25 = 4750 Hz for the high cut.
    add (makeFloat (juce::ParameterID { "padLowCut", 1 }, "Low Cut", juce::NormalisableRange<float> (20.0f, 500.0f, 1.0f, 0.5f), 60.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padHighCut", 1 }, "High Cut", juce::NormalisableRange<float> (1000.0f, 16000.0f, 1.0f, 0.5f), 10000.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padDamping", 1 }, "Damping", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.2f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padPreDelay", 1 }, "Pre-Delay", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padBloom", 1 }, "Bloom", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padModRate", 1 }, "Mod Rate", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padModDepth", 1 }, "Mod Depth", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "padShimmerInterval", 1 }, "Shimmer Interval", shimmerIntervalChoices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padWidth", 1 }, "Pad Width", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.75f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "padMix", 1 }, "Pad Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "sympatheticAmount", 1 }, "Sympathetic Resonance", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "stereoWidth", 1 }, "Stereo Width", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.4f));
    add (makeFloat (juce::ParameterID { "hammerNoise", 1 }, "Hammer Noise", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.21f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    // The two velocity-curve coordinates use steps of 0.001 rather than 0.01, so a dragged handle
    // can be placed more finely.
    add (makeFloat (juce::ParameterID { "velCurveHandleX", 1 }, "Vel Curve X", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f), 0.63f));
    add (makeFloat (juce::ParameterID { "velCurveHandleY", 1 }, "Vel Curve Y", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f), 0.54f));
    add (makeFloat (juce::ParameterID { "keyNoise", 1 }, "Key Noise", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.15f));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "keyNoiseOn", 1 }, "Key Noise On", true));
    add (makeFloat (juce::ParameterID { "pedalNoise", 1 }, "Pedal Noise", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.66f));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "pedalNoiseOn", 1 }, "Pedal Noise On", true));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "movementOn", 1 }, "Player Movement", true));
    add (makeFloat (juce::ParameterID { "movementVolume", 1 }, "Movement Volume", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "movementIntensity", 1 }, "Movement Intensity", movementIntensityChoices, 1));
    add (makeFloat (juce::ParameterID { "damperNoise", 1 }, "Damper Noise", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "damperNoiseOn", 1 }, "Damper Noise On", true));
    // Detune runs linearly over ±12 semitones, labelled "st", with a default of 0.
    add (makeFloat (juce::ParameterID { "detune", 1 }, "Detune", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.01f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withLabel ("st")));
    add (makeFloat (juce::ParameterID { "stretchTuning", 1 }, "Stretch Tuning", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "color", 1 }, "Color", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    add (makeFloat (juce::ParameterID { "micPosition", 1 }, "Mic Position", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    // The three mic gains share a linear -60..24 dB range. Close defaults to 0 dB, while over and
    // room default to -10 dB.
    add (makeFloat (juce::ParameterID { "micCloseGain", 1 }, "mic close", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withLabel ("dB")));
    add (makeFloat (juce::ParameterID { "micOverGain", 1 }, "mic over", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f, 1.0f), -10.0f, juce::AudioParameterFloatAttributes().withLabel ("dB")));
    add (makeFloat (juce::ParameterID { "micAlign", 1 }, "mic align", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "micRoomGain", 1 }, "mic room", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f, 1.0f), -10.0f, juce::AudioParameterFloatAttributes().withLabel ("dB")));
    add (makeFloat (juce::ParameterID { "ambientNoise", 1 }, "Ambient Noise", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "ambientNoiseOn", 1 }, "Ambient Noise On", true));
    // An interval of 0 leaves the three macros unsnapped, so any value in 0..1 is kept as set,
    // unlike the 0.01 steps elsewhere.
    add (makeFloat (juce::ParameterID { "warmthMacro", 1 }, "Warmth", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "unaCorda", 1 }, "Una Corda", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    add (makeFloat (juce::ParameterID { "atmosphereMacro", 1 }, "Atmosphere", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (makeFloat (juce::ParameterID { "nostalgiaMacro", 1 }, "Nostalgia", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f), 0.0f, juce::AudioParameterFloatAttributes().withAutomatable (false)));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mpeMode", 1 }, "MPE Mode", false));
    // Uses the short makeFloat overload, giving a 0..1 range in steps of 0.01 with a default of 0.
    add (makeFloat (juce::ParameterID { "tapeNoise", 1 }, "tape noise", 0.0f, 1.0f, 0.0f));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "tapeNoiseOn", 1 }, "tape noise on", true));

    // Only debug builds check this. Adding or removing a parameter without updating
    // kelvoParameterCount trips this assertion; release builds skip it, and the reserve above is
    // then just a size hint.
    jassert (params.size() == (size_t) kelvoParameterCount);
    // Ownership of every parameter moves from the vector into the returned layout.
    return { params.begin(), params.end() };
}
