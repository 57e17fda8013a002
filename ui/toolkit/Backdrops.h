#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

/** The editor's dark-paper-under-glass surfaces: frosted backdrops behind overlays, dust specks, the film
    grain, the panel background and tinted icons. Message thread only. */

enum IconKind
{
    iconPrevious = 0,
    iconNext = 1,
    iconClose = 2
};

/** What the editor shows in the component's area, without the component; null when there is nothing to take. */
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

/** Eight pre-rendered grain tiles flickering over the editor on an 83 ms timer. */
class FilmGrainOverlay : public juce::Component, public juce::Timer
{
public:
    FilmGrainOverlay();
    ~FilmGrainOverlay() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** Renders the eight frames. */
    void buildFrames();
    /** The frame that paint shows: frameIndex modulo 8. */
    int currentFrame() const;

    std::array<juce::Image, 8> frames;
    int frameIndex = 0;
    bool stopped = false;
};

/** The whole editor's background: dark base, warm glow, paper, dust, top shade and vignette, once per size. */
class PanelBackground : public juce::Component
{
public:
    PanelBackground();
    ~PanelBackground() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Image dustOverlay;
    juce::Image paperTexture;
    juce::Image cachedBackground;
};
