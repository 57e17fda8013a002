// The streamer's cache of decoded blocks: it hands out exactly the floats the decoder gives, keeps within its memory
// by dropping the least recently used blocks, serves repeated stretches of a file without decoding them again, never
// serves a file's old content once the file was replaced on disk, and leaves what the instrument plays unchanged.
#include "engine/DecodedBlockCache.h"
#include "engine/DiskStreamer.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <unistd.h>

// The binary compiles its test files as one: this file's own names stay its own.
namespace decoded_block_cache_tests
{
using namespace kelvo::test;

namespace blockcachetest
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    constexpr double hostRate = 48000.0;
    /** Read-ahead of a first fill at 48 kHz and rate 1 (0.6 s at twice the rate). */
    constexpr juce::int64 firstFill = 57600;
    constexpr juce::int64 head = 1000, start = head - 4;

    /** A sample file and what JUCE decodes from it whole: the reference for every streamed frame. */
    struct TestFile
    {
        juce::File file;
        juce::AudioBuffer<float> data;
        StreamSource source;
    };

    TestFile makeFile (LibraryFixture& fx, const juce::String& relativePath, const SampleSpec& spec)
    {
        TestFile t;
        t.file = fx.addFile (relativePath, spec);
        double rate = 0.0;
        juce::int64 length = 0;
        int channels = 0;
        t.data = readSampleFile (t.file, &rate, &length, &channels);
        t.source = { t.file.getFullPathName(), rate, channels, length };
        return t;
    }

    /** Frames of [from, to) in the slot's rings that are not bit for bit the file's (a mono file on both channels). */
    int countMismatches (StreamSlot& slot, const juce::AudioBuffer<float>& data, juce::int64 from, juce::int64 to)
    {
        int bad = 0;
        for (auto p = from; p < to; ++p)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto expected = data.getSample (std::min (ch, data.getNumChannels() - 1), (int) p);
                const auto got = slot.ring (ch)[p & StreamSlot::ringMask];
                if (std::memcmp (&expected, &got, sizeof (float)) != 0)
                {
                    ++bad;
                    break;
                }
            }
        return bad;
    }

    /** Full-scale 24-bit samples, the two extremes' neighbours in turn: three bytes a sample, kept as they are. */
    std::vector<int> loudSamples (int frames)
    {
        std::vector<int> samples ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            samples[(size_t) i] = i % 2 == 0 ? 0x12345600 : -0x12345600;
        return samples;
    }

    /** Plays one note of the file to its end: the voice moves on by a chunk at a time and waits for its read-ahead. */
    void playThrough (DiskStreamer& streamer, StreamSlot* slot, juce::int64 length)
    {
        for (auto pos = start; pos < length; pos += 30000)
        {
            slot->readPos.store (pos);
            const auto want = std::min (length, pos + firstFill);
            ASSERT_TRUE (waitFor ([&] { streamer.markActive (slot, true); juce::Thread::sleep (1); return slot->writePos.load() >= want; }))
                << "stream stuck at " << slot->writePos.load();
        }
    }
}

using namespace blockcachetest;

//======================================================================================================================
// The blocks keep integer samples in fewer bytes (or as differences from the sample before) and floats as they are;
// what comes out must be the reader's own conversion, bit for bit, for every kind of data a reader delivers.

