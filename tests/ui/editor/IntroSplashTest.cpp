// The intro splash on a clock the test advances: when it leaves and finishes (by its own time, sooner after a
// click, not again after a second click, by the clock when it draws no frame), onFinished called exactly once, the
// animation's course on rendered frames (ground at first, the picture faded in, the wordmark rising and settling, the
// fade-out, whole however slowly what lies beneath paints, which it paints once, in steps however slowly its own
// frames come, ending on the face as it is drawn, textures and all), its look without its picture, and deleting the
// splash, or its owner, while it runs or from its own callback.
#include "support/ProcessorHarness.h"
#include "ui/PaintFixture.h"
#include "ui/editor/IntroSplash.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/UiImageCache.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace
{
    constexpr int editorWidth = 1134, editorHeight = 680;

    juce::MouseEvent clickOn (juce::Component& target)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p (10.0f, 10.0f);
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1,
                 false };
    }

    /** Draws a frame of the splash (a pixel of it): the first with its picture at hand starts its course, the
        first after it starts leaving starts its exit's fade. */
    void drawFrame (IntroSplash& splash)
    {
        juce::Image image (juce::Image::ARGB, 1, 1, true);
        juce::Graphics g (image);
        g.excludeClipRegion (image.getBounds());
        splash.paint (g);
    }

    /** Draws the splash's first frame with its picture at hand, which starts its course. */
    void drawFirstFrame (IntroSplash& splash)
    {
        waitForBackgroundImages();
        drawFrame (splash);
    }

    /** A splash on a clock the test sets, its course started at startMs; ticks call the splash's timer step and
        draw a frame, as its 16 ms timer and the repaint it asks for would. */
    struct ClockedSplash
    {
        ClockedSplash()
        {
            splash->setSize (editorWidth, editorHeight);
            splash->onFinished = [this] { ++finishedCalls; };
            drawFirstFrame (*splash);
        }

        /** Moves the clock to t (ms after opening), ticking every 16 ms on the way. */
        void runTo (juce::uint32 t)
        {
            while (nowMs - startMs + 16 < t)
            {
                nowMs += 16;
                tick();
            }
            nowMs = startMs + t;
            tick();
        }

        void tick()
        {
            splash->timerCallback();
            drawFrame (*splash);
        }

        /** A click on the card, and the frame drawn after it. */
        void click()
        {
            splash->mouseDown (clickOn (*splash));
            drawFrame (*splash);
        }

        juce::Image render()
        {
            return paintfixture::render (editorWidth, editorHeight, [this] (juce::Graphics& g) { splash->paint (g); });
        }

        static constexpr juce::uint32 startMs = 4294960000u; // close to wrapping: times are differences
        juce::uint32 nowMs = startMs;
        int finishedCalls = 0;
        std::unique_ptr<IntroSplash> splash = std::make_unique<IntroSplash> ([this] { return nowMs; });
    };

    /** The mean brightness (0..255) of the area, over its premultiplied colours. */
    float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
            {
                const auto c = image.getPixelAt (x, y);
                sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0 * c.getAlpha() / 255.0;
            }
        return (float) (sum / ((area.getWidth() / 2) * (area.getHeight() / 2)));
    }

    /** Pixels of the area that are near light cream and opaque: the wordmark's own strokes. */
    int wordmarkPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                n += (c.getAlpha() > 250 && c.getRed() > 200 && c.getGreen() > 190 && c.getBlue() > 170) ? 1 : 0;
            }
        return n;
    }
}

