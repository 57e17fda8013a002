/*
 * Drives a FaceView built over a real processor's parameters, presets, tuning table and undo
 * manager, checking the knob and slider bindings, the door windows and drawer as overlays that
 * hand over to each other, the per-moment character, the value readout, the reveal, the drifting
 * dust and the layout. The fixture points the face's clock at nowMs, so every animation is
 * advanced by raising nowMs and calling the relevant timer callback directly. User moments are
 * deleted before and after each test, the first-reveal flag is reset, and every
 * onOverlayStateChanged call is recorded in overlayReports so tests can check that each open and
 * close is reported once. Tests that need the dust first put the face on the desktop.
 */
#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "ui/editor/FaceView.h"
#include "ui/toolkit/HoverAnimator.h"
#include <gtest/gtest.h>
#include <set>

namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone app;
    // set before main, so that a face can go on the desktop (the dust runs only on a face that is showing).
    const bool faceStandaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    // The design width and the height with the keyboard shown; the layout test's pixel positions
    // hold for these.
    constexpr int faceWidth = 1134;
    constexpr int faceHeightWithKeyboard = 585;

    void removeUserMoments (PresetManager& presets)
    {
        // Deletes the file named after each user moment in the moments folder, so moments saved by
        // one test are not seen by the next.
        for (const auto& name : presets.getUserMomentNames())
            PresetManager::getMomentsFolder().getChildFile (name + ".xml").deleteFile();
    }

    class FaceViewTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Clearing user moments first guards against files left by an earlier run; resetting
            // the first-reveal flag lets each test see the process's first, longer reveal.
            removeUserMoments (presets);
            FaceView::resetFirstRevealForTests();
            face.clock = [this] { return nowMs; };
            face.onOverlayStateChanged = [this] (bool open) { overlayReports.push_back (open); };
            face.setBounds (0, 0, faceWidth, faceHeightWithKeyboard);
        }

        void TearDown() override
        {
            // A face put on the desktop by putOnScreen is taken off again before it is destroyed.
            if (face.isOnDesktop())
                face.removeFromDesktop();
            removeUserMoments (presets);
        }

        /** Runs a window's animation to its end (220 ms opening, 120 ms closing) on the face's clock. */
        void finishAnimation (V2Window& window)
        {
            // 400 ms is past both the 220 ms opening and the 120 ms closing, so a single callback
            // reading the face's clock lands the window at its end state.
            nowMs += 400;
            window.timerCallback();
        }

        void putOnScreen()
        {
            // The flag reads true only once its initializer has swapped in the application
            // factory, so asserting it ties the desktop use to that setup.
            ASSERT_TRUE (faceStandaloneForX11);
            face.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            face.setVisible (true);
        }

        void chooseMoment (const juce::String& name)
        {
            // The face is told with momentChanged right after, so each test sees the moment's
            // character applied at once.
            presets.setCurrentMoment (name, -1);
            face.momentChanged();
        }

        float plain (const juce::String& id)
        {
            auto* p = processor.parameters.getParameter (id);
            // Converts the stored normalised value through the parameter's range into its own
            // units, the units the sliders show.
            return p->convertFrom0to1 (p->getValue());
        }

        void setPlain (const juce::String& id, float value)
        {
            auto* p = processor.parameters.getParameter (id);
            // Goes the other way and notifies the host, so listeners and bound controls update as
            // for a host automation change.
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        KelvoProcessor processor;
        PresetManager& presets = *processor.presetManager;
        juce::uint32 nowMs = 100000;
        std::vector<bool> overlayReports;
        // Declared after processor, presets, nowMs and overlayReports, which the face and SetUp
        // use; members are built in declaration order.
        FaceView face { processor.parameters, presets, processor.tuningTable, &processor.undoManager };
    };

    // One right-arrow press nudges a knob or slider one step up.
    const juce::KeyPress rightKey { juce::KeyPress::rightKey };
}

//==============================================================================
// Bindings

TEST_F (FaceViewTest, EveryKnobMovesItsOwnParameterAndFollowsIt)
{
    struct Case
    {
        KnobComponent* knob;
        juce::String parameterId;
    };
    auto& noise = face.getNoiseKnob();
    const Case cases[] = {
        { &face.getToneKnob(), "tone" },           { &face.getDynamicsKnob(), "dynamics" },
        { &noise.getKnob (0), NoiseMacroKnob::levelParameterId (0) },
        { &noise.getKnob (1), NoiseMacroKnob::levelParameterId (1) },
        { &noise.getKnob (2), NoiseMacroKnob::levelParameterId (2) },
        { &face.getSpaceKnob(), "reverbMix" },     { &face.getTuneKnob(), "detune" },
    };

    std::set<juce::String> ids;
    for (const auto& c : cases)
    {
        ids.insert (c.parameterId);
        auto& slider = c.knob->getSlider();
        // Moves each control to 30% of its range; the parameter must match the slider within 1e-3
        // and the slider stay within 2% of the range from the aim.
        const double target = slider.getMinimum() + 0.3 * (slider.getMaximum() - slider.getMinimum());
        slider.setValue (target, juce::sendNotificationSync);
        EXPECT_NEAR (plain (c.parameterId), slider.getValue(), 1.0e-3) << c.parameterId;
        EXPECT_NEAR (slider.getValue(), target, (slider.getMaximum() - slider.getMinimum()) * 0.02) << c.parameterId;

        // And the other way: a host change moves the knob.
        const float other = (float) (slider.getMinimum() + 0.7 * (slider.getMaximum() - slider.getMinimum()));
        setPlain (c.parameterId, other);
        EXPECT_NEAR (slider.getValue(), plain (c.parameterId), 1.0e-3) << c.parameterId;
        EXPECT_GT (slider.getValue(), target) << c.parameterId;
    }
    // The ids went into a set, so equal sizes mean no two knobs share a parameter.
    EXPECT_EQ (ids.size(), std::size (cases)) << "each knob has a parameter of its own";
}

TEST_F (FaceViewTest, MidiLearnReachesAllSevenKnobs)
{
    const auto knobs = face.getLearnableKnobs();
    ASSERT_EQ (knobs.size(), 7u);
    // Seven distinct knob pointers, so no knob is listed twice.
    EXPECT_EQ (std::set<KnobComponent*> (knobs.begin(), knobs.end()).size(), 7u);

    const auto hasLearnItem = [] (KnobComponent* knob)
    {
        const auto menu = knob->buildContextMenu();
        // Walks the built context menu looking for the learn item's id.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == KnobComponent::learnItem)
                return true;
        return false;
    };

    for (auto* knob : knobs)
        EXPECT_FALSE (hasLearnItem (knob)) << knob->displayLabel();

    // The learn item must be absent with no MIDI learn manager set and present on all seven once
    // one is.
    face.setMidiLearnManager (&processor.midiLearnManager);
    for (auto* knob : knobs)
        EXPECT_TRUE (hasLearnItem (knob)) << knob->displayLabel();
}