TEST (DecodedBlockCache, BlocksGiveBackTheReadersFloatsBitForBit)
{
    constexpr int frames = 1000;
    /** A sample at the top of a 32-bit word from a value of `bits` bits (as a reader delivers it). */
    const auto leftJustified = [] (std::int64_t value, int bits) { return (int) ((std::uint32_t) value << (32 - bits)); };
    const auto sine = [] (int i, double amplitude, double period) { return (std::int64_t) std::lround (amplitude * std::sin (6.283185307179586 * i / period)); };

    struct Case
    {
        const char* name;
        int channels;
        bool isFloat;
        std::function<int (int channel, int i, std::mt19937&)> sample;
        int expectedBytesPerSample;
        bool expectedDifferences;
    };
    const Case cases[] = {
        { "16-bit stereo, full range noise", 2, false, [&] (int, int, std::mt19937& r) { return (int) (r() & 0xffff0000u); }, 2, false },
        { "24-bit stereo, full range noise", 2, false, [&] (int, int, std::mt19937& r) { return (int) (r() & 0xffffff00u); }, 3, false },
        { "24-bit mono, full range noise",   1, false, [&] (int, int, std::mt19937& r) { return (int) (r() & 0xffffff00u); }, 3, false },
        { "32-bit stereo, full range noise", 2, false, [&] (int, int, std::mt19937& r) { return (int) r(); }, 4, false },
        { "8-bit mono, full range noise",    1, false, [&] (int, int, std::mt19937& r) { return (int) (r() & 0xff000000u); }, 1, false },
        { "silence",                         2, false, [&] (int, int, std::mt19937&) { return 0; }, 1, false },
        { "24-bit noise 50 dB down",         2, false, [&] (int, int, std::mt19937& r) { return leftJustified ((std::int64_t) (r() % 20001) - 10000, 24); }, 2, false },
        { "24-bit tone 6 dB down",           2, false, [&] (int c, int i, std::mt19937&) { return leftJustified (sine (i + 37 * c, 4194303.0, 1000.0), 24); }, 2, true },
        { "24-bit low tone 60 dB down",      1, false, [&] (int, int i, std::mt19937&) { return leftJustified (sine (i, 8388.0, 2000.0), 24); }, 1, true },
        { "24-bit tone on a step at the start", 2, false, [&] (int, int i, std::mt19937&) { return leftJustified (8000000 - (i == 0 ? 0 : 100 + sine (i, 90.0, 300.0)), 24); }, 1, true },
        { "24-bit, both extremes in turn",   2, false, [&] (int, int i, std::mt19937&) { return leftJustified (i % 2 == 0 ? 8388607 : -8388608, 24); }, 3, false },
        // Differences of 32-bit extremes wrap, as the sums that undo them do: one byte a sample, and exact.
        { "32-bit, both extremes in turn",   2, false, [&] (int, int i, std::mt19937&) { return i % 2 == 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min(); }, 1, true },
        { "float stereo",                    2, true,  [&] (int, int, std::mt19937& r) { const float f = std::uniform_real_distribution<float> (-1.5f, 1.5f) (r); int v; std::memcpy (&v, &f, sizeof (f)); return v; }, 4, false },
    };

    std::mt19937 random (5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> data[2];

        for (int ch = 0; ch < 2; ++ch)
        {
            data[ch].resize (frames);
            for (int i = 0; i < frames; ++i)
                data[ch][(size_t) i] = c.sample (ch, i, random);
        }

        if (c.expectedBytesPerSample == 3 && ! c.expectedDifferences && c.channels == 2)
        {
            data[0][0] = std::numeric_limits<int>::min(); // the extremes of 24 bits
            data[0][1] = 0x7fffff00;
        }

        const int* channels[2] = { data[0].data(), data[1].data() };
        DecodedBlockCache::LooseBlock loose;
        DecodedBlockCache::pack (loose, channels, c.channels, frames, c.isFloat);
        const auto& block = loose.block;
        EXPECT_EQ (block.bytesPerSample, c.expectedBytesPerSample);
        EXPECT_EQ (block.differences, c.expectedDifferences);
        EXPECT_EQ (block.bytes, (size_t) (c.expectedBytesPerSample * c.channels * frames));

        // What juce::AudioFormatReader::read (float) gives for the same integers, or the floats themselves.
        std::vector<float> expected[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            expected[ch].resize (frames);
            const auto& source = data[std::min (ch, c.channels - 1)];
            if (c.isFloat)
                std::memcpy (expected[ch].data(), source.data(), frames * sizeof (float));
            else
                juce::FloatVectorOperations::convertFixedToFloat (expected[ch].data(), source.data(), 1.0f / (float) 0x7fffffff, frames);
        }

        // Whole, and from odd offsets in odd lengths (the copies into a ring start anywhere in a block).
        const std::pair<int, int> stretches[] = { { 0, frames }, { 1, 7 }, { 333, 500 }, { frames - 3, 3 } };
        for (const auto& [from, count] : stretches)
        {
            std::vector<float> left ((size_t) count), right ((size_t) count);
            DecodedBlockCache::copyOut (block, from, count, left.data(), right.data());
            EXPECT_EQ (std::memcmp (left.data(), expected[0].data() + from, (size_t) count * sizeof (float)), 0) << from;
            EXPECT_EQ (std::memcmp (right.data(), expected[1].data() + from, (size_t) count * sizeof (float)), 0) << from;
        }

        // The integers a later fill starts from when it decodes the rest of a block.
        std::vector<int> left (frames), right (frames);
        DecodedBlockCache::copyOutIntegers (block, frames - 1, left.data(), right.data());
        EXPECT_EQ (std::memcmp (left.data(), data[0].data(), (frames - 1) * sizeof (int)), 0);
        if (c.channels == 2)
        {
            EXPECT_EQ (std::memcmp (right.data(), data[1].data(), (frames - 1) * sizeof (int)), 0);
        }
    }
}

