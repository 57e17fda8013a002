#include "engine/LoaderThread.h"
#include "engine/ModuleLifetime.h"

LoaderThread::LoaderThread (const juce::String& nameOfThread, DecodeBudget* budget)
    : juce::Thread (nameOfThread), decodeBudget (budget)
{
    formatManager.registerBasicFormats();
}

std::shared_ptr<LoaderLifeline> lifelineOf (const juce::Thread* thread)
{
    if (const auto* loader = dynamic_cast<const LoaderThread*> (thread))
        return loader->lifeline;
    return {};
}

juce::String moduleNotKeptNote (bool kept)
{
    if (kept)
        return {};

    return juce::String ("; the plug-in's code could not be kept loaded for it (") + juce::String::fromUTF8 (moduleKeepFailure())
         + "), so a host that unloads the plug-in before the thread ends will crash";
}

void stopLoaderThread (std::unique_ptr<LoaderThread> thread, int timeoutMs)
{
    if (thread == nullptr)
        return;

    // Not stopThread with a time-out: past it, JUCE kills the thread by force, wherever it is (holding a lock, say).
    thread->signalThreadShouldExit();
    if (thread->waitForThreadToExit (timeoutMs))
        return;

    {
        const std::lock_guard<std::mutex> guard (thread->lifeline->lock);
        thread->lifeline->ownerGone = true;
    }
    if (! thread->isThreadRunning())
        return; // it ended just now after all
    const bool kept = keepModuleLoaded(); // the thread still runs our code, whenever the host lets the plug-in go
    juce::Logger::writeToLog ("Kelvo: the loader " + thread->getThreadName() + " did not stop within "
                              + juce::String (timeoutMs) + " ms; it is left to end on its own and hands nothing over"
                              + moduleNotKeptNote (kept));
    // Deleting a juce::Thread waits for it without limit: the object stays for the thread still running in it.
    thread.release();
}