TEST_F (FaceViewTest, TurningSpaceSwitchesTheReverbOnInTheSameUndoStep)
{
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        // A value change counts as inside a gesture if a gesture was open when it arrived.
        void parameterValueChanged (int, float) override { ++changes; changedInsideGesture = changedInsideGesture || open; }
        void parameterGestureChanged (int, bool starting) override
        {
            open = starting;
            (starting ? begins : ends)++;
        }
        int begins = 0, ends = 0, changes = 0;
        bool open = false, changedInsideGesture = false;
    };

    setPlain ("reverbOn", 0.0f);
    setPlain ("reverbMix", 0.2f);
    // copyState brings the value tree in line with the values just set, and beginNewTransaction
    // closes those changes off, so the one undo below covers only the key press.
    processor.parameters.copyState();
    processor.undoManager.beginNewTransaction();

    auto* reverbOn = processor.parameters.getParameter ("reverbOn");
    GestureCounter counter;
    reverbOn->addListener (&counter);

    // One step on the space knob with the mix at 0.2 and the reverb off must raise the mix and
    // switch reverbOn on inside a single begin and end gesture pair.
    ASSERT_TRUE (face.getSpaceKnob().keyPressed (rightKey));
    reverbOn->removeListener (&counter);

    EXPECT_GT (plain ("reverbMix"), 0.2f);
    EXPECT_EQ (plain ("reverbOn"), 1.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_TRUE (counter.changedInsideGesture);

    // One undo takes back the mix and the switch together.
    ASSERT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (plain ("reverbMix"), 0.2f, 1.0e-4);
    EXPECT_EQ (plain ("reverbOn"), 0.0f);

    // With the reverb already on, only the mix moves and "reverbOn" sees no gesture at all.
    setPlain ("reverbOn", 1.0f);
    GestureCounter quiet;
    reverbOn->addListener (&quiet);
    ASSERT_TRUE (face.getSpaceKnob().keyPressed (rightKey));
    reverbOn->removeListener (&quiet);
    EXPECT_EQ (quiet.begins, 0);
    EXPECT_EQ (quiet.changes, 0);
}

//==============================================================================
// Overlays

TEST_F (FaceViewTest, ADoorOpensItsWindowAndClosesItAgain)
{
    auto& workbench = face.getWorkbenchWindow();
    // A readout is showing before the door opens, so the test can see the opening hide it.
    face.showValueReadout ("tone", "+1.5 dB", true);
    face.openDoor (0);
    EXPECT_FALSE (face.getReadout().isVisible()) << "an opening window quiets the face";
    EXPECT_TRUE (workbench.isVisible());
    EXPECT_FALSE (workbench.handOver);
    EXPECT_EQ (face.getOpenDoorIndex(), 0);
    EXPECT_EQ (face.getDoors().getSelectedDoor(), 0);
    EXPECT_TRUE (face.anyOverlayOpen());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true }));

    finishAnimation (workbench);
    // Pressing the open door's button again closes its window, clears the selection and reports
    // false at once, before the closing animation ends.
    face.openDoor (0); // the open door's button again
    EXPECT_TRUE (workbench.isClosing());
    EXPECT_EQ (face.getDoors().getSelectedDoor(), -1);
    EXPECT_FALSE (face.anyOverlayOpen());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false }));

    finishAnimation (workbench);
    EXPECT_FALSE (workbench.isVisible());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false })) << "the end of the closing reports nothing new";

    // The window's own dismissal (Escape, a click outside, the close box) goes the same way.
    face.openDoor (2);
    finishAnimation (face.getFinishWindow());
    ASSERT_TRUE (face.getFinishWindow().onDismissRequest != nullptr);
    face.getFinishWindow().onDismissRequest();
    EXPECT_TRUE (face.getFinishWindow().isClosing());
    EXPECT_EQ (face.getOpenDoorIndex(), -1);
}

TEST_F (FaceViewTest, AnotherDoorHandsOverWithoutTheBackdropGoingLight)
{
    auto& workbench = face.getWorkbenchWindow();
    auto& response = face.getResponseWindow();
    face.openDoor (0);
    finishAnimation (workbench);

    // Door 1 while door 0's window is open: the workbench closes with handOver set, door 1 waits
    // as pending, the selection moves at once and overlays still count as open.
    face.openDoor (1);
    EXPECT_TRUE (workbench.isClosing());
    EXPECT_TRUE (workbench.handOver);
    EXPECT_FALSE (response.isVisible()) << "the second window waits for the first to close";
    EXPECT_EQ (face.getPendingDoor(), 1);
    EXPECT_EQ (face.getDoors().getSelectedDoor(), 1);
    EXPECT_TRUE (face.anyOverlayOpen());

    // When the workbench finishes closing the response window appears already fully dimmed, and
    // across the whole swap only one report of true is made.
    finishAnimation (workbench);
    EXPECT_FALSE (workbench.isVisible());
    EXPECT_TRUE (response.isVisible());
    EXPECT_TRUE (response.handOver);
    EXPECT_EQ (response.getDim(), 1.0f) << "the backdrop starts fully dark";
    EXPECT_EQ (face.getPendingDoor(), -1);
    EXPECT_EQ (overlayReports, (std::vector<bool> { true })) << "the editor sees the overlay open throughout";
}

TEST_F (FaceViewTest, TwoQuickClicksWhileAWindowClosesOpenTheLastDoor)
{
    face.openDoor (0);
    finishAnimation (face.getWorkbenchWindow());
    face.openDoor (1);
    // Door 2 replaces door 1 as the pending door while the workbench still closes, and the open
    // index already names it; only the last choice opens.
    face.openDoor (2); // before the workbench has finished closing
    EXPECT_EQ (face.getPendingDoor(), 2);
    EXPECT_EQ (face.getOpenDoorIndex(), 2);

    finishAnimation (face.getWorkbenchWindow());
    EXPECT_FALSE (face.getResponseWindow().isVisible());
    EXPECT_TRUE (face.getFinishWindow().isVisible());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true }));
}

TEST_F (FaceViewTest, CloseAllWithNothingOpenReportsNothing)
{
    // With nothing open, closeAll and cancelPending must report nothing.
    face.closeAll();
    face.cancelPending();
    EXPECT_TRUE (overlayReports.empty());
    EXPECT_FALSE (face.anyOverlayOpen());

    // Doors that do not exist open nothing and report nothing.
    for (int door : { -1, 3, 42 })
    {
        face.openDoor (door);
        EXPECT_EQ (face.getOpenDoorIndex(), -1) << door;
        EXPECT_FALSE (face.anyOverlayOpen()) << door;
    }
    EXPECT_TRUE (overlayReports.empty());
    // Door 3 is one past the last, so it maps to no window.
    EXPECT_EQ (face.windowForDoor (3), nullptr);
}

TEST_F (FaceViewTest, CancellingAPendingDoorLeavesNothingOpen)
{
    face.openDoor (0);
    finishAnimation (face.getWorkbenchWindow());
    face.openDoor (1);
    // Cancelling during the handover leaves nothing to open, so false is reported now; the
    // workbench finishing its close later adds no report and the response window never shows.
    face.cancelPending();
    EXPECT_EQ (face.getPendingDoor(), -1);
    EXPECT_EQ (face.getOpenDoorIndex(), -1) << "the response window never became visible";
    EXPECT_EQ (face.getDoors().getSelectedDoor(), -1);
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false }));

    finishAnimation (face.getWorkbenchWindow());
    EXPECT_FALSE (face.getResponseWindow().isVisible());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false }));
}

