#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <functional>
#include <memory>

/** Streams the part of every sample beyond its preloaded head from disk, on the "KelvoStreamer" thread,
    into ring buffers that the voices read. The audio thread never blocks on it. */
class DiskStreamer
{
public:
    /** One stream per microphone of each of the 48 voices. */
    static constexpr int numSlots = 144;
    /** The thread wakes at least this often to look for slots that need data. */
    static constexpr int wakeIntervalMs = 2;
    /** DiskStreamer::stop waits this long for the thread to end. */
    static constexpr int stopTimeoutMs = 2000;

    class StreamerThread : public juce::Thread
    {
    public:
        explicit StreamerThread (std::function<void()> body);
        ~StreamerThread() override;
        void run() override;

    private:
        std::function<void()> function;
    };

    DiskStreamer();
    ~DiskStreamer();

    /** Host's preparing thread: stores the rate and starts the thread whenever none exists. */
    void prepare (double sampleRate);
    /** Host's preparing thread or destructor: ends the thread (at most 2 s) and drops cached readers. */
    void stop();

    /** Audio thread, at the start of the engine's block: in offline rendering, waits for the streams. */
    void waitForStreams (int numSamples) noexcept;

    /** True while the thread exists and runs. Any thread. */
    bool isThreadRunning() const;

    /** Written by the block road before each render with the host's offline flag (relaxed). */
    std::atomic<bool> offline { false };
    /** Incremented when a new library is installed, before its sounds replace the old ones. */
    std::atomic<int> sampleSetId { 1 };

    double getSampleRate() const noexcept { return sampleRate; }

private:
    void serviceStreams();

    double sampleRate = 48000.0;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<StreamerThread> thread;
    juce::WaitableEvent wakeEvent { false };
    std::atomic<bool> exitFlag { false };

    JUCE_DECLARE_NON_COPYABLE (DiskStreamer)
};
