#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
    /** Longest moment name kept from typed text, in characters. */
    constexpr int maximumMomentNameLength = 40;
    /** Suffix that keeps a user's moment apart from the factory moment of the same name. */
    constexpr const char* userSuffix = " (oma)";
    constexpr const char* versionFileName = ".factory_version";
    constexpr const char* tierAttribute = "momentTier";
    constexpr const char* faceAttribute = "faceOf";
    constexpr const char* momentExtension = ".xml";
    /** The moment every new processor starts with. */
    constexpr const char* startingMomentName = "kelvo";
    /** More digits than this cannot be an int: such a version counts as the largest one. */
    constexpr int maximumVersionDigits = 9;
    /** The version file holds a number of a few digits; a larger file is not ours and counts as unreadable. */
    constexpr int maximumVersionFileBytes = 1024;

    /** A moment file's root element; null when the file is missing, not a regular file, or not a plain XML
        document within the limits every document from outside is held to (it then counts as not parsing). */
    std::unique_ptr<juce::XmlElement> parseMomentFile (const juce::File& file)
    {
        return parseCheckedXmlFile (file);
    }

    /** Whether this process is refused the file for its permissions: opening it for reading fails for want of
        access. What tells the player a moment did not load then says so rather than call the file damaged. Opened
        without blocking and closed at once, never read. */
    bool isBarredByPermissions (const juce::File& file)
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor >= 0)
        {
            ::close (descriptor);
            return false;
        }
        return errno == EACCES || errno == EPERM;
       #else
        return ! juce::FileInputStream (file).openedOk() && file.existsAsFile();
       #endif
    }
}

namespace
{
    /** A moment file whose name can be shown and loaded by that name: its path is UTF-8 (JUCE cuts the name of
        another path at the wrong place), the name holds no control character, and the name leads back to this
        very file ("..xml" would be listed as "." and load nothing). Any other file is left out of the listing, with
        a log line the first time this process meets it. */
    bool isListableMomentFile (const juce::File& file, const juce::String& name)
    {
        bool printable = true;
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
            if (const auto c = *p; c < 0x20 || c == 0x7f)
                printable = false;

        if (hasUtf8Path (file) && printable && PresetManager::getMomentFile (name) == file)
            return true;

        static std::mutex loggedLock;
        static std::set<std::string> logged;
        // Cut from the bytes of the path: JUCE may cut a path that is not UTF-8 at the wrong place.
        const std::string path (file.getFullPathName().toRawUTF8());
        const auto fileName = path.substr (path.find_last_of ('/') + 1);
        const std::lock_guard<std::mutex> lock (loggedLock);
        if (logged.insert (fileName).second)
        {
            // The name as bytes, anything but printable ASCII escaped: the name may not even be UTF-8.
            juce::String shown;
            for (const auto byte : fileName)
                shown << (byte >= 0x20 && byte < 0x7f ? juce::String::charToString ((juce::juce_wchar) byte)
                                                      : "\\x" + juce::String::toHexString ((int) (unsigned char) byte).paddedLeft ('0', 2));
            juce::Logger::writeToLog ("Kelvo: the moment file \"" + shown + "\" is not listed: its name cannot be shown "
                                      "or loaded; rename it");
        }
        return false;
    }
}

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    getMomentsFolder().createDirectory();

    // Writing factory files passes through their values: should "kelvo" not load below, the processor keeps the
    // values it was made with rather than the last file's.
    const auto& parameters = parameterState.processor.getParameters();
    std::vector<float> valuesBeforeFactoryWrites;
    for (auto* p : parameters)
        valuesBeforeFactoryWrites.push_back (p->getValue());

    checkFactoryMoments();

    // Every new processor starts with "kelvo"; a host's session state may replace the values afterwards.
    if (loadMoment (startingMomentName))
        return;
    for (size_t i = 0; i < valuesBeforeFactoryWrites.size(); ++i)
        parameters[(int) i]->setValueNotifyingHost (valuesBeforeFactoryWrites[i]);
    // Those values are not "kelvo"'s: no moment is current, and what shows the current moment says what happened.
    startingMomentState = getMomentFileState (startingMomentName);
    setCurrent ({ {}, {}, -1, true });
}

PresetManager::~PresetManager() = default;

