#include "ui/editor/LibraryBanner.h"

#include "engine/LibraryLocation.h"
#include "ui/windows/SettingsPanel.h"
#include "library/LibraryDownloader.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"

#include <cmath>

namespace
{
    // The downloader's codes, which the banner is given as plain ints.
    constexpr int stateIdle = (int) DownloadState::idle, stateContacting = (int) DownloadState::contacting,
                  stateFetchingManifest = (int) DownloadState::fetchingManifest,
                  stateDownloading = (int) DownloadState::downloading, stateFinishing = (int) DownloadState::finishing,
                  stateDone = (int) DownloadState::done, stateFailed = (int) DownloadState::failed;
    constexpr int errorCannotWrite = (int) DownloadError::cannotWrite, errorDamaged = (int) DownloadError::damaged,
                  errorStopped = (int) DownloadError::stopped;

    constexpr int loaded = 0, missing = 1, loading = 2;

    /** Open a folder (not a file) for reading: juce::FileBrowserComponent::openMode | canSelectDirectories. */
    constexpr int folderChooserFlags = juce::FileBrowserComponent::openMode
                                     | juce::FileBrowserComponent::canSelectDirectories;

    // Button labels; the look-and-feel draws "editorial_door" buttons in the sans font at 11 with kerning 0.08.
    constexpr float buttonFontHeight = 11.0f;
    constexpr float buttonKerning = 0.08f;
    constexpr int buttonPadding = 20;   // room around a label inside its button
    constexpr int buttonInsetY = 8;     // buttons stand 8 in from the top and bottom edges
    constexpr int edgeInset = 10;       // the right-most button's right edge lies 10 in from the banner's
    constexpr int buttonGap = 16;       // between the download and the locate button

    // The card: inset by half a stroke plus 3 so that the ink frame stays inside the bounds.
    constexpr float cardInset = 3.5f;
    constexpr int inkSeedPerWidth = 7;  // seed = width x 7 + 7702: a new width draws a new frame
    constexpr int inkSeedBase = 7702;

    // The line of text.
    constexpr float textFontHeight = 12.5f;
    constexpr int textLeft = 14;
    constexpr int textRightRoom = 28;       // textLeft plus the same on the right
    constexpr int roomBesideOneButton = 18; // text to the first button
    constexpr int roomBesideTwoButtons = 28;
    /** A folder that is away is shortened no further than this many characters: less would no longer say which. */
    constexpr int minAwayFolderKept = 12;
    /** Between the two rows of a line that takes two: enough that descenders and capitals do not touch. */
    constexpr float twoRowsLeading = 0.0f;

    // The progress bar: 2 high, its top 5 above the card's bottom edge, 8 in from the card's sides.
    constexpr float barLeft = 11.5f;
    constexpr float barHeight = 2.0f;
    constexpr float barRise = 5.0f;
    constexpr float barSideRoom = 16.0f;

    const juce::Colour cardColour { 0xff0d0b09 };
    const juce::Colour frameColour { 0x73e3cfa9 };
    const juce::Colour textColour { 0x9ee3cfa9 };
    const juce::Colour errorColour { 0xffb83a2a };
    const juce::Colour barColour { 0xd9c99e63 };
    const juce::Colour actionTextColour { 0xffc99e63 };
    const juce::Colour stopTextOff { 0x9ee3cfa9 };
    const juce::Colour stopTextOn { 0xffe6d9c8 };

    const juce::String& downloadLibraryLabel()
    {
        static const juce::String text ("download the library (about 9 GB)");
        return text;
    }

    const juce::String& downloadUpdateLabel()
    {
        static const juce::String text ("download the update");
        return text;
    }

    const juce::String& middleDot()
    {
        static const juce::String text = juce::String::fromUTF8 (" \xc2\xb7 ");
        return text;
    }

    /** Bytes as gigabytes (2^30) with one decimal. */
    juce::String gigabytes (juce::int64 bytes)
    {
        return juce::String ((double) bytes / (double) (1LL << 30), 1);
    }

    void styleButton (juce::TextButton& button, const juce::String& id, const juce::String& text,
                      juce::Colour textOff, juce::Colour textOn)
    {
        button.setComponentID (id);
        button.setButtonText (text);
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
        button.setColour (juce::TextButton::textColourOffId, textOff);
        button.setColour (juce::TextButton::textColourOnId, textOn);
        button.getProperties().set ("editorial_door", true);
    }

    juce::File homeFolder()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return home.isDirectory() ? home : juce::File();
    }
}

