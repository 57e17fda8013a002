#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The per-user settings file, shared by every processor in the process and by both deliverables.
// On Linux it lives at ~/.config/Sallowen/Kelvo.settings; the moments live in ~/.config/Sallowen/Kelvo/Presets/.

namespace SettingsKeys
{
    inline constexpr const char* libraryPath = "libraryPath";
    inline constexpr const char* micLoadMode = "micLoadMode";
    inline constexpr const char* cpuEcoMode  = "cpuEcoMode";
    inline constexpr const char* mtsFollow   = "mtsFollow";
    inline constexpr const char* introShown  = "introShown";
}

/** The options the settings file is opened with (XML, saved at once, no process lock: see CheckedPropertiesFile). */
juce::PropertiesFile::Options makeSettingsOptions();

/** The options of the standalone application's own settings file (its audio set-up, the saved state of the
    processor), as JUCE's standalone wrapper sets them: ~/.config/Kelvo.settings on Linux (options.getDefaultFile()). */
juce::PropertiesFile::Options makeStandaloneSettingsOptions();

/** A properties file that JUCE's class never opens by path: its document is read through the checked reader of
    UserFiles.h (the location opened once without blocking, what was opened checked to be a regular file within the
    size limit, and read through that one descriptor), checked against the XML limits there, and handed over. JUCE's
    own reading opens the path unchecked, twice, and blocks on a FIFO put there between any check and its opening.
    - A regular file at the location that cannot be read (random bytes, an XML document beyond the limits, more
      bytes than allowed, no permission to read) is kept beside it under a name of its own ("<name>.unreadable", or
      "<name>.unreadable-2" and on when that is taken; never over an earlier one), and the first change makes a new
      file. When the location is a symbolic link, the link is what is moved: the file it leads to is never moved,
      changed or cleaned beside. What was kept aside is told once (takeSettingsFilesKeptAside). It is moved under
      the lock between processes; while another process holds that lock, the file reads as empty and the first
      change that has the lock moves it.
    - Something that is not a regular file at the location (a FIFO, a socket, a device, a folder), or an unreadable
      file that cannot be moved, is left as it is and never written: every key reads as its default and changes stay
      in memory (keepsChanges is false).
    - Text that merely stops early, or is no properties document, reads as empty and the next change writes the
      file anew, as JUCE's class does.
    - A value that holds a document (its text starts with '<') is kept as JUCE's writer writes the tree the checked
      reader built from it, so that whoever parses it later (JUCE's standalone reads its audio set-up so) meets
      only text JUCE's own writer made; a value that is no complete document within the limits is dropped.
    - What is written reads back: a value whose written form would not pass the reader's limits (JUCE's writer
      spells every character beyond ASCII and every quote as a reference, so text read within the limits may be
      written past them) is dropped when the file is read, and logged; so are values, the largest first (Kelvo's
      own keys last), until the whole file as it would be written reads back with room left for Kelvo's own keys
      (values that each fit may not together, and a file at the element cap would take no change); a whole
      document that would not pass them is not written (the file stays as it was, the changes stay in memory, and
      the log says so).
    - Several processes share the file: a change is written into the file as it is on disk at that moment (read,
      change, write, under a lock on a hidden file beside the location that every process of this class takes), so
      that it drops nothing another process wrote; and reloadIfChanged takes what another process wrote. The lock is
      never waited for: a change that finds it taken stays in memory, saveIfNeeded and needsToBeSaved say it is not
      saved yet, and a thread of this object's own looks at the lock every lockRetryMs and writes every change not
      yet written as soon as it is free (that thread ends once nothing is left, and with this object). When the
      lock file cannot be opened (a folder or a symbolic link in its place) the settings folder itself is locked
      in its place, by every process alike, and the log says so once; only where no lock can be had at all is the
      file written without one (said once as well). A value this object set that a later reading no longer finds
      (another writer wrote the file from what it read before) is written again, until a reading shows it.
    - Written as JUCE's class writes its document (a temporary file moved over the old one), whatever the options'
      delay; saveIfNeeded writes nothing and answers whether every change reached the file. A write that fails is
      logged, and the changes stay in memory and go with the next write; until a write succeeds, keepsChanges is
      false and getWriteProblem says why. The options' process lock is not taken
      (neither settings file has one).
    - A location that is a symbolic link (to a folder of dotfiles, say) is written through to the file it leads to:
      the link stays a link. Temporary files that writes ended between making them and moving them into place left
      beside the location (at least a minute old: another process may be writing now), and beside the file a link
      leads to when that file was read as a settings file, are removed when it is opened; names are compared
      exactly.
    Any thread but the audio thread; values are guarded by the property set's own lock, which is never held while
    the file is read or written. */
