// kelvo-artwork: draws every interface image of resources/ (all files there but the three fonts).
//
//   kelvo-artwork --out DIR            draw the 54 images into DIR, and the list of boxes where the editor sets
//                                      its text at rest (resting-text.txt), which the film grain keeps clear of
//   kelvo-artwork --check DIR          check the images in DIR against the rules the editor's measuring code
//                                      relies on (sizes, transparent margins, row bands, box insides)
//   kelvo-artwork --bounds DIR         print the opaque area of every PNG in DIR
//   kelvo-artwork --sheet DIR FILE [IMAGE...]
//                                      contact sheet: the PNGs of DIR tinted cream on the window ground, the
//                                      textures as the panel shows them (named images cropped to their ink)
//
// The PNGs are white ink whose alpha carries the drawing (the editor tints them as alpha masks) and are drawn at
// twice the size at which the editor shows them. The JPEGs are textures whose brightness the editor turns into
// alpha (dark = transparent) and the intro's background picture. Every random choice comes from a juce::Random
// with a fixed seed, so two runs write byte-identical files.

#include "tools/artwork/InkBounds.h"
#include "tools/artwork/Marks.h"
#include "tools/artwork/Pictures.h"
#include "tools/artwork/RestingText.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/UiImageCache.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace
{
using juce::Point;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;

// Largest size of one JPEG and of all images together that the tool accepts in --check.
constexpr juce::int64 maxJpegBytes = 1600 * 1024;
constexpr juce::int64 maxTotalBytes = 6 * 1024 * 1024;

//==============================================================================
// Drawing helpers

InkStyle inkStyle (float width, float strength, float roughness = 1.0f, bool dashed = false, bool breaks = true)
{
    InkStyle s;
    s.width = width;
    s.strength = strength;
    s.roughness = roughness;
    s.dashed = dashed;
    s.breaks = breaks;
    s.lifts = breaks;
    return s;
}

juce::Image newInkImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

/** A Graphics over an ink image with white ink and the best resampling. Coordinates and stroke widths are given
    in image pixels; the strokes themselves are made at the size the editor shows the image (image pixels / scale),
    so their pooling, wobble and breaks have the proportions of a pen line at that size. */
struct Ink
{
    Ink (juce::Image& im, float displayScale = 2.0f) : image (im), g (im), k (displayScale)
    {
        g.addTransform (juce::AffineTransform::scale (k));
        g.setColour (juce::Colours::white);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    }

    InkStyle shown (InkStyle s) const
    {
        s.width /= k;
        return s;
    }

    void line (Point<float> a, Point<float> b, int seed, const InkStyle& s) { drawInkLine (g, a / k, b / k, seed, shown (s)); }
    void line (float x1, float y1, float x2, float y2, int seed, const InkStyle& s) { line ({ x1, y1 }, { x2, y2 }, seed, s); }
    void arc (Point<float> c, float r, float a0, float a1, int seed, const InkStyle& s) { drawInkArc (g, c / k, r / k, a0, a1, seed, shown (s)); }
    void box (Rectangle<float> r, int seed, const InkStyle& s, float corner = 0.0f)
    {
        drawInkBox (g, r / k, seed, shown (s), corner / k);
    }

    /** A polyline through the points, one ink stroke per segment with consecutive seeds. */
    void polyline (const std::vector<Point<float>>& pts, int seed, const InkStyle& s, bool closed = false)
    {
        const auto n = pts.size();
        for (size_t i = 0; i + 1 < n; ++i)
            line (pts[i], pts[i + 1], seed + (int) i, s);
        if (closed && n > 2)
            line (pts[n - 1], pts[0], seed + (int) n, s);
    }

    /** A flat wash of ink at the given alpha. */
    void wash (Rectangle<float> r, float corner, float alpha)
    {
        g.setColour (juce::Colours::white.withAlpha (alpha));
        g.fillRoundedRectangle (r / k, corner / k);
        g.setColour (juce::Colours::white);
    }

    void dot (Point<float> c, float r, float alpha)
    {
        g.setColour (juce::Colours::white.withAlpha (alpha));
        g.fillEllipse (Rectangle<float> (c.x - r, c.y - r, 2 * r, 2 * r) / k);
        g.setColour (juce::Colours::white);
    }

    juce::Image& image;
    juce::Graphics g;
    float k;
};

} // namespace

juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        area = image.getBounds();
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (data.getPixelColour (x, y).getAlpha() > threshold)
            {
                x0 = juce::jmin (x0, x);
                y0 = juce::jmin (y0, y);
                x1 = juce::jmax (x1, x);
                y1 = juce::jmax (y1, y);
            }
    if (x1 < 0)
        return {};
    return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
}

namespace
{

/** Multiplies every pixel's alpha (premultiplied image: all four bytes) by f (x, y) in 0..1. */
void scaleAlpha (juce::Image& image, const std::function<float (int, int)>& f)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto* p = data.getPixelPointer (x, y);
            const float k = juce::jlimit (0.0f, 1.0f, f (x, y));
            for (int c = 0; c < 4; ++c)
                p[c] = (juce::uint8) juce::roundToInt (p[c] * k);
        }
}

/** Fades the alpha of the image over the first and last `fraction` of [x0, x1], down to `floor` at x0 and x1. */
void fadeEnds (juce::Image& image, float x0, float x1, float fraction, float floor = 0.0f)
{
    const float span = juce::jmax (1.0f, (x1 - x0) * fraction);
    scaleAlpha (image, [=] (int x, int) {
        const float t = juce::jmin (((float) x - x0) / span, (x1 - (float) x) / span);
        return floor + (1.0f - floor) * (0.5f - 0.5f * std::cos (pi * juce::jlimit (0.0f, 1.0f, t)));
    });
}

/** A soft filled ellipse of white ink whose alpha falls from `peak` at the centre to 0 at the rim. */
void softEllipse (juce::Image& image, Point<float> c, float rx, float ry, float peak, float falloff = 2.0f)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const float dx = ((float) x + 0.5f - c.x) / rx, dy = ((float) y + 0.5f - c.y) / ry;
            const float d2 = dx * dx + dy * dy;
            if (d2 >= 1.0f)
                continue;
            const float a = peak * std::pow (1.0f - d2, falloff);
            auto existing = data.getPixelColour (x, y);
            const float combined = 1.0f - (1.0f - existing.getFloatAlpha()) * (1.0f - a);
            data.setPixelColour (x, y, juce::Colours::white.withAlpha (combined));
        }
}

//==============================================================================
// Image sizes: exactly the pixel sizes the editor's resource table names.

struct Spec
{
    const char* file;
    int w, h;
};

