#include "ui/editor/KelvoEditor.h"

#include "engine/LibraryLocation.h"
#include "processor/Settings.h"
#include "ui/editor/HouseDialog.h"
#include "ui/editor/IntroSplash.h"
#include "ui/editor/Readouts.h"
#include "ui/editor/V2TopStrip.h"
#include "ui/toolkit/KnobComponent.h"

namespace kelvoeditor_detail
{
    /** The window's ground, behind the painted panel. */
    const juce::Colour windowGround { 0xff141008 };
    /** The scrim's colour; its alpha follows the fade. */
    const juce::Colour scrimColour { 0xff14100b };
    /** The scrim's alpha at full fade: half opaque. */
    constexpr float scrimMaxAlpha = 0.5f;
    /** Below this fade value a scrim that is meant to be hidden hides itself. */
    constexpr float scrimHiddenBelow = 0.001f;
    /** Fade-in and fade-out of the scrim. */
    constexpr int scrimFadeInMs = 220, scrimFadeOutMs = 120;
    /** JUCE's software renderer: the window is drawn by it alone. */
    constexpr int softwareRenderingEngine = 0;

    /** Layout of the bottom band in design units; B is the band's top. */
    constexpr int keyboardX = 16, keyboardY = 615, keyboardWidth = 1102, keyboardHeight = 65;
    constexpr int keysButtonX = 1056, keysButtonWidth = 46;
    constexpr int settingsButtonX = 978, settingsButtonWidth = 72;
    constexpr int bandRowHeight = 30;
    constexpr int statusBarWidth = 978;
    constexpr int bannerX = 32, bannerAboveBand = 72, bannerWidth = 592, bannerHeight = 40;

    /** Sub-folders of a library that hold the newer content; the first one missing puts the banner into its
        update mode. */
    const char* const newerContentFolders[] = { "halfspeed/close", "vinyl/close", "atmos/textures/jouset",
                                                "atmos/textures/usva" };

    /** The folder name a chosen download destination gets inside it. */
    const char* const downloadFolderName = "Kelvo Samples";
}

//==============================================================================
KelvoEditor::BottomBandScrim::BottomBandScrim()
{
    setComponentID ("bottomScrim");
    fade.onChange = [this] { fadeStep(); };
}

KelvoEditor::BottomBandScrim::~BottomBandScrim()
{
    fade.onChange = nullptr;
}

void KelvoEditor::BottomBandScrim::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

juce::uint8 KelvoEditor::BottomBandScrim::fillAlpha() const
{
    using namespace kelvoeditor_detail;
    return (juce::uint8) juce::roundToInt (255.0f * juce::jlimit (0.0f, 1.0f, scrimMaxAlpha * fade.value));
}

void KelvoEditor::BottomBandScrim::paint (juce::Graphics& g)
{
    g.setColour (kelvoeditor_detail::scrimColour.withAlpha (fillAlpha()));
    g.fillRect (getLocalBounds());
}

void KelvoEditor::BottomBandScrim::fadeStep()
{
    if (! shown && fade.value <= kelvoeditor_detail::scrimHiddenBelow)
        setVisible (false);
    else
        repaint();
}

void KelvoEditor::BottomBandScrim::setShownImmediately (bool show)
{
    shown = show;
    fade.jumpTo (show ? 1.0f : 0.0f);
    setVisible (show);
}