//==============================================================================
// Character

TEST_F (FaceViewTest, EachMomentAppliesItsCharacter)
{
    // One face slider: its title, the parameter it drives, an optional on/off parameter, whether
    // it shows mode dots, whether it is always active, and the start of its tooltip.
    struct Slider
    {
        const char* label;
        const char* parameterId;
        const char* onParameterId;
        bool hasModeDots;
        bool alwaysOn;
        const char* tooltipStart;
    };
    // One moment's expected character: whether the mic blend is dimmed, the three fader states,
    // the caption or null, whether tone and dynamics are live, the title, the noise knob's label
    // alpha and the four slider slots.
    struct Case
    {
        const char* moment;
        bool dimBlend;
        std::array<int, 3> faders;
        const char* caption;
        bool knobsLive;
        const char* title;
        float noiseLabelAlpha;
        std::vector<Slider> sliders; // by slot; a null label marks an empty slot
    };
    const Slider rise { "rise", "textureAttack", nullptr, false, true, "attack time" };
    const Slider fade { "fade", "textureRelease", nullptr, false, true, "release time" };
    const Slider none { nullptr, nullptr, nullptr, false, false, nullptr };
    const Case cases[] = {
        { "kajo", true, { 2, 2, 2 }, nullptr, false, "first light", 0.28f,
          { { "light", "textureLevel", nullptr, false, true, "texture volume" }, rise, fade, none } },
        { "usva", true, { 1, 1, 1 }, "the mics are yours, bring the piano into the mist", false, "mist", 0.28f,
          { { "mist", "textureLevel", nullptr, false, true, "texture volume" }, rise, fade, none } },
        { "sade", false, { 0, 0, 0 }, nullptr, true, "rain, the companion", 0.28f,
          { { "rain", "raindropDensity", "raindropOn", false, false, "how often extra raindrop notes" },
            { "patter", "raindropLevel", nullptr, false, true, "volume of the raindrop notes" },
            { "felt", "feltVolume", "feltOn", false, false, "felt layer volume" },
            { "keys", "keyNoise", "keyNoiseOn", false, false, "key and hammer noise volume" } } },
        { "lumi", false, { 0, 0, 0 }, nullptr, true, "winter", 0.28f,
          { { "rain", "raindropDensity", "raindropOn", false, false, "how often extra sparse notes" },
            { "shimmer", "padMix", "padOn", false, false, "shimmer pad volume" },
            { "una corda", "unaCorda", nullptr, false, false, "soft pedal amount" },
            { "felt", "feltVolume", "feltOn", false, false, "felt layer volume" } } },
        { "iltarusko", false, { 0, 2, 2 }, "the print carries one microphone", true, "tape", 0.28f,
          { { "warmth", "warmthMacro", nullptr, false, true, "tape saturation" }, none, none, none } },
        { "unohdus", false, { 0, 2, 2 }, nullptr, true, "the record", 0.55f,
          { { "surface", "lofiHiss", nullptr, false, true, "vinyl noise volume" },
            { "follow", "noiseFollow", nullptr, false, true, "lowers the vinyl noise" },
            { "wear", "lofiAmount", nullptr, false, true, "amount of vinyl clicks" }, none } },
        { "kelvo", false, { 0, 0, 0 }, nullptr, true, "piano noise", 0.28f,
          { { "pedal", "pedalNoise", "pedalNoiseOn", false, false, "the sustain pedal's own noise" },
            { "keys", "keyNoise", "keyNoiseOn", false, false, "key and hammer mechanics" },
            { "pianist", "movementVolume", "movementOn", true, false, "the player: breath" },
            { "felt", "feltVolume", "feltOn", false, false, "felt over the strings" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moment);
        chooseMoment (c.moment);
        const auto& record = face.getCharacter();
        EXPECT_STREQ (record.title, c.title);
        if (c.caption == nullptr)
        {
            EXPECT_EQ (record.caption, nullptr);
        }
        else
        {
            EXPECT_STREQ (record.caption, c.caption);
        }
        // Tone and dynamics are dimmed exactly when the moment does not keep them live; space is
        // never dimmed.
        EXPECT_EQ (face.getToneKnob().isDimmed(), ! c.knobsLive);
        EXPECT_EQ (face.getDynamicsKnob().isDimmed(), ! c.knobsLive);
        EXPECT_FALSE (face.getSpaceKnob().isDimmed());
        EXPECT_FLOAT_EQ (face.getNoiseKnob().labelAlpha, c.noiseLabelAlpha);
        EXPECT_EQ (record.dimBlend, c.dimBlend);
        if (c.dimBlend)
        {
            EXPECT_EQ (face.getMicBlend().getDominantMic(), -1) << "a dimmed view lights no microphone";
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (face.getMicFaders().getFaderState (i), c.faders[(size_t) i]) << "fader " << i;

        for (int slot = 0; slot < 4; ++slot)
        {
            SCOPED_TRACE (slot);
            const auto& expected = c.sliders[(size_t) slot];
            auto* slider = face.getFaceSlider (slot);
            if (expected.label == nullptr)
            {
                EXPECT_EQ (slider, nullptr);
                continue;
            }
            ASSERT_NE (slider, nullptr);
            EXPECT_EQ (slider->getTitle(), expected.label);
            EXPECT_TRUE (slider->getTooltip().startsWith (expected.tooltipStart)) << slider->getTooltip();
            EXPECT_EQ (slider->alwaysActive, expected.alwaysOn);
            EXPECT_EQ (slider->isVisible(), true);
            EXPECT_EQ (slider->getParentComponent(), &face);
            // Child index is paint order, lower drawn first, so each slider must come before the
            // workbench window for the window to cover it.
            EXPECT_LT (face.getIndexOfChildComponent (slider), face.getIndexOfChildComponent (&face.getWorkbenchWindow()))
                << "every window covers the face sliders";
            EXPECT_EQ (slider->getModeArea().isEmpty(), ! expected.hasModeDots);

            // The slider drives the parameter it names...
            setPlain (expected.parameterId, plain (expected.parameterId)); // settle
            const float before = slider->getNormalisedValue();
            auto* parameter = processor.parameters.getParameter (expected.parameterId);
            // A host change to 0.25 normalised must appear on the slider, and one key step on the
            // slider must then raise the parameter, proving both directions of the binding.
            parameter->setValueNotifyingHost (0.25f);
            EXPECT_NEAR (slider->getNormalisedValue(), 0.25f, 0.01f) << expected.parameterId;
            ASSERT_TRUE (slider->keyPressed (rightKey));
            EXPECT_GT (parameter->getValue(), 0.25f) << expected.parameterId;
            juce::ignoreUnused (before);

            // ...and its on/off parameter switches it.
            if (expected.onParameterId != nullptr)
            {
                // Where an on/off parameter exists, switching it off and on must follow through to
                // the slider's active state.
                setPlain (expected.onParameterId, 0.0f);
                EXPECT_FALSE (slider->isActive()) << expected.onParameterId;
                setPlain (expected.onParameterId, 1.0f);
                EXPECT_TRUE (slider->isActive()) << expected.onParameterId;
            }
        }
    }
}

TEST_F (FaceViewTest, TheTitleAndTheCaptionAreDrawnForTheCharacter)
{
    const auto inkIn = [&] (juce::Rectangle<int> area)
    {
        const auto shot = face.createComponentSnapshot (area, false, 1.0f);
        int ink = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                ink += shot.getPixelAt (x, y).getAlpha() > 60 ? 1 : 0;
        return ink;
    };
    const auto faders = face.getMicFaders().getBounds();
    // The caption band starts 78 pixels right of the faders' left edge and 2 pixels below their
    // bottom, 16 pixels high.
    const juce::Rectangle<int> captionArea (faders.getX() + 78, faders.getBottom() + 2, faders.getWidth() - 78, 16);

    chooseMoment ("usva");
    // Finishing the reveal first means title, caption and label are drawn at full strength when
    // counted.
    face.getRevealDriver().finish();
    const int mistTitle = inkIn (face.getTitleLabelArea());
    EXPECT_GT (mistTitle, 10);
    EXPECT_GT (inkIn (captionArea), 30) << "usva's caption under the faders";
    EXPECT_GT (inkIn (face.getCharacterLabelArea()), 10) << "\"character\" over the knobs";

    chooseMoment ("sade");
    face.getRevealDriver().finish();
    EXPECT_GT (inkIn (face.getTitleLabelArea()), mistTitle) << "\"rain, the companion\" is longer than \"mist\"";
    EXPECT_EQ (inkIn (captionArea), 0) << "sade has no caption";

    // At the start of a reveal the title waits for its turn.
    face.startReveal();
    EXPECT_EQ (inkIn (face.getTitleLabelArea()), 0);
}

TEST_F (FaceViewTest, FaceSlidersAreRevealedInTurnAndReportToTheReadout)
{
    chooseMoment ("unohdus");
    // Unohdus fills three slots, revealed in order three steps apart.
    const int orders[] = { 61, 64, 67 };
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ (face.getFaceSlider (slot)->revealOrder, orders[slot]);

    // The slider reports while it is dragged or under the mouse; its report lands on the face's line.
    face.getReadout().hide();
    auto* follow = face.getFaceSlider (1);
    ASSERT_TRUE (follow->onValueReadout != nullptr);
    // Calling the slider's readout callback as the slider itself would: an active report shows on
    // the face's line, not in moment mode.
    follow->onValueReadout (follow->getTitle(), follow->valueText(), true);
    EXPECT_TRUE (face.getReadout().isVisible());
    EXPECT_EQ (face.getReadout().name, "follow");
    EXPECT_EQ (face.getReadout().valueText, follow->valueText());
    EXPECT_FALSE (face.getReadout().momentMode);
    // An inactive report with no text leaves the line showing and starts its hold-then-fade timer.
    follow->onValueReadout (follow->getTitle(), {}, false);
    EXPECT_TRUE (face.getReadout().isTimerRunning()) << "released: the line holds, then fades";
}

TEST_F (FaceViewTest, AUserMomentWearsTheFaceItWasSavedFrom)
{
    ASSERT_TRUE (presets.loadMoment ("unohdus"));
    // The user moment is saved while unohdus is loaded, so it should carry unohdus's character.
    ASSERT_TRUE (presets.saveMoment ("late records"));
    chooseMoment ("kelvo");
    ASSERT_STREQ (face.getCharacter().title, "piano noise");

    ASSERT_TRUE (presets.loadMoment ("late records"));
    face.momentChanged();
    EXPECT_STREQ (face.getCharacter().title, "the record");
    EXPECT_FLOAT_EQ (face.getNoiseKnob().labelAlpha, 0.55f);
    ASSERT_NE (face.getFaceSlider (0), nullptr);
    EXPECT_EQ (face.getFaceSlider (0)->getTitle(), "surface");
    EXPECT_EQ (face.getFaceSlider (1)->getTitle(), "follow");
    EXPECT_EQ (face.getFaceSlider (2)->getTitle(), "wear");
    EXPECT_EQ (face.getFaceSlider (3), nullptr);
}

TEST_F (FaceViewTest, AnotherMomentWithTheSameCharacterRebuildsNothing)
{
    ASSERT_TRUE (presets.loadMoment ("sade"));
    ASSERT_TRUE (presets.saveMoment ("rain one"));
    ASSERT_TRUE (presets.saveMoment ("rain two"));

    chooseMoment ("sade");
    // The apply count and slider pointers taken for sade must be unchanged after two user moments
    // saved from it, since they share its character; switching to lumi must apply exactly once
    // more.
    const int applied = face.getCharacterApplyCount();
    FillSlider* sliders[4];
    for (int i = 0; i < 4; ++i)
        sliders[i] = face.getFaceSlider (i);

    for (const char* name : { "rain one", "rain two" })
    {
        ASSERT_TRUE (presets.loadMoment (name));
        face.momentChanged();
        EXPECT_EQ (face.getCharacterApplyCount(), applied) << name;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (face.getFaceSlider (i), sliders[i]) << name << " slot " << i;
    }

    chooseMoment ("lumi");
    EXPECT_EQ (face.getCharacterApplyCount(), applied + 1);
}

//==============================================================================
// Readout

TEST_F (FaceViewTest, AReleasedControlHoldsItsValueThenFades)
{
    auto& readout = face.getReadout();
    face.showValueReadout ("tone", "+1.5 dB", true);
    EXPECT_TRUE (readout.isVisible());
    EXPECT_EQ (readout.name, "tone");
    EXPECT_EQ (readout.valueText, "+1.5 dB");
    EXPECT_TRUE (readout.active);
    EXPECT_FALSE (readout.momentMode);
    EXPECT_FALSE (readout.isTimerRunning()) << "held while the control is in use";

    face.showValueReadout ("tone", {}, false);
    EXPECT_TRUE (readout.isTimerRunning());

    struct Step
    {
        juce::uint32 elapsedMs;
        bool visible;
        float alpha;
    };
    const juce::uint32 released = nowMs;
    // After release the line holds for 1000 ms, then fades linearly over 400 ms: at 1200 alpha is
    // 1 - 200/400 = 0.5, at 1399 it is 1/400 = 0.0025, and at 1400 the line hides and alpha goes
    // back to 1 for its next show.
    for (const auto& s : { Step { 999, true, 1.0f }, Step { 1000, true, 1.0f }, Step { 1200, true, 0.5f },
                           Step { 1399, true, 0.0025f }, Step { 1400, false, 1.0f } })
    {
        nowMs = released + s.elapsedMs;
        readout.timerCallback();
        EXPECT_EQ (readout.isVisible(), s.visible) << s.elapsedMs;
        EXPECT_NEAR (readout.alpha, s.alpha, 1.0e-4) << s.elapsedMs;
    }
    EXPECT_FALSE (readout.isTimerRunning());

    // Releasing a control while nothing shows starts no fade on the hidden line.
    face.showValueReadout ("noise", {}, false);
    EXPECT_FALSE (readout.isTimerRunning());
    EXPECT_FALSE (readout.isVisible());
}

TEST_F (FaceViewTest, ANewValueDuringTheFadeShowsAtFullStrength)
{
    auto& readout = face.getReadout();
    face.showValueReadout ("space", "30", true);
    face.showValueReadout ("space", {}, false);
    nowMs += 1200;
    readout.timerCallback();
    ASSERT_LT (readout.alpha, 1.0f);

    // A new active value during the fade must stop the timer and bring alpha back to 1 with the
    // new text.
    face.showValueReadout ("space", "31", true);
    EXPECT_FALSE (readout.isTimerRunning());
    EXPECT_EQ (readout.alpha, 1.0f);
    EXPECT_EQ (readout.valueText, "31");
}

TEST_F (FaceViewTest, AMomentChangeShowsItsNameAndDescriptionLonger)
{
    auto& readout = face.getReadout();
    chooseMoment ("sade");
    const auto* sade = PresetManager::findFactoryMoment ("sade");
    ASSERT_NE (sade, nullptr);
    EXPECT_TRUE (readout.isVisible());
    EXPECT_TRUE (readout.momentMode);
    EXPECT_EQ (readout.name, "sade");
    EXPECT_EQ (readout.valueText, sade->description);

    // A moment's line holds for 3500 ms, then fades over 400 ms: 3700 gives 1 - 200/400 = 0.5 and
    // by 3900 the line is gone.
    const juce::uint32 shown = nowMs;
    nowMs = shown + 3499;
    readout.timerCallback();
    EXPECT_EQ (readout.alpha, 1.0f);
    nowMs = shown + 3700;
    readout.timerCallback();
    EXPECT_NEAR (readout.alpha, 0.5f, 1.0e-4);
    nowMs = shown + 3900;
    readout.timerCallback();
    EXPECT_FALSE (readout.isVisible());

    // A user moment has no description to show, but the face still replays its reveal.
    ASSERT_TRUE (presets.saveMoment ("mine"));
    face.getRevealDriver().finish();
    face.momentChanged();
    EXPECT_FALSE (readout.isVisible());
    EXPECT_LT (face.getRevealDriver().progress, 1.0f);

    // The same moment again (a refresh without a change) replays nothing.
    face.getRevealDriver().finish();
    face.momentChanged();
    EXPECT_EQ (face.getRevealDriver().progress, 1.0f);
}

TEST_F (FaceViewTest, ReadoutLineDrawsValuesInAmberAndMomentsInCream)
{
    auto& readout = face.getReadout();
    const auto amberPixels = [&]
    {
        // Pixels under alpha 60 are skipped; the rest are judged with alpha set to full, and the
        // last two rows are counted apart as the underline.
        auto image = readout.createComponentSnapshot (readout.getLocalBounds(), true, 1.0f);
        int amber = 0, bottomRow = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() < 60)
                    continue;
                const auto u = c.withAlpha (1.0f);
                // Amber is far redder than blue; cream much less so.
                if (u.getRed() - u.getBlue() > 80)
                    ++amber;
                if (y >= image.getHeight() - 2)
                    ++bottomRow;
            }
        return std::pair<int, int> { amber, bottomRow };
    };

    face.showValueReadout ("tone", "+1.5 dB", true);
    const auto value = amberPixels();
    EXPECT_GT (value.first, 20);
    EXPECT_GT (value.second, 20) << "the underline under the line";

    // Moment mode draws name and description in cream with no underline, so neither count may be
    // above zero.
    readout.show ("sade", "felt piano", false, true);
    const auto moment = amberPixels();
    EXPECT_EQ (moment.first, 0);
    EXPECT_EQ (moment.second, 0);
}

TEST_F (FaceViewTest, AMomentDescriptionIsDrawnEvenlyToItsLastWord)
{
    // A value's unit after its last space is drawn fainter; a moment's description has no unit, and its last word
    // must not fade as if it were one.
    auto& readout = face.getReadout();
    readout.show ("sade", "felt piano", false, true);

    const auto image = readout.createComponentSnapshot (readout.getLocalBounds(), true, 1.0f);
    const auto& font = readout.font;
    // The description starts after the name and the separator, each width rounded up, matching how
    // far along the line the description is drawn.
    const int start = (int) std::ceil (font.getStringWidthFloat ("sade"))
                      + (int) std::ceil (font.getStringWidthFloat (juce::String::fromUTF8 (" \xc2\xb7 ")));
    // Takes the highest alpha in the columns from..to past the start, across all rows, stopping at
    // the image edge.
    const auto strongestAlpha = [&] (float from, float to)
    {
        int strongest = 0;
        for (int x = start + (int) from; x < start + (int) to && x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                strongest = juce::jmax (strongest, (int) image.getPixelAt (x, y).getAlpha());
        return strongest;
    };
    const int felt = strongestAlpha (0.0f, font.getStringWidthFloat ("felt"));
    const int piano = strongestAlpha (font.getStringWidthFloat ("felt "), font.getStringWidthFloat ("felt piano"));
    ASSERT_GT (felt, 60);
    // The last word's strongest pixel must be within 20 alpha of the first word's, so it was not
    // drawn faint like a unit.
    EXPECT_NEAR (piano, felt, 20) << "felt " << felt << ", piano " << piano;
}

//==============================================================================
// Reveal

TEST_F (FaceViewTest, TheFirstRevealOfTheProcessIsLongerThanTheRest)
{
    auto& reveal = face.getRevealDriver();
    // Before any moment is chosen the reveal is complete.
    EXPECT_EQ (reveal.progress, 1.0f);

    chooseMoment ("lumi");
    // The first reveal after the reset lasts 800 ms and runs linearly: 400 ms in gives 0.5, 799 ms
    // is still under 1, and at 800 it is exactly 1 and the timer stops.
    EXPECT_EQ (reveal.durationMs, 800);
    EXPECT_EQ (reveal.progress, 0.0f);
    EXPECT_TRUE (reveal.isTimerRunning());

    const juce::uint32 started = nowMs;
    nowMs = started + 400;
    reveal.timerCallback();
    EXPECT_NEAR (reveal.progress, 0.5f, 1.0e-4);
    nowMs = started + 799;
    reveal.timerCallback();
    EXPECT_LT (reveal.progress, 1.0f);
    nowMs = started + 800;
    reveal.timerCallback();
    EXPECT_EQ (reveal.progress, 1.0f);
    EXPECT_FALSE (reveal.isTimerRunning());

    chooseMoment ("sade");
    // Later reveals last 650 ms, in this face and in a second face too, since the first-reveal
    // state is shared across faces.
    EXPECT_EQ (reveal.durationMs, 650);

    // Also in another editor's face.
    FaceView second { processor.parameters, presets, processor.tuningTable, &processor.undoManager };
    second.startReveal();
    EXPECT_EQ (second.getRevealDriver().durationMs, 650);

    // Quieting the face (an overlay opens) shows everything at once.
    face.quietFace();
    // Quieting the face completes the reveal at once and stops its timer.
    EXPECT_EQ (reveal.progress, 1.0f);
    EXPECT_FALSE (reveal.isTimerRunning());
}

TEST_F (FaceViewTest, ControlsFadeInByTheirRevealOrderWhileTheFacePaints)
{
    chooseMoment ("lumi");
    nowMs += 200;
    // 200 ms into lumi's 800 ms first reveal, progress is a quarter.
    face.getRevealDriver().timerCallback();

    // While the face paints, its progress is the one the controls read; afterwards nobody's.
    float seenDuringPaint = -1.0f;
    struct Probe : juce::Component
    {
        float* seen = nullptr;
        // The probe reads revealAlpha for order 54 while the face paints it as a child.
        void paint (juce::Graphics&) override { *seen = revealAlpha (54); }
    } probe;
    probe.seen = &seenDuringPaint;
    face.addAndMakeVisible (probe);
    probe.setBounds (0, 0, 10, 10);
    juce::Image image (juce::Image::ARGB, faceWidth, faceHeightWithKeyboard, true);
    juce::Graphics g (image);
    face.paintEntireComponent (g, true);
    face.removeChildComponent (&probe);

    // During the face's paint the probe saw a partial alpha; after it, revealProgressSource is
    // cleared and the same order reads full strength.
    EXPECT_LT (seenDuringPaint, 1.0f);
    EXPECT_EQ (revealProgressSource, nullptr);
    EXPECT_EQ (revealAlpha (54), 1.0f);
}

//==============================================================================
// Dust

TEST_F (FaceViewTest, DustDriftsOnlyOverTheLayeredMomentsThatLeaveThePianoBright)
{
    putOnScreen();
    ASSERT_TRUE (presets.loadMoment ("sade"));
    ASSERT_TRUE (presets.saveMoment ("my rain"));

    struct Case
    {
        const char* moment;
        bool runs;
    };
    // Dust runs for sade, lumi, iltarusko and unohdus, and not for kajo, usva, kelvo or the user
    // moment "my rain", even though that was saved from sade.
    for (const auto& c : { Case { "sade", true }, Case { "kajo", false }, Case { "lumi", true }, Case { "usva", false },
                           Case { "iltarusko", true }, Case { "kelvo", false }, Case { "unohdus", true },
                           Case { "my rain", false } })
    {
        presets.setCurrentMoment (c.moment, -1);
        face.momentChanged();
        EXPECT_EQ (face.isTimerRunning(), c.runs) << c.moment;
        if (c.runs)
        {
            EXPECT_GE (face.getParticles().size(), 4u) << c.moment;
            EXPECT_LE (face.getParticles().size(), 7u) << c.moment;
        }
        else
        {
            EXPECT_TRUE (face.getParticles().empty()) << c.moment;
        }
        // From each moment back to nothing, so that the next one starts afresh.
        presets.setCurrentMoment ("kelvo", -1);
        face.momentChanged();
    }
}

TEST_F (FaceViewTest, EachStartSeedsFourToSevenSpecksSpreadOverTheirFirstSeconds)
{
    putOnScreen();
    presets.setCurrentMoment ("sade", -1);
    face.applyCharacter (true);
    // The mic blend's piano bounds, moved into face coordinates so particle positions can be
    // tested against them.
    const auto piano = face.getMicBlend().getPianoBounds().translated (face.getMicBlend().getX(), face.getMicBlend().getY());

    std::set<size_t> counts;
    for (int start = 0; start < 40; ++start)
    {
        nowMs += 7777;
        // quietFace clears the dust and updateAmbientAnimation starts it again, seeding a fresh
        // set each pass; nowMs moves 7777 ms each time.
        face.quietFace();
        face.updateAmbientAnimation();
        ASSERT_TRUE (face.isTimerRunning());
        const auto& particles = face.getParticles();
        counts.insert (particles.size());
        ASSERT_GE (particles.size(), 4u);
        ASSERT_LE (particles.size(), 7u);
        for (const auto& p : particles)
        {
            // Unsigned subtraction cast to int, so a birth before now comes out negative rather
            // than wrapping.
            const int delay = (int) ((juce::uint32) p.birthMs - nowMs);
            EXPECT_GE (delay, 0);
            EXPECT_LT (delay, 5500);
            EXPECT_GE (p.lifeMs, 6000);
            EXPECT_LE (p.lifeMs, 10999);
            EXPECT_GE (p.size, 2.0f);
            EXPECT_LT (p.size, 4.0f);
            EXPECT_TRUE (piano.toFloat().contains (p.x, p.y)) << p.x << ", " << p.y;
            // The total drift over a life is at most 6 pixels.
            EXPECT_LE (std::hypot (p.dx, p.dy), 6.0f + 1.0e-4f);
        }
    }
    // Over 40 starts at least three distinct counts between 4 and 7 must appear.
    EXPECT_GE (counts.size(), 3u) << "the count varies from start to start";
}

TEST_F (FaceViewTest, ASpeckThatHasLivedIsReplacedWithinASecondAndAHalf)
{
    putOnScreen();
    presets.setCurrentMoment ("unohdus", -1);
    face.applyCharacter (true);
    ASSERT_TRUE (face.isTimerRunning());

    const auto first = face.getParticles();
    // 16500 ms is past the latest birth, under 5500 ms, plus the longest life, under 11000 ms, so
    // one tick must replace every speck.
    nowMs += 5500 + 11000; // every speck of the first set has been born and has died
    face.timerCallback();
    const auto& next = face.getParticles();
    ASSERT_EQ (next.size(), first.size());
    for (size_t i = 0; i < next.size(); ++i)
    {
        const int delay = (int) ((juce::uint32) next[i].birthMs - nowMs);
        EXPECT_GE (delay, 0);
        EXPECT_LT (delay, 1500);
        // A new speck has been drawn nowhere yet, so its last drawn rectangle is empty.
        EXPECT_TRUE (next[i].lastRect.isEmpty());
    }

    // Halfway through a life the speck is drawn where it has drifted, at the fade's full strength.
    const auto& p = next[0];
    const auto mid = (juce::uint32) p.birthMs + (juce::uint32) p.lifeMs / 2;
    const auto r = FaceView::particleBounds (p, mid);
    // The bounds are the speck's size rounded up plus 4, centred where it has drifted, half of dx
    // at mid-life.
    EXPECT_EQ (r.getWidth(), (int) std::ceil (p.size) + 4);
    EXPECT_NEAR (r.toFloat().getCentreX(), p.x + 0.5f * p.dx, 1.5f);
    // Mid-life alpha is the full 0.35; 1000 ms into the 2000 ms fade-in it is half, 0.175; before
    // birth it is 0 with empty bounds.
    EXPECT_FLOAT_EQ (FaceView::particleAlpha (p, mid), 0.35f);
    EXPECT_FLOAT_EQ (FaceView::particleAlpha (p, (juce::uint32) p.birthMs + 1000), 0.175f);
    EXPECT_EQ (FaceView::particleAlpha (p, (juce::uint32) p.birthMs - 1), 0.0f);
    EXPECT_TRUE (FaceView::particleBounds (p, (juce::uint32) p.birthMs - 1).isEmpty());
}

TEST_F (FaceViewTest, SpecksAreDrawnOverTheChildrenWhereTheyHaveDrifted)
{
    putOnScreen();
    presets.setCurrentMoment ("lumi", -1);
    face.applyCharacter (true);
    ASSERT_TRUE (face.isTimerRunning());

    // The first speck past its 2000 ms fade-in and well before its end (lives last at least 6000 ms).
    const auto speck = face.getParticles().front();
    // 2500 ms after birth is past the fade-in and before the earliest possible death at 6000 ms.
    nowMs = (juce::uint32) speck.birthMs + 2500;
    const auto where = FaceView::particleBounds (speck, nowMs);
    ASSERT_FALSE (where.isEmpty());
    ASSERT_GT (FaceView::particleAlpha (speck, nowMs), 0.3f);

    // The face has no ground of its own (the editor's panel lies behind it): a speck shows as coverage.
    const auto coverage = [&]
    {
        const auto shot = face.createComponentSnapshot (where, true, 1.0f);
        int sum = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                sum += shot.getPixelAt (x, y).getAlpha();
        return sum;
    };
    const int withSpeck = coverage();
    // quietFace clears the dust, so the second snapshot shows the same square without the speck.
    face.quietFace();
    const int without = coverage();
    EXPECT_GT (withSpeck, without + 100) << "the speck covers its square";
}

TEST_F (FaceViewTest, DustStopsWhileADoorWindowIsOpen)
{
    putOnScreen();
    presets.setCurrentMoment ("lumi", -1);
    face.applyCharacter (true);
    ASSERT_TRUE (face.isTimerRunning());

    // Opening a door stops the dust timer and drops every speck.
    face.openDoor (1);
    EXPECT_FALSE (face.isTimerRunning());
    EXPECT_TRUE (face.getParticles().empty());

    face.closeDoor();
    EXPECT_TRUE (face.isTimerRunning()) << "back as soon as the door closes";

    // A face that is not on screen lets its dust go at the next tick.
    face.setVisible (false);
    EXPECT_FALSE (face.isTimerRunning());
}

//==============================================================================
// Layout

TEST_F (FaceViewTest, LaysOutAtTheDesignSizeWithAndWithoutTheKeyboard)
{
    chooseMoment ("sade");
    // At the design size knobs sit 88 pixels apart, the last 87, all at y 147, with the noise knob
    // 124 tall and the rest 106.
    EXPECT_EQ (face.getCharacterLabelArea().getY(), 111);
    const int knobXs[] = { 681, 769, 857, 945, 1032 };
    juce::Component* knobs[] = { &face.getToneKnob(), &face.getDynamicsKnob(), &face.getNoiseKnob(),
                                 &face.getSpaceKnob(), &face.getTuneKnob() };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (knobs[i]->getX(), knobXs[i]) << i;
        EXPECT_EQ (knobs[i]->getY(), 147) << i;
    }
    EXPECT_EQ (face.getNoiseKnob().getHeight(), 124);
    EXPECT_EQ (face.getToneKnob().getHeight(), 106);

    // The four face sliders form a 2 by 2 grid under the knobs.
    const juce::Rectangle<int> sliders[] = { { 681, 315, 203, 36 }, { 900, 315, 202, 36 }, { 681, 367, 203, 36 },
                                             { 900, 367, 202, 36 } };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (face.getFaceSlider (i)->getBounds(), sliders[i]) << i;

    struct Case
    {
        int height;
        juce::Rectangle<int> doors, readout;
    };
    // The door row sits 44 pixels above the bottom (585 gives 541, 650 gives 606), the readout 32
    // above it, and the mic blend is 143 shorter than the face (442 at 585).
    for (const auto& c : { Case { 585, { 681, 541, 421, 28 }, { 32, 553, 592, 16 } },
                           Case { 650, { 681, 606, 421, 28 }, { 32, 618, 592, 16 } } })
    {
        face.setSize (faceWidth, c.height);
        EXPECT_EQ (face.getDoors().getBounds(), c.doors) << c.height;
        EXPECT_EQ (face.getReadout().getBounds(), c.readout) << c.height;
        EXPECT_EQ (face.getMicBlend().getBounds(), juce::Rectangle<int> (32, 111, 626, c.height - 143)) << c.height;
        EXPECT_EQ (face.getWorkbenchWindow().getBounds(), face.getLocalBounds());
        const auto faders = face.getMicFaders().getBounds();
        EXPECT_EQ (faders.getHeight(), 88);
        EXPECT_GE (faders.getY(), face.getMicBlend().getY() + 236) << "under the piano";
    }

    // A face squeezed to nothing keeps its last background and does not fail.
    face.setSize (0, 0);
    face.setSize (40, 30);
    EXPECT_EQ (face.getDoors().getHeight(), 0);
}

//==============================================================================
// The drawer among the overlays

namespace
{
    /** Runs the drawer's slide to its end on the face's clock. */
    void finishSlide (juce::uint32& nowMs, SigilDrawer& drawer)
    {
        // 400 ms on the face's clock is enough for one callback to end the slide.
        nowMs += 400;
        drawer.timerCallback();
    }
}

TEST_F (FaceViewTest, TheMomentNameTogglesTheDrawer)
{
    auto& drawer = face.getDrawer();
    ASSERT_TRUE (face.getTopStrip().momentStrip.onNameClicked != nullptr);
    face.getTopStrip().momentStrip.onNameClicked();
    EXPECT_TRUE (drawer.isVisible());
    // A drawer opened with nothing else on screen does not keep a backdrop.
    EXPECT_FALSE (drawer.keepBackdrop);
    EXPECT_TRUE (face.anyOverlayOpen());
    finishSlide (nowMs, drawer);

    face.getTopStrip().momentStrip.onNameClicked();
    EXPECT_TRUE (drawer.isClosing());
    // Overlays stop counting as open the moment the drawer starts closing, so false is reported
    // before the slide ends.
    EXPECT_FALSE (face.anyOverlayOpen()) << "a closing drawer no longer counts";
    finishSlide (nowMs, drawer);
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false }));

    // The drawer's own close request (Escape, its close button) and closeAll go the same way.
    face.toggleDrawer();
    finishSlide (nowMs, drawer);
    ASSERT_TRUE (drawer.onCloseRequested != nullptr);
    drawer.onCloseRequested();
    EXPECT_TRUE (drawer.isClosing());
    finishSlide (nowMs, drawer);
    face.toggleDrawer();
    finishSlide (nowMs, drawer);
    face.closeAll();
    EXPECT_TRUE (drawer.isClosing());
    // Three full open and close cycles, by the name, by the drawer's own request and by closeAll,
    // give three alternating pairs of reports.
    EXPECT_EQ (overlayReports, (std::vector<bool> { true, false, true, false, true, false }));
}