class CheckedPropertiesFile final : public juce::PropertiesFile
{
public:
    CheckedPropertiesFile (const juce::File& where, const Options& settingsOptions);

    /** Ends the thread that writes changes the lock kept back, waiting for a write it is making; changes still not
        written then are logged as lost. Any thread but the audio thread. */
    ~CheckedPropertiesFile() override;

    /** Where the values were read from and are written to; empty when the file at the location was refused (left
        as it is and never written). Set at construction. */
    const juce::File& getLocation() const noexcept { return location; }

    /** Whether changes reach the file: false when something that is not a regular file is at the location, or an
        unreadable file could not be moved aside, and from a write that failed until one succeeds. A change waiting
        for the lock between processes still reaches it (needsToBeSaved says whether every change has). Any thread
        but the audio thread. */
    bool keepsChanges() const;

    /** Why the last write failed, in a few words (the system's own, such as "Read-only file system", where it gave
        them); empty once a write succeeds, and when the location holds something that is not a settings file. Any
        thread but the audio thread. */
    juce::String getWriteProblem() const;

    /** Takes what another process wrote when the file changed on disk since it was last read or written (its
        identity, size or times differ): a look at the file's status when nothing changed. Changes of this object
        not yet written stay over what is read; a file that has gone, or holds no settings document now, leaves what
        this object holds, and the next write writes all of it. Never takes the lock between processes, and must
        not be called with the property set's lock held. Any thread but the audio thread. */
    void reloadIfChanged();

    /** How often changes that found the lock between processes taken look at it again. A write holds it for a few
        milliseconds, so a change kept back is written within this of the lock being freed. A look is a handful of
        system calls (the location looked at for a link, its folders for being there, the lock file opened, tried
        and closed), made only while a change waits. */
    static constexpr int lockRetryMs = 20;

protected:
    void propertyChanged() override;

private:
    struct DiskStamp
    {
        bool exists = false;
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = 0, modifiedNs = 0, changedNs = 0;
        bool operator== (const DiskStamp&) const noexcept;
    };

    /** What one reading of the location found. */
    struct DiskRead
    {
        enum class Found
        {
            document,    ///< a properties document: values holds it
            nothing,     ///< no file at the location
            noDocument,  ///< text that stops early, or another document: reads as empty
            notAFile,    ///< a FIFO, socket, device or folder: left alone
            unreadable   ///< a regular file that cannot be read: to be kept aside
        };
        Found found = Found::nothing;
        juce::StringPairArray values;
        DiskStamp stamp;
        /** An unreadable file was moved aside just now: what this object holds is all there is of the settings. */
        bool keptAside = false;
    };

    /** How a write went. */
    enum class WriteOutcome
    {
        written,  ///< every change held when it began is in the file
        held,     ///< the lock between processes (or this object's file work) was taken: retried later
        failed    ///< logged; the changes wait for the next change
    };

    /** A reading of the disk merged under this object's values: what they would be, and whether a value of this
        object's that was written had gone from the file and was put back. */
    struct Merged
    {
        juce::StringPairArray values;
        bool putBack = false;
    };

    static DiskStamp stampOf (const juce::File& file);
    /** Reads the location: outside the property set's lock, by one thread at a time (at construction, or holding
        a file work turn). */
    DiskRead readDisk();
    /** Reads again under the lock between processes (held by the caller when lockHeld; otherwise tried without
        waiting, and when another process holds it the file reads as empty, to be moved by the next write) and moves
        an unreadable regular file aside. */
    DiskRead keepUnreadableAside (bool lockHeld);
    /** Merges a reading of the disk under this object's unwritten changes: what the file holds, with the changes of
        this object not yet written over it, and its values another writer dropped put back. Updates what is known
        of the disk and of the values not yet seen there; whether a value of this object's was put back (to be
        written again). Takes the property set's lock. */
    bool mergeDiskUnderUnwrittenChanges (const DiskRead& disk);
    /** What the values would be with a reading of the disk merged under them (as mergeDiskUnderUnwrittenChanges),
        and forgets the values of this object the reading shows. With the property set's lock held. */
    Merged mergedWith (const DiskRead& disk);
    /** Whether some change of this object is not in the file as last read or written. With the property set's
        lock held. */
    bool hasUnwrittenChanges();
    /** Writes the file as it is now with this object's changes over it, under the lock between processes, taken
        without waiting. waitForFileWork: the retry thread, which holds no other lock, waits for this object's
        other file work to end; a change only tries. Never with the property set's lock held by the caller, except
        once by the change JUCE is making. */
    WriteOutcome write (bool waitForFileWork);
    /** Has the retry thread write what could not be written yet; starts it when it is not running. */
    void retryLater();
    void retryUntilWritten();
    /** Logs, once in this object's life, what a lock between processes found in its way. */
    void tellLockProblemOnce (const juce::String& problem);

