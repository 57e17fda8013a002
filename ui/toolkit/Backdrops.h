#pragma once

#include "ui/toolkit/BackgroundImages.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <vector>

/** The editor's dark-paper-under-glass surfaces: frosted backdrops behind overlays, dust specks, the film
    grain, the panel background and tinted icons. Message thread only. */

enum IconKind
{
    iconPrevious = 0,
    iconNext = 1,
    iconClose = 2
};

/** What the editor shows in the component's area, without the component, at the component's size; null when
    there is nothing to take. A component that does not show takes it from the editor's kept image of its window
    (GrainComposite) when there is one. */
juce::Image snapshotBehind (juce::Component* component);
/** A soft blur of the image at its own size (three box passes at half size); null for null. */
juce::Image blurImage (const juce::Image& image);
/** The frosted image to paint behind the component: blurred snapshot, tint, paper and dust; null without one. */
juce::Image drawFrostedBackdrop (juce::Component* component, float tintAlpha, int seed);
/** Single-pixel specks over the area, one per 140 square pixels. */
void drawDustSpecks (juce::Graphics& g, juce::Rectangle<int> area, int seed, float maxAlpha);
/** An embedded image whose alpha is made from its brightness times factor; null when it does not decode. */
juce::Image loadLumaAlphaImage (const void* data, int size, float factor);
/** An ARGB copy whose alpha is stretched to the full range. */
juce::Image prepareIconImage (juce::Image image);
/** The icon of that kind, size by size design pixels, centred in the area, tinted, rotated about its centre. */
void drawIcon (juce::Graphics& g, int kind, const juce::Rectangle<float>& area, int size, juce::Colour colour,
               float rotation);
/** Entries of the icon cache (for tests). */
int iconCacheSize();
/** Whether the icon cache holds an entry (possibly a null image) for that kind and size (for tests). */
bool iconCacheHolds (int kind, int size);
/** The cached icon image of that kind and size: twice the drawn size; null when absent (for tests). */
juce::Image cachedIconImage (int kind, int size);
/** A base icon resized to twice the given size (longer side 2 × size, aspect kept), alpha stretched: what the
    icon cache holds for one size. Null for a null icon or a size of 0 or less. */
juce::Image iconAtSize (const juce::Image& baseIcon, int size);

class GrainComposite;

/** The boxes of a keep-out list as the artwork tool writes it: one "x y w h" per line, in whole pixels; lines that
    are not four integers with a positive size are skipped. Any thread. */
juce::RectangleList<int> parseKeepOutBoxes (const juce::String& text);

/** Where the resting editor sets its text, in design pixels: every glyph's box grown by a clearance, over every
    factory moment (the embedded list the artwork tool writes, which the dust picture keeps out of as well).
    Message thread. */
const juce::RectangleList<int>& restingTextBoxes();

/** Eight pre-rendered grain tiles flickering over the editor on an 83 ms timer. */
class FilmGrainOverlay : public juce::Component, public juce::Timer
{
public:
    FilmGrainOverlay();
    ~FilmGrainOverlay() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Boxes (in the grain's own coordinates) where it paints nothing, so that no dot of it touches a letter. */
    void setKeepOut (const juce::RectangleList<int>& boxes);

    /** Renders the eight frames. */
    void buildFrames();
    /** The frame that paint shows: frameIndex modulo 8. */
    int currentFrame() const;

    std::array<juce::Image, 8> frames;
    int frameIndex = 0;
    bool stopped = false;

    /** The composite installed over the grain, when there is one (it sets and clears this): a tick then repaints
        the grain alone, leaving the composite's image of what lies beneath valid. */
    GrainComposite* composite = nullptr;
    /** Set by the composite while it renders what lies beneath the grain: paint draws nothing then. */
    bool hiddenWhileComposing = false;

private:
    juce::RectangleList<int> keepOut;
    juce::RectangleList<int> paintedArea; // the grain's bounds without keepOut
};

/** What a window with the film grain over it paints, kept so that a grain tick costs one image and the grain's
    dots instead of every component beneath: an image of the owner (the component it is installed on with
    setCachedComponentImage, an ancestor of the grain) with everything but the grain, rendered again, in whole rows,
    only where something in it repaints; on a tick, the grain's dots of the current frame blended over a copy of it
    (the dots are taken once per frame and size from the grain's own painting, over nothing); otherwise the grain
    painted over the copy; and whatever lies above the grain in painting order (a tooltip, a resize corner, a
    splash) painted as usual in its own area. The pixels are the ones the owner paints without it, on the device
    pixel grid (the image is made at the context's physical scale). Drawn by a window's renderer (WindowRenderer.h),
    the finished frame is kept in the window's format and copied onto it row by row.

    The owner must paint its whole area opaque (the kept images have no alpha), and must remove the composite
    (setCachedComponentImage (nullptr)) while the grain still exists. Message thread. */
class GrainComposite : public juce::CachedComponentImage
{
public:
    GrainComposite (juce::Component& owner, FilmGrainOverlay& grain);
    ~GrainComposite() override;

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** The grain's tick: repaints the grain's area without invalidating the image beneath. */
    void repaintGrain();

