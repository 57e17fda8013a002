// The library banner: what it says and shows in each loading and download state, the percent rules, its layout,
// and the locate and download choosers with folders made on disk for each case.

#include "engine/LibraryLocation.h"
#include "library/LibraryDownloader.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include "tests/ui/PeerEvents.h"
#include "ui/editor/LibraryBanner.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr int designWidth = 592;
    constexpr int designHeight = 40;

    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const juce::Colour textColour { 0x9ee3cfa9 };
    const juce::Colour errorColour { 0xffb83a2a };

    constexpr juce::int64 gib = 1LL << 30;

    /** Feeds the banner the way the editor's timer does each tick: download state, update check, load state. */
    struct Tick
    {
        int downloadState = 0, downloadError = 0;
        juce::int64 done = 0, total = 0;
        bool update = false;
        bool present = false, loading = false;
        float progress = 0.0f;
    };

    void feed (LibraryBanner& b, const Tick& t)
    {
        b.setDownloadState (t.downloadState, t.downloadError, t.done, t.total);
        b.setCheckingUpdate (t.update);
        b.setLoadState (t.present, t.loading, t.progress);
    }

    struct Banner : LibraryBanner
    {
        Banner()
        {
            setSize (designWidth, designHeight);
            launchChooser = [this] (const juce::String& title, const juce::File& start, int chooserFlags,
                                    std::function<void (const juce::FileChooser&)> done) {
                launched.push_back ({ title, start, chooserFlags });
                pending = std::move (done);
            };
        }

        struct Launch
        {
            juce::String title;
            juce::File start;
            int chooserFlags;
        };
        std::vector<Launch> launched;
        std::function<void (const juce::FileChooser&)> pending;
    };

    /** A temporary folder for one test, removed afterwards. */
    struct Scratch
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("banner", "");
        Scratch() { root.createDirectory(); }
        ~Scratch() { root.deleteRecursively(); }

        /** A library: normal/close with one short sample the piano can play. */
        juce::File library (const juce::String& relative) const
        {
            auto f = hollowLibrary (relative);
            kelvo::test::writeSampleFile (f.getChildFile ("normal/close/C4_v64_rr1.wav"),
                                          kelvo::test::SampleSpec::silence (64).withFormat (kelvo::test::SampleSpec::Format::wav16));
            return f;
        }
        /** The library's folders, normal/close, with nothing in them. */
        juce::File hollowLibrary (const juce::String& relative) const
        {
            auto f = root.getChildFile (relative);
            f.getChildFile ("normal").getChildFile ("close").createDirectory();
            return f;
        }
        juce::File folder (const juce::String& relative) const
        {
            auto f = root.getChildFile (relative);
            f.createDirectory();
            return f;
        }
        juce::File file (const juce::String& relative) const
        {
            auto f = root.getChildFile (relative);
            f.replaceWithText ("not a folder");
            return f;
        }
    };
}

