// The door-window base: where the card sits for each door at the face's real heights, the hint on the first
// three openings only, every way of asking to be dismissed, the open and close animation on an advanced clock
// (and once on the real timer), the hand-over that keeps the backdrop dark, the backdrop with the card's shadows,
// the close box's hover, and the hand-drawn fallbacks for missing artwork.
#include "WindowFixture.h"
#include "ui/PaintFixture.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/FinishWindow.h"
#include "ui/windows/WorkbenchWindow.h"
#include <gtest/gtest.h>
#include <memory>

// The binary compiles its test files as one: this file's own names stay its own.
namespace v2_window_tests
{
using namespace windowtest;

namespace
{
    /** A door window with no rows: stands in for the response window (door 1), or any other name. */
    class PlainWindow : public V2Window
    {
    public:
        explicit PlainWindow (const juce::String& windowName, int contentHeight = 300)
            : V2Window (windowName), wantedHeight (contentHeight)
        {
            if (windowName == "response")
            {
                roomyHeader = true;
                drawBottomRule = false;
            }
        }

        int getContentHeight (int width) override
        {
            askedWidth = width;
            return wantedHeight;
        }
        void layoutContent (juce::Rectangle<int> area) override { laidOut = area; }

        int wantedHeight;
        int askedWidth = -1;
        juce::Rectangle<int> laidOut;
    };

    /** The three door windows (and a plain window of any other name) on one real parameter state. */
    struct Windows
    {
        ParameterHost host;

        std::unique_ptr<V2Window> make (const juce::String& windowName)
        {
            if (windowName == "finish")
                return std::make_unique<FinishWindow> (host.parameters);
            if (windowName == "workbench")
                return std::make_unique<WorkbenchWindow> (host.parameters);
            return std::make_unique<PlainWindow> (windowName);
        }
    };

    /** Opens the window and runs its animation to the end. */
    void openFully (V2Window& window, ManualClock& clock)
    {
        window.open();
        clock.tick (window, 300);
    }

    /** Pumps the message loop until the condition holds or the time runs out. */
    template <typename Condition>
    bool pumpUntil (Condition condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    /** Pixels in the area whose alpha is above the threshold. */
    int inkedIn (const juce::Image& image, juce::Rectangle<int> area, int threshold)
    {
        area = area.getIntersection (image.getBounds());
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y).getAlpha() > threshold ? 1 : 0;
        return n;
    }

    float translationY (const juce::Component& c) { return c.getTransform().getTranslationY(); }
}

//==============================================================================
// The card beside each door at the face's heights: 585 with the keyboard shown, 650 without, 680 the design
// height. Expected values worked out from the door table (reference size, card top) by hand.
TEST (DoorWindowGeometry, CardPanelCloseBoxAndContentAtEachFaceHeight)
{
    struct Case
    {
        const char* name;
        int height;
        juce::Rectangle<int> panel;    // in the window
        juce::Rectangle<int> close;    // in the Panel
        juce::Rectangle<int> title;    // in the Panel
        juce::Rectangle<int> content;  // in the Panel
    };
    const Case cases[] {
        { "workbench", 585, { 305, 84, 524, 471 }, { 482, 26, 30, 30 }, { 28, 26, 454, 30 }, { 28, 72, 468, 371 } },
        { "workbench", 650, { 305, 84, 524, 502 }, { 482, 26, 30, 30 }, { 28, 26, 454, 30 }, { 28, 72, 468, 402 } },
        { "workbench", 680, { 305, 84, 524, 502 }, { 482, 26, 30, 30 }, { 28, 26, 454, 30 }, { 28, 72, 468, 402 } },
        { "response",  585, { 235, 68, 664, 487 }, { 622, 26, 30, 30 }, { 28, 26, 594, 30 }, { 28, 72, 608, 387 } },
        { "response",  650, { 235, 68, 664, 532 }, { 622, 26, 30, 30 }, { 28, 26, 594, 30 }, { 28, 72, 608, 432 } },
        { "response",  680, { 235, 68, 664, 532 }, { 622, 26, 30, 30 }, { 28, 26, 594, 30 }, { 28, 72, 608, 432 } },
        { "finish",    585, { 285, 24, 564, 531 }, { 522, 12, 30, 30 }, { 28, 12, 494, 30 }, { 28, 42, 508, 471 } },
        { "finish",    650, { 285, 24, 564, 592 }, { 522, 12, 30, 30 }, { 28, 12, 494, 30 }, { 28, 42, 508, 532 } },
        { "finish",    680, { 285, 24, 564, 592 }, { 522, 12, 30, 30 }, { 28, 12, 494, 30 }, { 28, 42, 508, 532 } },
    };

    Windows windows;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (c.height));
        Face face (c.height);
        auto window = windows.make (c.name);
        mount (face, *window);