//==============================================================================
TEST (IntroSplash, FinishesByItsOwnTimeOrSoonerAfterAClick)
{
    struct Case
    {
        const char* name;
        std::vector<juce::uint32> clicksAt;
        juce::uint32 leavesAt, finishesAt;
    };
    const Case cases[] = {
        { "no click", {}, 3400, 4800 },
        { "a click at 200 ms", { 200 }, 200, 1600 },
        { "a second click during the exit does not restart it", { 200, 1000 }, 200, 1600 },
        { "a click at 3000 ms", { 3000 }, 3000, 4400 },
        { "a click after the exit started by itself", { 4000 }, 3400, 4800 },
        { "a click in the first frame", { 0 }, 0, 1400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedSplash s;

        // Walk the moments that matter in order, clicking where a click is due, and check the state at each.
        std::set<juce::uint32> moments (c.clicksAt.begin(), c.clicksAt.end());
        for (const auto t : { c.leavesAt, c.finishesAt - 1, c.finishesAt, c.finishesAt + 5000 })
            moments.insert (t);
        if (c.leavesAt > 0)
            moments.insert (c.leavesAt - 1);
        for (const auto t : moments)
        {
            s.runTo (t);
            if (std::find (c.clicksAt.begin(), c.clicksAt.end(), t) != c.clicksAt.end())
                s.click();
            SCOPED_TRACE (juce::String ((int) t) + " ms");
            EXPECT_EQ (s.splash->isLeaving(), t >= c.leavesAt);
            EXPECT_EQ (s.splash->isFinished(), t >= c.finishesAt);
            EXPECT_EQ (s.splash->isTimerRunning(), t < c.finishesAt);
            EXPECT_EQ (s.finishedCalls, t >= c.finishesAt ? 1 : 0);
        }

        // Later clicks and stray ticks change nothing and call nothing again.
        s.click();
        s.tick();
        EXPECT_EQ (s.finishedCalls, 1);
    }
}

TEST (IntroSplash, ARealTimerFinishesItOnce)
{
    // The clock stands at the end of the show: the real 16 ms timer starts the exit; then, the exit drawn and the
    // clock at its end, the timer ends it, calls once and stops.
    juce::uint32 nowMs = 1000;
    IntroSplash splash ([&] { return nowMs; });
    drawFirstFrame (splash);
    int calls = 0;
    splash.onFinished = [&] { ++calls; };
    nowMs += 3400;
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return splash.isLeaving(); }, 5000));
    drawFrame (splash);
    nowMs += 1400;
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return calls > 0; }, 5000));
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (splash.isTimerRunning());
}

//==============================================================================
TEST (IntroSplash, TheAnimationRunsItsCourse)
{
    ClockedSplash s;
    const juce::Rectangle<int> centre (editorWidth / 2 - 200, editorHeight / 2 - 90, 400, 160);
    const juce::Colour ground (0xff2a1f24);

    // At the start only the dark ground: no picture, no wordmark.
    auto frame = s.render();
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (editorWidth / 2, editorHeight / 2),
                           juce::Point<int> (editorWidth - 1, editorHeight - 1) })
        EXPECT_EQ (frame.getPixelAt (p.x, p.y).getARGB(), ground.getARGB());

    // The picture fades in over 900 ms: by then the frame differs from the ground.
    s.runTo (700);
    frame = s.render();
    EXPECT_EQ (wordmarkPixels (frame, centre), 0) << "the wordmark shows only after 700 ms";
    EXPECT_GT (std::abs (meanBrightness (frame, { 0, 0, editorWidth, editorHeight }) - 36.0f), 3.0f);

    // It rises into place: more of it at 1200 ms, all of it from 2600 ms, and the echoes gone by then.
    s.runTo (1200);
    const auto rising = s.splash->currentFrame();
    EXPECT_GT (rising.wordmark, 0.0f);
    EXPECT_LT (rising.wordmark, 1.0f);
    EXPECT_GT (rising.echoAlpha, 0.1f);
    const int risingPixels = wordmarkPixels (s.render(), centre);

    s.runTo (2600);
    const auto settled = s.splash->currentFrame();
    EXPECT_FLOAT_EQ (settled.wordmark, 1.0f);
    EXPECT_FLOAT_EQ (settled.echoAlpha, 0.0f);
    EXPECT_FLOAT_EQ (settled.exitAlpha, 1.0f);
    const auto settledImage = s.render();
    const int settledPixels = wordmarkPixels (settledImage, centre);
    EXPECT_GT (settledPixels, 200);
    EXPECT_GT (settledPixels, risingPixels);

    // Still the same at 3000 ms: settled means settled.
    s.runTo (3000);
    EXPECT_EQ (wordmarkPixels (s.render(), centre), settledPixels);

    // The exit: everything fades and grows slightly; at its end nothing is left.
    s.runTo (3400 + 700);
    const auto halfway = s.splash->currentFrame();
    EXPECT_NEAR (halfway.exitAlpha, 0.5f, 0.01f);
    EXPECT_NEAR (halfway.zoom, 1.02f, 0.001f);
    // The card's image is blended at that alpha: here, with nothing beneath, half opaque.
    EXPECT_NEAR (s.render().getPixelAt (0, 0).getAlpha(), 128, 3);

    s.runTo (3400 + 1399);
    EXPECT_LT (s.render().getPixelAt (editorWidth / 2, editorHeight / 2).getAlpha(), 3);
}

