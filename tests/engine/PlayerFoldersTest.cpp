// The folders of the players beside the piano (mechanical noises, releases, movement, felt) and the texture sets,
// read through a whole processor: FIFOs named like recordings must not hold up the loader or the close, and files
// whose headers announce far more audio than their few bytes hold must not fill the memory.
#include "dsp/LayerLoaders.h"
#include "dsp/TextureSets.h"
#include "engine/PlayerBankFiles.h"
#include "processor/KelvoProcessor.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <memory>

// The binary compiles its test files as one: this file's own names stay its own.
namespace player_folders_tests
{
using namespace kelvo::test;

namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** A FLAC file whose channel c holds the constant (c + 1) / 100: a header announcing many channels at a high
        rate, while the constant frames pack the whole length into a small file. */
    bool writeConstantFlac (const juce::File& file, double rate, int channels, int frames)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        if (stream == nullptr)
            return false;
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();

        juce::AudioBuffer<float> block (channels, 65536);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), (float) (c + 1) / 100.0f, block.getNumSamples());
        for (int done = 0; done < frames; done += block.getNumSamples())
            if (! writer->writeFromAudioSampleBuffer (block, 0, std::min (block.getNumSamples(), frames - done)))
                return false;
        return true;
    }

    /** Collects what the program logs while it lives. */
    struct CapturedLog : juce::Logger
    {
        CapturedLog() { juce::Logger::setCurrentLogger (this); }
        ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (guard);
            lines.add (message);
        }
        int linesNaming (const juce::String& text)
        {
            const juce::ScopedLock lock (guard);
            int count = 0;
            for (const auto& line : lines)
                count += line.contains (text) ? 1 : 0;
            return count;
        }
        juce::CriticalSection guard;
        juce::StringArray lines;
    };

    juce::int64 bytesOf (const juce::AudioBuffer<float>& audio)
    {
        return (juce::int64) audio.getNumChannels() * audio.getNumSamples() * (juce::int64) sizeof (float);
    }

    /** Header figures of files a few KB long that ask for far more: 384 kHz, some with 8 channels. */
    constexpr double oversizedRate = 384000.0;
    constexpr int oversizedChannels = 8;
    constexpr int eightChannelFiles = 4;

    /** Bytes a file of that many frames takes in memory with its two played channels. */
    juce::int64 keptBytes (int frames) { return (juce::int64) frames * 2 * (juce::int64) sizeof (float); }

    /** The "textureSet" choice of the set named "usva". */
    constexpr int usvaIndex = 4;

    /** Chooses a texture set by its index, loads the library's layers and waits until every layer loader is done. */
    bool loadLayersWithTextureSet (KelvoProcessor& p, const juce::File& root, int textureSetIndex)
    {
        auto* parameter = p.parameters.getParameter ("textureSet");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) textureSetIndex));
        if (! drainMessages())
            return false;
        p.loadLayerLibrary (root);
        // Minutes under a sanitizer on two cores shared with five other tests.
        return waitFor ([&] { return ! p.textureSetLoader.isRunning() && ! p.noiseLoopLoader.isRunning()
                                     && ! p.atmosBedLoader.isRunning(); }, 400000);
    }

    /** The limit the single-folder tests below fill: the whole budget is theirs, as no other folder loads. */
    constexpr juce::int64 folderLimitBytes = (juce::int64) 256 * 1024 * 1024;

    /** count constant FLAC files of the given length (at 384 kHz unless told) in folder, named prefix + a note of the texture
        grid (24, 27, ...), the first eightChannelFiles with 8 channels and the others with 2: every file takes
        the same memory once its played channels are kept, whatever order the folder lists them in. */
    juce::Array<juce::File> fillWithConstantFlacs (const juce::File& folder, const juce::String& prefix, int count, int frames,
                                                   double rate = oversizedRate)
    {
        juce::Array<juce::File> files;
        const auto wide = folder.getChildFile ("wide.tmp"), stereo = folder.getChildFile ("stereo.tmp");
        if (! writeConstantFlac (wide, rate, oversizedChannels, frames) || ! writeConstantFlac (stereo, rate, 2, frames))
            return files;
        EXPECT_LT (wide.getSize(), 64 * 1024) << "a few KB that announce " << frames << " frames of 8 channels";

        for (int i = 0; i < count; ++i)
        {
            const auto file = folder.getChildFile (prefix + juce::String (24 + 3 * i) + ".flac");
            if ((i < eightChannelFiles ? wide : stereo).copyFileTo (file))
                files.add (file);
        }
        wide.deleteFile();
        stereo.deleteFile();
        return files;
    }
}

