// pen.png: the pictures redrawn in the pen's hand beside the ones they replaced (the files kept in
// tools/gallery/before-pen): the five icons at every size the editor draws them, on a 0.8x, 1x and 1.6x screen, on
// the grounds they sit on; the fill slider's edge marks where they cross a row's title, resting and dragged; the dust
// on the real editor around the knobs' values and the status bar's digits, with the figures --check measures; and
// the save tile's sigil beside the drawer's own sigils. "Before" is the kept file; "after" is what the program embeds.

#include "tools/gallery/GallerySheet.h"

#include "processor/Settings.h"
#include "tools/artwork/Pictures.h"
#include "tools/artwork/RestingText.h"
#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

#include <cmath>

namespace gallery
{
namespace pensheet
{
    constexpr float screens[] = { 0.8f, 1.0f, 1.6f };

    // The fill slider as the door windows' rows lay it out: 26 px high; its frame art is 432 x 72.
    constexpr int sliderWidth = 112, sliderHeight = 26;
    constexpr float frameArtWidth = 432.0f, frameArtHeight = 72.0f;
    constexpr float titleLeft = 22.0f;
    // Where along the title the value is set, so that the edge mark crosses its letters.
    constexpr float edgeIntoTitle = 0.55f;

    // The drawer's sigil square and the art's size at scale 1; the save tile's sigil colours, idle and lit.
    constexpr float sigilSquare = 52.0f, sigilArtSize = 104.0f;
    constexpr juce::uint32 saveSigilIdle = 0x47e3cfa9, saveSigilLit = 0x8ce3cfa9;


    juce::File beforeFolder() { return juce::File (KELVO_GALLERY_BEFORE_PEN_DIR); }

    juce::Image beforeImage (const char* file) { return juce::ImageFileFormat::loadFrom (beforeFolder().getChildFile (file)); }

    BeforeAfter pairOf (const char* file, const char* resource) { return { beforeImage (file), embeddedImage (resource) }; }

    juce::String screenName (float screen) { return formatNumber (screen) + u8text ("\xc3\x97"); }

    //==========================================================================
    void drawIconsSection (Sheet& sheet)
    {
        sheet.section ("icons", u8text ("before | after \xc2\xb7 first line: 12, 16, 24 px and the editor's sizes resting "
                                        "and lit on a 1\xc3\x97 screen; second: the editor's sizes lit on a 0.8\xc3\x97 "
                                        "and a 1.6\xc3\x97 screen"));
        for (const auto& icon : editorIcons())
        {
            const float largest = icon.editorSizes.back();
            const int firstLine = (int) std::ceil (juce::jmax (24.0f, largest)) + 8;
            const int secondLine = (int) std::ceil ((largest + 8.0f) * 1.6f);
            const auto row = namedRow (sheet, firstLine + 6 + secondLine, 14, icon.name, icon.where);
            forEachVersion (sheet, row, pairOf (icon.file, icon.resource), juce::String (icon.name) + " icon",
                            [&] (int, const juce::Image& image, juce::Rectangle<int> column) {
                auto cell = [&] (juce::Point<int> at, float size, float screen, juce::uint32 colour) {
                    const int box = (int) std::ceil (size) + 8;
                    placeRendered (sheet, at, box, box, screen, [&] (juce::Graphics& pg) {
                        fillGround (pg, { 0.0f, 0.0f, (float) box, (float) box }, icon.ground);
                        drawIconAs (pg, image, icon.inButton, { box * 0.5f, box * 0.5f }, size, juce::Colour (colour));
                    });
                    return (int) std::ceil ((float) box * screen) + 3;
                };
                int x = column.getX();
                for (int size : iconReviewSizes)
                    x += cell ({ x, column.getY() }, (float) size, 1.0f, colours::lightCream);
                x += 8;
                for (float size : icon.editorSizes)
                {
                    x += cell ({ x, column.getY() }, size, 1.0f, colours::secondary);
                    x += cell ({ x, column.getY() }, size, 1.0f, colours::lightCream);
                }
                x = column.getX();
                const int y = column.getY() + firstLine + 6;
                for (float screen : { 0.8f, 1.6f })
                {
                    for (float size : icon.editorSizes)
                        x += cell ({ x, y }, size, screen, colours::lightCream);
                    x += 8;
                }
            });
        }
    }

