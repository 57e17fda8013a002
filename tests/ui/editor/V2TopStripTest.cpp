// The top strip on a real processor: where the wordmark, the moment strip and the master output sit (with the
// wordmark image and with the text fallback, and at narrow widths); the master fader driven by real mouse events
// through the window peer (a drag, a click, a double click and an alt-click are each one undo transaction, and
// undo restores the value before them); the undo and redo buttons following the history; the meter's ballistics
// and cap colours on rendered pixels; the "out" readout on hover, drag and leave.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "processor/PresetManager.h"
#include "ui/PaintFixture.h"
#include "ui/editor/Readouts.h"
#include "ui/editor/V2TopStrip.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueText.h"
#include <gtest/gtest.h>
#include <vector>

namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the strip can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    constexpr int designWidth = 1134, stripHeight = 95;

    struct Readout
    {
        juce::String name, value;
        bool active;
    };

    /** A window holding the strip at the design size, driven by mouse events sent through its peer as the
        operating system would send them (JUCE then counts multiple clicks and sends enter and exit). */
    class StripWindow : public juce::Component
    {
    public:
        StripWindow (KelvoProcessor& p)
            : strip (p.parameters, *p.presetManager, &p.undoManager)
        {
            addAndMakeVisible (strip);
            setSize (designWidth, stripHeight);
            strip.setBounds (getLocalBounds());
        }

        ~StripWindow() override
        {
            juce::ModifierKeys::currentModifiers = {};
            if (isOnDesktop())
                removeFromDesktop();
        }

        bool show()
        {
            addToDesktop (0);
            setVisible (true);
            return getPeer() != nullptr;
        }

        /** A point of a child of the master output, in window coordinates. */
        juce::Point<float> at (juce::Component& child, juce::Point<int> local)
        {
            return getLocalPoint (&child, local).toFloat();
        }

        void send (juce::Point<float> position, juce::ModifierKeys mods)
        {
            eventTime += 20;
            // JUCE asks the system where the pointer is (hover tests) and which modifier keys are down.
            juce::Desktop::setMousePosition (localPointToGlobal (position).roundToInt());
            juce::ModifierKeys::currentModifiers = mods;
            getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                         juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
        }

        void move (juce::Point<float> p) { send (p, {}); }
        void press (juce::Point<float> p, juce::ModifierKeys extra = {})
        {
            send (p, extra);
            send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
        }
        void dragTo (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
        void release (juce::Point<float> p) { send (p, {}); }
        void click (juce::Point<float> p, juce::ModifierKeys extra = {})
        {
            press (p, extra);
            release (p);
        }

        V2TopStrip strip;
        // Event times follow the real clock, as they would in use.
        juce::int64 eventTime = juce::Time::currentTimeMillis();
    };

    class TopStripTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (standaloneForX11);
            setGain (-20.0f);
            processor.undoManager.clearUndoHistory();
            out().onValueReadout = [this] (const juce::String& name, const juce::String& value, bool active)
            {
                readouts.push_back ({ name, value, active });
            };
        }

        MasterOutControl& out() { return window.strip.masterOut; }
        juce::Slider& fader() { return out().getFader(); }

        float gain() { return processor.parameters.getRawParameterValue ("masterGain")->load(); }
        void setGain (float db)
        {
            auto* p = processor.parameters.getParameter ("masterGain");
            p->setValueNotifyingHost (p->convertTo0to1 (db));
            processor.parameters.copyState(); // into the tree now, outside any test gesture
        }

        /** Undoes transactions until none is left; how many there were. */
        int undoAll()
        {
            int n = 0;
            while (processor.undoManager.canUndo() && n < 100)
            {
                processor.undoManager.undo();
                ++n;
            }
            return n;
        }

        KelvoProcessor processor;
        StripWindow window { processor };
        std::vector<Readout> readouts;
    };
}

