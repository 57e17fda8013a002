/*
 * Helpers that let tests drive a processor and the message thread without a host. Waiting comes in
 * two forms: waitFor sleeps and polls for work done by another thread, while pumpUntil and
 * drainMessages run the message loop themselves, so they must be called on the message thread.
 * Thread counts come from the per-thread entries the kernel lists under /proc/self/task.
 * makeProcessorWithLibrary returns a processor that has loaded its library and been prepared, and
 * renderTimed or processOneBlock then push audio through it block by block.
 */
#include "support/ProcessorHarness.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <cmath>
#include <memory>

namespace kelvo::test
{
    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::StringArray liveThreadNames()
    {
        juce::StringArray names;
        // Each folder under /proc/self/task is one thread of this process, and its comm file holds
        // that thread's name followed by a newline, which trim removes.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                                juce::File::findDirectories))
            names.add (entry.getFile().getChildFile ("comm").loadFileAsString().trim());
        return names;
    }

    int countThreadsNamed (const juce::String& name)
    {
        // Linux keeps 15 characters of a thread name.
        const auto shortName = name.substring (0, 15);
        int count = 0;
        for (const auto& n : liveThreadNames())
            if (n == shortName)
                ++count;
        return count;
    }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        // The condition is tested before the clock, so a condition that already holds returns true
        // even with a time-out of zero.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (1);
        }
        return true;
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return true;
    }

    bool drainMessages (int timeoutMs)
    {
        // The message queue delivers in posting order: once the marker is back, everything before it is too.
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        // The marker captures the shared flag by value, so the flag stays alive if the time-out
        // ends the wait and this function returns before the marker runs.
        juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
        return pumpUntil ([delivered] { return delivered->load(); }, timeoutMs);
    }

    int awaitThreadCount (const juce::String& name, int expected)
    {
        // Generous: a loaded machine may take long to schedule a thread that has to start or end.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        int count = countThreadsNamed (name);
        // Returns as soon as the count matches or ten seconds pass, so callers compare the result
        // with expected rather than assuming success.
        while (count != expected && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep (2);
            count = countThreadsNamed (name);
        }
        return count;
    }

    RenderedBlock processOneBlock (juce::AudioProcessor& processor, juce::MidiBuffer& midi, int numChannels, int numSamples)
    {
        RenderedBlock block;
        block.audio.setSize (numChannels, numSamples);
        // The instrument ignores its input: fill with garbage to prove it.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                block.audio.setSample (c, i, 0.75f);

        processor.processBlock (block.audio, midi);

        // A NaN or infinity clears allFinite and is left out of peak, so peak is the largest
        // finite magnitude in any channel.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const float v = block.audio.getSample (c, i);
                if (! std::isfinite (v))
                    block.allFinite = false;
                else
                    block.peak = std::max (block.peak, std::abs (v));
            }
        return block;
    }

    juce::File realTestLibrary()
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_LIBRARY", {});
        return path.isNotEmpty() ? juce::File (path) : juce::File();
    }

    std::unique_ptr<KelvoProcessor> makeProcessorWithLibrary (const juce::File& library, double sampleRate, int blockSize,
                                                              float masterGainDb)
    {
        auto p = std::make_unique<KelvoProcessor>();
        p->samplerEngine.startLoading (library);
        // Busy-waits on the engine's loading flag, so this returns only once the load has ended.
        while (p->samplerEngine.loading.load())
            juce::Thread::sleep (1);

        auto* gain = p->parameters.getParameter ("masterGain");
        // The parameter takes a normalised value, so the dB figure goes through convertTo0to1
        // first.
        gain->setValueNotifyingHost (gain->convertTo0to1 (masterGainDb));
        p->setNonRealtime (true);
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    juce::AudioBuffer<float> renderTimed (juce::AudioProcessor& processor, const std::vector<TimedMidi>& events,
                                          double seconds, double sampleRate, int blockSize)
    {
        // The length is truncated to whole samples: 1.5 s at 44100 Hz gives 66150 samples, which
        // with blocks of 512 is 129 full blocks and a last block of 102.
        const int total = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> out (2, total);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int done = 0; done < total; done += blockSize)
        {
            const int n = std::min (blockSize, total - done);
            // Reuses the buffer's memory, so only the last, shorter block changes its size.
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            // Takes each event whose sample time falls before this block's end; the events must be
            // sorted by time, because the first event that falls later ends the scan for this
            // block.
            while (next < events.size() && events[next].seconds * sampleRate < done + n)
            {
                const int at = (int) (events[next].seconds * sampleRate) - done;
                // The offset inside the block is clamped to [0, n-1]. For example, an event at
                // 0.01 s and 44100 Hz lands on sample 441, which is offset 441 in a first block of
                // 512.
                midi.addEvent (events[next].message, juce::jlimit (0, n - 1, at));
                ++next;
            }
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }
        return out;
    }
}
