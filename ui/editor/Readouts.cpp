/*
 * Implements the readout rules declared beside it as small functions of their inputs. The meter
 * and load steps are called once per editor tick, each turning its previous shown value and a new
 * sample into the next value. The chord path collects held notes into a 128-bit HeldNotes, folds
 * them into a 12-bit pitch-class set, and names that set by rotating it against a table of
 * interval masks, first from the bass and then from each other held pitch class. The tuning path
 * reads a TuningTable's atomics and, when its external source has a master, that source's scale
 * name.
 */
#include "ui/editor/Readouts.h"

#include "processor/MtsEspClient.h"
#include "processor/TuningTable.h"

namespace readouts
{
namespace chordnames
{
    // One table entry: a 12-bit interval set whose bit 0 is the chord's root, matched against a
    // set rotated by chordQualityName, and the suffix written after the root's note name.
    struct ChordRow
    {
        int mask;
        const char* suffix;
    };

    // Searched in order: the richer chords first, so that a ninth is not named as its seventh.
    constexpr std::array<ChordRow, 20> chordRows { {
        { 0x495, "9" },     { 0x895, "maj9" },  { 0x48d, "m9" },    { 0x491, "7" },     { 0x891, "maj7" },
        { 0x489, "m7" },    { 0x889, "mmaj7" }, { 0x249, "dim7" },  { 0x449, "m7b5" },  { 0x291, "6" },
        { 0x289, "m6" },    { 0x95, "add9" },   { 0x8d, "madd9" },  { 0x4a1, "7sus4" }, { 0x91, "" },
        { 0x89, "m" },      { 0x49, "dim" },    { 0x111, "aug" },   { 0x85, "sus2" },   { 0xa1, "sus4" },
    } };

    // The chord readout spells every black key as a flat.
    constexpr std::array<const char*, 12> noteNames { "c", "db", "d", "eb", "e", "f", "gb", "g", "ab", "a", "bb", "b" };