const std::vector<Spec>& imageSpecs()
{
    static const std::vector<Spec> specs {
        { "splash_1.png", 491, 705 }, { "splash_2.png", 469, 705 }, { "splash_3.png", 423, 705 },
        { "splash_4.png", 471, 705 }, { "splash_5.png", 396, 705 }, { "splash_bysallowen.png", 583, 274 },
        { "icon-prev.png", 1254, 1254 }, { "icon-next.png", 1254, 1254 }, { "icon-undo.png", 1254, 1254 },
        { "icon-redo.png", 1254, 1254 }, { "icon-close.png", 1254, 1254 },
        { "dust-overlay.jpg", 3495, 2533 }, { "paper-texture.jpg", 4240, 2828 },
        { "A1-rule.png", 2332, 88 }, { "A2-meter-tracks.png", 360, 104 }, { "A3-floor-shadow.png", 1060, 104 },
        { "A4-fader-tracks.png", 952, 128 }, { "A5-underline-idle.png", 800, 128 },
        { "A5-underline-hover.png", 800, 128 }, { "A5-underline-title.png", 800, 128 },
        { "A5-underline-readout.png", 800, 128 }, { "A6-box.png", 560, 392 }, { "A6-box-off.png", 560, 392 },
        { "A6-edge-on.png", 560, 392 }, { "A6-edge-drag.png", 560, 392 }, { "B1-slate.png", 260, 160 },
        { "B2-pill-on.png", 340, 120 }, { "B2-pill-off.png", 340, 120 }, { "B3-card-idle.png", 704, 432 },
        { "B3-card-active.png", 704, 432 }, { "D2-tallenna-card.png", 704, 232 }, { "D3-empty-bay.png", 944, 144 },
        { "E3-curve-axes.png", 624, 380 }, { "F1-piano.png", 1120, 472 }, { "wordmark.png", 2048, 1024 },
        { "win-workbench.png", 1064, 1052 }, { "win-response.png", 1344, 1112 }, { "win-finish.png", 1144, 1232 },
        { "win-workbench-underline.png", 1064, 1052 }, { "win-response-underline.png", 1344, 1112 },
        { "win-finish-underline.png", 1144, 1232 },
        { "sigil-kelvo.png", 640, 224 }, { "sigil-hiljaa.png", 640, 224 }, { "sigil-kirkas.png", 640, 224 },
        { "sigil-yo.png", 640, 224 }, { "sigil-usva.png", 640, 224 }, { "sigil-sade.png", 640, 224 },
        { "sigil-lumi.png", 640, 224 }, { "sigil-iltarusko.png", 640, 224 }, { "sigil-unohdus.png", 640, 224 },
        { "sigil-omat.png", 640, 224 }, { "sigil-tallenna.png", 640, 224 },
        { "intro-background.jpg", 4096, 2730 }, { "piano-top-down.png", 1000, 800 },
    };
    return specs;
}

Spec specFor (const juce::String& file)
{
    for (auto& s : imageSpecs())
        if (file == s.file)
            return s;
    jassertfalse;
    return { "", 0, 0 };
}

juce::Image canvasFor (const char* file)
{
    const auto s = specFor (file);
    return newInkImage (s.w, s.h);
}

//==============================================================================
// The marks: wordmark, intro letters, maker line and icons (drawn in Marks.cpp)

juce::Image drawSplashLetter (int i)
{
    return marks::drawSplashLetter (canvasFor ((juce::String ("splash_") + juce::String (i + 1) + ".png").toRawUTF8()), i);
}

juce::Image drawMakerLine() { return marks::drawMakerLine (canvasFor ("splash_bysallowen.png")); }

juce::Image drawWordmark() { return marks::drawWordmark (canvasFor ("wordmark.png")); }

juce::Image drawIconChevron (bool next)
{
    return marks::drawIcon (canvasFor (next ? "icon-next.png" : "icon-prev.png"),
                            next ? marks::Icon::next : marks::Icon::previous);
}

juce::Image drawIconClose() { return marks::drawIcon (canvasFor ("icon-close.png"), marks::Icon::close); }

juce::Image drawIconCurvedArrow (bool redo)
{
    return marks::drawIcon (canvasFor (redo ? "icon-redo.png" : "icon-undo.png"),
                            redo ? marks::Icon::redo : marks::Icon::undo);
}

//==============================================================================
// Rules, tracks, underlines, boxes, edges

juce::Image drawRule()
{
    auto image = canvasFor ("A1-rule.png");
    Ink ink (image);
    ink.line (24, 45, 2308, 43, 2101, inkStyle (5.0f, 0.12f, 0.6f));
    ink.line (24, 44, 2308, 44.5f, 2102, inkStyle (2.4f, 0.34f, 1.0f));
    juce::Random rnd (2103);
    for (int i = 0; i < 14; ++i)
    {
        const float x = 140.0f + rnd.nextFloat() * 2050.0f, y = 44.0f + (rnd.nextFloat() - 0.5f) * 5.0f;
        const float r = 0.8f + rnd.nextFloat() * 1.1f;
        ink.dot ({ x, y }, r, 0.15f + rnd.nextFloat() * 0.2f);
    }
    // The rule thins towards its ends but keeps a definite end: the top strip stretches its opaque area over the
    // strip's width at half height, and ink that faded to nothing would leave the drawn rule shorter than asked.
    fadeEnds (image, 24.0f, 2308.0f, 0.08f, 0.4f);
    return image;
}

juce::Image drawMeterTracks()
{
    auto image = canvasFor ("A2-meter-tracks.png");
    Ink ink (image);
    // Two grooves: the top one (rows 0..63) for the left channel, the bottom one (64..103) for the right.
    for (int row = 0; row < 2; ++row)
    {
        const float y = row == 0 ? 32.0f : 84.0f;
        ink.line (14, y, 346, y + 0.5f, 1701 + row * 2, inkStyle (4.0f, 0.28f, 0.8f));
        ink.line (14, y + 0.5f, 346, y, 1702 + row * 2, inkStyle (7.0f, 0.07f, 0.4f, false, false));
    }
    return image;
}

juce::Image drawFloorShadow()
{
    auto image = canvasFor ("A3-floor-shadow.png");
    softEllipse (image, { 530.0f, 52.0f }, 505.0f, 34.0f, 0.26f, 2.2f);
    Ink ink (image);
    ink.line (70, 51, 990, 52.5f, 7303, inkStyle (2.6f, 0.55f, 1.0f));
    fadeEnds (image, 20.0f, 1040.0f, 0.05f);
    return image;
}

juce::Image drawFaderTracks()
{
    auto image = canvasFor ("A4-fader-tracks.png");
    // Top track (rows 20..75): the microphone faders' groove, a faint band with an inked edge.
    softEllipse (image, { 476.0f, 48.0f }, 462.0f, 7.0f, 0.12f, 0.35f);
    Ink ink (image);
    ink.line (16, 47, 936, 48.5f, 7811, inkStyle (3.0f, 0.42f, 1.0f));
    // Bottom track (rows 76..127): the master fader's line.
    ink.line (16, 101, 936, 100.5f, 7804, inkStyle (2.6f, 0.4f, 1.0f));
    ink.line (16, 101.5f, 936, 101, 7805, inkStyle (6.0f, 0.06f, 0.4f, false, false));
    return image;
}

juce::Image drawUnderline (const char* file, float width, float strength, int seed, bool secondPass)
{
    auto image = canvasFor (file);
    Ink ink (image);
    ink.line (40, 65, 760, 63, seed, inkStyle (width, strength, 1.1f));
    if (secondPass)
        ink.line (60, 64.5f, 700, 65.5f, seed + 1, inkStyle (width * 0.6f, strength * 0.5f, 1.4f));
    return image;
}

/** The rectangle to hand to `draw` so that the ink it makes covers exactly `target` (alpha above 5): the pen's
    overshoots and wobble depend on the seed, so the frame is drawn on a scratch image, measured and moved until
    its ink lands on the target. The editor places these images by their opaque area. */
Rectangle<float> fitFrame (int w, int h, float scale, Rectangle<int> target,
                           const std::function<void (Ink&, Rectangle<float>)>& draw)
{
    auto r = target.toFloat().reduced (3.0f);
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        auto scratch = newInkImage (w, h);
        {
            Ink ink (scratch, scale);
            draw (ink, r);
        }
        const auto b = inkBounds (scratch);
        if (b == target)
            break;
        const float dl = (float) (target.getX() - b.getX()), dt = (float) (target.getY() - b.getY());
        const float dr = (float) (target.getRight() - b.getRight()), db = (float) (target.getBottom() - b.getBottom());
        r = Rectangle<float>::leftTopRightBottom (r.getX() + dl, r.getY() + dt, r.getRight() + dr, r.getBottom() + db);
    }
    return r;
}

// The fill slider's frame at twice its design size: the opaque area is 432 x 72, centred on the canvas.
const Rectangle<int> sliderFrame (64, 160, 432, 72);

juce::Image drawSliderBox (bool active)
{
    auto image = canvasFor (active ? "A6-box.png" : "A6-box-off.png");
    // Off: a fainter, rougher pen. Its frame stays solid enough (alpha above 12 where the editor scans across it)
    // for the box's inside to be measured.
    const auto style = active ? inkStyle (3.0f, 1.0f, 1.0f) : inkStyle (2.4f, 0.55f, 1.6f);
    const int seed = active ? 5101 : 5111;
    auto draw = [&] (Ink& ink, Rectangle<float> r) { ink.box (r, seed, style); };
    const auto r = fitFrame (image.getWidth(), image.getHeight(), 2.0f, sliderFrame, draw);
    Ink ink (image);
    draw (ink, r);
    return image;
}

