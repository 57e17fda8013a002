// The velocity curve editor on the real parameter layout: the curve it draws against the engine's velocity table
// for the same handle, the presets of its right-click menu (read from the menu the editor builds, and once on a
// real desktop), the drag with its clamps and fine mode, keys, wheel, resets, the gestures each of them makes,
// and what still works when a parameter is missing.
#include "WindowFixture.h"
#include "engine/SamplerEngine.h"
#include "ui/windows/VelocityCurveEditor.h"
#include <gtest/gtest.h>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace velocity_curve_editor_tests
{
using namespace windowtest;

namespace
{
    /** Counts the gestures begun and ended on one parameter and the values written inside them. */
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~GestureLog() override { parameter.removeListener (this); }

        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }

        juce::AudioProcessorParameter& parameter;
        int begun = 0, ended = 0, changes = 0;
    };

    juce::MouseEvent mouseWith (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, position,
                 now, clicks, false };
    }

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys leftShift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys leftAlt (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    /** The editor at the size the response window gives it, on a fresh parameter state at its defaults. */
    struct EditorFixture
    {
        explicit EditorFixture (int width = 292, int height = 158) { editor.setSize (width, height); }

        float plain (const char* id) { return host.plain (id); }
        /** Where a normalised point of the plot lies, in the editor. */
        juce::Point<float> pixelOf (float u, float v) const
        {
            const auto a = editor.getPlotArea();
            return { a.getX() + a.getWidth() * u, a.getBottom() - a.getHeight() * v };
        }
        void paintOnce()
        {
            juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
            juce::Graphics g (image);
            editor.paintEntireComponent (g, false);
        }

        ParameterHost host;
        VelocityCurveEditor editor { host.parameters };
    };

    /** Every item of a menu in order, as (text, is header, is separator). */
    struct MenuEntry
    {
        juce::String text;
        bool header, separator;
        std::function<void()> action;
    };
    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            entries.push_back ({ item.text, item.isSectionHeader, item.isSeparator, item.action });
        }
        return entries;
    }

    /** The height of a flattened path at x, interpolated between its points; NaN when x is outside it. */
    float pathHeightAt (const juce::Path& path, float x)
    {
        juce::PathFlatteningIterator it (path, {}, 0.001f);
        bool first = true;
        float px = 0, py = 0;
        while (it.next())
        {
            if (first)
            {
                px = it.x1;
                py = it.y1;
                first = false;
            }
            const float x2 = it.x2, y2 = it.y2;
            if ((x >= px && x <= x2) || (x <= px && x >= x2))
                return x2 == px ? y2 : py + (y2 - py) * (x - px) / (x2 - px);
            px = x2;
            py = y2;
        }
        return std::numeric_limits<float>::quiet_NaN();
    }
}

//==============================================================================
TEST (VelocityCurveEditor, TheDrawnCurveIsTheEnginesVelocityTableForTheSameHandle)
{
    // A large plot, so that a pixel is a thousandth of the level.
    EditorFixture f (1012, 1030);
    SamplerEngine engine;
    const auto area = f.editor.getPlotArea();
    ASSERT_EQ (area, juce::Rectangle<float> (6.0f, 6.0f, 1000.0f, 1000.0f));

    struct Handle { float x, y; };
    const Handle handles[] {
        { 0.63f, 0.54f },                  // the layout's defaults
        { 0.5f, 0.5f }, { 0.35f, 0.6f }, { 0.65f, 0.4f }, // the presets
        { 0.01f, 1.0f }, { 0.99f, 0.0f },  // a drag's extremes
        { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f }, // what only keys reach
        { 0.4999f, 0.9f },                 // next to the straight line's special case
    };
    for (const auto& h : handles)
    {
        SCOPED_TRACE (juce::String (h.x) + ", " + juce::String (h.y));
        ASSERT_TRUE (f.host.setPlain ("velCurveHandleX", h.x));
        ASSERT_TRUE (f.host.setPlain ("velCurveHandleY", h.y));
        f.paintOnce();
        engine.setVelocityCurve (f.plain ("velCurveHandleX"), f.plain ("velCurveHandleY"));

        float worst = 0.0f;
        for (int v = 0; v < 128; ++v)
        {
            const float y = pathHeightAt (f.editor.getCurvePath(), area.getX() + area.getWidth() * (float) v / 127.0f);
            ASSERT_FALSE (std::isnan (y)) << "velocity " << v;
            const float level = (area.getBottom() - y) / area.getHeight();
            worst = std::max (worst, std::abs (level - engine.velocityCurve[(size_t) v]));
        }
        EXPECT_LT (worst, 0.002f);
    }

    // The defaults bend the curve below the straight line: a soft note comes out quieter.
    f.host.setPlain ("velCurveHandleX", 0.63f);
    f.host.setPlain ("velCurveHandleY", 0.54f);
    engine.setVelocityCurve (0.63f, 0.54f);
    EXPECT_LT (engine.velocityCurve[40], 40.0f / 127.0f);
}

