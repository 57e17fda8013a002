// The artwork tool's measurements of its pictures: the flat-band measure that keeps the dusk free of bands and the
// step spectrum that keeps the paper free of grids, each on small pictures made here whose faults are known.

#include "tools/artwork/Pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
/** An RGB picture whose grey level at each pixel is given (rounded and clamped to 8 bits). */
juce::Image greyImage (int w, int h, const std::function<float (int, int)>& level)
{
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto v = (juce::uint8) juce::jlimit (0, 255, (int) std::floor (level (x, y) + 0.5f));
            data.setPixelColour (x, y, juce::Colour (v, v, v));
        }
    return image;
}

juce::Image throughJpeg (const juce::Image& image, float quality)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (quality);
    EXPECT_TRUE (jpeg.writeImageToStream (image, out));
    return juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());
}

/** Noise of about one level's standard deviation (twice the sum of three uniform values in -0.5 .. 0.5), from a generator
    seeded per picture: enough to break a gradient's bands pixel by pixel. */
struct Dither
{
    explicit Dither (int seed) : random (seed) {}
    float next() { return 2.0f * (random.nextFloat() + random.nextFloat() + random.nextFloat() - 1.5f); }
    juce::Random random;
};

// A dark ramp of 30 levels over 1000 rows: rounded plainly, each level is a band of about 33 rows (3.3 % of the
// height, where the rule allows 2 %); the brighter rows beside it do not count.
constexpr int rampWidth = 64, rampHeight = 1000;
float ramp (int y) { return 10.0f + 30.0f * (float) y / (float) rampHeight; }
} // namespace

TEST (ArtworkFlatBands, FindsTheBandsOfARoundedGradientAndNoneOnceItIsDithered)
{
    Dither dither (11);
    struct Case
    {
        const char* name;
        juce::Image image;
        int minRows, maxRows; // the longest band expected
    };
    const int allowed = (int) (pictures::maxFlatBandShare * rampHeight); // 20 rows
    const Case cases[] = {
        { "rounded ramp", greyImage (rampWidth, rampHeight, [] (int, int y) { return ramp (y); }), 33, 34 },
        { "dithered ramp", greyImage (rampWidth, rampHeight, [&] (int, int y) { return ramp (y) + dither.next(); }), 1, allowed },
        // A flat bright field over a dithered dark ramp: the field is in the brighter half and is not a band.
        { "bright field above a dithered ramp",
          greyImage (rampWidth, 2 * rampHeight,
                     [&] (int, int y) { return y < rampHeight ? 200.0f : ramp (y - rampHeight) + dither.next(); }), 1, allowed },
        // The same field below a rounded ramp: the ramp's bands still count.
        { "bright field beside a rounded ramp",
          greyImage (rampWidth, 2 * rampHeight, [] (int, int y) { return y < rampHeight ? ramp (y) : 200.0f; }), 33, 34 },
    };
    for (const auto& c : cases)
    {
        const auto band = pictures::longestFlatBand (c.image, 1);
        EXPECT_GE (band.rows, c.minRows) << c.name;
        EXPECT_LE (band.rows, c.maxRows) << c.name;
    }
}

TEST (ArtworkFlatBands, TheDuskKeepsItsDitherThroughItsEncoderWhereACoarserOneBandsIt)
{
    const auto dusk = pictures::drawIntroBackground();
    const int allowed = (int) (pictures::maxFlatBandShare * dusk.getHeight());
    const auto coarse = pictures::longestFlatBand (throughJpeg (dusk, 0.5f));
    EXPECT_GT (coarse.rows, allowed) << "at " << coarse.x << ", " << coarse.y;
    const auto kept = pictures::longestFlatBand (throughJpeg (dusk, pictures::jpegQualityFor ("intro-background.jpg")));
    EXPECT_LE (kept.rows, allowed) << "at " << kept.x << ", " << kept.y;
}