TEST_F (FaceViewTest, TheMomentNameWhileAWindowIsOpenClosesItThenOpensTheDrawer)
{
    auto& drawer = face.getDrawer();
    auto& response = face.getResponseWindow();
    face.openDoor (1);
    finishAnimation (response);

    // Toggling the drawer with a window open closes the window with handOver set and makes the
    // drawer pending; the door selection clears at once.
    face.toggleDrawer();
    EXPECT_TRUE (face.isDrawerPending());
    EXPECT_TRUE (response.isClosing());
    EXPECT_TRUE (response.handOver) << "the window keeps the backdrop dark for the drawer";
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_EQ (face.getDoors().getSelectedDoor(), -1);
    EXPECT_TRUE (face.anyOverlayOpen());

    // Once the window has closed the drawer slides in keeping the backdrop, and only the first
    // open was ever reported.
    finishAnimation (response);
    EXPECT_FALSE (response.isVisible());
    EXPECT_TRUE (drawer.isVisible());
    EXPECT_TRUE (drawer.keepBackdrop);
    EXPECT_FALSE (face.isDrawerPending());
    EXPECT_EQ (overlayReports, (std::vector<bool> { true }));
}

TEST_F (FaceViewTest, ADoorWhileTheDrawerIsOpenClosesItThenOpensTheWindow)
{
    auto& drawer = face.getDrawer();
    auto& finish = face.getFinishWindow();
    face.toggleDrawer();
    finishSlide (nowMs, drawer);

    // A door while the drawer is open closes the drawer keeping the backdrop and makes the door
    // pending; its window opens only when the slide ends, already handed over and fully dimmed.
    face.openDoor (2);
    EXPECT_TRUE (drawer.isClosing());
    EXPECT_TRUE (drawer.keepBackdrop);
    EXPECT_EQ (face.getPendingDoor(), 2);
    EXPECT_FALSE (finish.isVisible());
    EXPECT_TRUE (face.anyOverlayOpen());

    finishSlide (nowMs, drawer);
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_TRUE (finish.isVisible());
    EXPECT_TRUE (finish.handOver);
    EXPECT_EQ (finish.getDim(), 1.0f);
    EXPECT_EQ (overlayReports, (std::vector<bool> { true }));

    // And a second door before the drawer has gone: the last one clicked opens.
    face.closeDoor();
    finishAnimation (finish);
    face.toggleDrawer();
    finishSlide (nowMs, drawer);
    // Two doors before the drawer has gone: only the last, door 1, opens.
    face.openDoor (0);
    face.openDoor (1);
    finishSlide (nowMs, drawer);
    EXPECT_FALSE (face.getWorkbenchWindow().isVisible());
    EXPECT_TRUE (face.getResponseWindow().isVisible());
}

