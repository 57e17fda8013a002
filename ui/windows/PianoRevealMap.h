#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstdint>
#include <vector>

/** The pen-traced reveal of the face's piano image: a per-cell reveal order built once per size of the scaled
    image from a fixed list of pen strokes, and a per-frame mask that lets each cell through as the reveal passes
    its position. Message thread only (the blend view calls both from its paint). */

/** One pen stroke: points as fractions (x, y) of the piano rect, joined in order. */
using RevealStroke = std::vector<juce::Point<float>>;

/** The strokes the piano artwork is traced along, in drawing order (the case outline first, the pedal rods last).
    Built on first use, kept until the program ends. */
const std::vector<RevealStroke>& revealStrokes();

/** One byte per 4 x 4 pixel cell of the scaled image, row by row: the cell's reveal position 0..250, or
    RevealMap::hidden for a cell without a visible pixel. Empty when there is no drawn reveal (plain fade). */
struct RevealMap
{
    static constexpr int cellSize = 4;
    static constexpr std::uint8_t hidden = 255;
    /** The last reveal position a cell can hold. */
    static constexpr int lastPosition = 250;

    std::vector<std::uint8_t> cells;
    int stride = 0; // cells per row
    int rows = 0;

    bool isEmpty() const { return cells.empty(); }
    std::uint8_t at (int column, int row) const { return cells[(size_t) (row * stride + column)]; }
    void clear() { cells.clear(); stride = 0; rows = 0; }
};

/** The jitter of a cell (-1..1), the same for every cell of one 3 x 3 block of cells. */
float revealCellJitter (int column, int row);

/** Rebuilds the map for the scaled image, drawn over imageRect, with the strokes laid over pianoRect (both in
    the view's coordinates). Leaves the map empty when the image is null or not 4 bytes per pixel, when either
    rectangle has no size, or when the strokes are shorter than a pixel. */
void buildRevealMap (RevealMap& map, const juce::Image& scaledImage, juce::Rectangle<float> imageRect,
                     juce::Rectangle<float> pianoRect,
                     const std::vector<RevealStroke>& strokes = revealStrokes());

/** Fills revealImage (re-made when its size differs from the scaled image's) with the scaled image masked for
    the piano's reveal progress o (0 < o < 1): each cell fades in over a short stretch after its position. */
void maskRevealFrame (juce::Image& revealImage, const juce::Image& scaledImage, const RevealMap& map, float o);
