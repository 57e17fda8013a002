// The intro splash on a clock the test advances: when it leaves and finishes (by its own time, sooner after a
// click, not again after a second click), onFinished called exactly once, the animation's course on rendered
// frames (ground at first, the picture faded in, the wordmark rising and settling, the fade-out), and deleting the
// splash, or its owner, while it runs or from its own callback.
#include "ui/PaintFixture.h"
#include "ui/editor/IntroSplash.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/UiImageCache.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <set>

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

    /** Draws a frame of the splash with its picture at hand: the first one starts its course. */
    void drawFirstFrame (IntroSplash& splash)
    {
        waitForBackgroundImages();
        juce::Image image (juce::Image::ARGB, 1, 1, true);
        juce::Graphics g (image);
        splash.paint (g);
    }

    /** A splash on a clock the test sets, its course started at startMs; ticks call the splash's timer step as its
        16 ms timer would. */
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
            while (nowMs - startMs + 16 < t && splash != nullptr)
            {
                nowMs += 16;
                splash->timerCallback();
            }
            nowMs = startMs + t;
            if (splash != nullptr)
                splash->timerCallback();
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
                s.splash->mouseDown (clickOn (*s.splash));
            SCOPED_TRACE (juce::String ((int) t) + " ms");
            EXPECT_EQ (s.splash->isLeaving(), t >= c.leavesAt);
            EXPECT_EQ (s.splash->isFinished(), t >= c.finishesAt);
            EXPECT_EQ (s.splash->isTimerRunning(), t < c.finishesAt);
            EXPECT_EQ (s.finishedCalls, t >= c.finishesAt ? 1 : 0);
        }

        // Later clicks and stray ticks change nothing and call nothing again.
        s.splash->mouseDown (clickOn (*s.splash));
        s.splash->timerCallback();
        EXPECT_EQ (s.finishedCalls, 1);
    }
}

TEST (IntroSplash, ARealTimerFinishesItOnce)
{
    // The clock already stands past the end: the first ticks of the real 16 ms timer start and end the exit.
    juce::uint32 nowMs = 1000;
    IntroSplash splash ([&] { return nowMs; });
    drawFirstFrame (splash);
    int calls = 0;
    splash.onFinished = [&] { ++calls; };
    nowMs += 3400;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    nowMs += 1400;
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (calls == 0 && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // several more periods of the timer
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
    // The ground and the picture each fade with it, so what shows is more than half but no longer opaque.
    const int fadingAlpha = s.render().getPixelAt (0, 0).getAlpha();
    EXPECT_GT (fadingAlpha, 128);
    EXPECT_LT (fadingAlpha, 230);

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

    rig.splash->mouseDown (clickOn (*rig.splash));
    rig.runTo (2000 + 1300); // nearly out: the card is all but faded
    const auto frame = owner.createComponentSnapshot (owner.getLocalBounds());
    EXPECT_GE (face.paints, 1);
    EXPECT_GT (greenPixels (frame), 0) << "the face shows through the exit";
}

TEST (IntroSplash, AClickEarlyFadesOutAPartlyShownPicture)
{
    ClockedSplash s;
    s.runTo (200);
    const auto before = s.splash->currentFrame();
    EXPECT_GT (before.backgroundAlpha, 0.0f);
    EXPECT_LT (before.backgroundAlpha, 1.0f);
    s.splash->mouseDown (clickOn (*s.splash));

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

//==============================================================================
TEST (IntroSplash, DeletingItOrItsOwnerWhileItRunsIsSafe)
{
    // The editor's way: the splash's completion posts a call that holds only a weak reference to the owner.
    struct Owner : juce::Component
    {
        explicit Owner (juce::uint32& clock)
        {
            splash = std::make_unique<IntroSplash> ([&clock] { return clock; });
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
    {
        // Finished normally: the posted call removes the splash.
        Owner owner (nowMs);
        drawFirstFrame (*owner.splash);
        owner.splash->startLeaving();
        nowMs += 1400;
        owner.splash->timerCallback();
        EXPECT_EQ (owner.finishedCalls, 1);
        EXPECT_NE (owner.splash, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (owner.splash, nullptr);
    }
    {
        // The owner goes after the splash finished but before the posted call arrives: the call does nothing.
        auto owner = std::make_unique<Owner> (nowMs);
        drawFirstFrame (*owner->splash);
        owner->splash->startLeaving();
        nowMs += 1400;
        owner->splash->timerCallback();
        owner.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    {
        // The owner goes while the splash runs: its timer dies with it, nothing is called.
        int calls = 0;
        {
            Owner owner (nowMs);
            owner.splash->onFinished = [&calls] { ++calls; };
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        }
        nowMs += 10000;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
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
        nowMs += 1400;
        splash->timerCallback();
        EXPECT_EQ (splash, nullptr);
        EXPECT_EQ (seen, "still here");
    }
}
