// The microphone faders on the real parameter layout: layout and hit testing, jump and fine drags, one undo step
// per drag, wheel and keys in decibels, the double click that puts back what its first click replaced and opens
// the typed-value editor, the editor's endings, the active-fader and readout callbacks, faders switched off in the
// middle of a drag or an edit, a layout without the gain parameters, and what the row draws.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "ui/PaintFixture.h"
#include "ui/PeerEvents.h"
#include "ui/windows/MicFaderRow.h"
#include <gtest/gtest.h>
#include <memory>
#include <tuple>
#include <vector>

namespace
{
    constexpr int rowWidth = 400;
    // With the row 400 px wide: the track runs from 72 over 260 px, the value column starts at 342.
    constexpr float trackX = 72.0f;
    constexpr float trackW = 260.0f;
    constexpr float minDb = -60.0f;
    constexpr float spanDb = 84.0f;
    /** Pointer positions are whole pixels: a pixel of the track is 84 / 260 dB, and the value snaps to 0.1 dB. */
    constexpr float pixelDb = 0.33f;

    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys shiftLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

    juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p (x, y);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now,
                                 clicks, false);
    }

    juce::MouseWheelDetails wheelOf (float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        w.isReversed = reversed;
        return w;
    }

    void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** The middle of fader i's line. */
    float lineY (int i) { return (float) (MicFaderRow::linePitch * i + 12); }
    /** The x on the track where a fader reads the value in dB. */
    float xForDb (float db) { return trackX + trackW * (db - minDb) / spanDb; }

    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~GestureCounter() override { parameter.removeListener (this); }
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        juce::AudioProcessorParameter& parameter;
        int begun = 0, ended = 0;
    };

    using Readout = std::tuple<juce::String, juce::String, bool>;
    using Active = std::pair<int, bool>;

    class MicFaderRowTest : public ::testing::Test
    {
    public:
        KelvoProcessor processor;
        juce::AudioProcessorValueTreeState& state = processor.parameters;
        juce::UndoManager& undo = processor.undoManager;
        std::unique_ptr<MicFaderRow> row;
        std::vector<Readout> readouts;
        std::vector<Active> actives;

        void TearDown() override
        {
            row.reset();
            pump (20);
        }

        static juce::String id (int i) { return MicFaderRow::faderParameterId (i); }
        float db (int i)
        {
            auto* p = state.getParameter (id (i));
            return p->convertFrom0to1 (p->getValue());
        }
        void setDb (int i, float v)
        {
            auto* p = state.getParameter (id (i));
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        }

        /** The gains in dB, then a clean undo history, then the row with its callbacks recorded. */
        MicFaderRow& make (float close = 0.0f, float over = -10.0f, float room = -10.0f)
        {
            setDb (0, close);
            setDb (1, over);
            setDb (2, room);
            state.copyState();
            undo.clearUndoHistory();
            row = std::make_unique<MicFaderRow> (state);
            row->setSize (rowWidth, MicFaderRow::rowHeight);
            row->onReadout = [this] (const juce::String& n, const juce::String& t, bool a) { readouts.emplace_back (n, t, a); };
            row->onActiveFaderChanged = [this] (int i, bool d) { actives.emplace_back (i, d); };
            return *row;
        }

        void down (float x, float y, juce::ModifierKeys mods = leftButton, int clicks = 1) { row->mouseDown (mouseAt (*row, x, y, mods, clicks)); }
        void drag (float x, float y, juce::ModifierKeys mods = leftButton) { row->mouseDrag (mouseAt (*row, x, y, mods)); }
        void up (float x, float y, int clicks = 1) { row->mouseUp (mouseAt (*row, x, y, {}, clicks)); }
        void move (float x, float y) { row->mouseMove (mouseAt (*row, x, y)); }

        /** A double click as JUCE delivers it: down, up, down (two clicks), up, then the double click. */
        void doubleClick (float x, float y)
        {
            down (x, y);
            up (x, y);
            down (x, y, leftButton, 2);
            up (x, y, 2);
            row->mouseDoubleClick (mouseAt (*row, x, y, {}, 2));
        }

        bool key (int code, bool shift = false)
        {
            return row->keyPressed (juce::KeyPress (code, shift ? juce::ModifierKeys::shiftModifier : 0, 0));
        }

        void typeAndPress (const juce::String& text, int keyCode)
        {
            auto* editor = row->getValueEditor();
            ASSERT_NE (editor, nullptr);
            editor->setText (text, false);
            editor->keyPressed (juce::KeyPress (keyCode));
            pump (30);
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
} // namespace

//==============================================================================
TEST_F (MicFaderRowTest, LayoutOfTheThreeLines)
{
    auto& r = make();
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& f = r.getFader (i);
        const int y = 32 * i;
        EXPECT_EQ (f.bounds, juce::Rectangle<int> (0, y, rowWidth, 24));
        EXPECT_EQ (f.labelRect, juce::Rectangle<int> (0, y, 62, 24));
        EXPECT_EQ (f.valueRect, juce::Rectangle<int> (rowWidth - 58, y, 58, 24));
        EXPECT_EQ (f.track, juce::Rectangle<float> (trackX, (float) (y + 11), trackW, 2.0f));
        EXPECT_NEAR (f.unityPos, 60.0f / 84.0f, 1.0e-5f); // 0 dB of -60..24
        const char* labels[] = { "close", "overhead", "room" };
        EXPECT_EQ (f.label, labels[i]);
    }
    EXPECT_NEAR (r.getFader (1).value, 50.0f / 84.0f, 1.0e-5f);

    // a row narrower than its columns has an empty track
    r.setSize (100, MicFaderRow::rowHeight);
    EXPECT_EQ (r.getFader (0).track.getWidth(), 0.0f);
}

