// kelvo-render: renders a MIDI file through the instrument offline, with the same processor code as the plug-in.
//
//   kelvo-render --midi FILE.mid --out FILE.wav [--library DIR] [--rate 48000] [--block 512]
//                [--tail 3] [--bits 24] [--realtime] [--moment NAME] [--eco] [--no-block-cache] [id=value ...]
//   kelvo-render --bench --midi FILE.mid [--runs 1] [--library DIR] [--rate 48000] [--block 512] [--tail 3]
//                [--moment NAME] [--eco] [--no-block-cache] [id=value ...]
//
// --realtime renders as a live host would: blocks are fed at the pace of the audio clock and the processor is
// told it is not rendering offline, so the voices get only what the streamer has read by then. Both modes
// count the blocks in which any voice ran out of streamed data (underruns) and, in real time, the blocks that
// took longer than their duration.
// Parameter overrides take plain values ("masterGain=-6", "reverbMix=0.3", "lidPosition=2"). Without --library
// the library the instrument itself finds is used. Every render starts from the factory moment "kelvo", as a new
// processor does (on the defaults, saying so in its summary, when "kelvo" cannot be read); --moment NAME starts from that factory or user moment instead (the overrides still apply after
// it). --eco renders in eco mode, switched as the "cpuEcoMode" setting switches it; without it the render plays at full
// quality, whatever the setting says. Prints the audio length, wall and CPU time and the real-time
// factor (audio seconds rendered per second of wall time).
//
// Arguments are checked before anything is loaded or written: --rate 8000..384000, --block 1..65536 (whole),
// --tail 0..600 seconds, --bits 16, 24 or 32, --runs 1..100 (with --bench only), each override within its
// parameter's range and given once, no unknown or repeated option, paths in UTF-8, a MIDI file whose header times its
// events, and --out a file (not a folder, nor a path ending in "/") in a folder that exists, outside the library
// rendered. Anything else is refused with a message naming the argument and exit code 2. The audio is written
// beside --out and moved there only when complete, so a render that fails (exit code 1) leaves no file and an older
// one intact. A render without piano sounds (no library found, the saved one away, --library naming a folder without
// them) fails so, naming the folders it searched, rather than write silence. The render waits up to a minute for the layers to decode, and says which it went without after that.
//
// --bench renders the piece offline and then at the pace of the audio clock, each time with a freshly loaded
// processor and without writing audio, and prints one table with a column per mode (the medians when --runs
// is more than 1):
// - the rendering thread's own CPU time per voice-frame (a voice-frame is one frame of one sounding piano voice;
//   the time is the whole block road's, measured around processBlock);
// - the block road's CPU time per block with no voice sounding, measured before the piece, and what remains per
//   voice-frame once that is taken off the figure above;
// - the same per-voice-frame figure for a bare floor loop (FloorLoop.h) that replays the piece's voice-frames
//   block by block, and the ratio of the voices' figures to it. The floor runs as the blocks ran: offline it
//   replays them back to back after the render; in real time it replays each block half a block period after
//   it, between the blocks, so that it too starts from a sleep each time (on a shared machine that alone costs a
//   loop a quarter or more per frame). The full-speed replay is shown for real time as well;
// - the rendering thread's and the streamer thread's CPU time in seconds, their sum, and the ratio of the sums
//   (real time over offline; with --runs, the ratio of the medians);
// - the streamer thread's CPU time, the frames it decoded against the frames the voices played from the streams
//   (beyond their preloaded heads), its reader calls and the reads that had to reposition the decoder;
// - the streamer's cache of decoded blocks: the blocks it found and those it had to decode, the frames the streamer
//   wrote into the rings (from the cache or the decoder) against the frames it decoded, and the most memory its
//   blocks held; --no-block-cache makes the streamer decode every fill (the frames are the same either way);
// - the peak resident memory of the process during the render (the high-water mark is reset before each render);
// - the mean number of sounding voices, underrun and late blocks.