//==============================================================================
LibraryBanner::LibraryBanner()
{
    styleButton (locateButton, "locateButton", juce::String::fromUTF8 ("locate library\xe2\x80\xa6"),
                 actionTextColour, actionTextColour);
    locateButton.onClick = [this] { locateClicked(); };
    addAndMakeVisible (locateButton);

    styleButton (downloadButton, "downloadButton", downloadLibraryLabel(), actionTextColour, actionTextColour);
    downloadButton.onClick = [this] { downloadClicked(); };
    addChildComponent (downloadButton);

    styleButton (stopButton, "stopButton", "stop", stopTextOff, stopTextOn);
    stopButton.onClick = [this] {
        if (onStop)
            onStop();
    };
    addChildComponent (stopButton);

    launchChooser = [this] (const juce::String& title, const juce::File& startFolder, int chooserFlags,
                            std::function<void (const juce::FileChooser&)> done) {
        chooser = std::make_unique<juce::FileChooser> (title, startFolder, juce::String());
        chooser->launchAsync (chooserFlags, std::move (done));
    };

    setVisible (false);
}

LibraryBanner::~LibraryBanner()
{
    // An open chooser goes first; its callback can no longer reach the banner (it checks a safe pointer).
    chooser.reset();
}

//==============================================================================
bool LibraryBanner::isBusy() const
{
    return downloadState != stateIdle && downloadState != stateDone && downloadState != stateFailed;
}

void LibraryBanner::applyVisibility()
{
    const bool busy = isBusy();
    locateButton.setVisible (loadState == missing && ! busy);
    // The library that plays and is away is there to come back, not to be downloaded again (nor updated while it is
    // away); a saved library away with nothing playing may be gone for good, so the download stays beside locate.
    downloadButton.setVisible ((loadState == missing || newerContentMissing) && ! busy && libraryAway != playingAway);
    stopButton.setVisible (busy);
    setVisible (loadState != loaded || newerContentMissing || busy || libraryAway != notAway);
    resized(); // the locate button's slot comes and goes with it
}

void LibraryBanner::setLibraryAway (int away, const juce::String& shownFolder)
{
    const int newAway = juce::jlimit ((int) notAway, (int) savedAway, away);
    const auto folder = newAway == notAway ? juce::String() : shownFolder;
    if (newAway == libraryAway && folder == awayFolder)
        return;

    libraryAway = newAway;
    awayFolder = folder;
    applyVisibility();
    repaint();
}

void LibraryBanner::setLoadState (bool libraryPresent, bool isLoading, float progress)
{
    const int newState = isLoading ? loading : libraryPresent ? loaded : missing;
    // Half-way values go up; a progress that is not a number counts as 0.
    const float scaled = std::isnan (progress) ? 0.0f : juce::jlimit (0.0f, 100.0f, progress * 100.0f + 0.5f);
    const int percent = juce::jlimit (0, 100, (int) scaled);

    if (newState == loadState && (newState != loading || percent == loadPercent))
        return;

    if (newState != loadState)
    {
        loadState = newState;
        if (newState != missing)
        {
            message.clear();
            messageFolder.clear();
        }
        applyVisibility();
    }

    loadPercent = percent;
    if (loadState != loaded)
        repaint();
}

void LibraryBanner::setDownloadState (int state, int errorCode, juce::int64 bytesDone, juce::int64 totalBytes)
{
    if (showingStart)
    {
        const auto shownMs = juce::Time::getMillisecondCounter() - startShownSinceMs;
        const bool contacting = state == stateContacting || state == stateFetchingManifest;
        if (shownMs >= startShownMs || ! (contacting || state == stateFailed))
        {
            showingStart = false;
            failureHeld = false;
        }
        else if (state == stateFailed)
        {
            // Too soon to replace the start the player has just seen: shown once that has stood long enough, by the
            // owner's next tick after that or by the call posted here, whichever comes first.
            heldFailure = { state, errorCode, bytesDone, totalBytes };
            if (! failureHeld)
                juce::Timer::callAfterDelay ((int) (startShownMs - shownMs) + 1,
                                             [safe = juce::Component::SafePointer<LibraryBanner> (this)] {
                                                 if (auto* banner = safe.getComponent())
                                                     banner->releaseHeldFailure();
                                             });
            failureHeld = true;
            return;
        }
        else
        {
            failureHeld = false; // the run goes on contacting: an earlier failure held back is not its outcome
        }
    }

    // The bytes in flight are read apart from the verified ones, so for a moment the sum can pass the total:
    // the percent is held to 0..100 so that the bar never leaves the card.
    const int percent = totalBytes > 0 ? (int) juce::jlimit ((juce::int64) 0, (juce::int64) 100,
                                                             bytesDone * 100 / totalBytes)
                                       : 0;

    if (state == downloadState && errorCode == downloadError && percent == downloadPercent)
        return;

    // What the download says now is newer than a complaint about a folder chosen before.
    if (state != downloadState || errorCode != downloadError)
        messageIsNewest = false;

    downloadState = state;
    downloadError = errorCode;
    downloadBytesDone = bytesDone;
    downloadTotalBytes = totalBytes;
    downloadPercent = percent;
    // A download that runs leaves an earlier complaint behind.
    if (isBusy())
    {
        message.clear();
        messageFolder.clear();
    }
    applyVisibility();
    if (isVisible())
        repaint();
}