TEST_F (MicFaderRowTest, HitTestingByLineAndTrack)
{
    auto& r = make();
    struct Case
    {
        int x, y, fader;
        bool track;
    };
    const Case cases[] = {
        { 10, 12, 0, false },   // the name
        { 66, 12, 0, false },   // 6 px left of the track
        { 67, 12, 0, true },    // 5 px of slack
        { 200, 44, 1, true },
        { 337, 44, 1, true },   // 5 px past the end
        { 338, 44, 1, false },
        { 380, 76, 2, false },  // the value
        { 200, 27, -1, false }, // between two lines
        { 200, 90, -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + "," + juce::String (c.y));
        EXPECT_EQ (r.faderAt ({ c.x, c.y }), c.fader);
        if (c.fader >= 0)
        {
            EXPECT_EQ (r.onTrack (c.fader, { c.x, c.y }), c.track);
        }
    }

    r.setFaderState (1, MicFaderRow::off);
    EXPECT_EQ (r.faderAt ({ 200, 44 }), -1);
    r.setFaderState (1, MicFaderRow::dimmed);
    EXPECT_EQ (r.faderAt ({ 200, 44 }), 1);
}

TEST_F (MicFaderRowTest, PressOnTheTrackJumpsAndDragsAsOneUndoStep)
{
    make (0.0f, -10.0f, -10.0f);

    // the name and the value do not move the fader
    down (20.0f, lineY (0));
    up (20.0f, lineY (0));
    down (370.0f, lineY (0));
    up (370.0f, lineY (0));
    EXPECT_FLOAT_EQ (db (0), 0.0f);
    EXPECT_EQ (row->getDragFader(), -1);

    // a press on the track jumps to the pointer and drags from there
    down (xForDb (-18.0f), lineY (0));
    EXPECT_EQ (row->getDragFader(), 0);
    EXPECT_EQ (row->getKeyFader(), 0);
    EXPECT_NEAR (db (0), -18.0f, pixelDb);
    for (int x = (int) xForDb (-18.0f); x <= (int) xForDb (6.0f); x += 10)
    {
        drag ((float) x, lineY (0));
        state.copyState(); // as the state's timer would, during the drag
    }
    drag (xForDb (6.0f), 3.0f); // leaving the line vertically keeps the drag
    up (xForDb (6.0f), 3.0f);
    EXPECT_NEAR (db (0), 6.0f, pixelDb);
    EXPECT_EQ (row->getDragFader(), -1);

    // pressing beyond the track's end (within the slack) clamps
    down (trackX + trackW + 4.0f, lineY (2));
    up (trackX + trackW + 4.0f, lineY (2));
    EXPECT_FLOAT_EQ (db (2), 24.0f);

    EXPECT_EQ (undoSteps(), 2);
    EXPECT_FLOAT_EQ (db (0), 0.0f);
    EXPECT_FLOAT_EQ (db (2), -10.0f);
}

