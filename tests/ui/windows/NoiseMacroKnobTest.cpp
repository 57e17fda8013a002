// The noise-character knob on the real parameter layout: moving the level over when the character switches (with
// wrap, the switch-on rule and no needless writes), one undo step per switch, clicks on the arrows and the strip,
// the wheel's accumulator, following "noiseType" changed from outside, switching on when the level is turned by
// hand, a layout without "noiseType", and what the strip draws.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "ui/PaintFixture.h"
#include "ui/windows/NoiseMacroKnob.h"
#include <gtest/gtest.h>
#include <array>
#include <memory>
#include <tuple>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace noise_macro_knob_tests
{
namespace
{
    constexpr int knobWidth = 70;
    constexpr int knobHeight = 124;

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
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

    /** Counts value changes and gestures of one parameter. */
    struct ParameterCounter : juce::AudioProcessorParameter::Listener
    {
        explicit ParameterCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~ParameterCounter() override { parameter.removeListener (this); }
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        juce::AudioProcessorParameter& parameter;
        int changes = 0, begun = 0, ended = 0;
    };

    /** A layout that holds the three levels and switches but no "noiseType". */
    juce::AudioProcessorValueTreeState::ParameterLayout levelsOnlyLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (int i = 0; i < 3; ++i)
        {
            l.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { NoiseMacroKnob::levelParameterId (i), 1 }, "level", 0.0f, 1.0f, 0.0f));
            l.add (std::make_unique<juce::AudioParameterBool> (
                juce::ParameterID { NoiseMacroKnob::onOffParameterId (i), 1 }, "on", false));
        }
        return l;
    }

    class NoiseMacroKnobTest : public ::testing::Test
    {
    protected:
        KelvoProcessor processor;
        juce::AudioProcessorValueTreeState& state = processor.parameters;
        juce::UndoManager& undo = processor.undoManager;

        juce::RangedAudioParameter& param (const juce::String& id) { return *state.getParameter (id); }
        float norm (const juce::String& id) { return param (id).getValue(); }
        void setNorm (const juce::String& id, float v) { param (id).setValueNotifyingHost (v); }

        /** Levels and switches of the three characters and the selected one, then a clean undo history. */
        void startWith (int type, std::array<float, 3> levels, std::array<bool, 3> on)
        {
            setNorm ("noiseType", (float) type / 2.0f);
            for (int i = 0; i < 3; ++i)
            {
                setNorm (NoiseMacroKnob::levelParameterId (i), levels[(size_t) i]);
                setNorm (NoiseMacroKnob::onOffParameterId (i), on[(size_t) i] ? 1.0f : 0.0f);
            }
            state.copyState();
            undo.clearUndoHistory();
        }

        std::unique_ptr<NoiseMacroKnob> make()
        {
            auto k = std::make_unique<NoiseMacroKnob> (state);
            k->setSize (knobWidth, knobHeight);
            return k;
        }

        int noiseType() { return juce::roundToInt (norm ("noiseType") * 2.0f); }

        static int visibleKnob (NoiseMacroKnob& k)
        {
            int shown = -1, count = 0;
            for (int i = 0; i < 3; ++i)
                if (k.getKnob (i).isVisible())
                {
                    shown = i;
                    ++count;
                }
            return count == 1 ? shown : -2;
        }

        juce::Point<float> stripPoint (NoiseMacroKnob& k, int x)
        {
            return { (float) x, (float) k.getStripRect().getCentreY() };
        }
    };
} // namespace

//==============================================================================
TEST_F (NoiseMacroKnobTest, LayoutAndChildren)
{
    auto k = make();
    EXPECT_EQ (k->getStripRect(), juce::Rectangle<int> (0, knobHeight - 18, knobWidth, 18));
    EXPECT_EQ (k->getLeftArrowRect(), juce::Rectangle<int> (0, knobHeight - 18, 28, 18));
    EXPECT_EQ (k->getRightArrowRect(), juce::Rectangle<int> (knobWidth - 28, knobHeight - 18, 28, 18));
    const char* ids[] = { "vinylKnob", "tapeKnob", "roomKnob" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (k->getKnob (i).getComponentID(), ids[i]);
        EXPECT_EQ (k->getKnob (i).getBounds(), juce::Rectangle<int> (0, 0, knobWidth, knobHeight - 18));
    }

    // a wide knob's arrows take a third each; a short one is all strip
    k->setSize (150, 12);
    EXPECT_EQ (k->getLeftArrowRect().getWidth(), 50);
    EXPECT_EQ (k->getStripRect(), juce::Rectangle<int> (0, 0, 150, 12));
    EXPECT_TRUE (k->getKnob (0).getBounds().isEmpty());
}

