#include "engine/ModuleLifetime.h"
#include "engine/SamplerEngine.h"
#include "processor/Settings.h"
#include "support/PermissionsHeld.h"
#include "support/HeldOpens.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** Waits for a load to finish, recording every progress value seen on the way. */
    std::vector<float> waitForLoad (SamplerEngine& engine, int timeoutMs = 60000)
    {
        std::vector<float> seen;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (engine.loading.load() && juce::Time::getMillisecondCounter() < deadline)
        {
            seen.push_back (engine.loadProgress.load());
            juce::Thread::sleep (1);
        }
        seen.push_back (engine.loadProgress.load());
        return seen;
    }

    std::vector<PianoSound*> installedSounds (SamplerEngine& engine)
    {
        std::vector<PianoSound*> sounds;
        for (int i = 0; i < engine.synth.getNumSounds(); ++i)
            sounds.push_back (dynamic_cast<PianoSound*> (engine.synth.getSound (i).get()));
        return sounds;
    }

    PianoSound* findSound (SamplerEngine& engine, const juce::String& name, int bank = 0)
    {
        for (auto* s : installedSounds (engine))
            if (s != nullptr && s->name == name && s->bank == bank)
                return s;
        return nullptr;
    }

    /** The onset as first written: the energy prefix sums of the whole head in a fresh, zero-filled buffer of
        its own. The loader's detection must give exactly this, whatever its scratch held before. */
    int oneShotOnset (const juce::AudioBuffer<float>& head, double sampleRate)
    {
        const int frames = head.getNumSamples();
        const int channels = head.getNumChannels();
        const int window = std::max (8, (int) (sampleRate * 0.001));
        if (frames < 2 * window || channels < 1)
            return -1;

        std::vector<double> energy ((size_t) frames + 1, 0.0);
        for (int t = 0; t < frames; ++t)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += head.getSample (c, t);
            const float x = sum / (float) channels;
            energy[(size_t) t + 1] = energy[(size_t) t] + (double) x * x;
        }

        const auto windowEnergy = [&] (int s) { return energy[(size_t) (s + window)] - energy[(size_t) s]; };
        double loudest = 0.0;
        for (int s = 0; s + window <= frames; s += 8)
            loudest = std::max (loudest, windowEnergy (s));
        if (loudest > 1.0e-18)
            for (int s = 0; s + window <= frames; s += 8)
                if (windowEnergy (s) >= 0.01 * loudest)
                    return s;
        return -1;
    }

    /** Loads a root on a thread of the test's own, without the loader thread. */
    bool scanAndInstall (SamplerEngine& engine, const juce::File& root)
    {
        LibraryScan scan;
        const bool ok = root.getChildFile ("normal/close").isDirectory() ? engine.scanLibrary (root, "normal", scan, nullptr)
                                                                         : engine.scanFlatLibrary (root, scan, nullptr);
        if (ok)
            engine.installLibrary (scan);
        return ok;
    }
}

TEST (SampleLoading, LoadsALayeredLibraryOnTheLoaderThreadWithProgressToOne)
{
    LibraryFixture fx (home().getChildFile ("Kelvo Samples"));
    const int notes[] = { 48, 55, 60, 67 };
    const char* names[] = { "C3", "G3", "C4", "G4" };
    for (int n = 0; n < 4; ++n)
        for (const int v : { 41, 90, 127 }) // neighbours with odd sums: ranges meet without overlap
            fx.addSample ("normal", "close", juce::String (names[n]) + "_v" + juce::String (v) + "_rr1.flac",
                          SampleSpec::sine (juce::MidiMessage::getMidiNoteInHertz (notes[n]), 0.3f, 9600));

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    EXPECT_TRUE (engine.loading.load());
    const auto progress = waitForLoad (engine);

    EXPECT_FALSE (engine.loading.load());
    EXPECT_EQ (progress.back(), 1.0f);
    for (size_t i = 1; i < progress.size(); ++i)
        ASSERT_GE (progress[i], progress[i - 1]) << "one bank: progress only climbs";
    EXPECT_EQ (engine.soundCount.load(), 12);
    EXPECT_TRUE (engine.hasMicFolders.load());
    EXPECT_EQ (awaitThreadCount ("SampleLoader", 0), 0) << "the loader thread ends after its load";

    // Every key and velocity finds exactly one sound of the normal bank.
    for (int note = 0; note < 128; ++note)
        for (int velocity = 1; velocity < 128; ++velocity)
        {
            int matches = 0;
            for (auto* s : engine.synth.soundsFor (0, note))
                matches += s->appliesToVelocity (velocity) ? 1 : 0;
            ASSERT_EQ (matches, 1) << "note " << note << " velocity " << velocity;
        }

    auto* c4 = findSound (engine, "C4_v90_rr1");
    ASSERT_NE (c4, nullptr);
    EXPECT_EQ (c4->rootNote, 60);
    EXPECT_EQ (c4->lowNote, 58);   // (55 + 60 + 1) / 2
    EXPECT_EQ (c4->highNote, 63);  // (60 + 67) / 2
    EXPECT_EQ (c4->lowVelocity, 66);
    EXPECT_EQ (c4->highVelocity, 108);
    EXPECT_EQ (c4->micCount, 1);
    EXPECT_TRUE (c4->hasStream[0]);
    EXPECT_EQ (c4->streams[0].path, fx.micFolder ("normal", "close").getChildFile ("C4_v90_rr1.flac").getFullPathName());
    EXPECT_EQ (c4->streams[0].length, 9600);
    EXPECT_DOUBLE_EQ (c4->sampleRate, 48000.0);
}

TEST (SampleLoading, HeadsHoldAtMost48000FramesAndFilesAreUsedForAtMostTenMinutes)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::noise (0.2f, 30000));
    fx.addSample ("normal", "close", "D4_v64_rr1.flac", SampleSpec::noise (0.2f, 96000).withRate (96000.0));
    // A header claiming 4000 Hz: the cap counts at least 8000 frames a second, so 600 s = 4,800,000 frames.
    fx.addSample ("normal", "close", "E4_v64_rr1.wav", SampleSpec::silence (5000000).withRate (4000.0).withFormat (SampleSpec::Format::wav16));

    SamplerEngine engine;
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));

    struct Case { const char* name; int head; int frames; };
    for (const auto c : { Case { "C4_v64_rr1", 30000, 30000 }, Case { "D4_v64_rr1", 48000, 96000 }, Case { "E4_v64_rr1", 48000, 4800000 } })
    {
        auto* s = findSound (engine, c.name);
        ASSERT_NE (s, nullptr) << c.name;
        EXPECT_EQ (s->heads[0].getNumSamples(), c.head) << c.name;
        EXPECT_EQ (s->micFrames[0], c.frames) << c.name;
        EXPECT_EQ (s->streams[0].length, c.frames) << c.name;
    }

    // The head is the file's own beginning.
    const auto original = readSampleFile (fx.micFolder ("normal", "close").getChildFile ("C4_v64_rr1.flac"));
    const auto* s = findSound (engine, "C4_v64_rr1");
    for (int i = 0; i < 30000; i += 997)
        ASSERT_EQ (s->heads[0].getSample (0, i), original.getSample (0, i));
}

