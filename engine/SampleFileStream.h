#pragma once

#include "engine/FileIdentity.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

/** A sample file opened for a decoder (the readers of the loader, of the player banks and of the streamer).

    - Only a regular file opens, whatever lies at the path when it is opened: a folder, a FIFO or a device does not,
      and opening a FIFO never waits for a writer (the file is opened without blocking and checked before any read).
      The checks and the reads go through the one descriptor, so what was checked is what is read.
    - The content it opened is stamped (openedContent), and stillHolds tells whether the open file was written since:
      a file removed or renamed over keeps its content for whoever holds it open, one copied over in place does not.
    - Its length is taken once, when it opens: JUCE's file stream asks the file system for it at every end-of-file
      check, and the FLAC decoder makes one after every read. A file removed or renamed over on disk while open
      still holds every byte, and a note streaming it reads on to its end.
    - Its bytes come from disk in pieces of up to chunkBytes, served to the decoder from memory: the FLAC decoder
      asks for 8 KiB at a time, and a system call for each was a twentieth of the streamer's work on a virtual
      machine.
    - A file cut short on disk while open (truncated, or copied over in place) is noticed: a piece that comes back
      shorter than the length promises ends the file there, so the decoder sees the end of its input instead of
      asking for the missing bytes for ever; once the decoder asks for bytes beyond that end, wasCutShort tells the
      reader's owner that what the decoder gives from then on may be filler. The bytes before the cut, read earlier,
      are still served.

    Not thread-safe: the thread that reads with the reader uses it. */
class SampleFileStream final : public juce::InputStream
{
public:
    /** Bytes read from disk at a time while the decoder reads on: four of its requests, a quarter of the system
        calls. Every reader the streamer keeps open holds a piece (160 readers: 5 MiB). */
    static constexpr int chunkBytes = 32 * 1024;
    /** Bytes read at a time after the decoder jumped elsewhere in the file: one of its requests. A seek in a FLAC
        file without a seek table probes a dozen places, each read once; the pieces double while it reads on. */
    static constexpr int firstChunkBytes = 8 * 1024;

    explicit SampleFileStream (const juce::File& file);
    ~SampleFileStream() override;

    bool openedOk() const noexcept;
    /** The file's stamp as it was opened: the content the decoder reads (not valid where the platform cannot tell). */
    const FileStamp& openedContent() const noexcept { return opened; }
    /** One system call: whether the open file still holds the given content. A file removed or renamed over since
        still does (its data stays as it was for whoever holds it open); one written, cut, or otherwise changed while
        in place does not, nor does anything where the platform cannot tell. */
    bool stillHolds (const FileStamp& content) const;
    /** Whether a read asked for bytes that the file, shorter now than when it opened, no longer holds. */
    bool wasCutShort() const noexcept { return cutShort; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    /** Reads up to n bytes at `at` straight from the file into dest; a short read ends the file there. */
    int readFromFile (void* dest, juce::int64 at, int n);

    juce::int64 length = 0;              // where the file ends, as far as is known
    juce::int64 lengthAtOpen = 0;
    FileStamp opened;
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    int descriptor = -1;                 // read only at given offsets: it never asks for the length
   #else
    std::unique_ptr<juce::FileInputStream> file;
    juce::String path;
   #endif
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer;        // allocated at the first read through it
    juce::int64 bufferStart = 0;
    int bufferBytes = 0;
    int nextChunkBytes = firstChunkBytes;
    bool cutShort = false;

    JUCE_DECLARE_NON_COPYABLE (SampleFileStream)
};

/** The SampleFileStream that a reader made by openSampleFileReader reads; null for any other reader. */
const SampleFileStream* sampleFileStreamOf (const juce::AudioFormatReader& reader) noexcept;

/** A reader of the file on a SampleFileStream, by the first registered format that takes its extension and its data
    (as juce::AudioFormatManager::createReaderFor does for a file); null when none does. The reader owns the stream. */
std::unique_ptr<juce::AudioFormatReader> openSampleFileReader (juce::AudioFormatManager& formats, const juce::File& file);
