// The envelope curve editor on the instrument's real parameter layout: the time warp, the curve's points and span,
// the value texts, drags, keys, wheel, resets, the context menu and typed values.

#include "processor/ParameterHost.h"
#include "ui/windows/EnvelopeCurveEditor.h"
#include "../PaintFixture.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace envelope_curve_editor_tests
{
namespace
{
    using Index = EnvelopeCurveEditor::ParameterIndex;
    constexpr Index attackI = EnvelopeCurveEditor::attackIndex;
    constexpr Index decayI = EnvelopeCurveEditor::decayIndex;
    constexpr Index sustainI = EnvelopeCurveEditor::sustainIndex;
    constexpr Index releaseI = EnvelopeCurveEditor::releaseIndex;
    const char* const ids[] = { "attack", "decay", "sustain", "release" };

    /** The editor's size in the response window at the design size. */
    constexpr int designWidth = 292;
    constexpr int designHeight = 158;

    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys leftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
    const juce::ModifierKeys leftCtrl { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
    const juce::ModifierKeys leftAlt { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };
    const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

    juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods,
                              juce::Point<float> downAt = {}, int clicks = 1, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, clicks, dragged };
    }

    float warp (float v, float knee) { return warpEnvelopeTime (v, knee); }

    /** Counts gesture starts and ends on the parameters it listens to. */
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        std::map<int, int> begins, ends;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int index, bool starting) override { ++(starting ? begins : ends)[index]; }
    };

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
}