//======================================================================================================================

TEST (DecodedBlockCache, KeepsWithinItsMemoryDroppingTheLeastRecentlyUsedFirst)
{
    constexpr int frames = 1000;
    std::vector<int> samples = loudSamples (frames); // 24-bit: three bytes a sample, 3000 bytes a block
    const int* channels[1] = { samples.data() };

    DecodedBlockCache cache (10000);   // room for three blocks
    FileIdentity a, b;
    a.path = "/a.flac";
    a.valid = true;
    b = a;
    b.path = "/b.flac";
    const int fileA = cache.fileNumber (a), fileB = cache.fileNumber (b);
    EXPECT_NE (fileA, fileB);
    EXPECT_EQ (cache.fileNumber (a), fileA) << "one number per identity";

    const auto key = [] (int file, juce::int64 index) { return DecodedBlockCache::Key { file, 1, 996, index }; };

    ASSERT_NE (cache.insert (key (fileA, 0), channels, 1, frames, false), nullptr);
    ASSERT_NE (cache.insert (key (fileA, 1), channels, 1, frames, false), nullptr);
    ASSERT_NE (cache.insert (key (fileB, 0), channels, 1, frames, false), nullptr);
    EXPECT_NE (cache.find (key (fileA, 0), frames), nullptr) << "used again: now the most recent";
    ASSERT_NE (cache.insert (key (fileB, 1), channels, 1, frames, false), nullptr);

    EXPECT_EQ (cache.getNumBlocks(), 3);
    EXPECT_LE (cache.getBytesHeld(), cache.getCapacityBytes());
    EXPECT_EQ (cache.find (key (fileA, 1), frames), nullptr) << "the least recently used block went";
    EXPECT_NE (cache.find (key (fileA, 0), frames), nullptr);
    EXPECT_NE (cache.find (key (fileB, 0), frames), nullptr);
    EXPECT_NE (cache.find (key (fileB, 1), frames), nullptr);
    EXPECT_EQ (cache.find (key (fileB, 1), frames + 1), nullptr) << "a block shorter than needed is not one";
    EXPECT_EQ (cache.find (DecodedBlockCache::Key { fileB, 1, 500, 1 }, frames), nullptr) << "another origin";

    FileIdentity changed = a;
    changed.changedNs += 1;
    EXPECT_NE (cache.fileNumber (changed), fileA) << "a file changed on disk is another file";

    cache.clear();
    EXPECT_EQ (cache.getBytesHeld(), 0u);
    EXPECT_EQ (cache.find (key (fileB, 1), frames), nullptr);
}

//======================================================================================================================
// The blocks that more than one stream read (the first stretches every note of a file starts with) stay while a long
// note's deep stretches, each read once, stream through the cache; a stream that finds its own block again (a fill
// that ended inside it) does not make it one of them.

