#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/IconButton.h"
#include "ui/toolkit/KelvoTooltipWindow.h"

#include "PaintFixture.h"
#include "PeerEvents.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace paintfixture;

namespace
{
    /** How often JUCE's tooltip window looks at the mouse (and hides a tip after a click). */
    constexpr int tooltipTimerMs = 123;

    /** Counts every call of refreshBackdrop, including the ones that return at once. */
    class CountingTooltipWindow : public KelvoTooltipWindow
    {
    public:
        using KelvoTooltipWindow::KelvoTooltipWindow;
        void refreshBackdrop() override
        {
            ++refreshCalls;
            KelvoTooltipWindow::refreshBackdrop();
        }
        int refreshCalls = 0;
    };

    /** A look-and-feel whose tooltip drawing leaves the backdrop alone. */
    struct NoTooltipDrawing : juce::LookAndFeel_V4
    {
        void drawTooltip (juce::Graphics&, const juce::String&, int, int) override {}
    };

    /** Editor > content (red) with the tooltip window as the content's child. */
    struct TooltipScene
    {
        TooltipScene()
        {
            editor.setSize (400, 300);
            content.setBounds (0, 0, 400, 300);
            editor.addAndMakeVisible (content);
            marker.setBounds (100, 100, 20, 20);
            content.addAndMakeVisible (marker);
        }

        StubProcessor processor;
        StubEditor editor { processor };
        Solid content { juce::Colours::red };
        Solid marker { juce::Colours::blue };
        CountingTooltipWindow tooltip { &content, 700 };
    };

    juce::Image opaqueSquare (int size)
    {
        juce::Image image (juce::Image::ARGB, size, size, false);
        image.clear (image.getBounds(), juce::Colours::white);
        return image;
    }

    juce::Image paintButton (IconButton& button, bool highlighted, bool down)
    {
        return render (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
        { button.paintButton (g, highlighted, down); });
    }
}

