// The on-screen keyboard on a real processor's keyboard state, laid out as the editor lays it out (1102 x 65, 88
// keys from MIDI 21 to 108, 52 white keys): its range, a click playing into the state, the release glow on an
// explicit clock, the C mark, and hover tints on rendered pixels; a tap through the window's peer heard through the
// processor on the real test library, and a computer key held through a real X server.
#include "ui/editor/KelvoKeyboardComponent.h"
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include "ui/PaintFixture.h"
#include "ui/PeerEvents.h"
#include <gtest/gtest.h>

// The binary compiles its test files as one: this file's own names stay its own.
namespace kelvo_keyboard_component_tests
{
namespace
{
    using paintfixture::rgbDistance;

    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the keyboard can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    }

    constexpr int keyboardWidth = 1102, keyboardHeight = 65;
    constexpr int lowestKey = 21, highestKey = 108;

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now,
                                 1, false);
    }

    class KeyboardTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            keyboard.showPianoRange();
            keyboard.setSize (keyboardWidth, keyboardHeight);
            keyboard.fitKeysToWidth();
            keyboard.clock = [this] { return nowMs; };
        }

        void TearDown() override
        {
            if (keyboard.isOnDesktop())
                keyboard.removeFromDesktop();
        }

        /** JUCE finds the key under the mouse only on a component that is really showing. */
        bool showOnDesktop()
        {
            if (! standaloneForX11)
                return false;
            keyboard.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            keyboard.setVisible (true);
            return pumpUntil ([&] { return keyboard.isShowing(); }, 2000);
        }

        juce::Image render() { return keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f); }

        /** The colour in the middle of a key's lower part (below the black keys for a white key). */
        juce::Colour keyColour (const juce::Image& image, int note)
        {
            const auto r = keyboard.getRectangleForKey (note);
            const bool black = juce::MidiMessage::isMidiNoteBlack (note);
            const float y = black ? r.getY() + r.getHeight() * 0.5f : r.getBottom() - 14.0f;
            return image.getPixelAt ((int) r.getCentreX(), (int) y);
        }

        KelvoProcessor processor;
        KelvoKeyboardComponent keyboard { processor.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };
        juce::uint32 nowMs = 50000;
    };

    TEST_F (KeyboardTest, EightyEightKeysFillTheBandAndAClickPlaysIntoTheProcessorsState)
    {
        EXPECT_EQ (keyboard.getComponentID(), "keyboard");
        EXPECT_EQ (keyboard.getRangeStart(), lowestKey);
        EXPECT_EQ (keyboard.getRangeEnd(), highestKey);
        EXPECT_NEAR (keyboard.getRectangleForKey (lowestKey).getX(), 0.0f, 0.01f);
        EXPECT_NEAR (keyboard.getRectangleForKey (highestKey).getRight(), (float) keyboardWidth, 0.5f);
        ASSERT_TRUE (showOnDesktop());

        const auto middleC = keyboard.getRectangleForKey (60);
        const juce::Point<float> onKey { middleC.getCentreX(), middleC.getBottom() - 5.0f };
        keyboard.mouseDown (mouseAt (keyboard, onKey, juce::ModifierKeys::leftButtonModifier));
        EXPECT_TRUE (processor.keyboardState.isNoteOnForChannels (0xffff, 60));
        for (int n = 0; n < 128; ++n)
            if (n != 60)
            {
                ASSERT_FALSE (processor.keyboardState.isNoteOnForChannels (0xffff, n)) << n;
            }
        keyboard.mouseUp (mouseAt (keyboard, onKey));
        EXPECT_FALSE (processor.keyboardState.isNoteOnForChannels (0xffff, 60));

        // A black key takes the click over the white key it overlaps.
        const auto cSharp = keyboard.getRectangleForKey (61);
        const juce::Point<float> onBlack { cSharp.getCentreX(), cSharp.getY() + 5.0f };
        keyboard.mouseDown (mouseAt (keyboard, onBlack, juce::ModifierKeys::leftButtonModifier));
        EXPECT_TRUE (processor.keyboardState.isNoteOnForChannels (0xffff, 61));
        EXPECT_FALSE (processor.keyboardState.isNoteOnForChannels (0xffff, 60));
        keyboard.mouseUp (mouseAt (keyboard, onBlack));
        EXPECT_FALSE (processor.keyboardState.isNoteOnForChannels (0xffff, 61));
    }

    TEST_F (KeyboardTest, ReleasedKeysFadeLinearlyOver800msAndTheTimerStops)
    {
        const juce::Colour paper (0xffdbbf9d), whiteGlow (0xffaf7f50);
        processor.keyboardState.noteOn (1, 64, 1.0f);
        processor.keyboardState.noteOn (1, 66, 1.0f); // f#: a black key
        auto image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 64), whiteGlow), 2);
        nowMs += 5000; // held a long time: still full glow, nothing fading
        image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 64), whiteGlow), 2);
        EXPECT_FALSE (keyboard.isFading());

        processor.keyboardState.noteOff (1, 64, 0.0f);
        processor.keyboardState.noteOff (1, 66, 0.0f);
        image = render(); // the repaint that notices the release
        EXPECT_FLOAT_EQ (keyboard.glowOf (64), 1.0f);
        EXPECT_TRUE (keyboard.isFading());

        nowMs += 400;
        keyboard.advanceGlow();
        EXPECT_NEAR (keyboard.glowOf (64), 0.5f, 1.0e-6f);
        EXPECT_NEAR (keyboard.glowOf (66), 0.5f, 1.0e-6f);
        image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 64), paper.interpolatedWith (whiteGlow, 0.5f)), 2);
        EXPECT_LE (rgbDistance (keyColour (image, 66),
                                juce::Colour (0xff110f0d).interpolatedWith (juce::Colour (0xff785537), 0.5f)), 2);

        // Pressed again mid-fade: back to full glow at once, and it fades from a fresh release.
        processor.keyboardState.noteOn (1, 64, 1.0f);
        render();
        processor.keyboardState.noteOff (1, 64, 0.0f);
        render();
        EXPECT_FLOAT_EQ (keyboard.glowOf (64), 1.0f);

        nowMs += 400;
        keyboard.advanceGlow();
        EXPECT_EQ (keyboard.glowOf (66), 0.0f);
        EXPECT_NEAR (keyboard.glowOf (64), 0.5f, 1.0e-6f);
        EXPECT_TRUE (keyboard.isFading());
        nowMs += 400;
        keyboard.advanceGlow();
        EXPECT_EQ (keyboard.glowOf (64), 0.0f);
        EXPECT_FALSE (keyboard.isFading());
        image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 64), paper), 2);
    }

    TEST_F (KeyboardTest, CMarkHidesWhileTheKeyIsDown)
    {
        auto markAlpha = [&]
        {
            const auto image = render();
            const auto r = keyboard.getRectangleForKey (60);
            // Darkness of the mark against the key around it.
            const auto mark = image.getPixelAt ((int) r.getCentreX(), (int) (r.getBottom() - 7.0f));
            const auto beside = image.getPixelAt ((int) r.getCentreX(), (int) (r.getBottom() - 14.0f));
            return rgbDistance (mark, beside);
        };
        EXPECT_GT (markAlpha(), 20);
        processor.keyboardState.noteOn (1, 60, 1.0f);
        EXPECT_LE (markAlpha(), 2);
        processor.keyboardState.noteOff (1, 60, 0.0f);
        render();
        nowMs += 1000;
        keyboard.advanceGlow();
        EXPECT_GT (markAlpha(), 20);
        // Only C keys carry it.
        const auto image = render();
        const auto d = keyboard.getRectangleForKey (62);
        EXPECT_LE (rgbDistance (image.getPixelAt ((int) d.getCentreX(), (int) (d.getBottom() - 7.0f)),
                                image.getPixelAt ((int) d.getCentreX(), (int) (d.getBottom() - 14.0f))), 2);
    }

    TEST_F (KeyboardTest, HoverTintsIdleKeysButNotGlowingOnes)
    {
        const juce::Colour paper (0xffdbbf9d), ebony (0xff110f0d);
        auto hoverOver = [&] (int note)
        {
            const auto r = keyboard.getRectangleForKey (note);
            const bool black = juce::MidiMessage::isMidiNoteBlack (note);
            keyboard.mouseMove (mouseAt (keyboard, { r.getCentreX(), black ? r.getY() + 5.0f : r.getBottom() - 5.0f }));
        };

        ASSERT_TRUE (showOnDesktop());
        hoverOver (62);
        auto image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 62), paper.overlaidWith (juce::Colour (0x21c99e63))), 2);
        EXPECT_LE (rgbDistance (keyColour (image, 64), paper), 2);

        hoverOver (63);
        image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 63), ebony.overlaidWith (juce::Colour (0x47c99e63))), 2);
        EXPECT_LE (rgbDistance (keyColour (image, 62), paper), 2);

        processor.keyboardState.noteOn (1, 63, 1.0f);
        image = render();
        EXPECT_LE (rgbDistance (keyColour (image, 63), juce::Colour (0xff785537)), 2);
        processor.keyboardState.noteOff (1, 63, 0.0f);
    }
}

