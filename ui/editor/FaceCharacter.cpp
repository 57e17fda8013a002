/*
 * Builds the constant character records once and finds them by face moment name. Each make
 * function starts from CharacterRecord's defaults and overrides only the fields that differ. The
 * records go into a lazily built static table whose named array uses the same order as
 * namedCharacterRecords. Any name that does not match falls back to the default record. Returned
 * references point into that static table, so callers can keep them and compare them by address.
 */
#include "ui/editor/FaceCharacter.h"

namespace facecharacter_detail
{
    using Entry = CharacterRecord::SliderEntry;

    // Entries several records share, written once.
    constexpr Entry rise { "rise", "textureAttack", nullptr, nullptr, true,
                           "attack time: how long a note takes to reach full volume" };
    // Like rise, fade is always on and has no on-parameter. Entry fields run: label, parameter id,
    // on-parameter id, mode parameter id, alwaysOn, tooltip.
    constexpr Entry fade { "fade", "textureRelease", nullptr, nullptr, true,
                           "release time: how long the sound continues after you release the key" };
    // feltShort has an on-parameter and alwaysOn false, so its slider carries an on/off dot.
    constexpr Entry feltShort { "felt", "feltVolume", "feltOn", nullptr, false,
                                "felt layer volume: softer, muted tone. the dot turns it off" };

    CharacterRecord makeKajo()
    {
        // A slider's position in the array is its layout slot: row one left and right, then row
        // two left and right. The trailing Entry {} has a null label and leaves slot 3 empty.
        CharacterRecord r;
        r.dimBlend = true;
        // All three faders are off. With dimBlend set, FaceView also stops the dust and weakens
        // the warm glow.
        r.faderStates = { 2, 2, 2 };
        r.toneEnabled = r.dynamicsEnabled = false;
        r.title = "first light";
        r.sliders = { Entry { "light", "textureLevel", nullptr, nullptr, true, "texture volume" }, rise, fade, Entry {} };
        return r;
    }

    CharacterRecord makeUsva()
    {
        CharacterRecord r;
        r.dimBlend = true;
        // Unlike kajo, the faders here are dimmed rather than off.
        r.faderStates = { 1, 1, 1 };
        r.caption = "the mics are yours, bring the piano into the mist";
        r.toneEnabled = r.dynamicsEnabled = false;
        r.title = "mist";
        r.sliders = { Entry { "mist", "textureLevel", nullptr, nullptr, true, "texture volume" }, rise, fade, Entry {} };
        return r;
    }

    CharacterRecord makeSade()
    {
        CharacterRecord r;
        r.title = "rain, the companion";
        r.sliders = { Entry { "rain", "raindropDensity", "raindropOn", nullptr, false,
                              "how often extra raindrop notes play. the dot turns them off" },
                      Entry { "patter", "raindropLevel", nullptr, nullptr, true, "volume of the raindrop notes" },
                      feltShort,
                      Entry { "keys", "keyNoise", "keyNoiseOn", nullptr, false,
                              "key and hammer noise volume. the dot turns it off" } };
        return r;
    }

    CharacterRecord makeLumi()
    {
        CharacterRecord r;
        r.title = "winter";
        r.sliders = { Entry { "rain", "raindropDensity", "raindropOn", nullptr, false,
                              "how often extra sparse notes play. the dot turns them off" },
                      Entry { "shimmer", "padMix", "padOn", nullptr, false, "shimmer pad volume. the dot turns it off" },
                      Entry { "una corda", "unaCorda", nullptr, nullptr, false,
                              "soft pedal amount: softer, thinner tone. the dot toggles it" },
                      feltShort };
        return r;
    }

    CharacterRecord makeIltarusko()
    {
        CharacterRecord r;
        // The close microphone stays normal; overhead and room are off.
        r.faderStates = { 0, 2, 2 };
        r.caption = "the print carries one microphone";
        r.captionAlpha = 0.3f;
        r.title = "tape";
        r.sliders = { Entry { "warmth", "warmthMacro", nullptr, nullptr, true,
                              "tape saturation: compresses and thickens loud notes" },
                      Entry {}, Entry {}, Entry {} };
        return r;
    }

    CharacterRecord makeUnohdus()
    {
        CharacterRecord r;
        r.faderStates = { 0, 2, 2 };
        // This record has no caption, so its captionAlpha is never seen: FaceView draws the
        // caption only when one is set.
        r.captionAlpha = 0.3f;
        r.title = "the record";
        r.noiseLabelAlpha = 0.55f;
        r.sliders = { Entry { "surface", "lofiHiss", nullptr, nullptr, true, "vinyl noise volume" },
                      Entry { "follow", "noiseFollow", nullptr, nullptr, true,
                              "lowers the vinyl noise when you are not playing. at 100 the noise almost disappears "
                              "between notes" },
                      Entry { "wear", "lofiAmount", nullptr, nullptr, true, "amount of vinyl clicks and crackle" },
                      Entry {} };
        return r;
    }

    CharacterRecord makeDefault()
    {
        CharacterRecord r;
        r.title = "piano noise";
        // The default record fills all four slots, and only the pianist slider passes a mode
        // parameter.
        r.sliders = { Entry { "pedal", "pedalNoise", "pedalNoiseOn", nullptr, false,
                              "the sustain pedal's own noise: the dampers lifting and landing" },
                      Entry { "keys", "keyNoise", "keyNoiseOn", nullptr, false,
                              "key and hammer mechanics - the instrument's own handling noise under your fingers" },
                      Entry { "pianist", "movementVolume", "movementOn", "movementIntensity", false,
                              "the player: breath, clothing, the bench. how much of the human is in the take" },
                      Entry { "felt", "feltVolume", "feltOn", nullptr, false,
                              "felt over the strings - the muted, intimate voice (the dot turns the layer off "
                              "entirely)" } };
        return r;
    }

    // The named records sit in one array so characterRecordFor can index it by the position it
    // found in the names list.
    struct Table
    {
        std::array<CharacterRecord, 6> named { makeKajo(), makeUsva(), makeSade(), makeLumi(), makeIltarusko(),
                                               makeUnohdus() };
        CharacterRecord fallback = makeDefault();
    };

    const Table& table()
    {
        static const Table t; // built once; a function-local static is safe to first use from any thread
        return t;
    }
}

const std::array<const char*, 6>& namedCharacterRecords()
{
    // This order must stay in step with Table::named: index i in one means record i in the other.
    static constexpr std::array<const char*, 6> names { "kajo", "usva", "sade", "lumi", "iltarusko", "unohdus" };
    return names;
}

const CharacterRecord& defaultCharacterRecord()
{
    return facecharacter_detail::table().fallback;
}

const CharacterRecord& characterRecordFor (const juce::String& faceMomentName)
{
    const auto& names = namedCharacterRecords();
    // A linear, exact comparison, so case and spacing must match. The first match wins.
    for (size_t i = 0; i < names.size(); ++i)
        if (faceMomentName == names[i])
            return facecharacter_detail::table().named[i];
    // Any other name, including an empty one, gets the default record.
    return defaultCharacterRecord();
}
