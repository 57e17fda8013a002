// settings.png: the settings panel over a stand-in of the editor (the panel background with a few face-like shapes
// to frost): the whole panel at 1134 x 680 with the general tab as it first opens and with the about tab; the
// general tab's states (choices changed, controls hovered, a control pressed, the red complaint under the library
// folder, a library playing while the saved one is away, the settings file's line); every microphone choice selected and hovered; the toggles on, off and hovered; the tabs and the close
// box hovered; the card at 0.8x and 1.6x. Drawn on a real parameter state with the fade-in run to its end.

#include "tools/gallery/GallerySheet.h"

#include "engine/LibraryLocation.h"
#include "processor/ParameterHost.h"
#include "processor/Settings.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/windows/SettingsPanel.h"

namespace gallery
{
namespace
{
    constexpr int panelWidth = editorWidth;
    constexpr int panelHeight = editorHeight;
    /** Wide enough for the card at 1.6x (748 x 1.6 = 1197) inside the margins. */
    constexpr int settingsSheetWidth = 1300;
    /** The sheet is taller than the others: two whole panels and the 1.6x cards. */
    constexpr int settingsSheetHeight = 8000;
    /** Room under each cell's drawing for its two caption lines. */
    constexpr int settingsCaptionRoom = 30;
    /** Space kept around a crop of the panel so that strokes at its edge are not cut. */
    constexpr int cropPadding = 8;
    /** The microphone row (296 wide) and the toggle crops, four to a row of the sheet. */
    constexpr int smallCropPadding = 2;
    constexpr int smallCropWidth = 296 + 2 * smallCropPadding;
    /** The card's header, tabs and first setting: down to just above the host-tuning row. */
    constexpr int settingsHeaderCropHeight = 124;

    /** A long library folder: shown shortened in the middle. */
    const char* const longLibraryPath
        = "/home/pianist/Music/Audio Music Apps/Sallowen/Libraries/2026 edition/Kelvo Samples";
    const char* const shortLibraryPath = "/home/pianist/Music/Sallowen/Kelvo Samples";

    /** Something for the frosted backdrop to blur: the editor's background with a title and two knob rings. */
    class SettingsEditorStandIn : public PanelBackground
    {
    public:
        void paint (juce::Graphics& g) override
        {
            PanelBackground::paint (g);
            g.setColour (juce::Colour (colours::lightCream));
            g.setFont (serifFont (40.0f));
            g.drawText ("kelvo", 60, 40, 300, 60, juce::Justification::centredLeft, false);
            g.setColour (juce::Colour (colours::frame));
            for (int i = 0; i < 5; ++i)
                g.drawEllipse (140.0f + (float) i * 200.0f, 520.0f, 90.0f, 90.0f, 2.0f);
            g.setColour (juce::Colour (colours::amber).withAlpha (0.5f));
            g.fillRect (0, panelHeight - 60, panelWidth, 6);
        }
    };

    struct SettingsState
    {
        int micMode = 0;
        bool eco = false;
        bool mtsFollow = true;
        bool mpe = false;
        juce::String libraryPath; // empty: none saved ("not found")
        juce::String complaint;
        juce::String playingPath; // the library that plays; empty: the panel is not told
        bool nothingPlays = false; // the panel is told that no library plays
        int settingsKeptAside = 0; // settings files kept aside, named as they are kept
        bool choicesNotKept = false;
        juce::String writeProblem; // with choicesNotKept: why the last write failed; empty: no file can be used
    };

    /** What every scene shares: the parameter state and the editor stand-in (its textures take a while to load). */
    struct SceneShared
    {
        ParameterHost host;
        SettingsEditorStandIn editor;

        SceneShared() { editor.setSize (panelWidth, panelHeight); }
    };

    SceneShared* sharedScene = nullptr;

    /** One panel shown over the stand-in, settings applied, the fade-in ended. */
    struct PanelScene
    {
        ParameterHost& host = sharedScene->host;
        SettingsEditorStandIn& editor = sharedScene->editor;
        std::unique_ptr<SettingsModal> panel;