    // Wraps any integer into 0..11 before indexing, so a negative value or a sum past 11 (bass + j
    // in chordText) still names a note: -1 gives "b", 14 gives "d".
    juce::String noteName (int pitchClass) { return noteNames[(size_t) (((pitchClass % 12) + 12) % 12)]; }
}

const juce::String& partSeparator()
{
    // Built once on first use and returned by reference, so every caller shares the same string.
    static const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
    return separator;
}

bool advanceMeter (float& shownLevel, int& holdTicks, float peak, int holdLength) noexcept
{
    const float before = shownLevel;
    // At or above the shown level the peak is taken at once. At rest, a silent input gives 0 >= 0,
    // which keeps the hold topped up without changing the level.
    if (peak >= shownLevel)
    {
        shownLevel = peak;
        holdTicks = holdLength;
    }
    else if (holdTicks > 0)
    {
        --holdTicks;
    }
    else
    {
        // Example: shown 0.5 with the hold run out and peak 0.2 gives 0.44 on this tick, then
        // 0.387, and so on until it drops below meterRestLevel and snaps to 0.
        shownLevel *= meterFallFactor;
        if (shownLevel < meterRestLevel)
            shownLevel = 0.0f;
    }
    // Compares with the level on entry, so a held or resting level returns false.
    return shownLevel != before;
}

float smoothLoad (float previous, float published) noexcept
{
    // Exponential smoothing: previous 0.5 and published 0.1 give 0.1 * 0.2 + 0.5 * 0.8 = 0.42; a
    // negative published value counts as 0.
    return juce::jmax (0.0f, published) * loadSmoothing + previous * (1.0f - loadSmoothing);
}

int loadThousandths (float smoothed) noexcept
{
    if (! (smoothed > 0.0f)) // negative and NaN alike
        return 0;
    // Truncates rather than rounds: 0.4237 gives 423, and 12.0 gives 12000, clamped to 9990.
    return (int) juce::jmin ((float) maxLoadThousandths, smoothed * 1000.0f);
}

std::optional<juce::String> chordQualityName (int pitchClassSet, int root)
{
    const int set = pitchClassSet & 0xfff;
    const int r = ((root % 12) + 12) % 12;
    // Rotates the set right by r within 12 bits so the root lands on bit 0: with root 4, bit 4
    // moves to bit 0 and bits 0..3 wrap to 8..11. With root 0 the left shift by 12 is masked away,
    // leaving the set unchanged.
    const int rotated = ((set << (12 - r)) | (set >> r)) & 0xfff;
    // The first matching row wins, so the table's order decides between rows.
    for (const auto& row : chordnames::chordRows)
        if (row.mask == rotated)
            return juce::String (row.suffix);
    return std::nullopt;
}

bool HeldNotes::contains (int note) const noexcept
{
    if (note < 0 || note > 127)
        return false;
    // Example: note 70 is bit 6 of high; note 5 is bit 5 of low.
    return note < 64 ? ((low >> note) & 1u) != 0 : ((high >> (note - 64)) & 1u) != 0;
}

void HeldNotes::add (int note) noexcept
{
    if (note < 0 || note > 127)
        return;
    if (note < 64)
        low |= (juce::uint64) 1 << note;
    else
        high |= (juce::uint64) 1 << (note - 64);
}

HeldNotes heldNotesOf (const juce::MidiKeyboardState& state)
{
    HeldNotes notes;
    // The mask 0xffff takes every one of the sixteen MIDI channels, and all 128 notes are checked.
    for (int n = 0; n < 128; ++n)
        if (state.isNoteOnForChannels (0xffff, n))
            notes.add (n);
    return notes;
}

juce::String chordText (const HeldNotes& notes)
{
    using chordnames::noteName;

    int pitchClasses = 0, lowest = -1, kept = 0;
    // Walks upwards, so lowest is the first held note, and stops after maxChordNotes held notes:
    // notes above the 24th lowest do not reach the pitch-class set.
    for (int n = 0; n < 128 && kept < maxChordNotes; ++n)
    {
        if (! notes.contains (n))
            continue;
        if (lowest < 0)
            lowest = n;
        pitchClasses |= 1 << (n % 12);
        ++kept;
    }
    if (lowest < 0)
        return {};

    const int bass = lowest % 12;
    int count = 0;
    for (int pc = 0; pc < 12; ++pc)
        count += (pitchClasses >> pc) & 1;

    // Octave numbering puts note 60 at "c4" (60 / 12 - 1). Holding 48 and 60 also gives a single
    // pitch class, named from the lowest as "c3".
    if (count == 1)
        return noteName (bass) + juce::String (lowest / 12 - 1);

    if (count == 2)
    {
        // A pitch class seven semitones above the bass makes a bare fifth: c with g gives "c5".
        // Otherwise the loop below reaches the other set bit and names both, bass first.
        if ((pitchClasses >> ((bass + 7) % 12)) & 1)
            return noteName (bass) + "5";
        for (int j = 1; j < 12; ++j)
            if ((pitchClasses >> ((bass + j) % 12)) & 1)
                return noteName (bass) + partSeparator() + noteName (bass + j);
    }

    // Tries the bass itself as the chord's root before any inversion.
    if (const auto suffix = chordQualityName (pitchClasses, bass))
        return noteName (bass) + *suffix;

    // Tries every other held pitch class as the root, going up from the bass; the first that
    // matches is written over the bass as "root suffix/bass".
    for (int j = 1; j < 12; ++j)
    {
        const int t = (bass + j) % 12;
        if ((pitchClasses >> t) & 1)
            if (const auto suffix = chordQualityName (pitchClasses, t))
                return noteName (t) + *suffix + "/" + noteName (bass);
    }

    // Named by the few lowest pitch classes from the bass up, with an ellipsis when there are more.
    constexpr int namedPitchClasses = 4;
    juce::StringArray names;
    // Takes up to four names going up from the bass and wrapping past b, so the bass is always
    // first.
    for (int j = 0; j < 12 && names.size() < namedPitchClasses; ++j)
        if ((pitchClasses >> ((bass + j) % 12)) & 1)
            names.add (noteName (bass + j));
    auto text = names.joinIntoString (partSeparator());
    if (count > namedPitchClasses)
        text << partSeparator() << juce::String::fromUTF8 ("\xe2\x80\xa6");
    return text;
}

juce::String tuningText (bool followedMaster, const juce::String& masterScaleName, int temperamentType, int root)
{
    // A followed master wins over the table's own temperament; its scale name is shown in lower
    // case.
    if (followedMaster)
        return masterScaleName.isNotEmpty() ? "mts" + partSeparator() + masterScaleName.toLowerCase()
                                            : juce::String ("mts-esp");

    juce::String base;
    // The Scala type is checked first, so it never reads a display name; any other type is clamped
    // into the list, and an empty list leaves the base empty.
    if (temperamentType == scalaTemperamentType)
        base = "scala file";
    else if (const auto names = temperamentDisplayNames(); ! names.isEmpty())
        base = names[juce::jlimit (0, names.size() - 1, temperamentType)];

    // Type 0 shows no root; for every other type the root is clamped to 0..11 before indexing the
    // pitch-class names.
    if (temperamentType == 0)
        return base;
    const auto& roots = pitchClassNames();
    return base + partSeparator() + roots[juce::jlimit (0, 11, root)];
}

juce::String tuningTextOf (const TuningTable& table)
{
    auto* source = table.getExternalSource();
    // A source that has a master but is not an MtsEspClient leaves the scale name empty, which
    // tuningText shows as "mts-esp".
    const bool followedMaster = source != nullptr && source->hasMaster();
    juce::String scaleName;
    if (followedMaster)
        if (auto* client = dynamic_cast<MtsEspClient*> (source))
            scaleName = client->getScaleName();
    return tuningText (followedMaster, scaleName, table.temperamentType.load(), table.root.load());
}
} // namespace readouts
