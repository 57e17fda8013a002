#pragma once

#include "processor/KelvoProcessor.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace kelvo::test
{
    /** Lets the message thread run for a while, so that timers and async updates fire. */
    void pumpMessages (int milliseconds);

    /** Names of the threads of this process that are alive now (from /proc). */
    juce::StringArray liveThreadNames();
    /** How many live threads of this process carry the given name. */
    int countThreadsNamed (const juce::String& name);
    /** A new thread names itself once it runs: polls until the count is reached (at most 2 s) and returns
        the count seen last. */
    int awaitThreadCount (const juce::String& name, int expected);

    /** Renders blocks through a processor as a host would: prepare, process, release. */
    struct RenderedBlock
    {
        juce::AudioBuffer<float> audio;
        float peak = 0.0f;
        bool allFinite = true;
    };

    RenderedBlock processOneBlock (juce::AudioProcessor& processor, juce::MidiBuffer& midi, int numChannels, int numSamples);
}
