#include <juce_gui_basics/juce_gui_basics.h>
#include "processor/KelvoProcessor.h"
#include "ui/toolkit/KnobComponent.h"
#include "ui/toolkit/ValueText.h"
#include "ui/PeerEvents.h"
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace knob_component_tests
{
namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float startAngle = pi * 1.25f;
    constexpr float sweep = pi * 1.5f;

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** A mouse event of the main mouse source on the component, as JUCE makes them. */
    juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                   int clicks = 1, juce::Point<float> downPosition = {}, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now,
                                 clicks, dragged);
    }

    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys leftButtonShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
    const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

    struct MenuEntry
    {
        int id;
        juce::String text;
        bool operator== (const MenuEntry& other) const { return id == other.id && text == other.text; }
    };

    std::ostream& operator<< (std::ostream& os, const MenuEntry& e) { return os << e.id << " '" << e.text << "'"; }

    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            entries.push_back ({ it.getItem().itemID, it.getItem().text });
        return entries;
    }

    using Readout = std::tuple<juce::String, juce::String, bool>;
}

/** A knob bound to the real parameter layout of a processor. Mouse events are delivered the way JUCE delivers
    them: first to the component under the mouse, then to its mouse listeners (the knob listens to its slider). */
class KnobTest : public ::testing::Test
{
public:
    KelvoProcessor processor;
    juce::AudioProcessorValueTreeState& state = processor.parameters;
    juce::UndoManager& undo = processor.undoManager;
    std::unique_ptr<KnobComponent> knob;

    void TearDown() override
    {
        knob.reset();
        pump (20);
    }

    KnobComponent& makeKnob (const juce::String& id, const juce::String& label, int width = 100, int height = 140)
    {
        knob = std::make_unique<KnobComponent> (state, id, label, juce::String());
        knob->setSize (width, height);
        return *knob;
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *state.getParameter (id); }

    /** Sets a parameter as the host would, then starts a clean undo history from there. */
    void startAt (const juce::String& id, float normalised)
    {
        param (id).setValueNotifyingHost (normalised);
        state.copyState();
        undo.clearUndoHistory();
    }

    float normalisedOf (const juce::String& id) { return param (id).getValue(); }

    juce::Slider& slider() { return knob->getSlider(); }
    juce::Point<float> dialCentre() { return slider().getLocalBounds().toFloat().getCentre(); }

    void sliderDown (juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto e = mouseEventOn (slider(), at, mods, 1, at);
        slider().mouseDown (e);
        knob->mouseDown (e);
    }

    void sliderDrag (juce::Point<float> at, juce::Point<float> downAt, juce::ModifierKeys mods)
    {
        const auto e = mouseEventOn (slider(), at, mods, 1, downAt, true);
        slider().mouseDrag (e);
        knob->mouseDrag (e);
    }

    void sliderUp (juce::Point<float> at, juce::Point<float> downAt, juce::ModifierKeys mods)
    {
        const auto e = mouseEventOn (slider(), at, mods.withoutMouseButtons(), 1, downAt, true);
        slider().mouseUp (e);
        knob->mouseUp (e);
    }

    /** A drag straight up (negative: down) by the pixels in steps of 5, released where it ends. */
    void dragUp (float pixels, juce::ModifierKeys mods = leftButton, bool releaseAway = false)
    {
        const auto from = dialCentre();
        sliderDown (from, mods);
        const int steps = juce::jmax (1, (int) std::ceil (std::abs (pixels) / 5.0f));
        for (int i = 1; i <= steps; ++i)
            sliderDrag (from.translated (0.0f, -pixels * (float) i / (float) steps), from, mods);
        const auto end = releaseAway ? juce::Point<float> (-40.0f, -40.0f) : from.translated (0.0f, -pixels);
        sliderUp (end, from, mods);
    }

    void wheel (float deltaY, bool shift = false, bool reversed = false)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        const auto e = mouseEventOn (slider(), dialCentre(),
                                     shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys());
        slider().mouseWheelMove (e, details); // the slider's own wheel is off: it passes the event up
        knob->mouseWheelMove (e, details);    // and the knob hears it again as the slider's listener
    }

    bool key (int code, bool shift = false)
    {
        return knob->keyPressed (juce::KeyPress (code, shift ? juce::ModifierKeys::shiftModifier : 0, 0));
    }

    juce::TextEditor* valueEditor()
    {
        for (auto* child : knob->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;
        return nullptr;
    }

    void doubleClickDial()
    {
        const auto at = dialCentre();
        sliderDown (at, leftButton);
        sliderUp (at, at, leftButton);
        const auto e = mouseEventOn (slider(), at, leftButton, 2, at);
        slider().mouseDown (e);
        knob->mouseDown (e);
        slider().mouseUp (e);
        knob->mouseUp (e);
        slider().mouseDoubleClick (e);
        knob->mouseDoubleClick (e);
    }

    /** Types into the open editor and presses a key there; the editor answers on the message loop. */
    void typeAndPress (const juce::String& text, int keyCode)
    {
        auto* editor = valueEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text, false);
        editor->keyPressed (juce::KeyPress (keyCode));
        pump (30);
    }

    juce::Image render()
    {
        return knob->createComponentSnapshot (knob->getLocalBounds(), true, 1.0f);
    }

    int undoSteps()
    {
        int steps = 0;
        while (undo.canUndo() && steps < 100)
        {
            undo.undo();
            ++steps;
        }
        return steps;
    }
};