// The edge mark: a fine tick across the track at the value, drawn at half width. Firm nibs at the track's top and
// bottom say where the value ends; from each, the hairline reaches in towards the middle and stops short of the
// band where the row's title stands, so a value resting on the title lays no ink across its letters.
// Image rows of the track (its top and bottom edge) and of the nibs' reach into it.
constexpr float edgeTop = 163.0f, edgeBottom = 229.0f, edgeNib = 17.0f;
// The hairline's alpha in the middle of the track: none, the letters stand clear.
constexpr float edgeWaistOn = 0.0f, edgeWaistDrag = 0.0f;
// The gap holds for this many image rows either side of the middle (5.6 px of the 26 px track: the title's band of
// 10 px with room for the pen's wobble), and the ink is full again this many rows in from the track's edges.
constexpr float edgeWaistRows = 15.0f, edgeFullInk = 5.0f;

juce::Image drawSliderEdge (bool dragging)
{
    auto image = canvasFor (dragging ? "A6-edge-drag.png" : "A6-edge-on.png");
    const float x = 280.0f;
    {
        Ink ink (image);
        // The hairline, then the nibs, each set down at the track's edge and thinning as it reaches in.
        ink.line (x, edgeTop, x + 0.5f, edgeBottom, dragging ? 5141 : 5131, inkStyle (dragging ? 3.0f : 2.4f, 1.0f, 0.4f, false, false));
        const float nibWidth = dragging ? 5.6f : 4.6f;
        ink.line (x, edgeTop, x + 0.2f, edgeTop + edgeNib, dragging ? 5142 : 5132, inkStyle (nibWidth, 1.0f, 0.4f, false, false));
        ink.line (x + 0.5f, edgeBottom, x + 0.3f, edgeBottom - edgeNib, dragging ? 5143 : 5133, inkStyle (nibWidth, 1.0f, 0.4f, false, false));
    }
    // Lighter towards the middle: full ink over the nibs, easing down to the waist across the title's rows.
    const float waist = dragging ? edgeWaistDrag : edgeWaistOn;
    const float mid = 0.5f * (edgeTop + edgeBottom), full = 0.5f * (edgeBottom - edgeTop) - edgeFullInk;
    scaleAlpha (image, [=] (int, int y) {
        const float t = juce::jlimit (0.0f, 1.0f, (std::abs ((float) y + 0.5f - mid) - edgeWaistRows) / (full - edgeWaistRows));
        return waist + (1.0f - waist) * (0.5f - 0.5f * std::cos (pi * t));
    });
    return image;
}

//==============================================================================
// Slate, pills, cards, bay, axes

/** Draws `draw` so that its ink covers exactly the target: the rectangle the editor's scales map onto the
    component (the image's opaque area is what it scales and centres). */
juce::Image drawFitted (const char* file, Rectangle<int> target, const std::function<void (Ink&, Rectangle<float>)>& draw)
{
    auto image = canvasFor (file);
    const auto r = fitFrame (image.getWidth(), image.getHeight(), 2.0f, target, draw);
    Ink ink (image);
    draw (ink, r);
    return image;
}

// The moment strip stretches the slate across by name-area width / 180, from 0.5 for a short name to about 2.3
// for the longest one the save card takes (2.9 where the strip runs out of room), and down by only row height /
// 70. A hand-drawn end stroke stretched like that smears its wobble and its breaks into horizontal streaks, so the
// ends are even strokes drawn squeezed across by this much: stretched by it they are round pen strokes, and at the
// longest name they are still narrower than 4 px at 1x.
constexpr float slateEndSqueeze = 2.0f;
// The ends' pen and corner at the stretch of slateEndSqueeze (image pixels), and their ink: stronger than the top
// and bottom lines' (0.32 at their fullest), as the squeezed pen covers half a pixel of the editor's half-size copy
// at a short name's stretch; at the longest name they then read no heavier than the lines.
constexpr float slateEndPen = 2.2f, slateCorner = 14.0f, slateEndAlpha = 0.6f;

/** One end of the slate: from its top line round the corner, down and round into its bottom line, an even stroke
    drawn at slateEndSqueeze times its width and then squeezed across to it. */
void drawSlateEnd (Ink& ink, Rectangle<float> r, bool left)
{
    const float x = left ? r.getX() : r.getRight(), dir = left ? 1.0f : -1.0f;
    const float top = r.getY(), bottom = r.getBottom();
    // In the unsqueezed frame the end's corners are round; its arms reach a corner's width into the lines.
    const float c = slateCorner, arm = 2.0f * slateCorner;
    juce::Path end;
    end.startNewSubPath (x + dir * arm, top);
    end.lineTo (x + dir * c, top);
    end.quadraticTo (x, top, x, top + c);
    end.lineTo (x, bottom - c);
    end.quadraticTo (x, bottom, x + dir * c, bottom);
    end.lineTo (x + dir * arm, bottom);
    juce::Path outline;
    juce::PathStrokeType (slateEndPen, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, end);
    // Squeezed across about the end's outer edge; the arms then fade into the top and bottom lines.
    const auto squeeze = juce::AffineTransform::scale (1.0f / slateEndSqueeze, 1.0f, x, 0.0f);
    const float armEnd = x + dir * arm / slateEndSqueeze, fadeFrom = x + dir * c / slateEndSqueeze;
    juce::ColourGradient fade (juce::Colours::white.withAlpha (slateEndAlpha), fadeFrom / ink.k, 0.0f,
                               juce::Colours::white.withAlpha (0.0f), armEnd / ink.k, 0.0f, false);
    ink.g.setGradientFill (fade);
    ink.g.fillPath (outline, squeeze.scaled (1.0f / ink.k));
    ink.g.setColour (juce::Colours::white);
}

juce::Image drawSlate()
{
    // The moment strip scales the slate by name-area width / 180 and row height / 70.
    return drawFitted ("B1-slate.png", { 40, 45, 180, 70 }, [] (Ink& ink, Rectangle<float> r) {
        ink.wash (r.reduced (2.0f), 12.0f, 0.05f);
        // The top and bottom lines, hand-drawn: stretched along their length they stay lines. They run from
        // corner to corner of the squeezed ends, which overlap and fade into them.
        const float inset = slateCorner / slateEndSqueeze;
        const auto style = inkStyle (2.2f, 0.32f, 1.0f);
        ink.line (r.getX() + inset, r.getY(), r.getRight() - inset, r.getY(), 1201, style);
        ink.line (r.getX() + inset, r.getBottom(), r.getRight() - inset, r.getBottom(), 1202, style);
        drawSlateEnd (ink, r, true);
        drawSlateEnd (ink, r, false);
    });
}

juce::Image drawPill (bool on)
{
    auto image = canvasFor (on ? "B2-pill-on.png" : "B2-pill-off.png");
    Ink ink (image);
    // Shown at half size around the status bar's "mpe", between its dividers 44 design pixels apart.
    const Rectangle<float> r (130.0f, 42.0f, 80.0f, 36.0f);
    if (on)
    {
        ink.wash (r.reduced (1.5f), 17.0f, 0.16f);
        ink.box (r, 1301, inkStyle (2.6f, 0.9f, 0.8f), 18.0f);
    }
    else
    {
        ink.box (r, 1311, inkStyle (2.2f, 0.5f, 1.0f, true), 18.0f);
    }
    return image;
}

/** A drawer card: the drawer scales it by tile width / 640 and tile height / 144. */
juce::Image drawCard (const char* file, Rectangle<int> target, float width, float strength, float fill, bool dashed, int seed)
{
    return drawFitted (file, target, [=] (Ink& ink, Rectangle<float> r) {
        if (fill > 0.0f)
            ink.wash (r.reduced (2.0f), 14.0f, fill);
        ink.box (r, seed, inkStyle (width, strength, 1.0f, dashed), 16.0f);
    });
}