TEST_F (MicFaderRowTest, ShiftDragsFinely)
{
    make (-30.0f);
    const float start = row->getFader (0).value;

    // shift at the press: no jump; 170 px move a tenth of the range
    down (100.0f, lineY (0), shiftLeftButton);
    EXPECT_FLOAT_EQ (row->getFader (0).value, start);
    drag (270.0f, lineY (0), shiftLeftButton);
    EXPECT_NEAR (row->getFader (0).value, start + 0.1f, 0.002f);
    drag (100.0f, lineY (0), shiftLeftButton);
    EXPECT_NEAR (row->getFader (0).value, start, 0.002f);
    up (100.0f, lineY (0));

    // shift pressed during a plain drag re-anchors where the value is, without moving
    down (xForDb (0.0f), lineY (0));
    ASSERT_NEAR (db (0), 0.0f, pixelDb);
    const float anchored = row->getFader (0).value;
    drag (xForDb (0.0f) + 40.0f, lineY (0), shiftLeftButton);
    EXPECT_FLOAT_EQ (row->getFader (0).value, anchored);
    drag (xForDb (0.0f) + 40.0f - 170.0f, lineY (0), shiftLeftButton);
    EXPECT_NEAR (row->getFader (0).value, anchored - 0.1f, 0.002f);
    // releasing shift follows the pointer again
    drag (xForDb (-40.0f), lineY (0));
    EXPECT_NEAR (db (0), -40.0f, pixelDb);
    up (xForDb (-40.0f), lineY (0));
}

