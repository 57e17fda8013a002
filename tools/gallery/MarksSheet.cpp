// marks.png: the product's marks before and after their redrawing: the wordmark as the top strip and the intro
// draw it, the intro's letter images and maker line as its fallback composes them, and the five icons at 12, 16
// and 24 px and at the sizes the editor uses, each on a 1x and a 2x screen; then the real editor's top strip and
// intro with the new marks. "Before" is the artwork kept in tools/gallery/previous; "after" is what the program
// embeds.

#include "tools/gallery/GallerySheet.h"

#include "processor/Settings.h"
#include "ui/editor/IntroSplash.h"
#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/UiImageCache.h"

#include <array>
#include <cmath>

namespace gallery
{
namespace markssheet
{
    // Ground filled behind the intro cells in the wordmark and letters sections; the top strip
    // cells use colours::ground instead.
    constexpr juce::uint32 splashGround = 0xff2a1f24; // the intro's ground under its picture

    // Where the top strip and the intro draw the wordmark (design pixels): its ink this high.
    constexpr float stripInkHeight = 58.0f, stripLeft = 32.0f;
    // Band height in design pixels. drawEditorSection crops exactly this many rows from the top of
    // the real editor, so the rendered strip cells and the cropped strip share one height.
    constexpr int stripHeight = 95;
    // Intro cells scale the wordmark's opaque part to this height and centre it across the cell,
    // whereas strip cells pin it at stripLeft.
    constexpr float splashInkHeight = 100.0f;
    // The intro's fallback: letter images at a quarter, the maker line at an eighth, by the letter table.
    constexpr float letterOffsets[] = { 0.0f, 42.75f, 80.0f, 105.75f, 143.5f };
    // Letter i goes at x0 + letterOffsets[i] - 40, with x0 = cx - tableHalf. In the 250-wide
    // letters cell, cx = 125 and x0 = 43.75, so the first letter starts at 3.75 and the second at
    // 46.5.
    constexpr float tableHalf = 81.25f, baselineBelowCentre = 16.875f, imageTopAboveBaseline = 77.25f;
    // With cx = 125 and cy = 51 in the letters cell, the maker line's top-left lands at (88.5625,
    // 77.625).
    constexpr float makerLeftOfCentre = 36.4375f, makerTopBelowCentre = 26.625f;

    // JUCE returns an invalid Image when the file is missing or unreadable, so a missing "before"
    // file shows up as an invalid image.
    juce::Image loadFile (const juce::File& file) { return juce::ImageFileFormat::loadFrom (file); }

    // The folder comes from a build-time macro. When it is undefined, the result is an empty File
    // and every "before" image is invalid, which the sections draw as missing cells or skip.
    juce::File previousFolder()
    {
#ifdef KELVO_GALLERY_PREVIOUS_DIR
        return juce::File (KELVO_GALLERY_PREVIOUS_DIR);
#else
        return {};
#endif
    }

    juce::Image previousImage (const char* file)
    {
        const auto folder = previousFolder();
        // Comparing with a default File catches the undefined-macro case, so no load is tried
        // under an empty path.
        return folder == juce::File() ? juce::Image() : loadFile (folder.getChildFile (file));
    }

    // The first image is the "before" artwork read from the previous folder. The second is the
    // "after" image taken from the embedded resource named by resource.
    BeforeAfter pairOf (const char* file, const char* resource) { return { previousImage (file), embeddedImage (resource) }; }

    juce::Rectangle<int> opaqueOf (const juce::Image& image)
    {
        auto area = image.getBounds();
        // The image is converted to ARGB so opaqueBounds always reads an alpha channel, whatever
        // format the file was loaded in. The search covers the whole image.
        return opaqueBounds (image.convertedToFormat (juce::Image::ARGB), area);
    }

