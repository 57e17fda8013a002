// The artwork tool's pianos and surfaces, and the measurements --check applies to them (see Pictures.h).

#include "tools/artwork/Pictures.h"
#include "tools/artwork/RestingText.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/PianoRevealMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>

namespace pictures
{
namespace drawing
{
using juce::Point;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;

// JPEG qualities. The paper's mottling is a few levels deep: at 0.9 the encoder still leaves its 8 x 8 blocks in
// the spectrum of the sheet's steps (a peak of about 1.4 against 1.2 at 0.92). The dusk is a slow gradient whose
// dither must survive the encoder and the splash's downscale to the editor's size. The dust is specks on black,
// which compress well at any quality.
constexpr float paperJpegQuality = 0.92f;
constexpr float duskJpegQuality = 0.90f;
constexpr float dustJpegQuality = 0.85f;

//==============================================================================
// Noise without a lattice's grid: octaves of cubic B-spline noise, each on a randomly turned and shifted lattice.
// A B-spline's spectrum is zero at every harmonic of the lattice, so no octave leaves a peak at its cell size,
// and the turn keeps its cells from lining up with the pixels (or with the other octaves).

class SplineNoise
{
public:
    /** Unit-variance noise over a w x h image on a lattice of `cell` pixels. */
    SplineNoise (int w, int h, float cellSize, int seed) : cell (cellSize)
    {
        juce::Random rnd (seed);
        const float angle = rnd.nextFloat() * pi;
        c = std::cos (angle) / cell;
        s = std::sin (angle) / cell;
        // Lattice coordinates of the four corners bound the part of the lattice the image needs.
        float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
        for (auto [x, y] : { std::pair (0.0f, 0.0f), std::pair ((float) w, 0.0f), std::pair (0.0f, (float) h),
                             std::pair ((float) w, (float) h) })
        {
            const float u = c * x + s * y, v = -s * x + c * y;
            u0 = std::min (u0, u), u1 = std::max (u1, u), v0 = std::min (v0, v), v1 = std::max (v1, v);
        }
        offU = -std::floor (u0) + 2.0f + rnd.nextFloat();
        offV = -std::floor (v0) + 2.0f + rnd.nextFloat();
        gw = (int) std::ceil (u1 - u0) + 8;
        gh = (int) std::ceil (v1 - v0) + 8;
        grid.resize ((size_t) gw * (size_t) gh);
        for (auto& g : grid)
            g = (rnd.nextFloat() * 2.0f - 1.0f) * unitScale;
    }

    float at (float x, float y) const
    {
        const float u = c * x + s * y + offU, v = -s * x + c * y + offV;
        const int iu = (int) u, iv = (int) v;
        float wu[4], wv[4];
        weights (u - (float) iu, wu);
        weights (v - (float) iv, wv);
        float sum = 0.0f;
        for (int j = 0; j < 4; ++j)
        {
            const float* row = &grid[(size_t) (iv - 1 + j) * (size_t) gw + (size_t) (iu - 1)];
            sum += wv[j] * (wu[0] * row[0] + wu[1] * row[1] + wu[2] * row[2] + wu[3] * row[3]);
        }
        return sum;
    }

    const float cell;

private:
    static void weights (float t, float* w)
    {
        const float t2 = t * t, t3 = t2 * t, m = 1.0f - t;
        w[0] = m * m * m / 6.0f;
        w[1] = (3.0f * t3 - 6.0f * t2 + 4.0f) / 6.0f;
        w[2] = (-3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f) / 6.0f;
        w[3] = t3 / 6.0f;
    }

    // Uniform lattice values have a standard deviation of 1 / sqrt 3, and the spline keeps 151 / 315 of it along
    // each axis: this scale brings the result to about unit variance.
    static constexpr float unitScale = 1.7320508f / (0.6923817f * 0.6923817f);

    float c = 1.0f, s = 0.0f, offU = 0.0f, offV = 0.0f;
    int gw = 0, gh = 0;
    std::vector<float> grid;
};

/** A triangular dither value in -1 .. 1 (the sum of two uniform values), from a fast integer hash of the pixel
    and the channel, so that it needs no generator state and stays the same from run to run. */
float triangularDither (int x, int y, int channel)
{
    auto hash = [] (juce::uint32 h) {
        h ^= h >> 16;
        h *= 0x7feb352dU;
        h ^= h >> 15;
        h *= 0x846ca68bU;
        h ^= h >> 16;
        return h;
    };
    const juce::uint32 key = (juce::uint32) x * 73856093U ^ (juce::uint32) y * 19349663U ^ (juce::uint32) channel * 83492791U;
    const juce::uint32 a = hash (key), b = hash (key + 0x9e3779b9U);
    return (float) (a & 0xffff) / 65535.0f + (float) (b & 0xffff) / 65535.0f - 1.0f;
}

juce::uint8 toByte (float v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::floor (v + 0.5f)); }

//==============================================================================
// The smooth pen: one filled outline per stroke.

/** Points along a path, about `step` pixels apart, the path's own corners kept. */
std::vector<Point<float>> pointsAlong (const juce::Path& path, float step = 1.5f)
{
    std::vector<Point<float>> flat;
    for (juce::PathFlatteningIterator it (path, {}, 0.1f); it.next();)
    {
        if (flat.empty() || it.subPathIndex == 0)
            flat.push_back ({ it.x1, it.y1 });
        flat.push_back ({ it.x2, it.y2 });
    }
    std::vector<Point<float>> out;
    if (flat.empty())
        return out;
    out.push_back (flat.front());
    for (size_t i = 1; i < flat.size(); ++i)
    {
        const auto a = flat[i - 1], b = flat[i];
        const float d = a.getDistanceFrom (b);
        const int n = std::max (1, (int) std::ceil (d / step));
        for (int k = 1; k <= n; ++k)
            out.push_back (a + (b - a) * ((float) k / (float) n));
    }
    return out;
}

/** A smooth curve through the points (centripetal enough for these gentle shapes: uniform Catmull-Rom). */
juce::Path curveThrough (const std::vector<Point<float>>& p)
{
    juce::Path path;
    if (p.empty())
        return path;
    path.startNewSubPath (p[0]);
    for (size_t i = 0; i + 1 < p.size(); ++i)
    {
        const auto p0 = i == 0 ? p[i] : p[i - 1];
        const auto p3 = i + 2 < p.size() ? p[i + 2] : p[i + 1];
        path.cubicTo (p[i] + (p[i + 1] - p0) / 6.0f, p[i + 1] - (p3 - p[i]) / 6.0f, p[i + 1]);
    }
    return path;
}

juce::Path polyline (const std::vector<Point<float>>& p, bool closed = false)
{
    juce::Path path;
    if (p.empty())
        return path;
    path.startNewSubPath (p[0]);
    for (size_t i = 1; i < p.size(); ++i)
        path.lineTo (p[i]);
    if (closed)
        path.closeSubPath();
    return path;
}

struct Pen
{
    float width = 3.0f;   // image pixels
    float wobble = 0.45f; // how far the line wanders off its course, pixels
    float swell = 0.14f;  // how much the width breathes along the line
    float entry = 0.55f;  // width at the ends as a share of the full width
};

/** The outline of one pen stroke along the points: a centre line that wanders a little (but keeps its ends),
    a width that swells and tapers at both ends, round ends. */
juce::Path penOutline (const std::vector<Point<float>>& pts, const Pen& pen, int seed)
{
    juce::Path outline;
    const size_t n = pts.size();
    if (n < 2)
        return outline;
    std::vector<float> arc (n, 0.0f);
    for (size_t i = 1; i < n; ++i)
        arc[i] = arc[i - 1] + pts[i].getDistanceFrom (pts[i - 1]);
    const float length = arc.back();
    if (length <= 0.01f)
        return outline;

    juce::Random rnd (seed);
    const float f1 = 1.0f / (70.0f + 90.0f * rnd.nextFloat()), f2 = 1.0f / (18.0f + 24.0f * rnd.nextFloat());
    const float f3 = 1.0f / (40.0f + 80.0f * rnd.nextFloat());
    const float p1 = 2 * pi * rnd.nextFloat(), p2 = 2 * pi * rnd.nextFloat(), p3 = 2 * pi * rnd.nextFloat();
    const float taperLength = std::min (length / 3.0f, 2.5f * pen.width + 6.0f);
    // A closed stroke (a case outline) keeps its full width all the way round; only its wander fades at the join.
    const bool closed = pts.front().getDistanceFrom (pts.back()) < 0.5f;

    std::vector<Point<float>> left (n), right (n);
    float startHalf = 0.0f, endHalf = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const auto prev = pts[i == 0 ? 0 : i - 1], next = pts[std::min (n - 1, i + 1)];
        auto dir = next - prev;
        const float dl = std::hypot (dir.x, dir.y);
        dir = dl > 0.0f ? dir / dl : Point<float> (1.0f, 0.0f);
        const Point<float> normal (-dir.y, dir.x);
        const float s = arc[i];
        const float ends = std::min (1.0f, std::min (s, length - s) / std::max (1.0f, taperLength));
        const float ease = ends * ends * (3.0f - 2.0f * ends);
        const float wander = pen.wobble * (0.7f * std::sin (2 * pi * f1 * s + p1) + 0.3f * std::sin (2 * pi * f2 * s + p2)) * ease;
        const float half = 0.5f * pen.width * (1.0f + pen.swell * std::sin (2 * pi * f3 * s + p3))
                           * (closed ? 1.0f : pen.entry + (1.0f - pen.entry) * ease);
        const auto c = pts[i] + normal * wander;
        left[i] = c + normal * half;
        right[i] = c - normal * half;
        if (i == 0)
            startHalf = half;
        if (i == n - 1)
            endHalf = half;
    }