    //==========================================================================
    /** The fill slider's drawing, in its own order, with the given edge image: the fill, the edge mark at the
        value, the frame, the title and the value. */
    void paintSlider (juce::Graphics& g, const CachedUiImage& edge, const juce::String& title, float value,
                      bool dragging)
    {
        const float w = (float) sliderWidth, h = (float) sliderHeight;
        const auto* box = getUiImage (uiA6Box);
        juce::Rectangle<float> track (0.5f, 0.5f, w - 1.0f, h - 1.0f);
        if (box != nullptr && ! box->boxInnerArea.isEmpty())
        {
            const float sx = w / frameArtWidth, sy = h / frameArtHeight;
            const auto inner = box->boxInnerArea.toFloat().expanded (3.0f);
            const auto centre = box->opaqueArea.toFloat().getCentre();
            track = { w * 0.5f + (inner.getX() - centre.x) * sx, h * 0.5f + (inner.getY() - centre.y) * sy,
                      inner.getWidth() * sx, inner.getHeight() * sy };
        }
        g.setColour (palette::cream.withAlpha (juce::jmin (1.0f, (value * 0.1f + 0.05f) * (dragging ? 1.5f : 1.0f))));
        g.fillRect (track.withWidth (track.getWidth() * value));
        if (edge.opaqueArea.getHeight() > 0)
            drawCachedUiImage (g, edge, { track.getX() + track.getWidth() * value, track.getCentreY() }, 0.5f,
                               track.getHeight() / (float) edge.opaqueArea.getHeight(),
                               dragging ? palette::amber : palette::cream);
        drawUiImage (g, uiA6Box, { w * 0.5f, h * 0.5f }, w / frameArtWidth, h / frameArtHeight, palette::lightCream);
        g.setFont (sansFont (11.0f).withExtraKerningFactor (0.08f));
        g.setColour (palette::creamAt (0x9e));
        g.drawText (title, juce::Rectangle<float> (titleLeft, 0.0f, w - titleLeft, h), juce::Justification::centredLeft);
        g.setFont (sansFont (10.0f));
        g.setColour (dragging ? palette::amber : palette::creamAt (0x47));
        g.drawText (juce::String (value, 2), juce::Rectangle<float> (0.0f, 0.0f, w - 8.0f, h), juce::Justification::centredRight);
    }

    /** The value that puts the slider's edge a share of the way into its title. */
    float valueIntoTitle (const juce::String& title)
    {
        const float titleWidth = sansFont (11.0f).withExtraKerningFactor (0.08f).getStringWidthFloat (title);
        const float x = titleLeft + titleWidth * edgeIntoTitle;
        return juce::jlimit (0.0f, 1.0f, (x - 4.0f) / ((float) sliderWidth - 8.0f));
    }

    void drawEdgesSection (Sheet& sheet)
    {
        sheet.section ("edge marks", u8text ("before | after \xc2\xb7 A6-edge-on and A6-edge-drag where the value "
                                             "crosses a row's title, resting and dragged, on a 1\xc3\x97, 0.8\xc3\x97 "
                                             "and 1.6\xc3\x97 screen on the card (drawn in the fill slider's order: fill, "
                                             "edge, frame, title, value)"));
        const BeforeAfter on = pairOf ("A6-edge-on.png", "A6edgeon_png"), drag = pairOf ("A6-edge-drag.png", "A6edgedrag_png");
        for (const char* title : { "time", "feedback", "keys" })
        {
            const float value = valueIntoTitle (title);
            const int firstLine = sliderHeight + 8;
            const int secondLine = (int) std::ceil ((float) (sliderHeight + 8) * 1.6f);
            const auto row = namedRow (sheet, firstLine + 6 + secondLine, 14, juce::String ("\"") + title + "\"",
                                       "at " + juce::String (value, 3));
            for (int version = 0; version < 2; ++version)
            {
                const auto column = versionColumn (row, version);
                const CachedUiImage edges[] = { measureUiImage (uiA6EdgeOn, on.of (version).convertedToFormat (juce::Image::ARGB)),
                                                measureUiImage (uiA6EdgeDrag, drag.of (version).convertedToFormat (juce::Image::ARGB)) };
                auto cell = [&] (juce::Point<int> at, float screen, bool dragging) {
                    const int bw = sliderWidth + 8, bh = sliderHeight + 8;
                    placeRendered (sheet, at, bw, bh, screen, [&] (juce::Graphics& pg) {
                        fillGround (pg, { 0.0f, 0.0f, (float) bw, (float) bh }, colours::card);
                        pg.addTransform (juce::AffineTransform::translation (4.0f, 4.0f));
                        paintSlider (pg, edges[dragging ? 1 : 0], title, value, dragging);
                    });
                    return (int) std::ceil ((float) bw * screen) + 4;
                };
                int x = column.getX();
                for (float screen : { 1.0f, 0.8f })
                    for (bool dragging : { false, true })
                        x += cell ({ x, column.getY() }, screen, dragging);
                x = column.getX();
                for (bool dragging : { false, true })
                    x += cell ({ x, column.getY() + firstLine + 6 }, 1.6f, dragging);
            }
        }
    }

