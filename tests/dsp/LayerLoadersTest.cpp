// Layer loaders: decoding of a layer file (limits, normalisation, the room loop's levelling and high-pass), the
// lookups of the noise loops and beds with their fallbacks, the loader threads and their cancellation, and the
// reload triggers of "atmosBed" and "textureSet" on the processor, changed many times while playing.
#include "dsp/LayerLoaders.h"
#include "dsp/BackgroundPriority.h"
#include "dsp/TexturePlayer.h"
#include "engine/ModuleLifetime.h"
#include "engine/PlayerBankFiles.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    struct Formats : juce::AudioFormatManager { Formats() { registerBasicFormats(); } };

    std::unique_ptr<LayerLoop> decode (const juce::File& file, double ceilingDb = 0.0, double highPassHz = 0.0)
    {
        Formats formats;
        return decodeLayerFile (file, formats, nullptr, ceilingDb, highPassHz);
    }

    constexpr double lowRate = 8000.0;
    SampleSpec tone (double hz, double seconds, double rate = lowRate, float level = 0.3f)
    {
        return SampleSpec::sine (hz, level, (int) (rate * seconds)).withRate (rate).withFormat (SampleSpec::Format::wav16);
    }

    /** Writes a buffer as a 32-bit float WAV file. */
    bool writeBuffer (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        if (stream == nullptr)
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(),
                                                                              32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    double rmsOf (const juce::AudioBuffer<float>& b)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        return std::sqrt (sum / ((double) b.getNumSamples() * b.getNumChannels()));
    }

    /** The loop a player holds after its loader finished: the pending one (no block has run). */
    const LayerLoop* pendingLoop (const LoopPlayer& player) { return player.slot.pending.load(); }

    double pitchOf (const LayerLoop& loop, double expectedHz)
    {
        return estimateFrequency (loop.buffer, 0, 0, std::min (loop.buffer.getNumSamples(), 8192), loop.sampleRate, expectedHz);
    }

    template <typename Loader>
    bool awaitLoader (const Loader& loader) { return waitFor ([&] { return ! loader.isRunning(); }, 60000); }
}

TEST (LayerDecode, WhatIsNoLoopIsRefused)
{
    LibraryFixture fx (home().getChildFile ("layers"));
    struct Case { const char* name; bool decodes; };
    fx.addFile ("a/short.wav", tone (200.0, 0.9));
    fx.addFile ("a/second.wav", tone (200.0, 1.0));
    fx.addJunk ("a/junk.wav");
    fx.addFile ("a/silent.wav", SampleSpec::silence ((int) lowRate * 2).withRate (lowRate).withFormat (SampleSpec::Format::wav16));
    fx.addFolder ("a/folder.wav");
    ASSERT_TRUE (makeFifo (fx.root().getChildFile ("a/fifo.wav")));

    for (const Case c : { Case { "short.wav", false }, Case { "second.wav", true }, Case { "junk.wav", false },
                          Case { "folder.wav", false }, Case { "missing.wav", false }, Case { "fifo.wav", false },
                          Case { "silent.wav", true } })
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<LayerLoop> loop;
        ASSERT_TRUE (finishesWithin ([&] { loop = decode (fx.root().getChildFile ("a").getChildFile (c.name)); }, 20000,
                                     { fx.root().getChildFile ("a/fifo.wav") }));
        EXPECT_EQ (loop != nullptr, c.decodes);
    }
    EXPECT_EQ (decode (juce::File()), nullptr);

    // A silent file stays silent (nothing is divided by its zero loudness).
    const auto silent = decode (fx.root().getChildFile ("a/silent.wav"));
    ASSERT_NE (silent, nullptr);
    EXPECT_EQ (silent->buffer.getMagnitude (0, silent->buffer.getNumSamples()), 0.0f);
}