//==============================================================================
TEST (TopStripLayout, DesignSizeWithAndWithoutTheWordmarkImage)
{
    KelvoProcessor processor;
    for (const bool imageMissing : { false, true })
    {
        setUiImageMissingForTests (uiWordmark, imageMissing);
        V2TopStrip strip (processor.parameters, *processor.presetManager, &processor.undoManager);
        strip.setBounds (0, 0, designWidth, stripHeight);
        SCOPED_TRACE (imageMissing ? "text wordmark" : "image wordmark");

        EXPECT_EQ (strip.masterOut.getBounds(), juce::Rectangle<int> (902, 0, 200, 95));
        auto& out = strip.masterOut;
        EXPECT_EQ (out.getUndoButton().getBounds(), juce::Rectangle<int> (141, 33, 28, 28));
        EXPECT_EQ (out.getRedoButton().getBounds(), juce::Rectangle<int> (172, 33, 28, 28));
        EXPECT_EQ (out.getFader().getBounds(), juce::Rectangle<int> (0, 26, 123, 28));
        EXPECT_EQ (out.getMeterArea(), juce::Rectangle<float> (0.0f, 53.0f, 123.0f, 9.0f));

        // The moment strip is the widest band centred on the middle that keeps clear of the wordmark's area on
        // the left and of the master output on the right: it touches one of them.
        const auto moment = strip.momentStrip.getBounds();
        const int wordmarkArea = strip.wordmarkAreaWidth();
        EXPECT_GT (wordmarkArea, 64);
        EXPECT_EQ (moment.getCentreX(), designWidth / 2);
        EXPECT_EQ (moment.getY(), 0);
        EXPECT_EQ (moment.getHeight(), stripHeight);
        EXPECT_GE (moment.getX(), wordmarkArea);
        EXPECT_LE (moment.getRight(), strip.masterOut.getX());
        EXPECT_TRUE (moment.getX() == wordmarkArea || moment.getRight() == strip.masterOut.getX());
    }
    setUiImageMissingForTests (uiWordmark, false);

    // Every part the strip names carries its name as its component ID.
    V2TopStrip strip (processor.parameters, *processor.presetManager, &processor.undoManager);
    strip.setBounds (0, 0, designWidth, stripHeight);
    EXPECT_EQ (strip.getComponentID(), "topStrip");
    EXPECT_EQ (strip.momentStrip.getComponentID(), "momentStrip");
    EXPECT_EQ (strip.masterOut.getComponentID(), "masterOut");
    EXPECT_EQ (strip.masterOut.getFader().getComponentID(), "fader");
    EXPECT_EQ (strip.masterOut.getUndoButton().getComponentID(), "undoButton");
    EXPECT_EQ (strip.masterOut.getRedoButton().getComponentID(), "redoButton");
}

TEST (TopStripLayout, NarrowStripsKeepEveryPartInsideAndApart)
{
    KelvoProcessor processor;
    V2TopStrip strip (processor.parameters, *processor.presetManager, &processor.undoManager);
    for (const int width : { 907, 600, 400, 250, 120, 40, 0 })
    {
        strip.setBounds (0, 0, width, stripHeight);
        SCOPED_TRACE (width);
        const auto moment = strip.momentStrip.getBounds();
        const auto master = strip.masterOut.getBounds();
        EXPECT_GE (moment.getWidth(), 0);
        EXPECT_GE (master.getWidth(), 0);
        EXPECT_GE (master.getX(), 0);
        EXPECT_LE (master.getRight(), width);
        EXPECT_FALSE (moment.intersects (master));
        if (! moment.isEmpty())
        {
            EXPECT_EQ (moment.getCentreX(), width / 2);
        }

        auto& out = strip.masterOut;
        for (auto* child : { (juce::Component*) &out.getFader(), (juce::Component*) &out.getUndoButton(),
                             (juce::Component*) &out.getRedoButton() })
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_TRUE (out.getLocalBounds().contains (child->getBounds()) || child->getBounds().isEmpty()
                         || out.getWidth() == 0) << child->getComponentID();
        }
        EXPECT_FALSE (out.getFader().getBounds().intersects (out.getUndoButton().getBounds()));
    }
}

