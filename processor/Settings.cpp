#include "processor/Settings.h"
#include "processor/UserFiles.h"

juce::PropertiesFile::Options makeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kelvo";
    options.folderName = "Sallowen";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0; // every change is written at once
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File getSallowenDataFolder()
{
    // JUCE's own default for a PropertiesFile on Linux is ~/Sallowen; Linux users expect ~/.config.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Sallowen");
}

juce::File getSettingsFileLocation()
{
    return getSallowenDataFolder().getChildFile ("Kelvo.settings");
}

namespace
{
    /** JUCE's PropertiesFile opens and parses its file as it is constructed. Anything at the settings location
        that is not a regular file could block that for good (a FIFO opens only when a writer appears), and an
        XML document beyond the limits could exhaust the stack of JUCE's recursive reader. Text that merely
        stops early is harmless to it: it reads as empty and the next write repairs the file. */
    bool isSafeToOpen (const juce::File& location)
    {
        if (! location.exists())
            return true;
        return checkXmlFile (location) != XmlTextCheck::Verdict::refused;
    }

    juce::PropertiesFile* createSettingsFile()
    {
        const auto location = getSettingsFileLocation();
        if (isSafeToOpen (location))
            return new juce::PropertiesFile (location, makeSettingsOptions());

        // Not read and never overwritten: every key takes its default, and changes live in memory until the
        // process ends (saving to no file fails, as any failed save does).
        return new juce::PropertiesFile (juce::File(), makeSettingsOptions());
    }
}

juce::PropertiesFile* getSettingsFile()
{
    // Lives as long as the code that uses it: processors in any host may read it until the process ends, and it
    // goes only with the process or when a host unloads the plug-in's module, which no processor outlives.
    // Every change is saved when it is made, so its end writes nothing.
    static const std::unique_ptr<juce::PropertiesFile> file { createSettingsFile() };
    return file.get();
}

bool readMtsFollowSetting()
{
    return getSettingsFile()->getBoolValue (SettingsKeys::mtsFollow, true);
}

bool readCpuEcoModeSetting()
{
    return getSettingsFile()->getBoolValue (SettingsKeys::cpuEcoMode, false);
}

void writeSetting (const juce::String& key, const juce::var& value)
{
    auto* settings = getSettingsFile();
    settings->setValue (key, value);
    settings->saveIfNeeded();
}