//==============================================================================
KelvoEditor::KelvoEditor (KelvoProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      settingsPanel (p.parameters),
      keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      face (p.parameters, *p.presetManager, p.tuningTable, &p.undoManager)
{
    using namespace kelvoeditor_detail;

    content.setComponentID ("content");
    background.setComponentID ("background");
    libraryBanner.setComponentID ("libraryBanner");
    settingsPanel.setComponentID ("settingsPanel");
    settingsButton.setComponentID ("settingsButton");
    filmGrain.setComponentID ("filmGrain");
    tooltipWindow.setComponentID ("tooltipWindow");
    keysButton.setComponentID ("keysButton");
    face.setComponentID ("face");

    // The panel's textures fade in on the face's clock, the one clock tests advance.
    background.clock = [this] { return face.now(); };

    filmGrain.setInterceptsMouseClicks (false, false);
    filmGrain.buildFrames();
    filmGrain.setKeepOut (restingTextBoxes());
    filmGrain.startTimer (grainIntervalMs);

    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (content);
    content.addAndMakeVisible (background);
    content.addAndMakeVisible (statusBar);
    content.addAndMakeVisible (face);
    content.addChildComponent (libraryBanner);

    // The banner's four actions.
    libraryBanner.onLibraryLocated = [this] (const juce::File& folder) { useLibraryFolder (folder); };
    libraryBanner.onDownloadTo = [this] (const juce::File& folder)
    {
        processor.startLibraryDownload (folder.getChildFile (downloadFolderName));
    };
    libraryBanner.onDownloadUpdate = [this]
    {
        // The update goes into the library folder the user adopted; without one there is nowhere to put it (an
        // empty path would make the downloader write beside the file system's root).
        const auto folder = loadLibraryPathSetting();
        if (folder != juce::File() && folder.isDirectory())
            processor.startLibraryDownload (folder);
    };
    libraryBanner.onStop = [this] { processor.libraryDownloader.signalThreadShouldExit(); };

    // The settings panel's five actions.
    content.addChildComponent (settingsPanel);
    settingsPanel.onClose = [this] { toggleSettingsPanel(); };
    settingsPanel.onLibraryLocated = [this] (const juce::File& folder) { useLibraryFolder (folder); };
    settingsPanel.onEcoChanged = [this] { applyCpuEcoMode (processor); };
    settingsPanel.onReloadLibrary = [this] { searchAndLoadLibrary(); };
    settingsPanel.onMtsFollowChanged = [this] { processor.mtsEspClient.follow.store (readMtsFollowSetting()); };
    settingsPanel.libraryInUse = [this]
    {
        auto& engine = processor.samplerEngine;
        return engine.soundCount.load() > 0 || engine.loading.load() ? engine.loadingRoot() : juce::File();
    };
    // The panel says what the banner says, from the same watches.
    settingsPanel.libraryInUseAway = [this] { return libraryBanner.libraryAway == LibraryBanner::playingAway; };
    settingsPanel.savedLibraryAway = [this]
    {
        const auto& saved = processor.samplerEngine.savedLibraryWatch;
        return saved.folder() != juce::File() && saved.verdict() != LibraryWatch::Verdict::there;
    };

    settingsButton.getProperties().set ("editorial_door", true);
    settingsButton.onClick = [this] { toggleSettingsPanel(); };
    settingsButton.setBufferedToImage (true);
    content.addAndMakeVisible (settingsButton);

    content.addAndMakeVisible (keyboard);
    keyboard.showPianoRange();

    keysButton.setClickingTogglesState (true);
    keysButton.setToggleState (keyboardVisible, juce::dontSendNotification);
    keysButton.getProperties().set ("editorial_door", true);
    keysButton.setBufferedToImage (true);
    keysButton.onClick = [this]
    {
        keyboardVisible = ! keyboardVisible;
        keysButton.setToggleState (keyboardVisible, juce::dontSendNotification);
        resized();
        repaint();
    };
    content.addAndMakeVisible (keysButton);

    attachMidiLearn (face);

    content.addChildComponent (bottomScrim);
    bottomScrim.onClick = [this] { face.closeAll(); };
    face.onOverlayStateChanged = [this] (bool open) { overlayStateChanged (open); };
    bottomScrim.setShownImmediately (face.anyOverlayOpen());
    stackBannerForOverlays();

    content.addAndMakeVisible (filmGrain);
    filmGrain.toFront (false);
    // A grain tick draws one kept image of the window and the grain's dots over it, not every component beneath.
    setCachedComponentImage (new GrainComposite (*this, filmGrain));

    // paint covers the whole editor: the window beneath need not be painted.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize (designWidth, designHeight);
    startTimer (timerIntervalMs);

    showSplashOnFirstStart();
}

std::function<juce::uint32()> KelvoEditor::splashClockForTests;

void KelvoEditor::showSplashOnFirstStart()
{
    auto* settings = getSettingsFile();
    if (settings->getBoolValue (SettingsKeys::introShown, false))
        return;

    auto intro = std::make_unique<IntroSplash> (splashClockForTests);
    intro->setComponentID ("splash");
    // The splash ends from its own timer: the editor lets go of it from the message queue, and only when the
    // editor still exists then.
    juce::WeakReference<KelvoEditor> weakThis (this);
    intro->onFinished = [weakThis]
    {
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* editor = weakThis.get())
                editor->splash.reset();
        });
    };
    splash = std::move (intro);
    addAndMakeVisible (*splash);
    splash->setBounds (getLocalBounds());
    splash->toFront (false);

    // Written when the splash is put up, not when it ends: a host that closes the window early still never shows
    // it again.
    settings->setValue (SettingsKeys::introShown, true);
}