        EXPECT_EQ (window->getPanel().getBounds(), c.panel);
        EXPECT_EQ (window->getCloseRect(), c.close);
        EXPECT_EQ (window->getTitleRect(), c.title);
        EXPECT_EQ (window->getHintRect(), c.title);
        EXPECT_EQ (window->getContentBounds(), c.content);

        // Every card is centred on x = 567 of the face, leaves the door band free and carries its frame image
        // (its size stays within the image's readable range at all three heights).
        const auto card = window->getCardBounds() + window->getPanel().getPosition();
        EXPECT_EQ (card.getCentreX(), 567);
        EXPECT_LE (card.getBottom(), c.height - 42);
        window->drawCardImage();
        EXPECT_EQ (window->getCardImage().getBounds(), window->getPanel().getLocalBounds());
        EXPECT_TRUE (window->cardUsesFrameImage());
    }
}

TEST (DoorWindowGeometry, OtherNamesArePlacedFromTheirContentHeightAndTinyFacesGiveAnEmptyCard)
{
    Face face (650);
    PlainWindow other ("settings", 300);
    mount (face, other);
    // x = round(1134 × 0.24) = 272, width 1134 − 272 − 32, height = content at 1134 − 272 − 64, plus 46.
    EXPECT_EQ (other.askedWidth, 798);
    EXPECT_EQ (other.getPanel().getBounds(), juce::Rectangle<int> (272, 250, 830, 346));
    EXPECT_EQ (other.getShadowMargin(), 0);
    other.drawCardImage();
    EXPECT_FALSE (other.cardUsesFrameImage());

    other.wantedHeight = 2000; // more than fits: capped at the face height less 165
    other.resized();
    EXPECT_EQ (other.getPanel().getBounds(), juce::Rectangle<int> (272, 111, 830, 485));

    // A face too low for the finish card: the Panel collapses, no card image is kept and nothing is negative.
    Windows windows;
    Face low (50);
    auto finish = windows.make ("finish");
    mount (low, *finish);
    EXPECT_EQ (finish->getPanel().getHeight(), 0);
    finish->drawCardImage();
    EXPECT_TRUE (finish->getCardImage().isNull());
    EXPECT_GE (finish->getContentBounds().getHeight(), 0);
    EXPECT_GE (finish->getContentBounds().getWidth(), 0);
    finish->open();
    EXPECT_TRUE (finish->isVisible());
}