TEST (PlayerFolders, FifosAmongTheRecordingsHoldUpNeitherTheLoadNorTheClose)
{
    // A FIFO opens only when a writer appears. The waits run on a thread of the test's own with a time limit, and a
    // stuck loader is released by writing to the FIFOs, so that this fails instead of hanging.
    constexpr int timeLimitMs = 20000;
    LibraryFixture fx (home().getChildFile ("fifos").getChildFile ("Kelvo Samples"));
    const auto tone = SampleSpec::sine (261.6, 0.3f, 48000);
    const auto wav = tone.withFormat (SampleSpec::Format::wav16);
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", tone);
    fx.addFile ("mechanical/hammer/hammer_v64.wav", wav);
    fx.addFile ("mechanical/movement/low.flac", tone); // behind the FIFO named low.wav
    fx.addFile ("mechanical/movement/mid.wav", wav);
    fx.addFile ("mechanical/felt/felt_v90.wav", wav);
    fx.addSample ("release", "close", "C4_v64_rr1.wav", wav);
    const juce::Array<juce::File> fifos { fx.addFifo ("mechanical/hammer/hammer_v100.wav"),
                                          fx.addFifo ("mechanical/pedal/pedal_1.flac"),
                                          fx.addFifo ("mechanical/keys/key_up.wav"),
                                          fx.addFifo ("mechanical/movement/low.wav"),
                                          fx.addFifo ("mechanical/movement/high.wav"),
                                          fx.addFifo ("mechanical/felt/felt_v40.wav"),
                                          fx.addFifo ("release/close/D4_v64_rr1.wav"),
                                          fx.addFifo ("release/overhead/C4_v64_rr1.wav"),
                                          fx.addFifo ("release/room/C4_v64_rr1.flac") };

    auto p = std::make_unique<KelvoProcessor>();
    auto& engine = p->samplerEngine;
    ASSERT_TRUE (engine.startLoading (fx.root()));
    EXPECT_TRUE (finishesWithin ([&] { while (engine.loading.load()) juce::Thread::sleep (1); }, timeLimitMs, fifos))
        << "the load waited on a FIFO";
    ASSERT_EQ (engine.soundCount.load(), 1);

    // Every player got the regular recordings beside the FIFOs (no block has run: the banks still wait).
    const auto* movement = engine.movementNoises.bank.pending.load();
    ASSERT_NE (movement, nullptr);
    EXPECT_TRUE (movement->present[0]) << "low.flac stands in for the FIFO named low.wav";
    EXPECT_TRUE (movement->present[1]);
    EXPECT_FALSE (movement->present[2]);

    const auto* mechanical = engine.mechanicalNoises.bank.pending.load();
    ASSERT_NE (mechanical, nullptr);
    ASSERT_EQ (mechanical->hammer.size(), 3u);
    EXPECT_EQ (mechanical->hammer[1].size(), 1u);
    EXPECT_TRUE (mechanical->pedalDown.empty() || mechanical->pedalDown[1].empty());

    const auto* felt = engine.feltLayer.bank.pending.load();
    ASSERT_NE (felt, nullptr);
    size_t feltSamples = 0;
    for (const auto& list : felt->lists)
        feltSamples += list.size();
    EXPECT_EQ (feltSamples, 1u);

    const auto* release = engine.releaseSamples.bank.pending.load();
    ASSERT_NE (release, nullptr);
    ASSERT_EQ (release->samples[60].size(), 1u);
    EXPECT_TRUE (release->samples[60][0].present[0]);
    EXPECT_FALSE (release->samples[60][0].present[1]) << "a FIFO is no overhead partner";
    EXPECT_FALSE (release->samples[60][0].present[2]) << "a FIFO is no room partner";
    EXPECT_TRUE (release->samples[62].empty());

    // Closing the instrument while a load of that library runs: the loader stops at its next file.
    ASSERT_TRUE (engine.startLoading (fx.root()));
    EXPECT_TRUE (finishesWithin ([&] { p.reset(); }, timeLimitMs, fifos)) << "closing waited on a FIFO";
}