    auto capAround = [&] (Point<float> centre, Point<float> from, float radius) {
        // Half a circle from `from` round the end, in eight steps.
        const float a0 = std::atan2 (from.y - centre.y, from.x - centre.x);
        for (int k = 1; k < 8; ++k)
        {
            const float a = a0 + pi * (float) k / 8.0f;
            outline.lineTo (centre + Point<float> (std::cos (a), std::sin (a)) * radius);
        }
    };
    outline.startNewSubPath (left[0]);
    for (size_t i = 1; i < n; ++i)
        outline.lineTo (left[i]);
    capAround ((left[n - 1] + right[n - 1]) * 0.5f, left[n - 1], endHalf);
    for (size_t i = n; i-- > 0;)
        outline.lineTo (right[i]);
    capAround ((left[0] + right[0]) * 0.5f, right[0], startHalf);
    outline.closeSubPath();
    outline.setUsingNonZeroWinding (true);
    return outline;
}

/** A drawing made of layers: each layer is drawn in full white and laid onto the picture at its own strength, so
    strokes that cross or meet inside one layer never add up into darker knots. */
class LayeredDrawing
{
public:
    LayeredDrawing (int w, int h) : width (w), height (h) {}

    /** A stroke along the path in the layer of that strength. */
    void stroke (float strength, const juce::Path& path, const Pen& pen, int seed)
    {
        auto outline = penOutline (pointsAlong (path), pen, seed);
        layer (strength).fillPath (outline);
    }
    void stroke (float strength, std::vector<Point<float>> pts, const Pen& pen, int seed, bool smooth = false)
    {
        stroke (strength, smooth ? curveThrough (pts) : polyline (pts), pen, seed);
    }
    /** A flat wash inside the path. */
    void wash (float strength, const juce::Path& area) { layer (strength).fillPath (area); }
    /** Clears an area of one layer (a key cut out of the keyboard's wash). */
    void clear (float strength, Rectangle<float> area)
    {
        layer (strength);
        layers.at (strength).image.clear (area.getSmallestIntegerContainer());
    }

    juce::Image compose() const
    {
        juce::Image out (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (out);
        for (float strength : order)
        {
            const auto& entry = layers.at (strength);
            g.setOpacity (strength);
            g.drawImageAt (entry.image, 0, 0);
        }
        return out;
    }

private:
    struct Layer
    {
        juce::Image image;
        std::unique_ptr<juce::Graphics> g;
    };

    juce::Graphics& layer (float strength)
    {
        auto it = layers.find (strength);
        if (it == layers.end())
        {
            Layer l;
            l.image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
            l.g = std::make_unique<juce::Graphics> (l.image);
            l.g->setColour (juce::Colours::white);
            it = layers.emplace (strength, std::move (l)).first;
            order.push_back (strength);
        }
        return *it->second.g;
    }

    int width, height;
    std::map<float, Layer> layers;
    std::vector<float> order; // layers in the order they were first used
};

/** Pixels with alpha above the threshold: their bounding box. */
Rectangle<int> inkBox (const juce::Image& image, int threshold)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour (x, y).getAlpha() > threshold)
            {
                x0 = std::min (x0, x), y0 = std::min (y0, y), x1 = std::max (x1, x), y1 = std::max (y1, y);
            }
    return x1 < 0 ? Rectangle<int>() : Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

//==============================================================================
// The piano from the side. The main lines run along the reveal strokes of the face (fractions of the picture), so
// the pen that reveals the picture traces what is drawn: the case, the keyboard, the lid, its prop, the legs, the
// lyre and its pedals, in that order.

constexpr float sideW = 1120.0f, sideH = 472.0f;
// The microphone view finds the piano by its ink (alpha above 8) and centres that on the face's target, over
// which it lays the reveal strokes: the ink must be centred in the canvas for the two to meet.
constexpr int sideCentreThreshold = 8;

struct SideLayout
{
    float slipFront = 0.0130f; // the key slip's front, the picture's left end
    float footBottom = 0.900f; // the bottom of the legs' brass feet
};