//==============================================================================
TEST (DoorWindowHint, ShownOnTheFirstThreeOpeningsOfAnyDoorsOnly)
{
    V2Window::resetOpenCountForTests();
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto workbench = windows.make ("workbench");
    auto finish = windows.make ("finish");
    auto response = windows.make ("response");
    for (auto* w : { workbench.get(), finish.get(), response.get() })
    {
        mount (face, *w);
        clock.attachTo (*w);
    }

    // What the header strip shows at each opening: the hint is the difference between a hinted and an unhinted
    // opening of the same window, and it lies at the right end of the strip.
    auto headerStrip = [] (V2Window& w)
    {
        return w.getPanel().createComponentSnapshot (w.getHintRect(), false, 1.0f);
    };

    const std::pair<V2Window*, bool> openings[] {
        { workbench.get(), true }, { finish.get(), true }, { response.get(), true },
        { workbench.get(), false }, { finish.get(), false }
    };
    std::map<V2Window*, juce::Image> hinted, plain;
    int number = 0;
    for (const auto& [window, hintExpected] : openings)
    {
        SCOPED_TRACE ("opening " + juce::String (++number) + " of " + window->getWindowName());
        openFully (*window, clock);
        EXPECT_EQ (window->isHintShown(), hintExpected);
        (hintExpected ? hinted : plain)[window] = headerStrip (*window);
        window->close();
        clock.tick (*window, 200);
        EXPECT_FALSE (window->isVisible());
    }

    for (auto* window : { workbench.get(), finish.get() })
    {
        SCOPED_TRACE (window->getWindowName());
        const auto& a = hinted[window];
        const auto& b = plain[window];
        ASSERT_EQ (a.getBounds(), b.getBounds());
        int differing = 0, leftmost = a.getWidth();
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (paintfixture::rgbDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 8
                    || std::abs (a.getPixelAt (x, y).getAlpha() - b.getPixelAt (x, y).getAlpha()) > 8)
                {
                    ++differing;
                    leftmost = std::min (leftmost, x);
                }
        EXPECT_GT (differing, 100);
        EXPECT_GT (leftmost, a.getWidth() / 3); // right-aligned, clear of the title
    }
    EXPECT_EQ (V2Window::getOpenCount(), 5);

    // The seam starts the count again.
    V2Window::resetOpenCountForTests();
    openFully (*finish, clock);
    EXPECT_TRUE (finish->isHintShown());
}

//==============================================================================
TEST (DoorWindowDismissal, EscapeClicksOutsideTheShadowMarginAndTheCloseBoxAskTheOwner)
{
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto window = windows.make ("finish");
    mount (face, *window);
    clock.attachTo (*window);
    openFully (*window, clock);

    int requests = 0;
    window->onDismissRequest = [&] { ++requests; };

    struct KeyCase { juce::KeyPress key; bool consumedAndDismissed; };
    const KeyCase keys[] {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('a'), false },
        { juce::KeyPress (juce::KeyPress::returnKey), false },
    };
    for (const auto& k : keys)
    {
        SCOPED_TRACE (k.key.getTextDescription());
        const int before = requests;
        EXPECT_EQ (window->keyPressed (k.key), k.consumedAndDismissed);
        EXPECT_EQ (requests - before, k.consumedAndDismissed ? 1 : 0);
    }

    const auto panel = window->getPanel().getBounds();
    const int m = window->getShadowMargin();
    const auto closeCentre = window->getCloseRect().getCentre() + panel.getPosition();
    auto* airRow = window->getPanel().findChildWithID ("airRow");
    ASSERT_NE (airRow, nullptr);

    struct ClickCase { const char* what; juce::Point<int> at; bool dismisses; };
    const ClickCase clicks[] {
        { "far outside the card", { 40, 40 }, true },
        { "left shadow margin", { panel.getX() + m / 2, panel.getCentreY() }, true },
        { "bottom shadow margin", { panel.getCentreX(), panel.getBottom() - m / 2 }, true },
        { "card header between title and close box", { panel.getX() + m + 250, panel.getY() + m + 15 }, false },
        { "card, first pixel inside the margin", { panel.getX() + m, panel.getCentreY() }, false },
        { "close box", closeCentre, true },
        { "a row's slider", airRow->getBounds().getCentre() + panel.getPosition(), false },
    };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE (c.what);
        const int before = requests;
        ASSERT_NE (clickAt (*window, c.at), nullptr);
        EXPECT_EQ (requests - before, c.dismisses ? 1 : 0);
    }

    // A request is only a request: the window is still open, and without a callback nothing happens.
    EXPECT_TRUE (window->isVisible());
    window->onDismissRequest = nullptr;
    clickAt (*window, { 40, 40 });
    EXPECT_TRUE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (window->isVisible());
}