void LibraryBanner::setCheckingUpdate (bool shouldUpdate)
{
    if (shouldUpdate == newerContentMissing)
        return;

    newerContentMissing = shouldUpdate;
    downloadButton.setButtonText (shouldUpdate ? downloadUpdateLabel() : downloadLibraryLabel());

    // The locate button keeps its visibility here: it follows the load state alone.
    const bool busy = isBusy();
    downloadButton.setVisible ((loadState == missing || newerContentMissing) && ! busy && libraryAway != playingAway);
    stopButton.setVisible (busy);
    setVisible (loadState != loaded || newerContentMissing || busy || libraryAway != notAway);
    resized();
    repaint();
}

//==============================================================================
juce::File LibraryBanner::locateStartFolder()
{
    const auto saved = loadLibraryPathSetting();
    if (saved != juce::File() && saved.isDirectory())
        return saved;
    return homeFolder();
}

juce::File LibraryBanner::downloadStartFolder()
{
    return homeFolder();
}

void LibraryBanner::openChooser (const juce::String& title, const juce::File& startFolder,
                                 void (LibraryBanner::*handler) (const juce::File&))
{
    juce::Component::SafePointer<LibraryBanner> safeThis (this);
    launchChooser (title, startFolder, folderChooserFlags, [safeThis, handler] (const juce::FileChooser& fc) {
        if (auto* banner = safeThis.getComponent())
            (banner->*handler) (fileFromChooserUrl (fc));
    });
}

void LibraryBanner::locateClicked()
{
    openChooser ("locate the kelvo sample library", locateStartFolder(), &LibraryBanner::locateChosen);
}

void LibraryBanner::downloadClicked()
{
    if (newerContentMissing && onDownloadUpdate)
    {
        downloadStarting();
        onDownloadUpdate();
        return;
    }
    openChooser ("choose where the kelvo library should live (~9 GB)", downloadStartFolder(),
                 &LibraryBanner::downloadDestinationChosen);
}

void LibraryBanner::downloadStarting()
{
    // What the downloader publishes as a run starts. The state seen last is then that of this run, so the next
    // tick shows its outcome even when it equals the previous run's (a retry that fails at once as the last did),
    // and an earlier complaint is left behind.
    showingStart = false;
    failureHeld = false;
    setDownloadState (stateContacting, (int) DownloadError::none, 0, 0);
    showingStart = true;
    startShownSinceMs = juce::Time::getMillisecondCounter();
}

void LibraryBanner::releaseHeldFailure()
{
    if (! failureHeld)
        return;
    const auto held = heldFailure;
    failureHeld = false;
    setDownloadState (held.state, held.error, held.bytesDone, held.totalBytes);
}

void LibraryBanner::locateChosen (const juce::File& folder)
{
    if (folder == juce::File())
        return; // cancelled

    // The same rule and the same words as the settings panel's locate: only a folder the piano can play from.
    const auto root = resolveChosenLibraryFolder (folder);
    if (root == juce::File())
    {
        message = refusedLibraryFolderMessage;
        messageFolder = pathForPeople (folder);
        messageIsNewest = true;
        repaint();
        return;
    }

    message.clear();
    messageFolder.clear();
    if (onLibraryLocated)
        onLibraryLocated (root);
}

void LibraryBanner::downloadDestinationChosen (const juce::File& folder)
{
    if (folder == juce::File())
        return; // cancelled

    if (folder.isDirectory())
    {
        downloadStarting();
        if (onDownloadTo)
            onDownloadTo (folder);
        return;
    }

    message = "can't find that folder";
    messageFolder.clear();
    messageIsNewest = true;
    repaint();
}

