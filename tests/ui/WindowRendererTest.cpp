// The window's renderer: an opaque image in the window's format, drawn where JUCE would blit it, is copied row by
// row with exactly the pixels JUCE's drawing gives, within every rectangle of the clip; every other draw is left
// to JUCE (nothing drawn, false returned).
#include "ui/toolkit/WindowRenderer.h"

#include "PaintFixture.h"

#include <gtest/gtest.h>
#include <functional>

namespace
{
    constexpr int targetWidth = 64, targetHeight = 48;

    /** A target with something on it already, so that a draw that leaves a pixel alone shows. */
    juce::Image patternedTarget()
    {
        juce::Image image (juce::Image::ARGB, targetWidth, targetHeight, true);
        for (int y = 0; y < targetHeight; ++y)
            for (int x = 0; x < targetWidth; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 5), 90, (juce::uint8) (128 + x)));
        return image;
    }

    /** An opaque picture in the given format. */
    juce::Image picture (juce::Image::PixelFormat format, int w, int h)
    {
        juce::Image image (format, w, h, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (200 - 3 * x), (juce::uint8) (7 * y), (juce::uint8) (x * y), (juce::uint8) 255));
        return image;
    }

    struct DrawCase
    {
        const char* what;
        juce::RectangleList<int> clip;                 // the window's repaint area
        std::function<void (juce::Graphics&)> prepare; // origin, transforms, clipping, opacity
        juce::AffineTransform transform;               // of the draw itself
        juce::Image::PixelFormat format;
        bool copied;                                   // what copyOpaqueImage answers
    };

    /** The target after the setup and the draw, through the window's renderer or through JUCE's. */
    juce::Image draw (const DrawCase& s, const juce::Image& image, bool throughCopy, bool& copied)
    {
        auto target = patternedTarget();
        WindowRenderer renderer (target, {}, s.clip);
        juce::Graphics g (renderer);
        s.prepare (g);
        copied = throughCopy && renderer.copyOpaqueImage (image, s.transform);
        if (! copied)
            g.drawImageTransformed (image, s.transform, false);
        return target;
    }
}

TEST (WindowRenderer, CopiesWhereJuceWouldBlitAndLeavesEverythingElseToIt)
{
    const juce::RectangleList<int> whole (juce::Rectangle<int> (0, 0, targetWidth, targetHeight));
    juce::RectangleList<int> twoParts;
    twoParts.add ({ 3, 2, 20, 11 });
    twoParts.add ({ 30, 25, 40, 40 }); // reaches past the target
    const auto nothing = [] (juce::Graphics&) {};

    const DrawCase setups[] {
        { "at the origin", whole, nothing, {}, juce::Image::ARGB, true },
        { "moved by whole pixels, partly outside", whole, nothing, juce::AffineTransform::translation (-5.0f, 9.0f), juce::Image::ARGB, true },
        { "within a clip of two rectangles", twoParts, nothing, juce::AffineTransform::translation (4.0f, 3.0f), juce::Image::ARGB, true },
        { "under an origin and a reduced clip", whole, [] (juce::Graphics& g) { g.setOrigin ({ 6, 5 }); g.reduceClipRegion (2, 2, 30, 20); }, {}, juce::Image::ARGB, true },
        { "scaled back to its own size", whole, [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (2.0f)); }, juce::AffineTransform::scale (0.5f), juce::Image::ARGB, true },
        { "moved by a thirty-second of a pixel", whole, nothing, juce::AffineTransform::translation (0.03f, 0.0f), juce::Image::ARGB, true },
        { "moved by half a pixel", whole, nothing, juce::AffineTransform::translation (0.5f, 0.0f), juce::Image::ARGB, false },
        { "scaled", whole, nothing, juce::AffineTransform::scale (1.5f), juce::Image::ARGB, false },
        { "rotated", whole, nothing, juce::AffineTransform::rotation (0.1f), juce::Image::ARGB, false },
        { "at half opacity", whole, [] (juce::Graphics& g) { g.setOpacity (0.5f); }, {}, juce::Image::ARGB, false },
        { "clipped to a path", whole, [] (juce::Graphics& g) { juce::Path p; p.addEllipse (4.0f, 4.0f, 30.0f, 20.0f); g.reduceClipRegion (p); }, {}, juce::Image::ARGB, false },
        { "in another format", whole, nothing, {}, juce::Image::RGB, false },
    };

    for (const auto& s : setups)
    {
        SCOPED_TRACE (s.what);
        const auto image = picture (s.format, 40, 30);
        bool copied = false, unused = false;
        const auto throughCopy = draw (s, image, true, copied);
        const auto throughJuce = draw (s, image, false, unused);
        EXPECT_EQ (copied, s.copied);
        EXPECT_EQ (paintfixture::differingPixels (throughCopy, throughJuce), 0);
        if (s.copied)
        {
            EXPECT_GT (paintfixture::differingPixels (throughCopy, patternedTarget()), 0); // something was drawn
        }
    }
}

TEST (WindowRenderer, TheWindowsLookDrawsThroughIt)
{
    juce::Image target (juce::Image::ARGB, 8, 8, true);
    WindowLookAndFeel look;
    const auto context = look.createGraphicsContext (target, {}, juce::RectangleList<int> (target.getBounds()));
    auto* renderer = dynamic_cast<WindowRenderer*> (context.get());
    ASSERT_NE (renderer, nullptr);
    EXPECT_EQ (renderer->getTargetFormat(), juce::Image::ARGB);
}
