// surfaces.png: the panel background at the editor's size, frosted backdrops over it, dust, film grain, icons.

#include "tools/gallery/GallerySheet.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Typefaces.h"

#include <vector>

namespace gallery
{
namespace
{
    // The frost tints the editor uses: door windows and the sigil drawer, and the settings panel.
    constexpr float doorTint = 0.62f;
    constexpr float settingsTint = 0.78f;
    // The film grain is white at alpha 7: too faint to judge on a sheet, so one frame is also shown this much
    // stronger.
    constexpr int grainBoost = 30;

    /** Something for the frost to blur: large type, ink lines and rules where the face has its controls. */
    class FaceSketch : public juce::Component
    {
    public:
        // Draws at fixed coordinates that assume the component fills the editor's 1134 by 680
        // area, so the frost has type, knob arcs and rules to blur under each card.
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (colours::lightCream));
            g.setFont (serifBoldFont (44.0f));
            g.drawText ("kelvo", 60, 40, 400, 60, juce::Justification::centredLeft, false);
            g.setFont (serifFont (22.0f));
            g.setColour (juce::Colour (colours::label));
            g.drawText ("hiljaa", 62, 100, 300, 30, juce::Justification::centredLeft, false);
            InkStyle style;
            for (int i = 0; i < 4; ++i)
            {
                const juce::Point<float> centre (200.0f + (float) i * 240.0f, 330.0f);
                {
                    // The clip lives in this inner block so it ends before the name is drawn: the
                    // square spans y 270 to 390, and the name starts at y 390, just outside it.
                    const ScopedClip clip (g, juce::Rectangle<int> (120, 120).withCentre (centre.toInt()));
                    g.setColour (juce::Colour (colours::secondary));
                    drawInkArc (g, centre, 44.0f, -2.356f, 2.356f, 301 + i, style);
                    g.setColour (juce::Colour (colours::amber));
                    drawInkArc (g, centre, 44.0f, -2.356f, -2.356f + 1.2f * (float) (i + 1), 401 + i, style);
                }
                g.setFont (sansFont (11.0f).withExtraKerningFactor (0.08f));
                g.setColour (juce::Colour (colours::label));
                // Four names for the four loop passes; the index i never goes past 3.
                const char* names[] = { "tone", "dynamics", "space", "tune" };
                g.drawText (names[i], (int) centre.x - 60, 390, 120, 18, juce::Justification::centredTop, false);
            }
            for (int i = 0; i < 8; ++i)
            {
                const ScopedClip clip (g, { 40, 470 + i * 22, 1054, 20 });
                g.setColour (juce::Colour (colours::resting));
                drawInkLine (g, { 60.0f, 480.0f + (float) i * 22.0f }, { 1074.0f, 480.0f + (float) i * 22.0f },
                             501 + i, style);
            }
        }
    };

    // Paints one overlay card onto the sheet: the frosted image made from the card, an inset ink
    // box, the title, and a line giving the image's size; if no image comes back, a marked empty
    // cell takes its place.
    void drawFrostedCard (juce::Graphics& g, juce::Component& card, float tint, int seed, const juce::String& title,
                          juce::Point<int> sheetOrigin)
    {
        // The card's bounds are relative to the content component; adding the sheet position of
        // the content snapshot puts it over the same spot, so the door card at (540, 70) lands 540
        // right and 70 down from that area's corner.
        const auto bounds = card.getBounds() + sheetOrigin;
        const auto frosted = drawFrostedBackdrop (&card, tint, seed);
        // An invalid image means nothing was produced; the cell is filled with the ground colour
        // and marked, and nothing else is drawn.
        if (! frosted.isValid())
        {
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (bounds);
            drawMissingCell (g, bounds, "drawFrostedBackdrop gave no image");
            return;
        }
        drawImageOpaque (g, frosted, bounds.toFloat());
        // Everything after this point is clipped to the card, so the ink box and labels cannot
        // spill onto the snapshot around it.
        const ScopedClip clip (g, bounds);
        g.setColour (juce::Colour (colours::frame));
        InkStyle style;
        style.width = 1.2f;
        drawInkBox (g, bounds.toFloat().reduced (12.0f), seed, style);
        drawLabel (g, title, bounds.reduced (28, 24).removeFromTop (18), colours::lightCream, 12.5f);
        // Reports the frosted image's own pixel width and height, not the card's bounds.
        drawLabel (g, u8text ("a ") + juce::String (frosted.getWidth()) + u8text (" \xc3\x97 ")
                          + juce::String (frosted.getHeight()) + " frosted image: blurred snapshot, tint, paper, dust",
                   bounds.reduced (28, 24).withTrimmedTop (20).removeFromTop (16), colours::secondary, 10.0f);
    }

    // Returns a copy in which every pixel becomes white with its alpha multiplied by the factor
    // and capped at 255; the source frame is left as it was. With a factor of 30, alpha 7 becomes
    // 210, and alpha 9 would give 270, which is capped to 255.
    juce::Image boosted (const juce::Image& frame, int factor)
    {
        auto copy = frame.createCopy();
        juce::Image::BitmapData pixels (copy, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < copy.getHeight(); ++y)
            for (int x = 0; x < copy.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                pixels.setPixelColour (x, y, juce::Colours::white.withAlpha ((juce::uint8) juce::jmin (255, c.getAlpha() * factor)));
            }
        return copy;
    }
}

