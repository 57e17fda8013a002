// microphones.png: the face's microphone blend view bound to a real parameter layout - the piano with its three
// glyphs at several fader settings (which microphone leads, how the quieter ones fade, dimmed, the active fader's
// accent), the pen-traced reveal part way and done, the glyphs on their own (white masks and as tinted), and the
// vector piano drawn when there is no piano image. Glow and accent eases are run to their end first.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/windows/MicBlendComponent.h"
#include "ui/windows/MicGlyphs.h"

namespace gallery
{
namespace
{
    /** The blend view at the design size: as wide as the face gives it, tall enough for the floor line. */
    constexpr int viewWidth = 626;
    constexpr int viewHeight = 272;
    /** The face's piano target (48, 132, 560, 236) in the view's coordinates (the view sits at 32, 111). */
    const juce::Rectangle<int> pianoTarget (16, 21, 560, 236);
    /** Two views side by side in the content width. */
    constexpr float viewFactor = 0.85f;
    // This inset sits on every side between a cell's drawing area and the snapshot; viewCellWidth
    // and viewCellHeight add it twice.
    constexpr int micCellPadding = 8;
    /** Past the end of every 120 ms ease of the view. */
    constexpr juce::uint32 micEaseEndMs = 200;

    // Gains are in dB. activeMic is -1 for none, otherwise an index in the order close, overhead,
    // room.
    struct BlendCase
    {
        const char* name;
        float close, over, room; // dB
        bool dimmed;
        int activeMic;
    };

    const BlendCase blendCases[] = {
        { "layout defaults: close leads", 0.0f, -10.0f, -10.0f, false, -1 },
        { "overhead leads", -12.0f, 3.0f, -20.0f, false, -1 },
        { "room leads, close far below", -40.0f, -6.0f, 4.0f, false, -1 },
        { "no lead: close and overhead 1 dB apart", 0.0f, -1.0f, -8.0f, false, -1 },
        { "dimmed (a moment that takes the mics)", 0.0f, -10.0f, -10.0f, true, -1 },
        { "overhead fader active", 0.0f, -10.0f, -10.0f, false, 1 },
    };

    // A sign prefix is added only for negative values, then the magnitude is formatted, so zero
    // prints unsigned.
    juce::String decibels (float value)
    {
        return (value < 0.0f ? u8text ("\xe2\x88\x92") : juce::String()) + formatNumber (std::abs (value));
    }

    void setGain (ParameterHost& host, const char* id, float value) { host.setPlain (id, value); }

    // Each microphone's glow and accent are advanced to 200 ms past their start, beyond every 120
    // ms ease, so snapshots show end states. Call it after setDimmed and setActiveMic.
    void settle (MicBlendComponent& view)
    {
        for (int i = 0; i < MicBlendComponent::numMics; ++i)
        {
            auto& glow = view.getDominantGlow (i);
            glow.advance (glow.startTimeMs + micEaseEndMs);
            auto& accent = view.getActiveAccent (i);
            accent.advance (accent.startTimeMs + micEaseEndMs);
        }
    }

    // The view is built at the design size, in face mode, with the face's piano target; the caller
    // owns it.
    std::unique_ptr<MicBlendComponent> faceView (juce::AudioProcessorValueTreeState& state)
    {
        auto view = std::make_unique<MicBlendComponent> (state);
        view->setSize (viewWidth, viewHeight);
        view->setFaceMode();
        view->setPianoTarget (pianoTarget);
        return view;
    }

