#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <atomic>
#include <cstring>
#include <mutex>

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

juce::PropertiesFile::Options makeStandaloneSettingsOptions()
{
    // As JUCE's standalone application sets them up: ~/.config/Kelvo.settings on Linux.
    juce::PropertiesFile::Options options;
    options.applicationName = "Kelvo";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #else
    options.folderName = "";
   #endif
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
    /** JUCE's PropertiesFile opens and parses its file as it is constructed. Anything at the location that is not a
        regular file could block that for good (a FIFO opens only when a writer appears), and an XML document beyond
        the limits could exhaust the stack of JUCE's recursive reader. Text that merely stops early is harmless to
        it: it reads as empty and the next write repairs the file. */
    bool isSafeToOpen (const juce::File& location)
    {
        if (! location.exists())
            return true;
        return checkXmlFile (location) != XmlTextCheck::Verdict::refused;
    }
}

std::unique_ptr<juce::PropertiesFile> openCheckedPropertiesFile (const juce::File& location,
                                                                 const juce::PropertiesFile::Options& options)
{
    if (! isSafeToOpen (location))
    {
        // Not read and never overwritten: every key takes its default, and changes live in memory until the
        // process ends (saving to no file fails, as any failed save does).
        juce::Logger::writeToLog ("Kelvo: " + location.getFullPathName() + " is not a settings file that can be read "
                                  "safely; it is left as it is and the defaults are used");
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }

    auto file = std::make_unique<juce::PropertiesFile> (location, options);

    // A value that holds XML is parsed again by whoever asks for it as XML (JUCE's standalone reads its audio
    // set-up so), through the same recursive reader: one beyond the limits is dropped from memory, and the next
    // save writes the file without it.
    juce::StringArray refusedKeys;
    {
        const juce::ScopedLock lock (file->getLock());
        const auto& values = file->getAllProperties();
        for (int i = 0; i < values.size(); ++i)
        {
            const auto& text = values.getAllValues()[i];
            if (text.trimStart().startsWithChar ('<'))
            {
                const char* bytes = text.toRawUTF8();
                if (checkXmlText (bytes, (int) std::strlen (bytes)).verdict == XmlTextCheck::Verdict::refused)
                    refusedKeys.add (values.getAllKeys()[i]);
            }
        }
    }
    for (const auto& key : refusedKeys)
    {
        juce::Logger::writeToLog ("Kelvo: the value of \"" + key + "\" in " + location.getFullPathName()
                                  + " is not XML that can be read safely; it is dropped");
        file->getAllProperties().remove (juce::StringRef (key));
    }
    return file;
}

namespace
{
    /** The settings object, made on first use. Lives as long as the code that uses it: processors in any host may
        read it until the process ends, and it goes only with the process or when a host unloads the plug-in's
        module, which no processor outlives. Every change is saved when it is made, so its end writes nothing. */
    struct SettingsHolder
    {
        std::mutex lock;                                      // guards the making and the closing
        std::unique_ptr<juce::PropertiesFile> file;
        std::atomic<juce::PropertiesFile*> published { nullptr }; // file, once made: read without the lock
    };

    SettingsHolder& settingsHolder()
    {
        static SettingsHolder holder;
        return holder;
    }
}

juce::PropertiesFile* getSettingsFile()
{
    auto& holder = settingsHolder();
    if (auto* file = holder.published.load (std::memory_order_acquire))
        return file;

    const std::scoped_lock lock (holder.lock);
    if (holder.file == nullptr)
    {
        holder.file = openCheckedPropertiesFile (getSettingsFileLocation(), makeSettingsOptions());
        holder.published.store (holder.file.get(), std::memory_order_release);
    }
    return holder.file.get();
}

void closeSettingsFileForTests()
{
    auto& holder = settingsHolder();
    const std::scoped_lock lock (holder.lock);
    holder.published.store (nullptr, std::memory_order_release);
    holder.file.reset();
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