TEST_F (NoiseMacroKnobTest, StepMovesTheLevelOverWrapsAndSwitchesOn)
{
    struct Case
    {
        int from, direction, to;
        std::array<float, 3> levels;
        std::array<bool, 3> on;
        std::array<bool, 3> onAfter;
    };
    const Case cases[] = {
        // the new character takes the level and is switched on; the others are silenced, their switches kept
        { 1, 1, 2, { 0.3f, 0.6f, 0.2f }, { false, true, false }, { false, true, true } },
        { 1, -1, 0, { 0.0f, 0.6f, 0.0f }, { false, true, true }, { true, true, true } },
        // wrap both ways
        { 2, 1, 0, { 0.1f, 0.0f, 0.4f }, { false, false, true }, { true, false, true } },
        { 0, -1, 2, { 0.5f, 0.0f, 0.0f }, { true, false, false }, { true, false, true } },
        // a level of (almost) nothing moves over but switches nothing on
        { 1, 1, 2, { 0.0f, 0.0005f, 0.0f }, { false, false, false }, { false, false, false } },
        { 1, -1, 0, { 0.0f, 0.0f, 0.0f }, { false, true, false }, { false, true, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " by " + juce::String (c.direction));
        startWith (c.from, c.levels, c.on);
        auto k = make();
        ASSERT_EQ (k->getCurrentType(), c.from);

        const float level = c.levels[(size_t) c.from];
        k->stepNoiseType (c.direction);

        EXPECT_EQ (noiseType(), c.to);
        EXPECT_EQ (k->getCurrentType(), c.to);
        EXPECT_EQ (visibleKnob (*k), c.to);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (norm (NoiseMacroKnob::levelParameterId (i)), i == c.to ? level : 0.0f, 0.006f) << i;
            EXPECT_EQ (norm (NoiseMacroKnob::onOffParameterId (i)) > 0.5f, c.onAfter[(size_t) i]) << i;
        }
    }
}

TEST_F (NoiseMacroKnobTest, LevelsAtTheirTargetAreNotWrittenAgain)
{
    // tape 0.6 -> room: room already holds 0.6 and vinyl 0; only tape is written (to 0), in a gesture of its own
    startWith (1, { 0.0f, 0.6f, 0.6f }, { true, true, true });
    auto k = make();
    ParameterCounter vinyl (param ("lofiHiss")), tape (param ("tapeNoise")), room (param ("ambientNoise"));

    k->stepNoiseType (1);
    EXPECT_EQ (vinyl.changes, 0);
    EXPECT_EQ (room.changes, 0);
    EXPECT_EQ (tape.changes, 1);
    EXPECT_EQ (tape.begun, 1);
    EXPECT_EQ (tape.ended, 1);
    EXPECT_NEAR (norm ("ambientNoise"), 0.6f, 1.0e-6f);
}

