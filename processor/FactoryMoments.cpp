/*
 * Holds the factory moments as three read-only tables: the ten rows the editor shows (name,
 * description, tier, short text), the parameter values each row sets, and the names of moments
 * from older factory sets. Each accessor builds its data once in a function-local static and hands
 * back a reference that stays valid until the program exits. The rows of table() and of valuesOf
 * share one index, so row i of one belongs to row i of the other. Any reordering or addition has
 * to be made in both tables at once.
 */
#include "processor/FactoryMoments.h"

namespace
{
    // Reads the bytes as UTF-8, so names with non-ASCII letters come out as those letters. A
    // juce::String built from a plain char pointer expects ASCII.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
}

namespace FactoryMoments
{
    // The first four rows are tier 0 and repeat their description as the short text. The last six
    // are tier 1 and carry a shorter text of their own.
    const std::vector<FactoryMoment>& table()
    {
        // Initialisation of this static is thread-safe under C++11. A row's position here is the
        // index that valuesOf takes, so moving a row also moves which values it gets.
        static const std::vector<FactoryMoment> moments {
            { "kelvo", "the grand, honest, all three mics open", 0, "the grand, honest, all three mics open" },
            { "hiljaa", "felt on, close mic, played at a whisper", 0, "felt on, close mic, played at a whisper" },
            { "kirkas", "lid open, bright overheads forward", 0, "lid open, bright overheads forward" },
            { utf8 ("y\xc3\xb6"), "felt + una corda, for after midnight", 0, "felt + una corda, for after midnight" },
            { "usva", "a hazy ambient pad played from the keys, piano muted", 1, "hazy ambient pad" },
            { "sade", "felt piano, soft random notes fall around you like rain", 1, "felt piano with rain notes" },
            { "lumi", "felt piano with una corda, icy notes and a shimmer pad", 1, "felt piano, icy shimmer" },
            { "kajo", "a slow blend of piano tremolo, synth, guitars and rhodes", 1, "tremolo, synth and guitars" },
            { "iltarusko", "the piano at half speed on tape, deep and warm", 1, "half speed tape piano" },
            { "unohdus", "the piano at quarter speed on a crackling old record", 1, "quarter speed vinyl piano" },
        };
        return moments;
    }

