// The on-screen keyboard on a real processor's keyboard state, laid out as the editor lays it out (1102 x 65, 88
// keys from MIDI 21 to 108, 52 white keys): its range, a click playing into the state, the release glow on an
// explicit clock, the C mark, and hover tints on rendered pixels.
#include "ui/editor/KelvoKeyboardComponent.h"
#include "processor/KelvoProcessor.h"
#include "ui/PaintFixture.h"
#include <gtest/gtest.h>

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