//==============================================================================
TEST (TooltipAndIconButtonTest, ShowingTheTooltipRefreshesItsBackdropOnce)
{
    TooltipScene scene;
    ASSERT_EQ (scene.tooltip.getParentComponent(), &scene.content);
    EXPECT_FALSE (scene.tooltip.isVisible());

    scene.tooltip.setBounds (90, 90, 60, 40); // moved and resized while hidden: a snapshot for each, no hiding
    EXPECT_EQ (scene.tooltip.refreshCalls, 2);
    EXPECT_FALSE (scene.tooltip.isVisible());

    // Shown: visibilityChanged refreshes; the snapshot hides and shows the window again, which must not
    // refresh a second time.
    scene.tooltip.refreshCalls = 0;
    scene.tooltip.setVisible (true);
    EXPECT_EQ (scene.tooltip.refreshCalls, 1);
    EXPECT_TRUE (scene.tooltip.isVisible());
    EXPECT_FALSE (scene.tooltip.refreshing);

    // The snapshot shows what lies behind the window (red content, the blue marker at 10..29), not the window.
    const auto& snapshot = scene.tooltip.snapshot;
    ASSERT_TRUE (snapshot.isValid());
    EXPECT_EQ (snapshot.getBounds(), juce::Rectangle<int> (0, 0, 60, 40));
    EXPECT_EQ (snapshot.getPixelAt (2, 2).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (snapshot.getPixelAt (20, 20).getARGB(), juce::Colours::blue.getARGB());
    ASSERT_TRUE (scene.tooltip.blurredSnapshot.isValid());
    EXPECT_EQ (scene.tooltip.blurredSnapshot.getBounds(), snapshot.getBounds());

    // Moved or resized while shown: one refresh each.
    scene.tooltip.refreshCalls = 0;
    scene.tooltip.setTopLeftPosition (200, 100);
    EXPECT_EQ (scene.tooltip.refreshCalls, 1);
    EXPECT_EQ (scene.tooltip.snapshot.getPixelAt (20, 20).getARGB(), juce::Colours::red.getARGB());
    scene.tooltip.setSize (80, 40);
    EXPECT_EQ (scene.tooltip.refreshCalls, 2);
    EXPECT_EQ (scene.tooltip.snapshot.getWidth(), 80);

    // Hidden: no refresh.
    scene.tooltip.setVisible (false);
    EXPECT_EQ (scene.tooltip.refreshCalls, 2);
}

TEST (TooltipAndIconButtonTest, RefreshWhileRefreshingDoesNothing)
{
    TooltipScene scene;
    scene.tooltip.setBounds (90, 90, 60, 40);
    scene.tooltip.snapshot = {};
    scene.tooltip.refreshing = true;
    scene.tooltip.KelvoTooltipWindow::refreshBackdrop();
    EXPECT_FALSE (scene.tooltip.snapshot.isValid());
    EXPECT_TRUE (scene.tooltip.refreshing);
}

TEST (TooltipAndIconButtonTest, PaintShowsTheSharpMarginAndTheFrostedInside)
{
    TooltipScene scene;
    NoTooltipDrawing lf;
    scene.tooltip.setLookAndFeel (&lf);
    scene.tooltip.setBounds (0, 0, 40, 30);

    juce::Image sharp (juce::Image::ARGB, 40, 30, false), frosted (juce::Image::ARGB, 40, 30, false);
    sharp.clear (sharp.getBounds(), juce::Colours::green);
    frosted.clear (frosted.getBounds(), juce::Colours::blue);
    scene.tooltip.snapshot = sharp;
    scene.tooltip.blurredSnapshot = frosted;

    const auto image = render (40, 30, [&] (juce::Graphics& g) { scene.tooltip.paint (g); });
    // The frosted copy fills the smallest whole-pixel rectangle around (4.5, 4.5, 31, 21): (4, 4) to (35, 25).
    EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), juce::Colours::green.getARGB());
    EXPECT_EQ (image.getPixelAt (4, 4).getARGB(), juce::Colours::blue.getARGB());
    EXPECT_EQ (image.getPixelAt (35, 25).getARGB(), juce::Colours::blue.getARGB());
    EXPECT_EQ (image.getPixelAt (36, 26).getARGB(), juce::Colours::green.getARGB());
    EXPECT_EQ (image.getPixelAt (20, 0).getARGB(), juce::Colours::green.getARGB());

    // Without a blurred copy the snapshot shows everywhere; without a snapshot nothing is drawn behind.
    scene.tooltip.blurredSnapshot = {};
    const auto sharpOnly = render (40, 30, [&] (juce::Graphics& g) { scene.tooltip.paint (g); });
    EXPECT_EQ (sharpOnly.getPixelAt (20, 15).getARGB(), juce::Colours::green.getARGB());
    scene.tooltip.snapshot = {};
    scene.tooltip.blurredSnapshot = frosted;
    EXPECT_EQ (countInked (render (40, 30, [&] (juce::Graphics& g) { scene.tooltip.paint (g); })), 0);

    scene.tooltip.setLookAndFeel (nullptr);
}

