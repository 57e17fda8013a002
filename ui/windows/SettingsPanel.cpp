/*
 * Builds the settings modal: a frosted snapshot of the editor behind a card with a general tab and
 * an about tab. The constructor ties pill-styled buttons to the settings file, the mpeMode
 * parameter and callbacks the owner sets (onEcoChanged, onReloadLibrary, onLibraryLocated,
 * onMtsFollowChanged, onClose). resized places the card and cuts the general tab's rows from the
 * top of its content column. paint draws the cached backdrop and card images, then text and ink
 * marks. Showing the panel re-renders the backdrop, re-reads the library and settings-file state
 * and fades in through appearance; hiding drops the backdrop and the kept-aside list.
 */
#include "ui/windows/SettingsPanel.h"

#include "engine/LibraryLocation.h"
#include "processor/Settings.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

#include <cmath>

namespace settingsPanel
{
    // Colours of the house vocabulary (0xAARRGGBB).
    constexpr juce::uint32 lightCream = 0xffe6d9c8;
    constexpr juce::uint32 creamLine = 0x21e3cfa9;
    constexpr juce::uint32 creamResting = 0x47e3cfa9;
    constexpr juce::uint32 creamSecondary = 0x8ce3cfa9;
    constexpr juce::uint32 creamLabel = 0x9ee3cfa9;
    constexpr juce::uint32 amber = 0xffc99e63;
    constexpr juce::uint32 errorRed = 0xffb83a2a;
    constexpr juce::uint32 closeGlyph = 0xffe3cfa9;
    /** The dimming drawn before the backdrop exists (no editor behind the panel yet). */
    constexpr juce::uint32 plainGround = 0xff14100b;
    // Alpha of the tint laid over the editor's snapshot, and of the flat fill used while no
    // snapshot exists.
    constexpr float backdropTintAlpha = 0.78f;
    /** The card's translucent ground inside its frame. */
    constexpr juce::uint32 cardGround = 0x2E14100B;
    constexpr juce::uint32 cardInk = 0x47e3cfa9;
    constexpr juce::uint32 wideShadowColour = 0x99040200;
    constexpr int wideShadowRadius = 40;
    constexpr int wideShadowDrop = 28;
    constexpr juce::uint32 nearShadowColour = 0x73040200;
    constexpr int nearShadowRadius = 13;
    constexpr int nearShadowDrop = 8;
    constexpr juce::uint32 pillOnGround = 0x1FC99E63;
    constexpr juce::uint32 pillOnInk = 0x73C99E63;
    constexpr juce::uint32 switchOnGround = 0x17e3cfa9;

    // Card geometry, as fractions of the panel and design units.
    constexpr float cardWidthShare = 0.66f;
    // Together with cardWidthShare, the card is 66 % by 70 % of the panel, whatever the panel's
    // aspect.
    constexpr float cardHeightShare = 0.7f;
    /** The card sits a little above the middle, leaving room for its shadow below. */
    constexpr float cardCentreShare = 0.485f;
    constexpr int headerHeight = 44;
    constexpr int headerGap = 12;
    constexpr int contentInset = 24;
    constexpr int tabColumnWidth = 150;
    constexpr int tabHeight = 34;
    constexpr int closeBoxSize = 44;
    constexpr int closeBoxRightInset = 50;
    constexpr int closeIconSize = 22;
    constexpr float closeIdleAlpha = 0.55f;
    constexpr int titleTop = 8;
    constexpr int titleHeight = 28;
    constexpr float headerRuleY = 42.5f;
    constexpr float cardInset = 4.0f;
    constexpr float cardCorner = 6.0f;
    constexpr float tabMarkOffset = 7.0f;
    constexpr int tabMarkSeed = 7600;

    // Rows of the general tab, top to bottom.
    constexpr int headingRow = 20;
    constexpr int controlRow = 24;
    constexpr int descriptionRow = 16;
    constexpr int controlDescriptionGap = 4;
    constexpr int settingGap = 8;
    constexpr int sectionGap = 24;
    constexpr int toggleWidth = 170;
    constexpr int locateWidth = 96;
    constexpr int locateGap = 8;
    // One width per mic mode button, in the same order as micModeNames and the micLoadMode values
    // 0..3.
    constexpr int micButtonWidths[4] = { 52, 56, 104, 60 };
    /** The settings file's line stands at the foot of the content column, clear of the last setting above it. */
    constexpr int settingsFileNoteRow = 16;
    constexpr int micButtonGap = 8;

    constexpr int midiHeadingSeed = 7500;
    constexpr int libraryHeadingSeed = 7501;
    constexpr int performanceHeadingSeed = 7502;

    /** Paths longer than this are shortened in the middle so the line stays beside the locate button. */
    constexpr int longestShownPath = 64;
    // A path longer than 64 characters keeps its first 31 and last 31 characters with one
    // character between them, 63 in all.
    constexpr int shortenedPathKeep = 31;

    constexpr float headingKerning = 0.08f;
    constexpr int headingRuleGap = 12;

    // The about tab.
    constexpr int aboutVerticalRoom = 88;
    constexpr int pianoMaxHeight = 110;
    /** The piano artwork's size in its own pixels: scales are taken against it. */
    constexpr float pianoImageHeight = 472.0f;
    constexpr float pianoImageWidth = 1120.0f;
    constexpr int pianoGap = 24;
    constexpr int subtitleGap = 8;
    constexpr float lineSpacing = 1.3f;
    /** Matches the project's version (CMakeLists.txt); the same line in both deliverables. */
    constexpr const char* versionText = "1.0.2";

