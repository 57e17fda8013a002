// Linked into every interface test binary: each test starts with the interface's process-wide test seams at rest,
// as a process of its own would (TestMain already empties the HOME and reopens the settings before every test).
// Without this a test run after others in the same binary would find a splash clock that has gone, artwork still
// hidden, the pictures held back or missing, a door card's opening count or the face's first reveal already done.
#include "ui/editor/FaceView.h"
#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/V2Window.h"
#include <gtest/gtest.h>

namespace
{
    // Named apart from the support library's listener (tests/support/TestMain.cpp), which every binary links too.
    class FreshInterfaceState : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            KelvoEditor::splashClockForTests = {};
            FaceView::resetFirstRevealForTests();
            V2Window::resetOpenCountForTests();
            for (int id = 0; id < numUiImages; ++id)
                setUiImageMissingForTests (id, false);
            holdLargeImagesForTests (false);
            for (const auto which : { LargeImage::paperTexture, LargeImage::dustTexture, LargeImage::introPicture })
                setLargeImageMissingForTests (which, false);
        }
    };

    // Listeners may be added before RUN_ALL_TESTS; gtest owns and deletes this one.
    [[maybe_unused]] const bool installed = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append (new FreshInterfaceState());
        return true;
    }();
}