//==============================================================================
// Layout

TEST_F (KnobTest, LayoutPlacesDialRowsAndRing)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> dial;
        int labelY, valueY;
        int ringSegments; // 0 = no ring
    };
    // 60-px dial: max(3, round(4.712 × 22.7 × 0.125)) = 13; 100-px dial: round(4.712 × 42.7 × 0.125) = 25.
    const Case cases[] = {
        { 100, 140, { 0, 2, 100, 100 }, 106, 124, 25 },
        { 60, 96, { 0, 0, 60, 60 }, 64, 82, 13 },
        { 120, 110, { 23, 0, 74, 74 }, 78, 96, 17 },
        { 80, 35, { 40, 0, 0, 0 }, 4, 22, 0 },
        { 22, 58, { 0, 0, 22, 22 }, 26, 44, 0 }, // arc radius 11 − 7.3 ≤ 4: no ring
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        makeKnob ("tone", "tone", c.width, c.height);
        EXPECT_EQ (slider().getBounds(), c.dial);
        EXPECT_EQ (knob->getLabelArea(), juce::Rectangle<int> (0, c.labelY, c.width, 18));
        EXPECT_EQ (knob->getValueArea(), juce::Rectangle<int> (0, c.valueY, c.width, 14));

        int segments = 0;
        const float radius = (float) c.dial.getWidth() * 0.5f - 7.3f;
        const juce::Point<float> centre ((float) c.dial.getWidth() * 0.5f, (float) c.dial.getWidth() * 0.5f);
        for (juce::Path::Iterator it (knob->getRingPath()); it.next();)
        {
            if (it.elementType == juce::Path::Iterator::lineTo)
                ++segments;
            // the wobble moves the track at most about a pixel off its radius
            EXPECT_NEAR (centre.getDistanceFrom ({ it.x1, it.y1 }), radius, 1.5f);
        }
        EXPECT_EQ (segments, c.ringSegments);
    }
}

//==============================================================================
// Gestures

TEST_F (KnobTest, DragCoversTheRangeIn170PixelsOr1700WithShift)
{
    struct Case
    {
        juce::ModifierKeys mods;
        float pixels;
        float expectedDelta;
    };
    const Case cases[] = {
        { leftButton, 170.0f, 1.0f },
        { leftButton, 85.0f, 0.5f },
        { leftButtonShift, 170.0f, 0.1f },
        { leftButtonShift, 1700.0f, 1.0f },
    };

    makeKnob ("warmthMacro", "warmth");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pixels);
        startAt ("warmthMacro", 0.0f);
        dragUp (c.pixels, c.mods);
        EXPECT_NEAR (normalisedOf ("warmthMacro"), c.expectedDelta, 0.002f);
        EXPECT_FALSE (knob->isDragging());
    }

    // a plain drag after a fine one is back at full speed
    startAt ("warmthMacro", 1.0f);
    dragUp (-85.0f);
    EXPECT_NEAR (normalisedOf ("warmthMacro"), 0.5f, 0.002f);
}

TEST_F (KnobTest, DragIsOneUndoStep)
{
    makeKnob ("tone", "tone");
    startAt ("tone", 0.2f);

    const auto from = dialCentre();
    sliderDown (from, leftButton);
    for (int i = 1; i <= 20; ++i)
    {
        sliderDrag (from.translated (0.0f, -4.0f * (float) i), from, leftButton);
        state.copyState(); // as the state's timer would, several times during a drag
    }
    sliderUp (from.translated (0.0f, -80.0f), from, leftButton);
    EXPECT_NEAR (normalisedOf ("tone"), 0.2f + 80.0f / 170.0f, 0.011f);

    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_NEAR (normalisedOf ("tone"), 0.2f, 1.0e-4f);
    EXPECT_FLOAT_EQ ((float) slider().getValue(), 0.2f);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (KnobTest, WheelAndArrowKeysStepAndClamp)
{
    makeKnob ("warmthMacro", "warmth");

    struct Case
    {
        const char* name;
        float from;
        std::function<void (KnobTest&)> act;
        float expected;
    };
    const Case cases[] = {
        { "wheel notch", 0.5f, [] (KnobTest& t) { t.wheel (1.0f); }, 0.52f },
        { "wheel down", 0.5f, [] (KnobTest& t) { t.wheel (-1.0f); }, 0.48f },
        { "reversed wheel", 0.5f, [] (KnobTest& t) { t.wheel (1.0f, false, true); }, 0.48f },
        { "fine wheel", 0.5f, [] (KnobTest& t) { t.wheel (1.0f, true); }, 0.502f },
        { "half notch", 0.5f, [] (KnobTest& t) { t.wheel (0.5f); }, 0.51f },
        { "up", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::upKey)); }, 0.52f },
        { "right", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::rightKey)); }, 0.52f },
        { "down", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::downKey)); }, 0.48f },
        { "left", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::leftKey)); }, 0.48f },
        { "fine up", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::upKey, true)); }, 0.502f },
        { "fine down", 0.5f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::downKey, true)); }, 0.498f },
        { "clamp top", 0.99f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::upKey)); }, 1.0f },
        { "stay at top", 1.0f, [] (KnobTest& t) { t.wheel (3.0f); }, 1.0f },
        { "clamp bottom", 0.01f, [] (KnobTest& t) { t.wheel (-1.0f); }, 0.0f },
        { "stay at bottom", 0.0f, [] (KnobTest& t) { EXPECT_TRUE (t.key (juce::KeyPress::leftKey)); }, 0.0f },
        { "other key", 0.5f, [] (KnobTest& t) { EXPECT_FALSE (t.key ('a')); }, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAt ("warmthMacro", c.from);
        c.act (*this);
        EXPECT_NEAR (normalisedOf ("warmthMacro"), c.expected, 1.0e-5f);

        // each step that moved is one undo step back to where it began
        if (c.expected != c.from)
        {
            EXPECT_EQ (undoSteps(), 1);
            EXPECT_NEAR (normalisedOf ("warmthMacro"), c.from, 1.0e-5f);
        }
    }
}