TEST (LayerDecode, AFileTurningIntoAFifoAsItOpensHoldsUpNoOpenerOfLayerOrBankFiles)
{
    // Checking a path and then opening it leaves a moment in which a FIFO can take the file's place; opened by its
    // path, it waits for a writer for good. Here one thread puts a recording and a FIFO at one path in turn while
    // each opener of layer files (the noise loops' and the bed's) and of bank files opens it again and again, until
    // it has met each many times: every open must read the recording or refuse the FIFO, never wait. All the FIFOs
    // are links of one, so that a stuck opener can be released. The openers keep going until they have met both
    // often enough or their time is up, however little of the processor the turning thread gets on a busy machine;
    // an open that waits is caught by the longer bound around them.
    constexpr int meetings = 1000;
    LibraryFixture fx (home().getChildFile ("turning"));
    const auto recording = fx.addFile ("keep/room.wav", tone (200.0, 1.0));
    const auto fifo = fx.root().getChildFile ("keep/room.fifo");
    ASSERT_TRUE (makeFifo (fifo));
    const auto target = fx.addFolder ("noise").getChildFile ("room.wav");

    Formats formats;
    struct Opener { const char* name; std::function<bool()> open; };
    const Opener openers[] = {
        { "decodeLayerFile", [&] { return decodeLayerFile (target, formats, nullptr, 3.0, 100.0) != nullptr; } },
        { "openBankFile", [&] { return openBankFile (formats, target) != nullptr; } },
    };

    for (const auto& opener : openers)
    {
        SCOPED_TRACE (opener.name);
        const auto outcome = openWhileTurning (target, recording, fifo, opener.open, meetings);
        EXPECT_TRUE (outcome.inTime) << "an open waited on the FIFO";
        EXPECT_GE (outcome.opened, meetings) << "the recording was read too rarely";
        EXPECT_GE (outcome.refused, meetings) << "the FIFO was met too rarely";
    }
}

namespace
{
    /** A copy of a WAV file with one 32-bit field of a chunk ("fmt " or "data") overwritten; offset counts from
        the start of the chunk's body. */
    juce::File patchWav (const juce::File& source, const juce::String& name, const char* chunk, int offset, juce::uint32 value)
    {
        juce::MemoryBlock bytes;
        source.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp (data + i, chunk, 4) == 0)
            {
                const juce::uint32 le = juce::ByteOrder::swapIfBigEndian (value);
                std::memcpy (data + i + 8 + offset, &le, 4);
                break;
            }
        const auto target = source.getSiblingFile (name);
        target.replaceWithData (bytes.getData(), bytes.getSize());
        return target;
    }
}

TEST (LayerDecode, AbsurdHeadersAreRefused)
{
    LibraryFixture fx (home().getChildFile ("layers"));
    const auto good = fx.addFile ("h/good.wav", tone (300.0, 2.0));
    ASSERT_NE (decode (good), nullptr);

    struct Case { const char* name; const char* chunk; int offset; juce::uint32 value; };
    for (const Case c : { Case { "rate0.wav", "fmt ", 4, 0u }, Case { "rate10.wav", "fmt ", 4, 10u },
                          Case { "rateHuge.wav", "fmt ", 4, 0xffffffffu }, Case { "longData.wav", "data", -4, 0x7ffffff0u } })
    {
        SCOPED_TRACE (c.name);
        const auto bad = patchWav (good, c.name, c.chunk, c.offset, c.value);
        EXPECT_EQ (decode (bad), nullptr);
    }

    // The same for a texture sample: a data chunk announcing far more than the file holds is skipped.
    const auto note = fx.addFile ("h/set/n60.wav", tone (300.0, 5.0));
    patchWav (note, "n63.wav", "data", -4, 0x7ffffff0u);
    note.deleteFile();
    Formats formats;
    EXPECT_EQ (TextureSetLoader::loadSet (fx.root().getChildFile ("h/set"), formats, nullptr), nullptr);
}