TEST (IntroSplash, ItsCourseStartsAtTheFirstFrameDrawnWithThePicture)
{
    // A window that shows late (a busy message thread, a slow host) or a picture still being decoded: the time
    // before the first frame with the picture is not part of the course. While the picture decodes the card shows
    // its plain ground, the course's first frame, never anything brighter than the dark picture that follows (the
    // card's look without a picture is a light rose-beige); the picture then fades in from it, as always.
    const juce::Colour ground (0xff2a1f24);
    const auto allGround = [&] (const juce::Image& frame)
    {
        for (int y = 0; y < frame.getHeight(); y += 7)
            for (int x = 0; x < frame.getWidth(); x += 7)
                if (frame.getPixelAt (x, y).getARGB() != ground.getARGB())
                    return false;
        return true;
    };

    struct Case
    {
        const char* name;
        bool pictureLate;
    };
    for (const auto& c : { Case { "shown 2 s after it was made", false },
                           Case { "shown at once, the picture arriving 5 s later", true } })
    {
        SCOPED_TRACE (c.name);
        waitForBackgroundImages();
        holdLargeImagesForTests (c.pictureLate);
        juce::uint32 nowMs = 4294960000u;
        IntroSplash splash ([&] { return nowMs; });
        splash.setSize (editorWidth, editorHeight);
        const auto render = [&] { return paintfixture::render (editorWidth, editorHeight, [&] (juce::Graphics& g) { splash.paint (g); }); };

        if (c.pictureLate)
        {
            // Frames drawn without the picture show the ground and do not start the course.
            EXPECT_TRUE (allGround (render()));
            EXPECT_FALSE (splash.hasStarted());
        }
        for (int tick = 0; tick < 5000 / 16; ++tick)
        {
            nowMs += 16;
            splash.timerCallback();
        }
        EXPECT_FALSE (splash.isLeaving());
        EXPECT_EQ (splash.elapsedMs(), 0u);
        holdLargeImagesForTests (false);
        waitForBackgroundImages();

        // The first frame with the picture is the course's first: the picture not in yet, the ground.
        EXPECT_TRUE (allGround (render()));
        EXPECT_TRUE (splash.hasStarted());
        EXPECT_EQ (splash.elapsedMs(), 0u);

        // From there it runs its whole course: the picture in by 900 ms, the exit at 3400 ms.
        nowMs += 900;
        splash.timerCallback();
        const auto pictured = render();
        EXPECT_FALSE (allGround (pictured));
        EXPECT_FLOAT_EQ (splash.currentFrame().backgroundAlpha, 1.0f);
        nowMs += 2499;
        splash.timerCallback();
        EXPECT_FALSE (splash.isLeaving());
        nowMs += 1;
        splash.timerCallback();
        EXPECT_TRUE (splash.isLeaving());
    }
}

