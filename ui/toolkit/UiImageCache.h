#pragma once

#include <juce_graphics/juce_graphics.h>

/** Interface images (rules, tracks, underlines, boxes, cards, window titles, sigils), decoded once, converted
    to ARGB and measured, then drawn as alpha masks tinted with a colour. The artwork is drawn at twice the size
    the editor shows it. getUiImage may be called on any thread (the editor's first images are decoded ahead on a
    thread of their own, BackgroundImages.h); everything else here is for the message thread. */

/** Index into the interface image cache: each id names one embedded image. */
enum UiImageId
{
    uiA1Rule = 0, uiA2MeterTracks, uiA3FloorShadow, uiA4FaderTracks,
    uiA5UnderlineIdle, uiA5UnderlineHover, uiA5UnderlineTitle, uiA5UnderlineReadout,
    uiA6Box, uiA6BoxOff, uiA6EdgeOn, uiA6EdgeDrag,
    uiB1Slate, uiB2PillOn, uiB2PillOff, uiB3CardIdle, uiB3CardActive,
    uiD2TallennaCard, uiD3EmptyBay, uiE3CurveAxes, uiF1Piano, uiWordmark,
    uiWinWorkbench, uiWinResponse, uiWinFinish,
    uiWinWorkbenchUnderline, uiWinResponseUnderline, uiWinFinishUnderline,
    uiSigilKelvo, uiSigilHiljaa, uiSigilKirkas, uiSigilYo, uiSigilUsva, uiSigilSade, uiSigilLumi,
    uiSigilJouset, // names an image that is not embedded: always empty
    uiSigilIltarusko, uiSigilUnohdus, uiSigilOmat, uiSigilTallenna,
    numUiImages
};

/** Which rectangle of an image drawUiImagePart draws; other values count as whole. */
struct UiImagePart
{
    enum : int { whole = 0, faderTrackTop = 1, faderTrackBottom = 2, meterTrackTop = 3, meterTrackBottom = 4 };
};

/** One entry of the cache. Rectangles that are not measured for the id stay empty. */
struct CachedUiImage
{
    juce::Image image;                  // ARGB; null when the resource is missing or does not decode
    juce::Rectangle<int> opaqueArea;    // smallest rectangle holding every pixel with alpha above 5
    juce::Rectangle<int> faderTrackTop;     // id 3: opaque area within rows 20..75
    juce::Rectangle<int> faderTrackBottom;  // id 3: opaque area from row 76 down
    juce::Rectangle<int> meterTrackTop;     // id 1: opaque area within rows 0..63
    juce::Rectangle<int> meterTrackBottom;  // id 1: opaque area from row 64 down
    juce::Rectangle<int> boxInnerArea;      // ids 8, 9: the transparent inside of the drawn box
};

/** The resource name of an id (e.g. "A1rule_png"); empty outside 0..39. */
const char* uiImageResourceName (int id);

/** The cache entry of an id, decoded and measured on its first request (a request on another thread meanwhile
    waits for that decoding); null while its image is null. Any thread; an entry never changes once decoded. */
const CachedUiImage* getUiImage (int id);

/** Clips the area to the image in place, then returns the smallest rectangle inside it holding the pixels with
    alpha above 5, or the clipped area itself when there are none. */
juce::Rectangle<int> opaqueBounds (const juce::Image& image, juce::Rectangle<int>& area);

/** The transparent inside of a box drawn in ink: four scans from the edges of the opaque area towards its
    centre, with the inset fallback when the inside is too small. Pure: works on any image. */
juce::Rectangle<int> measureBoxInnerArea (const juce::Image& image, juce::Rectangle<int> opaqueArea);

/** Test seam: while set, the image of that id counts as missing (getUiImage gives null and the draw functions draw
    nothing), so that the drawn fallbacks can be checked while the artwork is present. Ids outside 0..39 are
    ignored. Message thread. */
void setUiImageMissingForTests (int id, bool missing);
/** Test probe of the order in which the start's artwork is decoded: each decoding of an interface image here, and
    of a large picture (BackgroundImages.h), takes the next stamp (1, 2, ...) from one counter when it ends. Any
    thread. */
int takeArtworkDecodeStamp();
/** The stamp the id's decoding took; 0 while it has not been decoded (asking does not decode it). Any thread. */
int uiImageDecodeStamp (int id);

/** Measures a decoded image as the cache does for the given id (opaque area and the id's sub-rectangles). */
CachedUiImage measureUiImage (int id, juce::Image image);

/** Draws the whole image with its opaque area centred on the point, scaled, as an alpha mask in the colour.
    False only when the entry is null. */
bool drawUiImage (juce::Graphics& g, int id, juce::Point<float> centre, float scaleX, float scaleY,
                  juce::Colour colour);

/** Draws one part of the image stretched so that it spans x to x + width, at half scale vertically, centred on
    centreY, as an alpha mask in the colour. False when nothing was drawn. */
bool drawUiImagePart (juce::Graphics& g, int id, float x, float width, float centreY, juce::Colour colour,
                      int part);

/** drawUiImage and drawUiImagePart over a given entry instead of a cached one (for images measured with
    measureUiImage, e.g. in tests and drawing tools). Message thread. */
bool drawCachedUiImage (juce::Graphics& g, const CachedUiImage& entry, juce::Point<float> centre, float scaleX,
                        float scaleY, juce::Colour colour);
bool drawCachedUiImagePart (juce::Graphics& g, const CachedUiImage& entry, float x, float width, float centreY,
                            juce::Colour colour, int part);

/** A copy resampled to exactly width by height pixels, halving in steps while it is twice as large or more.
    A null image or a size of 0 or less gives a null image. */
juce::Image downscaleImage (const juce::Image& image, int width, int height);

/** The image resampled to width by height pixels (itself at its own size) onto a cleared image of its format, so
    that edge pixels the resampling covers only in part blend with black or transparency. JUCE's Image::rescaled
    leaves an image without alpha uncleared, and those edge pixels took in whatever the memory held before. */
juce::Image rescaledImage (const juce::Image& image, int width, int height, juce::Graphics::ResamplingQuality quality);