TEST (LayerDecode, AFolderBudgetTakesKeptLoopsOnlyAndRefusesWhatNoLongerFits)
{
    // The noise loops share their folder's budget. Here it holds two 2-second stereo loops at 8 kHz, not three.
    LibraryFixture fx (home().getChildFile ("layers"));
    const auto loopBytes = (juce::int64) (2 * lowRate) * 2 * (juce::int64) sizeof (float);
    FolderDecodeBudget budget (2 * loopBytes + loopBytes / 2);
    fx.addFile ("n/vinyl.wav", tone (300.0, 2.0).withChannels (6));
    fx.addJunk ("n/tape.wav");
    fx.addFile ("n/tape.flac", tone (350.0, 2.0).withChannels (2).withFormat (SampleSpec::Format::flac24));
    fx.addFile ("n/room.wav", tone (400.0, 2.0).withChannels (2));
    Formats formats;
    const auto folder = fx.root().getChildFile ("n");

    const auto vinyl = decodeNamedLayer (folder, "vinyl", ".wav", formats, nullptr, 0.0, 0.0, &budget);
    ASSERT_NE (vinyl, nullptr);
    EXPECT_EQ (budget.bytesTaken(), loopBytes) << "two of the six channels are kept and counted";
    // The junk tape.wav fails before it takes anything; tape.flac takes the second share.
    const auto tape = decodeNamedLayer (folder, "tape", ".wav", formats, nullptr, 0.0, 0.0, &budget);
    ASSERT_NE (tape, nullptr);
    EXPECT_NEAR (pitchOf (*tape, 350.0), 350.0, 1.0);
    EXPECT_EQ (budget.bytesTaken(), 2 * loopBytes);
    EXPECT_EQ (decodeNamedLayer (folder, "room", ".wav", formats, nullptr, 0.0, 0.0, &budget), nullptr) << "past the limit";
    EXPECT_EQ (budget.bytesTaken(), 2 * loopBytes);

    // A decode stopped by its thread gives its share back.
    struct Stopped : juce::Thread { Stopped() : juce::Thread ("stopped") { signalThreadShouldExit(); } void run() override {} } stopped;
    FolderDecodeBudget fresh;
    EXPECT_EQ (decodeLayerFile (folder.getChildFile ("room.wav"), formats, &stopped, 0.0, 0.0, &fresh), nullptr);
    EXPECT_EQ (fresh.bytesTaken(), 0);
}

TEST (LayerDecode, TwoChannelsTwoMinutesAndOneLoudness)
{
    LibraryFixture fx (home().getChildFile ("layers"));
    const auto six = fx.addFile ("b/six.wav", tone (300.0, 2.0).withChannels (6).withOtherChannelGain (0.5f));
    const auto longBed = fx.addFile ("b/long.wav", tone (250.0, 200.0));
    const auto quiet = fx.addFile ("b/quiet.wav", tone (440.0, 2.0, 44100.0, 0.05f));

    const auto sixLoop = decode (six);
    ASSERT_NE (sixLoop, nullptr);
    EXPECT_EQ (sixLoop->buffer.getNumChannels(), 2);
    EXPECT_NEAR (rmsDb (sixLoop->buffer, 1, 0, 16000) - rmsDb (sixLoop->buffer, 0, 0, 16000), 20.0 * std::log10 (0.5), 0.05);

    const auto longLoop = decode (longBed);
    ASSERT_NE (longLoop, nullptr);
    EXPECT_EQ (longLoop->buffer.getNumSamples(), 960000) << "120 seconds at 8 kHz";
    EXPECT_DOUBLE_EQ (longLoop->sampleRate, lowRate);

    // Every layer ends with an RMS of 0.2 (a sine then peaks at 0.28, below the 1.7 limit).
    const auto quietLoop = decode (quiet);
    ASSERT_NE (quietLoop, nullptr);
    EXPECT_NEAR (rmsOf (quietLoop->buffer), 0.2, 0.001);
    EXPECT_DOUBLE_EQ (quietLoop->sampleRate, 44100.0);

    // Sparse clicks: RMS 0.2 would put them far above 1.7, so the peak limit sets the gain.
    juce::AudioBuffer<float> clicks (1, 16000);
    clicks.clear();
    for (int i = 1000; i < 16000; i += 4000)
    {
        clicks.setSample (0, i, 0.9f);
        clicks.setSample (0, i + 1, -0.9f);
    }
    ASSERT_TRUE (writeBuffer (home().getChildFile ("layers/b/clicks.wav"), clicks, lowRate));
    const auto clickLoop = decode (home().getChildFile ("layers/b/clicks.wav"));
    ASSERT_NE (clickLoop, nullptr);
    EXPECT_NEAR (clickLoop->buffer.getMagnitude (0, 0, 16000), 1.7f, 0.01f);
    EXPECT_LT (rmsOf (clickLoop->buffer), 0.2);
}