//==============================================================================
// Every row of the state table: the text, its colour, the bar, the visible buttons and whether the banner shows.
TEST (LibraryBanner, StateTableRowByRow)
{
    struct Row
    {
        const char* name;
        Tick tick;
        juce::String text;
        juce::Colour colour;
        int bar;
        bool locate, download, stop, shown;
        juce::String downloadLabel = "download the library (about 9 GB)";
    };

    const juce::String loadingText = "loading the library" + ellipsis + " 42%";
    const juce::String contacting = "contacting the library service" + ellipsis;
    const juce::String downloading = "downloading the library" + dot + "25%" + dot + "2.5 of 10.0 GB";
    const juce::String cannotWrite = "can't write there. free some space or pick another place, then press download";
    const juce::String damaged = "the download kept arriving damaged. check the connection and try again";

    const Row rows[] = {
        { "loaded", { 0, 0, 0, 0, false, true }, {}, {}, -1, false, false, false, false },
        { "loading", { 0, 0, 0, 0, false, false, true, 0.42f }, loadingText, textColour, 42, false, false, false, true },
        { "loading while a download is finishing", { 4, 0, 10 * gib, 10 * gib, false, false, true, 0.42f },
          loadingText, textColour, 42, false, false, true, true },
        { "missing", { 0, 0, 0, 0, false, false }, "the sound library isn't here yet", textColour, -1,
          true, true, false, true },
        { "contacting", { 1, 0, 0, 0, false, false }, contacting, textColour, -1, false, false, true, true },
        { "checking the folder", { 2, 0, 0, 0, false, false }, contacting, textColour, -1, false, false, true, true },
        { "downloading", { 3, 0, 10 * gib / 4, 10 * gib, false, false }, downloading, textColour, 25,
          false, false, true, true },
        { "finishing", { 4, 0, 10 * gib / 4, 10 * gib, false, false }, downloading, textColour, 25,
          false, false, true, true },
        { "failed: cannot write", { 6, 5, 0, 0, false, false }, cannotWrite, errorColour, -1, true, true, false, true },
        { "failed: damaged", { 6, 6, 0, 0, false, false }, damaged, errorColour, -1, true, true, false, true },
        { "stopped", { 6, 7, 0, 0, false, false }, "paused. press download to resume", textColour, -1,
          true, true, false, true },
        { "failed: transfer", { 6, 4, 0, 0, false, false }, "connection lost. press download", errorColour, -1,
          true, true, false, true },
        { "failed: service", { 6, 3, 0, 0, false, false }, "connection lost. press download", errorColour, -1,
          true, true, false, true },
        { "done, library not loaded yet", { 5, 0, 10 * gib, 10 * gib, false, false },
          "the sound library isn't here yet", textColour, -1, true, true, false, true },
        { "update mode", { 0, 0, 0, 0, true, true }, "the sound library is missing newer content", textColour, -1,
          false, true, false, true, "download the update" },
        { "update downloading", { 3, 0, 10 * gib / 4, 10 * gib, true, true }, downloading, textColour, 25,
          false, false, true, true, "download the update" },
        { "update stopped", { 6, 7, 0, 0, true, true }, "paused. press download to resume", textColour, -1,
          false, true, false, true, "download the update" },
        { "downloading with the library loaded, no update", { 3, 0, gib, 10 * gib, false, true }, {}, {}, -1,
          false, false, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Banner banner;
        feed (banner, row.tick);
        feed (banner, row.tick); // a second identical tick changes nothing

        const auto line = banner.currentLine();
        EXPECT_EQ (line.text, row.text);
        if (row.text.isNotEmpty())
        {
            EXPECT_EQ (line.colour, row.colour);
        }
        EXPECT_EQ (line.barPercent, row.bar);
        EXPECT_EQ (banner.locateButton.isVisible(), row.locate);
        EXPECT_EQ (banner.downloadButton.isVisible(), row.download);
        EXPECT_EQ (banner.stopButton.isVisible(), row.stop);
        EXPECT_EQ (banner.isVisible(), row.shown);
        EXPECT_EQ (banner.downloadButton.getButtonText(), row.downloadLabel);
    }
}

TEST (LibraryBanner, StartsHiddenWithItsChildrenNamed)
{
    LibraryBanner banner;
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (banner.loadState, 0);
    EXPECT_EQ (banner.loadPercent, -1);
    EXPECT_EQ (banner.downloadPercent, -1);
    EXPECT_EQ (banner.locateButton.getComponentID(), "locateButton");
    EXPECT_EQ (banner.downloadButton.getComponentID(), "downloadButton");
    EXPECT_EQ (banner.stopButton.getComponentID(), "stopButton");
    EXPECT_EQ (banner.locateButton.getButtonText(), "locate library" + ellipsis);
    for (auto* b : { &banner.locateButton, &banner.downloadButton, &banner.stopButton })
        EXPECT_TRUE ((bool) b->getProperties()["editorial_door"]);
}

//==============================================================================
TEST (LibraryBanner, LoadPercentRoundsHalfUpAndClamps)
{
    const struct { float progress; int percent; } cases[] = {
        { 0.0f, 0 }, { 0.004f, 0 }, { 0.005f, 1 }, { 0.5f, 50 }, { 0.994f, 99 }, { 0.995f, 100 }, { 1.0f, 100 },
        { 1.7f, 100 }, { -0.3f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        Banner banner;
        banner.setLoadState (false, true, c.progress);
        EXPECT_EQ (banner.loadPercent, c.percent);
        EXPECT_EQ (banner.currentLine().barPercent, c.percent);
    }
}

TEST (LibraryBanner, DownloadPercentIsWholeAndTheTextMovesOnlyWithIt)
{
    Banner banner;
    banner.setLoadState (false, false, 0.0f);

    const juce::int64 total = 10 * gib;
    banner.setDownloadState (3, 0, gib * 91 / 100, total); // 9.1 % is 9 %
    EXPECT_EQ (banner.downloadPercent, 9);
    const auto before = banner.currentLine().text;
    EXPECT_TRUE (before.endsWith (dot + "9%" + dot + "0.9 of 10.0 GB")) << before;

    // More bytes within the same percent (0.98 GB would read "1.0"): nothing is stored and the text stays.
    banner.setDownloadState (3, 0, gib * 98 / 100, total);
    EXPECT_EQ (banner.downloadBytesDone, gib * 91 / 100);
    EXPECT_EQ (banner.currentLine().text, before);

    banner.setDownloadState (3, 0, gib, total);
    EXPECT_EQ (banner.downloadPercent, 10);
    EXPECT_TRUE (banner.currentLine().text.endsWith (dot + "10%" + dot + "1.0 of 10.0 GB"));

    // A new error code with the same state and percent is taken.
    banner.setDownloadState (6, 4, gib, total);
    banner.setDownloadState (6, 7, gib, total);
    EXPECT_EQ (banner.downloadError, 7);

    // A total of 0 (the manifest not read yet) is 0 %, with no division.
    banner.setDownloadState (3, 0, 5000, 0);
    EXPECT_EQ (banner.downloadPercent, 0);
    EXPECT_TRUE (banner.currentLine().text.contains (dot + "0%" + dot));
}

TEST (LibraryBanner, BytesInFlightPastTheTotalKeepTheBarInsideTheCard)
{
    // The timer reads verified and in-flight bytes one by one, so their sum can pass the total for a moment.
    Banner banner;
    banner.setLoadState (false, false, 0.0f);
    banner.setDownloadState (3, 0, 10 * gib + gib / 2, 10 * gib);
    EXPECT_EQ (banner.downloadPercent, 100);
    EXPECT_EQ (banner.currentLine().barPercent, 100);
}

TEST (LibraryBanner, MessageStaysWhileMissingAndClearsWhenTheLoadStateMoves)
{
    Scratch scratch;
    Banner banner;
    banner.setLoadState (false, false, 0.0f);
    const auto empty = scratch.folder ("empty");
    banner.locateChosen (empty);
    ASSERT_EQ (banner.message, "that folder doesn't hold the sound library");
    const auto refusal = banner.currentLine().text;
    EXPECT_TRUE (refusal.startsWith (banner.message + ": /") && refusal.endsWith ("/empty")) << refusal;
    EXPECT_EQ (banner.currentLine().colour, errorColour);

    // A download error outranks the complaint, which comes back once the download is idle again.
    banner.setDownloadState (6, 4, 0, 0);
    EXPECT_EQ (banner.currentLine().text, "connection lost. press download");

    // Still missing: the same state does not clear it.
    banner.setLoadState (false, false, 0.3f);
    EXPECT_EQ (banner.message, "that folder doesn't hold the sound library");

    banner.setLoadState (false, true, 0.0f);
    EXPECT_TRUE (banner.message.isEmpty());
    banner.setLoadState (false, false, 0.0f);
    EXPECT_EQ (banner.currentLine().text, "connection lost. press download");

    // The other way round, the complaint is the newer word and shows over the error, in red, for every failure;
    // a download that starts leaves it behind, and its own failure shows again.
    for (const int error : { 4, 5, 6, 7 })
    {
        SCOPED_TRACE (error);
        banner.setDownloadState (6, error, 0, 0);
        banner.locateChosen (empty);
        EXPECT_EQ (banner.currentLine().text, refusal);
        EXPECT_EQ (banner.currentLine().colour, errorColour);
        banner.setDownloadState (6, error, 0, 0); // the next tick, unchanged
        EXPECT_EQ (banner.currentLine().text, refusal);
        banner.setDownloadState (1, 0, 0, 0);
        EXPECT_TRUE (banner.message.isEmpty());
    }
    banner.setDownloadState (6, 4, 0, 0);
    EXPECT_EQ (banner.currentLine().text, "connection lost. press download");
}

// On a window of its own, with real clicks, through both ways a download starts (a folder chosen for it, and the
// update button while an update is offered): every download the player starts shows its own outcome on screen, also
// when it fails at once in the same way as the download before it, so that the tick that follows brings no new state;
// and between the two failures the screen says that the service is being contacted for at least 0.4 s (the banner
// holds it 0.5 s; the margin is two of the editor's ticks), so the press is seen to do something. After a refused
// folder, the download's failure replaces the refusal.
TEST (LibraryBanner, EachDownloadStartedShowsItsOwnFailureOnScreen)
{
    /** Notes each line a paint that reaches the text's rectangle sets there, with its time: what the screen shows. */
    struct ShownBanner : Banner
    {
        void paint (juce::Graphics& g) override
        {
            Banner::paint (g);
            if (g.clipRegionIntersects ({ 14, 0, (int) textWidth(), getHeight() }))
            {
                shown = currentLine().text;
                painted.push_back ({ juce::Time::getMillisecondCounterHiRes(), shown });
            }
        }
        juce::String shown;
        std::vector<std::pair<double, juce::String>> painted;
    };

    const juce::String refused = "that folder doesn't hold the sound library", failed = "connection lost. press download",
                       contacting = "contacting the library service" + ellipsis;
    for (const bool update : { false, true })
    {
        SCOPED_TRACE (update ? "the update button" : "a folder chosen for the download");
        Scratch scratch;
        ShownBanner banner;
        // A download that fails at once: the downloader has published its failure before the editor's next tick.
        Tick published { (int) DownloadState::idle, (int) DownloadError::none, 0, 0, update, update };
        int downloads = 0;
        const auto failAtOnce = [&] {
            ++downloads;
            published.downloadState = (int) DownloadState::failed;
            published.downloadError = (int) DownloadError::transferFailed;
        };
        banner.onDownloadTo = [&] (const juce::File&) { failAtOnce(); };
        banner.onDownloadUpdate = failAtOnce;
        const auto showsAfterTicks = [&] (const juce::String& line) {
            return kelvo::test::pumpUntil ([&] {
                feed (banner, published);
                return banner.shown == line;
            }, 5000);
        };
        const auto clickOn = [&] (juce::Button& button) {
            const auto before = banner.launched.size();
            peerevents::click (banner, button.getBounds().getCentre().toFloat());
            return banner.launched.size() == before + (update ? 0 : 1);
        };

        ASSERT_TRUE (peerevents::putOnDesktop (banner));
        ASSERT_TRUE (showsAfterTicks (update ? "the sound library is missing newer content"
                                             : "the sound library isn't here yet"));

        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            if (! update)
            {
                ASSERT_TRUE (clickOn (banner.locateButton));
                const auto empty = scratch.folder ("empty");
                banner.locateChosen (empty);
                EXPECT_TRUE (showsAfterTicks (banner.currentLine().text)) << banner.shown;
                EXPECT_TRUE (banner.shown.startsWith (refused + ": /")) << banner.shown;
            }

            for (int attempt = 0; attempt < 2; ++attempt)
            {
                SCOPED_TRACE (attempt);
                const auto pressedAt = banner.painted.size();
                ASSERT_TRUE (banner.downloadButton.isVisible());
                ASSERT_TRUE (clickOn (banner.downloadButton));
                if (! update)
                    banner.downloadDestinationChosen (scratch.folder ("Music"));
                // The failure painted again after the press (the line before the press was the same for a retry).
                EXPECT_TRUE (kelvo::test::pumpUntil ([&] {
                    feed (banner, published);
                    return std::any_of (banner.painted.begin() + (long) pressedAt, banner.painted.end(),
                                        [&] (const auto& l) { return l.second == failed; });
                }, 5000)) << banner.shown;

                // What the screen showed from the press to the failure: the start, for 0.4 s at least.
                const auto& lines = banner.painted;
                const auto start = std::find_if (lines.begin() + (long) pressedAt, lines.end(),
                                                 [&] (const auto& l) { return l.second == contacting; });
                if (start == lines.end())
                {
                    ADD_FAILURE() << "the start was never on screen";
                    continue;
                }
                const auto end = std::find_if (start, lines.end(), [&] (const auto& l) { return l.second != contacting; });
                ASSERT_NE (end, lines.end());
                EXPECT_EQ (end->second, failed);
                EXPECT_GE (end->first - start->first, 400.0) << "the start was on screen too briefly";
            }
        }
        EXPECT_EQ (downloads, 4);
        peerevents::takeOffDesktop (banner);
    }
}

//==============================================================================
TEST (LibraryBanner, WhileBusyOnlyStopShowsAndStopReachesItsCallback)
{
    for (const Tick load : { Tick { 3, 0, 1, 2, false, false }, Tick { 3, 0, 1, 2, false, true },
                             Tick { 3, 0, 1, 2, false, false, true, 0.5f }, Tick { 2, 0, 0, 0, true, true } })
    {
        Banner banner;
        feed (banner, load);
        EXPECT_TRUE (banner.isVisible());
        EXPECT_FALSE (banner.locateButton.isVisible());
        EXPECT_FALSE (banner.downloadButton.isVisible());
        EXPECT_TRUE (banner.stopButton.isVisible());
    }

    Banner banner;
    banner.stopButton.triggerClick(); // no callback set: skipped
    ASSERT_TRUE (kelvo::test::drainMessages());

    int stops = 0;
    banner.onStop = [&] { ++stops; };
    banner.stopButton.triggerClick();
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return stops > 0; }));
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (stops, 1);
}