TEST (IntroSplash, WhatLiesBeneathIsPaintedOnlyOnceItLeaves)
{
    // The splash covers the whole editor until it leaves: the face beneath costs nothing in its frames, the first
    // one included; its exit fades out over the face, which must be painted again from then on.
    struct Beneath : juce::Component
    {
        void paint (juce::Graphics& g) override { ++paints; g.fillAll (juce::Colours::green); }
        int paints = 0;
    };
    juce::Component owner;
    owner.setSize (editorWidth, editorHeight);
    Beneath face;
    face.setBounds (owner.getLocalBounds());
    owner.addAndMakeVisible (face);
    ClockedSplash rig;
    owner.addAndMakeVisible (*rig.splash);
    const auto greenPixels = [] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4)
                if (const auto c = image.getPixelAt (x, y); c.getGreen() > 100 && c.getRed() < 60 && c.getBlue() < 60)
                    ++n;
        return n;
    };

    for (const juce::uint32 t : { 0u, 300u, 2000u })
    {
        SCOPED_TRACE (t);
        rig.runTo (t);
        const auto frame = owner.createComponentSnapshot (owner.getLocalBounds());
        EXPECT_EQ (face.paints, 0);
        EXPECT_EQ (greenPixels (frame), 0);
    }

    rig.click();
    rig.runTo (2000 + 1300); // nearly out: the card is all but faded
    const auto frame = owner.createComponentSnapshot (owner.getLocalBounds());
    EXPECT_GE (face.paints, 1);
    EXPECT_GT (greenPixels (frame), 0) << "the face shows through the exit";
}

TEST (IntroSplash, ItsExitDimsThroughTheWholeFadeWhenEveryPaintBeneathIsSlow)
{
    // On a busy machine every paint of what lies beneath (the face) can cost more than several splash frames, or
    // more than the whole fade. The splash never paints the face in its frames, idle or fading: its exit's first
    // frame takes one image of it, which still shows the card as it stood, and the fade then runs from that frame
    // over the image, dimming step by step. Here each paint of the stand-in face moves the splash's clock on.
    struct SlowFace : juce::Component
    {
        SlowFace (juce::uint32& clockToMove, juce::uint32 costMs) : clock (clockToMove), cost (costMs) {}
        void paint (juce::Graphics& g) override
        {
            ++paints;
            clock += cost;
            g.fillAll (juce::Colours::lime);
        }
        juce::uint32& clock;
        const juce::uint32 cost;
        int paints = 0;
    };
    /** Knows when the window is drawn from inside its own paint (the image of what lies beneath it). */
    struct Splash : IntroSplash
    {
        using IntroSplash::IntroSplash;
        void paint (juce::Graphics& g) override
        {
            ++painting;
            IntroSplash::paint (g);
            --painting;
        }
        int painting = 0;
    };
    /** The window: notes the splash's alpha in each frame it draws once the splash leaves. */
    struct Window : juce::Component
    {
        void paintOverChildren (juce::Graphics&) override
        {
            if (splash != nullptr && splash->painting == 0 && splash->isLeaving())
                drawnAlphas.push_back (splash->currentFrame().exitAlpha);
        }
        Splash* splash = nullptr;
        std::vector<float> drawnAlphas;
    };

    struct Case
    {
        const char* name;
        juce::uint32 paintMs;
    };
    for (const auto& c : { Case { "each paint beneath as long as six splash frames", 100 },
                           Case { "each paint beneath longer than the whole fade", 2000 } })
    {
        SCOPED_TRACE (c.name);
        juce::uint32 nowMs = 4294960000u;
        Window window;
        window.setSize (editorWidth, editorHeight);
        SlowFace face (nowMs, c.paintMs);
        face.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (face);
        Splash splash ([&nowMs] { return nowMs; });
        splash.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (splash);
        window.splash = &splash;
        // A frame of the whole window; the face's green as it shows through the card's corner.
        const auto greenThrough = [&] { return window.createComponentSnapshot ({ 0, 0, 4, 4 }).getPixelAt (1, 1).getGreen(); };
        const auto tick = [&] {
            nowMs += 16;
            splash.timerCallback();
            return greenThrough();
        };

        waitForBackgroundImages();
        greenThrough(); // the first frame with the picture starts the course
        ASSERT_TRUE (splash.hasStarted());
        while (splash.elapsedMs() < 1000)
            tick();
        EXPECT_EQ (face.paints, 0) << "the card as it stands paints nothing beneath it";
        const int asItStands = greenThrough();
        ASSERT_LT (asItStands, 200);

        splash.mouseDown (clickOn (splash));
        const juce::uint32 clickedMs = nowMs;
        const int firstExitFrame = greenThrough();
        while (! splash.isFinished() && nowMs - clickedMs < 30000)
            tick();
        EXPECT_TRUE (splash.isFinished());
        EXPECT_EQ (face.paints, 1) << "one image of the face for the whole fade";
        EXPECT_EQ (firstExitFrame, asItStands) << "the exit's first frame shows the card as it stood";

        const auto& alphas = window.drawnAlphas;
        ASSERT_FALSE (alphas.empty());
        EXPECT_EQ (alphas.front(), 1.0f);
        const bool eachDimmer = std::adjacent_find (alphas.begin(), alphas.end(), std::less_equal<float>()) == alphas.end();
        EXPECT_TRUE (eachDimmer) << "each frame dimmer than the one before";
        const auto dimming = std::count_if (alphas.begin(), alphas.end(), [] (float a) { return a > 0.0f && a < 1.0f; });
        EXPECT_GE (dimming, 40) << "of " << alphas.size() << " frames";

        // The face shows through the last frames: the image is of what lies beneath.
        EXPECT_GT (window.createComponentSnapshot ({ 0, 0, 4, 4 }).getPixelAt (1, 1).getGreen(), asItStands);
    }
}

