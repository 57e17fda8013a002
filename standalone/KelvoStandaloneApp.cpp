// The standalone application's start: JUCE's standalone window around the processor, as JUCE's own application
// class makes it, except that the application's own settings file (~/.config/Kelvo.settings: the audio set-up and
// the saved state of the processor) is opened as the product's settings file is. JUCE's class parses that file
// unchecked as the window is made: a deeply nested document crashed every start, a FIFO there hung it. A regular file
// that is refused is kept beside it as it was (Kelvo.settings.unreadable) and the first change makes a new one;
// anything else there is left untouched and never written over. The application starts with the defaults. Its audio
// devices are JUCE's, except that JACK is offered only while a JACK server runs (StandaloneDeviceManager.h).
#include "processor/Settings.h"
#include "standalone/StandaloneDeviceManager.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/WindowRenderer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// JUCE's standalone holder keeps a plain AudioDeviceManager and scans the devices in its own constructor, before any
// code of ours could change the device types. Its header is compiled in this file alone (the application class is
// ours, so JUCE's wrapper does not include it), and here the holder's device manager is made ours by name: every
// AudioDeviceManager the header names (the member, its set-up type, the settings dialog's reference) becomes a
// StandaloneDeviceManager, whose set-up type and base are JUCE's own.
#define AudioDeviceManager ::StandaloneDeviceManager
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#undef AudioDeviceManager

namespace
{
    class KelvoStandaloneApp final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override    { return juce::CharPointer_UTF8 (JucePlugin_Name); }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override          { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            // The editor's artwork decodes on its own threads while the processor, its library load and the window
            // are made: the first frame then waits for none of it. The intro's picture only for a first start.
            prepareEditorArtwork (! getSettingsFile()->getBoolValue (SettingsKeys::introShown, false));

            const auto options = makeStandaloneSettingsOptions();
            settings = openCheckedPropertiesFile (options.getDefaultFile(), options);

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings.get(), false);
            // JUCE's look, drawing the window through the renderer that copies the film grain's kept frame.
            mainWindow->setLookAndFeel (&windowLookAndFeel);
            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            if (mainWindow != nullptr)
                mainWindow->setLookAndFeel (nullptr);
            mainWindow = nullptr;
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        WindowLookAndFeel windowLookAndFeel;
        // The window keeps a pointer to the settings: it goes first.
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

// Called by JUCE's standalone entry point (the wrapper is built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KelvoStandaloneApp();
}