TEST (DecodedBlockCache, StretchesThatSeveralNotesReadOutlastOnesReadOnce)
{
    constexpr int frames = 1000;
    std::vector<int> samples = loudSamples (frames); // 3000 bytes a block, 3008 in the arena
    const int* channels[1] = { samples.data() };
    constexpr size_t blockBytes = 3008;

    DecodedBlockCache cache (20 * blockBytes);
    const auto key = [] (int file, juce::int64 index) { return DecodedBlockCache::Key { file, 1, 996, index }; };
    constexpr juce::int64 firstNote = 1, secondNote = 2, longNote = 3;

    // Two notes of each of four files read their first two blocks: eight blocks found again, now protected.
    for (int file = 0; file < 4; ++file)
        for (juce::int64 b = 0; b < 2; ++b)
        {
            ASSERT_NE (cache.insert (key (file, b), channels, 1, frames, false, firstNote), nullptr);
            ASSERT_NE (cache.find (key (file, b), frames, secondNote), nullptr);
        }
    EXPECT_EQ (cache.getProtectedBytes(), 8 * blockBytes);

    // A long note of another file reads 100 blocks once, finding each again when its next fill starts inside it.
    for (juce::int64 b = 0; b < 100; ++b)
    {
        ASSERT_NE (cache.insert (key (9, b), channels, 1, frames, false, longNote), nullptr);
        ASSERT_NE (cache.find (key (9, b), frames, longNote), nullptr);
        ASSERT_LE (cache.getBytesHeld(), cache.getCapacityBytes());
    }

    for (int file = 0; file < 4; ++file)
        for (juce::int64 b = 0; b < 2; ++b)
            EXPECT_NE (cache.find (key (file, b), frames, firstNote), nullptr) << "file " << file << ", block " << b;
    EXPECT_EQ (cache.find (key (9, 0), frames, longNote), nullptr) << "the long note's early blocks went";
    EXPECT_NE (cache.find (key (9, 99), frames, longNote), nullptr) << "its latest block is still there";
    EXPECT_EQ (cache.getNumBlocks(), 20);

    // The protected blocks are held to their share: beyond it the least recently used go back on probation and can go.
    DecodedBlockCache small (10 * blockBytes);
    for (juce::int64 b = 0; b < 10; ++b)
    {
        ASSERT_NE (small.insert (key (0, b), channels, 1, frames, false, firstNote), nullptr);
        ASSERT_NE (small.find (key (0, b), frames, secondNote), nullptr);
    }
    EXPECT_LE (small.getProtectedBytes(), (size_t) (DecodedBlockCache::protectedShare * (double) small.getCapacityBytes()));
    ASSERT_NE (small.insert (key (1, 0), channels, 1, frames, false, firstNote), nullptr);
    EXPECT_EQ (small.find (key (0, 0), frames, firstNote), nullptr) << "the least recently used protected block went";
    EXPECT_NE (small.find (key (0, 9), frames, firstNote), nullptr);
}

//======================================================================================================================
// Blocks of every size a reader delivers (24-bit and 16-bit, stereo and mono, the short last block of a file) come and
// go in the cache's one arena: the memory they take never exceeds the capacity, and no block's frames are ever
// overwritten by another's while it is held. After clear() the arena is given back and taken afresh.