// The empty bay's corner marks reach this far along its long sides (image pixels; half that down its short ones).
constexpr float bayCornerArm = 26.0f;
// Inside the frame, further in than its pen's wobble, the bay holds no ink at all.
constexpr int bayInsideInset = 10;

juce::Image drawEmptyBay()
{
    // The workbench scales the bay by divider width / 880 and height / 52.
    return drawFitted ("D3-empty-bay.png", { 32, 46, 880, 52 }, [] (Ink& ink, Rectangle<float> r) {
        // A quiet frame, its corners marked: a bay left free, not a control that failed to draw.
        ink.box (r, 7401, inkStyle (1.6f, 0.2f, 1.0f, false, false));
        const float armX = bayCornerArm, armY = bayCornerArm * 0.5f;
        const auto corner = inkStyle (2.2f, 0.75f, 0.6f, false, false);
        int seed = 7410;
        for (const auto& c : { r.getTopLeft(), r.getTopRight(), r.getBottomLeft(), r.getBottomRight() })
        {
            const float dx = c.x < r.getCentreX() ? armX : -armX, dy = c.y < r.getCentreY() ? armY : -armY;
            ink.line (c.x + dx, c.y, c.x, c.y, seed++, corner);
            ink.line (c.x, c.y, c.x, c.y + dy, seed++, corner);
        }
    });
}

juce::Image drawCurveAxes()
{
    // The response window scales the axes by frame width / 560 and frame height / 280.
    return drawFitted ("E3-curve-axes.png", { 32, 50, 560, 280 }, [] (Ink& ink, Rectangle<float> r) {
        const float x0 = r.getX(), y0 = r.getY(), x1 = r.getRight(), y1 = r.getBottom();
        ink.line (x0, y1, x0, y0, 1901, inkStyle (2.6f, 0.55f, 1.0f));
        ink.line (x0, y1, x1, y1, 1902, inkStyle (2.6f, 0.55f, 1.0f));
        ink.line (x0 + 4, y0, x1, y0, 1903, inkStyle (1.6f, 0.22f, 1.0f, true));
        ink.line (x1, y0, x1, y1 - 4, 1904, inkStyle (1.6f, 0.22f, 1.0f, true));
        for (int i = 1; i < 4; ++i)
        {
            const float x = x0 + (x1 - x0) * (float) i / 4.0f;
            ink.line (x, y1 - 1, x, y1 - 11, 1910 + i, inkStyle (1.8f, 0.45f, 0.5f));
            const float y = y1 - (y1 - y0) * (float) i / 4.0f;
            ink.line (x0 + 1, y, x0 + 11, y, 1920 + i, inkStyle (1.8f, 0.45f, 0.5f));
        }
        // The diagonal a linear curve would follow, barely there.
        ink.line (x0 + 8, y1 - 8, x1 - 8, y0 + 8, 1930, inkStyle (1.2f, 0.12f, 1.0f, true));
    });
}

//==============================================================================
// The piano, from the side in the face's layout (its pen strokes reveal it) and from above

juce::Image drawPianoSide()
{
    return pictures::drawPianoSide();
}

juce::Image drawPianoTopDown()
{
    return pictures::drawPianoTopDown();
}

//==============================================================================
// Door windows: the card's frame at twice the card's size, and the title's underline in the same artboard

struct DoorArt
{
    const char* frameFile;
    const char* underlineFile;
    float refW, refH;     // the card at twice its design size
    bool bottomRule;      // the response window draws no bottom rule
    bool roomyHeader;     // workbench and response have the taller header
    float titleWidth;     // design pixels of the title text, for the underline's length
    int seed;
};

const DoorArt doors[] = {
    { "win-workbench.png", "win-workbench-underline.png", 1000, 956, true, true, 61, 3301 },
    { "win-response.png", "win-response-underline.png", 1280, 1016, false, true, 56, 3401 },
    { "win-finish.png", "win-finish-underline.png", 1080, 1136, true, false, 34, 3501 },
};

juce::Image drawDoorFrame (const DoorArt& d)
{
    auto image = canvasFor (d.frameFile);
    // The frame's ink covers exactly the card at twice its size, so it lies on the card's edge when the window
    // centres the opaque area on the card at half scale.
    const Rectangle<int> card ((image.getWidth() - (int) d.refW) / 2, (image.getHeight() - (int) d.refH) / 2, (int) d.refW, (int) d.refH);
    auto frame = [&] (Ink& ink, Rectangle<float> r) { ink.box (r, d.seed, inkStyle (3.0f, 0.42f, 1.0f), 12.0f); };
    const auto r = fitFrame (image.getWidth(), image.getHeight(), 2.0f, card, frame);
    Ink ink (image);
    frame (ink, r);
    // A second, fainter pass along the top and the left: the pen went round twice where it started.
    ink.line (r.getX() + 24, r.getY() + 5, r.getX() + d.refW * 0.32f, r.getY() + 4, d.seed + 20, inkStyle (2.0f, 0.2f, 1.2f));
    ink.line (r.getX() + 5, r.getY() + 26, r.getX() + 4, r.getY() + d.refH * 0.22f, d.seed + 21, inkStyle (2.0f, 0.2f, 1.2f));
    if (d.bottomRule)
        ink.line (r.getX() + 34, r.getBottom() - 18, r.getRight() - 34, r.getBottom() - 19, d.seed + 30,
                  inkStyle (2.0f, 0.3f, 1.0f));
    return image;
}

juce::Image drawDoorUnderline (const DoorArt& d)
{
    auto image = canvasFor (d.underlineFile);
    Ink ink (image);
    const float x0 = ((float) image.getWidth() - d.refW) * 0.5f, y0 = ((float) image.getHeight() - d.refH) * 0.5f;
    // Under the title where the card sets it: 16 px in from the card's edge, on the title's baseline plus half
    // its descent (design pixels, doubled here).
    const float titleCentre = d.roomyHeader ? 14.0f + 15.0f : 15.0f;
    const float underlineY = titleCentre - 5.5f + 8.7f + 1.2f + 1.0f;
    const float left = x0 + 32.0f, right = left + d.titleWidth * 2.0f;
    ink.line (left - 4, y0 + underlineY * 2.0f + 1.0f, right + 10, y0 + underlineY * 2.0f - 1.5f, d.seed + 50,
              inkStyle (3.6f, 1.0f, 0.8f));
    ink.line (left + 10, y0 + underlineY * 2.0f + 2.5f, right - 6, y0 + underlineY * 2.0f + 1.0f, d.seed + 51,
              inkStyle (2.0f, 0.45f, 1.2f));
    return image;
}

//==============================================================================
// Sigils: one small emblem per moment, about 96 px across at the centre of a 640 x 224 canvas (the drawer shows it
// in a 52 px square at half scale). The drawer adds its own centre dot to "yo" and "lumi", so those leave the
// centre free.

constexpr float sigilStroke = 5.2f;

juce::Image drawSigil (const char* file, const std::function<void (Ink&, Point<float>, const InkStyle&)>& body)
{
    auto image = canvasFor (file);
    Ink ink (image);
    body (ink, { 320.0f, 112.0f }, inkStyle (sigilStroke, 1.0f, 0.5f));
    return image;
}

void ring (Ink& ink, Point<float> c, float r, int seed, const InkStyle& s)
{
    juce::Random rnd (seed ^ 0x5bd1);
    const float start = rnd.nextFloat() * 2.0f * pi;
    const float sweep = (0.94f + 0.1f * rnd.nextFloat()) * 2.0f * pi;
    ink.arc (c, r, start, start + sweep, seed, s);
}