TEST_F (NoiseMacroKnobTest, OneSwitchIsOneUndoStep)
{
    startWith (0, { 0.4f, 0.2f, 0.0f }, { true, true, false });
    auto k = make();

    k->stepNoiseType (-1); // vinyl -> room: room takes 0.4 and is switched on
    ASSERT_EQ (noiseType(), 2);
    ASSERT_GT (norm ("ambientNoiseOn"), 0.5f);

    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (noiseType(), 0);
    EXPECT_EQ (k->getCurrentType(), 0);
    EXPECT_NEAR (norm ("lofiHiss"), 0.4f, 1.0e-4f);
    EXPECT_NEAR (norm ("tapeNoise"), 0.2f, 1.0e-4f);
    EXPECT_NEAR (norm ("ambientNoise"), 0.0f, 1.0e-4f);
    EXPECT_LT (norm ("ambientNoiseOn"), 0.5f);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (NoiseMacroKnobTest, ClicksOnTheArrowsAndTheStripStep)
{
    // arrows are 28 px wide; between them the strip's left half steps back, its right half forward
    const std::vector<std::tuple<int, int>> cases { { 3, 0 }, { 27, 0 }, { 30, 0 }, { 34, 0 },
                                                    { 35, 2 }, { 41, 2 }, { 42, 2 }, { 69, 2 } };
    for (const auto& [x, expected] : cases)
    {
        SCOPED_TRACE (x);
        startWith (1, { 0.0f, 0.5f, 0.0f }, { true, true, true });
        auto k = make();
        k->mouseDown (mouseAt (*k, stripPoint (*k, x), juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ (noiseType(), expected);
    }

    // above the strip the knob takes the click: the component itself switches nothing
    startWith (1, { 0.0f, 0.5f, 0.0f }, { true, true, true });
    auto k = make();
    k->mouseDown (mouseAt (*k, { 10.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (noiseType(), 1);
}

TEST_F (NoiseMacroKnobTest, WheelCollectsQuarterSteps)
{
    struct Case
    {
        std::vector<float> deltas;
        bool reversed;
        int expectedType;
        float remainder;
    };
    const Case cases[] = {
        { { 0.6f }, false, 0, 0.1f },              // two steps forward from tape: room, vinyl
        { { 0.2f }, false, 1, 0.2f },              // not yet a step
        { { 0.2f, 0.1f }, false, 2, 0.05f },       // the second movement completes it
        { { -0.25f }, false, 0, 0.0f },
        { { 0.3f }, true, 0, -0.05f },             // reversed: backwards
        { { -0.8f }, false, 1, -0.05f },           // three back: vinyl, room, tape
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.deltas.front());
        startWith (1, { 0.0f, 0.5f, 0.0f }, { true, true, true });
        auto k = make();
        for (float d : c.deltas)
            k->mouseWheelMove (mouseAt (*k, stripPoint (*k, 35)), wheelOf (d, c.reversed));
        EXPECT_EQ (noiseType(), c.expectedType);
        EXPECT_NEAR (k->getWheelAccumulator(), c.remainder, 1.0e-5f);
        EXPECT_NEAR (norm (NoiseMacroKnob::levelParameterId (c.expectedType)), 0.5f, 1.0e-4f);
    }
}

TEST_F (NoiseMacroKnobTest, OutsideChangeOfTheTypeSelectsTheKnobOnly)
{
    startWith (1, { 0.2f, 0.5f, 0.3f }, { true, true, true });
    auto k = make();
    ASSERT_EQ (visibleKnob (*k), 1);

    setNorm ("noiseType", 1.0f); // a host or a moment: room
    EXPECT_EQ (k->getCurrentType(), 2);
    EXPECT_EQ (visibleKnob (*k), 2);
    // levels of the other characters are left as they are
    EXPECT_NEAR (norm ("lofiHiss"), 0.2f, 1.0e-4f);
    EXPECT_NEAR (norm ("tapeNoise"), 0.5f, 1.0e-4f);
    EXPECT_NEAR (norm ("ambientNoise"), 0.3f, 1.0e-4f);
}

TEST_F (NoiseMacroKnobTest, TurningTheLevelByHandSwitchesTheCharacterOn)
{
    startWith (1, { 0.0f, 0.4f, 0.0f }, { false, false, false });
    auto k = make();
    std::vector<std::tuple<juce::String, juce::String, bool>> reports;
    k->connectToFace ([&] (const juce::String& n, const juce::String& t, bool active) { reports.emplace_back (n, t, active); });

    auto& knob = k->getKnob (1);
    auto& slider = knob.getSlider();
    const auto centre = slider.getLocalBounds().toFloat().getCentre();

    // hovering reports without switching anything on
    knob.mouseEnter (mouseAt (slider, centre));
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_FALSE (std::get<2> (reports.back()));
    EXPECT_LT (norm ("tapeNoiseOn"), 0.5f);

    // a press on the dial starts a drag: the switch goes on before the report reaches the face
    const auto down = mouseAt (slider, centre, juce::ModifierKeys::leftButtonModifier);
    slider.mouseDown (down);
    knob.mouseDown (down);
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_TRUE (std::get<2> (reports.back()));
    EXPECT_EQ (std::get<0> (reports.back()), "noise");
    EXPECT_GT (norm ("tapeNoiseOn"), 0.5f);
    EXPECT_LT (norm ("lofiOn"), 0.5f);
    EXPECT_LT (norm ("ambientNoiseOn"), 0.5f);
    slider.mouseUp (mouseAt (slider, centre));
    knob.mouseUp (mouseAt (slider, centre));

    // without a face callback the switch-on still happens
    setNorm ("tapeNoiseOn", 0.0f);
    k->connectToFace (nullptr);
    slider.mouseDown (down);
    knob.mouseDown (down);
    EXPECT_GT (norm ("tapeNoiseOn"), 0.5f);
    slider.mouseUp (mouseAt (slider, centre));
    knob.mouseUp (mouseAt (slider, centre));
}

TEST_F (NoiseMacroKnobTest, WithoutTheTypeParameterTapeIsShownAndNothingSwitches)
{
    ParameterHost host (levelsOnlyLayout());
    host.parameters.getParameter ("tapeNoise")->setValueNotifyingHost (0.7f);
    NoiseMacroKnob k (host.parameters);
    k.setSize (knobWidth, knobHeight);

    EXPECT_EQ (k.getCurrentType(), 1);
    EXPECT_EQ (visibleKnob (k), 1);

    k.mouseDown (mouseAt (k, stripPoint (k, 5), juce::ModifierKeys::leftButtonModifier));
    k.mouseDown (mouseAt (k, stripPoint (k, 65), juce::ModifierKeys::leftButtonModifier));
    k.mouseWheelMove (mouseAt (k, stripPoint (k, 35)), wheelOf (0.9f));
    k.stepNoiseType (1);

    EXPECT_EQ (k.getCurrentType(), 1);
    EXPECT_EQ (visibleKnob (k), 1);
    EXPECT_NEAR (host.parameters.getParameter ("tapeNoise")->getValue(), 0.7f, 1.0e-6f);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT (host.parameters.getParameter (NoiseMacroKnob::onOffParameterId (i))->getValue(), 0.5f);
}

TEST_F (NoiseMacroKnobTest, HoverOverTheArrowsLightsThemAndTheName)
{
    startWith (0, { 0.3f, 0.0f, 0.0f }, { true, true, true });
    auto k = make();
    const auto strip = k->getStripRect();
    const juce::Rectangle<int> nameArea (28, strip.getY(), 14, strip.getHeight());

    auto peakAlpha = [&] (juce::Rectangle<int> area)
    {
        const auto image = k->createComponentSnapshot (k->getLocalBounds(), true, 1.0f);
        return paintfixture::strongestPixel (image, area).getAlpha();
    };

    const int restArrow = peakAlpha (k->getLeftArrowRect());
    const int restName = peakAlpha (nameArea);
    EXPECT_GT (restArrow, 40);
    EXPECT_GT (restName, 20);

    k->mouseMove (mouseAt (*k, stripPoint (*k, 5)));
    EXPECT_EQ (k->getHoverArrow(), -1);
    EXPECT_EQ (k->getLeftHover().target, 1.0f);
    EXPECT_EQ (k->getRightHover().target, 0.0f);
    k->getLeftHover().jumpTo (1.0f);
    EXPECT_GT (peakAlpha (k->getLeftArrowRect()), restArrow + 60);
    EXPECT_GT (peakAlpha (nameArea), restName + 30);

    k->mouseMove (mouseAt (*k, stripPoint (*k, 65)));
    EXPECT_EQ (k->getHoverArrow(), 1);
    EXPECT_EQ (k->getLeftHover().target, 0.0f);
    EXPECT_EQ (k->getRightHover().target, 1.0f);

    k->mouseExit (mouseAt (*k, { -5.0f, -5.0f }));
    EXPECT_EQ (k->getHoverArrow(), 0);
    EXPECT_EQ (k->getRightHover().target, 0.0f);

    // a brighter resting name for the characters that ask for it
    k->getLeftHover().jumpTo (0.0f);
    k->getRightHover().jumpTo (0.0f);
    k->labelAlpha = 0.55f;
    EXPECT_GT (peakAlpha (nameArea), restName + 40);
}
} // namespace noise_macro_knob_tests