juce::Image drawSideWith (const SideLayout& layout)
{
    LayeredDrawing d ((int) sideW, (int) sideH);
    auto P = [] (float fx, float fy) { return Point<float> (fx * sideW, fy * sideH); };
    const Pen outline { 3.6f, 0.5f, 0.12f, 0.6f };
    const Pen detail { 2.5f, 0.4f, 0.14f, 0.55f };
    const Pen fine { 1.7f, 0.35f, 0.12f, 0.5f };
    constexpr float strong = 1.0f, middle = 0.62f, faint = 0.34f;

    // Washes first: the case's side and the legs take a little tone. (The lid's underside stays clear: a wash there
    // would be revealed cell by cell with the case below it, as a staircase ahead of the lid's own strokes.)
    juce::Path caseOutline;
    {
        caseOutline.startNewSubPath (P (0.116f, 0.487f));
        caseOutline.lineTo (P (0.35f, 0.478f));
        caseOutline.lineTo (P (0.70f, 0.472f));
        caseOutline.lineTo (P (0.955f, 0.47f));
        // The rim turns round the tail: seen from the side, a rounded end.
        caseOutline.cubicTo (P (0.972f, 0.4697f), P (0.9855f, 0.476f), P (0.9868f, 0.505f));
        caseOutline.lineTo (P (0.988f, 0.56f));
        caseOutline.cubicTo (P (0.9875f, 0.60f), P (0.986f, 0.625f), P (0.978f, 0.638f));
        caseOutline.lineTo (P (0.66f, 0.65f));
        caseOutline.lineTo (P (0.30f, 0.657f));
        caseOutline.lineTo (P (0.122f, 0.655f));
        caseOutline.quadraticTo (P (0.1145f, 0.655f), P (0.1145f, 0.645f));
        caseOutline.lineTo (P (0.114f, 0.56f));
        caseOutline.lineTo (P (0.116f, 0.487f));
        d.wash (0.085f, caseOutline);
    }
    auto legShape = [&] (float topL, float topR, float botL, float botR, float top, float bottom) {
        juce::Path leg;
        leg.startNewSubPath (P (topL, top));
        leg.lineTo (P (topR, top));
        leg.quadraticTo (P ((topR + botR) * 0.5f - 0.002f, (top + bottom) * 0.5f), P (botR, bottom));
        leg.lineTo (P (botL, bottom));
        leg.quadraticTo (P ((topL + botL) * 0.5f + 0.002f, (top + bottom) * 0.5f), P (topL, top));
        leg.closeSubPath();
        return leg;
    };
    d.wash (0.10f, legShape (0.148f, 0.174f, 0.139f, 0.165f, 0.658f, 0.88f));
    d.wash (0.10f, legShape (0.864f, 0.896f, 0.8735f, 0.9015f, 0.643f, 0.88f));

    // 0: the case, one stroke round its side.
    d.stroke (strong, caseOutline, outline, 3001);
    // The rim's cap under the closed part of the lid, and the moulding along its foot.
    d.stroke (faint, curveThrough ({ P (0.121f, 0.503f), P (0.5f, 0.492f), P (0.962f, 0.4855f) }), fine, 3002);
    d.stroke (faint, curveThrough ({ P (0.124f, 0.630f), P (0.5f, 0.625f), P (0.975f, 0.614f) }), fine, 3003);

    // 1-4: the keyboard in front of the case: the keys' top, their front, the key bed's foot, the key line.
    d.stroke (strong, { P (0.115f, 0.542f), P (0.022f, 0.548f) }, outline, 3010);
    d.stroke (strong, { P (0.022f, 0.548f), P (0.021f, 0.618f) }, outline, 3011);
    d.stroke (strong, { P (0.021f, 0.618f), P (0.117f, 0.622f) }, outline, 3012);
    d.stroke (middle, { P (0.024f, 0.578f), P (0.114f, 0.574f) }, detail, 3013);
    // The key slip stands a little proud of the keys' fronts; the black keys rise behind the white ones; the
    // fallboard closes the keys off against the case.
    d.stroke (middle, { P (0.021f, 0.585f), P (layout.slipFront, 0.5855f), P (layout.slipFront, 0.611f), P (0.021f, 0.612f) },
              detail, 3014);
    {
        juce::Path black;
        black.startNewSubPath (P (0.068f, 0.5445f));
        black.lineTo (P (0.072f, 0.5335f));
        black.lineTo (P (0.108f, 0.5315f));
        black.lineTo (P (0.109f, 0.5425f));
        black.closeSubPath();
        d.wash (0.55f, black);
    }
    d.stroke (middle, { P (0.099f, 0.542f), P (0.101f, 0.515f), P (0.114f, 0.512f) }, detail, 3015);

    // The music desk, leaning back over the keys on its little prop.
    {
        juce::Path desk;
        desk.startNewSubPath (P (0.131f, 0.478f));
        desk.lineTo (P (0.156f, 0.392f));
        desk.lineTo (P (0.166f, 0.394f));
        desk.lineTo (P (0.143f, 0.479f));
        desk.closeSubPath();
        d.wash (0.30f, desk);
        d.stroke (middle, desk, detail, 3020);
        d.stroke (faint, { P (0.163f, 0.43f), P (0.186f, 0.474f) }, fine, 3021);
        d.stroke (middle, { P (0.124f, 0.481f), P (0.150f, 0.480f) }, detail, 3022);
    }

    // 5-7: the lid, propped open: its top edge, its lower edge and its tip.
    d.stroke (strong, { P (0.165f, 0.478f), P (0.5f, 0.3f), P (0.8f, 0.155f), P (0.925f, 0.098f) }, outline, 3030, true);
    d.stroke (middle, { P (0.182f, 0.464f), P (0.51f, 0.29f), P (0.79f, 0.153f), P (0.91f, 0.11f) }, detail, 3031, true);
    d.stroke (strong, { P (0.91f, 0.11f), P (0.9255f, 0.0985f) }, outline, 3032);
    d.stroke (middle, { P (0.165f, 0.478f), P (0.182f, 0.464f) }, detail, 3033);
    // The lid's far edge, running round the tail down to the rim, and its underside's bevel.
    d.stroke (faint, curveThrough ({ P (0.9255f, 0.0985f), P (0.944f, 0.25f), P (0.955f, 0.47f) }), fine, 3035);
    d.stroke (faint, curveThrough ({ P (0.24f, 0.452f), P (0.5f, 0.326f), P (0.8f, 0.186f), P (0.9f, 0.141f) }), fine, 3034);

    // 8: the prop stick in its cup on the rim.
    d.stroke (middle, { P (0.565f, 0.472f), P (0.655f, 0.252f) }, Pen { 3.0f, 0.2f, 0.08f, 0.7f }, 3040);
    d.stroke (middle, { P (0.556f, 0.4735f), P (0.575f, 0.4725f) }, detail, 3041);

    // 9-12: the legs, front and tail: their edges, the collar under the case and the brass feet.
    d.stroke (strong, curveThrough ({ P (0.148f, 0.658f), P (0.1445f, 0.78f), P (0.137f, 0.9f) }), outline, 3050);
    d.stroke (strong, curveThrough ({ P (0.174f, 0.659f), P (0.1695f, 0.78f), P (0.166f, 0.901f) }), outline, 3051);
    d.stroke (strong, curveThrough ({ P (0.864f, 0.643f), P (0.8705f, 0.77f), P (0.874f, 0.9f) }), outline, 3052);
    d.stroke (strong, curveThrough ({ P (0.896f, 0.641f), P (0.8985f, 0.77f), P (0.902f, 0.9f) }), outline, 3053);
    d.stroke (middle, { P (0.145f, 0.688f), P (0.1765f, 0.688f) }, detail, 3054);
    d.stroke (middle, { P (0.8655f, 0.673f), P (0.8985f, 0.673f) }, detail, 3055);
    for (int leg = 0; leg < 2; ++leg)
    {
        const float l = leg == 0 ? 0.1385f : 0.8735f, r = leg == 0 ? 0.1655f : 0.9018f;
        d.stroke (middle, { P (l, 0.868f), P (r, 0.868f) }, detail, 3056 + 3 * leg);
        juce::Path foot;
        foot.startNewSubPath (P (l, 0.868f));
        foot.lineTo (P (r, 0.868f));
        foot.lineTo (P (r - 0.001f, layout.footBottom));
        foot.lineTo (P (l + 0.001f, layout.footBottom));
        foot.closeSubPath();
        d.wash (0.42f, foot);
        d.stroke (strong, { P (l + 0.001f, layout.footBottom), P (r - 0.001f, layout.footBottom) }, detail, 3057 + 3 * leg);
    }

    // 13-18: the lyre, its posts bowed like the instrument it is named after, the pedal box and its pedals.
    d.stroke (middle, curveThrough ({ P (0.318f, 0.657f), P (0.3175f, 0.73f), P (0.327f, 0.795f) }), detail, 3060);
    d.stroke (middle, curveThrough ({ P (0.36f, 0.657f), P (0.3605f, 0.73f), P (0.349f, 0.795f) }), detail, 3061);
    d.stroke (faint, { P (0.3345f, 0.662f), P (0.3345f, 0.795f) }, fine, 3062);
    d.stroke (faint, { P (0.3425f, 0.662f), P (0.3425f, 0.795f) }, fine, 3063);
    d.stroke (middle, { P (0.313f, 0.662f), P (0.365f, 0.662f) }, detail, 3064);
    d.stroke (strong, { P (0.312f, 0.797f), P (0.356f, 0.797f) }, outline, 3065);
    {
        juce::Path box;
        box.startNewSubPath (P (0.312f, 0.797f));
        box.lineTo (P (0.312f, 0.818f));
        box.quadraticTo (P (0.313f, 0.826f), P (0.318f, 0.826f));
        box.lineTo (P (0.351f, 0.826f));
        box.quadraticTo (P (0.356f, 0.826f), P (0.356f, 0.818f));
        box.lineTo (P (0.356f, 0.797f));
        d.wash (0.10f, box);
        d.stroke (middle, box, detail, 3066);
    }
    for (int k = 0; k < 3; ++k)
    {
        const float x = 0.322f + 0.012f * (float) k;
        d.stroke (middle, { P (x, 0.797f), P (x, 0.826f) }, fine, 3070 + k);
        // Each pedal's foot plate comes out towards the player.
        d.stroke (strong, { P (x + 0.001f, 0.8275f), P (x - 0.013f, 0.8315f) }, Pen { 3.0f, 0.15f, 0.05f, 0.7f }, 3075 + k);
    }
    return d.compose();
}

/** Draws the side view and nudges the two end marks (the key slip on the left, the feet at the bottom) until the
    ink is centred in the canvas within half a pixel. */
juce::Image drawSide()
{
    SideLayout layout;
    juce::Image image;
    for (int round = 0; round < 4; ++round)
    {
        image = drawSideWith (layout);
        const auto box = inkBox (image, sideCentreThreshold);
        // Centred when left + right ends (inclusive) add up to the canvas's last column, top + bottom likewise.
        const float dx = (float) (box.getX() + box.getRight() - (int) sideW) * 0.5f;
        const float dy = (float) (box.getY() + box.getBottom() - (int) sideH) * 0.5f;
        if (std::abs (dx) < 0.5f && std::abs (dy) < 0.5f)
            break;
        layout.slipFront -= dx * 2.0f / sideW;
        layout.footBottom -= dy * 2.0f / sideH;
    }
    return image;
}

//==============================================================================
// The piano from above: keyboard at the left, the straight (bass) side along the top, the bent side sweeping in to
// the tail on the right. Everything sits inside the case.

constexpr float topX = 40.0f, topY = 90.0f, topL = 920.0f, topB = 620.0f;

Point<float> T (float fx, float fy) { return { topX + fx * topL, topY + fy * topB }; }

juce::Path caseOutlinePath()
{
    juce::Path p;
    const float r = 10.0f;
    p.startNewSubPath (topX, topY + r);
    p.quadraticTo (topX, topY, topX + r, topY);
    p.lineTo (T (0.84f, 0.0f));
    // The tail: round, tucked in towards the straight side.
    p.cubicTo (T (0.95f, 0.0f), T (1.0f, 0.02f), T (1.0f, 0.11f));
    p.cubicTo (T (1.0f, 0.20f), T (0.965f, 0.265f), T (0.90f, 0.28f));
    // The bent side: a long sweep from the tail, then the inner bend down to the straight treble end of the case.
    p.cubicTo (T (0.80f, 0.30f), T (0.66f, 0.44f), T (0.58f, 0.60f));
    p.cubicTo (T (0.52f, 0.72f), T (0.38f, 1.0f), T (0.24f, 1.0f));
    p.lineTo (topX + r, topY + topB);
    p.quadraticTo (topX, topY + topB, topX, topY + topB - r);
    p.closeSubPath();
    return p;
}

/** The outline moved inwards by `inset` pixels (the case runs clockwise, so inwards is to the right of travel),
    as points, leaving out those left of minX (the keyboard's end of the case). */
