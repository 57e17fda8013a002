#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <array>
#include <atomic>
#include <functional>

/** The playable keyboard in the editor's bottom band: JUCE's keyboard on the processor's keyboard state, with
    paper-coloured white keys, near-black black keys, a faint mark on every C, a thin line along the top, and an
    amber glow on pressed keys that fades out over glowFadeMs after release. Clicks play notes into the state as
    any juce::MidiKeyboardComponent does. Message thread only (the state may change on the audio thread; the
    keyboard reads it only while painting, and learns of a strike through an atomic flag). */
class KelvoKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    /** How long a released key takes to lose its glow. */
    static constexpr juce::uint32 glowFadeMs = 800;
    /** Period of the fade's timer (the editor's own rate). */
    static constexpr int decayTimerMs = 41;

    /** The 88 keys of the piano, A0 to C8, of which 52 are white. */
    static constexpr int lowestKey = 21, highestKey = 108, whiteKeyCount = 52;

    KelvoKeyboardComponent (juce::MidiKeyboardState& stateToPlay, Orientation keyboardOrientation);

    /** Message thread: the piano's 88 keys, scroll buttons off, A0 at the left. */
    void showPianoRange();
    /** Message thread: key width that lets the white keys fill the current width exactly. */
    void fitKeysToWidth();
    ~KelvoKeyboardComponent() override;

    void paint (juce::Graphics& g) override;
    void drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

    /** Message thread, from the note painters: the glow a key is drawn with, noting presses and releases. */
    float glowForKey (int note, bool isDown);

    /** Message thread: one step of the fade, as the decay timer runs it. */
    void advanceGlow();

    /** Message thread (JUCE's 20 Hz check of the state): also lights a key struck since the last check that is
        up again already, a tap whose press and release came together, so that it glows and fades as any release. */
    void timerCallback() override;
    /** Message thread: a held computer key reaches the keyboard as one press until it is let go. */
    void focusGained (FocusChangeType) override;
    /** The glow a note has now (0 outside 0..127). */
    float glowOf (int note) const { return note >= 0 && note < 128 ? glow[(size_t) note] : 0.0f; }
    bool isFading() const { return decayTimer.isTimerRunning(); }

    /** The millisecond clock of the fade; tests replace it. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

private:
    /** Notes struck in the keyboard state, from whichever thread strikes them (the audio thread for a host's MIDI). */
    class StrikeListener : public juce::MidiKeyboardState::Listener
    {
    public:
        void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override;
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}

        std::array<std::atomic<bool>, 128> struck {};
        std::atomic<bool> anyStruck { false };
    };

    /** Message thread: asks the window system to report a held key's repeats as presses alone, without the
        release before each one, which JUCE cannot always tell from a real release (every key then struck its note
        again at each repeat). At every focus gain, on the connection JUCE has then; nothing where there is no such
        system. */
    static void reportKeyRepeatsAsPresses();

    class DecayTimer : public juce::Timer
    {
    public:
        explicit DecayTimer (KelvoKeyboardComponent& k) : keyboard (k) {}
        void timerCallback() override { keyboard.advanceGlow(); }

    private:
        KelvoKeyboardComponent& keyboard;
    };

    juce::MidiKeyboardState& keyboardState;
    StrikeListener strikes;
    DecayTimer decayTimer { *this };
    std::array<float, 128> glow {};
    std::array<juce::uint32, 128> releaseMs {};
    std::array<bool, 128> drawnDown {};      // the key was drawn down at its last paint (or is taken as such)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoKeyboardComponent)
};