TEST_F (MicFaderRowTest, WheelAndKeysStepInDecibels)
{
    struct Case
    {
        const char* what;
        float startDb;
        std::function<bool (MicFaderRowTest&)> act;
        float expectedDb;
        bool consumed;
    };
    auto wheel = [] (float delta, bool shift, bool reversed = false)
    {
        return [=] (MicFaderRowTest& t)
        {
            t.row->mouseWheelMove (mouseAt (*t.row, 200.0f, lineY (1),
                                            shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys()),
                                   wheelOf (delta, reversed));
            return true;
        };
    };
    auto press = [] (int code, bool shift) { return [=] (MicFaderRowTest& t) { return t.key (code, shift); }; };

    const Case cases[] = {
        { "wheel notch", -10.0f, wheel (0.25f, false), -9.0f, true },
        { "two wheel notches, shift", -10.0f, wheel (0.5f, true), -9.5f, true },
        { "wheel reversed", -10.0f, wheel (0.25f, false, true), -11.0f, true },
        { "wheel clamps", 23.5f, wheel (1.0f, false), 24.0f, true },
        { "up", -10.0f, press (juce::KeyPress::upKey, false), -9.0f, true },
        { "right, shift", -10.0f, press (juce::KeyPress::rightKey, true), -9.9f, true },
        { "down", -10.0f, press (juce::KeyPress::downKey, false), -11.0f, true },
        { "left, shift", -10.0f, press (juce::KeyPress::leftKey, true), -10.1f, true },
        { "down clamps", -59.5f, press (juce::KeyPress::downKey, false), -60.0f, true },
        { "other key", -10.0f, press ('a', false), -10.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        make (0.0f, c.startDb);
        // the keys move the fader last pressed: a press on overhead's name does not take it, one on its track does
        down (20.0f, lineY (1));
        up (20.0f, lineY (1));
        EXPECT_FALSE (key (juce::KeyPress::upKey));
        setDb (1, c.startDb + 1.0f);
        down (xForDb (c.startDb + 1.0f), lineY (1), shiftLeftButton); // shift: takes the fader without a jump
        up (xForDb (c.startDb + 1.0f), lineY (1));
        setDb (1, c.startDb);
        state.copyState();
        undo.clearUndoHistory();

        EXPECT_EQ (c.act (*this), c.consumed);
        EXPECT_NEAR (db (1), c.expectedDb, 0.001f);
        EXPECT_FLOAT_EQ (db (0), 0.0f);
        if (! juce::approximatelyEqual (c.expectedDb, c.startDb))
        {
            EXPECT_EQ (undoSteps(), 1);
            EXPECT_NEAR (db (1), c.startDb, 0.001f);
        }
    }

    // neither while a fader is dragged
    make (0.0f, -10.0f);
    down (xForDb (-10.0f), lineY (1));
    EXPECT_FALSE (key (juce::KeyPress::upKey));
    row->mouseWheelMove (mouseAt (*row, 200.0f, lineY (1)), wheelOf (0.25f));
    EXPECT_NEAR (db (1), -10.0f, pixelDb);
    up (xForDb (-10.0f), lineY (1));
}

TEST_F (MicFaderRowTest, SmallWheelStepsAddUpThroughTheWindow)
{
    // Wheel events posted to the row's own window, over the "overhead" track: what the 0.1 dB grid leaves out of
    // one event is carried to the next.
    make (0.0f, -10.0f);
    ASSERT_TRUE (peerevents::putOnDesktop (*row));
    const juce::Point<float> overTheTrack (xForDb (-10.0f), lineY (1));
    int moves = 0;
    const auto wheel = [&] (int events, float deltaY)
    {
        for (int i = 0; i < events; ++i)
        {
            const float before = db (1);
            peerevents::wheel (*row, overTheTrack, deltaY, juce::ModifierKeys::shiftModifier);
            moves += db (1) != before ? 1 : 0;
        }
    };

    // A touchpad: ten shift events of 0.02 dB each move 0.2 dB, one way and back.
    wheel (10, 0.02f);
    EXPECT_NEAR (db (1), -9.8f, 0.01f);
    wheel (10, -0.02f);
    EXPECT_NEAR (db (1), -10.0f, 0.01f);

    // Shift notches of 0.25 dB: four up are 1 dB, and four down come back to where they began.
    wheel (4, 0.25f);
    EXPECT_NEAR (db (1), -9.0f, 0.01f);
    wheel (4, -0.25f);
    EXPECT_NEAR (db (1), -10.0f, 0.01f);
    EXPECT_NEAR (db (0), 0.0f, 1.0e-4f) << "only the fader under the pointer moves";

    // Each event that moved the fader is one undo step; those that moved nothing are none.
    EXPECT_GE (moves, 8);
    EXPECT_EQ (undoSteps(), moves);
    EXPECT_NEAR (db (1), -10.0f, 1.0e-4f);
    peerevents::takeOffDesktop (*row);
}

TEST_F (MicFaderRowTest, DoubleClickPutsBackTheValueBeforeItsFirstClickAndOpensTheEditor)
{
    make (-10.0f);
    doubleClick (xForDb (12.0f), lineY (0));

    EXPECT_NEAR (db (0), -10.0f, 0.001f);
    EXPECT_EQ (row->getDragFader(), -1);
    EXPECT_EQ (row->getEditFader(), 0);
    auto* editor = row->getValueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "-10.0");
    EXPECT_EQ (editor->getComponentID(), "valueEditor");
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (rowWidth - 60, -2, 62, 28));
}