#include "engine/LibraryLocation.h"
#include "processor/KelvoProcessor.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ToolSupport.h"
#include "tools/render/FloorLoop.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
    /** Blocks rendered with no note before the piece to measure the road's own cost: the first ones settle
        (first use of buffers), the rest are measured. */
    constexpr int idleSettleBlocks = 200;
    constexpr int idleMeasuredBlocks = 2000;
    /** Time the streamer gets after the last block to finish its pass, so that its counters are complete. */
    constexpr int streamerSettleMs = 50;

    /** Sample rates: from the lowest any host offers to the highest audio interfaces run at. */
    constexpr double minRate = 8000.0, maxRate = 384000.0;
    /** Block sizes: hosts use 16 to 8192 frames; larger ones still render correctly and serve experiments. */
    constexpr int maxBlock = 65536;
    /** Seconds rendered after the last MIDI event: a held bass note with the pedal down dies away within about a
        minute, so ten minutes add only silence (and a mistyped exponent would ask for terabytes). */
    constexpr double maxTailSeconds = 600.0;
    /** The longest piece rendered, tail included (four hours): longer is a broken MIDI file, whose WAV file would run
        to tens of gigabytes. */
    constexpr double maxPieceSeconds = 4.0 * 3600.0;
    /** How long a render waits for the layers (noise loops, bed, texture set) to decode before its first block. The
        most the decode budget admits (768 MiB of samples) decodes in a few seconds even from a cold disk; a loader
        still running after this is stuck on a file that does not answer, and the render goes on without its layer
        rather than wait for ever. */
    constexpr int layerWaitMs = 60 * 1000;
    /** Benchmark runs: a median over more than a hundred runs adds nothing but time. */
    constexpr int maxRuns = 100;
    /** The benchmark keeps each block's voice-frames (8 bytes) for its floor loop: at most 800 MB of them. */
    constexpr juce::int64 maxBenchBlocks = 100000000;

    void usage()
    {
        std::fprintf (stderr, "usage: kelvo-render --midi FILE.mid --out FILE.wav [--library DIR] [--rate HZ] [--block N] "
                              "[--tail SECONDS] [--bits 16|24|32] [--realtime] [--moment NAME] [--eco] [--no-block-cache] [id=value ...]\n"
                              "       kelvo-render --bench --midi FILE.mid [--runs N] [--library DIR] [--rate HZ] [--block N] "
                              "[--tail SECONDS] [--moment NAME] [--eco] [--no-block-cache] [id=value ...]\n");
    }

    double cpuSeconds()
    {
        return (double) std::clock() / CLOCKS_PER_SEC;
    }

    /** Resets the process's peak resident memory to what it holds now (Linux; elsewhere nothing happens). */
    void resetPeakMemory()
    {
        if (auto* f = std::fopen ("/proc/self/clear_refs", "w"))
        {
            std::fputs ("5", f);
            std::fclose (f);
        }
    }

    /** The process's peak resident memory in MiB since the last reset (Linux), or since it started. */
    double peakMemoryMiB()
    {
        if (auto* f = std::fopen ("/proc/self/status", "r"))
        {
            char line[256];
            long kib = -1;
            while (std::fgets (line, sizeof (line), f) != nullptr)
                if (std::sscanf (line, "VmHWM: %ld kB", &kib) == 1)
                    break;
            std::fclose (f);
            if (kib >= 0)
                return (double) kib / 1024.0;
        }
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0;
    }



    struct Settings
    {
        double rate = 48000.0;
        int block = 512;
        double tail = 3.0;
        bool realtime = false;
        /** Keep each block's voice-frames for the floor loop (the benchmark only: 8 bytes per block). */
        bool recordBlocks = false;
    };

    /** Waits for the layer loaders to finish, at most layerWaitMs; says which it gave up on (and the folder each reads),
        whose layers the render then goes without. */
    void waitForLayers (KelvoProcessor& processor)
    {
        const auto stillLoading = [&]
        {
            juce::StringArray loading;
            if (processor.noiseLoopLoader.isRunning())
                loading.add ("the noise loops (" + processor.noiseLoopLoader.thread->folder.getFullPathName() + ")");
            if (processor.atmosBedLoader.isRunning())
                loading.add ("the atmosphere bed (" + processor.atmosBedLoader.thread->folder.getFullPathName() + ")");
            if (processor.textureSetLoader.isRunning())
                loading.add ("the texture set (" + processor.textureSetLoader.thread->folder.getFullPathName() + ")");
            return loading;
        };

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) layerWaitMs;
        while (! stillLoading().isEmpty() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        const auto loading = stillLoading();
        if (! loading.isEmpty())
            std::fprintf (stderr, "kelvo-render: waited %d s for %s to load; rendering without %s\n", layerWaitMs / 1000,
                          loading.joinIntoString (" and ").toRawUTF8(), loading.size() > 1 ? "them" : "it");
    }

    /** The plain-value overrides, id=value, each a parameter of the processor within its range; false (after
        saying why) at the first that is not. */
    bool readOverrides (const CommandLine& commandLine, KelvoProcessor& processor,
                        std::vector<std::pair<juce::RangedAudioParameter*, float>>& overrides)
    {
        for (const auto& word : commandLine.words)
        {
            const auto id = word.upToFirstOccurrenceOf ("=", false, false);
            const auto text = word.fromFirstOccurrenceOf ("=", false, false);
            if (! word.containsChar ('=') || id.isEmpty())
            {
                std::fprintf (stderr, "kelvo-render: unexpected argument \"%s\" (parameter overrides are id=value)\n", word.toRawUTF8());
                return false;
            }
            auto* parameter = processor.parameters.getParameter (id);
            if (parameter == nullptr)
            {
                std::fprintf (stderr, "kelvo-render: unknown parameter %s\n", id.toRawUTF8());
                return false;
            }
            const auto& range = parameter->getNormalisableRange();
            double value = 0.0;
            if (! CommandLine::parseNumber (text, value) || value < range.start || value > range.end)
            {
                std::fprintf (stderr, "kelvo-render: %s must be a number from %s to %s (got \"%s\")\n", id.toRawUTF8(),
                              CommandLine::shown (range.start).toRawUTF8(), CommandLine::shown (range.end).toRawUTF8(),
                              text.toRawUTF8());
                return false;
            }
            overrides.emplace_back (parameter, (float) value);
        }
        return true;
    }

    /** Why a render has no piano sounds to play, naming the folders it took them from or searched: the --library
        folder, the library the search found, or (when it found none) the saved library and every folder the search
        looked in and above. */
    juce::String noSoundsReason (const CommandLine& commandLine, const KelvoProcessor& processor)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (commandLine.has ("--library"))
            return "--library: no piano sounds in " + cwd.getChildFile (commandLine.option ("--library", {})).getFullPathName()
                 + " (a library holds them in normal/close); nothing was rendered";

        if (const auto found = processor.samplerEngine.loadingRoot(); found != juce::File())
            return "no piano sounds: none of the samples of the library found at " + found.getFullPathName()
                 + " loads; nothing was rendered";

        // The search of locateSampleLibrary, in its order: the saved folder, the known folders, the program's folder.
        juce::StringArray searched;
        juce::String saved;
        if (const auto folder = loadLibraryPathSetting(); folder != juce::File())
        {
            saved = "the saved library " + folder.getFullPathName()
                  + (folder.isDirectory() ? " holds no playable samples; " : " is not there; ");
            searched.add (folder.getFullPathName());
        }
        for (const auto& folder : libraryKnownFolders())
            if (folder != juce::File())
                searched.add (folder.getFullPathName());
        searched.add (libraryModuleFile().getParentDirectory().getFullPathName());

        juce::StringArray names;
        for (const auto* name : libraryFolderNames)
            names.add (juce::String ("\"") + name + "\"");
        return "no piano sounds, so nothing was rendered: " + saved + "no sample library (a folder named "
             + names.joinIntoString (" or ") + ") was found in or above " + searched.joinIntoString (", ")
             + "; give its folder with --library DIR";
    }

    /** A processor with the library loaded, the moment of --moment loaded and the id=value overrides applied, not
        yet prepared; null (after saying why, with the exit code in failureCode) when an override is not a parameter
        within its range, the library folder does not exist, no piano sounds loaded (a render would be silence), or
        the moment does not exist or cannot be read. */
    std::unique_ptr<KelvoProcessor> makeProcessor (const CommandLine& commandLine, double& loadSeconds, int& failureCode)
    {
        auto processor = std::make_unique<KelvoProcessor>();

        // The overrides are arguments like any other: refused as such before the library is waited for.
        std::vector<std::pair<juce::RangedAudioParameter*, float>> overrides;
        if (! readOverrides (commandLine, *processor, overrides))
        {
            failureCode = 2;
            return nullptr;
        }

        if (commandLine.has ("--library"))
        {
            const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.option ("--library", {}));
            if (! root.isDirectory())
            {
                std::fprintf (stderr, "kelvo-render: --library: no such folder %s\n", root.getFullPathName().toRawUTF8());
                failureCode = 1;
                return nullptr;
            }
            // The engine passes such a folder over (it cannot tell the samples beneath it apart); say so here
            // rather than render silence. A relative --library inherits the working folder's path.
            if (! hasUtf8Path (root))
            {
                std::fprintf (stderr, "kelvo-render: --library: the path of %s is not valid UTF-8; give a path whose every "
                                      "name is UTF-8, renaming the folder if need be\n", root.getFullPathName().toRawUTF8());
                failureCode = 2;
                return nullptr;
            }
            processor->samplerEngine.startLoading (root);
            processor->loadLayerLibrary (root);
        }

        const double loadStart = juce::Time::getMillisecondCounterHiRes();
        while (processor->samplerEngine.loading.load())
            juce::Thread::sleep (2);
        loadSeconds = (juce::Time::getMillisecondCounterHiRes() - loadStart) / 1000.0;
        // Without piano sounds a render is silence: a script bouncing a folder of pieces would get silent files.
        if (processor->samplerEngine.soundCount.load() == 0)
        {
            std::fprintf (stderr, "kelvo-render: %s\n", noSoundsReason (commandLine, *processor).toRawUTF8());
            // The search passes such folders over as --library refuses them; say which, or the refusal is a riddle.
            if (! commandLine.has ("--library"))
                for (const auto& folder : librarySearchFoldersNotUtf8())
                    std::fprintf (stderr, "kelvo-render: the library search passed over %s: its path is not valid UTF-8; "
                                          "rename the folder, or give --library a path whose every name is UTF-8\n",
                                  folder.getFullPathName().toRawUTF8());
            failureCode = 1;
            return nullptr;
        }

        // The moment, loaded as the processor loads one: factory and user moments alike, by the name the editor shows.
        if (commandLine.has ("--moment"))
        {
            const auto name = commandLine.option ("--moment", {});
            // A file that cannot be read is named as such: rendered, it would play the starting moment's values.
            if (const auto file = PresetManager::getMomentFile (name);
                file.existsAsFile() && processor->presetManager != nullptr && ! processor->presetManager->isReadableMoment (name))
            {
                if (processor->presetManager->getMomentFileState (name) == PresetManager::MomentFileState::cannotBeOpened)
                    std::fprintf (stderr, "kelvo-render: the moment \"%s\" cannot be opened: the permissions of %s do not "
                                          "let this user read it\n", name.toRawUTF8(), file.getFullPathName().toRawUTF8());
                else
                    std::fprintf (stderr, "kelvo-render: the moment \"%s\" cannot be read: %s is damaged or not a moment file\n",
                                  name.toRawUTF8(), file.getFullPathName().toRawUTF8());
                failureCode = 2;
                return nullptr;
            }
            if (name.isEmpty() || processor->presetManager == nullptr || ! processor->presetManager->loadMoment (name))
            {
                std::fprintf (stderr, "kelvo-render: no moment named \"%s\" (factory moments and the user's moments in %s)\n",
                              name.toRawUTF8(), PresetManager::getMomentsFolder().getFullPathName().toRawUTF8());
                failureCode = 2;
                return nullptr;
            }
        }

        // The overrides, after the moment.
        for (const auto& [parameter, value] : overrides)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

        // The layer reloads that the moment and the overrides asked for wait for the message loop, which this
        // tool does not run: start them now, then let every layer finish decoding, so that the render hears the
        // beds, noise loops and textures from its first block, as a player who chose them a moment ago would.
        processor->atmosBedKick.handleUpdateNowIfNeeded();
        processor->textureSetKick.handleUpdateNowIfNeeded();
        waitForLayers (*processor);
        return processor;
    }

    /** Prepares the processor for the settings, then switches eco mode on with --eco and off without it, as the
        settings panel switches it: preparing applies the player's "cpuEcoMode" setting, which is for live playing; a
        render plays at full quality unless asked. */
    void prepare (KelvoProcessor& processor, const CommandLine& commandLine, double rate, int block, bool realtime)
    {
        processor.setNonRealtime (! realtime);
        processor.samplerEngine.streamer.setBlockCacheEnabled (! commandLine.has ("--no-block-cache"));
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        applyCpuEcoMode (processor, commandLine.has ("--eco"));
    }

    /** "moment NAME, eco mode on" for the printed summaries; when "kelvo" could not be read or opened, what the
        strip says in the name's place stands for "moment NAME". */
    juce::String describeStart (const KelvoProcessor& processor)
    {
        const auto* presets = processor.presetManager.get();
        const auto moment = presets != nullptr ? presets->getCurrentMomentName() : juce::String();
        const auto start = presets != nullptr && presets->isStartingMomentUnreadable()
                               ? presets->getStartingMomentUnreadableText()
                               : "moment " + (moment.isNotEmpty() ? moment : juce::String ("(none)"));
        return start + ", eco mode " + (processor.sympatheticResonance.ecoMode.load() ? "on" : "off");
    }

    struct RenderResult
    {
        juce::int64 totalSamples = 0;
        double wallSeconds = 0.0;
        double processCpuSeconds = 0.0;     // all threads of the process
        juce::int64 audioThreadCpuNanos = 0; // the rendering thread alone, inside processBlock
        double worstBlockMs = 0.0;
        int underrunBlocks = 0, lateBlocks = 0;
        float peak = 0.0f;
        juce::uint64 voiceFrames = 0;
        std::vector<juce::uint64> blockVoiceFrames; // per block, for the floor loop
        juce::int64 pacedFloorCpuNanos = 0;         // the floor loop replaying each block between blocks (real time)
        DiskStreamer::Counts streamed;              // what the streamer did during the render
        double peakMemoryMiB = 0.0;                 // the process's peak resident memory during the render
        bool writeFailed = false;                   // the writer refused a block; the render stopped there
    };

    DiskStreamer::Counts difference (const DiskStreamer::Counts& after, const DiskStreamer::Counts& before)
    {
        DiskStreamer::Counts d;
        d.readerCalls = after.readerCalls - before.readerCalls;
        d.seeks = after.seeks - before.seeks;
        d.framesDecoded = after.framesDecoded - before.framesDecoded;
        d.framesPlayed = after.framesPlayed - before.framesPlayed;
        d.threadCpuNanos = after.threadCpuNanos - before.threadCpuNanos;
        d.framesServed = after.framesServed - before.framesServed;
        d.cacheHits = after.cacheHits - before.cacheHits;
        d.cacheMisses = after.cacheMisses - before.cacheMisses;
        d.cacheBytes = after.cacheBytes;
        d.cachePeakBytes = after.cachePeakBytes;
        d.byteChecks = after.byteChecks - before.byteChecks;
        return d;
    }

    /** The floor loop's share of one block: fullVoices voices render every frame, one more the rest. */
    void replayBlock (FloorLoop& floor, std::vector<float>& left, std::vector<float>& right, int n, juce::uint64 voiceFrames)
    {
        floor.renderBlock (left.data(), right.data(), n, (int) (voiceFrames / (juce::uint64) n), (int) (voiceFrames % (juce::uint64) n));
    }

    /** Renders the piece through a prepared processor, block by block as a host would (at the pace of the audio
        clock when realtime), into the writer when there is one. With a floor loop in real time, each block's
        voice-frames are also replayed through it half a block period after the block, so that the floor runs as
        the block road does: woken from a sleep on a core that other threads used meanwhile. */
    RenderResult renderPiece (KelvoProcessor& processor, const juce::MidiMessageSequence& sequence, const Settings& settings,
                              juce::AudioFormatWriter* writer, FloorLoop* pacedFloor = nullptr)
    {
        const double rate = settings.rate;
        const int block = settings.block;
        RenderResult result;
        result.totalSamples = (juce::int64) std::ceil ((sequence.getEndTime() + settings.tail) * rate);
        if (settings.recordBlocks)
            result.blockVoiceFrames.reserve ((size_t) ((result.totalSamples + block - 1) / block));

        juce::AudioBuffer<float> buffer (2, block);
        std::vector<float> floorLeft ((size_t) block), floorRight ((size_t) block);
        juce::MidiBuffer midi;
        int nextEvent = 0;
        auto& streamer = processor.samplerEngine.streamer;
        auto& voiceFrames = processor.samplerEngine.synth.voiceFrames;
        const auto streamedBefore = streamer.getCounts();
        const auto voiceFramesBefore = voiceFrames.load();
        auto voiceFramesSoFar = voiceFramesBefore;

        resetPeakMemory();
        const double wallStart = juce::Time::getMillisecondCounterHiRes();
        const double cpuStart = cpuSeconds();

        for (juce::int64 done = 0; done < result.totalSamples; done += block)
        {
            const int n = (int) std::min<juce::int64> (block, result.totalSamples - done);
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
            const auto threadStart = threadCpuNanos();
            processor.processBlock (buffer, midi);
            result.audioThreadCpuNanos += threadCpuNanos() - threadStart;
            const double blockMs = juce::Time::getMillisecondCounterHiRes() - blockStart;
            result.worstBlockMs = std::max (result.worstBlockMs, blockMs);
            if (streamer.countUnderrunReads() != underrunsBefore)
                ++result.underrunBlocks;

            const auto voiceFramesNow = voiceFrames.load();
            const auto blockVoiceFrames = voiceFramesNow - voiceFramesSoFar;
            if (settings.recordBlocks)
                result.blockVoiceFrames.push_back (blockVoiceFrames);
            voiceFramesSoFar = voiceFramesNow;

            if (settings.realtime)
            {
                // The audio clock: block k is due when k blocks of audio have played since the start.
                const double periodMs = 1000.0 * n / rate;
                if (blockMs > periodMs)
                    ++result.lateBlocks;
                const double due = wallStart + 1000.0 * (double) (done + n) / rate;
                const auto sleepUntil = [] (double time)
                {
                    const double now = juce::Time::getMillisecondCounterHiRes();
                    if (time > now)
                        juce::Thread::sleep ((int) (time - now));
                };

                if (pacedFloor != nullptr)
                {
                    sleepUntil (due - 0.5 * periodMs);
                    const auto floorStart = threadCpuNanos();
                    replayBlock (*pacedFloor, floorLeft, floorRight, n, blockVoiceFrames);
                    result.pacedFloorCpuNanos += threadCpuNanos() - floorStart;
                }

                sleepUntil (due);
            }
            result.peak = std::max ({ result.peak, buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n) });
            if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            {
                result.writeFailed = true;
                break;
            }
        }

        result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        result.processCpuSeconds = cpuSeconds() - cpuStart;
        result.voiceFrames = voiceFramesSoFar - voiceFramesBefore;
        juce::Thread::sleep (streamerSettleMs);
        result.streamed = difference (streamer.getCounts(), streamedBefore);
        result.peakMemoryMiB = peakMemoryMiB();
        return result;
    }

    //==================================================================================================================
    // Benchmark mode.

    /** The block road's CPU time per block with no note playing, in nanoseconds. */
    double idleRoadNanosPerBlock (KelvoProcessor& processor, int block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::int64 nanos = 0;
        for (int b = 0; b < idleSettleBlocks + idleMeasuredBlocks; ++b)
        {
            const auto start = threadCpuNanos();
            processor.processBlock (buffer, midi);
            if (b >= idleSettleBlocks)
                nanos += threadCpuNanos() - start;
        }
        return (double) nanos / idleMeasuredBlocks;
    }

    /** Channels of most of the loaded piano sounds (what the voices read per tap). */
    int typicalSourceChannels (KelvoProcessor& processor)
    {
        auto& synth = processor.samplerEngine.synth;
        int stereo = 0, mono = 0;
        for (int i = 0; i < synth.getNumSounds(); ++i)
            if (auto* sound = dynamic_cast<PianoSound*> (synth.getSound (i).get()))
                (sound->isStereo ? stereo : mono) += 1;
        return stereo >= mono ? 2 : 1;
    }

    /** The floor loop replaying a render's voice-frames block by block: CPU nanoseconds per voice-frame. */
    double floorNanosPerVoiceFrame (const RenderResult& render, int block, int sourceChannels)
    {
        if (render.voiceFrames == 0)
            return 0.0;

        FloorLoop floor (PianoSynthesiser::maxVoices, sourceChannels);
        std::vector<float> left ((size_t) block), right ((size_t) block);
        juce::int64 nanos = 0;
        juce::int64 done = 0;

        for (const auto frames : render.blockVoiceFrames)
        {
            const int n = (int) std::min<juce::int64> (block, render.totalSamples - done);
            done += n;
            const auto start = threadCpuNanos();
            replayBlock (floor, left, right, n, frames);
            nanos += threadCpuNanos() - start;
        }

        return (double) nanos / (double) render.voiceFrames;
    }

    /** One mode of one benchmark run. */
    struct BenchRow
    {
        double audioNs = 0, idleRoadUs = 0, voicesNs = 0, floorNs = 0, ratio = 0, voicesRatio = 0;
        double fullSpeedFloorNs = 0, fullSpeedRatio = 0;
        double streamerCpuS = 0, decodedM = 0, playedM = 0, decodedPerPlayed = 0, readerCalls = 0, seeks = 0;
        double meanVoices = 0, underrunBlocks = 0, lateBlocks = 0, wallS = 0;
        double audioCpuS = 0, totalCpuS = 0;
        double cacheHits = 0, cacheMisses = 0, servedM = 0, decodedPerServed = 0, cachePeakMiB = 0, peakMemoryMiB = 0;
    };

    /** fullSpeedFloorNs: the floor loop replayed after the render, block after block. The floor the audio thread is
        compared with is the one that ran as the blocks did: that same replay offline, where blocks follow one
        another, and the replay between the blocks in real time. */
    BenchRow benchRow (const RenderResult& r, double idleRoadNs, double fullSpeedFloorNs, double blocks, bool realtime)
    {
        BenchRow row;
        const double vf = std::max (1.0, (double) r.voiceFrames);
        row.audioNs = (double) r.audioThreadCpuNanos / vf;
        row.idleRoadUs = idleRoadNs / 1000.0;
        row.voicesNs = std::max (0.0, (double) r.audioThreadCpuNanos - idleRoadNs * blocks) / vf;
        const double floorNs = realtime && r.voiceFrames > 0 ? (double) r.pacedFloorCpuNanos / vf : fullSpeedFloorNs;
        row.floorNs = floorNs;
        row.fullSpeedFloorNs = fullSpeedFloorNs;
        row.fullSpeedRatio = fullSpeedFloorNs > 0.0 ? row.audioNs / fullSpeedFloorNs : 0.0;
        row.ratio = floorNs > 0.0 ? row.audioNs / floorNs : 0.0;
        row.voicesRatio = floorNs > 0.0 ? row.voicesNs / floorNs : 0.0;
        row.streamerCpuS = (double) r.streamed.threadCpuNanos * 1.0e-9;
        row.decodedM = (double) r.streamed.framesDecoded * 1.0e-6;
        row.playedM = (double) r.streamed.framesPlayed * 1.0e-6;
        row.decodedPerPlayed = r.streamed.framesPlayed > 0 ? (double) r.streamed.framesDecoded / (double) r.streamed.framesPlayed : 0.0;
        row.servedM = (double) r.streamed.framesServed * 1.0e-6;
        row.decodedPerServed = r.streamed.framesServed > 0 ? (double) r.streamed.framesDecoded / (double) r.streamed.framesServed : 0.0;
        row.cacheHits = (double) r.streamed.cacheHits;
        row.cacheMisses = (double) r.streamed.cacheMisses;
        row.cachePeakMiB = (double) r.streamed.cachePeakBytes / (1024.0 * 1024.0);
        row.peakMemoryMiB = r.peakMemoryMiB;
        row.readerCalls = (double) r.streamed.readerCalls;
        row.seeks = (double) r.streamed.seeks;
        row.meanVoices = (double) r.voiceFrames / std::max<double> (1.0, (double) r.totalSamples);
        row.underrunBlocks = r.underrunBlocks;
        row.lateBlocks = r.lateBlocks;
        row.wallS = r.wallSeconds;
        row.audioCpuS = (double) r.audioThreadCpuNanos * 1.0e-9;
        row.totalCpuS = row.audioCpuS + row.streamerCpuS;
        return row;
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        const auto m = values.size() / 2;
        return values.size() % 2 == 1 ? values[m] : 0.5 * (values[m - 1] + values[m]);
    }

    /** Per field, the median over runs. */
    BenchRow medianRow (const std::vector<BenchRow>& rows)
    {
        BenchRow out;
        auto fieldMedian = [&rows] (double BenchRow::* field)
        {
            std::vector<double> values;
            for (const auto& r : rows)
                values.push_back (r.*field);
            return median (values);
        };
        for (auto field : { &BenchRow::audioNs, &BenchRow::idleRoadUs, &BenchRow::voicesNs, &BenchRow::floorNs, &BenchRow::ratio,
                            &BenchRow::fullSpeedFloorNs, &BenchRow::fullSpeedRatio,
                            &BenchRow::voicesRatio, &BenchRow::streamerCpuS, &BenchRow::decodedM, &BenchRow::playedM,
                            &BenchRow::decodedPerPlayed, &BenchRow::readerCalls, &BenchRow::seeks, &BenchRow::meanVoices,
                            &BenchRow::underrunBlocks, &BenchRow::lateBlocks, &BenchRow::wallS, &BenchRow::audioCpuS,
                            &BenchRow::totalCpuS, &BenchRow::cacheHits, &BenchRow::cacheMisses, &BenchRow::servedM,
                            &BenchRow::decodedPerServed, &BenchRow::cachePeakMiB, &BenchRow::peakMemoryMiB })
            out.*field = fieldMedian (field);
        return out;
    }

    void printTable (const BenchRow& offline, const BenchRow& live)
    {
        struct Line { const char* name; double BenchRow::* field; const char* format; };
        const Line lines[] = {
            { "audio thread CPU, ns per voice-frame", &BenchRow::audioNs, "%12.2f" },
            { "  block road with no voice, us per block", &BenchRow::idleRoadUs, "%12.1f" },
            { "  the rest: voices, ns per voice-frame", &BenchRow::voicesNs, "%12.2f" },
            { "floor loop as the blocks ran, ns per voice-frame", &BenchRow::floorNs, "%12.2f" },
            { "ratio audio thread / floor", &BenchRow::ratio, "%12.2f" },
            { "ratio voices / floor", &BenchRow::voicesRatio, "%12.2f" },
            { "floor loop at full speed, ns per voice-frame", &BenchRow::fullSpeedFloorNs, "%12.2f" },
            { "ratio audio thread / full-speed floor", &BenchRow::fullSpeedRatio, "%12.2f" },
            { "audio thread CPU, s", &BenchRow::audioCpuS, "%12.3f" },
            { "streamer thread CPU, s", &BenchRow::streamerCpuS, "%12.3f" },
            { "audio + streamer thread CPU, s", &BenchRow::totalCpuS, "%12.3f" },
            { "frames decoded by the streamer, M", &BenchRow::decodedM, "%12.2f" },
            { "frames played beyond the heads, M", &BenchRow::playedM, "%12.2f" },
            { "decoded / played", &BenchRow::decodedPerPlayed, "%12.2f" },
            { "frames served to the streams, M", &BenchRow::servedM, "%12.2f" },
            { "decoded / served", &BenchRow::decodedPerServed, "%12.2f" },
            { "block cache hits", &BenchRow::cacheHits, "%12.0f" },
            { "block cache misses", &BenchRow::cacheMisses, "%12.0f" },
            { "block cache memory at its peak, MiB", &BenchRow::cachePeakMiB, "%12.1f" },
            { "reader calls", &BenchRow::readerCalls, "%12.0f" },
            { "seeks", &BenchRow::seeks, "%12.0f" },
            { "mean sounding voices", &BenchRow::meanVoices, "%12.2f" },
            { "underrun blocks", &BenchRow::underrunBlocks, "%12.0f" },
            { "late blocks", &BenchRow::lateBlocks, "%12.0f" },
            { "wall time, s", &BenchRow::wallS, "%12.2f" },
            { "peak resident memory, MiB", &BenchRow::peakMemoryMiB, "%12.0f" },
        };
        std::printf ("%-50s %12s %12s\n", "", "offline", "real time");
        for (const auto& line : lines)
        {
            std::printf ("%-50s ", line.name);
            std::printf (line.format, offline.*(line.field));
            std::printf (" ");
            std::printf (line.format, live.*(line.field));
            std::printf ("\n");
        }
        std::printf ("%-50s %12.2f\n", "real time / offline, audio + streamer CPU",
                     offline.totalCpuS > 0.0 ? live.totalCpuS / offline.totalCpuS : 0.0);
    }

    int runBenchmark (const CommandLine& commandLine, const juce::MidiMessageSequence& sequence, Settings settings, int runs)
    {
        settings.recordBlocks = true;
        std::vector<BenchRow> offlineRows, liveRows;
        int sounds = 0;
        juce::String start;

        for (int run = 1; run <= runs; ++run)
        {
            for (const bool realtime : { false, true })
            {
                double loadSeconds = 0.0;
                int failureCode = 0;
                auto processor = makeProcessor (commandLine, loadSeconds, failureCode);
                if (processor == nullptr)
                    return failureCode;
                sounds = processor->samplerEngine.soundCount.load();

                settings.realtime = realtime;
                prepare (*processor, commandLine, settings.rate, settings.block, realtime);
                start = describeStart (*processor);

                const double idleNs = idleRoadNanosPerBlock (*processor, settings.block);
                const int sourceChannels = typicalSourceChannels (*processor);
                std::unique_ptr<FloorLoop> pacedFloor;
                if (realtime)
                    pacedFloor = std::make_unique<FloorLoop> (PianoSynthesiser::maxVoices, sourceChannels);
                const auto render = renderPiece (*processor, sequence, settings, nullptr, pacedFloor.get());
                const double blocks = (double) render.blockVoiceFrames.size();
                const double floorNs = floorNanosPerVoiceFrame (render, settings.block, sourceChannels);
                processor->releaseResources();

                (realtime ? liveRows : offlineRows).push_back (benchRow (render, idleNs, floorNs, blocks, realtime));
                std::fprintf (stderr, "run %d, %s: rendered in %.1f s\n", run, realtime ? "real time" : "offline", render.wallSeconds);
            }

            if (runs > 1)
            {
                std::printf ("run %d of %d\n", run, runs);
                printTable (offlineRows.back(), liveRows.back());
                std::printf ("\n");
            }
        }

        std::printf ("piece: %.2f s of audio at %.0f Hz, block %d, %d sounds, %d cores, %s, block cache %s%s\n",
                     sequence.getEndTime() + settings.tail, settings.rate, settings.block, sounds,
                     juce::SystemStats::getNumCpus(), start.toRawUTF8(), commandLine.has ("--no-block-cache") ? "off" : "on",
                     runs > 1 ? juce::String::formatted (", medians of %d runs", runs).toRawUTF8() : "");
        printTable (medianRow (offlineRows), medianRow (liveRows));
        return 0;
    }
}