    // The pill look.
    constexpr int pillMinSide = 6;
    constexpr float pillCorner = 4.5f;
    constexpr float pillRoughness = 0.7f;
    constexpr int toggleMinWidth = 108;
    constexpr int toggleMinHeight = 16;
    constexpr int toggleLabelWidth = 74;
    constexpr int switchWidth = 34;
    constexpr int switchHeight = 16;
    constexpr int stateTextMaxGap = 10;

    // Index i is the text of the button that writes micLoadMode i.
    const char* const micModeNames[4] = { "auto", "close", "close + room", "all three" };

    // The same string always hashes to the same seed, so the backdrop, card and ink lines come out
    // the same on every render.
    int settingsSeed() { return juce::String ("settings").hashCode(); }

    InkStyle inkStyle (float width, float roughness)
    {
        InkStyle style;
        style.width = width;
        style.strength = 1.0f;
        style.lifts = true;
        style.breaks = true;
        style.roughness = roughness;
        style.dashed = false;
        return style;
    }

    // Tracking is added only to the tab and heading fonts; drawSectionHeading relies on this
    // factor to find where its text ends.
    juce::Font kerned (juce::Font font) { return font.withExtraKerningFactor (headingKerning); }

    /** Rows are cut from the top of what remains; a row that no longer fits gets what is left. */
    juce::Rectangle<int> takeRow (juce::Rectangle<int>& remaining, int height)
    {
        return remaining.removeFromTop (height);
    }
}

// Files under the home folder show as a path relative to it behind a tilde prefix; any other file,
// or any file when no home folder resolves, shows its full path.
juce::String pathForPeople (const juce::File& file)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home != juce::File() && file.isAChildOf (home))
        return "~/" + file.getRelativePathFrom (home);
    return file.getFullPathName();
}