TEST (LayerDecode, RoomLoopHoldsAKnockNearItsMedianLoudnessAndLosesItsRumble)
{
    constexpr double rate = 48000.0;
    constexpr int frames = (int) (rate * 6);
    const int window = (int) (rate * 0.02);

    // Steady noise with one loud knock of 100 ms at two seconds, 24 dB above the rest.
    juce::AudioBuffer<float> room (1, frames);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int i = 0; i < frames; ++i)
        room.setSample (0, i, noise (rng) * (i >= 96000 && i < 100800 ? 16.0f : 1.0f));
    const auto file = home().getChildFile ("layers/c/room.wav");
    ASSERT_TRUE (writeBuffer (file, room, rate));

    const auto levelled = decode (file, 3.0, 0.0);
    ASSERT_NE (levelled, nullptr);

    // The loudness is followed over the last 20 ms, without look-ahead: once the knock fills that window it is
    // held to 3 dB above the median 20 ms loudness (its first milliseconds pass while the gain comes down).
    std::vector<double> windows;
    for (int i = 0; i + window <= frames; i += window)
        windows.push_back (rmsDb (levelled->buffer, 0, i, window));
    std::nth_element (windows.begin(), windows.begin() + (std::ptrdiff_t) windows.size() / 2, windows.end());
    const double median = windows[windows.size() / 2];
    const int body = 96000 + window + (int) (rate * 0.005);
    EXPECT_NEAR (rmsDb (levelled->buffer, 0, body, 100800 - body), median + 3.0, 0.5) << "the knock was 24 dB up";
    EXPECT_LT (rmsDb (levelled->buffer, 0, 96000, 4800), median + 10.0);

    // Away from the knock (after the release has settled) the file is untouched: its level relative to the
    // input is the same at the start and at the end.
    const double startGain = rmsDb (levelled->buffer, 0, 0, 48000) - rmsDb (room, 0, 0, 48000);
    const double endGain = rmsDb (levelled->buffer, 0, 4 * 48000, 48000) - rmsDb (room, 0, 4 * 48000, 48000);
    EXPECT_NEAR (startGain, endGain, 0.1);

    // The high-pass at 100 Hz, run twice: a 30 Hz rumble falls about 40 dB against a 1 kHz tone.
    juce::AudioBuffer<float> rumble (1, frames);
    for (int i = 0; i < frames; ++i)
        rumble.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 30.0 * i / rate)
                                         + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
    ASSERT_TRUE (writeBuffer (home().getChildFile ("layers/c/rumble.wav"), rumble, rate));
    const auto filtered = decode (home().getChildFile ("layers/c/rumble.wav"), 0.0, 100.0);
    ASSERT_NE (filtered, nullptr);
    const auto balance = [&] (const juce::AudioBuffer<float>& b)
    {
        return levelAtDb (b, 0, 96000, 96000, rate, 30.0) - levelAtDb (b, 0, 96000, 96000, rate, 1000.0);
    };
    EXPECT_LT (balance (filtered->buffer) - balance (rumble), -35.0);
}

TEST (LayerLoaders, AThreadStartedLowRunsBelowItsProcessAndLeavesTheOthersAsTheyWere)
{
    // JUCE starts every thread on Linux at the process's priority: the loaders lower themselves, each alone (the
    // message thread that starts them, and the audio and streamer threads, keep theirs).
    const auto niceOf = [] (long thread) { errno = 0; return getpriority (PRIO_PROCESS, (id_t) thread); };
    const long caller = syscall (SYS_gettid);
    const int callerBefore = niceOf (caller);
    struct Case { const char* name; int startingNice; int expected; };
    for (const auto& c : { Case { "from the process's priority", callerBefore, callerBefore + lowPriorityNiceSteps },
                           Case { "near the least priority", 17, 19 },
                           Case { "at the least priority", 19, 19 } })
    {
        SCOPED_TRACE (c.name);
        int before = -100, after = -100;
        std::thread loader ([&]
        {
            const long self = syscall (SYS_gettid);
            setpriority (PRIO_PROCESS, (id_t) self, c.startingNice);
            before = niceOf (self);
            runCallingThreadAtLowPriority();
            after = niceOf (self);
        });
        loader.join();
        EXPECT_EQ (before, c.startingNice);
        EXPECT_EQ (after, c.expected);
        EXPECT_EQ (niceOf (caller), callerBefore) << "the thread that started it kept its priority";
    }
}

