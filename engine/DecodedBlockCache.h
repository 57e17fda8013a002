#pragma once

#include "engine/FileIdentity.h"
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

/** Decoded sample data of the streamer, kept in blocks so that a note that repeats a recent note's stretch of a file
    reads memory instead of decoding it again. A block is blockFrames frames of one file, counted from an origin (the
    frame where the streams of that file begin, so that a note's first fill starts on a block); it is keyed by the
    file's identity, the origin, the block's number and the channels kept.

    Blocks hold exactly what juce::AudioFormatReader::read delivered, packed without loss: integer samples drop the
    low bytes that are zero in all of them and keep the rest in as few bytes as the block's largest value needs, or
    its largest difference from one sample to the next where that takes fewer (24-bit data at full scale three bytes
    a sample; a decaying piano note mostly one or two). They are turned into floats on the way out by the same
    operation as the reader's own conversion, so a stream fed from a block is bit for bit the stream fed by the
    decoder. Floating-point data is kept as it is.

    Memory: the blocks live in one arena of capacityBytes, reserved at the first insert and given back by clear(). Its
    pages are committed as blocks first reach them, in huge pages where the system grants them, so filling the cache
    costs a few hundred page faults rather than one per 4 KiB. Once the arena is full a block takes the place of one
    that goes.

    Which blocks go: a segmented least-recently-used order. A new block is on probation; when another stream finds
    it, it becomes protected. Blocks on probation go first, least recently used first; the protected ones are held
    to protectedShare of the capacity, the least recently used of them moving back to probation beyond it. The deep
    stretches that one long note read once then pass through without pushing out the stretches that every note of a
    file starts with.

    Not thread-safe: the streamer thread alone uses it while the thread runs. */
class DecodedBlockCache
{
public:
    /** Frames of one block: about 85 ms at 48 kHz, a note's first fill (1.2 s at rate 1) taking fifteen. A block may
        hold fewer (the frames from its start that fills needed so far, or the end of a file). */
    static constexpr int blockFrames = 4096;
    /** Memory the blocks may hold: 176 MiB, about 30 million frames of 24-bit stereo at full scale, and about 50
        million of the demo library's decaying notes (1.8 bytes a sample on average), some seventeen minutes of sound.
        On the dense benchmark piece a cache without limit grows to about 194 MiB; this much keeps the instrument's
        peak memory within 200 MB of what it was without the cache. */
    static constexpr size_t defaultCapacityBytes = (size_t) 176 << 20;
    /** The share of the capacity that protected blocks (found again by another stream) may hold: most of it, so that
        the first stretches of the files being played stay, with a fifth left for blocks on their first use, enough to
        keep what the streams are reading now until another note of the file comes. */
    static constexpr double protectedShare = 0.8;
    /** Blocks in the arena start on this boundary (a cache line). */
    static constexpr size_t chunkAlignment = 64;
    /** Packed bytes of the largest block: two channels of four-byte samples. */
    static constexpr size_t largestBlockBytes = (size_t) 2 * (size_t) blockFrames * sizeof (int);

    struct Key
    {
        int file = -1;             // fileNumber of the file's identity
        int channels = 1;          // 1 or 2: the channels kept
        juce::int64 origin = 0;    // source frame where block 0 begins
        juce::int64 index = 0;     // the block's number from the origin

        bool operator== (const Key& other) const noexcept
        {
            return file == other.file && channels == other.channels && origin == other.origin && index == other.index;
        }
    };

    /** How an integer block keeps its samples (a float block: four bytes each, as they are). */
    struct Packing
    {
        int lowBytes = 0;          // low bytes that are zero in every sample, not kept
        int bytesPerSample = 4;    // bytes kept of each sample (or of its difference from the one before)
        bool differences = false;  // kept as differences from the sample before
    };

    /** One block of decoded frames, channel after channel. */
    struct Block
    {
        Key key;
        int frames = 0;
        int channels = 0;
        int bytesPerSample = 4;       // bytes kept a sample
        int lowBytes = 0;             // of an integer block: the zero low bytes not kept
        bool differences = false;     // of an integer block: kept as differences from the sample before
        std::uint32_t firstValue[2] {}; // each channel's first sample without its low bytes: where differences start
        bool isFloat = false;
        std::uint8_t* data = nullptr; // the packed frames
        size_t bytes = 0;             // how many bytes they take

        // Kept blocks only: where they sit in the arena and in the order of use.
        size_t offset = 0, chunkBytes = 0;
        int newer = -1, older = -1;
        bool isProtected = false;
        juce::int64 lastReader = -1;  // the stream that found or inserted it last
    };

    /** Memory for a block that is not kept (for data that may not be shared): pack into it with pack. */
    struct LooseBlock
    {
        Block block;
        std::unique_ptr<std::uint8_t[]> memory { new std::uint8_t[largestBlockBytes] };
    };

