#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kelvo::test
{
    /** Runs work on a thread of its own and waits at most timeoutMs for it. A reading that does not end cannot be
        stopped from outside (a parser looping on a document holds its core for good), so when the time is up the
        test fails with what was read and the whole process ends at once, with the message on stderr: a test that
        would hang instead fails within the bound. */
    inline void endsWithinOrEndProcess (std::function<void()> work, int timeoutMs, const std::string& what)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        std::thread worker ([work = std::move (work), done]
        {
            work();
            done->store (true);
        });

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done->load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        if (! done->load())
        {
            ADD_FAILURE() << what << " did not end within " << timeoutMs << " ms";
            std::fprintf (stderr, "\n%s did not end within %d ms; its thread cannot be stopped, so the test process "
                                  "ends here\n", what.c_str(), timeoutMs);
            std::fflush (stderr);
            std::_Exit (1);
        }
        worker.join();
    }
}
