/*
 * Renders the three microphone glyphs as cached white ink images placed over a piano rectangle,
 * and draws a plain piano outline for when no piano image is drawn. renderMicGlyphs scales
 * everything from the piano's height, so one glyph unit is one pixel at the design height. It
 * builds one set of pens per scale, and a GlyphPen per microphone that maps glyph units into that
 * microphone's own image. Each microphone's stroke seeds are offset by a fixed stride.
 * drawFallbackPiano shares no state with the glyph code.
 */
#include "ui/windows/MicGlyphs.h"

#include "ui/toolkit/InkStrokes.h"
#include "ui/windows/MicBlendComponent.h"

#include <cmath>

// The window sources are built in unity batches with the toolkit: this file's constants live in a named namespace.
namespace micGlyphStyle
{
    /** The piano rect height at which one glyph unit is one pixel (the face's 236 px piano target). */
    constexpr float designPianoHeight = 236.0f;
    /** Below this unit (a piano under 2.36 px high) the glyphs would be specks: none are made. */
    constexpr float minUnit = 0.01f;

    /** Microphone positions as fractions of the piano rect; the room microphone stands right of it. */
    constexpr float positionX[] = { 0.037f, 0.486f, 1.059f };
    // Example: piano at (100, 50), 600 by 472 gives u = 2 and a close-microphone centre of (122.2,
    // 177.912).
    constexpr float positionY[] = { 0.271f, 0.042f, 0.428f };
    /** Each glyph's image box around its centre, in glyph units (x, y, width, height). */
    constexpr float box[][4] = { { -20.0f, -16.0f, 40.0f, 32.0f },
                                 { -12.0f, -32.0f, 26.0f, 46.0f },
                                 { -14.0f, -17.0f, 28.0f, 40.0f } };
    /** Seeds of microphone i start at 71 i, so the three never share a stroke. */
    constexpr int seedStride = 71;

    // Every pen gets the same lifting, breaking and roughness settings, is solid, and differs only
    // in width and strength.
    InkStyle style (float width, float strength)
    {
        InkStyle s;
        s.width = width;
        s.strength = strength;
        s.lifts = true;
        s.breaks = true;
        s.roughness = 1.0f;
        s.dashed = false;
        return s;
    }

    /** The five pens of the glyphs at unit u. */
    struct Pens
    {
        // heavy is the outline width times 1.35; the grille and faint pens are thinner and weaker.
        explicit Pens (float u)
            : outline (style (1.5f * u, 1.0f)), heavy (style (1.5f * u * 1.35f, 1.0f)), grille (style (0.9f * u, 0.7f)),
              detail (style (1.0f * u, 0.55f)), faint (style (1.0f * u, 0.4f))
        {
        }
        InkStyle outline, heavy, grille, detail, faint;
    };

    /** Draws in glyph units relative to the microphone centre, into an image whose top-left is at origin. */
    struct GlyphPen
    {
        juce::Graphics& g;
        juce::Point<float> centre;
        juce::Point<float> origin;
        float u;
        int base;

        // Maps a glyph-unit offset to image pixels; with u = 2 and the example above, the centre
        // (0, 0) lands at (40.2, 32.912) in the image.
        juce::Point<float> at (juce::Point<float> p) const { return centre + p * u - origin; }

        void line (juce::Point<float> a, juce::Point<float> b, int seed, const InkStyle& s) const
        {
            // The microphone's base is added to each stroke's seed, so microphone 2's stroke 4101
            // draws with seed 4243.
            drawInkLine (g, at (a), at (b), base + seed, s);
        }
        void arc (juce::Point<float> c, float radius, float from, float to, int seed, const InkStyle& s) const
        {
            drawInkArc (g, at (c), radius * u, from, to, base + seed, s);
        }
        void box (float x, float y, float w, float h, int seed, const InkStyle& s) const
        {
            const auto topLeft = at ({ x, y });
            drawInkBox (g, { topLeft.x, topLeft.y, w * u, h * u }, base + seed, s, 0.0f);
        }
        void circle (juce::Point<float> c, float radius, int seed, const InkStyle& s) const
        {
            drawInkCircle (g, at (c), radius * u, base + seed, s);
        }
    };