std::vector<Point<float>> insetOutline (float inset, float minX)
{
    const auto pts = pointsAlong (caseOutlinePath(), 2.0f);
    std::vector<Point<float>> out;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i)
    {
        const auto prev = pts[(i + n - 3) % n], next = pts[(i + 3) % n];
        auto dir = next - prev;
        const float len = std::hypot (dir.x, dir.y);
        if (len <= 0.0f)
            continue;
        dir /= len;
        const Point<float> inwards (-dir.y, dir.x);
        const auto q = pts[i] + inwards * inset;
        if (q.x >= minX)
            out.push_back (q);
    }
    // Start where the outline first comes back past minX, so that the points run in one piece.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].getDistanceFrom (out[i - 1]) > 30.0f)
        {
            std::rotate (out.begin(), out.begin() + (long) i, out.end());
            break;
        }
    return out;
}

juce::Image drawTopDown()
{
    LayeredDrawing d (1000, 800);
    const Pen outline { 4.0f, 0.45f, 0.1f, 0.7f };
    const Pen detail { 2.6f, 0.35f, 0.12f, 0.6f };
    const Pen fine { 1.5f, 0.25f, 0.1f, 0.6f };
    const Pen string { 1.1f, 0.15f, 0.05f, 0.8f };
    const Pen woundString { 1.8f, 0.15f, 0.05f, 0.8f };
    constexpr float strong = 1.0f, middle = 0.62f, faint = 0.34f;

    // The keys are shallow enough that the close microphone's marker point (7.5 % along the ink) falls on the
    // dampers and hammers just behind the fallboard, where a close microphone hangs.
    const float slip = 6.0f, keys = 52.0f, fallboard = 10.0f, cheek = 22.0f;
    const float keyFront = topX + slip, keyBack = keyFront + keys, fallBack = keyBack + fallboard;
    const float keysTop = topY + cheek, keysBottom = topY + topB - cheek;
    const auto caseOutline = caseOutlinePath();

    // The rim: a band of wood between the outline and its inner line, a little lighter than the inside.
    const auto rimInner = insetOutline (16.0f, fallBack);
    {
        juce::Path inside;
        inside.startNewSubPath (fallBack, topY + 16.0f);
        for (auto q : rimInner)
            inside.lineTo (q);
        inside.lineTo (fallBack, topY + topB - 16.0f);
        inside.closeSubPath();
        juce::Path rim (caseOutline);
        rim.addPath (inside);
        rim.setUsingNonZeroWinding (false);
        d.wash (0.17f, rim);
        d.stroke (faint, polyline (rimInner), fine, 3201);
    }

    // The iron frame inside the rim, with its holes.
    const auto plate = insetOutline (32.0f, fallBack + 24.0f);
    {
        juce::Path frame;
        frame.startNewSubPath (fallBack + 24.0f, plate.front().y);
        for (auto q : plate)
            frame.lineTo (q);
        frame.lineTo (fallBack + 24.0f, plate.back().y);
        frame.closeSubPath();
        d.wash (0.05f, frame);
        d.stroke (faint, frame, fine, 3210);
        for (int k = 0; k < 4; ++k)
        {
            const Point<float> c (fallBack + 70.0f + (k == 3 ? 24.0f : 0.0f), topY + topB * (0.17f + 0.21f * (float) k));
            juce::Path hole;
            hole.addEllipse (c.x - 20.0f, c.y - 20.0f, 40.0f, 40.0f);
            d.stroke (faint, hole, fine, 3211 + k);
        }
    }

    // Strings: the treble and tenor fan out from the hammers to the long bridge that follows the bent side, the
    // upper tenor strings reaching back towards the tail; the wound bass strings cross over them at an angle to
    // their own bridge.
    {
        auto bridge = insetOutline (58.0f, fallBack + 30.0f);
        // Keep the bridge's run along the bent side: from where it leaves the tail to the treble end.
        std::vector<Point<float>> longBridge;
        for (auto q : bridge)
            if (q.y > topY + topB * 0.16f && q.x > T (0.26f, 0.0f).x)
                longBridge.push_back (q);
        std::sort (longBridge.begin(), longBridge.end(), [] (auto a, auto b) { return a.y < b.y; });
        if (longBridge.size() > 8)
        {
            juce::Path bridgePath = polyline (longBridge);
            const float bridgeLength = bridgePath.getLength();
            const int count = 56;
            const float firstY = T (0.0f, 0.34f).y, lastY = topY + topB - 34.0f;
            for (int k = 0; k < count; ++k)
            {
                const float t = (float) k / (float) (count - 1);
                const Point<float> from (fallBack + 8.0f, firstY + (lastY - firstY) * t);
                const auto to = bridgePath.getPointAlongPath (bridgeLength * (0.02f + 0.96f * t));
                d.stroke (faint, { from, to }, string, 3300 + k);
            }
            d.stroke (middle, bridgePath, Pen { 3.2f, 0.3f, 0.1f, 0.6f }, 3290);
        }
        const auto bassFrom = T (0.13f, 0.06f), bassFromEnd = T (0.13f, 0.30f);
        const auto bassTo = T (0.80f, 0.19f), bassToEnd = T (0.63f, 0.46f);
        for (int k = 0; k < 20; ++k)
        {
            const float t = (float) k / 19.0f;
            d.stroke (faint, { bassFrom + (bassFromEnd - bassFrom) * t, bassTo + (bassToEnd - bassTo) * t }, woundString,
                      3400 + k);
        }
        const Point<float> along = (bassToEnd - bassTo) / bassTo.getDistanceFrom (bassToEnd);
        d.stroke (middle, { bassTo - along * 10.0f + Point<float> (8.0f, 2.0f), bassToEnd + along * 10.0f + Point<float> (8.0f, 2.0f) },
                  Pen { 3.2f, 0.3f, 0.1f, 0.6f }, 3291);
    }

    // Dampers over the strings behind the hammers.
    for (float y = keysTop + 6.0f; y < keysBottom - 6.0f; y += 14.0f)
    {
        juce::Path damper;
        damper.addRectangle (fallBack + 2.0f, y, 10.0f, 9.0f);
        d.wash (0.30f, damper);
    }

    // The keyboard: white keys as light keys with dark joints, black keys cut out of them and outlined; the key
    // slip in front, the fallboard behind, a cheek block at each end.
    {
        const int whiteKeys = 52;
        const float keyWidth = (keysBottom - keysTop) / (float) whiteKeys;
        for (int k = 0; k < whiteKeys; ++k)
        {
            juce::Path key;
            key.addRoundedRectangle (keyFront + 0.5f, keysTop + (float) k * keyWidth + 0.8f, keys - 1.0f, keyWidth - 1.6f, 1.0f);
            d.wash (0.42f, key);
        }
        // From the bass: A0, B0, then C .. B seven times, then C8. A black key follows A, C, D, F and G.
        const char* names = "ABCDEFG";
        const float blackLength = keys * 0.62f, blackWidth = keyWidth * 0.58f;
        for (int k = 0; k + 1 < whiteKeys; ++k)
        {
            const char name = names[k % 7];
            if (name != 'A' && name != 'C' && name != 'D' && name != 'F' && name != 'G')
                continue;
            const Rectangle<float> black (keyBack - blackLength, keysTop + (float) (k + 1) * keyWidth - blackWidth * 0.5f,
                                          blackLength, blackWidth);
            d.clear (0.42f, black.expanded (0.6f));
            juce::Path outlineKey;
            outlineKey.addRoundedRectangle (black.reduced (0.3f), 1.0f);
            d.wash (0.12f, outlineKey);
            d.stroke (middle, outlineKey, Pen { 1.2f, 0.0f, 0.0f, 1.0f }, 3500 + k);
        }
        juce::Path slipBand, fall, cheeks;
        slipBand.addRectangle (topX + 2.0f, keysTop, slip - 1.0f, keysBottom - keysTop);
        d.wash (0.35f, slipBand);
        fall.addRectangle (keyBack + 1.0f, keysTop - 4.0f, fallboard - 1.0f, keysBottom - keysTop + 8.0f);
        d.wash (0.30f, fall);
        d.stroke (middle, { Point<float> (fallBack, topY + 12.0f), Point<float> (fallBack, topY + topB - 12.0f) }, detail, 3601);
        cheeks.addRoundedRectangle (topX + 3.0f, topY + 3.0f, fallBack - topX - 3.0f, cheek - 5.0f, 3.0f);
        cheeks.addRoundedRectangle (topX + 3.0f, keysBottom + 2.0f, fallBack - topX - 3.0f, cheek - 5.0f, 3.0f);
        d.wash (0.22f, cheeks);
    }

    // The lid's hinges lie on the rim of the straight side.
    for (int k = 0; k < 3; ++k)
    {
        juce::Path hinge;
        hinge.addRoundedRectangle (T (0.28f + 0.24f * (float) k, 0.0f).x, topY + 4.0f, 34.0f, 8.0f, 2.0f);
        d.wash (0.55f, hinge);
    }

    // The case last, over everything inside it.
    d.stroke (strong, caseOutline, outline, 3700);
    return d.compose();
}

//==============================================================================
// Surfaces

