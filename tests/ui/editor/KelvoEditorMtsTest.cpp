// The editor's tuning readout with a real MTS-ESP client over the fake client library: a connected master's scale
// name at the next tick, and the temperament again once "host tuning" is switched off in the settings panel,
// while the master still runs. A process of its own: the library is loaded once per process.
#include "processor/Settings.h"
#include "support/ProcessorHarness.h"
#include "ui/editor/KelvoEditor.h"
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdlib>

TEST (KelvoEditorMts, FollowingTheMasterIsSwitchedFromTheSettingsPanel)
{
    setenv ("KELVO_MTS_LIBRARY", KELVO_FAKE_MTS_PATH, 1);
    void* fake = dlopen (KELVO_FAKE_MTS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (fake, nullptr) << dlerror();
    auto setMaster = reinterpret_cast<void (*) (bool)> (dlsym (fake, "fakeMts_setMaster"));
    auto setScaleName = reinterpret_cast<void (*) (const char*)> (dlsym (fake, "fakeMts_setScaleName"));
    ASSERT_NE (setMaster, nullptr);
    ASSERT_NE (setScaleName, nullptr);

    writeSetting (SettingsKeys::introShown, true);
    {
        KelvoProcessor processor;
        ASSERT_TRUE (processor.mtsEspClient.isLibraryLoaded());
        std::unique_ptr<KelvoEditor> editor (dynamic_cast<KelvoEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        processor.tuningTable.setRoot (2);
        processor.tuningTable.setTemperament (1);

        setMaster (true);
        setScaleName ("Bohlen Pierce");
        editor->timerCallback();
        EXPECT_EQ (editor->statusBar.tuningText, juce::String::fromUTF8 ("mts \xc2\xb7 bohlen pierce"));

        // "host tuning" off: the setting is saved, the client stops following, the next tick shows the temperament.
        editor->settingsPanel.hostTuningToggle.triggerClick();
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return ! readMtsFollowSetting(); }, 2000));
        EXPECT_FALSE (processor.mtsEspClient.follow.load());
        editor->timerCallback();
        EXPECT_EQ (editor->statusBar.tuningText, juce::String::fromUTF8 ("just \xc2\xb7 d"));

        // And on again.
        editor->settingsPanel.hostTuningToggle.triggerClick();
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return readMtsFollowSetting(); }, 2000));
        editor->timerCallback();
        EXPECT_EQ (editor->statusBar.tuningText, juce::String::fromUTF8 ("mts \xc2\xb7 bohlen pierce"));
        setMaster (false);
        editor.reset();
    }
    dlclose (fake);
}
