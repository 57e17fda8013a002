#pragma once

#include <juce_data_structures/juce_data_structures.h>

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

/** "mtsFollow", true when absent. Any thread. */
bool readMtsFollowSetting();

/** "cpuEcoMode", false when absent. Any thread. */
bool readCpuEcoModeSetting();

/** Writes a value and saves at once. Message thread. */
void writeSetting (const juce::String& key, const juce::var& value);