/** A wandering strand: a heading that turns by a smoothly varying curvature, as a fibre or a hair lies. */
std::vector<Point<float>> strand (juce::Random& rnd, Point<float> start, float heading, float length, float bend,
                                  float curl)
{
    std::vector<Point<float>> pts { start };
    const float k0 = (rnd.nextFloat() * 2.0f - 1.0f) * bend;
    const float k1 = (rnd.nextFloat() * 2.0f - 1.0f) * curl;
    const float wave = 1.0f / (50.0f + 200.0f * rnd.nextFloat()), phase = 2 * pi * rnd.nextFloat();
    const float step = 2.0f;
    auto at = start;
    for (float s = 0.0f; s < length; s += step)
    {
        heading += (k0 + k1 * std::sin (2 * pi * wave * s + phase)) * step;
        at += Point<float> (std::cos (heading), std::sin (heading)) * step;
        pts.push_back (at);
    }
    return pts;
}

/** An irregular round blob: a circle whose radius wanders, for specks and pits. */
juce::Path blob (juce::Random& rnd, Point<float> c, float radius, float roughness)
{
    juce::Path p;
    const int n = 9;
    std::vector<Point<float>> pts;
    for (int k = 0; k < n; ++k)
    {
        const float a = 2 * pi * (float) k / (float) n;
        const float r = radius * (1.0f + roughness * (rnd.nextFloat() * 2.0f - 1.0f));
        pts.push_back (c + Point<float> (std::cos (a), std::sin (a)) * r);
    }
    pts.push_back (pts[0]);
    pts.push_back (pts[1]);
    // A closed smooth curve: Catmull-Rom through the ring (the repeated points close it).
    p.startNewSubPath (pts[0]);
    for (size_t i = 0; i + 2 < pts.size(); ++i)
    {
        const auto p0 = pts[(i + (size_t) n - 1) % (size_t) n], p1 = pts[i], p2 = pts[i + 1], p3 = pts[i + 2];
        p.cubicTo (p1 + (p2 - p0) / 6.0f, p2 - (p3 - p1) / 6.0f, p2);
    }
    p.closeSubPath();
    return p;
}

// The paper's warmth: red above and blue below the grey level by the same amounts everywhere, so that the colour
// does not change across the sheet and the encoder's half-resolution colour has nothing to lose. Everything drawn
// on the paper is a grey level with the same offsets, so blends keep them too.
constexpr float paperTint[3] = { 5.0f, 0.0f, -5.0f };

juce::Colour paperColour (float level)
{
    return juce::Colour::fromRGB (toByte (level + paperTint[0]), toByte (level + paperTint[1]), toByte (level + paperTint[2]));
}

juce::Image drawPaper()
{
    constexpr int w = 4240, h = 2828;
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    // Mottling: seven octaves from large clouds to the fine tooth of the sheet, each on its own turned lattice.
    // Levels are 8-bit luma around the dark paper tone (27); the panel turns brightness into alpha.
    struct Octave
    {
        float cell, amplitude;
    };
    const Octave octaves[] = { { 610.0f, 2.4f }, { 290.0f, 1.7f }, { 137.0f, 1.15f }, { 61.0f, 0.8f },
                               { 27.0f, 0.6f }, { 11.3f, 0.5f } };
    std::vector<SplineNoise> noise;
    noise.reserve (std::size (octaves));
    for (size_t i = 0; i < std::size (octaves); ++i)
        noise.emplace_back (w, h, octaves[i].cell, 8101 + (int) i);
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                float v = 27.0f;
                for (size_t i = 0; i < std::size (octaves); ++i)
                    v += octaves[i].amplitude * noise[i].at ((float) x, (float) y);
                auto* px = data.getPixelPointer (x, y);
                // RGB images are stored B, G, R.
                px[2] = toByte (v + paperTint[0]);
                px[1] = toByte (v + paperTint[1]);
                px[0] = toByte (v + paperTint[2]);
            }
    }

    juce::Graphics g (image);
    juce::Random rnd (8110);
    // Fibres, lying every way as in a hand-made sheet (fibres along one direction also leave the encoder's block
    // borders showing where they cross them); each bends as it goes, thins at its ends and is a little brighter
    // or darker than its neighbours.
    for (int i = 0; i < 4200; ++i)
    {
        const Point<float> start (rnd.nextFloat() * (float) w, rnd.nextFloat() * (float) h);
        const float heading = rnd.nextFloat() * 2.0f * pi;
        const float length = 40.0f + 380.0f * rnd.nextFloat() * rnd.nextFloat();
        const auto pts = strand (rnd, start, heading, length, 1.0f / 500.0f, 1.0f / 140.0f);
        const float r = rnd.nextFloat();
        const Pen pen { 1.3f + 2.6f * r * r * r, 0.3f, 0.3f, 0.25f };
        g.setColour (paperColour (214.0f).withAlpha (0.05f + 0.11f * rnd.nextFloat()));
        g.fillPath (penOutline (pts, pen, 8200 + i));
    }
    // Pits and flecks: small irregular spots, darker or lighter.
    for (int i = 0; i < 1800; ++i)
    {
        const Point<float> c (rnd.nextFloat() * (float) w, rnd.nextFloat() * (float) h);
        const float radius = 0.9f + 2.4f * rnd.nextFloat();
        const bool light = rnd.nextFloat() < 0.6f;
        g.setColour (light ? paperColour (190.0f).withAlpha (0.10f + rnd.nextFloat() * 0.12f)
                           : paperColour (6.0f).withAlpha (0.22f + rnd.nextFloat() * 0.2f));
        g.fillPath (blob (rnd, c, radius, 0.3f));
    }
    return image;
}

// The dust's fibres (the hairs and scratches of glass that has been wiped): few, so that none lies across a knob's
// value or the status bar's digits by more than chance.
constexpr int dustFibres = 14;
// Where piled-up specks are held: the brightness a pile eases towards, and where the easing starts (8-bit luma).
// The drawn brightest stays under the rule's limit (half the faintest value text's lift) with room for the
// encoder's ringing.
constexpr float dustDrawnBrightest = 84.0f, dustKnee = 68.0f;
// Every mark's light, against the dust before the rule was halved: a mark's lift goes with the square of its
// brightness, so 1/sqrt(2) halves it and keeps the dust's look, only fainter.
constexpr float dustMarkStrength = 0.71f;
// Specks keep this many times the sum of their radii between their centres (their outlines wander by 30 %, their
// halos reach 1.6 radii).
constexpr float specksApart = 2.2f;
// Picture pixels cleared round the resting text's keep-out beyond the rule's own (the panel shows the picture at a
// third of its size, so this is under a design pixel).
constexpr float dustKeepOutMargin = 2.0f;