TEST_F (MicFaderRowTest, DoubleClickOnTheNameKeepsTheValueAnEarlierClickSet)
{
    make (-10.0f);
    // a click on the track some time ago set +12 dB
    down (xForDb (12.0f), lineY (0));
    up (xForDb (12.0f), lineY (0));
    ASSERT_NEAR (db (0), 12.0f, pixelDb);

    // now a double click on the name: it opens the editor on the value as it stands
    doubleClick (20.0f, lineY (0));
    EXPECT_NEAR (db (0), 12.0f, pixelDb);
    ASSERT_NE (row->getValueEditor(), nullptr);
    EXPECT_EQ (row->getValueEditor()->getText(), "12.0");
}

TEST_F (MicFaderRowTest, TypedValueEditorEndings)
{
    struct Case
    {
        const char* text;
        int key;
        float expectedDb;
    };
    const Case cases[] = {
        { "-3.5", juce::KeyPress::returnKey, -3.5f },
        { "-3.5", juce::KeyPress::escapeKey, -10.0f },
        { "-.", juce::KeyPress::returnKey, -10.0f }, // no digit: nothing applied
        { "99", juce::KeyPress::returnKey, 24.0f },  // clamped to the range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " " + juce::String (c.key));
        make (0.0f, -10.0f);
        doubleClick (20.0f, lineY (1));
        ASSERT_EQ (row->getEditFader(), 1);
        typeAndPress (c.text, c.key);
        EXPECT_NEAR (db (1), c.expectedDb, 0.001f);
        EXPECT_EQ (row->getEditFader(), -1);
        EXPECT_EQ (row->getValueEditor(), nullptr); // deleted on the message loop
    }

    // focus loss applies; while the editor is open presses, wheel and keys are ignored
    make (0.0f, -10.0f);
    doubleClick (20.0f, lineY (1));
    down (xForDb (20.0f), lineY (2));
    row->mouseWheelMove (mouseAt (*row, 200.0f, lineY (2)), wheelOf (1.0f));
    EXPECT_FALSE (key (juce::KeyPress::upKey));
    EXPECT_NEAR (db (2), -10.0f, 0.001f);
    row->getValueEditor()->setText ("-7", false);
    ASSERT_NE (row->getValueEditor()->onFocusLost, nullptr);
    row->getValueEditor()->onFocusLost();
    EXPECT_NEAR (db (1), -7.0f, 0.001f);
    EXPECT_EQ (undoSteps(), 1);
}

TEST_F (MicFaderRowTest, ActiveFaderAndReadoutsFollowHoverAndDrag)
{
    make (0.0f, -10.0f, -10.0f);
    const juce::String minus10 = juce::String::fromUTF8 ("\xe2\x88\x92") + "10.0 dB";
    EXPECT_EQ (row->valueText (1), minus10);

    move (200.0f, lineY (0));
    EXPECT_EQ (actives, (std::vector<Active> { { 0, false } }));
    EXPECT_EQ (readouts.back(), Readout ("close", "0.0 dB", false));
    EXPECT_EQ (row->getTooltip(), MicFaderRow::faderTooltip (0));

    // a press on the hovered fader sends nothing new; the drag reports active readouts
    down (xForDb (-10.0f), lineY (0));
    EXPECT_EQ (actives.size(), 1u);
    EXPECT_EQ (readouts.back(), Readout ("close", row->valueText (0), true));
    EXPECT_TRUE (row->valueText (0).startsWith (juce::String::fromUTF8 ("\xe2\x88\x92")));
    drag (xForDb (-20.0f), lineY (0));
    EXPECT_EQ (std::get<2> (readouts.back()), true);
    EXPECT_EQ (std::get<1> (readouts.back()), row->valueText (0));
    EXPECT_NEAR (db (0), -20.0f, pixelDb);
    const auto count = readouts.size();
    up (xForDb (-20.0f), lineY (0)); // released over the fader: the readout stays
    EXPECT_EQ (readouts.size(), count);
    EXPECT_EQ (actives.size(), 1u);

    move (200.0f, lineY (1));
    EXPECT_EQ (actives.back(), Active (1, false));
    EXPECT_EQ (readouts[readouts.size() - 2], Readout ("close", "", false));
    EXPECT_EQ (readouts.back(), Readout ("overhead", minus10, false));

    move (200.0f, 27.0f + 32.0f); // between overhead and room
    EXPECT_EQ (actives.back(), Active (-1, false));
    EXPECT_EQ (readouts.back(), Readout ("overhead", "", false));
    EXPECT_EQ (row->getTooltip(), juce::String());

    // a press without a move before it reports the dragged fader; released away, its readout clears
    down (xForDb (-10.0f), lineY (2));
    EXPECT_EQ (actives.back(), Active (2, true));
    up (500.0f, lineY (2));
    EXPECT_EQ (actives.back(), Active (-1, false));
    EXPECT_EQ (readouts.back(), Readout ("room", "", false));

    // an outside change of a hovered fader updates its readout
    move (200.0f, lineY (2));
    setDb (2, -3.0f);
    EXPECT_EQ (readouts.back(), Readout ("room", juce::String::fromUTF8 ("\xe2\x88\x92") + "3.0 dB", false));
    row->mouseExit (mouseAt (*row, 200.0f, 200.0f));
    EXPECT_EQ (actives.back(), Active (-1, false));
    EXPECT_EQ (row->getHoverFader(), -1);
}

