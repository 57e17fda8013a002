#include "ui/toolkit/Backdrops.h"

#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/WindowRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

namespace
{
    /** Box-blur radius in pixels of the half-size copy: 13-pixel windows. */
    constexpr int blurRadius = 6;
    constexpr int blurWindow = 2 * blurRadius + 1;
    /** Three box passes come close to a Gaussian without its cost. */
    constexpr int blurPasses = 3;

    /** The frosted backdrop's dark tint, before its alpha. */
    constexpr juce::uint32 frostTintRgb = 0x0014100b;
    /** Paper over the frosted glass: just enough to give it grain. */
    constexpr float frostPaperOpacity = 0.12f;
    /** Dust on the frosted glass stays barely visible. */
    constexpr float frostDustMaxAlpha = 0.025f;

    /** One speck per this many square pixels. */
    constexpr int squarePixelsPerSpeck = 140;
    /** Specks are halfway between light cream and amber. */

    /** Icon cache keys: kind × this + pixel size. */
    constexpr int iconKeyStride = 4096;

    /** Grain tiles: eight 256-pixel squares of sparse white dots at alpha 7. */
    constexpr int grainFrameSize = 256;
    constexpr int grainDotsPerFrame = 297;
    constexpr juce::uint8 grainDotAlpha = 7;
    constexpr int grainSeedStep = 7919;
    constexpr int grainSeedOffset = 17;

    /** How far (owner pixels) the grain composite renders again around an area that repainted. */
    constexpr int invalidationMargin = 2;

    /** Alpha byte of a 0..1 level: rounded, 0 at or below 0, 255 at or above 1. */
    juce::uint8 alphaByte (float level)
    {
        if (level <= 0.0f)
            return 0;
        if (level >= 1.0f)
            return 255;
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * 255.0f));
    }

    std::map<int, juce::Image>& iconCache()
    {
        static std::map<int, juce::Image> cache;
        return cache;
    }

    /** One box-blur pass along a line of count samples, stride bytes apart, through a scratch copy. */
    void boxBlurLine (juce::uint8* first, int count, int stride, std::vector<int>& scratch)
    {
        scratch.resize ((size_t) count);
        for (int i = 0; i < count; ++i)
            scratch[(size_t) i] = first[(size_t) i * (size_t) stride];

        const auto at = [&] (int i) { return scratch[(size_t) juce::jlimit (0, count - 1, i)]; };

        int sum = 0;
        for (int k = -blurRadius; k <= blurRadius; ++k)
            sum += at (k);

        for (int i = 0; i < count; ++i)
        {
            first[(size_t) i * (size_t) stride] = (juce::uint8) (sum / blurWindow);
            sum += at (i + blurRadius + 1) - at (i - blurRadius);
        }
    }
}

juce::Image snapshotBehind (juce::Component* component)
{
    if (component == nullptr || component->getParentComponent() == nullptr
        || component->getWidth() <= 0 || component->getHeight() <= 0)
        return {};

    // The root is the editor's direct child (its content), or the top-level ancestor outside an editor.
    juce::Component* root = component;
    while (auto* parent = root->getParentComponent())
    {
        if (dynamic_cast<juce::AudioProcessorEditor*> (parent) != nullptr)
            break;
        root = parent;
    }

    if (root == component)
        return {};

    const auto area = root->getLocalArea (component->getParentComponent(), component->getBoundsInParent());

    // A component that does not show yet (a door window opening) takes what the editor keeps of its window beneath
    // the grain, where there is such an image, resampled once to the component's size: drawing everything behind
    // again (the face, on a scale of its own) cost each opening at 1.6x a few tenths of a second, twice over, as the
    // face drew itself again for the window's next frame.
    if (! component->isVisible())
        if (auto* editor = root->getParentComponent())
            if (auto* composite = dynamic_cast<GrainComposite*> (editor->getCachedComponentImage()))
                if (auto kept = composite->currentBeneath (editor->getLocalArea (root, area));
                    kept.isValid() && area.getWidth() > 0 && area.getHeight() > 0)
                    return rescaledImage (kept, area.getWidth(), area.getHeight(),
                                          juce::Graphics::highResamplingQuality);

    const bool wasVisible = component->isVisible();
    if (wasVisible)
        component->setVisible (false);

    auto image = root->createComponentSnapshot (area, false, 1.0f);

    if (wasVisible)
        component->setVisible (true);

    return image;
}

