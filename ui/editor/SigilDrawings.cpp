/*
 * Turns a moment's name into a sigil that paintSigil later tints and draws. drawSigil first looks
 * the name up in namedImages; when that embedded image is available, the sigil only records its id
 * and whether a centre dot goes over it. Otherwise a SigilPainter inks the shape from
 * drawProcedure into a transparent white strokes image, plus an optional fill image. Each stroke's
 * seed comes from the name's hash and the number of strokes so far, so a name always gives the
 * same drawing, and any change to the order of the painter calls changes every later stroke.
 */
#include "ui/editor/SigilDrawings.h"

#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/MicBlendComponent.h"
#include <cmath>

namespace sigils
{
    constexpr int strokeSeedFactor = 97;         // spreads the per-stroke seeds of one name apart
    constexpr float ringRadius = 13.1f;          // the circle most sigils stand in, around the grid's centre
    constexpr float gridCentre = 22.0f;
    constexpr float dotRadius = 1.4f;            // the snow dots of "lumi"
    constexpr float artSize = 104.0f;            // an embedded sigil's drawn size at scale 1
    constexpr float centreDotRadius = 2.6f;
    constexpr float centreDotAlpha = 0.9f;
    constexpr float fillAlpha = 0.45f;           // filled areas are a veil under the strokes
    constexpr float overshootRange = 4.0f;       // quad sides reach -1.2 .. 2.8 px past their corners
    constexpr float overshootOffset = 1.2f;
    constexpr float minSideLength = 0.01f;

    // The two styles differ only in their last field, which arcs use and lines, circles and quads
    // do not.
    const InkStyle strokeStyle { 2.6f, 1.0f, true, true, 0.5f, false };
    const InkStyle arcStyle { 2.6f, 1.0f, true, true, 0.5f, true };

    // One entry of the lookup table: a moment name written as UTF-8 bytes, and the embedded image
    // id for it.
    struct NamedImage
    {
        const char* name;
        int id;
    };

    // The embedded sigils by moment name; "kajo" names an image the set does not hold.
    const NamedImage namedImages[] = {
        { "kelvo", uiSigilKelvo },   { "hiljaa", uiSigilHiljaa }, { "kirkas", uiSigilKirkas },
        { "y\xc3\xb6", uiSigilYo },  { "usva", uiSigilUsva },     { "sade", uiSigilSade },
        { "lumi", uiSigilLumi },     { "kajo", uiSigilJouset },   { "iltarusko", uiSigilIltarusko },
        { "unohdus", uiSigilUnohdus },
    };

    // A cleared, transparent square of the painter's image size. Every stroke and fill layer
    // starts from one of these.
    juce::Image blankImage()
    {
        return juce::Image (juce::Image::ARGB, SigilPainter::imageSize, SigilPainter::imageSize, true);
    }

    void ring (SigilPainter& p) { p.circle (gridCentre, gridCentre, ringRadius); }

    using P = juce::Point<float>;

    // Dispatches on the name to a fixed sequence of painter calls in grid units. The "jouset"
    // branch is reached only for that exact name, and only when its embedded image is missing.
    void drawProcedure (SigilPainter& p, const juce::String& name)
    {
        if (name == "kelvo")
            p.quad (P (10.6f, 10.9f), P (33.2f, 10.2f), P (33.8f, 33.4f), P (10.2f, 33.8f));
        else if (name == "hiljaa")
        {
            p.quad (P (10.3f, 10.5f), P (33.6f, 10.8f), P (33.3f, 33.7f), P (10.7f, 33.3f));
            p.dot (21.8f, 22.2f, 2.8f);
        }
        else if (name == "kirkas")
        {
            p.quad (P (10.8f, 10.3f), P (33.4f, 10.7f), P (33.7f, 33.2f), P (10.4f, 33.6f));
            p.line (11.0f, 33.1f, 32.8f, 10.9f);
        }
        else if (name == juce::String::fromUTF8 ("y\xc3\xb6"))
        {
            p.quad (P (10.4f, 10.7f), P (33.5f, 10.4f), P (33.8f, 33.6f), P (10.1f, 33.4f));
            // Fills the part of the square below its middle line as the veil, from about y 22 down
            // to the bottom edge.
            juce::Path night;
            night.startNewSubPath (10.3f, 22.4f);
            night.lineTo (33.6f, 22.0f);
            night.lineTo (33.8f, 33.6f);
            night.lineTo (10.1f, 33.4f);
            night.closeSubPath();
            p.fillArea (night);
        }
        else if (name == "usva")
        {
            ring (p);
            p.line (12.3f, 18.6f, 31.9f, 18.2f);
            p.line (14.2f, 23.4f, 30.0f, 23.1f);
            p.line (16.3f, 28.2f, 27.9f, 27.9f);
        }
        else if (name == "sade")
        {
            ring (p);
            p.line (17.2f, 13.8f, 15.1f, 19.9f);
            p.line (23.3f, 12.2f, 21.2f, 18.1f);
            p.line (28.1f, 15.3f, 26.2f, 21.2f);
        }
        else if (name == "lumi")
        {
            ring (p);
            p.dot (18.2f, 17.8f, dotRadius);
            p.dot (26.3f, 20.7f, dotRadius);
            p.dot (20.1f, 27.2f, dotRadius);
        }
        else if (name == "iltarusko")
        {
            ring (p);
            p.line (9.1f, 22.2f, 35.0f, 21.8f);
            juce::Path sunset;
            sunset.startNewSubPath (12.9f, 27.3f);
            sunset.cubicTo (15.4f, 31.9f, 28.3f, 32.2f, 31.2f, 27.1f);
            sunset.lineTo (12.9f, 27.3f);
            sunset.closeSubPath();
            p.fillArea (sunset);
        }
        else if (name == "unohdus")
        {
            // The ring is drawn as four separate quarter arcs with the arc style instead of one
            // circle. This uses four stroke seeds where a circle would use one.
            const float pi = juce::MathConstants<float>::pi;
            for (int quarter = 0; quarter < 4; ++quarter)
                p.arc (gridCentre, gridCentre, ringRadius, (float) quarter * pi / 2.0f,
                       (float) (quarter + 1) * pi / 2.0f);
        }
        else if (name == "jouset")
        {
            ring (p);
            p.line (17.2f, 10.3f, 16.9f, 33.8f);
            p.line (22.1f, 9.2f, 21.9f, 35.0f);
            p.line (27.0f, 10.4f, 26.8f, 33.7f);
        }
        else
        {
            // The diamond of the user moments, and of "kajo".
            p.quad (P (22.1f, 9.3f), P (34.8f, 22.2f), P (21.8f, 34.9f), P (9.2f, 21.7f));
        }
    }
}