namespace
{
    /** A texture set "usva" of the real texture recordings, copied to every note of the grid, so that its decode
        lasts long enough to have files swapped while it runs. */
    juce::Array<juce::File> copyRealTextureSet (const juce::File& library, const juce::File& set)
    {
        auto recordings = library.getChildFile ("atmos/textures/usva").findChildFiles (juce::File::findFiles, false, "*.flac");
        recordings.sort();
        juce::Array<juce::File> files;
        for (int k = 0; k < TextureSet::numSlots && ! recordings.isEmpty(); ++k)
        {
            const auto file = set.getChildFile ("n" + juce::String (TextureSet::firstNote + TextureSet::noteStep * k) + ".flac");
            set.createDirectory();
            // Through a sibling and a rename: a FIFO left at the name from an earlier round is replaced, not written to.
            const auto copy = file.getSiblingFile (file.getFileName() + ".copy");
            if (recordings[k % recordings.size()].copyFileTo (copy) && copy.moveFileTo (file))
                files.add (file);
        }
        return files;
    }
}

TEST (PlayerFolders, FifosSwappedInWhileATextureSetDecodesHoldUpNeitherTheSetNorTheClose)
{
    // The set's files are listed (and checked) first and opened one after another while it decodes: each is swapped
    // for a FIFO once the first is being read. A loader that opens one by its path waits for a writer for good, and
    // so would whoever stops it; the waits here run with a limit and release a stuck opener, so this fails instead.
    constexpr int timeLimitMs = 20000;
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    LibraryFixture fx (home().getChildFile ("swapped").getChildFile ("Kelvo Samples"));
    const auto set = fx.root().getChildFile ("atmos/textures/usva");
    auto files = copyRealTextureSet (library, set);
    ASSERT_EQ (files.size(), TextureSet::numSlots) << "the test library holds no texture recordings";

    auto p = std::make_unique<KelvoProcessor>();
    const auto swapWhileDecoding = [&]
    {
        if (! waitFor ([&] { return holdsAFileOpenIn (set) || ! p->textureSetLoader.isRunning(); }, 60000))
            return false;
        if (! p->textureSetLoader.isRunning())
            return false; // the whole set decoded before a file could be swapped
        for (const auto& file : files)
            if (! swapForFifo (file))
                return false;
        return true;
    };

    // The loader skips the FIFOs and hands over the notes it decoded before them.
    auto* parameter = p->parameters.getParameter ("textureSet");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) usvaIndex));
    ASSERT_TRUE (drainMessages());
    p->loadLayerLibrary (fx.root());
    ASSERT_TRUE (swapWhileDecoding());
    EXPECT_TRUE (finishesWithin ([&] { while (p->textureSetLoader.isRunning()) juce::Thread::sleep (1); }, timeLimitMs, files))
        << "the texture loader waits on a FIFO put in place of a file of its set";
    const auto* handed = p->texturePlayer.setSlot.pending.load();
    ASSERT_NE (handed, nullptr) << "the notes decoded before the swap make a set";
    EXPECT_TRUE (handed->anyLoaded);

    // Closing the instrument once the loader is done with the file it was reading and has come to the FIFOs: the
    // destructor returns within the loaders' bound, and no loader thread and no open file of the set outlive it.
    files = copyRealTextureSet (library, set);
    ASSERT_EQ (files.size(), TextureSet::numSlots);
    p->reloadTextureSet();
    ASSERT_TRUE (swapWhileDecoding());
    ASSERT_TRUE (waitFor ([&] { return ! holdsAFileOpenIn (set); }, timeLimitMs));
    EXPECT_TRUE (finishesWithin ([&] { p.reset(); }, loaderStopTimeoutMs, files))
        << "closing the instrument waited on a FIFO in the texture set";
    EXPECT_TRUE (waitFor ([] { return ! hasThreadNamed ("KelvoTextureSet"); }, 1000)) << "a loader thread was left running";
    EXPECT_FALSE (holdsAFileOpenIn (set));
}

