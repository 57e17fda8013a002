// pictures.png: the two pianos, the paper, the dust and the intro's dusk, each beside its previous version (the
// files kept in tools/gallery/previous): at the editor's size (1x), at the artwork's own resolution (2x) and as the
// editor draws them (the blend view in the face, the settings panel's about page, the panel background, the
// splash). Where a fault hides in the dark (grid blocks, gradient bands) the same crops are also shown with their
// levels stretched, and the paper's spectra are plotted with the figures --check measures.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "tools/artwork/Pictures.h"
#include "ui/editor/IntroSplash.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/MicBlendComponent.h"

#include <cmath>

namespace gallery
{
namespace picturessheet
{
    /** One of two columns of the content width. */
    constexpr int column = 560;
    /** The blend view in the face: its size and position in the editor, and the face's piano target in it. */
    constexpr int viewWidth = 626, viewHeight = 272;
    // Top-left of the blend view in editor coordinates; drawViewOnPanel crops the panel background
    // here so that each view sits on the same patch of ground it has in the editor.
    const juce::Point<int> viewOrigin (32, 111);
    // Passed to setPianoTarget in view-local coordinates: it spans x 16..576 and y 21..257, inside
    // the 626 × 272 view.
    const juce::Rectangle<int> pianoTarget (16, 21, 560, 236);
    /** The settings panel's about page draws the side view at most this high. */
    constexpr float aboutPianoHeight = 110.0f;
    /** How far the crops' levels are stretched about their mean to show what hides in the dark. */
    constexpr float levelStretch = 6.0f;
    /** The panel's ground, under the textures. */
    constexpr juce::uint32 panelBase = 0xff12100e;
    /** The splash's ground colour under its picture. */
    constexpr juce::uint32 splashGround = 0xff2a1f24;
    /** The splash covers the editor: the dusk (3 : 2) is drawn 1134 x 756, its top and bottom cut. */
    constexpr int duskShownHeight = 756;
    /** The microphone view's marker points on a piano without the cache's layout (fractions of the ink). */
    const juce::Point<float> markerFractions[] = { { 0.075f, 0.56f }, { 0.61f, 0.325f }, { 0.985f, 0.48f } };

    // Resolves a name in the directory given by KELVO_GALLERY_PICTURES_PREVIOUS without checking
    // that the file exists; the loaders below turn a missing file into an invalid or empty image.
    juce::File previousFile (const char* name)
    {
        return juce::File (KELVO_GALLERY_PICTURES_PREVIOUS).getChildFile (name);
    }

    // loadFrom gives an invalid Image when the file is absent or can't be decoded, so callers test
    // isValid before drawing.
    juce::Image previousImage (const char* name) { return juce::ImageFileFormat::loadFrom (previousFile (name)); }

    juce::Image embeddedImage (const char* resource)
    {
        // findEmbeddedResource writes the resource's byte count into size; a null pointer or a
        // zero size gives an invalid Image rather than a decode of nothing.
        int size = 0;
        const char* data = findEmbeddedResource (resource, size);
        return data != nullptr && size > 0 ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
    }

    // Reads the whole file and hands the bytes and the factor to loadLumaAlphaImage; a failed read
    // returns an empty image, which panelWith and textureAtOwnSize both tolerate.
    juce::Image previousLumaAlpha (const char* name, float factor)
    {
        juce::MemoryBlock bytes;
        if (! previousFile (name).loadFileAsData (bytes))
            return {};
        return loadLumaAlphaImage (bytes.getData(), (int) bytes.getSize(), factor);
    }

    // Same as previousLumaAlpha but from the embedded bytes; loadLumaAlphaImage takes an int size
    // here, so no cast to size_t is needed.
    juce::Image embeddedLumaAlpha (const char* resource, float factor)
    {
        int size = 0;
        const char* data = findEmbeddedResource (resource, size);
        return data != nullptr && size > 0 ? loadLumaAlphaImage (data, size, factor) : juce::Image();
    }

    /** The pair of a row: the previous version (0) and the new one (1). */
    struct Pair
    {
        // Either side may be invalid when its file or resource is missing; every drawing path
        // checks or tolerates that.
        juce::Image before, after;
        // Index 0 is before and any other value after, so the grid callbacks can pass their cell
        // index straight in.
        const juce::Image& operator[] (int i) const { return i == 0 ? before : after; }
    };

