#include "engine/LibraryLocation.h"
#include "engine/SampleFileStream.h"
#include "engine/SampleFiles.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <mutex>
#include <string>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
    /** How far the search climbs from a folder: the folder and 8 parents, enough to get from deep inside an
        installation (or from a plug-in file inside its bundle) to the folder that holds the library. */
    constexpr int libraryParentLevels = 8;

    /** How much of a sample file the library check reads at most. A sample's header (a FLAC file's metadata, a WAV
        file's chunks up to its data) takes a few hundred bytes to a few KiB; the check runs on the thread that builds
        the instrument, where a file whose header goes on for gigabytes (a huge padding block, or a share that answers
        slowly) would hold up the host for as long as it takes to read. Such a file is not taken as playable. */
    constexpr juce::int64 sampleHeaderProbeBytes = 64 * 1024;

    std::mutex testBasesLock;
    std::optional<LibrarySearchBases> testBases;

    LibrarySearchBases searchBasesInUse()
    {
        {
            const std::lock_guard<std::mutex> lock (testBasesLock);
            if (testBases.has_value())
                return *testBases;
        }
        return systemLibrarySearchBases();
    }

    juce::File libraryFolderInside (const juce::File& folder)
    {
        for (const auto* name : libraryFolderNames)
            if (const auto candidate = folder.getChildFile (name); holdsPlayableSamples (candidate))
                return candidate;
        return {};
    }

    /** The first bytes of a sample file, opened as the loader opens it, ending after a given number of bytes
        whatever the file holds beyond them; it notes when a decoder looked for bytes past that end of a file that goes
        on. A decoder that seeks past the end is only skipping over what it does not need there (a WAV file's
        parser steps over the audio to look for chunks after it): that alone is not looking for bytes. Not
        thread-safe: the thread that reads with it uses it. */
    class SampleFilePrefix final : public juce::InputStream
    {
    public:
        SampleFilePrefix (const juce::File& file, juce::int64 limitBytes)
            : source (file), end (std::min (limitBytes, source.getTotalLength())), fileGoesOn (source.getTotalLength() > end) {}

        bool openedOk() const noexcept { return source.openedOk(); }
        /** Whether a decoder looked for bytes at the prefix's end while the file held more: what it was after lies
            further on. */
        bool ranDry() const noexcept { return dry; }

        juce::int64 getTotalLength() override { return end; }
        bool isExhausted() override
        {
            // libFLAC asks this before every read, and reads nothing once told yes.
            const bool exhausted = source.getPosition() >= end;
            dry = dry || (exhausted && fileGoesOn && ! skippedPastEnd);
            return exhausted;
        }
        juce::int64 getPosition() override { return source.getPosition(); }
        bool setPosition (juce::int64 position) override
        {
            skippedPastEnd = position > end;
            return source.setPosition (juce::jlimit ((juce::int64) 0, end, position));
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const auto allowed = (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::max (0, maxBytesToRead), end - source.getPosition());
            if (allowed == 0 && maxBytesToRead > 0 && fileGoesOn)
                dry = true;
            return allowed > 0 ? source.read (destBuffer, allowed) : 0;
        }

    private:
        SampleFileStream source;
        const juce::int64 end;
        const bool fileGoesOn;
        bool dry = false;
        bool skippedPastEnd = false;
    };

    /** Whether the loader could play the file: a name it plays, some bytes, and an audio header that opens and a
        first frame that decodes, both within the first sampleHeaderProbeBytes of the file. */
    bool isPlayableSample (juce::AudioFormatManager& formats, const juce::File& file)
    {
        int note = 0, velocity = 0, roundRobin = 0;
        if (! parseSampleFileName (file.getFileNameWithoutExtension(), note, velocity, roundRobin)
             || file.getSize() <= 0)
            return false;

        // The formats that take the file's name, in order, as the loader tries them (openSampleFileReader).
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;

            auto stream = std::make_unique<SampleFilePrefix> (file, sampleHeaderProbeBytes);
            if (! stream->openedOk())
                return false;

            // JUCE's FLAC reader takes a header whose metadata broke off after its first block; only a first frame
            // decoded without running dry shows that the header ended within the prefix.
            const auto& prefix = *stream;
            const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));
            if (reader == nullptr)
                continue;

            if (reader->lengthInSamples <= 0 || reader->numChannels <= 0 || ! (reader->sampleRate > 0.0))
                return false;
            juce::AudioBuffer<float> firstFrame ((int) reader->numChannels, 1);
            return reader->read (&firstFrame, 0, 1, 0, true, true) && ! prefix.ranDry();
        }
        return false;
    }
}

