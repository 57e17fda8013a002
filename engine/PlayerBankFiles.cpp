#include "engine/PlayerBankFiles.h"
#include "engine/DiskStreamer.h"
#include <cmath>

std::unique_ptr<juce::AudioFormatReader> openBankFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0)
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

bool readBankFile (juce::AudioFormatReader& reader, int frames, juce::AudioBuffer<float>& buffer)
{
    const int channels = juce::jlimit (1, bankFileMaxChannels, (int) reader.numChannels);
    buffer.setSize (channels, std::max (0, frames));
    buffer.clear();

    if (frames <= 0)
        return true;

    if (! reader.read (&buffer, 0, frames, 0, true, true))
        return false;

    for (int c = 0; c < channels; ++c)
        clearNonFiniteSamples (buffer.getWritePointer (c), frames);
    return true;
}