    /** The image as an alpha mask filled with the colour, its opaque part of the given height with its top-left
        corner at inkTopLeft; downscaled first to the pixels it covers, as the top strip and the intro do. */
    void drawInk (juce::Graphics& g, const juce::Image& image, juce::Point<float> inkTopLeft, float inkHeight,
                  juce::Colour colour)
    {
        const auto opaque = opaqueOf (image).toFloat();
        // A fully transparent or invalid image gives an empty region; returning here also avoids
        // dividing by a zero height below.
        if (opaque.isEmpty())
            return;
        // d maps image pixels to design pixels so that the opaque height becomes inkHeight. For
        // example, 290 opaque rows at an ink height of 58 give d = 0.2.
        const float d = inkHeight / opaque.getHeight();
        const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // The downscale is sized in physical pixels: a 1000-px-wide image with d = 0.2 on a 2x
        // context becomes 400 px. jmax keeps each side at least 1 px.
        const auto cached = downscaleImage (image, juce::jmax (1, juce::roundToInt ((float) image.getWidth() * d * pixelScale)),
                                            juce::jmax (1, juce::roundToInt ((float) image.getHeight() * d * pixelScale)));
        // The target is shifted so that the opaque part's corner, not the image's, lands at
        // inkTopLeft. With an opaque x of 10 and d = 0.2, the image starts 2 px to the left.
        const juce::Rectangle<float> target (inkTopLeft.x - opaque.getX() * d, inkTopLeft.y - opaque.getY() * d,
                                             (float) image.getWidth() * d, (float) image.getHeight() * d);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setColour (colour);
        // The final true makes JUCE fill the image's alpha with the current colour, so only the
        // mask's shape and the chosen colour show.
        g.drawImage (cached, target, juce::RectanglePlacement::stretchToFit, true);
    }

    //==========================================================================
    void drawWordmarkSection (Sheet& sheet, const BeforeAfter& wordmark)
    {
        auto& g = sheet.graphics();
        sheet.section ("wordmark", u8text ("before | after \xc2\xb7 the top strip's band (ink 58 px high) and the "
                                           "intro (100 px) on a 1\xc3\x97 and a 2\xc3\x97 screen"));
        struct Row
        {
            const char* caption;
            float screen;
            int w, h;
            float inkHeight;
            juce::uint32 ground;
        };
        const Row rows[] = {
            { "top strip, 1x", 1.0f, 260, stripHeight, stripInkHeight, colours::ground },
            { "top strip, 2x screen", 2.0f, 260, stripHeight, stripInkHeight, colours::ground },
            { "intro, 1x", 1.0f, 420, 170, splashInkHeight, splashGround },
        };
        for (const auto& r : rows)
        {
            // Row height is the rendered cell height at the row's screen scale plus 18 for the
            // label. The 2x strip row, for example, takes 95 × 2 + 18 = 208.
            const auto row = sheet.take ((int) ((float) r.h * r.screen) + 18, 14);
            for (int version = 0; version < 2; ++version)
            {
                const auto column = versionColumn (row, version);
                drawLabel (g, versionName (version) + ", " + r.caption, column.withHeight (14), colours::label, 10.5f);
                const auto& image = wordmark.of (version);
                // The cell starts 18 below the column top, clear of the 14-px label.
                const juce::Point<int> at (column.getX(), column.getY() + 18);
                if (! image.isValid())
                {
                    // The placeholder has the size the rendered cell would have at this row's
                    // screen scale, so both columns keep the same layout.
                    drawMissingCell (g, { at.x, at.y, (int) ((float) r.w * r.screen), (int) ((float) r.h * r.screen) },
                                     "no " + versionName (version) + " wordmark");
                    continue;
                }
                // Strip and intro rows are told apart by ink height, since only the two strip rows
                // use 58. Any new row with that ink height would be laid out as a strip.
                const bool strip = r.inkHeight == stripInkHeight;
                placeRendered (sheet, at, r.w, r.h, r.screen, [&] (juce::Graphics& pg) {
                    fillGround (pg, { 0.0f, 0.0f, (float) r.w, (float) r.h }, r.ground);
                    const auto opaque = opaqueOf (image).toFloat();
                    // The ink width at the target height is used to centre the intro. An opaque
                    // area of 300 × 100 at an ink height of 100 gives a width of 300, so x = (420
                    // - 300) / 2 = 60.
                    const float width = opaque.getWidth() * r.inkHeight / opaque.getHeight();
                    const float x = strip ? stripLeft : ((float) r.w - width) * 0.5f;
                    // The ink is centred vertically, e.g. (95 - 58) / 2 = 18.5 in a strip cell.
                    // The intro ink is drawn slightly translucent; the strip ink is drawn opaque.
                    drawInk (pg, image, { x, ((float) r.h - r.inkHeight) * 0.5f }, r.inkHeight,
                             juce::Colour (colours::lightCream).withAlpha (strip ? 1.0f : 0.92f));
                });
            }
        }
    }