//==============================================================================
TEST (DoorWindowAnimation, OpensOverTwoHundredTwentyAndClosesOverOneHundredTwentyMilliseconds)
{
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto window = windows.make ("workbench");
    mount (face, *window);
    clock.attachTo (*window);
    auto& panel = window->getPanel();
    int closedCalls = 0;
    window->onClosed = [&] { ++closedCalls; };

    window->open();
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isTimerRunning());
    EXPECT_EQ (panel.getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (translationY (panel), 6.0f);
    EXPECT_EQ (window->getDim(), 0.0f);

    // Half way: g = 1 − (1 − 0.5)² = 0.75; the card is 1.5 px below its place.
    clock.tick (*window, 110);
    EXPECT_NEAR (panel.getAlpha(), 0.75f, 1.0f / 255.0f);
    EXPECT_NEAR (translationY (panel), 1.5f, 0.01f);
    EXPECT_NEAR (window->getDim(), 0.75f, 1e-5f);

    clock.tick (*window, 110);
    EXPECT_EQ (panel.getAlpha(), 1.0f);
    EXPECT_NEAR (translationY (panel), 0.0f, 1e-6f);
    EXPECT_EQ (window->getDim(), 1.0f);
    EXPECT_FALSE (window->isTimerRunning());

    // Closing: g = (1 − t)², the card sinks as it fades.
    window->close();
    EXPECT_TRUE (window->isClosing());
    clock.tick (*window, 60);
    EXPECT_NEAR (panel.getAlpha(), 0.25f, 1.0f / 255.0f);
    EXPECT_NEAR (translationY (panel), 4.5f, 0.01f);
    EXPECT_NEAR (window->getDim(), 0.25f, 1e-5f);
    window->close(); // a second close does not restart the fade
    clock.tick (*window, 30);
    EXPECT_NEAR (panel.getAlpha(), 0.0625f, 1.0f / 255.0f);
    EXPECT_EQ (closedCalls, 0);

    clock.tick (*window, 30);
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (closedCalls, 1);
    EXPECT_FALSE (window->isClosing());
    EXPECT_FALSE (window->isTimerRunning());
    // Hidden means reset: full alphas, no offset, no dim and no backdrop kept.
    EXPECT_EQ (window->getAlpha(), 1.0f);
    EXPECT_EQ (panel.getAlpha(), 1.0f);
    EXPECT_TRUE (panel.getTransform().isIdentity());
    EXPECT_EQ (window->getDim(), 0.0f);
    EXPECT_TRUE (window->getBackdropImage().isNull());

    // Closing a hidden window does nothing, and onClosed never comes twice.
    window->close();
    EXPECT_FALSE (window->isClosing());
    EXPECT_FALSE (window->isTimerRunning());
    EXPECT_EQ (closedCalls, 1);
}

TEST (DoorWindowAnimation, CloseWhileOpeningFadesFromFullAndOpenWhileClosingStartsAgain)
{
    Windows windows;
    Face face (585);
    ManualClock clock;
    auto window = windows.make ("finish");
    mount (face, *window);
    clock.attachTo (*window);
    auto& panel = window->getPanel();
    int closedCalls = 0;
    window->onClosed = [&] { ++closedCalls; };

    window->open();
    clock.tick (*window, 50);
    ASSERT_LT (panel.getAlpha(), 0.5f);
    window->close();
    clock.tick (*window, 0);
    EXPECT_EQ (panel.getAlpha(), 1.0f); // the fade-out starts from full, not from where the fade-in was
    clock.tick (*window, 60);
    EXPECT_NEAR (panel.getAlpha(), 0.25f, 1.0f / 255.0f);

    window->open();
    EXPECT_FALSE (window->isClosing());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (panel.getAlpha(), 0.0f);
    clock.tick (*window, 220);
    EXPECT_EQ (panel.getAlpha(), 1.0f);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (closedCalls, 0);
}