namespace
{
    /** A tap as a touchpad or a touch screen delivers it: the pointer moves to a point of the window (in its own
        coordinates), and the press and the release arrive together, with one event time. */
    void tap (juce::Component& window, juce::Point<float> at)
    {
        const auto source = juce::MouseInputSource::InputSourceType::mouse;
        const auto pressure = juce::MouseInputSource::defaultPressure;
        const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
        const auto time = juce::Time::currentTimeMillis();
        auto* peer = window.getPeer();

        juce::Desktop::setMousePosition (window.localPointToGlobal (at).roundToInt());
        peer->handleMouseEvent (source, at, {}, pressure, 0.0f, time - 100);
        juce::ModifierKeys::currentModifiers = pressed;
        peer->handleMouseEvent (source, at, pressed, pressure, 0.0f, time);
        juce::ModifierKeys::currentModifiers = {};
        peer->handleMouseEvent (source, at, {}, pressure, 0.0f, time);
    }

    /** Blocks of silence-in through a prepared processor, their output appended to out. */
    void renderBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& out, double seconds, int blockSize)
    {
        const int total = (int) (seconds * processor.getSampleRate());
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer none;
        for (int done = 0; done < total; done += blockSize)
        {
            processor.processBlock (block, none);
            const int at = out.getNumSamples();
            out.setSize (2, at + blockSize, true, false, true);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, at, block, c, 0, blockSize);
        }
    }
}