    /** What the owner shows beneath the grain in the area (owner coordinates), in the kept image's own pixels (the
        scale of the owner's last paint), brought up to date where something repainted since. Null before the first
        paint at the owner's present size.
        For a snapshot of what lies behind a component that does not show (a door window about to open), which then
        costs what changed instead of drawing everything again. */
    juce::Image currentBeneath (juce::Rectangle<int> area);

    /** How many times the image beneath the grain was rendered, whole or in part (for tests and benchmarks). */
    int renderCount = 0;

private:
    /** One grain pixel in device pixels of the owner's image, with the premultiplied colour the grain puts there. */
    struct Dot
    {
        int x = 0, y = 0;
        juce::PixelARGB colour;
    };

    std::vector<juce::Component*> chainToGrain() const;
    juce::RectangleList<int> areaAboveGrain (const std::vector<juce::Component*>& chain) const;
    void applyChain (juce::Graphics& g, const std::vector<juce::Component*>& chain, bool& visible) const;
    void renderBeneath (float scaleX, float scaleY);
    /** The grain painted onto an image of the owner at the image's scale, as the owner paints it. */
    void paintGrainOnto (juce::Image& image, const std::vector<juce::Component*>& chain, float scaleX, float scaleY);
    /** The image beneath and the grain over it: on a grain tick by the frame's dots, otherwise by the grain's own
        painting (which spares taking the dots of a frame that may never tick). */
    void composeOver (juce::Graphics& g, const std::vector<juce::Component*>& chain, float scaleX, float scaleY);
    /** The finished frame kept up to date in the composed image, whose pixels are of that type. */
    template <typename PixelType>
    void composeInto (const std::vector<juce::Component*>& chain, float scaleX, float scaleY);
    const std::vector<Dot>& dotsOfCurrentFrame (const std::vector<juce::Component*>& chain, float scaleX,
                                                float scaleY);

    juce::Component& owner;
    FilmGrainOverlay& grain;
    juce::Image beneath, composed;
    juce::RectangleList<int> validArea;
    bool grainOnly = false;
    bool tickPending = false;
    bool wholeRows = true; // repainted areas are rendered again in whole rows (a resampling scale is in effect)
    float beneathScaleX = 1.0f, beneathScaleY = 1.0f; // the image's scale at the last paint
    // The frame whose dots the finished image holds (-1: none), and the rows rendered again beneath since.
    int composedFrame = -1;
    juce::RectangleList<int> staleRows;
    // The grain's dots per frame, for the geometry they were taken at.
    std::array<std::vector<Dot>, 8> dots;
    std::array<bool, 8> dotsTaken {};
    juce::Rectangle<int> dotsGrainArea;
    juce::Rectangle<int> dotsImageSize;

    JUCE_DECLARE_NON_COPYABLE (GrainComposite)
};

/** The whole editor's background: dark base, warm glow, paper, dust, top shade and vignette, once per size. The
    textures are decoded in the background (BackgroundImages.h): a panel made before they arrive is drawn without
    them and renders again when they come. A panel that has already been drawn without them fades them in over
    textureFadeMs (the plain rendering beneath, the textured one over it at a rising opacity) rather than changing
    all at once; one not drawn yet takes them at once. */
class PanelBackground : public juce::Component,
                        private LargeImageListener,
                        private juce::Timer
{
public:
    PanelBackground();
    ~PanelBackground() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Image dustOverlay;
    juce::Image paperTexture;
    juce::Image cachedBackground;

    /** How long textures that arrive after the panel was first drawn take to fade in: long enough to read as a
        change of light rather than a cut, short enough to be over before the eye settles on the panel. */
    static constexpr juce::uint32 textureFadeMs = 250;
    /** The fade's frame period while it runs (the timer stops with the fade). */
    static constexpr int textureFadeFrameMs = 16;

    /** The time source of the fade, in milliseconds; the millisecond counter when empty. Tests and the editor set
        it to the clock they advance. */
    std::function<juce::uint32()> clock;

    /** Whether the textures are fading in: they arrived after the panel was drawn and the fade has not run its
        course by the clock. */
    bool isFadingInTextures() const;
    /** The textured rendering's opacity over the plain one at this moment (1 when no fade runs). */
    float textureFadeLevel() const;

    /** Whether any panel of the process is fading its textures in now: what lies beneath an image taken of the
        editor is still changing. */
    static bool anyFadingInTextures();

private:
    /** Takes both textures once both have arrived; false before. */
    bool takeTextures();
    void largeImageArrived (LargeImage which) override;
    void timerCallback() override;
    juce::uint32 now() const;
    void endTextureFade();

    bool drawnOnce = false;        // paint has drawn the panel at least once
    juce::Image plainBackground;   // during a fade: the rendering without the textures, drawn beneath
    juce::uint32 fadeStartMs = 0;
};