        explicit PanelScene (const SettingsState& state, int tab = 0)
        {
            writeSetting (SettingsKeys::micLoadMode, state.micMode);
            writeSetting (SettingsKeys::cpuEcoMode, state.eco);
            writeSetting (SettingsKeys::mtsFollow, state.mtsFollow);
            getSettingsFile()->setValue (SettingsKeys::libraryPath, state.libraryPath);
            host.setPlain ("mpeMode", state.mpe ? 1.0f : 0.0f);

            panel = std::make_unique<SettingsModal> (host.parameters);
            editor.addChildComponent (*panel);
            panel->setBounds (editor.getLocalBounds());
            panel->setVisible (true);
            panel->appearance.jumpTo (1.0f);
            panel->setActiveTab (tab);
            panel->libraryMessage = state.complaint;
            panel->resized(); // the complaint's row
            if (state.playingPath.isNotEmpty() || state.nothingPlays)
            {
                const juce::File playing (state.playingPath);
                panel->libraryInUse = [playing] { return playing; };
                panel->showLibraryStatus();
            }
            for (int i = 1; i <= state.settingsKeptAside; ++i)
                panel->keptAside.add (getSettingsFileLocation().getSiblingFile (
                    "Kelvo.settings.unreadable" + (i > 1 ? "-" + juce::String (i) : juce::String())));
            panel->showSettingsFileStatus (false);
            if (state.choicesNotKept)
                panel->settingsFileNote = settingsFileLine (false, getSettingsFileLocation(), panel->keptAside,
                                                            state.writeProblem);
        }

        /** The part of the panel in the area (panel coordinates), drawn at the factor into the cell's top left. */
        void drawCrop (juce::Graphics& g, juce::Rectangle<int> area, juce::Point<int> at, float sheetScale,
                       float factor)
        {
            const auto snapshot = panel->createComponentSnapshot (area, true, sheetScale * factor);
            drawImageOpaque (g, snapshot, { (float) at.x, (float) at.y, (float) area.getWidth() * factor,
                                            (float) area.getHeight() * factor });
        }
    };

    juce::Rectangle<int> paddedCard (const SettingsModal& p) { return p.cardArea.expanded (cropPadding); }

    SettingsState changedChoices()
    {
        SettingsState s;
        s.micMode = 2;
        s.eco = true;
        s.mtsFollow = false;
        s.mpe = true;
        s.libraryPath = longLibraryPath;
        return s;
    }

    /** Choices changed while the saved library is away and another plays; an unreadable settings file kept aside. */
    SettingsState savedLibraryAway()
    {
        auto s = changedChoices();
        s.libraryPath = "/media/pianist/piano drive/Sallowen/Kelvo Samples";
        s.playingPath = shortLibraryPath;
        s.settingsKeptAside = 1;
        return s;
    }

    SettingsState savedLibrary()
    {
        SettingsState s;
        s.libraryPath = shortLibraryPath;
        return s;
    }

    void hover (juce::Button& b) { b.setState (juce::Button::buttonOver); }

    /** A cell holding one crop at the factor, with its caption. */
    void cropCell (Sheet& sheet, juce::Rectangle<int> cell, PanelScene& scene, juce::Rectangle<int> area, float factor,
                   const juce::String& name, const juce::String& detail)
    {
        auto& g = sheet.graphics();
        scene.drawCrop (g, area, cell.getTopLeft(), sheet.scale(), factor);
        drawCaption (g, cell, name, detail);
    }

    void drawWholePanels (Sheet& sheet)
    {
        sheet.section ("design size", u8text ("the whole panel at 1134 \xc3\x97 680 over a stand-in of the editor"));
        struct Whole
        {
            const char* name;
            juce::String detail;
            SettingsState state;
            int tab;
            bool hoverAboutAndClose;
        };
        const Whole wholes[] = {
            { "general, first opening", "defaults: auto, cpu eco off, host tuning on, MPE off; no library saved",
              SettingsState {}, 0, false },
            { "about", u8text ("the piano, name, subtitle, version \xc2\xb7 formats, maker; close box hovered")
                           ,
              savedLibrary(), 1, true },
        };
        for (const auto& w : wholes)
        {
            const auto cell = sheet.take (panelHeight + settingsCaptionRoom, 16);
            PanelScene scene (w.state, w.tab);
            if (w.hoverAboutAndClose)
            {
                scene.panel->closeHovered = true;
                scene.panel->closeHover.jumpTo (1.0f);
            }
            cropCell (sheet, cell, scene, scene.panel->getLocalBounds(), 1.0f, w.name, w.detail);
        }
    }