TEST (LayerLoaders, NoiseLoopsAreFoundByNameWithTheirFallbacks)
{
    LibraryFixture fx (home().getChildFile ("library"));
    fx.addFile ("noise/vinyl.flac", tone (300.0, 2.0).withFormat (SampleSpec::Format::flac24)); // no vinyl.wav
    fx.addJunk ("noise/tape.wav");                                                              // does not decode
    fx.addFile ("noise/tape.flac", tone (500.0, 2.0).withFormat (SampleSpec::Format::flac24));
    fx.addFile ("noise/room.wav", tone (700.0, 0.9));                                           // too short, nothing else

    LoopPlayer vinyl, tape, room;
    room.setLoop (new LayerLoop()); // an earlier room loop, to be cleared
    NoiseLoopLoader loader (vinyl, tape, room);
    loader.restart (fx.root().getChildFile ("noise"));
    ASSERT_TRUE (awaitLoader (loader));

    ASSERT_NE (pendingLoop (vinyl), nullptr);
    EXPECT_NEAR (pitchOf (*pendingLoop (vinyl), 300.0), 300.0, 1.0);
    ASSERT_NE (pendingLoop (tape), nullptr);
    EXPECT_NEAR (pitchOf (*pendingLoop (tape), 500.0), 500.0, 1.0);
    EXPECT_EQ (pendingLoop (room), nullptr);
    EXPECT_TRUE (room.slot.clearRequested.load()) << "no usable room file silences the room loop";
}

TEST (LayerLoaders, RoomLoopPlaysItsToneAtItsLevel)
{
    LibraryFixture fx (home().getChildFile ("library"));
    fx.addFile ("noise/room.wav", tone (1000.0, 3.0, 48000.0, 0.05f));

    LoopPlayer vinyl, tape, room;
    NoiseLoopLoader loader (vinyl, tape, room);
    loader.restart (fx.root().getChildFile ("noise"));
    ASSERT_TRUE (awaitLoader (loader));

    juce::Random random (3);
    room.prepare (48000.0, random);
    juce::AudioBuffer<float> out (2, 24000);
    out.clear();
    constexpr float gain = 0.5f;
    for (int start = 0; start < out.getNumSamples(); start += 480)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, 480);
        room.renderBlock (view, gain, random);
    }
    // The file is brought to an RMS of 0.2: a sine of amplitude 0.2 * sqrt 2, times the caller's gain.
    const double expected = 20.0 * std::log10 (0.2 * std::sqrt (2.0) * gain);
    EXPECT_NEAR (levelAtDb (out, 0, 4800, 19200, 48000.0, 1000.0), expected, 0.2);
    EXPECT_NEAR (levelAtDb (out, 1, 4800, 19200, 48000.0, 1000.0), expected, 0.2);
}

TEST (LayerLoaders, BedIsTheFlacFileElseAnyFileOfItsName)
{
    LibraryFixture fx (home().getChildFile ("library"));
    fx.addFile ("atmos/beds/usva.wav", tone (400.0, 2.0));
    fx.addFile ("atmos/beds/iltarusko.flac", tone (300.0, 2.0).withFormat (SampleSpec::Format::flac24));
    fx.addFile ("atmos/beds/iltarusko.wav", tone (600.0, 2.0));
    fx.addFile ("atmos/beds/usvaton.wav", tone (800.0, 2.0)); // a longer name is not a match
    const auto beds = fx.root().getChildFile ("atmos/beds");

    struct Case { const char* name; double hz; };
    for (const Case c : { Case { "usva", 400.0 }, Case { "iltarusko", 300.0 }, Case { "lumi", 0.0 } })
    {
        SCOPED_TRACE (c.name);
        LoopPlayer bed;
        AtmosBedLoader loader (bed);
        loader.restart (beds, c.name);
        ASSERT_TRUE (awaitLoader (loader));
        if (c.hz > 0.0)
        {
            ASSERT_NE (pendingLoop (bed), nullptr);
            EXPECT_NEAR (pitchOf (*pendingLoop (bed), c.hz), c.hz, 1.0);
        }
        else
        {
            EXPECT_EQ (pendingLoop (bed), nullptr);
            EXPECT_TRUE (bed.slot.clearRequested.load());
        }
    }
}