//==============================================================================
bool isLibraryRoot (const juce::File& folder)
{
    // The empty file would otherwise test "/normal/close". A path that is not UTF-8 is no library: JUCE cannot take
    // the names of the samples beneath it apart, so the load would find nothing.
    return folder != juce::File() && hasUtf8Path (folder)
        && folder.getChildFile ("normal").getChildFile ("close").isDirectory();
}

bool holdsPlayableSamples (const juce::File& root)
{
    return firstPlayableSample (root) != juce::File();
}

juce::File firstPlayableSample (const juce::File& root)
{
    if (! isLibraryRoot (root))
        return {};

    const auto files = listSampleFiles (root.getChildFile ("normal").getChildFile ("close"));
    if (files.isEmpty())
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& file : files)
        if (isPlayableSample (formats, file))
            return file;
    return {};
}

bool adoptLibraryFolder (const juce::File& folder)
{
    if (! holdsPlayableSamples (folder))
        return false;
    saveLibraryPathSetting (folder);
    return true;
}

juce::File findLibraryFolderNear (const juce::File& folder)
{
    // JUCE finds the parent of a path that is not UTF-8 at the wrong place, so such a walk would test other folders.
    if (folder == juce::File() || ! hasUtf8Path (folder))
        return {};

    // The parent of "/" is "/" itself, so a walk that reaches the root keeps testing it until the levels run out.
    auto current = folder;
    for (int level = 0; level <= libraryParentLevels; ++level)
    {
        if (const auto found = libraryFolderInside (current); found != juce::File())
            return found;
        current = current.getParentDirectory();
    }
    return {};
}

juce::File locateSampleLibrary()
{
    juce::File result;

    // The saved folder, or the library it holds (a folder holding "Kelvo Samples"), replaces the stored path: the
    // same rule as a folder the user chooses. Only a folder that is there can lead to a library this way.
    const auto saved = loadLibraryPathSetting();
    if (saved != juce::File())
    {
        result = resolveChosenLibraryFolder (saved);
        if (result != juce::File())
        {
            saveLibraryPathSetting (result);
            return result;
        }

        // A library near the saved folder (the library around a folder saved inside it, or one beside a folder
        // that is away: a drive not mounted at this start, a folder renamed for a moment) plays this time without
        // being remembered, so that the saved folder is taken again once it is back.
        result = findLibraryFolderNear (saved);
        if (result != juce::File())
            return result;
    }

    for (const auto& folder : libraryKnownFolders())
    {
        if (folder == juce::File())
            continue;
        result = holdsPlayableSamples (folder) ? folder : findLibraryFolderNear (folder);
        if (result != juce::File())
            break;
    }

    // Beside the plug-in or program: the module's folder is only searched for named library folders.
    if (result == juce::File())
        result = findLibraryFolderNear (libraryModuleFile().getParentDirectory());

    // Nothing saved yet: the library found is the one remembered from now on. A saved folder that leads nowhere now
    // is passed over, not removed, for the same reason as above.
    if (result != juce::File() && saved == juce::File())
        saveLibraryPathSetting (result);

    return result;
}

std::vector<juce::File> librarySearchFoldersNotUtf8()
{
    std::vector<juce::File> candidates { loadLibraryPathSetting() };
    for (const auto& folder : libraryKnownFolders())
        candidates.push_back (folder);
    candidates.push_back (libraryModuleFile().getParentDirectory());

    std::vector<juce::File> passedOver;
    for (const auto& folder : candidates)
        if (folder != juce::File() && ! hasUtf8Path (folder))
            passedOver.push_back (folder);
    return passedOver;
}

juce::File resolveChosenLibraryFolder (const juce::File& chosen)
{
    if (chosen == juce::File())
        return {};
    if (holdsPlayableSamples (chosen))
        return chosen;
    return libraryFolderInside (chosen);
}

//==============================================================================
juce::File fileFromChooserUrl (const juce::FileChooser& chooser)
{
    return fileFromChooserUrl (chooser.getURLResult());
}