juce::Image blurImage (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const int halfWidth = std::max (1, image.getWidth() / 2);
    const int halfHeight = std::max (1, image.getHeight() / 2);
    auto half = rescaledImage (image, halfWidth, halfHeight, juce::Graphics::highResamplingQuality);
    if (half == image)
        half = image.createCopy(); // never blur the caller's pixels in place

    {
        juce::Image::BitmapData data (half, juce::Image::BitmapData::readWrite);
        const int channels = data.pixelStride;
        std::vector<int> scratch;

        for (int pass = 0; pass < blurPasses; ++pass)
        {
            if (data.width > 1)
                for (int y = 0; y < data.height; ++y)
                    for (int c = 0; c < channels; ++c)
                        boxBlurLine (data.getLinePointer (y) + c, data.width, data.pixelStride, scratch);

            if (data.height > 1)
                for (int x = 0; x < data.width; ++x)
                    for (int c = 0; c < channels; ++c)
                        boxBlurLine (data.getPixelPointer (x, 0) + c, data.height, data.lineStride, scratch);
        }
    }

    auto result = rescaledImage (half, image.getWidth(), image.getHeight(), juce::Graphics::highResamplingQuality);
    return result;
}

juce::Image drawFrostedBackdrop (juce::Component* component, float tintAlpha, int seed)
{
    auto image = blurImage (snapshotBehind (component));
    if (! image.isValid())
        return {};

    juce::Graphics g (image);
    g.fillAll (juce::Colour (frostTintRgb).withAlpha (alphaByte (tintAlpha)));

    // An overlay opened in the editor's first moments waits for the paper rather than showing glass without it.
    waitForLargeImage (LargeImage::paperTexture);
    const auto paper = getLargeImage (LargeImage::paperTexture);
    const auto bounds = image.getBounds().toFloat();
    if (paper.isValid())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (frostPaperOpacity);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (paper, bounds, juce::RectanglePlacement::fillDestination);
    }

    drawDustSpecks (g, image.getBounds(), seed, frostDustMaxAlpha);
    return image;
}

void drawDustSpecks (juce::Graphics& g, juce::Rectangle<int> area, int seed, float maxAlpha)
{
    const int width = area.getWidth();
    const int height = area.getHeight();
    if (width < 1 || height < 1)
        return;

    const int count = (int) ((juce::int64) width * height / squarePixelsPerSpeck);
    if (count < 1)
        return;

    const auto colour = palette::lightCream.interpolatedWith (palette::amber, 0.5f);
    juce::Random random (seed);

    for (int i = 0; i < count; ++i)
    {
        const auto alpha = alphaByte (random.nextFloat() * maxAlpha);
        const int y = area.getY() + random.nextInt (std::max (1, height));
        const int x = area.getX() + random.nextInt (std::max (1, width));
        g.setColour (colour.withAlpha (alpha));
        g.fillRect (x, y, 1, 1);
    }
}

juce::Image loadLumaAlphaImage (const void* data, int size, float factor)
{
    if (data == nullptr || size <= 0)
        return {};

    const auto source = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    if (! source.isValid())
        return {};

    const int width = source.getWidth();
    const int height = source.getHeight();
    juce::Image result (juce::Image::ARGB, width, height, true);

    const int gain = (int) std::floor (factor * 256.0f);
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto* s = src.getPixelPointer (x, y);
            int r = 0, gr = 0, b = 0;
            switch (source.getFormat())
            {
                case juce::Image::RGB:
                {
                    const auto* p = reinterpret_cast<const juce::PixelRGB*> (s);
                    r = p->getRed(); gr = p->getGreen(); b = p->getBlue();
                    break;
                }
                case juce::Image::ARGB:
                {
                    const auto* p = reinterpret_cast<const juce::PixelARGB*> (s);
                    r = p->getRed(); gr = p->getGreen(); b = p->getBlue();
                    break;
                }
                case juce::Image::SingleChannel:
                    r = gr = b = *s;
                    break;
                case juce::Image::UnknownFormat:
                default:
                    break;
            }

            const int luma = (54 * r + 183 * gr + 18 * b + 128) >> 8;
            const int alpha = juce::jlimit (0, 255, (gain * luma) >> 8);

            // The colour stays unpremultiplied on purpose: bright texture pixels add light when drawn.
            reinterpret_cast<juce::PixelARGB*> (dst.getPixelPointer (x, y))
                ->setARGB ((juce::uint8) alpha, (juce::uint8) r, (juce::uint8) gr, (juce::uint8) b);
        }
    }

    return result;
}

