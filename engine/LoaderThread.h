#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

/** Whether the thread running a load has been asked to stop. Loads run without a thread (null) never are. */
inline bool loaderAskedToExit (const juce::Thread* thread)
{
    return thread != nullptr && thread->threadShouldExit();
}

/** What a loader thread shares with the object that started it, so that a thread its owner stopped waiting for
    (stuck in a file system that does not answer) never reaches into the owner's memory once the owner has gone:
    the thread touches the owner's state (its players, its share of the decode budget) only while it holds the
    lock and finds ownerGone false; an owner that gives up on its thread sets ownerGone under the lock, after which
    the thread touches only what it owns. Loader thread and its owner's thread. */
struct LoaderLifeline
{
    std::mutex lock;
    bool ownerGone = false;
};
