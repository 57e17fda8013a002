#include "engine/PlayerBankFiles.h"
#include "engine/DiskStreamer.h"
#include "engine/SampleFileStream.h"
#include "processor/UserFiles.h"
#include <cmath>

namespace
{
    /** A WAV file whose data chunk announces more frames than the file holds (a copy or download cut short).
        The reader would hand the missing frames back as silence, so the file is treated as unreadable. The chunks
        are read through the reader's own stream, the file that was checked and opened, never by its path again
        (something else may lie there by now); the reader sets its stream's position before every read. */
    bool isCutShortWav (const juce::AudioFormatReader& reader)
    {
        if (reader.getFormatName() != "WAV file" || reader.input == nullptr)
            return false;

        auto& in = *reader.input;
        const auto startedAt = in.getPosition();
        const auto cutShort = [&]
        {
            if (! in.setPosition (0))
                return true;

            const auto riff = in.readInt();
            in.skipNextBytes (4);
            if ((riff != (int) juce::ByteOrder::littleEndianInt ("RIFF") && riff != (int) juce::ByteOrder::littleEndianInt ("RF64"))
                || in.readInt() != (int) juce::ByteOrder::littleEndianInt ("WAVE"))
                return false;

            // The chunk sizes are walked to where the sample data begins; its announced size is not trusted (a
            // large file gives it in another chunk).
            const auto fileSize = in.getTotalLength();
            while (in.getPosition() + 8 <= fileSize)
            {
                const auto chunk = in.readInt();
                const auto length = (juce::int64) (juce::uint32) in.readInt();

                if (chunk == (int) juce::ByteOrder::littleEndianInt ("data"))
                {
                    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
                    return in.getPosition() + reader.lengthInSamples * bytesPerFrame > fileSize;
                }

                if (! in.setPosition (in.getPosition() + length + (length & 1)))
                    break;
            }
            return false;
        }();
        in.setPosition (startedAt);
        return cutShort;
    }
}

std::unique_ptr<juce::AudioFormatReader> openBankFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Checked, opened without blocking and read through one descriptor: a FIFO, even one put there after the
    // folder was listed, is refused unopened.
    auto reader = openSampleFileReader (formats, file);
    if (reader == nullptr || reader->lengthInSamples <= 0
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0
        || isCutShortWav (*reader))
        return nullptr;

    return reader;
}

int bankFileFrameLimit (const juce::AudioFormatReader& reader, double maxSeconds) noexcept
{
    const double rate = juce::jlimit (bankFileMinRate, bankFileMaxRate, reader.sampleRate);
    const auto limit = (juce::int64) (rate * maxSeconds);
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max(),
                               std::min (reader.lengthInSamples, limit));
}

juce::int64 DecodeBudget::bytesCharged() const
{
    const std::lock_guard<std::mutex> guard (lock);
    juce::int64 total = 0;
    for (const auto bytes : charged)
        total += bytes;
    return total;
}

juce::int64 DecodeBudget::getLimit() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return limit;
}

void DecodeBudget::setLimit (juce::int64 limitBytes)
{
    const std::lock_guard<std::mutex> guard (lock);
    limit = limitBytes;
}

void DecodeBudget::release (DecodeSlot slot)
{
    const std::lock_guard<std::mutex> guard (lock);
    charged[(size_t) slot] = 0;
}

FolderDecodeBudget::FolderDecodeBudget (DecodeBudget* sharedBudget, DecodeSlot decodeSlot,
                                        std::shared_ptr<LoaderLifeline> loaderLifeline)
    : lifeline (std::move (loaderLifeline)), shared (sharedBudget), slot ((int) decodeSlot), limit (decodeLimitBytes)
{
    const auto held = reachShared();
    if (shared != nullptr)
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        limit = shared->limit;
        before = shared->charged[(size_t) slot];
    }
}

std::unique_lock<std::mutex> FolderDecodeBudget::reachShared()
{
    std::unique_lock<std::mutex> held;
    if (lifeline != nullptr)
    {
        held = std::unique_lock<std::mutex> (lifeline->lock);
        if (lifeline->ownerGone)
            shared = nullptr;
    }
    return held;
}

FolderDecodeBudget::~FolderDecodeBudget()
{
    const auto held = reachShared();
    if (shared != nullptr && ! kept)
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->charged[(size_t) slot] = before;
    }
}

void FolderDecodeBudget::chargeSlot() noexcept
{
    // The slot's earlier recordings live on until the load's replace them.
    shared->charged[(size_t) slot] = kept ? taken : std::max (before, taken);
}

bool FolderDecodeBudget::admit (const juce::File& file, juce::int64 frames, int channels)
{
    const auto bytes = std::max ((juce::int64) 0, frames) * std::max (0, channels) * (juce::int64) sizeof (float);
    {
        const auto held = reachShared();
        std::unique_lock<std::mutex> guard;
        juce::int64 others = 0;
        if (shared != nullptr)
        {
            guard = std::unique_lock<std::mutex> (shared->lock);
            for (int s = 0; s < decodeSlotCount; ++s)
                if (s != slot)
                    others += shared->charged[(size_t) s];
        }

        if (bytes <= limit - others - taken)
        {
            taken += bytes;
            if (shared != nullptr)
                chargeSlot();
            return true;
        }
    }

    juce::Logger::writeToLog ("Kelvo: skipped " + file.getFullPathName() + ": its " + juce::String (channels)
                              + " x " + juce::String (frames) + " frames would take the decoded recordings of the "
                              + "players and layers past " + juce::String (limit / (1024 * 1024)) + " MiB");
    return false;
}

void FolderDecodeBudget::giveBack (juce::int64 frames, int channels) noexcept
{
    const auto bytes = std::max ((juce::int64) 0, frames) * std::max (0, channels) * (juce::int64) sizeof (float);
    const auto held = reachShared();
    if (shared == nullptr)
    {
        taken = std::max ((juce::int64) 0, taken - bytes);
        return;
    }
    const std::lock_guard<std::mutex> guard (shared->lock);
    taken = std::max ((juce::int64) 0, taken - bytes);
    chargeSlot();
}

void FolderDecodeBudget::keep()
{
    const auto held = reachShared();
    kept = true;
    if (shared != nullptr)
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        chargeSlot();
    }
}

int bankFileChannels (const juce::AudioFormatReader& reader) noexcept
{
    return juce::jlimit (1, bankFileKeptChannels, (int) reader.numChannels);
}

bool readBankFile (juce::AudioFormatReader& reader, int frames, juce::AudioBuffer<float>& buffer,
                   FolderDecodeBudget& budget, const juce::File& file)
{
    const int channels = bankFileChannels (reader);
    frames = std::max (0, frames);
    if (! budget.admit (file, frames, channels))
    {
        buffer.setSize (0, 0);
        return false;
    }

    buffer.setSize (channels, frames);
    if (frames <= 0)
        return true;

    // Not cleared first: a successful read writes every frame asked for (a reader zeroes what lies beyond the data
    // it finds), and clearing would touch all of the buffer's fresh memory once more. A failed read drops it.

    // Only the kept channels are asked for: the reader decodes the others but writes them nowhere.
    if (! reader.read (buffer.getArrayOfWritePointers(), channels, 0, frames))
    {
        budget.giveBack (frames, channels);
        buffer.setSize (0, 0);
        return false;
    }

    for (int c = 0; c < channels; ++c)
        clearNonFiniteSamples (buffer.getWritePointer (c), frames);
    return true;
}
