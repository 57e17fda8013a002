// The work counters that benchmarks read: voice-frames of the synthesiser, and the streamer's reader calls,
// repositionings, decoded frames, frames the voices played from the rings and its thread's CPU time.
#include "engine/DiskStreamer.h"
#include "processor/KelvoProcessor.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <functional>

// The binary compiles its test files as one: this file's own names stay its own.
namespace engine_counters_tests
{
using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    constexpr double rate = 48000.0;
    constexpr juce::int64 head = 48000;
    /** The stream starts four frames before the head; its first fill reads 0.6 s at twice the rate. */
    constexpr juce::int64 streamStart = head - 4;
    constexpr juce::int64 firstFill = 57600;

    /** A voice's report at the end of a block: where it is, and whether it mixes the stream. */
    void reportPosition (DiskStreamer& streamer, StreamSlot* slot, juce::int64 position, bool mixed)
    {
        slot->readPos.store (position);
        streamer.markActive (slot, mixed);
    }
}

//======================================================================================================================
// Reads of one file: a new decoder stands at frame 0, so the first read of a stream repositions it; a stream read on
// where the last read ended does not; a second stream of the same file starts over at its head and does.

TEST (EngineCounters, StreamerCountsReadsRepositioningsAndFramesOfItsStreams)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    constexpr int length = 200000;
    const auto file = fx.addFile ("streams/long.flac", SampleSpec::noise (0.5f, length, 7).withChannels (2));
    const StreamSource source { file.getFullPathName(), rate, 2, length };

    DiskStreamer streamer;
    streamer.setBlockCacheEnabled (false); // the decoder's own reads (the cache's counts have tests of their own)
    streamer.prepare (rate);
    const auto before = streamer.getCounts();
    EXPECT_EQ (before.readerCalls, 0u);
    EXPECT_EQ (before.framesPlayed, 0u);

    auto* slot = streamer.acquireStream (source, head, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (slot, nullptr);

    // The voice still plays its head: one read of the first read-ahead, and nothing more until it moves on.
    ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() >= streamStart + firstFill; }));
    juce::Thread::sleep (20);
    auto counts = streamer.getCounts();
    EXPECT_EQ (counts.readerCalls, 1u);
    EXPECT_EQ (counts.seeks, 1u);
    EXPECT_EQ (counts.framesDecoded, (juce::uint64) firstFill);
    EXPECT_EQ (counts.framesPlayed, 0u);

    // 12000 frames beyond the head played; the stream is read on to the end of the file without repositioning.
    reportPosition (streamer, slot, head + 12000, true);
    ASSERT_TRUE (waitFor ([&] { return slot->writePos.load() >= length; }));
    counts = streamer.getCounts();
    EXPECT_GE (counts.readerCalls, 2u);
    EXPECT_EQ (counts.seeks, 1u);
    EXPECT_EQ (counts.framesDecoded, (juce::uint64) (length - streamStart));
    EXPECT_EQ (counts.framesPlayed, 12000u);

    // Frames of a microphone the voice does not mix are not played; counting resumes where the voice is.
    reportPosition (streamer, slot, head + 20000, false);
    EXPECT_EQ (streamer.getCounts().framesPlayed, 12000u);
    reportPosition (streamer, slot, head + 25000, true);
    EXPECT_EQ (streamer.getCounts().framesPlayed, 17000u);
    reportPosition (streamer, slot, head + 25000, true);
    EXPECT_EQ (streamer.getCounts().framesPlayed, 17000u) << "a voice that did not move played nothing";

    // A second note of the same file: the cached reader stands at the end of the file and must go back.
    auto* second = streamer.acquireStream (source, head, streamer.sampleSetId.load(), 1.0);
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (waitFor ([&] { return second->writePos.load() >= streamStart + firstFill; }));
    counts = streamer.getCounts();
    EXPECT_EQ (counts.seeks, 2u);
    EXPECT_EQ (counts.framesDecoded, (juce::uint64) (length - streamStart + firstFill));
    EXPECT_GT (counts.threadCpuNanos, 0) << "decoding 250,000 frames takes measurable CPU time";

    streamer.releaseStream (slot);
    streamer.releaseStream (second);
    streamer.stop();

    // The CPU time of a later streamer thread adds to that of the earlier one.
    const auto cpuOfFirstThread = streamer.getCounts().threadCpuNanos;
    streamer.prepare (rate);
    juce::Thread::sleep (20);
    streamer.stop();
    EXPECT_GE (streamer.getCounts().threadCpuNanos, cpuOfFirstThread);
}

//======================================================================================================================
// A held chord rendered offline through the whole processor: each sounding voice counts every frame it renders, and
// the frames it played beyond its head were decoded by the streamer first.

TEST (EngineCounters, AHeldChordCountsVoiceFramesAndTheFramesItStreamed)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::noise (0.3f, 4 * (int) rate, 3).withChannels (2));

    constexpr int block = 256;
    auto p = makeProcessorWithLibrary (fx.root(), rate, block);
    ASSERT_EQ (p->samplerEngine.soundCount.load(), 1);
    auto& synth = p->samplerEngine.synth;
    auto& streamer = p->samplerEngine.streamer;
    streamer.setBlockCacheEnabled (false); // three streams of one file: with the cache only the first would decode

    constexpr int numBlocks = 400; // 2.13 s: the highest note reads 2.7 s of its 4 s recording
    std::vector<TimedMidi> chord;
    for (const int key : { 60, 62, 64 })
        chord.push_back ({ 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) 64) });
    renderTimed (*p, chord, numBlocks * block / rate, rate, block);

    int sounding = 0;
    juce::int64 beyondHeads = 0;
    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        const auto* voice = synth.getPianoVoice (i);
        if (voice->sound == nullptr)
            continue;
        ++sounding;
        ASSERT_EQ (voice->micReadOffset[0], 0);
        beyondHeads += std::max<juce::int64> (0, (juce::int64) voice->position - voice->headFrames);
    }
    ASSERT_EQ (sounding, 3) << "one voice per key, all still sounding";

    EXPECT_EQ (synth.voiceFrames.load(), (juce::uint64) (3 * numBlocks * block));

    const auto counts = streamer.getCounts();
    EXPECT_EQ (counts.framesPlayed, (juce::uint64) beyondHeads);
    EXPECT_GT (beyondHeads, 3 * 40000) << "every voice is well past its one-second head";
    EXPECT_GE (counts.framesDecoded, counts.framesPlayed);
    EXPECT_GE (counts.readerCalls, 3u);
    EXPECT_GE (counts.seeks, 3u) << "each stream's first read starts at its head, away from the shared reader";
    EXPECT_LE (counts.seeks, counts.readerCalls);
    EXPECT_EQ (streamer.countUnderrunReads(), 0u);

    p->releaseResources();
}
} // namespace engine_counters_tests
