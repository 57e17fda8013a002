#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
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

    /** How long a change or a reading waits for another thread of this process that reads or writes the same file:
        that work takes milliseconds and never waits for the lock between processes. The bound only keeps a stuck
        disk from holding the caller for good; past it a change is left to the retry thread and a reading is
        skipped (the next one looks again). */
    constexpr int fileWorkWaitMs = 1000;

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

    /** Edits of a set of values made one at a time into a copy of it, beyond which the copy is made anew in the
        order of its keys: each such edit searches the set's keys from the start (tens of microseconds among 4,000
        keys), where making it anew sorts them, comparing about 50,000 pairs twice. */
    constexpr size_t editsInPlaceMax = 32;

    /** A set of values keyed by hash as the property set compares its keys (folded to lower case when it ignores
        case, as JUCE's own bulk insertion folds them), in the property set's order, with what was changed since it
        was made from one. A merge looks every key up here once: the property set's arrays are searched from their
        start for each key, and a merge through them cost the square of the keys (1.8 s for one change with 4,095
        keys). */
    class ValueMap
    {
    public:
        explicit ValueMap (bool ignoresCase) : ignoreCase (ignoresCase), source (ignoresCase) {}

        explicit ValueMap (const juce::StringPairArray& values) : ignoreCase (values.getIgnoresCase()), source (values)
        {
            entries.reserve ((size_t) values.size());
            positions.reserve ((size_t) values.size());
            for (int i = 0; i < values.size(); ++i)
                add (values.getAllKeys()[i], values.getAllValues()[i]);
        }

        /** The value under key, or null. */
        const juce::String* find (const juce::String& key) const
        {
            const auto it = positions.find (folded (key));
            return it == positions.end() ? nullptr : &entries[it->second].value;
        }

        bool holds (const juce::String& key, const juce::String& value) const
        {
            const auto* found = find (key);
            return found != nullptr && *found == value;
        }

        /** A key already held keeps its place and spelling, as juce::StringPairArray::set keeps them. */
        void set (const juce::String& key, const juce::String& value)
        {
            const auto it = positions.find (folded (key));
            if (it == positions.end())
                add (key, value);
            else if (entries[it->second].value != value)
                entries[it->second].value = value;
            else
                return;
            edits.push_back ({ key, value, false });
        }

        void remove (const juce::String& key)
        {
            const auto it = positions.find (folded (key));
            if (it == positions.end())
                return;
            entries[it->second].removed = true;
            positions.erase (it);
            edits.push_back ({ key, {}, true });
        }

        size_t size() const noexcept { return positions.size(); }

        /** Calls function (key, value) for every value, in the property set's order. */
        template <typename Function>
        void forEach (Function&& function) const
        {
            for (const auto& entry : entries)
                if (! entry.removed)
                    function (entry.key, entry.value);
        }

        /** Whether both hold the same keys with the same values. */
        bool sameAs (const ValueMap& other) const
        {
            if (size() != other.size())
                return false;
            for (const auto& entry : entries)
                if (! entry.removed && ! other.holds (entry.key, entry.value))
                    return false;
            return true;
        }

        /** The values as the property set holds them: the set this was made from with the edits made in place, in
            its order; past editsInPlaceMax edits, made anew in the order of the keys. */
        juce::StringPairArray toArray() const
        {
            if (edits.size() <= editsInPlaceMax)
            {
                auto array = source;
                for (const auto& edit : edits)
                {
                    if (edit.removal)
                        array.remove (juce::StringRef (edit.key));
                    else
                        array.set (edit.key, edit.value);
                }
                return array;
            }

            std::map<juce::String, juce::String> byKey;
            forEach ([&byKey] (const juce::String& key, const juce::String& value) { byKey.emplace (key, value); });
            juce::StringPairArray array (ignoreCase);
            array.addMap (byKey);
            return array;
        }

    private:
        struct Entry
        {
            juce::String key, value;
            bool removed = false;
        };

        struct Edit
        {
            juce::String key, value;
            bool removal = false;
        };

        juce::String folded (const juce::String& key) const { return ignoreCase ? key.toLowerCase() : key; }

        void add (const juce::String& key, const juce::String& value)
        {
            const auto [it, added] = positions.try_emplace (folded (key), entries.size());
            if (added)
                entries.push_back ({ key, value });
            else
                entries[it->second].value = value; // a key twice: the later value, as set() keeps it
        }

        bool ignoreCase;
        juce::StringPairArray source;
        std::vector<Entry> entries;
        std::unordered_map<juce::String, size_t> positions;
        std::vector<Edit> edits;
    };

    /** Applies onto base what current changed against known: keys set or changed, and keys removed. */
    void applyChanges (ValueMap& base, const ValueMap& current, const ValueMap& known)
    {
        current.forEach ([&] (const juce::String& key, const juce::String& value)
        {
            if (! known.holds (key, value))
                base.set (key, value);
        });
        known.forEach ([&] (const juce::String& key, const juce::String&)
        {
            if (current.find (key) == nullptr)
                base.remove (key);
        });
    }

    /** key's "VALUE" of a properties document as JUCE's class writes it: a value that is an XML document within
        the limits as the element inside it, any other as its "val" attribute. */
    std::unique_ptr<juce::XmlElement> valueElement (const juce::String& key, const juce::String& value)
    {
        auto e = std::make_unique<juce::XmlElement> ("VALUE");
        e->setAttribute ("name", key);
        const char* bytes = value.toRawUTF8();
        if (auto inner = value.trimStart().startsWithChar ('<') ? parseCheckedXml (bytes, (int) std::strlen (bytes)) : nullptr)
            e->addChildElement (inner.release());
        else
            e->setAttribute ("val", value);
        return e;
    }

    /** JUCE's properties document of the values, as its class writes it. Built from its end: JUCE appends a child
        by walking past every child before it. */
    std::unique_ptr<juce::XmlElement> propertiesDocument (const ValueMap& values)
    {
        std::vector<std::pair<juce::String, juce::String>> inOrder;
        inOrder.reserve (values.size());
        values.forEach ([&] (const juce::String& key, const juce::String& value) { inOrder.emplace_back (key, value); });
        auto document = std::make_unique<juce::XmlElement> ("PROPERTIES");
        for (auto it = inOrder.rbegin(); it != inOrder.rend(); ++it)
            document->prependChildElement (valueElement (it->first, it->second).release());
        return document;
    }

    /** Whether a document's text, as JUCE's writer wrote it, reads back through the checked reader within its
        limits. */
    bool readsBack (const juce::String& text)
    {
        const auto bytes = text.getNumBytesAsUTF8();
        return bytes <= (size_t) XmlLimits::maxTextBytes
            && checkXmlText (text.toRawUTF8(), (int) bytes).verdict == XmlTextCheck::Verdict::complete;
    }

    /** Whether a settings value reads back once written: JUCE's writer spells every character beyond ASCII, every
        quote and every angle bracket as a reference, so that text read within the limits can be written past them
        (a megabyte of "\xc3\xa9" in an element's text is read, and written as 6 MB of references). */
    bool valueReadsBack (const juce::String& key, const juce::String& value)
    {
        juce::XmlElement document ("PROPERTIES");
        document.addChildElement (valueElement (key, value).release());
        return readsBack (document.toString());
    }

    /** The keys the program itself writes into the settings file. */
    const char* const ownKeys[] = { SettingsKeys::libraryPath, SettingsKeys::micLoadMode, SettingsKeys::cpuEcoMode,
                                    SettingsKeys::mtsFollow, SettingsKeys::introShown };

    /** Bytes kept free under the size limit when a file is read, so that the program's own values still fit when
        they change: five "VALUE" lines, one of them a library path of 4096 bytes written as references of up to
        eight bytes each, take under 40 kB. */
    constexpr size_t ownKeysRoomBytes = 64 * 1024;

    /** Whether the values, written as JUCE's class writes them, read back through the checked reader with room
        left for the program's own keys: an element for each of them the values do not hold yet, and
        ownKeysRoomBytes. */
    bool readsBackWithRoom (const ValueMap& values)
    {
        int missingOwnKeys = 0;
        for (const auto* key : ownKeys)
            missingOwnKeys += values.find (key) == nullptr ? 1 : 0;

        const auto text = propertiesDocument (values)->toString();
        const auto bytes = text.getNumBytesAsUTF8();
        if (bytes + ownKeysRoomBytes > (size_t) XmlLimits::maxTextBytes)
            return false;
        const auto check = checkXmlText (text.toRawUTF8(), (int) bytes);
        return check.verdict == XmlTextCheck::Verdict::complete && check.elements + missingOwnKeys <= XmlLimits::maxElements;
    }

    /** Elements of a tree but its runs of text, as the checked reader counts them. */
    int elementsIn (const juce::XmlElement& element)
    {
        int count = 1;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                count += elementsIn (*child);
        return count;
    }

    /** Drops values until the rest reads back with room for the program's own keys (readsBackWithRoom), telling
        each: first those that would not read back even alone, then the others' largest as written (the program's
        own keys last). What is dropped is reckoned from each value's written size and elements, and the whole is
        read once more to be sure; a value is dropped at a time after that while it still would not read back. */
    void dropUntilWrittenBackReads (ValueMap& values, const std::function<void (const juce::String&, const juce::String&)>& dropped)
    {
        struct Candidate
        {
            juce::String key;
            size_t bytes = 0;
            int elements = 0;
            bool own = false;
        };
        std::vector<Candidate> candidates;
        values.forEach ([&] (const juce::String& key, const juce::String& value)
        {
            const auto element = valueElement (key, value);
            Candidate c { key, element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8(),
                          elementsIn (*element), false };
            for (const auto* own : ownKeys)
                c.own = c.own || key == own;
            candidates.push_back (c);
        });

        const juce::String alone (" would be written beyond the limits the settings are read with");
        const juce::String together (" would, with the rest of the file, be written beyond the limits the settings are read with"
                                     " or leave no room for Kelvo's own settings");
        for (auto it = candidates.begin(); it != candidates.end();)
        {
            if (valueReadsBack (it->key, *values.find (it->key)))
            {
                ++it;
                continue;
            }
            values.remove (it->key);
            dropped (it->key, alone);
            it = candidates.erase (it);
        }

        // The others' largest first; the program's own keys last.
        std::sort (candidates.begin(), candidates.end(), [] (const Candidate& a, const Candidate& b)
        {
            if (a.own != b.own)
                return b.own;
            if (a.bytes != b.bytes)
                return a.bytes > b.bytes;
            return a.key < b.key;
        });

        // A line of its own for each value, under the document's header and root (about 60 bytes).
        constexpr size_t documentBytes = 64, lineBytes = 3;
        int missingOwnKeys = 0;
        for (const auto* key : ownKeys)
            missingOwnKeys += values.find (key) == nullptr ? 1 : 0;
        size_t bytes = documentBytes;
        int elements = 1 + missingOwnKeys;
        for (const auto& c : candidates)
        {
            bytes += c.bytes + lineBytes;
            elements += c.elements;
        }

        size_t next = 0;
        const auto dropNext = [&]
        {
            const auto& c = candidates[next++];
            values.remove (c.key);
            dropped (c.key, together);
            bytes -= c.bytes + lineBytes;
            elements -= c.elements;
            if (c.own)
                ++elements; // its room is kept
        };
        while (next < candidates.size()
               && (bytes + ownKeysRoomBytes > (size_t) XmlLimits::maxTextBytes || elements > XmlLimits::maxElements))
            dropNext();
        while (next < candidates.size() && ! readsBackWithRoom (values))
            dropNext();
    }

    /** Writes a document's text to file as JUCE's writer writes a document: into a temporary file beside it, which
        is then moved over it (once: JUCE's own move tries five times, 100 ms apart, on the caller's thread). What
        went wrong in the system's words when it fails. */
    juce::Result replaceWithDocumentText (const juce::File& file, const juce::String& text)
    {
        juce::TemporaryFile temporary (file);
        {
            juce::FileOutputStream out (temporary.getFile());
            if (! out.openedOk())
                return out.getStatus();
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.flush();
            if (out.getStatus().failed())
                return out.getStatus();
        }
        if (::rename (temporary.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
            return juce::Result::fail (std::strerror (errno));
        return juce::Result::ok();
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
        locks on two different files). Tried once when it is made and held for as long as it lives; never waited
        for. When the lock file cannot be opened (a folder or a symbolic link in its place, which every process of
        ours meets alike), the folder that holds the settings file is locked in its place. Only when neither can be
        locked for another reason than a process holding it (a file system without locks) is nothing locked, and
        the work goes ahead without a lock. What stood in the way is in getProblem. */
    class SettingsFileLock
    {
    public:
        enum class State
        {
            held,           ///< this object holds the lock
            takenElsewhere, ///< another process (or another descriptor of this one) holds it
            none            ///< no lock can be had here at all
        };

        explicit SettingsFileLock (const juce::File& settingsFile)
        {
            const auto lockFile = settingsFile.getSiblingFile ("." + settingsFile.getFileName() + ".lock").getFullPathName();
            descriptor = ::open (lockFile.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            auto locked = lockFile;
            if (descriptor < 0)
            {
                const auto why = juce::String (std::strerror (errno));
                locked = settingsFile.getParentDirectory().getFullPathName();
                descriptor = ::open (locked.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                problem = lockFile + " cannot be opened as the lock of the settings (" + why + "); "
                        + (descriptor < 0 ? "nor can " + locked + ", so the settings are written without a lock between processes"
                                          : locked + " is locked in its place");
                if (descriptor < 0)
                    return;
            }

            for (;;)
            {
                if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
                {
                    state = State::held;
                    return;
                }
                if (errno == EINTR)
                    continue;
                if (errno == EWOULDBLOCK)
                {
                    state = State::takenElsewhere;
                    return;
                }
                problem = locked + " cannot be locked (" + juce::String (std::strerror (errno))
                        + "); the settings are written without a lock between processes";
                return;
            }
        }

        ~SettingsFileLock()
        {
            if (descriptor >= 0)
                ::close (descriptor); // releases the lock
        }

        State getState() const noexcept { return state; }

        /** Empty, or what stood in the way of the lock file (and what was done instead). */
        const juce::String& getProblem() const noexcept { return problem; }

    private:
        int descriptor = -1;
        State state = State::none;
        juce::String problem;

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
      onDisk (settingsOptions.ignoreCaseOfKeyNames),
      notSeenOnDisk (settingsOptions.ignoreCaseOfKeyNames)
{
    jassert (settingsOptions.processLock == nullptr);
    if (where == juce::File())
    {
        changesReachFile = false;
        return;
    }

    auto disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (false);

    // Where writes of earlier versions left them; beside the file a link leads to only when that file is ours.
    removeLeftoverTemporaryFiles (where);
    const auto target = writeTargetOf (where);
    if (disk.found == DiskRead::Found::document && target != where)
        removeLeftoverTemporaryFiles (target);

    const juce::ScopedLock scoped (getLock());
    if (disk.found == DiskRead::Found::notAFile || disk.found == DiskRead::Found::unreadable)
    {
        // Not read and never written: every key takes its default, and changes live in memory until the process
        // ends (saving to no file fails, as any failed save does).
        juce::Logger::writeToLog ("Kelvo: " + where.getFullPathName() + (disk.found == DiskRead::Found::notAFile
                                      ? juce::String (" is not a regular file") : juce::String (" cannot be read nor moved aside"))
                                  + "; it is left as it is, the defaults are used and changes are not kept");
        location = juce::File();
        changesReachFile = false;
        return;
    }
    mergeDiskUnderUnwrittenChanges (disk);
}

CheckedPropertiesFile::~CheckedPropertiesFile()
{
    {
        const std::scoped_lock guard (retry.lock);
        retry.ending = true;
    }
    retry.wake.notify_all();
    if (retry.thread.joinable())
        retry.thread.join();

    const juce::ScopedLock scoped (getLock());
    if (location != juce::File() && ! doNotSave && hasUnwrittenChanges())
        juce::Logger::writeToLog ("Kelvo: some changes of the settings never reached " + location.getFullPathName()
                                  + " and are lost");
}

CheckedPropertiesFile::DiskRead CheckedPropertiesFile::readDisk()
{
    DiskRead result;
    result.values.setIgnoresCase (onDisk.getIgnoresCase()); // kept by the assignments below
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

    // Each value dropped is told once in this object's life, not at every reading of the same file.
    const auto dropped = [this] (const juce::String& name, const juce::String& why)
    {
        if (droppedValuesTold.contains (name))
            return;
        droppedValuesTold.add (name);
        juce::Logger::writeToLog ("Kelvo: the value of \"" + name + "\" in " + location.getFullPathName() + why
                                  + "; it is dropped");
    };

    // As JUCE's class reads its document: each "VALUE" by its "name", the value from "val" or from the element
    // inside it.
    result.found = DiskRead::Found::document;
    ValueMap fromFile (onDisk.getIgnoresCase());
    for (auto* e : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        std::optional<juce::String> value;
        if (auto* inner = e->getFirstChildElement())
            value = inner->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        else
            value = keptValue (e->getStringAttribute ("val"));

        if (value)
            fromFile.set (name, *value);
        else
            dropped (name, " is not XML that can be read safely");
    }

    // What is written back must read back whole, with room for the program's own keys: values that each read back
    // may not together (two documents of 2 MB each once written; a file at the element cap would take no change).
    // Looked at once for each version of the file: one this object wrote, or found so already, reads back.
    if (! (result.stamp == wholeReadsBack))
    {
        if (readsBackWithRoom (fromFile))
            wholeReadsBack = result.stamp;
        else
            dropUntilWrittenBackReads (fromFile, dropped);
    }
    result.values = fromFile.toArray();
    return result;
}

CheckedPropertiesFile::DiskRead CheckedPropertiesFile::keepUnreadableAside (bool lockHeld)
{
    // Read again under the lock: another process may have moved the file aside and written a new one meanwhile.
    std::optional<SettingsFileLock> betweenProcesses;
    if (! lockHeld)
    {
        betweenProcesses.emplace (location);
        tellLockProblemOnce (betweenProcesses->getProblem());
    }
    auto disk = readDisk();
    if (disk.found != DiskRead::Found::unreadable)
        return disk;

    if (betweenProcesses && betweenProcesses->getState() == SettingsFileLock::State::takenElsewhere)
    {
        // Another process is writing, and may be moving this very file: it reads as empty for now, and the first
        // write of this object, under the lock, moves it if it is still there.
        disk.found = DiskRead::Found::noDocument;
        return disk;
    }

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

CheckedPropertiesFile::Merged CheckedPropertiesFile::mergedWith (const DiskRead& disk)
{
    const auto& inMemory = getAllProperties();
    Merged result { inMemory, false };

    // Nothing of the settings on disk (the file gone, text that stops early, another document, a file just kept
    // aside, or something else in the way): what is held here is all there is, and goes whole with the next write.
    if (disk.keptAside || disk.found != DiskRead::Found::document)
        return result;

    const ValueMap onDiskNow (disk.values), known (onDisk);
    ValueMap merged (disk.values);
    applyChanges (merged, ValueMap (inMemory), known);

    // This object's own values the file has not shown since they were set: written but now gone (another writer
    // wrote the file from what it read before), put back; shown as set, or changed by another writer since they
    // were written, no longer followed.
    ValueMap notSeen (notSeenOnDisk);
    juce::StringArray seen;
    notSeen.forEach ([&] (const juce::String& key, const juce::String& value)
    {
        const bool written = known.holds (key, value);
        if (const auto* there = onDiskNow.find (key); there == nullptr)
        {
            merged.set (key, value);
            result.putBack = result.putBack || written;
        }
        else if (*there == value || written)
        {
            seen.add (key);
        }
    });
    if (! seen.isEmpty())
    {
        for (const auto& key : seen)
            notSeen.remove (key);
        notSeenOnDisk = notSeen.toArray();
    }
    result.values = merged.toArray();
    return result;
}

bool CheckedPropertiesFile::mergeDiskUnderUnwrittenChanges (const DiskRead& disk)
{
    const juce::ScopedLock scoped (getLock());
    auto merged = mergedWith (disk);
    getAllProperties() = merged.values;
    stamp = disk.stamp;
    changesReachFile = disk.found != DiskRead::Found::notAFile && disk.found != DiskRead::Found::unreadable;
    if (! disk.keptAside && disk.found == DiskRead::Found::document)
        onDisk = disk.values;
    else
        onDisk.clear();
    setNeedsToBeSaved (hasUnwrittenChanges());
    return merged.putBack;
}

bool CheckedPropertiesFile::hasUnwrittenChanges()
{
    // Mostly the one is a copy of the other, key for key in the same places.
    const auto& inMemory = getAllProperties();
    if (inMemory.size() != onDisk.size())
        return true;
    bool samePlaces = true;
    for (int i = 0; i < inMemory.size() && samePlaces; ++i)
        samePlaces = inMemory.getAllKeys()[i] == onDisk.getAllKeys()[i] && inMemory.getAllValues()[i] == onDisk.getAllValues()[i];
    return ! samePlaces && ! ValueMap (inMemory).sameAs (ValueMap (onDisk));
}

void CheckedPropertiesFile::reloadIfChanged()
{
    if (location == juce::File())
        return;
    const auto now = stampOf (location);
    {
        const juce::ScopedLock scoped (getLock());
        if (now == stamp)
            return;
    }

    // A write or a reading on another thread reads the file as well: when it takes long, the next look reads it.
    std::optional<FileWorkTurn> work;
    work.emplace (*this, fileWorkWaitMs);
    if (! work->isHeld())
        return;
    auto disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (false);
    const bool putBack = mergeDiskUnderUnwrittenChanges (disk);
    work.reset();
    if (putBack)
        retryLater();
}

bool CheckedPropertiesFile::keepsChanges() const
{
    const juce::ScopedLock scoped (getLock());
    return changesReachFile && writeProblem.isEmpty() && ! doNotSave && location != juce::File();
}

juce::String CheckedPropertiesFile::getWriteProblem() const
{
    const juce::ScopedLock scoped (getLock());
    return writeProblem;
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
    // JUCE calls this with the property set's lock held, as the last step of a change. Every key whose value is not
    // the file's as last read or written is a change of this object's.
    {
        const ValueMap inMemory (getAllProperties()), known (onDisk);
        ValueMap notSeen (notSeenOnDisk);
        inMemory.forEach ([&] (const juce::String& key, const juce::String& value)
        {
            if (! known.holds (key, value))
                notSeen.set (key, value);
        });
        juce::StringArray removed;
        notSeen.forEach ([&] (const juce::String& key, const juce::String&)
        {
            if (inMemory.find (key) == nullptr)
                removed.add (key);
        });
        for (const auto& key : removed)
            notSeen.remove (key);
        notSeenOnDisk = notSeen.toArray();
    }
    setNeedsToBeSaved (true);
    sendChangeMessage();

    // The file is read and written without the property set's lock, so that other threads go on reading settings
    // meanwhile; JUCE's change does nothing after this call but let go of the lock. The value stays in memory
    // either way; saveIfNeeded answers whether it reached the file.
    const juce::ScopedUnlock unlocked (getLock());
    if (write (false) == WriteOutcome::held)
        retryLater();
}

void CheckedPropertiesFile::tellLockProblemOnce (const juce::String& problem)
{
    if (problem.isNotEmpty() && ! lockProblemTold.exchange (true))
        juce::Logger::writeToLog ("Kelvo: " + problem);
}

CheckedPropertiesFile::WriteOutcome CheckedPropertiesFile::write (bool waitForFileWork)
{
    if (doNotSave || location == juce::File())
        return WriteOutcome::failed;

    // A change only tries: the property set's lock may be held around it. The retry thread holds no lock.
    const FileWorkTurn work (*this, waitForFileWork ? fileWorkWaitMs : 0);
    if (! work.isHeld())
        return WriteOutcome::held;

    const auto target = writeTargetOf (location);
    // Logged each time; why, in a few words, kept for the settings panel until a write succeeds (none when the
    // location holds something that is no settings file: keepsChanges says so by itself).
    const auto failed = [this, &target] (const juce::String& why)
    {
        juce::Logger::writeToLog ("Kelvo: the settings could not be saved to " + target.getFullPathName()
                                  + (why.isEmpty() ? juce::String() : " (" + why + ")")
                                  + "; the changed values are kept until Kelvo ends");
        const juce::ScopedLock scoped (getLock());
        writeProblem = why;
        return WriteOutcome::failed;
    };
    for (const auto& folder : { location.getParentDirectory(), target.getParentDirectory() })
    {
        const auto made = folder.createDirectory();
        if (made.failed())
            return failed (isRegularFile (folder) ? juce::String ("a file is in the place of its folder") : made.getErrorMessage());
    }

    // Read, change, write under the lock: the file as it is now, with this object's changes over it.
    const SettingsFileLock betweenProcesses (location);
    tellLockProblemOnce (betweenProcesses.getProblem());
    if (betweenProcesses.getState() == SettingsFileLock::State::takenElsewhere)
        return WriteOutcome::held;

    // The file as this object last wrote or read it (the same identity, size and times, as reloadIfChanged judges
    // it) is not read again: what it holds is known.
    DiskRead disk;
    disk.values.setIgnoresCase (onDisk.getIgnoresCase());
    if (const auto now = stampOf (location); now.exists && now == wholeReadsBack)
    {
        const juce::ScopedLock scoped (getLock());
        if (now == stamp)
        {
            disk.found = DiskRead::Found::document;
            disk.values = onDisk;
            disk.stamp = now;
        }
    }
    if (disk.found != DiskRead::Found::document)
        disk = readDisk();
    if (disk.found == DiskRead::Found::unreadable)
        disk = keepUnreadableAside (true);
    if (disk.found == DiskRead::Found::notAFile || disk.found == DiskRead::Found::unreadable)
    {
        mergeDiskUnderUnwrittenChanges (disk);
        return failed ({});
    }

    // What is held when the writing begins; changes made on other threads meanwhile stay over what is written.
    juce::StringPairArray held (onDisk.getIgnoresCase()), merged (onDisk.getIgnoresCase());
    {
        const juce::ScopedLock scoped (getLock());
        held = getAllProperties();
        merged = mergedWith (disk).values;
    }

    // JUCE's document: a "VALUE" per key, a value that is an XML document stored as the element inside it. Never
    // written when it would not read back: the file stays as it was.
    const auto text = propertiesDocument (ValueMap (merged))->toString();
    if (! readsBack (text))
    {
        juce::Logger::writeToLog ("Kelvo: the settings would be written beyond the limits they are read with; "
                                  + target.getFullPathName() + " is kept as it was and the changed values are kept until Kelvo ends");
        mergeDiskUnderUnwrittenChanges (disk);
        const juce::ScopedLock scoped (getLock());
        writeProblem = "the settings would grow beyond what Kelvo reads";
        return WriteOutcome::failed;
    }
    const auto replaced = target.isDirectory() ? juce::Result::fail ("a folder is in its place")
                                               : replaceWithDocumentText (target, text);
    if (replaced.failed())
    {
        mergeDiskUnderUnwrittenChanges (disk);
        return failed (replaced.getErrorMessage());
    }

    const auto written = stampOf (location);
    const juce::ScopedLock scoped (getLock());
    auto& inMemory = getAllProperties();
    ValueMap now (merged);
    applyChanges (now, ValueMap (inMemory), ValueMap (held));
    inMemory = now.toArray();
    onDisk = merged;
    stamp = written;
    wholeReadsBack = written;
    changesReachFile = true;
    writeProblem.clear();
    setNeedsToBeSaved (hasUnwrittenChanges());
    return WriteOutcome::written;
}

CheckedPropertiesFile::FileWorkTurn::FileWorkTurn (CheckedPropertiesFile& fileOwner, int waitMs)
    : owner (fileOwner)
{
    std::unique_lock<std::mutex> guard (owner.fileWorkLock);
    held = owner.fileWorkEnded.wait_for (guard, std::chrono::milliseconds (waitMs), [this] { return ! owner.fileWorkUnderWay; });
    if (held)
        owner.fileWorkUnderWay = true;
}

CheckedPropertiesFile::FileWorkTurn::~FileWorkTurn()
{
    if (! held)
        return;
    {
        const std::scoped_lock guard (owner.fileWorkLock);
        owner.fileWorkUnderWay = false;
    }
    owner.fileWorkEnded.notify_all();
}

void CheckedPropertiesFile::retryLater()
{
    const std::scoped_lock guard (retry.lock);
    if (retry.ending)
        return;
    retry.wanted = true;
    if (retry.running)
        return;

    // A thread that said it ends has let go of everything but its own return.
    if (retry.thread.joinable())
        retry.thread.join();
    try
    {
        retry.thread = std::thread ([this] { retryUntilWritten(); });
        retry.running = true;
    }
    catch (const std::system_error&)
    {
        juce::Logger::writeToLog ("Kelvo: no thread could be started to write the settings; changes wait for the next one");
    }
}

void CheckedPropertiesFile::retryUntilWritten()
{
   #if JUCE_LINUX || JUCE_BSD
    pthread_setname_np (pthread_self(), "KelvoSettings");
   #endif
    std::unique_lock<std::mutex> guard (retry.lock);
    for (;;)
    {
        retry.wake.wait_for (guard, std::chrono::milliseconds (lockRetryMs), [this] { return retry.ending; });
        if (retry.ending)
            break;
        retry.wanted = false;
        guard.unlock();
        const auto outcome = write (true);
        guard.lock();
        // Written, or failed for a reason the next change meets again: done unless more was asked meanwhile.
        if (outcome != WriteOutcome::held && ! retry.wanted)
            break;
    }
    retry.running = false;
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
        module, which no processor outlives. Every change is saved when it is made, or by the settings' own thread
        as soon as the lock between processes is free; its end stops that thread and writes nothing. */
    struct SettingsHolder
    {
        SettingsHolder()
        {
            // Made before the holder is, so that they go after it when the process (or the module) ends: the
            // settings' retry thread reads and writes XML into a temporary file until the holder's end stops it.
            juce::StringPool::getGlobalPool();
            juce::Random::getSystemRandom();
        }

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
