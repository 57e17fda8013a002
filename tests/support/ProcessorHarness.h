#pragma once

#include "processor/KelvoProcessor.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace kelvo::test
{
    /** Lets the message thread run for a while, so that timers and async updates fire. */
    void pumpMessages (int milliseconds);

    /** Polls the condition every millisecond until it holds (true) or the time-out passes (false): for what
        another thread does, never as a measure of time. */
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop (this must be the message thread) until the condition holds (true) or the time-out
        passes (false): for what the message thread itself has to do, such as an async update, in place of a fixed
        time that a loaded machine may overrun. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop until every message posted before the call has been delivered (a marker posted
        now has come back), or the time-out passes (false). */
    bool drainMessages (int timeoutMs = 10000);

    /** Names of the threads of this process that are alive now (from /proc). */
    juce::StringArray liveThreadNames();
    /** How many live threads of this process carry the given name. */
    int countThreadsNamed (const juce::String& name);
    /** A new thread names itself once it runs: polls until the count is reached (at most 10 s) and returns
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

    /** The small library of real recordings that tools/kelvo prepares (A1, A3, C4, D#4 in three layers), from
        KELVO_TEST_LIBRARY; the empty file when the variable is not set. */
    juce::File realTestLibrary();

    /** A processor that has loaded a library and is prepared for offline rendering, its master gain low
        enough that the limiter never acts. */
    std::unique_ptr<KelvoProcessor> makeProcessorWithLibrary (const juce::File& library, double sampleRate, int blockSize,
                                                              float masterGainDb = -24.0f);

    /** A MIDI message at a time in seconds. */
    struct TimedMidi
    {
        double seconds;
        juce::MidiMessage message;
    };

    /** Renders seconds of stereo audio through a prepared processor, with the events at their times. */
    juce::AudioBuffer<float> renderTimed (juce::AudioProcessor& processor, const std::vector<TimedMidi>& events,
                                          double seconds, double sampleRate, int blockSize);
}

/** In a test body or a fixture's SetUp: stores the real test library in `file` (a juce::File lvalue), or skips the
    test when tools/kelvo has not prepared it, and fails it when the folder is missing. */
#define KELVO_REQUIRE_REAL_TEST_LIBRARY(file)                                                       \
    do                                                                                              \
    {                                                                                               \
        (file) = kelvo::test::realTestLibrary();                                                    \
        if ((file) == juce::File())                                                                 \
            GTEST_SKIP() << "KELVO_TEST_LIBRARY is not set (tools/kelvo test sets it)";              \
        ASSERT_TRUE ((file).isDirectory()) << (file).getFullPathName();                             \
    } while (false)