// Builds up to two clauses joined by a separator: one when changes can't be kept, naming the file
// and the lowercased write problem if there is one, and one naming the kept-aside files. The
// result is empty when changes are kept and nothing was kept aside.
juce::String settingsFileLine (bool changesKept, const juce::File& settingsFile, const juce::Array<juce::File>& keptAsideAs,
                               const juce::String& writeProblem)
{
    juce::StringArray lines;
    if (! changesKept)
        lines.add ("choices last only until kelvo closes: " + pathForPeople (settingsFile)
                   + (writeProblem.isEmpty() ? juce::String (" can't be used")
                                             : " can't be written (" + writeProblem.toLowerCase() + ")"));
    if (! keptAsideAs.isEmpty())
    {
        juce::StringArray names;
        for (const auto& file : keptAsideAs)
            names.add (pathForPeople (file));
        // "a, b and c": the last two joined by "and", the others by commas.
        auto named = names[names.size() - 1];
        if (names.size() > 1)
        {
            names.remove (names.size() - 1);
            named = names.joinIntoString (", ") + " and " + named;
        }

        // Counts 2..9 are spelled out from countWords at index count - 2, and larger counts fall
        // back to digits: 3 gives three, 12 gives 12.
        const int count = keptAsideAs.size();
        static const char* const countWords[] = { "two", "three", "four", "five", "six", "seven", "eight", "nine" };
        if (count == 1)
            lines.add ("a settings file kelvo couldn't read was kept aside as " + named);
        else
            lines.add ((count - 2 < (int) std::size (countWords) ? juce::String (countWords[count - 2]) : juce::String (count))
                       + " settings files kelvo couldn't read were kept aside as " + named);
    }
    return lines.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

// Length is counted in characters: a 100-character path becomes characters 0..30, one joining
// character, then characters 69..99.
juce::String shortenLibraryPath (const juce::String& path)
{
    using namespace settingsPanel;
    if (path.length() <= longestShownPath)
        return path;
    return path.substring (0, shortenedPathKeep) + juce::String::fromUTF8 ("\xe2\x80\xa6")
           + path.substring (path.length() - shortenedPathKeep);
}

//==============================================================================
SettingsModal::SettingsModal (juce::AudioProcessorValueTreeState& parameterState)
    : parameters (&parameterState)
{
    using namespace settingsPanel;
    // The index order is relied on by every paint: 0 title, 1 tabs, 2 headings and the mic label,
    // 3 descriptions and notes, 4 library path, 5 about title, 6 subtitle, 7 small about lines.
    fonts = { kerned (sansFont (16.0f)), kerned (sansFont (11.0f)), kerned (sansFont (11.0f)), sansFont (10.0f),
              sansFont (12.5f),          serifBoldFont (44.0f),     sansFont (12.5f),          sansFont (10.0f) };

    // Children are added hidden; the general controls are made visible at the end of the
    // constructor, once refresh has set their states.
    addChildComponent (mpeToggle);
    mpeToggle.setLookAndFeel (&pillLookAndFeel);
    // Without an mpeMode parameter no attachment is made and the toggle stays unbound to any
    // parameter.
    if (auto* mpe = parameters->getParameter ("mpeMode"))
        mpeAttachment = std::make_unique<juce::ButtonParameterAttachment> (*mpe, mpeToggle,
                                                                           parameters->undoManager);

    for (auto* b : generalControls())
        b->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    locateButton.setLookAndFeel (&pillLookAndFeel);
    locateButton.onClick = [this] { chooseLibraryFolder(); };
    addChildComponent (locateButton);

    for (int i = 0; i < (int) micModeButtons.size(); ++i)
    {
        auto& b = micModeButtons[(size_t) i];
        b.setButtonText (micModeNames[i]);
        b.setLookAndFeel (&pillLookAndFeel);
        b.onClick = [this, i] { micModeClicked (i); };
        addChildComponent (b);
    }

    ecoToggle.setLookAndFeel (&pillLookAndFeel);
    ecoToggle.onClick = [this] { ecoClicked(); };
    addChildComponent (ecoToggle);

    hostTuningToggle.setLookAndFeel (&pillLookAndFeel);
    hostTuningToggle.onClick = [this] { hostTuningClicked(); };
    addChildComponent (hostTuningToggle);

    mpeToggle.setComponentID ("mpeToggle");
    hostTuningToggle.setComponentID ("hostTuningToggle");
    locateButton.setComponentID ("locateButton");
    for (int i = 0; i < (int) micModeButtons.size(); ++i)
        micModeButtons[(size_t) i].setComponentID ("micModeButtons" + juce::String (i));
    ecoToggle.setComponentID ("ecoToggle");

    // Each tab's hover ease repaints only that tab, clipped to the panel, and the close ease only
    // the close box; appearance drives the whole panel's alpha.
    for (size_t i = 0; i < tabHover.size(); ++i)
        tabHover[i].onChange = [this, i] { repaint (tabAreas[i].getIntersection (getLocalBounds())); };
    closeHover.onChange = [this] { repaint (closeArea); };
    appearance.onChange = [this] { setAlpha (appearance.value); };

    // Status is read before anything is shown; showLibraryStatus also runs resized, so the note
    // row is sized from the first layout on.
    showLibraryStatus();
    // False: no kept-aside files are taken while constructing; they are collected when the panel
    // shows with the general tab active.
    showSettingsFileStatus (false);
    refresh();
    for (auto* b : generalControls())
        b->setVisible (true);
}

// Clears every general button's look-and-feel pointer so none keeps pointing at the panel's pill
// look-and-feel after the panel is gone, and releases any pending chooser.
SettingsModal::~SettingsModal()
{
    for (auto* b : generalControls())
        b->setLookAndFeel (nullptr);
    chooser.reset();
}

// The general tab's eight buttons. The constructor, setActiveTab and the destructor iterate this
// list for cursor, visibility and look-and-feel, so a new general control must be added here.
std::array<juce::Button*, 8> SettingsModal::generalControls()
{
    return { &mpeToggle,         &hostTuningToggle,  &locateButton,      &micModeButtons[0],
             &micModeButtons[1], &micModeButtons[2], &micModeButtons[3], &ecoToggle };
}

//==============================================================================
void SettingsModal::refresh()
{
    // Reads mic mode, eco and host tuning back from the settings file without notifications, so no
    // click handler runs. A micLoadMode outside 0..3 leaves every mic button off.
    auto* settings = getSettingsFile();
    const int micMode = settings->getIntValue (SettingsKeys::micLoadMode, 0);
    for (int i = 0; i < (int) micModeButtons.size(); ++i)
        micModeButtons[(size_t) i].setToggleState (micMode == i, juce::dontSendNotification);
    ecoToggle.setToggleState (readCpuEcoModeSetting(), juce::dontSendNotification);
    hostTuningToggle.setToggleState (readMtsFollowSetting(), juce::dontSendNotification);

    // Repaints only the settings-file line's area, and only when its text changed.
    const auto shown = settingsFileNote;
    showSettingsFileStatus (false);
    if (settingsFileNote != shown)
        repaint (settingsFileNoteArea);
}

// Sets libraryText, the folder shown, and libraryNote from the saved folder and the owner's
// optional callbacks. Without libraryInUse, playing is an empty File and the saved folder is what
// is shown.
void SettingsModal::showLibraryStatus()
{
    const auto saved = loadLibraryPathSetting();
    const auto playing = libraryInUse ? libraryInUse() : juce::File();
    libraryNote.clear();

    // The owner's watch judges the saved folder by what it holds; without one, only a folder that is not there is away.
    const bool savedAway = saved != juce::File() && (savedLibraryAway ? savedLibraryAway() : ! saved.isDirectory());

    // The folder named is the one that plays; the saved folder stays saved while another plays in its place (a
    // drive not mounted at this start), and the line under it says so. The library that plays and is away says so
    // first, as the banner does: its notes are cut short.
    if (playing != juce::File())
    {
        libraryText = pathForPeople (playing);
        // The playing library's own away state wins. Otherwise one of three notes is chosen when
        // the saved folder differs from the one playing. The third, holding no library, applies
        // only when no savedLibraryAway callback is set and the saved folder exists.
        if (libraryInUseAway && libraryInUseAway())
            libraryNote = "this library is away: notes are cut short until it is back";
        else if (saved != juce::File() && saved != playing)
            libraryNote = (savedAway ? "plays while the saved library is away: "
                           : savedLibraryAway ? "plays until the saved library, back now, has loaded: "
                                              : "plays in place of the saved folder, which holds no library now: ")
                        + shortenLibraryPath (pathForPeople (saved));
    }
    else
    {
        // With nothing playing, an empty saved path reads not found. The away note also needs
        // libraryInUse, so a panel without that callback never shows it.
        libraryText = saved == juce::File() ? juce::String ("not found") : pathForPeople (saved);
        if (libraryInUse && savedAway)
            libraryNote = "this saved library is away: no library plays until it is back or another is located";
    }
    resized(); // the note's line is there only while it has something to say
}

// With takeAsideNotice, the files the settings code reports as kept aside are appended to
// keptAside, which is cleared only when the panel hides.
void SettingsModal::showSettingsFileStatus (bool takeAsideNotice)
{
    if (takeAsideNotice)
        keptAside.addArray (takeSettingsFilesKeptAside());
    const auto* settings = getSettingsFile();
    settingsFileNote = settingsFileLine (settings->keepsChanges(), getSettingsFileLocation(), keptAside,
                                         settings->getWriteProblem());
}

void SettingsModal::setActiveTab (int tab)
{
    // Clamped to 0 or 1. Entering general re-reads every status first and takes kept-aside files
    // only while the panel is visible; then the buttons are shown or hidden and layout and paint
    // rerun.
    activeTab = juce::jlimit (0, 1, tab);
    if (activeTab == 0)
    {
        showLibraryStatus();
        showSettingsFileStatus (isVisible());
        refresh();
    }
    for (auto* b : generalControls())
        b->setVisible (activeTab == 0);
    resized();
    repaint();
}

// Clicking the mode already stored does nothing, so no reload starts. Otherwise the mode is
// written, the buttons refreshed, then onEcoChanged and onReloadLibrary run in that order.
void SettingsModal::micModeClicked (int mode)
{
    if (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0) == mode)
        return;

    writeSetting (SettingsKeys::micLoadMode, mode);
    refresh();

    // A callback may take the panel down with it: stop once it is gone.
    juce::Component::SafePointer<SettingsModal> self (this);
    if (onEcoChanged)
        onEcoChanged();
    // self is checked only before the second callback; nothing after it touches the panel.
    if (self != nullptr && onReloadLibrary)
        onReloadLibrary();
}

