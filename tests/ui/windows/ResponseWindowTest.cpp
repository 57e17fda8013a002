// The response window: the curve block and the voice rows at the face's real heights, every row against a table,
// the temperament and root steppers on a real tuning table (a Scala tuning shown as such and stepped past, changes
// made elsewhere followed), the axes artwork and its hand-drawn fallback, and the steppers retuning a note played
// through a real processor from the test library.
#include "WindowFixture.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include "processor/TuningTable.h"
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/ResponseWindow.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace windowtest;

namespace
{
    /** A window on a real parameter state and tuning table, hung in a face of the given height. */
    struct WindowFixture
    {
        explicit WindowFixture (int faceHeight = 650) : face (faceHeight) { mount (face, window); }

        ParameterHost host;
        TuningTable tuning;
        Face face;
        ResponseWindow window { host.parameters, tuning };
    };

    /** A scale file in the test's home folder. */
    juce::File writeScala (const juce::String& name, const juce::String& text)
    {
        auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    const juce::String justChromatic = "! just.scl\n5-limit just chromatic\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n"
                                       "3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";

    /** The offset a temperament gives a note on a root, from the table of temperaments. */
    float expectedCents (int type, int root, int note)
    {
        const auto* cents = temperamentCents (type);
        return cents == nullptr ? 0.0f : (*cents)[(size_t) (((note - root) % 12 + 12) % 12)];
    }

    /** Every note's offset matches the temperament on the root. */
    void expectTuning (const TuningTable& t, int type, int root)
    {
        for (int n = 0; n < 128; ++n)
            ASSERT_NEAR (t.getOffsetCents (n), expectedCents (type, root, n), 1.0e-3f) << "note " << n;
    }
}

//==============================================================================
TEST (ResponseWindow, TheCurveBlockAndTheVoiceRowsAtEachFaceHeight)
{
    struct Case { int faceHeight; juce::Rectangle<int> content; };
    const Case cases[] { { 585, { 28, 72, 608, 387 } }, { 650, { 28, 72, 608, 432 } }, { 680, { 28, 72, 608, 432 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.faceHeight);
        WindowFixture f (c.faceHeight);
        auto& w = f.window;
        ASSERT_EQ (w.getContentBounds(), c.content);

        // Two editors of 292 x 158 with 24 px between them, under 20 px headings and a 4 px gap.
        EXPECT_EQ (w.envelopeHeadingRect, juce::Rectangle<int> (28, 72, 292, 20));
        EXPECT_EQ (w.velocityHeadingRect, juce::Rectangle<int> (344, 72, 292, 20));
        EXPECT_EQ (w.envelopeEditor.getBounds(), juce::Rectangle<int> (28, 96, 292, 158));
        EXPECT_EQ (w.velocityEditor.getBounds(), juce::Rectangle<int> (344, 96, 292, 158));
        EXPECT_EQ (w.envelopeFrameRect, juce::Rectangle<float> (28.5f, 96.5f, 291.0f, 139.0f));
        EXPECT_EQ (w.velocityFrameRect, juce::Rectangle<float> (344.5f, 96.5f, 291.0f, 139.0f));
        EXPECT_EQ (w.envelopeEditor.getParentComponent(), &w.getPanel());
        EXPECT_EQ (w.velocityEditor.getParentComponent(), &w.getPanel());
        // The editors' frames end above their readout strips.
        EXPECT_LE (w.velocityFrameRect.getBottom(), (float) w.velocityEditor.getBottom() - 18.0f);

        // The group starts 198 px below the content top; the rows follow one another down the card.
        const auto& group = w.getGroups().front();
        EXPECT_EQ (group.title, "voice");
        EXPECT_EQ (group.headerRect.getY(), 72 + 198);
        int y = group.headerRect.getBottom();
        for (auto* row : group.rows)
        {
            EXPECT_EQ (row->getY(), y) << row->getTitle();
            EXPECT_EQ (row->getHeight(), ModuleRow::closedHeightCompact) << row->getTitle();
            y = row->getBottom();
        }
        EXPECT_LE (y, c.content.getBottom());
    }

    // Content heights: all rows closed, then with the temperament row open.
    WindowFixture f;
    EXPECT_EQ (f.window.getContentHeight (608), 358);
    f.window.temperamentRow.setExpanded (true);
    EXPECT_EQ (f.window.getContentHeight (608), 392);
}

TEST (ResponseWindow, EveryRowMatchesItsTable)
{
    struct RowSpec
    {
        const char* id;
        const char* title;
        const char* parameter; // main slider; "" for the stepper row
        const char* onOff;
        bool bipolar;
        bool offAtZero; // whether the main slider shows as off at 0
        bool divider;
        const char* tooltip;
    };
    const RowSpec rows[] {
        { "releaseSamplesRow", "release samples", "damperNoise", "damperNoiseOn", false, false, true,
          "the note letting go: the recorded release of each key, not a synthetic tail" },
        { "velocityColourRow", "velocity colour", "color", "", false, false, true,
          "how the tone darkens as you play softer - colour, not just volume" },
        { "tuneRow", "tune \xc2\xb1", "detune", "", true, false, true,
          "global tuning, plus or minus 12 semitones. hold shift for fine (cents)" },
        { "stretchRow", "stretch", "stretchTuning", "", false, true, false,
          "stretch tuning - the way a real piano is tuned slightly wide, bass flat and treble sharp" },
        { "temperamentRow", "temperament", "", "", false, false, true,
          "temperament: how the twelve notes are spaced. equal is the modern default; the historical tunings give "
          "each key its own colour" },
    };

    WindowFixture f;
    auto& panel = f.window.getPanel();
    EXPECT_EQ (panel.findChildWithID ("envelopeEditor"), &f.window.envelopeEditor);
    EXPECT_EQ (panel.findChildWithID ("velocityEditor"), &f.window.velocityEditor);
    const auto& group = f.window.getGroups().front();
    ASSERT_EQ (f.window.getGroups().size(), 1u);
    ASSERT_EQ (group.rows.size(), std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& spec = rows[i];
        SCOPED_TRACE (spec.id);
        auto* row = dynamic_cast<ModuleRow*> (panel.findChildWithID (spec.id));
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (group.rows[i], row);
        EXPECT_EQ (row->getTitle(), juce::String (juce::CharPointer_UTF8 (spec.title)));
        EXPECT_EQ (row->getTooltip(), spec.tooltip);
        EXPECT_EQ (row->showDivider, spec.divider);
        EXPECT_EQ (row->hasExtras(), juce::String (spec.id) == "temperamentRow");

        if (*spec.parameter == 0)
            continue;
        auto* slider = row->getMainSlider();
        ASSERT_NE (slider, nullptr);
        EXPECT_EQ (slider->isBipolar(), spec.bipolar);
        if (spec.bipolar)
        {
            EXPECT_EQ (slider->getBipolarOrigin(), 0.5f);
        }

        // The slider moves its parameter, and counts 0 as off only where the table says so.
        auto* p = f.host.parameters.getParameter (spec.parameter);
        ASSERT_NE (p, nullptr);
        p->setValueNotifyingHost (0.0f);
        if (*spec.onOff == 0)
        {
            EXPECT_EQ (slider->isActive(), ! spec.offAtZero);
        }
        p->setValueNotifyingHost (0.0f);
        ASSERT_TRUE (slider->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
        EXPECT_NEAR (p->getValue(), 0.02f, 1.0e-4f);
        if (*spec.onOff != 0)
        {
            auto* onOff = f.host.parameters.getParameter (spec.onOff);
            ASSERT_NE (onOff, nullptr);
            const float before = onOff->getValue();
            const auto dot = slider->getToggleArea().getCentre();
            slider->mouseDown (mouseAt (*slider, dot));
            slider->mouseUp (mouseAt (*slider, dot));
            EXPECT_NE (onOff->getValue(), before);
        }
    }

    // The temperament row: the stepper, "root" and the root stepper, which carries the row's tooltip.
    auto& row = f.window.temperamentRow;
    EXPECT_EQ (row.getSecondLabel(), "root");
    ASSERT_EQ (row.getExtras().size(), 1u);
    EXPECT_EQ (row.getExtras()[0].get(), f.window.getRootStepper());
    EXPECT_EQ (f.window.getRootStepper()->getComponentID(), "rootStepper");
    EXPECT_EQ (f.window.getRootStepper()->getTooltip(), rows[4].tooltip);

    // Opened, the root stepper takes the left half of the band and "root" the right.
    row.setExpanded (true);
    f.window.resized();
    const auto stepper = f.window.getRootStepper()->getBounds();
    EXPECT_TRUE (f.window.getRootStepper()->isVisible());
    EXPECT_LT (stepper.getCentreX(), row.getWidth() / 2);
    EXPECT_GE (row.getSecondLabelRect().getCentreX(), row.getWidth() / 2);
}

TEST (ResponseWindow, TheSteppersRetuneTheTableAndKeepTheOtherSetting)
{
    WindowFixture f;
    auto* temperament = f.window.getTemperamentStepper();
    auto* root = f.window.getRootStepper();
    ASSERT_NE (temperament, nullptr);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (temperament->getShownText(), "equal");
    EXPECT_EQ (root->getShownText(), "c");

    // Temperament: each type in turn, on the root kept.
    f.tuning.setRoot (4);
    f.window.syncIndex();
    const char* names[] { "just", "werckmeister iii", "pythagorean", "meantone", "equal" };
    for (int i = 0; i < 5; ++i)
    {
        temperament->step (1);
        const int type = (i + 1) % 5;
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (temperament->getShownText(), names[i]);
        EXPECT_EQ (f.tuning.temperamentType.load(), type);
        EXPECT_EQ (f.tuning.root.load(), 4);
        expectTuning (f.tuning, type, 4);
    }

    // Root: through the twelve names with wrap-around, the current temperament rebuilt on each.
    temperament->step (-1); // meantone
    f.tuning.setRoot (0);
    f.window.syncIndex();
    root->step (-1);
    EXPECT_EQ (root->getShownText(), "b");
    EXPECT_EQ (f.tuning.root.load(), 11);
    expectTuning (f.tuning, 4, 11);
    for (int i = 0; i < 12; ++i)
    {
        root->step (1);
        EXPECT_EQ (f.tuning.root.load(), i);
        EXPECT_EQ (root->getShownText(), pitchClassNames()[i]);
        EXPECT_EQ (f.tuning.temperamentType.load(), 4);
        expectTuning (f.tuning, 4, i);
    }
}

TEST (ResponseWindow, TheSteppersFollowTuningChangesMadeElsewhere)
{
    WindowFixture f;
    auto* temperament = f.window.getTemperamentStepper();
    auto* root = f.window.getRootStepper();

    // Set directly on the table, as a restored session or another control would.
    f.tuning.setRoot (7);
    f.tuning.setTemperament (3);
    EXPECT_EQ (temperament->getShownText(), "equal");
    f.window.syncIndex();
    EXPECT_EQ (temperament->getShownText(), "pythagorean");
    EXPECT_EQ (root->getShownText(), "g");

    // A session's tuning restored into the table.
    TuningTable other;
    other.setRoot (3);
    other.setTemperament (2);
    f.tuning.restoreState (other.saveState());
    f.window.syncIndex();
    EXPECT_EQ (temperament->getShownText(), "werckmeister iii");
    EXPECT_EQ (root->getShownText(), "eb");

    // The next step goes on from what the steppers now show.
    temperament->step (1);
    EXPECT_EQ (f.tuning.temperamentType.load(), 3);
    root->step (1);
    EXPECT_EQ (f.tuning.root.load(), 4);
}

TEST (ResponseWindow, AScalaTuningShowsAsSuchAndTheStepperStepsPastItNeverOntoIt)
{
    WindowFixture f;
    auto* temperament = f.window.getTemperamentStepper();
    const auto file = writeScala ("just.scl", justChromatic);

    // Loaded before the window was made, and loaded while it is open.
    TuningTable preloaded;
    ASSERT_TRUE (preloaded.loadScalaFile (file).wasOk());
    {
        ResponseWindow early (f.host.parameters, preloaded);
        EXPECT_EQ (early.getTemperamentStepper()->getShownText(), "scala file");
    }

    struct Case { const char* what; int delta; const char* shown; int type; };
    const Case fromScala[] { { "next goes to the first temperament", 1, "equal", 0 },
                             { "previous goes to the last", -1, "meantone", 4 } };
    for (const auto& c : fromScala)
    {
        SCOPED_TRACE (c.what);
        f.tuning.setTemperament (2);
        f.window.syncIndex();
        ASSERT_TRUE (f.tuning.loadScalaFile (file).wasOk());
        f.window.syncIndex();
        EXPECT_EQ (temperament->getShownText(), "scala file");
        EXPECT_NE (temperament->getShownText(), "meantone");

        temperament->step (c.delta);
        EXPECT_EQ (temperament->getShownText(), c.shown);
        EXPECT_EQ (f.tuning.temperamentType.load(), c.type);
        expectTuning (f.tuning, c.type, 0);
    }

    // Round the list either way, the stepper passes over the Scala entry: meantone -> equal, equal -> meantone.
    for (const int delta : { 1, -1 })
    {
        SCOPED_TRACE (delta);
        for (int i = 0; i < 12; ++i)
        {
            temperament->step (delta);
            ASSERT_NE (temperament->getShownText(), "scala file") << "step " << i;
            ASSERT_GE (f.tuning.temperamentType.load(), 0);
            ASSERT_LE (f.tuning.temperamentType.load(), 4);
            ASSERT_EQ (temperament->getIndex(), f.tuning.temperamentType.load());
        }
    }
    f.tuning.setTemperament (4);
    f.window.syncIndex();
    temperament->step (1);
    EXPECT_EQ (temperament->getShownText(), "equal");
    temperament->step (-1);
    EXPECT_EQ (temperament->getShownText(), "meantone");

    // The wheel steps through the same path.
    ASSERT_TRUE (f.tuning.loadScalaFile (file).wasOk());
    f.window.syncIndex();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    temperament->mouseWheelMove (mouseAt (*temperament, { 1.0f, 1.0f }), wheel);
    EXPECT_EQ (f.tuning.temperamentType.load(), 0);

    // Changing the root under a Scala tuning keeps it and reads the file again on the new root.
    ASSERT_TRUE (f.tuning.loadScalaFile (file).wasOk());
    f.window.syncIndex();
    f.window.getRootStepper()->step (1);
    EXPECT_EQ (f.tuning.temperamentType.load(), 5);
    EXPECT_EQ (temperament->getShownText(), "scala file");
    EXPECT_NEAR (f.tuning.getOffsetCents (61 + 4), 1200.0 * std::log2 (1.25) - 400.0, 0.01); // e above c#
}

TEST (ResponseWindow, TheAxesArtworkIsDrawnOverBothFramesOrHandDrawnBoxesWithoutIt)
{
    WindowFixture f;
    auto& panel = f.window.getPanel();

    // The editors draw nothing of their own here: only the card's extras are compared.
    f.window.envelopeEditor.setVisible (false);
    f.window.velocityEditor.setVisible (false);
    const auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        f.window.paintContentExtras (g);
        return image;
    };
    const auto inked = [] (const juce::Image& image, juce::Rectangle<float> area)
    {
        int count = 0;
        const auto a = area.getSmallestIntegerContainer().getIntersection (image.getBounds());
        for (int y = a.getY(); y < a.getBottom(); ++y)
            for (int x = a.getX(); x < a.getRight(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 8 ? 1 : 0;
        return count;
    };

    const auto withArt = render();
    ASSERT_GT (inked (withArt, f.window.envelopeFrameRect), 200);
    ASSERT_GT (inked (withArt, f.window.velocityFrameRect), 200);
    // The headings sit in their strips.
    EXPECT_GT (inked (withArt, f.window.envelopeHeadingRect.toFloat()), 20);
    EXPECT_GT (inked (withArt, f.window.velocityHeadingRect.toFloat()), 20);

    setUiImageMissingForTests (uiE3CurveAxes, true);
    const auto without = render();
    setUiImageMissingForTests (uiE3CurveAxes, false);
    for (const auto frame : { f.window.envelopeFrameRect, f.window.velocityFrameRect })
    {
        // A hand-drawn box: ink along the four edges, none in the middle.
        EXPECT_GT (inked (without, frame.withHeight (3.0f).translated (0.0f, -1.5f)), 100);
        EXPECT_GT (inked (without, frame.withTrimmedTop (frame.getHeight() - 3.0f).translated (0.0f, 1.5f)), 100);
        EXPECT_GT (inked (without, frame.withWidth (3.0f).translated (-1.5f, 0.0f)), 50);
        EXPECT_EQ (inked (without, frame.reduced (10.0f)), 0);
    }
}

//==============================================================================
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr double pitchToleranceCents = 1.0;

    /** The pitch of a note held for a second through the processor, measured over its middle part. */
    double playedPitch (KelvoProcessor& p, int key)
    {
        const double equalHz = 440.0 * std::pow (2.0, (key - 69) / 12.0);
        const auto out = kelvo::test::renderTimed (p, { { 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) 80) } },
                                                   1.0, rate, block);
        return kelvo::test::estimateFrequency (out, 0, 9600, 24000, rate, equalHz);
    }
}

TEST (ResponseWindowPlayback, TheSteppersRetuneANotePlayedThroughTheProcessor)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    constexpr int e4 = 64;