namespace
{
    /** A window as the editor holds the splash: a face beneath it and the splash over it, on a clock the test moves.
        The window's frames are its snapshots, each drawing the splash as a window would. */
    template <typename Face>
    struct SplashWindow
    {
        /** The splash, whose own frames each cost `frameCostMs` of the clock once drawn (a busy machine). */
        struct Splash : IntroSplash
        {
            Splash (juce::uint32& clockToMove, juce::uint32 costMs)
                : IntroSplash ([&clockToMove] { return clockToMove; }), clock (clockToMove), cost (costMs) {}
            void paint (juce::Graphics& g) override
            {
                IntroSplash::paint (g);
                clock += cost;
            }
            juce::uint32& clock;
            const juce::uint32 cost;
        };

        explicit SplashWindow (juce::uint32 frameCostMs, int width = editorWidth, int height = editorHeight)
            : splash (nowMs, frameCostMs)
        {
            window.setSize (width, height);
            face.setBounds (window.getLocalBounds());
            window.addAndMakeVisible (face);
            splash.setBounds (window.getLocalBounds());
        }

        /** Puts the splash up over the face; its course starts with the first frame. */
        void putUp()
        {
            window.addAndMakeVisible (splash);
            frame();
        }

        juce::Image frame() { return window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f); }

        /** A 16 ms tick of the splash's timer; false once it has finished. */
        bool tick()
        {
            nowMs += 16;
            splash.timerCallback();
            return ! splash.isFinished();
        }

        void click() { splash.mouseDown (clickOn (splash)); }

        /** Runs the exit from a click to its end, ticking and drawing the window; every frame drawn since the click
            (the exit's first among them), and the clock at the end in exitMs. */
        std::vector<juce::Image> exitFrames()
        {
            click();
            const juce::uint32 clickedMs = nowMs;
            std::vector<juce::Image> frames;
            frames.push_back (frame());
            while (tick() && nowMs - clickedMs < 30000)
                frames.push_back (frame());
            exitMs = nowMs - clickedMs;
            return frames;
        }

        /** The face alone, as the window draws it once the splash is gone. */
        juce::Image faceAlone()
        {
            window.removeChildComponent (&splash);
            return frame();
        }

        juce::uint32 nowMs = 4294960000u;
        juce::uint32 exitMs = 0;
        juce::Component window;
        Face face;
        Splash splash;
    };

    struct LimeFace : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::lime); }
    };
}