KelvoEditor::~KelvoEditor()
{
    if (auto* window = keyWindow.getComponent())
        window->removeKeyListener (&windowKeys);
    stopTimer();
    // The grain's composite refers to the grain: it goes before the members do.
    setCachedComponentImage (nullptr);
    // The face outlives the scrim while the members go: it must not reach back into the editor then.
    face.onOverlayStateChanged = nullptr;
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void KelvoEditor::parentHierarchyChanged()
{
    if (auto* peer = getPeer())
        peer->setCurrentRenderingEngine (kelvoeditor_detail::softwareRenderingEngine);
    listenToWindowKeys();
}

void KelvoEditor::listenToWindowKeys()
{
    auto* top = getTopLevelComponent();
    if (top == this)
        top = nullptr; // the editor is the window itself: every key passes through keyPressed
    if (top == keyWindow.getComponent())
        return;

    if (auto* old = keyWindow.getComponent())
        old->removeKeyListener (&windowKeys);
    keyWindow = top;
    if (top != nullptr)
        top->addKeyListener (&windowKeys);
}

bool KelvoEditor::WindowKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // A card's keys are its own, also when it has lost the focus. A key that came up through the editor was
    // offered to it already: offered again it is refused again, so nothing is done twice.
    if (editor.isCardShowing())
        return false;
    return editor.keyPressed (key);
}

bool KelvoEditor::isCardShowing() const
{
    for (auto* child : content.getChildren())
        if (dynamic_cast<HouseDialog*> (child) != nullptr && child->isVisible())
            return true;
    return false;
}

void KelvoEditor::paint (juce::Graphics& g)
{
    g.fillAll (kelvoeditor_detail::windowGround);
}

void KelvoEditor::resized()
{
    layOut();
}

void KelvoEditor::layOut()
{
    using namespace kelvoeditor_detail;

    const float scale = (float) getWidth() / (float) designWidth;
    content.setTransform (juce::AffineTransform::scale (scale, scale));
    content.setBounds (0, 0, designWidth, designHeight);

    const int band = keyboardVisible ? bandTopWithKeyboard : bandTopWithoutKeyboard;

    background.setBounds (0, 0, designWidth, designHeight);

    keyboard.setVisible (keyboardVisible);
    if (keyboardVisible)
    {
        keyboard.setBounds (keyboardX, keyboardY, keyboardWidth, keyboardHeight);
        keyboard.fitKeysToWidth();
    }
    else
    {
        keyboard.setBounds (0, 0, 0, 0);
    }

    keysButton.setBounds (keysButtonX, band, keysButtonWidth, bandRowHeight);
    settingsButton.setBounds (settingsButtonX, band, settingsButtonWidth, bandRowHeight);
    statusBar.setBounds (0, band, statusBarWidth, bandRowHeight);
    face.setBounds (0, 0, designWidth, band);
    bottomScrim.setBounds (0, band, designWidth, designHeight - band);
    libraryBanner.setBounds (bannerX, band - bannerAboveBand, bannerWidth, bannerHeight);
    if (settingsOpen)
        settingsPanel.setBounds (0, 0, designWidth, designHeight);
    filmGrain.setBounds (0, 0, designWidth, designHeight);

    if (splash != nullptr)
        splash->setBounds (getLocalBounds());
}

//==============================================================================
bool KelvoEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // The panel, a door window and the drawer close themselves on Escape while they have the focus; this is for
    // when the focus has left them (a typed value or a card closed and handed it to another child, or to none).
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown())
    {
        if (settingsOpen)
        {
            toggleSettingsPanel();
            return true;
        }
        return face.isVisible() && face.dismissOverlay();
    }

    if (! mods.isCtrlDown())
        return false;

    const auto code = key.getKeyCode();
    // JUCE reports letter keys by their upper-case character.
    if (code == 'Z' || code == 'z')
    {
        if (mods.isShiftDown())
            processor.undoManager.redo();
        else
            processor.undoManager.undo();
        return true;
    }
    if ((code == 'S' || code == 's') && ! mods.isShiftDown())
    {
        // Over itself without a word; over another moment (a factory moment's earlier copy) only when the player
        // says so; a folder that cannot be written is reported.
        saveCurrentMoment (*processor.presetManager, juce::Component::SafePointer<juce::Component> (&face), nullptr);
        return true;
    }
    if (code == ',' && ! mods.isShiftDown())
    {
        toggleSettingsPanel();
        return true;
    }
    return false;
}

//==============================================================================
bool KelvoEditor::faceHasOverlay() const
{
    return face.isVisible() && face.anyOverlayOpen();
}

