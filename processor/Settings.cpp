#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

    /** Names tried for a file kept aside: "<name>.unreadable", then "-2" ... up to this. A user meets one such file
        in years; a thousand of them means something else makes them, and the file is left where it is. */
    constexpr int maxKeptAsideNames = 1000;

    /** How often a write looks again at a lock another process holds. */
    constexpr int lockRetryMs = 2;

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
        with "_<digits>" or more digits after the hex digits when that name was taken. Names are compared exactly
        (the folder search itself ignores case on some systems); nothing else is touched. */
    void removeLeftoverTemporaryFiles (const juce::File& file)
    {
        const auto prefix = file.getFileNameWithoutExtension() + "_temp";
        const auto extension = file.getFileExtension();
        const auto oldEnough = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (leftoverAgeSeconds);
        for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*",
                                                                juce::File::findFiles))
        {
            const auto leftover = entry.getFile();
            const auto name = leftover.getFileName();
            if (! name.startsWith (prefix) || ! name.endsWith (extension)
                || name.length() <= prefix.length() + extension.length())
                continue;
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

    /** The value of a settings entry as it is kept: a document as JUCE's writer writes the tree the checked reader
        built from it, so that JUCE's own reader, which parses such values again, meets only text its writer made;
        any other text as it stands. Empty when the value is a document that is not complete within the limits. */
    std::optional<juce::String> keptValue (const juce::String& value)
    {
        if (! value.trimStart().startsWithChar ('<'))
            return value;
        const char* bytes = value.toRawUTF8();
        if (auto tree = parseCheckedXml (bytes, (int) std::strlen (bytes)))
            return tree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return std::nullopt;
    }

    /** Applies onto base what current changed against known: keys set or changed, and keys removed. */
    void applyChanges (juce::StringPairArray& base, const juce::StringPairArray& current, const juce::StringPairArray& known)
    {
        for (int i = 0; i < current.size(); ++i)
        {
            const auto& key = current.getAllKeys()[i];
            const auto& value = current.getAllValues()[i];
            if (! known.containsKey (key) || known[key] != value)
                base.set (key, value);
        }
        for (const auto& key : known.getAllKeys())
            if (! current.containsKey (key))
                base.remove (juce::StringRef (key));
    }

    /** Moves from to to unless something is at to already (errno EEXIST then). */
    bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
    {
        const auto source = from.getFullPathName().toStdString();
        const auto destination = to.getFullPathName().toStdString();
       #if JUCE_LINUX
        if (::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
       #endif
        // A file system without the exclusive move: looked at first. The lock between processes keeps every process
        // of ours from making the name meanwhile.
        struct stat info {};
        if (::lstat (destination.c_str(), &info) == 0)
        {
            errno = EEXIST;
            return false;
        }
        return ::rename (source.c_str(), destination.c_str()) == 0;
    }

    /** Moves file (a link itself, not what it leads to) to the first free name of "<name>.unreadable",
        "<name>.unreadable-2", ...; where it went, or empty when it could not be moved. */
    juce::File moveAside (const juce::File& file)
    {
        for (int n = 1; n <= maxKeptAsideNames; ++n)
        {
            const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String()));
            if (renameWithoutReplacing (file, aside))
                return aside;
            if (errno != EEXIST)
                return {};
        }
        return {};
    }

    /** The settings files kept aside and not yet told. */
    struct KeptAsideFiles
    {
        std::mutex lock;
        juce::Array<juce::File> files;
    };

    KeptAsideFiles& keptAsideFiles()
    {
        static KeptAsideFiles kept;
        return kept;
    }

    /** The lock that every process of ours takes on a settings file while it reads, changes and writes it: flock on
        a hidden file beside it ("<folder>/.<name>.lock"), which stays (removing it would let two processes hold
        locks on two different files). Taken by the thread that makes it, for as long as it lives, waited for at
        most CheckedPropertiesFile::lockWaitMs; when it cannot be had (another process holds it longer, or the
        folder refuses the lock file) the work goes ahead without it. */
    class SettingsFileLock
    {
    public:
        explicit SettingsFileLock (const juce::File& settingsFile)
        {
            const auto path = settingsFile.getSiblingFile ("." + settingsFile.getFileName() + ".lock").getFullPathName();
            descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            if (descriptor < 0)
                return;

            const auto deadline = juce::Time::getMillisecondCounterHiRes() + CheckedPropertiesFile::lockWaitMs;
            for (;;)
            {
                if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
                {
                    held = true;
                    return;
                }
                if (errno != EWOULDBLOCK && errno != EINTR)
                    break;
                if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                {
                    juce::Logger::writeToLog ("Kelvo: another process held " + path + " longer than "
                                              + juce::String (CheckedPropertiesFile::lockWaitMs) + " ms; the settings are written without it");
                    break;
                }
                juce::Thread::sleep (lockRetryMs);
            }
        }

        ~SettingsFileLock()
        {
            if (descriptor >= 0)
                ::close (descriptor); // releases the lock
        }

        bool isHeld() const noexcept { return held; }

    private:
        int descriptor = -1;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
    };
}

