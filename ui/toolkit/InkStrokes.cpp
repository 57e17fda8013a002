/*
 * Generates hand-drawn ink strokes and keeps them in caches. planInkStroke draws every random
 * choice of a stroke from a juce::Random seeded with that stroke's seed. sampleStroke turns the
 * plan into InkPoints along the stroke, and inkPoints renders those points as white quads and
 * round caps into an image at renderScale. drawInkLine and drawInkArc look the rendered image up
 * in one of two static maps keyed by geometry, seed and style, render it only on a miss, and then
 * draw it at the stroke's origin. drawInkBox is built from those two calls, while drawInkRule
 * strokes its own path directly.
 */
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace
{
    /** Lines and arcs shorter than this are below a pixel's worth of ink and draw nothing. */
    constexpr float minimumStrokeLength = 0.75f;
    /** Strokes render at twice their drawn size so that they stay crisp on high-density displays. */
    constexpr float renderScale = 2.0f;
    /** Each cache is emptied whole once it holds more than this many strokes (bounds memory while resizing). */
    constexpr size_t strokeCacheLimit = 512;

    /** Sampling distance along a stroke: dashes need every pixel, plain strokes look smooth at three. */
    constexpr float plainSampleStep = 3.0f;
    constexpr float dashedSampleStep = 1.0f;

    /** Segments reach back this far into their predecessor so that the joins never show a seam. */
    constexpr float segmentOverlap = 0.6f;
    /** Segments and caps fainter than this are not worth a fill. */
    constexpr float minimumInkAlpha = 0.02f;

    /** Short strokes are mostly pooling and thinning; they keep at least this share of their strength. */
    constexpr float shortStrokeLength = 60.0f;
    constexpr float shortStrokeMinimumAlpha = 0.45f;

    /** One dash and its gap; each cell holds one dash with soft ends. */
    constexpr float dashCell = 6.5f;
    constexpr float dashSoftEnd = 0.8f;

    /** Rounds to the nearest integer, ties to even (the default floating-point rounding mode). */
    juce::int64 roundHalfEven (float x)
    {
        // Under the default mode 2.5 gives 2 and 3.5 gives 4.
        return (juce::int64) std::nearbyint ((double) x);
    }

    juce::String keyNumber (float x)
    {
        return juce::String (roundHalfEven (x));
    }

    /** Seeds derived from a seed wrap around like the 32-bit integers they are. */
    int wrapSeed (juce::int64 x)
    {
        // Keeps the low 32 bits, so 2^32 + 5 becomes 5.
        return (int) (std::uint32_t) (std::uint64_t) x;
    }

    struct StrokeCache
    {
        std::map<juce::String, StrokeImage> entries;
    };

    StrokeCache& lineCache()
    {
        // A function-local static: it is built on the first call and shared by every later caller.
        static StrokeCache inkLineCache;
        return inkLineCache;
    }

    StrokeCache& arcCache()
    {
        static StrokeCache inkArcCache;
        return inkArcCache;
    }

    template <typename Render>
    const StrokeImage& cachedStroke (StrokeCache& cache, const juce::String& key, Render&& render)
    {
        // The returned reference stays valid until a later miss clears the map, so callers draw it
        // before the next lookup.
        if (auto found = cache.entries.find (key); found != cache.entries.end())
            return found->second;

        // The size is checked before inserting, so the map can hold 513 entries before the next
        // miss empties it.
        if (cache.entries.size() > strokeCacheLimit)
            cache.entries.clear();

        // render runs only on a miss, and the key is new at this point, so emplace always inserts.
        return cache.entries.emplace (key, render()).first->second;
    }

    /** Samples a stroke; place (s, off, point) sets the point's position and unit normal. */
    template <typename Place>
    std::vector<InkPoint> sampleStroke (float length, int seed, const InkStyle& style, Place&& place)
    {
        // The plan is built first, so a seed fixes the wobble, width, strength and breaks before
        // any sampling takes place.
        const auto plan = planInkStroke (length, seed, style);
        const float step = style.dashed ? dashedSampleStep : plainSampleStep;
        // Gives n segments of roughly one step each, at least 2. A plain stroke of length 20 gets
        // round (6.67) = 7 segments and 8 points, and s reaches exactly length at j = n.
        const int n = (int) std::max ((juce::int64) 2, roundHalfEven (length / step));
        const float pi = juce::MathConstants<float>::pi;

        // Pooling covers the first quarter of the stroke, up to 7 px; thinning covers the last
        // 30%, up to 9 px.
        const float poolLength = std::min (0.25f * length, 7.0f);
        const float thinLength = std::min (0.3f * length, 9.0f);

        std::vector<InkPoint> points;
        points.reserve ((size_t) n + 1);

        for (int j = 0; j <= n; ++j)
        {
            const float s = (float) j * length / (float) n;

            float w = plan.width.valueAt (s) * style.width;

            // The ink pools where the pen touches down and thins where it leaves.
            if (s < poolLength && poolLength > 0.01f)
                w *= 1.0f + 0.33f * (0.5f + 0.5f * std::cos (pi * s / poolLength));
            // The pool factor is 1.33 at s = 0 and falls to 1 at poolLength; the thinning factor
            // is 1 at thinLength before the end and 0.62 at s = length.
            if (length - s < thinLength && thinLength > 0.01f)
                w *= 0.62f + 0.38f * std::sin ((length - s) / thinLength * pi * 0.5f);

            float a = style.strength * plan.strength.valueAt (s);

            for (const auto& b : plan.breaks)
            {
                // Each break blends alpha and width towards its own levels with a cosine weight k.
                // k is 1 at the break's position and 0 at halfWidth away, with halfWidth never
                // below 0.5. For a gap of halfWidth 5 at 50, s = 47.5 gives k = 0.5, so alpha
                // moves halfway to strength times alphaLevel.
                const float d = std::abs (s - b.position) / std::max (b.halfWidth, 0.5f);
                if (d < 1.0f)
                {
                    const float k = 0.5f + 0.5f * std::cos (pi * d);
                    a += (style.strength * b.alphaLevel - a) * k;
                    w *= 1.0f + (b.widthFactor - 1.0f) * k;
                }
            }

            // This runs after the breaks, so a stroke under 60 px keeps at least 45% of the
            // strength even inside a gap.
            if (length < shortStrokeLength)
                a = std::max (a, shortStrokeMinimumAlpha * style.strength);

            if (style.dashed)
            {
                // The shifted position is split into 6.5 px cells. Each cell's index is mixed with
                // the seed into 0..1023, which sets a dash length of 2.45..4.55 px. Past the dash
                // the cell is empty; inside it, alpha ramps over 0.8 px at both ends, so with
                // dashLength 3.5 and p = 0.4 the factor is 0.5.
                const float q = s + plan.dashPhase;
                const auto cell = (juce::int64) (q / dashCell);
                const int h = (int) (((std::uint32_t) (std::uint64_t) (cell * 433) ^ (std::uint32_t) seed) & 1023u);
                const float dashLength = ((float) h / 1023.0f * 0.6f + 0.7f) * 3.5f;
                const float p = q - dashCell * (float) cell;
                a *= p < dashLength ? juce::jlimit (0.0f, 1.0f, std::min (dashLength - p, p) / dashSoftEnd) : 0.0f;
            }

            // The bow is 0 at both ends and reaches bowAmplitude at the middle of the stroke.
            const float off = plan.offset.valueAt (s) + std::sin (pi * s / length) * plan.bowAmplitude;

            InkPoint point;
            // place fills in the position and normal; width and alpha are set after it, so place
            // must not rely on them.
            place (s, off, point);
            point.halfWidth = w * 0.5f;
            // Only alpha is clamped; the width factors are positive, so halfWidth stays positive
            // whenever the plan's width is.
            point.alpha = juce::jlimit (0.0f, 1.0f, a);
            points.push_back (point);
        }

        return points;
    }

    StrokeImage inkPoints (const std::vector<InkPoint>& points)
    {
        if (points.empty())
            return {};

        juce::Rectangle<float> box;
        bool any = false;
        for (const auto& p : points)
        {
            // Each square covers a point's disc plus half a pixel. A point whose half is not
            // positive, NaN included, is left out of the box.
            const float half = p.halfWidth + 0.5f;
            if (! (half > 0.0f))
                continue;
            const juce::Rectangle<float> square (p.x - half, p.y - half, 2.0f * half, 2.0f * half);
            box = any ? box.getUnion (square) : square;
            any = true;
        }

        if (! any)
            return {};

        StrokeImage stroke;
        // Adds a 1.5 px margin on every side and then doubles: a 10 by 4 box gives a 26 by 14
        // image, never smaller than 2 by 2.
        stroke.offsetX = box.getX() - 1.5f;
        stroke.offsetY = box.getY() - 1.5f;
        const int imageWidth = std::max (2, (int) std::ceil (renderScale * (box.getWidth() + 3.0f)));
        const int imageHeight = std::max (2, (int) std::ceil (renderScale * (box.getHeight() + 3.0f)));
        // The image starts cleared, so every pixel that no segment or cap touches stays
        // transparent.
        stroke.image = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true);

        juce::Graphics g (stroke.image);
        const auto toImage = [&] (juce::Point<float> p)
        {
            return juce::Point<float> ((p.x - stroke.offsetX) * renderScale, (p.y - stroke.offsetY) * renderScale);
        };

        for (size_t j = 0; j + 1 < points.size(); ++j)
        {
            const auto& p0 = points[j];
            const auto& p1 = points[j + 1];
            // A segment takes the mean alpha of its two ends. Faint segments are skipped, and so
            // are zero-length ones, since the distance is used as a divisor.
            const float a = (p0.alpha + p1.alpha) * 0.5f;
            const juce::Point<float> from (p0.x, p0.y), to (p1.x, p1.y);
            const float distance = from.getDistanceFrom (to);
            if (a < minimumInkAlpha || distance < 0.01f)
                continue;

            auto start = from;
            // Every segment after the first starts 0.6 px back along its own direction, so it
            // overlaps the end of the one before it.
            if (j > 0)
                start -= (to - from) / distance * segmentOverlap;

            // Each end's corners are offset by that end's own normal and half width, so the quad
            // tapers when the width changes, and on arcs it turns with the normal.
            const juce::Point<float> n0 (p0.normalX * p0.halfWidth, p0.normalY * p0.halfWidth);
            const juce::Point<float> n1 (p1.normalX * p1.halfWidth, p1.normalY * p1.halfWidth);

            juce::Path quad;
            quad.startNewSubPath (toImage (start + n0));
            quad.lineTo (toImage (to + n1));
            quad.lineTo (toImage (to - n1));
            quad.lineTo (toImage (start - n0));
            quad.closeSubPath();

            g.setColour (juce::Colours::white.withAlpha (a));
            g.fillPath (quad);
        }

        // Round caps close both ends, each only when that end's alpha is at least the minimum ink
        // alpha.
        for (const auto* cap : { &points.front(), &points.back() })
        {
            if (cap->alpha < minimumInkAlpha)
                continue;
            const auto centre = toImage ({ cap->x, cap->y });
            const float radius = cap->halfWidth * renderScale;
            g.setColour (juce::Colours::white.withAlpha (cap->alpha));
            g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        }

        return stroke;
    }
} // namespace