    void drawGeneralStates (Sheet& sheet)
    {
        sheet.section ("general tab", "the content column at the design size");

        struct StateCase
        {
            const char* name;
            const char* detail;
            SettingsState state;
            std::function<void (SettingsModal&)> prepare;
        };
        SettingsState complaint = savedLibrary();
        complaint.complaint = refusedLibraryFolderMessage;
        const SettingsState away = savedLibraryAway();
        SettingsState nothing = savedLibrary();
        nothing.libraryPath = "/media/pianist/piano drive/Sallowen/Kelvo Samples";
        nothing.nothingPlays = true;
        nothing.choicesNotKept = true;
        nothing.complaint = refusedLibraryFolderMessage;
        SettingsState inHome = savedLibraryAway();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        inHome.libraryPath = home.getChildFile ("Music/Kelvo Samples").getFullPathName();
        inHome.playingPath = home.getChildFile ("Samples/Kelvo Samples").getFullPathName();
        inHome.settingsKeptAside = 2;
        SettingsState writeFailed = changedChoices();
        writeFailed.choicesNotKept = true;
        writeFailed.writeProblem = "Read-only file system";
        const StateCase cases[] = {
            { "choices changed", "close + room, cpu eco on, host tuning off, MPE on; a long folder shortened",
              changedChoices(), {} },
            { "hovered", "\"all three\", \"locate\" and cpu eco hovered (one at a time in use)", savedLibrary(),
              [] (SettingsModal& p) {
                  hover (p.micModeButtons[3]);
                  hover (p.locateButton);
                  hover (p.ecoToggle);
              } },
            { "a folder without the library", "the red complaint under the folder line; \"close\" held down",
              complaint, [] (SettingsModal& p) { p.micModeButtons[1].setState (juce::Button::buttonDown); } },
            { "MPE and host tuning hovered", "labels and switch frames brighten", changedChoices(),
              [] (SettingsModal& p) {
                  hover (p.mpeToggle);
                  hover (p.hostTuningToggle);
              } },
            { "saved library away", "another library plays in its place; an unreadable settings file kept aside",
              away, {} },
            { "nothing plays, choices not kept", "the saved library away, none plays; the complaint; no settings file",
              nothing, {} },
            { "in the home folder, two files kept aside", "both folder lines from ~/; one sentence for the two files",
              inHome, {} },
            { "a write that failed", "choices taken, but the settings file is on a read-only file system",
              writeFailed, {} },
            { "the library that plays is away", "its folder holds no library now: the banner's words under its line",
              savedLibrary(), [] (SettingsModal& p) {
                  const auto playing = loadLibraryPathSetting();
                  p.libraryInUse = [playing] { return playing; };
                  p.libraryInUseAway = [] { return true; };
                  p.showLibraryStatus();
              } },
        };

        const int cellWidth = 550 + 2 * cropPadding;
        const int cellHeight = 408 + 8 + settingsCaptionRoom;
        sheet.grid ((int) std::size (cases), 2, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell) {
            PanelScene scene (cases[i].state);
            if (cases[i].prepare)
                cases[i].prepare (*scene.panel);
            // Less room below: the card's frame runs 8 units under the content column.
            cropCell (sheet, cell, scene, scene.panel->contentArea.expanded (cropPadding, 4), 1.0f, cases[i].name,
                      cases[i].detail);
        });
    }

    /** Every microphone choice selected, then each hovered while "auto" is selected, at the factor. */
    void drawMicrophoneChoices (Sheet& sheet, float factor, int columns, const juce::String& heading)
    {
        sheet.section (heading, "each choice selected; below, each hovered while \"auto\" is selected");
        const char* names[] = { "auto", "close", "close + room", "all three" };
        const int cellWidth = juce::roundToInt ((float) smallCropWidth * factor);
        const int cropHeight = juce::roundToInt (44.0f * factor);
        sheet.grid (8, columns, cellWidth, cropHeight + settingsCaptionRoom, [&] (int i, juce::Rectangle<int> cell) {
            SettingsState s;
            s.micMode = i < 4 ? i : 0;
            PanelScene scene (s);
            auto& p = *scene.panel;
            if (i >= 4)
                hover (p.micModeButtons[(size_t) (i - 4)]);
            const auto area = p.micLoadingLabelArea.getUnion (p.micModeButtons[3].getBounds())
                                  .withRight (p.micModeButtons[3].getRight())
                                  .expanded (smallCropPadding);
            const auto name = i < 4 ? juce::String (names[i]) + " selected" : juce::String (names[i - 4]) + " hovered";
            const char* detail = i < 4 ? "amber text, tinted pill"
                                       : (i == 4 ? "selected and hovered" : "brighter frame and text");
            cropCell (sheet, cell, scene, area, factor, name, detail);
        });
    }

