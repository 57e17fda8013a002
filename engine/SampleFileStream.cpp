#include "engine/SampleFileStream.h"
#include <algorithm>
#include <cerrno>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <unistd.h>
#endif

SampleFileStream::SampleFileStream (const juce::File& f)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Without blocking: a FIFO opens at once (instead of waiting for a writer) and is then refused with everything
    // else that is not a regular file.
    descriptor = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return;

    opened = stampOfOpenFile (descriptor);

    if (! opened.valid)
    {
        ::close (descriptor);
        descriptor = -1;
        return;
    }

    // A regular file reads the same either way; the flag goes so that nothing below sees it.
    if (const auto flags = ::fcntl (descriptor, F_GETFL); flags >= 0)
        ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);

    length = std::max<juce::int64> (0, opened.size);
   #else
    if (! f.existsAsFile())
        return;

    path = f.getFullPathName();
    opened = FileIdentity::of (path);
    file = std::make_unique<juce::FileInputStream> (f);
    length = std::max<juce::int64> (0, opened.size);
   #endif
    lengthAtOpen = length;
}

SampleFileStream::~SampleFileStream()
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (descriptor >= 0)
        ::close (descriptor);
   #endif
}

bool SampleFileStream::openedOk() const noexcept
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    return descriptor >= 0;
   #else
    return file != nullptr && file->openedOk();
   #endif
}

bool SampleFileStream::stillHolds (const FileStamp& content) const
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    juce::int64 links = 1;
    const auto now = stampOfOpenFile (descriptor, &links);

    if (now.sameContentAs (content))
        return true;

    // Removing the file or renaming another over it changes only its status time (its link count went down), and
    // nothing can open it any more to write it.
    auto unchanged = content;
    unchanged.changedNs = now.changedNs;
    return links == 0 && now.sameContentAs (unchanged);
   #else
    // Here only the path can be asked (a file removed since counts as changed).
    return FileIdentity::of (path).sameContentAs (content);
   #endif
}

bool SampleFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, length, newPosition);
    return true;
}

int SampleFileStream::readFromFile (void* dest, juce::int64 at, int n)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (descriptor < 0)
        return 0;

    int got = 0;

    while (got < n)
    {
        const auto r = ::pread (descriptor, static_cast<char*> (dest) + got, (size_t) (n - got), (off_t) (at + got));

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
            break;

        got += (int) r;
    }
   #else
    if (file == nullptr || ! file->setPosition (at))
        return 0;

    const auto got = std::max (0, file->read (dest, n));
   #endif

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

const SampleFileStream* sampleFileStreamOf (const juce::AudioFormatReader& reader) noexcept
{
    return dynamic_cast<const SampleFileStream*> (reader.input);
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