juce::File PresetManager::getMomentsFolder()
{
    return getSallowenDataFolder().getChildFile ("Kelvo").getChildFile ("Presets");
}

juce::File PresetManager::getMomentFile (const juce::String& name)
{
    // Names reach here from the editor and from session states: never let one leave the moments folder.
    // The path is joined by hand because juce::File::getChildFile treats a leading '~' as a home folder.
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\") || name.containsChar (0))
        return {};

    const auto folder = getMomentsFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + momentExtension);
    if (file.getParentDirectory() != folder || file.getFileName() != name + momentExtension)
        return {};
    return file;
}

juce::String PresetManager::makeMomentName (const juce::String& typedText)
{
    // Typed or pasted text may hold what no file name or session state should: surrogates from CESU-8 bytes.
    auto name = juce::File::createLegalFileName (withValidUnicode (typedText));

    juce::String printable;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; c >= 0x20 && c != 0x7f)
            printable += c;

    name = printable.substring (0, maximumMomentNameLength).trim();
    // A leading dot would make a hidden file, and "." or ".." would name a folder.
    name = name.trimCharactersAtStart (".").trim();

    if (name.isNotEmpty() && isFactoryMoment (name))
        name += userSuffix;
    return name;
}

//==============================================================================
juce::StringArray PresetManager::listMomentFiles() const
{
    auto files = getMomentsFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + momentExtension);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });

    juce::StringArray names;
    for (const auto& f : files)
    {
        const auto name = f.getFileNameWithoutExtension();
        if (isListableMomentFile (f, name))
            names.add (name);
    }
    return names;
}

juce::StringArray PresetManager::getUserMomentNames() const
{
    juce::StringArray names;
    for (const auto& name : listMomentFiles())
        if (! isFactoryMoment (name))
            names.add (name);
    return names;
}

juce::StringArray PresetManager::getMomentNamesOfTier (int tier) const
{
    if (tier == userTier)
        return getUserMomentNames();

    juce::StringArray names;
    for (const auto& moment : getFactoryMoments())
        if (moment.tier == tier)
            names.add (moment.name);
    return names;
}

int PresetManager::indexInListing (const juce::String& name) const
{
    return listMomentFiles().indexOf (name);
}

//==============================================================================
juce::String PresetManager::getCurrentMomentName() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return currentName;
}

int PresetManager::getCurrentMomentIndex() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return currentIndex;
}

void PresetManager::setCurrentMoment (const juce::String& name, int index)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    currentName = name;
    currentIndex = index;
    startingMomentUnreadable = false;
}

void PresetManager::setCurrentMomentName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    currentName = name;
    startingMomentUnreadable = false;
}

bool PresetManager::isStartingMomentUnreadable() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return startingMomentUnreadable;
}

juce::String PresetManager::getStartingMomentUnreadableText() const
{
    if (startingMomentState == MomentFileState::cannotBeOpened)
        return juce::String (startingMomentName) + " cannot be opened: defaults play";
    return juce::String (startingMomentName) + " could not be read: defaults play";
}

int PresetManager::getCurrentTier() const
{
    // Without a current moment because "kelvo" could not be read, the strip stands in kelvo's place.
    const auto current = getCurrent();
    const auto* moment = findFactoryMoment (current.startingMomentUnreadable ? juce::String (startingMomentName) : current.name);
    return moment != nullptr ? moment->tier : (int) userTier;
}

juce::String PresetManager::getCurrentTierName() const
{
    switch (getCurrentTier())
    {
        case pianoTier:  return "piano";
        case kelvotTier: return "kelvot";
        default:         return "omat";
    }
}

juce::String PresetManager::getFaceMomentName() const
{
    juce::String name, face;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        name = currentName;
        face = faceOf;
    }
    return isFactoryMoment (name) ? name : face;
}

//==============================================================================
/** Takes the current moment back to what it was before a load and gives it again on redo. The first perform is
    the load's own, which sends nothing (the editor refreshes what it shows after a load itself); undo and redo
    come from elsewhere and send a change message. */
class PresetManager::CurrentMomentChange : public juce::UndoableAction
{
public:
    CurrentMomentChange (PresetManager& managerToChange, CurrentMoment beforeLoad, CurrentMoment afterLoad)
        : manager (managerToChange), before (std::move (beforeLoad)), after (std::move (afterLoad))
    {
    }