TEST (SampleLoading, BadFilesAreSkippedAndNeverCrashTheLoad)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f));
    fx.addJunk ("normal/close/D4_v64_rr1.flac");                    // not audio at all
    fx.addTruncatedFlac ("normal/close/E4_v64_rr1.flac");           // cut short
    fx.addJunk ("normal/close/F4_v64_rr1.wav", 0);                 // empty
    // A close file that does not open gives no sound, even with good partners.
    fx.addJunk ("normal/close/G4_v64_rr1.flac");
    fx.addSample ("normal", "overhead", "G4_v64_rr1.flac", SampleSpec::sine (392.0, 0.3f));
    fx.addSample ("normal", "room", "G4_v64_rr1.flac", SampleSpec::sine (392.0, 0.3f));
    // A broken partner only loses its own microphone.
    fx.addSample ("normal", "close", "A4_v64_rr1.flac", SampleSpec::sine (440.0, 0.3f));
    fx.addJunk ("normal/overhead/A4_v64_rr1.flac");
    fx.addSample ("normal", "room", "A4_v64_rr1.flac", SampleSpec::sine (440.0, 0.3f));

    SamplerEngine engine;
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));

    EXPECT_NE (findSound (engine, "C4_v64_rr1"), nullptr);
    EXPECT_EQ (findSound (engine, "D4_v64_rr1"), nullptr);
    EXPECT_EQ (findSound (engine, "F4_v64_rr1"), nullptr);
    EXPECT_EQ (findSound (engine, "G4_v64_rr1"), nullptr);

    if (auto* truncated = findSound (engine, "E4_v64_rr1"))
    {
        for (int i = 0; i < truncated->heads[0].getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (truncated->heads[0].getSample (0, i)));
    }

    auto* a4 = findSound (engine, "A4_v64_rr1");
    ASSERT_NE (a4, nullptr);
    EXPECT_TRUE (a4->hasMic[0]);
    EXPECT_FALSE (a4->hasMic[1]);
    EXPECT_TRUE (a4->hasMic[2]);
    EXPECT_EQ (a4->micCount, 2);
}

TEST (SampleLoading, MicLoadModeCloseAndRoomNeverOpensOverheadFiles)
{
    writeSetting (SettingsKeys::micLoadMode, 2);
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addMicTrio ("normal", "C4_v100_rr1.flac", SampleSpec::impulse (200), 16, 40);

    SamplerEngine engine;
    ASSERT_EQ (engine.micMask, 5);
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));

    auto* s = findSound (engine, "C4_v100_rr1");
    ASSERT_NE (s, nullptr);
    EXPECT_TRUE (s->hasMic[0]);
    EXPECT_FALSE (s->hasMic[1]);
    EXPECT_TRUE (s->hasMic[2]);
    EXPECT_FALSE (s->hasStream[1]);
    EXPECT_EQ (s->micOffset[1], 0);
}

TEST (SampleLoading, MicrophonesAreAlignedByTheirOnsets)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    // Offsets on the 8-frame grid of the onset search, so the measured values are exact.
    fx.addMicTrio ("normal", "C4_v100_rr1.flac", SampleSpec::impulse (400), 16, 48);
    fx.addMicTrio ("normal", "C4_v127_rr1.flac", SampleSpec::impulse (400), 16, 48);
    fx.addMicTrio ("normal", "D4_v100_rr1.flac", SampleSpec::impulse (400), 32, 40);
    // Only soft strikes on E4: it measures nothing itself and borrows its neighbours' overhead offset.
    fx.addMicTrio ("normal", "E4_v40_rr1.flac", SampleSpec::impulse (400), 200, 200);
    // Far-away F5: more than 8 ms between the onsets is a different attack, not a distance.
    fx.addMicTrio ("normal", "F5_v100_rr1.flac", SampleSpec::impulse (400).withRate (48000.0), 400, 400);
    fx.addSample ("normal", "close", "G5_v100_rr1.flac", SampleSpec::impulse (400)); // close only

    SamplerEngine engine;
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));

    auto offsets = [&] (const char* name)
    {
        auto* s = findSound (engine, name);
        EXPECT_NE (s, nullptr) << name;
        return s != nullptr ? s->micOffset : std::array<int, 3> { -1, -1, -1 };
    };

    // Room: one offset for the whole instrument, the upper median over the notes (C4 48, D4 40, E4 0, F5 0).
    // Overhead: the upper median of the notes within two semitones.
    EXPECT_EQ (offsets ("C4_v100_rr1"), (std::array<int, 3> { 0, 32, 40 }));  // C4 16, D4 32 -> upper median 32
    EXPECT_EQ (offsets ("C4_v127_rr1"), (std::array<int, 3> { 0, 32, 40 }));
    EXPECT_EQ (offsets ("D4_v100_rr1"), (std::array<int, 3> { 0, 16, 40 }));  // C4 16, D4 32, E4 0 -> 16
    EXPECT_EQ (offsets ("E4_v40_rr1"), (std::array<int, 3> { 0, 32, 40 }));   // D4 32, E4 0 -> 32
    EXPECT_EQ (offsets ("F5_v100_rr1"), (std::array<int, 3> { 0, 0, 40 }));
    EXPECT_EQ (offsets ("G5_v100_rr1"), (std::array<int, 3> { 0, 0, 0 }));
}

TEST (SampleLoading, UpperMedian)
{
    struct Case { std::vector<int> values; int expected; };
    const Case cases[] = { { {}, 7 }, { { 5 }, 5 }, { { 1, 9 }, 9 }, { { 3, 1, 2 }, 2 }, { { 4, 1, 3, 2 }, 3 }, { { -5, -1, -3 }, -3 } };
    for (const auto& c : cases)
        EXPECT_EQ (upperMedian (c.values, 7), c.expected);
}

TEST (SampleLoading, OnsetOfSilenceIsNoneAndOfAnImpulseIsItsWindow)
{
    PianoSound silent ("s", 60, 0, 127, 1, 127);
    silent.heads[0].setSize (1, 4800);
    silent.heads[0].clear();
    detectOnset (silent, 0, 48000.0);
    EXPECT_EQ (silent.onset[0], -1);

    PianoSound click ("c", 60, 0, 127, 1, 127);
    click.heads[0] = renderSampleSpec (SampleSpec::impulse (1000));
    detectOnset (click, 0, 48000.0);
    EXPECT_EQ (click.onset[0], 960); // the first 48-frame window on the 8-frame grid that holds frame 1000
}