    // Each row lists only the parameters a moment changes from the defaults, in the order they are
    // set. Values are plain, in the parameter's own units. For example, valuesOf (0) gives the 15
    // pairs of kelvo, starting with dynamics 0.63 and noiseType 2 (a choice index). It also holds
    // micOverGain -5 (dB) and eleven switches set to 0.
    const std::vector<FactoryMomentValue>& valuesOf (int index)
    {
        // Row order matches table(). Choice values are indices into the parameter's choice list.
        static const std::vector<std::vector<FactoryMomentValue>> values {
            // kelvo
            { { "dynamics", 0.63f }, { "noiseType", 2.0f }, { "micOverGain", -5.0f }, { "micRoomGain", -5.0f },
              { "reverbOn", 0.0f }, { "delayOn", 0.0f }, { "satOn", 0.0f }, { "filterOn", 0.0f }, { "chorusOn", 0.0f },
              { "lofiOn", 0.0f }, { "keyNoiseOn", 0.0f }, { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f },
              { "ambientNoiseOn", 0.0f }, { "tapeNoiseOn", 0.0f } },
            // hiljaa
            { { "feltOn", 1.0f }, { "feltVolume", 0.3f }, { "micOverGain", -30.0f }, { "micRoomGain", -30.0f },
              { "tone", 0.3f }, { "dynamics", 0.71f }, { "keyNoise", 0.2f }, { "pedalNoise", 0.519f },
              { "movementVolume", 0.3f } },
            // kirkas
            { { "lidPosition", 0.0f }, { "tone", 0.7f }, { "micCloseGain", 3.0f }, { "micOverGain", 0.0f },
              { "reverbMix", 0.1f }, { "keyNoise", 0.2f }, { "pedalNoise", 0.695f }, { "movementOn", 0.0f } },
            // yö
            { { "feltOn", 1.0f }, { "feltVolume", 0.5f }, { "keyNoise", 0.3f }, { "unaCorda", 0.7f }, { "tone", 0.3f },
              { "dynamics", 0.63f }, { "reverbMix", 0.2f }, { "pedalNoise", 0.868f }, { "movementVolume", 0.55f } },
            // usva
            { { "textureSet", 4.0f }, { "textureLevel", 1.0f }, { "textureIntensity", 1.0f }, { "feltVolume", 0.3f },
              { "reverbSize", 0.8f }, { "reverbDamping", 0.4f }, { "reverbMix", 0.1f }, { "filterOn", 0.0f },
              { "padOn", 1.0f }, { "padShimmer", 0.35f }, { "padDecay", 0.85f }, { "padSize", 0.7f },
              { "padDamping", 0.19f }, { "padMix", 0.28f }, { "keyNoiseOn", 0.0f }, { "pedalNoise", 0.6f },
              { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f }, { "micCloseGain", -60.0f }, { "micOverGain", -60.0f },
              { "micRoomGain", -60.0f } },
            // sade
            { { "masterGain", 0.0f }, { "feltOn", 1.0f }, { "feltVolume", 0.2f }, { "dynamics", 0.9f },
              { "reverbSize", 0.7f }, { "reverbMix", 0.14f }, { "raindropMode", 1.0f }, { "raindropOn", 1.0f },
              { "raindropRate", 0.0f }, { "raindropDensity", 0.35f }, { "raindropSpread", 0.5f },
              { "raindropHumanize", 0.25f }, { "raindropPreDelay", 0.93f }, { "raindropDecay", 0.5f },
              { "raindropLevel", 0.76f }, { "raindropEvolve", 0.1f }, { "raindropScale", 0.0f }, { "raindropMix", 0.85f },
              { "stereoWidth", 0.6f }, { "keyNoise", 0.1f }, { "pedalNoise", 0.6f }, { "pedalNoiseOn", 0.0f },
              { "movementOn", 0.0f }, { "micOverGain", -28.6f }, { "micRoomGain", -30.0f }, { "pedalBankOn", 0.0f } },
            // lumi
            { { "tone", 0.6f }, { "feltOn", 1.0f }, { "feltVolume", 0.25f }, { "dynamics", 0.85f }, { "reverbSize", 0.9f },
              { "reverbDamping", 0.18f }, { "reverbMix", 0.3f }, { "raindropMode", 1.0f }, { "raindropOn", 1.0f },
              { "raindropRate", 0.0f }, { "raindropDensity", 0.28f }, { "raindropSpread", 1.0f },
              { "raindropHumanize", 0.3f }, { "raindropPreDelay", 0.93f }, { "raindropDecay", 0.88f },
              { "raindropLevel", 0.75f }, { "raindropEvolve", 0.1f }, { "raindropScale", 0.0f }, { "raindropMix", 0.68f },
              { "padOn", 1.0f }, { "padShimmer", 0.42f }, { "padDecay", 0.92f }, { "padSize", 0.85f },
              { "padLowCut", 120.0f }, { "padDamping", 0.12f }, { "padModRate", 0.25f }, { "padModDepth", 0.25f },
              { "padWidth", 1.0f }, { "padMix", 0.38f }, { "stereoWidth", 0.8f }, { "keyNoise", 0.05f },
              { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f }, { "micOverGain", -5.0f }, { "micRoomGain", -5.0f },
              { "unaCorda", 1.0f } },
            // kajo
            { { "textureSet", 6.0f }, { "textureLevel", 1.0f }, { "reverbMix", 0.35f }, { "hammerNoise", 0.0f },
              { "keyNoiseOn", 0.0f }, { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f }, { "micCloseGain", -60.0f },
              { "micOverGain", -60.0f }, { "micRoomGain", -60.0f } },
            // iltarusko
            { { "sampleBank", 1.0f }, { "masterGain", -3.0f }, { "textureLevel", 0.8f }, { "textureIntensity", 1.0f },
              { "feltVolume", 0.5f }, { "dynamics", 0.7f }, { "delayFeedback", 0.38f }, { "delaySync", 2.0f },
              { "satDrive", 0.1f }, { "chorusRate", 0.25f }, { "padShimmer", 0.45f }, { "padDecay", 0.82f },
              { "padGrain", 0.72f }, { "padSize", 0.8f }, { "padLowCut", 150.0f }, { "padHighCut", 6500.0f },
              { "padDamping", 0.35f }, { "padBloom", 0.55f }, { "padModRate", 0.35f }, { "padModDepth", 0.45f },
              { "padShimmerInterval", 4.0f }, { "padWidth", 0.85f }, { "padMix", 0.3f }, { "keyNoiseOn", 0.0f },
              { "pedalNoise", 0.6f }, { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f }, { "micOverGain", -60.0f },
              { "micRoomGain", -60.0f }, { "warmthMacro", 0.15f } },
            // unohdus
            { { "sampleBank", 2.0f }, { "noiseFollow", 1.0f }, { "feltVolume", 0.5f }, { "noiseType", 0.0f },
              { "lofiHiss", 0.1118f }, { "keyNoiseOn", 0.0f }, { "pedalNoiseOn", 0.0f }, { "movementOn", 0.0f },
              { "micOverGain", -60.0f }, { "micRoomGain", -60.0f } },
        };
        // Static, so the reference returned for a bad index outlives the call. A local or
        // temporary empty vector would leave the caller holding a dangling reference.
        static const std::vector<FactoryMomentValue> none;
        // The check passes only for 0 <= index < 10. For example, -1 or 10 both return the empty
        // none, and 3 returns the fourth row. The cast to size_t is made only after the check, so
        // a negative index is never converted.
        return juce::isPositiveAndBelow (index, (int) values.size()) ? values[(size_t) index] : none;
    }

    // The eleven names are kept in the order their files are retired, and that order is part of
    // the contract the header states. Nothing here checks them against table(), so a name listed
    // both here and in table() would not be caught.
    const juce::StringArray& retiredNames()
    {
        // Two of the names contain non-ASCII letters and so pass through utf8 like the fourth row
        // of table(). The rest are plain ASCII and go straight to the StringArray.
        static const juce::StringArray names { "muisto", "uni", "kaipuu", utf8 ("h\xc3\xa4m\xc3\xa4r\xc3\xa4"), "huone",
                                               "istunto", utf8 ("iltap\xc3\xa4iv\xc3\xa4"), "kaiku", "hehku", "varjo", "valo" };
        return names;
    }
}