TEST (DoorWindowAnimation, RunsOnItsOwnTimerWithTheRealClock)
{
    Windows windows;
    Face face (650);
    auto window = windows.make ("finish");
    mount (face, *window);
    int closedCalls = 0;
    window->onClosed = [&] { ++closedCalls; };

    const auto start = juce::Time::getMillisecondCounter();
    window->open();
    ASSERT_TRUE (pumpUntil ([&] { return ! window->isTimerRunning(); }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 220u);
    EXPECT_EQ (window->getPanel().getAlpha(), 1.0f);
    EXPECT_EQ (window->getDim(), 1.0f);

    window->close();
    ASSERT_TRUE (pumpUntil ([&] { return closedCalls > 0; }, 2000));
    EXPECT_FALSE (window->isVisible());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * 16); // a stray tick would call it again
    EXPECT_EQ (closedCalls, 1);
}

//==============================================================================
// The face switches doors: it sets handOver on the open window and closes it; on onClosed it sets handOver on
// the next one and opens it. The backdrop must stay fully dark all the way through.
TEST (DoorWindowHandOver, TheDimStaysFullWhileOneWindowClosesAndTheNextOpens)
{
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto finish = windows.make ("finish");
    auto workbench = windows.make ("workbench");
    for (auto* w : { finish.get(), workbench.get() })
    {
        mount (face, *w);
        clock.attachTo (*w);
    }
    openFully (*finish, clock);

    finish->onClosed = [&]
    {
        workbench->handOver = true;
        workbench->open();
    };
    finish->handOver = true;
    finish->close();
    for (int i = 0; i < 8 && finish->isVisible(); ++i)
    {
        clock.tick (*finish, 16);
        if (finish->isVisible())
        {
            EXPECT_EQ (finish->getDim(), 1.0f);
        }
    }
    ASSERT_FALSE (finish->isVisible());
    ASSERT_TRUE (workbench->isVisible());
    EXPECT_EQ (workbench->getDim(), 1.0f);
    EXPECT_LT (workbench->getPanel().getAlpha(), 0.01f); // the card still fades in
    for (int i = 0; i < 15; ++i)
    {
        clock.tick (*workbench, 16);
        EXPECT_EQ (workbench->getDim(), 1.0f);
    }
    EXPECT_EQ (workbench->getPanel().getAlpha(), 1.0f);

    // Opened directly (the face clears the flag first), the dim rises with the card.
    workbench->handOver = false;
    workbench->close();
    clock.tick (*workbench, 200);
    workbench->open();
    EXPECT_EQ (workbench->getDim(), 0.0f);
}

//==============================================================================
TEST (DoorWindowBackdrop, FrostedSnapshotWithTheCardsShadowRenderedOnOpenAndOnResize)
{
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto window = windows.make ("finish");
    mount (face, *window);
    clock.attachTo (*window);
    openFully (*window, clock);

    const auto& backdrop = window->getBackdropImage();
    ASSERT_TRUE (backdrop.isValid());
    EXPECT_EQ (backdrop.getBounds(), window->getLocalBounds());

    // The shadow falls below the card and is kept off the card itself.
    const auto card = window->getCardBounds() + window->getPanel().getPosition();
    const auto farAway = backdrop.getPixelAt (40, card.getBottom() + 10);
    const auto underCard = backdrop.getPixelAt (card.getCentreX(), card.getBottom() + 10);
    const auto onCard = backdrop.getPixelAt (card.getCentreX(), card.getCentreY());
    EXPECT_LT (underCard.getBrightness() + 0.05f, farAway.getBrightness());
    EXPECT_NEAR (onCard.getBrightness(), farAway.getBrightness(), 0.03f);

    // The face loses its keyboard: the visible window's backdrop follows the new size.
    face.setSize (faceWidth, 585);
    window->setBounds (face.getLocalBounds());
    EXPECT_EQ (window->getBackdropImage().getBounds(), window->getLocalBounds());

    // With the dim at 1 the window paints the backdrop, not a flat fill.
    const auto painted = window->createComponentSnapshot ({ 0, 0, 60, 60 }, false, 1.0f);
    EXPECT_EQ (painted.getPixelAt (20, 20), window->getBackdropImage().getPixelAt (20, 20));
}