juce::Image prepareIconImage (juce::Image image)
{
    if (! image.isValid())
        return {};

    auto result = image.getFormat() == juce::Image::ARGB ? image.createCopy()
                                                         : image.convertedToFormat (juce::Image::ARGB);

    juce::Image::BitmapData data (result, juce::Image::BitmapData::readWrite);
    int maxAlpha = 0;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            maxAlpha = std::max (maxAlpha, (int) reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getAlpha());

    if (maxAlpha >= 1 && maxAlpha <= 254)
    {
        for (int y = 0; y < data.height; ++y)
        {
            for (int x = 0; x < data.width; ++x)
            {
                auto* p = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
                // alpha × 255 / max, rounded half up in integers (no floating-point error at the halves)
                const int alpha = std::min (255, (2 * 255 * (int) p->getAlpha() + maxAlpha) / (2 * maxAlpha));
                p->setARGB ((juce::uint8) alpha, p->getRed(), p->getGreen(), p->getBlue());
            }
        }
    }

    return result;
}

juce::Image iconAtSize (const juce::Image& baseIcon, int size)
{
    if (! baseIcon.isValid() || size <= 0)
        return {};

    const int w = baseIcon.getWidth();
    const int h = baseIcon.getHeight();
    const double scale = 2.0 * size / (double) std::max (w, h);
    const int cachedWidth = std::max (1, juce::roundToInt (w * scale));
    const int cachedHeight = std::max (1, juce::roundToInt (h * scale));
    return prepareIconImage (rescaledImage (baseIcon, cachedWidth, cachedHeight, juce::Graphics::highResamplingQuality));
}

void drawIcon (juce::Graphics& g, int kind, const juce::Rectangle<float>& area, int size, juce::Colour colour,
               float rotation)
{
    if (size <= 0)
        return;

    auto& cache = iconCache();
    const int key = kind * iconKeyStride + size;
    auto found = cache.find (key);
    if (found == cache.end())
    {
        // Decoded in the background from the editor's start; by its first frame it is normally there already.
        found = cache.emplace (key, iconAtSize (getBaseIcon (kind), size)).first;
    }

    const auto& icon = found->second;
    const auto square = juce::Rectangle<float> ((float) size, (float) size).withCentre (area.getCentre());

    const bool rotated = rotation != 0.0f;
    if (rotated)
    {
        g.saveState();
        g.addTransform (juce::AffineTransform::rotation (rotation, square.getCentreX(), square.getCentreY()));
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setColour (colour);
    if (icon.isValid())
    {
        // Clipped to the icon's square: a scaled mask is otherwise resampled across the whole clip region.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (square.getSmallestIntegerContainer());
        g.drawImage (icon, square, juce::RectanglePlacement::centred, true);
    }

    if (rotated)
        g.restoreState();
}

int iconCacheSize()
{
    return (int) iconCache().size();
}

juce::Image cachedIconImage (int kind, int size)
{
    const auto& cache = iconCache();
    const auto found = cache.find (kind * iconKeyStride + size);
    return found != cache.end() ? found->second : juce::Image();
}

bool iconCacheHolds (int kind, int size)
{
    return iconCache().count (kind * iconKeyStride + size) > 0;
}

//==============================================================================
FilmGrainOverlay::FilmGrainOverlay() = default;

FilmGrainOverlay::~FilmGrainOverlay()
{
    stopTimer();
    for (auto& frame : frames)
        frame = {};
}

void FilmGrainOverlay::buildFrames()
{
    for (int i = 0; i < (int) frames.size(); ++i)
    {
        juce::Image frame (juce::Image::ARGB, grainFrameSize, grainFrameSize, true);
        {
            juce::Graphics g (frame);
            g.setColour (juce::Colours::white.withAlpha (grainDotAlpha));
            juce::Random random (i * grainSeedStep + grainSeedOffset);
            for (int dot = 0; dot < grainDotsPerFrame; ++dot)
            {
                const int y = random.nextInt (grainFrameSize);
                const int x = random.nextInt (grainFrameSize);
                g.fillRect (x, y, 1, 1);
            }
        }
        frames[(size_t) i] = frame;
    }
}

int FilmGrainOverlay::currentFrame() const
{
    const int count = (int) frames.size();
    return ((frameIndex % count) + count) % count;
}

void FilmGrainOverlay::paint (juce::Graphics& g)
{
    if (hiddenWhileComposing)
        return;

    const auto& frame = frames[(size_t) currentFrame()];
    if (! frame.isValid())
        return;

    if (! keepOut.isEmpty() && ! g.reduceClipRegion (paintedArea))
        return;
    g.setTiledImageFill (frame, 0, 0, 1.0f);
    g.fillAll();
}

void FilmGrainOverlay::resized()
{
    paintedArea = juce::RectangleList<int> (getLocalBounds());
    paintedArea.subtract (keepOut);
}

void FilmGrainOverlay::setKeepOut (const juce::RectangleList<int>& boxes)
{
    keepOut = boxes;
    resized();
    repaint();
}

juce::RectangleList<int> parseKeepOutBoxes (const juce::String& text)
{
    juce::RectangleList<int> boxes;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() != 4 || ! std::all_of (fields.begin(), fields.end(), [] (const juce::String& f) {
                return f.containsOnly ("-0123456789") && f.isNotEmpty();
            }))
            continue;
        const juce::Rectangle<int> box (fields[0].getIntValue(), fields[1].getIntValue(), fields[2].getIntValue(),
                                        fields[3].getIntValue());
        if (! box.isEmpty())
            boxes.add (box);
    }
    return boxes;
}