TEST_F (KnobTest, FineKeysMoveOneIntervalWhereTheyAreFinerThanItAndTheWheelAddsUp)
{
    // "tone" moves in hundredths: a shift step of 0.002 would snap back to where it began every time.
    makeKnob ("tone", "tone");
    startAt ("tone", 0.5f);
    EXPECT_TRUE (key (juce::KeyPress::upKey, true));
    EXPECT_NEAR (normalisedOf ("tone"), 0.51f, 1.0e-5f);
    EXPECT_TRUE (key (juce::KeyPress::downKey, true));
    EXPECT_TRUE (key (juce::KeyPress::downKey, true));
    EXPECT_NEAR (normalisedOf ("tone"), 0.49f, 1.0e-5f);
    // The wheel carries what the grid leaves out instead: a small trackpad delta (a thousandth) moves nothing
    // yet, and ten of them move one interval, not ten.
    wheel (0.05f);
    EXPECT_NEAR (normalisedOf ("tone"), 0.49f, 1.0e-5f);
    for (int i = 1; i < 10; ++i)
        wheel (0.05f);
    EXPECT_NEAR (normalisedOf ("tone"), 0.50f, 1.0e-5f);

    // never past the ends
    startAt ("tone", 1.0f);
    EXPECT_TRUE (key (juce::KeyPress::upKey, true));
    EXPECT_NEAR (normalisedOf ("tone"), 1.0f, 1.0e-6f);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (KnobTest, SmallWheelStepsThroughTheWindowAddUpToTheirTravel)
{
    // Wheel events posted to the knob's own window over the dial, where the slider passes them up to the knob.
    makeKnob ("tone", "tone");
    ASSERT_TRUE (peerevents::putOnDesktop (*knob));
    const auto overTheDial = knob->getLocalPoint (&slider(), dialCentre());
    peerevents::expectWheelRunsAddUp (*knob, overTheDial, [this] (float v) { startAt ("tone", v); },
                                      [this] { return normalisedOf ("tone"); });
    peerevents::takeOffDesktop (*knob);
}

TEST_F (KnobTest, TheNotchesOfOneTurnOfTheWheelAreOneUndoStep)
{
    // Wheel events through the knob's window at the times a hand gives them: notches with no pause longer than
    // 400 ms between them are one turn, undone in one step as a drag is; a longer pause starts the next turn.
    struct Case
    {
        const char* name;
        std::vector<int> pausesMs; // before each notch after the first
        int turns;
    };
    const Case cases[] = {
        { "ten notches in 0.4 s", std::vector<int> (9, 44), 1 },
        { "notches 400 ms apart", { 400, 400, 400 }, 1 },
        { "a pause of 401 ms", { 40, 40, 401, 40 }, 2 },
        { "notches a second apart", { 1000, 1000 }, 3 },
        { "two quick turns", { 30, 30, 2000, 30, 30 }, 2 },
    };

    makeKnob ("tone", "tone");
    ASSERT_TRUE (peerevents::putOnDesktop (*knob));
    const auto overTheDial = knob->getLocalPoint (&slider(), dialCentre());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAt ("tone", 0.3f);
        // Where each turn began, and where the last one ended.
        std::vector<float> turnStarts { normalisedOf ("tone") };
        peerevents::wheel (*knob, overTheDial, 1.0f, {}, 5000);
        for (const int pause : c.pausesMs)
        {
            if (pause > 400)
                turnStarts.push_back (normalisedOf ("tone"));
            peerevents::wheel (*knob, overTheDial, 1.0f, {}, pause);
        }
        ASSERT_EQ ((int) turnStarts.size(), c.turns);
        EXPECT_NEAR (normalisedOf ("tone"), 0.3f + 0.02f * (float) (c.pausesMs.size() + 1), 1.0e-5f);

        // Each ctrl+Z takes back one whole turn, the last first.
        for (auto start = turnStarts.rbegin(); start != turnStarts.rend(); ++start)
        {
            ASSERT_TRUE (undo.canUndo());
            undo.undo();
            EXPECT_NEAR (normalisedOf ("tone"), *start, 1.0e-5f);
        }
        EXPECT_FALSE (undo.canUndo());
    }
    peerevents::takeOffDesktop (*knob);
}