TEST (DoorWindowCloseBox, HoverLightsTheBoxAndShowsTheHandCursor)
{
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto window = windows.make ("workbench");
    mount (face, *window);
    clock.attachTo (*window);
    openFully (*window, clock);
    auto& panel = window->getPanel();

    panel.mouseMove (mouseAt (panel, window->getCloseRect().getCentre().toFloat()));
    EXPECT_TRUE (window->isCloseHovered());
    EXPECT_EQ (panel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    ASSERT_TRUE (pumpUntil ([&] { return window->getCloseHoverValue() >= 0.999f; }, 2000));

    panel.mouseMove (mouseAt (panel, { 100.0f, 20.0f }));
    EXPECT_FALSE (window->isCloseHovered());
    EXPECT_EQ (panel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    panel.mouseMove (mouseAt (panel, window->getCloseRect().getCentre().toFloat()));
    panel.mouseExit (mouseAt (panel, { -5.0f, -5.0f }));
    EXPECT_FALSE (window->isCloseHovered());
    ASSERT_TRUE (pumpUntil ([&] { return window->getCloseHoverValue() <= 0.001f; }, 2000));
}

//==============================================================================
// Missing artwork falls back to strokes drawn by hand: the frame to an ink box with a rule at the bottom, the
// door's underline to a rule under the title. Rows of the card image are read for the strokes (the card's own
// fill is alpha 0x2e; the strokes lie well above it).
TEST (DoorWindowCard, MissingOrOutOfRangeFrameArtFallsBackToHandDrawnStrokes)
{
    struct Case
    {
        const char* name;
        int height;
        bool hideFrame, hideUnderline;
        bool frameDrawn, titleRule, bottomRule;
    };
    const Case cases[] {
        { "finish", 650, false, false, true, false, false },
        { "finish", 650, true, false, false, false, true },
        { "finish", 650, true, true, false, true, true },
        { "workbench", 480, false, false, false, false, true },  // card 342 high: 0.358 of the reference
        { "response", 650, true, false, false, false, false },   // the response card has no bottom rule
        { "settings", 650, false, false, false, true, true },    // no door: box and both rules
    };

    Windows windows;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (c.height)
                      + (c.hideFrame ? " without frame" : "") + (c.hideUnderline ? " without underline" : ""));
        const int door = doorIndexForName (c.name);
        setUiImageMissingForTests (doorFrameImageId (door), c.hideFrame);
        setUiImageMissingForTests (doorUnderlineImageId (door), c.hideUnderline);
        if (door >= 0)
        {
            EXPECT_EQ (getUiImage (doorFrameImageId (door)) == nullptr, c.hideFrame);
        }

        Face face (c.height);
        auto window = windows.make (c.name);
        mount (face, *window);
        window->drawCardImage();
        EXPECT_EQ (window->cardUsesFrameImage(), c.frameDrawn);

        const auto& image = window->getCardImage();
        ASSERT_TRUE (image.isValid());
        const auto card = window->getCardBounds();
        const int inkAlpha = 56;
        const auto middle = card.reduced (30, 0);
        if (! c.frameDrawn)
        {
            // The ink box: strokes along the card's left and right edges.
            EXPECT_GT (inkedIn (image, { card.getX(), card.getCentreY() - 50, 12, 100 }, inkAlpha), 50);
            EXPECT_GT (inkedIn (image, { card.getRight() - 12, card.getCentreY() - 50, 12, 100 }, inkAlpha), 50);
            const int titleInk = inkedIn (image, middle.withY (card.getY() + 24).withHeight (10), inkAlpha);
            const int bottomInk = inkedIn (image, middle.withY (card.getBottom() - 15).withHeight (9), inkAlpha);
            EXPECT_EQ (titleInk > middle.getWidth() / 2, c.titleRule) << titleInk;
            EXPECT_EQ (bottomInk > middle.getWidth() / 2, c.bottomRule) << bottomInk;
        }
        setUiImageMissingForTests (doorFrameImageId (door), false);
        setUiImageMissingForTests (doorUnderlineImageId (door), false);
    }
    EXPECT_NE (getUiImage (uiWinFinish), nullptr); // the seam gives the image back
}

