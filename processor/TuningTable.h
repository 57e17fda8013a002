#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <array>
#include <atomic>

/** A source of per-note tuning outside the table (an MTS-ESP master). */
class ExternalTuningSource
{
public:
    virtual ~ExternalTuningSource() = default;
    /** Audio thread: true while a live source is connected and followed; the table then takes its ratios. */
    virtual bool hasMaster() const noexcept = 0;
    /** Audio thread: the source's frequency ratio for a MIDI note against 12-tone equal temperament. */
    virtual float getNoteRatio (int midiNote) const noexcept = 0;
};

/** The temperaments the table can build, in the order of the editor's stepper; scala is a scale read from a
    Scala file. */
enum class TemperamentType : int
{
    equal = 0,
    just = 1,
    werckmeisterIII = 2,
    pythagorean = 3,
    meantone = 4,
    scala = 5
};

/** Short names of the temperaments 0..4 for the editor (a new list on every call). */
juce::StringArray temperamentDisplayNames();
/** Names of the twelve pitch classes, index = root, 0 being C (built once). */
const juce::StringArray& pitchClassNames();

/** Per-pitch-class offsets in cents (index = semitones above the root) of the temperaments 1..4; null for any
    other type. */
const std::array<float, 12>* temperamentCents (int type) noexcept;

/** One pitch offset in cents for each of the 128 MIDI notes, with its precomputed frequency ratio, built from a
    historical temperament on a root, from a Scala file, or restored from the session state.

    Threads: the message thread (editor, session restore) writes, the audio thread reads ratios through
    ratioForNote. Every offset, ratio, the type and the root is its own relaxed atomic 32-bit word, so a read is
    never torn and needs neither a lock nor an allocation. A voice that reads while a whole tuning is being
    replaced may see some notes of the old tuning and some of the new for that one block; each value it sees is
    a complete, valid ratio of one of them, and the next block sees the new tuning everywhere. The name and the
    Scala path are strings and are only touched under a spin lock held for one copy; the audio thread never
    reads them. */
class TuningTable
{
public:
    /** Four octaves either way. */
    static constexpr float maxOffsetCents = 4800.0f;
    /** Offsets of this magnitude or less are not written to the session state (they read back as 0). */
    static constexpr double savedOffsetThresholdCents = 0.001;
    /** The characters of a Scala file's description kept as the tuning's name. The name is written into the session
        state, where every character beyond plain ASCII becomes a reference, and a state whose values cost JUCE's
        reader more than XmlLimits::maxReferenceRescanBytes is refused whole: 1,500 such characters already pass
        it. A readout shows a few dozen. */
    static constexpr int maxScaleNameCharacters = 256;

    TuningTable();

    //==============================================================================
    /** Audio thread: the frequency ratio of a note, the external source's while it is active, else the
        table's (1 for equal temperament and for notes outside 0..127). No lock, no allocation, no powf. */
    double ratioForNote (int midiNote) const noexcept;
    /** Any thread: the table's own ratio of a note (ignores the external source); 1 outside 0..127. */
    float getNoteRatio (int midiNote) const noexcept;
    /** Any thread: offset of a note in cents (0 outside 0..127). */
    float getOffsetCents (int midiNote) const noexcept;

    //==============================================================================
    /** Message thread: sets one offset (not finite -> 0, else clamped to +-4800 cents) and its ratio; notes
        outside 0..127 are ignored. */
    void setNoteCents (int midiNote, float offset) noexcept;
    /** Same as setNoteCents. */
    void setOffsetCents (int midiNote, float offset) noexcept { setNoteCents (midiNote, offset); }

    /** Message thread: every offset 0, name "equal temperament", type 0; the root and Scala path stay. */
    void resetToEqual();
    /** Message thread: fills all 128 notes from 12 offsets by their interval above the root, then sets the name. */
    void applyPitchClassCents (const std::array<float, 12>& pitchClassCents, const juce::String& newName);
    /** Message thread: 0 equal, 1..4 the historical temperaments on the current root, 5 the stored Scala file read
        again (offsets unchanged when it cannot be read). Any other value is stored and changes nothing else. */
    void setTemperament (int type);
    /** Message thread: stores the root clamped to 0..11 and rebuilds the current temperament on it. */
    void setRoot (int newRoot);

    /** Message thread: stores the file's path and type 5 whatever happens, then reads the scale and applies it
        folded onto the twelve pitch classes on the current root, named after its description (at most
        maxScaleNameCharacters of it). A missing, oversized or malformed file is refused with the reason and leaves
        the offsets and the name as they were. */
    juce::Result loadScalaFile (const juce::File& file);

    //==============================================================================
    /** Any thread (spin lock for one copy). */
    juce::String getName() const;
    void setName (const juce::String& newName);
    /** Any thread: full path of the current or last Scala file, empty when none was used. */
    juce::String getScalaPath() const;


    //==============================================================================
    /** The "Microtuning" tree of the session state: name, Scala path (when set), type, root, and one "Note" per
        retuned note. */
    juce::ValueTree saveState() const;
    /** Equal temperament, then what a valid "Microtuning" tree holds (the notes as saved; the Scala file is not
        read). Any other tree leaves equal temperament with the root and Scala path kept. */
    void restoreState (const juce::ValueTree& tree);

    /** Message thread, once from the processor constructor, before audio starts. */
    void setExternalSource (ExternalTuningSource* source) noexcept { externalSource.store (source); }
    /** Any thread: the source set by the processor (its MTS-ESP client), null before that. */
    ExternalTuningSource* getExternalSource() const noexcept { return externalSource.load(); }

    //==============================================================================
    /** The current temperament type (a TemperamentType value, or whatever other value setTemperament stored).
        Written on the message thread: by setTemperament, loadScalaFile and restoreState, or directly by the
        editor before it calls setTemperament; any thread reads it. The audio thread never needs it: it reads
        the ratios. */
    std::atomic<int> temperamentType { 0 };
    /** Pitch class of the root, 0..11 (c = 0). Written on the message thread (setRoot, restoreState, or directly
        by the editor, clamped, before setTemperament rebuilds the tuning on it); any thread reads it. */
    std::atomic<int> root { 0 };

private:
    void storeNote (int midiNote, float cents) noexcept;
    void setScalaPath (const juce::String& path);

    std::array<std::atomic<float>, 128> cents;
    std::array<std::atomic<float>, 128> ratios;
    std::atomic<ExternalTuningSource*> externalSource { nullptr };

    mutable juce::SpinLock nameLock; // guards name and scalaPath
    juce::String name { "equal temperament" };
    juce::String scalaPath;

    JUCE_DECLARE_NON_COPYABLE (TuningTable)
};