TEST (LibraryBanner, UpdateModeDownloadsIntoTheLibraryWithoutAChooser)
{
    Banner banner;
    // The editor's first tick with the library loaded, then its content check finds newer content missing.
    feed (banner, { 0, 0, 0, 0, false, true });
    feed (banner, { 0, 0, 0, 0, true, true });

    EXPECT_EQ (banner.downloadButton.getButtonText(), "download the update");
    EXPECT_TRUE (banner.downloadButton.isVisible());
    EXPECT_FALSE (banner.locateButton.isVisible());

    // Alone, the download button takes the right end, and the text runs up to it.
    EXPECT_EQ (banner.downloadButton.getRight(), designWidth - 10);
    EXPECT_EQ (banner.downloadButton.getWidth(), LibraryBanner::buttonWidthWish ("download the update"));
    EXPECT_LE (14.0f + banner.textWidth(), (float) banner.downloadButton.getX() - 14.0f);
    EXPECT_GT (14.0f + banner.textWidth(), (float) banner.downloadButton.getX() - 30.0f);

    int updates = 0;
    banner.onDownloadUpdate = [&] { ++updates; };
    banner.downloadButton.triggerClick();
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return updates > 0; }));
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (updates, 1);
    EXPECT_TRUE (banner.launched.empty());
    // Until the next tick the banner shows the update starting.
    EXPECT_TRUE (banner.stopButton.isVisible());
    EXPECT_EQ (banner.currentLine().text, "contacting the library service" + ellipsis);

    // Leaving update mode restores the label and hides the banner again.
    feed (banner, { 0, 0, 0, 0, false, true });
    EXPECT_EQ (banner.downloadButton.getButtonText(), "download the library (about 9 GB)");
    EXPECT_FALSE (banner.isVisible());
}