//==============================================================================
TEST (EnvelopeWarp, WarpIsLinearAboveTheKneeAndLogBelowIt)
{
    struct Case { float value, knee, expected; };
    const Case cases[] = {
        { 0.015f, 0.7f, 0.47376f },  // the default attack
        { 0.5f, 2.0f, 1.65832f },    // the default decay
        { 0.4f, 2.0f, 1.61301f },    // the default release
        { 0.001f, 0.7f, 0.45636f },  // range starts
        { 0.01f, 2.0f, 1.31338f },
        { 0.0f, 2.0f, 1.3f },       // 0 and below: 0.65 of the knee
        { -1.0f, 0.7f, 0.455f },
        { 0.7f, 0.7f, 0.7f },       // at and above the knee: real seconds
        { 5.0f, 2.0f, 5.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (warp (c.value, c.knee), c.expected, 1.0e-4f) << c.value << " at knee " << c.knee;

    // Continuous at the knee, increasing, and undone by the unwarp across both sides of the knee.
    EXPECT_NEAR (warp (0.6999f, 0.7f), 0.7f, 1.0e-3f);
    float previous = warp (0.0f, 2.0f);
    for (float v = 0.001f; v < 5.0f; v *= 1.3f)
    {
        const float w = warp (v, 2.0f);
        EXPECT_GT (w, previous) << v;
        EXPECT_NEAR (unwarpEnvelopeTime (w, 2.0f), v, v * 1.0e-4f + 1.0e-6f) << v;
        previous = w;
    }

    // Widths below the floor stand for no time at all.
    EXPECT_EQ (unwarpEnvelopeTime (1.3f, 2.0f), 0.0f);
    EXPECT_EQ (unwarpEnvelopeTime (0.2f, 0.7f), 0.0f);
    EXPECT_EQ (unwarpEnvelopeTime (-3.0f, 0.7f), 0.0f);
}

TEST (EnvelopeText, ParseAndFormatTables)
{
    struct TimeCase { const char* text; float fallback, expected; };
    const TimeCase times[] = {
        { "250", 9.0f, 0.25f },     // a bare number above 10 is milliseconds
        { "250ms", 9.0f, 0.25f },
        { " 250 MS ", 9.0f, 0.25f },
        { "1.2", 9.0f, 1.2f },      // up to 10 it is seconds
        { "1.2 s", 9.0f, 1.2f },
        { "1.2sec", 9.0f, 1.2f },
        { "1.2 seconds", 9.0f, 1.2f },
        { "15", 9.0f, 0.015f },
        { "10", 9.0f, 10.0f },
        { "15 s", 9.0f, 15.0f },    // an explicit unit wins over the rule of ten
        { "", 9.0f, 9.0f },         // nothing typed: the fallback
        { "   ", 0.3f, 0.3f },
        { "abc", 9.0f, 0.0f },      // no number reads as 0
    };
    for (const auto& c : times)
        EXPECT_NEAR (EnvelopeCurveEditor::parseTimeText (c.text, c.fallback), c.expected, 1.0e-6f) << c.text;

    struct PercentCase { const char* text; float fallback, expected; };
    const PercentCase percents[] = {
        { "60", 9.0f, 0.6f }, { "60%", 9.0f, 0.6f }, { " 60 % ", 9.0f, 0.6f }, { "0.6", 9.0f, 0.6f },
        { "1", 9.0f, 1.0f }, { "1.5", 9.0f, 0.015f }, { "100", 9.0f, 1.0f }, { "", 0.4f, 0.4f },
        { "x", 9.0f, 0.0f },
        // A typed "%" means percent whatever the number: "1%" is not 100 %.
        { "1%", 9.0f, 0.01f }, { "0.5%", 9.0f, 0.005f }, { "1 %", 9.0f, 0.01f }, { "100%", 9.0f, 1.0f },
    };
    for (const auto& c : percents)
        EXPECT_NEAR (EnvelopeCurveEditor::parsePercentText (c.text, c.fallback), c.expected, 1.0e-6f) << c.text;

    struct FormatCase { float seconds; const char* text; };
    const FormatCase formats[] = {
        { 0.25f, "250 ms" }, { 0.001f, "1 ms" }, { 0.0625f, "62 ms" } /* a tie goes to even */,
        { 0.9994f, "999 ms" }, { 0.9996f, "1.0 s" }, { 1.5f, "1.5 s" }, { 2.0f, "2.0 s" }, { 5.0f, "5.0 s" },
    };
    for (const auto& c : formats)
        EXPECT_EQ (EnvelopeCurveEditor::formatTimeText (c.seconds), c.text) << c.seconds;

    EXPECT_EQ (EnvelopeCurveEditor::formatPercentText (0.6f), "60%");
    EXPECT_EQ (EnvelopeCurveEditor::formatPercentText (0.0f), "0%");
    EXPECT_EQ (EnvelopeCurveEditor::formatPercentText (1.0f), "100%");
    EXPECT_EQ (EnvelopeCurveEditor::formatPercentText (0.333f), "33%");
}

//==============================================================================
/** An editor at the design size over a bare processor with the real parameter layout. */
class EnvelopeEditorTest : public ::testing::Test
{
public:
    ParameterHost host;
    std::unique_ptr<EnvelopeCurveEditor> editor;

    void SetUp() override { make (designWidth, designHeight); }

    EnvelopeCurveEditor& make (int w, int h)
    {
        editor.reset();
        editor = std::make_unique<EnvelopeCurveEditor> (host.parameters);
        editor->setSize (w, h);
        return *editor;
    }

    float plain (const char* id) { return host.plain (id); }
    void set (const char* id, float value) { ASSERT_TRUE (host.setPlain (id, value)); }

    juce::Point<float> pointOf (EnvelopeHandle h)
    {
        const auto p = editor->getCurvePoints();
        return h == EnvelopeHandle::attack ? p[1] : (h == EnvelopeHandle::decaySustain ? p[2] : p[4]);
    }

    /** The component position of a warped time and a level, with the editor's current span. */
    juce::Point<float> positionOf (float warpedTime, float level)
    {
        const auto plot = editor->getPlotArea();
        return { plot.getX() + warpedTime / editor->getTimeSpan() * plot.getWidth(),
                 plot.getY() + plot.getHeight() - level * plot.getHeight() };
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        editor->mouseDown (mouseOn (*editor, at, mods, at));
    }
    void drag (juce::Point<float> to, juce::Point<float> from, juce::ModifierKeys mods = leftButton)
    {
        editor->mouseDrag (mouseOn (*editor, to, mods, from, 1, true));
    }
    void release (juce::Point<float> at, juce::Point<float> from)
    {
        editor->mouseUp (mouseOn (*editor, at, juce::ModifierKeys(), from, 1, true));
    }
    void hover (juce::Point<float> at) { editor->mouseMove (mouseOn (*editor, at, juce::ModifierKeys(), at)); }
    /** A press and release in place: selects a handle without moving it. */
    void click (EnvelopeHandle h)
    {
        const auto at = pointOf (h);
        press (at);
        release (at, at);
    }
    bool key (int code, juce::ModifierKeys mods = {}) { return editor->keyPressed (juce::KeyPress (code, mods, 0)); }
    void wheel (float deltaY, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        editor->mouseWheelMove (mouseOn (*editor, {}, mods), details);
    }
};

TEST_F (EnvelopeEditorTest, CurvePointsAndSpanAtDefaultsAndExtremes)
{
    // The layout's defaults: the handles at about 9, 41 and 81 % of the plot, the plateau ending at 50 %.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (editor->getValue ((Index) i), host.parameters.getParameter (ids[i])->getNormalisableRange()
                                                       .convertFrom0to1 (host.parameters.getParameter (ids[i])
                                                                             ->getDefaultValue()), 1.0e-6f);
    EXPECT_NEAR (editor->getTimeSpan(), 5.2451f, 1.0e-4f);
    const auto plot = editor->getPlotArea();
    EXPECT_EQ (plot, juce::Rectangle<float> (6.0f, 6.0f, 280.0f, 128.0f));
    const auto p = editor->getCurvePoints();
    const auto fraction = [&] (int i) { return (p[(size_t) i].x - plot.getX()) / plot.getWidth(); };
    EXPECT_EQ (p[0], juce::Point<float> (6.0f, 134.0f));
    EXPECT_NEAR (fraction (1), 0.0904f, 0.001f);
    EXPECT_NEAR (fraction (2), 0.4065f, 0.001f);
    EXPECT_NEAR (fraction (3), 0.5018f, 0.001f);
    EXPECT_NEAR (fraction (4), 0.8093f, 0.001f);
    EXPECT_FLOAT_EQ (p[1].y, 6.0f);
    EXPECT_NEAR (p[2].y, 134.0f - 0.6f * 128.0f, 1.0e-3f);
    EXPECT_EQ (p[3].y, p[2].y);
    EXPECT_FLOAT_EQ (p[4].y, 134.0f);

    // Every parameter at its range start: the span stays above the floor of 4.
    for (const char* id : ids)
        set (id, host.parameters.getParameter (id)->getNormalisableRange().start);
    EXPECT_NEAR (editor->getTimeSpan(), 0.45636f + 1.31338f + 0.5f + 1.31338f + 1.0f, 1.0e-4f);
    EXPECT_NEAR (editor->getCurvePoints()[2].y, 134.0f, 1.0e-3f); // sustain 0 sits on the floor

    // Long decay and release, default attack.
    set ("attack", 0.015f);
    set ("decay", 5.0f);
    set ("release", 5.0f);
    EXPECT_NEAR (editor->getTimeSpan(), 11.9738f, 1.0e-3f);
    EXPECT_NEAR (editor->getCurvePoints()[4].x, 6.0f + 280.0f * 10.9738f / 11.9738f, 0.05f);
}

TEST_F (EnvelopeEditorTest, TinySizesCollapseThePlotAndColumns)
{
    struct Case { int w, h; bool emptyPlot; int column, letterWidth; };
    const Case cases[] = {
        { designWidth, designHeight, false, 70, 10 },
        { 40, 100, false, 7, 7 },
        { 19, 100, false, 1, 1 },   // under 20 px: columns of 1 px, labels of none
        { 12, 100, true, 1, 1 },    // no plot width
        { 200, 30, true, 47, 10 },  // no plot height
        { 1, 1, true, 1, 1 },
    };
    for (const auto& c : cases)
    {
        make (c.w, c.h);
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        const auto points = editor->getCurvePoints();
        for (const auto& point : points)
            EXPECT_EQ (point.isOrigin(), c.emptyPlot);
        for (int i = 0; i < 4; ++i)
        {
            const auto cell = editor->getLetterCell ((Index) i);
            EXPECT_EQ (cell, juce::Rectangle<int> (6 + i * c.column, c.h - 18, c.letterWidth, 18));
            EXPECT_EQ (editor->getValueLabel ((Index) i).getBounds(),
                       juce::Rectangle<int> (cell.getRight(), c.h - 18, c.column - c.letterWidth, 18));
        }
        // Painting is safe at any size; without a plot there is no handle to take in the corner.
        const auto image = paintfixture::render (c.w, c.h, [&] (juce::Graphics& g) { editor->paint (g); });
        if (c.emptyPlot)
        {
            EXPECT_EQ (paintfixture::countInked (image.getClippedImage ({ 0, 0, c.w, std::max (1, c.h - 18) })), 0);
            editor->resetAll();
            press ({ 1.0f, 1.0f });
            EXPECT_EQ (editor->getDraggedHandle(), EnvelopeHandle::none);
            drag ({ 5.0f, 5.0f }, { 1.0f, 1.0f });
            release ({ 5.0f, 5.0f }, { 1.0f, 1.0f });
            EXPECT_NEAR (plain ("attack"), 0.015f, 1.0e-6f);
        }
    }
}

TEST_F (EnvelopeEditorTest, ValueLabelsShowTheParametersAndCarryTheirIds)
{
    const char* expected[] = { "15 ms", "500 ms", "60%", "400 ms" };
    const char* componentIds[] = { "attackValueLabel", "decayValueLabel", "sustainValueLabel", "releaseValueLabel" };
    for (int i = 0; i < 4; ++i)
    {
        auto& label = editor->getValueLabel ((Index) i);
        EXPECT_EQ (label.getText(), expected[i]);
        EXPECT_EQ (label.getComponentID(), componentIds[i]);
        EXPECT_EQ (label.getParentComponent(), editor.get());
        EXPECT_TRUE (label.isVisible());
        EXPECT_TRUE (label.isEditableOnDoubleClick());
        EXPECT_FALSE (label.isEditableOnSingleClick());
    }

    // A change made elsewhere (a host, a moment) reaches the labels and the curve.
    set ("release", 2.5f);
    set ("sustain", 0.25f);
    EXPECT_EQ (editor->getValueLabel (releaseI).getText(), "2.5 s");
    EXPECT_EQ (editor->getValueLabel (sustainI).getText(), "25%");
    EXPECT_NEAR (editor->getTimeSpan(), 0.47376f + 1.65832f + 0.5f + 2.5f + 1.0f, 1.0e-4f);
}

//==============================================================================
TEST_F (EnvelopeEditorTest, AbsoluteDragsMoveTheirParametersWithTheAxisFrozen)
{
    GestureCounter gestures;
    for (const char* id : ids)
        host.parameters.getParameter (id)->addListener (&gestures);

    const float wA = warp (0.015f, 0.7f);
    const float spanBefore = editor->getTimeSpan();

    // Decay/sustain: the handle taken to 2.5 s of decay and a level of 0.25.
    const auto from = pointOf (EnvelopeHandle::decaySustain);
    press (from);
    EXPECT_EQ (editor->getDraggedHandle(), EnvelopeHandle::decaySustain);
    const auto to = positionOf (wA + 2.5f, 0.25f);
    drag (from.translated (10.0f, 5.0f), from);
    drag (to, from);
    EXPECT_NEAR (plain ("decay"), 2.5f, 0.006f);
    EXPECT_NEAR (plain ("sustain"), 0.25f, 0.006f);
    EXPECT_EQ (editor->getTimeSpan(), spanBefore) << "the axis must not rescale under the pointer";
    EXPECT_EQ (editor->getValueLabel (decayI).getText(), "2.5 s");
    EXPECT_EQ (editor->getValueLabel (sustainI).getText(), "25%");
    release (to, from);
    EXPECT_EQ (editor->getDraggedHandle(), EnvelopeHandle::none);
    EXPECT_EQ (editor->getSelectedHandle(), EnvelopeHandle::decaySustain);
    EXPECT_NEAR (editor->getTimeSpan(), wA + 2.5f + 0.5f + warp (0.4f, 2.0f) + 1.0f, 0.01f);

    // One gesture per moved parameter, none for the others.
    const int decayIndex = host.parameters.getParameter ("decay")->getParameterIndex();
    const int sustainIndex = host.parameters.getParameter ("sustain")->getParameterIndex();
    EXPECT_EQ (gestures.begins, (std::map<int, int> { { decayIndex, 1 }, { sustainIndex, 1 } }));
    EXPECT_EQ (gestures.ends, gestures.begins);

    // Attack: to 1 s (above its knee, real seconds); past the left edge it stops at the range start.
    auto a = pointOf (EnvelopeHandle::attack);
    press (a);
    drag (positionOf (1.0f, 1.0f), a);
    EXPECT_NEAR (plain ("attack"), 1.0f, 0.0006f);
    drag ({ -50.0f, 0.0f }, a);
    EXPECT_NEAR (plain ("attack"), 0.001f, 1.0e-6f);
    release ({ -50.0f, 0.0f }, a);

    // Release: 3 s past the plateau's end; far right it stops at 5 s.
    const float plateauEnd = warp (0.001f, 0.7f) + warp (plain ("decay"), 2.0f) + 0.5f;
    auto r = pointOf (EnvelopeHandle::release);
    press (r);
    drag (positionOf (plateauEnd + 3.0f, 0.0f), r);
    EXPECT_NEAR (plain ("release"), 3.0f, 0.006f);
    drag ({ 5000.0f, 0.0f }, r);
    EXPECT_NEAR (plain ("release"), 5.0f, 1.0e-5f);
    release ({ 5000.0f, 0.0f }, r);
    EXPECT_EQ (editor->getSelectedHandle(), EnvelopeHandle::release);

    for (const char* id : ids)
        host.parameters.getParameter (id)->removeListener (&gestures);
}

TEST_F (EnvelopeEditorTest, FineDragsMoveAFifthOfThePointer)
{
    for (auto mods : { leftShift, leftCtrl })
    {
        for (const char* id : ids)
            set (id, host.parameters.getParameter (id)->getNormalisableRange().convertFrom0to1 (
                         host.parameters.getParameter (id)->getDefaultValue()));
        editor->updateTimeSpan();

        // The pointer travels 1 warped second right and half the height up: decay +0.2 s, sustain +0.1.
        const auto from = pointOf (EnvelopeHandle::decaySustain);
        press (from, mods);
        const auto plot = editor->getPlotArea();
        const auto to = from.translated (plot.getWidth() / editor->getTimeSpan(), -0.5f * plot.getHeight());
        drag (to, from, mods);
        EXPECT_NEAR (plain ("decay"), 0.7f, 0.006f);
        EXPECT_NEAR (plain ("sustain"), 0.7f, 0.006f);

        // Fine or not is decided on each event: without the modifier the same point is absolute.
        drag (to, from, leftButton);
        EXPECT_NEAR (plain ("sustain"), 1.0f, 1.0e-6f) << "the pointer is above the top: full level";
        release (to, from);
    }
}

//==============================================================================
TEST_F (EnvelopeEditorTest, ArrowKeysStepTheSelectedHandle)
{
    struct Case { EnvelopeHandle selected; int key; juce::ModifierKeys mods; const char* id; float expected; };
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
    const Case cases[] = {
        // 5 % of the range per key, a fifth of that with shift or ctrl; clamped at the ends.
        { EnvelopeHandle::attack, juce::KeyPress::rightKey, {}, "attack", 0.015f + 0.09995f },
        { EnvelopeHandle::attack, juce::KeyPress::leftKey, {}, "attack", 0.001f },
        { EnvelopeHandle::decaySustain, juce::KeyPress::rightKey, shift, "decay", 0.55f },
        { EnvelopeHandle::decaySustain, juce::KeyPress::leftKey, ctrl, "decay", 0.45f },
        { EnvelopeHandle::decaySustain, juce::KeyPress::upKey, {}, "sustain", 0.65f },
        { EnvelopeHandle::decaySustain, juce::KeyPress::downKey, shift, "sustain", 0.59f },
        { EnvelopeHandle::release, juce::KeyPress::leftKey, {}, "release", 0.15f },
        { EnvelopeHandle::release, juce::KeyPress::rightKey, {}, "release", 0.65f },
    };
    for (const auto& c : cases)
    {
        make (designWidth, designHeight);
        editor->resetAll();
        click (c.selected);
        ASSERT_EQ (editor->getSelectedHandle(), c.selected);
        EXPECT_TRUE (key (c.key, c.mods)) << c.id;
        EXPECT_NEAR (plain (c.id), c.expected, 0.0006f) << c.id << " key " << c.key;
    }

    // Keys a handle does not own pass on to the parent, as do all keys with nothing selected.
    struct Unconsumed { EnvelopeHandle selected; int key; };
    const Unconsumed passes[] = {
        { EnvelopeHandle::attack, juce::KeyPress::upKey },
        { EnvelopeHandle::release, juce::KeyPress::downKey },
        { EnvelopeHandle::decaySustain, juce::KeyPress::returnKey },
        { EnvelopeHandle::none, juce::KeyPress::rightKey },
    };
    for (const auto& c : passes)
    {
        make (designWidth, designHeight);
        editor->resetAll();
        if (c.selected != EnvelopeHandle::none)
            click (c.selected);
        EXPECT_FALSE (key (c.key));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (plain (ids[i]), editor->getLimits ((Index) i).defaultValue, 1.0e-6f) << ids[i];
    }

    // Not while a handle is held.
    const auto at = pointOf (EnvelopeHandle::attack);
    press (at);
    EXPECT_FALSE (key (juce::KeyPress::rightKey));
    release (at, at);
}

TEST_F (EnvelopeEditorTest, WheelMovesTheHoveredHandlesTimeOnly)
{
    // Not hovering: nothing moves.
    wheel (1.0f);
    EXPECT_NEAR (plain ("attack"), 0.015f, 1.0e-6f);

    hover (pointOf (EnvelopeHandle::attack));
    ASSERT_EQ (editor->getHoveredHandle(), EnvelopeHandle::attack);
    wheel (0.1f);
    EXPECT_NEAR (plain ("attack"), 0.015f + 1.999f * 0.1f * 0.05f, 0.0006f);
    wheel (0.0000005f); // below the dead zone
    EXPECT_NEAR (plain ("attack"), 0.025f, 0.0006f);
    wheel (-10.0f);
    EXPECT_NEAR (plain ("attack"), 0.001f, 1.0e-6f);

    // The decay/sustain handle: the wheel moves the decay, never the sustain; shift makes it finer.
    hover (pointOf (EnvelopeHandle::decaySustain));
    wheel (1.0f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (plain ("decay"), 0.5f + 4.99f * 0.05f * 0.2f, 0.006f);
    EXPECT_NEAR (plain ("sustain"), 0.6f, 1.0e-6f);

    hover (pointOf (EnvelopeHandle::release));
    wheel (1.0f);
    EXPECT_NEAR (plain ("release"), 0.65f, 0.006f);

    // Not while dragging.
    const auto at = pointOf (EnvelopeHandle::release);
    press (at);
    wheel (1.0f);
    EXPECT_NEAR (plain ("release"), 0.65f, 0.006f);
    release (at, at);
}

//==============================================================================
TEST_F (EnvelopeEditorTest, AltClickDoubleClickAndMenuReset)
{
    const auto moveAway = [this]
    {
        set ("attack", 1.0f);
        set ("decay", 3.0f);
        set ("sustain", 0.2f);
        set ("release", 4.0f);
    };
    const std::map<juce::String, float> defaults { { "attack", 0.015f }, { "decay", 0.5f }, { "sustain", 0.6f },
                                                   { "release", 0.4f } };
    const auto expectReset = [&] (std::initializer_list<const char*> resetIds)
    {
        const std::map<juce::String, float> moved { { "attack", 1.0f }, { "decay", 3.0f }, { "sustain", 0.2f },
                                                    { "release", 4.0f } };
        for (const char* id : ids)
        {
            const bool isReset = std::any_of (resetIds.begin(), resetIds.end(),
                                              [id] (const char* r) { return juce::String (r) == id; });
            EXPECT_NEAR (plain (id), isReset ? defaults.at (id) : moved.at (id), 1.0e-5f) << id;
        }
    };

    // Alt-click on a handle resets its parameters and starts no drag.
    struct AltCase { EnvelopeHandle handle; std::initializer_list<const char*> resets; };
    const AltCase alts[] = { { EnvelopeHandle::attack, { "attack" } },
                             { EnvelopeHandle::decaySustain, { "decay", "sustain" } },
                             { EnvelopeHandle::release, { "release" } } };
    for (const auto& c : alts)
    {
        moveAway();
        const auto at = pointOf (c.handle);
        press (at, leftAlt);
        EXPECT_EQ (editor->getDraggedHandle(), EnvelopeHandle::none);
        expectReset (c.resets);
    }
    EXPECT_EQ (editor->getSelectedHandle(), EnvelopeHandle::none);

    // Alt-click on empty space does nothing; a double-click anywhere resets all four.
    moveAway();
    press ({ 280.0f, 10.0f }, leftAlt);
    expectReset ({});
    editor->mouseDoubleClick (mouseOn (*editor, { 280.0f, 10.0f }, leftButton, { 280.0f, 10.0f }, 2));
    expectReset ({ "attack", "decay", "sustain", "release" });

    // The menu's items act through their own actions.
    struct MenuCase { EnvelopeHandle handle; std::vector<juce::String> items; std::initializer_list<const char*> first; };
    const MenuCase menus[] = {
        { EnvelopeHandle::none, { "reset all" }, { "attack", "decay", "sustain", "release" } },
        { EnvelopeHandle::attack, { "reset attack", "reset all" }, { "attack" } },
        { EnvelopeHandle::decaySustain, { "reset decay and sustain", "reset all" }, { "decay", "sustain" } },
        { EnvelopeHandle::release, { "reset release", "reset all" }, { "release" } },
    };
    for (const auto& c : menus)
    {
        const auto menu = editor->buildContextMenu (c.handle);
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        EXPECT_TRUE (it.getItem().isSectionHeader);
        EXPECT_EQ (it.getItem().text, "envelope");
        ASSERT_TRUE (it.next());
        EXPECT_TRUE (it.getItem().isSeparator);
        std::vector<juce::String> texts;
        std::vector<std::function<void()>> actions;
        while (it.next())
        {
            EXPECT_TRUE (it.getItem().isEnabled);
            texts.push_back (it.getItem().text);
            actions.push_back (it.getItem().action);
        }
        EXPECT_EQ (texts, c.items);

        moveAway();
        ASSERT_FALSE (actions.empty());
        actions.front()();
        expectReset (c.first);
        moveAway();
        actions.back()();
        expectReset ({ "attack", "decay", "sustain", "release" });
    }

    // An item chosen after the editor went away does nothing.
    auto action = [&]
    {
        const auto menu = editor->buildContextMenu (EnvelopeHandle::none);
        juce::PopupMenu::MenuItemIterator it (menu);
        std::function<void()> last;
        while (it.next())
            last = it.getItem().action;
        return last;
    }();
    moveAway();
    editor.reset();
    action();
    expectReset ({});
}

//==============================================================================
TEST_F (EnvelopeEditorTest, TypedValuesAreParsedClampedAndShownCanonically)
{
    struct Case { Index index; const char* text; float expected; const char* shown; };
    const Case cases[] = {
        { attackI, "40", 0.04f, "40 ms" },
        { attackI, "1.2 s", 1.2f, "1.2 s" },
        { attackI, "2500ms", 2.0f, "2.0 s" },     // clamped to the range end
        { attackI, "15", 0.015f, "15 ms" },       // above 10: milliseconds
        { decayI, "abc", 0.01f, "10 ms" },        // no number: the range start
        { releaseI, "5", 5.0f, "5.0 s" },
        { sustainI, "1", 1.0f, "100%" },
        { sustainI, "45%", 0.45f, "45%" },
        { sustainI, "1%", 0.01f, "1%" },          // percent, not the bare 1 that means 100 %
        { sustainI, "0.4%", 0.0f, "0%" },         // 0.004 snaps to the 0.01 grid below it, not 40 %
        { sustainI, "-20", 0.0f, "0%" },
    };
    for (const auto& c : cases)
    {
        make (designWidth, designHeight);
        auto& label = editor->getValueLabel (c.index);
        label.setText (c.text, juce::sendNotificationSync);
        EXPECT_NEAR (plain (ids[c.index]), c.expected, 1.0e-5f) << c.text;
        EXPECT_EQ (label.getText(), c.shown) << c.text;
    }
}

TEST_F (EnvelopeEditorTest, TypedTextThatChangesNothingStillShowsTheValue)
{
    // Empty text keeps the value, and so does a number that lands on the value already set: the label must
    // not keep showing what was typed.
    struct Case { Index index; const char* text; const char* shown; };
    const Case cases[] = { { sustainI, "", "60%" }, { decayI, "0.5", "500 ms" }, { attackI, "  ", "15 ms" },
                           { releaseI, "nonsense", "10 ms" } };
    for (const auto& c : cases)
    {
        make (designWidth, designHeight);
        if (c.index == releaseI)
            set ("release", 0.01f); // already at the range start that the text clamps to
        auto& label = editor->getValueLabel (c.index);
        label.setText (c.text, juce::sendNotificationSync);
        EXPECT_EQ (label.getText(), c.shown) << "typed '" << c.text << "'";
    }
}

TEST_F (EnvelopeEditorTest, TypedNotANumberLeavesTheParameterAlone)
{
    for (int i = 0; i < 4; ++i)
    {
        for (const char* text : { "nan", "NaN ms", "-nan%" })
        {
            make (designWidth, designHeight);
            const float before = plain (ids[i]);
            editor->getValueLabel ((Index) i).setText (text, juce::sendNotificationSync);
            EXPECT_TRUE (std::isfinite (plain (ids[i]))) << ids[i] << " '" << text << "'";
            EXPECT_NEAR (plain (ids[i]), before, 1.0e-6f) << ids[i] << " '" << text << "'";
        }
    }
}

//==============================================================================
TEST_F (EnvelopeEditorTest, HoverLightsTheHandlesLabelsAndThePointer)
{
    const juce::Colour rest (0x8ce3cfa9), lit (0xffc99e63);
    const auto colours = [this]
    {
        std::vector<juce::Colour> c;
        for (int i = 0; i < 4; ++i)
            c.push_back (editor->getValueLabel ((Index) i).findColour (juce::Label::textColourId));
        return c;
    };

    EXPECT_EQ (colours(), (std::vector<juce::Colour> { rest, rest, rest, rest }));
    hover (pointOf (EnvelopeHandle::decaySustain).translated (8.0f, 8.0f)); // within reach
    EXPECT_EQ (editor->getHoveredHandle(), EnvelopeHandle::decaySustain);
    EXPECT_EQ (colours(), (std::vector<juce::Colour> { rest, lit, lit, rest }));
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    hover (pointOf (EnvelopeHandle::release).translated (0.0f, -13.5f));
    EXPECT_EQ (editor->getHoveredHandle(), EnvelopeHandle::release);
    EXPECT_EQ (colours(), (std::vector<juce::Colour> { rest, rest, rest, lit }));

    hover (pointOf (EnvelopeHandle::release).translated (0.0f, -14.5f)); // out of reach
    EXPECT_EQ (editor->getHoveredHandle(), EnvelopeHandle::none);
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // While dragging, the dragged handle's labels stay lit wherever the pointer goes.
    const auto a = pointOf (EnvelopeHandle::attack);
    hover (a);
    press (a);
    editor->mouseExit (mouseOn (*editor, { -5.0f, -5.0f }, leftButton, a));
    EXPECT_EQ (editor->getHoveredHandle(), EnvelopeHandle::none);
    EXPECT_EQ (colours(), (std::vector<juce::Colour> { lit, rest, rest, rest }));
    release ({ -5.0f, -5.0f }, a);
    EXPECT_EQ (colours(), (std::vector<juce::Colour> { rest, rest, rest, rest }));
}

TEST_F (EnvelopeEditorTest, PaintsTheCurveHandlesAndLetters)
{
    const auto paintNow = [this]
    { return paintfixture::render (designWidth, designHeight, [&] (juce::Graphics& g) { editor->paint (g); }); };
    const auto p = editor->getCurvePoints();
    const auto at = [] (juce::Point<float> q) { return q.roundToInt(); };

    auto image = paintNow();
    // The dots at rest: light cream; the plateau's end is a plain dot.
    for (int i : { 1, 2, 3, 4 })
    {
        const auto c = image.getPixelAt (at (p[(size_t) i]).x, at (p[(size_t) i]).y);
        EXPECT_GT (c.getAlpha(), 200) << i;
        EXPECT_GT (c.getBlue(), 180) << i;
    }
    // The stroke: on the attack line half way up, on the plateau, and nothing above the curve mid-decay.
    const auto mid = (p[0] + p[1]) * 0.5f;
    const auto strongestNear = [&] (juce::Point<float> q)
    { return paintfixture::strongestPixel (image, juce::Rectangle<int> (3, 3).withCentre (at (q))).getAlpha(); };
    EXPECT_GT (strongestNear (mid), 150);
    const auto plateau = (p[2] + p[3]) * 0.5f;
    EXPECT_GT (strongestNear (plateau), 150);
    EXPECT_EQ (paintfixture::alphaAt (image, at (plateau).x, 10), 0);
    // The letters in their cells, nothing in the labels' place (the labels paint themselves).
    for (int i = 0; i < 4; ++i)
    {
        const auto cell = editor->getLetterCell ((Index) i);
        EXPECT_GT (paintfixture::countInked (image.getClippedImage (cell)), 3) << i;
    }

    // Hovered: a faint amber halo around a bright dot; dragged: an amber dot in a stronger halo.
    const auto end = at (p[4]);
    EXPECT_EQ (paintfixture::alphaAt (image, end.x + 5, end.y - 5), 0);
    hover (p[4]);
    image = paintNow();
    const int hoverHalo = paintfixture::alphaAt (image, end.x + 4, end.y - 4);
    EXPECT_NEAR (hoverHalo, 26, 6);
    press (p[4]);
    image = paintNow();
    const auto dot = image.getPixelAt (end.x, end.y);
    EXPECT_EQ (dot.getAlpha(), 255);
    EXPECT_GT (dot.getRed(), dot.getBlue() + 60) << "amber";
    EXPECT_GT (paintfixture::alphaAt (image, end.x + 5, end.y - 5), hoverHalo);
    release (p[4], p[4]);
}

//==============================================================================
namespace
{
    /** A layout with the envelope's times but no "sustain". */
    juce::AudioProcessorValueTreeState::ParameterLayout layoutWithoutSustain()
    {
        using Range = juce::NormalisableRange<float>;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "attack", 1 }, "Attack",
                                                            Range (0.001f, 2.0f, 0.001f, 0.4f), 0.015f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "decay", 1 }, "Decay",
                                                            Range (0.01f, 5.0f, 0.01f, 0.4f), 0.5f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "release", 1 }, "Release",
                                                            Range (0.01f, 5.0f, 0.01f, 0.4f), 0.4f));
        return l;
    }
}

