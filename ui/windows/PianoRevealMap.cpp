/*
 * Turns a fixed set of pen strokes into a per-cell reveal order for the scaled piano image, then
 * masks each frame by that order. buildRevealMap samples every stroke segment into points that
 * carry their share of the total pen length. It gives each 4 x 4 cell holding a visible pixel the
 * position of its nearest sample plus a blockwise jitter, stored as one byte. maskRevealFrame
 * turns the progress o into one scale factor per byte value and multiplies every pixel of the
 * scaled image by its cell's factor. The map has to be rebuilt whenever the scaled image changes
 * size, because its stride and rows come from that image.
 */
#include "ui/windows/PianoRevealMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The window sources are built in unity batches with the toolkit: this file's constants live in a named namespace.
namespace revealTuning
{
    /** Strokes are sampled at least every 8 px (one step per 1 / 0.125 px of segment). */
    constexpr float samplesPerPixel = 0.125f;
    /** A cell counts as visible when one of its pixels has an alpha above this. */
    constexpr int visibleAlpha = 4;
    /** How far (in reveal position, 0..1) the per-block jitter moves a cell: enough to break up the pen's edge. */
    constexpr float jitterAmount = 0.02f;
    /** The mask runs a little past 1 so that the last cells (255 = 1.02 of the way) still come in before o = 1. */
    constexpr float progressStretch = 1.035f;
    /** One step of a cell's reveal byte in progress units (250 steps span 0..1). */
    constexpr float positionScale = 0.004f;
    /** How long (in stretched progress) a cell takes from its first pixel to fully shown: the soft edge. */
    constexpr float edgeWidth = 0.035f;

    /** Round to nearest, ties to even (the default floating-point rounding mode). */
    inline long roundEven (double v) { return std::lrint (v); }

    // A point on a stroke in scaled-image pixels; position first holds the pen length travelled to
    // reach it, and is later divided by the total length so it ends in 0..1.
    struct StrokeSample
    {
        float x, y, position;
    };
}

// The function-local static is built on the first call only. Points are fractions of the piano
// rect, and strokes that share an end point (for example 0.022, 0.548) meet there.
const std::vector<RevealStroke>& revealStrokes()
{
    static const std::vector<RevealStroke> strokes {
        { { 0.115f, 0.487f }, { 0.35f, 0.478f }, { 0.70f, 0.472f }, { 0.955f, 0.47f }, { 0.985f, 0.492f },
          { 0.988f, 0.56f }, { 0.982f, 0.638f }, { 0.66f, 0.65f }, { 0.30f, 0.657f }, { 0.118f, 0.655f },
          { 0.114f, 0.56f }, { 0.116f, 0.487f } },
        { { 0.022f, 0.548f }, { 0.115f, 0.542f } },
        { { 0.022f, 0.548f }, { 0.021f, 0.618f } },
        { { 0.021f, 0.618f }, { 0.117f, 0.622f } },
        { { 0.024f, 0.578f }, { 0.114f, 0.574f } },
        { { 0.165f, 0.478f }, { 0.5f, 0.3f }, { 0.8f, 0.155f }, { 0.925f, 0.098f } },
        { { 0.182f, 0.464f }, { 0.51f, 0.29f }, { 0.79f, 0.153f }, { 0.91f, 0.11f } },
        { { 0.91f, 0.11f }, { 0.9255f, 0.0985f } },
        { { 0.565f, 0.472f }, { 0.655f, 0.252f } },
        { { 0.148f, 0.658f }, { 0.137f, 0.9f } },
        { { 0.174f, 0.659f }, { 0.166f, 0.901f } },
        { { 0.864f, 0.643f }, { 0.874f, 0.9f } },
        { { 0.896f, 0.641f }, { 0.902f, 0.9f } },
        { { 0.318f, 0.657f }, { 0.327f, 0.795f } },
        { { 0.36f, 0.657f }, { 0.349f, 0.795f } },
        { { 0.312f, 0.797f }, { 0.356f, 0.797f } },
        { { 0.322f, 0.797f }, { 0.322f, 0.826f } },
        { { 0.334f, 0.797f }, { 0.334f, 0.828f } },
        { { 0.346f, 0.797f }, { 0.346f, 0.826f } },
    };
    return strokes;
}