SigilPainter::SigilPainter (const juce::String& name)
    : strokes (sigils::blankImage()), seed (name.hashCode())
{
}

// Wraps in unsigned arithmetic, so large hashes never overflow a signed int. Example: seed 5 gives
// 5·97+1 = 486 for the first stroke and 487 for the second.
int SigilPainter::nextStrokeSeed()
{
    ++strokeCount;
    return (int) ((juce::uint32) seed * (juce::uint32) sigils::strokeSeedFactor + (juce::uint32) strokeCount);
}

void SigilPainter::line (float x1, float y1, float x2, float y2)
{
    juce::Graphics g (strokes);
    g.setColour (juce::Colours::white);
    drawInkLine (g, { x1 * scale, y1 * scale }, { x2 * scale, y2 * scale }, nextStrokeSeed(), sigils::strokeStyle);
}

void SigilPainter::circle (float cx, float cy, float r)
{
    juce::Graphics g (strokes);
    g.setColour (juce::Colours::white);
    drawInkCircle (g, { cx * scale, cy * scale }, r * scale, nextStrokeSeed(), sigils::strokeStyle);
}

void SigilPainter::arc (float cx, float cy, float r, float fromAngle, float toAngle)
{
    juce::Graphics g (strokes);
    g.setColour (juce::Colours::white);
    drawInkArc (g, { cx * scale, cy * scale }, r * scale, fromAngle, toAngle, nextStrokeSeed(), sigils::arcStyle);
}

// Eight side overshoots in pixels, two per quad side. They come from a 48-bit linear congruential
// sequence started from the seed.
std::array<float, 8> sigilQuadOvershoots (int seed)
{
    constexpr juce::int64 mask = (((juce::int64) 1) << 48) - 1;
    // The seed sign-extended and reduced modulo 2^48 (two's complement masking is that reduction).
    juce::int64 x = ((juce::int64) seed) & mask;
    std::array<float, 8> o {};
    for (auto& value : o)
    {
        x = (juce::int64) (((juce::uint64) x * (juce::uint64) 0x5DEECE66DLL + 11) & (juce::uint64) mask);
        // Takes the top 32 of the 48 bits and scales them into [0, 1). The clamp keeps the float
        // conversion from rounding up to 1.0. A value v maps to 4v − 1.2, so v = 0.5 gives 0.8 px.
        const float v = std::min (0.9999999f, (float) ((double) (x >> 16) * std::ldexp (1.0, -32)));
        value = sigils::overshootRange * v - sigils::overshootOffset;
    }
    return o;
}

// Uses one seed for the overshoots and one more for each side it draws. A 4-side quad therefore
// advances the stroke count by 5.
void SigilPainter::quad (juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2, juce::Point<float> p3)
{
    const auto o = sigilQuadOvershoots (nextStrokeSeed());
    const juce::Point<float> corners[] = { p0 * scale, p1 * scale, p2 * scale, p3 * scale };

    juce::Graphics g (strokes);
    g.setColour (juce::Colours::white);
    for (int k = 0; k < 4; ++k)
    {
        const auto a = corners[k];
        const auto b = corners[(k + 1) % 4];
        const float length = a.getDistanceFrom (b);
        // Skips a near-zero side, since it would be divided by its length. A skipped side also
        // takes no seed, which shifts the seeds of the sides after it.
        if (length < sigils::minSideLength)
            continue;
        const auto u = (b - a) / length;
        // A positive overshoot pushes the side's ends out past both corners. A negative one stops
        // the side short of them.
        drawInkLine (g, a - u * o[(size_t) (2 * k)], b + u * o[(size_t) (2 * k + 1)], nextStrokeSeed(),
                     sigils::strokeStyle);
    }
}

