// Linked into every interface test binary: each test starts from the state a process of its own would start
// from. The settings file is one object per process (getSettingsFile), the moments, libraries and scratch folders
// the tests make live in the process's HOME, and a few test seams of the interface are process-wide; without this
// a test run after others in the same binary would find their settings (a saved library path, "introShown"), their
// files, a splash clock that has gone, artwork still hidden or the face's first reveal already done.
#include "processor/Settings.h"
#include "ui/editor/FaceView.h"
#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/V2Window.h"
#include <gtest/gtest.h>
#include <cstdlib>

namespace
{
    class FreshProcessState : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            // The values go first (clearing writes the emptied file at once), then every file of the HOME that
            // TestMain made for this process, the settings file among them.
            getSettingsFile()->clear();
            if (const char* home = std::getenv ("KELVO_TEST_HOME"); home != nullptr && *home != 0)
                for (const auto& child : juce::File (juce::String::fromUTF8 (home))
                                             .findChildFiles (juce::File::findFilesAndDirectories, false))
                    child.deleteRecursively();

            KelvoEditor::splashClockForTests = {};
            FaceView::resetFirstRevealForTests();
            V2Window::resetOpenCountForTests();
            for (int id = 0; id < numUiImages; ++id)
                setUiImageMissingForTests (id, false);
        }
    };

    // Listeners may be added before RUN_ALL_TESTS; gtest owns and deletes this one.
    [[maybe_unused]] const bool installed = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append (new FreshProcessState());
        return true;
    }();
}
