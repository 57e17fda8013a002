#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <functional>
#include <memory>
#include "ui/toolkit/HoverAnimator.h"

/** The settings panel: covers the whole editor with a frosted copy of it and shows a hand-drawn card with two
    tabs. "general" holds the per-user settings of the settings file (MPE mode, following an MTS-ESP master, the
    sample library folder, the microphone loading mode, the CPU eco mode); "about" shows the piano, name, version
    and maker. The panel writes the settings file itself and reports through its callbacks. It never shows or
    hides itself: the close box, Escape and a click outside the card only call onClose.

    Message thread only: every function below, the constructor and the destructor. The members are public so
    that the owner, the tests and the gallery can read the layout and the state; only the panel writes them. */
class SettingsModal : public juce::Component
{
public:
    /** Draws the panel's text buttons as inked pills (amber when on) and its toggles as a label, an inked
        switch and "on" / "off". Message thread. */
    class InkPillLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    };

    explicit SettingsModal (juce::AudioProcessorValueTreeState& parameterState);
    ~SettingsModal() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Sets the microphone buttons, the eco toggle and the host-tuning toggle from the settings file, without
        notification, and the settings file's line (a change just made may have failed to reach the file). */
    void refresh();
    /** The library lines: the library that plays (libraryInUse), else the saved folder, else "not found"; and
        under it, when the saved folder is not the one that plays, what became of it. */
    void showLibraryStatus();
    /** The settings file's line: choices that are not kept (the settings file cannot be used), and a settings file
        kept aside because it could not be read, told by the first panel shown after it was (takeAsideNotice takes it
        to be told here). */
    void showSettingsFileStatus (bool takeAsideNotice);
    /** Shows tab 0 ("general") or 1 ("about"); other values are taken as the nearer of the two. */
    void setActiveTab (int tab);
    /** The frosted copy of what lies behind the panel, with the card's two drop shadows. */
    void renderBackdrop();
    /** The card's ground, header rule and frame, drawn once per card size. */
    void renderCardImage();
    /** "locate…": opens the folder chooser asynchronously; its result goes to libraryFolderChosen. */
    void chooseLibraryFolder();
    /** The folder chooser's result: the chosen folder, or an empty juce::File when the chooser was cancelled.
        Accepts the folder when it is a library or holds one, with at least one sample to play (onLibraryLocated),
        otherwise shows the complaint. */
    void libraryFolderChosen (const juce::File& chosen);
    /** Where the chooser opens: the saved library folder when it exists, else the user's home folder. */
    static juce::File chooserStartFolder();

    /** Asks the editor to close the panel. */
    std::function<void()> onClose;
    /** Receives an accepted library folder. */
    std::function<void (const juce::File&)> onLibraryLocated;
    /** The CPU eco or microphone setting changed (already saved). */
    std::function<void()> onEcoChanged;
    /** The library must be searched for and loaded again (the microphone loading mode changed). */
    std::function<void()> onReloadLibrary;
    /** "mtsFollow" changed (already saved). */
    std::function<void()> onMtsFollowChanged;
    /** The library the processor loaded last (the one that plays), or an empty juce::File when none; unset, the
        panel knows only the saved folder. */
    std::function<juce::File()> libraryInUse;
    /** Whether the library that plays is away (its folder no longer holds it); unset, it is never taken as away. */
    std::function<bool()> libraryInUseAway;
    /** Whether the saved library is away, judged by what its folder holds (the owner's watch, so the panel touches no
        disk for it); unset, the panel takes a saved folder that is not there as away. */
    std::function<bool()> savedLibraryAway;

    InkPillLookAndFeel pillLookAndFeel;
    juce::AudioProcessorValueTreeState* parameters;
    juce::ToggleButton mpeToggle { "MPE mode" };
    std::unique_ptr<juce::ButtonParameterAttachment> mpeAttachment;
    juce::ToggleButton hostTuningToggle { "host tuning" };
    juce::TextButton locateButton { juce::String::fromUTF8 ("locate\xe2\x80\xa6") };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String libraryText;
    /** What became of the saved library folder when it is not the one that plays (drawn in amber); empty. */
    juce::String libraryNote;
    juce::String libraryMessage;
    /** The settings file's line (drawn in amber at the foot of the general tab); empty. */
    juce::String settingsFileNote;
    /** Settings files kept aside, told by this showing of the panel. */
    juce::Array<juce::File> keptAside;
    juce::Rectangle<int> sampleLibraryHeadingArea, libraryPathArea, libraryNoteArea, libraryMessageArea,
        settingsFileNoteArea;
    /** Microphone loading modes 0..3: "auto", "close", "close + room", "all three". */
    std::array<juce::TextButton, 4> micModeButtons;
    juce::ToggleButton ecoToggle { "cpu eco" };
    juce::Rectangle<int> midiHeadingArea, performanceHeadingArea, micLoadingLabelArea, micDescriptionArea,
        ecoDescriptionArea, mpeDescriptionArea, hostTuningDescriptionArea;
    int activeTab = 0;
    std::array<juce::Rectangle<int>, 2> tabAreas;
    juce::Rectangle<int> closeArea;
    juce::Rectangle<int> contentArea;
    juce::Rectangle<int> cardArea;
    juce::Image cardImage;
    juce::Image backdropImage;
    bool renderingBackdrop = false;
    std::array<HoverAnimator, 2> tabHover { { { 0.0f, 120 }, { 0.0f, 120 } } };
    HoverAnimator closeHover { 0.0f, 120 };
    bool closeHovered = false;
    /** Drives the panel's alpha: the fade-in on showing. */
    HoverAnimator appearance { 1.0f, 220 };
    /** Title, tabs, headings, explanations, library folder, about title, about subtitle, about small lines. */
    std::array<juce::Font, 8> fonts;

    /** The general tab's controls, in the order they are laid out. */
    std::array<juce::Button*, 8> generalControls();

private:
    void micModeClicked (int mode);
    void ecoClicked();
    void hostTuningClicked();
    void drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, int seed);
    void paintGeneral (juce::Graphics& g);
    void paintAbout (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsModal)
};

/** The library line as the panel shows it: a text of more than 64 characters becomes its first 31 characters,
    "…" and its last 31. */
juce::String shortenLibraryPath (const juce::String& path);

/** A path as the panel names it: the home folder written "~". */
juce::String pathForPeople (const juce::File& file);

/** The settings file's line of the panel: that choices last only until the program closes when the settings file
    cannot be used or written (changesKept false; why the last write failed, when one did, is writeProblem), and
    where settings files that could not be read were kept aside. */
juce::String settingsFileLine (bool changesKept, const juce::File& settingsFile, const juce::Array<juce::File>& keptAsideAs,
                               const juce::String& writeProblem = {});
