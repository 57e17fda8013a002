#include "engine/DiskStreamer.h"

DiskStreamer::StreamerThread::StreamerThread (std::function<void()> body)
    : juce::Thread ("KelvoStreamer"), function (std::move (body)) {}

DiskStreamer::StreamerThread::~StreamerThread()
{
    function = nullptr;
}

void DiskStreamer::StreamerThread::run()
{
    if (function)
        function();
}

DiskStreamer::DiskStreamer()
{
    formatManager.registerBasicFormats();
}

DiskStreamer::~DiskStreamer()
{
    stop();
}

void DiskStreamer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    if (thread == nullptr)
    {
        exitFlag.store (false);
        thread = std::make_unique<StreamerThread> ([this] { serviceStreams(); });
    }

    if (! thread->isThreadRunning())
        thread->startThread (juce::Thread::Priority::high);
}

void DiskStreamer::stop()
{
    if (thread != nullptr)
    {
        exitFlag.store (true);
        wakeEvent.signal();
        thread->stopThread (stopTimeoutMs);
        thread.reset();
    }
}

bool DiskStreamer::isThreadRunning() const
{
    return thread != nullptr && thread->isThreadRunning();
}

void DiskStreamer::waitForStreams (int) noexcept
{
    // Nothing streams until the streaming voices land, so there is nothing to wait for.
}

void DiskStreamer::serviceStreams()
{
    while (! exitFlag.load() && ! juce::Thread::currentThreadShouldExit())
        wakeEvent.wait (wakeIntervalMs);
}