TEST_F (MicFaderRowTest, SwitchingAFaderOffEndsItsDragAndCancelsItsEdit)
{
    make (0.0f, -10.0f, -10.0f);
    GestureCounter gestures (*state.getParameter (id (0)));

    move (200.0f, lineY (0));
    down (xForDb (-30.0f), lineY (0));
    ASSERT_EQ (gestures.begun, 1);
    row->setFaderState (0, MicFaderRow::off);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (row->getDragFader(), -1);
    EXPECT_EQ (row->getHoverFader(), -1);
    EXPECT_EQ (row->getKeyFader(), -1);
    EXPECT_EQ (actives.back(), Active (-1, false));
    EXPECT_EQ (row->getHoverAnimator (0).value, 0.0f);
    // the drag's remains change nothing, and the fader can no longer be taken
    drag (xForDb (10.0f), lineY (0));
    up (xForDb (10.0f), lineY (0));
    down (xForDb (10.0f), lineY (0));
    row->mouseWheelMove (mouseAt (*row, 200.0f, lineY (0)), wheelOf (1.0f));
    EXPECT_NEAR (db (0), -30.0f, pixelDb);

    // an edit in progress is cancelled: the typed text is not applied
    doubleClick (20.0f, lineY (1));
    ASSERT_EQ (row->getEditFader(), 1);
    row->getValueEditor()->setText ("5", false);
    row->setFaderState (1, MicFaderRow::off);
    EXPECT_EQ (row->getEditFader(), -1);
    EXPECT_FALSE (row->getValueEditor()->isVisible());
    pump (30);
    EXPECT_EQ (row->getValueEditor(), nullptr);
    EXPECT_NEAR (db (1), -10.0f, 0.001f);

    // states outside the row or unchanged are ignored
    row->setFaderState (3, MicFaderRow::off);
    row->setFaderState (-1, MicFaderRow::off);
    EXPECT_EQ (row->getFaderState (2), MicFaderRow::normal);
}