// Integer division by 3 sends cells 0..2 of a row or column to the same block, so a 3 x 3 block of
// cells gets one hash. The multiply and xor-shift steps mix both block indices into 32 bits. The
// low 16 bits divided by 65535 give 0..1, which is then mapped to -1..1.
float revealCellJitter (int column, int row)
{
    const auto a = (juce::uint32) (column / 3);
    const auto b = (juce::uint32) (row / 3);
    juce::uint32 h = a * 374761393u + b * 668265263u;
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    return (float) (h & 0xffffu) / 65535.0f * 2.0f - 1.0f;
}

void buildRevealMap (RevealMap& map, const juce::Image& scaledImage, juce::Rectangle<float> imageRect,
                     juce::Rectangle<float> pianoRect, const std::vector<RevealStroke>& strokes)
{
    // Cleared first so every early return below leaves an empty map, which callers take as a plain
    // fade.
    map.clear();

    if (! scaledImage.isValid() || imageRect.getWidth() <= 0.0f || imageRect.getHeight() <= 0.0f
        || pianoRect.getWidth() <= 0.0f || pianoRect.getHeight() <= 0.0f)
        return;

    const int width = scaledImage.getWidth();
    const int height = scaledImage.getHeight();
    // sx and sy turn view units into scaled-image pixels; an image 800 px wide drawn over a rect
    // 400 units wide gives sx = 2.
    const float sx = (float) width / imageRect.getWidth();
    const float sy = (float) height / imageRect.getHeight();
    // A stroke fraction is placed in the piano rect, shifted into imageRect's frame, then scaled:
    // with pianoRect x 100 and width 200, imageRect x 50 and sx 2, the fraction 0.5 lands at (100
    // + 100 - 50) * 2 = 300.
    auto toPixel = [&] (juce::Point<float> p) {
        return juce::Point<float> ((pianoRect.getX() + p.x * pianoRect.getWidth() - imageRect.getX()) * sx,
                                   (pianoRect.getY() + p.y * pianoRect.getHeight() - imageRect.getY()) * sy);
    };

    std::vector<revealTuning::StrokeSample> samples;
    float length = 0.0f;
    for (const auto& stroke : strokes)
    {
        for (size_t s = 1; s < stroke.size(); ++s)
        {
            const auto p0 = toPixel (stroke[s - 1]);
            const auto p1 = toPixel (stroke[s]);
            const float d = std::hypot (p1.x - p0.x, p1.y - p0.y);
            // One step per 8 px, with at least one step: a 20 px segment gives n = ceil(2.5) = 3,
            // so samples at t = 0, 1/3, 2/3 and 1. Consecutive segments both sample their shared
            // point. A stroke with fewer than two points adds nothing.
            const int n = std::max (1, (int) std::ceil (d * revealTuning::samplesPerPixel));
            for (int k = 0; k <= n; ++k)
            {
                const float t = (float) k / (float) n;
                samples.push_back ({ p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), length + t * d });
            }
            length += d;
        }
    }

    // After this check, every position is divided by the full length, so the first stroke's start
    // sits at 0 and the last stroke's end at 1.
    if (samples.empty() || length <= 1.0f)
        return;
    for (auto& s : samples)
        s.position /= length;

    // Ceiling division: an image 37 px wide gives (37 + 3) / 4 = 10 cells per row, and the last
    // cell covers one pixel column.
    map.stride = (width + RevealMap::cellSize - 1) / RevealMap::cellSize;
    map.rows = (height + RevealMap::cellSize - 1) / RevealMap::cellSize;
    map.cells.assign ((size_t) (map.stride * map.rows), RevealMap::hidden);

    const juce::Image::BitmapData pixels (scaledImage, juce::Image::BitmapData::readOnly);
    // The alpha read below treats each pixel as a 4-byte ARGB value; any other layout leaves the
    // map empty.
    if (pixels.pixelStride != 4)
    {
        map.clear();
        return;
    }

    for (int j = 0; j < map.rows; ++j)
    {
        for (int i = 0; i < map.stride; ++i)
        {
            bool visible = false;
            const int x0 = i * RevealMap::cellSize, y0 = j * RevealMap::cellSize;
            // Edge cells are clipped to the image, so a partial cell reads only pixels inside it.
            const int x1 = std::min (width, x0 + RevealMap::cellSize), y1 = std::min (height, y0 + RevealMap::cellSize);
            // The scan stops at the first pixel above the alpha threshold; a cell with none keeps
            // the hidden byte.
            for (int y = y0; y < y1 && ! visible; ++y)
                for (int x = x0; x < x1 && ! visible; ++x)
                    visible = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha()
                              > revealTuning::visibleAlpha;
            if (! visible)
                continue;

            // A cell's centre is its top-left corner plus 2, half of the 4 px cell.
            const float cx = (float) (RevealMap::cellSize * i + 2);
            const float cy = (float) (RevealMap::cellSize * j + 2);
            float nearest = std::numeric_limits<float>::max();
            float position = 1.0f;
            // Brute-force nearest sample by squared distance. The strict comparison keeps the
            // earlier sample on a tie, so where strokes pass equally close, the one drawn first
            // decides.
            for (const auto& s : samples)
            {
                const float dx = s.x - cx, dy = s.y - cy;
                const float d2 = dx * dx + dy * dy;
                if (d2 < nearest)
                {
                    nearest = d2;
                    position = s.position;
                }
            }
            // Position plus up to 0.02 of jitter, scaled to 0..250. A position of 0.5 with jitter
            // 0.5 gives (0.5 + 0.01) * 250 = 127.5, which rounds to even 128. The clamp to 0..250
            // keeps a visible cell from ever storing the hidden byte 255.
            const double value
                = ((double) position + revealTuning::jitterAmount * revealCellJitter (i, j)) * RevealMap::lastPosition;
            map.cells[(size_t) (j * map.stride + i)] =
                (std::uint8_t) juce::jlimit (0L, (long) RevealMap::lastPosition, revealTuning::roundEven (value));
        }
    }
}

