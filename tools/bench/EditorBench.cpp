// kelvo-editor-bench: how soon the editor shows its first frame and what it costs while it idles.
//
//   kelvo-editor-bench [--editors N] [--ticks N] [--idle-seconds S] [--no-idle] [--splash]
//
// Over a real processor (the library the instrument finds, loaded to its end first), at the design size (1134 x 680)
// and at 1.6x (1814 x 1088), offscreen:
//   - first frame: from constructing the editor to its first painted frame, for the first editor of the process and
//     the median of the later ones; "settled" adds the wait for pictures decoded in the background and the frame
//     painted with them; with --splash the first editor is a new user's, with the intro splash, and its figures are
//     the splash's first frame and the first frame that shows the splash's picture (a first start happens once per
//     process: the pictures are decoded once);
//   - door window: from a door's click to the first frame that shows its card, first and later openings (offscreen,
//     and unless --no-idle also in a real window);
//   - frame costs: one film-grain tick on the face (the tick and the window it dirties painted again), and one
//     whole-window repaint with a door window and with the drawer open (the grain stands still under overlays);
// then in a real window drawn as the standalone's window draws (needs a display: run under xvfb-run), the message
// thread's CPU over S seconds idle (default 30) on the face, with a door window open and with the drawer open, as a
// share of one core.
//
// The editor sits inside a parent component as a host or the standalone window holds it, so that it is painted the
// way a window paints it.

