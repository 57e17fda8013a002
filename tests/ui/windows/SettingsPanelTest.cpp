// The settings panel: its layout at the design size, what its controls write to the settings file and which
// callbacks they fire in which order, the library folder handler with fixture folders, closing by mouse and key,
// the fade-in on showing and the instant hide, and the toggle look's size floor.

#include "WindowFixture.h"
#include "engine/LibraryLocation.h"
#include "support/LibraryFixture.h"
#include "processor/ParameterHost.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "ui/windows/SettingsPanel.h"

#include <gtest/gtest.h>
#include <functional>
#include <vector>

namespace
{
    using windowtest::clickAt;

    constexpr int designHeight = 680;

    /** The value stored under the key in the settings file on disk (not the in-memory copy); empty when absent. */
    juce::String storedOnDisk (const juce::String& key)
    {
        const auto xml = juce::XmlDocument::parse (getSettingsFileLocation());
        if (xml == nullptr)
            return {};
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");
        return {};
    }

    void forgetSetting (const char* key)
    {
        getSettingsFile()->removeValue (key);
    }

    /** A panel at the design size, shown as the editor shows it, with every callback logged by name. Hung over a
        face-sized parent only when asked: the frosted backdrop of a parent costs a second per test, and without
        one the panel draws its plain dimming instead. */
    struct PanelRig
    {
        ParameterHost host;
        windowtest::Face face { designHeight };
        SettingsModal panel { host.parameters };
        std::vector<juce::String> calls;
        std::vector<juce::File> located;

        explicit PanelRig (bool overFace = false)
        {
            if (overFace)
                face.addChildComponent (panel);
            panel.setBounds (face.getLocalBounds());
            panel.onClose = [this] { calls.push_back ("close"); };
            panel.onEcoChanged = [this] { calls.push_back ("eco"); };
            panel.onReloadLibrary = [this] { calls.push_back ("reload"); };
            panel.onMtsFollowChanged = [this] { calls.push_back ("mts"); };
            panel.onLibraryLocated = [this] (const juce::File& f) {
                calls.push_back ("located");
                located.push_back (f);
            };
            panel.setVisible (true);
        }

        juce::Component* clickCentreOf (juce::Component& c) { return clickAt (panel, c.getBounds().getCentre()); }
    };

    /** A temporary folder for library fixtures, removed at the end of the test. */
    struct FixtureFolder
    {
        juce::TemporaryFile temp;
        juce::File root = temp.getFile();

        FixtureFolder() { root.createDirectory(); }
        ~FixtureFolder()
        {
            root.setReadOnly (false, true);
            root.deleteRecursively();
        }

        /** A folder holding normal/close with one short sample in it: the least that counts as a library. */
        juce::File makeLibrary (const juce::String& relativePath)
        {
            const auto folder = makeLibraryFolders (relativePath);
            writeSample (folder.getChildFile ("normal/close/C4_v64_rr1.wav"));
            return folder;
        }

        /** The library's folders, normal/close, with nothing in them. */
        juce::File makeLibraryFolders (const juce::String& relativePath)
        {
            const auto folder = root.getChildFile (relativePath);
            folder.getChildFile ("normal").getChildFile ("close").createDirectory();
            return folder;
        }

        /** 64 samples of silence as a 16-bit mono WAV file. */
        static void writeSample (const juce::File& file)
        {
            juce::AudioBuffer<float> silence (1, 64);
            silence.clear();
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
        }

        /** Every file and folder below the root, for a before-and-after comparison. */
        juce::StringArray contents() const
        {
            juce::StringArray paths;
            for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*",
                                                                    juce::File::findFilesAndDirectories))
                paths.add (entry.getFile().getRelativePathFrom (root));
            paths.sort (false);
            return paths;
        }
    };
}

