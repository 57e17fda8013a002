// kelvo-load-stress: loads sample libraries again and again into a processor that keeps playing, to hunt for
// crashes and races in the library load and its installation.
//
//   kelvo-load-stress [--library DIR[,DIR...]] [--overflow-library] [--loads N] [--threads N] [--restart PERCENT]
//                     [--new-processor PERCENT] [--verify N] [--seed N] [--flat-out]
//
// A processor is prepared and an audio thread of its own renders it block after block (at the pace of the audio
// clock, or as fast as it can with --flat-out) with chords, re-strikes and pedals, so that notes of the installed
// set always sound when the next installation stops them. The main thread, as the editor does, starts a load of
// the next library in turn (the libraries given, the instrument's own when none is, and with --overflow-library a
// small library written for the run whose files have up to six channels, so that its banks fill the store their
// heads are taken from and the rest get memory of their own). With --restart, that share of the loads is started
// again after a random part of the library's load time, so that the first is stopped part way (in its decoding
// pool, its installation or anywhere else). With --new-processor, that share of the loads first destroys the
// processor part way through a load of its own and makes a new one, which is prepared and played at once while its
// constructor's load of the instrument's own library runs (the load that follows stops that one part way).
// --threads sets the decoding pool's size (0: as the instrument chooses).
//
// After every load that finished it checks the installed set: the number of sounds is that library's; no two
// heads share memory; a head taken from a store lies in what the store handed out; and --verify N randomly chosen
// sounds (4 by default) hold their files' beginnings bit for bit, read again from disk. The rendered audio must stay
// finite. A JUCE thread that had to be killed by force (a pool thread that did not stop within JUCE's limit) is
// counted. It prints a line every 25 loads and a summary, and exits with 1 when anything was wrong.
//
// Run it at a low priority on a shared machine ("nice -n 10"); build it in a sanitizer tree by name
// (cmake --build build-asan --target kelvo-load-stress): it is the one tool those trees build.

