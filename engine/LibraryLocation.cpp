#include "engine/LibraryLocation.h"
#include "processor/Settings.h"

bool isSampleLibraryRoot (const juce::File& folder)
{
    return folder.isDirectory() && folder.getChildFile ("normal").getChildFile ("close").isDirectory();
}

juce::File locateSampleLibrary()
{
    const juce::String saved = getSettingsFile()->getValue (SettingsKeys::libraryPath);
    if (saved.isNotEmpty() && juce::File::isAbsolutePath (saved) && isSampleLibraryRoot (juce::File (saved)))
        return juce::File (saved);
    return {};
}