TEST (VelocityCurveEditor, TheMenuOffersThePresetsAndEachSetsTheHandleAndReadout)
{
    EditorFixture f;
    EXPECT_NEAR (f.editor.getHandleX(), 0.63f, 1.0e-6f);
    EXPECT_NEAR (f.editor.getHandleY(), 0.54f, 1.0e-6f);
    EXPECT_EQ (f.editor.getReadoutIn(), 80);
    EXPECT_EQ (f.editor.getReadoutOut(), 69);

    const auto entries = entriesOf (f.editor.buildPresetMenu());
    ASSERT_EQ (entries.size(), 5u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "velocity curve");
    EXPECT_TRUE (entries[1].separator);

    struct Case { const char* item; float x, y; int in, out; };
    const Case cases[] {
        { "lift the soft notes", 0.35f, 0.60f, 44, 76 },
        { "hold the soft notes back", 0.65f, 0.40f, 83, 51 },
        { "straight", 0.5f, 0.5f, 64, 64 }, // 63.5 rounds to the even 64
    };
    GestureLog gx (*f.host.parameters.getParameter ("velCurveHandleX"));
    GestureLog gy (*f.host.parameters.getParameter ("velCurveHandleY"));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.item);
        const auto it = std::find_if (entries.begin() + 2, entries.end(),
                                      [&] (const MenuEntry& e) { return e.text == c.item; });
        ASSERT_NE (it, entries.end());
        ASSERT_TRUE (it->action != nullptr);
        it->action();
        EXPECT_NEAR (f.plain ("velCurveHandleX"), c.x, 1.0e-6f);
        EXPECT_NEAR (f.plain ("velCurveHandleY"), c.y, 1.0e-6f);
        EXPECT_EQ (f.editor.getReadoutIn(), c.in);
        EXPECT_EQ (f.editor.getReadoutOut(), c.out);
        EXPECT_EQ (gx.begun, (int) i + 1);
        EXPECT_EQ (gx.ended, (int) i + 1);
        EXPECT_EQ (gy.begun, (int) i + 1);
    }
    EXPECT_EQ (entries[2].text, "straight");

    // An item chosen after the editor is gone does nothing.
    ParameterHost otherHost;
    std::vector<MenuEntry> late;
    {
        VelocityCurveEditor gone (otherHost.parameters);
        late = entriesOf (gone.buildPresetMenu());
    }
    ASSERT_EQ (late.size(), 5u);
    late[3].action();
    EXPECT_NEAR (otherHost.plain ("velCurveHandleX"), 0.63f, 1.0e-6f);
}