#include "processor/KelvoProcessor.h"
#include "processor/Settings.h"
#include "ui/editor/IntroSplash.h"
#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/WindowRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    int argument (int argc, char** argv, const char* name, int fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == name)
                return juce::String (argv[i + 1]).getIntValue();
        return fallback;
    }

    bool flag (int argc, char** argv, const char* name)
    {
        for (int i = 1; i < argc; ++i)
            if (juce::String (argv[i]) == name)
                return true;
        return false;
    }

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    double threadCpuSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
    }

    /** Runs the message loop for the time given. */
    void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** The window a host or the standalone puts the editor in: the editor is its child, as on screen. */
    struct Holder : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    /** One editor in its holder at a width (the height follows the design's aspect ratio). */
    struct Window
    {
        Window (KelvoProcessor& processor, int width)
        {
            editor = std::make_unique<KelvoEditor> (processor);
            holder.addAndMakeVisible (*editor);
            const int height = juce::roundToInt (width * (double) KelvoEditor::designHeight / KelvoEditor::designWidth);
            editor->setSize (width, height);
            holder.setSize (width, height);
        }

        ~Window()
        {
            holder.removeFromDesktop();
            holder.setLookAndFeel (nullptr);
            editor.reset();
        }

        /** Puts the window on the (virtual) screen, drawn as the standalone's window draws. */
        void showOnScreen()
        {
            holder.setLookAndFeel (&windowLook);
            holder.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            holder.setVisible (true);
        }

        /** Paints the whole window as a window repaint does. */
        void paintAll()
        {
            juce::Image image (juce::Image::RGB, holder.getWidth(), holder.getHeight(), false);
            juce::Graphics g (image);
            holder.paintEntireComponent (g, true);
        }

        WindowLookAndFeel windowLook; // the standalone window's, given to the holder when it goes on screen
        Holder holder;
        std::unique_ptr<KelvoEditor> editor;
    };

    struct FirstFrame
    {
        double firstMs = 0, firstSettledMs = 0, laterMs = 0, laterSettledMs = 0;
    };

    /** Constructs an editor, paints its first frame, then waits for its background pictures and paints again. */
    std::pair<double, double> openOnce (KelvoProcessor& processor, int width)
    {
        const auto start = Clock::now();
        Window window (processor, width);
        window.paintAll();
        const double first = msSince (start);
        waitForBackgroundImages();
        pump (1); // the pictures' arrival is delivered on the message thread
        window.paintAll();
        return { first, msSince (start) };
    }

    /** A new user's first editor: the splash's first frame, and the first frame painted with the splash's picture
        at hand (the frame that starts its course), each from constructing the editor. The window is painted again
        only when the picture has arrived, as a window repaints only what asks for it. */
    std::pair<double, double> openFirstStart (KelvoProcessor& processor, int width)
    {
        const auto start = Clock::now();
        Window window (processor, width);
        window.paintAll();
        const double first = msSince (start);
        auto* splash = dynamic_cast<IntroSplash*> (window.editor->splash.get());
        if (splash == nullptr)
            return { first, -1.0 };
        while (! largeImageReady (LargeImage::introPicture) && msSince (start) < 20000.0)
            pump (1);
        window.paintAll();
        return { first, splash->hasStarted() ? msSince (start) : -1.0 };
    }

    FirstFrame measureFirstFrames (KelvoProcessor& processor, int width, int editors, bool firstOfProcess)
    {
        FirstFrame result;
        std::vector<double> later, laterSettled;
        for (int i = 0; i < editors; ++i)
        {
            const auto [first, settled] = openOnce (processor, width);
            if (i == 0 && firstOfProcess)
            {
                result.firstMs = first;
                result.firstSettledMs = settled;
            }
            else
            {
                later.push_back (first);
                laterSettled.push_back (settled);
            }
        }
        result.laterMs = median (later);
        result.laterSettledMs = median (laterSettled);
        return result;
    }

    enum class State { face, door, drawer };

    const char* nameOf (State s)
    {
        return s == State::face ? "face" : s == State::door ? "door window open" : "drawer open";
    }

    void enter (KelvoEditor& editor, State state)
    {
        if (state == State::door)
            editor.face.openDoor (1);
        else if (state == State::drawer)
            editor.face.toggleDrawer();
    }

    /** Median cost of one frame in the state: a grain tick on the face, a whole-window repaint otherwise. */
    double frameCostMs (KelvoProcessor& processor, int width, State state, int ticks)
    {
        Window window (processor, width);
        waitForBackgroundImages();
        pump (1);
        enter (*window.editor, state);
        // Let every fade and reveal run to its end before timing.
        window.editor->face.getRevealDriver().finish();
        pump (1500);
        window.paintAll();

        std::vector<double> times;
        for (int i = 0; i < ticks; ++i)
        {
            const auto start = Clock::now();
            if (state == State::face)
                window.editor->filmGrain.timerCallback();
            else
                window.editor->repaint();
            window.paintAll();
            times.push_back (msSince (start));
        }
        return median (times);
    }

    struct DoorOpening
    {
        double firstMs = 0, laterMs = 0, slowestMs = 0;
    };

    /** From a door's click to the first frame that shows its card, as a window shows it: the window opens, its
        animation's first tick gives the card its first alpha, and the whole window is painted (offscreen), or, in a
        real window drawn as the standalone's window draws (onScreen), the window's first paint after that alpha has
        ended. In a fresh editor whose face has settled, each of the three doors opened for the first time (their
        median and the slowest), then opened again (the median of the later openings); the door is closed to its end
        between openings. */
    DoorOpening doorOpeningMs (KelvoProcessor& processor, int width, int rounds, bool onScreen)
    {
        Window window (processor, width);
        if (onScreen)
            window.showOnScreen();
        waitForBackgroundImages();
        pump (1);
        auto& face = window.editor->face;
        face.getRevealDriver().finish();
        pump (1500);
        if (! onScreen)
            window.paintAll();

        std::vector<double> first, later;
        for (int round = 0; round < rounds; ++round)
        {
            for (int door = 0; door < 3; ++door)
            {
                auto* doorWindow = face.windowForDoor (door);
                const auto start = Clock::now();
                face.openDoor (door);
                while (doorWindow->getPanel().getAlpha() <= 0.0f && msSince (start) < 5000.0)
                    pump (1);
                if (onScreen)
                {
                    // A window paints within the handling of one message: once the count has moved, the frame is out.
                    const auto paints = window.windowLook.windowPaints;
                    while (window.windowLook.windowPaints == paints && msSince (start) < 5000.0)
                        pump (1);
                }
                else
                {
                    window.paintAll();
                }
                (round == 0 ? first : later).push_back (msSince (start));

                face.closeDoor();
                const auto closing = Clock::now();
                while (doorWindow->isVisible() && msSince (closing) < 5000.0)
                    pump (5);
                if (onScreen)
                    pump (200); // the closed face painted on screen before the next click
                else
                    window.paintAll();
            }
        }
        return { median (first), median (later), *std::max_element (first.begin(), first.end()) };
    }

    /** The window's paints and the pixels they covered, per second, over the last idle time measured. */
    double lastPaintsPerSecond = 0.0, lastPixelsPerSecond = 0.0;

    /** The message thread's CPU over the idle time in a real window, in percent of one core; the window's paints
        and pixels per second in lastPaintsPerSecond and lastPixelsPerSecond. */
    double idleCpuPercent (KelvoProcessor& processor, int width, State state, int seconds)
    {
        Window window (processor, width);
        window.showOnScreen();
        waitForBackgroundImages();
        enter (*window.editor, state);
        pump (3000); // first paints, fades and the reveal end before the measured time

        const double cpuStart = threadCpuSeconds();
        const auto wallStart = Clock::now();
        const auto paintsStart = window.windowLook.windowPaints;
        const auto pixelsStart = window.windowLook.paintedPixels;
        pump (seconds * 1000);
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = msSince (wallStart) / 1000.0;
        lastPaintsPerSecond = (double) (window.windowLook.windowPaints - paintsStart) / wall;
        lastPixelsPerSecond = (double) (window.windowLook.paintedPixels - pixelsStart) / wall;
        return 100.0 * cpu / wall;
    }
}

