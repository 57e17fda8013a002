#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Binds MIDI controllers to parameters. The audio thread hands controller values over without locks; a
    33 ms timer on the message thread applies them as host-notified parameter changes. */
class MidiLearnManager : private juce::Timer
{
public:
    /** Applying pending controller values this often keeps a knob's response under two display frames. */
    static constexpr int timerIntervalMs = 33;

    /** Message thread. Starts the timer. */
    explicit MidiLearnManager (juce::AudioProcessorValueTreeState* parameters);
    /** Message thread. Stops the timer. */
    ~MidiLearnManager() override;

    /** Audio thread: one controller message of the block (any channel). */
    void handleController (int controllerNumber, int controllerValue) noexcept;

private:
    void timerCallback() override;

    juce::AudioProcessorValueTreeState* parameters;

    JUCE_DECLARE_NON_COPYABLE (MidiLearnManager)
};
