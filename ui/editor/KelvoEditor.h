#pragma once

#include "processor/KelvoProcessor.h"
#include "ui/editor/FaceView.h"
#include "ui/editor/KelvoKeyboardComponent.h"
#include "ui/editor/LibraryBanner.h"
#include "ui/editor/StatusBar.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/KelvoTooltipWindow.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/windows/SettingsPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

/** The instrument's editor: owns every component of the interface, lays them out on a design of 1134 x 680 units
    scaled uniformly with the window's width, handles the editor-wide shortcuts, shows and hides the settings
    panel, dims the bottom band while an overlay covers the face, stops the film grain under overlays and shows the
    intro splash once per user. Its 41 ms timer is the one place that polls what the audio, loader and downloader
    threads publish and hands it to the readouts.

    The host may delete and rebuild the editor at any time while the processor lives; nothing of it outlives it but
    the settings key "introShown". Message thread only: every function below, the constructor, the destructor and
    every callback it installs. */
class KelvoEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    /** The design every rectangle of the layout is given in; the window scales it by width / designWidth. */
    static constexpr int designWidth = 1134, designHeight = 680;
    /** The window's size limits: 0.8 and 1.6 times the design. */
    static constexpr int minWidth = 907, minHeight = 544, maxWidth = 1814, maxHeight = 1088;
    /** Top of the bottom band (status bar, buttons, scrim) with the keyboard shown and hidden. */
    static constexpr int bandTopWithKeyboard = 585, bandTopWithoutKeyboard = 650;
    /** The editor's polling period: about 24 refreshes a second. */
    static constexpr int timerIntervalMs = 41;
    /** The film grain's frame period. */
    static constexpr int grainIntervalMs = 83;
    /** How long the pointer rests on a control before its tooltip shows. */
    static constexpr int tooltipDelayMs = 700;

    /** The dimming band over the bottom row while a door window or the sigil drawer is open: fades in over 220 ms,
        out over 120 ms, and closes the overlay when clicked. Message thread only. */
    class BottomBandScrim : public juce::Component
    {
    public:
        BottomBandScrim();
        ~BottomBandScrim() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        /** Shows or hides the band at once, without a fade. */
        void setShownImmediately (bool show);
        /** The alpha byte of the band's colour at the current fade value (128 fully faded in). */
        juce::uint8 fillAlpha() const;

        /** Called on any mouse press on the band. */
        std::function<void()> onClick;
        HoverAnimator fade { 0.0f, 220 };
        /** The band is meant to be shown (it may still be fading out while false). */
        bool shown = false;

    private:
        void fadeStep();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BottomBandScrim)
    };

    explicit KelvoEditor (KelvoProcessor& processor);
    ~KelvoEditor() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    /** ctrl+Z undo, ctrl+shift+Z redo, ctrl+S save the current moment, ctrl+comma the settings panel, and Escape
        closes an open settings panel, else the face's open door window or drawer; any other key is not handled (false), so the host or the parent gets it.
        The same shortcuts answer keys that reach the editor's window with nothing focused or the focus outside
        the editor (a listener on the window's top-level component), except while a dialog card is up. */
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    /** One tick of the 41 ms poll: meters, load, MPE, tuning and chord texts, tuning steppers, library banner. */
    void timerCallback() override;

    /** Shows the settings panel when it is hidden and hides it when it is shown. */
    void toggleSettingsPanel();
    /** The grain runs unless the settings panel is open or the face has an overlay open. */
    void updateGrainAnimation();
    /** Adopts a library folder that holds playable samples: saves it as the library path, loads the samples and
        restarts the layers. Any other folder changes nothing. */
    void useLibraryFolder (const juce::File& folder);
    /** Searches for the library as a start does and loads what it finds; finding none leaves the current library as
        it is. */
    void searchAndLoadLibrary();

    /** Whether the face is visible and has a door window or the sigil drawer open, opening or pending. */
    bool faceHasOverlay() const;
    /** The scrim's fade start, called whenever the face's overlay state changes. */
    void overlayStateChanged (bool open);
    /** The MIDI-learn hook-up: every knob among the component's descendants gets the processor's manager. */
    void attachMidiLearn (juce::Component& parent);

    //==============================================================================
    // Members in construction order; destruction runs in reverse.
    KelvoProcessor& processor;
    SallowenLookAndFeel lookAndFeel;
    /** The held notes for which the chord readout was last made. */
    juce::uint64 heldNotesLow = 0, heldNotesHigh = 0;
    /** The loaded library has been tested for newer content since its load ended. */
    bool libraryContentChecked = false;
    /** The returns of a watched library folder that the editor has answered (LibraryWatch): of which watch, how
        many, and how many of them changed. */
    struct ReturnsAnswered
    {
        juce::uint32 generation = 0, returns = 0, changed = 0;
    };
    ReturnsAnswered playingReturnsAnswered, savedReturnsAnswered;
    /** Holds every child but the splash; carries the scale transform. */
    juce::Component content;
    PanelBackground background;
    StatusBar statusBar;
    LibraryBanner libraryBanner;
    SettingsModal settingsPanel;
    bool settingsOpen = false;
    juce::TextButton settingsButton { "settings" };
    FilmGrainOverlay filmGrain;
    KelvoTooltipWindow tooltipWindow { &content, tooltipDelayMs };
    KelvoKeyboardComponent keyboard;
    bool keyboardVisible = true;
    juce::TextButton keysButton { "keys" };
    FaceView face;
    BottomBandScrim bottomScrim;
    /** The intro splash while it shows, else empty. */
    std::unique_ptr<juce::Component> splash;

    /** The clock the splash reads; JUCE's millisecond counter when empty. Tests set it before the editor is
        made (it is read in the constructor). */
    static std::function<juce::uint32()> splashClockForTests;

private:
    /** Hands the keys that reach the editor's window without passing through the editor to its shortcuts: when
        nothing has the keyboard focus (a focused control was hidden, dimmed or deleted, or a chooser's window
        took the focus with it) the window's top-level component is where they arrive. */
    struct WindowKeys : juce::KeyListener
    {
        explicit WindowKeys (KelvoEditor& e) : editor (e) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
        KelvoEditor& editor;
    };

    /** Listens to the keys of the top-level component the editor now sits in (none when that is the editor). */
    void listenToWindowKeys();
    /** A dialog card is up on the content: its keys are its own. */
    bool isCardShowing() const;

    WindowKeys windowKeys { *this };
    /** The top-level component windowKeys listens to; null when none. */
    juce::Component::SafePointer<juce::Component> keyWindow;

    void layOut();
    void applyGrainRule();
    void showSplashOnFirstStart();
    bool isFaceOnScreen() const;
    void stackBannerForOverlays();
    /** The timer's part for a library folder that is away: the banner says so; a saved library that comes back is
        taken as a start would take it, and the library that played is loaded again when it came back with other
        files (or had loaded nothing). */
    void followLibraryAway (bool libraryLoaded, bool loading);
    /** Loads the library from the folder and restarts the layers on it, then watches the saved library when this is
        not it. */
    void loadLibraryFrom (const juce::File& root);
    /** Whether the watch reports a return not answered yet (marking it answered), and whether that return changed. */
    static bool takeNewReturn (ReturnsAnswered& answered, const LibraryWatch& watch, bool& changed);

    /** The folder the banner names as away, and how it names it. */
    juce::File awayFolder;
    juce::String awayFolderShown;
    /** What the settings panel's library lines were last told of the watches (-1 before the first tick). */
    int libraryAwayShownInPanel = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KelvoEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoEditor)
};