//==============================================================================
TEST (LibraryBanner, ButtonsSitAtTheRightEndAndTheTextStopsBeforeThem)
{
    Banner banner;
    feed (banner, { 0, 0, 0, 0, false, false });

    const auto locate = banner.locateButton.getBounds();
    const auto download = banner.downloadButton.getBounds();
    EXPECT_EQ (locate.getRight(), designWidth - 10);
    EXPECT_EQ (locate.getWidth(), LibraryBanner::buttonWidthWish (banner.locateButton.getButtonText()));
    EXPECT_EQ (locate.getX() - download.getRight(), 16);
    EXPECT_EQ (download.getWidth(), LibraryBanner::buttonWidthWish (banner.downloadButton.getButtonText()));
    for (const auto& r : { locate, download, banner.stopButton.getBounds() })
    {
        EXPECT_EQ (r.getY(), 8);
        EXPECT_EQ (r.getHeight(), designHeight - 16);
    }
    EXPECT_EQ (banner.stopButton.getRight(), designWidth - 10);

    // The text's rectangle (from x 14) ends well short of the download button, and a long text is cut there.
    const float textEnd = 14.0f + banner.textWidth();
    EXPECT_LE (textEnd, (float) download.getX() - 14.0f);
    EXPECT_GT (textEnd, (float) download.getX() - 30.0f);

    // While busy the text runs up to the stop button.
    banner.setDownloadState (3, 0, 1, 2);
    EXPECT_LE (14.0f + banner.textWidth(), (float) banner.stopButton.getX() - 14.0f);
    EXPECT_GT (14.0f + banner.textWidth(), (float) banner.stopButton.getX() - 30.0f);

    // Narrower than the buttons: nothing gets a negative size and the text has no room left.
    banner.setDownloadState (0, 0, 0, 0);
    for (int width : { 200, 30, 5, 0 })
    {
        SCOPED_TRACE (width);
        banner.setSize (width, 12);
        for (auto* b : { &banner.locateButton, &banner.downloadButton, &banner.stopButton })
        {
            EXPECT_GE (b->getWidth(), 0);
            EXPECT_GE (b->getHeight(), 0);
            EXPECT_LE (b->getRight(), std::max (10, width - 10));
        }
        EXPECT_GE (banner.textWidth(), 0.0f);
    }
}

