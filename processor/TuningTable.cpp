/*
 * Keeps a pitch offset in cents and its frequency ratio for each of the 128 MIDI notes. The
 * offsets come from a fixed twelve-entry pitch-class table, from a Scala file folded onto pitch
 * classes, or from notes restored out of the session state. Every write goes through storeNote,
 * which clamps the offset and precomputes the ratio, so ratioForNote only loads atomics and
 * prefers an external source while it reports a master. setTemperament picks the build from the
 * stored type, and setRoot rebuilds that type on the new root. The name and the Scala path share
 * one spin lock.
 */
#include "processor/TuningTable.h"
#include "processor/ScalaFile.h"
#include <cmath>

// Lock-free atomics let the relaxed loads below stay free of locks; a platform without them fails
// to build instead.
static_assert (std::atomic<float>::is_always_lock_free, "the audio thread reads tuning values without a lock");
static_assert (std::atomic<int>::is_always_lock_free, "the audio thread reads tuning values without a lock");

namespace
{
    const juce::String equalName { "equal temperament" };

    // Offsets from equal temperament in cents, indexed by semitones above the root.
    // The just scale takes 16/15, 9/8, 6/5, 5/4, 4/3, 7/5, 3/2, 8/5, 5/3, 9/5, 15/8.
    constexpr std::array<float, 12> justCents { 0.0f, 11.731f, 3.91f, 15.641f, -13.686f, -1.955f,
                                                -17.488f, 1.955f, 13.686f, -15.641f, 17.596f, -11.731f };
    // Werckmeister III (four fifths narrowed by a quarter of the Pythagorean comma), to the nearest cent.
    constexpr std::array<float, 12> werckmeisterCents { 0.0f, -10.0f, -8.0f, -6.0f, -10.0f, -2.0f,
                                                        -12.0f, -4.0f, -8.0f, -12.0f, -4.0f, -8.0f };
    // Pure fifths from Eb to G#.
    constexpr std::array<float, 12> pythagoreanCents { 0.0f, -9.775f, 3.91f, -5.865f, 7.82f, -1.955f,
                                                       11.73f, 1.955f, -7.82f, 5.865f, -3.91f, 9.775f };
    // Fifths narrowed by a quarter of the syntonic comma, pure major thirds.
    constexpr std::array<float, 12> meantoneCents { 0.0f, -24.0f, -6.8f, 10.3f, -13.7f, 3.4f,
                                                    -20.5f, -3.4f, -27.4f, -10.3f, 6.8f, -17.1f };

    // The numbers follow temperamentCents; setTemperament only calls this for types 1..4, and
    // every other value gets the equal name.
    const char* tableName (int type) noexcept
    {
        switch (type)
        {
            case 1: return "just intonation (5-limit)";
            case 2: return "werkmeister iii";
            case 3: return "pythagorean";
            case 4: return "quarter-comma meantone";
            default: return "equal temperament";
        }
    }

    /** Not finite -> 0, else clamped to four octaves either way. */
    float offsetRule (float cents) noexcept
    {
        // A non-finite value is zeroed rather than clamped: 6000 becomes 4800, while -infinity
        // becomes 0.
        if (! std::isfinite (cents))
            return 0.0f;
        return juce::jlimit (-TuningTable::maxOffsetCents, TuningTable::maxOffsetCents, cents);
    }

    bool isNote (int midiNote) noexcept { return midiNote >= 0 && midiNote <= 127; }

    /** A whole-number property of a saved tree, limited to a range wide enough to tell valid from invalid values
        (a huge or non-numeric value must not overflow the conversion). */
    int intProperty (const juce::ValueTree& tree, const juce::Identifier& id, int defaultValue)
    {
        const auto& v = tree.getProperty (id, defaultValue);
        // A string is parsed as text (a non-numeric one reads as 0); any other var is converted
        // directly.
        const double d = v.isString() ? v.toString().getDoubleValue() : (double) v;
        // Clamping while still double keeps the int conversion from overflowing: 1e300 becomes
        // 1000000, which the callers' range checks then refuse; NaN gives the default.
        return std::isfinite (d) ? (int) juce::jlimit (-1000000.0, 1000000.0, d) : defaultValue;
    }