int main (int argc, char** argv)
{
    // A GUI application's X error handler: a console program is killed by the first X error otherwise.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;

    const int editors = std::max (2, argument (argc, argv, "--editors", 6));
    const int ticks = std::max (1, argument (argc, argv, "--ticks", 60));
    const int idleSeconds = std::max (1, argument (argc, argv, "--idle-seconds", 30));
    const bool idle = ! flag (argc, argv, "--no-idle");
    const bool firstStart = flag (argc, argv, "--splash");

    // The face, not the first start's splash, is what is measured, unless the first start is asked for.
    writeSetting (SettingsKeys::introShown, ! firstStart);

    KelvoProcessor processor;
    const auto loadStart = Clock::now();
    while (processor.samplerEngine.loading.load() && msSince (loadStart) < 120000.0)
        pump (50);
    std::printf ("kelvo-editor-bench: %d sounds loaded; %d editors per size, %d ticks per frame cost\n\n",
                 processor.samplerEngine.soundCount.load(), editors, ticks);

    if (firstStart)
    {
        const auto [first, pictured] = openFirstStart (processor, KelvoEditor::designWidth);
        std::printf ("| figure | 1134 x 680 |\n|---|---|\n");
        std::printf ("| first start: the splash's first frame (ms) | %.0f |\n", first);
        std::printf ("| first start: the splash's picture shown (ms) | %.0f |\n\n", pictured);
    }

    const int widths[] = { KelvoEditor::designWidth, KelvoEditor::maxWidth };
    FirstFrame first[2];
    double grain[2] {}, door[2] {}, drawer[2] {};
    DoorOpening opening[2];
    for (int i = 0; i < 2; ++i)
    {
        opening[i] = doorOpeningMs (processor, widths[i], std::max (2, editors / 2), false);
        first[i] = measureFirstFrames (processor, widths[i], editors, i == 0 && ! firstStart);
        grain[i] = frameCostMs (processor, widths[i], State::face, ticks);
        door[i] = frameCostMs (processor, widths[i], State::door, ticks);
        drawer[i] = frameCostMs (processor, widths[i], State::drawer, ticks);
    }

    std::printf ("| figure | 1134 x 680 | 1814 x 1088 |\n|---|---|---|\n");
    if (! firstStart)
    {
        std::printf ("| first editor of the process: first frame (ms) | %.0f | |\n", first[0].firstMs);
        std::printf ("| first editor of the process: settled frame (ms) | %.0f | |\n", first[0].firstSettledMs);
    }
    std::printf ("| later editors: first frame, median (ms) | %.0f | %.0f |\n", first[0].laterMs, first[1].laterMs);
    std::printf ("| later editors: settled frame, median (ms) | %.0f | %.0f |\n", first[0].laterSettledMs,
                 first[1].laterSettledMs);
    std::printf ("| door window, click to its card's first frame: first opening, median of the doors (ms) | %.0f | %.0f |\n",
                 opening[0].firstMs, opening[1].firstMs);
    std::printf ("| door window, click to its card's first frame: later openings, median (ms) | %.0f | %.0f |\n",
                 opening[0].laterMs, opening[1].laterMs);
    std::printf ("| door window, click to its card's first frame: slowest first opening (ms) | %.0f | %.0f |\n",
                 opening[0].slowestMs, opening[1].slowestMs);
    if (idle)
    {
        // In a real window (needs a display), in a process whose artwork is decoded by now.
        DoorOpening inWindow[2];
        for (int i = 0; i < 2; ++i)
            inWindow[i] = doorOpeningMs (processor, widths[i], std::max (2, editors / 2), true);
        std::printf ("| door window in a real window: first opening, median of the doors (ms) | %.0f | %.0f |\n",
                     inWindow[0].firstMs, inWindow[1].firstMs);
        std::printf ("| door window in a real window: slowest first opening (ms) | %.0f | %.0f |\n",
                     inWindow[0].slowestMs, inWindow[1].slowestMs);
        std::printf ("| door window in a real window: later openings, median (ms) | %.0f | %.0f |\n",
                     inWindow[0].laterMs, inWindow[1].laterMs);
    }
    std::printf ("| grain tick on the face (ms) | %.2f | %.2f |\n", grain[0], grain[1]);
    std::printf ("| whole-window repaint, door window open (ms) | %.2f | %.2f |\n", door[0], door[1]);
    std::printf ("| whole-window repaint, drawer open (ms) | %.2f | %.2f |\n", drawer[0], drawer[1]);

    if (idle)
    {
        for (const auto state : { State::face, State::door, State::drawer })
        {
            double cpu[2] {}, paints[2] {}, pixels[2] {};
            for (int i = 0; i < 2; ++i)
            {
                cpu[i] = idleCpuPercent (processor, widths[i], state, idleSeconds);
                paints[i] = lastPaintsPerSecond;
                pixels[i] = lastPixelsPerSecond / 1.0e6;
            }
            std::printf ("| message thread CPU idle %d s, %s (%% of a core) | %.1f | %.1f |\n", idleSeconds,
                         nameOf (state), cpu[0], cpu[1]);
            std::printf ("| window paints per second idle, %s | %.1f | %.1f |\n", nameOf (state), paints[0], paints[1]);
            std::printf ("| pixels repainted per second idle, %s (millions) | %.2f | %.2f |\n", nameOf (state),
                         pixels[0], pixels[1]);
        }
    }
    return 0;
}
