#include "engine/SampleFileStream.h"
#include <algorithm>
#include <cstring>

SampleFileStream::SampleFileStream (const juce::File& f)
    : length (std::max<juce::int64> (0, f.getSize())), lengthAtOpen (length), file (f)
{
}

bool SampleFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, length, newPosition);
    return true;
}

int SampleFileStream::readFromFile (void* dest, juce::int64 at, int n)
{
    if (! file.setPosition (at))
        return 0;

    const auto got = std::max (0, file.read (dest, n));

    if (got < n)
        length = at + got; // the file on disk ends earlier than it did when opened

    return got;
}

int SampleFileStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    int done = 0;

    while (done < maxBytesToRead && position < length)
    {
        const auto wanted = (int) std::min<juce::int64> (maxBytesToRead - done, length - position);

        if (position >= bufferStart && position < bufferStart + bufferBytes)
        {
            const auto offset = (int) (position - bufferStart);
            const auto n = std::min (wanted, bufferBytes - offset);
            std::memcpy (dest + done, buffer.get() + offset, (size_t) n);
            done += n;
            position += n;
            continue;
        }

        // A request as large as a piece goes straight to the caller.
        if (wanted >= chunkBytes)
        {
            const auto got = readFromFile (dest + done, position, wanted);
            done += got;
            position += got;

            if (got < wanted)
                break;

            continue;
        }

        if (buffer == nullptr)
            buffer.malloc (chunkBytes);

        // Reading on from the piece before: a larger piece; elsewhere in the file: a small one again.
        nextChunkBytes = position == bufferStart + bufferBytes ? std::min (chunkBytes, 2 * nextChunkBytes) : firstChunkBytes;
        bufferStart = position;
        bufferBytes = readFromFile (buffer.get(), position, (int) std::min<juce::int64> (nextChunkBytes, length - position));

        if (bufferBytes == 0)
            break;
    }

    // Cut short only once the caller asks for what is gone: a piece read ahead may find the cut while the bytes
    // before it still have to be decoded.
    if (done < maxBytesToRead && length < lengthAtOpen)
        cutShort = true;

    return done;
}

std::unique_ptr<juce::AudioFormatReader> openSampleFileReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<SampleFileStream> (file);

        if (! stream->openedOk())
            return nullptr;

        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }

    return nullptr;
}
