#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The strip near the bottom of the editor that says why the sample library is not playing yet: missing, loading,
    being downloaded, or missing newer content. One line of text, a thin progress bar while the library loads or
    downloads, and up to two buttons at the right end ("locate library…" and the download button), or "stop" while
    a download runs. The banner does no work itself: its buttons open folder choosers and hand the results to the
    four callbacks its owner sets; the owner's timer feeds it the loading and download state.

    Message thread only: every function below, the constructor, the destructor and the callbacks. */
class LibraryBanner : public juce::Component
{
public:
    LibraryBanner();
    ~LibraryBanner() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Whether a library is loaded, whether one is loading, and the loading progress 0..1. Calls that change
        nothing visible are ignored. */
    void setLoadState (bool libraryPresent, bool loading, float progress);
    /** The downloader's state and error codes (DownloadState, DownloadError) and its byte counts. Ignored when
        the state, the code and the whole percent are unchanged (so more bytes alone do not repaint). A download the
        player started shows "contacting the library service…" for at least startShownMs: a failure that arrives
        sooner (a retry that fails at once) is held until then, so the press is seen to do something. */
    void setDownloadState (int state, int errorCode, juce::int64 bytesDone, juce::int64 totalBytes);

    /** How long a download the player started says that it contacts the service before a failure replaces it: long
        enough to be read as a new attempt, short enough not to keep the failure back noticeably. */
    static constexpr juce::uint32 startShownMs = 500;
    /** Update mode: the library is loaded but lacks newer content; the download button then fetches the update. */
    void setCheckingUpdate (bool newerContentMissing);

    /** A library folder that is away (a drive unplugged or asleep, the folder moved, emptied or unreadable): none;
        the library that plays, whose notes are then cut short at their preloaded starts (the banner says so, with no
        buttons); or the saved library, away with no other library playing (the banner says so in place of the
        first-start offer, with "locate library…" and the download beside it: a library gone for good can still be
        downloaded again). */
    enum Away
    {
        notAway = 0,
        playingAway = 1,
        savedAway = 2
    };
    /** Which folder is away, and where it is as people read it (the home folder as "~/"). Calls that change nothing
        are ignored. */
    void setLibraryAway (int away, const juce::String& shownFolder);

    /** The locate chooser's answer: the chosen folder, or an empty file when it was cancelled. A folder holding a
        library (itself or a "Kelvo Samples" folder inside) goes to onLibraryLocated; anything else gets the red
        complaint naming the folder refused, and the buttons stay. Public so that a folder can be handed in without a
        dialog. */
    void locateChosen (const juce::File& folder);
    /** The download chooser's answer: the chosen destination, or an empty file when it was cancelled. An existing
        folder goes to onDownloadTo, and the banner shows a download starting until the next tick; anything else gets
        the red complaint. Public for the same reason. */
    void downloadDestinationChosen (const juce::File& folder);

    /** Where the locate chooser starts: the saved library folder when it exists, else the user's home folder,
        else no folder. */
    static juce::File locateStartFolder();
    /** Where the download chooser starts: the user's home folder, or no folder when there is none. */
    static juce::File downloadStartFolder();

    /** The width a button asks for: its label in the door font, rounded, plus its padding. */
    static int buttonWidthWish (const juce::String& label);

    /** The text the banner shows now (empty when none), its colour, and the progress percent of its bar
        (-1 when no bar is drawn). What paint draws; public for tests and the gallery. */
    struct Line
    {
        Line() = default;
        Line (juce::String textIn, juce::Colour colourIn, int barPercentIn)
            : text (std::move (textIn)), colour (colourIn), barPercent (barPercentIn)
        {
        }

        juce::String text;
        juce::Colour colour;
        int barPercent = -1;
        /** The text in two rows when it does not fit one beside the buttons (a line naming a folder); empty when the
            text is drawn in one row. */
        juce::String firstRow, secondRow;
    };
    Line currentLine() const;
    /** The width of the text's rectangle, what is left beside the visible buttons. */
    float textWidth() const;

    // The four actions, set by the owner; an unset one is skipped.
    std::function<void (const juce::File&)> onLibraryLocated; // the library folder the user located
    std::function<void (const juce::File&)> onDownloadTo;     // the folder chosen as download destination
    std::function<void()> onDownloadUpdate;                   // download the update into the current library
    std::function<void()> onStop;                             // stop the running download

    // The state last given; read by tests and the gallery, written only through the setters above.
    int loadState = 0;             // 0 loaded, 1 missing, 2 loading
    int loadPercent = -1;          // loading progress 0..100
    juce::String message;          // a complaint about the last chosen folder, drawn in red
    juce::String messageFolder;    // the folder the complaint names after it (as people read it), empty when none
    bool messageIsNewest = false;  // the complaint came after the download's last state: it shows over its error
    bool newerContentMissing = false;
    int downloadState = 0;         // a DownloadState code
    int downloadError = 0;         // a DownloadError code
    juce::int64 downloadBytesDone = 0, downloadTotalBytes = 0;
    int downloadPercent = -1;      // 0..100
    int libraryAway = notAway;     // an Away value
    juce::String awayFolder;       // the folder that is away, as people read it

    juce::TextButton locateButton, downloadButton, stopButton;

    /** The folder chooser in flight; a new one replaces it. */
    std::unique_ptr<juce::FileChooser> chooser;

    /** Opens a folder chooser with the title, start folder and flags and calls back with it when it closes. By
        default a new chooser is stored in `chooser` and launched asynchronously; tests put their own here to see
        which chooser would open and to answer it without a dialog. */
    std::function<void (const juce::String& title, const juce::File& startFolder, int chooserFlags,
                        std::function<void (const juce::FileChooser&)> done)>
        launchChooser;

private:
    bool isBusy() const;
    /** A line naming a folder: before + folder + after, in one row when the whole fits the text's room; else in two:
        before + folder over what follows (without its leading dot), or, with nothing after, before over the folder;
        the folder shortened in its middle where its row does not fit. Fitted once for each new text or room, not at
        every paint. */
    Line lineWithFolder (const juce::String& before, const juce::String& folder, const juce::String& after,
                         juce::Colour colour) const;
    /** The folder shortened in its middle so that before + folder + after fits the room, keeping at least
        minAwayFolderKept characters; before + folder + after whole when even that does not fit. */
    static juce::String shortenedToFit (const juce::String& before, const juce::String& folder,
                                        const juce::String& after, float room);
    /** The complaint, with the folder it names. */
    Line messageLine() const;
    void applyVisibility();
    void locateClicked();
    void downloadClicked();
    /** The player starts a download: the banner takes the state a starting run publishes until the next tick. */
    void downloadStarting();
    /** Applies a failure held back since a download started, once that start has been shown long enough. */
    void releaseHeldFailure();
    void openChooser (const juce::String& title, const juce::File& startFolder,
                      void (LibraryBanner::*handler) (const juce::File&));

    /** A download's state as the owner gives it. */
    struct DownloadReport
    {
        int state = 0, error = 0;
        juce::int64 bytesDone = 0, totalBytes = 0;
    };
    bool showingStart = false;          // a download the player started is still shown starting
    juce::uint32 startShownSinceMs = 0; // when it started, by juce::Time::getMillisecondCounter
    bool failureHeld = false;           // heldFailure waits for the start to have been shown long enough
    DownloadReport heldFailure;

    /** The line lineWithFolder made last, and what it was made of. */
    struct FittedLine
    {
        juce::String before, folder, after;
        float room = -1.0f;
        Line line;
    };
    mutable FittedLine fitted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryBanner)
};