TEST (TooltipAndIconButtonTest, GetTipForStoresTheTextThatPaintDraws)
{
    TooltipScene scene;
    juce::TooltipWindow plain; // JUCE's own rule, for comparison

    juce::TextButton withTip ("b");
    withTip.setTooltip ("soft pedal depth");
    juce::Component withoutTip;

    // Whatever JUCE's rule gives (the tip in the foreground process, else nothing) is returned and kept.
    scene.tooltip.tipText = "stale";
    const auto tip = scene.tooltip.getTipFor (withTip);
    EXPECT_EQ (tip, plain.getTipFor (withTip));
    EXPECT_EQ (scene.tooltip.tipText, tip);

    scene.tooltip.tipText = "stale";
    EXPECT_EQ (scene.tooltip.getTipFor (withoutTip), juce::String());
    EXPECT_EQ (scene.tooltip.tipText, juce::String());

    // paint hands the kept text to the look-and-feel.
    struct Recorder : juce::LookAndFeel_V4
    {
        void drawTooltip (juce::Graphics&, const juce::String& text, int w, int h) override
        {
            drawn = text;
            size = { w, h };
        }
        juce::String drawn;
        juce::Point<int> size;
    } recorder;
    scene.tooltip.setLookAndFeel (&recorder);
    scene.tooltip.setSize (70, 30);
    scene.tooltip.tipText = "una corda";
    render (70, 30, [&] (juce::Graphics& g) { scene.tooltip.paint (g); });
    EXPECT_EQ (recorder.drawn, juce::String ("una corda"));
    EXPECT_EQ (recorder.size, juce::Point<int> (70, 30));
    scene.tooltip.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (TooltipAndIconButtonTest, IconButtonWithoutIconPaintsNothing)
{
    IconButton button ({}, "undo");
    button.setSize (30, 30);
    button.active = true;
    EXPECT_EQ (countInked (paintButton (button, true, true)), 0);

    // The constructor's colours and cursor.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId).getARGB(), 0u);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0u);
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (button.getName(), juce::String ("undo"));
}

TEST (TooltipAndIconButtonTest, IconScaleStaysWithinATenthAndOne)
{
    IconButton button (opaqueSquare (8), "redo");
    EXPECT_FLOAT_EQ (button.iconScale, 0.75f);
    struct Case { float in, out; };
    for (const auto& c : { Case { 0.05f, 0.1f }, Case { 3.0f, 1.0f }, Case { 0.5f, 0.5f }, Case { 0.1f, 0.1f },
                           Case { 1.0f, 1.0f }, Case { -2.0f, 0.1f } })
    {
        button.setIconScale (c.in);
        EXPECT_FLOAT_EQ (button.iconScale, c.out) << c.in;
    }
}

TEST (TooltipAndIconButtonTest, IconButtonColoursBySate)
{
    juce::Component parent;
    parent.setSize (100, 100);
    IconButton button (opaqueSquare (16), "undo");
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 40, 40); // icon square 30 × 30 at (5, 5)

    struct Case { const char* state; bool enabled, parentEnabled, active, highlighted, down; juce::uint32 colour; };
    const Case cases[] = {
        { "resting", true, true, false, false, false, 0x8ce3cfa9 },
        { "hovered", true, true, false, true, false, 0xffe6d9c8 },
        { "pressed", true, true, false, false, true, 0xffe6d9c8 },
        { "active", true, true, true, false, false, 0xffe6d9c8 },
        { "disabled, hovered", false, true, false, true, false, 0x2ee3cfa9 },
        { "disabled, active and pressed", false, true, true, true, true, 0x2ee3cfa9 },
        { "parent disabled, hovered", true, false, false, true, false, 0x2ee3cfa9 },
    };

    for (const auto& c : cases)
    {
        button.setEnabled (c.enabled);
        parent.setEnabled (c.parentEnabled);
        button.active = c.active;
        const auto image = paintButton (button, c.highlighted, c.down);

        const auto centre = image.getPixelAt (20, 20);
        EXPECT_NEAR (centre.getAlpha(), (int) (c.colour >> 24), 1) << c.state;
        EXPECT_LE (rgbDistance (centre, juce::Colour (c.colour)), c.colour >> 24 < 0x40 ? 8 : 3) << c.state;
        EXPECT_TRUE (juce::Rectangle<int> (5, 5, 30, 30).contains (inkBounds (image.getClippedImage ({ 0, 0, 40, 36 }))))
            << c.state;
    }
}

TEST (TooltipAndIconButtonTest, ActiveButtonDrawsTheAmberBar)
{
    IconButton button (opaqueSquare (16), "undo");
    button.setSize (40, 40);

    // Not active: nothing below the icon square (5..34).
    EXPECT_EQ (countInked (paintButton (button, false, false).getClippedImage ({ 0, 35, 40, 5 })), 0);

    // Active: a bar 0.6 × 30 = 18 wide from x 11, at y 38, 1.5 high.
    button.active = true;
    const auto image = paintButton (button, false, false);
    const auto bar = inkBounds (image.getClippedImage ({ 0, 35, 40, 5 }));
    EXPECT_EQ (bar, juce::Rectangle<int> (11, 3, 18, 2));
    const auto full = image.getPixelAt (20, 38);
    EXPECT_EQ (full.getARGB(), 0xffc8a078u);
    EXPECT_NEAR (alphaAt (image, 20, 39), 128, 2);
}

