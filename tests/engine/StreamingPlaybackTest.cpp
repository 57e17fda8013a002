// A whole note streamed from disk: the head from memory, the rest read by the streamer thread while the note
// sounds, once offline and once at the pace of the audio clock as a live host plays it.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include <gtest/gtest.h>

using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr double holdSeconds = 20.0;

    juce::AudioBuffer<float> renderHeldNote (const juce::File& library, bool realtime, juce::uint64& underrunReads)
    {
        KelvoProcessor p;
        p.samplerEngine.startLoading (library);
        while (p.samplerEngine.loading.load())
            juce::Thread::sleep (1);

        auto* gain = p.parameters.getParameter ("masterGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (-24.0f));
        p.setNonRealtime (! realtime);
        p.prepareToPlay (rate, block);

        const int total = (int) (holdSeconds * rate);
        juce::AudioBuffer<float> out (2, total), buffer (2, block);
        juce::MidiBuffer midi;
        const double start = juce::Time::getMillisecondCounterHiRes();

        for (int done = 0; done < total; done += block)
        {
            midi.clear();
            if (done == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 68), 0);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, block);

            if (realtime)
            {
                const double due = start + 1000.0 * (done + block) / rate;
                const double now = juce::Time::getMillisecondCounterHiRes();
                if (due > now)
                    juce::Thread::sleep ((int) (due - now));
            }
        }

        underrunReads = p.samplerEngine.streamer.countUnderrunReads();
        p.releaseResources();
        return out;
    }
}

TEST (StreamingPlayback, AHeldNoteSoundsForItsWholeRecordingInRealTimeAsOffline)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_LIBRARY", {});
    if (path.isEmpty())
        GTEST_SKIP() << "KELVO_TEST_LIBRARY is not set (tools/kelvo test sets it)";
    const juce::File library (path);

    // The recording that key 60 at velocity 68 plays, and how long it is.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (library.getChildFile ("normal/close/C4_v68_rr1.flac")));
    ASSERT_NE (reader, nullptr);
    const double recordingSeconds = (double) reader->lengthInSamples / reader->sampleRate;
    ASSERT_GT (recordingSeconds, 5.0) << "long enough to outlast its preloaded head many times";
    ASSERT_LT (recordingSeconds, holdSeconds - 1.0);

    juce::uint64 offlineUnderruns = 0, liveUnderruns = 0;
    const auto offline = renderHeldNote (library, false, offlineUnderruns);
    const auto live = renderHeldNote (library, true, liveUnderruns);

    EXPECT_EQ (offlineUnderruns, 0u);
    EXPECT_EQ (liveUnderruns, 0u);

    // Beyond the one-second head the note goes on from the stream until its recording ends (it decays slowly
    // through the ring state, so the end is quiet but not silent), and stops there.
    const int second = (int) rate;
    for (double t = 2.0; t < recordingSeconds - 1.0; t += 2.0)
        EXPECT_GT (rmsDb (offline, 0, (int) (t * rate), second / 4), -170.0) << "at " << t << " s";
    EXPECT_LT (rmsDb (offline, 0, (int) ((recordingSeconds + 0.5) * rate), second / 2), -190.0) << "ends with its recording";

    // Voices are seeded per voice, so the live render repeats the offline one sample for sample when the
    // streamer kept up.
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < offline.getNumSamples(); ++i)
            differing += offline.getSample (c, i) != live.getSample (c, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