//==============================================================================
int LibraryBanner::buttonWidthWish (const juce::String& label)
{
    const auto font = sansFont (buttonFontHeight).withExtraKerningFactor (buttonKerning);
    return juce::roundToInt (stringWidth (font, label)) + buttonPadding;
}

void LibraryBanner::resized()
{
    const int w = getWidth();
    const int y = buttonInsetY;
    const int h = std::max (0, getHeight() - 2 * buttonInsetY);
    const int available = std::max (0, w - 2 * edgeInset);

    // A hidden locate button gives up its slot, so that the download button alone (update mode) sits at the
    // right end instead of leaving a hole there.
    const int locateWidth = std::min (buttonWidthWish (locateButton.getButtonText()), available);
    int rest = available - locateWidth;
    locateButton.setBounds (rest + edgeInset, y, std::max (0, locateWidth), h);

    if (locateButton.isVisible())
        rest -= std::min (rest, buttonGap);
    else
        rest = available;
    const int downloadWidth = std::min (buttonWidthWish (downloadButton.getButtonText()), rest);
    rest -= downloadWidth;
    downloadButton.setBounds (rest + edgeInset, y, std::max (0, downloadWidth), h);

    const int stopWidth = std::min (buttonWidthWish (stopButton.getButtonText()), available);
    stopButton.setBounds (available - stopWidth + edgeInset, y, std::max (0, stopWidth), h);
}

//==============================================================================
float LibraryBanner::textWidth() const
{
    float room = 0.0f;
    if ((loadState == missing || newerContentMissing) && (locateButton.isVisible() || downloadButton.isVisible()))
    {
        if (! locateButton.isVisible())
            room = (float) (downloadButton.getWidth() + roomBesideOneButton);
        else
            room = (float) locateButton.getWidth()
                 + (downloadButton.isVisible() ? (float) (downloadButton.getWidth() + roomBesideTwoButtons)
                                               : (float) roomBesideOneButton);
    }
    else if (stopButton.isVisible())
        room = (float) (stopButton.getWidth() + roomBesideOneButton);

    return std::max (0.0f, (float) std::max (0, getWidth() - textRightRoom) - room);
}

LibraryBanner::Line LibraryBanner::currentLine() const
{
    if (loadState == loading)
        return { "loading the library" + juce::String::fromUTF8 ("\xe2\x80\xa6 ") + juce::String (loadPercent) + "%",
                 textColour, loadPercent };

    // Notes are cut short now: that is what the player needs to read first.
    if (libraryAway == playingAway)
        return lineWithFolder ("the sound library is away: ", awayFolder,
                               middleDot() + "notes are cut short until it is back", errorColour);

    if (loadState != missing && ! newerContentMissing)
        return { {}, textColour, -1 };

    // The saved library is away and nothing is offered to download: an earlier download's failure (which asks for
    // the download button) gives way to what the settings panel says too.
    const bool awayOverFailure = libraryAway == savedAway && downloadState == stateFailed
                              && ! (message.isNotEmpty() && messageIsNewest);

    switch (awayOverFailure ? stateIdle : downloadState)
    {
        case stateContacting:
        case stateFetchingManifest:
            return { juce::String::fromUTF8 ("contacting the library service\xe2\x80\xa6"), textColour, -1 };

        case stateDownloading:
        case stateFinishing:
            return { "downloading the library" + middleDot() + juce::String (downloadPercent) + "%" + middleDot()
                         + gigabytes (downloadBytesDone) + " of " + gigabytes (downloadTotalBytes) + " GB",
                     textColour, downloadPercent };

        case stateFailed:
            // A folder refused after the failure is what the player did last: that is the line to read.
            if (message.isNotEmpty() && messageIsNewest)
                return messageLine();
            switch (downloadError)
            {
                case errorCannotWrite:
                    return { "can't write there. free some space or pick another place, then press download",
                             errorColour, -1 };
                case errorDamaged:
                    return { "the download kept arriving damaged. check the connection and try again",
                             errorColour, -1 };
                case errorStopped:
                    return { "paused. press download to resume", textColour, -1 };
                default:
                    return { "connection lost. press download", errorColour, -1 };
            }

        default:
            break;
    }

    if (message.isNotEmpty())
        return messageLine();
    if (loadState == missing && libraryAway == savedAway)
        return lineWithFolder ("the saved library is away: ", awayFolder, middleDot() + "it loads as soon as it is back",
                               textColour);
    if (loadState == missing)
        return { "the sound library isn't here yet", textColour, -1 };
    return { "the sound library is missing newer content", textColour, -1 };
}