TEST (VelocityCurveEditor, DragsFollowThePointerWithinTheirClampsAsOneGesturePerCoordinate)
{
    struct Case
    {
        const char* what;
        juce::Point<float> to; // normalised; may lie outside the plot
        bool fine;
        float x, y;
        int in;
    };
    const Case cases[] {
        { "into the plot", { 0.25f, 0.75f }, false, 0.25f, 0.75f, 32 },
        { "past the left edge stops at 0.01", { -0.5f, 0.5f }, false, 0.01f, 0.5f, 1 },
        { "past the right edge stops at 0.99", { 1.5f, 0.5f }, false, 0.99f, 0.5f, 126 },
        { "above and below clamp the level", { 0.5f, 1.8f }, false, 0.5f, 1.0f, 64 },
        { "fine moves a fifth of the pointer", { 0.63f + 0.25f, 0.54f - 0.1f }, true, 0.68f, 0.52f, 86 },
        { "fine still clamps", { 0.63f - 5.0f, 0.54f }, true, 0.01f, 0.54f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        GestureLog gx (*f.host.parameters.getParameter ("velCurveHandleX"));
        GestureLog gy (*f.host.parameters.getParameter ("velCurveHandleY"));
        auto& e = f.editor;

        const auto start = e.getHandlePosition() + juce::Point<float> (3.0f, -4.0f); // within reach, not on it
        e.mouseDown (mouseWith (e, start, left));
        ASSERT_TRUE (e.isDragging());
        EXPECT_EQ (gx.begun, 1);
        EXPECT_EQ (gy.begun, 1);

        // Fine drags count from where the press was, not from the handle.
        const auto target = c.fine ? start + (f.pixelOf (c.to.x, c.to.y) - f.pixelOf (0.63f, 0.54f))
                                   : f.pixelOf (c.to.x, c.to.y);
        e.mouseDrag (mouseWith (e, target, c.fine ? leftShift : left));
        EXPECT_NEAR (e.getHandleX(), c.x, 0.0011f);
        EXPECT_NEAR (e.getHandleY(), c.y, 0.0011f);
        // The parameters move during the drag, inside the gesture.
        EXPECT_NEAR (f.plain ("velCurveHandleX"), c.x, 0.0011f);
        EXPECT_NEAR (f.plain ("velCurveHandleY"), c.y, 0.0011f);
        EXPECT_EQ (gx.ended, 0);

        e.mouseUp (mouseWith (e, target, {}));
        EXPECT_FALSE (e.isDragging());
        EXPECT_EQ (e.getReadoutIn(), c.in);
        EXPECT_EQ (gx.begun, 1);
        EXPECT_EQ (gx.ended, 1);
        EXPECT_EQ (gy.begun, 1);
        EXPECT_EQ (gy.ended, 1);
    }
}

TEST (VelocityCurveEditor, AnEditorGoneMidDragEndsBothGestures)
{
    // A host that sees a gesture begin must see it end, or it keeps the parameter touched for good.
    ParameterHost host;
    GestureLog gx (*host.parameters.getParameter ("velCurveHandleX"));
    GestureLog gy (*host.parameters.getParameter ("velCurveHandleY"));
    auto editor = std::make_unique<VelocityCurveEditor> (host.parameters);
    editor->setSize (292, 158);

    const auto start = editor->getHandlePosition();
    editor->mouseDown (mouseWith (*editor, start, left));
    editor->mouseDrag (mouseWith (*editor, start.translated (30.0f, -20.0f), left));
    ASSERT_TRUE (editor->isDragging());
    EXPECT_EQ (gx.begun, 1);
    EXPECT_EQ (gy.begun, 1);
    EXPECT_EQ (gx.ended + gy.ended, 0);

    editor.reset();
    EXPECT_EQ (gx.ended, 1);
    EXPECT_EQ (gy.ended, 1);
}

TEST (VelocityCurveEditor, LeftPressesAwayFromTheHandleDoNothingAndAltOrDoubleClickResetToStraight)
{
    EditorFixture f;
    auto& e = f.editor;
    GestureLog gx (*f.host.parameters.getParameter ("velCurveHandleX"));

    // 12 px away is out of reach.
    const auto away = e.getHandlePosition() + juce::Point<float> (12.0f, 0.0f);
    e.mouseDown (mouseWith (e, away, left));
    e.mouseDrag (mouseWith (e, f.pixelOf (0.1f, 0.1f), left));
    e.mouseUp (mouseWith (e, f.pixelOf (0.1f, 0.1f), {}));
    EXPECT_FALSE (e.isDragging());
    EXPECT_EQ (gx.begun, 0);
    EXPECT_NEAR (f.plain ("velCurveHandleX"), 0.63f, 1.0e-6f);

    // An alt-click away from the handle does nothing either; on it, it resets.
    e.mouseDown (mouseWith (e, away, leftAlt));
    EXPECT_NEAR (f.plain ("velCurveHandleX"), 0.63f, 1.0e-6f);
    e.mouseDown (mouseWith (e, e.getHandlePosition(), leftAlt));
    EXPECT_FALSE (e.isDragging());
    EXPECT_EQ (f.plain ("velCurveHandleX"), 0.5f);
    EXPECT_EQ (f.plain ("velCurveHandleY"), 0.5f);
    EXPECT_EQ (gx.begun, 1);
    EXPECT_EQ (gx.ended, 1);

    // A double-click anywhere resets.
    f.host.setPlain ("velCurveHandleX", 0.2f);
    f.host.setPlain ("velCurveHandleY", 0.9f);
    e.mouseDoubleClick (mouseWith (e, f.pixelOf (0.9f, 0.1f), left, 2));
    EXPECT_EQ (f.plain ("velCurveHandleX"), 0.5f);
    EXPECT_EQ (f.plain ("velCurveHandleY"), 0.5f);
    EXPECT_EQ (e.getReadoutIn(), 64);
    EXPECT_EQ (e.getReadoutOut(), 64);
}

TEST (VelocityCurveEditor, ArrowKeysStepEachCoordinateToTheEdgesOfThePlot)
{
    using K = juce::KeyPress;
    struct Case { const char* what; int key; juce::ModifierKeys mods; int repeats; float x, y; };
    const Case cases[] {
        { "right", K::rightKey, {}, 1, 0.65f, 0.54f },
        { "left with shift is fine", K::leftKey, juce::ModifierKeys::shiftModifier, 1, 0.626f, 0.54f },
        { "down with ctrl is fine", K::downKey, juce::ModifierKeys::ctrlModifier, 1, 0.63f, 0.536f },
        { "up", K::upKey, {}, 1, 0.63f, 0.56f },
        { "left goes all the way to 0, past a drag's 0.01", K::leftKey, {}, 40, 0.0f, 0.54f },
        { "right stops at 1", K::rightKey, {}, 40, 1.0f, 0.54f },
        { "up stops at 1", K::upKey, {}, 40, 0.63f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        GestureLog gx (*f.host.parameters.getParameter ("velCurveHandleX"));
        GestureLog gy (*f.host.parameters.getParameter ("velCurveHandleY"));
        for (int i = 0; i < c.repeats; ++i)
            ASSERT_TRUE (f.editor.keyPressed (K (c.key, c.mods, 0)));
        EXPECT_NEAR (f.plain ("velCurveHandleX"), c.x, 0.0006f);
        EXPECT_NEAR (f.plain ("velCurveHandleY"), c.y, 0.0006f);
        // Each key is one complete gesture on the coordinate it moves, none on the other.
        const bool horizontal = c.key == K::leftKey || c.key == K::rightKey;
        EXPECT_EQ ((horizontal ? gx : gy).begun, c.repeats);
        EXPECT_EQ ((horizontal ? gx : gy).ended, c.repeats);
        EXPECT_EQ ((horizontal ? gy : gx).begun, 0);
    }

    EditorFixture f;
    f.host.setPlain ("velCurveHandleX", 0.01f);
    ASSERT_TRUE (f.editor.keyPressed (K (K::leftKey)));
    EXPECT_EQ (f.editor.getReadoutIn(), 0);

    // Other keys, and any key while dragging, are left to others.
    EXPECT_FALSE (f.editor.keyPressed (K (K::pageUpKey)));
    EXPECT_FALSE (f.editor.keyPressed (K ('a')));
    f.editor.mouseDown (mouseWith (f.editor, f.editor.getHandlePosition(), left));
    EXPECT_FALSE (f.editor.keyPressed (K (K::rightKey)));
    f.editor.mouseUp (mouseWith (f.editor, f.editor.getHandlePosition(), {}));
    EXPECT_EQ (f.plain ("velCurveHandleX"), 0.0f);
}

TEST (VelocityCurveEditor, TheWheelOverTheHandleMovesOnlyTheLevel)
{
    EditorFixture f;
    auto& e = f.editor;
    GestureLog gx (*f.host.parameters.getParameter ("velCurveHandleX"));
    GestureLog gy (*f.host.parameters.getParameter ("velCurveHandleY"));
    juce::MouseWheelDetails wheel {};

    // Over empty space: nothing.
    e.mouseMove (mouseWith (e, f.pixelOf (0.1f, 0.9f), {}));
    EXPECT_FALSE (e.isHovered());
    wheel.deltaY = 1.0f;
    e.mouseWheelMove (mouseWith (e, f.pixelOf (0.1f, 0.9f), {}), wheel);
    EXPECT_NEAR (f.plain ("velCurveHandleY"), 0.54f, 1.0e-6f);

    // Over the handle: 0.02 per unit of wheel, X untouched, each step one gesture; tiny deltas are ignored.
    e.mouseMove (mouseWith (e, e.getHandlePosition() + juce::Point<float> (5.0f, 5.0f), {}));
    ASSERT_TRUE (e.isHovered());
    struct Step { float delta; juce::ModifierKeys mods; float y; };
    const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier);
    const Step steps[] { { 1.0f, none, 0.56f }, { -3.0f, none, 0.50f }, { 1.0e-6f, none, 0.50f },
                         { 2.5f, shift, 0.51f }, { -5.0f, ctrl, 0.49f },
                         { 100.0f, none, 1.0f }, { -100.0f, none, 0.0f } };
    int gestures = 0;
    for (const auto& s : steps)
    {
        wheel.deltaY = s.delta;
        e.mouseWheelMove (mouseWith (e, e.getHandlePosition(), s.mods), wheel);
        EXPECT_NEAR (f.plain ("velCurveHandleY"), s.y, 0.0006f) << s.delta;
        gestures += std::abs (s.delta) >= 0.001f ? 1 : 0;
    }
    EXPECT_NEAR (f.plain ("velCurveHandleX"), 0.63f, 1.0e-6f);
    EXPECT_EQ (gx.begun, 0);
    EXPECT_EQ (gy.begun, gestures);
    EXPECT_EQ (gy.ended, gestures);

    // Leaving the editor ends the hover, and with it the wheel.
    e.mouseExit (mouseWith (e, { -5.0f, -5.0f }, {}));
    EXPECT_FALSE (e.isHovered());
    wheel.deltaY = 1.0f;
    e.mouseWheelMove (mouseWith (e, e.getHandlePosition(), {}), wheel);
    EXPECT_EQ (f.plain ("velCurveHandleY"), 0.0f);
}

TEST (VelocityCurveEditor, AMissingParameterDisablesWhatNeedsItAndNothingElse)
{
    // A state that holds only the level.
    juce::AudioProcessorValueTreeState::ParameterLayout onlyY;
    onlyY.add (std::make_unique<juce::AudioParameterFloat> (
        "velCurveHandleY", "y", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.54f));
    ParameterHost processor (std::move (onlyY));

    VelocityCurveEditor e (processor.parameters);
    e.setSize (292, 158);
    auto* y = processor.parameters.getParameter ("velCurveHandleY");
    EXPECT_EQ (e.getHandleX(), 0.5f);
    EXPECT_NEAR (e.getHandleY(), 0.54f, 1.0e-6f);

    // A preset needs both: nothing moves.
    e.setHandle (0.35f, 0.9f);
    EXPECT_NEAR (y->convertFrom0to1 (y->getValue()), 0.54f, 1.0e-6f);
    // The horizontal keys are not taken; the vertical ones still work.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (e.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (y->convertFrom0to1 (y->getValue()), 0.56f, 0.0006f);
    // A reset writes what exists.
    e.mouseDoubleClick (mouseWith (e, { 50.0f, 50.0f }, left, 2));
    EXPECT_EQ (y->getValue(), 0.5f);
    // A drag still moves the level.
    e.mouseDown (mouseWith (e, e.getHandlePosition(), left));
    e.mouseDrag (mouseWith (e, { e.getHandlePosition().x, 6.0f }, left));
    e.mouseUp (mouseWith (e, { e.getHandlePosition().x, 6.0f }, {}));
    EXPECT_EQ (y->getValue(), 1.0f);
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

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }
}

// On a real desktop: a right-click anywhere on the editor, handle or not, opens the preset menu; dismissing it
// changes nothing.
TEST (VelocityCurveEditorOnScreen, ARightClickAwayFromTheHandleOpensTheMenuAndDismissingItChangesNothing)
{
    ASSERT_TRUE (standaloneForX11);
    EditorFixture f;
    auto& e = f.editor;
    e.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    e.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return e.isShowing(); }, 2000));

    const int before = juce::Desktop::getInstance().getNumComponents();
    e.mouseDown (mouseWith (e, f.pixelOf (0.05f, 0.95f), right));
    EXPECT_FALSE (e.isDragging());
    ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > before; }, 2000));

    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == before; }, 2000));
    EXPECT_NEAR (f.plain ("velCurveHandleX"), 0.63f, 1.0e-6f);
    EXPECT_NEAR (f.plain ("velCurveHandleY"), 0.54f, 1.0e-6f);
    e.removeFromDesktop();
}
} // namespace velocity_curve_editor_tests
