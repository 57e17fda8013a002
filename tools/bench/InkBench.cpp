// kelvo-ink-bench: what hand-drawn strokes cost: rendering a stroke once, and drawing a cached one.
//
//   kelvo-ink-bench [--width W] [--height H] [--reps N]
//
// Renders lines, dashed lines and arcs of typical sizes N times each (default 200) and prints the time per
// render and the image size; then draws cached strokes, a box and a rule into a W x H canvas (default 1200 x 800,
// about an editor) and prints the time per draw. Times are wall-clock microseconds on the message thread.

#include "ui/toolkit/InkStrokes.h"
#include <chrono>
#include <cstdio>

namespace
{
    double argument (int argc, char** argv, const char* name, double fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == name)
                return juce::String (argv[i + 1]).getDoubleValue();
        return fallback;
    }

    template <typename Work>
    double microsecondsEach (int reps, Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            work (i);
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / reps;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int width = juce::jmax (64, (int) argument (argc, argv, "--width", 1200.0));
    const int height = juce::jmax (64, (int) argument (argc, argv, "--height", 800.0));
    const int reps = juce::jmax (1, (int) argument (argc, argv, "--reps", 200.0));

    InkStyle usual;
    InkStyle dashed;
    dashed.dashed = true;
    InkStyle rough;
    rough.roughness = 3.0f;

    std::printf ("render (no cache)                   us each   image px\n");
    struct Line { const char* name; float length; const InkStyle* style; };
    for (const auto& line : { Line { "line 60", 60.0f, &usual }, Line { "line 200", 200.0f, &usual },
                              Line { "line 600", 600.0f, &usual }, Line { "line 200 roughness 3", 200.0f, &rough },
                              Line { "dashed line 200", 200.0f, &dashed } })
    {
        const double us = microsecondsEach (reps, [&] (int i)
        {
            renderInkLineImage (line.length, { 1, 0 }, { 0, 1 }, i, *line.style);
        });
        const auto image = renderInkLineImage (line.length, { 1, 0 }, { 0, 1 }, 1, *line.style).image;
        std::printf ("  %-32s %9.1f   %d x %d\n", line.name, us, image.getWidth(), image.getHeight());
    }
    {
        const float pi = juce::MathConstants<float>::pi;
        const double us = microsecondsEach (reps, [&] (int i) { renderInkArcImage (40.0f, 0.0f, 2.0f * pi, 80.0f * pi, i, usual); });
        const auto image = renderInkArcImage (40.0f, 0.0f, 2.0f * pi, 80.0f * pi, 1, usual).image;
        std::printf ("  %-32s %9.1f   %d x %d\n", "arc radius 40, full turn", us, image.getWidth(), image.getHeight());
    }

    juce::Image canvas (juce::Image::ARGB, width, height, true);
    juce::Graphics g (canvas);
    g.setColour (juce::Colour (0x21e3cfa9));

    // Warm the caches: the draws below are all hits.
    drawInkLine (g, { 40, 40 }, { 240, 40 }, 5, usual);
    drawInkBox (g, { 40, 80, 150, 60 }, 9, usual, 8.0f);

    std::printf ("draw into %d x %d                   us each\n", width, height);
    std::printf ("  %-32s %9.1f\n", "cached line 200",
                 microsecondsEach (reps * 10, [&] (int) { drawInkLine (g, { 40, 40 }, { 240, 40 }, 5, usual); }));
    std::printf ("  %-32s %9.1f\n", "cached rounded box 150 x 60",
                 microsecondsEach (reps * 10, [&] (int) { drawInkBox (g, { 40, 80, 150, 60 }, 9, usual, 8.0f); }));
    std::printf ("  %-32s %9.1f\n", "rule 300",
                 microsecondsEach (reps, [&] (int) { drawInkRule (g, { 40, 200, 300, 20 }, 31); }));
    std::printf ("cache entries: %d lines, %d arcs\n", inkLineCacheSize(), inkArcCacheSize());
    return 0;
}