TEST (SampleLoading, OnsetWithAReusedScratchEqualsTheOneShotSums)
{
    // One scratch goes through every case in turn, long heads and short, many channels and few, so that whatever a
    // head leaves in it is there for the next. Window lengths on and off the 8-frame grid (8, 22, 44, 48, 96).
    struct Case { double rate; int channels; int frames; SampleSpec::Signal signal; int onsetFrame; float level; };
    using S = SampleSpec::Signal;
    std::vector<Case> cases {
        { 48000.0, 2, 48000, S::sine, 1203, 0.5f },   // a head of full length
        { 48000.0, 1, 96, S::noise, 0, 0.3f },        // exactly two windows
        { 48000.0, 1, 95, S::noise, 0, 0.3f },        // one frame short of two windows: no onset
        { 44100.0, 2, 44100, S::impulse, 30001, 0.9f },
        { 44100.0, 1, 93, S::impulse, 50, 0.9f },
        { 8000.0, 3, 801, S::sine, 17, 0.2f },
        { 22050.0, 5, 2205, S::noise, 1000, 0.1f },
        { 96000.0, 2, 48000, S::noise, 47999, 0.8f }, // the loud part only in the last frame
        { 48000.0, 2, 48000, S::silence, 0, 0.0f },
        { 48000.0, 1, 4800, S::sine, 4000, 1.0e-9f }, // quieter than the silence threshold
        { 96000.0, 1, 48000, S::sine, 0, 0.5f },
        { 48000.0, 2, 300, S::impulse, 0, 0.9f },
    };

    juce::Random random (0x6f6e736574);
    for (int i = 0; i < 24; ++i)
    {
        const double rates[] { 44100.0, 48000.0, 88200.0 };
        const S signals[] { S::sine, S::noise, S::impulse };
        const int frames = 200 + random.nextInt (48000);
        cases.push_back ({ rates[random.nextInt (3)], 1 + random.nextInt (2), frames, signals[random.nextInt (3)],
                           random.nextInt (frames), 0.001f + random.nextFloat() });
    }

    OnsetScratch scratch;
    int found = 0;
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const auto& c = cases[k];
        SampleSpec spec;
        spec.signal = c.signal;
        spec.sampleRate = c.rate;
        spec.channels = c.channels;
        spec.lengthFrames = c.frames;
        spec.onsetFrame = c.onsetFrame;
        spec.level = c.level;
        spec.frequency = 187.0;
        spec.otherChannelGain = -0.7f;
        spec.noiseSeed = (juce::int64) k + 1;

        PianoSound sound ("s", 60, 0, 127, 1, 127);
        sound.heads[1] = renderSampleSpec (spec);
        // A quiet pre-roll before the signal, so that the 1 % threshold has something to pass over.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int t = 0; t < std::min (c.onsetFrame, c.frames); ++t)
                sound.heads[1].setSample (ch, t, 0.001f * c.level * (float) ((t * 7) % 13 - 6));

        const int expected = oneShotOnset (sound.heads[1], c.rate);
        detectOnset (sound, 1, c.rate, scratch);
        EXPECT_EQ (sound.onset[1], expected) << "case " << k;
        detectOnset (sound, 1, c.rate);
        EXPECT_EQ (sound.onset[1], expected) << "case " << k << ", own scratch";
        found += expected > 0 ? 1 : 0;
    }
    EXPECT_GT (found, 10) << "the cases must find onsets away from the first frame";
}

TEST (SampleLoading, PoolThreadsReadWholeHeadsAndFindTheOneShotOnsets)
{
    // A bank large enough for the decoding pool, three microphones of every entry, onsets all over the heads. Each
    // head holds exactly its file's frames, and each onset is the one-shot sums' onset of that head.
    LibraryFixture fx (home().getChildFile ("lib"));
    const char* pitchNames[] = { "C", "D", "E", "F", "G", "A", "B", "C#" };
    for (int i = 0; i < 66; ++i)
    {
        const auto name = juce::String (pitchNames[i % 8]) + juce::String (1 + i / 16) + "_v" + juce::String (20 + 30 * ((i / 8) % 2))
                        + "_rr" + juce::String (1 + (i / 32)) + ".flac";
        const auto signal = i % 3 == 0 ? SampleSpec::impulse ((i * 397) % 3000, 0.9f, 3600)
                                       : SampleSpec::noise (0.2f, 1200 + (i * 131) % 2400, i + 1).withOnset ((i * 211) % 1100);
        fx.addMicTrio ("normal", name, signal.withChannels (1 + i % 2), 8 + i % 40, 30 + i % 50);
    }

    SamplerEngine engine;
    engine.decodeThreads = 3;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    waitForLoad (engine);
    ASSERT_EQ (engine.soundCount.load(), 66);

    std::set<int> onsets;
    for (auto* s : installedSounds (engine))
        for (int m = 0; m < PianoSound::numMics; ++m)
        {
            ASSERT_TRUE (s->hasMic[(size_t) m]) << s->name;
            const auto& head = s->heads[(size_t) m];
            const auto file = readSampleFile (juce::File (s->streams[(size_t) m].path));
            ASSERT_EQ (head.getNumChannels(), file.getNumChannels()) << s->name;
            ASSERT_EQ (head.getNumSamples(), file.getNumSamples()) << s->name;
            for (int c = 0; c < head.getNumChannels(); ++c)
                for (int t = 0; t < head.getNumSamples(); ++t)
                    ASSERT_EQ (head.getSample (c, t), file.getSample (c, t)) << s->name << " mic " << m << " frame " << t;
            EXPECT_EQ (s->onset[(size_t) m], oneShotOnset (head, s->sampleRate)) << s->name << " mic " << m;
            onsets.insert (s->onset[(size_t) m]);
        }
    EXPECT_GT (onsets.size(), 40u) << "the heads must differ in their onsets";
}