juce::File fileFromChooserUrl (const juce::URL& url)
{
    const auto text = url.toString (false);
    if (text.isEmpty())
        return {};

    if (! text.startsWithIgnoreCase ("file://"))
        return url.isLocalFile() ? url.getLocalFile() : juce::File();

    const auto bytes = percentDecode (text.substring (7));
    auto path = bytes.isEmpty() ? juce::String()
                                : juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    // "file:///path": the path after the empty host is the local absolute path, names exactly as given.
    // "file://host/path" names a file on another machine; unlike Windows, Linux has no path form for a network
    // share (it is reached through a mount point), so such a URL is not a local file. "localhost" is this machine.
    if (! path.startsWithChar ('/'))
    {
        if (! path.upToFirstOccurrenceOf ("/", false, false).equalsIgnoreCase ("localhost"))
            return {};
        path = path.fromFirstOccurrenceOf ("/", true, false);
    }

    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::MemoryBlock percentDecode (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    std::string decoded;
    decoded.reserve (size);

    for (size_t i = 0; i < size;)
    {
        if (bytes[i] == '%' && i + 2 < size)
        {
            const int high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) bytes[i + 1]);
            const int low  = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) bytes[i + 2]);
            if (high >= 0 && low >= 0)
            {
                decoded.push_back ((char) (high * 16 + low));
                i += 3;
                continue;
            }
        }
        decoded.push_back (bytes[i]);
        ++i;
    }

    return juce::MemoryBlock (decoded.data(), decoded.size());
}

//==============================================================================
juce::File loadLibraryPathSetting()
{
    const auto stored = getSettingsFile()->getValue (SettingsKeys::libraryPath, {});

    // juce::File takes only absolute paths (or "~"); a relative one from a hand-edited file would otherwise be
    // resolved against whatever the working folder happens to be.
    if (! juce::File::isAbsolutePath (stored) && ! stored.startsWithChar ('~'))
        return {};
    return juce::File (stored);
}

void saveLibraryPathSetting (const juce::File& root)
{
    auto* settings = getSettingsFile();
    const auto path = root.getFullPathName();

    if (path == settings->getValue (SettingsKeys::libraryPath, {}))
        return;

    settings->setValue (SettingsKeys::libraryPath, path);
}

//==============================================================================
// Platform layer: where this system keeps the folders the search looks in.

namespace
{
    /** Any function of this file: its address tells which loaded module holds this code. */
    void moduleAnchor() {}

    /** The file of the module that holds this code. JUCE's currentExecutableFile is the program's file, and on
        Linux a plug-in host's file is no help in finding a library placed beside the plug-in's bundle; asking the
        dynamic loader about an address of our own gives the plug-in's .so inside a host and the program in the
        standalone application. */
    juce::File runningModuleFile()
    {
       #if JUCE_LINUX || JUCE_BSD
        Dl_info info {};
        if (dladdr (reinterpret_cast<const void*> (&moduleAnchor), &info) != 0
             && info.dli_fname != nullptr && info.dli_fname[0] != 0)
        {
            // The loader keeps the name the module was opened with, which may be relative to the working folder.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (info.dli_fname));
            return file.isSymbolicLink() ? file.getLinkedTarget() : file;
        }
       #endif
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }

    juce::File userDataFolder()
    {
        // The XDG base-directory rules: $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share.
        const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        if (juce::File::isAbsolutePath (xdg))
            return juce::File (xdg);
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    }
}

LibrarySearchBases systemLibrarySearchBases()
{
    LibrarySearchBases bases;

    // The user's music folder ($XDG_MUSIC_DIR, usually ~/Music): where music software keeps its sounds.
    bases.music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);

    // Data shared by all users: /usr/local/share, the home of locally installed architecture-independent data.
    // (JUCE's commonApplicationDataDirectory is /opt, which holds whole add-on packages rather than data.)
    bases.commonData = juce::File ("/usr/local/share");

    // The user's own application data: $XDG_DATA_HOME or ~/.local/share, where the library download installs.
    // (JUCE's userApplicationDataDirectory is ~/.config, which is for settings, not for gigabytes of samples.)
    bases.userData = userDataFolder();

    // The user's documents ($XDG_DOCUMENTS_DIR, usually ~/Documents): where users put things by hand.
    bases.documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    bases.moduleFile = runningModuleFile();
    return bases;
}

void setLibrarySearchBasesForTesting (std::optional<LibrarySearchBases> bases)
{
    const std::lock_guard<std::mutex> lock (testBasesLock);
    testBases = std::move (bases);
}

std::vector<juce::File> libraryKnownFolders()
{
    const auto bases = searchBasesInUse();
    return { bases.music.getChildFile ("Audio Music Apps"),
             bases.commonData.getChildFile ("Sallowen"),
             bases.userData.getChildFile ("Sallowen"),
             bases.documents.getChildFile ("Sallowen") };
}

juce::File libraryModuleFile()
{
    return searchBasesInUse().moduleFile;
}