InkStrokePlan planInkStroke (float length, int seed, const InkStyle& style)
{
    // The random draws follow a fixed order: offset, width, strength, bow, gap count, gaps, lift
    // chance, lifts, dash phase. Adding or removing any draw changes every later value for the
    // same seed.
    const float r = style.roughness;
    juce::Random random (seed);
    InkStrokePlan plan;

    // The offset steps every 30..60 px with values of ±0.9 px; the width steps every 40..80 px
    // with factors of 0.78..1.22.
    plan.offset = randomStepProfile (random, length, 30.0f, 60.0f, -0.9f, 0.9f);
    plan.width = randomStepProfile (random, length, 40.0f, 80.0f, 0.78f, 1.22f);

    // The strength changes faster the rougher the stroke. Without roughness the strength is even
    // (lo = hi = 1), so a single step across the whole stroke holds it.
    float strengthMinStep = 25.0f / r, strengthMaxStep = 50.0f / r;
    // 25 / r is infinite for r = 0 and negative for r < 0, and a NaN r fails r > 0. Each of these
    // falls back to one step across the whole stroke.
    if (! (r > 0.0f) || ! std::isfinite (strengthMinStep) || ! std::isfinite (strengthMaxStep))
        strengthMinStep = strengthMaxStep = length;
    // r = 1 gives a strength of 0.7..1; r = 2 gives lo 0.4 and hi max (0.82, 0.5) = 0.82; r = 0
    // gives lo = hi = 1; large r bottoms out at 0.25.
    const float lo = std::max (0.25f, 1.0f - 0.3f * r);
    const float hi = std::min (1.0f, std::max (1.0f - 0.18f * (r - 1.0f), lo + 0.1f));
    plan.strength = randomStepProfile (random, length, strengthMinStep, strengthMaxStep, lo, hi);

    const float bow = random.nextFloat();
    // The bow is drawn for every stroke and is at most 0.6% of the length on either side, capped
    // at 1.6 px: a 100 px stroke bows by up to 0.6 px.
    plan.bowAmplitude = (2.0f * bow - 1.0f) * std::min (0.006f * length, 1.6f);

    int gaps = 0;
    if (style.breaks)
    {
        // g is the expected gap count, and its fraction becomes one extra gap with that
        // probability. Length 330 at r = 1 gives g = 1.5: one gap always, and a second when u is
        // below 0.5. u is drawn only when g > 0.
        const float g = length / 220.0f * r;
        if (g > 0.0f)
        {
            const float u = random.nextFloat();
            const float whole = std::floor (g);
            gaps = (int) whole + (g - whole > u ? 1 : 0);
        }
    }

    for (int i = 0; i < gaps; ++i)
    {
        InkBreak gap;
        // Gaps are 4..10 px half wide, fade to 40..50% of the style's strength, and keep the
        // width.
        gap.position = random.nextFloat() * length;
        gap.halfWidth = random.nextFloat() * 6.0f + 4.0f;
        gap.alphaLevel = random.nextFloat() * 0.1f + 0.4f;
        gap.widthFactor = 1.0f;
        plan.breaks.push_back (gap);
    }

    // Lifts need both flags and a length above 140 / r, which is 140 px at r = 1. They happen with
    // chance 0.35 r, capped at 0.95.
    if (style.lifts && style.breaks && length > 140.0f / r)
    {
        const float u = random.nextFloat();
        if (u < std::min (0.35f * r, 0.95f))
        {
            int lifts = 1;
            // A second lift is possible only above roughness 2, and then with an even chance.
            if (r > 2.0f)
                lifts = random.nextFloat() < 0.5f ? 2 : 1;

            for (int i = 0; i < lifts; ++i)
            {
                InkBreak lift;
                // Lifts sit between 15% and 85% of the length, are 1.5..3 px half wide, drop to
                // 12% alpha and halve the width.
                lift.position = (random.nextFloat() * 0.7f + 0.15f) * length;
                lift.halfWidth = random.nextFloat() * 1.5f + 1.5f;
                lift.alphaLevel = 0.12f;
                lift.widthFactor = 0.5f;
                plan.breaks.push_back (lift);
            }
        }
    }

    // The dash phase is drawn last and for every stroke, dashed or not, so the earlier draws do
    // not depend on style.dashed.
    plan.dashPhase = random.nextFloat() * dashCell;
    return plan;
}

