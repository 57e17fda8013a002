#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** One decoded loop: one or two channels at the file's own rate. */
struct LayerLoop
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
};

/** Plays one decoded loop endlessly (atmosphere bed, vinyl, tape and room noise). A loader thread publishes
    loops through the hand-over slot; the audio thread adopts them after fading the audible loop out. */
class LoopPlayer
{
public:
    LoopPlayer() = default;

    /** Loader thread, or the message thread while no loader of this player runs. Null clears the player. */
    void setLoop (LayerLoop* loopToOwn) { slot.publish (loopToOwn); }

    /** Message thread, from prepareToPlay. */
    void prepare (double newSampleRate, juce::Random& random);

    /** Audio thread: adds the loop into channels 0 and 1 (only 0 for a one-channel buffer), ramping linearly from
        the last block's gain to targetGain. A published loop or a clear request is taken at the first block in
        which nothing is audible; an audible loop is first faded to silence over one whole block. Never
        allocates or locks; frees an old loop only when all four retired entries of the slot are still taken. */
    void renderBlock (juce::AudioBuffer<float>& buffer, float targetGain, juce::Random& random) noexcept;

    /** Audio thread: a loop is playing or waiting to be adopted. */
    bool hasLoop() const noexcept { return slot.hasCurrentOrPending(); }

    double getSampleRate() const noexcept { return sampleRate; }

    HandOverSlot<LayerLoop> slot;

private:
    double sampleRate = 44100.0;
    double headA = 0.0, headB = 0.5;
    bool headsAreFractions = true;
    float gain = 0.0f;
    bool fading = false;

    JUCE_DECLARE_NON_COPYABLE (LoopPlayer)
};