TEST (LibraryBanner, PaintsTheProgressBarAcrossTheCard)
{
    const auto barPixels = [] (LibraryBanner& banner) {
        const auto image = banner.createComponentSnapshot (banner.getLocalBounds(), true, 1.0f);
        int lit = 0;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, 32);
            if (c.getRed() > 150 && c.getRed() > c.getBlue() + 80)
                ++lit;
        }
        return lit;
    };

    Banner banner;
    banner.setVisible (true);
    banner.setLoadState (false, true, 1.0f);
    const int full = barPixels (banner);
    EXPECT_NEAR (full, 569, 3); // from 11.5 to 580.5 at the design width

    banner.setLoadState (false, true, 0.5f);
    EXPECT_NEAR (barPixels (banner), full / 2, 3);

    banner.setLoadState (false, false, 0.0f); // missing: no bar
    EXPECT_EQ (barPixels (banner), 0);
}

//==============================================================================
// The chooser handlers, given folders made on disk.
TEST (LibraryBanner, LocateTakesALibraryOrTheLibraryInsideTheFolder)
{
    Scratch scratch;
    const auto direct = scratch.library ("direct");
    const auto parent = scratch.folder ("parent");
    const auto inside = scratch.library ("parent/Kelvo Samples");
    const auto empty = scratch.folder ("empty");
    const auto file = scratch.file ("plain.txt");
    // The library's folders with nothing the piano could play: empty, or a 0-byte file named like a sample.
    const auto hollow = scratch.hollowLibrary ("hollow");
    const auto hollowParent = scratch.folder ("hollow parent");
    scratch.hollowLibrary ("hollow parent/Kelvo Samples");
    const auto zeroBytes = scratch.hollowLibrary ("zero bytes");
    ASSERT_TRUE (zeroBytes.getChildFile ("normal/close/C4_v64_rr1.wav").create());

    const struct
    {
        const char* name;
        juce::File chosen;
        juce::File expected; // empty: refused
    } cases[] = {
        { "a library root", direct, direct },
        { "a folder holding \"Kelvo Samples\"", parent, inside },
        { "a folder without a library", empty, {} },
        { "a path that does not exist", scratch.root.getChildFile ("gone"), {} },
        { "a regular file", file, {} },
        { "a path under a regular file", file.getChildFile ("inside"), {} },
        { "the library's folders without a sample", hollow, {} },
        { "a folder holding an empty \"Kelvo Samples\"", hollowParent, {} },
        { "a 0-byte file named like a sample", zeroBytes, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Banner banner;
        feed (banner, { 0, 0, 0, 0, false, false });
        std::vector<juce::File> located;
        banner.onLibraryLocated = [&] (const juce::File& f) { located.push_back (f); };

        banner.locateChosen (c.chosen);
        if (c.expected == juce::File())
        {
            EXPECT_TRUE (located.empty());
            EXPECT_EQ (banner.message, "that folder doesn't hold the sound library");
            EXPECT_EQ (banner.message, refusedLibraryFolderMessage) << "both choosers say the same";
            // The folder refused is named, its middle left out when the line would not fit beside the buttons.
            const auto text = banner.currentLine().text;
            const auto shown = c.chosen.getFullPathName();
            EXPECT_TRUE (text.startsWith (banner.message + ": " + shown.substring (0, 6))) << text;
            EXPECT_TRUE (text.endsWith (shown.getLastCharacters (6))) << text;
            const auto line = banner.currentLine();
            for (const auto& row : line.secondRow.isEmpty() ? juce::StringArray { text }
                                                             : juce::StringArray { line.firstRow, line.secondRow })
                EXPECT_LE (stringWidth (sansFont (12.5f), row), banner.textWidth()) << row;
            EXPECT_EQ (banner.currentLine().colour, errorColour);
            EXPECT_TRUE (banner.locateButton.isVisible() && banner.downloadButton.isVisible())
                << "the download stays beside locate";
        }
        else
        {
            ASSERT_EQ (located.size(), 1u);
            EXPECT_EQ (located[0], c.expected);
            EXPECT_TRUE (banner.message.isEmpty());
        }
    }

    // A good choice after a bad one clears the complaint; with no callback set nothing else happens.
    Banner banner;
    banner.locateChosen (empty);
    banner.locateChosen (direct);
    EXPECT_TRUE (banner.message.isEmpty());
    EXPECT_FALSE (scratch.root.getChildFile ("gone").exists());
}

TEST (LibraryBanner, DownloadDestinationMustBeAnExistingFolder)
{
    Scratch scratch;
    const auto folder = scratch.folder ("dest");
    const auto file = scratch.file ("plain.txt");

    const struct
    {
        const char* name;
        juce::File chosen;
        bool accepted;
    } cases[] = {
        { "an existing folder", folder, true },
        { "a path that does not exist", scratch.root.getChildFile ("gone"), false },
        { "a regular file", file, false },
        { "a path that cannot be written (under a regular file)", file.getChildFile ("sub"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Banner banner;
        feed (banner, { 0, 0, 0, 0, false, false });
        std::vector<juce::File> targets;
        banner.onDownloadTo = [&] (const juce::File& f) { targets.push_back (f); };

        banner.downloadDestinationChosen (c.chosen);
        EXPECT_EQ (targets.size(), c.accepted ? 1u : 0u);
        if (c.accepted)
        {
            EXPECT_EQ (targets[0], c.chosen);
            EXPECT_TRUE (banner.message.isEmpty());
        }
        else
        {
            EXPECT_EQ (banner.message, "can't find that folder");
            EXPECT_EQ (banner.currentLine().colour, errorColour);
        }
    }

    // Nothing was written anywhere by the banner itself.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (scratch.root.getChildFile ("gone").exists());
}

TEST (LibraryBanner, CancelledChoosersChangeNothing)
{
    Scratch scratch;
    Banner banner;
    feed (banner, { 0, 0, 0, 0, false, false });
    int calls = 0;
    banner.onLibraryLocated = [&] (const juce::File&) { ++calls; };
    banner.onDownloadTo = [&] (const juce::File&) { ++calls; };

    banner.locateChosen (scratch.folder ("empty"));
    const auto complaint = banner.message;
    ASSERT_TRUE (complaint.isNotEmpty());

    banner.locateChosen ({});
    banner.downloadDestinationChosen ({});
    EXPECT_EQ (banner.message, complaint);
    EXPECT_EQ (calls, 0);
}

TEST (LibraryBanner, ButtonsOpenFolderChoosersAtTheRightPlace)
{
    Scratch scratch;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    Banner banner;
    feed (banner, { 0, 0, 0, 0, false, false });

    // No saved library: the locate chooser starts in the home folder.
    banner.locateButton.triggerClick();
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return ! banner.launched.empty(); }));
    ASSERT_EQ (banner.launched.size(), 1u);
    EXPECT_EQ (banner.launched[0].title, "locate the kelvo sample library");
    EXPECT_EQ (banner.launched[0].start, home);
    EXPECT_EQ (banner.launched[0].chooserFlags,
               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_EQ (banner.launched[0].chooserFlags, 9);

    // A saved library folder that exists is where it starts next; one that is gone falls back to home.
    const auto saved = scratch.library ("saved");
    saveLibraryPathSetting (saved);
    EXPECT_EQ (LibraryBanner::locateStartFolder(), saved);
    saved.deleteRecursively();
    EXPECT_EQ (LibraryBanner::locateStartFolder(), home);

    banner.downloadButton.triggerClick();
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return banner.launched.size() > 1; }));
    ASSERT_EQ (banner.launched.size(), 2u);
    EXPECT_EQ (banner.launched[1].title, "choose where the kelvo library should live (~9 GB)");
    EXPECT_EQ (banner.launched[1].start, home);

    // A chooser that closes without a result is a cancel.
    int calls = 0;
    banner.onDownloadTo = [&] (const juce::File&) { ++calls; };
    juce::FileChooser closed ("closed");
    banner.pending (closed);
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (banner.message.isEmpty());
}