TEST (EnvelopeEditorMissingParameter, DragsMoveTheCurveButNothingElseTouchesIt)
{
    ParameterHost host (layoutWithoutSustain());
    EnvelopeCurveEditor editor (host.parameters);
    editor.setSize (designWidth, designHeight);

    const auto limits = editor.getLimits (sustainI);
    EXPECT_EQ (limits.start, 0.0f);
    EXPECT_EQ (limits.end, 1.0f);
    EXPECT_EQ (limits.defaultValue, 0.0f);
    EXPECT_EQ (editor.getValue (sustainI), 0.6f);   // the cached starting value
    EXPECT_NEAR (editor.getLimits (releaseI).defaultValue, 0.4f, 1.0e-6f);

    // A drag still moves the cached sustain, and the curve with it.
    const auto from = editor.getCurvePoints()[2];
    const auto plot = editor.getPlotArea();
    const auto to = juce::Point<float> (from.x, plot.getY() + 0.8f * plot.getHeight());
    editor.mouseDown (mouseOn (editor, from, leftButton, from));
    editor.mouseDrag (mouseOn (editor, to, leftButton, from, 1, true));
    editor.mouseUp (mouseOn (editor, to, {}, from, 1, true));
    EXPECT_NEAR (editor.getValue (sustainI), 0.2f, 1.0e-4f);
    EXPECT_NEAR (editor.getCurvePoints()[2].y, to.y, 1.0e-3f);

    // Keys, typed text and resets leave it alone, and still work on the others.
    EXPECT_EQ (editor.getSelectedHandle(), EnvelopeHandle::decaySustain);
    editor.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_NEAR (editor.getValue (sustainI), 0.2f, 1.0e-4f);
    EXPECT_EQ (editor.getValueLabel (sustainI).getText(), "");
    editor.getValueLabel (sustainI).setText ("90", juce::sendNotificationSync);
    EXPECT_NEAR (editor.getValue (sustainI), 0.2f, 1.0e-4f);
    EXPECT_EQ (editor.getValueLabel (sustainI).getText(), "") << "no parameter, no value to show";
    host.parameters.getParameter ("release")->setValueNotifyingHost (1.0f);
    editor.resetAll();
    EXPECT_NEAR (editor.getValue (sustainI), 0.2f, 1.0e-4f);
    EXPECT_NEAR (editor.getValue (releaseI), 0.4f, 1.0e-5f);
}