void KelvoEditor::overlayStateChanged (bool open)
{
    using namespace kelvoeditor_detail;

    if (open && face.isVisible())
    {
        bottomScrim.shown = true;
        bottomScrim.setVisible (true);
        bottomScrim.fade.durationMs = scrimFadeInMs;
        bottomScrim.fade.setTarget (1.0f);
    }
    else
    {
        bottomScrim.shown = false;
        bottomScrim.fade.durationMs = scrimFadeOutMs;
        bottomScrim.fade.setTarget (0.0f);
    }
    stackBannerForOverlays();
    updateGrainAnimation();
}

void KelvoEditor::stackBannerForOverlays()
{
    // The banner stands where the lower part of a door window's card reaches: while an overlay is open it goes
    // just behind the face, so that the card is what is seen and clicked there; afterwards just in front again.
    if (faceHasOverlay())
        libraryBanner.toBehind (&face);
    else
        face.toBehind (&libraryBanner);
}

void KelvoEditor::updateGrainAnimation()
{
    applyGrainRule();
}

void KelvoEditor::applyGrainRule()
{
    const bool stop = settingsOpen || faceHasOverlay();
    if (stop == filmGrain.stopped)
        return;

    filmGrain.stopped = stop;
    if (stop)
        filmGrain.stopTimer();
    else
        filmGrain.startTimer (grainIntervalMs);
}

void KelvoEditor::toggleSettingsPanel()
{
    settingsOpen = ! settingsOpen;
    if (settingsOpen)
    {
        resized();
        face.cancelPending();
        face.quietFace();
    }

    settingsPanel.setVisible (settingsOpen);
    if (settingsOpen)
    {
        settingsPanel.setWantsKeyboardFocus (true);
        settingsPanel.grabKeyboardFocus();
    }
    settingsPanel.toFront (false);
    settingsButton.setToggleState (settingsOpen, juce::dontSendNotification);
    face.setVisible (true);

    bottomScrim.setShownImmediately (faceHasOverlay() && ! settingsOpen);
    applyGrainRule();

    if (! settingsOpen && face.isVisible() && isFaceOnScreen())
        face.focusOverlay();

    filmGrain.toFront (false);
    resized();
}

//==============================================================================
bool KelvoEditor::isFaceOnScreen() const
{
    if (auto* parent = face.getParentComponent())
        return parent->isShowing();
    if (auto* peer = face.getPeer())
        return ! peer->isMinimised();
    return false;
}

void KelvoEditor::useLibraryFolder (const juce::File& folder)
{
    // The choosers refuse such a folder before it gets here; a folder emptied since is not saved or loaded either.
    if (! adoptLibraryFolder (folder))
        return;
    loadLibraryFrom (folder);
}

void KelvoEditor::searchAndLoadLibrary()
{
    // The search saves a folder it finds itself; finding none leaves the current library as it is.
    const auto root = locateSampleLibrary();
    if (root.getFullPathName().isEmpty())
        return;
    loadLibraryFrom (root);
}

void KelvoEditor::loadLibraryFrom (const juce::File& root)
{
    processor.samplerEngine.startLoading (root);
    processor.loadLayerLibrary (root);
    processor.samplerEngine.followSavedLibrary (loadLibraryPathSetting());
}

bool KelvoEditor::takeNewReturn (ReturnsAnswered& answered, const LibraryWatch& watch, bool& changed)
{
    if (answered.generation != watch.generation())
        answered = { watch.generation(), 0, 0 };

    // The watch counts a change before its return: read the other way round, a new return comes with its change.
    const auto returns = watch.returns();
    const auto changes = watch.changedReturns();
    if (returns == answered.returns)
        return false;
    changed = changes != answered.changed;
    answered.returns = returns;
    answered.changed = changes;
    return true;
}

