#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** Hammer, key and pedal noises of a library's "mechanical" folder. */
struct MechanicalNoiseBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Plays the mechanism's noises. Entry points run on the audio thread. */
struct MechanicalNoisePlayer
{
    enum Type { hammer = 0, keyDown = 1, keyUp = 2 };

    /** Host's preparing thread, no block running: the host rate; every voice stops. */
    void prepare (double newSampleRate) noexcept { juce::ignoreUnused (newSampleRate); }
    void trigger (int type, int note, float velocity, float gain) noexcept { juce::ignoreUnused (type, note, velocity, gain); }
    void triggerPedal (bool pressed, float gain) noexcept { juce::ignoreUnused (pressed, gain); }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<MechanicalNoiseBank> bank;
    int eventOffset = 0; // samples into the block at which what is started now begins
};

/** Loader thread: the bank of a "mechanical" folder, or null when it holds no usable recordings. */
MechanicalNoiseBank* scanMechanicalFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