bool CheckedPropertiesFile::DiskStamp::operator== (const DiskStamp& other) const noexcept
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

CheckedPropertiesFile::DiskStamp CheckedPropertiesFile::stampOf (const juce::File& file)
{
    DiskStamp stamp;
    struct stat info {};
    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return stamp;
   #if JUCE_MAC
    const auto& modified = info.st_mtimespec;
    const auto& changed = info.st_ctimespec;
   #else
    const auto& modified = info.st_mtim;
    const auto& changed = info.st_ctim;
   #endif
    stamp.exists = true;
    stamp.device = (juce::uint64) info.st_dev;
    stamp.inode = (juce::uint64) info.st_ino;
    stamp.size = (juce::int64) info.st_size;
    stamp.modifiedNs = (juce::int64) modified.tv_sec * 1000000000 + modified.tv_nsec;
    stamp.changedNs = (juce::int64) changed.tv_sec * 1000000000 + changed.tv_nsec;
    return stamp;
}

CheckedPropertiesFile::CheckedPropertiesFile (const juce::File& where, const Options& settingsOptions)
    : juce::PropertiesFile (juce::File(), settingsOptions), // on no file: JUCE's class reads nothing
      location (where),
      doNotSave (settingsOptions.doNotSave),
      onDisk (settingsOptions.ignoreCaseOfKeyNames)
{
    jassert (settingsOptions.processLock == nullptr);
    if (where == juce::File())
    {
        usable = false;
        return;
    }

    const juce::ScopedLock scoped (getLock());
    auto disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (false);

    // Where writes of earlier versions left them; beside the file a link leads to only when that file is ours.
    removeLeftoverTemporaryFiles (where);
    const auto target = writeTargetOf (where);
    if (disk.found == DiskRead::Found::document && target != where)
        removeLeftoverTemporaryFiles (target);

    if (disk.found == DiskRead::Found::notAFile || disk.found == DiskRead::Found::unreadable)
    {
        // Not read and never written: every key takes its default, and changes live in memory until the process
        // ends (saving to no file fails, as any failed save does).
        juce::Logger::writeToLog ("Kelvo: " + where.getFullPathName() + (disk.found == DiskRead::Found::notAFile
                                      ? juce::String (" is not a regular file") : juce::String (" cannot be read nor moved aside"))
                                  + "; it is left as it is, the defaults are used and changes are not kept");
        location = juce::File();
        usable = false;
        return;
    }
    take (disk);
}

