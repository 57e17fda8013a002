#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>

/** The sigils of the moments: a small emblem per moment, shown on the sigil drawer's tiles. A factory moment, the
    user moments as a group and the save tile each have an embedded image; where the image is missing the sigil is
    drawn from a few hand-drawn ink strokes on a 44 x 44 grid, seeded by the moment's name, so the same name
    always draws the same strokes and two names differ in detail. Message thread only. */

/** One moment's sigil: either an embedded interface image, or drawn white strokes and fills to be tinted. */
struct SigilImage
{
    juce::Image strokes;      // 128 x 128 white strokes; null when the embedded image is used
    juce::Image fill;         // 128 x 128 white filled areas; null when the sigil has none
    int uiImageId = -1;       // the embedded image, -1 when the sigil is drawn
    bool centreDot = false;   // a small dot painted over the centre of the embedded image
};

/** Draws a sigil on the 44 x 44 grid into 128 x 128 white images; every coordinate is in grid units. */
class SigilPainter
{
public:
    /** A painter whose stroke seeds follow from the hash of the name. */
    explicit SigilPainter (const juce::String& name);

    static constexpr int imageSize = 128;
    static constexpr float gridSize = 44.0f;

    void line (float x1, float y1, float x2, float y2);
    void circle (float cx, float cy, float r);
    /** Angles in radians clockwise from 12 o'clock, as drawInkArc takes them. */
    void arc (float cx, float cy, float r, float fromAngle, float toAngle);
    /** A closed four-sided figure whose sides overshoot or stop short of the corners. */
    void quad (juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2, juce::Point<float> p3);
    /** A filled disc on the strokes. */
    void dot (float cx, float cy, float r);
    /** A filled area on the fill image, made when first needed. */
    void fillArea (const juce::Path& path);

    /** The next stroke seed: the name's seed x 97 + the count of seeds taken so far, wrapping in 32 bits. */
    int nextStrokeSeed();

    /** The images drawn so far, as a drawn sigil. */
    SigilImage finish() const;

    juce::Image strokes;
    juce::Image fill;
    float scale = (float) imageSize / gridSize;
    int seed = 0;
    int strokeCount = 0;
};

/** How far each end of the quad's four sides reaches past (positive) or stops short of (negative) its corner, in
    pixels: eight values in -1.2 .. 2.8 drawn from the seed by the 48-bit generator of juce::Random. */
std::array<float, 8> sigilQuadOvershoots (int seed);

/** The embedded image id for a moment name: the ten factory moments have their own (ids 28..37), every other
    name the user moments' image (38). */
int sigilImageIdForName (const juce::String& name);

/** The sigil of a moment: its embedded image when there is one, else the drawing that belongs to the name. "kajo"
    has no embedded image and is always drawn. */
SigilImage drawSigil (const juce::String& name);
/** The save tile's sigil: its embedded image, else a drawn plus sign. */
SigilImage makeSaveSigil();
/** Paints the sigil into the rectangle in the colour: the embedded image centred at min(w, h) / 104 of its size
    (with its centre dot), else the strokes stretched over the rectangle and the fill at 0.45 of the colour's
    alpha. A sigil without images paints nothing. */
void paintSigil (juce::Graphics& g, const SigilImage& sigil, juce::Rectangle<float> area, juce::Colour colour);