LibraryBanner::Line LibraryBanner::messageLine() const
{
    if (messageFolder.isEmpty())
        return { message, errorColour, -1 };
    return lineWithFolder (message + ": ", messageFolder, {}, errorColour);
}

LibraryBanner::Line LibraryBanner::lineWithFolder (const juce::String& before, const juce::String& folder,
                                                   const juce::String& after, juce::Colour colour) const
{
    const float room = textWidth();
    if (room == fitted.room && before == fitted.before && folder == fitted.folder && after == fitted.after
        && colour == fitted.line.colour)
        return fitted.line;

    Line line { {}, colour, -1 };
    const auto font = sansFont (textFontHeight);
    if (stringWidth (font, before + folder + after) <= room)
    {
        line.text = before + folder + after;
    }
    else if (after.isNotEmpty())
    {
        // Beside the buttons: the folder keeps its row with the sentence it ends, what follows goes under it.
        line.firstRow = shortenedToFit (before, folder, {}, room);
        line.secondRow = after.trimStart().trimCharactersAtStart (juce::String::fromUTF8 ("\xc2\xb7")).trimStart();
        line.text = line.firstRow + after;
    }
    else
    {
        // The sentence, and under it the folder it speaks of, which has the whole row to itself.
        line.firstRow = before.trimEnd();
        line.secondRow = shortenedToFit ({}, folder, {}, room);
        line.text = before + line.secondRow;
    }

    fitted = { before, folder, after, room, line };
    return line;
}

juce::String LibraryBanner::shortenedToFit (const juce::String& before, const juce::String& folder,
                                            const juce::String& after, float room)
{
    const auto font = sansFont (textFontHeight);
    const auto whole = before + folder + after;
    if (stringWidth (font, whole) <= room)
        return whole;

    // The folder loses characters from its middle, where its parent folders are the least telling: its start says
    // which drive or home, its end which folder. The most characters that fit are found by halving, the width
    // growing with the characters kept.
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    const auto shortened = [&] (int kept)
    {
        const int head = kept / 2;
        return before + folder.substring (0, head) + ellipsis + folder.substring (folder.length() - (kept - head)) + after;
    };
    int fits = minAwayFolderKept - 1, tooMany = folder.length();
    while (tooMany - fits > 1)
    {
        const int kept = fits + (tooMany - fits) / 2;
        if (stringWidth (font, shortened (kept)) <= room)
            fits = kept;
        else
            tooMany = kept;
    }
    return fits >= minAwayFolderKept ? shortened (fits) : whole; // too narrow for any of it: an ellipsis at its end
}

void LibraryBanner::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Rectangle<float> card (cardInset, cardInset, (float) std::max (0, w - 7), (float) std::max (0, h - 7));

    g.setColour (cardColour);
    g.fillRect (card);

    InkStyle ink;
    ink.width = 1.2f;
    ink.strength = 1.0f;
    ink.lifts = true;
    ink.breaks = true;
    ink.roughness = 1.0f;
    ink.dashed = false;
    g.setColour (frameColour);
    drawInkBox (g, card, w * inkSeedPerWidth + inkSeedBase, ink, 0.0f);

    const auto line = currentLine();
    if (line.text.isNotEmpty())
    {
        g.setFont (sansFont (textFontHeight));
        g.setColour (line.colour);
        const juce::Rectangle<float> area ((float) textLeft, 0.0f, textWidth(), (float) h);
        if (line.secondRow.isEmpty())
        {
            g.drawText (line.text, area, juce::Justification::centredLeft, true);
        }
        else
        {
            // Two rows about the middle, as close as the font's lines allow.
            const float row = std::ceil (sansFont (textFontHeight).getHeight()) + twoRowsLeading;
            const float top = area.getCentreY() - row;
            g.drawText (line.firstRow, area.withY (top).withHeight (row), juce::Justification::centredLeft, true);
            g.drawText (line.secondRow, area.withY (top + row).withHeight (row), juce::Justification::centredLeft, true);
        }
    }

    if (line.barPercent >= 0)
    {
        const float barWidth = std::max (0.0f, (card.getWidth() - barSideRoom) * (float) line.barPercent / 100.0f);
        g.setColour (barColour);
        g.fillRect (juce::Rectangle<float> (barLeft, card.getHeight() + cardInset - barRise, barWidth, barHeight));
    }
}