TEST_F (KnobTest, ATurnOfTheWheelEndsWithAnyOtherChange)
{
    // Within a turn's pause, a key on the same knob, a notch on another knob or an undo comes between: the notch
    // after it is a new undo step, never added to another change's.
    struct TwoKnobs : juce::Component
    {
        explicit TwoKnobs (juce::AudioProcessorValueTreeState& state)
            : tone (state, "tone", "tone", {}), space (state, "reverbMix", "space", {})
        {
            addAndMakeVisible (tone);
            addAndMakeVisible (space);
            tone.setBounds (0, 0, 100, 140);
            space.setBounds (100, 0, 100, 140);
            setSize (200, 140);
        }
        KnobComponent tone, space;
    };
    TwoKnobs window (state);
    ASSERT_TRUE (peerevents::putOnDesktop (window));
    const auto overTone = window.tone.getBoundsInParent().toFloat().getCentre().withY (50.0f);
    const auto overSpace = window.space.getBoundsInParent().toFloat().getCentre().withY (50.0f);
    const auto toneNotch = [&] { peerevents::wheel (window, overTone, 1.0f, {}, 50); };
    const auto spaceNotch = [&] { peerevents::wheel (window, overSpace, 1.0f, {}, 50); };

    struct Case
    {
        const char* name;
        std::function<void()> between;
    };
    const Case cases[] = {
        { "an arrow key on the same knob", [&] { window.tone.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); } },
        { "a notch on another knob", spaceNotch },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAt ("tone", 0.3f);
        startAt ("reverbMix", 0.3f);
        peerevents::wheel (window, overTone, 1.0f, {}, 5000);
        toneNotch();
        const float afterFirstTurn = normalisedOf ("tone");
        const float otherBefore = normalisedOf ("reverbMix");
        c.between();
        const float toneBetween = normalisedOf ("tone"), otherBetween = normalisedOf ("reverbMix");
        ASSERT_TRUE (toneBetween != afterFirstTurn || otherBetween != otherBefore) << "the change between moved nothing";
        toneNotch();
        EXPECT_GT (normalisedOf ("tone"), toneBetween);

        // Three steps back, in order: the last notch alone, the change between, the first turn.
        undo.undo();
        EXPECT_NEAR (normalisedOf ("tone"), toneBetween, 1.0e-5f);
        EXPECT_NEAR (normalisedOf ("reverbMix"), otherBetween, 1.0e-5f);
        undo.undo();
        EXPECT_NEAR (normalisedOf ("tone"), afterFirstTurn, 1.0e-5f);
        EXPECT_NEAR (normalisedOf ("reverbMix"), otherBefore, 1.0e-5f);
        undo.undo();
        EXPECT_NEAR (normalisedOf ("tone"), 0.3f, 1.0e-5f);
        EXPECT_FALSE (undo.canUndo());
    }

    // An undo in the middle of a turn: the notch after it starts a new step instead of joining an older one.
    startAt ("tone", 0.3f);
    peerevents::wheel (window, overTone, 1.0f, {}, 5000);
    toneNotch();
    undo.undo();
    EXPECT_NEAR (normalisedOf ("tone"), 0.3f, 1.0e-5f);
    toneNotch();
    EXPECT_NEAR (normalisedOf ("tone"), 0.32f, 1.0e-5f);
    undo.undo();
    EXPECT_NEAR (normalisedOf ("tone"), 0.3f, 1.0e-5f);
    EXPECT_FALSE (undo.canUndo());

    peerevents::takeOffDesktop (window);
}

