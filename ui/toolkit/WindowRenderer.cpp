#include "ui/toolkit/WindowRenderer.h"

#include <cmath>
#include <cstring>

namespace
{
    /** How far from a pure translation a transform may be and still be drawn without resampling: JUCE's own
        tolerance for that choice, so that a copy happens exactly where JUCE would blit the image. */
    constexpr float translationTolerance = 0.002f;
}

juce::Image::PixelFormat WindowRenderer::getTargetFormat() const
{
    return stack->image.getFormat();
}

bool WindowRenderer::copyOpaqueImage (const juce::Image& image, const juce::AffineTransform& transform)
{
#if JUCE_MAJOR_VERSION == 7
    using RectangleListClip =
        juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>::RectangleListRegion;

    auto& state = *stack;
    if (image.isNull() || state.clip == nullptr || ! state.fillType.isColour() || state.fillType.colour.getAlpha() != 255
        || image.getFormat() != state.image.getFormat())
        return false;

    // As the renderer decides: a transform within its tolerance of a translation, at a whole pixel (or any
    // offset at the lowest quality, rounded), is drawn as a blit.
    const auto t = state.transform.getTransformWith (transform);
    if (std::abs (t.mat01) >= translationTolerance || std::abs (t.mat10) >= translationTolerance
        || std::abs (t.mat00 - 1.0f) >= translationTolerance || std::abs (t.mat11 - 1.0f) >= translationTolerance)
        return false;
    int tx = (int) (t.getTranslationX() * 256.0f);
    int ty = (int) (t.getTranslationY() * 256.0f);
    if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
        return false;
    tx = (tx + 128) >> 8;
    ty = (ty + 128) >> 8;

    const auto* region = dynamic_cast<const RectangleListClip*> (state.clip.get());
    if (region == nullptr)
        return false;

    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (state.image, juce::Image::BitmapData::readWrite);
    if (source.pixelStride != 4 || target.pixelStride != 4)
        return false;

    const auto area = juce::Rectangle<int> (tx, ty, image.getWidth(), image.getHeight()).getIntersection (
        state.image.getBounds());
    for (const auto& clipped : region->clip)
    {
        const auto r = clipped.getIntersection (area);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memcpy (target.getPixelPointer (r.getX(), y), source.getPixelPointer (r.getX() - tx, y - ty),
                         (size_t) r.getWidth() * 4);
    }
    return true;
#else
    // Another JUCE keeps its renderer's state differently: drawn as usual.
    juce::ignoreUnused (image, transform);
    return false;
#endif
}

std::unique_ptr<juce::LowLevelGraphicsContext> WindowLookAndFeel::createGraphicsContext (
    const juce::Image& imageToRenderOn, juce::Point<int> origin, const juce::RectangleList<int>& initialClip)
{
    ++windowPaints;
    for (const auto& r : initialClip)
        paintedPixels += (juce::int64) r.getWidth() * r.getHeight();
    return std::make_unique<WindowRenderer> (imageToRenderOn, origin, initialClip);
}