TEST (PlayerFolders, OversizedHammerFilesKeepTheirTwoPlayedChannelsWithinTheLimit)
{
    // Forty hammer files of a few KB each, announcing 3 s (the noise cap) at 384 kHz, four of them with 8 channels:
    // decoded whole they took 480 MB (forty 8-channel files took 1.5 GB).
    LibraryFixture fx (home().getChildFile ("hammers").getChildFile ("Kelvo Samples"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f, 4800));
    const int frames = (int) (oversizedRate * 3.0);
    const auto files = fillWithConstantFlacs (fx.root().getChildFile ("mechanical/hammer"), "hammer_", 40, frames);
    ASSERT_EQ (files.size(), 40);

    CapturedLog log;
    auto p = std::make_unique<KelvoProcessor>();
    p->decodeBudget.setLimit (folderLimitBytes);
    ASSERT_TRUE (p->samplerEngine.startLoading (fx.root()));
    ASSERT_TRUE (waitFor ([&] { return ! p->samplerEngine.loading.load(); }, 120000));
    const auto* bank = p->samplerEngine.mechanicalNoises.bank.pending.load();
    ASSERT_NE (bank, nullptr);
    ASSERT_EQ (bank->hammer.size(), 3u);

    juce::int64 total = 0;
    for (const auto& sample : bank->hammer[1])
    {
        ASSERT_EQ (sample.audio.getNumChannels(), 2) << "only the played channels are kept";
        ASSERT_EQ (sample.audio.getNumSamples(), frames);
        // Channels 0 and 1 of the file (0.01 and 0.02), normalised by their own peak: the second peaks at 0.1.
        EXPECT_NEAR (sample.audio.getSample (0, frames / 2), 0.05f, 0.001f);
        EXPECT_NEAR (sample.audio.getSample (1, frames / 2), 0.1f, 0.001f);
        total += bytesOf (sample.audio);
    }
    const auto kept = (int) bank->hammer[1].size();
    EXPECT_LE (total, folderLimitBytes);
    EXPECT_EQ (kept, (int) (folderLimitBytes / keptBytes (frames))) << "the folder is filled up to its limit";
    EXPECT_EQ (log.linesNaming ("mechanical/hammer/hammer_"), 40 - kept) << "each skipped file is logged";
}

TEST (PlayerFolders, OversizedTextureFilesKeepTheirTwoPlayedChannelsWithinTheLimit)
{
    // A texture set of 25 files of a few KB each, announcing 5 s at 384 kHz, four of them with 8 channels: decoded
    // whole they took 570 MB (eight 8-channel files at the 20-second cap took 2 GB).
    LibraryFixture fx (home().getChildFile ("textures").getChildFile ("Kelvo Samples"));
    const int frames = (int) (oversizedRate * 5.0);
    const auto files = fillWithConstantFlacs (fx.root().getChildFile ("atmos/textures/usva"), "n", 25, frames);
    ASSERT_EQ (files.size(), 25);

    CapturedLog log;
    KelvoProcessor p;
    p.decodeBudget.setLimit (folderLimitBytes);
    ASSERT_TRUE (loadLayersWithTextureSet (p, fx.root(), usvaIndex));
    const auto* set = p.texturePlayer.setSlot.pending.load();
    ASSERT_NE (set, nullptr);

    int kept = 0;
    juce::int64 total = 0;
    for (const auto& slot : set->slots)
        if (slot != nullptr)
        {
            ++kept;
            EXPECT_EQ (slot->buffer.getNumChannels(), 2) << "only the played channels are kept";
            EXPECT_EQ (slot->buffer.getNumSamples(), frames);
            total += bytesOf (slot->buffer);
        }
    EXPECT_LE (total, folderLimitBytes);
    EXPECT_EQ (kept, (int) (folderLimitBytes / keptBytes (frames))) << "the set is filled up to its limit";
    EXPECT_EQ (log.linesNaming ("atmos/textures/usva/n"), 25 - kept) << "each skipped file is logged";
    for (const auto nearest : set->nearest)
        EXPECT_NE (nearest, TextureSet::noSlot) << "every note finds a loaded slot";
}