    /** A path from a saved tree as a full path (a relative one is taken from the working folder). */
    juce::String fullPath (const juce::String& path)
    {
        // A relative path is resolved against the working folder at the time of the call, not at
        // the time it was saved.
        return juce::File::isAbsolutePath (path) ? juce::File (path).getFullPathName()
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
    }
}

juce::StringArray temperamentDisplayNames()
{
    // The order matches TemperamentType 0..4; scala has no entry here.
    return { "equal", "just", "werckmeister iii", "pythagorean", "meantone" };
}

const juce::StringArray& pitchClassNames()
{
    static const juce::StringArray names { "c", "c#", "d", "eb", "e", "f", "f#", "g", "ab", "a", "bb", "b" };
    return names;
}

const std::array<float, 12>* temperamentCents (int type) noexcept
{
    switch (type)
    {
        case 1: return &justCents;
        case 2: return &werckmeisterCents;
        case 3: return &pythagoreanCents;
        case 4: return &meantoneCents;
        default: return nullptr;
    }
}

//==============================================================================
TuningTable::TuningTable()
{
    resetToEqual();
}

double TuningTable::ratioForNote (int midiNote) const noexcept
{
    if (! isNote (midiNote))
        return 1.0;

    // The source is asked on every call, so when hasMaster turns false the table's own ratios,
    // kept unchanged meanwhile, take over at once.
    if (auto* source = externalSource.load (std::memory_order_relaxed); source != nullptr && source->hasMaster())
        return (double) source->getNoteRatio (midiNote);

    return (double) ratios[(size_t) midiNote].load (std::memory_order_relaxed);
}

float TuningTable::getNoteRatio (int midiNote) const noexcept
{
    return isNote (midiNote) ? ratios[(size_t) midiNote].load (std::memory_order_relaxed) : 1.0f;
}

float TuningTable::getOffsetCents (int midiNote) const noexcept
{
    return isNote (midiNote) ? cents[(size_t) midiNote].load (std::memory_order_relaxed) : 0.0f;
}

void TuningTable::storeNote (int midiNote, float offset) noexcept
{
    // Examples: 100 cents gives 2^(1/12), about 1.0595; 1200 gives exactly 2.
    const float c = offsetRule (offset);
    // Computed here so that the audio thread never calls powf; exactly 1 for an offset of 0.
    const float r = c == 0.0f ? 1.0f : std::pow (2.0f, c / 1200.0f);
    // Cents and ratio are separate atomics, so a reader between these two stores sees the new
    // offset with the old ratio.
    cents[(size_t) midiNote].store (c, std::memory_order_relaxed);
    ratios[(size_t) midiNote].store (r, std::memory_order_relaxed);
}

void TuningTable::setNoteCents (int midiNote, float offset) noexcept
{
    // A note outside 0..127 is ignored without any report.
    if (isNote (midiNote))
        storeNote (midiNote, offset);
}

void TuningTable::resetToEqual()
{
    for (int n = 0; n < 128; ++n)
        storeNote (n, 0.0f);
    setName (equalName);
    // The root and the Scala path are left as they are.
    temperamentType.store (0, std::memory_order_relaxed);
}

void TuningTable::applyPitchClassCents (const std::array<float, 12>& pitchClassCents, const juce::String& newName)
{
    // The root is read once, so the whole fill uses one root even if the editor writes it
    // meanwhile.
    const int r = root.load (std::memory_order_relaxed);
    for (int n = 0; n < 128; ++n)
        storeNote (n, pitchClassCents[(size_t) (((n - r) % 12 + 12) % 12)]);
    setName (newName);
}

void TuningTable::setTemperament (int newType)
{
    // Stored before anything else, so an unknown type is kept even though nothing else changes.
    temperamentType.store (newType, std::memory_order_relaxed);

    if (newType == 0)
        resetToEqual();
    else if (auto* table = temperamentCents (newType))
        applyPitchClassCents (*table, tableName (newType));
    else if (newType == (int) TemperamentType::scala)
    {
        // A copy is taken under the lock; an empty path leaves the offsets as they are.
        const auto path = getScalaPath();
        if (path.isNotEmpty())
            loadScalaFile (juce::File (fullPath (path))); // a file that cannot be read leaves the offsets as they are
    }
}

