#include "tools/artwork/Marks.h"
#include "tools/artwork/InkBounds.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Typefaces.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace marks
{
namespace marks_detail
{
    using juce::Point;
    using juce::Rectangle;

    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float nowhere = std::numeric_limits<float>::quiet_NaN();

    //==========================================================================
    // Type: the letters come from the display serif's regular cut (an open font under the SIL Open Font License,
    // which allows pictures made from its outlines), made heavier by a rim round every outline; the weight and the
    // spacing are ours.

    // The rim added round every outline, in ems: it sets the mark's weight between the font's regular and bold
    // (the bold fills the top strip's 58 px too heavily; the regular's hairlines are thin at 1x).
    constexpr float markWeight = 0.016f;
    // Glyphs are taken and spaced at this font height, in pixels: large enough that the spacing, measured row by
    // row, is not coarsened by the rows.
    constexpr float workingHeight = 1000.0f;
    // How far into an open side (the v's diagonals, the k's arms, the e's eye) the white between two letters
    // counts, as a share of the x-height: deeper white is seen as the letter's own, not as the gap. (The font's
    // "nn" holds about 0.29 x-height of white, well inside this.)
    constexpr float whiteDepth = 0.4f;
    // Two letters never come closer than this share of the x-height, whatever their shapes.
    constexpr float closestApproach = 0.05f;
    // Tracking added to every optically spaced pair, in ems: the wordmark takes a touch more air than text, as
    // display type at its size wants.
    constexpr float wordmarkTracking = 0.012f;
    // The maker line is small (about 5 px x-height in the intro): its letters stand further apart to stay apart.
    constexpr float makerTracking = 0.1f;
    // The maker line's word space against the font's own space.
    constexpr float makerWordSpace = 1.1f;

    // The wordmark image: ink from the ascenders to the baseline this high, centred on the canvas.
    constexpr float wordmarkInkHeight = 600.0f;

    // The intro's letter table (design pixels: offsets of the five letters and the end), the letter images'
    // scale (drawn at a quarter), where in an image its letter's place lies and where the baseline runs.
    constexpr float splashOffsets[] = { 0.0f, 42.75f, 80.0f, 105.75f, 143.5f, 162.5f };
    constexpr float splashScale = 4.0f;
    constexpr float splashLetterLeft = 160.0f;
    constexpr float splashBaseline = 309.0f;
    // The letters' ink may rise this far above the baseline before the image's top margin (letter-image pixels).
    constexpr float splashTallestInk = 290.0f;

    // The maker line's ink: at most this share of its canvas wide, its ascenders this far below the canvas top.
    constexpr float makerInkWidthShare = 0.86f;
    constexpr float makerInkTop = 36.0f;

    struct Letter
    {
        juce::juce_wchar character = 0;
        juce::Path outline;  // pen origin at (0, 0), baseline y = 0, at the working height
        juce::Path rim;      // the weight added round the outline
        float advance = 0.0f; // the font's own advance
        std::vector<float> left, right; // leftmost and rightmost ink per row of the x-height band (NaN: none)
    };

    struct Band
    {
        float top = 0.0f; // the x-height line (negative: above the baseline)
        int rows = 0;
    };

    juce::Font markFont() { return serifFont (workingHeight); }

    /** The rim round a letter's outline: a stroke along every contour, as an outline of its own. The letter and
        its rim are filled one after the other (filled together, their windings could cancel). */
    juce::Path rimOf (const juce::Path& outline)
    {
        juce::Path rim;
        juce::PathStrokeType (markWeight * workingHeight, juce::PathStrokeType::mitered).createStrokedPath (rim, outline);
        return rim;
    }

    Letter letterOf (const juce::Font& font, juce::juce_wchar c)
    {
        Letter letter;
        letter.character = c;
        const auto text = juce::String::charToString (c);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        glyphs.createPath (letter.outline);
        letter.rim = rimOf (letter.outline);
        letter.advance = font.getStringWidthFloat (text);
        return letter;
    }

    /** The x-height band: from the top of the x's ink to the baseline. */
    Band bandOf (const juce::Font& font)
    {
        const auto x = letterOf (font, 'x');
        Band band;
        band.top = x.outline.getBounds().getUnion (x.rim.getBounds()).getY();
        band.rows = juce::jmax (1, (int) std::ceil (-band.top));
        return band;
    }

    /** Fills the letter's per-row ink extents over the band, from the outline drawn at the working height. */
    void measureRows (Letter& letter, const Band& band)
    {
        letter.left.assign ((size_t) band.rows, nowhere);
        letter.right.assign ((size_t) band.rows, nowhere);
        if (letter.outline.isEmpty())
            return;
        const auto bounds = letter.outline.getBounds().getUnion (letter.rim.getBounds());
        const int x0 = (int) std::floor (bounds.getX()) - 2;
        const int width = (int) std::ceil (bounds.getRight()) - x0 + 2;
        juce::Image rows (juce::Image::ARGB, juce::jmax (1, width), band.rows, true, juce::SoftwareImageType());
        {
            juce::Graphics g (rows);
            g.setColour (juce::Colours::white);
            const auto place = juce::AffineTransform::translation ((float) -x0, -band.top);
            g.fillPath (letter.outline, place);
            g.fillPath (letter.rim, place);
        }
        const juce::Image::BitmapData data (rows, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < band.rows; ++y)
            for (int x = 0; x < rows.getWidth(); ++x)
                if (data.getPixelColour (x, y).getAlpha() >= 128)
                {
                    if (std::isnan (letter.left[(size_t) y]))
                        letter.left[(size_t) y] = (float) (x + x0);
                    letter.right[(size_t) y] = (float) (x + x0 + 1);
                }
    }

    /** The mean white between a and b, b's pen origin `advance` after a's, each row's white counted at most
        `depth` deep; rows where either letter has no ink count the whole depth. */
    float meanWhite (const Letter& a, const Letter& b, float advance, float depth)
    {
        double sum = 0.0;
        for (size_t r = 0; r < a.right.size(); ++r)
        {
            if (std::isnan (a.right[r]) || std::isnan (b.left[r]))
                sum += depth;
            else
                sum += juce::jlimit (0.0f, depth, advance + b.left[r] - a.right[r]);
        }
        return (float) (sum / (double) juce::jmax ((size_t) 1, a.right.size()));
    }

    /** The narrowest white between a and b in any row (a large number when no row holds both). */
    float narrowestWhite (const Letter& a, const Letter& b, float advance)
    {
        float narrowest = std::numeric_limits<float>::max();
        for (size_t r = 0; r < a.right.size(); ++r)
            if (! std::isnan (a.right[r]) && ! std::isnan (b.left[r]))
                narrowest = juce::jmin (narrowest, advance + b.left[r] - a.right[r]);
        return narrowest;
    }

    /** The advance from a to b that leaves the target mean white between them, and never less than `closest`. */
    float spacedAdvance (const Letter& a, const Letter& b, float target, float depth, float closest)
    {
        float lo = -workingHeight, hi = 3.0f * workingHeight;
        for (int i = 0; i < 60; ++i)
        {
            const float mid = 0.5f * (lo + hi);
            (meanWhite (a, b, mid, depth) < target ? lo : hi) = mid;
        }
        float advance = hi;
        const float narrowest = narrowestWhite (a, b, advance);
        if (narrowest < closest)
            advance += closest - narrowest;
        return advance;
    }

    /** A word set in the mark's font with optical spacing: every pair of neighbouring letters holds the same
        mean white as "nn" at the font's own spacing, and then tracking (ems) more. Returns the word's outline at the working
        height with its rim, pen origin at 0 and baseline at 0; pens receives each letter's pen origin (spaces included). */
    struct Word
    {
        juce::Path outline, rim;
        Rectangle<float> bounds() const { return outline.getBounds().getUnion (rim.getBounds()); }
    };

    Word setWord (const juce::String& text, float tracking, float wordSpace, std::vector<float>* pens = nullptr)
    {
        const auto font = markFont();
        const auto band = bandOf (font);
        const float xHeight = -band.top;
        const float depth = whiteDepth * xHeight;

        auto n = letterOf (font, 'n');
        measureRows (n, band);
        const float target = meanWhite (n, n, n.advance, depth);

        Word word;
        const Letter* previous = nullptr;
        std::vector<Letter> letters;
        letters.reserve ((size_t) text.length());
        float pen = 0.0f, pendingSpace = 0.0f;
        for (auto c : text)
        {
            if (c == ' ')
            {
                pendingSpace += letterOf (font, ' ').advance * wordSpace;
                if (pens != nullptr)
                    pens->push_back (pen);
                continue;
            }
            letters.push_back (letterOf (font, c));
            auto& letter = letters.back();
            measureRows (letter, band);
            if (previous != nullptr)
                pen += spacedAdvance (*previous, letter, target, depth, closestApproach * xHeight)
                       + tracking * workingHeight + pendingSpace;
            pendingSpace = 0.0f;
            if (pens != nullptr)
                pens->push_back (pen);
            word.outline.addPath (letter.outline, juce::AffineTransform::translation (pen, 0.0f));
            word.rim.addPath (letter.rim, juce::AffineTransform::translation (pen, 0.0f));
            previous = &letter;
        }
        return word;
    }


    void fillWhite (juce::Image& canvas, const juce::Path& path, const juce::AffineTransform& transform)
    {
        juce::Graphics g (canvas);
        g.setColour (juce::Colours::white);
        g.fillPath (path, transform);
    }

    void fillWhite (juce::Image& canvas, const juce::Path& outline, const juce::Path& rim,
                    const juce::AffineTransform& transform)
    {
        fillWhite (canvas, outline, transform);
        fillWhite (canvas, rim, transform);
    }

    //==========================================================================
    // Icons

    // The icons are drawn with the editor's pen (the run-time ink strokes). One image serves every size, so the
    // pen's width is a compromise between them: 1.9 px at 24 (the ink's 1.5 px frames with a stroke's own swell),
    // 0.95 px at 12, 3 px at the 1.6x undo button's 42 px. The strokes are laid out on an icon of iconDesignSize
    // pixels, twice the 24 px the widths are given at: the pen renders a stroke at twice its drawn size, and a hook
    // rendered for 24 px shows its segments as beads when the editor draws it at 42.
    constexpr float iconDesignSize = 48.0f;
    constexpr float penWidthsAt = 24.0f;
    constexpr float iconPenWidth = 1.9f;
    // An even hand: the pen's wobble and swell without its faint passages, which would vanish at 12 px.
    constexpr float iconPenRoughness = 0.5f;
    // The hook's turn and where its tail ends, as shares of its width; the barbs of its head, as a share of the
    // hook's width (45 degrees off the shaft).
    constexpr float hookRadius = 0.28f;
    constexpr float hookTailEnd = 0.32f;
    constexpr float barbLength = 0.3f;

    InkStyle iconPen()
    {
        InkStyle s;
        s.width = iconPenWidth * iconDesignSize / penWidthsAt;
        s.strength = 1.0f;
        s.roughness = iconPenRoughness;
        s.breaks = false;
        s.lifts = false;
        return s;
    }

    /** Draws the icon's strokes for a span s (pixels of an icon of iconDesignSize) from the origin. Strokes run into the
        points where they meet, where the pen thins as it leaves the paper, so no join pools into a blot; each
        starts at a free end, where the ink gathers a little. Next and redo are mirrored by the caller. */
    void drawIconStrokes (juce::Graphics& g, Icon icon, float s)
    {
        const auto pen = iconPen();
        switch (icon)
        {
            case Icon::previous:
            case Icon::next:
            {
                const Point<float> tip (0.0f, 0.5f * s);
                drawInkLine (g, { 0.5f * s, 0.0f }, tip, 6101, pen);
                drawInkLine (g, { 0.5f * s, s }, tip, 6102, pen);
                break;
            }
            case Icon::close:
                // Two strokes that cross where neither swells (with these seeds), so the crossing is no wider than a
                // pooled end.
                drawInkLine (g, { 0.0f, 0.0f }, { s, s }, 6241, pen);
                drawInkLine (g, { s, 0.0f }, { 0.0f, s }, 6242, pen);
                break;
            case Icon::undo:
            case Icon::redo:
            {
                // A hook: the head points left at the top, the shaft runs right, turns down through a half circle
                // and comes back under itself. One pen path from the tail's end to the tip, the barbs flicked in
                // towards the tip.
                const float r = hookRadius * s, barb = barbLength * s * 0.7071f;
                const float y0 = barb, turnX = s - r;
                drawInkLine (g, { hookTailEnd * s, y0 + 2.0f * r }, { turnX, y0 + 2.0f * r }, 6301, pen);
                drawInkArc (g, { turnX, y0 + r }, r, pi, 0.0f, 6302, pen);
                drawInkLine (g, { turnX, y0 }, { 0.0f, y0 }, 6303, pen);
                drawInkLine (g, { barb, y0 - barb }, { 0.0f, y0 }, 6304, pen);
                drawInkLine (g, { barb, y0 + barb }, { 0.0f, y0 }, 6305, pen);
                break;
            }
        }
    }

    //==========================================================================
    // Checks

    // An icon's ink box spans this share of the canvas along its longer side, and its centre lies this close to
    // the canvas centre (shares of the side).
    constexpr float iconFillLowest = 0.75f, iconFillHighest = 0.85f;
    constexpr float iconCentreTolerance = 0.02f;
    // The sizes the icons must stay crisp at, in design pixels, drawn as the editor draws them at 1x.
    constexpr int crispSizes[] = { 12, 16, 24 };
    // Crisp: the strokes reach full ink somewhere, and of the pixels the icon touches at all (alpha above 10 %),
    // at least this share is more than half covered. A faint or smeared icon is mostly fringe.
    constexpr int crispPeakAlpha = 240;
    constexpr float crispSolidShare = 0.4f;
    // Splash letters stand on the intro's baseline: their ink ends this close to it (round letters overshoot it a
    // little), and the two ascenders end at one height.
    constexpr int baselineAbove = 2, baselineOvershoot = 8, ascenderTolerance = 3;

    // The widest filled region an icon may hold, in pixels of the icon drawn at 24 px: twice the 1.5 px the
    // editor's pen draws its frames and rules with. A stroke of that pen (with its swell, and where two strokes
    // cross) stays inside; a slab, a filled head or a mitred corner of a heavy stroke does not.
    constexpr float editorPenWidth = 1.5f;
    constexpr float widestFilledAt24 = 2.0f * editorPenWidth;
    // Filled: more than half covered.
    constexpr int filledAlpha = 127;

    /** The diameter of the largest disc that fits inside the image's filled pixels (alpha above filledAlpha), and
        where its centre lies: an exact Euclidean distance transform (two passes of lower envelopes of parabolas). */
    std::pair<float, Point<int>> widestFilledRegion (const juce::Image& argb)
    {
        const int w = argb.getWidth(), h = argb.getHeight();
        const float far = 1e12f;
        std::vector<float> d ((size_t) w * (size_t) h);
        {
            const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    d[(size_t) y * (size_t) w + (size_t) x] = data.getPixelColour (x, y).getAlpha() > filledAlpha ? far : 0.0f;
        }
        // One dimension: squared distance to the nearest zero of f, through the lower envelope of parabolas.
        auto transform = [] (std::vector<float>& f, int n) {
            std::vector<float> out ((size_t) n), z ((size_t) n + 1);
            std::vector<int> v ((size_t) n);
            int k = 0;
            v[0] = 0;
            z[0] = -1e30f;
            z[1] = 1e30f;
            for (int q = 1; q < n; ++q)
            {
                float s;
                while (true)
                {
                    const int p = v[(size_t) k];
                    s = ((f[(size_t) q] + (float) (q * q)) - (f[(size_t) p] + (float) (p * p))) / (2.0f * (float) (q - p));
                    if (s <= z[(size_t) k] && k > 0)
                        --k;
                    else
                        break;
                }
                if (s <= z[(size_t) k])
                {
                    v[0] = q; // k == 0 and the new parabola lies below the first everywhere
                    z[1] = 1e30f;
                    continue;
                }
                ++k;
                v[(size_t) k] = q;
                z[(size_t) k] = s;
                z[(size_t) k + 1] = 1e30f;
            }
            k = 0;
            for (int q = 0; q < n; ++q)
            {
                while (z[(size_t) k + 1] < (float) q)
                    ++k;
                const int p = v[(size_t) k];
                out[(size_t) q] = (float) ((q - p) * (q - p)) + f[(size_t) p];
            }
            f = out;
        };
        std::vector<float> line;
        for (int x = 0; x < w; ++x)
        {
            line.resize ((size_t) h);
            for (int y = 0; y < h; ++y)
                line[(size_t) y] = d[(size_t) y * (size_t) w + (size_t) x];
            transform (line, h);
            for (int y = 0; y < h; ++y)
                d[(size_t) y * (size_t) w + (size_t) x] = line[(size_t) y];
        }
        float best = 0.0f;
        Point<int> at;
        for (int y = 0; y < h; ++y)
        {
            line.assign (d.begin() + (std::ptrdiff_t) y * w, d.begin() + (std::ptrdiff_t) (y + 1) * w);
            transform (line, w);
            for (int x = 0; x < w; ++x)
                if (line[(size_t) x] > best)
                    best = line[(size_t) x], at = { x, y };
        }
        // A pixel's distance counts to the nearest unfilled pixel's centre: the disc's edge lies half a pixel in.
        return { best > 0.0f ? 2.0f * std::sqrt (best) - 1.0f : 0.0f, at };
    }

    struct IconFile
    {
        const char* file;
        bool inButton; // drawn whole by the undo and redo buttons, else through the icon cache
    };

    const IconFile iconFiles[] = { { "icon-prev.png", false }, { "icon-next.png", false }, { "icon-close.png", false },
                                   { "icon-undo.png", true }, { "icon-redo.png", true } };

    /** The icon drawn size x size as the editor draws it at 1x (white: alpha is the coverage). */
    juce::Image drawnAsTheEditorDraws (const juce::Image& icon, const IconFile& kind, int size)
    {
        juce::Image out (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        juce::Graphics g (out);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setColour (juce::Colours::white);
        const juce::Rectangle<float> square (0.0f, 0.0f, (float) size, (float) size);
        if (kind.inButton)
            g.drawImage (icon, square, juce::RectanglePlacement::centred, true);
        else
            g.drawImage (iconAtSize (prepareIconImage (icon), size), square, juce::RectanglePlacement::centred, true);
        return out;
    }
} // namespace marks_detail

using namespace marks_detail;

juce::Image drawWordmark (juce::Image canvas)
{
    const auto word = setWord ("kelvo", wordmarkTracking, 1.0f);
    const auto box = word.bounds();
    const float k = wordmarkInkHeight / box.getHeight();
    const float x = ((float) canvas.getWidth() - box.getWidth() * k) * 0.5f - box.getX() * k;
    const float y = ((float) canvas.getHeight() - box.getHeight() * k) * 0.5f - box.getY() * k;
    fillWhite (canvas, word.outline, word.rim, juce::AffineTransform::scale (k).translated (x, y));
    return canvas;
}

juce::Image drawSplashLetter (juce::Image canvas, int index)
{
    static const char* letters = "kelvo";
    if (index < 0 || index > 4)
        return canvas;
    std::vector<float> pens;
    const auto word = setWord (letters, wordmarkTracking, 1.0f, &pens);
    const auto box = word.bounds();

    // The word spans the letter table (or less, when that would make it too tall), centred on it; positions here
    // are letter-image pixels from the table's origin.
    const float tableWidth = splashOffsets[5] * splashScale;
    const float k = juce::jmin (tableWidth / box.getWidth(), splashTallestInk / -box.getY());
    const float wordLeft = (tableWidth - box.getWidth() * k) * 0.5f - box.getX() * k;
    const float imageLeft = splashOffsets[index] * splashScale - splashLetterLeft;

    const auto letter = letterOf (markFont(), (juce::juce_wchar) letters[index]);
    fillWhite (canvas, letter.outline, letter.rim,
               juce::AffineTransform::translation (pens[(size_t) index], 0.0f)
                   .scaled (k)
                   .translated (wordLeft - imageLeft, splashBaseline));
    return canvas;
}

juce::Image drawMakerLine (juce::Image canvas)
{
    const auto line = setWord ("by sallowen", makerTracking, makerWordSpace);
    const auto box = line.bounds();
    const float k = makerInkWidthShare * (float) canvas.getWidth() / box.getWidth();
    const float x = ((float) canvas.getWidth() - box.getWidth() * k) * 0.5f - box.getX() * k;
    const float y = makerInkTop - box.getY() * k;
    fillWhite (canvas, line.outline, line.rim, juce::AffineTransform::scale (k).translated (x, y));
    return canvas;
}

juce::Image drawIcon (juce::Image canvas, Icon icon)
{
    const float side = (float) juce::jmin (canvas.getWidth(), canvas.getHeight());
    const float k = side / iconDesignSize;
    const bool mirrored = icon == Icon::next || icon == Icon::redo;

    // The pen's swell and wobble move the ink's edges: draw, measure the ink box and correct the span and the
    // offset until the box spans iconFill of the canvas, centred.
    float span = iconFill * iconDesignSize;
    Point<float> offset ((iconDesignSize - span) * 0.5f, (iconDesignSize - span) * 0.5f);
    auto draw = [&] (juce::Image& image) {
        juce::Graphics g (image);
        auto t = juce::AffineTransform::translation (offset).scaled (k);
        if (mirrored)
            t = t.followedBy (juce::AffineTransform::scale (-1.0f, 1.0f, (float) image.getWidth() * 0.5f, 0.0f));
        g.addTransform (t);
        g.setColour (juce::Colours::white);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        drawIconStrokes (g, icon, span);
    };
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        juce::Image scratch (juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true, juce::SoftwareImageType());
        draw (scratch);
        const auto box = inkBounds (scratch).toFloat();
        if (box.isEmpty())
            break;
        const float longer = juce::jmax (box.getWidth(), box.getHeight());
        const float wanted = iconFill * side;
        const float dx = ((float) canvas.getWidth() * 0.5f - box.getCentreX()) / k;
        const float dy = ((float) canvas.getHeight() * 0.5f - box.getCentreY()) / k;
        if (std::abs (longer - wanted) < 3.0f && std::abs (dx) * k < 3.0f && std::abs (dy) * k < 3.0f)
            break;
        const float grow = (wanted - longer) / k;
        span += grow;
        offset += Point<float> (mirrored ? -dx : dx, dy) - Point<float> (grow, grow) * 0.5f;
    }
    draw (canvas);
    return canvas;
}

int checkMarks (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail)
{
    int breaches = 0;
    auto breach = [&] (const juce::String& file, const juce::String& what) {
        fail (file, what);
        ++breaches;
    };

    for (const auto& kind : iconFiles)
    {
        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile (kind.file));
        if (! image.isValid())
            continue; // the general rules report a missing file
        const auto argb = image.convertedToFormat (juce::Image::ARGB);
        const auto box = inkBounds (argb);
        const float side = (float) juce::jmin (argb.getWidth(), argb.getHeight());
        const float span = (float) juce::jmax (box.getWidth(), box.getHeight()) / side;
        const float area = (float) box.getWidth() * (float) box.getHeight() / (side * side);
        const float offCentre = juce::jmax (std::abs (box.toFloat().getCentreX() - (float) argb.getWidth() * 0.5f),
                                            std::abs (box.toFloat().getCentreY() - (float) argb.getHeight() * 0.5f))
                                / side;
        juce::String figures;
        figures << kind.file << ": ink box " << box.getWidth() << " x " << box.getHeight() << ", longer side "
                << juce::String (span * 100.0f, 1) << " % of the canvas (area " << juce::String (area * 100.0f, 1)
                << " %)";
        if (span < iconFillLowest || span > iconFillHighest)
            breach (kind.file, "the ink box spans " + juce::String (span * 100.0f, 1) + " % of the canvas, not 75..85 %");
        if (offCentre > iconCentreTolerance)
            breach (kind.file, "the ink box is off the canvas centre by " + juce::String (offCentre * 100.0f, 1) + " %");

        const auto [widest, centre] = widestFilledRegion (argb);
        const float widestAt24 = widest * 24.0f / side;
        figures << "; widest filled region " << juce::String (widestAt24, 2) << " px at 24 px";
        if (widestAt24 > widestFilledAt24)
            breach (kind.file, "a filled region " + juce::String (widestAt24, 2) + " px wide at 24 px (at "
                                   + centre.toString() + "), wider than " + juce::String (widestFilledAt24, 1) + " px");

        for (int size : crispSizes)
        {
            const auto drawn = drawnAsTheEditorDraws (argb, kind, size);
            const juce::Image::BitmapData data (drawn, juce::Image::BitmapData::readOnly);
            int peak = 0, touched = 0, solid = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    const int a = data.getPixelColour (x, y).getAlpha();
                    peak = juce::jmax (peak, a);
                    touched += a > 25 ? 1 : 0;
                    solid += a > 127 ? 1 : 0;
                }
            const float share = touched > 0 ? (float) solid / (float) touched : 0.0f;
            figures << "; " << size << " px: peak " << peak << ", solid " << juce::String (juce::roundToInt (share * 100.0f)) << " %";
            if (peak < crispPeakAlpha || share < crispSolidShare)
                breach (kind.file, "faint at " + juce::String (size) + " px (peak alpha " + juce::String (peak)
                                       + ", " + juce::String (juce::roundToInt (share * 100.0f)) + " % of its pixels solid)");
        }
        std::printf ("%s\n", figures.toRawUTF8());
    }

    int ascenderTop[2] = { -1, -1 };
    for (int i = 0; i < 5; ++i)
    {
        const auto file = "splash_" + juce::String (i + 1) + ".png";
        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile (file));
        if (! image.isValid())
            continue;
        const auto box = inkBounds (image.convertedToFormat (juce::Image::ARGB), 127);
        if (box.isEmpty())
            continue;
        const int bottom = box.getBottom();
        if (bottom < (int) splashBaseline - baselineAbove || bottom > (int) splashBaseline + baselineOvershoot)
            breach (file, "the letter ends at row " + juce::String (bottom) + ", off the baseline at "
                              + juce::String ((int) splashBaseline));
        if (i == 0 || i == 2)
            ascenderTop[i / 2] = box.getY();
    }
    if (ascenderTop[0] >= 0 && ascenderTop[1] >= 0 && std::abs (ascenderTop[0] - ascenderTop[1]) > ascenderTolerance)
        breach ("splash_1.png", "the k's ascender ends at row " + juce::String (ascenderTop[0]) + ", the l's at "
                                    + juce::String (ascenderTop[1]));
    return breaches;
}
} // namespace marks