TEST_F (MicFaderRowTest, DrawsHandleValueAndOffState)
{
    make (0.0f, -10.0f, 24.0f);
    row->setFaderState (1, MicFaderRow::off);

    auto image = row->createComponentSnapshot (row->getLocalBounds(), true, 1.0f);
    // the handle is the brightest thing on the line: find its column on the close fader's track band
    auto handleX = [&] (int fader, const juce::Image& img)
    {
        const int y = 32 * fader + 12;
        int best = -1, bestAlpha = 0;
        for (int x = (int) trackX; x < (int) (trackX + trackW); ++x)
            if (const int a = img.getPixelAt (x, y - 4).getAlpha(); a > bestAlpha)
            {
                bestAlpha = a;
                best = x;
            }
        return std::make_pair (best, bestAlpha);
    };

    const auto [closeX, closeA] = handleX (0, image);
    EXPECT_NEAR ((float) closeX, xForDb (0.0f) - 1.5f, 2.0f);
    EXPECT_GT (closeA, 200);
    const auto [roomX, roomA] = handleX (2, image);
    EXPECT_NEAR ((float) roomX, trackX + trackW - 3.0f, 2.0f); // clamped inside the track
    const auto [offX, offA] = handleX (1, image);
    EXPECT_NEAR ((float) offX, trackX + 0.02f * trackW - 1.5f, 2.0f); // parked at 2 %
    EXPECT_LT (offA, closeA / 2);

    // values: a value on normal faders, a faint dash on the off one; a dragged value turns amber
    const auto closeValue = paintfixture::strongestPixel (image, row->getFader (0).valueRect);
    const auto offValue = paintfixture::strongestPixel (image, row->getFader (1).valueRect);
    EXPECT_GT (closeValue.getAlpha(), 0x30);
    EXPECT_GT (offValue.getAlpha(), 0);
    EXPECT_LT (offValue.getAlpha(), closeValue.getAlpha());
    EXPECT_LT (paintfixture::countInked (image.getClippedImage (row->getFader (1).valueRect), 4),
               paintfixture::countInked (image.getClippedImage (row->getFader (0).valueRect), 4));

    down (xForDb (0.0f), lineY (0));
    image = row->createComponentSnapshot (row->getLocalBounds(), true, 1.0f);
    const auto dragged = paintfixture::strongestPixel (image, row->getFader (0).valueRect);
    EXPECT_LT (paintfixture::rgbDistance (dragged, juce::Colour (0xffc99e63)), 24);
    up (xForDb (0.0f), lineY (0));

    // the off fader's name is fainter than a dimmed one's, which is fainter than a normal one's
    row->setFaderState (2, MicFaderRow::dimmed);
    image = row->createComponentSnapshot (row->getLocalBounds(), true, 1.0f);
    const int normalName = paintfixture::strongestPixel (image, row->getFader (0).labelRect).getAlpha();
    const int offName = paintfixture::strongestPixel (image, row->getFader (1).labelRect).getAlpha();
    const int dimmedName = paintfixture::strongestPixel (image, row->getFader (2).labelRect).getAlpha();
    EXPECT_LT (offName, dimmedName);
    EXPECT_LT (dimmedName, normalName);
}

//==============================================================================
namespace
{
    /** A layout without the microphone gains. */
    juce::AudioProcessorValueTreeState::ParameterLayout layoutWithoutGains()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "other", 0.0f, 1.0f, 0.5f));
        return l;
    }
}

TEST (MicFaderRowWithoutParameters, DrawsAndIgnoresInput)
{
    ParameterHost host (layoutWithoutGains());
    MicFaderRow r (host.parameters);
    r.setSize (rowWidth, MicFaderRow::rowHeight);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (r.getFader (i).parameter, nullptr);
        EXPECT_EQ (r.getFader (i).unityPos, -1.0f);
        EXPECT_EQ (r.valueText (i), juce::String());
    }

    r.mouseDown (mouseAt (r, 200.0f, lineY (0), leftButton));
    EXPECT_EQ (r.getDragFader(), -1);
    EXPECT_FALSE (r.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    r.mouseWheelMove (mouseAt (r, 200.0f, lineY (0)), wheelOf (1.0f));

    // the editor still opens, empty, and applies nothing
    r.mouseDoubleClick (mouseAt (r, 20.0f, lineY (0), {}, 2));
    ASSERT_NE (r.getValueEditor(), nullptr);
    EXPECT_EQ (r.getValueEditor()->getText(), juce::String());
    r.getValueEditor()->setText ("3", false);
    r.finishValueEdit (true);
    EXPECT_EQ (r.getEditFader(), -1);
    EXPECT_NEAR (host.parameters.getParameter ("other")->getValue(), 0.5f, 1.0e-6f);

    const auto image = r.createComponentSnapshot (r.getLocalBounds(), true, 1.0f);
    EXPECT_GT (paintfixture::countInked (image), 0);
    pump (20);
}
