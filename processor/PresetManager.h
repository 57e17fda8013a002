#pragma once

#include "processor/FactoryMoments.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

/** Moments (presets): one XML file per moment, factory and user moments side by side in the moments folder.
    Lists, loads, saves, renames, deletes and steps through moments, keeps the current moment's name, and
    writes the factory moments when their version changes.

    Threads: every operation runs on the message thread (or on the thread that constructs or restores the
    processor), except the getters of the current moment, which any thread may call: the current name, index
    and face are only touched under a spin lock, held for one copy or assignment. A load writes the parameter
    state's undo history, which belongs to the message thread (the constructor's own load comes before anyone
    else can reach it). No operation runs on the audio thread. The listing is read anew by each operation, so files added or removed by hand are seen. */
class PresetManager : public juce::ChangeBroadcaster
{
public:
    /** Tiers as the editor shows them. */
    enum Tier
    {
        pianoTier = 0,   ///< "piano": factory moments of the plain piano
        kelvotTier = 1,  ///< "kelvot": factory moments with layers
        userTier = 2     ///< "omat": every moment that is not in the factory table
    };

    /** Creates the moments folder, writes the factory moments when their version is out of date (otherwise only
        those whose files are missing), and applies the factory moment "kelvo" to the parameters. When "kelvo" does
        not load, the parameters keep the values they had (a new processor's: the layout's defaults) and no moment
        is current (see isStartingMomentUnreadable). */
    explicit PresetManager (juce::AudioProcessorValueTreeState& parameterState);
    ~PresetManager() override;

    /** The application-data folder + "Sallowen/Kelvo/Presets": ~/.config/Sallowen/Kelvo/Presets on Linux. It
        also holds ".factory_version". Computed on every call. */
    static juce::File getMomentsFolder();

    /** Every "*.xml" file directly in the moments folder, sorted by path ignoring case, without extension. */
    juce::StringArray listMomentFiles() const;
    /** The listing without the factory names, in listing order. */
    juce::StringArray getUserMomentNames() const;
    /** Tier 2: the user moments; tiers 0 and 1: that tier's factory names in table order; others: none. */
    juce::StringArray getMomentNamesOfTier (int tier) const;

    /** Any thread. Empty when no moment is current. */
    juce::String getCurrentMomentName() const;
    /** Any thread. Position of the current moment in the listing, -1 when it is not there. */
    int getCurrentMomentIndex() const;
    /** Stores name and index; sends nothing. */
    void setCurrentMoment (const juce::String& name, int index);
    /** Stores the name alone (the index keeps its value); sends nothing. */
    void setCurrentMomentName (const juce::String& name);
    /** Any thread. True while no moment is current because "kelvo" could not be read when this manager was made:
        the parameters hold the values they were made with, the current name is empty, and what shows the current
        moment shows getStartingMomentUnreadableText() in its place. Making any moment current ends it; undoing that
        load brings it back with the values. */
    bool isStartingMomentUnreadable() const;
    /** Any thread. What stands in the place of the current moment's name while isStartingMomentUnreadable(): that
        "kelvo" cannot be opened when its file's permissions kept it from this process, else that it could not be
        read (as it stood when this manager was made). */
    juce::String getStartingMomentUnreadableText() const;
    /** The tier of the factory moment named like the current moment (of "kelvo" while it could not be read), else 2. */
    int getCurrentTier() const;
    /** "piano", "kelvot" or "omat". */
    juce::String getCurrentTierName() const;
    /** The current name when it is a factory moment, else the factory moment whose face the current user moment
        wears (empty when none). */
    juce::String getFaceMomentName() const;

    /** Applies a moment's file to the parameters (parameters it lacks go to their defaults) and makes it current.
        Returns false, changing nothing (the current moment and every parameter stay as they were), when the name
        has no moment file or its file cannot be read as a moment (see isReadableMoment). Sends no change message.
        With an undo manager on the parameter state, the load is one undo step of its own: the values and the
        current moment (name, index and face) come back together, and the edits before it stay steps of their
        own. Undoing or redoing it sends a change message, so that what shows the current name follows. */
    bool loadMoment (const juce::String& name);
    /** Writes the current parameters as the user moment named after the text (see makeMomentName) and makes it
        current. Returns false, changing nothing and sending nothing, when the text gives no name or the file
        cannot be written. */
    bool saveMoment (const juce::String& typedText);
    /** Moves a user moment's file to the name made from the text. False for factory moments, an empty or
        unchanged name, a missing source, an existing target or a failed move. */
    bool renameMoment (const juce::String& oldName, const juce::String& typedText);
    /** Deletes a user moment's file; the current name stays even when it was that moment. Factory names are
        refused silently. */
    void deleteMoment (const juce::String& name);
    /** Loads the moment delta places away within the current tier, wrapping around; moments that do not load are
        passed over in the direction of the step. While "kelvo" could not be read, steps from its place. */
    void stepMoment (int delta);
    /** Makes a name current without touching the parameters (session restore); takes the face from the user
        moment's file when there is one. Sends a change message. */
    void restoreCurrentMoment (const juce::String& name);

