#pragma once

// The artwork tool's larger pictures: the piano from the side (the face's piano, traced along its reveal strokes)
// and from above (the microphone view's picture without the interface cache), and the three JPEG surfaces: paper,
// dust and the intro's dusk background. Also the measurements that --check applies to them.
//
// The pianos are drawn with a smooth pen of their own: each stroke is one filled outline whose width swells and
// tapers along a gently wandering centre line, so that the large pictures carry none of the beads that the
// editor's run-time ink makes where its segments overlap. The surfaces are made of noise without a lattice
// (rotated octaves of B-spline noise, whose spectrum has zeros at the lattice's harmonics) and, where they are
// smooth gradients, dithered before they are quantised to 8 bits. Every random choice comes from a juce::Random
// with a fixed seed, so two runs write byte-identical files. Everything here runs on the calling thread.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <vector>

namespace pictures
{
/** The piano from the side, 1120 x 472, white ink; its ink is centred in the canvas so that the reveal strokes,
    laid over the face's target, land on the lines they trace. */
juce::Image drawPianoSide();
/** The piano from above, 1000 x 800, white ink, keyboard at the left; nothing is drawn outside its case. */
juce::Image drawPianoTopDown();
/** The case outline of the top-down piano in its image's pixels (the ink may reach half a pen width past it). */
juce::Path topDownCaseOutline();

/** Dark paper (RGB, 4240 x 2828): mottling at several scales, curved fibres, pits and flecks. */
juce::Image drawPaperTexture();
/** Dust on glass (RGB, 3495 x 2533): faint motes, specks and a few short fibres on black. */
juce::Image drawDustOverlay();
/** The intro's dusk (RGB, 4096 x 2730): a dithered sky, an afterglow and the dark ground. */
juce::Image drawIntroBackground();

/** The JPEG quality a surface is written with, or a negative value for a file that is not one of these. */
float jpegQualityFor (const juce::String& fileName);

//==============================================================================
// Measurements

/** The longest run of one 8-bit value down a column, in any of the red, green and blue channels, counted only
    over pixels in the darker half of the image (luma at or below its median). Every `columnStep`th column is
    walked. */
struct FlatBand
{
    int rows = 0;   // length of the longest run
    int x = 0, y = 0; // where it starts
    int value = 0;
};
FlatBand longestFlatBand (const juce::Image& image, int columnStep = 4);

/** The averaged power spectrum of an image's luma steps (the absolute difference of neighbouring pixels) along
    rows (horizontal) or columns (vertical): segments of `length` (a power of two) under a Hann window, every
    `lineStep`th line. A grid of any period (an encoder's blocks, a noise lattice's cells) makes the steps larger
    or smaller at the same places in every cell, which shows as a narrow peak at the grid's period and its
    harmonics. Bin k holds the power at k / length cycles per pixel (period length / k), for k = 0 .. length / 2. */
std::vector<double> stepSpectrum (const juce::Image& image, bool horizontal, int length = 1024, int lineStep = 4);

/** How far a spectrum rises at a period above its neighbourhood: the largest power within one bin of the period's
    bin, divided by the median power of the bins 3 to 16 away on both sides. About 1 where there is no peak. */
double spectralPeakRatio (const std::vector<double>& spectrum, double period);

/** The strongest narrow peak anywhere between period 2 and maxPeriod, by the same ratio (with 1024-pixel segments
    the neighbourhood reaches far enough below the peak for periods up to 60 pixels). */
struct SpectralPeak
{
    double ratio = 0.0;
    double period = 0.0;
};
SpectralPeak strongestSpectralPeak (const std::vector<double>& spectrum, double maxPeriod = 60.0);

/** Adds the pictures' own rules to --check: calls fail (file, what) for every rule an image in dir breaks, and
    prints the measured figures. */
void checkPictures (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail);

/** Rule limits, shared with the tests. */
/** A flat band may span at most this share of the dusk background's height. */
constexpr double maxFlatBandShare = 0.02;
/** A spectral peak this many times its neighbourhood counts as a grid. A smooth, well-averaged spectrum stays
    within a few per cent of 1; an 8-pixel JPEG block pattern that shows stands at 2 or more. */
constexpr double maxSpectralPeakRatio = 1.35;

/** The dust as the panel draws it: alpha = dustLumaFactor x luma in the picture's own colour, at dustOpacity, the
    picture scaled to cover the 1134 x 680 editor (its width decides: dustScaleAt1x). */
constexpr double dustOpacity = 0.2, dustLumaFactor = 2.0, dustScaleAt1x = 1134.0 / 3495.0;
/** How much a dust pixel of 8-bit luma lifts the dark ground, as a share of white. */
constexpr double dustLift (double luma)
{
    const double l = luma / 255.0;
    return dustOpacity * (dustLumaFactor * l < 1.0 ? dustLumaFactor * l : 1.0) * l;
}
/** The faintest value text the interface draws, an idle switched-off fill slider's value (cream 0x47 at 0.55),
    lifts the ground by its alpha times the cream's luma: no dust pixel may lift it more, or a speck beside a digit
    reads as part of it. */
constexpr double faintestValueTextLift = 0x47 / 255.0 * 0.55 * (0.212 * 0xe3 + 0.715 * 0xcf + 0.072 * 0xa9) / 255.0;
/** The most a dust pixel may lift the ground: half what the faintest value text does, so that texture never
    competes with resting text. */
constexpr double dustMostLift = 0.5 * faintestValueTextLift;
/** A dust pixel shows when it lifts the ground by at least one 8-bit level; such pixels, touching, make one mark. */
constexpr double dustVisibleLift = 1.0 / 255.0;
/** The longest a mark of dust may be at 1x, in pixels: shorter than the x-height of the value texts (10 px sans,
    about 5 px), so no hair or scratch can be read as a letter's stroke or as a line of the interface. */
constexpr double dustLongestMarkAt1x = 4.0;

/** The brightest 8-bit luma in the dust picture, and its longest visible mark (the largest extent of a connected
    set of visible pixels, over eight directions) with where it starts, in the picture's pixels. */
struct DustFigures
{
    int brightest = 0;
    double longest = 0.0;
    int x = 0, y = 0;
};
DustFigures measureDust (const juce::Image& dust);

/** A visible dust pixel (one that lifts the ground by a level or more) inside a resting text's keep-out, with the
    keep-out's box on the editor (design pixels). */
struct DustTouch
{
    int x = 0, y = 0, luma = 0;
    juce::Rectangle<int> box;
};
/** The first visible dust pixel where the editor sets text at rest (RestingText.h), or none. */
std::optional<DustTouch> dustTouchingRestingText (const juce::Image& dust);

/** The film grain's dots over the editor at its design size, per frame, and how many of them land, on average over
    the eight frames, inside the resting text's boxes the dust keeps clear of, the grain painted as the editor paints
    it with the keep-out boxes given. */
int grainDotsPerFrame();
double grainDotsInRestingText (const juce::RectangleList<int>& grainKeepOut);
} // namespace pictures