std::vector<juce::Image> drawSigils()
{
    std::vector<juce::Image> out;
    auto P = [] (Point<float> c, float dx, float dy) { return c + Point<float> (dx, dy); };

    // kelvo: the grand as a square frame with three marks along its top: all three microphones open.
    out.push_back (drawSigil ("sigil-kelvo.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ink.box ({ c.x - 40, c.y - 40, 80, 80 }, 4101, s);
        for (int i = 0; i < 3; ++i)
            ring (ink, P (c, -20.0f + 20.0f * (float) i, -14), 5.5f, 4110 + i, inkStyle (sigilStroke * 0.8f, 1.0f, 0.5f));
        ink.line (P (c, -26, 16), P (c, 26, 16), 4120, s);
    }));
    // hiljaa: a whisper, one soft line under a small closed arc.
    out.push_back (drawSigil ("sigil-hiljaa.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ring (ink, c, 42, 4201, s);
        ink.arc (P (c, 0, 6), 16, -pi * 0.42f, pi * 0.42f, 4202, s);
        ink.line (P (c, -18, 20), P (c, 18, 20), 4203, inkStyle (sigilStroke, 0.55f, 0.5f));
    }));
    // kirkas: bright, a small sun with eight rays.
    out.push_back (drawSigil ("sigil-kirkas.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ring (ink, c, 17, 4301, s);
        for (int i = 0; i < 8; ++i)
        {
            const float a = (float) i * pi * 0.25f + 0.12f;
            const Point<float> dir (std::sin (a), -std::cos (a));
            ink.line (c + dir * 27.0f, c + dir * (i % 2 == 0 ? 46.0f : 39.0f), 4310 + i, s);
        }
    }));
    // yo: night, a crescent around the drawer's centre dot.
    out.push_back (drawSigil ("sigil-yo.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        // Outer edge from one o'clock round the left to five o'clock; the inner edge joins its two tips.
        ink.arc (c, 36, pi * 0.2f, -pi * 1.2f, 4401, s);
        ink.arc (P (c, 18, 0), 29.3f, 0.11f, -pi - 0.11f, 4402, s);
    }));
    // usva: mist, three drifting lines of shrinking length.
    out.push_back (drawSigil ("sigil-usva.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ring (ink, c, 44, 4501, inkStyle (sigilStroke * 0.8f, 0.6f, 0.5f));
        ink.line (P (c, -34, -14), P (c, 30, -15), 4502, s);
        ink.line (P (c, -26, 2), P (c, 34, 1), 4503, s);
        ink.line (P (c, -20, 18), P (c, 20, 17), 4504, s);
    }));
    // sade: rain, slanting strokes falling from an arc.
    out.push_back (drawSigil ("sigil-sade.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ink.arc (P (c, 0, 2), 40, -pi * 0.45f, pi * 0.45f, 4601, s);
        for (int i = 0; i < 4; ++i)
        {
            const float x = -24.0f + 16.0f * (float) i, y = (i % 2 == 0) ? -4.0f : 8.0f;
            ink.line (P (c, x + 6, y), P (c, x - 2, y + 22), 4610 + i, s);
        }
    }));
    // lumi: snow, a six-armed flake around the drawer's centre dot.
    out.push_back (drawSigil ("sigil-lumi.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        for (int i = 0; i < 6; ++i)
        {
            const float a = (float) i * pi / 3.0f;
            const Point<float> dir (std::sin (a), -std::cos (a)), across (std::cos (a), std::sin (a));
            ink.line (c + dir * 11.0f, c + dir * 44.0f, 4701 + i, s);
            ink.line (c + dir * 30.0f, c + dir * 38.0f + across * 9.0f, 4710 + i, inkStyle (sigilStroke * 0.8f, 0.8f, 0.5f));
            ink.line (c + dir * 30.0f, c + dir * 38.0f - across * 9.0f, 4720 + i, inkStyle (sigilStroke * 0.8f, 0.8f, 0.5f));
        }
    }));
    // iltarusko: dusk, half a sun sinking on the horizon.
    out.push_back (drawSigil ("sigil-iltarusko.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        ink.line (P (c, -46, 10), P (c, 46, 9), 4801, s);
        ink.arc (P (c, 0, 9), 24, -pi * 0.5f, pi * 0.5f, 4802, s);
        for (int i = 0; i < 5; ++i)
        {
            const float a = -pi * 0.5f + pi * (0.1f + 0.2f * (float) i);
            const Point<float> dir (std::sin (a), -std::cos (a));
            ink.line (P (c, 0, 9) + dir * 32.0f, P (c, 0, 9) + dir * 42.0f, 4810 + i, inkStyle (sigilStroke * 0.8f, 0.8f, 0.5f));
        }
        ink.line (P (c, -28, 24), P (c, 28, 23), 4820, inkStyle (sigilStroke * 0.8f, 0.5f, 0.5f));
        ink.line (P (c, -16, 36), P (c, 16, 35), 4821, inkStyle (sigilStroke * 0.8f, 0.35f, 0.5f));
    }));
    // unohdus: forgetting, an old record: broken grooves around a label.
    out.push_back (drawSigil ("sigil-unohdus.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        for (int i = 0; i < 4; ++i)
        {
            const float a0 = (float) i * pi * 0.5f + 0.15f;
            ink.arc (c, 44, a0, a0 + pi * 0.5f - 0.3f, 4901 + i, s);
        }
        ink.arc (c, 30, 0.6f, 0.6f + pi * 1.4f, 4910, inkStyle (sigilStroke * 0.7f, 0.6f, 0.8f));
        ring (ink, c, 9, 4911, s);
    }));
    // omat: your own, a leaf-shaped mark drawn in one pass with its vein.
    out.push_back (drawSigil ("sigil-omat.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        // Two arcs of radius 60 through the tips (-34, 34) and (34, -34), bulging to either side of the vein.
        ink.arc (P (c, 25.5f, 25.5f), 60, -1.713f, 0.142f, 5001, s);
        ink.arc (P (c, -25.5f, -25.5f), 60, 1.429f, pi + 0.142f, 5002, s);
        ink.line (P (c, -28, 28), P (c, 26, -26), 5003, inkStyle (sigilStroke * 0.8f, 0.7f, 0.5f));
        ink.line (P (c, -34, 34), P (c, -44, 44), 5004, s);
    }));
    // tallenna: keeping a moment, a page with its corner folded down and three lines written on it, the last
    // ending in the quill's flourish.
    out.push_back (drawSigil ("sigil-tallenna.png", [&] (Ink& ink, Point<float> c, const InkStyle& s) {
        // The page is as large to the eye as its neighbours' rings and frames: a tall page as high as they are
        // wide, and nearly as wide (a page of 64 x 82 read a size smaller beside them).
        const float left = -37, right = 37, top = -42, bottom = 42, fold = 21;
        ink.polyline ({ P (c, right - fold, top), P (c, left, top), P (c, left, bottom), P (c, right, bottom),
                        P (c, right, top + fold) }, 5101, s);
        ink.polyline ({ P (c, right, top + fold), P (c, right - fold, top), P (c, right - fold + 1, top + fold),
                        P (c, right, top + fold) }, 5110, inkStyle (sigilStroke * 0.8f, 0.8f, 0.5f));
        const auto writing = inkStyle (sigilStroke * 0.7f, 0.8f, 0.8f);
        ink.line (P (c, left + 12, -17), P (c, right - 14, -18), 5120, writing);
        ink.line (P (c, left + 12, 0), P (c, right - 11, -1), 5121, writing);
        ink.line (P (c, left + 12, 21), P (c, 6, 21), 5122, writing);
        // The flourish: the pen runs on from the last line, rises to the right and loops back over it.
        ink.arc (P (c, 6, 13), 8.0f, pi, -pi * 0.4f, 5123, writing);
    }));
    return out;
}

//==============================================================================
// Textures (JPEG): their brightness becomes alpha in the editor, so the ground is black or near black.

juce::Image drawPaperTexture()
{
    return pictures::drawPaperTexture();
}

juce::Image drawDustOverlay()
{
    return pictures::drawDustOverlay();
}

juce::Image drawIntroBackground()
{
    return pictures::drawIntroBackground();
}

//==============================================================================
// Writing and checking