// The new value is the stored one flipped, not the button's state. refresh then sets the toggle
// from the file.
void SettingsModal::ecoClicked()
{
    writeSetting (SettingsKeys::cpuEcoMode, ! readCpuEcoModeSetting());
    refresh();
    if (onEcoChanged)
        onEcoChanged();
}

// Same order as ecoClicked: write, refresh from the file, then notify the owner.
void SettingsModal::hostTuningClicked()
{
    writeSetting (SettingsKeys::mtsFollow, ! readMtsFollowSetting());
    refresh();
    if (onMtsFollowChanged)
        onMtsFollowChanged();
}

// Starts in the saved folder if it exists, otherwise home, otherwise an empty File, which leaves
// the start folder to the chooser.
juce::File SettingsModal::chooserStartFolder()
{
    const auto saved = loadLibraryPathSetting();
    if (saved.isDirectory())
        return saved;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return home.isDirectory() ? home : juce::File();
}

void SettingsModal::chooseLibraryFolder()
{
    // The chooser is a member so it outlives this call while the asynchronous dialog is open; a
    // second click replaces it.
    chooser = std::make_unique<juce::FileChooser> ("locate the kelvo sample library", chooserStartFolder(), "");
    juce::Component::SafePointer<SettingsModal> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [self] (const juce::FileChooser& finished) {
                              if (auto* panel = self.getComponent())
                                  panel->libraryFolderChosen (fileFromChooserUrl (finished));
                          });
}

void SettingsModal::libraryFolderChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    // Only a folder with a sample the piano can play is taken (the library's folders alone would be saved and play
    // nothing); a refused folder leaves the library in use as it is.
    const auto folder = resolveChosenLibraryFolder (chosen);
    // A refused folder keeps the current library and shows the refusal with the chosen path
    // shortened; resized runs first so the message row exists when it paints.
    if (folder == juce::File())
    {
        libraryMessage = juce::String (refusedLibraryFolderMessage) + ": " + shortenLibraryPath (pathForPeople (chosen));
        resized();
        repaint();
        return;
    }

    // The refusal row is removed and the layout redone before the owner is told. onLibraryLocated
    // may delete the panel, so the status is re-read only if self survives.
    libraryMessage.clear();
    resized();
    juce::Component::SafePointer<SettingsModal> self (this);
    if (onLibraryLocated)
        onLibraryLocated (folder);
    if (self == nullptr)
        return;
    showLibraryStatus();
    repaint();
}

//==============================================================================
void SettingsModal::mouseMove (const juce::MouseEvent& e)
{
    // Every tab's target is set on each move, so crossing from one tab to another fades one out
    // and the other in. The close target changes only when the pointer crosses its edge, tracked
    // in closeHovered.
    const auto p = e.getPosition();
    bool overTab = false;
    for (size_t i = 0; i < tabAreas.size(); ++i)
    {
        const bool inside = tabAreas[i].contains (p);
        overTab = overTab || inside;
        tabHover[i].setTarget (inside ? 1.0f : 0.0f);
    }

    const bool overClose = closeArea.contains (p);
    if (overClose != closeHovered)
    {
        closeHovered = overClose;
        closeHover.setTarget (overClose ? 1.0f : 0.0f);
    }

    setMouseCursor (overTab || overClose ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void SettingsModal::mouseExit (const juce::MouseEvent&)
{
    for (auto& hover : tabHover)
        hover.setTarget (0.0f);
    if (closeHovered)
        closeHover.setTarget (0.0f);
    closeHovered = false;
}

// Checked in order: close box, then tabs, then any other click inside the card is swallowed. A
// click on the dim backdrop outside the card closes the panel.
void SettingsModal::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (closeArea.contains (p))
    {
        if (onClose)
            onClose();
        return;
    }
    for (int i = 0; i < (int) tabAreas.size(); ++i)
    {
        if (tabAreas[(size_t) i].contains (p))
        {
            setActiveTab (i);
            return;
        }
    }
    if (cardArea.contains (p))
        return;
    if (onClose)
        onClose();
}

// Only plain Escape is handled; modified Escape and every other key return false and pass on.
// Plain Escape is consumed even when onClose is unset.
bool SettingsModal::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (onClose)
        onClose();
    return true;
}

