#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

/** What tells one content of a file on disk from another: its path, and the file system's word on which file that
    is (device and inode) and when it last changed (size, modification and status-change times to the nanosecond).
    A file renamed over, copied over in place or cut short has another identity than before, so data decoded from the
    old content is never taken for the new. Plain value; any thread. */
struct FileIdentity
{
    juce::String path;
    juce::int64 device = 0, inode = 0, size = -1, modifiedNs = 0, changedNs = 0;
    bool valid = false;

    /** Any thread but the audio thread (one file-system lookup): the identity of the file at the path now; not
        valid when the file cannot be looked up. */
    static FileIdentity of (const juce::String& path);

    /** Both valid, and the same file with the same content as far as the file system can tell. */
    bool sameContentAs (const FileIdentity& other) const noexcept;
};

/** Decoded sample data of the streamer, kept in blocks so that a note that repeats a recent note's stretch of a file
    reads memory instead of decoding it again. A block is blockFrames frames of one file, counted from an origin (the
    frame where the streams of that file begin, so that a note's first fill starts on a block); it is keyed by the
    file's identity, the origin, the block's number and the channels kept. The least recently used blocks go first
    once the blocks hold capacityBytes.

    Blocks hold exactly what juce::AudioFormatReader::read delivered, packed without loss: integer samples keep only
    their significant bytes (24-bit data three bytes a sample, 16-bit two) and are turned into floats on the way out by
    the same operation as the reader's own conversion, so a stream fed from a block is bit for bit the stream fed by
    the decoder. Floating-point data is kept as it is.

    Not thread-safe: the streamer thread alone uses it while the thread runs. */
class DecodedBlockCache
{
public:
    /** Frames of one block: about 85 ms at 48 kHz, a note's first fill (1.2 s at rate 1) taking fifteen. A stream
        decodes up to a block beyond what it needs at the end of a fill, so the blocks are small. */
    static constexpr int blockFrames = 4096;
    /** Memory the blocks may hold: 176 MiB, about 30 million frames of 24-bit stereo, ten minutes of sound. On the
        dense benchmark piece a cache without limit grew to about 330 MiB; this much keeps the instrument's peak
        memory within 200 MB of what it was without the cache. */
    static constexpr size_t defaultCapacityBytes = (size_t) 176 << 20;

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

    /** Memory that is not cleared when it is taken (every byte of a block is written before it is read), and is
        kept when it shrinks. */
    struct Bytes
    {
        std::unique_ptr<std::uint8_t[]> memory;
        size_t used = 0, allocated = 0;

        void resize (size_t n)
        {
            if (n > allocated)
            {
                memory.reset (new std::uint8_t[n]);
                allocated = n;
            }
            used = n;
        }
        std::uint8_t* data() noexcept { return memory.get(); }
        const std::uint8_t* data() const noexcept { return memory.get(); }
        size_t size() const noexcept { return used; }
        size_t capacity() const noexcept { return allocated; }
    };

    /** One block of decoded frames, channel after channel. */
    struct Block
    {
        Key key;
        int frames = 0;
        int channels = 0;
        int bytesPerSample = 4;    // of an integer block: the high bytes of each 32-bit sample kept
        bool isFloat = false;
        Bytes data;
        int newer = -1, older = -1; // neighbours in the order of use
    };

    explicit DecodedBlockCache (size_t capacityBytes = defaultCapacityBytes);

    /** A number for a file's identity, the same for equal identities while the cache lives (until clear). */
    int fileNumber (const FileIdentity& identity);

    /** The block of the key holding at least minFrames frames, now the most recently used; null when there is none. */
    const Block* find (const Key& key, int minFrames);

    /** Keeps the frames a reader delivered under the key (replacing a block of that key) and returns the block, after
        dropping the least recently used blocks to make room; null when one block is larger than the whole capacity.
        channelData holds `channels` arrays of `frames` values: left-justified integers, or float bit patterns when
        isFloat. */
    const Block* insert (const Key& key, const int* const* channelData, int channels, int frames, bool isFloat);

    /** Packs the frames into a block that is not kept (for data that may not be shared). */
    static void pack (Block& block, const int* const* channelData, int channels, int frames, bool isFloat);

    /** Frames [from, from + numFrames) of a block as floats, the first channel into left and the second into right
        (the first again when the block has one). */
    static void copyOut (const Block& block, int from, int numFrames, float* left, float* right) noexcept;

    /** Drops every block and file number and frees their memory. */
    void clear();

    size_t getBytesHeld() const noexcept { return bytesHeld; }
    size_t getCapacityBytes() const noexcept { return capacity; }
    int getNumBlocks() const noexcept { return (int) index.size(); }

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

    void unlink (int i) noexcept;
    void pushNewest (int i) noexcept;
    /** Drops the least recently used block and hands back its memory. */
    Bytes evictOldest();

    size_t capacity;
    size_t bytesHeld = 0;
    std::vector<Block> blocks;
    std::vector<int> freeBlocks;
    std::unordered_map<Key, int, KeyHash> index;
    std::unordered_map<FileIdentity, int, IdentityHash, IdentityEqual> files;
    int newest = -1, oldest = -1;
};