    juce::File location;                  // set at construction
    bool doNotSave = false;
    /** What the file held when it was last read or written; what this object holds beyond it are its own changes
        not yet written. Guarded by the property set's lock, as are the members up to the file work's. */
    juce::StringPairArray onDisk;
    /** The values this object set that no reading of the file since has shown: written again when a reading finds
        them gone. */
    juce::StringPairArray notSeenOnDisk;
    DiskStamp stamp;
    /** Whether changes reach the file (see keepsChanges). */
    bool changesReachFile = true;
    /** Why the last write failed; empty once one succeeds (see getWriteProblem). */
    juce::String writeProblem;

    /** One reading-and-merging or writing of the file at a time, by any thread of this object's; never waited for
        with the property set's lock held. A turn is waited for at most waitMs; whether it was had is isHeld. */
    class FileWorkTurn
    {
    public:
        FileWorkTurn (CheckedPropertiesFile& owner, int waitMs);
        ~FileWorkTurn();
        bool isHeld() const noexcept { return held; }

    private:
        CheckedPropertiesFile& owner;
        bool held = false;
    };
    std::mutex fileWorkLock;
    std::condition_variable fileWorkEnded;
    bool fileWorkUnderWay = false; // guarded by fileWorkLock

    /** The file as last written, or read and found to read back whole with room for Kelvo's own keys: the same
        file is not looked at again. Guarded by a file work turn. */
    DiskStamp wholeReadsBack;
    /** The names of values dropped when read that the log has told. Guarded by a file work turn. */
    juce::StringArray droppedValuesTold;
    std::atomic<bool> lockProblemTold { false };

    /** The thread that writes changes the lock between processes kept back. */
    struct Retry
    {
        std::mutex lock;
        std::condition_variable wake;
        std::thread thread;
        bool running = false, wanted = false, ending = false;
    } retry;

    JUCE_DECLARE_NON_COPYABLE (CheckedPropertiesFile)
};

/** The settings files kept aside (see CheckedPropertiesFile) since the last call, where they were moved to; each
    is handed out once, so that the settings panel tells it once. Any thread but the audio thread. */
juce::Array<juce::File> takeSettingsFilesKeptAside();

/** Opens a properties file the way the settings file is opened (see CheckedPropertiesFile). Any thread but the
    audio thread. */
std::unique_ptr<CheckedPropertiesFile> openCheckedPropertiesFile (const juce::File& location,
                                                                  const juce::PropertiesFile::Options& options);

/** Folder that holds the settings file and the moments folder: the user's application-data folder + "Sallowen". */
juce::File getSallowenDataFolder();

/** Where the settings file lives: getSallowenDataFolder()/Kelvo.settings. */
juce::File getSettingsFileLocation();

/** The one settings file of the process, created on first use and destroyed only at exit or when the module that
    holds it is unloaded. Each call first takes what another process wrote into the file since (reloadIfChanged).
    Any thread but the audio thread: juce::PropertySet guards its values with its own lock. See
    CheckedPropertiesFile for what is done with a file that cannot be read. */
CheckedPropertiesFile* getSettingsFile();

/** Tests only: destroys the process's settings object and forgets the files kept aside, so that the next
    getSettingsFile() opens the file again as the first use in a new process does. Only while no other thread uses the settings, and with no pointer
    from getSettingsFile() kept. */
void closeSettingsFileForTests();

/** "mtsFollow", true when absent. Any thread but the audio thread. */
bool readMtsFollowSetting();

/** "cpuEcoMode", false when absent. Any thread but the audio thread. */
bool readCpuEcoModeSetting();

/** Writes a value and saves it at once when the lock between processes is free, or as soon as it is free (never
    waiting for it: see CheckedPropertiesFile). Message thread. */
void writeSetting (const juce::String& key, const juce::var& value);