void SettingsModal::visibilityChanged()
{
    if (renderingBackdrop)
        return; // the snapshot of the editor hides the panel for a moment

    // On show, the backdrop is rendered before statuses are read, kept-aside files are taken only
    // on the general tab, and the fade restarts from 0. On hide, the snapshot is dropped and alpha
    // jumps back to full.
    if (isVisible())
    {
        renderBackdrop();
        showLibraryStatus();
        showSettingsFileStatus (activeTab == 0);
        refresh();
        appearance.jumpTo (0.0f);
        appearance.setTarget (1.0f);
        repaint();
    }
    else
    {
        backdropImage = {};
        appearance.jumpTo (1.0f);
        keptAside.clear(); // told once
    }
}

//==============================================================================
void SettingsModal::renderBackdrop()
{
    using namespace settingsPanel;
    // The flag stays set for the whole snapshot so the visibility and size callbacks it triggers
    // don't start a second render.
    renderingBackdrop = true;
    backdropImage = drawFrostedBackdrop (this, backdropTintAlpha, settingsSeed());

    if (backdropImage.isValid() && ! cardArea.isEmpty())
    {
        juce::Graphics g (backdropImage);
        // The card area is excluded so both shadows darken only the backdrop around and below the
        // card, never under its translucent ground.
        g.excludeClipRegion (cardArea);
        juce::DropShadow (juce::Colour (wideShadowColour), wideShadowRadius, { 0, wideShadowDrop })
            .drawForRectangle (g, cardArea);
        juce::DropShadow (juce::Colour (nearShadowColour), nearShadowRadius, { 0, nearShadowDrop })
            .drawForRectangle (g, cardArea);
    }
    renderingBackdrop = false;
}

void SettingsModal::renderCardImage()
{
    using namespace settingsPanel;
    const int w = cardArea.getWidth();
    const int h = cardArea.getHeight();
    if (w <= 0 || h <= 0)
    {
        cardImage = {};
        return;
    }

    cardImage = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (cardImage);
    const int seed = settingsSeed();
    // Named in full: in a batched compile another file's card inset stands beside this one.
    constexpr float inset = settingsPanel::cardInset;
    const juce::Rectangle<float> frame (inset, inset, (float) w - 2.0f * inset, (float) h - 2.0f * inset);

    g.setColour (juce::Colour (cardGround));
    g.fillRoundedRectangle (frame, cardCorner);

    juce::Random random (seed + 7);
    const float a = 2.0f * random.nextFloat();
    const float b = 2.0f * random.nextFloat();
    g.setColour (juce::Colour (cardInk));
    drawInkLine (g, { 6.0f + a, headerRuleY }, { (float) w - (6.0f + b), headerRuleY }, seed + 1,
                 inkStyle (1.2f, 1.0f));
    drawInkBox (g, frame, seed, inkStyle (2.0f, 1.0f), 0.0f);
}

