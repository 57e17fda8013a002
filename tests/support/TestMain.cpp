// Test entry point: gives the process a fresh HOME and XDG folders before anything reads them, so that no
// test ever touches the user's settings, moments or library, and starts JUCE's message manager. Every test then
// starts from what a new process gives it (FreshProcessState), so a binary run whole, all its tests in one
// process, gives the results that ctest gives running each test in a process of its own.
#include "processor/MtsEspClient.h"
#include "processor/Settings.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{
    std::string makeFreshHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kelvo-test-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("mkdtemp");
            std::exit (2);
        }
        return pattern;
    }

    namespace fs = std::filesystem;

    /** Gives the owner every right on a folder and the folders inside it (not through links), so that a folder
        a test left unwritable or unreadable can be emptied. */
    void makeOwnerWritable (const fs::path& folder)
    {
        std::error_code ignored;
        fs::permissions (folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::directory_iterator it (folder, ignored), end; it != end; it.increment (ignored))
            if (it->symlink_status (ignored).type() == fs::file_type::directory)
                makeOwnerWritable (it->path());
    }

    /** Before every test, the state that the first test of a new process finds: an empty HOME, no settings
        object (the next use opens the file afresh), no MTS-ESP library looked for yet and no name in JUCE's pool
        that nothing holds. Process-wide state of the interface (caches, first-time flags) is reset by the interface
        tests' own listener. */
    class FreshProcessState : public ::testing::EmptyTestEventListener
    {
    public:
        explicit FreshProcessState (fs::path homeFolder) : home (std::move (homeFolder)) {}

        void OnTestStart (const ::testing::TestInfo&) override
        {
            closeSettingsFileForTests();

            std::vector<fs::directory_entry> children;
            std::error_code error;
            for (fs::directory_iterator it (home, error), end; ! error && it != end; it.increment (error))
                children.push_back (*it);
            if (error)
                ADD_FAILURE() << "the test's HOME could not be listed: " << home << ": " << error.message();

            for (const auto& child : children)
            {
                std::error_code removal;
                if (child.symlink_status (removal).type() == fs::file_type::directory)
                    makeOwnerWritable (child.path());
                fs::remove_all (child.path(), removal);
                if (removal)
                    ADD_FAILURE() << "the test's HOME could not be emptied: " << child.path() << ": " << removal.message();
            }

            if (! MtsEspClient::unloadLibraryForTests())
                ADD_FAILURE() << "an MTS-ESP client outlived the test before this one";

            // JUCE keeps the attribute names its readers have seen in one pool for the life of the process and
            // hands the stored string back for an equal one, equal as decoded: a name read from malformed bytes
            // (an overlong form, a cut sequence) by one test comes back, bytes and all, for the well-formed name of
            // the next, which JUCE's writer then writes as those bytes. The names nothing holds any more go; a name
            // still held stays where it is, so every Identifier alive keeps comparing equal to its own.
            juce::StringPool::getGlobalPool().garbageCollect();
        }

    private:
        fs::path home;
    };
}

int main (int argc, char** argv)
{
    const std::string home = makeFreshHome();
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv ("KELVO_TEST_HOME", home.c_str(), 1);
    // Nothing else of the caller's desktop reaches a test: no other XDG folders, no tuning library of its own (the
    // tests that load one name it themselves).
    for (const char* name : { "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_MUSIC_DIR",
                              "XDG_DOCUMENTS_DIR", "KELVO_MTS_LIBRARY" })
        unsetenv (name);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append (new FreshProcessState (home));
        result = RUN_ALL_TESTS();
    }

    if (std::getenv ("KELVO_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return result;
}