void KelvoEditor::followLibraryAway (bool libraryLoaded, bool loading)
{
    auto& engine = processor.samplerEngine;
    const auto& playing = engine.libraryWatch;
    const auto& saved = engine.savedLibraryWatch;
    bool changed = false;

    // The saved library back, whether nothing or another library played in its place: found and loaded as at a
    // start (the search takes it only when it holds playable samples).
    if (saved.folder() != juce::File() && takeNewReturn (savedReturnsAnswered, saved, changed))
    {
        searchAndLoadLibrary();
        return; // the next tick reads the watches the load has set
    }

    // The library that played back with other files (another library in its place, a sync that went on), or back
    // after a load that found nothing: taken whole again. Back as it was, its notes simply sound again.
    if (playing.folder() != juce::File() && takeNewReturn (playingReturnsAnswered, playing, changed)
        && (changed || (! libraryLoaded && ! loading)))
    {
        loadLibraryFrom (playing.folder());
        return;
    }

    int away = LibraryBanner::notAway;
    juce::File folder;
    if (playing.folder() != juce::File())
    {
        if (playing.verdict() == LibraryWatch::Verdict::away && ! loading)
        {
            away = libraryLoaded ? LibraryBanner::playingAway : LibraryBanner::savedAway;
            folder = playing.folder();
        }
    }
    else if (saved.verdict() == LibraryWatch::Verdict::away && saved.folder() != juce::File() && ! libraryLoaded
             && ! loading)
    {
        away = LibraryBanner::savedAway;
        folder = saved.folder();
    }

    if (away != LibraryBanner::notAway && folder != awayFolder)
    {
        awayFolder = folder;
        awayFolderShown = pathForPeople (awayFolder);
    }
    libraryBanner.setLibraryAway (away, awayFolderShown);

    // An open settings panel follows what the watches say, as the banner does.
    const int panelKnows = away * 4 + (settingsPanel.savedLibraryAway() ? 1 : 0);
    if (panelKnows != libraryAwayShownInPanel)
    {
        libraryAwayShownInPanel = panelKnows;
        if (settingsOpen)
        {
            settingsPanel.showLibraryStatus();
            settingsPanel.repaint();
        }
    }
}

void KelvoEditor::attachMidiLearn (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* knob = dynamic_cast<KnobComponent*> (child))
            knob->midiLearn = &processor.midiLearnManager;
        else
            attachMidiLearn (*child);
    }
}

//==============================================================================
void KelvoEditor::timerCallback()
{
    // 1. The window is drawn by the software renderer, also when its peer was made or replaced since.
    if (auto* peer = getPeer())
        peer->setCurrentRenderingEngine (kelvoeditor_detail::softwareRenderingEngine);

    // 2. The status bar's meters (each setter repaints only what changed).
    statusBar.setLevels (processor.outputPeakLeft.load(), processor.outputPeakRight.load());

    // 3. The master output's meters (their own, shorter hold) and its undo buttons.
    auto& masterOut = face.getTopStrip().masterOut;
    masterOut.setLevels (processor.outputPeakLeft.load(), processor.outputPeakRight.load());
    masterOut.updateUndoButtons();

    // 4. Load, at most twice a second.
    statusBar.setLoad (processor.cpuLoad.load());

    // 5. MPE.
    statusBar.setMpeActive (processor.samplerEngine.mpeActive());

    // 6. Tuning text, on every tick.
    statusBar.setTuningText (readouts::tuningTextOf (processor.tuningTable));

    // 7. Chord text, made again only when the held notes changed.
    const auto held = readouts::heldNotesOf (processor.keyboardState);
    if (held.low != heldNotesLow || held.high != heldNotesHigh)
    {
        heldNotesLow = held.low;
        heldNotesHigh = held.high;
        statusBar.setChordText (readouts::chordText (held));
    }

    // 8. The temperament steppers follow tuning changes made elsewhere (a moment, the host's session).
    face.getResponseWindow().syncIndex();

    // 9. The library banner: download, newer content, loading.
    auto& downloader = processor.libraryDownloader;
    libraryBanner.setDownloadState (downloader.state.load(), downloader.errorCode.load(),
                                    downloader.bytesDone.load() + downloader.bytesInFlight.load(),
                                    downloader.totalBytes.load());

    const int sounds = processor.samplerEngine.soundCount.load();
    const bool loading = processor.samplerEngine.loading.load();
    const bool loaded = sounds >= 1 && ! loading;
    if (loaded)
    {
        if (! libraryContentChecked)
        {
            bool missing = false;
            const auto root = loadLibraryPathSetting();
            if (root != juce::File() && root.isDirectory())
                for (const auto* sub : kelvoeditor_detail::newerContentFolders)
                    if (! root.getChildFile (sub).isDirectory())
                    {
                        missing = true;
                        break;
                    }
            libraryBanner.setCheckingUpdate (missing);
            libraryContentChecked = true;
        }
    }
    else
    {
        if (libraryContentChecked)
            libraryBanner.setCheckingUpdate (false);
        libraryContentChecked = false;
    }

    libraryBanner.setLoadState (sounds >= 1, loading, processor.samplerEngine.loadProgress.load());

    // 10. A library folder that is away, and a saved one that comes back.
    followLibraryAway (loaded, loading);
}