float StepProfile::valueAt (float s) const
{
    // Uses only as many points as the shorter vector holds.
    const size_t count = std::min (positions.size(), values.size());
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return values[0];
    if (s <= positions[0])
        return values[0];
    if (s >= positions[count - 1])
        return values[count - 1];

    // The guards above put j in 1..count - 1, with positions[j - 1] < s <= positions[j]. The gap
    // floor of 0.001 keeps t finite. With positions 0 and 40, values 1 and 2 and s = 20, t is 0.5
    // and the eased value is 1.5.
    const auto j = (size_t) (std::lower_bound (positions.begin(), positions.begin() + (std::ptrdiff_t) count, s)
                             - positions.begin());
    const float t = (s - positions[j - 1]) / std::max (positions[j] - positions[j - 1], 0.001f);
    return values[j - 1]
           + (values[j] - values[j - 1]) * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * t));
}

StepProfile randomStepProfile (juce::Random& random, float length, float minStep, float maxStep, float minValue,
                               float maxValue)
{
    StepProfile profile;
    float position = 0.0f;

    for (;;)
    {
        // Every pass pushes a point before it tests, so a profile always has at least one point.
        // For a length of 0 or less there is a single point at 0; otherwise the last point lands
        // exactly on length, for example 0, 45, 90, 100 for length 100.
        profile.positions.push_back (position);
        profile.values.push_back (minValue + random.nextFloat() * (maxValue - minValue));
        if (! (position < length))
            break;

        const float next = position + minStep + random.nextFloat() * (maxStep - minStep);
        // A step that does not move forward (zero, negative or not a number) would never reach the end.
        position = next > position ? std::min (next, length) : length;
    }

    return profile;
}