/** Says what is wrong with the arguments, then how the tool is used. */
static int refuse (const juce::StringArray& errors)
{
    for (const auto& error : errors)
        std::fprintf (stderr, "kelvo-render: %s\n", error.toRawUTF8());
    usage();
    return 2;
}

/** Why the output file cannot be written where --out names it (outPath as given, outFile what it resolves to), or
    empty when it can be tried. Nothing is created or removed here: a refused render leaves the file system as it was. */
static juce::String outputProblem (const juce::String& outPath, const juce::File& outFile)
{
    const auto path = outFile.getFullPathName();
    // "o.wav/" or "o.wav/." names a folder; taken as a file it would be written as o.wav without a word.
    const auto lastName = outPath.fromLastOccurrenceOf ("/", false, false);
    if (outPath.endsWithChar ('/') || lastName == "." || lastName == "..")
        return "--out: " + outPath + " names a folder, not a file; give the name of the WAV file to write";
    if (! hasUtf8Path (outFile))
        return "--out: the path " + path + " is not valid UTF-8";
    if (outFile.isDirectory())
        return "--out: " + path + " is a folder, not a file";
    if (outFile.exists() && ! isRegularFile (outFile))
        return "--out: " + path + " is not a regular file";
    const auto folder = outFile.getParentDirectory();
    if (! folder.isDirectory())
        return "--out: the folder " + folder.getFullPathName() + (folder.exists() ? " is not a folder" : " does not exist");
    return {};
}