// A folder that is away is named whole when the line has room; a long one loses characters from its middle, so that
// the start of its path, its own name and the end of the sentence still show, within the text's room beside the
// visible buttons. Over a failed download's error (it asks for a download the banner does not offer then) the saved
// library's line shows; the library that plays says so over update mode, and without a button.
TEST (LibraryBanner, AFolderThatIsAwayIsNamedAndALongOneShortenedInItsMiddle)
{
    const auto font = sansFont (12.5f);
    const juce::String shortFolder ("~/Drive/Kelvo Samples");
    const juce::String longFolder ("/media/player/Samples Drive With A Very Long Volume Name/instruments/pianos/"
                                   "sampled/Kelvo Samples");
    struct Case
    {
        int away;
        Tick tick;
        const char* before;
        const char* after;
        juce::Colour colour;
        bool locate;
    };
    const Case cases[] = {
        { LibraryBanner::savedAway, {}, "the saved library is away: ", "it loads as soon as it is back", textColour, true },
        { LibraryBanner::savedAway, { 6, 4 }, "the saved library is away: ", "it loads as soon as it is back",
          textColour, true },
        { LibraryBanner::playingAway, { 0, 0, 0, 0, true, true, false, 1.0f }, "the sound library is away: ",
          "notes are cut short until it is back", errorColour, false },
    };
    // A folder of thousands of characters (a path made by a tool gone wrong) is shortened as well.
    const auto hugeFolder = "/media/" + juce::String::repeatedString ("deep/", 800) + "Kelvo Samples";

    for (const auto& c : cases)
        for (const auto& folder : { shortFolder, longFolder, hugeFolder })
        {
            SCOPED_TRACE (juce::String (c.before) + folder.substring (0, 80));
            Banner b;
            feed (b, c.tick);
            b.setLibraryAway (c.away, folder);
            EXPECT_TRUE (b.isVisible());
            EXPECT_EQ (b.locateButton.isVisible(), c.locate);
            // The saved library may be gone for good: the download stays beside locate. The one that plays is not.
            EXPECT_EQ (b.downloadButton.isVisible(), c.locate);

            const auto line = b.currentLine();
            EXPECT_EQ (line.colour, c.colour);
            EXPECT_TRUE (line.text.startsWith (c.before)) << line.text;
            EXPECT_TRUE (line.text.endsWith (dot + c.after)) << line.text;
            // One row, or beside the two buttons the sentence with its folder over what follows it: each row fits.
            if (line.secondRow.isEmpty())
                EXPECT_LE (stringWidth (font, line.text), b.textWidth()) << line.text;
            else
            {
                EXPECT_EQ (line.text, line.firstRow + dot + line.secondRow);
                EXPECT_EQ (line.secondRow, c.after);
                EXPECT_LE (stringWidth (font, line.firstRow), b.textWidth()) << line.firstRow;
                EXPECT_LE (stringWidth (font, line.secondRow), b.textWidth()) << line.secondRow;
            }
            if (folder == shortFolder)
            {
                EXPECT_EQ (line.text, c.before + folder + dot + c.after);
            }
            else
            {
                const auto shown = line.text.substring ((int) strlen (c.before),
                                                        line.text.length() - (dot + c.after).length());
                EXPECT_TRUE (shown.startsWith ("/media/")) << shown;
                EXPECT_TRUE (shown.endsWith ("/Kelvo Samples")) << shown;
                EXPECT_TRUE (shown.contains (ellipsis)) << shown;
            }

            // Back: the banner says and offers what it did before the folder went.
            b.setLibraryAway (LibraryBanner::notAway, folder);
            EXPECT_FALSE (b.currentLine().text.contains ("away")) << b.currentLine().text;
            EXPECT_TRUE (b.downloadButton.isVisible());
        }
}