    /** Draws the view on the window ground in the cell, at factor, with an optional reveal progress. */
    void drawViewCell (juce::Graphics& g, juce::Component& view, juce::Rectangle<int> cell, float sheetScale,
                       float factor, const float* reveal)
    {
        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::ground));
        g.fillRect (area);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);

        // revealProgressSource is set only for this snapshot and cleared right after, so later
        // snapshots see no override. Passing null means no override.
        revealProgressSource = reveal;
        // The snapshot scale is sheetScale × factor, so its pixels match the size it is drawn at.
        const auto snapshot = view.createComponentSnapshot (view.getLocalBounds(), true, sheetScale * factor);
        revealProgressSource = nullptr;
        drawImageOpaque (g, snapshot, { (float) (area.getX() + micCellPadding), (float) (area.getY() + micCellPadding),
                                        (float) view.getWidth() * factor, (float) view.getHeight() * factor });
    }

    // 626 × 0.85 = 532.1 rounds to 532, plus 16 padding, giving 548. The height is 231 + 16 + 30,
    // the 30 leaving room for the caption.
    int viewCellWidth (float factor) { return juce::roundToInt ((float) viewWidth * factor) + 2 * micCellPadding; }
    int viewCellHeight (float factor) { return juce::roundToInt ((float) viewHeight * factor) + 2 * micCellPadding + 30; }

    void drawBlendSection (Sheet& sheet, ParameterHost& host)
    {
        sheet.section ("blend view",
                       u8text ("626 \xc3\x97 272 with the face's 560 \xc3\x97 236 piano target, at 0.85\xc3\x97"));
        // The six cases are laid out two to a row. Each cell sets the three gains, then builds its
        // own view.
        sheet.grid ((int) std::size (blendCases), 2, viewCellWidth (viewFactor), viewCellHeight (viewFactor),
                    [&] (int i, juce::Rectangle<int> cell) {
                        const auto& c = blendCases[i];
                        setGain (host, "micCloseGain", c.close);
                        setGain (host, "micOverGain", c.over);
                        setGain (host, "micRoomGain", c.room);
                        // The view is made only after all three gains are set for this case.
                        auto view = faceView (host.parameters);
                        view->setDimmed (c.dimmed);
                        view->setActiveMic (c.activeMic, true);
                        settle (*view);
                        drawViewCell (sheet.graphics(), *view, cell, sheet.scale(), viewFactor, nullptr);

                        const char* names[] = { "close", "overhead", "room" };
                        // getDominantMic indexes names; -1 prints "none".
                        juce::String detail = u8text ("close ") + decibels (c.close) + u8text (" \xc2\xb7 overhead ")
                                              + decibels (c.over) + u8text (" \xc2\xb7 room ") + decibels (c.room)
                                              + u8text (" dB \xc2\xb7 lit: ")
                                              + (view->getDominantMic() >= 0 ? names[view->getDominantMic()] : "none");
                        drawCaption (sheet.graphics(), cell, c.name, detail);
                    });
    }

    void drawRevealSection (Sheet& sheet, ParameterHost& host)
    {
        sheet.section ("reveal", u8text ("the piano traced along its pen strokes; o = the piano's progress, "
                                         "c = the microphones'"));
        // The reveal cells use the first blend case's gains, resetting whatever the blend section
        // left on the shared host.
        setGain (host, "micCloseGain", 0.0f);
        setGain (host, "micOverGain", -10.0f);
        setGain (host, "micRoomGain", -10.0f);
        const float pianoProgress[] = { 0.3f, 0.6f, 0.9f, 1.0f };
        // One view serves all four cells; only the reveal progress differs between them.
        auto view = faceView (host.parameters);
        settle (*view);
        sheet.grid (4, 2, viewCellWidth (viewFactor), viewCellHeight (viewFactor),
                    [&] (int i, juce::Rectangle<int> cell)
                    {
                        const float o = pianoProgress[i];
                        // Face progress is 0.04 + 0.81·o: o = 0.3 gives 0.283 and o = 1 gives
                        // 0.85.
                        const float r = 0.04f + 0.81f * o; // the face's progress that gives o
                        drawViewCell (sheet.graphics(), *view, cell, sheet.scale(), viewFactor, &r);
                        drawCaption (sheet.graphics(), cell, u8text ("o = ") + formatNumber (o),
                                     u8text ("face progress ") + formatNumber (r) + u8text (" \xc2\xb7 c = ")
                                         + formatNumber (MicBlendComponent::micRevealOpacity (r)));
                    });
    }

    void drawGlyphSection (Sheet& sheet)
    {
        sheet.section ("glyphs", u8text ("close, overhead, room: the white masks at u = 1 and 2 (drawn 3\xc3\x97), "
                                         "and as the view tints them"));
        // Glyphs are rendered once at the design target (u = 1) and once at twice its size (u =
        // 2).
        MicGlyphSet design, doubled;
        renderMicGlyphs (design, { 0.0f, 0.0f, 560.0f, 236.0f }, true);
        renderMicGlyphs (doubled, { 0.0f, 0.0f, 1120.0f, 472.0f }, true);
        const char* names[] = { "close", "overhead", "room" };

        // Row 1: each glyph at u = 1 and u = 2, magnified so the strokes can be judged.
        constexpr int maskCellWidth = 180, maskCellHeight = 200;
        // Six cells: n / 2 picks the glyph, and odd n uses the doubled set.
        sheet.grid (6, 6, maskCellWidth, maskCellHeight, [&] (int n, juce::Rectangle<int> cell) {
            auto& g = sheet.graphics();
            const int i = n / 2;
            const bool big = (n % 2) == 1;
            const auto& image = (big ? doubled : design).images[(size_t) i];
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::card));
            g.fillRect (area);
            g.setColour (juce::Colour (colours::line));
            g.drawRect (area, 1);
            if (! image.isValid())
            {
                drawMissingCell (g, area, "no glyph image");
                return;
            }
            // Both sizes end up at the same magnification: a 20-px glyph at u = 1 becomes 60, and
            // its 40-px u = 2 image also becomes 60.
            const float zoom = big ? 1.5f : 3.0f; // both at three times u = 1
            const auto placed
                = juce::Rectangle<float> ((float) image.getWidth() * zoom, (float) image.getHeight() * zoom)
                      .withCentre (area.toFloat().getCentre());
            g.setColour (juce::Colour (colours::line));
            g.drawRect (placed, 1.0f); // the image box
            g.setColour (juce::Colours::white);
            // Low resampling keeps single pixels visible at this zoom.
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (image, placed, juce::RectanglePlacement::stretchToFit, true);
            drawCaption (g, cell, juce::String (names[i]) + (big ? ", u = 2" : ", u = 1"),
                         juce::String (image.getWidth()) + u8text (" \xc3\x97 ") + juce::String (image.getHeight())
                             + " px");
        });

        // Row 2: the tints of the view at the design size: full level, 0.62, the 0.22 floor, the amber accent
        // over the 0.62 level, and the dominant glow under a full-level glyph.
        struct Tint
        {
            const char* name;
            float level;
            float accent;
            bool glow;
        };
        const Tint tints[] = {
            { "full level", 1.0f, 0.0f, false },
            { "10 dB below: 0.62", 0.62f, 0.0f, false },
            { "floor: 0.22", 0.22f, 0.0f, false },
            { "active accent", 0.62f, 1.0f, false },
            { "dominant glow (close)", 1.0f, 0.0f, true },
        };
        constexpr int tintCellWidth = 214, tintCellHeight = 130;
        // Five tint cells, one per Tint, all on one row.
        sheet.grid ((int) std::size (tints), 5, tintCellWidth, tintCellHeight, [&] (int n, juce::Rectangle<int> cell) {
            auto& g = sheet.graphics();
            const auto& t = tints[n];
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (area);
            g.setColour (juce::Colour (colours::line));
            g.drawRect (area, 1);
            const float zoom = 2.0f;
            // Glyphs start 14 in from the left edge, each following the previous one with a 4-px
            // gap.
            float x = (float) area.getX() + 14.0f;
            for (int i = 0; i < 3; ++i)
            {
                const auto& image = design.images[(size_t) i];
                const auto placed
                    = juce::Rectangle<float> (x, (float) area.getCentreY() - (float) image.getHeight() * zoom * 0.5f,
                                              (float) image.getWidth() * zoom, (float) image.getHeight() * zoom);
                if (t.glow && i == 0) // only the leading microphone glows
                {
                    // The glyph's centre minus its bounds origin gives its offset inside the
                    // image. That offset is scaled by zoom and moved to the placed corner.
                    const auto centre
                        = (design.centres[(size_t) i] - design.bounds[(size_t) i].getPosition().toFloat()) * zoom
                        + placed.getPosition();
                    // The gradient's 28-px radius matches the 56-px ellipse, so the amber fades to
                    // nothing at its edge.
                    juce::ColourGradient glow (juce::Colour (colours::amber).withAlpha (0.3f), centre,
                                               juce::Colour (colours::amber).withAlpha (0.0f),
                                               centre.translated (28.0f, 0.0f), true);
                    g.setGradientFill (glow);
                    g.fillEllipse (juce::Rectangle<float> (56.0f, 56.0f).withCentre (centre));
                }
                // The level acts as the cream alpha. The accent is drawn second, in amber over the
                // same mask, so it sits on top of the level.
                g.setColour (juce::Colour (colours::lightCream).withAlpha (t.level));
                g.drawImage (image, placed, juce::RectanglePlacement::stretchToFit, true);
                if (t.accent > 0.0f)
                {
                    g.setColour (juce::Colour (colours::amber).withAlpha (t.accent));
                    g.drawImage (image, placed, juce::RectanglePlacement::stretchToFit, true);
                }
                x += placed.getWidth() + 4.0f;
            }
            drawCaption (g, cell, t.name, u8text ("the three glyphs at 2\xc3\x97"));
        });
    }

    void drawFallbackSection (Sheet& sheet, ParameterHost& host)
    {
        sheet.section ("vector piano", "drawn when the view has no piano image");
        constexpr int cellWidth = 360, cellHeight = 250;
        // Cell 0 shows the vector drawing alone, cell 1 the plain image-less view, and cell 2 the
        // same view dimmed.
        sheet.grid (3, 3, cellWidth, cellHeight, [&] (int n, juce::Rectangle<int> cell) {
            auto& g = sheet.graphics();
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::ground));
            g.fillRect (area);
            g.setColour (juce::Colour (colours::line));
            g.drawRect (area, 1);
            if (n == 0)
            {
                // The drawing on its own, into a wide area: 5:4, centred.
                const auto target = area.reduced (2 * micCellPadding).toFloat();
                {
                    // The clip keeps the drawing inside the cell and is released at the end of
                    // this block.
                    ScopedClip clip (g, area);
                    drawFallbackPiano (g, target);
                }
                drawCaption (g, cell, "drawFallbackPiano into a wide area", "5:4 and centred; case, strings, keys");
                return;
            }
            // The view without an image, outside the face (with its label), plain and dimmed.
            MicBlendComponent view (host.parameters, juce::Image(), false);
            // The view is sized to the area minus padding on both sides, so its snapshot fills
            // area.reduced (micCellPadding).
            view.setSize (area.getWidth() - 2 * micCellPadding, area.getHeight() - 2 * micCellPadding);
            view.setDimmed (n == 2);
            const auto snapshot = view.createComponentSnapshot (view.getLocalBounds(), true, sheet.scale());
            drawImageOpaque (g, snapshot, area.reduced (micCellPadding).toFloat());
            drawCaption (g, cell, n == 2 ? "view without an image, dimmed" : "view without an image",
                         n == 2 ? "drawn at 0.45" : "the label above the inner area");
        });
    }
}

juce::Image renderMicrophonesSheet (float scale)
{
    Sheet sheet ("microphones", "the face's microphone blend view on a real parameter layout; glow and accent eases "
                                "run to their end",
                 sheetWidth, scale);
    // One host is shared: the blend section leaves the last case's gains set, and the reveal
    // section sets its own before drawing.
    ParameterHost host;
    drawBlendSection (sheet, host);
    drawRevealSection (sheet, host);
    drawGlyphSection (sheet);
    drawFallbackSection (sheet, host);
    return sheet.finish();
}
} // namespace gallery