    bool perform() override
    {
        if (std::exchange (firstPerform, false))
        {
            manager.setCurrent (after);
            return true;
        }
        // The moments may have been renamed or deleted since the load: show what exists now.
        manager.setCurrent (manager.asItStandsNow (after));
        manager.sendChangeMessage();
        return true;
    }

    bool undo() override
    {
        manager.setCurrent (manager.asItStandsNow (before));
        manager.sendChangeMessage();
        return true;
    }

private:
    PresetManager& manager;
    const CurrentMoment before, after;
    bool firstPerform = true;
};

PresetManager::CurrentMoment PresetManager::getCurrent() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return { currentName, faceOf, currentIndex, startingMomentUnreadable };
}

void PresetManager::setCurrent (const CurrentMoment& moment)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    currentName = moment.name;
    faceOf = moment.face;
    currentIndex = moment.index;
    startingMomentUnreadable = moment.startingMomentUnreadable;
}

PresetManager::CurrentMoment PresetManager::asItStandsNow (CurrentMoment moment) const
{
    // In order, so that a chain of renames is followed to its end.
    for (const auto& [from, to] : renames)
        if (moment.name == from && ! getMomentFile (moment.name).existsAsFile())
            moment.name = to;
    moment.index = indexInListing (moment.name);
    return moment;
}

bool PresetManager::loadMoment (const juce::String& name)
{
    const auto file = getMomentFile (name);
    if (! file.existsAsFile())
        return false;

    // A file that cannot be read (cut short, not XML, no moment) is not loaded: making its name current would show
    // the previous moment's values under that name, and the next save of the current moment would write them over
    // it.
    const auto xml = readMoment (file);
    if (xml == nullptr)
        return false;

    auto* undo = parameterState.undoManager;
    if (undo != nullptr)
    {
        // The parameter state writes values into its tree, and so into the undo history, from its timer: what
        // was changed before the load (the end of a drag, say) goes into that change's own step first.
        parameterState.copyState();
        undo->beginNewTransaction();
    }

    const auto before = getCurrent();
    auto after = before;
    after.face = xml->getStringAttribute (faceAttribute);
    applyMomentValues (*xml);
    after.name = name;
    after.index = indexInListing (name);
    after.startingMomentUnreadable = false;

    if (undo == nullptr)
    {
        setCurrent (after);
        return true;
    }

    // The new values go into this step now, with the current moment beside them; later edits start steps of
    // their own.
    parameterState.copyState();
    if (after == before)
        setCurrent (after);
    else
        undo->perform (new CurrentMomentChange (*this, before, after));
    undo->beginNewTransaction();
    return true;
}

void PresetManager::applyMomentValues (const juce::XmlElement& xml)
{
    const auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return;

    std::vector<juce::String> applied;
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.isEmpty() || ! child.hasProperty ("value"))
            continue;
        auto* parameter = parameterState.getParameter (id);
        if (parameter == nullptr)
            continue;
        const auto value = readXmlFloat (child.getProperty ("value"));
        if (! std::isfinite (value))
            continue;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        applied.push_back (id);
    }

    // A moment that lacks a parameter leaves it at its default, not at whatever the last moment set.
    for (auto* p : parameterState.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (std::find (applied.begin(), applied.end(), ranged->getParameterID()) == applied.end())
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

bool PresetManager::saveMoment (const juce::String& typedText)
{
    const auto name = makeMomentName (typedText);
    const auto file = getMomentFile (name);
    if (file == juce::File())
        return false;

    const auto face = getFaceMomentName();
    const auto xml = parameterState.copyState().createXml();
    if (xml == nullptr)
        return false;
    if (face.isNotEmpty())
        xml->setAttribute (faceAttribute, face);

    // A moment that did not reach the disk is not saved: it must not become current as if it were.
    getMomentsFolder().createDirectory();
    if (! xml->writeTo (file, juce::XmlElement::TextFormat()))
        return false;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        currentName = name;
        faceOf = face;
        startingMomentUnreadable = false;
    }
    sendChangeMessage();
    return true;
}