    //==========================================================================
    void drawLettersSection (Sheet& sheet, const std::array<BeforeAfter, 5>& letters, const BeforeAfter& maker)
    {
        auto& g = sheet.graphics();
        sheet.section ("intro letters and maker line", u8text ("before | after \xc2\xb7 composed as the intro composes "
                                                               "them when the wordmark image is missing"));
        constexpr int w = 250, h = 130;
        for (float screen : { 1.0f, 2.0f })
        {
            // Each row holds the 130-high cell at its screen scale plus 18 for the label: 148 at
            // 1x and 278 at 2x.
            const auto row = sheet.take ((int) ((float) h * screen) + 18, 14);
            for (int version = 0; version < 2; ++version)
            {
                const auto column = versionColumn (row, version);
                drawLabel (g, versionName (version) + (screen == 1.0f ? ", 1x" : ", 2x screen"), column.withHeight (14),
                           colours::label, 10.5f);
                placeRendered (sheet, { column.getX(), column.getY() + 18 }, w, h, screen, [&] (juce::Graphics& pg) {
                    fillGround (pg, { 0.0f, 0.0f, (float) w, (float) h }, splashGround);
                    // The centre is raised 14 above the cell's middle: for 250 × 130 that gives cx
                    // = 125 and cy = 51.
                    const float cx = (float) w * 0.5f, cy = (float) h * 0.5f - 14.0f;
                    // The baseline is floored to a whole design pixel: floor(51 + 16.875) = 67.
                    const float x0 = cx - tableHalf, base = std::floor (cy + baselineBelowCentre);
                    pg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                    for (size_t i = 0; i < letters.size(); ++i)
                    {
                        const auto& image = letters[i].of (version);
                        // A missing letter is skipped while the others are still drawn, so a
                        // partial set still shows.
                        if (! image.isValid())
                            continue;
                        pg.setColour (juce::Colour (colours::lightCream).withAlpha (0.92f));
                        // Letter images are drawn at a quarter of their pixel size, filled with
                        // the cream colour through their alpha.
                        pg.drawImage (image, { x0 + letterOffsets[i] - 40.0f, base - imageTopAboveBaseline,
                                               (float) image.getWidth() / 4.0f, (float) image.getHeight() / 4.0f },
                                      juce::RectanglePlacement::stretchToFit, true);
                    }
                    // The maker line is drawn at an eighth of its pixel size and at alpha 0.7,
                    // only when its image is valid.
                    if (const auto& image = maker.of (version); image.isValid())
                    {
                        pg.setColour (juce::Colour (colours::lightCream).withAlpha (0.7f));
                        pg.drawImage (image, { cx - makerLeftOfCentre, cy + makerTopBelowCentre,
                                               (float) image.getWidth() / 8.0f, (float) image.getHeight() / 8.0f },
                                      juce::RectanglePlacement::stretchToFit, true);
                    }
                });
            }
        }
    }