const juce::RectangleList<int>& restingTextBoxes()
{
    static const auto boxes = [] {
        int size = 0;
        const char* data = findEmbeddedResource ("restingtext_txt", size);
        return data != nullptr ? parseKeepOutBoxes (juce::String::fromUTF8 (data, size)) : juce::RectangleList<int>();
    }();
    return boxes;
}

void FilmGrainOverlay::timerCallback()
{
    frameIndex += 1;
    if (composite != nullptr)
        composite->repaintGrain();
    else
        repaint();
}

//==============================================================================
GrainComposite::GrainComposite (juce::Component& ownerToUse, FilmGrainOverlay& grainToUse)
    : owner (ownerToUse), grain (grainToUse)
{
    grain.composite = this;
}

GrainComposite::~GrainComposite()
{
    if (grain.composite == this)
        grain.composite = nullptr;
}

bool GrainComposite::invalidateAll()
{
    if (! grainOnly)
        validArea.clear();
    return true;
}

bool GrainComposite::invalidate (const juce::Rectangle<int>& area)
{
    // Under a scale that is not whole, rendered again in whole rows, a little taller than the area: a buffered
    // child's image, resampled, reaches a pixel past its bounds, and the renderer's resampling steps along each row
    // from where the row's clip starts, so a row rendered in part would differ in its last bits from the window.
    if (! grainOnly)
        validArea.subtract (wholeRows ? juce::Rectangle<int> (0, area.getY() - invalidationMargin, owner.getWidth(),
                                                              area.getHeight() + 2 * invalidationMargin)
                                      : area);
    return true;
}

void GrainComposite::releaseResources()
{
    beneath = {};
    composed = {};
    validArea.clear();
    dotsTaken = {};
    composedFrame = -1;
    staleRows.clear();
}

void GrainComposite::repaintGrain()
{
    tickPending = true;
    const juce::ScopedValueSetter<bool> onlyTheGrain (grainOnly, true);
    grain.repaint();
}

std::vector<juce::Component*> GrainComposite::chainToGrain() const
{
    // From the owner's child that holds the grain down to the grain; empty when the grain is not inside the owner.
    std::vector<juce::Component*> chain;
    for (auto* c = static_cast<juce::Component*> (&grain); c != nullptr; c = c->getParentComponent())
    {
        if (c == &owner)
        {
            std::reverse (chain.begin(), chain.end());
            return chain;
        }
        chain.push_back (c);
    }
    return {};
}