TEST (TooltipAndIconButtonTest, IconButtonFollowsTheReveal)
{
    IconButton button (opaqueSquare (16), "undo");
    button.setSize (40, 40);

    float progress = 0.0f;
    revealProgressSource = &progress;

    // Order −1 is always fully visible.
    EXPECT_NEAR (paintButton (button, false, false).getPixelAt (20, 20).getAlpha(), 0x8c, 1);

    // Order 35 appears from progress 0.4 and is complete at 0.55.
    button.revealOrder = 35;
    EXPECT_EQ (countInked (paintButton (button, false, false)), 0);
    progress = 0.475f; // half way: alpha 0.5
    EXPECT_NEAR (paintButton (button, true, false).getPixelAt (20, 20).getAlpha(), 128, 2);
    progress = 1.0f;
    EXPECT_EQ (paintButton (button, true, false).getPixelAt (20, 20).getAlpha(), 255);

    revealProgressSource = nullptr;
}

TEST (TooltipAndIconButtonTest, IconKeepsItsAspectInTheSquare)
{
    juce::Image wide (juce::Image::ARGB, 40, 20, false);
    wide.clear (wide.getBounds(), juce::Colours::white);
    IconButton button (wide, "undo");
    button.setSize (60, 40); // s = 40 × 0.75 = 30: a 30 × 15 icon centred at (30, 20)
    const auto ink = inkBounds (paintButton (button, true, false), 64);
    EXPECT_NEAR (ink.getWidth(), 30, 1);
    EXPECT_NEAR (ink.getHeight(), 15, 1);
    EXPECT_NEAR (ink.getCentreX(), 30, 1);
    EXPECT_NEAR (ink.getCentreY(), 20, 1);
}

//==============================================================================
TEST (TooltipAndIconButtonTest, AShownTipHidesOnAClickInItsParentAndHearsNothingBeyondIt)
{
    // Real clicks through two windows' peers. JUCE's tooltip window listens to the whole desktop for the clicks that
    // hide a tip, and while anything does, the desktop asks the X server for the pointer's position fifty times a
    // second for as long as the editor lives. The editor's tips live in its content: a click there (on any child)
    // hides a shown tip; a click in another window is none of its business.
    Solid window { juce::Colours::black };
    window.setSize (300, 200);
    Solid content { juce::Colours::red };
    content.setBounds (0, 0, 300, 200);
    window.addAndMakeVisible (content);
    Solid child { juce::Colours::blue };
    child.setBounds (100, 100, 40, 40);
    content.addAndMakeVisible (child);
    KelvoTooltipWindow tooltip { &content, 700 };
    Solid elsewhere { juce::Colours::green };
    elsewhere.setSize (200, 100);
    ASSERT_TRUE (peerevents::putOnDesktop (window));
    ASSERT_TRUE (peerevents::putOnDesktop (elsewhere));
    elsewhere.setTopLeftPosition (window.getScreenX() + 400, window.getScreenY());

    juce::int64 eventTime = juce::Time::currentTimeMillis();
    const auto clickAt = [&eventTime] (juce::Component& top, juce::Point<int> p)
    {
        juce::Desktop::setMousePosition (top.localPointToGlobal (p));
        for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::ModifierKeys() })
        {
            eventTime += 20;
            juce::ModifierKeys::currentModifiers = mods;
            top.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), mods,
                                             juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
        }
        juce::ModifierKeys::currentModifiers = {};
    };

    struct Case
    {
        const char* name;
        bool inParent;
        bool hides;
    };
    for (const auto& c : { Case { "a click on a child of the parent", true, true },
                           Case { "a click in another window", false, false } })
    {
        SCOPED_TRACE (c.name);
        tooltip.displayTip (window.localPointToGlobal (juce::Point<int> (20, 20)), "a tip");
        ASSERT_TRUE (tooltip.isVisible());
        if (c.inParent)
            clickAt (window, { 120, 120 });
        else
            clickAt (elsewhere, { 50, 50 });
        // The window's own timer hides a tip after a click, at its next tick: wait until a timer started now with
        // a longer period has fired. JUCE calls due timers in the order they fell due, so the window's has ticked
        // by then.
        struct LaterTimer : juce::Timer
        {
            void timerCallback() override
            {
                fired = true;
                stopTimer();
            }
            bool fired = false;
        } later;
        later.startTimer (tooltipTimerMs + 1);
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return later.fired; }, 5000));
        EXPECT_EQ (tooltip.isVisible(), ! c.hides);
        tooltip.hideTip();
    }

    peerevents::takeOffDesktop (elsewhere);
    peerevents::takeOffDesktop (window);
}