TEST_F (EnvelopeEditorTest, EditorGoneMidDragEndsItsGestures)
{
    // A host that sees a gesture begin must see it end, or it keeps the parameter in touch mode for good.
    GestureCounter gestures;
    for (const char* id : ids)
        host.parameters.getParameter (id)->addListener (&gestures);

    const auto from = pointOf (EnvelopeHandle::decaySustain);
    press (from);
    drag (from.translated (20.0f, 10.0f), from);
    EXPECT_EQ (gestures.begins.size(), 2u);
    editor.reset();
    EXPECT_EQ (gestures.ends, gestures.begins);

    for (const char* id : ids)
        host.parameters.getParameter (id)->removeListener (&gestures);
}

//==============================================================================
namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the editor below can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();
}

// On a real desktop window: a right-click opens the envelope menu, which can be dismissed without effect.
TEST (EnvelopeEditorMenu, RightClickOpensARealMenuThatDismisses)
{
    ASSERT_TRUE (standaloneForX11);
    ParameterHost host;
    paintfixture::Solid parent (juce::Colours::black);
    parent.setSize (400, 260);
    EnvelopeCurveEditor editor (host.parameters);
    parent.addAndMakeVisible (editor);
    editor.setBounds (20, 20, designWidth, designHeight);
    parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    parent.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return parent.isShowing(); }, 2000));

    auto* modal = juce::ModalComponentManager::getInstance();
    const auto at = editor.getCurvePoints()[1];
    editor.mouseDown (mouseOn (editor, at, rightButton, at));
    ASSERT_TRUE (pumpUntil ([&] { return modal->getNumModalComponents() > 0; }, 2000));
    EXPECT_EQ (editor.getDraggedHandle(), EnvelopeHandle::none);

    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE (pumpUntil ([&] { return modal->getNumModalComponents() == 0; }, 2000));
    EXPECT_NEAR (host.plain ("attack"), 0.015f, 1.0e-6f);
    parent.removeFromDesktop();
}
} // namespace envelope_curve_editor_tests