TEST (KeyboardTap, APressAndReleaseThatArriveTogetherStrikeTheKeyAndLightIt)
{
    using kelvo::test::peakDb;
    using kelvo::test::rmsDb;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int key = 64;  // E4
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    auto processor = kelvo::test::makeProcessorWithLibrary (library, rate, block);
    KelvoKeyboardComponent keyboard (processor->keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard.showPianoRange();
    keyboard.setSize (keyboardWidth, keyboardHeight);
    keyboard.fitKeysToWidth();
    juce::uint32 nowMs = 50000;
    keyboard.clock = [&nowMs] { return nowMs; };
    ASSERT_TRUE (peerevents::putOnDesktop (keyboard));
    ASSERT_TRUE (pumpUntil ([&] { return keyboard.isShowing(); }, 2000));

    const auto r = keyboard.getRectangleForKey (key);
    tap (keyboard, { r.getCentreX(), r.getBottom() - 5.0f });

    // The next block hears the key-down and then its key-up: at one sample, or a little apart when the state's
    // millisecond clock moved on between the two on a busy machine.
    juce::AudioBuffer<float> played (2, block);
    juce::MidiBuffer midi;
    processor->processBlock (played, midi);
    std::vector<std::pair<juce::MidiMessage, int>> heard;
    for (const auto metadata : midi)
        heard.emplace_back (metadata.getMessage(), metadata.samplePosition);
    ASSERT_EQ (heard.size(), 2u);
    EXPECT_TRUE (heard[0].first.isNoteOn() && heard[0].first.getNoteNumber() == key);
    EXPECT_TRUE (heard[1].first.isNoteOff() && heard[1].first.getNoteNumber() == key);
    EXPECT_LE (heard[0].second, heard[1].second);
    const auto velocity = heard[0].first.getVelocity();
    renderBlocks (*processor, played, 1.2, block);

    // The same key held down, struck with the tap's velocity, for comparison.
    auto reference = kelvo::test::makeProcessorWithLibrary (library, rate, block);
    juce::AudioBuffer<float> held (2, 0);
    reference->keyboardState.noteOn (1, key, (float) velocity / 127.0f);
    renderBlocks (*reference, held, 1.2 + (double) block / rate, block);

    const int strike = (int) (0.3 * rate), at = (int) (1.0 * rate), span = (int) (0.1 * rate);
    const double heldPeak = peakDb (held, 0, strike);
    EXPECT_GT (peakDb (played, 0, strike), heldPeak - 3.0) << "the tap strikes the key as a held press does";
    EXPECT_LT (rmsDb (played, 0, at, span), rmsDb (held, 0, at, span) - 40.0) << "and its damper falls at once";

    // The key lights, though it was never down when JUCE looked, and fades as any released key.
    EXPECT_TRUE (pumpUntil ([&] { return keyboard.glowOf (key) >= 1.0f; }, 2000)) << keyboard.glowOf (key);
    EXPECT_TRUE (keyboard.isFading());
    const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f);
    EXPECT_LE (rgbDistance (image.getPixelAt ((int) r.getCentreX(), (int) (r.getBottom() - 14.0f)),
                            juce::Colour (0xffaf7f50)), 2);
    nowMs += 400;
    keyboard.advanceGlow();
    EXPECT_NEAR (keyboard.glowOf (key), 0.5f, 1.0e-6f);

    peerevents::takeOffDesktop (keyboard);
}

