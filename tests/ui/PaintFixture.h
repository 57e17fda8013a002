#pragma once

// Small fixtures for painting tests: an editor over a bare processor to hang components under, solid components,
// and pixel helpers over ARGB images (colours read back unpremultiplied).

#include "processor/ParameterHost.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace paintfixture
{
    /** The least processor an editor can be made for: the real parameter layout and nothing else. */
    using StubProcessor = ParameterHost;

    class StubEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit StubEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    /** A component that fills itself with one colour and counts its visibility changes. */
    class Solid : public juce::Component
    {
    public:
        explicit Solid (juce::Colour c) : colour (c) {}
        void paint (juce::Graphics& g) override { g.fillAll (colour); }
        void visibilityChanged() override { ++visibilityChanges; }

        juce::Colour colour;
        int visibilityChanges = 0;
    };

    /** A transparent ARGB canvas. */
    inline juce::Image canvas (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

    /** Paints into a fresh transparent canvas of the given size. */
    inline juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& paint)
    {
        auto image = canvas (w, h);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    inline int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

    /** Whether two images of one size hold the same pixels. */
    inline bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    /** Pixels whose alpha is above the threshold. */
    inline int countInked (const juce::Image& image, int threshold = 0)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += alphaAt (image, x, y) > threshold ? 1 : 0;
        return n;
    }

    /** The smallest rectangle holding every pixel whose alpha is above the threshold (empty when none). */
    inline juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold = 0)
    {
        int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (alphaAt (image, x, y) > threshold)
                {
                    x0 = std::min (x0, x); y0 = std::min (y0, y);
                    x1 = std::max (x1, x); y1 = std::max (y1, y);
                }
        return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }

    /** The most opaque pixel in the area (the first one found on a tie). */
    inline juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area)
    {
        area = area.getIntersection (image.getBounds());
        juce::Colour best (0x00000000);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    }

    /** The largest value of one channel (0 red, 1 green, 2 blue) in the area: for opaque images. */
    inline int brightest (const juce::Image& image, juce::Rectangle<int> area, int channel = 0)
    {
        area = area.getIntersection (image.getBounds());
        int best = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                best = std::max (best, (int) (channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : c.getBlue()));
            }
        return best;
    }

    /** How many pixels of two images of one size differ in any channel (-1 when their sizes differ). */
    inline int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return -1;
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    }

    /** Largest difference of the red, green and blue channels. */
    inline int rgbDistance (juce::Colour a, juce::Colour b)
    {
        return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()) });
    }
}
