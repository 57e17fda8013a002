#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

/** Binds MIDI controllers to parameters. The audio thread hands controller values over without locks; a
    33 ms timer on the message thread applies them as host-notified parameter changes.

    Threads: handleController runs on the audio thread; the timer, armLearn, cancelLearn and the queries on
    the message thread; saveMappings and restoreMappings on the host's state thread. Every field shared
    between them is an atomic; nothing here locks or allocates on the audio thread. */
class MidiLearnManager : private juce::Timer
{
public:
    /** Applying pending controller values this often keeps a knob's response under two display frames. */
    static constexpr int timerIntervalMs = 33;
    /** Controller numbers 0..127 of a 7-bit MIDI controller message. */
    static constexpr int numControllers = 128;

    /** Message thread. No controller bound, learning idle; starts the timer. */
    explicit MidiLearnManager (juce::AudioProcessorValueTreeState* parameters);
    /** Message thread. Stops the timer. */
    ~MidiLearnManager() override;

    /** Audio thread: one controller message of the block (any channel). Binds the controller when learning
        is armed, then records the value for the next timer tick when the controller is bound. */
    void handleController (int controllerNumber, int controllerValue) noexcept;

    /** Message thread: the next controller message binds to this parameter. Unknown ids change nothing. */
    void armLearn (const juce::String& parameterId);
    /** Message thread: disarms learning; bindings stay. */
    void cancelLearn() noexcept;
    bool isLearning() const noexcept { return learning.load(); }
    /** Message thread: the armed parameter's id while learning, otherwise empty. */
    juce::String getLearnTargetId() const;

    /** The lowest controller bound to the parameter with this id, or -1. */
    int getCcForParameter (const juce::String& parameterId) const;
    /** The parameter bound to a controller, or null (also for numbers outside 0..127). */
    juce::RangedAudioParameter* getParameterForCc (int controllerNumber) const noexcept;
    /** Unbinds one controller; numbers outside 0..127 are ignored. */
    void clearMapping (int controllerNumber) noexcept;
    void clearAllMappings() noexcept;

    /** The "MidiLearnMappings" tree: one "Map" ("cc", "param") per bound controller, ascending. */
    juce::ValueTree saveMappings() const;
    /** Replaces every binding from such a tree; an invalid or foreign tree leaves none. */
    void restoreMappings (const juce::ValueTree& tree);

    /** Message thread: applies the controller values the audio thread has handed over since the last call, as
        host-notified parameter changes. The 33 ms timer calls it; one call is one tick. */
    void applyPendingValues();

private:
    void timerCallback() override;

    static bool isController (int number) noexcept { return (unsigned int) number < (unsigned int) numControllers; }

    juce::AudioProcessorValueTreeState& parameterState;
    std::array<std::atomic<juce::RangedAudioParameter*>, numControllers> ccMap;
    std::atomic<bool> learning { false };
    std::atomic<juce::RangedAudioParameter*> learnTarget { nullptr };
    /** Written and read on the message thread only; published before learnTarget and learning. */
    juce::String learnTargetId;
    /** Latest value 0..127 per controller since the last tick, -1 when none. */
    std::array<std::atomic<int>, numControllers> pendingValues;

    JUCE_DECLARE_NON_COPYABLE (MidiLearnManager)
};