TEST (ArtworkGridPeaks, FindsBlocksAndLatticesAndNothingInPlainNoise)
{
    constexpr int size = 1024;
    juce::Random random (21);
    std::vector<float> white ((size_t) size * size);
    for (auto& v : white)
        v = 60.0f + 6.0f * (random.nextFloat() - 0.5f);
    auto noise = [&] (int x, int y) { return white[(size_t) y * size + (size_t) x]; };

    // Smooth value noise on a square 38-pixel lattice, eased with a smooth step (its cells show as squares).
    constexpr int cell = 38, cells = size / cell + 2;
    std::vector<float> lattice ((size_t) cells * cells);
    for (auto& v : lattice)
        v = 12.0f * (random.nextFloat() - 0.5f);
    auto valueNoise = [&] (int x, int y) {
        const float fx = (float) x / cell, fy = (float) y / cell;
        const int ix = (int) fx, iy = (int) fy;
        auto ease = [] (float t) { return t * t * (3.0f - 2.0f * t); };
        const float tx = ease (fx - (float) ix), ty = ease (fy - (float) iy);
        auto at = [&] (int i, int j) { return lattice[(size_t) j * cells + (size_t) i]; };
        const float a = at (ix, iy) + (at (ix + 1, iy) - at (ix, iy)) * tx;
        const float b = at (ix, iy + 1) + (at (ix + 1, iy + 1) - at (ix, iy + 1)) * tx;
        return a + (b - a) * ty;
    };
    // Each 8 x 8 block shifted by its own amount, as an encoder that flattens blocks leaves them.
    std::vector<float> blockShift ((size_t) (size / 8) * (size / 8));
    for (auto& v : blockShift)
        v = 4.0f * (random.nextFloat() - 0.5f);

    struct Case
    {
        const char* name;
        juce::Image image;
        double period;     // where a peak is looked for
        bool grid;         // whether the picture has one there
    };
    const Case cases[] = {
        { "white noise", greyImage (size, size, noise), 8.0, false },
        { "white noise in shifted 8-pixel blocks",
          greyImage (size, size, [&] (int x, int y) { return noise (x, y) + blockShift[(size_t) (y / 8) * (size / 8) + (size_t) (x / 8)]; }),
          8.0, true },
        { "value noise on a 38-pixel lattice", greyImage (size, size, [&] (int x, int y) { return 60.0f + 2.0f * valueNoise (x, y) + 0.05f * (noise (x, y) - 60.0f); }),
          38.0, true },
        { "smooth value noise through a coarse encoder",
          throughJpeg (greyImage (size, size, [&] (int x, int y) { return 30.0f + 0.4f * valueNoise (x, y) + 0.1f * noise (x, y); }), 0.6f),
          8.0, true },
    };
    for (const auto& c : cases)
        for (bool horizontal : { true, false })
        {
            const auto spectrum = pictures::stepSpectrum (c.image, horizontal);
            const double at = pictures::spectralPeakRatio (spectrum, c.period);
            const auto strongest = pictures::strongestSpectralPeak (spectrum);
            if (c.grid)
            {
                EXPECT_GT (at, pictures::maxSpectralPeakRatio) << c.name << (horizontal ? " across" : " down");
                EXPECT_GT (strongest.ratio, pictures::maxSpectralPeakRatio) << c.name;
            }
            else
            {
                EXPECT_LT (at, pictures::maxSpectralPeakRatio) << c.name << (horizontal ? " across" : " down");
                EXPECT_LT (strongest.ratio, pictures::maxSpectralPeakRatio) << c.name << " at " << strongest.period;
            }
        }
}

namespace
{
struct DustCase
{
    const char* what;
    std::function<float (int, int)> level; // on a 200 x 120 black picture
    int brightest;
    double longest; // pixels of the picture, within a pixel
};
} // namespace

// The dust's measure: the brightest pixel, and the longest mark made of touching pixels bright enough to show, in
// any direction; pixels too faint to show neither count nor join two marks.
TEST (DustMeasure, FindsTheBrightestPixelAndTheLongestVisibleMark)
{
    const DustCase cases[] = {
        { "empty", [] (int, int) { return 0.0f; }, 0, 0.0 },
        { "a speck 3 px across", [] (int x, int y) { return x >= 50 && x < 53 && y >= 50 && y < 53 ? 200.0f : 0.0f; }, 200, 3.0 },
        { "a level hair 40 px long", [] (int x, int y) { return y == 30 && x >= 20 && x < 60 ? 60.0f : 0.0f; }, 60, 40.0 },
        { "a diagonal hair 30 px each way",
          [] (int x, int y) { return x >= 10 && x < 40 && y == x + 20 ? 60.0f : 0.0f; }, 60, 29.0 * std::sqrt (2.0) + 1.0 },
        { "two specks joined by a visible bridge",
          [] (int x, int y) { return y == 80 && x >= 100 && x < 121 ? (x == 110 ? 40.0f : 90.0f) : 0.0f; }, 90, 21.0 },
        { "two specks across a bridge too faint to show",
          [] (int x, int y) { return y == 80 && x >= 100 && x < 121 ? (x == 110 ? 10.0f : 90.0f) : 0.0f; }, 90, 10.0 },
        { "a wide faint haze that never shows", [] (int, int y) { return y < 60 ? 15.0f : 0.0f; }, 15, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto figures = pictures::measureDust (greyImage (200, 120, c.level));
        EXPECT_NEAR (figures.brightest, c.brightest, 1) << c.what; // the editor's luma weights sum to 255 / 256
        EXPECT_NEAR (figures.longest, c.longest, 1.0) << c.what;
    }
}