    //==========================================================================
    /** The dust's bytes, before (the kept file) or after (embedded). */
    juce::MemoryBlock dustBytes (int version)
    {
        juce::MemoryBlock bytes;
        if (version == 0)
        {
            beforeFolder().getChildFile ("dust-overlay.jpg").loadFileAsData (bytes);
        }
        else
        {
            int size = 0;
            if (const char* data = findEmbeddedResource ("dustoverlay_jpg", size); data != nullptr && size > 0)
                bytes.append (data, (size_t) size);
        }
        return bytes;
    }

    juce::String dustFigures (const juce::MemoryBlock& bytes)
    {
        const auto dust = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        if (! dust.isValid())
            return "missing";
        const auto f = pictures::measureDust (dust);
        return "brightest luma " + juce::String (f.brightest) + " (lifts the ground " + juce::String (pictures::dustLift (f.brightest), 3)
               + ", the faintest value text " + juce::String (pictures::faintestValueTextLift, 3)
               + u8text (") \xc2\xb7 longest mark ") + juce::String (f.longest * pictures::dustScaleAt1x, 1) + " px at 1x"
               + u8text (" \xc2\xb7 by the resting text: ")
               + (pictures::dustTouchingRestingText (dust).has_value() ? "dust within 3 px" : "none within 3 px");
    }

    void drawDustSection (Sheet& sheet)
    {
        auto& g = sheet.graphics();
        sheet.section ("dust", u8text ("before | after \xc2\xb7 the real editor with each dust-overlay.jpg as its panel "
                                       "draws it: the face's knobs and the status bar at 1\xc3\x97 and 1.6\xc3\x97, "
                                       "and the file's own pixels at the panel's opacity"));
        const juce::MemoryBlock bytes[] = { dustBytes (0), dustBytes (1) };
        juce::Image alpha[2];
        for (int version = 0; version < 2; ++version)
            if (bytes[version].getSize() > 0)
                alpha[version] = loadLumaAlphaImage (bytes[version].getData(), (int) bytes[version].getSize(),
                                                     (float) pictures::dustLumaFactor);
        {
            const auto row = sheet.take (30, 8);
            for (int version = 0; version < 2; ++version)
                drawLabel (g, versionName (version) + ": " + dustFigures (bytes[version]), versionColumn (row, version), colours::label, 10.0f);
        }

        writeSetting (SettingsKeys::introShown, true);
        KelvoProcessor processor;
        KelvoEditor editor (processor);
        settleEditor (editor);
        // Without the on-screen keyboard the status bar lies along the bottom, over the panel.
        editor.keysButton.onClick();
        struct View
        {
            float screen;
            juce::Rectangle<int> crop; // design pixels
            const char* caption;
        };
        const View views[] = {
            { 1.0f, { 665, 150, 460, 300 }, "1x: knobs and piano noise" },
            { 1.0f, { 579, 640, 555, 40 }, "1x: status bar" },
            { 1.6f, { 665, 150, 340, 190 }, "1.6x: knobs" },
            { 1.6f, { 794, 640, 340, 40 }, "1.6x: status bar" },
        };
        for (const auto& view : views)
        {
            const auto shown = (view.crop.toFloat() * view.screen).toNearestInt();
            const auto row = sheet.take (shown.getHeight() + 16, 12);
            for (int version = 0; version < 2; ++version)
            {
                // The panel renders its background once per size, at the editor's size.
                editor.background.dustOverlay = alpha[version];
                editor.setSize (juce::roundToInt ((float) editorWidth * view.screen), juce::roundToInt ((float) editorHeight * view.screen));
                editor.background.resized();
                editor.background.repaint();
                const auto column = versionColumn (row, version);
                drawImageOpaque (g, editor.createComponentSnapshot (shown, true, sheet.scale()),
                                 column.withSize (shown.getWidth(), shown.getHeight()).toFloat());
                drawLabel (g, versionName (version) + ", " + view.caption, column.withTrimmedTop (shown.getHeight() + 2),
                           colours::label, 10.0f);
            }
        }
        editor.keysButton.onClick();
        const auto row = sheet.take (216, 12);
        for (int version = 0; version < 2; ++version)
        {
            const auto area = versionColumn (row, version).withHeight (200).withWidth (540).toFloat();
            fillGround (g, area, 0xff12100e);
            if (alpha[version].isValid())
            {
                g.setOpacity ((float) pictures::dustOpacity);
                g.drawImage (alpha[version].getClippedImage ({ 1500, 1000, 540, 200 }), area,
                             juce::RectanglePlacement::stretchToFit, false);
                g.setOpacity (1.0f);
            }
            drawLabel (g, versionName (version) + u8text (", the file's own pixels (2\xc3\x97) at the panel's 0.2"),
                       versionColumn (row, version).withTrimmedTop (202), colours::label, 10.0f);
        }
    }