TEST (SampleLoading, HeadsBeyondTheStoresRoomGetMemoryOfTheirOwnAndAllReadWhole)
{
    // The store is sized for two channels a file; files of up to eight channels fill it part way through the bank,
    // and the heads after that get memory of their own. Both kinds hold their file's beginning exactly.
    LibraryFixture fx (home().getChildFile ("lib"));
    const char* pitchNames[] = { "C", "D", "E", "F", "G", "A", "B", "C#" };
    for (int i = 0; i < 64; ++i)
    {
        const auto name = juce::String (pitchNames[i % 8]) + juce::String (1 + i / 16) + "_v" + juce::String (20 + 30 * ((i / 8) % 2))
                        + "_rr" + juce::String (1 + (i / 32)) + ".flac";
        const int frames = i % 5 == 0 ? 30001 : 52000; // some shorter than the preload, most longer
        fx.addSample ("normal", "close", name,
                      SampleSpec::noise (0.3f, frames, i + 1).withChannels (1 + (i * 3) % 8).withOtherChannelGain (-0.6f));
    }

    SamplerEngine engine;
    engine.decodeThreads = 4;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    waitForLoad (engine);
    ASSERT_EQ (engine.soundCount.load(), 64);

    int inStore = 0, ownMemory = 0;
    const HeadStore* store = nullptr;
    for (auto* s : installedSounds (engine))
    {
        const auto& head = s->heads[0];
        const auto file = readSampleFile (juce::File (s->streams[0].path));
        ASSERT_EQ (head.getNumChannels(), file.getNumChannels()) << s->name;
        ASSERT_EQ (head.getNumSamples(), std::min (file.getNumSamples(), SamplerEngine::preloadFrames)) << s->name;
        for (int c = 0; c < head.getNumChannels(); ++c)
            ASSERT_EQ (std::memcmp (head.getReadPointer (c), file.getReadPointer (c), sizeof (float) * (size_t) head.getNumSamples()), 0)
                << s->name << " channel " << c;
        EXPECT_EQ (s->onset[0], oneShotOnset (head, s->sampleRate)) << s->name;

        if (s->storeOfHeads() != nullptr && s->storeOfHeads()->holds (head.getReadPointer (0)))
        {
            EXPECT_TRUE (store == nullptr || store == s->storeOfHeads()) << "one store for the bank";
            store = s->storeOfHeads();
            ++inStore;
        }
        else
        {
            ++ownMemory;
        }
    }
    EXPECT_GT (inStore, 8);
    EXPECT_GT (ownMemory, 8);
    ASSERT_NE (store, nullptr);
    EXPECT_LE (store->takenFloats(), store->capacityFloats()) << "the trim keeps everything taken";
}

TEST (SampleLoading, HeadStoreHandsOutDisjointAlignedRoomFromManyThreadsAndKeepsItThroughTheTrim)
{
    constexpr size_t capacity = (size_t) 3 << 20; // floats: 12 MiB, more than one huge page
    HeadStore::Ptr store (new HeadStore (capacity));
    ASSERT_GE (store->capacityFloats(), capacity);

    struct Taken { float* memory; size_t count; float mark; };
    constexpr int threads = 4;
    std::vector<Taken> taken[threads];
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back ([&store, &list = taken[w], w]
        {
            juce::Random random (w + 11);
            for (int k = 0; k < 400; ++k)
            {
                const auto count = (size_t) (1 + random.nextInt (9000));
                if (auto* memory = store->take (count))
                {
                    const float mark = (float) (w * 1000 + k);
                    std::fill (memory, memory + count, mark);
                    list.push_back ({ memory, count, mark });
                }
            }
        });
    for (auto& worker : workers)
        worker.join();

    std::vector<Taken> all;
    for (const auto& list : taken)
        all.insert (all.end(), list.begin(), list.end());
    ASSERT_GT (all.size(), 500u); // the store fills up before the threads are done: some of their takes fail
    std::sort (all.begin(), all.end(), [] (const Taken& a, const Taken& b) { return a.memory < b.memory; });
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (all[i].memory) % 64, 0u);
        if (i + 1 < all.size())
        {
            ASSERT_LE (all[i].memory + all[i].count, all[i + 1].memory) << "takes overlap";
        }
    }

    // Full: a take larger than what is left fails, and what is left still serves smaller ones.
    while (store->take (16) != nullptr) {}
    EXPECT_EQ (store->take (1), nullptr);
    EXPECT_EQ (store->takenFloats(), store->capacityFloats());

    store->trim();
    for (const auto& t : all)
        for (size_t j = 0; j < t.count; j += 97)
            ASSERT_EQ (t.memory[j], t.mark);
    EXPECT_TRUE (store->holds (all.front().memory));
    EXPECT_FALSE (store->holds (all.front().memory - 1));

    // A store trimmed with nothing taken keeps nothing, and a store of no room serves nothing.
    HeadStore::Ptr unused (new HeadStore (capacity));
    unused->trim();
    EXPECT_EQ (unused->take (1), nullptr);
    HeadStore::Ptr empty (new HeadStore (0));
    EXPECT_EQ (empty->take (1), nullptr);

    // A head without a store, or too large for the one given, has memory of its own.
    PianoSound sound ("s", 60, 0, 127, 1, 127);
    sound.sizeHead (0, 2, 480, nullptr);
    sound.sizeHead (1, 2, 480, empty.get());
    EXPECT_EQ (sound.storeOfHeads(), nullptr);
    EXPECT_EQ (sound.heads[0].getNumSamples(), 480);
    EXPECT_EQ (sound.heads[1].getNumChannels(), 2);
}

TEST (SampleLoading, PedalBankIsMatchedInLoudnessToTheNormalBank)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addSample ("normal", "close", "C4_v80_rr1.flac", SampleSpec::sine (261.6, 0.5f, 48000));
    fx.addSample ("sustainpedal", "close", "C4_v80_rr1.flac", SampleSpec::sine (261.6, 0.25f, 48000));
    fx.addSample ("sustainpedal", "close", "D4_v80_rr1.flac", SampleSpec::sine (293.7, 0.1f, 48000)); // no partner

    SamplerEngine engine;
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));
    EXPECT_TRUE (engine.synth.hasPedalBank);

    auto* matched = findSound (engine, "C4_v80_rr1", 1);
    ASSERT_NE (matched, nullptr);
    EXPECT_NEAR (matched->micLevel[0], 2.0f, 0.01f);
    EXPECT_EQ (findSound (engine, "D4_v80_rr1", 1)->micLevel[0], 1.0f);
    EXPECT_EQ (findSound (engine, "C4_v80_rr1", 0)->micLevel[0], 1.0f);
    EXPECT_EQ (findSound (engine, "C4_v80_rr1", 1)->highVelocity, 92) << "pedal bank reaches 12 above its top velocity";
}

TEST (SampleLoading, FlatFolderPlaysFromMemoryWithEightVelocitiesPerLayer)
{
    LibraryFixture fx (home().getChildFile ("flat"));
    fx.addFlatFile ("C4v1.wav", SampleSpec::sine (261.6, 0.3f).withChannels (2).withFormat (SampleSpec::Format::wav16));
    fx.addFlatFile ("C4v16.flac", SampleSpec::sine (261.6, 0.6f));
    fx.addFlatFile ("E4v3.flac", SampleSpec::sine (329.6, 0.3f));
    fx.addFlatFile ("notes.flac", SampleSpec::sine (100.0, 0.3f));

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    waitForLoad (engine);

    EXPECT_EQ (engine.soundCount.load(), 3);
    EXPECT_FALSE (engine.hasMicFolders.load());
    auto* soft = findSound (engine, "C4v1");
    ASSERT_NE (soft, nullptr);
    EXPECT_EQ (soft->lowVelocity, 1);
    EXPECT_EQ (soft->highVelocity, 8);
    EXPECT_FALSE (soft->hasStream[0]) << "flat sounds play from memory";
    EXPECT_FALSE (soft->isStereo);
    EXPECT_EQ (soft->heads[0].getNumChannels(), 1);
    EXPECT_EQ (soft->heads[0].getNumSamples(), 4800);
    EXPECT_EQ (findSound (engine, "C4v16")->lowVelocity, 121);
    EXPECT_EQ (findSound (engine, "C4v16")->highVelocity, 127);
}