    /** A stick microphone lying at about 41 degrees. */
    void drawCloseGlyph (const GlyphPen& pen, const Pens& pens)
    {
        // The body is a 24 by 6 unit rectangle on the along axis; the edge at +12 is drawn heavy.
        constexpr float theta = 0.715585f;
        const juce::Point<float> along (std::cos (theta), std::sin (theta));
        const juce::Point<float> across (-std::sin (theta), std::cos (theta));
        const auto p1 = along * -12.0f + across * 3.0f;
        const auto p2 = along * 12.0f + across * 3.0f;
        const auto p3 = along * 12.0f - across * 3.0f;
        const auto p4 = along * -12.0f - across * 3.0f;
        pen.line (p1, p2, 4101, pens.outline);
        pen.line (p2, p3, 4102, pens.heavy);
        pen.line (p3, p4, 4103, pens.outline);
        pen.line (p4, p1, 4104, pens.outline);
        for (int k = 0; k < 3; ++k)
        {
            // Bars sit at 10.8, 8.76 and 6.72 units along the body, towards its heavy end.
            const float t = 0.9f - 0.17f * (float) k;
            pen.line (along * (12.0f * t) + across * 3.0f, along * (12.0f * t) - across * 3.0f, 4110 + k, pens.grille);
        }
        pen.arc (along * -12.0f + juce::Point<float> (-3.2f, -2.6f), 3.4f, 0.4712389f, 4.2411504f, 4120, pens.detail);
    }

    /** An upright microphone hanging from a boom. */
    void drawOverheadGlyph (const GlyphPen& pen, const Pens& pens)
    {
        // The body is 6.5 by 19 units centred on the microphone, with its bottom edge redrawn
        // heavy.
        pen.box (-3.25f, -9.5f, 6.5f, 19.0f, 4101, pens.outline);
        pen.line ({ -3.25f, 9.5f }, { 3.25f, 9.5f }, 4102, pens.heavy);
        for (int k = 0; k < 3; ++k)
        {
            const float y = 7.3f - 2.2f * (float) k;
            pen.line ({ -2.65f, y }, { 2.65f, y }, 4110 + k, pens.grille);
        }
        pen.circle ({ 0.0f, -11.5f }, 2.0f, 4120, pens.detail);
        // The boom line runs up to -29.5 units, inside the glyph's box, which reaches -32.
        pen.line ({ 0.0f, -13.5f }, { 0.4f, -29.5f }, 4121, pens.faint);
        pen.arc ({ 2.6f, -11.9f }, 2.4f, 3.4557521f, 6.5973444f, 4122, pens.detail);
    }

    /** A wide microphone on a short stand. */
    void drawRoomGlyph (const GlyphPen& pen, const Pens& pens)
    {
        // The body is 17 by 25 units, with its left edge redrawn heavy and grille bars at -9.1,
        // -5.5 and -1.9 units.
        pen.box (-8.5f, -12.5f, 17.0f, 25.0f, 4101, pens.outline);
        pen.line ({ -8.5f, -12.5f }, { -8.5f, 12.5f }, 4102, pens.heavy);
        for (int k = 0; k < 3; ++k)
        {
            const float y = -9.1f + 3.6f * (float) k;
            pen.line ({ -5.5f, y }, { 5.5f, y }, 4110 + k, pens.grille);
        }
        pen.line ({ -7.7f, 4.5f }, { 7.7f, 4.5f }, 4115, pens.outline);
        pen.line ({ 0.0f, 12.5f }, { -0.3f, 15.7f }, 4116, pens.detail);
        // The stand's arc reaches 19.7 units below the centre, inside the box's lower edge at 23.
        pen.arc ({ 1.4f, 17.1f }, 2.6f, 3.9269910f, 7.3827424f, 4120, pens.detail);
    }
}

void renderMicGlyphs (MicGlyphSet& glyphs, juce::Rectangle<float> pianoRect, bool faceMode)
{
    // The cache counts as current only when the first image exists and the rect is unchanged;
    // after a non-face or degenerate call the images are empty, so a later call always rebuilds.
    if (glyphs.images[0].isValid() && pianoRect == glyphs.renderedFor)
        return;

    glyphs.renderedFor = pianoRect;
    for (auto& image : glyphs.images)
        image = {};

    // Outside face mode, or for an empty rect, every image stays empty while renderedFor still
    // records the rect.
    if (! faceMode || pianoRect.getWidth() <= 0.0f || pianoRect.getHeight() <= 0.0f)
        return;
    // A 236 px piano gives u = 1; a 472 px piano gives u = 2.
    const float u = pianoRect.getHeight() / micGlyphStyle::designPianoHeight;
    if (u <= micGlyphStyle::minUnit)
        return;

    const micGlyphStyle::Pens pens (u);
    for (int i = 0; i < MicGlyphSet::numMics; ++i)
    {
        const juce::Point<float> centre (pianoRect.getX() + micGlyphStyle::positionX[i] * pianoRect.getWidth(),
                                         pianoRect.getY() + micGlyphStyle::positionY[i] * pianoRect.getHeight());
        glyphs.centres[(size_t) i] = centre;

        // The box is rounded outward to whole pixels; in the example the close box becomes x 82 to
        // 163 and y 145 to 210, so bounds is (82, 145, 81, 65).
        const int x0 = (int) std::floor (centre.x + u * micGlyphStyle::box[i][0]);
        const int y0 = (int) std::floor (centre.y + u * micGlyphStyle::box[i][1]);
        const int x1 = (int) std::ceil (centre.x + u * (micGlyphStyle::box[i][0] + micGlyphStyle::box[i][2]));
        const int y1 = (int) std::ceil (centre.y + u * (micGlyphStyle::box[i][1] + micGlyphStyle::box[i][3]));
        glyphs.bounds[(size_t) i] = { x0, y0, x1 - x0, y1 - y0 };
        // A box under one pixel keeps its bounds but leaves its image empty.
        if (x1 - x0 < 1 || y1 - y0 < 1)
            continue;

        juce::Image image (juce::Image::ARGB, x1 - x0, y1 - y0, true);
        {
            // The inner scope ends the Graphics context before the image is stored.
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            const micGlyphStyle::GlyphPen pen {
                g, centre, { (float) x0, (float) y0 }, u, micGlyphStyle::seedStride * i
            };
            if (i == 0)
                micGlyphStyle::drawCloseGlyph (pen, pens);
            else if (i == 1)
                micGlyphStyle::drawOverheadGlyph (pen, pens);
            else
                micGlyphStyle::drawRoomGlyph (pen, pens);
        }
        glyphs.images[(size_t) i] = image;
    }
}