    void drawChoices (Sheet& sheet)
    {
        drawMicrophoneChoices (sheet, 1.0f, 4, "microphone loading");

        sheet.section ("toggles", "cpu eco off and on, at rest and hovered");
        sheet.grid (4, 4, smallCropWidth, 48 + settingsCaptionRoom, [&] (int i, juce::Rectangle<int> cell) {
            SettingsState s;
            s.eco = i >= 2;
            PanelScene scene (s);
            auto& p = *scene.panel;
            if (i % 2 == 1)
                hover (p.ecoToggle);
            const auto area = p.ecoToggle.getBounds()
                                  .getUnion (p.ecoDescriptionArea)
                                  .withWidth (smallCropWidth - 2 * smallCropPadding)
                                  .expanded (smallCropPadding);
            cropCell (sheet, cell, scene, area, 1.0f, juce::String ("cpu eco ") + (s.eco ? "on" : "off"),
                      i % 2 == 1 ? "hovered" : "at rest");
        });

        sheet.section ("tabs and close box", "\"about\" and the close box hovered while \"general\" is active");
        const auto cell = sheet.take (settingsHeaderCropHeight + cropPadding + settingsCaptionRoom, 16);
        PanelScene scene (savedLibrary());
        auto& p = *scene.panel;
        p.tabHover[1].jumpTo (1.0f);
        p.closeHovered = true;
        p.closeHover.jumpTo (1.0f);
        const auto header = p.cardArea.withHeight (settingsHeaderCropHeight).expanded (cropPadding);
        cropCell (sheet, cell, scene, header.withTrimmedBottom (cropPadding), 1.0f, "hovered",
                  "the hovered tab and the close glyph ease to light cream");
    }

    void drawScaledCards (Sheet& sheet, float factor, int columns)
    {
        sheet.section (formatNumber (factor) + u8text ("\xc3\x97"),
                       u8text ("the card drawn at ") + formatNumber (factor) + u8text ("\xc3\x97 the design size"));
        const int cardWidth = juce::roundToInt ((float) (748 + 2 * cropPadding) * factor);
        const int cardHeight = juce::roundToInt ((float) (476 + 2 * cropPadding) * factor);
        sheet.grid (2, columns, cardWidth, cardHeight + settingsCaptionRoom, [&] (int i, juce::Rectangle<int> cell) {
            PanelScene scene (i == 0 ? savedLibraryAway() : savedLibrary(), i);
            if (i == 0)
                hover (scene.panel->micModeButtons[1]);
            cropCell (sheet, cell, scene, paddedCard (*scene.panel), factor, i == 0 ? "general" : "about",
                      i == 0 ? "choices changed, \"close\" hovered; the library and settings file notes" : "about tab");
        });
    }
}

juce::Image renderSettingsSheet (float scale)
{
    Sheet sheet ("settings", "the settings panel: both tabs, every choice, hover and press, on a real parameter state",
                 settingsSheetWidth, scale, settingsSheetHeight);

    SceneShared shared;
    sharedScene = &shared;

    drawWholePanels (sheet);
    drawGeneralStates (sheet);
    drawChoices (sheet);
    drawScaledCards (sheet, 0.8f, 2);
    drawMicrophoneChoices (sheet, 0.8f, 4, u8text ("microphone loading at 0.8\xc3\x97"));
    drawScaledCards (sheet, 1.6f, 1);
    drawMicrophoneChoices (sheet, 1.6f, 2, u8text ("microphone loading at 1.6\xc3\x97"));
    sharedScene = nullptr;
    return sheet.finish();
}
} // namespace gallery
