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
    /** Symbolic links followed at most, as the system itself follows them before it gives up on a loop. */
    constexpr int maxLinksFollowed = 40;

    /** A temporary file younger than this may belong to a write that another process (the plug-in in a host, the
        standalone) is making now: a write of a few kilobytes takes milliseconds, even its flush to a busy disk
        takes seconds at most. */
    constexpr int leftoverAgeSeconds = 60;

    /** The file a write to file lands in: through symbolic links to the file they lead to, so that a settings file
        kept elsewhere (a folder of dotfiles) and linked in stays linked. */
    juce::File writeTargetOf (const juce::File& file)
    {
        auto target = file;
        for (int i = 0; i < maxLinksFollowed && target.isSymbolicLink(); ++i)
            target = target.getLinkedTarget();
        return target;
    }

    /** Removes the temporary files that writes of file left behind when they were ended between writing the
        temporary file and moving it over file: JUCE's TemporaryFile names them "<name>_temp<hex digits>.<ext>",
        with "_<digits>" or more digits after the hex digits when that name was taken. Nothing else is touched. */
    void removeLeftoverTemporaryFiles (const juce::File& file)
    {
        const auto prefix = file.getFileNameWithoutExtension() + "_temp";
        const auto extension = file.getFileExtension();
        const auto oldEnough = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (leftoverAgeSeconds);
        for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, prefix + "*" + extension,
                                                                juce::File::findFiles))
        {
            const auto leftover = entry.getFile();
            const auto name = leftover.getFileName();
            const auto middle = name.substring (prefix.length(), name.length() - extension.length());
            const auto hex = middle.upToFirstOccurrenceOf ("_", false, false);
            const auto number = middle.fromFirstOccurrenceOf ("_", false, false);
            const bool juceTemporaryName = hex.isNotEmpty() && hex.containsOnly ("0123456789abcdef")
                                        && (middle == hex || (number.isNotEmpty() && number.containsOnly ("0123456789")));
            if (juceTemporaryName && ! leftover.isSymbolicLink() && isRegularFile (leftover)
                && entry.getModificationTime() < oldEnough)
                leftover.deleteFile();
        }
    }
}

CheckedPropertiesFile::CheckedPropertiesFile (const juce::File& where, const Options& settingsOptions)
    : juce::PropertiesFile (juce::File(), settingsOptions), // on no file: JUCE's class reads nothing
      doNotSave (settingsOptions.doNotSave)
{
    jassert (settingsOptions.processLock == nullptr);
    // Beside the location, where writes of earlier versions left them, and beside the file it links to.
    if (where != juce::File())
        for (const auto& file : { where, writeTargetOf (where) })
            removeLeftoverTemporaryFiles (file);
    readFrom (where);
}

void CheckedPropertiesFile::readFrom (const juce::File& source)
{
    juce::MemoryBlock data;
    const auto read = readUserFile (source, XmlLimits::maxTextBytes, data);
    if (read == UserFileRead::missing)
    {
        location = source; // made by the first change
        return;
    }

    const auto* text = static_cast<const char*> (data.getData());
    const auto check = read == UserFileRead::ok ? checkXmlText (text, (int) data.getSize()).verdict
                                                : XmlTextCheck::Verdict::refused;
    if (check == XmlTextCheck::Verdict::refused)
    {
        // Not read and never overwritten: every key takes its default, and changes live in memory until the
        // process ends (saving to no file fails, as any failed save does).
        juce::Logger::writeToLog ("Kelvo: " + source.getFullPathName() + " is not a settings file that can be read "
                                  "safely; it is left as it is and the defaults are used");
        return;
    }

    location = source;
    if (check != XmlTextCheck::Verdict::complete)
        return; // text that stops early reads as empty, and the next change repairs the file

    // As JUCE's class reads its document: each "VALUE" by its "name", the value from "val" or from the element
    // inside it, kept as single-line XML.
    const auto document = parseCheckedXml (text, (int) data.getSize());
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
        return;

    const juce::ScopedLock scoped (getLock());
    auto& values = getAllProperties();
    for (auto* e : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        if (auto* inner = e->getFirstChildElement())
        {
            values.set (name, inner->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            continue;
        }

        // A value that holds XML is parsed again by whoever asks for it as XML (JUCE's standalone reads its audio
        // set-up so), through the same recursive reader: one beyond the limits is dropped.
        const auto value = e->getStringAttribute ("val");
        if (value.trimStart().startsWithChar ('<'))
        {
            const char* bytes = value.toRawUTF8();
            if (checkXmlText (bytes, (int) std::strlen (bytes)).verdict == XmlTextCheck::Verdict::refused)
            {
                juce::Logger::writeToLog ("Kelvo: the value of \"" + name + "\" in " + source.getFullPathName()
                                          + " is not XML that can be read safely; it is dropped");
                continue;
            }
        }
        values.set (name, value);
    }
}

void CheckedPropertiesFile::propertyChanged()
{
    sendChangeMessage();
    // The value stays in memory either way; saveIfNeeded answers whether it reached the file.
    setNeedsToBeSaved (! write());
}

bool CheckedPropertiesFile::write()
{
    const juce::ScopedLock scoped (getLock());
    if (doNotSave || location == juce::File())
        return false;

    // JUCE's document: a "VALUE" per key, a value that is an XML document stored as the element inside it.
    juce::XmlElement document ("PROPERTIES");
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = document.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        const auto& value = values.getAllValues()[i];
        const char* bytes = value.toRawUTF8();
        if (auto inner = value.trimStart().startsWithChar ('<') ? parseCheckedXml (bytes, (int) std::strlen (bytes)) : nullptr)
            e->addChildElement (inner.release());
        else
            e->setAttribute ("val", value);
    }

    const auto target = writeTargetOf (location);
    if (! target.isDirectory() && target.getParentDirectory().createDirectory() && document.writeTo (target, {}))
        return true;
    juce::Logger::writeToLog ("Kelvo: the settings could not be saved to " + target.getFullPathName()
                              + "; the changed values are kept until Kelvo ends");
    return false;
}

std::unique_ptr<CheckedPropertiesFile> openCheckedPropertiesFile (const juce::File& location,
                                                                  const juce::PropertiesFile::Options& options)
{
    return std::make_unique<CheckedPropertiesFile> (location, options);
}

namespace
{
    /** The settings object, made on first use. Lives as long as the code that uses it: processors in any host may
        read it until the process ends, and it goes only with the process or when a host unloads the plug-in's
        module, which no processor outlives. Every change is saved when it is made, so its end writes nothing. */
    struct SettingsHolder
    {
        std::mutex lock;                                      // guards the making and the closing
        std::unique_ptr<CheckedPropertiesFile> file;
        std::atomic<CheckedPropertiesFile*> published { nullptr }; // file, once made: read without the lock
    };

    SettingsHolder& settingsHolder()
    {
        static SettingsHolder holder;
        return holder;
    }
}

CheckedPropertiesFile* getSettingsFile()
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
    getSettingsFile()->setValue (key, value);
}
