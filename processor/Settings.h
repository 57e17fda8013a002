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

/** Opens a properties file the way the settings file is opened: when the location holds something that is not a
    regular file (a FIFO) or an XML document beyond the limits of UserFiles.h, the file there is neither read nor
    ever written (the result stands on no file: every key reads as its default and changes stay in memory); values
    that hold XML beyond those limits are dropped from memory. Any thread but the audio thread. */
std::unique_ptr<juce::PropertiesFile> openCheckedPropertiesFile (const juce::File& location,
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
juce::PropertiesFile* getSettingsFile();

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