TEST_F (FaceViewTest, APlayersClickOnADoorUnderTheOpenDrawerClosesItThenOpensTheWindow)
{
    // The drawer covers the face, door row included: the press lands on the drawer, as the player's does.
    putOnScreen();
    auto* peer = face.getPeer();
    ASSERT_NE (peer, nullptr);
    auto& drawer = face.getDrawer();
    auto& doors = face.getDoors();
    juce::int64 eventTime = juce::Time::currentTimeMillis();
    const auto clickAt = [&] (juce::Point<int> p)
    {
        const auto position = p.toFloat();
        juce::Desktop::setMousePosition (face.localPointToGlobal (p));
        // Each click is a move, a press and a release through the peer, 20 ms apart; the global
        // modifiers are set to match so JUCE sees the button state, and are reset after the test.
        for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::ModifierKeys() })
        {
            eventTime += 20;
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                    juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
        }
    };
    // Centre of a door's click area, converted into face coordinates.
    const auto doorCentre = [&] (int door) { return face.getLocalPoint (&doors, doors.getHitArea (door).getCentre()); };

    for (const int door : { 2, 0 })
    {
        SCOPED_TRACE (door);
        face.toggleDrawer();
        finishSlide (nowMs, drawer);
        ASSERT_TRUE (drawer.isVisible());
        // The drawer must be what lies under the door's centre, so the press lands on the drawer
        // and not on the door row.
        ASSERT_EQ (face.getComponentAt (doorCentre (door)) == &doors, false) << "the drawer lies over the doors";

        clickAt (doorCentre (door));
        EXPECT_TRUE (drawer.isClosing());
        EXPECT_EQ (face.getPendingDoor(), door);
        EXPECT_TRUE (face.anyOverlayOpen());
        finishSlide (nowMs, drawer);
        EXPECT_FALSE (drawer.isVisible());
        EXPECT_TRUE (face.windowForDoor (door)->isVisible());
        EXPECT_EQ (doors.getSelectedDoor(), door);

        face.closeDoor();
        // Each door's window is closed and run to its end so the next pass starts with nothing
        // open.
        finishAnimation (*face.windowForDoor (door));
    }

    // A press beside the tiles and away from the doors still only closes the drawer.
    face.toggleDrawer();
    finishSlide (nowMs, drawer);
    // 40 pixels above the first door, away from the door row: the press closes the drawer and
    // opens nothing.
    clickAt ({ doorCentre (0).x, doorCentre (0).y - 40 });
    EXPECT_TRUE (drawer.isClosing());
    EXPECT_EQ (face.getPendingDoor(), -1);
    finishSlide (nowMs, drawer);
    for (int d = 0; d < DoorButtons::numDoors; ++d)
        EXPECT_FALSE (face.windowForDoor (d)->isVisible()) << d;
    EXPECT_FALSE (face.anyOverlayOpen());
    juce::ModifierKeys::currentModifiers = {};
}