    // Caption titles, keyed the same way as Pair.
    const char* sideName (int i) { return i == 0 ? "before" : "after"; }

    /** Two cells side by side, before | after, each drawn by the callback into its drawing area. */
    void beforeAfter (Sheet& sheet, int height, const std::function<void (int, juce::Rectangle<int>)>& draw,
                      const std::function<juce::String (int)>& detail)
    {
        // Two cells in two columns, one column width each; each cell is 30 taller than the drawing
        // height asked for, and cellDrawingArea and drawCaption share that cell.
        sheet.grid (2, 2, column, height + 30, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            draw (i, area);
            drawCaption (sheet.graphics(), cell, sideName (i), detail (i));
        });
    }

    /** One cell per row across the content width (before, then after). */
    void stacked (Sheet& sheet, int width, int height, const std::function<void (int, juce::Rectangle<int>)>& draw,
                  const std::function<juce::String (int)>& detail)
    {
        // One column, so the before cell sits above the after cell at the full width given.
        sheet.grid (2, 1, width, height + 30, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            draw (i, area);
            drawCaption (sheet.graphics(), cell, sideName (i), detail (i));
        });
    }

    // A one-pixel outline in the line colour, used to show the exact bounds of a drawn picture.
    void frame (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);
    }

    /** An ink image (white on transparent) shrunk to the factor of its size and drawn as a mask in the colour. */
    void drawInk (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour,
                  float sheetScale)
    {
        // A missing picture leaves its cell with only its ground and frame.
        if (! image.isValid())
            return;
        // Downscales to the device pixels the area covers, so the final draw barely resamples: a
        // 1120 × 472 area at sheet scale 2 asks for 2240 × 944. The minimum of 1 keeps a tiny area
        // from asking for a zero-sized image.
        const auto shrunk = downscaleImage (image, std::max (1, juce::roundToInt (area.getWidth() * sheetScale)),
                                            std::max (1, juce::roundToInt (area.getHeight() * sheetScale)));
        g.setColour (colour);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The final true fills the image's alpha with the current brush, so white ink comes out in
        // the chosen colour.
        g.drawImage (shrunk, area, juce::RectanglePlacement::stretchToFit, true);
    }

    /** A copy whose colour levels are stretched about their mean, so that faint structure shows. */
    juce::Image stretched (const juce::Image& source, float factor)
    {
        // A copy: the source may share its pixels with a picture shown elsewhere on the sheet.
        auto image = source.convertedToFormat (juce::Image::RGB).createCopy();
        // A read-write view of the copy; both passes below go through it.
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        // Per-channel totals for the mean; double keeps the sum exact for large crops.
        double sum[3] = {};
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                sum[0] += c.getRed(), sum[1] += c.getGreen(), sum[2] += c.getBlue();
            }
        // At least 1, so an empty image doesn't divide by zero.
        const double n = std::max (1, image.getWidth() * image.getHeight());
        const float mean[3] = { (float) (sum[0] / n), (float) (sum[1] / n), (float) (sum[2] / n) };
        // Pushes channel value v away from that channel's mean by the factor and clamps it to
        // 0..255. With mean 20 and factor 6, a value of 24 becomes 44, and 10 becomes −40, clamped
        // to 0.
        auto s = [&] (int v, int k) {
            return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (mean[k] + ((float) v - mean[k]) * factor));
        };
        // The second pass rewrites the copy in place, using the means from the first pass.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                data.setPixelColour (x, y, juce::Colour (s (c.getRed(), 0), s (c.getGreen(), 1), s (c.getBlue(), 2)));
            }
        return image;
    }

    /** The panel background at the editor's size with the given textures (a null one is left out), as the
        editor renders it. */
    juce::Image panelWith (const juce::Image& paper, const juce::Image& dust, float sheetScale)
    {
        // The textures are set before sizing. A null texture is passed through as is, which is how
        // the paper and dust are shown alone.
        PanelBackground panel;
        panel.paperTexture = paper;
        panel.dustOverlay = dust;
        panel.setSize (editorWidth, editorHeight);
        // The snapshot is taken at the sheet's scale, so its pixels match the sheet's device
        // pixels and crop() can cut it in design units.
        return panel.createComponentSnapshot (panel.getLocalBounds(), true, sheetScale);
    }

    /** A texture at its own pixels, turned to alpha, laid at the panel's opacity over the panel's ground. */
    juce::Image textureAtOwnSize (const juce::Image& lumaAlpha, juce::Rectangle<int> region, float opacity)
    {
        // The output is sized in the texture's own pixels, not scaled by the sheet, so its file
        // pixels show unresampled; it is cleared before anything is drawn.
        juce::Image out (juce::Image::RGB, region.getWidth(), region.getHeight(), true);
        juce::Graphics g (out);
        // The panel's ground goes first, so the texture blends over it as it does on the panel.
        g.fillAll (juce::Colour (panelBase));
        // Without a texture, only the ground is returned.
        if (lumaAlpha.isValid())
        {
            g.setOpacity (opacity);
            // The region is clipped from the texture's own pixels and drawn at the origin under
            // the opacity set just above.
            g.drawImageAt (lumaAlpha.getClippedImage (region), 0, 0);
        }
        return out;
    }

    /** The dusk as the splash shows it, settled: its ground colour, then the picture covering the editor. */
    juce::Image duskAsShown (const juce::Image& dusk, float sheetScale)
    {
        // Sized to the editor in device pixels at the sheet's scale.
        juce::Image out (juce::Image::RGB, juce::roundToInt (editorWidth * sheetScale),
                         juce::roundToInt (editorHeight * sheetScale), true);
        juce::Graphics g (out);
        g.fillAll (juce::Colour (splashGround));
        if (dusk.isValid())
        {
            // The dusk is scaled to the full width and 756 design units tall, then centred
            // vertically. For an editor 680 high, as the captions give it, the offset is (680 −
            // 756) / 2 = −38, so 38 rows are cut off the top and the bottom.
            const auto shown = downscaleImage (dusk, out.getWidth(), juce::roundToInt (duskShownHeight * sheetScale));
            g.drawImageAt (shown, 0, (out.getHeight() - shown.getHeight()) / 2);
        }
        return out;
    }

    // Scales a design-unit region to device pixels and rounds it: (300, 180, 560, 340) at scale 2
    // becomes (600, 360, 1120, 680).
    juce::Image crop (const juce::Image& image, juce::Rectangle<int> designRegion, float sheetScale)
    {
        return image.getClippedImage ((designRegion.toFloat() * sheetScale).toNearestInt());
    }

    // Reports the longest flat band found by pictures::longestFlatBand, in rows and as a share of
    // the height: 30 rows in a 680-row image reads 4.41 %.
    juce::String bandText (const juce::Image& image)
    {
        if (! image.isValid())
            return "missing";
        // An invalid image has been turned into "missing" above, so the band search always gets a
        // real picture.
        const auto band = pictures::longestFlatBand (image);
        return "longest flat band " + juce::String (band.rows) + " rows, "
               + juce::String (100.0 * band.rows / image.getHeight(), 2) + " % of the height";
    }

    //==============================================================================

    std::unique_ptr<MicBlendComponent> faceView (juce::AudioProcessorValueTreeState& state, const juce::Image& piano,
                                                 bool fromUiCache)
    {
        // fromUiCache is passed through. The top-down section passes false to show the view
        // without the interface-cache piano.
        auto view = std::make_unique<MicBlendComponent> (state, piano, fromUiCache);
        view->setSize (viewWidth, viewHeight);
        view->setFaceMode();
        view->setPianoTarget (pianoTarget);
        // Each microphone's dominant glow is advanced 200 ms past its start, so the still shows it
        // that far into its animation rather than at its first frame.
        for (int i = 0; i < MicBlendComponent::numMics; ++i)
        {
            auto& glow = view->getDominantGlow (i);
            glow.advance (glow.startTimeMs + 200);
        }
        return view;
    }

    /** The view painted over the panel background where the face puts it, at a factor, with a reveal progress. */
    void drawViewOnPanel (juce::Graphics& g, MicBlendComponent& view, const juce::Image& panel,
                          juce::Rectangle<int> area, float sheetScale, float factor, const float* reveal)
    {
        // The view's place is its own size times the factor, anchored at the area's top-left; 0.85
        // gives 532 × 231.2.
        const juce::Rectangle<float> place ((float) area.getX(), (float) area.getY(), viewWidth * factor, viewHeight * factor);
        // The panel patch under the view in the editor, drawn opaque first as the view's ground.
        drawImageOpaque (g, crop (panel, { viewOrigin.x, viewOrigin.y, viewWidth, viewHeight }, sheetScale), place);
        // The reveal value is set only around this snapshot and cleared right after, since it
        // points at the caller's local variable; null is passed for the fully drawn views.
        revealProgressSource = reveal;
        // Rendered at sheetScale × factor, so a shrunk view is painted at its shrunk pixel size
        // instead of being resampled afterwards.
        const auto snapshot = view.createComponentSnapshot (view.getLocalBounds(), true, sheetScale * factor);
        revealProgressSource = nullptr;
        // Opacity is reset so the snapshot isn't drawn at whatever opacity the graphics context
        // was left with.
        g.setOpacity (1.0f);
        g.drawImage (snapshot, place);
        frame (g, place.toNearestInt());
    }

    void sideViewSection (Sheet& sheet, const juce::Image& panel)
    {
        auto& g = sheet.graphics();
        // Before comes from the previous directory and after from the embedded resource; either
        // may be invalid.
        const Pair piano { previousImage ("F1-piano.png"), embeddedImage ("F1piano_png") };
        // Supplies the parameter state that each MicBlendComponent is built on.
        ParameterHost host;

        sheet.section ("the piano from the side",
                       u8text ("F1-piano.png 1120 \xc3\x97 472 \xc2\xb7 the face's microphone view, 1\xc3\x97"));
        // The cells are as wide as the view, so it is shown at 1×.
        stacked (sheet, viewWidth, viewHeight, [&] (int i, juce::Rectangle<int> area) {
            auto view = faceView (host.parameters, piano[i], true);
            drawViewOnPanel (g, *view, panel, area, sheet.scale(), 1.0f, nullptr);
        }, [] (int i) {
            return juce::String (i == 0 ? "monoline ink strokes with beads; the case a bench with a lid"
                                        : "one smooth pen; the case and legs toned; desk, lid edge, lyre, pedals, brass feet")
                   + u8text (" \xc2\xb7 glyphs and casters as the view draws them");
        });

        sheet.section (u8text ("at 2\xc3\x97"), "the artwork's own pixels, tinted light cream on the window ground");
        stacked (sheet, 1120, 472, [&] (int i, juce::Rectangle<int> area) {
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (area);
            // The ink is drawn at its own 1120 × 472 from the area's top-left, and the frame below
            // marks the same bounds.
            drawInk (g, piano[i], area.toFloat().withSize (1120.0f, 472.0f), juce::Colour (colours::lightCream), sheet.scale());
            frame (g, area.withSize (1120, 472));
        }, [] (int) { return u8text ("1120 \xc3\x97 472 at 1:1"); });

        sheet.section ("while the face comes in", "the pen-traced reveal part way: the strokes follow the drawing");
        // The two reveal points shown, each for both sides.
        const float progress[] = { 0.45f, 0.8f };
        // Four cells in two columns: n % 2 picks the side and n / 2 the progress, so n = 3 is
        // after at 0.8. The cell height is round(272 × 0.85) = 231 plus 30.
        sheet.grid (4, 2, column, juce::roundToInt (viewHeight * 0.85f) + 30, [&] (int n, juce::Rectangle<int> cell) {
            const int i = n % 2;
            const float o = progress[n / 2];
            // Maps the piano progress o onto the reveal value: o = 0.45 gives 0.4045 and o = 0.8
            // gives 0.688. Its address is what drawViewOnPanel exposes during the snapshot.
            const float r = 0.04f + 0.81f * o;
            auto view = faceView (host.parameters, piano[i], true);
            drawViewOnPanel (g, *view, panel, cellDrawingArea (cell), sheet.scale(), 0.85f, &r);
            drawCaption (g, cell, sideName (i), u8text ("piano progress o = ") + formatNumber (o) + u8text (" \xc2\xb7 0.85\xc3\x97"));
        });

        sheet.section ("in the settings panel", u8text ("the about page draws it 110 px high in light cream on the card"));
        // A 140-high drawing area holds the 110-high piano with room above and below.
        beforeAfter (sheet, 140, [&] (int i, juce::Rectangle<int> area) {
            g.setColour (juce::Colour (colours::card));
            g.fillRect (area);
            // 110 / 472 ≈ 0.233, so the 1120-wide artwork becomes about 261 wide, the size the
            // caption gives.
            const float scale = aboutPianoHeight / 472.0f;
            const auto box = juce::Rectangle<float> (1120.0f * scale, aboutPianoHeight).withCentre (area.toFloat().getCentre());
            drawInk (g, piano[i], box, juce::Colour (colours::lightCream), sheet.scale());
        }, [] (int) { return u8text ("261 \xc3\x97 110"); });
    }

    void topDownSection (Sheet& sheet, const juce::Image& panel)
    {
        auto& g = sheet.graphics();
        const Pair piano { previousImage ("piano-top-down.png"), embeddedImage ("pianotopdown_png") };
        ParameterHost host;

        sheet.section ("the piano from above", u8text ("piano-top-down.png 1000 \xc3\x97 800 \xc2\xb7 1\xc3\x97, with the "
                                                       "microphone view's marker points on its ink"));
        beforeAfter (sheet, 400, [&] (int i, juce::Rectangle<int> area) {
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (area);
            const auto box = juce::Rectangle<float> (500.0f, 400.0f).withCentre (area.toFloat().getCentre());
            drawInk (g, piano[i], box, juce::Colour (colours::lightCream), sheet.scale());
            // The ink's bounds as fractions of the image, mapped onto the drawn box so that the
            // frame and markers land on the ink, not on the image's transparent margins.
            const auto ink = MicBlendComponent::measureOpaqueFraction (piano[i]);
            const juce::Rectangle<float> inkArea (box.getX() + ink.getX() * box.getWidth(), box.getY() + ink.getY() * box.getHeight(),
                                                  ink.getWidth() * box.getWidth(), ink.getHeight() * box.getHeight());
            g.setColour (juce::Colour (colours::line));
            g.drawRect (inkArea, 1.0f);
            const char* names[] = { "close", "overhead", "room" };
            // markerFractions is in the same order as names: close, overhead, room.
            for (int m = 0; m < 3; ++m)
            {
                // Each marker is placed by its fraction of the ink box, e.g. close at 7.5 % across
                // and 56 % down.
                const auto p = inkArea.getRelativePoint (markerFractions[m].x, markerFractions[m].y);
                g.setColour (juce::Colour (colours::amber));
                g.drawEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (p), 1.5f);
                // Each label is centred 16 units below its ring.
                drawLabel (g, names[m], juce::Rectangle<int> (70, 14).withCentre ((p + juce::Point<float> (0.0f, 16.0f)).toInt()),
                           colours::amber, 10.0f, juce::Justification::centred);
            }
            frame (g, area);
        }, [] (int) { return "500 x 400; the frame is the ink's box, the rings the marker points"; });

        sheet.section (u8text ("at 2\xc3\x97"), "the keyboard's end at the artwork's own pixels");
        beforeAfter (sheet, 400, [&] (int i, juce::Rectangle<int> area) {
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (area);
            if (piano[i].isValid())
            {
                g.setColour (juce::Colour (colours::lightCream));
                // A 560 × 400 clip of the artwork's pixels drawn at exactly that size, i.e. one
                // pixel per design unit, tinted through the alpha mask.
                g.drawImage (piano[i].getClippedImage ({ 20, 60, 560, 400 }), area.toFloat().withSize (560.0f, 400.0f),
                             juce::RectanglePlacement::stretchToFit, true);
            }
            frame (g, area);
        }, [] (int) { return "pixels 20..580 x 60..460 at 1:1"; });

        sheet.section ("in the face without the side view", "the view falls back to this picture; glyphs as placed for it");
        stacked (sheet, viewWidth, viewHeight, [&] (int i, juce::Rectangle<int> area) {
            // false makes the view use this top-down picture instead of the interface-cache side
            // view.
            auto view = faceView (host.parameters, piano[i], false);
            drawViewOnPanel (g, *view, panel, area, sheet.scale(), 1.0f, nullptr);
        }, [] (int) { return juce::String ("the blend view in face mode with no interface-cache piano"); });
    }

    // Plots both spectra on log-log axes over the same bins. Each spectrum needs at least as many
    // entries as after and more than nine, since bins 8 to after.size() − 1 are read from both.
    void plotSpectra (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<double>& before,
                      const std::vector<double>& after)
    {
        g.setColour (juce::Colour (colours::card));
        g.fillRect (area);
        frame (g, area);
        const auto plot = area.toFloat().reduced (10.0f, 12.0f);
        // Recovers the number of steps from the bin count, assuming N / 2 + 1 bins: 65 bins give
        // 128.
        const int length = (int) (after.size() - 1) * 2;
        const int first = 8, last = (int) after.size() - 1;
        // Places bins logarithmically from bin 8 at the left to the last bin at the right. With a
        // last bin of 64, bin 16 lies log 2 / log 8 = 1/3 of the way across.
        auto xOf = [&] (int bin) {
            return plot.getX() + plot.getWidth() * (float) (std::log ((double) bin / first) / std::log ((double) last / first));
        };
        // The range covers positive powers only, so log10 is defined for lo and hi.
        double lo = 1e300, hi = 0.0;
        for (const auto* s : { &before, &after })
            for (int k = first; k <= last; ++k)
                if ((*s)[(size_t) k] > 0.0)
                    lo = std::min (lo, (*s)[(size_t) k]), hi = std::max (hi, (*s)[(size_t) k]);
        // With no positive power, or a flat spectrum, only the card and frame are drawn.
        if (hi <= 0.0 || lo >= hi)
            return;
        auto yOf = [&] (double p) {
            // Values below lo, including zeros, are clamped to lo and so sit on the bottom edge.
            const double t = (std::log10 (std::max (p, lo)) - std::log10 (lo)) / (std::log10 (hi) - std::log10 (lo));
            return plot.getBottom() - plot.getHeight() * (float) t;
        };
        // Marks periods of 8 px and its second and third harmonics at bin length / period: for 128
        // steps that is bins 16, 32 and 48.
        for (double period : { 8.0, 4.0, 8.0 / 3.0 })
        {
            const float x = xOf ((int) std::lround (length / period));
            g.setColour (juce::Colour (colours::line));
            g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
            drawLabel (g, formatNumber ((float) period) + " px", { juce::roundToInt (x) + 3, (int) plot.getY(), 60, 12 },
                       colours::frame, 9.0f);
        }
        // The curves' colours match the before and after labels drawn at the end.
        const juce::uint32 tint[] = { colours::secondary, colours::amber };
        int i = 0;
        for (const auto* s : { &before, &after })
        {
            juce::Path curve;
            for (int k = first; k <= last; ++k)
            {
                const juce::Point<float> p (xOf (k), yOf ((*s)[(size_t) k]));
                if (k == first)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
            }
            // i steps with the loop, so before takes the first tint and after the second.
            g.setColour (juce::Colour (tint[i++]));
            g.strokePath (curve, juce::PathStrokeType (1.0f));
        }
        drawLabel (g, "before", { (int) plot.getX() + 4, (int) plot.getBottom() - 26, 56, 12 }, colours::secondary, 10.0f);
        drawLabel (g, "after", { (int) plot.getX() + 4, (int) plot.getBottom() - 13, 56, 12 }, colours::amber, 10.0f);
    }

    // The block figure is the largest peak ratio at the same three periods the plot marks; the
    // strongest peak is reported separately, with its own ratio and period.
    juce::String peakText (const std::vector<double>& spectrum)
    {
        double blocks = 0.0;
        for (double period : { 8.0, 4.0, 8.0 / 3.0 })
            blocks = std::max (blocks, pictures::spectralPeakRatio (spectrum, period));
        const auto peak = pictures::strongestSpectralPeak (spectrum);
        return "8 px blocks " + juce::String (blocks, 2) + u8text (" \xc2\xb7 strongest peak ") + juce::String (peak.ratio, 2)
               + " at " + juce::String (peak.period, 1) + " px";
    }

    void surfacesSection (Sheet& sheet)
    {
        auto& g = sheet.graphics();
        const float s = sheet.scale();
        // Loaded as alpha with factors of 3.5 for paper and 2.0 for dust, passed straight to
        // loadLumaAlphaImage.
        const Pair paperAlpha { previousLumaAlpha ("paper-texture.jpg", 3.5f), embeddedLumaAlpha ("papertexture_jpg", 3.5f) };
        const Pair dustAlpha { previousLumaAlpha ("dust-overlay.jpg", 2.0f), embeddedLumaAlpha ("dustoverlay_jpg", 2.0f) };
        // Panels with paper only, so the paper's own pattern can be judged without dust.
        const Pair paperPanel { panelWith (paperAlpha.before, {}, s), panelWith (paperAlpha.after, {}, s) };
        // The crop region in design units; crop() scales it to each panel snapshot's pixels.
        const juce::Rectangle<int> cropRegion (300, 180, column, 340);

        sheet.section ("paper", u8text ("paper-texture.jpg 4240 \xc3\x97 2828 \xc2\xb7 alone on the panel's ground at 0.32, 1\xc3\x97"));
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, crop (paperPanel[i], cropRegion, s), area.toFloat());
        }, [] (int) { return "as the panel draws it (glow, shade and vignette included, no dust)"; });
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, stretched (crop (paperPanel[i], cropRegion, s), levelStretch), area.toFloat());
        }, [] (int i) { return u8text ("the same, levels stretched \xc3\x97 6") + (i == 0 ? ": square cells and smooth arcs" : ": no cells, bent fibres"); });
        // A region in the texture file's own pixels for the 2× rows, taken from further into the
        // image than the panel crop.
        const juce::Rectangle<int> ownRegion (1500, 1000, column, 340);
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, stretched (textureAtOwnSize (paperAlpha[i], ownRegion, 0.32f), levelStretch), area.toFloat());
        }, [] (int) { return u8text ("2\xc3\x97: the file's own pixels, levels stretched \xc3\x97 6"); });

        const Pair paperFile { previousImage ("paper-texture.jpg"), embeddedImage ("papertexture_jpg") };
        // Indexed [side][direction]: direction 0 passes true to stepSpectrum and is captioned as
        // the steps across.
        std::vector<double> spectra[2][2];
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 2; ++d)
                spectra[i][d] = pictures::stepSpectrum (paperFile[i], d == 0);
        // Here the cell index is the direction, and each plot overlays both sides.
        sheet.grid (2, 2, column, 200 + 30, [&] (int d, juce::Rectangle<int> cell) {
            plotSpectra (g, cellDrawingArea (cell), spectra[0][d], spectra[1][d]);
            drawCaption (g, cell, d == 0 ? "spectrum of the steps across (log power against period, 128 to 2 px)" : "spectrum of the steps down",
                         "before: " + peakText (spectra[0][d]) + u8text (" \xc2\xb7 after: ") + peakText (spectra[1][d]));
        });

        // Panels with dust only, the counterpart of paperPanel.
        const Pair dustPanel { panelWith ({}, dustAlpha.before, s), panelWith ({}, dustAlpha.after, s) };
        sheet.section ("dust", u8text ("dust-overlay.jpg 3495 \xc3\x97 2533 \xc2\xb7 alone on the panel's ground at 0.2, 1\xc3\x97"));
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, crop (dustPanel[i], cropRegion, s), area.toFloat());
        }, [] (int i) { return juce::String (i == 0 ? "specks under a pixel: they melt into the ground" : "specks and a few short fibres, none brighter than the faintest value text"); });
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, textureAtOwnSize (dustAlpha[i], ownRegion, 0.2f), area.toFloat());
        }, [] (int) { return u8text ("2\xc3\x97: the file's own pixels"); });

        sheet.section ("the panel", "paper and dust together, as the editor's background draws them");
        // Both textures together, per side.
        const Pair panel { panelWith (paperAlpha.before, dustAlpha.before, s), panelWith (paperAlpha.after, dustAlpha.after, s) };
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            // The whole panel squeezed into a 560-wide, 336-high area: about half of the 1134 ×
            // 680 editor size the captions give.
            drawImageOpaque (g, panel[i], area.toFloat().withHeight (336.0f));
        }, [] (int) { return u8text ("1134 \xc3\x97 680 shown at half size"); });
        {
            // The editor's own PanelBackground with nothing assigned to its textures, labelled as
            // the after version in the editor.
            PanelBackground real;
            real.setSize (editorWidth, editorHeight);
            // Reserves a row tall enough for the editor-sized picture plus 20 units for its label.
            const auto row = sheet.take (editorHeight + 20, 16);
            drawImageOpaque (g, real.createComponentSnapshot (real.getLocalBounds(), true, s),
                             row.withHeight (editorHeight).toFloat());
            drawLabel (g, u8text ("after, in the editor: PanelBackground at 1134 \xc3\x97 680, 1\xc3\x97"),
                       row.withTrimmedTop (editorHeight + 2), colours::label, 11.0f);
        }
    }

    void duskSection (Sheet& sheet)
    {
        auto& g = sheet.graphics();
        const float s = sheet.scale();
        // The dusk files themselves, used for the band figures and the 2× crop.
        const Pair file { previousImage ("intro-background.jpg"), embeddedImage ("introbackground_jpg") };
        // Each side as the settled splash shows it, at the sheet's scale.
        const Pair shown { duskAsShown (file.before, s), duskAsShown (file.after, s) };

        sheet.section ("the dusk", u8text ("intro-background.jpg 4096 \xc3\x97 2730 \xc2\xb7 as the settled splash covers "
                                           "the editor, shown at half size"));
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, shown[i], area.toFloat().withHeight (336.0f));
        }, [&] (int i) { return "file: " + bandText (file[i]); });

        // The sky is the top-left crop; the ground crop runs from x 574 to 1134 and y 340 to 680,
        // the bottom-right corner of the editor at the size the captions give.
        const juce::Rectangle<int> sky (0, 0, column, 340), ground (574, 340, column, 340);
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, stretched (crop (shown[i], sky, s), levelStretch), area.toFloat());
        }, [&] (int i) { return u8text ("1\xc3\x97 sky, levels \xc3\x97 6 \xc2\xb7 at the editor's size: ")
                                + bandText (shown[i]); });
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            drawImageOpaque (g, stretched (crop (shown[i], ground, s), levelStretch), area.toFloat());
        }, [] (int) { return u8text ("1\xc3\x97 ground, levels \xc3\x97 6"); });
        beforeAfter (sheet, 340, [&] (int i, juce::Rectangle<int> area) {
            if (file[i].isValid())
                drawImageOpaque (g, stretched (file[i].getClippedImage ({ 200, 2100, column, 340 }), levelStretch), area.toFloat());
        }, [] (int) { return u8text ("2\xc3\x97: the file's own pixels in the ground, levels \xc3\x97 6"); });

        // The real splash, settled, with the embedded picture.
        {
            // A controllable clock: the lambda reads now by reference, so raising now moves the
            // splash's time.
            juce::uint32 now = 50000;
            IntroSplash splash ([&now] { return now; });
            splash.setSize (editorWidth, editorHeight);
            // A one-pixel snapshot runs the first paint at time 50000, before the clock is
            // advanced.
            splash.createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f); // its first frame starts the course
            // Moves the clock 2600 ms past that first frame, the settled moment the caption names.
            now += 2600;
            const auto row = sheet.take (editorHeight + 20, 16);
            drawImageOpaque (g, splash.createComponentSnapshot (splash.getLocalBounds(), true, s),
                             row.withHeight (editorHeight).toFloat());
            drawLabel (g, u8text ("after, in the editor: the intro splash settled at 2600 ms, 1134 \xc3\x97 680, 1\xc3\x97"),
                       row.withTrimmedTop (editorHeight + 2), colours::label, 11.0f);
        }
    }
} // namespace picturessheet

// Draws the pictures sheet at the given scale. One panel snapshot is shared by both piano sections
// as the ground behind the blend views, while the surface and dusk sections build their own
// images.
juce::Image renderPicturesSheet (float scale)
{
    using namespace picturessheet;
    Sheet sheet ("pictures", "the pianos, paper, dust and dusk beside their previous versions (left or above: before)",
                 sheetWidth, scale, 10600);
    PanelBackground ground;
    ground.setSize (editorWidth, editorHeight);
    // Taken at the sheet's scale, so drawViewOnPanel can crop it in design units.
    const auto panel = ground.createComponentSnapshot (ground.getLocalBounds(), true, scale);
    sideViewSection (sheet, panel);
    topDownSection (sheet, panel);
    surfacesSection (sheet);
    duskSection (sheet);
    // Returns the finished sheet image.
    return sheet.finish();
}
} // namespace gallery