#include "engine/SampleFileStream.h"
#include "engine/LibraryLocation.h"
#include "processor/KelvoProcessor.h"
#include "tools/common/CommandLine.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    /** A load that has not finished after this long has hung. */
    constexpr double loadTimeoutSeconds = 600.0;

    /** Counts JUCE's log lines that say a thread was killed by force, and passes every line on to stderr. */
    struct KillCounter final : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            if (message.contains ("killing thread by force"))
                kills.fetch_add (1);
            std::fprintf (stderr, "juce: %s\n", message.toRawUTF8());
        }

        std::atomic<int> kills { 0 };
    };

    //==============================================================================
    /** Writes a WAV file of the given channels and frames: a decaying tone per channel after a short silence, so
        that every head has an onset, plus a little noise. */
    bool writeWav (const juce::File& file, int channels, int frames, double hz, juce::Random& random)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        juce::AudioBuffer<float> audio (channels, frames);
        const int silence = 200 + random.nextInt (400);
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < frames; ++t)
            {
                const double s = t < silence ? 0.0
                                             : 0.4 * std::exp (-(double) (t - silence) / (rate * 0.4))
                                                   * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (1.0 + 0.01 * c) * t / rate);
                audio.setSample (c, t, (float) s + 0.001f * (random.nextFloat() - 0.5f));
            }
        return writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    /** A small library whose banks hold more head memory than their stores are sized for: "normal" with 96 close
        files of one to six channels and a four-channel room file for every third, "sustainpedal" with 64 close
        files of three channels (both loaded on the pool), and "unacorda" with 8 stereo files (loaded serially).
        Most files run on past the preloaded head, every seventh is shorter than it. Returns the root, or an empty
        file when it could not be written. */
    juce::File writeOverflowLibrary (const juce::File& root)
    {
        const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        juce::Random random (7);
        int written = 0;

        const auto write = [&] (const char* bank, const char* mic, int index, int velocity, int channels)
        {
            const int note = 24 + index;
            const auto name = juce::String (names[note % 12]) + juce::String (note / 12 - 1) + "_v" + juce::String (velocity) + "_rr1.wav";
            const int frames = written % 7 == 0 ? 20001 : 50000;
            ++written;
            return writeWav (root.getChildFile (bank).getChildFile (mic).getChildFile (name), channels, frames,
                             440.0 * std::pow (2.0, (note - 69) / 12.0), random);
        };

        bool ok = true;
        for (int i = 0; i < 48; ++i)
            for (int velocity : { 40, 110 })
            {
                const int entry = 2 * i + (velocity == 110 ? 1 : 0);
                ok = ok && write ("normal", "close", i, velocity, 1 + (entry * 5) % 6);
                if (entry % 3 == 0)
                    ok = ok && write ("normal", "room", i, velocity, 4);
            }
        for (int i = 0; i < 32; ++i)
            for (int velocity : { 40, 110 })
                ok = ok && write ("sustainpedal", "close", i, velocity, 3);
        for (int i = 0; i < 8; ++i)
            ok = ok && write ("unacorda", "close", 6 * i, 80, 2);

        return ok ? root : juce::File();
    }

    //==============================================================================
    /** The MIDI of block number i: chords across the keyboard, re-strikes, sustain and soft pedal, in a loop. */
    void fillMidi (juce::MidiBuffer& midi, juce::int64 i)
    {
        const auto on = [&] (int note, int velocity, int at) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), at); };
        const auto off = [&] (int note, int at) { midi.addEvent (juce::MidiMessage::noteOff (1, note), at); };
        const auto cc = [&] (int controller, int value, int at) { midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), at); };

        const int shift = (int) ((i / 48) % 5) * 7 - 14;
        switch ((int) (i % 48))
        {
            case 0:  on (36 + shift, 110, 0); on (48 + shift, 90, 3); on (60 + shift, 100, 17); on (64 + shift, 80, 40); on (67 + shift, 127, 41); break;
            case 4:  cc (64, 127, 5); break;
            case 8:  off (60 + shift, 0); on (60 + shift, 64, 64); on (84 + shift, 50, 70); break;
            case 12: cc (67, 127, 3); on (72 + shift, 90, 90); break;
            case 18: off (64 + shift, 10); off (67 + shift, 20); off (48 + shift, 22); break;
            case 24: cc (64, 0, 0); cc (67, 0, 60); on (55 + shift, 120, 1); break;
            case 30: on (76 + shift, 100, 30); off (60 + shift, 31); off (36 + shift, 33); break;
            case 40: off (76 + shift, 0); off (72 + shift, 1); off (55 + shift, 2); off (84 + shift, 3); off (60 + shift, 4); break;
            default: break;
        }
    }

    /** The audio thread: renders the processor until stopped, at the pace of the audio clock unless flat out. */
    struct AudioThread
    {
        AudioThread (KelvoProcessor& p, bool flatOutIn) : processor (p), flatOut (flatOutIn)
        {
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            stop.store (true);
            thread.join();
        }

        void run()
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const double start = juce::Time::getMillisecondCounterHiRes();
            for (juce::int64 i = 0; ! stop.load(); ++i)
            {
                buffer.clear();
                midi.clear();
                fillMidi (midi, i);
                processor.processBlock (buffer, midi);

                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int s = 0; s < buffer.getNumSamples(); ++s)
                        if (! std::isfinite (buffer.getSample (c, s)))
                            nonFinite.store (true);
                blocks.fetch_add (1);

                if (! flatOut)
                {
                    const double due = start + 1000.0 * (double) ((i + 1) * block) / rate;
                    const double wait = due - juce::Time::getMillisecondCounterHiRes();
                    if (wait > 1.0)
                        juce::Thread::sleep ((int) wait);
                }
            }
        }

        KelvoProcessor& processor;
        const bool flatOut;
        std::atomic<bool> stop { false };
        std::atomic<bool> nonFinite { false };
        std::atomic<juce::int64> blocks { 0 };
        std::thread thread;
    };

    //==============================================================================
    /** Where the installed heads live: in a bank's store, or in memory of their own. */
    struct HeadPlaces { int inStores = 0, ownMemory = 0; };

    /** What is wrong with the installed set, one line each (empty when nothing is). */
    juce::StringArray checkInstalledSet (SamplerEngine& engine, int verify, juce::Random& random, HeadPlaces& places)
    {
        juce::StringArray problems;
        juce::ReferenceCountedArray<PianoSound> sounds;
        {
            const juce::ScopedLock lock (engine.synth.getLock());
            for (int i = 0; i < engine.synth.getNumSounds(); ++i)
                if (auto* sound = dynamic_cast<PianoSound*> (engine.synth.getSound (i).get()))
                    sounds.add (sound);
        }

        struct Range { const float* start; const float* end; const PianoSound* sound; };
        std::vector<Range> ranges;
        for (auto* sound : sounds)
            for (const auto& head : sound->heads)
            {
                if (head.getNumSamples() <= 0 || head.getNumChannels() <= 0)
                    continue;
                const auto* headStore = sound->storeOfHeads();
                if (headStore != nullptr && headStore->holds (head.getReadPointer (0)))
                    ++places.inStores;
                else
                    ++places.ownMemory;

                for (int c = 0; c < head.getNumChannels(); ++c)
                {
                    const float* p = head.getReadPointer (c);
                    ranges.push_back ({ p, p + head.getNumSamples(), sound });

                    const auto* store = sound->storeOfHeads();
                    if (store != nullptr && store->holds (p) && ! store->holds (p + head.getNumSamples() - 1))
                        problems.add (sound->name + ": a head runs past the room its store handed out");
                }
            }

        std::sort (ranges.begin(), ranges.end(), [] (const Range& a, const Range& b) { return a.start < b.start; });
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].start < ranges[i - 1].end)
                problems.add (ranges[i - 1].sound->name + " and " + ranges[i].sound->name + ": heads share memory");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (int k = 0; k < verify && ! sounds.isEmpty(); ++k)
        {
            auto* sound = sounds.getObjectPointerUnchecked (random.nextInt (sounds.size()));
            for (int m = 0; m < PianoSound::numMics; ++m)
            {
                if (! sound->hasMic[(size_t) m] || ! sound->hasStream[(size_t) m])
                    continue;
                const auto& head = sound->heads[(size_t) m];
                auto reader = openSampleFileReader (formats, juce::File (sound->streams[(size_t) m].path));
                if (reader == nullptr)
                {
                    problems.add (sound->name + ": its file no longer opens");
                    continue;
                }
                juce::AudioBuffer<float> file (head.getNumChannels(), head.getNumSamples());
                if (head.getNumSamples() > 0)
                    reader->read (&file, 0, head.getNumSamples(), 0, true, true);
                for (int c = 0; c < head.getNumChannels(); ++c)
                    if (std::memcmp (file.getReadPointer (c), head.getReadPointer (c), sizeof (float) * (size_t) head.getNumSamples()) != 0)
                        problems.add (sound->name + " microphone " + juce::String (m) + " channel " + juce::String (c)
                                      + ": the head differs from its file");
            }
        }
        return problems;
    }

    void printUsage()
    {
        std::fprintf (stderr, "usage: kelvo-load-stress [--library DIR[,DIR...]] [--overflow-library] [--loads N] [--threads N]\n"
                              "                         [--restart PERCENT] [--new-processor PERCENT] [--verify N] [--seed N] [--flat-out]\n");
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CommandLine commandLine (argc, argv);
    commandLine.expect ({ "--library", "--loads", "--threads", "--restart", "--new-processor", "--verify", "--seed" },
                        { "--overflow-library", "--flat-out" });
    const int loads = commandLine.integer ("--loads", 100, 1, 1000000);
    const int threads = commandLine.integer ("--threads", 0, 0, 256);
    const int restartPercent = commandLine.integer ("--restart", 0, 0, 100);
    const int freshPercent = commandLine.integer ("--new-processor", 0, 0, 100);
    const int verify = commandLine.integer ("--verify", 4, 0, 100000);
    const int seed = commandLine.integer ("--seed", 1, 0, 1 << 30);
    if (! commandLine.errors.isEmpty() || ! commandLine.words.isEmpty())
    {
        for (const auto& error : commandLine.errors)
            std::fprintf (stderr, "kelvo-load-stress: %s\n", error.toRawUTF8());
        printUsage();
        return 2;
    }

    KillCounter logger;
    juce::Logger::setCurrentLogger (&logger);

    juce::Array<juce::File> libraries;
    if (commandLine.has ("--library"))
        for (const auto& path : juce::StringArray::fromTokens (commandLine.option ("--library", {}), ",", {}))
            libraries.add (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    else if (! commandLine.has ("--overflow-library"))
        libraries.add (locateSampleLibrary());

    juce::TemporaryFile overflowFolder;
    if (commandLine.has ("--overflow-library"))
    {
        const auto root = writeOverflowLibrary (overflowFolder.getFile());
        if (root == juce::File())
        {
            std::fprintf (stderr, "kelvo-load-stress: could not write the overflow library in %s\n",
                          overflowFolder.getFile().getFullPathName().toRawUTF8());
            return 2;
        }
        libraries.add (root);
    }

    for (const auto& library : libraries)
        if (! library.isDirectory())
        {
            std::fprintf (stderr, "kelvo-load-stress: no library at \"%s\" (give --library DIR)\n", library.getFullPathName().toRawUTF8());
            printUsage();
            return 2;
        }

    int failures = 0;
    {
        // A processor as a host makes one: its constructor starts loading the library the instrument finds, and it
        // is prepared and played at once, while that load runs.
        std::unique_ptr<KelvoProcessor> processor;
        std::unique_ptr<AudioThread> audio;
        juce::int64 blocksBefore = 0;
        bool nonFinite = false;
        int processors = 0;
        const auto makeProcessor = [&]
        {
            processor = std::make_unique<KelvoProcessor>();
            processor->setRateAndBufferSizeDetails (rate, block);
            processor->prepareToPlay (rate, block);
            audio = std::make_unique<AudioThread> (*processor, commandLine.has ("--flat-out"));
            ++processors;
        };
        // The pool's size is set between loads only: the constructor's load reads it.
        const auto startLoad = [&] (const juce::File& library)
        {
            auto& engine = processor->samplerEngine;
            if (engine.decodeThreads != threads)
            {
                if (engine.loadThread != nullptr)
                    engine.loadThread->stopThread (-1);
                engine.decodeThreads = threads;
            }
            return engine.startLoading (library);
        };
        const auto destroyProcessor = [&]
        {
            blocksBefore += audio->blocks.load();
            nonFinite = nonFinite || audio->nonFinite.load();
            audio.reset();
            processor->releaseResources();
            processor.reset();
        };
        const auto waitForLoad = [&processor]
        {
            const double start = juce::Time::getMillisecondCounterHiRes();
            while (processor->samplerEngine.loading.load())
            {
                if (juce::Time::getMillisecondCounterHiRes() - start > loadTimeoutSeconds * 1000.0)
                    return false;
                juce::Thread::sleep (1);
            }
            return true;
        };

        makeProcessor();

        std::printf ("libraries:\n");
        for (const auto& library : libraries)
            std::printf ("  %s\n", library.getFullPathName().toRawUTF8());
        std::printf ("cores: %d, pool threads: %d, loads: %d, restarted: %d %%, new processor: %d %%, verified sounds per load: %d\n",
                     juce::SystemStats::getNumCpus(), threads > 0 ? threads : SamplerEngine::poolThreadsForCores (juce::SystemStats::getNumCpus()),
                     loads, restartPercent, freshPercent, verify);
        std::fflush (stdout);

        juce::Random random (seed);
        std::map<juce::String, int> soundCounts;      // per library, from its first finished load
        std::map<juce::String, double> loadSeconds;   // per library, the last finished load's time
        int finished = 0, restarted = 0, destroyedLoading = 0;
        const double runStart = juce::Time::getMillisecondCounterHiRes();

        for (int n = 0; n < loads; ++n)
        {
            const auto& library = libraries[n % libraries.size()];
            const auto key = library.getFullPathName();

            // A new processor: the old one is destroyed part way through a load of its own, and the new one's first
            // load (the library its constructor found) is stopped by the load below.
            if (n > 0 && random.nextInt (100) < freshPercent)
            {
                startLoad (library);
                juce::Thread::sleep ((int) (random.nextDouble() * loadSeconds[key] * 1000.0));
                destroyedLoading += processor->samplerEngine.loading.load() ? 1 : 0;
                destroyProcessor();
                makeProcessor();
                juce::Thread::sleep ((int) (random.nextDouble() * loadSeconds[key] * 1000.0));
            }

            auto& engine = processor->samplerEngine;
            const double start = juce::Time::getMillisecondCounterHiRes();
            if (! startLoad (library))
            {
                std::printf ("load %d: the loader thread did not start\n", n + 1);
                ++failures;
                break;
            }

            // A restart stops the load part way through and starts the same library again.
            if (random.nextInt (100) < restartPercent && loadSeconds.count (key) != 0)
            {
                juce::Thread::sleep ((int) (random.nextDouble() * loadSeconds[key] * 1000.0));
                engine.startLoading (library);
                ++restarted;
            }

            if (! waitForLoad())
            {
                std::printf ("load %d (%s): not finished after %.0f s\n", n + 1, library.getFileName().toRawUTF8(), loadTimeoutSeconds);
                std::fflush (stdout);
                std::_Exit (1); // the loader is stuck: leave without waiting for it
            }
            loadSeconds[key] = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            ++finished;

            juce::StringArray problems;
            const int count = engine.soundCount.load();
            if (soundCounts.count (key) == 0)
                soundCounts[key] = count;
            if (count == 0 || count != soundCounts[key])
                problems.add ("installed " + juce::String (count) + " sounds, the first load " + juce::String (soundCounts[key]));
            HeadPlaces places;
            problems.addArray (checkInstalledSet (engine, verify, random, places));
            if (n < libraries.size())
                std::printf ("%s: %d sounds, %d heads in their bank's store, %d in memory of their own, %.2f s\n",
                             library.getFileName().toRawUTF8(), count, places.inStores, places.ownMemory, loadSeconds[key]);
            if (audio->nonFinite.load() || nonFinite)
                problems.add ("the audio thread rendered a value that is not finite");

            for (const auto& problem : problems)
                std::printf ("load %d (%s): %s\n", n + 1, library.getFileName().toRawUTF8(), problem.toRawUTF8());
            failures += problems.size();

            if ((n + 1) % 25 == 0 || n + 1 == loads)
            {
                std::printf ("%6d loads, %d restarted, %d processors (%d destroyed while loading), %lld blocks rendered, "
                             "%d problems, %d threads killed, %.0f s\n",
                             n + 1, restarted, processors, destroyedLoading, (long long) (blocksBefore + audio->blocks.load()), failures,
                             logger.kills.load(), (juce::Time::getMillisecondCounterHiRes() - runStart) / 1000.0);
                std::fflush (stdout);
            }
        }

        destroyProcessor();
        std::printf ("done: %d loads finished (%d of them restarted part way), %d processors (%d destroyed while loading), "
                     "%d problems, %d threads killed by force\n",
                     finished, restarted, processors, destroyedLoading, failures, logger.kills.load());
    }

    juce::Logger::setCurrentLogger (nullptr);
    return failures == 0 && logger.kills.load() == 0 ? 0 : 1;
}