TEST (TopStripPaint, WordmarkAndRuleWithTheirFallbacks)
{
    KelvoProcessor processor;
    V2TopStrip strip (processor.parameters, *processor.presetManager, &processor.undoManager);
    strip.setBounds (0, 0, designWidth, stripHeight);

    struct Case
    {
        bool wordmarkMissing, ruleMissing;
    };
    for (const Case c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
    {
        setUiImageMissingForTests (uiWordmark, c.wordmarkMissing);
        setUiImageMissingForTests (uiA1Rule, c.ruleMissing);
        SCOPED_TRACE (juce::String ("wordmark missing ") + (c.wordmarkMissing ? "yes" : "no") + ", rule missing "
                      + (c.ruleMissing ? "yes" : "no"));
        const auto image = paintfixture::render (designWidth, stripHeight, [&] (juce::Graphics& g) { strip.paint (g); });

        // The wordmark starts about 32 px from the left and stays inside its own area, vertically centred.
        const int area = strip.wordmarkAreaWidth();
        const auto wordmark = paintfixture::inkBounds (image.getClippedImage ({ 0, 0, area, stripHeight - 8 }), 40);
        ASSERT_FALSE (wordmark.isEmpty());
        EXPECT_NEAR (wordmark.getX(), 32, 4);
        EXPECT_LE (wordmark.getRight(), area - 32);
        EXPECT_NEAR (wordmark.getCentreY(), (stripHeight - 8) / 2, 10);
        EXPECT_GT (wordmark.getHeight(), 24);
        // Bright: light cream, not a dim placeholder.
        int bright = 0;
        for (int y = wordmark.getY(); y < wordmark.getBottom(); ++y)
            for (int x = wordmark.getX(); x < wordmark.getRight(); ++x)
                bright += image.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
        EXPECT_GT (bright, 100);

        // The rule runs along the bottom over most of the width.
        const auto rule = paintfixture::inkBounds (image.getClippedImage ({ 0, stripHeight - 5, designWidth, 5 }));
        EXPECT_GT (rule.getWidth(), designWidth - 70);
    }
    setUiImageMissingForTests (uiWordmark, false);
    setUiImageMissingForTests (uiA1Rule, false);
}

//==============================================================================
TEST_F (TopStripTest, EachFaderGestureIsOneUndoTransaction)
{
    ASSERT_TRUE (window.show());
    const int y = fader().getHeight() / 2;
    const float before = gain();

    struct Case
    {
        const char* name;
        std::function<void()> gesture;
        float expectedAfter; // NaN: anything but the value before
    };
    const float moved = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases {
        { "drag", [&] {
              window.press (window.at (fader(), { 10, y }));
              for (int x = 20; x <= 100; x += 10)
                  window.dragTo (window.at (fader(), { x, y }));
              window.release (window.at (fader(), { 100, y }));
          }, moved },
        { "single click (the fader jumps to the pointer)", [&] { window.click (window.at (fader(), { 30, y })); }, moved },
        { "double click away from the thumb", [&] {
              window.click (window.at (fader(), { 15, y }));
              window.click (window.at (fader(), { 15, y }));
          }, 0.0f },
        { "alt-click", [&] { window.click (window.at (fader(), { 110, y }), juce::ModifierKeys::altModifier); }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setGain (-20.0f);
        processor.undoManager.clearUndoHistory();
        window.eventTime += 2000; // well apart from the last case's clicks

        c.gesture();
        const float after = gain();
        if (std::isnan (c.expectedAfter))
            EXPECT_GT (std::abs (after - before), 0.5f);
        else
            EXPECT_FLOAT_EQ (after, c.expectedAfter);

        EXPECT_EQ (undoAll(), 1);
        EXPECT_NEAR (gain(), -20.0f, 1.0e-4f);
    }

    // Two gestures in a row stay two steps: the second undo brings back the value before the first.
    setGain (-20.0f);
    processor.undoManager.clearUndoHistory();
    window.eventTime += 2000;
    window.click (window.at (fader(), { 100, y }));
    const float afterFirst = gain();
    window.eventTime += 2000;
    window.click (window.at (fader(), { 40, y }));
    window.click (window.at (fader(), { 40, y }));
    EXPECT_FLOAT_EQ (gain(), 0.0f);
    processor.undoManager.undo();
    EXPECT_NEAR (gain(), afterFirst, 1.0e-4f);
    processor.undoManager.undo();
    EXPECT_NEAR (gain(), -20.0f, 1.0e-4f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (TopStripTest, ShiftDragsTheFaderFinelyAndCtrlDoesNot)
{
    // A drag from the thumb 60 px to the right with each modifier held from the press on: without shift the
    // thumb follows the pointer; with shift it moves a fraction of the way (the fine mode).
    ASSERT_TRUE (window.show());
    const int y = fader().getHeight() / 2;
    struct Case { const char* name; juce::ModifierKeys mods; bool fine; };
    const Case cases[] {
        { "plain", {}, false },
        { "ctrl", juce::ModifierKeys::ctrlModifier, false },
        { "shift", juce::ModifierKeys::shiftModifier, true },
    };

    setGain (-20.0f);
    const int thumb = (int) std::lround (fader().getPositionOfValue (-20.0));
    // The value under the pointer where the drag ends.
    const double left = fader().getPositionOfValue (fader().getMinimum());
    const double right = fader().getPositionOfValue (fader().getMaximum());
    const float pointerValue = (float) fader().proportionOfLengthToValue ((thumb + 60 - left) / (right - left));
    ASSERT_GT (pointerValue, -20.0f + 5.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setGain (-20.0f);
        window.eventTime += 2000;
        const auto buttons = c.mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        window.send (window.at (fader(), { thumb, y }), c.mods);
        window.send (window.at (fader(), { thumb, y }), buttons);
        for (int dx = 5; dx <= 60; dx += 5)
            window.send (window.at (fader(), { thumb + dx, y }), buttons);
        window.send (window.at (fader(), { thumb + 60, y }), c.mods);
        window.send (window.at (fader(), { thumb + 60, y }), {});

        const float moved = gain() + 20.0f;
        if (c.fine)
        {
            EXPECT_GT (moved, 0.0f);
            EXPECT_LT (moved, 0.5f * (pointerValue + 20.0f));
        }
        else
        {
            EXPECT_NEAR (gain(), pointerValue, 0.5f);
        }
    }
}

TEST_F (TopStripTest, UndoAndRedoButtonsFollowTheHistory)
{
    ASSERT_TRUE (window.show());
    auto& undo = out().getUndoButton();
    auto& redo = out().getRedoButton();
    const int y = fader().getHeight() / 2;

    out().updateUndoButtons();
    EXPECT_FALSE (undo.isEnabled());
    EXPECT_FALSE (redo.isEnabled());

    window.click (window.at (fader(), { 100, y }));
    const float changed = gain();
    out().updateUndoButtons();
    EXPECT_TRUE (undo.isEnabled());
    EXPECT_FALSE (redo.isEnabled());

    // A click on a button undoes (or redoes) and brings both buttons up to date at once, without the editor's tick.
    window.eventTime += 2000;
    window.click (window.at (undo, undo.getLocalBounds().getCentre()));
    EXPECT_NEAR (gain(), -20.0f, 1.0e-4f);
    EXPECT_FALSE (undo.isEnabled());
    EXPECT_TRUE (redo.isEnabled());

    window.eventTime += 2000;
    window.click (window.at (redo, redo.getLocalBounds().getCentre()));
    EXPECT_NEAR (gain(), changed, 1.0e-4f);
    EXPECT_TRUE (undo.isEnabled());
    EXPECT_FALSE (redo.isEnabled());

    // A change from elsewhere shows at the next update.
    processor.undoManager.undo();
    EXPECT_FALSE (redo.isEnabled());
    out().updateUndoButtons();
    EXPECT_TRUE (redo.isEnabled());
    EXPECT_FALSE (undo.isEnabled());
}

TEST (MasterOutWithoutUndoManager, ButtonsStayDisabledAndDoNothing)
{
    KelvoProcessor processor;
    MasterOutControl out (processor.parameters, nullptr);
    out.setBounds (0, 0, 200, 95);
    processor.undoManager.beginNewTransaction();
    auto* p = processor.parameters.getParameter ("masterGain");
    p->setValueNotifyingHost (p->convertTo0to1 (-10.0f));
    processor.parameters.copyState();
    ASSERT_TRUE (processor.undoManager.canUndo());

    out.updateUndoButtons();
    EXPECT_FALSE (out.getUndoButton().isEnabled());
    EXPECT_FALSE (out.getRedoButton().isEnabled());
    out.getUndoButton().onClick();
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("masterGain")->load(), -10.0f, 1.0e-4f);
}

// The buttons' artwork is decoded away from the message thread; the control's first frame already shows both
// icons, in the faint colour of a disabled button.
TEST (MasterOutButtons, TheFirstFrameShowsTheUndoAndRedoIcons)
{
    ParameterHost host;
    juce::UndoManager undo;
    MasterOutControl out (host.parameters, &undo);
    out.setBounds (0, 0, 200, 95);
    out.updateUndoButtons();

    const auto image = out.createComponentSnapshot (out.getLocalBounds());
    for (auto* button : { &out.getUndoButton(), &out.getRedoButton() })
    {
        SCOPED_TRACE (button->getName());
        EXPECT_FALSE (button->isEnabled());
        EXPECT_EQ (button->icon.getWidth(), 1254); // the artwork as decoded
        const auto ink = paintfixture::inkBounds (image.getClippedImage (button->getBounds()), 4);
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GT (ink.getWidth(), button->getWidth() / 3);
        EXPECT_GT (ink.getHeight(), button->getHeight() / 3);
    }
}

//==============================================================================
TEST_F (TopStripTest, OutReadoutOnHoverDragAndLeave)
{
    ASSERT_TRUE (window.show());
    const int y = fader().getHeight() / 2;
    auto* parameter = processor.parameters.getParameter ("masterGain");
    const auto textNow = [&] { return formatParameterValue (*parameter, parameter->getValue()); };

    window.move (window.at (fader(), { 5, y }));
    ASSERT_FALSE (readouts.empty());
    EXPECT_EQ (readouts.back().name, "out");
    EXPECT_EQ (readouts.back().value, textNow());
    EXPECT_FALSE (readouts.back().active);

    window.press (window.at (fader(), { 60, y }));
    window.dragTo (window.at (fader(), { 70, y }));
    EXPECT_EQ (readouts.back().value, textNow());
    EXPECT_TRUE (readouts.back().active);

    // Released over the fader: the readout stays; it goes only when the pointer leaves without a button down.
    window.release (window.at (fader(), { 70, y }));
    EXPECT_FALSE (readouts.back().value.isEmpty());
    window.move ({ 5.0f, 5.0f }); // over the wordmark, off the master output
    EXPECT_EQ (readouts.back().name, "out");
    EXPECT_TRUE (readouts.back().value.isEmpty());
    EXPECT_FALSE (readouts.back().active);

    // Dragged off the fader and released there: the readout is cleared at the release, not while dragging.
    readouts.clear();
    window.eventTime += 2000;
    window.move (window.at (fader(), { 60, y }));
    window.press (window.at (fader(), { 60, y }));
    window.dragTo ({ 500.0f, 5.0f });
    ASSERT_FALSE (readouts.empty());
    EXPECT_FALSE (readouts.back().value.isEmpty());
    window.release ({ 500.0f, 5.0f });
    EXPECT_TRUE (readouts.back().value.isEmpty());
}

TEST (MasterOutReadout, NoReadoutWithoutTheGainParameter)
{
    auto layout = juce::AudioProcessorValueTreeState::ParameterLayout();
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    ParameterHost host (std::move (layout));
    MasterOutControl out (host.parameters, nullptr);
    out.setBounds (0, 0, 200, 95);
    int calls = 0;
    out.onValueReadout = [&] (const juce::String&, const juce::String&, bool) { ++calls; };
    out.showValue (true);
    out.showValue (false);
    EXPECT_EQ (calls, 0);
}

//==============================================================================
TEST (MasterOutMeter, HoldsThenFallsAndComesToRest)
{
    ParameterHost host;
    MasterOutControl out (host.parameters, nullptr);
    out.setBounds (0, 0, 200, 95);

    EXPECT_TRUE (out.setLevels (0.5f, 0.25f));
    EXPECT_FLOAT_EQ (out.getPeakLeft(), 0.5f);
    EXPECT_FLOAT_EQ (out.getPeakRight(), 0.25f);

    // Twelve ticks of hold (about half a second at the editor's 41 ms), nothing moves.
    for (int tick = 0; tick < readouts::masterMeterHoldTicks; ++tick)
        EXPECT_FALSE (out.setLevels (0.0f, 0.0f)) << "tick " << tick;
    EXPECT_FLOAT_EQ (out.getPeakLeft(), 0.5f);

    // Then a fall by 0.88 per tick on both channels.
    EXPECT_TRUE (out.setLevels (0.0f, 0.0f));
    EXPECT_FLOAT_EQ (out.getPeakLeft(), 0.5f * 0.88f);
    EXPECT_FLOAT_EQ (out.getPeakRight(), 0.25f * 0.88f);

    // A new peak below the falling level does not restart the hold; one at or above it does.
    out.setLevels (0.1f, 0.0f);
    EXPECT_FLOAT_EQ (out.getPeakLeft(), 0.5f * 0.88f * 0.88f);
    EXPECT_TRUE (out.setLevels (0.6f, 0.0f));
    EXPECT_EQ (out.getHoldLeft(), readouts::masterMeterHoldTicks);

    int ticks = 0;
    while ((out.getPeakLeft() > 0.0f || out.getPeakRight() > 0.0f) && ticks < 1000)
    {
        const float previous = out.getPeakLeft();
        out.setLevels (0.0f, 0.0f);
        if (out.getPeakLeft() > 0.0f)
        {
            EXPECT_GE (out.getPeakLeft(), readouts::meterRestLevel);
        }
        EXPECT_LE (out.getPeakLeft(), previous);
        ++ticks;
    }
    EXPECT_EQ (out.getPeakLeft(), 0.0f);
    EXPECT_EQ (out.getPeakRight(), 0.0f);
    EXPECT_LT (ticks, 100);
    EXPECT_FALSE (out.setLevels (0.0f, 0.0f)); // at rest, silence repaints nothing

    // Nonsense from a broken feed does not stick the meter.
    out.setLevels (std::numeric_limits<float>::quiet_NaN(), 0.3f);
    EXPECT_EQ (out.getPeakLeft(), 0.0f);
    EXPECT_FLOAT_EQ (out.getPeakRight(), 0.3f);
}

TEST (MasterOutMeter, BarsAndCapsOnRenderedPixels)
{
    ParameterHost host;
    MasterOutControl out (host.parameters, nullptr);
    out.setBounds (0, 0, 200, 95);
    const auto meter = out.getMeterArea().toNearestInt(); // (0, 53, 123, 9)

    const auto renderAt = [&] (float left, float right)
    {
        out.setLevels (left, right);
        auto image = paintfixture::render (200, 95, [&] (juce::Graphics& g) { out.paint (g); });
        // Start from silence again for the next case.
        while (out.getPeakLeft() > 0.0f || out.getPeakRight() > 0.0f)
            out.setLevels (0.0f, 0.0f);
        return image;
    };
    const auto isColour = [] (juce::Colour c, juce::Colour expected)
    { return paintfixture::rgbDistance (c, expected) < 12 && std::abs (c.getAlpha() - expected.getAlpha()) < 12; };
    const juce::Colour red { 0xffb83a2a };

    struct Case
    {
        float level;
        bool red;
    };
    // Exactly 0.89 is still amber; just above it is red; above 1 (clipping) the bar is full and red.
    for (const Case c : { Case { 0.1f, false }, Case { 0.5f, false }, Case { 0.89f, false }, Case { 0.8901f, true },
                          Case { 1.5f, true } })
    {
        SCOPED_TRACE (c.level);
        const auto image = renderAt (c.level, c.level);
        const float length = MasterOutControl::meterBarLength (c.level, (float) meter.getWidth());
        const float expectedLength = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (c.level) + 60.0f) / 60.0f)
                                     * (float) meter.getWidth();
        EXPECT_NEAR (length, expectedLength, 0.01f);
        for (const int rowTop : { meter.getY(), meter.getY() + 6 })
        {
            const int capX = (int) std::ceil (length);
            const auto cap = image.getPixelAt (capX, rowTop + 1);
            EXPECT_TRUE (isColour (cap, c.red ? red : palette::amber)) << cap.toDisplayString (true).toStdString();
            // The bar lies over its track: cream, at least as strong as the bar's own alpha.
            const auto bar = image.getPixelAt ((int) (length / 2.0f), rowTop + 1);
            EXPECT_LT (paintfixture::rgbDistance (bar, palette::cream), 12) << bar.toDisplayString (true).toStdString();
            EXPECT_GE (bar.getAlpha(), 0x8c - 2);
            // Beyond the cap only the track is left: no bar colour.
            if (capX + 4 < meter.getRight())
            {
                EXPECT_LT (image.getPixelAt (capX + 4, rowTop + 1).getAlpha(), 0x8c);
            }
        }
    }

    // Silence, and levels below -60 dB: only the tracks, nothing brighter than a track line.
    for (const float quiet : { 0.0f, 0.0009f })
    {
        const auto image = renderAt (quiet, quiet);
        EXPECT_EQ (paintfixture::countInked (image.getClippedImage (meter), 0x80), 0) << quiet;
    }

    // The tracks are there with and without their artwork.
    for (const bool missing : { false, true })
    {
        setUiImageMissingForTests (uiA2MeterTracks, missing);
        const auto image = renderAt (0.0f, 0.0f);
        EXPECT_GT (paintfixture::inkBounds (image.getClippedImage (meter)).getWidth(), meter.getWidth() - 8) << missing;
    }
    setUiImageMissingForTests (uiA2MeterTracks, false);
}