    explicit DecodedBlockCache (size_t capacityBytes = defaultCapacityBytes);
    ~DecodedBlockCache();

    /** A number for a file's identity, the same for equal identities while the cache lives (until clear). */
    int fileNumber (const FileIdentity& identity);

    /** The block of the key holding at least minFrames frames, now the most recently used; null when there is none.
        reader tells who asks (any number that tells one stream from another; -1 for nobody in particular): a block
        found by another reader than the one that last used it becomes protected. */
    const Block* find (const Key& key, int minFrames, juce::int64 reader = -1);

    /** The block of the key whatever frames it holds, its place in the order of use unchanged; null when there is
        none. */
    const Block* peek (const Key& key) const;

    /** Keeps the frames a reader delivered under the key (replacing a block of that key) and returns the block, after
        dropping blocks to make room; null when one block is larger than the whole capacity (or the system has no
        memory for the arena). channelData holds
        `channels` arrays of `frames` values (at most blockFrames): left-justified integers, or float bit patterns when
        isFloat. */
    const Block* insert (const Key& key, const int* const* channelData, int channels, int frames, bool isFloat,
                         juce::int64 reader = -1);

    /** Packs the frames into a block that is not kept. */
    static void pack (LooseBlock& loose, const int* const* channelData, int channels, int frames, bool isFloat);

    /** Frames [from, from + numFrames) of a block as floats, the first channel into left and the second into right
        (the first again when the block has one). */
    static void copyOut (const Block& block, int from, int numFrames, float* left, float* right) noexcept;

    /** The first numFrames frames of a block as the reader delivered them (left-justified integers, or float bit
        patterns): the first channel into left, the second into right when the block has two. */
    static void copyOutIntegers (const Block& block, int numFrames, int* left, int* right) noexcept;

    /** Drops every block and file number and gives the arena back to the system. */
    void clear();

    size_t getBytesHeld() const noexcept { return bytesHeld; }
    size_t getProtectedBytes() const noexcept { return protectedBytes; }
    size_t getCapacityBytes() const noexcept { return capacity; }
    int getNumBlocks() const noexcept { return (int) index.size(); }
    /** Bytes of the arena that blocks have reached so far (its pages committed): at most the capacity. */
    size_t getArenaBytesUsed() const noexcept { return arenaTop; }
    /** Whether the arena is reserved (from the first insert until clear). */
    bool hasArena() const noexcept { return arena != nullptr; }

private:
    struct KeyHash { size_t operator() (const Key& k) const noexcept; };
    struct IdentityHash { size_t operator() (const FileIdentity& f) const noexcept; };
    struct IdentityEqual
    {
        bool operator() (const FileIdentity& a, const FileIdentity& b) const noexcept
        {
            return a.path == b.path && a.sameContentAs (b);
        }
    };

    /** One order of use: the newest and oldest block of a segment. */
    struct Segment { int newest = -1, oldest = -1; };

    Segment& segmentOf (const Block& b) noexcept { return b.isProtected ? protectedBlocks : probation; }
    void unlink (int i) noexcept;
    void pushNewest (int i) noexcept;
    /** Moves the least recently used protected blocks back to probation while they hold more than their share. */
    void trimProtected() noexcept;
    /** Drops a block and frees its place in the arena. */
    void drop (int i);
    /** The offset of a free place of at least n bytes in the arena, or none. */
    bool takeChunk (size_t n, size_t& offset, size_t& chunk);
    void freeChunk (size_t offset, size_t chunk);
    void reserveArena();
    void releaseArena() noexcept;

    /** Streamer thread (or whichever one thread uses the cache): packs as `packing` says into memory that holds at
        least channels x frames x packing.bytesPerSample bytes. */
    static void packInto (Block& block, std::uint8_t* memory, const int* const* channelData, int channels, int frames,
                          bool isFloat, const Packing& packing);

    size_t capacity;
    size_t bytesHeld = 0, protectedBytes = 0;
    std::vector<Block> blocks;
    std::vector<int> freeBlocks;
    std::unordered_map<Key, int, KeyHash> index;
    std::unordered_map<FileIdentity, int, IdentityHash, IdentityEqual> files;
    Segment probation, protectedBlocks;

    std::uint8_t* arena = nullptr;            // where the blocks' places begin
    size_t arenaBytes = 0, arenaTop = 0;      // its size, and where its fresh part begins
    std::uint8_t* mappedBase = nullptr;       // the reservation holding it, where it is mapped
    size_t mappedBytes = 0;
    /** Free places in the arena by size: nearly all blocks are of one size, so there are few sizes. */
    std::map<size_t, std::vector<size_t>> freeChunks;

    JUCE_DECLARE_NON_COPYABLE (DecodedBlockCache)
};