std::vector<float> smoothRandomProfile (int count, int seed, float amplitude, bool closed)
{
    const int n = std::max (2, count);
    // k is the number of control spans, one per three outputs: count 10 gives k = 3 and four
    // control values, while counts 2 and 3 give k = 1.
    const int k = std::max (1, (n - 1) / 3);

    juce::Random random (seed);
    std::vector<float> control ((size_t) k + 1);
    for (auto& c : control)
        c = (2.0f * random.nextFloat() - 1.0f) * amplitude;
    // At i = n - 1, f is k and the weight is 1, so a closed curve's last output equals control[k],
    // which is control[0], the first output.
    if (closed)
        control[(size_t) k] = control[0];

    std::vector<float> result ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float f = (float) i / (float) (n - 1) * (float) k;
        // Capping m at k - 1 makes the last output use the final span at t = 1 instead of reading
        // control[k + 1].
        const int m = std::min (k - 1, (int) std::floor (f));
        const float c0 = control[(size_t) m], c1 = control[(size_t) m + 1];
        result[(size_t) i] = c0 + (c1 - c0) * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (f - (float) m)));
    }
    return result;
}

juce::String inkStyleKey (int seed, const InkStyle& style)
{
    // Width is keyed in tenths, strength and roughness in hundredths: width 1.5 gives 15 and
    // strength 0.8 gives 80. Styles that agree at those steps share cached images. Each suffix
    // marks a flag that differs from its default in InkStyle.
    auto key = juce::String (seed) + "|" + keyNumber (10.0f * style.width) + "|" + keyNumber (100.0f * style.strength)
               + "|" + keyNumber (100.0f * style.roughness);
    if (style.dashed)
        key << "|d";
    if (! style.lifts)
        key << "|n";
    if (! style.breaks)
        key << "|e";
    return key;
}