TEST (HeldComputerKey, PlaysOneNoteUntilItIsLetGo)
{
    // On an X server of its own, with its auto-repeat on (the server's default): no other test's window can take the
    // focus while the key is held. The server repeats the key every 40 ms after 660 ms; the probe's relay lets each
    // repeat's release reach the keyboard before its press, as a busy machine may. Held once, and held again after
    // JUCE made its window system anew with a new connection to the server (a host closed every editor and opened
    // one again), which often comes at the old connection's address.
    constexpr int holdMs = 3000;
    struct Case { const char* what; juce::StringArray arguments; int holds; };
    const Case cases[] {
        { "held once", {}, 1 },
        { "held again on JUCE's new connection", { "reopen" }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 640x480x24 -noreset", KELVO_HELD_KEY_PROBE,
                                    juce::String (holdMs) };
        command.addArray (c.arguments);
        juce::ChildProcess probe;
        ASSERT_TRUE (probe.start (command));
        const bool finished = probe.waitForProcessToFinish (120000);
        if (! finished)
            probe.kill();
        ASSERT_TRUE (finished) << "the probe did not finish";
        const auto output = probe.readAllProcessOutput();
        ASSERT_EQ (probe.getExitCode(), 0u) << output;

        const auto line = juce::StringArray::fromLines (output).joinIntoString (" ").fromFirstOccurrenceOf ("presses ", false, false);
        auto words = juce::StringArray::fromTokens (line, false);
        words.removeEmptyStrings();
        ASSERT_GE (words.size(), 5) << output;
        EXPECT_GE (words[0].getIntValue(), 20 * c.holds) << "the server repeated the held key: " << output;
        EXPECT_EQ (words[2].getIntValue(), c.holds) << "note-ons: " << output;
        EXPECT_EQ (words[4].getIntValue(), c.holds) << "note-offs: " << output;
    }
}
} // namespace kelvo_keyboard_component_tests