juce::RectangleList<int> GrainComposite::areaAboveGrain (const std::vector<juce::Component*>& chain) const
{
    // Visible components painted after the grain's branch at any level: what they cover is painted as usual.
    juce::RectangleList<int> above;
    for (auto* c : chain)
    {
        auto* parent = c->getParentComponent();
        for (int i = parent->getIndexOfChildComponent (c) + 1; i < parent->getNumChildComponents(); ++i)
            if (auto* sibling = parent->getChildComponent (i); sibling->isVisible())
                above.add (owner.getLocalArea (parent, sibling->getBounds()).expanded (1));
    }
    above.clipTo (owner.getLocalBounds());
    return above;
}

void GrainComposite::applyChain (juce::Graphics& g, const std::vector<juce::Component*>& chain, bool& visible) const
{
    // As a parent paints a child: its transform, clipped to its bounds, the origin moved to it.
    visible = true;
    for (auto* c : chain)
    {
        if (c->isTransformed())
            g.addTransform (c->getTransform());
        if (! g.reduceClipRegion (c->getBounds()))
        {
            visible = false;
            return;
        }
        g.setOrigin (c->getPosition());
    }
}

void GrainComposite::renderBeneath (float scaleX, float scaleY)
{
    const auto bounds = owner.getLocalBounds();
    if (validArea.containsRectangle (bounds))
        return;

    // The rows of the image this renders again: the finished frame takes them anew.
    juce::RectangleList<int> invalid (bounds);
    invalid.subtract (validArea);
    for (const auto& r : invalid)
        staleRows.add ({ 0, (int) std::floor ((float) r.getY() * scaleY) - 1, beneath.getWidth(),
                         (int) std::ceil ((float) r.getHeight() * scaleY) + 3 });
    staleRows.clipTo (beneath.getBounds());

    juce::Graphics ig (beneath);
    ig.addTransform (juce::AffineTransform::scale (scaleX, scaleY));
    for (const auto& r : validArea)
        ig.excludeClipRegion (r);
    ig.getInternalContext().setFill (juce::Colours::transparentBlack);
    ig.getInternalContext().fillRect (bounds, true);
    ig.getInternalContext().setFill (juce::Colours::black);

    const juce::ScopedValueSetter<bool> hidden (grain.hiddenWhileComposing, true);
    owner.paintEntireComponent (ig, true);
    validArea = bounds;
    ++renderCount;
}

juce::Image GrainComposite::currentBeneath (juce::Rectangle<int> area)
{
    const auto bounds = owner.getLocalBounds();
    area = area.getIntersection (bounds);
    if (beneath.isNull() || area.isEmpty()
        || beneath.getWidth() != juce::roundToInt ((float) bounds.getWidth() * beneathScaleX)
        || beneath.getHeight() != juce::roundToInt ((float) bounds.getHeight() * beneathScaleY))
        return {};

    renderBeneath (beneathScaleX, beneathScaleY);
    const auto pixels = juce::Rectangle<float> ((float) area.getX() * beneathScaleX, (float) area.getY() * beneathScaleY,
                                                (float) area.getWidth() * beneathScaleX,
                                                (float) area.getHeight() * beneathScaleY)
                            .getSmallestIntegerContainer()
                            .getIntersection (beneath.getBounds());
    // A copy: the kept image goes on changing.
    return beneath.getClippedImage (pixels).createCopy();
}

void GrainComposite::paintGrainOnto (juce::Image& image, const std::vector<juce::Component*>& chain, float scaleX,
                                     float scaleY)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scaleX, scaleY));
    bool visible = false;
    applyChain (g, chain, visible);
    if (visible)
        grain.paintEntireComponent (g, false);
}

const std::vector<GrainComposite::Dot>& GrainComposite::dotsOfCurrentFrame (const std::vector<juce::Component*>& chain,
                                                                            float scaleX, float scaleY)
{
    const auto grainArea = owner.getLocalArea (&grain, grain.getLocalBounds());
    if (grainArea != dotsGrainArea || beneath.getBounds() != dotsImageSize)
    {
        dotsTaken = {};
        composedFrame = -1;
        dotsGrainArea = grainArea;
        dotsImageSize = beneath.getBounds();
    }

    const auto index = (size_t) grain.currentFrame();
    auto& frameDots = dots[index];
    if (dotsTaken[index])
        return frameDots;

    // The grain painted alone over nothing, exactly as it is painted over the window: where it leaves a pixel of
    // its own, that premultiplied pixel is what it blends over whatever lies beneath.
    juce::Image layer (juce::Image::ARGB, beneath.getWidth(), beneath.getHeight(), true);
    paintGrainOnto (layer, chain, scaleX, scaleY);

    frameDots.clear();
    const juce::Image::BitmapData data (layer, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
                p->getNativeARGB() != 0)
                frameDots.push_back ({ x, y, *p });

    dotsTaken[index] = true;
    return frameDots;
}