    auto equal = kelvo::test::makeProcessorWithLibrary (library, rate, block);
    ASSERT_GT (equal->samplerEngine.soundCount.load(), 0);
    const double reference = playedPitch (*equal, e4);
    ASSERT_GT (reference, 0.0);

    struct Case { const char* what; int temperamentSteps; int rootSteps; int type; int root; };
    const Case cases[] {
        { "werckmeister iii on c", 2, 0, 2, 0 },
        { "werckmeister iii on a", 2, -3, 2, 9 },
        { "meantone on c", -1, 0, 4, 0 },
        { "just on d", 1, 2, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = kelvo::test::makeProcessorWithLibrary (library, rate, block);
        Face face (650);
        ResponseWindow window (p->parameters, p->tuningTable);
        mount (face, window);
        for (int i = 0; i < std::abs (c.temperamentSteps); ++i)
            window.getTemperamentStepper()->step (c.temperamentSteps > 0 ? 1 : -1);
        for (int i = 0; i < std::abs (c.rootSteps); ++i)
            window.getRootStepper()->step (c.rootSteps > 0 ? 1 : -1);
        ASSERT_EQ (p->tuningTable.temperamentType.load(), c.type);
        ASSERT_EQ (p->tuningTable.root.load(), c.root);

        const double played = playedPitch (*p, e4);
        EXPECT_NEAR (kelvo::test::centsBetween (played, reference), expectedCents (c.type, c.root, e4),
                     pitchToleranceCents) << played << " Hz";
    }
}