TEST (IntroSplash, ItsExitFadesInStepsHoweverSlowlyItsOwnFramesComeAndEndsOnTheFace)
{
    // On a saturated machine each of the splash's own frames can cost hundreds of milliseconds: an exit timed by the
    // clock alone showed the card, one blended frame and the face. Each frame drawn takes the fade at most a tenth
    // further, so it is seen in steps (the fade then lasts longer, about three seconds at most), and its last frame
    // is the face as the window draws it once the splash is gone. The blend is read on the rendered frames, in the
    // middle of the window, which the exit's zoom leaves in place: the face beneath is lime.
    struct Case
    {
        const char* name;
        juce::uint32 frameCostMs;
        int fewestSteps;
        float largestStep;
    };
    for (const auto& c : { Case { "each frame of the splash 150 ms", 150, 8, 0.15f },
                           Case { "each frame of the splash 600 ms: even steps, over by about 3 s", 600, 3, 0.35f } })
    {
        SCOPED_TRACE (c.name);
        waitForBackgroundImages();
        SplashWindow<LimeFace> w (c.frameCostMs);
        w.putUp();
        ASSERT_TRUE (w.splash.hasStarted());
        while (w.splash.elapsedMs() < 300)
        {
            w.tick();
            w.frame();
        }

        const auto frames = w.exitFrames();
        ASSERT_TRUE (w.splash.isFinished());
        const auto middle = w.window.getLocalBounds().getCentre();
        const float cardGreen = frames.front().getPixelAt (middle.x, middle.y).getFloatGreen();
        ASSERT_LT (cardGreen, 0.5f) << "the card differs from the lime face beneath";
        std::vector<float> blend; // the card's share of each frame: 1 the card, 0 the face
        for (const auto& f : frames)
            blend.push_back ((1.0f - f.getPixelAt (middle.x, middle.y).getFloatGreen()) / (1.0f - cardGreen));

        int steps = 0;
        float largest = 0.0f;
        for (size_t i = 1; i < blend.size(); ++i)
        {
            EXPECT_LE (blend[i], blend[i - 1] + 0.02f) << "frame " << i << ": the fade never goes back";
            steps += blend[i] < blend[i - 1] - 0.005f ? 1 : 0;
            largest = std::max (largest, blend[i - 1] - blend[i]);
        }
        juce::String seen;
        for (const float b : blend)
            seen << juce::String (b, 2) << " ";
        EXPECT_GE (steps, c.fewestSteps) << seen;
        EXPECT_LE (largest, c.largestStep) << seen;
        EXPECT_LE (w.exitMs, c.frameCostMs + IntroSplash::maxFadeMs + 2 * (c.frameCostMs + 16))
            << "the whole exit in about three seconds at most; " << seen;
        EXPECT_TRUE (paintfixture::samePixels (frames.back(), w.faceAlone())) << "the last exit frame is the face; " << seen;
    }
}

TEST (IntroSplash, TheFaceItFadesToIsDrawnWithTheTexturesItWillHave)
{
    // The face's paper and dust are decoded in the background, and on two busy cores they could arrive after the
    // exit took its image of the face: the fade ended on a face without them, which then appeared at once. The exit
    // holds the card until they are in (a second at most); arriving later still, they are taken into the image
    // again. Either way the last exit frame is the face as the window draws it afterwards. The face here is the
    // editor's panel background, which draws them.
    struct Case
    {
        const char* name;
        juce::uint32 arriveAfterClickMs;
    };
    for (const auto& c : { Case { "the textures arrive while the exit holds the card", 400 },
                           Case { "the textures arrive after the exit stopped waiting for them", 1600 } })
    {
        SCOPED_TRACE (c.name);
        waitForBackgroundImages();
        holdLargeImagesForTests (false);
        SplashWindow<juce::Component> w (0, 400, 240);
        w.putUp(); // the course starts with the picture at hand
        ASSERT_TRUE (w.splash.hasStarted());

        // A face made while its textures have not arrived, beneath the splash.
        holdLargeImagesForTests (true);
        PanelBackground face;
        face.clock = [&w] { return w.nowMs; }; // the editor's one clock: textures arriving late fade in on it
        face.setBounds (w.window.getLocalBounds());
        w.window.addAndMakeVisible (face);
        face.toBack();
        ASSERT_FALSE (face.paperTexture.isValid());
        for (int i = 0; i < 20; ++i)
        {
            w.tick();
            w.frame();
        }

        w.click();
        const juce::uint32 clickedMs = w.nowMs;
        std::vector<juce::Image> frames { w.frame() };
        bool released = false;
        while (w.tick() && w.nowMs - clickedMs < 30000)
        {
            if (! released && w.nowMs - clickedMs >= c.arriveAfterClickMs)
            {
                holdLargeImagesForTests (false);
                ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return face.paperTexture.isValid() && face.dustOverlay.isValid(); },
                                                     5000));
                released = true;
            }
            frames.push_back (w.frame());
        }
        ASSERT_TRUE (w.splash.isFinished());
        ASSERT_TRUE (released);
        EXPECT_TRUE (paintfixture::samePixels (frames.back(), w.faceAlone())) << "the last exit frame is the face, textures and all";
    }
}