TEST_F (KnobTest, EveryGestureIsItsOwnUndoStep)
{
    // Back to back, faster than the state's own timer copies values into its tree.
    makeKnob ("detune", "tune");
    startAt ("detune", 0.5f);
    knob->midiLearn = &processor.midiLearnManager;

    std::vector<float> history { normalisedOf ("detune") };
    dragUp (34.0f); // +0.2
    history.push_back (normalisedOf ("detune"));
    wheel (1.0f);
    history.push_back (normalisedOf ("detune"));
    key (juce::KeyPress::upKey);
    history.push_back (normalisedOf ("detune"));
    key (juce::KeyPress::downKey, true);
    history.push_back (normalisedOf ("detune"));
    knob->handleContextMenuResult (KnobComponent::resetItem);
    history.push_back (normalisedOf ("detune"));
    dragUp (-17.0f); // −0.1
    history.push_back (normalisedOf ("detune"));

    for (size_t i = 1; i < history.size(); ++i)
        ASSERT_NE (history[i], history[i - 1]) << "gesture " << i << " did not move";

    for (size_t i = history.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE (undo.canUndo()) << "step " << i;
        undo.undo();
        EXPECT_NEAR (normalisedOf ("detune"), history[i - 1], 1.0e-5f) << "undo of gesture " << i;
    }
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (KnobTest, DimmedKnobIgnoresKeysClicksAndFocus)
{
    juce::Component parent;
    parent.setSize (200, 200);
    parent.setVisible (true);
    makeKnob ("tone", "tone");
    parent.addAndMakeVisible (*knob);
    startAt ("tone", 0.5f);
    const juce::Point<int> dialPoint (50, 52);

    ASSERT_EQ (parent.getComponentAt (dialPoint), &slider());
    EXPECT_TRUE (knob->getWantsKeyboardFocus());

    knob->setDimmed (true);
    EXPECT_FALSE (key (juce::KeyPress::upKey));
    EXPECT_EQ (normalisedOf ("tone"), 0.5f);
    EXPECT_EQ (parent.getComponentAt (dialPoint), &parent); // clicks go through to what lies under it
    EXPECT_EQ (parent.getComponentAt (juce::Point<int> (50, 110)), &parent);
    EXPECT_FALSE (knob->getWantsKeyboardFocus());

    knob->setDimmed (false);
    EXPECT_EQ (parent.getComponentAt (dialPoint), &slider());
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_NEAR (normalisedOf ("tone"), 0.52f, 1.0e-5f);
    parent.removeChildComponent (knob.get());
}

TEST_F (KnobTest, UnknownParameterChangesNothing)
{
    makeKnob ("noSuchParameter", "ghost");
    const auto before = state.copyState();
    undo.clearUndoHistory();

    EXPECT_FALSE (key (juce::KeyPress::upKey));
    wheel (1.0f);
    knob->handleContextMenuResult (KnobComponent::resetItem);
    dragUp (50.0f);
    EXPECT_EQ (knob->valueText(), juce::String (slider().getValue(), 2));

    doubleClickDial();
    ASSERT_NE (valueEditor(), nullptr);
    EXPECT_EQ (valueEditor()->getText(), knob->valueText().upToFirstOccurrenceOf (" ", false, false));
    typeAndPress ("3", juce::KeyPress::returnKey);
    EXPECT_DOUBLE_EQ (slider().getValue(), 3.0); // the bare slider takes it; no parameter hears of it

    knob->setBipolar();
    EXPECT_FLOAT_EQ (knob->getBipolarOrigin(), 0.5f);
    EXPECT_FALSE (render().isNull());
    EXPECT_TRUE (state.copyState().isEquivalentTo (before));
    EXPECT_FALSE (undo.canUndo());
}

//==============================================================================
// Typed values

TEST_F (KnobTest, DoubleClickOpensEditorOnTheCurrentValue)
{
    makeKnob ("detune", "tune");
    startAt ("detune", 0.75f); // +6 st, not the default
    const auto expectedText = parameterValueText (param ("detune"), 0.75f);

    doubleClickDial();
    auto* editor = valueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isVisible());
    EXPECT_EQ (editor->getText(), expectedText);
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, expectedText.length()));
    EXPECT_NEAR (normalisedOf ("detune"), 0.75f, 1.0e-6f); // the double click itself changes nothing
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 122, 100, 18));

    // at most 8 characters of "-0123456789."
    editor->setText ({}, false);
    editor->insertTextAtCaret ("-1a2.b3456789");
    EXPECT_EQ (editor->getText(), "-12.3456");

    // a right double click or a second double click opens nothing new
    knob->mouseDoubleClick (mouseEventOn (slider(), dialCentre(), leftButton, 2));
    EXPECT_EQ (valueEditor(), editor);
}

TEST_F (KnobTest, TypedTextsCommitOnlyWithADigit)
{
    makeKnob ("detune", "tune");

    struct Case
    {
        const char* text;
        int keyCode;
        bool commits;
        float expectedSemitones;
    };
    const Case cases[] = {
        { "-", juce::KeyPress::returnKey, false, 0.0f },
        { "", juce::KeyPress::returnKey, false, 0.0f },
        { ".", juce::KeyPress::returnKey, false, 0.0f },
        { "-.", juce::KeyPress::returnKey, false, 0.0f },
        { "3.5", juce::KeyPress::escapeKey, false, 0.0f },
        { "3.5", juce::KeyPress::returnKey, true, 3.5f },
        { "-7", juce::KeyPress::returnKey, true, -7.0f },
        { "40", juce::KeyPress::returnKey, true, 12.0f }, // clamped to the range
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("'") + c.text + "'");
        startAt ("detune", 0.5f);
        doubleClickDial();
        typeAndPress (c.text, c.keyCode);

        EXPECT_NEAR (param ("detune").convertFrom0to1 (normalisedOf ("detune")), c.expectedSemitones, 1.0e-4f);
        EXPECT_EQ (undoSteps(), c.commits ? 1 : 0);
        EXPECT_NEAR (normalisedOf ("detune"), 0.5f, 1.0e-6f);

        // closed at once, deleted once its callbacks have returned
        pump (30);
        EXPECT_EQ (valueEditor(), nullptr);
    }
}

TEST_F (KnobTest, EditorCommitsOnFocusLossAndDimmingCancelsIt)
{
    makeKnob ("detune", "tune");
    startAt ("detune", 0.5f);

    doubleClickDial();
    ASSERT_NE (valueEditor(), nullptr);
    valueEditor()->setText ("2", false);
    valueEditor()->focusLost (juce::Component::focusChangedByMouseClick);
    pump (30);
    EXPECT_NEAR (param ("detune").convertFrom0to1 (normalisedOf ("detune")), 2.0f, 1.0e-4f);
    pump (30);
    EXPECT_EQ (valueEditor(), nullptr);

    doubleClickDial();
    ASSERT_NE (valueEditor(), nullptr);
    valueEditor()->setText ("9", false);
    knob->setDimmed (true);
    EXPECT_FALSE (valueEditor() != nullptr && valueEditor()->isVisible());
    pump (30);
    EXPECT_EQ (valueEditor(), nullptr);
    EXPECT_NEAR (param ("detune").convertFrom0to1 (normalisedOf ("detune")), 2.0f, 1.0e-4f);
}