TEST (SampleLoading, FifosInTheLibraryNeverHoldUpTheLoad)
{
    // A FIFO opens only when a writer appears; a loader that opened one would wait for good. The wait runs on a
    // thread of the test's own with a time limit, and a stuck loader is released, so that this fails, not hangs.
    constexpr int timeLimitMs = 20000;
    LibraryFixture fx (home().getChildFile ("Kelvo Samples"));
    const auto tone = SampleSpec::sine (261.6, 0.3f, 4800);
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", tone);
    fx.addSample ("normal", "close", "E4_v64_rr1.flac", tone);
    fx.addSample ("normal", "overhead", "E4_v64_rr1.wav", tone.withFormat (SampleSpec::Format::wav16));
    const juce::Array<juce::File> layeredFifos { fx.addFifo ("normal/close/D4_v64_rr1.flac"),
                                                 fx.addFifo ("normal/overhead/C4_v64_rr1.flac"),
                                                 fx.addFifo ("normal/room/C4_v64_rr1.flac"),
                                                 fx.addFifo ("normal/overhead/E4_v64_rr1.flac") };

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    EXPECT_TRUE (finishesWithin ([&] { while (engine.loading.load()) juce::Thread::sleep (1); }, timeLimitMs, layeredFifos))
        << "the load waited on a FIFO";
    EXPECT_EQ (engine.soundCount.load(), 2);
    auto* c4 = findSound (engine, "C4_v64_rr1");
    auto* e4 = findSound (engine, "E4_v64_rr1");
    ASSERT_NE (c4, nullptr);
    ASSERT_NE (e4, nullptr);
    EXPECT_EQ (c4->micCount, 1) << "the FIFO partners are no microphones";
    EXPECT_EQ (e4->micCount, 2) << "the regular partner beside a FIFO is taken";
    EXPECT_EQ (findSound (engine, "D4_v64_rr1"), nullptr);

    // A flat folder of samples.
    LibraryFixture flat (home().getChildFile ("flat").getChildFile ("samples"));
    flat.addFlatFile ("C4v1.flac", tone);
    const juce::Array<juce::File> flatFifos { flat.addFifo ("D4v1.flac") };
    ASSERT_TRUE (engine.startLoading (flat.root()));
    EXPECT_TRUE (finishesWithin ([&] { while (engine.loading.load()) juce::Thread::sleep (1); }, timeLimitMs, flatFifos))
        << "the flat load waited on a FIFO";
    EXPECT_EQ (engine.soundCount.load(), 1);
    EXPECT_FALSE (engine.hasMicFolders.load());
}

TEST (SampleLoading, MissingRootEndsTheLoadWithoutProgressAndKeepsTheOldSounds)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f));

    SamplerEngine engine;
    ASSERT_TRUE (scanAndInstall (engine, fx.root()));

    engine.startLoading (home().getChildFile ("nowhere"));
    waitForLoad (engine);
    EXPECT_FALSE (engine.loading.load());
    EXPECT_EQ (engine.loadProgress.load(), 0.0f);
    EXPECT_EQ (engine.soundCount.load(), 1);

    // A folder that is not a library at all (no sample names that parse) installs nothing either.
    const auto notALibrary = home().getChildFile ("Documents");
    ASSERT_TRUE (notALibrary.getChildFile ("letter.txt").create().wasOk());
    engine.startLoading (notALibrary);
    waitForLoad (engine);
    EXPECT_EQ (engine.soundCount.load(), 1);
    EXPECT_EQ (engine.loadProgress.load(), 1.0f);
}

// The engine watches the folder of its last load: moved away (a drive unplugged), it is found away within a look or
// two and said once in the log however many looks find it away; moved back, it is found there and said once more. A
// new load watches its own folder.
TEST (SampleLoading, TheLoadedFolderIsWatchedAndItsGoingAndComingAreLoggedOnceEach)
{
    struct Capture : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            lines.add (message);
        }
        int count (const juce::String& part)
        {
            const std::lock_guard<std::mutex> guard (lock);
            int n = 0;
            for (const auto& line : lines)
                n += line.contains (part) ? 1 : 0;
            return n;
        }
        std::mutex lock;
        juce::StringArray lines;
    } capture;
    juce::Logger::setCurrentLogger (&capture);

    LibraryFixture fx (home().getChildFile ("Watched").getChildFile ("Kelvo Samples"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f));
    const auto moved = home().getChildFile ("Unplugged");
    moved.deleteRecursively();
    {
        SamplerEngine engine;
        engine.startLoading (fx.root());
        waitForLoad (engine);
        const auto& watch = engine.libraryWatch;
        EXPECT_EQ (watch.folder(), fx.root());
        EXPECT_EQ (watch.role(), LibraryWatch::Role::playing);
        ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));

        ASSERT_TRUE (fx.root().moveFileTo (moved));
        ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::away; }, 5000));
        const auto looksAway = watch.looks();
        ASSERT_TRUE (waitFor ([&] { return watch.looks() >= looksAway + 2; }, 10000));
        const auto path = fx.root().getFullPathName();
        EXPECT_EQ (capture.count (path + " is away"), 1) << capture.lines.joinIntoString ("\n");

        ASSERT_TRUE (moved.moveFileTo (fx.root()));
        ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));
        EXPECT_EQ (watch.returns(), 1u);
        EXPECT_EQ (capture.count (path + " is back"), 1) << capture.lines.joinIntoString ("\n");
        EXPECT_EQ (capture.count (path + " is away"), 1);

        // A new load watches the new folder from its own first look.
        LibraryFixture otherFx (home().getChildFile ("Other"));
        otherFx.addSample ("normal", "close", "D4_v64_rr1.flac", SampleSpec::sine (293.7, 0.3f));
        const auto other = otherFx.root();
        engine.startLoading (other);
        waitForLoad (engine);
        EXPECT_EQ (watch.folder(), other);
        EXPECT_EQ (watch.returns(), 0u);
        ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));
    }
    juce::Logger::setCurrentLogger (nullptr);
}

namespace
{

    /** A library of two notes in normal/close; the second note's frequency tells one library from another. */
    juce::File writeWatchedLibrary (const juce::File& root, double secondNoteHz = 440.0)
    {
        LibraryFixture fx (root);
        fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f));
        fx.addSample ("normal", "close", "A4_v64_rr1.flac", SampleSpec::sine (secondNoteHz, 0.3f));
        return root;
    }
}

