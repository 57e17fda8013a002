#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The software renderer of the window the editor is shown in: JUCE's own, with one addition for the film grain's
    kept frame, which is drawn over the whole window on every grain tick. JUCE blends an image into the window pixel
    by pixel, converting its format on the way; copyOpaqueImage copies the rows of an opaque image that is in the
    window's own format, which gives the same pixels at a fraction of the cost. Message thread only. */
class WindowRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    /** The format of the pixels this renderer draws on (an image to be copied must be in it). */
    juce::Image::PixelFormat getTargetFormat() const;

    /** Draws the image as drawImageTransformed (image, transform) draws it at full opacity, by copying its rows, when
        that draw would land it on whole pixels without resampling, the clip is a list of rectangles, the opacity is
        full and the image is in the target's format with 4 bytes a pixel; every pixel of the image must be opaque.
        Otherwise it draws nothing and returns false, and the caller draws the image as usual. */
    bool copyOpaqueImage (const juce::Image& image, const juce::AffineTransform& transform);
};

/** The look the standalone gives its main window: JUCE's default look, drawing the window through a
    WindowRenderer. Only the standalone sets it: in a host the editor draws through JUCE's own renderer, which
    converts the grain's kept frame into the window pixel by pixel. */
class WindowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                          juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& initialClip) override;

    /** What the window has painted through this look so far: paints, and the pixels they covered (for
        benchmarks: an idle window should repaint only what changes). */
    juce::int64 windowPaints = 0, paintedPixels = 0;
};