TEST (SettingsPanel, DesignLayoutAndComponentIds)
{
    PanelRig rig;
    auto& p = rig.panel;

    EXPECT_EQ (p.cardArea, juce::Rectangle<int> (193, 92, 748, 476));
    EXPECT_EQ (p.closeArea, juce::Rectangle<int> (891, 92, 44, 44));
    EXPECT_EQ (p.tabAreas[0], juce::Rectangle<int> (217, 148, 102, 34));
    EXPECT_EQ (p.tabAreas[1], juce::Rectangle<int> (217, 182, 102, 34));
    EXPECT_EQ (p.contentArea, juce::Rectangle<int> (367, 148, 550, 408));

    // The rows down the content column, gaps included.
    EXPECT_EQ (p.mpeToggle.getBounds(), juce::Rectangle<int> (367, 168, 170, 24));
    EXPECT_EQ (p.hostTuningToggle.getBounds(), juce::Rectangle<int> (367, 220, 170, 24));
    EXPECT_EQ (p.sampleLibraryHeadingArea, juce::Rectangle<int> (367, 288, 550, 20));
    EXPECT_EQ (p.locateButton.getBounds(), juce::Rectangle<int> (821, 309, 96, 22));
    EXPECT_EQ (p.libraryPathArea, juce::Rectangle<int> (367, 308, 446, 24));
    // With nothing to say under the folder's line, its note and complaint take no rows.
    EXPECT_EQ (p.libraryNoteArea, juce::Rectangle<int> (367, 332, 550, 0));
    EXPECT_EQ (p.libraryMessageArea, juce::Rectangle<int> (367, 332, 550, 0));
    EXPECT_EQ (p.micLoadingLabelArea, juce::Rectangle<int> (367, 376, 550, 16));
    const int micX[4] = { 367, 427, 491, 603 };
    const int micW[4] = { 52, 56, 104, 60 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.micModeButtons[(size_t) i].getBounds(), juce::Rectangle<int> (micX[i], 393, micW[i], 22)) << i;
    EXPECT_EQ (p.ecoToggle.getBounds(), juce::Rectangle<int> (367, 444, 170, 24));
    EXPECT_EQ (p.ecoDescriptionArea, juce::Rectangle<int> (367, 472, 550, 16));

    // A note and a complaint each take a row, and the sections below move down by them.
    p.libraryNote = "a note";
    p.libraryMessage = "a complaint";
    p.resized();
    EXPECT_EQ (p.libraryNoteArea, juce::Rectangle<int> (367, 332, 550, 16));
    EXPECT_EQ (p.libraryMessageArea, juce::Rectangle<int> (367, 348, 550, 16));
    EXPECT_EQ (p.micLoadingLabelArea, juce::Rectangle<int> (367, 408, 550, 16));
    EXPECT_EQ (p.ecoDescriptionArea, juce::Rectangle<int> (367, 504, 550, 16));
    EXPECT_LE (p.ecoDescriptionArea.getBottom(), p.settingsFileNoteArea.getY());
    // The settings file's line at the foot of the column, clear of the last setting.
    EXPECT_EQ (p.settingsFileNoteArea, juce::Rectangle<int> (367, 540, 550, 16));
    EXPECT_GT (p.settingsFileNoteArea.getY(), p.ecoDescriptionArea.getBottom());
    EXPECT_LE (p.settingsFileNoteArea.getBottom(), p.contentArea.getBottom());

    const char* ids[] = { "mpeToggle",       "hostTuningToggle", "locateButton",    "micModeButtons0",
                          "micModeButtons1", "micModeButtons2",  "micModeButtons3", "ecoToggle" };
    const auto controls = p.generalControls();
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_EQ (controls[i]->getComponentID(), ids[i]);
        EXPECT_EQ (p.findChildWithID (ids[i]), controls[i]);
    }

    // A panel too small for its card lays out without negative sizes.
    p.setSize (60, 40);
    for (auto* c : p.generalControls())
        EXPECT_GE (c->getWidth(), 0);
    EXPECT_GE (p.contentArea.getWidth(), 0);
}

TEST (SettingsPanel, LongLibraryPathsAreShortenedInTheMiddle)
{
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    const auto pathOf = [] (int length) {
        juce::String s ("/");
        for (int i = 1; i < length; ++i)
            s << juce::String::charToString ((juce::juce_wchar) ('a' + i % 26));
        return s;
    };

    for (int length : { 0, 10, 64 })
        EXPECT_EQ (shortenLibraryPath (pathOf (length)), pathOf (length)) << length;
    for (int length : { 65, 80, 300 })
    {
        const auto path = pathOf (length);
        const auto shown = shortenLibraryPath (path);
        EXPECT_EQ (shown.length(), 63) << length;
        EXPECT_EQ (shown, path.substring (0, 31) + ellipsis + path.substring (length - 31)) << length;
    }
}

TEST (SettingsPanel, MicrophoneModeIsSavedThenEcoAndReloadFireOnlyOnAChange)
{
    PanelRig rig;
    auto& p = rig.panel;
    ASSERT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0), 0);
    EXPECT_TRUE (p.micModeButtons[0].getToggleState());

    // The editor's handlers read the setting: it must be on disk before the first callback runs.
    juce::String onDiskAtEco;
    p.onEcoChanged = [&] {
        rig.calls.push_back ("eco");
        onDiskAtEco = storedOnDisk (SettingsKeys::micLoadMode);
    };

    EXPECT_EQ (rig.clickCentreOf (p.micModeButtons[1]), &p.micModeButtons[1]);
    EXPECT_EQ (rig.calls, (std::vector<juce::String> { "eco", "reload" }));
    EXPECT_EQ (onDiskAtEco, "1");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.micModeButtons[(size_t) i].getToggleState(), i == 1) << i;

    // The current mode chosen again: nothing reloads.
    rig.calls.clear();
    rig.clickCentreOf (p.micModeButtons[1]);
    EXPECT_TRUE (rig.calls.empty());
    EXPECT_TRUE (p.micModeButtons[1].getToggleState());

    rig.clickCentreOf (p.micModeButtons[3]);
    EXPECT_EQ (rig.calls, (std::vector<juce::String> { "eco", "reload" }));
    EXPECT_EQ (storedOnDisk (SettingsKeys::micLoadMode), "3");

    // A mode changed elsewhere shows when the panel refreshes.
    writeSetting (SettingsKeys::micLoadMode, 2);
    p.refresh();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.micModeButtons[(size_t) i].getToggleState(), i == 2) << i;
}