juce::Image drawDust()
{
    constexpr int w = 3495, h = 2533;
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        juce::Random rnd (8201);
        // Every mark is the speck colour at some alpha, which carries its strength.
        const auto speck = [] (float alpha) { return juce::Colour (0xffe8dcc8).withAlpha (alpha * dustMarkStrength); };

        // Dust gathers: about half of it in loose drifts, the rest anywhere.
        std::vector<Point<float>> drifts;
        for (int i = 0; i < 14; ++i)
            drifts.push_back ({ rnd.nextFloat() * (float) w, rnd.nextFloat() * (float) h });
        auto place = [&] {
            if (rnd.nextFloat() < 0.5f)
                return Point<float> (rnd.nextFloat() * (float) w, rnd.nextFloat() * (float) h);
            const auto c = drifts[(size_t) rnd.nextInt ((int) drifts.size())];
            const float spread = 260.0f;
            auto gauss = [&] { return (rnd.nextFloat() + rnd.nextFloat() + rnd.nextFloat() - 1.5f) * 1.2f; };
            // A drift that reaches past an edge goes on at the opposite edge (held at the edge, its dust would
            // pile up there into a line).
            auto wrap = [] (float v, float size) { return v - size * std::floor (v / size); };
            return Point<float> (wrap (c.x + gauss() * spread, (float) w), wrap (c.y + gauss() * spread, (float) h));
        };

        // Out-of-focus motes: large, soft and below the level at which a mark shows; they give the glass its
        // warmth.
        for (int i = 0; i < 90; ++i)
        {
            const auto c = place();
            const float r = 8.0f + 18.0f * rnd.nextFloat();
            g.setGradientFill (juce::ColourGradient (speck (0.025f + 0.025f * rnd.nextFloat()), c,
                                                     speck (0.0f), c.translated (r, 0.0f), true));
            g.fillEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c));
        }
        // Specks in two sizes: the editor shows the picture at about a third of its size, so the larger land at
        // about a pixel and read as dust; the smallest are the fine grain between them.
        // No two specks touch: a pile of them would be a mark longer than any one speck. A speck that would
        // touch one already down is moved to another place (a few tries, then left out).
        constexpr float cellSize = 32.0f;
        const int cols = (int) std::ceil ((float) w / cellSize), rows = (int) std::ceil ((float) h / cellSize);
        std::vector<std::vector<std::pair<Point<float>, float>>> cells ((size_t) (cols * rows));
        auto cellOf = [&] (Point<float> p) {
            return juce::jlimit (0, cols * rows - 1, (int) (p.y / cellSize) * cols + (int) (p.x / cellSize));
        };
        auto clear = [&] (Point<float> c, float r) {
            const int cx = (int) (c.x / cellSize), cy = (int) (c.y / cellSize);
            for (int y = cy - 1; y <= cy + 1; ++y)
                for (int x = cx - 1; x <= cx + 1; ++x)
                    if (x >= 0 && y >= 0 && x < cols && y < rows)
                        for (auto& [other, otherRadius] : cells[(size_t) (y * cols + x)])
                            if (c.getDistanceFrom (other) < (r + otherRadius) * specksApart)
                                return false;
            return true;
        };
        for (int i = 0; i < 3200; ++i)
        {
            const bool fine = rnd.nextFloat() < 0.78f;
            const float radius = fine ? 0.9f + 1.4f * rnd.nextFloat() : 2.2f + 1.6f * rnd.nextFloat();
            auto c = place();
            for (int attempt = 0; attempt < 6 && ! clear (c, radius); ++attempt)
                c = place();
            if (! clear (c, radius))
                continue;
            cells[(size_t) cellOf (c)].push_back ({ c, radius });
            const float alpha = fine ? 0.25f + 0.25f * rnd.nextFloat() : 0.32f + 0.2f * rnd.nextFloat();
            const auto shape = blob (rnd, c, radius, 0.3f);
            if (! fine)
            {
                // A faint halo under the larger specks, as dust on glass catches the light.
                g.setColour (speck (alpha * 0.1f));
                g.fillPath (shape, juce::AffineTransform::scale (1.6f, 1.6f, c.x, c.y));
            }
            g.setColour (speck (alpha));
            g.fillPath (shape);
        }
        // A few short fibres, curled and faint: at the editor's size each is a crumb shorter than a letter's stem.
        for (int i = 0; i < dustFibres; ++i)
        {
            const auto start = place();
            const auto pts = strand (rnd, start, rnd.nextFloat() * 2 * pi, 5.0f + 4.0f * rnd.nextFloat(), 1.0f / 12.0f,
                                     1.0f / 6.0f);
            g.setColour (speck (0.18f + 0.1f * rnd.nextFloat()));
            g.fillPath (penOutline (pts, Pen { 1.2f + 0.4f * rnd.nextFloat(), 0.3f, 0.3f, 0.3f }, 8300 + i));
        }
    }
    // Where the editor sets text at rest, no dust at all: a speck or a fibre touching a letter reads as part of it.
    // The boxes are cleared a little wider than the rule asks, for the panel's resampling and the encoder's
    // ringing.
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        const auto toDust = editorToDust (w, h);
        for (const auto& box : restingTextKeepOut())
            g.fillRect (box.toFloat().transformedBy (toDust).expanded (dustKeepOutMargin).getSmallestIntegerContainer());
    }
    // Where specks pile up, their light is held under the brightest a speck may be, with a soft knee.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* px = data.getPixelPointer (x, y);
            const float luma = (0.2126f * px[2] + 0.7152f * px[1] + 0.0722f * px[0]);
            if (luma <= dustKnee)
                continue;
            const float held = dustKnee + (dustDrawnBrightest - dustKnee) * std::tanh ((luma - dustKnee) / (dustDrawnBrightest - dustKnee));
            const float k = held / luma;
            for (int c = 0; c < 3; ++c)
                px[c] = (juce::uint8) juce::roundToInt ((float) px[c] * k);
        }
    return image;
}

/** The dusk's grain in 8-bit levels (standard deviation): at 0.9 the picture as the splash shows it (downscaled
    to the editor's size) still kept runs of 2 % of its height; 1.2 breaks them and stays invisible. */
constexpr float duskGrain = 1.2f;

juce::Image drawDusk()
{
    constexpr int w = 4096, h = 2730;
    const float W = (float) w, H = (float) h;
    const float horizon = H * 0.64f;
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    const SplineNoise haze (w, h, 700.0f, 8301), drift (w, h, 260.0f, 8303), grain (w, h, 2.6f, 8302);

    struct Rgb
    {
        float r, g, b;
    };
    auto rgb = [] (juce::uint32 c) { return Rgb { (float) ((c >> 16) & 0xff), (float) ((c >> 8) & 0xff), (float) (c & 0xff) }; };
    auto mix = [] (Rgb a, Rgb b, float t) {
        t = juce::jlimit (0.0f, 1.0f, t);
        return Rgb { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
    };
    // The sky from the top down to the horizon, the afterglow low and a little right of the middle, the ground
    // ending in the editor's window ground (0x141008).
    const Rgb skyTop = rgb (0x0f0c11), skyMid = rgb (0x221820), skyLow = rgb (0x4a2c20), glow = rgb (0x7a4628);
    const Rgb groundTop = rgb (0x1e150e), groundBottom = rgb (0x141008), horizonLine = rgb (0x8a5a3a);

    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const float fy = (float) y;
        for (int x = 0; x < w; ++x)
        {
            const float fx = (float) x;
            Rgb c;
            if (fy < horizon)
            {
                const float t = fy / horizon;
                // A smooth blend of the three sky stops (no kink where they meet).
                const float e = t * t * (3.0f - 2.0f * t);
                c = e < 0.5f ? mix (skyTop, skyMid, e / 0.5f) : mix (skyMid, skyLow, (e - 0.5f) / 0.5f);
                const float dx = (fx - W * 0.58f) / (W * 0.42f), dy = (horizon - fy) / (H * 0.2f);
                c = mix (c, glow, std::exp (-(dx * dx + dy * dy)) * 0.55f);
                // Thin cloud: a slow haze that takes a little of the glow across the sky.
                c = mix (c, skyMid, 0.12f + 0.035f * haze.at (fx, fy) + 0.02f * drift.at (fx, fy));
            }
            else
            {
                const float t = (fy - horizon) / (H - horizon);
                c = mix (groundTop, groundBottom, std::sqrt (t));
                c = mix (c, skyLow, std::exp (-t * 14.0f) * 0.55f);
                const float dx = (fx - W * 0.58f) / (W * 0.5f);
                c = mix (c, glow, std::exp (-dx * dx) * 0.12f * (1.0f - std::min (1.0f, t * 4.0f)));
                c = mix (c, groundBottom, 0.04f * drift.at (fx, fy));
            }
            const float hz = (fy - horizon) / 3.5f;
            c = mix (c, horizonLine, std::exp (-hz * hz) * 0.22f);
            // Film grain a few pixels across (it survives the encoder and the splash's downscale), then a
            // triangular dither of one level per channel before the values are rounded to 8 bits.
            const float n = duskGrain * grain.at (fx, fy);
            auto* px = data.getPixelPointer (x, y);
            px[2] = toByte (c.r + n + triangularDither (x, y, 0));
            px[1] = toByte (c.g + n + triangularDither (x, y, 1));
            px[0] = toByte (c.b + n + triangularDither (x, y, 2));
        }
    }
    return image;
}

//==============================================================================
// Measuring

int luma (juce::Colour c) { return (54 * c.getRed() + 183 * c.getGreen() + 18 * c.getBlue() + 128) >> 8; }

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) (v.size() / 2), v.end());
    return v[v.size() / 2];
}
} // namespace drawing

//==============================================================================

juce::Image drawPianoSide() { return drawing::drawSide(); }
juce::Image drawPianoTopDown() { return drawing::drawTopDown(); }
juce::Path topDownCaseOutline() { return drawing::caseOutlinePath(); }
juce::Image drawPaperTexture() { return drawing::drawPaper(); }
juce::Image drawDustOverlay() { return drawing::drawDust(); }
juce::Image drawIntroBackground() { return drawing::drawDusk(); }

float jpegQualityFor (const juce::String& fileName)
{
    if (fileName == "paper-texture.jpg")
        return drawing::paperJpegQuality;
    if (fileName == "intro-background.jpg")
        return drawing::duskJpegQuality;
    if (fileName == "dust-overlay.jpg")
        return drawing::dustJpegQuality;
    return -1.0f;
}

FlatBand longestFlatBand (const juce::Image& source, int columnStep)
{
    FlatBand best;
    if (! source.isValid())
        return best;
    const auto image = source.convertedToFormat (juce::Image::RGB);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const int w = image.getWidth(), h = image.getHeight();
    columnStep = std::max (1, columnStep);

    // The darker half: luma at or below the median of the walked pixels.
    std::vector<int> histogram (256, 0);
    int count = 0;
    for (int x = 0; x < w; x += columnStep)
        for (int y = 0; y < h; ++y)
            ++histogram[(size_t) drawing::luma (data.getPixelColour (x, y))], ++count;
    int medianLuma = 0;
    for (int seen = 0; medianLuma < 256; ++medianLuma)
        if ((seen += histogram[(size_t) medianLuma]) * 2 >= count)
            break;

    for (int x = 0; x < w; x += columnStep)
        for (int channel = 0; channel < 3; ++channel)
        {
            int runStart = 0, runValue = -1;
            for (int y = 0; y <= h; ++y)
            {
                int value = -1;
                if (y < h)
                {
                    const auto c = data.getPixelColour (x, y);
                    if (drawing::luma (c) <= medianLuma)
                        value = channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : c.getBlue();
                }
                if (value != runValue || value < 0)
                {
                    if (runValue >= 0 && y - runStart > best.rows)
                        best = { y - runStart, x, runStart, runValue };
                    runStart = y;
                    runValue = value;
                }
            }
        }
    return best;
}