TEST (IntroSplash, AnExitThatDrawsNoFrameEndsByTheClock)
{
    // The splash has shown, then its window is hidden (a host hides the editor, the player minimises it): its exit,
    // by its own time or after a click, draws no frame, and ends by the clock alone, as long after it began as the
    // fade takes, on its real 16 ms timer.
    for (const bool clicked : { false, true })
    {
        SCOPED_TRACE (clicked ? "a click" : "by its own time");
        juce::uint32 nowMs = 4294960000u;
        IntroSplash splash ([&nowMs] { return nowMs; });
        splash.setSize (editorWidth, editorHeight);
        drawFirstFrame (splash);
        int calls = 0;
        splash.onFinished = [&] { ++calls; };

        if (clicked)
        {
            nowMs += 500;
            splash.mouseDown (clickOn (splash));
        }
        else
        {
            nowMs += 3400;
            ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return splash.isLeaving(); }, 5000));
        }
        ASSERT_TRUE (splash.isLeaving());
        nowMs += 1399;
        EXPECT_FALSE (kelvo::test::pumpUntil ([&] { return calls > 0; }, 200));
        nowMs += 1;
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return calls > 0; }, 5000));
        EXPECT_EQ (calls, 1);
        EXPECT_FALSE (splash.isTimerRunning());
    }
}

TEST (IntroSplash, AClickEarlyFadesOutAPartlyShownPicture)
{
    ClockedSplash s;
    s.runTo (200);
    const auto before = s.splash->currentFrame();
    EXPECT_GT (before.backgroundAlpha, 0.0f);
    EXPECT_LT (before.backgroundAlpha, 1.0f);
    s.click();

    // The exit starts from the partly faded-in state: the overall alpha only falls from here.
    float previous = 1.0f;
    for (juce::uint32 t = 216; t < 1600; t += 96)
    {
        s.runTo (t);
        const auto f = s.splash->currentFrame();
        EXPECT_LE (f.exitAlpha, previous) << t;
        previous = f.exitAlpha;
    }
    EXPECT_LT (previous, 0.01f);
}

TEST (IntroSplash, DrawsWithoutItsImages)
{
    // Without the wordmark image the five letters and the maker line rise instead; without any of them, the
    // gradient ground alone: never an empty or broken frame.
    setUiImageMissingForTests (uiWordmark, true);
    ClockedSplash s;
    const juce::Rectangle<int> centre (editorWidth / 2 - 200, editorHeight / 2 - 90, 400, 160);
    s.runTo (2800);
    const auto letters = s.render();
    EXPECT_GT (paintfixture::countInked (letters), editorWidth * editorHeight - 10);
    EXPECT_GT (wordmarkPixels (letters, centre) + meanBrightness (letters, centre), 40.0f);
    setUiImageMissingForTests (uiWordmark, false);
}

