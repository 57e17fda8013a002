#include "ui/toolkit/Backdrops.h"

#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <map>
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
    /** Brightness-to-alpha gain of the paper texture (dim paper, so a strong gain). */
    constexpr float paperLumaFactor = 3.5f;
    /** Brightness-to-alpha gain of the dust texture. */
    constexpr float dustLumaFactor = 2.0f;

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

    /** Alpha byte of a 0..1 level: rounded, 0 at or below 0, 255 at or above 1. */
    juce::uint8 alphaByte (float level)
    {
        if (level <= 0.0f)
            return 0;
        if (level >= 1.0f)
            return 255;
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * 255.0f));
    }

    /** The embedded image of that name, decoded; null when it is missing or does not decode. */
    juce::Image decodeEmbeddedImage (const char* name)
    {
        int size = 0;
        const char* data = findEmbeddedResource (name, size);
        if (data == nullptr || size <= 0)
            return {};
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    /** The paper texture shown through every frosted backdrop and the panel, made once. */
    const juce::Image& frostedPaperTexture()
    {
        static const juce::Image texture = []
        {
            int size = 0;
            const char* data = findEmbeddedResource ("papertexture_jpg", size);
            return loadLumaAlphaImage (data, size, paperLumaFactor);
        }();
        return texture;
    }

    /** The panel's dust, made once: decoding the two large textures took most of a second per editor, and a
        host that opens and closes the editor would pay it every time. Images share their pixels and nothing
        draws into these, so every panel can hold the same ones. */
    const juce::Image& panelDustTexture()
    {
        static const juce::Image texture = []
        {
            int size = 0;
            const char* data = findEmbeddedResource ("dustoverlay_jpg", size);
            return loadLumaAlphaImage (data, size, dustLumaFactor);
        }();
        return texture;
    }

    /** The three base icons (previous, next, close) with their alpha stretched, made once together. */
    const std::array<juce::Image, 3>& baseIcons()
    {
        static const std::array<juce::Image, 3> icons = []
        {
            std::array<juce::Image, 3> result;
            const char* names[] = { "iconprev_png", "iconnext_png", "iconclose_png" };
            for (size_t i = 0; i < result.size(); ++i)
            {
                auto decoded = decodeEmbeddedImage (names[i]);
                if (decoded.isValid())
                    result[i] = prepareIconImage (decoded);
            }
            return result;
        }();
        return icons;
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
    auto half = image.rescaled (halfWidth, halfHeight, juce::Graphics::highResamplingQuality);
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

    auto result = half.rescaled (image.getWidth(), image.getHeight(), juce::Graphics::highResamplingQuality);
    return result;
}

juce::Image drawFrostedBackdrop (juce::Component* component, float tintAlpha, int seed)
{
    auto image = blurImage (snapshotBehind (component));
    if (! image.isValid())
        return {};

    juce::Graphics g (image);
    g.fillAll (juce::Colour (frostTintRgb).withAlpha (alphaByte (tintAlpha)));

    const auto& paper = frostedPaperTexture();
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
    return prepareIconImage (baseIcon.rescaled (cachedWidth, cachedHeight, juce::Graphics::highResamplingQuality));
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
        const auto& icons = baseIcons();
        const juce::Image base = kind >= 0 && kind < (int) icons.size() ? icons[(size_t) kind] : juce::Image();
        found = cache.emplace (key, iconAtSize (base, size)).first;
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
    const auto& frame = frames[(size_t) currentFrame()];
    if (! frame.isValid())
        return;

    g.setTiledImageFill (frame, 0, 0, 1.0f);
    g.fillAll();
}

void FilmGrainOverlay::timerCallback()
{
    frameIndex += 1;
    repaint();
}

//==============================================================================
PanelBackground::PanelBackground()
{
    setInterceptsMouseClicks (false, false);
    setBufferedToImage (true);

    dustOverlay = panelDustTexture();
    paperTexture = frostedPaperTexture();
}

PanelBackground::~PanelBackground()
{
    dustOverlay = {};
    paperTexture = {};
    cachedBackground = {};
}

void PanelBackground::paint (juce::Graphics& g)
{
    if (cachedBackground.isValid())
        g.drawImageAt (cachedBackground, 0, 0);
}

void PanelBackground::resized()
{
    const int w = getWidth();
    const int h = getHeight();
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