bool PresetManager::renameMoment (const juce::String& oldName, const juce::String& typedText)
{
    if (isFactoryMoment (oldName))
        return false;

    const auto newName = makeMomentName (typedText);
    if (newName.isEmpty() || newName == oldName)
        return false;

    const auto source = getMomentFile (oldName);
    const auto target = getMomentFile (newName);
    if (source == juce::File() || target == juce::File() || ! source.existsAsFile() || target.existsAsFile())
        return false;

    if (source.getFullPathName() != target.getFullPathName() && ! source.moveFileTo (target))
        return false;
    renames.emplace_back (oldName, newName);

    if (getCurrentMomentName() == oldName)
        setCurrentMoment (newName, indexInListing (newName));

    sendChangeMessage();
    return true;
}

void PresetManager::deleteMoment (const juce::String& name)
{
    if (isFactoryMoment (name))
        return;

    const auto file = getMomentFile (name);
    if (file.existsAsFile())
        file.deleteFile();

    if (getCurrentMomentName() == name)
        setCurrentMoment (name, indexInListing (name));

    sendChangeMessage();
}

void PresetManager::stepMoment (int delta)
{
    const auto names = getMomentNamesOfTier (getCurrentTier());
    if (names.isEmpty())
        return;

    const int size = names.size();
    // Wide arithmetic and a non-negative remainder: any step lands inside the list.
    const auto wrapped = [size] (long long position) { return (int) ((position % size + size) % size); };
    const auto current = getCurrent();
    const int i = names.indexOf (current.startingMomentUnreadable ? juce::String (startingMomentName) : current.name);
    auto target = i < 0 ? 0 : wrapped ((long long) i + delta);

    // A moment that does not load (its file cannot be read, or is gone) is passed over in the direction of the
    // step, each at most once: otherwise the arrows would stop in front of it for good.
    const int direction = delta < 0 ? -1 : 1;
    for (int tried = 0; tried < size && ! loadMoment (names[target]); ++tried)
        target = wrapped ((long long) target + direction);
}

void PresetManager::restoreCurrentMoment (const juce::String& name)
{
    juce::String face;
    if (! isFactoryMoment (name) && juce::File::createLegalFileName (name) == name)
        if (const auto xml = readMoment (getMomentFile (name)))
            face = xml->getStringAttribute (faceAttribute);

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        faceOf = face;
    }
    setCurrentMoment (name, indexInListing (name));
    sendChangeMessage();
}

//==============================================================================
const std::vector<FactoryMoment>& PresetManager::getFactoryMoments()
{
    return FactoryMoments::table();
}

const FactoryMoment* PresetManager::findFactoryMoment (const juce::String& name)
{
    for (const auto& moment : getFactoryMoments())
        if (moment.name == name)
            return &moment;
    return nullptr;
}

bool PresetManager::isFactoryMoment (const juce::String& name)
{
    return findFactoryMoment (name) != nullptr;
}

int PresetManager::readFactoryVersion()
{
    // Only a regular file is read, checked as it is opened: opening anything else (a FIFO) could wait for good.
    juce::MemoryBlock data;
    if (readUserFile (getMomentsFolder().getChildFile (versionFileName), maximumVersionFileBytes, data) != UserFileRead::ok)
        return 0;

    const auto digits = juce::String::createStringFromData (data.getData(), (int) data.getSize())
                            .initialSectionContainingOnly ("0123456789");
    if (digits.length() > maximumVersionDigits)
        return std::numeric_limits<int>::max();
    return digits.getIntValue();
}

void PresetManager::checkFactoryMoments()
{
    const int version = readFactoryVersion();
    if (! listMomentFiles().isEmpty() && version >= FactoryMoments::currentVersion)
    {
        writeMissingFactoryMoments();
        return;
    }

    const bool allWritten = rebuildFactoryMoments (version);
    if (version < FactoryMoments::legacyDefaultBefore)
        deleteIfFactoryFile ("Default");

    // Only a complete set earns the version: a rebuild that failed part-way is tried again at the next start.
    if (allWritten)
        getMomentsFolder().getChildFile (versionFileName).replaceWithText (juce::String (FactoryMoments::currentVersion));
}

void PresetManager::deleteIfFactoryFile (const juce::String& name)
{
    // Files of earlier factory sets carry the tier mark; a user's own moment of the same name does not and stays.
    const auto file = getMomentFile (name);
    if (const auto xml = parseMomentFile (file))
        if (xml->hasAttribute (tierAttribute))
            file.deleteFile();
}