TEST (SettingsPanel, EcoAndHostTuningTogglesFlipTheStoredValueAndReport)
{
    struct Case
    {
        const char* control;
        const char* key;
        bool defaultValue;
        const char* callback;
    };
    const Case cases[] = {
        { "ecoToggle", SettingsKeys::cpuEcoMode, false, "eco" },
        { "hostTuningToggle", SettingsKeys::mtsFollow, true, "mts" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        forgetSetting (c.key);
        PanelRig rig;
        auto* toggle = dynamic_cast<juce::Button*> (rig.panel.findChildWithID (c.control));
        ASSERT_NE (toggle, nullptr);
        EXPECT_EQ (toggle->getToggleState(), c.defaultValue);

        juce::String onDisk;
        const auto record = [&] {
            rig.calls.push_back (c.callback);
            onDisk = storedOnDisk (c.key);
        };
        rig.panel.onEcoChanged = record;
        rig.panel.onMtsFollowChanged = record;

        for (bool expected : { ! c.defaultValue, c.defaultValue })
        {
            rig.calls.clear();
            rig.clickCentreOf (*toggle);
            EXPECT_EQ (rig.calls, (std::vector<juce::String> { c.callback }));
            EXPECT_EQ (onDisk, expected ? "1" : "0");
            EXPECT_EQ (getSettingsFile()->getBoolValue (c.key, ! expected), expected);
            EXPECT_EQ (toggle->getToggleState(), expected);
        }
    }
}

TEST (SettingsPanel, MpeToggleDrivesTheParameter)
{
    PanelRig rig;
    ASSERT_NE (rig.panel.mpeAttachment, nullptr);
    EXPECT_FALSE (rig.panel.mpeToggle.getToggleState());

    rig.clickCentreOf (rig.panel.mpeToggle);
    EXPECT_EQ (rig.host.plain ("mpeMode"), 1.0f);
    rig.host.setPlain ("mpeMode", 0.0f);
    EXPECT_FALSE (rig.panel.mpeToggle.getToggleState());
    EXPECT_TRUE (rig.calls.empty());
}

TEST (SettingsPanel, ChosenFoldersAreAcceptedOnlyWhenTheyHoldALibrary)
{
    FixtureFolder fixtures;
    const auto directLibrary = fixtures.makeLibrary ("direct");
    const auto nestedLibrary = fixtures.makeLibrary ("holder/Kelvo Samples");
    fixtures.root.getChildFile ("empty").createDirectory();
    fixtures.root.getChildFile ("lonely/normal").createDirectory(); // "normal" without "close"
    fixtures.root.getChildFile ("a-file").replaceWithText ("not a folder");
    // The library's folders without a sample the piano could play: nothing at all, or files of other names.
    fixtures.makeLibraryFolders ("hollow");
    fixtures.makeLibraryFolders ("hollow holder/Kelvo Samples");
    const auto strangers = fixtures.makeLibraryFolders ("strangers");
    strangers.getChildFile ("normal/close/readme.txt").replaceWithText ("samples go here");
    FixtureFolder::writeSample (strangers.getChildFile ("normal/close/middle c.wav"));
    const auto zeroBytes = fixtures.makeLibraryFolders ("zero bytes");
    zeroBytes.getChildFile ("normal/close/C4_v64_rr1.wav").create();
    const auto notAudio = fixtures.makeLibraryFolders ("not audio");
    notAudio.getChildFile ("normal/close/C4_v64_rr1.wav").replaceWithText ("RIFF and nothing after it");
    // Loading only reads: a library the user may not write to is still a library.
    const auto readOnlyLibrary = fixtures.makeLibrary ("read-only");
    readOnlyLibrary.setReadOnly (true, true);
    const auto before = fixtures.contents();

    struct Case
    {
        const char* name;
        juce::File chosen;
        juce::File expected; // empty: refused
    };
    const Case cases[] = {
        { "library root", directLibrary, directLibrary },
        { "folder holding Kelvo Samples", fixtures.root.getChildFile ("holder"), nestedLibrary },
        { "read-only library", readOnlyLibrary, readOnlyLibrary },
        { "folder without a library", fixtures.root.getChildFile ("empty"), {} },
        { "incomplete library", fixtures.root.getChildFile ("lonely"), {} },
        { "missing folder", fixtures.root.getChildFile ("nowhere"), {} },
        { "a regular file", fixtures.root.getChildFile ("a-file"), {} },
        { "library folders without samples", fixtures.root.getChildFile ("hollow"), {} },
        { "folder holding an empty Kelvo Samples", fixtures.root.getChildFile ("hollow holder"), {} },
        { "library folders holding no sample names", strangers, {} },
        { "a 0-byte file named like a sample", zeroBytes, {} },
        { "a file named like a sample that is no audio", notAudio, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelRig rig;
        saveLibraryPathSetting (directLibrary.getSiblingFile ("previous"));
        rig.panel.showLibraryStatus();
        rig.panel.libraryMessage = "an earlier complaint";
        // As the editor does: the accepted folder becomes the saved library path.
        rig.panel.onLibraryLocated = [&rig] (const juce::File& f) {
            rig.calls.push_back ("located");
            rig.located.push_back (f);
            saveLibraryPathSetting (f);
        };

        rig.panel.libraryFolderChosen (c.chosen);

        if (c.expected != juce::File())
        {
            EXPECT_EQ (rig.calls, (std::vector<juce::String> { "located" }));
            ASSERT_EQ (rig.located.size(), 1u);
            EXPECT_EQ (rig.located[0], c.expected);
            EXPECT_TRUE (rig.panel.libraryMessage.isEmpty());
            EXPECT_EQ (rig.panel.libraryText, c.expected.getFullPathName());
        }
        else
        {
            EXPECT_TRUE (rig.calls.empty());
            EXPECT_EQ (rig.panel.libraryMessage,
                       juce::String (refusedLibraryFolderMessage) + ": " + shortenLibraryPath (pathForPeople (c.chosen)))
                << "the folder refused is named";
            EXPECT_EQ (rig.panel.libraryText, directLibrary.getSiblingFile ("previous").getFullPathName());
            EXPECT_EQ (loadLibraryPathSetting(), directLibrary.getSiblingFile ("previous"));
        }
    }

    // Cancelling changes nothing, not even an earlier complaint.
    PanelRig rig;
    rig.panel.libraryMessage = "an earlier complaint";
    const auto shownBefore = rig.panel.libraryText;
    rig.panel.libraryFolderChosen ({});
    EXPECT_TRUE (rig.calls.empty());
    EXPECT_EQ (rig.panel.libraryMessage, "an earlier complaint");
    EXPECT_EQ (rig.panel.libraryText, shownBefore);

    // Nothing was written into the chosen folders.
    EXPECT_EQ (fixtures.contents(), before);
}

TEST (SettingsPanel, LibraryLineAndChooserStartFollowTheSavedFolder)
{
    FixtureFolder fixtures;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto library = fixtures.makeLibrary ("lib");

    forgetSetting (SettingsKeys::libraryPath);
    PanelRig rig;
    EXPECT_EQ (rig.panel.libraryText, "not found");
    EXPECT_EQ (SettingsModal::chooserStartFolder(), home);

    saveLibraryPathSetting (library);
    EXPECT_EQ (SettingsModal::chooserStartFolder(), library);
    rig.panel.setVisible (false);
    rig.panel.setVisible (true); // showing reads the saved folder again
    EXPECT_EQ (rig.panel.libraryText, library.getFullPathName());

    // A saved folder that has since gone: the chooser starts at home; the line still names it.
    saveLibraryPathSetting (fixtures.root.getChildFile ("gone"));
    EXPECT_EQ (SettingsModal::chooserStartFolder(), home);
    rig.panel.setActiveTab (0);
    EXPECT_EQ (rig.panel.libraryText, fixtures.root.getChildFile ("gone").getFullPathName());
}

namespace
{
    /** Pixels of the panel's own drawing in the area that are lit like its amber notes (the plain dimming and the
        card beneath are dark): the note is on screen and not clipped away. */
    int amberPixelsIn (SettingsModal& panel, juce::Rectangle<int> area)
    {
        const auto image = panel.createComponentSnapshot (area, true, 1.0f);
        int lit = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                lit += c.getRed() > 0x60 && c.getRed() > c.getBlue() + 0x48 ? 1 : 0;
            }
        return lit;
    }
}

TEST (SettingsPanel, TheLibraryLinesSayWhichLibraryPlaysAndWhatBecameOfTheSavedOne)
{
    // While the saved library was away, the panel named it and nothing said which library played (one found near
    // it, or in a known folder). The line names the library that plays; the amber line under it says where the saved
    // one is, and the saved path stays saved.
    FixtureFolder fixtures;
    const auto saved = fixtures.makeLibrary ("saved/Kelvo Samples");
    const auto other = fixtures.makeLibrary ("other/Kelvo Samples");
    const auto away = fixtures.root.getChildFile ("unmounted/Kelvo Samples");
    const auto emptied = fixtures.root.getChildFile ("emptied");
    ASSERT_TRUE (emptied.createDirectory());

    struct Case
    {
        const char* what;
        juce::File saved, playing;
        juce::String line;
        juce::String note; // empty: none
    };
    const Case cases[] = {
        { "the saved library plays", saved, saved, saved.getFullPathName(), {} },
        { "another plays while the saved one is away", away, other, other.getFullPathName(),
          "plays while the saved library is away: " + away.getFullPathName() },
        { "another plays in place of a saved folder that holds none", emptied, other, other.getFullPathName(),
          "plays in place of the saved folder, which holds no library now: " + emptied.getFullPathName() },
        { "the saved library is away and none plays", away, {}, away.getFullPathName(),
          "this saved library is away: no library plays until it is back or another is located" },
        { "none saved, none plays", {}, {}, "not found", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSetting (SettingsKeys::libraryPath, c.saved.getFullPathName());
        PanelRig rig;
        const auto playing = c.playing;
        rig.panel.libraryInUse = [playing] { return playing; };
        rig.panel.setVisible (false);
        rig.panel.setVisible (true);

        EXPECT_EQ (rig.panel.libraryText, c.line);
        EXPECT_EQ (rig.panel.libraryNote, c.note);
        EXPECT_EQ (amberPixelsIn (rig.panel, rig.panel.libraryNoteArea) > 0, c.note.isNotEmpty()) << "drawn";
        EXPECT_EQ (loadLibraryPathSetting(), c.saved) << "the saved folder stays saved";
    }
}

// Given its owner's watches, the panel says what the banner says: the library that plays and is away gets its note
// under its folder, and the saved folder counts as away or back by what it holds, not by being there.
TEST (SettingsPanel, WithTheWatchesTheNotesSayWhatTheBannerSays)
{
    FixtureFolder fixtures;
    const auto saved = fixtures.makeLibrary ("saved/Kelvo Samples");
    const auto other = fixtures.makeLibrary ("other/Kelvo Samples");
    const auto emptied = fixtures.root.getChildFile ("emptied");
    ASSERT_TRUE (emptied.createDirectory());

    struct Case
    {
        const char* what;
        juce::File saved, playing;
        bool playingAway, savedAway;
        juce::String note;
    };
    const Case cases[] = {
        { "the library that plays is away", saved, saved, true, false,
          "this library is away: notes are cut short until it is back" },
        { "another plays; the saved folder is there and holds no library", emptied, other, false, true,
          "plays while the saved library is away: " + emptied.getFullPathName() },
        { "another plays; the saved library is back and about to load", saved, other, false, false,
          "plays until the saved library, back now, has loaded: " + saved.getFullPathName() },
        { "none plays; the saved folder is there and holds no library", emptied, {}, false, true,
          "this saved library is away: no library plays until it is back or another is located" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSetting (SettingsKeys::libraryPath, c.saved.getFullPathName());
        PanelRig rig;
        const auto playing = c.playing;
        const bool playingAway = c.playingAway, savedAway = c.savedAway;
        rig.panel.libraryInUse = [playing] { return playing; };
        rig.panel.libraryInUseAway = [playingAway] { return playingAway; };
        rig.panel.savedLibraryAway = [savedAway] { return savedAway; };
        rig.panel.setVisible (false);
        rig.panel.setVisible (true);

        EXPECT_EQ (rig.panel.libraryNote, c.note);
        EXPECT_GT (amberPixelsIn (rig.panel, rig.panel.libraryNoteArea), 0) << "drawn";
    }
}

TEST (SettingsPanel, FoldersInTheHomeFolderAreWrittenFromTildeOnEveryLine)
{
    // The folder's line wrote the full path where the note under it wrote "~/": both write a folder in the home
    // folder from "~/".
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    FixtureFolder fixtures;
    const auto saved = home.getChildFile ("Music/Kelvo Samples");
    const auto other = fixtures.makeLibrary ("other/Kelvo Samples");
    const auto inHome = home.getChildFile ("Samples/Kelvo Samples");
    ASSERT_TRUE (inHome.getChildFile ("normal/close").createDirectory());
    FixtureFolder::writeSample (inHome.getChildFile ("normal/close/C4_v64_rr1.wav"));

    struct Case
    {
        const char* what;
        juce::File playing;
        juce::String line, note;
    };
    const Case cases[] = {
        { "a library in the home folder plays while the saved one, also there, is away", inHome,
          "~/Samples/Kelvo Samples", "plays while the saved library is away: ~/Music/Kelvo Samples" },
        { "a library outside it plays", other, other.getFullPathName(),
          "plays while the saved library is away: ~/Music/Kelvo Samples" },
        { "none plays", {}, "~/Music/Kelvo Samples",
          "this saved library is away: no library plays until it is back or another is located" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSetting (SettingsKeys::libraryPath, saved.getFullPathName());
        PanelRig rig;
        const auto playing = c.playing;
        rig.panel.libraryInUse = [playing] { return playing; };
        rig.panel.showLibraryStatus();
        EXPECT_EQ (rig.panel.libraryText, c.line);
        EXPECT_EQ (rig.panel.libraryNote, c.note);
    }
    inHome.getParentDirectory().deleteRecursively();
}

namespace
{
    /** The rows of the content column, in panel coordinates, that hold any of the panel's lettering or rules:
        pixels clearly brighter than the card's dark ground, over the column's left part (clear of the locate
        button and the toggles' switches). */
    std::vector<juce::Range<int>> inkedBands (SettingsModal& panel)
    {
        const auto column = panel.contentArea.withWidth (160);
        const auto image = panel.createComponentSnapshot (column, true, 1.0f);
        std::vector<juce::Range<int>> bands;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            bool inked = false;
            for (int x = 0; x < image.getWidth() && ! inked; ++x)
                inked = image.getPixelAt (x, y).getBrightness() > 0.2f;
            if (! inked)
                continue;
            const int row = column.getY() + y;
            if (! bands.empty() && bands.back().getEnd() == row)
                bands.back().setEnd (row + 1);
            else
                bands.emplace_back (row, row + 1);
        }
        return bands;
    }

    /** The empty rows between the last band above the area's top and the first band that reaches into the area. */
    int gapAbove (const std::vector<juce::Range<int>>& bands, juce::Rectangle<int> area)
    {
        for (size_t i = 1; i < bands.size(); ++i)
            if (bands[i].getEnd() > area.getY())
                return bands[i].getStart() - bands[i - 1].getEnd();
        return -1;
    }
}

TEST (SettingsPanel, TheLibrarySectionEndsWithTheGapTheOtherSectionsKeep)
{
    // Under the folder's line the empty rows of the note and of the complaint were kept: 71 px of nothing before
    // "performance", where "midi" ends 35 px above "sample library". Measured on the rendered panel, between the
    // last lettering of a section and the next heading, whatever the library section shows.
    FixtureFolder fixtures;
    const auto saved = fixtures.makeLibrary ("saved/Kelvo Samples");
    const auto other = fixtures.makeLibrary ("other/Kelvo Samples");
    const auto away = fixtures.root.getChildFile ("unmounted/Kelvo Samples");

    struct Case
    {
        const char* what;
        juce::File saved, playing;
        bool refusedFolder;
    };
    const Case cases[] = {
        { "the folder's line alone", saved, saved, false },
        { "with the amber note under it", away, other, false },
        { "with a refused folder's complaint under it", saved, saved, true },
        { "with both", away, other, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSetting (SettingsKeys::libraryPath, c.saved.getFullPathName());
        PanelRig rig;
        const auto playing = c.playing;
        rig.panel.libraryInUse = [playing] { return playing; };
        rig.panel.showLibraryStatus();
        if (c.refusedFolder)
            rig.panel.libraryFolderChosen (fixtures.root);
        ASSERT_EQ (rig.panel.libraryMessage.isNotEmpty(), c.refusedFolder);

        const auto bands = inkedBands (rig.panel);
        const int afterMidi = gapAbove (bands, rig.panel.sampleLibraryHeadingArea);
        const int afterLibrary = gapAbove (bands, rig.panel.performanceHeadingArea);
        EXPECT_GE (afterMidi, 30);
        EXPECT_LE (afterMidi, 40);
        EXPECT_NEAR (afterLibrary, afterMidi, 3);
    }
}

TEST (SettingsPanel, FilesKeptAsideAreNamedInOneSentenceForOneOrMany)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto settings = home.getChildFile (".config/Sallowen/Kelvo.settings");
    const auto aside = [&] (const char* suffix) { return settings.getSiblingFile ("Kelvo.settings" + juce::String (suffix)); };
    struct Case
    {
        juce::Array<juce::File> keptAside;
        juce::String line;
    };
    const Case cases[] = {
        { { aside (".unreadable") },
          "a settings file kelvo couldn't read was kept aside as ~/.config/Sallowen/Kelvo.settings.unreadable" },
        { { aside (".unreadable"), aside (".unreadable-1") },
          "two settings files kelvo couldn't read were kept aside as ~/.config/Sallowen/Kelvo.settings.unreadable and "
          "~/.config/Sallowen/Kelvo.settings.unreadable-1" },
        { { aside (".a"), aside (".b"), aside (".c") },
          "three settings files kelvo couldn't read were kept aside as ~/.config/Sallowen/Kelvo.settings.a, "
          "~/.config/Sallowen/Kelvo.settings.b and ~/.config/Sallowen/Kelvo.settings.c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (settingsFileLine (true, settings, c.keptAside), c.line);

    juce::Array<juce::File> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.add (aside (("." + juce::String (i)).toRawUTF8()));
    EXPECT_TRUE (settingsFileLine (true, settings, twelve).startsWith ("12 settings files kelvo couldn't read were kept aside as "));

    // Beside the line of choices that are not kept, after it.
    EXPECT_EQ (settingsFileLine (false, settings, { aside (".unreadable") }),
               juce::String ("choices last only until kelvo closes: ~/.config/Sallowen/Kelvo.settings can't be used")
                   + juce::String::fromUTF8 (" \xc2\xb7 ")
                   + "a settings file kelvo couldn't read was kept aside as ~/.config/Sallowen/Kelvo.settings.unreadable");
}

TEST (SettingsPanel, TheSettingsFileLineTellsOnceOfAFileKeptAsideAndAlwaysOfChoicesNotKept)
{
    // A settings file that could not be read is kept aside: the first panel shown says so, and no panel after it.
    const auto location = getSettingsFileLocation();
    ASSERT_TRUE (location.getParentDirectory().createDirectory());
    ASSERT_TRUE (location.replaceWithText (juce::String::repeatedString ("\x01 not settings ", 8)));
    {
        PanelRig rig;
        EXPECT_EQ (rig.panel.settingsFileNote,
                   "a settings file kelvo couldn't read was kept aside as ~/.config/Sallowen/Kelvo.settings.unreadable");
        EXPECT_GT (amberPixelsIn (rig.panel, rig.panel.settingsFileNoteArea), 0) << "drawn";

        rig.panel.setVisible (false);
        rig.panel.setVisible (true);
        EXPECT_TRUE (rig.panel.settingsFileNote.isEmpty()) << "told once";
        EXPECT_EQ (amberPixelsIn (rig.panel, rig.panel.settingsFileNoteArea), 0);
    }
    PanelRig second;
    EXPECT_TRUE (second.panel.settingsFileNote.isEmpty()) << "not by the next panel either";

    // Something that is no file where the settings file goes: left alone, and every showing says that choices are
    // not kept.
    closeSettingsFileForTests();
    ASSERT_TRUE (location.deleteFile() && kelvo::test::makeFifo (location));
    PanelRig rig;
    const juce::String notKept = "choices last only until kelvo closes: ~/.config/Sallowen/Kelvo.settings can't be used";
    EXPECT_EQ (rig.panel.settingsFileNote, notKept);
    rig.panel.setVisible (false);
    rig.panel.setVisible (true);
    EXPECT_EQ (rig.panel.settingsFileNote, notKept);
    EXPECT_GT (amberPixelsIn (rig.panel, rig.panel.settingsFileNoteArea), 0);
    EXPECT_TRUE (location.exists() && ! isRegularFile (location)) << "the FIFO is left as it is";
}

TEST (SettingsPanel, AChoiceThatCouldNotBeWrittenSaysChoicesLastUntilKelvoClosesAndWhyUntilAWriteSucceeds)
{
    // A settings file that could not be written looked kept: every choice showed as taken and was gone at the next
    // start, and only the log said so. From the first failed write the line says that choices last only until
    // Kelvo closes, and why; it goes once a write succeeds. The writes are made to fail in ways that hold back
    // root as well, after the panel opened the settings: a file in the place of their folder, and the settings
    // file a link into a folder that takes no files (as a link into a read-only dotfiles store).
    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    const juce::File takesNoFiles ("/sys");
    ASSERT_TRUE (takesNoFiles.isDirectory() && ! takesNoFiles.getChildFile ("kelvo-probe").create().wasOk())
        << "a folder where even root makes no file";

    struct Case
    {
        const char* what;
        std::function<bool()> block, unblock;
        juce::String why;
    };
    const Case cases[] = {
        { "a file where the folder goes",
          [&] { return folder.deleteRecursively() && folder.replaceWithText ("x"); },
          [&] { return folder.deleteFile(); }, "a file is in the place of its folder" },
        { "a link into a folder that takes no files",
          [&] { return location.deleteFile() && takesNoFiles.getChildFile ("Kelvo.settings").createSymbolicLink (location, true); },
          [&] { return location.deleteFile(); }, "permission denied" },
    };
    const juce::String notKept = "choices last only until kelvo closes: ~/.config/Sallowen/Kelvo.settings can't be written (";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        ASSERT_TRUE (folder.createDirectory());
        PanelRig rig;
        auto& eco = rig.panel.ecoToggle;
        ASSERT_TRUE (rig.panel.settingsFileNote.isEmpty());

        ASSERT_TRUE (c.block());
        rig.clickCentreOf (eco);
        EXPECT_TRUE (eco.getToggleState()) << "the choice is taken for now";
        EXPECT_EQ (rig.panel.settingsFileNote, notKept + c.why + ")");
        EXPECT_GT (amberPixelsIn (rig.panel, rig.panel.settingsFileNoteArea), 0) << "drawn";
        rig.panel.setVisible (false);
        rig.panel.setVisible (true);
        EXPECT_EQ (rig.panel.settingsFileNote, notKept + c.why + ")") << "said at every showing";

        ASSERT_TRUE (c.unblock());
        rig.clickCentreOf (eco);
        EXPECT_TRUE (rig.panel.settingsFileNote.isEmpty()) << "a write that succeeds clears it";
        EXPECT_EQ (amberPixelsIn (rig.panel, rig.panel.settingsFileNoteArea), 0);
        EXPECT_EQ (storedOnDisk (SettingsKeys::cpuEcoMode), "0") << "and is in the file";
    }
}

TEST (SettingsPanel, ClicksAndKeysThatClose)
{
    PanelRig rig;
    auto& p = rig.panel;
    const auto card = p.cardArea;

    struct Case
    {
        const char* where;
        juce::Point<int> point;
        bool closes;
    };
    const Case cases[] = {
        { "dimmed area above the card", { 20, 20 }, true },
        { "just left of the card", { card.getX() - 1, card.getCentreY() }, true },
        { "just below the card", { card.getCentreX(), card.getBottom() }, true },
        { "close box", p.closeArea.getCentre(), true },
        { "card's empty middle", { card.getX() + 60, card.getBottom() - 40 }, false },
        { "card's title row", { card.getX() + 200, card.getY() + 20 }, false },
    };
    for (const auto& c : cases)
    {
        rig.calls.clear();
        EXPECT_EQ (clickAt (p, c.point), &p) << c.where;
        EXPECT_EQ (rig.calls, c.closes ? std::vector<juce::String> { "close" } : std::vector<juce::String> {})
            << c.where;
    }

    struct KeyCase
    {
        juce::KeyPress key;
        bool handled;
    };
    const KeyCase keys[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('w', juce::ModifierKeys::commandModifier, 0), false },
    };
    for (const auto& k : keys)
    {
        rig.calls.clear();
        EXPECT_EQ (p.keyPressed (k.key), k.handled) << k.key.getTextDescription();
        EXPECT_EQ (rig.calls.size(), k.handled ? 1u : 0u) << k.key.getTextDescription();
    }
}

TEST (SettingsPanel, TabsSwitchTheGeneralControlsAndSurviveHiding)
{
    PanelRig rig;
    auto& p = rig.panel;
    for (auto* c : p.generalControls())
        EXPECT_TRUE (c->isVisible());

    clickAt (p, p.tabAreas[1].getCentre());
    EXPECT_EQ (p.activeTab, 1);
    for (auto* c : p.generalControls())
        EXPECT_FALSE (c->isVisible()) << c->getComponentID();
    // With the about tab up, the place of the microphone buttons is plain card.
    rig.calls.clear();
    clickAt (p, p.micModeButtons[1].getBounds().getCentre());
    EXPECT_TRUE (rig.calls.empty());
    EXPECT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0), 0);

    p.setVisible (true);
    p.setVisible (false);
    p.setVisible (true);
    EXPECT_EQ (p.activeTab, 1);

    // The general tab reads the settings again when it comes back.
    writeSetting (SettingsKeys::cpuEcoMode, true);
    clickAt (p, p.tabAreas[0].getCentre());
    EXPECT_EQ (p.activeTab, 0);
    EXPECT_TRUE (p.ecoToggle.getToggleState());
    for (auto* c : p.generalControls())
        EXPECT_TRUE (c->isVisible());
}

TEST (SettingsPanel, FadesInWhenShownAndHidesAtOnce)
{
    PanelRig rig (true);
    auto& p = rig.panel;
    p.setVisible (false);
    EXPECT_FALSE (p.backdropImage.isValid());

    p.setVisible (true);
    EXPECT_TRUE (p.isVisible()); // taking the editor's snapshot hid it only for a moment
    EXPECT_FLOAT_EQ (p.getAlpha(), 0.0f);
    ASSERT_TRUE (p.backdropImage.isValid());
    EXPECT_EQ (p.backdropImage.getBounds(), p.getLocalBounds());

    const auto start = p.appearance.startTimeMs;
    struct Step
    {
        juce::uint32 ms;
        float alpha;
    };
    // Ease-out cubic over 220 ms: 1 - (1 - t)^3.
    for (const auto& s : { Step { 55, 0.578125f }, Step { 110, 0.875f }, Step { 220, 1.0f } })
    {
        p.appearance.advance (start + s.ms);
        EXPECT_NEAR (p.getAlpha(), s.alpha, 0.02f) << s.ms;
    }
    EXPECT_FALSE (p.appearance.isEasing());

    // Hidden mid-fade: no fade-out, the backdrop goes, and the next showing starts from 0 again.
    p.appearance.jumpTo (0.3f);
    p.setVisible (false);
    EXPECT_FLOAT_EQ (p.getAlpha(), 1.0f);
    EXPECT_FALSE (p.backdropImage.isValid());
    p.setVisible (true);
    EXPECT_FLOAT_EQ (p.getAlpha(), 0.0f);
    EXPECT_TRUE (p.backdropImage.isValid());

    // Resizing while shown renders the backdrop at the new size.
    rig.face.setSize (900, 540);
    p.setBounds (rig.face.getLocalBounds());
    EXPECT_EQ (p.backdropImage.getBounds(), p.getLocalBounds());
    EXPECT_EQ (p.cardImage.getBounds().getWidth(), p.cardArea.getWidth());
}

TEST (SettingsPanel, ToggleLookDrawsNothingBelowItsMinimumSize)
{
    SettingsModal::InkPillLookAndFeel look;
    struct Case
    {
        int width, height;
        bool draws;
    };
    for (const auto& c : { Case { 107, 24, false }, Case { 170, 15, false }, Case { 108, 16, true },
                           Case { 170, 24, true } })
    {
        juce::ToggleButton toggle ("cpu eco");
        toggle.setLookAndFeel (&look);
        toggle.setSize (c.width, c.height);
        const auto image = toggle.createComponentSnapshot (toggle.getLocalBounds(), true, 1.0f);
        int inked = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                inked += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        EXPECT_EQ (inked > 0, c.draws) << c.width << " x " << c.height;
        toggle.setLookAndFeel (nullptr);
    }
}