void SettingsModal::resized()
{
    using namespace settingsPanel;
    const int W = getWidth();
    const int H = getHeight();
    // For a 1000 x 600 panel: w = 660, h = 420, x = 500 - 330 = 170, y = 291 - 210 = 81.
    const int w = juce::roundToInt ((float) W * cardWidthShare);
    const int h = juce::roundToInt ((float) H * cardHeightShare);
    const int x = W / 2 - w / 2;
    const int y = juce::roundToInt ((float) H * cardCentreShare) - h / 2;

    const auto previousCard = cardArea;
    cardArea = { x, y, w, h };
    // The card image is redrawn only when its size changes; a move alone keeps it, since paint
    // draws it at cardArea's origin.
    if ((w != previousCard.getWidth() || h != previousCard.getHeight()) && w > 0 && h > 0)
        renderCardImage();

    // While shown, the backdrop follows the panel's size; hidden panels skip it, and
    // visibilityChanged renders it on show.
    if (isVisible() && ! renderingBackdrop && (backdropImage.getWidth() != W || backdropImage.getHeight() != H))
        renderBackdrop();

    closeArea = { x + w - closeBoxRightInset, y, closeBoxSize, closeBoxSize };

    // The columns start after the 44 px header and a 12 px gap, and end 12 px above the card's
    // bottom. The tab column is at most 150 wide less both insets, and each tab takes 34 px from
    // its top.
    const int remainingHeight = juce::jmax (0, h - headerHeight - 2 * headerGap);
    const int column = juce::jmin (w, tabColumnWidth);
    const int top = y + headerHeight + headerGap;
    juce::Rectangle<int> tabColumn (x + contentInset, top, juce::jmax (0, column - 2 * contentInset),
                                    remainingHeight);
    for (auto& tab : tabAreas)
        tab = tabColumn.removeFromTop (tabHeight);
    // The content column starts right of the tab column's full width and keeps a 24 px inset on
    // both sides.
    contentArea = { x + column + contentInset, top, juce::jmax (0, w - column - 2 * contentInset), remainingHeight };

    auto rest = contentArea;
    midiHeadingArea = takeRow (rest, headingRow);
    mpeToggle.setBounds (takeRow (rest, controlRow).removeFromLeft (toggleWidth));
    takeRow (rest, controlDescriptionGap);
    mpeDescriptionArea = takeRow (rest, descriptionRow);
    takeRow (rest, settingGap);
    hostTuningToggle.setBounds (takeRow (rest, controlRow).removeFromLeft (toggleWidth));
    takeRow (rest, controlDescriptionGap);
    hostTuningDescriptionArea = takeRow (rest, descriptionRow);
    takeRow (rest, sectionGap);

    sampleLibraryHeadingArea = takeRow (rest, headingRow);
    {
        auto row = takeRow (rest, controlRow);
        // The locate button sits at the row's right, 1 px down and 2 px shorter than the row; the
        // path takes what is left after an 8 px gap.
        const int buttonHeight = juce::jmax (0, row.getHeight() - 2);
        locateButton.setBounds (row.removeFromRight (locateWidth).withTrimmedTop (1).withHeight (buttonHeight));
        row.removeFromRight (locateGap);
        libraryPathArea = row;
    }
    // The note and the complaint under the folder's line take their rows only while they are shown: empty rows
    // there opened a gap twice the one between the other sections.
    libraryNoteArea = takeRow (rest, libraryNote.isNotEmpty() ? descriptionRow : 0);
    libraryMessageArea = takeRow (rest, libraryMessage.isNotEmpty() ? descriptionRow : 0);
    // Cut from the bottom before the performance rows, so the settings-file line stays at the
    // column's foot however much stands above it.
    settingsFileNoteArea = rest.removeFromBottom (settingsFileNoteRow);
    takeRow (rest, sectionGap);

    performanceHeadingArea = takeRow (rest, headingRow);
    micLoadingLabelArea = takeRow (rest, descriptionRow);
    {
        auto row = takeRow (rest, controlRow);
        const int buttonHeight = juce::jmax (0, row.getHeight() - 2);
        // Buttons run left to right with widths 52, 56, 104 and 60 and 8 px gaps, 296 px in all.
        for (size_t i = 0; i < micModeButtons.size(); ++i)
        {
            if (i > 0)
                row.removeFromLeft (micButtonGap);
            micModeButtons[i].setBounds (
                row.removeFromLeft (micButtonWidths[i]).withTrimmedTop (1).withHeight (buttonHeight));
        }
    }
    takeRow (rest, controlDescriptionGap);
    micDescriptionArea = takeRow (rest, descriptionRow);
    takeRow (rest, settingGap);
    ecoToggle.setBounds (takeRow (rest, controlRow).removeFromLeft (toggleWidth));
    takeRow (rest, controlDescriptionGap);
    ecoDescriptionArea = takeRow (rest, descriptionRow);
}

//==============================================================================
void SettingsModal::paint (juce::Graphics& g)
{
    using namespace settingsPanel;
    // Without a backdrop image, the panel is filled with the plain ground at the backdrop's tint
    // alpha.
    if (backdropImage.isValid())
        g.drawImageAt (backdropImage, 0, 0);
    else
        g.fillAll (juce::Colour (plainGround).withAlpha (backdropTintAlpha));

    if (cardImage.isValid())
        g.drawImageAt (cardImage, cardArea.getX(), cardArea.getY());

    const int x = cardArea.getX();
    const int y = cardArea.getY();
    const int w = cardArea.getWidth();

    g.setFont (fonts[0]);
    g.setColour (juce::Colour (lightCream));
    g.drawText ("settings", juce::Rectangle<int> (x + contentInset, y + titleTop, juce::jmax (0, w - 2 * contentInset),
                                                  titleHeight),
                juce::Justification::centredLeft, false);

    // The close glyph eases from its dimmed colour toward light cream as closeHover.value goes
    // from 0 to 1.
    drawIcon (g, iconClose, closeArea.toFloat(), closeIconSize,
              juce::Colour (closeGlyph).withAlpha (closeIdleAlpha).interpolatedWith (juce::Colour (lightCream),
                                                                                     closeHover.value),
              0.0f);

    static const char* const tabNames[2] = { "general", "about" };
    g.setFont (fonts[1]);
    for (size_t i = 0; i < tabAreas.size(); ++i)
    {
        const auto& tab = tabAreas[i];
        const bool active = (int) i == activeTab;
        // Inactive tabs ease from label cream toward light cream on hover. The active tab is
        // amber, with a vertical ink mark 7 px to its left, inset 3 px top and bottom.
        const auto idle = juce::Colour (creamLabel).interpolatedWith (juce::Colour (lightCream), tabHover[i].value);
        g.setColour (active ? juce::Colour (amber) : idle);
        g.drawText (tabNames[i], tab, juce::Justification::centredLeft, false);
        if (active)
        {
            g.setColour (juce::Colour (amber));
            const float markX = (float) tab.getX() - tabMarkOffset;
            drawInkLine (g, { markX, (float) tab.getY() + 3.0f }, { markX, (float) tab.getBottom() - 3.0f },
                         tabMarkSeed + (int) i, inkStyle (2.0f, 1.0f));
        }
    }

    if (activeTab == 1)
        paintAbout (g);
    else
        paintGeneral (g);
}