// A library folder that is still there but no longer holds its library is away: the folder emptied (a drive
// unmounted from a folder of its own), unreadable (a permissions slip), without its normal/close (a sync part-way),
// or holding another library. Each goes away within a look or two and is found there again once it holds a library:
// the same files back are a return without change, another library a changed one (to be loaded).
TEST (SampleLoading, AWatchedFolderIsJudgedByWhatItHolds)
{
    const kelvo::test::PermissionsHeld permissions; // root reads a folder of mode 000 otherwise; the watch's thread does not
    ASSERT_TRUE (permissions.dropped());

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& root, const juce::File& aside)> takeAway, bringBack;
        bool changed;
    };
    const Case cases[] = {
        { "emptied",
          [] (auto& root, auto& aside) { ASSERT_TRUE (root.getChildFile ("normal").moveFileTo (aside)); },
          [] (auto& root, auto& aside) { ASSERT_TRUE (aside.moveFileTo (root.getChildFile ("normal"))); }, false },
        { "unreadable",
          [] (auto& root, auto&) { ASSERT_EQ (chmod (root.getFullPathName().toRawUTF8(), 0), 0); },
          [] (auto& root, auto&) { ASSERT_EQ (chmod (root.getFullPathName().toRawUTF8(), 0755), 0); }, false },
        { "its close folder missing",
          [] (auto& root, auto& aside) { ASSERT_TRUE (root.getChildFile ("normal/close").moveFileTo (aside)); },
          [] (auto& root, auto& aside) { ASSERT_TRUE (aside.moveFileTo (root.getChildFile ("normal/close"))); }, false },
        { "another library in its place",
          [] (auto& root, auto& aside) {
              const auto another = writeWatchedLibrary (aside.getSiblingFile ("Another"), 523.3);
              ASSERT_TRUE (root.moveFileTo (aside));
              ASSERT_TRUE (another.moveFileTo (root));
          },
          [] (auto&, auto&) {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto root = writeWatchedLibrary (home().getChildFile ("Judged").getChildFile ("Kelvo Samples"));
        const auto aside = home().getChildFile ("Aside");
        aside.deleteRecursively();
        aside.getSiblingFile ("Another").deleteRecursively();

        LibraryWatch watch;
        watch.watch (root, LibraryWatch::Role::playing);
        ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));

        c.takeAway (root, aside);
        EXPECT_TRUE (root.isDirectory()) << "the folder itself stays";
        EXPECT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::away; }, 5000))
            << "a folder that holds no library is taken as there";

        c.bringBack (root, aside);
        EXPECT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));
        EXPECT_EQ (watch.returns(), 1u);
        EXPECT_EQ (watch.changedReturns(), c.changed ? 1u : 0u);
        watch.stop();
        chmod (root.getFullPathName().toRawUTF8(), 0755);
        root.getParentDirectory().deleteRecursively();
    }
}

// A saved library that is away when the watch starts, and is found whole at its first look (it came back before the
// thread could look), has come back: it is one return, as if a look had seen it away first.
TEST (SampleLoading, ASavedLibraryBackBeforeTheFirstLookHasComeBack)
{
    const auto root = writeWatchedLibrary (home().getChildFile ("Early").getChildFile ("Kelvo Samples"));
    LibraryWatch watch;
    watch.watch (root, LibraryWatch::Role::saved, LibraryWatch::Verdict::away);
    ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));
    EXPECT_EQ (watch.returns(), 1u) << "nobody would load it";
    EXPECT_EQ (watch.changedReturns(), 1u) << "nothing of it was loaded before";
}

// A saved folder being filled (a copy or a sync under way) is not back while its files still change, even when it
// already holds playable samples: it is back at the first pair of looks that find the same files.
TEST (SampleLoading, AFolderStillBeingFilledIsBackOnlyOnceItsFilesStopChanging)
{
    const auto root = home().getChildFile ("Filling").getChildFile ("Kelvo Samples");
    root.deleteRecursively();
    LibraryFixture fx (root);
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f));

    LibraryWatch watch;
    {
        kelvo::test::GrowingFile arriving (root.getChildFile ("normal/close/.A4_v64_rr1.flac.part"));
        watch.watch (root, LibraryWatch::Role::saved, LibraryWatch::Verdict::away);
        ASSERT_TRUE (waitFor ([&] { return watch.looks() >= 3; }, 10000));
        EXPECT_EQ (watch.verdict(), LibraryWatch::Verdict::away) << "taken part-way";
        EXPECT_EQ (watch.returns(), 0u);
    }
    fx.addSample ("normal", "close", "A4_v64_rr1.flac", SampleSpec::sine (440.0, 0.3f));
    ASSERT_TRUE (waitFor ([&] { return watch.verdict() == LibraryWatch::Verdict::there; }, 5000));
    EXPECT_EQ (watch.returns(), 1u);
}

#if JUCE_LINUX
TEST (SampleLoading, PoolSizeFollowsTheCoresTheProcessMayRunOn)
{
    // A process pinned to two cores (taskset, a container) counts two, not the machine's.
    cpu_set_t before;
    ASSERT_EQ (sched_getaffinity (0, sizeof (before), &before), 0);
    if (CPU_COUNT (&before) < 3)
        GTEST_SKIP() << "needs three cores to pin to two";

    cpu_set_t two;
    CPU_ZERO (&two);
    int taken = 0;
    for (size_t cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET (cpu, &before))
        {
            CPU_SET (cpu, &two);
            ++taken;
        }

    ASSERT_EQ (sched_setaffinity (0, sizeof (two), &two), 0);
    const int pinned = SamplerEngine::usableCores();
    ASSERT_EQ (sched_setaffinity (0, sizeof (before), &before), 0);

    EXPECT_EQ (pinned, 2);
    EXPECT_EQ (SamplerEngine::usableCores(), CPU_COUNT (&before));
}
#endif

TEST (SampleLoading, LargeBanksLoadOnThePoolAndPoolSizeFollowsTheCores)
{
    struct Case { int cores, threads; };
    for (const auto c : { Case { 1, 2 }, Case { 2, 2 }, Case { 3, 2 }, Case { 6, 5 }, Case { 9, 8 }, Case { 16, 8 } })
        EXPECT_EQ (SamplerEngine::poolThreadsForCores (c.cores), c.threads) << c.cores << " cores";

    LibraryFixture fx (home().getChildFile ("lib"));
    const char* pitchNames[] = { "C", "D", "E", "F", "G", "A", "B", "C#" };
    for (int i = 0; i < 64; ++i)
        fx.addSample ("normal", "close",
                      juce::String (pitchNames[i % 8]) + juce::String (1 + i / 16) + "_v" + juce::String (20 + 30 * ((i / 8) % 2))
                          + "_rr" + juce::String (1 + (i / 32)) + ".flac",
                      SampleSpec::noise (0.1f, 2400, i + 1));

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    waitForLoad (engine);
    EXPECT_EQ (engine.soundCount.load(), 64);
    for (auto* s : installedSounds (engine))
        ASSERT_EQ (s->heads[0].getNumSamples(), 2400) << s->name;
}