    //==========================================================================
    void drawIconsSection (Sheet& sheet)
    {
        auto& g = sheet.graphics();
        sheet.section ("icons", u8text ("before | after \xc2\xb7 12, 16, 24 px and the editor's sizes (resting and "
                                        "lit) on a 1\xc3\x97 screen, 12, 16, 24 px on a 2\xc3\x97 screen, the "
                                        "canvas with its 80 % box"));
        constexpr int rowHeight = 64;
        for (const auto& icon : editorIcons())
        {
            // Each entry of editorIcons gets one 64-high row, with a before and an after column
            // from pairOf.
            const auto row = namedRow (sheet, rowHeight, 10, icon.name, icon.where);
            forEachVersion (sheet, row, pairOf (icon.file, icon.resource), juce::String (icon.name) + " icon",
                            [&] (int, const juce::Image& image, juce::Rectangle<int> column) {
                int x = column.getX();
                // 1x: the review sizes, then the editor's sizes resting and lit.
                std::vector<std::pair<float, juce::uint32>> oneX;
                for (int size : iconReviewSizes)
                    oneX.push_back ({ (float) size, colours::lightCream });
                for (float size : icon.editorSizes)
                {
                    oneX.push_back ({ size, colours::secondary });
                    oneX.push_back ({ size, colours::lightCream });
                }
                for (const auto& shown : oneX)
                {
                    const float size = shown.first;
                    const auto colour = shown.second;
                    // Each 1x box is the icon size rounded up plus 8: 16 gives 24 and 13.5 gives
                    // 22.
                    const int box = (int) std::ceil (size) + 8;
                    placeRendered (sheet, { x, column.getY() + 8 }, box, box, 1.0f, [&] (juce::Graphics& pg) {
                        fillGround (pg, { 0.0f, 0.0f, (float) box, (float) box }, colours::ground);
                        drawIconAs (pg, image, icon.inButton, { box * 0.5f, box * 0.5f }, size, juce::Colour (colour));
                    });
                    x += box + 3;
                }
                x += 6;
                for (int size : iconReviewSizes)
                {
                    // The 2x boxes are size + 6 in design pixels but are rendered at screen scale
                    // 2, so they take twice that width on the sheet. For 24 px, the box is 30,
                    // drawn 60 wide, and x advances by 63.
                    const int box = size + 6;
                    placeRendered (sheet, { x, column.getY() }, box, box, 2.0f, [&] (juce::Graphics& pg) {
                        fillGround (pg, { 0.0f, 0.0f, (float) box, (float) box }, colours::ground);
                        drawIconAs (pg, image, icon.inButton, { box * 0.5f, box * 0.5f }, (float) size,
                                    juce::Colour (colours::lightCream));
                    });
                    x += 2 * box + 3;
                }
                x += 6;
                // The whole canvas, with the box that 80 % of its side would fill.
                const juce::Rectangle<float> canvas ((float) x, (float) column.getY(), 60.0f, 60.0f);
                // The 60-px canvas is drawn only if it fits inside the column; otherwise it is
                // left out for this icon.
                if (canvas.getRight() <= (float) column.getRight())
                {
                    fillGround (g, canvas, colours::card);
                    g.setColour (juce::Colour (colours::resting));
                    // The 48-px square is 80 % of the 60-px canvas side, centred in it.
                    g.drawRect (canvas.withSizeKeepingCentre (48.0f, 48.0f), 0.5f);
                    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                    g.setColour (juce::Colour (colours::lightCream));
                    // The image is downscaled to 120 × the sheet scale, twice the canvas side,
                    // then stretched into the canvas and filled with cream through its alpha.
                    g.drawImage (downscaleImage (image, juce::roundToInt (120 * sheet.scale()),
                                                 juce::roundToInt (120 * sheet.scale())),
                                 canvas, juce::RectanglePlacement::stretchToFit, true);
                }
            });
        }
    }