juce::String inkLineKey (float dx, float dy, int seed, const InkStyle& style)
{
    // The extent is keyed in half pixels, so dx 10.1 and 10.2 both give 20 and share one image.
    // Because the start is left out, lines of the same shape anywhere reuse it.
    return "L|" + keyNumber (2.0f * dx) + "|" + keyNumber (2.0f * dy) + "|" + inkStyleKey (seed, style);
}

juce::String inkArcKey (float radius, float startAngle, float endAngle, int seed, const InkStyle& style)
{
    // The radius is keyed in half pixels and the angles in hundredths of a radian.
    return "A|" + keyNumber (2.0f * radius) + "|" + keyNumber (100.0f * startAngle) + "|" + keyNumber (100.0f * endAngle)
           + "|" + inkStyleKey (seed, style);
}

std::vector<InkPoint> sampleInkLine (float length, juce::Point<float> direction, juce::Point<float> normal, int seed,
                                     const InkStyle& style)
{
    // The negated comparisons also reject a NaN length or width.
    if (! (length >= minimumStrokeLength) || ! (style.width > 0.0f))
        return {};

    return sampleStroke (length, seed, style, [&] (float s, float off, InkPoint& p)
    {
        // Each sample lies s along the direction and off along the normal; the normal is the same
        // for every sample of a line.
        p.x = s * direction.x + off * normal.x;
        p.y = s * direction.y + off * normal.y;
        p.normalX = normal.x;
        p.normalY = normal.y;
    });
}

std::vector<InkPoint> sampleInkArc (float radius, float startAngle, float endAngle, float arcLength, int seed,
                                    const InkStyle& style)
{
    if (! (arcLength >= minimumStrokeLength) || ! (style.width > 0.0f))
        return {};

    return sampleStroke (arcLength, seed, style, [&] (float s, float off, InkPoint& p)
    {
        // theta moves linearly from startAngle to endAngle. (sin, -cos) is the outward unit vector
        // with y pointing down: theta 0 gives (0, -1), straight up, and pi / 2 gives (1, 0). off
        // moves the point in or out along it.
        const float theta = startAngle + s / arcLength * (endAngle - startAngle);
        p.normalX = std::sin (theta);
        p.normalY = -std::cos (theta);
        p.x = (radius + off) * p.normalX;
        p.y = (radius + off) * p.normalY;
    });
}

StrokeImage renderInkLineImage (float length, juce::Point<float> direction, juce::Point<float> normal, int seed,
                                const InkStyle& style)
{
    return inkPoints (sampleInkLine (length, direction, normal, seed, style));
}