TEST (LayerLoaders, ACancelledTextureDecodeHandsNothingOver)
{
    // A slow set: eight 20-second stereo FLAC files (the same recording under eight notes).
    LibraryFixture fx (home().getChildFile ("library"));
    const auto first = fx.addFile ("atmos/textures/sade/n24.flac",
                                   SampleSpec::noise (0.3f, 48000 * 20).withChannels (2).withFormat (SampleSpec::Format::flac24));
    for (int note = 27; note <= 45; note += 3)
        ASSERT_TRUE (first.copyFileTo (first.getSiblingFile ("n" + juce::String (note) + ".flac")));
    fx.addFile ("atmos/textures/lumi/n72.wav", tone (250.0, 4.5));

    TexturePlayer player;
    TextureSetLoader loader (player);
    loader.restart (fx.root().getChildFile ("atmos/textures/sade"));
    // Stopped while it decodes: once a file of the set is open, at least seven more are left to read.
    ASSERT_TRUE (waitFor ([&] { return holdsAFileOpenIn (first.getParentDirectory()) || ! loader.isRunning(); }, 60000));
    ASSERT_TRUE (loader.isRunning()) << "the decode ended before it could be stopped";
    loader.stop();
    EXPECT_EQ (player.setSlot.pending.load(), nullptr) << "a stopped decode handed a set over";
    EXPECT_FALSE (player.setSlot.clearRequested.load()) << "a stopped decode silenced the layer";

    // The next choice decodes and hands its set over.
    loader.restart (fx.root().getChildFile ("atmos/textures/sade"));
    ASSERT_TRUE (waitFor ([&] { return holdsAFileOpenIn (first.getParentDirectory()) || ! loader.isRunning(); }, 60000));
    loader.restart (fx.root().getChildFile ("atmos/textures/lumi"));
    ASSERT_TRUE (awaitLoader (loader));
    const auto* set = player.setSlot.pending.load();
    ASSERT_NE (set, nullptr);
    EXPECT_NE (set->slots[16], nullptr);
    EXPECT_EQ (set->slots[0], nullptr) << "only the last choice is handed over";
}

