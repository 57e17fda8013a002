// kelvo-pad-bench: what the pad layer costs in the block road.
//
//   kelvo-pad-bench --midi FILE.mid [--library DIR] [--rate 48000] [--block 256] [--tail 3] [--eco] [id=value ...]
//
// Renders the piece offline through the instrument twice, with the pad off and with it on ("padOn" 1, "padShimmer"
// 1 and the id=value overrides), timing every processBlock by the rendering thread's CPU time. The first render also
// keeps every block the road produced; those blocks are then run through a pad layer of its own with the same
// settings, timed alone. Prints per block: the road without the pad, the road with it, the pad alone, the pad's
// share of the road's block time, and the share of the block's real-time budget.

#include "dsp/PadLayer.h"
#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ToolSupport.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{


    /** The pad's settings: on, shimmer 1, then the id=value overrides. False on an unknown id. */
    bool applyPadSettings (juce::AudioProcessorValueTreeState& parameters, const CommandLine& commandLine)
    {
        std::vector<std::pair<juce::String, float>> values { { "padOn", 1.0f }, { "padShimmer", 1.0f } };
        for (const auto& arg : commandLine.args)
            if (arg.containsChar ('=') && ! arg.startsWith ("--"))
                values.push_back ({ arg.upToFirstOccurrenceOf ("=", false, false), arg.fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
        for (const auto& [id, value] : values)
        {
            auto* parameter = parameters.getParameter (id);
            if (parameter == nullptr)
            {
                std::fprintf (stderr, "kelvo-pad-bench: unknown parameter %s\n", id.toRawUTF8());
                return false;
            }
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        return true;
    }

    struct Timing
    {
        std::vector<double> blockMicros;
        double total() const { double s = 0; for (auto t : blockMicros) s += t; return s; }
        double mean() const { return blockMicros.empty() ? 0.0 : total() / (double) blockMicros.size(); }
        double worst() const { return blockMicros.empty() ? 0.0 : *std::max_element (blockMicros.begin(), blockMicros.end()); }
    };

    /** Renders the piece offline through a processor; keeps the blocks when asked. */
    Timing renderPiece (KelvoProcessor& processor, const juce::MidiMessageSequence& sequence, double rate, int block, double tail,
                        std::vector<juce::AudioBuffer<float>>* keep)
    {
        Timing timing;
        const auto total = (juce::int64) std::ceil ((sequence.getEndTime() + tail) * rate);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int nextEvent = 0;
        for (juce::int64 done = 0; done < total; done += block)
        {
            const int n = (int) std::min<juce::int64> (block, total - done);
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            const double blockEnd = (double) (done + n) / rate;
            while (nextEvent < sequence.getNumEvents())
            {
                const auto& message = sequence.getEventPointer (nextEvent)->message;
                if (message.getTimeStamp() >= blockEnd)
                    break;
                if (! message.isMetaEvent())
                    midi.addEvent (message, juce::jlimit (0, n - 1, (int) (message.getTimeStamp() * rate - (double) done)));
                ++nextEvent;
            }
            const auto start = threadCpuNanos();
            processor.processBlock (buffer, midi);
            timing.blockMicros.push_back ((double) (threadCpuNanos() - start) / 1000.0);
            if (keep != nullptr)
                keep->push_back (buffer);
        }
        return timing;
    }

    std::unique_ptr<KelvoProcessor> makeProcessor (const CommandLine& commandLine, double rate, int block)
    {
        auto processor = std::make_unique<KelvoProcessor>();
        if (commandLine.has ("--library"))
        {
            const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.option ("--library", {}));
            processor->samplerEngine.startLoading (root);
            processor->loadLayerLibrary (root);
        }
        while (processor->samplerEngine.loading.load())
            juce::Thread::sleep (2);
        if (processor->samplerEngine.soundCount.load() == 0)
            std::fprintf (stderr, "kelvo-pad-bench: warning: no piano sounds loaded\n");
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        if (commandLine.has ("--eco"))
            applyCpuEcoMode (*processor, true);
        return processor;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const CommandLine commandLine (argc, argv);
    const auto midiPath = commandLine.option ("--midi", {});
    const double rate = commandLine.option ("--rate", "48000").getDoubleValue();
    const int block = juce::jmax (1, commandLine.option ("--block", "256").getIntValue());
    const double tail = commandLine.option ("--tail", "3").getDoubleValue();

    juce::MidiMessageSequence sequence;
    if (midiPath.isEmpty() || ! readMidi (juce::File::getCurrentWorkingDirectory().getChildFile (midiPath), sequence))
    {
        std::fprintf (stderr, "usage: kelvo-pad-bench --midi FILE.mid [--library DIR] [--rate HZ] [--block N] [--tail S] [--eco] [id=value ...]\n");
        return 1;
    }

    // The road without the pad, keeping its blocks as the pad's input.
    std::vector<juce::AudioBuffer<float>> blocks;
    Timing withoutPad;
    {
        auto processor = makeProcessor (commandLine, rate, block);
        withoutPad = renderPiece (*processor, sequence, rate, block, tail, &blocks);
    }

    // The road with the pad.
    Timing withPad;
    {
        auto processor = makeProcessor (commandLine, rate, block);
        if (! applyPadSettings (processor->parameters, commandLine))
            return 2;
        withPad = renderPiece (*processor, sequence, rate, block, tail, nullptr);
    }

    // The pad alone on the road's blocks.
    Timing padAlone;
    {
        ParameterHost host;
        if (! applyPadSettings (host.parameters, commandLine))
            return 2;
        auto pad = std::make_unique<PadLayer>();
        pad->prepare (rate, block);
        if (commandLine.has ("--eco"))
            for (auto& cloud : pad->shimmer.grainClouds)
                cloud.grainCount.store (4);
        pad->enabled = true;
        for (auto& b : blocks)
        {
            const auto start = threadCpuNanos();
            pad->process (b, host.parameters);
            padAlone.blockMicros.push_back ((double) (threadCpuNanos() - start) / 1000.0);
        }
    }

    const double budget = 1.0e6 * block / rate;
    std::printf ("pad layer at %.0f Hz, blocks of %d (%.0f us each), %zu blocks of %s, eco mode %s\n", rate, block, budget,
                 withPad.blockMicros.size(), midiPath.toRawUTF8(), commandLine.has ("--eco") ? "on" : "off");
    std::printf ("%-34s %12s %12s %14s\n", "", "mean us", "worst us", "% of budget");
    const auto row = [&] (const char* name, const Timing& t)
    { std::printf ("%-34s %12.1f %12.1f %14.2f\n", name, t.mean(), t.worst(), 100.0 * t.mean() / budget); };
    row ("block road, pad off", withoutPad);
    row ("block road, pad on", withPad);
    row ("pad layer alone", padAlone);
    std::printf ("pad's share of the block time (alone / road with pad): %.1f %%\n", 100.0 * padAlone.mean() / std::max (1.0e-9, withPad.mean()));
    std::printf ("pad's share by difference ((on - off) / on):            %.1f %%\n",
                 100.0 * (withPad.mean() - withoutPad.mean()) / std::max (1.0e-9, withPad.mean()));
    return 0;
}
