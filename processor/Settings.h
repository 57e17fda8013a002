#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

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

/** The options the settings file is opened with (XML, saved at once, no process lock). */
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
      changed or cleaned beside. What was kept aside is told once (takeSettingsFilesKeptAside).
    - Something that is not a regular file at the location (a FIFO, a socket, a device, a folder), or an unreadable
      file that cannot be moved, is left as it is and never written: every key reads as its default and changes stay
      in memory (keepsChanges is false).
    - Text that merely stops early, or is no properties document, reads as empty and the next change writes the
      file anew, as JUCE's class does.
    - A value that holds a document (its text starts with '<') is kept as JUCE's writer writes the tree the checked
      reader built from it, so that whoever parses it later (JUCE's standalone reads its audio set-up so) meets
      only text JUCE's own writer made; a value that is no complete document within the limits is dropped.
    - Several processes share the file: a change is written into the file as it is on disk at that moment (read,
      change, write, under a lock on a hidden file beside the location that every process of this class takes,
      waited for at most lockWaitMs), so that it drops nothing another process wrote; and reloadIfChanged takes
      what another process wrote. Written as JUCE's class writes its document (a temporary file moved over the old
      one), whatever the options' delay; saveIfNeeded writes nothing and answers whether the last change reached
      the file. A write that fails is logged, and the changes stay in memory and go with the next write. The
      options' process lock is not taken (neither settings file has one).
    - A location that is a symbolic link (to a folder of dotfiles, say) is written through to the file it leads to:
      the link stays a link. Temporary files that writes ended between making them and moving them into place left
      beside the location (at least a minute old: another process may be writing now), and beside the file a link
      leads to when that file was read as a settings file, are removed when it is opened; names are compared
      exactly.
    Any thread but the audio thread; values are guarded by the property set's own lock. */
class CheckedPropertiesFile final : public juce::PropertiesFile
{
public:
    CheckedPropertiesFile (const juce::File& where, const Options& settingsOptions);

    /** Where the values were read from and are written to; empty when the file at the location was refused (left
        as it is and never written). Set at construction. */
    const juce::File& getLocation() const noexcept { return location; }

    /** Whether changes reach the file: false when something that is not a regular file is at the location, or an
        unreadable file could not be moved aside. Any thread but the audio thread. */
    bool keepsChanges() const;

    /** Takes what another process wrote when the file changed on disk since it was last read or written (its
        identity, size or times differ): a look at the file's status when nothing changed. Changes of this object
        not yet written stay over what is read; a file that has gone, or holds no settings document now, leaves what
        this object holds, and the next write writes all of it. Any thread but the audio thread. */
    void reloadIfChanged();

    /** A write waits at most this long for another process's write to end: one takes milliseconds, and a process
        stopped while it writes must not hold every other back for good. Past it, the write goes ahead unlocked. */
    static constexpr int lockWaitMs = 2000;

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

    static DiskStamp stampOf (const juce::File& file);
    DiskRead readDisk() const;
    /** Reads again under the lock between processes (held by the caller when lockHeld) and moves an unreadable
        regular file aside. */
    DiskRead keepUnreadableAside (bool lockHeld);
    /** Takes a reading into memory: what the file holds, with this object's unwritten changes over it. */
    void take (const DiskRead& disk);
    bool write();

    juce::File location;
    bool doNotSave = false;
    /** What the file held when it was last read or written; what this object holds beyond it are its own changes
        not yet written. */
    juce::StringPairArray onDisk;
    DiskStamp stamp;
    bool usable = true;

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

/** Writes a value and saves at once. Message thread. */
void writeSetting (const juce::String& key, const juce::var& value);
