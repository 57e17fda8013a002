// Linked into every interface test binary: each test starts from an empty HOME and an empty settings file, as if it
// ran in a process of its own. The settings file is one object per process (getSettingsFile) and the moments,
// libraries and scratch folders the tests make live in the process's HOME, so without this a test run after others
// in the same binary would find their settings (a saved library path, "introShown") and their files.
#include "processor/Settings.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstdlib>

namespace
{
    class FreshUserFiles : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            // The values go first (clearing writes the emptied file at once), then every file of the HOME that
            // TestMain made for this process, the settings file among them.
            getSettingsFile()->clear();

            const char* home = std::getenv ("KELVO_TEST_HOME");
            if (home == nullptr || *home == 0)
                return;
            const juce::File folder (juce::String::fromUTF8 (home));
            for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                child.deleteRecursively();
        }
    };

    // Listeners may be added before RUN_ALL_TESTS; gtest owns and deletes this one.
    [[maybe_unused]] const bool installed = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append (new FreshUserFiles());
        return true;
    }();
}