    //==========================================================================
    /** The real editor over a real processor, the top strip and the intro cropped from it. */
    void drawEditorSection (Sheet& sheet)
    {
        constexpr int w = editorWidth, h = editorHeight;
        auto& g = sheet.graphics();
        sheet.section ("in the editor", u8text ("the real editor over a real processor \xc2\xb7 its top strip on a "
                                                "1\xc3\x97 and a 2\xc3\x97 screen, the intro 2.6 s in"));
        // Snapshot scale multiplies screen by sheet scale, so the 2x crops carry twice the pixels
        // of the 1x crop.
        auto snapshot = [&] (KelvoEditor& editor, juce::Rectangle<int> area, float screen) {
            return editor.createComponentSnapshot (area, true, screen * sheet.scale());
        };
        {
            // This is written before the editor is constructed, so this first editor is built with
            // the intro already marked as shown.
            writeSetting (SettingsKeys::introShown, true);
            KelvoProcessor processor;
            KelvoEditor editor (processor);
            settleEditor (editor);
            editor.setSize (w, h);

            const auto strip = sheet.take (stripHeight, 14);
            // The full-width strip is shown at 1x. The two calls below crop the left and right
            // halves at 2x, each w/2 × 95 drawn into a row w wide and 190 high.
            drawImageOpaque (g, snapshot (editor, { 0, 0, w, stripHeight }, 1.0f), strip.withWidth (w).toFloat());
            const auto left = sheet.take (2 * stripHeight, 14);
            drawImageOpaque (g, snapshot (editor, { 0, 0, w / 2, stripHeight }, 2.0f), left.withWidth (w).toFloat());
            const auto right = sheet.take (2 * stripHeight, 14);
            drawImageOpaque (g, snapshot (editor, { w / 2, 0, w / 2, stripHeight }, 2.0f), right.withWidth (w).toFloat());
        }
        {
            // The test clock starts at 50000 ms. The lambda captures now by reference, so the
            // later increment reaches the editor.
            juce::uint32 now = 50000;
            KelvoEditor::splashClockForTests = [&now] { return now; };
            // With the flag false, this second editor is built as a first launch.
            writeSetting (SettingsKeys::introShown, false);
            KelvoProcessor processor;
            KelvoEditor editor (processor);
            // Stopping the timer and calling the callback by hand drives exactly one tick, without
            // waiting on a message loop.
            editor.stopTimer();
            editor.timerCallback();
            // If no splash exists or it is another type, the cast gives null and the crop below
            // still runs without the clock advance.
            if (auto* splash = dynamic_cast<IntroSplash*> (editor.splash.get()))
            {
                splash->createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f); // its first frame starts the course
                // Moving the clock 2600 ms past the first frame gives the intro's state 2.6 s in.
                // Stopping the splash timer keeps that state fixed until the snapshot.
                now += 2600;
                splash->stopTimer();
            }
            editor.setSize (w, h);
            // The crop is a 600 × 200 area centred in the editor.
            const juce::Rectangle<int> middle (w / 2 - 300, h / 2 - 110, 600, 200);
            const auto row = sheet.take (200, 14);
            drawImageOpaque (g, snapshot (editor, middle, 1.0f), row.withWidth (600).toFloat());
            // The clock hook is cleared after the snapshot so later editors use the real clock; it
            // must not move above the snapshot.
            KelvoEditor::splashClockForTests = {};
        }
    }
} // namespace markssheet

juce::Image renderMarksSheet (float scale)
{
    using namespace markssheet;
    Sheet sheet ("marks", "the wordmark, the intro letters and maker line and the five icons: before (main's "
                          "artwork) and after, on the grounds the editor draws them on",
                 sheetWidth, scale);

    // Each pair has a file name ending in .png and a resource name ending in _png, e.g.
    // "splash_3.png" and "splash_3_png" for i = 2.
    drawWordmarkSection (sheet, pairOf ("wordmark.png", "wordmark_png"));
    std::array<BeforeAfter, 5> letters;
    for (int i = 0; i < 5; ++i)
    {
        const auto file = "splash_" + juce::String (i + 1) + ".png";
        const auto resource = "splash_" + juce::String (i + 1) + "_png";
        // The raw pointers are used within this statement, while both juce::String temporaries are
        // still alive.
        letters[(size_t) i] = pairOf (file.toRawUTF8(), resource.toRawUTF8());
    }
    drawLettersSection (sheet, letters, pairOf ("splash_bysallowen.png", "splash_bysallowen_png"));
    drawIconsSection (sheet);
    drawEditorSection (sheet);
    // Sections stack in the order they are called; finish hands back the finished image.
    return sheet.finish();
}
} // namespace gallery