TEST (DecodedBlockCache, BlocksOfMixedSizesShareTheArenaWithinItsCapacity)
{
    constexpr int maxFrames = DecodedBlockCache::blockFrames;
    DecodedBlockCache cache (40 * (size_t) maxFrames * 6 + 1000); // about forty 24-bit stereo blocks
    std::mt19937 random (11);

    /** Frames whose every sample tells its block and position, at the block's depth (24 or 16 bits). */
    struct Made { std::vector<int> data[2]; int channels, frames, bits; };
    const auto make = [] (juce::int64 id, int channels, int frames, int bits)
    {
        Made m { {}, channels, frames, bits };
        const auto mask = 0xffffffffu << (32 - bits);
        for (int c = 0; c < channels; ++c)
        {
            m.data[c].resize ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                m.data[c][(size_t) i] = (int) ((((std::uint32_t) id * 2654435761u) ^ ((std::uint32_t) i * 40503u) ^ ((std::uint32_t) c << 30)) & mask);
        }
        return m;
    };
    const auto check = [] (const DecodedBlockCache::Block& block, const Made& m)
    {
        std::vector<float> left ((size_t) m.frames), right ((size_t) m.frames);
        DecodedBlockCache::copyOut (block, 0, m.frames, left.data(), right.data());
        int bad = 0;
        for (int i = 0; i < m.frames; ++i)
        {
            const float expectedLeft = (float) m.data[0][(size_t) i] * (1.0f / (float) 0x7fffffff);
            const float expectedRight = (float) m.data[m.channels - 1][(size_t) i] * (1.0f / (float) 0x7fffffff);
            bad += left[(size_t) i] != expectedLeft || right[(size_t) i] != expectedRight;
        }
        return bad;
    };

    std::map<juce::int64, Made> kept;  // what was inserted under each block number, for the blocks that may still be held
    int checked = 0;

    for (juce::int64 id = 0; id < 600; ++id)
    {
        const int kind = (int) (random() % 10);
        const int channels = kind < 7 ? 2 : 1;
        const int bits = kind == 3 || kind == 8 ? 16 : 24;
        const int frames = kind == 9 ? 1 + (int) (random() % (unsigned) maxFrames) : maxFrames; // the short last block
        const auto key = DecodedBlockCache::Key { 0, channels, 0, id };
        auto m = make (id, channels, frames, bits);
        const int* data[2] = { m.data[0].data(), channels > 1 ? m.data[1].data() : nullptr };

        const auto* block = cache.insert (key, data, channels, frames, false, id);
        ASSERT_NE (block, nullptr);
        ASSERT_LE (cache.getBytesHeld(), cache.getCapacityBytes());
        ASSERT_LE (cache.getArenaBytesUsed(), cache.getCapacityBytes() + DecodedBlockCache::chunkAlignment);
        kept[id] = std::move (m);

        // Some blocks are found again by another stream, so both segments take part.
        if (random() % 3 == 0)
        {
            const auto again = id - (juce::int64) (random() % 20);
            if (kept.count (again) != 0)
                cache.find (DecodedBlockCache::Key { 0, kept[again].channels, 0, again }, 1, -1);
        }

        // Every tenth block, all that are still held must hold exactly their own frames.
        if (id % 10 == 9)
        {
            for (auto it = kept.begin(); it != kept.end();)
            {
                const auto& [number, made] = *it;
                if (const auto* held = cache.find (DecodedBlockCache::Key { 0, made.channels, 0, number }, made.frames, number))
                {
                    EXPECT_EQ (check (*held, made), 0) << "block " << number;
                    ++checked;
                    ++it;
                }
                else
                {
                    it = kept.erase (it);
                }
            }
        }
    }

    EXPECT_GT (checked, 1000) << "many held blocks were checked";
    EXPECT_GT (cache.getNumBlocks(), 30) << "the arena stays nearly full of blocks";

    cache.clear();
    EXPECT_FALSE (cache.hasArena());
    EXPECT_EQ (cache.getBytesHeld(), 0u);
    EXPECT_EQ (cache.getNumBlocks(), 0);
    const auto fresh = make (1, 2, maxFrames, 24);
    const int* data[2] = { fresh.data[0].data(), fresh.data[1].data() };
    const auto* again = cache.insert (DecodedBlockCache::Key { 0, 2, 0, 1 }, data, 2, maxFrames, false);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (cache.hasArena());
    EXPECT_EQ (check (*again, fresh), 0);
}

//======================================================================================================================
// A note that repeats a stretch another note of the file streamed a moment ago gets it from the cache, the same frames
// as the decoder's, and only what no note streamed yet is decoded.