TEST_F (KnobTest, KnobDeletedWhileItsEditorAwaitsDeletion)
{
    makeKnob ("detune", "tune");
    startAt ("detune", 0.5f);
    doubleClickDial();
    auto* editor = valueEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("4", false);
    editor->onReturnKey(); // closes at once; the deletion waits for the message loop
    EXPECT_FALSE (editor->isVisible());
    EXPECT_EQ (valueEditor(), editor);
    EXPECT_NEAR (param ("detune").convertFrom0to1 (normalisedOf ("detune")), 4.0f, 1.0e-4f);
    knob.reset(); // the pending deletion must find the knob gone and do nothing
    pump (30);
    EXPECT_NEAR (param ("detune").convertFrom0to1 (normalisedOf ("detune")), 4.0f, 1.0e-4f);
}

//==============================================================================
// MIDI learn menu

TEST_F (KnobTest, ContextMenuDrivesMidiLearn)
{
    auto& manager = processor.midiLearnManager;
    makeKnob ("tone", "Tone");
    startAt ("tone", 0.8f);

    // without a manager only reset is offered
    EXPECT_EQ (entriesOf (knob->buildContextMenu()), (std::vector<MenuEntry> { { 4, "reset to default" } }));

    knob->midiLearn = &manager;
    EXPECT_EQ (entriesOf (knob->buildContextMenu()),
               (std::vector<MenuEntry> { { 2, "learn midi cc" }, { 4, "reset to default" } }));
    EXPECT_EQ (knob->displayLabel(), "tone");

    knob->handleContextMenuResult (KnobComponent::learnItem);
    EXPECT_EQ (manager.getLearnTargetId(), "tone");
    EXPECT_EQ (entriesOf (knob->buildContextMenu()),
               (std::vector<MenuEntry> { { 1, "cancel learn" }, { 4, "reset to default" } }));

    // another knob meanwhile still offers to learn
    KnobComponent other (state, "dynamics", "dynamics", {});
    other.midiLearn = &manager;
    EXPECT_EQ (entriesOf (other.buildContextMenu()).front(), (MenuEntry { 2, "learn midi cc" }));

    knob->handleContextMenuResult (KnobComponent::cancelLearnItem);
    EXPECT_EQ (manager.getLearnTargetId(), juce::String());

    // learn controller 74 as the audio thread hands it over
    knob->handleContextMenuResult (KnobComponent::learnItem);
    manager.handleController (74, 127);
    manager.applyPendingValues();
    EXPECT_EQ (manager.getCcForParameter ("tone"), 74);
    EXPECT_FLOAT_EQ (normalisedOf ("tone"), 1.0f);
    EXPECT_EQ (knob->displayLabel(), "tone [cc74]");
    EXPECT_EQ (entriesOf (knob->buildContextMenu()),
               (std::vector<MenuEntry> { { 2, "learn midi cc" }, { 3, "unmap cc 74" }, { 4, "reset to default" } }));

    knob->handleContextMenuResult (KnobComponent::unmapItem);
    EXPECT_EQ (manager.getCcForParameter ("tone"), -1);
    EXPECT_EQ (knob->displayLabel(), "tone");

    // reset: the default, one undo step; a dismissed menu changes nothing
    state.copyState();
    undo.clearUndoHistory();
    knob->handleContextMenuResult (0);
    EXPECT_FLOAT_EQ (normalisedOf ("tone"), 1.0f);
    knob->handleContextMenuResult (KnobComponent::resetItem);
    EXPECT_FLOAT_EQ (normalisedOf ("tone"), param ("tone").getDefaultValue());
    EXPECT_EQ (undoSteps(), 1);
    EXPECT_FLOAT_EQ (normalisedOf ("tone"), 1.0f);
}