void drawFallbackPiano (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    constexpr float aspect = 1.25f; // width : height of the drawing (5 : 4)
    // Fits a 5 : 4 drawing inside the area; a 500 by 300 area becomes 375 by 300, centred.
    if (area.getWidth() > area.getHeight() * aspect)
        area = area.withSizeKeepingCentre (area.getHeight() * aspect, area.getHeight());
    else
        area = area.withSizeKeepingCentre (area.getWidth(), area.getWidth() / aspect);

    const float X = area.getX(), Y = area.getY(), W = area.getWidth(), H = area.getHeight();
    const float e = std::max (1.0f, H * 0.009f);
    const float thin = std::max (0.4f, 0.3f * e);
    const float keyLine = std::max (0.4f, 0.32f * e);
    // The keyboard takes the bottom 18% of the height, and the case the rest; at H = 300 that is
    // 54 px and 246 px.
    const float k = 0.18f * H;          // keyboard depth
    const float B = Y + H - k;          // case bottom
    const float C = B - Y;              // case height

    juce::Path body;
    // The outline starts down the left side, rounds the top-left corner, runs flat to 46% of the
    // width, then curves round the tail to the case bottom at 94% of the width.
    body.startNewSubPath (X, Y + 0.14f * C);
    body.cubicTo (X, Y, X + 0.55f * 0.14f * C, Y, X + 0.14f * C, Y);
    body.lineTo (X + 0.46f * W, Y);
    body.cubicTo (X + 0.76f * W, Y - 0.03f * C, X + 0.98f * W, Y + 0.08f * C, X + 0.995f * W, Y + 0.3f * C);
    body.cubicTo (X + W, Y + 0.62f * C, X + 0.99f * W, Y + 0.9f * C, X + 0.94f * W, B);
    body.lineTo (X, B);
    body.lineTo (X, Y + 0.14f * C);
    body.closeSubPath();

    g.setColour (juce::Colour (0x0fc8a078));
    // Nine faint vertical strokes, spaced 0.125 of 0.43 W apart, cover 0.43 W of the case from
    // 0.09 W.
    for (int n = 0; n <= 8; ++n)
    {
        const float x = X + 0.09f * W + (float) n * 0.125f * 0.43f * W;
        g.drawLine (x, Y + 0.2f * C, x, B - 0.08f * C, thin);
    }

    g.setColour (juce::Colour (0xccc8a078));
    g.strokePath (body, juce::PathStrokeType (e, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The keyboard is as wide as the case bottom, 0.94 W.
    const juce::Rectangle<float> keyboard (X, B, 0.94f * W, k);
    g.setColour (juce::Colour (0x21e6d9c8));
    g.fillRect (keyboard);
    g.setColour (juce::Colour (0xb2c8a078));
    g.drawRect (keyboard, 0.85f * e);
    g.setColour (juce::Colour (0x4cc8a078));
    g.drawLine (X, B + 0.42f * k, X + 0.94f * W, B + 0.42f * k, keyLine);
    g.setColour (juce::Colour (0x29c8a078));
    // Thirteen dividers split the keyboard into fourteen equal keys, drawn only below the line at
    // 42% of its depth and kept 1 px off both edges.
    for (int n = 1; n <= 13; ++n)
    {
        const float x = X + (float) n / 14.0f * 0.94f * W;
        g.drawLine (x, B + 0.42f * k + 1.0f, x, B + k - 1.0f, keyLine);
    }
}