StrokeImage renderInkArcImage (float radius, float startAngle, float endAngle, float arcLength, int seed,
                               const InkStyle& style)
{
    return inkPoints (sampleInkArc (radius, startAngle, endAngle, arcLength, seed, style));
}

void drawStrokeImage (juce::Graphics& g, const StrokeImage& stroke, juce::Point<float> origin)
{
    if (stroke.image.isNull())
        return;

    // The image is drawn at half its pixel size, which brings it back to design pixels, at origin
    // plus the stroke's offset.
    const juce::Rectangle<float> area (origin.x + stroke.offsetX, origin.y + stroke.offsetY,
                                       (float) stroke.image.getWidth() * 0.5f, (float) stroke.image.getHeight() * 0.5f);
    // Filling an image's alpha through a scaling transform makes the software renderer resample the image across
    // the whole clip region, row by row: clipped to the stroke's own area the same draw costs hundreds of times less.
    // Outside that area the image has nothing to give (its border is clear), so the result is the same.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    g.drawImage (stroke.image, area, juce::RectanglePlacement::stretchToFit, true);
}

void drawInkLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, int seed, const InkStyle& style)
{
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float length = std::sqrt (dx * dx + dy * dy);
    if (! (length >= minimumStrokeLength))
        return;

    const auto& stroke = cachedStroke (lineCache(), inkLineKey (dx, dy, seed, style), [&]
    {
        // The direction is the unit extent and the normal is that vector turned a quarter: from
        // (0, 0) to (3, 4) the length is 5, the direction (0.6, 0.8) and the normal (-0.8, 0.6).
        return renderInkLineImage (length, { dx / length, dy / length }, { -dy / length, dx / length }, seed, style);
    });
    // The image is built relative to the line's start, so it is placed at from.
    drawStrokeImage (g, stroke, from);
}

void drawInkArc (juce::Graphics& g, juce::Point<float> centre, float radius, float startAngle, float endAngle,
                 int seed, const InkStyle& style)
{
    // A quarter turn at radius 10 gives an arc length of about 15.7. The image is built around the
    // centre and is drawn there.
    const float arcLength = std::abs (endAngle - startAngle) * radius;
    if (! (radius >= 1.0f) || ! (arcLength >= minimumStrokeLength))
        return;

    const auto& stroke = cachedStroke (arcCache(), inkArcKey (radius, startAngle, endAngle, seed, style), [&]
    {
        return renderInkArcImage (radius, startAngle, endAngle, arcLength, seed, style);
    });
    drawStrokeImage (g, stroke, centre);
}

void drawInkBox (juce::Graphics& g, juce::Rectangle<float> area, int seed, const InkStyle& style, float cornerRadius)
{
    const float w = area.getWidth(), h = area.getHeight();
    if (! (w >= 2.0f) || ! (h >= 2.0f))
        return;

    const float x0 = area.getX(), y0 = area.getY(), x1 = x0 + w, y1 = y0 + h;
    // Each part gets its own seed, seed × 131 plus an index, wrapped to 32 bits: sides use 0..3
    // and corner arcs use 4..7.
    const int base = wrapSeed ((juce::int64) seed * 131);
    const auto part = [base] (int i) { return wrapSeed ((juce::int64) base + i); };

    // The sides run clockwise from the top-left. Each has its own overshoot at both ends, taken
    // from a generator seeded with the plain seed rather than base.
    if (cornerRadius <= 0.5f)
    {
        // Overshoots of -1.2..2.8: the pen runs past a corner or stops just short of it.
        juce::Random random (seed);
        float o[8];
        for (auto& v : o)
            v = random.nextFloat() * 4.0f - 1.2f;

        drawInkLine (g, { x0 - o[0], y0 }, { x1 + o[1], y0 }, part (0), style);
        drawInkLine (g, { x1, y0 - o[2] }, { x1, y1 + o[3] }, part (1), style);
        drawInkLine (g, { x1 + o[4], y1 }, { x0 - o[5], y1 }, part (2), style);
        drawInkLine (g, { x0, y1 + o[6] }, { x0, y0 - o[7] }, part (3), style);
        return;
    }

    // The radius is capped at half the shorter side. A 30 by 10 box with radius 8 uses 5, so its
    // left and right lines have zero length and draw nothing.
    const float m = std::min (cornerRadius, std::min (w, h) * 0.5f);
    const float pi = juce::MathConstants<float>::pi;
    drawInkLine (g, { x0 + m, y0 }, { x1 - m, y0 }, part (0), style);
    // The top-right arc runs from 12 o'clock to 3 o'clock around its centre, from the end of the
    // top line to the start of the right one; each later arc continues a quarter turn further.
    drawInkArc (g, { x1 - m, y0 + m }, m, 0.0f, pi * 0.5f, part (4), style);
    drawInkLine (g, { x1, y0 + m }, { x1, y1 - m }, part (1), style);
    drawInkArc (g, { x1 - m, y1 - m }, m, pi * 0.5f, pi, part (5), style);
    drawInkLine (g, { x1 - m, y1 }, { x0 + m, y1 }, part (2), style);
    drawInkArc (g, { x0 + m, y1 - m }, m, pi, pi * 1.5f, part (6), style);
    drawInkLine (g, { x0, y1 - m }, { x0, y0 + m }, part (3), style);
    drawInkArc (g, { x0 + m, y0 + m }, m, pi * 1.5f, pi * 2.0f, part (7), style);
}