void TuningTable::setRoot (int newRoot)
{
    // Out-of-range roots are clamped, not wrapped: 14 becomes 11 and -3 becomes 0.
    root.store (juce::jlimit (0, 11, newRoot), std::memory_order_relaxed);
    // For type 5 this reads the Scala file again.
    setTemperament (temperamentType.load (std::memory_order_relaxed));
}

juce::Result TuningTable::loadScalaFile (const juce::File& file)
{
    // Stored before the read, so a failed load still leaves type 5 and the path, and a later
    // setTemperament (5) tries the file again.
    setScalaPath (file.getFullPathName());
    temperamentType.store ((int) TemperamentType::scala, std::memory_order_relaxed);

    ScalaFile scale;
    const auto result = ScalaFile::load (file, scale);
    if (result.wasOk())
        applyPitchClassCents (scale.pitchClassCents(), scale.description.substring (0, maxScaleNameCharacters));
    return result;
}

//==============================================================================
juce::String TuningTable::getName() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return name;
}

void TuningTable::setName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    name = newName;
}

juce::String TuningTable::getScalaPath() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return scalaPath;
}

void TuningTable::setScalaPath (const juce::String& path)
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    scalaPath = path;
}

//==============================================================================
juce::ValueTree TuningTable::saveState() const
{
    juce::String currentName, currentPath;
    {
        // One lock hold copies both strings, so the name and the path are taken together; the tree
        // is built outside the lock.
        const juce::SpinLock::ScopedLockType lock (nameLock);
        currentName = name;
        currentPath = scalaPath;
    }

    juce::ValueTree tree ("Microtuning");
    tree.setProperty ("scaleName", currentName, nullptr);
    // Without this property, restoreState keeps whatever path the table already holds.
    if (currentPath.isNotEmpty())
        tree.setProperty ("scalaPath", currentPath, nullptr);
    tree.setProperty ("scale", temperamentType.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("root", root.load (std::memory_order_relaxed), nullptr);

    for (int n = 0; n < 128; ++n)
    {
        const double offset = (double) getOffsetCents (n);
        // Offsets at or below the threshold are left out and read back as 0, because restoreState
        // starts from equal temperament.
        if (std::abs (offset) > savedOffsetThresholdCents)
        {
            juce::ValueTree note ("Note");
            note.setProperty ("midi", n, nullptr);
            note.setProperty ("cents", offset, nullptr);
            tree.appendChild (note, nullptr);
        }
    }
    return tree;
}

void TuningTable::restoreState (const juce::ValueTree& tree)
{
    // The reset comes first, so notes missing from the tree end up at 0.
    resetToEqual();

    // A tree that is not valid or has another type leaves equal temperament, with the root and the
    // Scala path kept.
    if (! tree.isValid() || ! tree.hasType ("Microtuning"))
        return;

    setName (tree.getProperty ("scaleName", equalName).toString());
    root.store (juce::jlimit (0, 11, intProperty (tree, "root", 0)), std::memory_order_relaxed);

    const int savedType = intProperty (tree, "scale", 0);
    // An out-of-range type such as 7 is stored as 0, but the saved notes are still applied.
    temperamentType.store (savedType >= 0 && savedType <= (int) TemperamentType::scala ? savedType : 0, std::memory_order_relaxed);

    const auto path = tree.getProperty ("scalaPath", juce::String()).toString();
    if (path.isNotEmpty())
        setScalaPath (fullPath (path));

    // The saved notes are the tuning; the Scala file is not read again here.
    for (const auto& child : tree)
    {
        if (! child.hasType ("Note"))
            continue;
        // A missing or non-numeric midi value gives -1 or 0; -1 is then refused by isNote.
        const int midi = intProperty (child, "midi", -1);
        const double offset = child.getProperty ("cents", 0.0);
        // Clamped while still double, so that a huge value is clamped rather than overflowing the float.
        if (isNote (midi))
            setNoteCents (midi, std::isfinite (offset) ? (float) juce::jlimit ((double) -maxOffsetCents, (double) maxOffsetCents, offset)
                                                       : 0.0f);
    }
}