// A dot is a plain filled ellipse, not an ink stroke, so it takes no stroke seed.
void SigilPainter::dot (float cx, float cy, float r)
{
    juce::Graphics g (strokes);
    g.setColour (juce::Colours::white);
    g.fillEllipse ((cx - r) * scale, (cy - r) * scale, 2.0f * r * scale, 2.0f * r * scale);
}

void SigilPainter::fillArea (const juce::Path& path)
{
    // The fill layer is made on the first call even when the path is empty. After that, finish
    // reports a valid fill image.
    if (fill.isNull())
        fill = sigils::blankImage();
    if (path.isEmpty())
        return;
    juce::Graphics g (fill);
    g.setColour (juce::Colours::white);
    // The path is in grid units; the transform scales it to pixels, the same way the stroke
    // methods scale their points.
    g.fillPath (path, juce::AffineTransform::scale (scale));
}

SigilImage SigilPainter::finish() const
{
    SigilImage sigil;
    sigil.strokes = strokes;
    sigil.fill = fill;
    return sigil;
}

// A linear search that compares through fromUTF8, so non-ASCII entries match too. A name not in
// the table, such as any user moment, falls back to uiSigilOmat.
int sigilImageIdForName (const juce::String& name)
{
    for (const auto& entry : sigils::namedImages)
        if (name == juce::String::fromUTF8 (entry.name))
            return entry.id;
    return uiSigilOmat;
}

SigilImage drawSigil (const juce::String& name)
{
    const int id = sigilImageIdForName (name);
    // When the embedded image exists, the sigil carries only its id and has no strokes or fill
    // images.
    if (getUiImage (id) != nullptr)
    {
        SigilImage sigil;
        sigil.uiImageId = id;
        sigil.centreDot = id == uiSigilYo || id == uiSigilLumi;
        return sigil;
    }

    // The drawing goes by the name, not by the image: "jouset" is drawn as strings though it shares the user
    // moments' image.
    SigilPainter painter (name);
    sigils::drawProcedure (painter, name);
    return painter.finish();
}

SigilImage makeSaveSigil()
{
    if (getUiImage (uiSigilTallenna) != nullptr)
    {
        SigilImage sigil;
        sigil.uiImageId = uiSigilTallenna;
        return sigil;
    }

    SigilPainter painter ("tallenna");
    painter.line (21.9f, 15.2f, 22.1f, 28.9f);
    painter.line (15.1f, 22.1f, 28.9f, 21.9f);
    return painter.finish();
}

// An embedded image is scaled so its 104-unit art fits the area's shorter side: a 52-pixel area
// gives a scale of 0.5. If drawing that image fails, the stroke and fill layers are tried instead.
// A sigil that holds only an id has neither layer, so in that case nothing is painted.
void paintSigil (juce::Graphics& g, const SigilImage& sigil, juce::Rectangle<float> area, juce::Colour colour)
{
    if (sigil.uiImageId >= 0)
    {
        const float s = std::min (area.getWidth(), area.getHeight()) / sigils::artSize;
        const auto centre = area.getCentre();
        if (drawUiImage (g, sigil.uiImageId, centre, s, s, colour))
        {
            if (sigil.centreDot)
            {
                // The dot has a fixed 2.6 px radius whatever the area's size. Its alpha is 0.9 of
                // the colour's: for example, 200 gives 180.
                g.setColour (colour.withAlpha ((juce::uint8) std::min (
                    255, juce::roundToInt ((float) colour.getAlpha() * sigils::centreDotAlpha))));
                g.fillEllipse (centre.x - sigils::centreDotRadius, centre.y - sigils::centreDotRadius,
                               2.0f * sigils::centreDotRadius, 2.0f * sigils::centreDotRadius);
            }
            return;
        }
    }

    if (sigil.strokes.isValid())
    {
        g.setColour (colour);
        // The strokes image serves as an alpha mask filled with the current colour, so its white
        // ink takes the requested tint.
        g.drawImage (sigil.strokes, area, juce::RectanglePlacement::stretchToFit, true);
    }
    if (sigil.fill.isValid())
    {
        // The fill is drawn at 0.45 of the colour's alpha: for example, 200 gives 90. It is drawn
        // after the strokes, over them.
        g.setColour (colour.withAlpha ((juce::uint8) std::min (
            255, juce::roundToInt ((float) colour.getAlpha() * sigils::fillAlpha))));
        g.drawImage (sigil.fill, area, juce::RectanglePlacement::stretchToFit, true);
    }
}
