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
    - When the location holds something that is not a regular file, cannot be read, or holds an XML document beyond
      the limits, it is neither read nor ever written: every key reads as its default and changes stay in memory.
      Text that merely stops early, or is no properties document, reads as empty and the next change writes the file
      anew, as JUCE's class does.
    - Values that hold XML beyond those limits are dropped from memory (whoever asks for them as XML would parse them
      through the same recursive reader); the next change writes the file without them.
    - Every change is written at once, as JUCE's class writes its document (a temporary file moved over the old
      one), whatever the options' delay; saveIfNeeded writes nothing and answers whether the last change reached
      the file. A write that fails is logged, and the value stays in memory. The options' process lock is not taken
      (neither settings file has one).
    - A location that is a symbolic link (to a folder of dotfiles, say) is written through to the file it leads to:
      the link stays a link. Temporary files that writes ended between making them and moving them into place left
      beside the file (at least a minute old: another process may be writing now) are removed when it is opened.
    Any thread but the audio thread; values are guarded by the property set's own lock. */
class CheckedPropertiesFile final : public juce::PropertiesFile
{
public:
    CheckedPropertiesFile (const juce::File& where, const Options& settingsOptions);

    /** Where the values were read from and are written to; empty when the file at the location was refused. */
    const juce::File& getLocation() const noexcept { return location; }

protected:
    void propertyChanged() override;

private:
    void readFrom (const juce::File& source);
    bool write();

    juce::File location;
    bool doNotSave = false;

    JUCE_DECLARE_NON_COPYABLE (CheckedPropertiesFile)
};

/** Opens a properties file the way the settings file is opened (see CheckedPropertiesFile). Any thread but the
    audio thread. */
std::unique_ptr<CheckedPropertiesFile> openCheckedPropertiesFile (const juce::File& location,
                                                                  const juce::PropertiesFile::Options& options);

/** Folder that holds the settings file and the moments folder: the user's application-data folder + "Sallowen". */
juce::File getSallowenDataFolder();

/** Where the settings file lives: getSallowenDataFolder()/Kelvo.settings. */
juce::File getSettingsFileLocation();

/** The one settings file of the process, created on first use and destroyed only at exit or when the module that
    holds it is unloaded. Any thread:
    juce::PropertySet guards its values with its own lock. When the settings location holds something that is not
    a regular file (a FIFO) or an XML document beyond the limits of UserFiles.h, it is neither read nor written:
    every key reads as its default and changes stay in memory. */
CheckedPropertiesFile* getSettingsFile();

/** Tests only: destroys the process's settings object, so that the next getSettingsFile() opens the file again
    as the first use in a new process does. Only while no other thread uses the settings, and with no pointer
    from getSettingsFile() kept. */
void closeSettingsFileForTests();

/** "mtsFollow", true when absent. Any thread. */
bool readMtsFollowSetting();

/** "cpuEcoMode", false when absent. Any thread. */
bool readCpuEcoModeSetting();

/** Writes a value and saves at once. Message thread. */
void writeSetting (const juce::String& key, const juce::var& value);