CheckedPropertiesFile::DiskRead CheckedPropertiesFile::readDisk() const
{
    DiskRead result;
    result.values = juce::StringPairArray (onDisk.getIgnoresCase());
    // Before the reading: a change made while it reads shows as a change at the next look.
    result.stamp = stampOf (location);

    juce::MemoryBlock data;
    switch (readUserFile (location, XmlLimits::maxTextBytes, data))
    {
        case UserFileRead::ok:         break;
        case UserFileRead::missing:    result.found = DiskRead::Found::nothing; return result;
        case UserFileRead::notRegular: result.found = DiskRead::Found::notAFile; return result;
        case UserFileRead::tooLarge:   result.found = DiskRead::Found::unreadable; return result;
        case UserFileRead::unreadable:
            result.found = isRegularFile (location) ? DiskRead::Found::unreadable : DiskRead::Found::notAFile;
            return result;
    }

    const auto* text = static_cast<const char*> (data.getData());
    const auto read = readXmlText (text, (int) data.getSize());
    if (read.check.verdict == XmlTextCheck::Verdict::refused)
    {
        result.found = DiskRead::Found::unreadable;
        return result;
    }

    // Text that stops early reads as empty, and the next change repairs the file.
    result.found = DiskRead::Found::noDocument;
    const auto& document = read.document;
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
        return result;

    // As JUCE's class reads its document: each "VALUE" by its "name", the value from "val" or from the element
    // inside it.
    result.found = DiskRead::Found::document;
    for (auto* e : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        if (auto* inner = e->getFirstChildElement())
        {
            result.values.set (name, inner->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            continue;
        }

        if (const auto value = keptValue (e->getStringAttribute ("val")))
            result.values.set (name, *value);
        else
            juce::Logger::writeToLog ("Kelvo: the value of \"" + name + "\" in " + location.getFullPathName()
                                      + " is not XML that can be read safely; it is dropped");
    }
    return result;
}

CheckedPropertiesFile::DiskRead CheckedPropertiesFile::keepUnreadableAside (bool lockHeld)
{
    // Read again under the lock: another process may have moved the file aside and written a new one meanwhile.
    std::optional<SettingsFileLock> betweenProcesses;
    if (! lockHeld)
        betweenProcesses.emplace (location);
    auto disk = readDisk();
    if (disk.found != DiskRead::Found::unreadable)
        return disk;

    const auto aside = moveAside (location);
    if (aside == juce::File())
    {
        juce::Logger::writeToLog ("Kelvo: " + location.getFullPathName() + " cannot be read and could not be moved aside");
        return disk;
    }

    juce::Logger::writeToLog ("Kelvo: " + location.getFullPathName() + " could not be read; it is kept as "
                              + aside.getFullPathName() + " and a new settings file is made at the next change");
    {
        auto& kept = keptAsideFiles();
        const std::scoped_lock told (kept.lock);
        kept.files.add (aside);
    }
    disk = readDisk();
    disk.keptAside = true;
    return disk;
}

void CheckedPropertiesFile::take (const DiskRead& disk)
{
    const juce::ScopedLock scoped (getLock());
    auto& values = getAllProperties();
    stamp = disk.stamp;
    usable = disk.found != DiskRead::Found::notAFile && disk.found != DiskRead::Found::unreadable;

    if (! disk.keptAside && disk.found == DiskRead::Found::document)
    {
        auto merged = disk.values;
        applyChanges (merged, values, onDisk);
        values = merged;
        onDisk = disk.values;
        return;
    }

    // Nothing of the settings on disk (the file gone, text that stops early, another document, a file just kept
    // aside, or something else in the way): what is held here is all there is, and goes whole with the next write.
    onDisk.clear();
}

void CheckedPropertiesFile::reloadIfChanged()
{
    const juce::ScopedLock scoped (getLock());
    if (location == juce::File() || stampOf (location) == stamp)
        return;

    auto disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (false);
    take (disk);
}

bool CheckedPropertiesFile::keepsChanges() const
{
    const juce::ScopedLock scoped (getLock());
    return usable && ! doNotSave && location != juce::File();
}

juce::Array<juce::File> takeSettingsFilesKeptAside()
{
    auto& kept = keptAsideFiles();
    const std::scoped_lock told (kept.lock);
    auto files = kept.files;
    kept.files.clear();
    return files;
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

    const auto target = writeTargetOf (location);
    const auto failed = [&target]
    {
        juce::Logger::writeToLog ("Kelvo: the settings could not be saved to " + target.getFullPathName()
                                  + "; the changed values are kept until Kelvo ends");
        return false;
    };
    if (! location.getParentDirectory().createDirectory() || ! target.getParentDirectory().createDirectory())
        return failed();

    // Read, change, write under the lock: the file as it is now, with this object's changes over it.
    const SettingsFileLock betweenProcesses (location);
    auto disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (true);
    if (disk.found == DiskRead::Found::notAFile || disk.found == DiskRead::Found::unreadable)
    {
        take (disk);
        return failed();
    }

    auto& values = getAllProperties();
    auto merged = values;
    if (! disk.keptAside && disk.found == DiskRead::Found::document)
    {
        merged = disk.values;
        applyChanges (merged, values, onDisk);
    }

    // JUCE's document: a "VALUE" per key, a value that is an XML document stored as the element inside it.
    juce::XmlElement document ("PROPERTIES");
    for (int i = 0; i < merged.size(); ++i)
    {
        auto* e = document.createNewChildElement ("VALUE");
        e->setAttribute ("name", merged.getAllKeys()[i]);

        const auto& value = merged.getAllValues()[i];
        const char* bytes = value.toRawUTF8();
        if (auto inner = value.trimStart().startsWithChar ('<') ? parseCheckedXml (bytes, (int) std::strlen (bytes)) : nullptr)
            e->addChildElement (inner.release());
        else
            e->setAttribute ("val", value);
    }

    if (target.isDirectory() || ! document.writeTo (target, {}))
    {
        take (disk);
        return failed();
    }

    values = merged;
    onDisk = merged;
    stamp = stampOf (location);
    usable = true;
    return true;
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
    {
        // Another instance (a second host, the standalone beside the plug-in) may have written since.
        file->reloadIfChanged();
        return file;
    }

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
    takeSettingsFilesKeptAside();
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