std::vector<double> stepSpectrum (const juce::Image& source, bool horizontal, int length, int lineStep)
{
    std::vector<double> power ((size_t) length / 2 + 1, 0.0);
    if (! source.isValid() || length < 16 || (length & (length - 1)) != 0)
        return power;
    const auto image = source.convertedToFormat (juce::Image::RGB);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const int along = horizontal ? image.getWidth() : image.getHeight();
    const int across = horizontal ? image.getHeight() : image.getWidth();
    std::vector<double> window ((size_t) length);
    for (int i = 0; i < length; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
    std::vector<std::complex<double>> buffer ((size_t) length);
    for (int line = 0; line < across; line += std::max (1, lineStep))
        for (int start = 0; start + length <= along; start += length)
        {
            double mean = 0.0;
            auto lumaAt = [&] (int i) {
                i = std::min (i, along - 1);
                return (double) drawing::luma (horizontal ? data.getPixelColour (i, line) : data.getPixelColour (line, i));
            };
            for (int i = 0; i < length; ++i)
            {
                buffer[(size_t) i] = std::abs (lumaAt (start + i + 1) - lumaAt (start + i));
                mean += buffer[(size_t) i].real();
            }
            mean /= length;
            for (int i = 0; i < length; ++i)
                buffer[(size_t) i] = (buffer[(size_t) i].real() - mean) * window[(size_t) i];
            drawing::fft (buffer);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += std::norm (buffer[k]);
        }
    return power;
}

double spectralPeakRatio (const std::vector<double>& spectrum, double period)
{
    if (spectrum.size() < 40 || period <= 0.0)
        return 0.0;
    const int length = (int) (spectrum.size() - 1) * 2;
    const int bin = (int) std::lround (length / period);
    const int last = (int) spectrum.size() - 1;
    if (bin < 17 || bin > last)
        return 0.0;
    double peak = 0.0;
    for (int k = bin - 1; k <= std::min (last, bin + 1); ++k)
        peak = std::max (peak, spectrum[(size_t) k]);
    std::vector<double> around;
    for (int d = 3; d <= 16; ++d)
    {
        around.push_back (spectrum[(size_t) (bin - d)]);
        if (bin + d <= last)
            around.push_back (spectrum[(size_t) (bin + d)]);
    }
    const double floor = drawing::median (around);
    return floor > 0.0 ? peak / floor : 0.0;
}

SpectralPeak strongestSpectralPeak (const std::vector<double>& spectrum, double maxPeriod)
{
    SpectralPeak best;
    if (spectrum.size() < 40)
        return best;
    const int length = (int) (spectrum.size() - 1) * 2;
    const int firstBin = std::max (17, (int) std::ceil (length / maxPeriod));
    for (int bin = firstBin; bin < (int) spectrum.size(); ++bin)
    {
        const double period = (double) length / bin;
        const double ratio = spectralPeakRatio (spectrum, period);
        if (ratio > best.ratio)
            best = { ratio, period };
    }
    return best;
}

namespace
{
/** The share of a reveal stroke's course (sampled every 4 pixels) that has ink within `reach` pixels. */
double strokeCoverage (const juce::Image& argb, const RevealStroke& stroke, float reach, int threshold)
{
    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
    const float w = (float) argb.getWidth(), h = (float) argb.getHeight();
    int samples = 0, covered = 0;
    for (size_t i = 0; i + 1 < stroke.size(); ++i)
    {
        const juce::Point<float> a (stroke[i].x * w, stroke[i].y * h), b (stroke[i + 1].x * w, stroke[i + 1].y * h);
        const int n = std::max (1, (int) std::ceil (a.getDistanceFrom (b) / 4.0f));
        for (int k = 0; k <= n; ++k)
        {
            const auto p = a + (b - a) * ((float) k / (float) n);
            bool found = false;
            const int r = (int) std::ceil (reach);
            for (int dy = -r; dy <= r && ! found; ++dy)
                for (int dx = -r; dx <= r && ! found; ++dx)
                {
                    const int x = (int) p.x + dx, y = (int) p.y + dy;
                    if ((float) (dx * dx + dy * dy) <= reach * reach && x >= 0 && y >= 0 && x < argb.getWidth()
                        && y < argb.getHeight())
                        found = data.getPixelColour (x, y).getAlpha() > threshold;
                }
            ++samples;
            covered += found ? 1 : 0;
        }
    }
    return samples > 0 ? (double) covered / samples : 0.0;
}
} // namespace

/** The faintest 8-bit luma of the dust picture that shows on the editor (lifts the ground by a level or more). */
static int visibleDustLuma()
{
    int visible = 255;
    while (visible > 0 && dustLift (visible - 1) >= dustVisibleLift)
        --visible;
    return visible;
}

DustFigures measureDust (const juce::Image& dust)
{
    const int w = dust.getWidth(), h = dust.getHeight();
    std::vector<juce::uint8> luma ((size_t) w * (size_t) h);
    {
        const juce::Image::BitmapData data (dust, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = data.getPixelColour (x, y);
                luma[(size_t) y * (size_t) w + (size_t) x] = (juce::uint8) ((54 * c.getRed() + 183 * c.getGreen() + 18 * c.getBlue() + 128) >> 8);
            }
    }
    const int visible = visibleDustLuma();

    DustFigures figures;
    std::vector<bool> seen (luma.size(), false);
    std::vector<int> stack;
    constexpr int directions = 8;
    for (size_t i = 0; i < luma.size(); ++i)
    {
        figures.brightest = std::max (figures.brightest, (int) luma[i]);
        if (seen[i] || luma[i] < visible)
            continue;
        // One mark: every visible pixel touching it (eight neighbours); its extent along eight directions.
        double lo[directions], hi[directions];
        std::fill (lo, lo + directions, 1e18);
        std::fill (hi, hi + directions, -1e18);
        stack.assign (1, (int) i);
        seen[i] = true;
        while (! stack.empty())
        {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % w, y = p / w;
            for (int d = 0; d < directions; ++d)
            {
                const double a = juce::MathConstants<double>::pi * d / directions;
                const double t = x * std::cos (a) + y * std::sin (a);
                lo[d] = std::min (lo[d], t);
                hi[d] = std::max (hi[d], t);
            }
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const size_t n = (size_t) ny * (size_t) w + (size_t) nx;
                    if (! seen[n] && luma[n] >= visible)
                    {
                        seen[n] = true;
                        stack.push_back ((int) n);
                    }
                }
        }
        double extent = 0.0;
        for (int d = 0; d < directions; ++d)
            extent = std::max (extent, hi[d] - lo[d] + 1.0);
        if (extent > figures.longest)
            figures.longest = extent, figures.x = (int) (i % (size_t) w), figures.y = (int) (i / (size_t) w);
    }
    return figures;
}

namespace
{
    /** The grain's dots over the editor at its design size, one list per frame: the pixels the editor's grain
        paints, with the keep-out boxes given. */
    std::vector<std::vector<juce::Point<int>>> grainDots (const juce::RectangleList<int>& keepOut)
    {
        FilmGrainOverlay grain;
        grain.buildFrames();
        grain.setBounds (editorDesignBounds());
        grain.setKeepOut (keepOut);
        std::vector<std::vector<juce::Point<int>>> dots;
        for (int frame = 0; frame < (int) grain.frames.size(); ++frame)
        {
            grain.frameIndex = frame;
            juce::Image image (juce::Image::ARGB, grain.getWidth(), grain.getHeight(), true, juce::SoftwareImageType());
            {
                juce::Graphics g (image);
                grain.paintEntireComponent (g, false);
            }
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            auto& frameDots = dots.emplace_back();
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (data.getPixelColour (x, y).getAlpha() > 0)
                        frameDots.push_back ({ x, y });
        }
        return dots;
    }
}

int grainDotsPerFrame()
{
    return (int) grainDots ({}).front().size();
}

double grainDotsInRestingText (const juce::RectangleList<int>& grainKeepOut)
{
    juce::RectangleList<int> text;
    for (const auto& box : restingTextKeepOut())
        text.add (box);
    const auto dots = grainDots (grainKeepOut);
    int inside = 0;
    for (const auto& frame : dots)
        for (const auto& d : frame)
            inside += text.containsPoint (d) ? 1 : 0;
    return inside / (double) dots.size();
}

