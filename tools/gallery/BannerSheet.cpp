// banner.png: the library banner (592 x 40 at the design size) on the window ground in every state it can show:
// loading, contacting the service, downloading, each way a download ends, a retry that fails at once (its start still
// shown), a refused folder, the library missing, update mode, and a library folder that is away (the saved one at a
// start, with a short and a long path, in two rows beside both buttons, and with a folder refused meanwhile; and the one
// that plays); fed as the editor's timer feeds it, at the design size, 0.8x and 1.6x.

#include "tools/gallery/GallerySheet.h"

#include "ui/editor/LibraryBanner.h"
#include "ui/toolkit/SallowenLookAndFeel.h"

namespace gallery
{
namespace
{
    /** The banner's size in the editor at the design size. */
    constexpr int bannerWidth = 592;
    constexpr int bannerHeight = 40;
    /** Space between a cell's frame and the banner in it. */
    constexpr int bannerCellPadding = 10;
    /** Room under each cell's drawing for its two caption lines. */
    constexpr int bannerCaptionRoom = 30;
    /** The sheet's canvas: its seventeen states at three scales stand taller than the default canvas. */
    constexpr int bannerSheetHeight = 6000;

    constexpr juce::int64 gib = 1LL << 30;
    /** A library of about 9 GB, as the download button says. */
    constexpr juce::int64 libraryBytes = 9 * gib + gib / 3;

    enum class Chosen { nothing, locateEmptyFolder, downloadMissingFolder, retryFailingAtOnce };

    struct BannerCase
    {
        const char* state;
        const char* detail;
        int downloadState, downloadError;
        juce::int64 bytesDone;
        bool update, present, loading;
        float progress;
        Chosen chosen;
        int away = LibraryBanner::notAway;
        const char* awayFolder = "";
    };

    const char* const longAwayFolder = "/media/player/Samples Drive With A Very Long Volume Name/instruments/pianos/"
                                       "sampled/Kelvo Samples";

    const BannerCase bannerCases[] = {
        { "library missing", "no library found: locate or download it", 0, 0, 0, false, false, false, 0.0f,
          Chosen::nothing },
        { "loading", "progress 0.63 after a locate or a finished download", 0, 0, 0, false, false, true, 0.63f,
          Chosen::nothing },
        { "contacting", "download state 1 (2 reads the same)", 1, 0, 0, false, false, false, 0.0f, Chosen::nothing },
        { "downloading", "download state 3 at 37 %", 3, 0, libraryBytes * 37 / 100 + gib / 200, false, false,
          false, 0.0f, Chosen::nothing },
        { "cannot write", "failed, error 5: no room or no write access", 6, 5, 0, false, false, false, 0.0f,
          Chosen::nothing },
        { "damaged", "failed, error 6: a file failed its check four times", 6, 6, 0, false, false, false, 0.0f,
          Chosen::nothing },
        { "stopped", "failed, error 7: the stop button", 6, 7, 0, false, false, false, 0.0f, Chosen::nothing },
        { "connection lost", "failed, error 3 or 4: the service or the transfer", 6, 4, 0, false, false, false,
          0.0f, Chosen::nothing },
        { "a retry failing at once", "download pressed after a failure, the next tick failing alike: held 0.5 s",
          6, 4, 0, false, false, false, 0.0f, Chosen::retryFailingAtOnce },
        { "located folder refused", "a folder without the library was chosen", 0, 0, 0, false, false, false, 0.0f,
          Chosen::locateEmptyFolder },
        { "destination refused", "a download folder that does not exist was chosen", 0, 0, 0, false, false, false,
          0.0f, Chosen::downloadMissingFolder },
        { "update mode", "library loaded, newer content missing", 0, 0, 0, true, true, false, 1.0f,
          Chosen::nothing },
        { "update downloading", "update mode, download state 3 at 81 %", 3, 0, libraryBytes * 81 / 100 + gib / 200, true, true,
          false, 1.0f, Chosen::nothing },
        { "saved library away", "the saved folder away at the start, no other in reach", 0, 0, 0, false, false, false,
          0.0f, Chosen::nothing, LibraryBanner::savedAway, "~/Music/Kelvo Samples" },
        { "saved library away, long path", "its path shortened in the middle to fit beside the buttons", 0, 0, 0, false,
          false, false, 0.0f, Chosen::nothing, LibraryBanner::savedAway, longAwayFolder },
        { "playing library away", "the folder went while the library played: notes cut short", 0, 0, 0, false, true,
          false, 1.0f, Chosen::nothing, LibraryBanner::playingAway, "~/Music/Kelvo Samples" },
        { "saved library away, folder refused", "an empty folder located: the refusal names it; the download stays", 0,
          0, 0, false, false, false, 0.0f, Chosen::locateEmptyFolder, LibraryBanner::savedAway,
          "~/Music/Kelvo Samples" },
    };

