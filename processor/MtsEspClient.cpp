#include "processor/MtsEspClient.h"
#include "processor/UserFiles.h"
#include <memory>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
#endif

struct MtsEspClient::Library
{
    using RegisterFn = void (*)();
    using DeregisterFn = void (*)();
    using HasMasterFn = bool (*)();
    using ShouldFilterNoteFn = bool (*) (int, int);
    using GetTuningTableFn = const double* (*)();
    using GetScaleNameFn = const char* (*)();

    RegisterFn registerClient = nullptr;
    DeregisterFn deregisterClient = nullptr;
    HasMasterFn hasMaster = nullptr;
    ShouldFilterNoteFn shouldFilterNote = nullptr;
    GetTuningTableFn getTuningTable = nullptr;
    GetScaleNameFn getScaleName = nullptr;

    /** 440 * 2^((note - 69) / 12) Hz, computed once so that the audio thread only divides. */
    std::array<double, 128> equalTemperedHz {};

    /** The open library, kept with its entry points (see ProcessLibrary for how long). */
    std::unique_ptr<juce::DynamicLibrary> dynamicLibrary;

    /** Both queries, in this order: without a table there is nothing to follow. */
    bool masterConnected() const noexcept { return getTuningTable() != nullptr && hasMaster(); }
};

namespace
{
    /** The library asks no particular channel of us: its per-channel tables and filters are never consulted. */
    constexpr int anyChannel = -1;
    /** Longest scale name read from the library; a name is a line of text, this only bounds a bad pointer. */
    constexpr size_t maxScaleNameBytes = 1024;

    int clampNote (int midiNote) noexcept { return juce::jlimit (0, 127, midiNote); }

#if JUCE_LINUX || JUCE_BSD
    bool isRegularFileAtPath (const char* path)
    {
        struct stat info {};
        return stat (path, &info) == 0 && S_ISREG (info.st_mode);
    }

    /** Test and development hook: KELVO_MTS_LIBRARY names the library file instead of the system folders. It
        decides which code this process loads, so only an absolute path to an existing regular file is taken;
        anything else leaves the program without a library. Ignored in a process running with raised rights. */
    bool libraryFromEnvironment (juce::String& path)
    {
       #if defined (__GLIBC__)
        const char* value = secure_getenv ("KELVO_MTS_LIBRARY");
       #else
        const char* value = std::getenv ("KELVO_MTS_LIBRARY");
       #endif
        if (value == nullptr)
            return false;

        path = {};
        if (value[0] == '/' && isRegularFileAtPath (value))
            path = juce::String::fromUTF8 (value);
        return true;
    }

    juce::StringArray systemLibraryCandidates()
    {
       #if defined (__x86_64__)
        const juce::String multiarch ("x86_64-linux-gnu");
       #elif defined (__aarch64__)
        const juce::String multiarch ("aarch64-linux-gnu");
       #elif defined (__i386__)
        const juce::String multiarch ("i386-linux-gnu");
       #elif defined (__arm__)
        const juce::String multiarch ("arm-linux-gnueabihf");
       #else
        const juce::String multiarch;
       #endif

        // Fixed folders only: the loader's own search would also follow LD_LIBRARY_PATH.
        juce::StringArray folders { "/usr/local/lib" };
        if (multiarch.isNotEmpty())
            folders.add ("/usr/lib/" + multiarch);
        folders.add ("/usr/lib");
        if (multiarch.isNotEmpty())
            folders.add ("/lib/" + multiarch);
        folders.add ("/lib");

        juce::StringArray candidates;
        for (const auto& folder : folders)
            candidates.add (folder + "/libMTS.so");
        return candidates;
    }
#endif

    /** The file to load, or an empty string when there is none. */
    juce::String findLibraryFile()
    {
#if JUCE_LINUX || JUCE_BSD
        juce::String path;
        if (libraryFromEnvironment (path))
            return path;

        for (const auto& candidate : systemLibraryCandidates())
            if (isRegularFileAtPath (candidate.toRawUTF8()))
                return candidate;
        return {};
#elif JUCE_WINDOWS
        const auto file = juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                              .getChildFile ("Common Files").getChildFile ("MTS-ESP").getChildFile ("LIBMTS.dll");
        return file.existsAsFile() ? file.getFullPathName() : juce::String();
#else
        return {};
#endif
    }

    template <typename Function>
    bool resolve (juce::DynamicLibrary& library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function> (library.getFunction (name));
        return function != nullptr;
    }