    /** The moment name for text typed by the user: a legal file name without control characters, at most 40
        characters, trimmed, without leading dots; " (oma)" appended when it equals a factory name. Empty
        when nothing usable is left. */
    static juce::String makeMomentName (const juce::String& typedText);
    /** The file of a moment name, or an invalid juce::File when the name could not be a file directly inside
        the moments folder (empty, ".", "..", a path separator or anything that resolves elsewhere). */
    static juce::File getMomentFile (const juce::String& name);
    /** Whether the name's moment file exists and reads as a moment: a plain XML document within the limits held
        to every document from outside, whose root holds a moment. It does when its tag is the parameter state's
        type, which every moment is written with, or when one of its children gives one of these parameters a value
        (by "id" and "value"; the root's tag has never been checked when a moment is read). Any other document would
        only set every parameter to its default. What loadMoment refuses as a file that cannot be read. */
    bool isReadableMoment (const juce::String& name) const;

    /** Why a moment's file does not load, for what tells the player. */
    enum class MomentFileState
    {
        readable,      ///< it loads
        nothingThere,  ///< nothing at all at its path (a factory moment's file is written again at the next start)
        notAFile,      ///< something else at its path: a folder, a link that leads nowhere, a FIFO or a device
        unreadable,    ///< a file that is not a plain XML document within the limits (cut short, not XML at all)
        holdsNoMoment, ///< a document whose root holds no moment (see isReadableMoment)
        cannotBeOpened ///< a regular file this process may not open: its permissions keep it out
    };
    /** What lies at the name's moment path, as loadMoment sees it. An invalid name counts as nothing there. */
    MomentFileState getMomentFileState (const juce::String& name) const;

    //==============================================================================
    // Factory moments
    static const std::vector<FactoryMoment>& getFactoryMoments();
    /** Exact name comparison; null when the name is not a factory moment. */
    static const FactoryMoment* findFactoryMoment (const juce::String& name);
    static bool isFactoryMoment (const juce::String& name);
    /** The version recorded in ".factory_version": its leading decimal number, 0 when missing or unreadable. */
    static int readFactoryVersion();

    /** Every parameter to its default, then "micAlign" to 1.0. */
    void resetParametersToDefault();
    /** Sets one parameter to a plain value, snapped and clamped by its range; unknown ids are ignored. */
    void setParameterPlain (const juce::String& parameterId, float plainValue);
    /** Writes the current parameters as that factory moment's file. A user's own file of that name is moved to
        the name + " (oma)" first. Returns false when nothing was written. */
    bool writeFactoryMoment (const juce::String& name);
    /** Retires files of earlier factory sets and writes all ten factory moments anew. Returns true only when
        every factory file was written. */
    bool rebuildFactoryMoments (int previousVersion);

private:
    /** The current moment as one value: what a load's undo step takes back and gives again. */
    struct CurrentMoment
    {
        juce::String name, face;
        int index = -1;
        bool startingMomentUnreadable = false;
        bool operator== (const CurrentMoment& other) const
        {
            return name == other.name && face == other.face && index == other.index
                && startingMomentUnreadable == other.startingMomentUnreadable;
        }
    };
    /** The undoable change of the current moment that a load performs. */
    class CurrentMomentChange;

    CurrentMoment getCurrent() const;
    void setCurrent (const CurrentMoment& moment);
    /** A current moment kept by an undo step, as it stands now: under its new name when its file was renamed since
        (and none of the old name has come back), and at its place in today's listing (-1 when its file is gone,
        as a deleted current moment keeps its name). */
    CurrentMoment asItStandsNow (CurrentMoment moment) const;
    /** Sets the parameters from a moment file's root; those it lacks go to their defaults. */
    void applyMomentValues (const juce::XmlElement& xml);
    /** A moment file's root when the file reads (see isReadableMoment), else null. */
    std::unique_ptr<juce::XmlElement> readMoment (const juce::File& file) const;
    /** Whether a document's root holds a moment, as isReadableMoment says. */
    bool holdsMoment (const juce::XmlElement& root) const;

    void checkFactoryMoments();
    /** Sets the parameters to a factory table row's values and writes that factory moment's file. */
    bool writeFactoryMomentFromTable (size_t row);
    /** Writes each factory moment whose path holds nothing at all. */
    void writeMissingFactoryMoments();
    int indexInListing (const juce::String& name) const;
    static void deleteIfFactoryFile (const juce::String& name);

    juce::AudioProcessorValueTreeState& parameterState;
    juce::String currentName { "kelvo" };
    juce::String faceOf;
    int currentIndex = 0;
    bool startingMomentUnreadable = false;
    /** Why "kelvo" did not load when this manager was made (readable when it did). Written only by the constructor,
        before anything else can reach the manager; read by any thread afterwards. */
    MomentFileState startingMomentState = MomentFileState::readable;
    mutable juce::SpinLock stateLock;
    /** Every rename of this process, oldest first (old name, new name): what the undo steps of loads follow. */
    std::vector<std::pair<juce::String, juce::String>> renames;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