    /** The parent the banner hangs in: it carries the editor's look-and-feel. */
    struct BannerStage : public juce::Component
    {
        explicit BannerStage (juce::LookAndFeel& editorLook)
        {
            setLookAndFeel (&editorLook);
            setSize (bannerWidth, bannerHeight);
        }
        ~BannerStage() override { setLookAndFeel (nullptr); }
    };

    /** A path that does not exist anywhere (its parent is a file that is not there either). */
    juce::File nowhere()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getNonexistentChildFile ("kelvo-gallery-nowhere", "")
            .getChildFile ("nothing here");
    }

    void drawBannerCell (juce::Graphics& g, juce::LookAndFeel& look, const BannerCase& c, juce::Rectangle<int> cell,
                         float sheetScale, float factor)
    {
        BannerStage stage (look);
        LibraryBanner banner;
        stage.addChildComponent (banner);
        banner.setBounds (0, 0, bannerWidth, bannerHeight);

        // The editor's timer order: download state, update check, load state.
        banner.setDownloadState (c.downloadState, c.downloadError, c.bytesDone, libraryBytes);
        banner.setCheckingUpdate (c.update);
        banner.setLoadState (c.present, c.loading, c.progress);
        banner.setLibraryAway (c.away, juce::String::fromUTF8 (c.awayFolder));
        if (c.chosen == Chosen::locateEmptyFolder)
            banner.locateChosen (nowhere());
        else if (c.chosen == Chosen::downloadMissingFolder)
            banner.downloadDestinationChosen (nowhere());
        else if (c.chosen == Chosen::retryFailingAtOnce)
        {
            banner.downloadDestinationChosen (juce::File::getSpecialLocation (juce::File::tempDirectory));
            banner.setDownloadState (c.downloadState, c.downloadError, c.bytesDone, libraryBytes);
        }

        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);

        const juce::Rectangle<float> target ((float) (area.getX() + bannerCellPadding), (float) (area.getY() + bannerCellPadding),
                                             (float) bannerWidth * factor, (float) bannerHeight * factor);
        if (banner.isVisible())
            drawImageOpaque (g, banner.createComponentSnapshot (banner.getLocalBounds(), true, sheetScale * factor),
                             target);
        else
            drawMissingCell (g, target.toNearestInt(), "the banner hides itself in this state");

        drawCaption (g, cell, c.state, juce::String (c.detail));
    }

    void drawBannerScaleSection (Sheet& sheet, juce::LookAndFeel& look, float factor, int columns,
                                 const juce::String& heading)
    {
        sheet.section (heading, u8text ("the banner drawn at ") + formatNumber (factor)
                                    + u8text ("\xc3\x97 on the window ground, 592 \xc3\x97 40 at the design size"));
        const int cellWidth = juce::roundToInt ((float) bannerWidth * factor) + 2 * bannerCellPadding;
        const int cellHeight = juce::roundToInt ((float) bannerHeight * factor) + 2 * bannerCellPadding + bannerCaptionRoom;
        sheet.grid ((int) std::size (bannerCases), columns, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell) {
            drawBannerCell (sheet.graphics(), look, bannerCases[i], cell, sheet.scale(), factor);
        });
    }
}

juce::Image renderBannerSheet (float scale)
{
    Sheet sheet ("banner", "the library banner in each state it shows, fed as the editor's timer feeds it",
                 sheetWidth, scale, bannerSheetHeight);

    SallowenLookAndFeel look;
    drawBannerScaleSection (sheet, look, 1.0f, 1, "design size");
    drawBannerScaleSection (sheet, look, 0.8f, 2, u8text ("0.8\xc3\x97"));
    drawBannerScaleSection (sheet, look, 1.6f, 1, u8text ("1.6\xc3\x97"));
    return sheet.finish();
}
} // namespace gallery