TEST_F (KnobTest, MappedControllerWidensTheDrawnLabel)
{
    auto inkWidthInLabelRow = [this]
    {
        const auto image = render();
        const auto row = knob->getLabelArea();
        int left = image.getWidth(), right = -1;
        for (int y = row.getY(); y < row.getBottom(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 40)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
        return right - left;
    };

    makeKnob ("tone", "tone", 160, 200);
    knob->midiLearn = &processor.midiLearnManager;
    const int plain = inkWidthInLabelRow();
    knob->handleContextMenuResult (KnobComponent::learnItem);
    processor.midiLearnManager.handleController (74, 10);
    const int mapped = inkWidthInLabelRow();
    EXPECT_GT (plain, 5);
    EXPECT_GT (mapped, plain + 15);
}

//==============================================================================
// Readout

TEST_F (KnobTest, ReadoutFollowsHoverDragAndRelease)
{
    makeKnob ("tone", "Tone");
    startAt ("tone", 0.3f);
    std::vector<Readout> calls;
    knob->onValueReadout = [&calls] (const juce::String& name, const juce::String& text, bool active)
    { calls.emplace_back (name, text, active); };

    const auto textAt = [this] (float normalised) { return formatParameterValue (param ("tone"), normalised); };

    knob->mouseEnter (mouseEventOn (*knob, { 50.0f, 110.0f }, {}));
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0], Readout ("tone", textAt (0.3f), false));

    knob->mouseExit (mouseEventOn (*knob, { 50.0f, 150.0f }, {}));
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[1], Readout ("tone", juce::String(), false));

    // a drag: active on press, every value while it moves, released away from the dial: empty
    calls.clear();
    dragUp (34.0f, leftButton, true);
    ASSERT_GE (calls.size(), 3u);
    EXPECT_EQ (calls.front(), Readout ("tone", textAt (0.3f), true));
    EXPECT_EQ (calls.back(), Readout ("tone", juce::String(), false));
    juce::String lastText = std::get<1> (calls.front());
    for (size_t i = 1; i + 1 < calls.size(); ++i)
    {
        EXPECT_TRUE (std::get<2> (calls[i]));
        EXPECT_NE (std::get<1> (calls[i]), lastText);
        lastText = std::get<1> (calls[i]);
    }
    EXPECT_EQ (lastText, textAt (0.5f));

    // the mouse leaving during a drag does not end the readout
    calls.clear();
    sliderDown (dialCentre(), leftButton);
    knob->mouseExit (mouseEventOn (*knob, { 50.0f, 150.0f }, leftButton));
    EXPECT_EQ (calls.size(), 1u);
    sliderUp (dialCentre(), dialCentre(), leftButton); // released over the dial: the readout stays
    EXPECT_EQ (calls.size(), 1u);

    // the knob's own change reports as active; a host change away from the mouse reports nothing
    calls.clear();
    key (juce::KeyPress::upKey);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_TRUE (std::get<2> (calls[0]));
    param ("tone").setValueNotifyingHost (0.9f);
    EXPECT_EQ (calls.size(), 1u);
    EXPECT_EQ (knob->valueText(), textAt (0.9f));
}

//==============================================================================
// Drawing

namespace
{
    /** Ink of a rendered dial in polar terms around its centre. */
    struct DialProbe
    {
        juce::Image image;
        juce::Point<float> centre;
        float arcRadius;

        juce::Colour at (float radius, float sweepPosition) const
        {
            const float angle = startAngle + sweepPosition * sweep;
            const int x = juce::roundToInt (centre.x + std::sin (angle) * radius - 0.5f);
            const int y = juce::roundToInt (centre.y - std::cos (angle) * radius - 0.5f);
            return image.getPixelAt (x, y);
        }

        /** Strongest alpha on the arc radius near the sweep position. */
        int arcAlpha (float sweepPosition) const
        {
            int best = 0;
            for (float r = arcRadius - 1.0f; r <= arcRadius + 1.0f; r += 0.5f)
                best = juce::jmax (best, (int) at (r, sweepPosition).getAlpha());
            return best;
        }

        /** Every pixel of the dial with alpha above the threshold, as (radius, sweep position). */
        std::vector<std::pair<float, float>> inkAbove (int threshold, juce::Rectangle<int> area) const
        {
            std::vector<std::pair<float, float>> ink;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (image.getPixelAt (x, y).getAlpha() > threshold)
                    {
                        const float dx = (float) x + 0.5f - centre.x, dy = (float) y + 0.5f - centre.y;
                        float angle = std::atan2 (dx, -dy); // clockwise from twelve o'clock
                        float position = std::fmod (angle - startAngle + 4.0f * pi, 2.0f * pi) / sweep;
                        if (position > 1.1f)
                            position -= 2.0f * pi / sweep; // just before the start
                        ink.emplace_back (std::hypot (dx, dy), position);
                    }
            return ink;
        }
    };
}

class KnobDrawingTest : public KnobTest
{
protected:
    DialProbe probe()
    {
        return { render(), slider().getBounds().toFloat().getCentre(), slider().getWidth() * 0.5f - 7.3f };
    }

    juce::Rectangle<int> dialArea() { return slider().getBounds(); }

    /** The value arc (alpha above the track's) lies on the arc radius between the two sweep positions. */
    void expectArcBetween (const DialProbe& p, float from, float to)
    {
        const auto ink = p.inkAbove (90, dialArea());
        ASSERT_FALSE (ink.empty());
        for (const auto& [radius, position] : ink)
        {
            EXPECT_NEAR (radius, p.arcRadius, 2.5f);
            EXPECT_GE (position, from - 0.03f);
            EXPECT_LE (position, to + 0.03f);
        }
        for (float s = from + 0.02f; s < to - 0.02f; s += 0.01f)
            EXPECT_GT (p.arcAlpha (s), 110) << "gap in the arc at " << s;
        // the track beyond it is faint
        EXPECT_LT (p.arcAlpha (juce::jmin (1.0f, to + 0.1f)), 60);
    }
};