TEST (SampleLoading, ASecondLibraryReplacesTheFirstWhileTheAudioThreadRenders)
{
    LibraryFixture first (home().getChildFile ("first"));
    for (const auto* n : { "C4_v64_rr1.flac", "E4_v64_rr1.flac" })
        first.addSample ("normal", "close", n, SampleSpec::sine (261.6, 0.3f));
    LibraryFixture second (home().getChildFile ("second"));
    for (const auto* n : { "C3_v64_rr1.flac", "C4_v64_rr1.flac", "C5_v64_rr1.flac" })
        second.addMicTrio ("normal", n, SampleSpec::impulse (100), 8, 16);

    SamplerEngine engine;
    engine.prepare (48000.0);
    ASSERT_TRUE (scanAndInstall (engine, first.root()));
    PianoSound::Ptr old (findSound (engine, "C4_v64_rr1"));
    ASSERT_NE (old, nullptr);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int note = 40;
        while (! stop.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 128);
            note = 40 + (note + 7) % 50;
            buffer.clear();
            engine.synth.renderNextBlock (buffer, midi, 0, 256);
        }
    });

    const int setBefore = engine.streamer.sampleSetId.load();
    ASSERT_TRUE (engine.startLoading (second.root()));
    waitForLoad (engine);
    stop.store (true);
    audio.join();

    EXPECT_EQ (engine.soundCount.load(), 3);
    EXPECT_TRUE (engine.hasMicFolders.load());
    EXPECT_EQ (engine.streamer.sampleSetId.load(), setBefore + 1);
    EXPECT_EQ (old->getReferenceCount(), 1) << "the engine let go of the old sounds";
    for (int note = 0; note < 128; ++note)
        for (auto* s : engine.synth.soundsFor (0, note))
            ASSERT_NE (s, old.get());

    // The old sound's head lives in its set's store, which the sound alone keeps alive now.
    ASSERT_NE (old->storeOfHeads(), nullptr);
    EXPECT_TRUE (old->storeOfHeads()->holds (old->heads[0].getReadPointer (0)));
    const auto file = readSampleFile (juce::File (old->streams[0].path));
    ASSERT_EQ (old->heads[0].getNumSamples(), file.getNumSamples());
    for (int t = 0; t < file.getNumSamples(); ++t)
        ASSERT_EQ (old->heads[0].getSample (0, t), file.getSample (0, t)) << "frame " << t;
}

TEST (SampleLoading, RestartingALoadStopsTheFirstAndStaysLoading)
{
    LibraryFixture fx (home().getChildFile ("lib"));
    for (int i = 0; i < 40; ++i)
        fx.addSample ("normal", "close", "C" + juce::String (i % 8) + "_v" + juce::String (1 + i) + "_rr1.flac",
                      SampleSpec::noise (0.1f, 48000, i + 1));

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    ASSERT_TRUE (engine.startLoading (fx.root()));
    EXPECT_TRUE (engine.loading.load());
    // The first thread has stopped; the system may list it for a moment longer while it winds down.
    EXPECT_TRUE (waitFor ([] { return countThreadsNamed ("SampleLoader") <= 1; }, 2000))
        << countThreadsNamed ("SampleLoader") << " loader threads";
    waitForLoad (engine);
    EXPECT_EQ (engine.soundCount.load(), 40);
}

//==============================================================================
namespace
{
    /** A library with a sample that takes about an hour to open: a FLAC file whose header goes on for a terabyte of
        padding, as a file on a share that answers slowly would. Beside it, others that open at once: with
        parallelLoadThreshold of them or more, a worker of the loader's pool reads the slow one. */
    struct StuckLibrary
    {
        explicit StuckLibrary (const juce::String& name, int otherSamples = 0)
            : fx (home().getChildFile (name)),
              file (fx.addPaddedFlac ("normal/close/A0_v64_rr1.flac", (juce::int64) 1 << 40, SampleSpec::sine (27.5, 0.5f)))
        {
            for (int i = 0; i < otherSamples; ++i)
                fx.addSample ("normal", "close", "C" + juce::String (1 + i % 7) + "_v" + juce::String (1 + i) + "_rr1.flac",
                              SampleSpec::sine (261.6, 0.5f, 480));
        }

        /** Until a loader is reading the slow file. */
        bool awaitReading() const { return waitFor ([&] { return holdsFileOpen (file); }, 60000); }
        /** Cuts the file short: a decoder reading its padding finds its end. */
        void cutShort() const { ::truncate (file.getFullPathName().toRawUTF8(), 4096); }

        LibraryFixture fx;
        juce::File file;
    };

    /** The engine's own bound on waiting for its loader, and room for a busy machine. */
    constexpr int loaderBoundMs = loaderStopTimeoutMs + 8000;

    /** How long a low-priority watch thread left behind may take to end on cores saturated by normal-priority work. */
    constexpr int watchLeftBehindMs = 60000;

    bool noLoaderRuns() { return waitFor ([] { return countThreadsNamed ("SampleLoader") == 0; }, loaderBoundMs); }
}

// A loader asked to stop abandons the file it is in: closing the instrument ends it within the bound, whether the
// loader or a worker of its pool reads the file, and closing it again and again leaves nothing running (before, each
// close left a thread reading on, each a core). Past the bound the file is cut short, so that a close that waits for
// the loader fails instead of hanging.
TEST (SampleLoading, ClosingWhileASampleTakesAnHourToOpenEndsTheLoaderInTime)
{
    constexpr int rounds = 10;
    for (const int otherSamples : { 0, SamplerEngine::parallelLoadThreshold })
    {
        SCOPED_TRACE (otherSamples);
        StuckLibrary stuck ("stuck-close-" + juce::String (otherSamples), otherSamples);

        for (int round = 0; round < rounds; ++round)
        {
            auto engine = std::make_unique<SamplerEngine>();
            ASSERT_TRUE (engine->startLoading (stuck.fx.root()));
            ASSERT_TRUE (stuck.awaitReading());
            ASSERT_TRUE (finishesWithinReleasing ([&] { engine.reset(); }, loaderBoundMs, [&] { stuck.cutShort(); }))
                << "the close waited for the loader";
            ASSERT_TRUE (noLoaderRuns()) << "round " << round << ": a loader reads on after its close";
        }
        // The library watch opens a sample of the folder at each look, and a look may still be ending: its thread
        // runs at low priority, and on saturated cores one left behind by its close may wait seconds for a turn. The
        // file is let go once it has had one, not held for good.
        EXPECT_TRUE (waitFor ([&] { return ! holdsFileOpen (stuck.file); }, watchLeftBehindMs))
            << "the slow file is held open after every close";
    }
}