bool writeImage (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    bool ok = false;
    if (file.hasFileExtension ("png"))
    {
        juce::PNGImageFormat png;
        ok = png.writeImageToStream (image, out);
    }
    else
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (pictures::jpegQualityFor (file.getFileName()));
        ok = jpeg.writeImageToStream (image, out);
    }
    out.flush();
    return ok && out.getStatus().wasOk();
}

std::vector<std::pair<juce::String, std::function<juce::Image()>>> allDrawings()
{
    std::vector<std::pair<juce::String, std::function<juce::Image()>>> d;
    for (int i = 0; i < 5; ++i)
        d.push_back ({ "splash_" + juce::String (i + 1) + ".png", [i] { return drawSplashLetter (i); } });
    d.push_back ({ "splash_bysallowen.png", drawMakerLine });
    d.push_back ({ "icon-prev.png", [] { return drawIconChevron (false); } });
    d.push_back ({ "icon-next.png", [] { return drawIconChevron (true); } });
    d.push_back ({ "icon-undo.png", [] { return drawIconCurvedArrow (false); } });
    d.push_back ({ "icon-redo.png", [] { return drawIconCurvedArrow (true); } });
    d.push_back ({ "icon-close.png", drawIconClose });
    d.push_back ({ "dust-overlay.jpg", drawDustOverlay });
    d.push_back ({ "paper-texture.jpg", drawPaperTexture });
    d.push_back ({ "A1-rule.png", drawRule });
    d.push_back ({ "A2-meter-tracks.png", drawMeterTracks });
    d.push_back ({ "A3-floor-shadow.png", drawFloorShadow });
    d.push_back ({ "A4-fader-tracks.png", drawFaderTracks });
    d.push_back ({ "A5-underline-idle.png", [] { return drawUnderline ("A5-underline-idle.png", 3.0f, 0.42f, 1401, false); } });
    d.push_back ({ "A5-underline-hover.png", [] { return drawUnderline ("A5-underline-hover.png", 3.4f, 0.62f, 1411, false); } });
    d.push_back ({ "A5-underline-title.png", [] { return drawUnderline ("A5-underline-title.png", 4.2f, 0.85f, 1421, true); } });
    d.push_back ({ "A5-underline-readout.png", [] { return drawUnderline ("A5-underline-readout.png", 4.8f, 1.0f, 1431, true); } });
    d.push_back ({ "A6-box.png", [] { return drawSliderBox (true); } });
    d.push_back ({ "A6-box-off.png", [] { return drawSliderBox (false); } });
    d.push_back ({ "A6-edge-on.png", [] { return drawSliderEdge (false); } });
    d.push_back ({ "A6-edge-drag.png", [] { return drawSliderEdge (true); } });
    d.push_back ({ "B1-slate.png", drawSlate });
    d.push_back ({ "B2-pill-on.png", [] { return drawPill (true); } });
    d.push_back ({ "B2-pill-off.png", [] { return drawPill (false); } });
    d.push_back ({ "B3-card-idle.png", [] { return drawCard ("B3-card-idle.png", { 32, 144, 640, 144 }, 2.4f, 0.32f, 0.0f, false, 1501); } });
    d.push_back ({ "B3-card-active.png", [] { return drawCard ("B3-card-active.png", { 32, 144, 640, 144 }, 3.0f, 0.8f, 0.05f, false, 1511); } });
    d.push_back ({ "D2-tallenna-card.png", [] { return drawCard ("D2-tallenna-card.png", { 32, 44, 640, 144 }, 2.4f, 0.5f, 0.0f, true, 1521); } });
    d.push_back ({ "D3-empty-bay.png", drawEmptyBay });
    d.push_back ({ "E3-curve-axes.png", drawCurveAxes });
    d.push_back ({ "F1-piano.png", drawPianoSide });
    d.push_back ({ "wordmark.png", drawWordmark });
    for (auto& door : doors)
    {
        d.push_back ({ door.frameFile, [&door] { return drawDoorFrame (door); } });
        d.push_back ({ door.underlineFile, [&door] { return drawDoorUnderline (door); } });
    }
    d.push_back ({ "sigils", nullptr });
    d.push_back ({ "intro-background.jpg", drawIntroBackground });
    d.push_back ({ "piano-top-down.png", drawPianoTopDown });
    return d;
}

const char* sigilFiles[] = { "sigil-kelvo.png", "sigil-hiljaa.png", "sigil-kirkas.png", "sigil-yo.png",
                             "sigil-usva.png", "sigil-sade.png", "sigil-lumi.png", "sigil-iltarusko.png",
                             "sigil-unohdus.png", "sigil-omat.png", "sigil-tallenna.png" };