std::optional<DustTouch> dustTouchingRestingText (const juce::Image& dust)
{
    const int visible = visibleDustLuma();
    const auto toDust = editorToDust (dust.getWidth(), dust.getHeight());
    const juce::Image::BitmapData data (dust, juce::Image::BitmapData::readOnly);
    for (const auto& box : restingTextKeepOut())
    {
        const auto area = box.toFloat().transformedBy (toDust).getSmallestIntegerContainer().getIntersection (dust.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                const int luma = (54 * c.getRed() + 183 * c.getGreen() + 18 * c.getBlue() + 128) >> 8;
                if (luma >= visible)
                    return DustTouch { x, y, luma, box };
            }
    }
    return std::nullopt;
}

void checkPictures (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail)
{
    // The film grain flickers over the same editor and keeps out of the list of resting text boxes it is given:
    // the list must hold every box, and no dot of the grain, painted as the editor paints it, may land in one.
    {
        const auto listed = parseKeepOutBoxes (dir.getChildFile (restingTextFile).loadFileAsString());
        for (const auto& box : restingTextKeepOut())
            if (! listed.containsRectangle (box))
            {
                fail (restingTextFile, "the resting text at " + box.toString() + " is not listed: the grain paints over it");
                break;
            }
        const double inText = grainDotsInRestingText (listed);
        std::printf ("film grain: %.1f of %d dots per frame land within %d px of a resting glyph\n", inText,
                     grainDotsPerFrame(), restingTextClearance);
        if (inText > 0.0)
            fail ("film grain", juce::String (inText, 1) + " dots per frame land within "
                                    + juce::String (restingTextClearance) + " px of the resting text");
    }

    // The dust: no pixel lifts the ground more than half what the faintest value text does (a mark nearly as
    // bright as a digit beside it reads as part of it: a speck by a "0" read ".0"), and no mark is long enough at
    // 1x to be read as a stroke.
    if (const auto dust = juce::ImageFileFormat::loadFrom (dir.getChildFile ("dust-overlay.jpg")); dust.isValid())
    {
        const auto figures = measureDust (dust);
        const double longestAt1x = figures.longest * dustScaleAt1x;
        std::printf ("dust-overlay.jpg: brightest luma %d (lifts the ground %.3f, the faintest value text %.3f); "
                     "longest mark %.1f px at 1x\n", figures.brightest, dustLift (figures.brightest),
                     faintestValueTextLift, longestAt1x);
        if (dustLift (figures.brightest) > dustMostLift)
            fail ("dust-overlay.jpg", "a pixel of luma " + juce::String (figures.brightest) + " lifts the ground "
                                          + juce::String (dustLift (figures.brightest), 3)
                                          + ", more than half the faintest value text (" + juce::String (dustMostLift, 3) + ")");
        // No visible dust within restingTextClearance of a resting glyph, anywhere on the editor.
        const auto touch = dustTouchingRestingText (dust);
        std::printf ("dust-overlay.jpg: %d resting text boxes, grown by %d px: %s\n", (int) restingTextKeepOut().size(),
                     restingTextClearance, touch.has_value() ? "dust inside" : "no dust inside");
        if (touch.has_value())
            fail ("dust-overlay.jpg", "a mark of luma " + juce::String (touch->luma) + " at x " + juce::String (touch->x)
                                          + ", y " + juce::String (touch->y) + " touches the resting text at "
                                          + touch->box.toString() + " on the editor (within "
                                          + juce::String (restingTextClearance) + " px of its glyphs)");
        if (longestAt1x > dustLongestMarkAt1x)
            fail ("dust-overlay.jpg", "a mark " + juce::String (longestAt1x, 1) + " px long at 1x (from x "
                                          + juce::String (figures.x) + ", y " + juce::String (figures.y)
                                          + "), longer than " + juce::String (dustLongestMarkAt1x, 1) + " px");
    }

    // The dusk: no flat band in its darker half, in the file and as the splash shows it at the editor's size.
    if (const auto dusk = juce::ImageFileFormat::loadFrom (dir.getChildFile ("intro-background.jpg")); dusk.isValid())
    {
        const auto band = longestFlatBand (dusk);
        const double share = (double) band.rows / dusk.getHeight();
        std::printf ("intro-background.jpg: longest flat band %d rows (%.2f %% of the height) at x %d, y %d\n", band.rows,
                     share * 100.0, band.x, band.y);
        if (share > maxFlatBandShare)
            fail ("intro-background.jpg", "a flat band of " + juce::String (band.rows) + " rows at x " + juce::String (band.x)
                                              + ", y " + juce::String (band.y) + " (more than 2 % of the height)");
        // The splash covers the 1134 x 680 editor with it: 1134 x 756 before the crop.
        const auto shown = downscaleImage (dusk, 1134, 756);
        const auto shownBand = longestFlatBand (shown, 1);
        std::printf ("intro-background.jpg at 1134 x 756: longest flat band %d rows (%.2f %%)\n", shownBand.rows,
                     100.0 * shownBand.rows / shown.getHeight());
    }

    // The paper: no narrow peak in the spectrum of its steps, across and down, at the encoder's 8-pixel blocks
    // (and their harmonics) or anywhere else up to a 60-pixel period (where a noise lattice's cells would show).
    if (const auto paper = juce::ImageFileFormat::loadFrom (dir.getChildFile ("paper-texture.jpg")); paper.isValid())
    {
        for (bool horizontal : { true, false })
        {
            const auto spectrum = stepSpectrum (paper, horizontal);
            const auto peak = strongestSpectralPeak (spectrum);
            double blocks = 0.0;
            for (double period : { 8.0, 4.0, 8.0 / 3.0 })
                blocks = std::max (blocks, spectralPeakRatio (spectrum, period));
            std::printf ("paper-texture.jpg %s: 8 px blocks %.3f, strongest peak %.3f at %.1f px\n",
                         horizontal ? "across" : "down", blocks, peak.ratio, peak.period);
            if (blocks > maxSpectralPeakRatio || peak.ratio > maxSpectralPeakRatio)
                fail ("paper-texture.jpg", juce::String (horizontal ? "across" : "down") + ": a spectral peak of "
                                               + juce::String (std::max (blocks, peak.ratio), 2) + " at "
                                               + juce::String (blocks > peak.ratio ? 8.0 : peak.period, 1) + " px");
        }
    }

    // The side view: its ink centred (the view centres the ink on the target the reveal strokes are laid over),
    // and every reveal stroke running along drawn ink.
    if (const auto side = juce::ImageFileFormat::loadFrom (dir.getChildFile ("F1-piano.png")); side.isValid())
    {
        const auto argb = side.convertedToFormat (juce::Image::ARGB);
        const auto box = drawing::inkBox (argb, drawing::sideCentreThreshold);
        const float dx = (float) (box.getX() + box.getRight() - argb.getWidth()) * 0.5f;
        const float dy = (float) (box.getY() + box.getBottom() - argb.getHeight()) * 0.5f;
        if (std::abs (dx) > 1.0f || std::abs (dy) > 1.0f)
            fail ("F1-piano.png", "the ink " + box.toString() + " is off the canvas's centre by " + juce::String (dx, 1)
                                      + ", " + juce::String (dy, 1) + " px");
        const auto& strokes = revealStrokes();
        double worst = 1.0;
        for (size_t i = 0; i < strokes.size(); ++i)
        {
            const double coverage = strokeCoverage (argb, strokes[i], 6.0f, 40);
            worst = std::min (worst, coverage);
            if (coverage < 0.9)
                fail ("F1-piano.png", "reveal stroke " + juce::String ((int) i) + " runs over ink for only "
                                          + juce::String (coverage * 100.0, 0) + " % of its course");
        }
        std::printf ("F1-piano.png: ink centred within %.1f, %.1f px; every reveal stroke over ink for %.0f %% or more\n",
                     dx, dy, worst * 100.0);
    }

    // The top-down piano: nothing outside its case (a pen's half width and the edge's smoothing allowed).
    if (const auto top = juce::ImageFileFormat::loadFrom (dir.getChildFile ("piano-top-down.png")); top.isValid())
    {
        const auto argb = top.convertedToFormat (juce::Image::ARGB);
        juce::Image allowed (juce::Image::ARGB, argb.getWidth(), argb.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (allowed);
            g.setColour (juce::Colours::white);
            const auto outline = topDownCaseOutline();
            g.fillPath (outline);
            g.strokePath (outline, juce::PathStrokeType (8.0f));
        }
        const juce::Image::BitmapData ink (argb, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData inside (allowed, juce::Image::BitmapData::readOnly);
        int outside = 0;
        juce::Point<int> first;
        for (int y = 0; y < argb.getHeight(); ++y)
            for (int x = 0; x < argb.getWidth(); ++x)
                if (ink.getPixelColour (x, y).getAlpha() > 5 && inside.getPixelColour (x, y).getAlpha() == 0)
                    if (outside++ == 0)
                        first = { x, y };
        std::printf ("piano-top-down.png: %d inked pixels outside the case\n", outside);
        if (outside > 0)
            fail ("piano-top-down.png", juce::String (outside) + " inked pixels outside the case, the first at "
                                            + first.toString());
    }
}
} // namespace pictures