// Builds one editor-sized component tree and then fills the sheet top to bottom: the plain panel,
// the timed texture fade, the frosted cards, dust, grain and icons, each under its own section.
juce::Image renderSurfacesSheet (float scale)
{
    Sheet sheet ("surfaces", "panel background, frosted backdrops, dust, film grain and icons, at the editor's "
                             "size of 1134 by 680",
                 sheetWidth, scale);
    auto& g = sheet.graphics();

    // The editor's stand-in: the panel background under a sketch of the face, with two overlay cards.
    juce::Component content;
    // The two cards are empty components added after the panel and face, so they sit on top; they
    // only supply bounds and a source for drawFrostedBackdrop.
    content.setSize (editorWidth, editorHeight);
    PanelBackground panel;
    content.addAndMakeVisible (panel);
    panel.setBounds (content.getLocalBounds());
    FaceSketch face;
    content.addAndMakeVisible (face);
    face.setBounds (content.getLocalBounds());
    juce::Component doorCard, settingsCard;
    content.addAndMakeVisible (doorCard);
    content.addAndMakeVisible (settingsCard);
    doorCard.setBounds (540, 70, 500, 300);
    settingsCard.setBounds (120, 430, 460, 200);

    sheet.section ("panel background", u8text ("PanelBackground at 1134 \xc3\x97 680: base, glow, paper, dust, shade, vignette"));
    {
        const auto area = sheet.take (editorHeight, 16);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area.expanded (1), 1);
        // Snapshotting at the sheet's scale gives enough pixels to fill the area at full
        // resolution.
        drawImageOpaque (g, panel.createComponentSnapshot (panel.getLocalBounds(), true, scale), area.toFloat());
    }

    sheet.section ("textures arriving late", u8text ("a panel drawn before its paper and dust arrived fades them "
                                                    "in over 250 ms rather than changing at once: the frames at 0, "
                                                    "80, 125, 170 and 250 ms, and the plain panel it starts from"));
    {
        // Large images are held back while this panel is built and first snapshotted, so the first
        // frame shows the panel without its textures. nowMs is declared before the panel, so it
        // outlives the clock lambda that reads it by reference.
        holdLargeImagesForTests (true);
        juce::uint32 nowMs = 0;
        PanelBackground late;
        late.clock = [&nowMs] { return nowMs; };
        late.setSize (editorWidth, editorHeight);
        const auto snapshot = [&late, scale] { return late.createComponentSnapshot (late.getLocalBounds(), true, scale); };
        struct Frame { juce::String name; juce::Image image; float level; };
        std::vector<Frame> frames { { "drawn plainly", snapshot(), 0.0f } };
        holdLargeImagesForTests (false);
        waitForBackgroundImages(); // delivers them: the fade starts at 0
        // Each pass sets the fake clock before the snapshot, so frame and level both come from the
        // same moment; the last time is the fade's full length.
        for (const juce::uint32 t : { 0u, 80u, 125u, 170u, PanelBackground::textureFadeMs })
        {
            nowMs = t;
            frames.push_back ({ juce::String ((int) t) + " ms", snapshot(), late.textureFadeLevel() });
        }
        // At 1134 by 680, each cell is 1134 / 3 - 8 = 370 wide, and the drawing is 370 * 680 /
        // 1134 = 221 high after integer division; the six frames fill two rows of three.
        const int cellWidth = editorWidth / 3 - 8, drawingHeight = cellWidth * editorHeight / editorWidth;
        sheet.grid ((int) frames.size(), 3, cellWidth, cellHeightFor (drawingHeight), [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            const auto& frame = frames[(size_t) i];
            drawImageOpaque (g, frame.image, area.toFloat());
            drawCaption (g, cell, frame.name,
                         i == 0 ? juce::String ("before the textures")
                                : "the textured rendering at " + juce::String (juce::roundToInt (100.0f * frame.level)) + " %");
        });
    }

    sheet.section ("frosted backdrops", "over the panel and a sketch of the face; door windows tint 0.62, "
                                        "the settings panel 0.78");
    {
        const auto area = sheet.take (editorHeight, 16);
        // The whole tree is snapshotted first, then each card is drawn over it; the same seed goes
        // to the backdrop and to the card's ink box.
        drawImageOpaque (g, content.createComponentSnapshot (content.getLocalBounds(), true, scale), area.toFloat());
        drawFrostedCard (g, doorCard, doorTint, 7601, u8text ("door window \xc2\xb7 tint 0.62"), area.getPosition());
        drawFrostedCard (g, settingsCard, settingsTint, 7602, u8text ("settings panel \xc2\xb7 tint 0.78"),
                         area.getPosition());
    }

    sheet.section ("dust specks", "one speck per 140 square pixels, on the near-black card");
    {
        // Each value pairs with the note at the same index: 0.025 times ten is the 0.25 of the
        // second cell.
        const float maxAlphas[] = { 0.025f, 0.25f, 1.0f };
        const char* notes[] = { "as in the frosted backdrop", "ten times stronger", "at full strength" };
        sheet.grid (3, 3, 360, 150, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::card));
            g.fillRect (area);
            drawDustSpecks (g, area, 41 + i, maxAlphas[i]);
            drawCaption (g, cell, "max alpha " + formatNumber (maxAlphas[i]), notes[i]);
        });
    }

    sheet.section ("film grain", u8text ("FilmGrainOverlay frames of 256 \xc3\x97 256 over the panel's base colour"));
    {
        FilmGrainOverlay grain;
        grain.buildFrames();
        grain.setSize (256, 256);
        // Four cells: cells 0 to 2 paint frames 0 to 2 as the overlay does, and cell 3 shows frame
        // 0 again with its alpha boosted.
        sheet.grid (4, 4, 256, 256 + 30, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (0xff12100eu));
            g.fillRect (area);
            const int frameIndex = i < 3 ? i : 0;
            const auto& frame = grain.frames[(size_t) frameIndex];
            if (! frame.isValid())
            {
                drawMissingCell (g, area, "frame " + juce::String (frameIndex) + " not built");
                drawCaption (g, cell, "frame " + juce::String (frameIndex), "-");
                return;
            }
            if (i < 3)
            {
                {
                    // The saved state undoes the clip and the origin after the overlay paints, so
                    // the caption and later cells are drawn in sheet coordinates.
                    juce::Graphics::ScopedSaveState state (g);
                    g.reduceClipRegion (area);
                    g.setOrigin (area.getPosition());
                    // The overlay paints whichever frame frameIndex names, so it is set before
                    // each paint.
                    grain.frameIndex = frameIndex;
                    grain.paintEntireComponent (g, false);
                }
                drawCaption (g, cell, "frame " + juce::String (frameIndex), "as painted (white at alpha 7)");
            }
            else
            {
                drawImageOpaque (g, boosted (frame, grainBoost), area.toFloat());
                drawCaption (g, cell, u8text ("frame 0, alpha \xc3\x97 30"), "only to see the pattern");
            }
        });
    }

    sheet.section ("icons", "drawIcon at 12, 16 and 24 design pixels in the colours the controls use");
    {
        struct IconColour
        {
            juce::uint32 argb;
            const char* name;
        };
        const IconColour iconColours[] = {
            { colours::secondary, "at rest 0x8ce3cfa9" },
            { colours::lightCream, "hovered 0xffe6d9c8" },
            { juce::Colour (colours::cream).withAlpha (0.55f).getARGB(), "settings close, cream at 0.55" },
        };
        const int sizes[] = { 12, 16, 24 };
        const char* kinds[] = { "previous", "next", "close" };
        // One row per colour: for each of the three kinds, three 32-px squares at steps of 40 px,
        // then a 28-px gap.
        for (const auto& colour : iconColours)
        {
            const auto row = sheet.take (40, 8);
            drawLabel (g, colour.name, row.withWidth (220), colours::label, 11.0f);
            int x = row.getX() + 230;
            // kinds[kind] needs iconPrevious to iconClose to be the values 0, 1 and 2 in order.
            for (int kind = iconPrevious; kind <= iconClose; ++kind)
            {
                for (int size : sizes)
                {
                    const juce::Rectangle<float> square ((float) x, (float) row.getY() + 4.0f, 32.0f, 32.0f);
                    // Grown by 2 px so the 1-px frame around the square is not cut by the clip.
                    const ScopedClip clip (g, square.toNearestInt().expanded (2));
                    g.setColour (juce::Colour (colours::line));
                    g.drawRect (square, 1.0f);
                    drawIcon (g, kind, square, size, juce::Colour (colour.argb), 0.0f);
                    x += 40;
                }
                // The label spans from x - 120 to x, the three 40-px cells just drawn for this
                // kind.
                drawLabel (g, kinds[kind], { x - 120, row.getBottom() - 2, 120, 12 }, colours::frame, 10.0f,
                           juce::Justification::centred);
                x += 28;
            }
            // The module row's indicator: the next arrow at 10, turned a quarter while the row opens.
            const juce::Rectangle<float> square ((float) x + 20.0f, (float) row.getY() + 4.0f, 32.0f, 32.0f);
            const ScopedClip clip (g, square.toNearestInt().expanded (2));
            g.setColour (juce::Colour (colours::line));
            g.drawRect (square, 1.0f);
            drawIcon (g, iconNext, square, 10, juce::Colour (colour.argb), juce::MathConstants<float>::halfPi);
        }
        // The cache count is read after every drawIcon call above, so it includes each size and
        // rotation used.
        const auto note = sheet.take (14, 0);
        drawLabel (g, "sizes 12, 16, 24 per kind; right: next at 10 turned a quarter (an open module row); icon cache "
                      + juce::String (iconCacheSize()) + " entries",
                   note, colours::frame, 10.0f);
    }
    return sheet.finish();
}
} // namespace gallery