TEST (PlayerFolders, AllThePlayersAndLayersFoldersShareOneLimit)
{
    // Tiny 8-channel files announcing 384 kHz in five folders of the players, and a texture set (its 4-second
    // minimum at 48 kHz, the same memory per file): each folder had a limit of its own, so six folders took six
    // times it (30 such files in each of six folders took 1.45 GiB). Together they stay within the instrument's
    // one limit; each skipped file is logged.
    LibraryFixture fx (home().getChildFile ("shared").getChildFile ("Kelvo Samples"));
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.3f, 4800));
    const int frames = (int) (oversizedRate * 0.5);
    const char* const folders[] = { "atmos/textures/usva", "mechanical/hammer", "mechanical/pedal", "mechanical/keydown",
                                    "mechanical/keyup", "mechanical/felt/close" };
    constexpr int filesPerFolder = 8;
    for (const auto* folder : folders)
        ASSERT_EQ (fillWithConstantFlacs (fx.root().getChildFile (folder), "n", filesPerFolder, frames,
                                          juce::String (folder).startsWith ("atmos") ? frames / 4.0 : oversizedRate).size(),
                   filesPerFolder);

    constexpr juce::int64 limit = (juce::int64) 16 * 1024 * 1024; // about a sixth of what the folders ask for
    CapturedLog log;
    KelvoProcessor p;
    p.decodeBudget.setLimit (limit);
    ASSERT_TRUE (loadLayersWithTextureSet (p, fx.root(), usvaIndex));
    ASSERT_TRUE (p.samplerEngine.startLoading (fx.root()));
    ASSERT_TRUE (waitFor ([&] { return ! p.samplerEngine.loading.load(); }, 120000));

    juce::int64 total = 0;
    int kept = 0;
    const auto count = [&] (const juce::AudioBuffer<float>& audio) { total += bytesOf (audio); ++kept; };
    if (const auto* mechanical = p.samplerEngine.mechanicalNoises.bank.pending.load())
        for (const auto* registers : { &mechanical->hammer, &mechanical->pedalDown, &mechanical->keyDown, &mechanical->keyUp })
            for (const auto& list : *registers)
                for (const auto& sample : list)
                    count (sample.audio);
    if (const auto* felt = p.samplerEngine.feltLayer.bank.pending.load())
        for (const auto& list : felt->lists)
            for (const auto& sample : list)
                count (sample.audio);
    if (const auto* set = p.texturePlayer.setSlot.pending.load())
        for (const auto& slot : set->slots)
            if (slot != nullptr)
                count (slot->buffer);

    EXPECT_LE (total, limit) << "the folders together stay within the one limit";
    EXPECT_GT (total, limit - keptBytes (frames)) << "and fill it";
    EXPECT_EQ (p.decodeBudget.bytesCharged(), total) << "the budget holds what the players and layers keep";
    int skipped = 0;
    for (const auto* folder : folders)
        skipped += log.linesNaming (juce::String (folder) + "/n");
    EXPECT_EQ (skipped, 6 * filesPerFolder - kept) << "each skipped file is logged";

    // Switching the texture set off gives its share back.
    ASSERT_TRUE (loadLayersWithTextureSet (p, fx.root(), 0));
    EXPECT_LT (p.decodeBudget.bytesCharged(), total);
}

TEST (DecodeBudgetSlots, ALoadReplacesItsSlotAndADroppedLoadLeavesItAsItWas)
{
    const juce::File file ("/nowhere/x.wav");
    DecodeBudget shared (100 * 4); // room for 100 mono frames
    {
        FolderDecodeBudget felt (&shared, DecodeSlot::felt);
        ASSERT_TRUE (felt.admit (file, 60, 1));
        felt.keep();
    }
    EXPECT_EQ (shared.bytesCharged(), 240);

    struct Case { const char* what; DecodeSlot slot; juce::int64 frames; bool admitted; bool keep; juce::int64 after; };
    for (const auto& c : { Case { "another slot gets what is left", DecodeSlot::textureSet, 40, true, true, 400 },
                           Case { "and no more", DecodeSlot::release, 1, false, true, 400 },
                           // A reload of a slot may take what its earlier recordings held: they are replaced.
                           Case { "a reload of a slot", DecodeSlot::felt, 60, true, true, 400 },
                           Case { "a smaller reload", DecodeSlot::felt, 10, true, true, 200 },
                           Case { "a dropped load", DecodeSlot::felt, 50, true, false, 200 } })
    {
        {
            FolderDecodeBudget load (&shared, c.slot);
            EXPECT_EQ (load.admit (file, c.frames, 1), c.admitted) << c.what;
            if (c.keep)
                load.keep();
        }
        EXPECT_EQ (shared.bytesCharged(), c.after) << c.what;
    }

    shared.release (DecodeSlot::textureSet);
    EXPECT_EQ (shared.bytesCharged(), 40) << "a layer switched off holds nothing";
}
} // namespace player_folders_tests