TEST (SampleLoading, ANewLibraryEndsALoadStuckInASampleAndLoads)
{
    StuckLibrary stuck ("stuck-restart");
    LibraryFixture good (home().getChildFile ("good-restart"));
    good.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f));

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (stuck.fx.root()));
    ASSERT_TRUE (stuck.awaitReading());

    bool started = false;
    ASSERT_TRUE (finishesWithinReleasing ([&] { started = engine.startLoading (good.root()); }, loaderBoundMs,
                                          [&] { stuck.cutShort(); }))
        << "the new load waited for the stuck one";
    EXPECT_TRUE (started);
    waitForLoad (engine);
    EXPECT_FALSE (engine.loading.load());
    EXPECT_TRUE (noLoaderRuns()) << "the stuck load reads on";
    EXPECT_FALSE (holdsFileOpen (stuck.file));

    // The stopped load handed nothing over: the new library alone is installed.
    EXPECT_EQ (engine.soundCount.load(), 1);
    EXPECT_NE (findSound (engine, "C4_v64_rr1"), nullptr);
}

//==============================================================================
// A loader truly stuck: a read that does not return whatever the loader is asked (a hard-mounted share that stalls),
// held here in the program's own open() (support/HeldOpens.h). The engine goes within its bound and leaves the loader
// behind; when the read returns at last, the loader (or the worker of its pool that read) runs on without touching
// the engine, its budget or anything else freed meanwhile, and ends. Run in the address sanitizer's tree, a touch of
// freed memory or a leak fails the test there.

namespace
{
    /** The opens of one file that this program holds, until released. A held open waits on this program's own
        condition, never on anything the loader is asked. */
    struct HeldOpen
    {
        std::mutex lock;
        std::condition_variable answered;
        std::string path;
        bool released = false;
        int held = 0;

        void hold (const juce::File& file)
        {
            const std::lock_guard<std::mutex> guard (lock);
            path = file.getFullPathName().toStdString();
            released = false;
            held = 0;
        }

        void release()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                released = true;
            }
            answered.notify_all();
        }

        int timesHeld()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return held;
        }

        void opened (const char* opened)
        {
            // The library watch opens a sample of the folder too, on a thread of its own: only the loader is held.
            if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->getThreadName() == "KelvoLibWatch")
                return;
            std::unique_lock<std::mutex> guard (lock);
            if (released || opened != path)
                return;
            ++held;
            answered.wait (guard, [this] { return released; });
        }
    };

    HeldOpen& heldOpen()
    {
        static HeldOpen held;
        return held;
    }
}


TEST (SampleLoading, ALoaderStuckInAReadThatNeverReturnsOutlivesItsEngineAndTouchesNothingOfIt)
{
    for (const int otherSamples : { 0, SamplerEngine::parallelLoadThreshold })
    {
        SCOPED_TRACE (otherSamples);
        LibraryFixture fx (home().getChildFile ("held-" + juce::String (otherSamples)));
        for (int i = 0; i < otherSamples; ++i)
            fx.addSample ("normal", "close", "C" + juce::String (1 + i % 7) + "_v" + juce::String (1 + i) + "_rr1.flac",
                          SampleSpec::sine (261.6, 0.5f, 480));
        const auto stuck = fx.addSample ("normal", "close", "A0_v64_rr1.flac", SampleSpec::sine (27.5, 0.5f));
        auto& held = heldOpen();
        held.hold (stuck);
        openedFileHook = [] (const char* path) { heldOpen().opened (path); };

        auto engine = std::make_unique<SamplerEngine>();
        ASSERT_TRUE (engine->startLoading (fx.root()));
        ASSERT_TRUE (waitFor ([&] { return held.timesHeld() > 0; }, 60000)) << "no loader opened the file";
        auto* const left = engine->loadThread.get();

        ASSERT_TRUE (finishesWithinReleasing ([&] { engine.reset(); }, loaderBoundMs, [&] { held.release(); }))
            << "the close waited for the read";
        EXPECT_TRUE (left->isThreadRunning()) << "the loader is still held";
        EXPECT_TRUE (isModuleKeptLoaded());

        held.release();
        ASSERT_TRUE (waitFor ([&] { return ! left->isThreadRunning(); }, 60000)) << "the loader reads on";
        delete left; // left to the process by the engine, which could not wait for it
        EXPECT_TRUE (noLoaderRuns());
    }
}

TEST (SampleLoading, RealRecordingsOfTheTestLibraryCoverTheKeyboard)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    SamplerEngine engine;
    ASSERT_TRUE (engine.startLoading (library));
    waitForLoad (engine);
    ASSERT_GT (engine.soundCount.load(), 0);
    EXPECT_TRUE (engine.hasMicFolders.load());

    for (int note = 21; note <= 108; ++note)
        for (int velocity = 1; velocity < 128; ++velocity)
        {
            int matches = 0;
            for (auto* s : engine.synth.soundsFor (0, note))
                matches += s->appliesToVelocity (velocity) ? 1 : 0;
            ASSERT_GE (matches, 1) << "note " << note << " velocity " << velocity;
        }

    for (auto* s : installedSounds (engine))
    {
        ASSERT_GT (s->heads[0].getNumSamples(), 4800) << s->name;
        EXPECT_GT (s->heads[0].getMagnitude (0, s->heads[0].getNumSamples()), 0.0001f) << s->name << " is not silent";
        EXPECT_LT (s->heads[0].getMagnitude (0, s->heads[0].getNumSamples()), 1.0f) << s->name << " stays below full scale";
        EXPECT_GE (s->onset[0], 0) << s->name;
        for (int m = 0; m < PianoSound::numMics; ++m)
            if (s->hasMic[(size_t) m])
            {
                const auto& head = s->heads[(size_t) m];
                EXPECT_EQ (s->onset[(size_t) m], oneShotOnset (head, s->sampleRate)) << s->name << " mic " << m;

                // The head is the recording's own beginning, bit for bit.
                const auto file = readSampleFile (juce::File (s->streams[(size_t) m].path));
                ASSERT_EQ (head.getNumChannels(), file.getNumChannels()) << s->name;
                ASSERT_EQ (head.getNumSamples(), std::min (file.getNumSamples(), SamplerEngine::preloadFrames)) << s->name;
                for (int c = 0; c < head.getNumChannels(); ++c)
                    ASSERT_EQ (std::memcmp (head.getReadPointer (c), file.getReadPointer (c), sizeof (float) * (size_t) head.getNumSamples()), 0)
                        << s->name << " mic " << m << " channel " << c;
            }
    }
}