/** Why the MIDI file cannot be read where --midi names it, or empty when it can be tried (a missing file is left to
    the reader, which says it cannot read it). Anything but a regular file is refused unopened: opening a FIFO waits
    for a writer for good. */
static juce::String midiProblem (const juce::File& midiFile)
{
    if (midiFile.exists() && ! isRegularFile (midiFile))
        return "--midi: " + midiFile.getFullPathName() + " is not a regular file";
    return {};
}

/** The path with every link, "." and ".." resolved, or empty when it does not exist. */
static juce::String resolvedPath (const juce::File& file)
{
    std::unique_ptr<char, decltype (&std::free)> resolved (realpath (file.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return resolved != nullptr ? juce::String::fromUTF8 (resolved.get()) : juce::String();
}

/** True when the file would be written in the folder or in a folder beneath it, reached by any path (through links
    too). Only the file's folder is resolved: a link named as the file is replaced by the audio, not followed. */
static bool writesInto (const juce::File& file, const juce::File& folder)
{
    const auto where = resolvedPath (file.getParentDirectory());
    auto root = resolvedPath (folder);
    if (where.isEmpty() || root.isEmpty())
        return false;
    if (! root.endsWithChar ('/'))
        root << '/';
    return (where + "/").startsWith (root);
}

/** True when the two paths name one file: the same path, or (through links) the same file on the same device. */
static bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat first {}, second {};
    return stat (a.getFullPathName().toRawUTF8(), &first) == 0 && stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    CommandLine commandLine (argc, argv);
    commandLine.expect ({ "--midi", "--out", "--library", "--rate", "--block", "--tail", "--bits", "--moment", "--runs" },
                        { "--bench", "--realtime", "--eco", "--no-block-cache" });

    const bool bench = commandLine.has ("--bench");
    const auto midiPath = commandLine.option ("--midi", {});
    const auto outPath = commandLine.option ("--out", {});
    if (midiPath.isEmpty() && ! commandLine.errors.contains ("--midi needs a value"))
        commandLine.errors.add ("--midi FILE is needed");
    if (outPath.isEmpty() && ! bench && ! commandLine.errors.contains ("--out needs a value"))
        commandLine.errors.add ("--out FILE is needed (or --bench)");

    Settings settings;
    settings.rate = commandLine.number ("--rate", settings.rate, minRate, maxRate);
    settings.block = commandLine.integer ("--block", settings.block, 1, maxBlock);
    settings.tail = commandLine.number ("--tail", settings.tail, 0.0, maxTailSeconds);
    settings.realtime = commandLine.has ("--realtime");
    const int runs = commandLine.integer ("--runs", 1, 1, maxRuns);
    // The sample formats a WAV file of JUCE's writer holds: 16- and 24-bit integers, 32-bit floats.
    int bits = 24;
    if (commandLine.has ("--bits"))
    {
        const auto text = commandLine.option ("--bits", {});
        double value = 0.0;
        if (CommandLine::parseNumber (text, value) && (value == 16.0 || value == 24.0 || value == 32.0))
            bits = (int) value;
        else
            commandLine.errors.add ("--bits must be 16, 24 or 32 (got \"" + text + "\")");
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outFile = outPath.isNotEmpty() ? cwd.getChildFile (outPath) : juce::File();
    if (! bench && outPath.isNotEmpty())
        if (const auto problem = outputProblem (outPath, outFile); problem.isNotEmpty())
            commandLine.errors.add (problem);

    const auto midiFile = midiPath.isNotEmpty() ? cwd.getChildFile (midiPath) : juce::File();
    if (midiPath.isNotEmpty())
        if (const auto problem = midiProblem (midiFile); problem.isNotEmpty())
            commandLine.errors.add (problem);
    // The audio would replace the piece it was rendered from.
    if (! bench && outPath.isNotEmpty() && midiPath.isNotEmpty() && isSameFile (outFile, midiFile))
        commandLine.errors.add ("--out: " + outFile.getFullPathName() + " is the MIDI file given with --midi");
    // Nor may it land in the library it is rendered from, where it would replace a sample or join those the next load
    // reads. Without --library that is the library the instrument finds itself (the search the processor repeats).
    if (! bench && outPath.isNotEmpty() && commandLine.errors.isEmpty())
    {
        const auto library = commandLine.has ("--library") ? cwd.getChildFile (commandLine.option ("--library", {}))
                                                           : locateSampleLibrary();
        if (library != juce::File() && writesInto (outFile, library))
            commandLine.errors.add ("--out: " + outFile.getFullPathName() + " is inside the sample library being rendered ("
                                    + library.getFullPathName() + "); write the audio outside it");
    }

    if (commandLine.has ("--runs") && ! bench)
        commandLine.errors.add ("--runs is given without --bench (it counts the benchmark's runs)");

    // Each parameter once: of two values for one, the render would silently take the last.
    juce::StringArray overridden;
    for (const auto& word : commandLine.words)
    {
        const auto id = word.upToFirstOccurrenceOf ("=", false, false);
        if (! word.containsChar ('=') || id.isEmpty())
            continue;
        if (overridden.contains (id))
            commandLine.errors.addIfNotAlreadyThere ("parameter " + id + " is given more than once");
        overridden.add (id);
    }

    if (! commandLine.errors.isEmpty())
        return refuse (commandLine.errors);

    const double rate = settings.rate;
    const int block = settings.block;

    juce::MidiMessageSequence sequence;
    juce::String midiFault;
    if (! readMidi (midiFile, sequence, &midiFault))
        return refuse ({ midiFault.isEmpty() ? "--midi: cannot read the MIDI file " + midiPath
                                             : "--midi: " + midiPath + " is not a valid MIDI file: " + midiFault
                                                   + ", so its events have no times" });
    const double pieceSeconds = sequence.getEndTime() + settings.tail;
    if (! std::isfinite (pieceSeconds) || pieceSeconds > maxPieceSeconds)
        return refuse ({ "--midi: the piece lasts " + juce::String (pieceSeconds, 0) + " s with its tail; at most "
                         + CommandLine::shown (maxPieceSeconds) + " s are rendered" });
    if (bench && std::ceil (pieceSeconds * rate / block) > (double) maxBenchBlocks)
        return refuse ({ "--block: the benchmark keeps a figure per block, at most " + juce::String (maxBenchBlocks)
                         + " blocks; give a larger block for a piece this long" });

    if (bench)
        return runBenchmark (commandLine, sequence, settings, runs);

    double loadSeconds = 0.0;
    int failureCode = 0;
    auto processorOwner = makeProcessor (commandLine, loadSeconds, failureCode);
    if (processorOwner == nullptr)
        return failureCode;
    auto& processor = *processorOwner;

    prepare (processor, commandLine, rate, block, settings.realtime);

    // The audio goes to a file beside the target and replaces it only when complete: a render that fails leaves
    // no file behind, and an earlier file of that name stays as it was.
    juce::TemporaryFile partial (outFile);
    auto stream = std::make_unique<juce::FileOutputStream> (partial.getFile());
    if (stream->failedToOpen())
    {
        std::fprintf (stderr, "kelvo-render: --out: cannot write into %s: %s\n",
                      outFile.getParentDirectory().getFullPathName().toRawUTF8(), stream->getStatus().getErrorMessage().toRawUTF8());
        return 1;
    }
    auto* output = stream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (output, rate, 2, bits, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "kelvo-render: --out: cannot write a %d-bit WAV file at %.0f Hz\n", bits, rate);
        return 1;
    }
    stream.release(); // the writer owns it now

    const auto result = renderPiece (processor, sequence, settings, writer.get());
    processor.releaseResources();

    // The writer's header holds the final length once flushed; then the stream's own buffer goes to disk.
    bool written = ! result.writeFailed && writer->flush();
    output->flush();
    written = written && output->getStatus().wasOk();
    const auto writeError = output->getStatus().getErrorMessage();
    writer.reset();
    if (result.writeFailed || ! written || ! partial.overwriteTargetFileWithTemporary())
    {
        std::fprintf (stderr, "kelvo-render: --out: writing %s failed: %s\n", outFile.getFullPathName().toRawUTF8(),
                      writeError.isNotEmpty() ? writeError.toRawUTF8() : "the file system refused the data (is the disk full?)");
        return 1;
    }
    const double audioSeconds = (double) result.totalSamples / rate;
    const double wall = result.wallSeconds, cpu = result.processCpuSeconds;
    std::printf ("library load: %.2f s, %d sounds\n", loadSeconds, processor.samplerEngine.soundCount.load());
    std::printf ("audio: %.2f s at %.0f Hz, block %d, peak %.1f dBFS\n", audioSeconds, rate, block,
                 juce::Decibels::gainToDecibels (result.peak, -200.0f));
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    std::printf ("mode: %s; %s\n", settings.realtime ? "real time (blocks at the pace of the audio clock)" : "offline",
                 describeStart (processor).toRawUTF8());
    std::printf ("wall: %.3f s, cpu: %.3f s, real-time factor: %.1f\n", wall, cpu,
                 settings.realtime ? audioSeconds / std::max (1.0e-9, cpu) : (wall > 0.0 ? audioSeconds / wall : 0.0));
    std::printf ("underrun blocks: %d of %lld; late blocks: %d; slowest block: %.2f ms of %.2f ms\n", result.underrunBlocks,
                 (long long) ((result.totalSamples + block - 1) / block), result.lateBlocks, result.worstBlockMs, 1000.0 * block / rate);
    std::printf ("audio thread: %.3f s cpu, %.2f ns per voice-frame, %.2f voices on average\n",
                 (double) result.audioThreadCpuNanos * 1.0e-9,
                 (double) result.audioThreadCpuNanos / std::max (1.0, (double) result.voiceFrames),
                 (double) result.voiceFrames / std::max (1.0, (double) result.totalSamples));
    std::printf ("streamer: %.3f s cpu, %llu frames decoded for %llu played beyond the heads, %llu reader calls, %llu seeks, "
                 "%llu checks of a file's bytes\n",
                 (double) result.streamed.threadCpuNanos * 1.0e-9, (unsigned long long) result.streamed.framesDecoded,
                 (unsigned long long) result.streamed.framesPlayed, (unsigned long long) result.streamed.readerCalls,
                 (unsigned long long) result.streamed.seeks, (unsigned long long) result.streamed.byteChecks);
    std::printf ("block cache: %s, %llu frames served, %llu blocks found, %llu decoded, at most %.1f MiB held\n",
                 commandLine.has ("--no-block-cache") ? "off" : "on", (unsigned long long) result.streamed.framesServed,
                 (unsigned long long) result.streamed.cacheHits, (unsigned long long) result.streamed.cacheMisses,
                 (double) result.streamed.cachePeakBytes / (1024.0 * 1024.0));
    std::printf ("peak memory: %.0f MiB\n", (double) usage.ru_maxrss / 1024.0);
    std::printf ("written: %s\n", outFile.getFullPathName().toRawUTF8());
    return 0;
}