TEST_F (KnobDrawingTest, ValueArcRunsFromStartToValue)
{
    makeKnob ("tone", "tone");
    for (float value : { 0.25f, 0.5f, 0.9f })
    {
        SCOPED_TRACE (value);
        startAt ("tone", value);
        const auto p = probe();
        expectArcBetween (p, 0.0f, value);
        // the track and ticks are drawn where the arc is not
        EXPECT_GT (p.arcAlpha (0.97f), 15);
        EXPECT_GT (p.at (p.arcRadius + 5.8f, 1.0f / 6.0f * 5.0f).getAlpha(), 10);
    }
}

TEST_F (KnobDrawingTest, NoArcAtTheStart)
{
    makeKnob ("tone", "tone");
    startAt ("tone", 0.0f);
    const auto p = probe();
    EXPECT_TRUE (p.inkAbove (90, dialArea()).empty());
    EXPECT_GT (p.arcAlpha (0.5f), 15); // the track is there
}

TEST_F (KnobDrawingTest, BipolarArcRunsFromTheOrigin)
{
    makeKnob ("detune", "tune");
    knob->setBipolar();
    EXPECT_TRUE (knob->isBipolar());
    EXPECT_FLOAT_EQ (knob->getBipolarOrigin(), 0.5f);

    startAt ("detune", 0.5f);
    {
        SCOPED_TRACE ("at the origin");
        const auto p = probe();
        EXPECT_TRUE (p.inkAbove (90, dialArea()).empty()); // where the faint mark crosses the track: about 62
        // only the origin mark crosses the track, inside and outside it
        EXPECT_GT (p.at (p.arcRadius - 3.0f, 0.5f).getAlpha(), 10);
        EXPECT_EQ (p.at (p.arcRadius - 3.0f, 0.4f).getAlpha(), 0);
    }

    startAt ("detune", 0.75f);
    {
        SCOPED_TRACE ("above");
        expectArcBetween (probe(), 0.5f, 0.75f);
    }

    startAt ("detune", 0.2f);
    {
        SCOPED_TRACE ("below");
        const auto p = probe();
        const auto ink = p.inkAbove (90, dialArea());
        ASSERT_FALSE (ink.empty());
        for (const auto& [radius, position] : ink)
        {
            EXPECT_NEAR (radius, p.arcRadius, 2.5f);
            EXPECT_GE (position, 0.2f - 0.03f);
            EXPECT_LE (position, 0.5f + 0.03f);
        }
        EXPECT_GT (p.arcAlpha (0.35f), 110);
        EXPECT_LT (p.arcAlpha (0.6f), 60);
    }
}

TEST_F (KnobDrawingTest, BipolarOriginIsZeroOfTheRange)
{
    struct Case
    {
        const char* id;
        bool zeroInside;
    };
    const Case cases[] = { { "detune", true }, { "masterGain", true }, { "compThreshold", false }, { "tone", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        makeKnob (c.id, c.id);
        knob->setBipolar();
        const float zero = param (c.id).convertTo0to1 (0.0f);
        EXPECT_FLOAT_EQ (knob->getBipolarOrigin(), c.zeroInside ? zero : 0.5f);
    }
    // masterGain's skew puts its 0 dB far from the middle
    EXPECT_GT (param ("masterGain").convertTo0to1 (0.0f), 0.6f);
}

TEST_F (KnobDrawingTest, DimmedDialIsFaintWithoutArcOrPointer)
{
    makeKnob ("tone", "tone");
    startAt ("tone", 0.8f);
    knob->setDimmed (true);
    const auto p = probe();

    EXPECT_TRUE (p.inkAbove (60, dialArea()).empty());
    EXPECT_GT (p.at (15.0f, 0.5f).getAlpha(), 20);        // the faint line straight up
    EXPECT_EQ (p.at (15.0f, 0.8f).getAlpha(), 0);         // nothing along the value
    EXPECT_GT (p.at (p.arcRadius, 0.3f).getAlpha(), 3);   // the faint track
    EXPECT_LT (p.at (p.arcRadius, 0.3f).getAlpha(), 20);
}

TEST_F (KnobDrawingTest, PressedDialShowsPointerAndGlow)
{
    makeKnob ("tone", "tone");
    startAt ("tone", 0.25f);

    const auto before = probe();
    EXPECT_EQ (before.at (15.0f, 0.25f).getAlpha(), 0);

    sliderDown (dialCentre(), leftButton);
    pump (250); // the press eases in
    EXPECT_FLOAT_EQ (knob->getPressValue(), 1.0f);
    const auto pressed = probe();
    const auto pointer = pressed.at (15.0f, 0.25f);
    EXPECT_GT (pointer.getAlpha(), 200);
    EXPECT_GT (pointer.getRed(), pointer.getBlue() + 40); // amber
    EXPECT_GT (pressed.at (15.0f, 0.75f).getAlpha(), 0);  // the glow fills the dial
    EXPECT_LT (pressed.at (15.0f, 0.75f).getAlpha(), 30);

    sliderUp (dialCentre(), dialCentre(), leftButton);
    pump (250);
    EXPECT_EQ (probe().at (15.0f, 0.25f).getAlpha(), 0);
}

TEST_F (KnobDrawingTest, TinyDialDrawsNothing)
{
    makeKnob ("tone", "tone", 22, 58);
    startAt ("tone", 0.7f);
    const auto image = render();
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}
} // namespace knob_component_tests
