// kelvo-backdrop-bench: the cost of the editor's paper-under-glass surfaces.
//
//   kelvo-backdrop-bench [--repeats N]
//
// Times (median of N runs, default 9) the texture decoding, the panel background's render per size, the blur
// and frosted backdrop of an overlay card and of a tooltip, an icon draw with and without its cache, and one
// film-grain frame over the whole editor; prints the memory the textures hold.

#include "processor/ParameterHost.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/EmbeddedResources.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
    // Scans for the name followed by a value, so a name given as the last argument is ignored and
    // the fallback returned; a value that is not a number reads as 0, which main then raises to 1.
    int argument (int argc, char** argv, const char* name, int fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == name)
                return juce::String (argv[i + 1]).getIntValue();
        return fallback;
    }

    // Times each run of the work on the steady clock, sorts the times and takes the one at index
    // size / 2: for four runs of 1, 2, 3 and 9 ms it returns 3, the upper middle. It needs at
    // least one run, which main's clamp of repeats ensures.
    double medianMs (int repeats, const std::function<void()>& work)
    {
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            work();
            times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    // Counts four bytes per pixel: a 1024 x 1024 image gives 4.0 MB, and an invalid image counts
    // nothing.
    double megabytes (const juce::Image& image)
    {
        return image.isValid() ? (double) image.getWidth() * image.getHeight() * 4.0 / (1024.0 * 1024.0) : 0.0;
    }

    // An editor with nothing of its own; the measured scene is added to it below.
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
    };
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int repeats = std::max (1, argument (argc, argv, "--repeats", 9));

    std::printf ("kelvo-backdrop-bench: median of %d runs\n\n", repeats);

    int paperSize = 0, dustSize = 0;
    // Each lookup writes the resource's byte count into the size passed by reference.
    const char* paper = findEmbeddedResource ("papertexture_jpg", paperSize);
    const char* dust = findEmbeddedResource ("dustoverlay_jpg", dustSize);
    juce::Image paperImage, dustImage;
    // Every run decodes afresh and assigns the image, so the images left after timing are the last
    // run's, and those are what the memory line below reports.
    std::printf ("%-52s %9.2f ms\n", "paper texture decode + luma alpha",
                 medianMs (repeats, [&] { paperImage = loadLumaAlphaImage (paper, paperSize, 3.5f); }));
    std::printf ("%-52s %9.2f ms\n", "dust texture decode + luma alpha",
                 medianMs (repeats, [&] { dustImage = loadLumaAlphaImage (dust, dustSize, 2.0f); }));
    std::printf ("%-52s %9.1f MB (%d x %d and %d x %d)\n", "texture memory of one panel background",
                 megabytes (paperImage) + megabytes (dustImage), paperImage.getWidth(), paperImage.getHeight(),
                 dustImage.getWidth(), dustImage.getHeight());

    PanelBackground panel;
    // The design size and 0.8 and 1.6 times it: 1134 x 0.8 = 907.2 gives 907 and 680 x 0.8 = 544;
    // 1134 x 1.6 = 1814.4 gives 1814 and 680 x 1.6 = 1088.
    for (const auto& size : { juce::Point<int> (907, 544), juce::Point<int> (1134, 680), juce::Point<int> (1814, 1088) })
    {
        int toggle = 0;
        // For the design size the widths go 1134, 1135, 1134 and so on, each differing from the
        // one before, so each run times setSize on a new size.
        const auto ms = medianMs (repeats, [&]
        {
            // Alternate by one pixel so that every run renders.
            panel.setSize (size.x + (toggle++ & 1), size.y);
        });
        std::printf ("%-52s %9.2f ms\n", ("panel background render " + juce::String (size.x) + " x " + juce::String (size.y)).toRawUTF8(), ms);
    }

    // An editor-sized scene: the content paints a gradient; a card and a tooltip sit over it.
    ParameterHost processor; // the least processor an editor can be made for
    Editor editor (processor);
    editor.setSize (1134, 680);
    struct Content : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::darkorange, 0, 0, juce::Colours::navy, 1134, 680, false));
            g.fillAll();
        }
    } content;
    content.setBounds (0, 0, 1134, 680);
    editor.addAndMakeVisible (content);
    juce::Component card, tip;
    // The card is centred: (1134 - 900) / 2 = 117 and (680 - 560) / 2 = 60.
    card.setBounds (117, 60, 900, 560);
    tip.setBounds (400, 300, 260, 60);
    content.addAndMakeVisible (card);
    content.addAndMakeVisible (tip);

    // Holds the last snapshot taken, which the blur line then times, so the blur must come after
    // the snapshot line.
    juce::Image snapshot;
    std::printf ("%-52s %9.2f ms\n", "snapshot behind a 900 x 560 card",
                 medianMs (repeats, [&] { snapshot = snapshotBehind (&card); }));
    std::printf ("%-52s %9.2f ms\n", "blur of a 900 x 560 snapshot", medianMs (repeats, [&] { blurImage (snapshot); }));
    std::printf ("%-52s %9.2f ms\n", "frosted backdrop of a 900 x 560 card (all steps)",
                 medianMs (repeats, [&] { drawFrostedBackdrop (&card, 0.62f, 1); }));
    // Snapshot and blur run together in each run, unlike the card's figures, which time them
    // apart.
    std::printf ("%-52s %9.2f ms\n", "snapshot + blur behind a 260 x 60 tooltip",
                 medianMs (repeats, [&] { blurImage (snapshotBehind (&tip)); }));

    juce::Image target (juce::Image::ARGB, 64, 64, true);
    // Rises with each run (10, 11, 12 and so on), so every draw asks for a size not drawn before.
    // Size 10, drawn by this benchmark's first run, is what the next benchmark treats as cached.
    int size = 10;
    std::printf ("%-52s %9.3f ms\n", "icon draw, new size (resize from the base icon)", medianMs (repeats, [&]
    {
        juce::Graphics g (target);
        drawIcon (g, iconNext, { 0.0f, 0.0f, 64.0f, 64.0f }, size++, juce::Colours::white, 0.0f);
    }));
    std::printf ("%-52s %9.3f ms\n", "icon draw, cached size", medianMs (repeats, [&]
    {
        juce::Graphics g (target);
        drawIcon (g, iconNext, { 0.0f, 0.0f, 64.0f, 64.0f }, 10, juce::Colours::white, 0.0f);
    }));

    // Masks drawn on an editor-sized canvas: the cost should be the image's own area, not the canvas'.
    juce::Image canvas (juce::Image::ARGB, 1134, 680, true);
    std::printf ("%-52s %9.3f ms\n", "icon draw, cached size, on a 1134 x 680 canvas", medianMs (repeats, [&]
    {
        juce::Graphics g (canvas);
        drawIcon (g, iconNext, { 500.0f, 300.0f, 24.0f, 24.0f }, 12, juce::Colours::white, 0.0f);
    }));
    std::printf ("%-52s %9.3f ms\n", "underline drawn as a part on a 1134 x 680 canvas", medianMs (repeats, [&]
    {
        juce::Graphics g (canvas);
        drawUiImagePart (g, uiA5UnderlineIdle, 500.0f, 60.0f, 300.0f, juce::Colours::white, UiImagePart::whole);
    }));
    std::printf ("%-52s %9.3f ms\n", "fill-slider frame drawn whole on a 1134 x 680 canvas", medianMs (repeats, [&]
    {
        juce::Graphics g (canvas);
        drawUiImage (g, uiA6Box, { 500.0f, 300.0f }, 252.0f / 432.0f, 36.0f / 72.0f, juce::Colours::white);
    }));

    FilmGrainOverlay grain;
    // Sized before buildFrames runs, so the frames are timed at this size.
    grain.setSize (1134, 680);
    std::printf ("%-52s %9.2f ms\n", "film grain: build the eight frames", medianMs (repeats, [&] { grain.buildFrames(); }));
    juce::Image screen (juce::Image::ARGB, 1134, 680, true);
    // Each run paints and then runs the grain's timer step, so both count in the figure and the
    // next run paints after that step.
    std::printf ("%-52s %9.2f ms\n", "film grain: paint one frame over 1134 x 680", medianMs (repeats, [&]
    {
        juce::Graphics g (screen);
        grain.paint (g);
        grain.timerCallback();
    }));
    return 0;
}