void PresetManager::resetParametersToDefault()
{
    for (auto* p : parameterState.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());

    // Every factory moment has the microphones time-aligned, unlike the layout's default.
    setParameterPlain ("micAlign", 1.0f);
}

void PresetManager::setParameterPlain (const juce::String& parameterId, float plainValue)
{
    if (auto* parameter = parameterState.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

bool PresetManager::writeFactoryMoment (const juce::String& name)
{
    const auto* row = findFactoryMoment (name);
    const auto target = getMomentFile (name);
    if (row == nullptr || target == juce::File())
        return false;

    if (const auto existing = parseMomentFile (target); existing != nullptr && ! existing->hasAttribute (tierAttribute))
    {
        auto spare = getMomentFile (name + userSuffix);
        if (spare.existsAsFile())
            spare = spare.getNonexistentSibling();
        // The user's file is never overwritten: when it cannot be moved aside this factory moment is not written.
        if (! target.moveFileTo (spare))
            return false;
    }

    const auto xml = parameterState.copyState().createXml();
    if (xml == nullptr)
        return false;
    xml->setAttribute (tierAttribute, row->tier != pianoTier ? "kelvot" : "piano");
    if (! xml->writeTo (target, juce::XmlElement::TextFormat()))
        return false;

    setCurrentMoment (row->name, getCurrentMomentIndex());
    return true;
}

bool PresetManager::rebuildFactoryMoments (int previousVersion)
{
    getMomentsFolder().createDirectory();

    if (previousVersion < FactoryMoments::retiredNamesBefore)
        for (const auto& name : FactoryMoments::retiredNames())
            deleteIfFactoryFile (name);

    if (previousVersion < FactoryMoments::jousetBefore)
        deleteIfFactoryFile ("jouset");

    bool allWritten = true;
    for (size_t i = 0; i < getFactoryMoments().size(); ++i)
        allWritten = writeFactoryMomentFromTable (i) && allWritten;
    return allWritten;
}

bool PresetManager::writeFactoryMomentFromTable (size_t row)
{
    resetParametersToDefault();
    for (const auto& value : FactoryMoments::valuesOf ((int) row))
        setParameterPlain (value.parameterId, value.plainValue);
    return writeFactoryMoment (getFactoryMoments()[row].name);
}

void PresetManager::writeMissingFactoryMoments()
{
    // A player tidying the folder or a sync tool may take a factory file away while the version file still
    // matches. Only what is missing is written: anything at that path (the user's own file, a damaged copy, a
    // folder, a link, even one that leads nowhere) stays as it is.
    const auto& moments = getFactoryMoments();
    for (size_t i = 0; i < moments.size(); ++i)
        if (const auto file = getMomentFile (moments[i].name);
            file != juce::File() && ! file.exists() && ! file.isSymbolicLink())
            writeFactoryMomentFromTable (i);
}

bool PresetManager::isReadableMoment (const juce::String& name) const
{
    return readMoment (getMomentFile (name)) != nullptr;
}

PresetManager::MomentFileState PresetManager::getMomentFileState (const juce::String& name) const
{
    const auto file = getMomentFile (name);
    if (file == juce::File() || (! file.exists() && ! file.isSymbolicLink()))
        return MomentFileState::nothingThere;
    if (! isRegularFile (file))
        return MomentFileState::notAFile;
    const auto xml = parseMomentFile (file);
    if (xml == nullptr)
        return isBarredByPermissions (file) ? MomentFileState::cannotBeOpened : MomentFileState::unreadable;
    return holdsMoment (*xml) ? MomentFileState::readable : MomentFileState::holdsNoMoment;
}

std::unique_ptr<juce::XmlElement> PresetManager::readMoment (const juce::File& file) const
{
    auto xml = parseMomentFile (file);
    return xml != nullptr && holdsMoment (*xml) ? std::move (xml) : nullptr;
}

bool PresetManager::holdsMoment (const juce::XmlElement& root) const
{
    if (root.hasTagName (parameterState.state.getType().toString()))
        return true;
    // Read as applyMomentValues reads a moment's values.
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("value") && parameterState.getParameter (child->getStringAttribute ("id")) != nullptr)
            return true;
    return false;
}