void GrainComposite::paint (juce::Graphics& g)
{
    const auto chain = chainToGrain();
    const auto bounds = owner.getLocalBounds();
    const auto above = chain.empty() ? juce::RectangleList<int> (bounds) : areaAboveGrain (chain);
    bool grainShown = ! chain.empty();
    for (auto* c : chain)
        grainShown = grainShown && c->isVisible();

    // Nothing to gain (a splash over everything, the grain hidden or elsewhere): painted as without the image.
    if (! grainShown || above.containsRectangle (bounds) || bounds.isEmpty())
    {
        owner.paintEntireComponent (g, false);
        return;
    }

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::jmax (1, juce::roundToInt ((float) bounds.getWidth() * scale));
    const int height = juce::jmax (1, juce::roundToInt ((float) bounds.getHeight() * scale));
    const float scaleX = (float) width / (float) bounds.getWidth();
    const float scaleY = (float) height / (float) bounds.getHeight();

    // Whether anything is drawn resampled: a scale that is not 1, here or on the way to the grain.
    const bool wereWholeRows = wholeRows;
    wholeRows = scaleX != 1.0f || scaleY != 1.0f;
    for (auto* c : chain)
        wholeRows = wholeRows || (c->isTransformed() && ! c->getTransform().isOnlyTranslation());
    if (wholeRows && ! wereWholeRows)
        validArea.clear(); // parts rendered again in part before would not match now

    // The finished frame in the window's own format when the window's renderer copies such an image (one copy of
    // its rows a tick), else without alpha (JUCE converts it pixel by pixel, faster than it blends one with alpha).
    auto* windowRenderer = dynamic_cast<WindowRenderer*> (&g.getInternalContext());
    const auto composedFormat = windowRenderer != nullptr && windowRenderer->getTargetFormat() == juce::Image::ARGB
                                    ? juce::Image::ARGB
                                    : juce::Image::RGB;
    if (beneath.getWidth() != width || beneath.getHeight() != height)
    {
        // Opaque images (the owner paints its whole area opaque): the renderer's colour arithmetic is the same as
        // on a window's pixels, and the finished frame is copied onto the window rather than blended.
        beneath = juce::Image (juce::Image::RGB, width, height, true);
        composed = {};
        validArea.clear();
    }
    if (composed.getFormat() != composedFormat || composed.getBounds() != beneath.getBounds())
    {
        composed = juce::Image (composedFormat, width, height, true);
        composedFrame = -1;
    }
    beneathScaleX = scaleX;
    beneathScaleY = scaleY;
    renderBeneath (scaleX, scaleY);

    {
        const juce::Graphics::ScopedSaveState state (g);
        for (const auto& r : above)
            g.excludeClipRegion (r);
        g.setColour (juce::Colours::black);
        composeOver (g, chain, scaleX, scaleY);
    }

    // What lies above the grain, painted as usual in its own area.
    for (const auto& r : above)
    {
        const juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (r))
            owner.paintEntireComponent (g, false);
    }
}

void GrainComposite::composeOver (juce::Graphics& g, const std::vector<juce::Component*>& chain, float scaleX,
                                  float scaleY)
{
    if (composed.getFormat() == juce::Image::ARGB)
        composeInto<juce::PixelARGB> (chain, scaleX, scaleY);
    else
        composeInto<juce::PixelRGB> (chain, scaleX, scaleY);

    const auto toOwner = juce::AffineTransform::scale (1.0f / scaleX, 1.0f / scaleY);
    auto* windowRenderer = dynamic_cast<WindowRenderer*> (&g.getInternalContext());
    if (windowRenderer == nullptr || ! windowRenderer->copyOpaqueImage (composed, toOwner))
        g.drawImageTransformed (composed, toOwner, false);
}

