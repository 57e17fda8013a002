// kelvo-render: renders a MIDI file through the instrument offline, with the same processor code as the plug-in.
//
//   kelvo-render --midi FILE.mid --out FILE.wav [--library DIR] [--rate 48000] [--block 512]
//                [--tail 3] [--bits 24] [--realtime] [id=value ...]
//
// --realtime renders as a live host would: blocks are fed at the pace of the audio clock and the processor is
// told it is not rendering offline, so the voices get only what the streamer has read by then. Both modes
// count the blocks in which any voice ran out of streamed data (underruns) and, in real time, the blocks that
// took longer than their duration.
// Parameter overrides take plain values ("masterGain=-6", "reverbMix=0.3", "lidPosition=2"). Without --library
// the library the instrument itself finds is used. Prints the audio length, wall and CPU time and the real-time
// factor (audio seconds rendered per second of wall time).

#include "processor/KelvoProcessor.h"
#include "tools/common/CommandLine.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <ctime>
#include <sys/resource.h>
#include <cstdio>

namespace
{
    void usage()
    {
        std::fprintf (stderr, "usage: kelvo-render --midi FILE.mid --out FILE.wav [--library DIR] [--rate HZ] [--block N] "
                              "[--tail SECONDS] [--bits 16|24|32] [id=value ...]\n");
    }

    double cpuSeconds()
    {
        return (double) std::clock() / CLOCKS_PER_SEC;
    }

    /** All tracks of a MIDI file merged, with times in seconds. */
    bool readMidi (const juce::File& file, juce::MidiMessageSequence& out)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        if (! in.openedOk() || ! midi.readFrom (in))
            return false;
        midi.convertTimestampTicksToSeconds();
        for (int t = 0; t < midi.getNumTracks(); ++t)
            out.addSequence (*midi.getTrack (t), 0.0);
        out.updateMatchedPairs();
        return true;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const CommandLine commandLine (argc, argv);
    const auto& args = commandLine.args;
    auto option = [&commandLine] (const char* flag, const juce::String& fallback) { return commandLine.option (flag, fallback); };

    const auto midiPath = option ("--midi", {});
    const auto outPath = option ("--out", {});
    if (midiPath.isEmpty() || outPath.isEmpty())
    {
        usage();
        return 2;
    }

    const double rate = option ("--rate", "48000").getDoubleValue();
    const int block = option ("--block", "512").getIntValue();
    const double tail = option ("--tail", "3").getDoubleValue();
    const int bits = option ("--bits", "24").getIntValue();
    if (rate < 8000.0 || rate > 384000.0 || block < 1 || block > 65536 || tail < 0.0)
    {
        std::fprintf (stderr, "kelvo-render: rate must be 8000..384000, block 1..65536, tail >= 0\n");
        return 2;
    }

    juce::MidiMessageSequence sequence;
    if (! readMidi (juce::File::getCurrentWorkingDirectory().getChildFile (midiPath), sequence))
    {
        std::fprintf (stderr, "kelvo-render: cannot read MIDI file %s\n", midiPath.toRawUTF8());
        return 1;
    }

    KelvoProcessor processor;

    if (args.contains ("--library"))
    {
        const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (option ("--library", {}));
        if (! root.isDirectory())
        {
            std::fprintf (stderr, "kelvo-render: no such library folder %s\n", root.getFullPathName().toRawUTF8());
            return 1;
        }
        processor.samplerEngine.startLoading (root);
        processor.loadLayerLibrary (root);
    }

    const double loadStart = juce::Time::getMillisecondCounterHiRes();
    while (processor.samplerEngine.loading.load())
        juce::Thread::sleep (2);
    const double loadSeconds = (juce::Time::getMillisecondCounterHiRes() - loadStart) / 1000.0;
    if (processor.samplerEngine.soundCount.load() == 0)
        std::fprintf (stderr, "kelvo-render: warning: no piano sounds loaded, the render will be silent\n");

    // Plain-value overrides, id=value.
    for (const auto& arg : args)
    {
        if (! arg.containsChar ('=') || arg.startsWith ("--"))
            continue;
        const auto id = arg.upToFirstOccurrenceOf ("=", false, false);
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
        {
            std::fprintf (stderr, "kelvo-render: unknown parameter %s\n", id.toRawUTF8());
            return 2;
        }
        const float value = arg.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const bool realtime = args.contains ("--realtime");
    processor.setNonRealtime (! realtime);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    const double endSeconds = sequence.getEndTime() + tail;
    const auto totalSamples = (juce::int64) std::ceil (endSeconds * rate);

    juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (outFile), rate, 2,
                                                                           bits, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "kelvo-render: cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    float peak = 0.0f;
    int underrunBlocks = 0, lateBlocks = 0;
    double worstBlockMs = 0.0;
    auto& streamer = processor.samplerEngine.streamer;

    const double wallStart = juce::Time::getMillisecondCounterHiRes();
    const double cpuStart = cpuSeconds();

    for (juce::int64 done = 0; done < totalSamples; done += block)
    {
        const int n = (int) std::min<juce::int64> (block, totalSamples - done);
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        const double blockEnd = (double) (done + n) / rate;
        while (nextEvent < sequence.getNumEvents())
        {
            const auto& message = sequence.getEventPointer (nextEvent)->message;
            if (message.getTimeStamp() >= blockEnd)
                break;
            if (! message.isMetaEvent())
            {
                const int offset = juce::jlimit (0, n - 1, (int) (message.getTimeStamp() * rate - (double) done));
                midi.addEvent (message, offset);
            }
            ++nextEvent;
        }
        const auto underrunsBefore = streamer.countUnderrunReads();
        const double blockStart = juce::Time::getMillisecondCounterHiRes();
        processor.processBlock (buffer, midi);
        const double blockMs = juce::Time::getMillisecondCounterHiRes() - blockStart;
        worstBlockMs = std::max (worstBlockMs, blockMs);
        if (streamer.countUnderrunReads() != underrunsBefore)
            ++underrunBlocks;

        if (realtime)
        {
            // The audio clock: block k is due when k blocks of audio have played since the start.
            if (blockMs > 1000.0 * n / rate)
                ++lateBlocks;
            const double due = wallStart + 1000.0 * (double) (done + n) / rate;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
        peak = std::max ({ peak, buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n) });
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }

    const double wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    const double cpu = cpuSeconds() - cpuStart;
    processor.releaseResources();
    writer.reset();

    const double audioSeconds = (double) totalSamples / rate;
    std::printf ("library load: %.2f s, %d sounds\n", loadSeconds, processor.samplerEngine.soundCount.load());
    std::printf ("audio: %.2f s at %.0f Hz, block %d, peak %.1f dBFS\n", audioSeconds, rate, block,
                 juce::Decibels::gainToDecibels (peak, -200.0f));
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    std::printf ("mode: %s\n", realtime ? "real time (blocks at the pace of the audio clock)" : "offline");
    std::printf ("wall: %.3f s, cpu: %.3f s, real-time factor: %.1f\n", wall, cpu,
                 realtime ? audioSeconds / std::max (1.0e-9, cpu) : (wall > 0.0 ? audioSeconds / wall : 0.0));
    std::printf ("underrun blocks: %d of %lld; late blocks: %d; slowest block: %.2f ms of %.2f ms\n", underrunBlocks,
                 (long long) ((totalSamples + block - 1) / block), lateBlocks, worstBlockMs, 1000.0 * block / rate);
    std::printf ("peak memory: %.0f MiB\n", (double) usage.ru_maxrss / 1024.0);
    std::printf ("written: %s\n", outFile.getFullPathName().toRawUTF8());
    return 0;
}