TEST (IntroSplash, WithoutItsPictureItDrawsItsGradientUnderAVignette)
{
    // A picture that is missing or does not decode: the card's own look in its place, a warm diagonal gradient from
    // light low on the left (0xa5826f) to dark high on the right (0x4a3540), under a vignette that darkens it
    // towards the edges; never the plain ground, a black or an empty frame.
    setLargeImageMissingForTests (LargeImage::introPicture, true);
    ClockedSplash s;
    s.runTo (2800);
    const auto frame = s.render();
    const auto at = [&] (float fx, float fy)
    {
        return frame.getPixelAt (juce::roundToInt (fx * (editorWidth - 1)), juce::roundToInt (fy * (editorHeight - 1)));
    };

    // The gradient's two ends, equally far from the middle (the vignette darkens both alike).
    const auto light = at (0.18f, 0.8f), dark = at (0.82f, 0.2f);
    EXPECT_EQ (light.getAlpha(), 255);
    EXPECT_EQ (dark.getAlpha(), 255);
    EXPECT_GT (light.getRed(), dark.getRed() + 50);
    EXPECT_GT (light.getGreen(), dark.getGreen() + 40);
    EXPECT_GT (light.getBlue(), dark.getBlue() + 20);
    EXPECT_GT (light.getRed(), 0x2a + 60) << "brighter than the plain ground";

    // Two points on the line through the middle across the gradient share its colour: the vignette darkens the one
    // farther out. The line runs at right angles to the gradient's (0.64 w, -0.6 h).
    const juce::Point<float> across (0.6f * editorHeight, 0.64f * editorWidth);
    const auto alongAcross = [&] (float distance)
    {
        const auto p = juce::Point<float> (editorWidth / 2.0f, editorHeight / 2.0f)
                       + across * (distance / across.getDistanceFromOrigin());
        return frame.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    };
    const auto nearer = alongAcross (150.0f), farther = alongAcross (300.0f);
    EXPECT_GT (nearer.getRed(), farther.getRed() + 4);
    EXPECT_GT (nearer.getGreen(), farther.getGreen() + 3);
    setLargeImageMissingForTests (LargeImage::introPicture, false);
}

//==============================================================================
TEST (IntroSplash, DeletingItOrItsOwnerWhileItRunsIsSafe)
{
    // The editor's way: the splash's completion posts a call that holds only a weak reference to the owner.
    struct Owner : juce::Component
    {
        explicit Owner (std::function<juce::uint32()> clock)
        {
            splash = std::make_unique<IntroSplash> (std::move (clock));
            addAndMakeVisible (*splash);
            juce::Component::SafePointer<Owner> weak (this);
            splash->onFinished = [weak, this]
            {
                juce::MessageManager::callAsync ([weak]
                {
                    if (weak != nullptr)
                        weak->splash.reset();
                });
                ++finishedCalls;
            };
        }
        std::unique_ptr<IntroSplash> splash;
        int finishedCalls = 0;
    };

    juce::uint32 nowMs = 0;
    const auto clock = [&nowMs] { return nowMs; };
    {
        // Finished normally: the posted call removes the splash.
        Owner owner (clock);
        drawFirstFrame (*owner.splash);
        owner.splash->startLeaving();
        drawFrame (*owner.splash);
        nowMs += 1400;
        owner.splash->timerCallback();
        EXPECT_EQ (owner.finishedCalls, 1);
        EXPECT_NE (owner.splash, nullptr);
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return owner.splash == nullptr; }, 5000));
    }
    {
        // The owner goes after the splash finished but before the posted call arrives: the call does nothing.
        auto owner = std::make_unique<Owner> (clock);
        drawFirstFrame (*owner->splash);
        owner->splash->startLeaving();
        drawFrame (*owner->splash);
        nowMs += 1400;
        owner->splash->timerCallback();
        owner.reset();
        EXPECT_TRUE (kelvo::test::drainMessages (5000));
    }
    {
        // The owner goes while the splash runs (its timer has ticked, reading the clock): its timer dies with it,
        // nothing is called.
        int calls = 0, clockReads = 0;
        {
            Owner owner ([&] { ++clockReads; return nowMs; });
            owner.splash->onFinished = [&calls] { ++calls; };
            drawFirstFrame (*owner.splash);
            const int readsBefore = clockReads;
            ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return clockReads > readsBefore; }, 5000));
        }
        nowMs += 10000;
        EXPECT_TRUE (kelvo::test::drainMessages (5000));
        EXPECT_EQ (calls, 0);
    }
    {
        // An owner that deletes the splash from inside onFinished, at once.
        std::unique_ptr<IntroSplash> splash = std::make_unique<IntroSplash> ([&nowMs] { return nowMs; });
        const juce::String capturedAfterwards ("still here");
        juce::String seen;
        splash->onFinished = [&splash, &seen, capturedAfterwards]
        {
            splash.reset();
            seen = capturedAfterwards; // the lambda is still running: its captures must still be alive
        };
        drawFirstFrame (*splash);
        splash->startLeaving();
        drawFrame (*splash);
        nowMs += 1400;
        splash->timerCallback();
        EXPECT_EQ (splash, nullptr);
        EXPECT_EQ (seen, "still here");
    }
}
