// kelvo-load-bench: loads a sample library as the processor does and prints what it cost.
//
//   kelvo-load-bench [--library DIR] [--threads N[,N...]] [--repeat K]
//
// Without --library it loads the library the instrument itself would find. Each thread count is run K times
// (the first run of a cold disk cache is slower; the figures of every run are printed). Besides the wall time it prints
// the CPU time of the whole process during the load (every thread: the loader, its decoding pool and the rest) and
// the page faults the load took.

#include "engine/LibraryLocation.h"
#include "engine/SamplerEngine.h"
#include "tools/common/CommandLine.h"
#include <juce_events/juce_events.h>
#include <sys/resource.h>
#include <cstdio>

namespace
{
    double peakResidentMiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
    }

    /** CPU time of every thread of the process so far, user and system. */
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    /** Page faults of the process so far (minor ones: memory touched for the first time, no disk read). */
    long processMinorFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    double currentResidentMiB()
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
        return 0.0;
    }

    struct HeadMemory { double mib = 0.0; juce::int64 frames = 0; };

    HeadMemory headMemory (SamplerEngine& engine)
    {
        HeadMemory memory;
        for (int i = 0; i < engine.synth.getNumSounds(); ++i)
            if (auto* sound = dynamic_cast<PianoSound*> (engine.synth.getSound (i).get()))
                for (const auto& head : sound->heads)
                {
                    memory.frames += head.getNumSamples();
                    memory.mib += (double) head.getNumChannels() * head.getNumSamples() * sizeof (float) / (1024.0 * 1024.0);
                }
        return memory;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const CommandLine commandLine (argc, argv);
    const auto& args = commandLine.args;
    auto option = [&commandLine] (const char* flag, const juce::String& fallback) { return commandLine.option (flag, fallback); };

    const juce::File root = args.contains ("--library") ? juce::File (option ("--library", {})) : locateSampleLibrary();
    if (! root.isDirectory())
    {
        std::fprintf (stderr, "kelvo-load-bench: no sample library found (give --library DIR)\n");
        return 1;
    }

    juce::Array<int> threadCounts;
    for (const auto& t : juce::StringArray::fromTokens (option ("--threads", "0"), ",", {}))
        threadCounts.add (t.getIntValue());
    const int repeat = juce::jmax (1, option ("--repeat", "1").getIntValue());

    std::printf ("library: %s\ncores: %d\n", root.getFullPathName().toRawUTF8(), juce::SystemStats::getNumCpus());

    // What taking a folder as the library costs every start: one header read among normal/close's files.
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        const bool playable = holdsPlayableSamples (root);
        std::printf ("playable-sample check: %s in %.2f ms\n", playable ? "passed" : "FAILED",
                     juce::Time::getMillisecondCounterHiRes() - start);
    }
    std::printf ("%8s %4s %10s %10s %10s %8s %12s %12s %12s\n", "threads", "run", "load_s", "cpu_s", "faults", "sounds",
                 "heads_MiB", "rss_MiB", "peak_MiB");

    for (const int threads : threadCounts)
        for (int run = 0; run < repeat; ++run)
        {
            SamplerEngine engine;
            engine.decodeThreads = threads;
            const double start = juce::Time::getMillisecondCounterHiRes();
            const double cpuStart = processCpuSeconds();
            const long faultsStart = processMinorFaults();
            engine.startLoading (root);
            while (engine.loading.load())
                juce::Thread::sleep (1);
            const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            const double cpuSeconds = processCpuSeconds() - cpuStart;
            const long faults = processMinorFaults() - faultsStart;

            const auto heads = headMemory (engine);
            const int effective = threads > 0 ? threads : SamplerEngine::poolThreadsForCores (juce::SystemStats::getNumCpus());
            std::printf ("%8d %4d %10.3f %10.3f %10ld %8d %12.1f %12.1f %12.1f\n", effective, run + 1, seconds, cpuSeconds,
                         faults, engine.soundCount.load(), heads.mib, currentResidentMiB(), peakResidentMiB());
            std::fflush (stdout);
        }
    return 0;
}