    //==========================================================================
    void drawSigilSection (Sheet& sheet)
    {
        auto& g = sheet.graphics();
        sheet.section ("save sigil", u8text ("before | after \xc2\xb7 sigil-tallenna in the drawer's 52 px square, idle "
                                             "and lit, beside three of the drawer's own sigils, on a 0.8\xc3\x97, 1\xc3\x97 "
                                             "and 1.6\xc3\x97 screen"));
        const BeforeAfter save = pairOf ("sigil-tallenna.png", "sigiltallenna_png");
        const char* neighbours[] = { "sigilomat_png", "sigilkelvo_png", "sigilsade_png" };
        const int box = (int) sigilSquare + 8;
        for (float screen : screens)
        {
            const auto row = sheet.take ((int) std::ceil ((float) box * screen), 10);
            for (int version = 0; version < 2; ++version)
            {
                const auto column = versionColumn (row, version);
                placeRendered (sheet, column.getPosition(), box * 5, box, screen, [&] (juce::Graphics& pg) {
                    fillGround (pg, { 0.0f, 0.0f, (float) box * 5.0f, (float) box }, colours::card);
                    auto drawSigil = [&] (const juce::Image& image, int slot, juce::Colour colour) {
                        if (! image.isValid())
                            return;
                        const auto entry = measureUiImage (uiSigilTallenna, image.convertedToFormat (juce::Image::ARGB));
                        const float s = sigilSquare / sigilArtSize;
                        drawCachedUiImage (pg, entry, { (float) box * ((float) slot + 0.5f), (float) box * 0.5f }, s, s, colour);
                    };
                    for (int i = 0; i < 3; ++i)
                        drawSigil (embeddedImage (neighbours[i]), i, palette::lightCream.withAlpha ((juce::uint8) 0x8c));
                    drawSigil (save.of (version), 3, juce::Colour (saveSigilIdle));
                    drawSigil (save.of (version), 4, juce::Colour (saveSigilLit));
                });
                drawLabel (g, versionName (version) + ", " + screenName (screen),
                           { column.getX() + (int) std::ceil ((float) box * 5.0f * screen) + 8, column.getY(), 80, 14 },
                           colours::label, 10.0f);
            }
        }
    }
} // namespace pensheet

juce::Image renderPenSheet (float scale)
{
    using namespace pensheet;
    Sheet sheet ("pen", "the icons, the fill slider's edge marks, the dust and the save sigil before (the files they "
                        "replaced) and after, at the sizes and on the grounds the editor draws them",
                 sheetWidth, scale);
    drawIconsSection (sheet);
    drawEdgesSection (sheet);
    drawSigilSection (sheet);
    drawDustSection (sheet);
    return sheet.finish();
}
} // namespace gallery