TEST_F (FaceViewTest, ChoosingAMomentInTheDrawerClosesItAndRefreshesTheStrip)
{
    auto& drawer = face.getDrawer();
    face.toggleDrawer();
    finishSlide (nowMs, drawer);

    ASSERT_TRUE (presets.loadMoment ("lumi"));
    ASSERT_TRUE (drawer.onMomentChosen != nullptr);
    // A moment is loaded and then the drawer's choice callback is called: the drawer closes, the
    // strip shows the name, the face takes the character and the readout names the moment.
    drawer.onMomentChosen();
    EXPECT_TRUE (drawer.isClosing());
    EXPECT_EQ (face.getTopStrip().momentStrip.getNameText(), "lumi");
    EXPECT_STREQ (face.getCharacter().title, "winter") << "the strip's refresh reaches the face";
    EXPECT_EQ (face.getReadout().name, "lumi");
}

TEST_F (FaceViewTest, DustStopsWhileTheDrawerIsOpen)
{
    putOnScreen();
    presets.setCurrentMoment ("sade", -1);
    face.applyCharacter (true);
    ASSERT_TRUE (face.isTimerRunning());

    // Opening the drawer stops the dust and drops every speck; the dust returns only after the
    // drawer has finished sliding away.
    face.toggleDrawer();
    EXPECT_FALSE (face.isTimerRunning());
    EXPECT_TRUE (face.getParticles().empty());
    finishSlide (nowMs, face.getDrawer());

    face.toggleDrawer();
    finishSlide (nowMs, face.getDrawer());
    EXPECT_TRUE (face.isTimerRunning()) << "back once the drawer has gone";
}