// A hidden window draws its card when it opens, at the size it has then: a window laid out, opened and closed at
// one face height, then laid out again at another while hidden, shows on its next opening exactly what a window
// made at that height shows.
TEST (DoorWindowCard, AWindowResizedWhileHiddenOpensWithTheCardOfItsNewSize)
{
    Windows windows;
    for (const char* name : { "workbench", "finish", "settings" })
    {
        SCOPED_TRACE (name);
        ManualClock clock;
        const auto openAndSnapshot = [&clock] (V2Window& window)
        {
            clock.attachTo (window);
            openFully (window, clock);
            return window.getPanel().createComponentSnapshot (window.getPanel().getLocalBounds());
        };

        Face face (680);
        auto window = windows.make (name);
        mount (face, *window);
        openAndSnapshot (*window);
        window->setVisible (false);
        face.setSize (faceWidth, 585);
        window->setBounds (face.getLocalBounds());
        const auto shown = openAndSnapshot (*window);

        Face freshFace (585);
        auto fresh = windows.make (name);
        mount (freshFace, *fresh);
        EXPECT_EQ (paintfixture::differingPixels (shown, openAndSnapshot (*fresh)), 0);

        // And it is a card: the fill covers its area.
        const auto card = window->getCardBounds();
        EXPECT_GT (inkedIn (shown, card, 0), card.getWidth() * card.getHeight() * 9 / 10);
    }
}

// Reading a hidden window's card draws nothing: the card and whether it used the frame image stay as last drawn
// (none yet) until the window opens, and opening draws it.
TEST (DoorWindowCard, ReadingAHiddenWindowsCardDrawsNothing)
{
    Windows windows;
    Face face (680);
    auto window = windows.make ("response");
    mount (face, *window);
    auto& hidden = *window;
    ASSERT_FALSE (hidden.isVisible());
    EXPECT_TRUE (hidden.getCardImage().isNull());
    EXPECT_FALSE (hidden.cardUsesFrameImage());
    EXPECT_TRUE (hidden.getCardImage().isNull()) << "asking drew the card";

    ManualClock clock;
    clock.attachTo (*window);
    openFully (*window, clock);
    EXPECT_EQ (hidden.getCardImage().getBounds(), window->getPanel().getLocalBounds());
    EXPECT_TRUE (hidden.cardUsesFrameImage());
}

//==============================================================================
namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the face below can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();
}

// On a real desktop window: opening takes the keyboard focus, so that Escape typed by the user reaches the
// window and asks to dismiss it; hiding gives the focus away again.
TEST (DoorWindowFocus, OpeningTakesTheKeyboardFocusSoEscapeReachesTheWindow)
{
    ASSERT_TRUE (standaloneForX11);
    Windows windows;
    Face face (650);
    ManualClock clock;
    auto window = windows.make ("workbench");
    mount (face, *window);
    clock.attachTo (*window);
    face.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    face.setVisible (true);
    auto* peer = face.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return face.isShowing(); }, 2000));

    int requests = 0;
    window->onDismissRequest = [&] { ++requests; };
    openFully (*window, clock);
    ASSERT_TRUE (pumpUntil ([&] { return window->hasKeyboardFocus (true); }, 2000));

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (requests, 1);

    window->close();
    clock.tick (*window, 200);
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->hasKeyboardFocus (true));
    face.removeFromDesktop();
}
} // namespace v2_window_tests