// A loader asked to stop abandons the layer file it is in: each loader, stopped while a file's header takes an hour
// to read, ends within its owner's bound, round after round (before, each stop left a thread reading on, each a
// core). Past the bound the file is cut short, so that a stop that waits for the loader fails instead of hanging.
TEST (LayerLoaders, ALayerFileTakingAnHourToOpenIsAbandonedWhenItsLoaderStops)
{
    constexpr juce::int64 hourOfPadding = (juce::int64) 1 << 40;
    constexpr int boundMs = loaderStopTimeoutMs + 8000;
    constexpr int rounds = 10;
    LibraryFixture fx (home().getChildFile ("hour"));
    const auto vinyl = fx.addPaddedFlac ("noise/vinyl.flac", hourOfPadding);
    const auto bed = fx.addPaddedFlac ("atmos/beds/usva.flac", hourOfPadding);
    const auto texture = fx.addPaddedFlac ("atmos/textures/usva/n60.flac", hourOfPadding);

    LoopPlayer vinylLoop, tapeLoop, roomLoop, bedLoop;
    TexturePlayer texturePlayer;
    NoiseLoopLoader noise (vinylLoop, tapeLoop, roomLoop);
    AtmosBedLoader beds (bedLoop);
    TextureSetLoader textures (texturePlayer);

    struct Case
    {
        const char* threadName;
        juce::File file;
        std::function<void()> start, stop;
    };
    const Case cases[] = {
        { "KelvoNoiseLoops", vinyl, [&] { noise.restart (vinyl.getParentDirectory()); }, [&] { noise.stop(); } },
        { "KelvoAtmosBed", bed, [&] { beds.restart (bed.getParentDirectory(), "usva"); }, [&] { beds.stop(); } },
        { "KelvoTextureSet", texture, [&] { textures.restart (texture.getParentDirectory()); }, [&] { textures.stop(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.threadName);
        for (int round = 0; round < rounds; ++round)
        {
            c.start();
            ASSERT_TRUE (waitFor ([&] { return holdsFileOpen (c.file); }, 60000)) << "the loader never reached the file";
            const auto cutShort = [&] { ::truncate (c.file.getFullPathName().toRawUTF8(), 4096); };
            ASSERT_TRUE (finishesWithinReleasing (c.stop, boundMs, cutShort))
                << "the stop waited for the loader";
            ASSERT_TRUE (waitFor ([&] { return countThreadsNamed (c.threadName) == 0; }, boundMs))
                << "round " << round << ": the loader reads on after its stop";
        }
        EXPECT_FALSE (holdsFileOpen (c.file));
    }
}

//==============================================================================
namespace
{
    /** A library holding beds and texture sets for "usva" (400 Hz bed, note-60 texture) and "lumi" (250 Hz bed,
        note-72 texture). */
    juce::File makeLayerLibrary (const juce::String& name)
    {
        LibraryFixture fx (home().getChildFile (name));
        fx.addFile ("atmos/beds/usva.flac", tone (400.0, 1.5).withFormat (SampleSpec::Format::flac24));
        fx.addFile ("atmos/beds/lumi.wav", tone (250.0, 1.5));
        fx.addFile ("atmos/textures/usva/n60.wav", tone (200.0, 4.2));
        fx.addFile ("atmos/textures/lumi/n72.wav", tone (200.0, 4.2));
        return fx.root();
    }

    void choose (KelvoProcessor& p, const char* id, int index)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    constexpr int usva = 4, lumi = 5;
}

TEST (LayerLoaders, AThreadItsOwnerGaveUpOnNeverReachesIntoTheOwner)
{
    // Behind the non-blocking opens: a loader thread that its owner stops waiting for (stuck in a file system that
    // does not answer; here in opening a FIFO by its path) is cut off, and its owner and the owner's budget may go.
    // Woken later, it hands nothing over and leaves the budget alone (the address sanitizer sees any touch).
    constexpr int shortBoundMs = 50;
    LibraryFixture fx (home().getChildFile ("left"));
    const auto fifo = fx.root().getChildFile ("stuck.fifo");
    ASSERT_TRUE (makeFifo (fifo));
    auto player = std::make_unique<LoopPlayer>();
    auto budget = std::make_unique<DecodeBudget>();

    struct Stuck : LoaderThread
    {
        Stuck (DecodeBudget* b, LoopPlayer& p, juce::File f) : LoaderThread ("KelvoStuck", b), target (p), file (std::move (f)) {}
        void run() override
        {
            FolderDecodeBudget share (decodeBudget, DecodeSlot::atmosBed, lifeline);
            {
                juce::FileInputStream waits (file);
            }
            admitted = share.admit (file, 1000, 2);
            handedOver = whileOwned ([&] { target.setLoop (new LayerLoop()); });
            share.keep();
        }
        LoopPlayer& target;
        juce::File file;
        std::atomic<bool> admitted { false }, handedOver { true };
    };
    auto thread = std::make_unique<Stuck> (budget.get(), *player, fifo);
    auto* const stuck = thread.get();
    ASSERT_TRUE (stuck->startThread());

    // Should the owner wait for the thread after all, the FIFO's writer releases both after the bound, and the
    // test fails here rather than hanging (the thread is gone then: nothing below may touch it).
    ASSERT_TRUE (finishesWithin ([&] { stopLoaderThread (std::move (thread), shortBoundMs); }, 10000, { fifo }))
        << "the owner waited beyond its bound";
    EXPECT_TRUE (stuck->isThreadRunning()) << "the thread left behind is still in open()";
    EXPECT_TRUE (isModuleKeptLoaded()) << "the code the thread left behind runs in may be unloaded";
    player.reset();
    budget.reset();

    // A writer comes: the open returns and the thread runs on. (A writer opens only once the thread is in open(),
    // which on a busy machine it may reach only after its owner gave up on it.)
    int writer = -1;
    ASSERT_TRUE (waitFor ([&]
    {
        writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    }));
    ::close (writer);
    ASSERT_TRUE (waitFor ([&] { return ! stuck->isThreadRunning(); }));
    EXPECT_TRUE (stuck->admitted.load()) << "cut off, the load counts against figures of its own";
    EXPECT_FALSE (stuck->handedOver.load());
    delete stuck;
}

TEST (LayerReloads, TextureSetChangesCoalesceAndClearTheModWheelOverride)
{
    const auto root = makeLayerLibrary ("reloads");
    KelvoProcessor p;
    p.loadLayerLibrary (root);
    ASSERT_TRUE (drainMessages());
    const int afterLoad = TextureSetLoader::decodesStarted.load();

    // A burst within one message-loop turn: one reload.
    choose (p, "textureSet", usva);
    choose (p, "textureSet", lumi);
    choose (p, "textureSet", usva);
    ASSERT_TRUE (drainMessages()); // the reload, if one was asked for, has been started
    EXPECT_EQ (TextureSetLoader::decodesStarted.load(), afterLoad + 1);

    // The same value again: no reload, but the modulation wheel gives the intensity back both times.
    p.modWheelOverrideActive.store (true);
    choose (p, "textureSet", lumi);
    ASSERT_TRUE (drainMessages());
    EXPECT_FALSE (p.modWheelOverrideActive.load());
    EXPECT_EQ (TextureSetLoader::decodesStarted.load(), afterLoad + 2);
    p.modWheelOverrideActive.store (true);
    choose (p, "textureSet", lumi);
    ASSERT_TRUE (drainMessages());
    EXPECT_FALSE (p.modWheelOverrideActive.load());
    EXPECT_EQ (TextureSetLoader::decodesStarted.load(), afterLoad + 2);

    // "none": the loader stops and the layer is silenced.
    ASSERT_TRUE (awaitLoader (p.textureSetLoader));
    choose (p, "textureSet", 0);
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (TextureSetLoader::decodesStarted.load(), afterLoad + 2);
    EXPECT_TRUE (p.texturePlayer.setSlot.clearRequested.load());
}

TEST (LayerReloads, RapidChoiceChangesWhilePlayingLeaveOneLoadAndTheLastChoice)
{
    const juce::File roots[] = { makeLayerLibrary ("rapid-a"), makeLayerLibrary ("rapid-b") };
    KelvoProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.loadLayerLibrary (roots[0]);

    std::atomic<bool> stop { false };
    std::atomic<bool> allFinite { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            midi.clear();
            if (i % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (i / 8) % 12, (juce::uint8) 90), 0);
            if (i % 8 == 5)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (i / 8) % 12), 0);
            buffer.clear();
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    if (! std::isfinite (buffer.getSample (c, s)))
                        allFinite.store (false);
            juce::Thread::sleep (1);
        }
    });

    // Many changes a second, now and then a new library root; a joined thread may linger in the thread list for
    // a moment, so at most two of a name are ever seen.
    int mostBeds = 0, mostSets = 0;
    const int choices[] = { usva, lumi, 0, lumi, usva };
    for (int i = 0; i < 80; ++i)
    {
        choose (p, "atmosBed", choices[i % 5]);
        choose (p, "textureSet", choices[(i + 2) % 5]);
        if (i % 20 == 10)
            p.loadLayerLibrary (roots[(i / 20) % 2]);
        pumpMessages (5);
        mostBeds = std::max (mostBeds, countThreadsNamed ("KelvoAtmosBed"));
        mostSets = std::max (mostSets, countThreadsNamed ("KelvoTextureSet"));
    }
    choose (p, "atmosBed", lumi);
    choose (p, "textureSet", usva);
    // The last choices reach their loaders through async updates on this thread; a loader that has not been
    // restarted yet is not running either, so those come first.
    ASSERT_TRUE (pumpUntil ([&] { return ! p.atmosBedKick.isUpdatePending() && ! p.textureSetKick.isUpdatePending(); }));
    ASSERT_TRUE (awaitLoader (p.atmosBedLoader));
    ASSERT_TRUE (awaitLoader (p.textureSetLoader));
    EXPECT_LE (mostBeds, 2);
    EXPECT_LE (mostSets, 2);
    EXPECT_EQ (awaitThreadCount ("KelvoAtmosBed", 0), 0);
    EXPECT_EQ (awaitThreadCount ("KelvoTextureSet", 0), 0);

    // The audio thread adopts the last results at blocks of its own: wait for the adoption itself (on a loaded
    // machine that can take far longer than any fixed time), then stop it.
    const bool adopted = waitFor ([&]
    {
        return p.atmosBedPlayer.slot.pending.load() == nullptr && p.atmosBedPlayer.slot.current.load() != nullptr
            && p.texturePlayer.setSlot.pending.load() == nullptr && p.texturePlayer.setSlot.current.load() != nullptr;
    }, 60000);
    stop.store (true);
    audio.join();
    ASSERT_TRUE (adopted) << "the last bed and texture set were never adopted";
    EXPECT_TRUE (allFinite.load());

    const auto* set = p.texturePlayer.getCurrentSet();
    ASSERT_NE (set, nullptr);
    EXPECT_NE (set->slots[12], nullptr) << "the usva set (note 60)";
    const auto* bed = p.atmosBedPlayer.slot.current.load();
    ASSERT_NE (bed, nullptr);
    EXPECT_NEAR (pitchOf (*bed, 250.0), 250.0, 1.0) << "the lumi bed";
    p.releaseResources();
}