TEST (DecodedBlockCache, ARepeatedNoteStreamsFromTheCacheTheFramesTheDecoderGives)
{
    struct Case
    {
        const char* name;
        SampleSpec spec;
    };
    const Case cases[] = {
        { "stereo flac 24-bit", SampleSpec::noise (0.8f, 150000, 41).withChannels (2).withOtherChannelGain (0.5f) },
        { "mono wav 16-bit",    SampleSpec::noise (0.8f, 150000, 42).withFormat (SampleSpec::Format::wav16) },
        { "stereo wav float",   SampleSpec::noise (0.8f, 150000, 43).withChannels (2).withFormat (SampleSpec::Format::wavFloat32)
                                                                      .withOtherChannelGain (0.5f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryFixture fx (home().getChildFile ("lib"));
        const auto f = makeFile (fx, juce::String ("streams/") + c.name + (c.spec.format == SampleSpec::Format::flac24 ? ".flac" : ".wav"), c.spec);
        ASSERT_GT (f.source.length, 0);

        for (const bool cacheOn : { true, false })
        {
            SCOPED_TRACE (cacheOn ? "cache on" : "cache off");
            DiskStreamer streamer;
            streamer.setBlockCacheEnabled (cacheOn);
            streamer.prepare (hostRate);

            // The first note, played through to the end of its file.
            auto* first = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
            ASSERT_NE (first, nullptr);
            playThrough (streamer, first, f.source.length);
            EXPECT_EQ (countMismatches (*first, f.data, std::max (start, f.source.length - 200000), f.source.length), 0);
            streamer.releaseStream (first);
            const auto afterFirst = streamer.getCounts();

            // The note again: its first fill, then the rest of the file.
            auto* second = streamer.acquireStream (f.source, head, streamer.sampleSetId.load(), 1.0);
            ASSERT_NE (second, nullptr);
            ASSERT_TRUE (waitFor ([&] { return second->writePos.load() >= start + firstFill; }));
            EXPECT_EQ (countMismatches (*second, f.data, start, start + firstFill), 0);
            playThrough (streamer, second, f.source.length);
            EXPECT_EQ (countMismatches (*second, f.data, std::max (start, f.source.length - 200000), f.source.length), 0);
            streamer.releaseStream (second);

            const auto counts = streamer.getCounts();
            const auto servedAgain = counts.framesServed - afterFirst.framesServed;
            const auto decodedAgain = counts.framesDecoded - afterFirst.framesDecoded;
            EXPECT_EQ (servedAgain, (juce::uint64) (f.source.length - start)) << "the second note got the whole file";

            if (cacheOn)
            {
                EXPECT_EQ (decodedAgain, 0u) << "every frame of the second note came from the cache";
                // Fills end inside blocks: each is decoded as far as its fill needs, the rest by the next fill, and
                // no frame twice.
                EXPECT_EQ (afterFirst.framesDecoded, (juce::uint64) (f.source.length - start))
                    << "each frame of the file was decoded once";
                EXPECT_GE (counts.cacheHits, counts.cacheMisses);
            }
            else
            {
                EXPECT_EQ (decodedAgain, servedAgain) << "without the cache every frame is decoded again";
                EXPECT_EQ (counts.cacheHits + counts.cacheMisses, 0u);
            }
        }
    }
}

//======================================================================================================================
// A file replaced on disk between two notes, the way a library installation or a copy tool replaces it: with the same
// length and even the same modification time. The next note streams the new data, never blocks of the old.

TEST (DecodedBlockCache, ANoteAfterItsFileWasReplacedNeverGetsTheOldContent)
{
    enum class Change { renamedOver, rewrittenInPlace };
    const std::pair<const char*, Change> cases[] = { { "renamed over, times kept", Change::renamedOver },
                                                     { "rewritten in place, times kept", Change::rewrittenInPlace } };

    for (const auto& [name, change] : cases)
    {
        SCOPED_TRACE (name);
        LibraryFixture fx (home().getChildFile ("lib"));
        // 16-bit WAV: the old and the new file have the same size to the byte.
        const auto spec = [] (int seed) { return SampleSpec::noise (0.8f, 120000, seed).withChannels (2).withFormat (SampleSpec::Format::wav16); };
        const auto old = makeFile (fx, "streams/note.wav", spec (51));
        const auto fresh = makeFile (fx, "elsewhere/note.wav", spec (52));
        ASSERT_EQ (old.file.getSize(), fresh.file.getSize());

        DiskStreamer streamer;
        streamer.prepare (hostRate);
        auto* first = streamer.acquireStream (old.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (first, nullptr);
        playThrough (streamer, first, old.source.length);
        streamer.releaseStream (first);
        ASSERT_GT (streamer.getCounts().cacheMisses, 0u) << "the old content is in the cache";

        const auto modified = old.file.getLastModificationTime();
        if (change == Change::renamedOver)
        {
            const auto incoming = old.file.getSiblingFile ("incoming.wav");
            ASSERT_TRUE (fresh.file.copyFileTo (incoming));
            ASSERT_TRUE (incoming.setLastModificationTime (modified));
            ASSERT_EQ (::rename (incoming.getFullPathName().toRawUTF8(), old.file.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (fresh.file.loadFileAsData (bytes));
            {
                std::ofstream out (old.file.getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
                ASSERT_TRUE (out.is_open());
                out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            }
            ASSERT_TRUE (old.file.setLastModificationTime (modified));
        }
        ASSERT_EQ (old.file.getSize(), fresh.file.getSize());

        auto* next = streamer.acquireStream (old.source, head, streamer.sampleSetId.load(), 1.0);
        ASSERT_NE (next, nullptr);
        playThrough (streamer, next, old.source.length);
        EXPECT_EQ (countMismatches (*next, fresh.data, start, start + firstFill), 0) << "the first fill is the new file's";
        EXPECT_EQ (countMismatches (*next, fresh.data, std::max (start, old.source.length - 200000), old.source.length), 0);
        streamer.releaseStream (next);
    }
}

//======================================================================================================================
// The whole instrument on the real test recordings, offline: repeated notes, chords and a held bass note that streams
// far beyond its head. With the cache on the render is the same to the last bit as with it off, and the cache did
// serve the repeats.

TEST (DecodedBlockCache, TheInstrumentPlaysTheSameWithTheCacheOnAndOff)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr double seconds = 4.0;

    std::vector<TimedMidi> events;
    using M = juce::MidiMessage;
    events.push_back ({ 0.0, M::controllerEvent (1, 64, 127) });
    events.push_back ({ 0.0, M::noteOn (1, 33, (juce::uint8) 100) });   // the bass note, held throughout
    const int keys[] = { 57, 60, 63 };
    for (int i = 0; i < 12; ++i)
    {
        // A3, C4 and D#4 struck again and again at two loudnesses, each ringing on under the pedal.
        const double t = 0.05 + 0.3 * i;
        const int key = keys[i % 3];
        events.push_back ({ t, M::noteOn (1, key, (juce::uint8) (i % 2 == 0 ? 110 : 70)) });
        events.push_back ({ t + 0.25, M::noteOff (1, key) });
    }
    events.push_back ({ 2.5, M::controllerEvent (1, 64, 0) });
    events.push_back ({ 3.5, M::noteOff (1, 33) });

    struct Render
    {
        juce::AudioBuffer<float> audio;
        DiskStreamer::Counts counts;
    };
    const auto render = [&] (bool cacheOn)
    {
        auto p = makeProcessorWithLibrary (library, rate, block);
        p->samplerEngine.streamer.setBlockCacheEnabled (cacheOn);
        Render r;
        r.audio = renderTimed (*p, events, seconds, rate, block);
        p->releaseResources();
        r.counts = p->samplerEngine.streamer.getCounts();   // read once the streamer thread has stopped
        return r;
    };

    const auto on = render (true);
    const auto off = render (false);
    const int n = on.audio.getNumSamples();
    ASSERT_GT (on.audio.getMagnitude (0, n), 0.01f) << "the passage must sound";
    ASSERT_GT (off.counts.framesPlayed, 0u) << "voices played streamed frames";

    int differing = 0, first = -1;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            if (std::memcmp (on.audio.getReadPointer (c) + i, off.audio.getReadPointer (c) + i, sizeof (float)) != 0)
                if (differing++ == 0)
                    first = i;
    EXPECT_EQ (differing, 0) << "first differing sample " << first;

    EXPECT_GT (on.counts.cacheHits, 0u) << "the repeated notes were served from the cache";
    // How far each stream reads ahead before its note ends depends on the threads' timing, so the two renders serve
    // different amounts and their decoded frames are not compared. Within the cached render, the decoder ran only
    // for the misses, a block at most each, and the repeats came from memory: fewer frames were decoded than served
    // even though every miss decodes a whole block.
    EXPECT_LE (on.counts.framesDecoded, on.counts.cacheMisses * (juce::uint64) DecodedBlockCache::blockFrames);
    EXPECT_LT (on.counts.framesDecoded, on.counts.framesServed);
}
} // namespace decoded_block_cache_tests