int drawAll (const juce::File& dir)
{
    if (! dir.createDirectory())
    {
        std::fprintf (stderr, "kelvo-artwork: cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    int failures = 0;
    auto save = [&] (const juce::String& name, const juce::Image& image) {
        const auto spec = specFor (name);
        if (image.getWidth() != spec.w || image.getHeight() != spec.h || ! writeImage (image, dir.getChildFile (name)))
        {
            std::fprintf (stderr, "kelvo-artwork: could not write %s\n", name.toRawUTF8());
            ++failures;
        }
    };
    for (auto& [name, draw] : allDrawings())
    {
        if (draw == nullptr)
        {
            auto sigils = drawSigils();
            for (size_t i = 0; i < sigils.size(); ++i)
                save (sigilFiles[i], sigils[i]);
            continue;
        }
        save (name, draw());
    }
    // Where the film grain keeps clear of the resting editor's letters, as the dust picture does.
    if (! dir.getChildFile (pictures::restingTextFile).replaceWithText (pictures::restingTextList(), false, false, "\n"))
    {
        std::fprintf (stderr, "kelvo-artwork: could not write %s\n", pictures::restingTextFile);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

/** The box's inner area, found as the editor finds it: four scans from the opaque area's edges to its centre. */
Rectangle<int> boxInnerArea (const juce::Image& image, Rectangle<int> opaque)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    auto ink = [&] (int x, int y) {
        return x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight() && data.getPixelColour (x, y).getAlpha() > 12;
    };
    const int ox = opaque.getX(), oy = opaque.getY(), ow = opaque.getWidth(), oh = opaque.getHeight();
    const int cx = ox + ow / 2, cy = oy + oh / 2;
    auto scan = [&] (int from, int to, int step, bool alongRow) {
        int last = INT_MIN;
        for (int p = from; step > 0 ? p <= to : p >= to; p += step)
        {
            if (alongRow ? ink (p, cy) : ink (cx, p))
                last = p;
            else if (last != INT_MIN && std::abs (p - last) >= 4)
                break;
        }
        return last;
    };
    const int l = scan (ox, cx, 1, true), r = scan (ox + ow, cx, -1, true);
    const int t = scan (oy, cy, 1, false), b = scan (oy + oh, cy, -1, false);
    const int left = l == INT_MIN ? ox : l + 1, right = r == INT_MIN ? ox + ow : r - 1;
    const int top = t == INT_MIN ? oy : t + 1, bottom = b == INT_MIN ? oy + oh : b - 1;
    if (right - left >= 8 && bottom - top >= 4)
        return { left, top, right - left, bottom - top };
    return {};
}

// The fill slider's edge mark crosses the row's title where the value reaches it. The door rows' sliders are 26 px
// high and the mark spans their track; the title's letters (11 px sans) stand in the middle 10 px of it.
constexpr float edgeTrackHeight = 26.0f, edgeTextBand = 10.0f;
// The most ink the mark may lay across one row of that band, in design pixels of full ink (the image is drawn at
// half width): next to none, the hairline stops short of the letters (the soft hairline before this one laid about
// 0.9 px resting and 1.2 px dragged across them, and a value resting on the title read as a stroke of a letter).
constexpr float edgeOnMostInk = 0.05f, edgeDragMostInk = 0.05f;

/** The edge mark's ink summed across each image row of the title's band and averaged over the band's rows, in
    design pixels of full ink. */
float edgeInkAcrossText (const juce::Image& argb, Rectangle<int> opaque)
{
    const float rowsPerPixel = (float) opaque.getHeight() / edgeTrackHeight;
    const int half = juce::roundToInt (edgeTextBand * rowsPerPixel * 0.5f);
    const int centre = opaque.getCentreY();
    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    int rows = 0;
    for (int y = centre - half; y < centre + half; ++y, ++rows)
        for (int x = 0; x < argb.getWidth(); ++x)
            sum += data.getPixelColour (x, y).getFloatAlpha();
    return rows > 0 ? (float) (sum / rows) * 0.5f : 0.0f;
}

// The sigils stand side by side in the drawer: each one's ink box is as large as its neighbours'. The save sigil
// (a page, taller than wide) reaches the height of the others' median longer side within this share, and its box
// holds at least this share of their median box's area (a ring fills its box less than a page does, so a page a
// little narrower than the rings reads as large as they do).
constexpr float sigilSideTolerance = 0.04f, sigilLeastArea = 0.85f;

/** Compares the save sigil's ink box with the other sigils' (ink above alpha 5) and prints the figures. */
void checkSigilSizes (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail)
{
    std::vector<float> sides, areas;
    Rectangle<int> save;
    for (auto& spec : imageSpecs())
    {
        const juce::String name (spec.file);
        if (! name.startsWith ("sigil-"))
            continue;
        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile (name));
        if (! image.isValid())
            continue;
        const auto box = inkBounds (image.convertedToFormat (juce::Image::ARGB), 5);
        if (name == "sigil-tallenna.png")
        {
            save = box;
            continue;
        }
        sides.push_back ((float) juce::jmax (box.getWidth(), box.getHeight()));
        areas.push_back ((float) box.getWidth() * (float) box.getHeight());
    }
    if (sides.empty() || save.isEmpty())
        return;
    auto median = [] (std::vector<float> v) {
        std::sort (v.begin(), v.end());
        return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5f * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    const float side = median (sides), area = median (areas);
    const float saveSide = (float) juce::jmax (save.getWidth(), save.getHeight());
    const float saveArea = (float) save.getWidth() * (float) save.getHeight() / area;
    std::printf ("sigil-tallenna.png: ink box %d x %d against the others' median longer side %.0f; area %.0f %% of "
                 "their median\n", save.getWidth(), save.getHeight(), (double) side, (double) saveArea * 100.0);
    if (std::abs (saveSide - side) > sigilSideTolerance * side || saveArea < sigilLeastArea)
        fail ("sigil-tallenna.png", "the ink box " + juce::String (save.getWidth()) + " x " + juce::String (save.getHeight())
                                        + " is smaller to the eye than its neighbours' (longer side " + juce::String (juce::roundToInt (side))
                                        + ", area " + juce::String (juce::roundToInt (saveArea * 100.0f)) + " % of theirs)");
}

// The moment strip scales the slate by the name area's width / 180 across, about 2.3 for the longest name the save
// card takes (40 characters), and by its row's 35 px / 70 down. Its ends must stay one stroke there: on the rows
// between the corners, the ink at a quarter of the slate's strongest or more runs no wider than the end's pen and
// its antialiasing, wherever the slate falls on the pixel grid (the smeared ends ran 12 px at 1x and 17 at 1.6x).
constexpr float slateLongestStretch = 2.3f, slateRowScale = 35.0f / 70.0f;
constexpr int slateEndWidestRunAt1x = 5, slateEndWidestRunAt16x = 8;

/** The widest run of ink across a row between the corners of either end of the slate drawn in the area. */
int slateEndWidestRun (const juce::Image& shot, juce::Rectangle<int> area)
{
    int strongest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            strongest = std::max (strongest, (int) shot.getPixelAt (x, y).getAlpha());
    int widest = 0;
    const int quarter = area.getWidth() / 4;
    for (const int x0 : { area.getX(), area.getRight() - quarter })
        for (int y = area.getY() + area.getHeight() / 4; y < area.getBottom() - area.getHeight() / 4; ++y)
        {
            int lo = INT_MAX, hi = INT_MIN;
            for (int x = x0; x < x0 + quarter; ++x)
                if (shot.getPixelAt (x, y).getAlpha() >= strongest / 4)
                    lo = std::min (lo, x), hi = std::max (hi, x);
            widest = std::max (widest, hi >= lo ? hi - lo + 1 : 0);
        }
    return widest;
}

/** The slate drawn as the moment strip draws it for the longest name, at 1x and 1.6x and at four places between
    two pixels: its ends' widest run against the rule. */
void checkSlateEnds (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail)
{
    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("B1-slate.png"));
    if (! image.isValid())
        return;
    const auto slate = measureUiImage (uiB1Slate, image);
    for (const auto& [scale, most] : { std::pair { 1.0f, slateEndWidestRunAt1x }, std::pair { 1.6f, slateEndWidestRunAt16x } })
    {
        int widest = 0;
        for (const float offset : { 0.0f, 0.25f, 0.5f, 0.75f })
        {
            const juce::Rectangle<float> design (10.0f + offset, 10.0f + offset, 180.0f * slateLongestStretch,
                                                 70.0f * slateRowScale);
            juce::Image shot (juce::Image::ARGB, (int) std::ceil ((design.getRight() + 10.0f) * scale),
                              (int) std::ceil ((design.getBottom() + 10.0f) * scale), true, juce::SoftwareImageType());
            {
                juce::Graphics g (shot);
                g.addTransform (juce::AffineTransform::scale (scale));
                drawCachedUiImage (g, slate, design.getCentre(), slateLongestStretch, slateRowScale, juce::Colours::white);
            }
            widest = std::max (widest, slateEndWidestRun (shot, (design * scale).getSmallestIntegerContainer()));
        }
        std::printf ("B1-slate.png: stretched %.1f at %.1fx, its ends' widest run %d px (at most %d)\n",
                     slateLongestStretch, scale, widest, most);
        if (widest > most)
            fail ("B1-slate.png", "stretched " + juce::String (slateLongestStretch, 1) + " at " + juce::String (scale, 1)
                                      + "x, an end smears " + juce::String (widest) + " px across (at most "
                                      + juce::String (most) + ")");
    }
}

int checkAll (const juce::File& dir)
{
    int problems = 0;
    auto fail = [&] (const juce::String& file, const juce::String& what) {
        std::printf ("%s: %s\n", file.toRawUTF8(), what.toRawUTF8());
        ++problems;
    };
    juce::int64 total = 0;
    for (auto& spec : imageSpecs())
    {
        const auto file = dir.getChildFile (spec.file);
        const auto image = juce::ImageFileFormat::loadFrom (file);
        if (! image.isValid())
        {
            fail (spec.file, "missing or not an image");
            continue;
        }
        total += file.getSize();
        if (image.getWidth() != spec.w || image.getHeight() != spec.h)
            fail (spec.file, "is " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ", not "
                                 + juce::String (spec.w) + " x " + juce::String (spec.h));
        if (file.hasFileExtension ("jpg"))
        {
            if (file.getSize() > maxJpegBytes)
                fail (spec.file, juce::String (file.getSize()) + " bytes is too large for a texture");
            continue;
        }
        if (! image.hasAlphaChannel())
        {
            fail (spec.file, "has no alpha channel");
            continue;
        }
        const auto argb = image.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
        bool margin = true;
        for (int x = 0; x < spec.w; ++x)
            margin = margin && data.getPixelColour (x, 0).getAlpha() == 0 && data.getPixelColour (x, spec.h - 1).getAlpha() == 0;
        for (int y = 0; y < spec.h; ++y)
            margin = margin && data.getPixelColour (0, y).getAlpha() == 0 && data.getPixelColour (spec.w - 1, y).getAlpha() == 0;
        if (! margin)
            fail (spec.file, "ink in the outer rows or columns");
        const auto opaque = inkBounds (argb);
        if (opaque.isEmpty())
            fail (spec.file, "no ink");

        const juce::String name (spec.file);
        auto inkIn = [&] (int y0, int y1) { return inkBounds (argb, 5, { 0, y0, spec.w, y1 - y0 + 1 }); };
        if (name == "A4-fader-tracks.png")
        {
            if (inkIn (20, 75).isEmpty() || inkIn (76, spec.h - 1).isEmpty())
                fail (spec.file, "a fader track is missing");
            if (! inkIn (0, 19).isEmpty())
                fail (spec.file, "ink above row 20");
        }
        if (name == "A2-meter-tracks.png" && (inkIn (0, 63).isEmpty() || inkIn (64, spec.h - 1).isEmpty()))
            fail (spec.file, "a meter track is missing");
        if (name == "A6-box.png" || name == "A6-box-off.png")
        {
            const auto inner = boxInnerArea (argb, opaque);
            if (inner.getWidth() < 300 || inner.getHeight() < 40)
                fail (spec.file, "the box's inside is not found (" + inner.toString() + ")");
        }
        if (name == "A6-edge-on.png" || name == "A6-edge-drag.png")
        {
            const float ink = edgeInkAcrossText (argb, opaque);
            std::printf ("%s: %.2f px of full ink across each row of the title's band\n", spec.file, (double) ink);
            const float most = name == "A6-edge-on.png" ? edgeOnMostInk : edgeDragMostInk;
            if (ink > most)
                fail (spec.file, "the mark puts " + juce::String (ink, 2) + " px of full ink across a row of the title, more than "
                                     + juce::String (most, 2));
        }
        // Images the editor scales by (component size / a design size): their ink must cover that size.
        static const std::map<juce::String, std::pair<int, int>> designSizes {
            { "A6-box.png", { 432, 72 } }, { "A6-box-off.png", { 432, 72 } }, { "B1-slate.png", { 180, 70 } },
            { "B3-card-idle.png", { 640, 144 } }, { "B3-card-active.png", { 640, 144 } },
            { "D2-tallenna-card.png", { 640, 144 } }, { "D3-empty-bay.png", { 880, 52 } },
            { "E3-curve-axes.png", { 560, 280 } }, { "win-workbench.png", { 1000, 956 } },
            { "win-response.png", { 1280, 1016 } }, { "win-finish.png", { 1080, 1136 } },
        };
        if (auto it = designSizes.find (name); it != designSizes.end()
            && (std::abs (opaque.getWidth() - it->second.first) > 4 || std::abs (opaque.getHeight() - it->second.second) > 4))
            fail (spec.file, "the ink covers " + opaque.toString() + ", not " + juce::String (it->second.first) + " x "
                                 + juce::String (it->second.second));
    }
    checkSigilSizes (dir, fail);
    checkSlateEnds (dir, fail);
    if (const auto bay = juce::ImageFileFormat::loadFrom (dir.getChildFile ("D3-empty-bay.png")); bay.isValid())
    {
        // The bay is a frame with marked corners: nothing inside it (hatching read as a broken widget).
        const auto argb = bay.convertedToFormat (juce::Image::ARGB);
        const auto inside = inkBounds (argb).reduced (bayInsideInset);
        const auto inked = inkBounds (argb, 5, inside);
        std::printf ("D3-empty-bay.png: ink inside the frame %s\n", inked.isEmpty() ? "none" : inked.toString().toRawUTF8());
        if (! inked.isEmpty())
            fail ("D3-empty-bay.png", "ink inside the bay's frame at " + inked.toString());
    }
    marks::checkMarks (dir, fail);
    pictures::checkPictures (dir, fail);
    if (total > maxTotalBytes)
        fail ("resources", juce::String (total) + " bytes of images is too much");
    if (problems == 0)
        std::printf ("all %d images follow the rules (%lld bytes)\n", (int) imageSpecs().size(), (long long) total);
    return problems == 0 ? 0 : 1;
}

/** The brightness of a texture as the editor uses it: alpha = factor x luma, colour kept. */
juce::Image lumaAlpha (const juce::Image& source, float factor)
{
    juce::Image out (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
        {
            const auto c = src.getPixelColour (x, y);
            const int luma = (54 * c.getRed() + 183 * c.getGreen() + 18 * c.getBlue() + 128) >> 8;
            const int alpha = juce::jlimit (0, 255, ((int) (factor * 256.0f) * luma) >> 8);
            dst.setPixelColour (x, y, c.withAlpha ((juce::uint8) alpha));
        }
    return out;
}

/** PNGs tinted cream on the window ground and textures as the panel shows them, in a grid with file names.
    Without names every image of the folder is shown whole; with names only those, cropped to their ink. */
int contactSheet (const juce::File& dir, const juce::File& out, juce::StringArray names)
{
    const bool crop = ! names.isEmpty();
    if (names.isEmpty())
        for (auto& spec : imageSpecs())
            names.add (spec.file);
    const int columns = crop ? juce::jmin (4, names.size()) : 8;
    const int cell = crop ? 600 : 300;
    const int rows = (names.size() + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, columns * cell, rows * cell, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff141008));
    int i = 0;
    for (auto entry : names)
    {
        // "name@x,y,w,h" shows only that region of the image (at up to its own size).
        const auto name = entry.upToFirstOccurrenceOf ("@", false, false);
        const auto region = juce::StringArray::fromTokens (entry.fromFirstOccurrenceOf ("@", false, false), ",", "");
        auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile (name));
        const Rectangle<float> area ((float) ((i % columns) * cell) + 6, (float) ((i / columns) * cell) + 6, (float) cell - 12, (float) cell - 30);
        g.setColour (juce::Colour (0x30e3cfa9));
        g.drawRect (area, 1.0f);
        if (image.isValid())
        {
            const bool mask = image.hasAlphaChannel();
            if (! mask && name != "intro-background.jpg")
                image = lumaAlpha (image, name == "paper-texture.jpg" ? 3.5f : 2.0f);
            auto source = image.getBounds();
            if (region.size() == 4)
                source = Rectangle<int> (region[0].getIntValue(), region[1].getIntValue(), region[2].getIntValue(),
                                         region[3].getIntValue()).getIntersection (source);
            else if (crop && mask)
                source = inkBounds (image.convertedToFormat (juce::Image::ARGB)).expanded (20).getIntersection (source);
            const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                    .appliedTo (source.toFloat(), area);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.setColour (juce::Colour (0xffe6d9c8));
            g.drawImage (image.getClippedImage (source), placed, juce::RectanglePlacement::stretchToFit, mask);
        }
        g.setColour (juce::Colour (0xffc99e63));
        g.setFont (12.0f);
        g.drawText (name, (int) area.getX(), (int) area.getBottom() + 2, (int) area.getWidth(), 18,
                    juce::Justification::centred);
        ++i;
    }
    return writeImage (sheet, out) ? 0 : 1;
}

/** Prints the opaque area (alpha above 5) of every PNG: where the editor will centre and scale it. */
int printBounds (const juce::File& dir)
{
    for (auto& spec : imageSpecs())
    {
        const auto file = dir.getChildFile (spec.file);
        if (! file.hasFileExtension ("png"))
            continue;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        if (! image.isValid())
            continue;
        std::printf ("%-30s %5d x %-5d opaque %s\n", spec.file, spec.w, spec.h,
                     inkBounds (image.convertedToFormat (juce::Image::ARGB)).toString().toRawUTF8());
    }
    return 0;
}

int usage()
{
    std::fprintf (stderr, "usage: kelvo-artwork --out DIR | --check DIR | --bounds DIR | --sheet DIR FILE.png [IMAGE...]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    // The dust keeps clear of the editor's resting text, which is found by painting a real editor.
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::String mode (argv[1]);
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    if (mode == "--out")
        return drawAll (dir);
    if (mode == "--check")
        return checkAll (dir);
    if (mode == "--bounds")
        return printBounds (dir);
    if (mode == "--sheet" && argc >= 4)
    {
        juce::StringArray names;
        for (int i = 4; i < argc; ++i)
            names.add (juce::String::fromUTF8 (argv[i]));
        return contactSheet (dir, juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[3])), names);
    }
    return usage();
}