void maskRevealFrame (juce::Image& revealImage, const juce::Image& scaledImage, const RevealMap& map, float o)
{
    // A null scaled image leaves revealImage as it was.
    if (! scaledImage.isValid())
        return;

    const int width = scaledImage.getWidth();
    const int height = scaledImage.getHeight();
    // The buffer is re-made, cleared, only when its size differs, so one image is reused frame
    // after frame.
    if (! revealImage.isValid() || revealImage.getWidth() != width || revealImage.getHeight() != height)
        revealImage = juce::Image (juce::Image::ARGB, width, height, true);

    // One factor per reveal byte: every pixel of a cell shares it.
    int factor[256];
    // Factor for byte d is (o * 1.035 - d * 0.004) / 0.035, clamped to 0..1, in 1/256 steps. At o
    // = 0.5 and d = 125 this is (0.5175 - 0.5) / 0.035 = 0.5, giving k = 128, a half-faded cell.
    // The hidden byte 255 begins to pass only once o exceeds 1.02 / 1.035, about 0.986.
    for (int d = 0; d < 256; ++d)
    {
        const float a = juce::jlimit (0.0f, 1.0f,
                                      (o * revealTuning::progressStretch - (float) d * revealTuning::positionScale)
                                          / revealTuning::edgeWidth);
        factor[d] = a <= 0.0f ? 0 : (a >= 1.0f ? 256 : (int) (a * 256.0f));
    }

    const juce::Image::BitmapData src (scaledImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (revealImage, juce::Image::BitmapData::writeOnly);
    // In builds without assertions, any layout other than 4 bytes per pixel returns here and
    // leaves revealImage unmasked.
    jassert (src.pixelStride == 4 && dst.pixelStride == 4);
    if (src.pixelStride != 4 || dst.pixelStride != 4)
        return;

    for (int y = 0; y < height; ++y)
    {
        const auto* in = src.getLinePointer (y);
        auto* out = dst.getLinePointer (y);
        const int row = y / RevealMap::cellSize;
        for (int x = 0; x < width; ++x)
        {
            const int column = x / RevealMap::cellSize;
            // Pixels beyond the map's cells, including every pixel when the map is empty, use the
            // hidden byte.
            const int d = (row < map.rows && column < map.stride) ? map.at (column, row) : RevealMap::hidden;
            const int k = factor[d];
            const auto* s = in + x * 4;
            auto* t = out + x * 4;
            // A full factor copies the pixel and zero clears it. Otherwise each of the four bytes
            // is scaled by k / 256, for example 200 * 128 >> 8 = 100. Scaling colour and alpha
            // together keeps JUCE's premultiplied pixels consistent.
            if (k >= 256)
                std::copy (s, s + 4, t);
            else if (k <= 0)
                std::fill (t, t + 4, (juce::uint8) 0);
            else
                for (int c = 0; c < 4; ++c)
                    t[c] = (juce::uint8) ((s[c] * k) >> 8);
        }
    }
}
