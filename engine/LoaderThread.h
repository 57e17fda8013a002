#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <mutex>

class DecodeBudget;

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

/** How long a loader's owner waits for its thread to stop, on the message thread or in a destructor (the host's,
    when it closes the instrument). A loader checks its stop request between files and between the one-second pieces
    it decodes, every file opens without blocking, and the files it reads end once it is asked to stop (a header that
    takes minutes to read is abandoned: see SampleFileStream), so a healthy loader stops within a small fraction of
    this even on a busy machine; one still running after it is stuck in a file system that does not answer (a read
    on a network share gone away). Such a thread is left to end on its own, cut off from its owner by its lifeline. */
constexpr int loaderStopTimeoutMs = 2000;

/** A thread that loads files for an owner (the sampler's library loader, the layer loaders), holding of its own all
    it uses, so that one left behind by its owner still has it: its formats, and the lifeline through which alone it
    reaches its owner's state and budget. */
class LoaderThread : public juce::Thread
{
public:
    LoaderThread (const juce::String& nameOfThread, DecodeBudget* budget);

    /** Loader thread: runs reachOwner (which publishes to the owner or touches its budget) while holding the
        lifeline, and returns true; returns false without running it when the owner has gone. */
    template <typename Function>
    bool whileOwned (Function&& reachOwner)
    {
        const std::lock_guard<std::mutex> guard (lifeline->lock);
        if (lifeline->ownerGone)
            return false;
        reachOwner();
        return true;
    }

    juce::AudioFormatManager formatManager; // the basic formats
    DecodeBudget* const decodeBudget;       // the owner's; reached only through the lifeline
    const std::shared_ptr<LoaderLifeline> lifeline = std::make_shared<LoaderLifeline>();
};

/** The lifeline of the thread running a load when it is a LoaderThread; null otherwise (a load run by its caller,
    whose owner cannot go while it runs). */
std::shared_ptr<LoaderLifeline> lifelineOf (const juce::Thread* thread);

/** Any thread but the audio thread: what a log line about a thread left behind adds when keepModuleLoaded, called for
    that thread, returned kept false (what failed, and what that risks); empty text when kept. */
juce::String moduleNotKeptNote (bool kept);

/** Message thread or a destructor: asks a loader's thread to stop and waits for it at most timeoutMs, then deletes
    it. A thread still running then is cut off from its owner (its lifeline says the owner has gone), logged and left
    to end on its own; it is not deleted, as it still runs in it, and the module holding its code stays loaded for the
    life of the process (keepModuleLoaded), as a host may unload the plug-in once its last instance has gone. */
void stopLoaderThread (std::unique_ptr<LoaderThread> thread, int timeoutMs = loaderStopTimeoutMs);
