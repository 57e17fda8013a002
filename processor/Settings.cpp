#include "processor/Settings.h"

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

juce::PropertiesFile* getSettingsFile()
{
    // Never destroyed: processors in any host may read it until the process ends.
    static juce::PropertiesFile* const file = new juce::PropertiesFile (getSettingsFileLocation(), makeSettingsOptions());
    return file;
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