void SettingsModal::drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                        int seed)
{
    using namespace settingsPanel;
    const auto& font = fonts[2];
    g.setFont (font);
    g.setColour (juce::Colour (creamResting));
    g.drawText (text, area, juce::Justification::centredLeft, false);

    // The rule starts after the text's tracked width: the unkerned width plus the tracking between characters.
    const int characters = text.length();
    // The rule starts after the text's tracked width, which is the unkerned width plus tracking.
    // For midi at a font height of 11, 3 gaps * 0.08 * 11 = 2.64 rounds to 3 px, and a 12 px gap
    // follows. No rule is drawn when it would start at or past the area's right edge.
    const float plainWidth = stringWidth (font.withExtraKerningFactor (0.0f), text);
    const int tracking = characters >= 2
                             ? juce::roundToInt ((float) (characters - 1) * headingKerning * font.getHeight())
                             : 0;
    const int x0 = area.getX() + (int) std::ceil (plainWidth) + tracking + headingRuleGap;
    if (x0 >= area.getRight())
        return;

    juce::Random random (seed);
    // The rule's right end stops 6..8 px short of the area's edge, by an amount fixed by the seed.
    const float u = random.nextFloat();
    const float lineY = (float) area.getY() + (float) area.getHeight() / 2.0f;
    g.setColour (juce::Colour (creamLine));
    drawInkLine (g, { (float) x0, lineY }, { (float) area.getRight() - (2.0f * u + 6.0f), lineY }, seed,
                 inkStyle (1.2f, 1.0f));
}

// Only text is painted here; the buttons paint themselves through the pill look-and-feel. Notes
// are drawn in amber and may be cut with ellipses; the red library message and the other lines are
// not.
void SettingsModal::paintGeneral (juce::Graphics& g)
{
    using namespace settingsPanel;
    const auto explain = [&g, this] (const char* text, juce::Rectangle<int> area) {
        g.setFont (fonts[3]);
        g.setColour (juce::Colour (creamResting));
        g.drawText (text, area, juce::Justification::centredLeft, false);
    };

    drawSectionHeading (g, "midi", midiHeadingArea, midiHeadingSeed);
    explain ("per-note pitch and pressure from mpe controllers", mpeDescriptionArea);
    explain ("retune live from an mts-esp master when one is running", hostTuningDescriptionArea);

    drawSectionHeading (g, "sample library", sampleLibraryHeadingArea, libraryHeadingSeed);
    g.setFont (fonts[4]);
    g.setColour (juce::Colour (creamSecondary));
    g.drawText (shortenLibraryPath (libraryText), libraryPathArea, juce::Justification::centredLeft, false);
    const auto note = [&g, this] (const juce::String& text, juce::Rectangle<int> area) {
        g.setFont (fonts[3]);
        g.setColour (juce::Colour (amber));
        g.drawText (text, area, juce::Justification::centredLeft, true);
    };
    if (libraryNote.isNotEmpty())
        note (libraryNote, libraryNoteArea);
    if (libraryMessage.isNotEmpty())
    {
        g.setFont (fonts[3]);
        g.setColour (juce::Colour (errorRed));
        g.drawText (libraryMessage, libraryMessageArea, juce::Justification::centredLeft, false);
    }

    drawSectionHeading (g, "performance", performanceHeadingArea, performanceHeadingSeed);
    g.setFont (fonts[2]);
    g.setColour (juce::Colour (creamLabel));
    g.drawText ("mic loading", micLoadingLabelArea, juce::Justification::centredLeft, false);
    explain ("fewer mics, less ram (reloads the library)", micDescriptionArea);
    explain ("lighter dsp for older machines (32 voices, reduced resonance detail)", ecoDescriptionArea);

    if (settingsFileNote.isNotEmpty())
        note (settingsFileNote, settingsFileNoteArea);
}

void SettingsModal::paintAbout (juce::Graphics& g)
{
    using namespace settingsPanel;
    const auto* piano = getUiImage (uiF1Piano);
    const int cardWidth = cardArea.getWidth();
    const int cardHeight = cardArea.getHeight();
    // The artwork takes a quarter of the card's height, at most 110 px, or no height when it isn't
    // loaded. The block sums title, gaps, image, subtitle and two small lines, capped at the card
    // height less 88, and is centred vertically.
    const int imageHeight = piano != nullptr ? juce::jmin (cardHeight / 4, pianoMaxHeight) : 0;
    const int titleLine = juce::roundToInt (fonts[5].getHeight());
    const int subtitleLine = juce::roundToInt (fonts[6].getHeight() * lineSpacing);
    const int smallLine = juce::roundToInt (fonts[7].getHeight() * lineSpacing);

    const int blockHeight = juce::jmin (cardHeight - aboutVerticalRoom,
                                        titleLine + (piano != nullptr ? pianoGap + subtitleGap : subtitleGap)
                                            + imageHeight + subtitleLine + 2 * smallLine);
    const int top = cardArea.getY() + (cardHeight - blockHeight) / 2;
    juce::Rectangle<int> block (cardArea.getX(), top, cardWidth, juce::jmax (0, blockHeight));

    if (piano != nullptr)
    {
        // Fits the artwork's own size into imageHeight and the card's width. With imageHeight 110
        // the scale is 110 / 472, about 0.233, unless the card is narrower than 1120 * 0.233,
        // about 261 px.
        const float scale = juce::jmin ((float) imageHeight / pianoImageHeight, (float) cardWidth / pianoImageWidth);
        drawUiImage (g, uiF1Piano, { (float) cardArea.getX() + (float) cardWidth * 0.5f,
                                     (float) top + (float) imageHeight * 0.5f },
                     scale, scale, juce::Colour (lightCream));
        block.removeFromTop (imageHeight);
        block.removeFromTop (pianoGap);
    }

    g.setFont (fonts[5]);
    g.setColour (juce::Colour (lightCream));
    g.drawText ("kelvo", block.removeFromTop (titleLine), juce::Justification::centred, false);

    g.setFont (fonts[6]);
    g.setColour (juce::Colour (creamSecondary));
    g.drawText ("a moment at the piano", block.removeFromTop (subtitleLine), juce::Justification::centred, false);
    block.removeFromTop (subtitleGap);

    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    g.setFont (fonts[7]);
    g.setColour (juce::Colour (creamResting));
    g.drawText (juce::String (versionText) + dot + "vst3" + dot + "standalone", block.removeFromTop (smallLine),
                juce::Justification::centred, false);
    g.drawText ("performed and created by sallowen", block.removeFromTop (smallLine), juce::Justification::centred,
                false);
}