void drawInkRule (juce::Graphics& g, juce::Rectangle<float> area, int seed)
{
    const auto ink = palette::creamAt (0x47);
    const float x = area.getX(), w = area.getWidth();
    const float yc = area.getY() + area.getHeight() * 0.5f;

    juce::Path path;
    path.startNewSubPath (x, yc);
    {
        juce::Random random (seed);
        // A polyline of about one vertex per 6 px, with at least 8 segments. Each vertex is moved
        // up to ±0.35 px vertically.
        const int n = std::max (8, (int) std::floor (w) / 6);
        for (int i = 1; i <= n; ++i)
            path.lineTo (x + (float) i / (float) n * w, yc + (random.nextFloat() - 0.5f) * 0.7f);
    }

    // The rule fades in and out over its ends.
    const float fade = juce::jlimit (0.05f, 0.49f, std::max (24.0f, 0.12f * w) / w);
    const auto fill = [&] (float k)
    {
        // The gradient is transparent at both ends and holds level from fade to 1 - fade. level is
        // 71 scaled by k: 13 for the halo at 0.18 and 71 for the core.
        juce::ColourGradient gradient (ink.withAlpha ((juce::uint8) 0), x, yc, ink.withAlpha ((juce::uint8) 0), x + w, yc, false);
        const auto level = (juce::uint8) std::min ((juce::int64) 255, roundHalfEven (71.0f * k));
        gradient.addColour (fade, ink.withAlpha (level));
        gradient.addColour (1.0f - fade, ink.withAlpha (level));
        return juce::FillType (gradient);
    };

    // A wide, faint 1.4 px pass goes first and a full-strength 0.7 px pass goes on top of it.
    g.setFillType (fill (0.18f));
    g.strokePath (path, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setFillType (fill (1.0f));
    g.strokePath (path, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // A few drops of ink along it.
    juce::Random random (wrapSeed ((juce::int64) seed * 7 + 11));
    // One drop per 80 px, at least 2. Drop j falls between j / count and (j + 0.6) / count. A drop
    // within 1.3 fades of either end is skipped before it draws its other numbers, so the drops
    // after it take different values.
    const int count = std::max (2, (int) std::floor (w) / 80);
    for (int j = 0; j < count; ++j)
    {
        const float t = (random.nextFloat() * 0.6f + (float) j) / (float) count;
        if (t < 1.3f * fade || t > 1.0f - 1.3f * fade)
            continue;
        const float dy = random.nextFloat() - 0.5f;
        const float radius = random.nextFloat() * 0.4f + 0.4f;
        // Drop alpha is 0.25..0.55 of 71.
        const auto alpha = (juce::uint8) std::min ((juce::int64) 255, roundHalfEven ((random.nextFloat() * 0.3f + 0.25f) * 71.0f));
        g.setColour (palette::cream.withAlpha (alpha));
        g.fillEllipse (x + w * t - radius, yc + dy - radius, 2.0f * radius, 2.0f * radius);
    }
}

int inkLineCacheSize()
{
    // Both size functions read the static caches, so they report what the draws so far have left
    // there, up to 513 each.
    return (int) lineCache().entries.size();
}

int inkArcCacheSize()
{
    return (int) arcCache().entries.size();
}