    /** Loads the library and resolves every entry point; null when any of that fails. */
    std::unique_ptr<MtsEspClient::Library> loadLibrary()
    {
        const auto path = findLibraryFile();
        if (path.isEmpty())
            return nullptr;

        auto library = std::make_unique<MtsEspClient::Library>();
        library->dynamicLibrary = std::make_unique<juce::DynamicLibrary>();
        auto* dynamicLibrary = library->dynamicLibrary.get();
        if (! dynamicLibrary->open (path))
            return nullptr;

        const bool complete = resolve (*dynamicLibrary, "MTS_RegisterClient", library->registerClient)
                           && resolve (*dynamicLibrary, "MTS_DeregisterClient", library->deregisterClient)
                           && resolve (*dynamicLibrary, "MTS_HasMaster", library->hasMaster)
                           && resolve (*dynamicLibrary, "MTS_ShouldFilterNote", library->shouldFilterNote)
                           && resolve (*dynamicLibrary, "MTS_GetTuningTable", library->getTuningTable)
                           && resolve (*dynamicLibrary, "MTS_GetScaleName", library->getScaleName);
        if (! complete)
            return nullptr; // the library closes with it

        for (int note = 0; note < 128; ++note)
            library->equalTemperedHz[(size_t) note] = 440.0 * std::exp2 ((note - 69) / 12.0);

        return library;
    }

    /** The library of the process: looked for by the first client, then shared by all of them. Clients in any
        processor may use its entry points until the process ends, so it is never closed while the process runs
        (tests alone close it between tests, when no client is left). Nothing here is torn down at exit, so a
        client that ends during the process's exit still finds it. */
    struct ProcessLibrary
    {
        std::mutex lock;                                 // guards all below; clients are made and ended under it
        bool lookedFor = false;
        const MtsEspClient::Library* library = nullptr;  // owned; null when none was found or it was incomplete
        int clients = 0;
    };
    static_assert (std::is_trivially_destructible_v<ProcessLibrary>);

    ProcessLibrary& processLibrary()
    {
        static ProcessLibrary shared;
        return shared;
    }
}

//==============================================================================
MtsEspClient::MtsEspClient()
    : client (std::make_unique<Registration>())
{
    auto& shared = processLibrary();
    const std::scoped_lock lock (shared.lock);
    if (! shared.lookedFor)
    {
        shared.library = loadLibrary().release();
        shared.lookedFor = true;
    }
    ++shared.clients;
    client->library = shared.library;
    if (client->library != nullptr)
        client->library->registerClient();
}

MtsEspClient::~MtsEspClient()
{
    auto& shared = processLibrary();
    const std::scoped_lock lock (shared.lock);
    if (client != nullptr && client->library != nullptr)
        client->library->deregisterClient();
    client.reset();
    --shared.clients;
}

bool MtsEspClient::unloadLibraryForTests()
{
    auto& shared = processLibrary();
    const std::scoped_lock lock (shared.lock);
    if (shared.clients != 0)
        return false;
    delete shared.library;
    shared.library = nullptr;
    shared.lookedFor = false;
    return true;
}

bool MtsEspClient::isLibraryLoaded() const noexcept
{
    return client != nullptr && client->library != nullptr;
}

bool MtsEspClient::isMasterConnected() const noexcept
{
    return isLibraryLoaded() && client->library->masterConnected();
}

bool MtsEspClient::hasMaster() const noexcept
{
    return follow.load (std::memory_order_relaxed) && isMasterConnected();
}

double MtsEspClient::retuningRatio (int midiNote) const noexcept
{
    if (! isMasterConnected())
        return 1.0;

    const auto& library = *client->library;
    const auto* table = library.getTuningTable();
    if (table == nullptr)
        return 1.0;

    const int note = clampNote (midiNote);
    const double hz = table[note];
    if (! (std::isfinite (hz) && hz > 0.0))
        return 1.0;
    return hz / library.equalTemperedHz[(size_t) note];
}

float MtsEspClient::getNoteRatio (int midiNote) const noexcept
{
    return (float) retuningRatio (midiNote);
}

bool MtsEspClient::shouldFilterNote (int midiNote) const noexcept
{
    if (! follow.load (std::memory_order_relaxed) || ! isMasterConnected())
        return false;
    return client->library->shouldFilterNote (clampNote (midiNote), anyChannel);
}

juce::String MtsEspClient::getScaleName() const
{
    if (! isMasterConnected())
        return ownScaleName;
    // A connected master that names no scale gives an empty name: the editor then shows the master alone,
    // not our own scale's name as if it were the master's.
    if (const char* name = client->library->getScaleName(); name != nullptr)
        return stringFromUtf8 (name, strnlen (name, maxScaleNameBytes)); // the master's bytes may be any
    return {};
}