template <typename PixelType>
void GrainComposite::composeInto (const std::vector<juce::Component*>& chain, float scaleX, float scaleY)
{
    const bool tick = tickPending;
    tickPending = false;
    const int frame = grain.currentFrame();

    const juce::Image::BitmapData source (beneath, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (composed, juce::Image::BitmapData::readWrite);
    const auto pixelAt = [&target] (int x, int y) { return reinterpret_cast<PixelType*> (target.getPixelPointer (x, y)); };
    const auto beneathAt = [&source] (int x, int y)
    { return *reinterpret_cast<const juce::PixelRGB*> (source.getPixelPointer (x, y)); };
    const auto copyRows = [&] (int top, int bottom)
    {
        for (int y = top; y < bottom; ++y)
        {
            if constexpr (std::is_same_v<PixelType, juce::PixelRGB>)
            {
                std::memcpy (target.getLinePointer (y), source.getLinePointer (y),
                             (size_t) target.width * (size_t) target.pixelStride);
            }
            else
            {
                for (int x = 0; x < target.width; ++x)
                    pixelAt (x, y)->set (beneathAt (x, y));
            }
        }
    };
    const auto blendDots = [&] (const std::vector<Dot>& frameDots, int top, int bottom)
    {
        // The dots are in row order.
        auto dot = std::lower_bound (frameDots.begin(), frameDots.end(), top,
                                     [] (const Dot& d, int row) { return d.y < row; });
        for (; dot != frameDots.end() && dot->y < bottom; ++dot)
            pixelAt (dot->x, dot->y)->blend (dot->colour);
    };

    if (! (tick || dotsTaken[(size_t) frame]))
    {
        // Not a grain tick (the first frame, a change beneath): the grain painted over a copy of the image as over
        // the window, which spares taking the dots of a frame that may never tick.
        copyRows (0, target.height);
        staleRows.clear();
        composedFrame = -1;
        paintGrainOnto (composed, chain, scaleX, scaleY);
    }
    else
    {
        // The image beneath with the frame's dots blended over it, as the grain's fill blends them, kept up to date
        // in place: rows rendered again beneath are copied anew, the last frame's dots put back as they were
        // beneath and the new frame's blended.
        const auto& frameDots = dotsOfCurrentFrame (chain, scaleX, scaleY);
        if (composedFrame < 0 || ! dotsTaken[(size_t) composedFrame])
        {
            copyRows (0, target.height);
            blendDots (frameDots, 0, target.height);
        }
        else
        {
            const auto& shownDots = dots[(size_t) composedFrame];
            for (const auto& r : staleRows)
            {
                copyRows (r.getY(), r.getBottom());
                blendDots (shownDots, r.getY(), r.getBottom());
            }
            if (composedFrame != frame)
            {
                for (const auto& d : shownDots)
                    pixelAt (d.x, d.y)->set (beneathAt (d.x, d.y));
                blendDots (frameDots, 0, target.height);
            }
        }
        staleRows.clear();
        composedFrame = frame;
    }
}

//==============================================================================
namespace
{
    /** The panels fading their textures in (message thread). */
    std::vector<const PanelBackground*>& fadingPanels()
    {
        static std::vector<const PanelBackground*> panels;
        return panels;
    }
}

PanelBackground::PanelBackground()
{
    setInterceptsMouseClicks (false, false);
    setBufferedToImage (true);

    // The textures are decoded once per process, away from the message thread: until both have arrived the panel
    // is drawn without them, and drawn again with them when they have (once, not once per texture).
    if (! takeTextures())
        addLargeImageListener (this);
}

bool PanelBackground::takeTextures()
{
    if (! (largeImageReady (LargeImage::paperTexture) && largeImageReady (LargeImage::dustTexture)))
        return false;
    dustOverlay = getLargeImage (LargeImage::dustTexture);
    paperTexture = getLargeImage (LargeImage::paperTexture);
    return true;
}

void PanelBackground::largeImageArrived (LargeImage)
{
    const auto plain = cachedBackground;
    if (! takeTextures())
        return;
    removeLargeImageListener (this);
    resized();

    // Seen without them already: the textured rendering fades in over the plain one. The fade's frames are drawn
    // from the clock, so the panel is not buffered meanwhile (a buffered image would keep a frame the clock has
    // left behind).
    if (drawnOnce && plain.isValid() && cachedBackground.isValid() && plain.getBounds() == cachedBackground.getBounds()
        && (paperTexture.isValid() || dustOverlay.isValid()))
    {
        plainBackground = plain;
        fadeStartMs = now();
        setBufferedToImage (false);
        auto& panels = fadingPanels();
        if (std::find (panels.begin(), panels.end(), this) == panels.end())
            panels.push_back (this);
        startTimer (textureFadeFrameMs);
    }
    repaint();
}

juce::uint32 PanelBackground::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

bool PanelBackground::isFadingInTextures() const
{
    return plainBackground.isValid() && now() - fadeStartMs < textureFadeMs;
}

float PanelBackground::textureFadeLevel() const
{
    if (! plainBackground.isValid())
        return 1.0f;
    const float f = juce::jlimit (0.0f, 1.0f, (float) (now() - fadeStartMs) / (float) textureFadeMs);
    // Eased at both ends: the change starts and settles softly.
    return f * f * (3.0f - 2.0f * f);
}

bool PanelBackground::anyFadingInTextures()
{
    const auto& panels = fadingPanels();
    return std::any_of (panels.begin(), panels.end(), [] (const PanelBackground* p) { return p->isFadingInTextures(); });
}

void PanelBackground::timerCallback()
{
    if (! isFadingInTextures())
        endTextureFade();
    repaint();
}

void PanelBackground::endTextureFade()
{
    stopTimer();
    plainBackground = {};
    auto& panels = fadingPanels();
    panels.erase (std::remove (panels.begin(), panels.end(), this), panels.end());
    setBufferedToImage (true);
}

PanelBackground::~PanelBackground()
{
    endTextureFade();
    removeLargeImageListener (this);
    dustOverlay = {};
    paperTexture = {};
    cachedBackground = {};
}

void PanelBackground::paint (juce::Graphics& g)
{
    drawnOnce = true;
    if (! cachedBackground.isValid())
        return;

    const float level = textureFadeLevel();
    if (level < 1.0f)
    {
        g.drawImageAt (plainBackground, 0, 0);
        g.setOpacity (level);
    }
    g.drawImageAt (cachedBackground, 0, 0);
}

void PanelBackground::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // A fade's plain rendering is of the old size: a new size shows the textured one at once.
    if (plainBackground.isValid() && plainBackground.getBounds() != getLocalBounds())
        endTextureFade();
    if (w <= 0 || h <= 0)
        return;

    // Where the warm glow sits and how far it reaches, as fractions of the size.
    constexpr float glowX = 0.18f, glowY = 0.76f, glowRadius = 0.4f;
    // Texture strengths over the dark base.
    constexpr float paperOpacity = 0.32f, dustOpacity = 0.20f;
    // The shade along the top reaches a quarter of the height.
    constexpr float topShadeDepth = 0.25f;
    constexpr juce::uint8 topShadeAlpha = 0x66;
    // The vignette is centred low left and starts darkening at 60 % of its radius.
    constexpr float vignetteX = 0.2f, vignetteY = 0.7f, vignetteClearUntil = 0.6f;
    constexpr juce::uint32 vignetteEdge = 0xb2000000;

    const float fw = (float) w, fh = (float) h;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);

    g.fillAll (juce::Colour (0xff12100e));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff24190f), glowX * fw, glowY * fh,
                                             juce::Colour (0x00000000), glowX * fw + glowRadius * fw, glowY * fh,
                                             true));
    g.fillAll();

    const auto drawTexture = [&] (const juce::Image& texture, float opacity)
    {
        if (! texture.isValid())
            return;
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (opacity);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (texture, { 0.0f, 0.0f, fw, fh }, juce::RectanglePlacement::fillDestination);
    };
    drawTexture (paperTexture, paperOpacity);
    drawTexture (dustOverlay, dustOpacity);

    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (topShadeAlpha), 0.5f * fw, 0.0f,
                                             juce::Colours::transparentBlack, 0.5f * fw, topShadeDepth * fh, false));
    g.fillAll();

    juce::ColourGradient vignette (juce::Colours::transparentBlack, vignetteX * fw, vignetteY * fh,
                                   juce::Colour (vignetteEdge), fw, 0.0f, true);
    vignette.addColour (vignetteClearUntil, juce::Colours::transparentBlack);
    g.setGradientFill (vignette);
    g.fillAll();

    cachedBackground = image;
}