//==============================================================================
void SettingsModal::InkPillLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                              const juce::Colour&, bool highlighted, bool down)
{
    using namespace settingsPanel;
    // Only TextButtons get the pill. Their label is drawn here too, lowercased, because
    // drawButtonText draws nothing.
    if (dynamic_cast<juce::TextButton*> (&button) == nullptr)
        return;

    const bool hot = highlighted || down;
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) juce::jmax (0, button.getWidth() - 2),
                                       (float) juce::jmax (0, button.getHeight() - 2));
    // Inside a 1 px margin, a pill smaller than 6 px on either side draws neither box nor text.
    if (area.getWidth() < (float) pillMinSide || area.getHeight() < (float) pillMinSide)
        return;

    // An on button gets the amber ground and ink. The box is seeded by the button text's hash, so
    // each button keeps its own roughness from frame to frame.
    const bool on = button.getToggleState();
    if (on)
    {
        g.setColour (juce::Colour (pillOnGround));
        g.fillRoundedRectangle ({ 1.5f, 1.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f }, pillCorner);
        g.setColour (juce::Colour (pillOnInk));
    }
    else
    {
        g.setColour (juce::Colour (hot ? creamSecondary : creamResting));
    }
    drawInkBox (g, area, button.getButtonText().hashCode(), inkStyle (1.0f, pillRoughness), pillCorner);

    g.setFont (kerned (sansFont (10.0f)));
    g.setColour (juce::Colour (on ? amber : hot ? lightCream : creamSecondary));
    g.drawText (button.getButtonText().toLowerCase(), button.getLocalBounds(), juce::Justification::centred, false);
}

void SettingsModal::InkPillLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool)
{
    // The text is drawn with the background.
}

// Lays out the lowercased label in 74 px, then a 34 x 16 switch, then on or off text after a gap
// of up to 10 px. A button smaller than 108 x 16 draws nothing.
void SettingsModal::InkPillLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                          bool highlighted, bool down)
{
    using namespace settingsPanel;
    const int width = button.getWidth();
    const int height = button.getHeight();
    if (width < toggleMinWidth || height < toggleMinHeight)
        return;

    const bool hot = highlighted || down;
    const bool on = button.getToggleState();
    const auto label = button.getButtonText().toLowerCase();
    const auto font = kerned (sansFont (11.0f));

    g.setFont (font);
    g.setColour (juce::Colour (hot ? lightCream : creamLabel));
    g.drawText (label, juce::Rectangle<int> (0, 0, toggleLabelWidth, height), juce::Justification::centredLeft,
                false);

    const int sx = toggleLabelWidth;
    const int sy = (height - switchHeight) / 2;
    // On fills the switch's inside and shows a filled dot at its right; off shows an outlined dot
    // at its left.
    if (on)
    {
        g.setColour (juce::Colour (switchOnGround));
        g.fillRoundedRectangle ((float) sx + 1.0f, (float) sy + 1.0f, 32.0f, 14.0f, 3.5f);
    }
    g.setColour (juce::Colour (hot ? creamSecondary : creamResting));
    drawInkBox (g, { (float) sx + 0.5f, (float) sy + 0.5f, (float) switchWidth - 1.0f, (float) switchHeight - 1.0f },
                label.hashCode(), inkStyle (1.0f, pillRoughness), pillCorner);

    if (on)
    {
        g.setColour (juce::Colour (lightCream));
        g.fillEllipse ((float) sx + 22.0f, (float) sy + 4.0f, 8.0f, 8.0f);
    }
    else
    {
        g.setColour (juce::Colour (creamResting));
        g.drawEllipse ((float) sx + 4.0f, (float) sy + 4.0f, 8.0f, 8.0f, 1.0f);
    }

    auto rest = juce::Rectangle<int> (sx + switchWidth, 0, width - sx - switchWidth, height);
    rest.removeFromLeft (juce::jmin (stateTextMaxGap, rest.getWidth()));
    g.setColour (juce::Colour (on ? lightCream : creamSecondary));
    g.drawText (on ? "on" : "off", rest, juce::Justification::centredLeft, false);
}
