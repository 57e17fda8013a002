#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

/** Hand-drawn strokes: lines, arcs, boxes and rules whose width swells and thins, whose path wobbles, whose ink
    pools, lifts and breaks. A stroke is rendered once at twice its drawn size into a white-ink image, cached by
    geometry, seed and style, and drawn as an alpha mask in the Graphics' current colour. The same seed always
    gives the same stroke. Every random choice comes from juce::Random seeded per routine. Message thread only. */

struct InkStyle
{
    float width = 1.5f;     // design pixels
    float strength = 1.0f;  // scales the stroke's alpha
    bool lifts = true;      // pen lifts (only with breaks)
    bool breaks = true;     // faint gaps along the stroke
    float roughness = 1.0f; // 0 = even stroke without breaks; higher = more uneven
    bool dashed = false;    // dashed, sampled every pixel
};

/** Piecewise values along a stroke, eased with a half cosine between points. */
struct StepProfile
{
    std::vector<float> positions;
    std::vector<float> values;

    float valueAt (float s) const;
};

/** One gap or pen lift along a stroke. */
struct InkBreak
{
    float position = 0.0f;
    float halfWidth = 0.0f;
    float alphaLevel = 0.0f;
    float widthFactor = 1.0f;
};

/** One sample of a stroke, relative to its origin. */
struct InkPoint
{
    float x = 0.0f, y = 0.0f;
    float normalX = 0.0f, normalY = 0.0f;
    float halfWidth = 0.0f;
    float alpha = 0.0f;
};

/** A rendered stroke: white ink at twice the design scale, placed at origin + offset (design pixels). */
struct StrokeImage
{
    juce::Image image;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
};

/** Points from 0 to exactly the length, minStep..maxStep apart, with values minValue..maxValue. A step that would
    not move forward (zero, negative or not a number) goes straight to the length. */
StepProfile randomStepProfile (juce::Random& random, float length, float minStep, float maxStep, float minValue,
                               float maxValue);

/** count values of a smooth random curve (at least two); closed curves end on their first control value. */
std::vector<float> smoothRandomProfile (int count, int seed, float amplitude, bool closed);

/** The style part of a cache key. */
juce::String inkStyleKey (int seed, const InkStyle& style);
/** The cache key of a line from its extent (to - from); the start point is not part of it. */
juce::String inkLineKey (float dx, float dy, int seed, const InkStyle& style);
/** The cache key of an arc; its centre is not part of it. */
juce::String inkArcKey (float radius, float startAngle, float endAngle, int seed, const InkStyle& style);

/** Everything a stroke's generator decides, drawn in this order from a generator seeded with the seed. */
struct InkStrokePlan
{
    StepProfile offset;          // across the stroke, pixels
    StepProfile width;           // factor of the style's width
    StepProfile strength;        // factor of the style's strength
    float bowAmplitude = 0.0f;   // pixels at the middle of the stroke
    std::vector<InkBreak> breaks; // gaps first, then pen lifts
    float dashPhase = 0.0f;
};

/** The plan of a stroke of that length. Roughness 0 (or less) gives an even strength with no gaps or lifts. Pure:
    touches no cache, so it may be called from any thread, as may the key and sampling functions. */
InkStrokePlan planInkStroke (float length, int seed, const InkStyle& style);

/** The samples a line or an arc is inked from (empty when it would draw nothing). */
std::vector<InkPoint> sampleInkLine (float length, juce::Point<float> direction, juce::Point<float> normal, int seed,
                                     const InkStyle& style);
std::vector<InkPoint> sampleInkArc (float radius, float startAngle, float endAngle, float arcLength, int seed,
                                    const InkStyle& style);

/** Renders one line of the given length along the unit direction (normal = direction turned a quarter). */
StrokeImage renderInkLineImage (float length, juce::Point<float> direction, juce::Point<float> normal, int seed,
                                const InkStyle& style);
/** Renders one arc around the origin; angles in radians clockwise from 12 o'clock. */
StrokeImage renderInkArcImage (float radius, float startAngle, float endAngle, float arcLength, int seed,
                               const InkStyle& style);

/** Draws a rendered stroke at the origin in the current colour; nothing for a null image. */
void drawStrokeImage (juce::Graphics& g, const StrokeImage& stroke, juce::Point<float> origin);

/** A hand-drawn line; nothing for lines shorter than 0.75. */
void drawInkLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, int seed, const InkStyle& style);
/** A hand-drawn arc (angles in radians clockwise from 12 o'clock); nothing below radius 1 or length 0.75. */
void drawInkArc (juce::Graphics& g, juce::Point<float> centre, float radius, float startAngle, float endAngle,
                 int seed, const InkStyle& style);
/** A frame of four lines, with quarter arcs at the corners when cornerRadius is above 0.5. */
void drawInkBox (juce::Graphics& g, juce::Rectangle<float> area, int seed, const InkStyle& style,
                 float cornerRadius = 0.0f);
/** A faint horizontal rule across the middle of the area, in its own colour. */
void drawInkRule (juce::Graphics& g, juce::Rectangle<float> area, int seed);

/** Entry counts of the two stroke caches (for tests and the gallery). */
int inkLineCacheSize();
int inkArcCacheSize();
