#include "dsp/LayerLoaders.h"
#include "dsp/BackgroundPriority.h"
#include "engine/LoaderThread.h"
#include "engine/PlayerBankFiles.h"
#include "dsp/TexturePlayer.h"
#include "engine/SampleFileStream.h"
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace
{
    // A layer shorter than a second loops audibly; such a file is refused.
    constexpr double minimumLayerSeconds = 1.0;
    // Longer recordings only cost memory: the first two minutes are kept.
    constexpr double maximumLayerSeconds = 120.0;
    // The rate range over which that cap is computed, so a file claiming an absurd rate stays bounded.
    constexpr double lowestLayerCapRate = 8000.0;
    constexpr double highestLayerCapRate = 384000.0;
    // Channels a file may report before only the first two are kept.
    constexpr int maximumFileChannels = 8;
    constexpr int keptChannels = 2;

    // Levelling: 20 ms loudness windows, their median sampled once per millisecond, 2 ms attack, 150 ms release.
    constexpr double levelWindowSeconds = 0.02;
    constexpr double medianStepSeconds = 0.001;
    constexpr double levelAttackSeconds = 0.002;
    constexpr double levelReleaseSeconds = 0.15;
    // The levelling needs at least this many windows of audio to find a median worth holding to.
    constexpr int minimumLevelWindows = 4;
    // Loudness below this is silence: no level is held to it, no gain is divided by it.
    constexpr double tinyLevel = 1e-9;

    // Every layer is brought to the same loudness (RMS 0.2) with its peaks no higher than 1.7; the callers' gains
    // then mean the same for every file.
    constexpr double targetRms = 0.2;
    constexpr double peakLimit = 1.7;
    constexpr double silentRms = 1e-6;

    // The noise loops: the room loop is levelled (knocks held to 3 dB above its median) and freed of rumble.
    // Rows in loading order; the players are the loader's vinyl, tape and room loops in the same order.
    struct NoiseRow { const char* name; double ceilingDb; double highPassHz; };
    constexpr NoiseRow noiseRows[] = {
        { "vinyl", 0.0, 0.0 },
        { "tape", 0.0, 0.0 },
        { "room", 3.0, 100.0 },
    };

    void removeDc (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            float* s = b.getWritePointer (c);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += s[i];
            const auto mean = (float) (sum / n);
            for (int i = 0; i < n; ++i)
                s[i] -= mean;
        }
    }

    void highPassTwice (juce::AudioBuffer<float>& b, double frequency, double rate)
    {
        const double w = juce::MathConstants<double>::twoPi * frequency / rate;
        const double alpha = std::sin (w) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + std::cos (w)) / 2.0 / a0, b1 = -(1.0 + std::cos (w)) / a0, b2 = b0;
        const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
        const int n = b.getNumSamples();

        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            float* s = b.getWritePointer (c);
            for (int pass = 0; pass < 2; ++pass)
            {
                double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    const double x = s[i];
                    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1; x1 = x; y2 = y1; y1 = y;
                    s[i] = (float) y;
                }
            }
        }
    }

    /** Holds 20 ms loudness peaks within ceilingDb of the file's median 20 ms loudness. */
    void level (juce::AudioBuffer<float>& b, double ceilingDb, double rate)
    {
        const int n = b.getNumSamples();
        const int channels = b.getNumChannels();
        const int window = std::max (1, (int) std::floor (rate * levelWindowSeconds));
        if (n < minimumLevelWindows * window)
            return;

        auto powerAt = [&] (int i)
        {
            double m = 0.0;
            for (int c = 0; c < channels; ++c)
                m += b.getSample (c, i);
            m /= channels;
            return m * m;
        };

        std::vector<float> rms ((size_t) n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            sum += powerAt (i);
            if (i >= window)
                sum -= powerAt (i - window);
            const int count = std::min (window, i + 1);
            rms[(size_t) i] = (float) std::sqrt (std::max (0.0, sum) / count);
        }

        const int stride = std::max (1, (int) std::floor (rate * medianStepSeconds));
        std::vector<float> picks;
        picks.reserve ((size_t) (n / stride + 1));
        for (int i = 0; i < n; i += stride)
            picks.push_back (rms[(size_t) i]);
        const auto middle = picks.begin() + (std::ptrdiff_t) (picks.size() / 2);
        std::nth_element (picks.begin(), middle, picks.end());
        const double reference = *middle;
        if (reference <= tinyLevel)
            return;

        const double ceiling = std::pow (10.0, ceilingDb / 20.0);
        const double attack = std::exp (-1.0 / (rate * levelAttackSeconds));
        const double release = std::exp (-1.0 / (rate * levelReleaseSeconds));
        double u = 1.0;
        for (int i = 0; i < n; ++i)
        {
            const double v = std::min (1.0, ceiling * reference / std::max (tinyLevel, (double) rms[(size_t) i]));
            const double h = u > v ? attack : release;
            u = (1.0 - h) * v + h * u;
            for (int c = 0; c < channels; ++c)
                b.getWritePointer (c)[i] *= (float) u;
        }
    }

    void normalise (juce::AudioBuffer<float>& b)
    {
        double squares = 0.0;
        float peak = 0.0f;
        const int n = b.getNumSamples();
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            const float* s = b.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                squares += (double) s[i] * s[i];
                peak = std::max (peak, std::abs (s[i]));
            }
        }
        const double rms = std::sqrt (squares / ((double) n * b.getNumChannels()));
        if (! (rms > silentRms))
            return;
        const double scale = peak > silentRms ? std::min (targetRms / rms, peakLimit / peak) : targetRms / rms;
        b.applyGain ((float) scale);
    }
}

//==============================================================================
//==============================================================================
bool hasPlausibleHeader (const juce::AudioFormatReader& reader, const juce::File& file, bool allowMissingRate)
{
    // Recordings come at 8 to 384 kHz; far outside this band a rate is a broken header, and it would either
    // freeze the loop's playback or make its one-second read chunks absurd.
    constexpr double lowestPlausibleRate = 1000.0;
    constexpr double highestPlausibleRate = 1000000.0;

    const double rate = reader.sampleRate;
    const bool missing = allowMissingRate && rate == 0.0;
    if (! missing && (! std::isfinite (rate) || rate < lowestPlausibleRate || rate > highestPlausibleRate))
        return false;

    const auto format = reader.getFormatName();
    if (format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF"))
    {
        // The size of what the reader reads, not of whatever lies at the path now.
        const auto fileBytes = reader.input != nullptr ? reader.input->getTotalLength() : file.getSize();
        const auto bytesPerFrame = (juce::int64) std::max (1u, reader.numChannels) * std::max (1u, reader.bitsPerSample / 8);
        if (reader.lengthInSamples > fileBytes / bytesPerFrame)
            return false;
    }
    return true;
}

std::unique_ptr<LayerLoop> decodeLayerFile (const juce::File& file, juce::AudioFormatManager& formats,
                                            juce::Thread* callingThread, double ceilingDb, double highPassHz,
                                            FolderDecodeBudget* budget)
{
    if (file.getFullPathName().isEmpty())
        return {};

    // Only regular files, checked as they are opened (without blocking) and read through that one descriptor:
    // opening a FIFO named like a layer, or put in place of one after it was found, would wait for a writer for good.
    auto reader = openSampleFileReader (formats, file);
    if (reader == nullptr)
        return {};

    if (! hasPlausibleHeader (*reader, file))
        return {};
    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    if (length <= 0 || (double) length < rate * minimumLayerSeconds)
        return {};

    const int fileChannels = juce::jlimit (1, maximumFileChannels, (int) reader->numChannels);
    const int channels = std::min (keptChannels, fileChannels);
    const auto cap = (juce::int64) (juce::jlimit (lowestLayerCapRate, highestLayerCapRate, rate) * maximumLayerSeconds);
    const int n = (int) std::min (length, cap);

    // Counted before anything is allocated: a header of a few bytes can announce two minutes at 384 kHz.
    FolderDecodeBudget ownBudget;
    auto& folderBudget = budget != nullptr ? *budget : ownBudget;
    if (! folderBudget.admit (file, n, channels))
        return {};
    const auto giveBack = [&] { folderBudget.giveBack (n, channels); return std::unique_ptr<LayerLoop>(); };

    auto loop = std::make_unique<LayerLoop>();
    loop->buffer.setSize (channels, n);
    loop->sampleRate = rate;

    // One second at a time, so that a stop request takes effect within a second of decoding.
    const int chunk = std::max (1, std::min (n, (int) rate));
    for (int start = 0; start < n; start += chunk)
    {
        if (loaderAskedToExit (callingThread))
            return giveBack();
        const int count = std::min (chunk, n - start);
        float* destinations[keptChannels] = { loop->buffer.getWritePointer (0) + start,
                                              channels > 1 ? loop->buffer.getWritePointer (1) + start : nullptr };
        if (! reader->read (destinations, channels, start, count))
            return giveBack();
    }

    // Non-finite samples (a float file can hold them) would poison the mean, the filters and the level.
    for (int c = 0; c < channels; ++c)
    {
        float* s = loop->buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (s[i]))
                s[i] = 0.0f;
    }

    removeDc (loop->buffer);
    if (highPassHz > 0.0)
        highPassTwice (loop->buffer, highPassHz, rate);
    if (ceilingDb > 0.0)
        level (loop->buffer, ceilingDb, rate);
    normalise (loop->buffer);
    return loop;
}

std::unique_ptr<LayerLoop> decodeNamedLayer (const juce::File& folder, const juce::String& name,
                                             const juce::String& preferredExtension, juce::AudioFormatManager& formats,
                                             juce::Thread* callingThread, double ceilingDb, double highPassHz,
                                             FolderDecodeBudget* budget)
{
    const auto preferred = folder.getChildFile (name + preferredExtension);
    if (preferred.exists())
        if (auto loop = decodeLayerFile (preferred, formats, callingThread, ceilingDb, highPassHz, budget))
            return loop;

    if (! folder.isDirectory())
        return {};

    // The other files of that name, in the order the file system lists them (the preferred one failed already).
    for (const auto& candidate : folder.findChildFiles (juce::File::findFiles, false, name + ".*"))
    {
        if (loaderAskedToExit (callingThread))
            return {};
        if (candidate == preferred)
            continue;
        if (auto loop = decodeLayerFile (candidate, formats, callingThread, ceilingDb, highPassHz, budget))
            return loop;
    }
    return {};
}

//==============================================================================
NoiseLoopLoader::Thread::Thread (NoiseLoopLoader& ownerIn, juce::File noiseFolder)
    : LoaderThread ("KelvoNoiseLoops", ownerIn.decodeBudget),
      players { &ownerIn.vinylLoop, &ownerIn.tapeLoop, &ownerIn.roomLoop }, folder (std::move (noiseFolder)) {}

void NoiseLoopLoader::Thread::run()
{
    runCallingThreadAtLowPriority();
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::noiseLoops, lifeline); // the three loops together
    for (size_t r = 0; r < std::size (noiseRows); ++r)
    {
        if (threadShouldExit())
            return;

        const auto& row = noiseRows[r];
        auto loop = decodeNamedLayer (folder, row.name, ".wav", formatManager, this, row.ceilingDb, row.highPassHz, &budget);
        if (loop == nullptr && threadShouldExit())
            return;
        // A loop found is handed over; nothing usable silences that noise.
        if (! whileOwned ([&] { players[r]->setLoop (loop.release()); }))
            return;
    }
    if (! threadShouldExit())
        budget.keep();
}

NoiseLoopLoader::NoiseLoopLoader (LoopPlayer& vinyl, LoopPlayer& tape, LoopPlayer& room)
    : vinylLoop (vinyl), tapeLoop (tape), roomLoop (room) {}

NoiseLoopLoader::~NoiseLoopLoader() { stop(); }

void NoiseLoopLoader::stop() { stopLoaderThread (std::move (thread)); }

void NoiseLoopLoader::restart (const juce::File& noiseFolder)
{
    stop();
    thread = std::make_unique<Thread> (*this, noiseFolder);
    thread->startThread (juce::Thread::Priority::low);
}

//==============================================================================
AtmosBedLoader::Thread::Thread (AtmosBedLoader& ownerIn, juce::File bedsFolder, juce::String bedName)
    : LoaderThread ("KelvoAtmosBed", ownerIn.decodeBudget), player (ownerIn.player), folder (std::move (bedsFolder)),
      name (std::move (bedName)) {}

void AtmosBedLoader::Thread::run()
{
    runCallingThreadAtLowPriority();
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::atmosBed, lifeline);
    auto loop = decodeNamedLayer (folder, name, ".flac", formatManager, this, 0.0, 0.0, &budget);
    if (loop == nullptr && threadShouldExit())
        return;
    // The bed found, or silence when there is none.
    if (whileOwned ([&] { player.setLoop (loop.release()); }))
        budget.keep();
}

std::atomic<int> AtmosBedLoader::decodesStarted { 0 };

AtmosBedLoader::AtmosBedLoader (LoopPlayer& target) : player (target) {}

AtmosBedLoader::~AtmosBedLoader() { stop(); }

void AtmosBedLoader::stop() { stopLoaderThread (std::move (thread)); }

void AtmosBedLoader::restart (const juce::File& bedsFolder, const juce::String& bedName)
{
    stop();
    thread = std::make_unique<Thread> (*this, bedsFolder, bedName);
    thread->startThread (juce::Thread::Priority::low);
    ++decodesStarted;
}

//==============================================================================
TextureSetLoader::Thread::Thread (TextureSetLoader& ownerIn, juce::File setFolder)
    : LoaderThread ("KelvoTextureSet", ownerIn.decodeBudget), player (ownerIn.player), folder (std::move (setFolder)) {}

void TextureSetLoader::Thread::run()
{
    runCallingThreadAtLowPriority();
    auto set = TextureSetLoader::loadSet (folder, formatManager, this, decodeBudget, lifeline);
    if (set != nullptr)
        whileOwned ([&] { player.setTextureSet (set.release()); });
    else if (! threadShouldExit())
        whileOwned ([&]
        {
            player.setTextureSet (nullptr);
            if (decodeBudget != nullptr)
                decodeBudget->release (DecodeSlot::textureSet);
        });
}

std::atomic<int> TextureSetLoader::decodesStarted { 0 };

TextureSetLoader::TextureSetLoader (TexturePlayer& target) : player (target) {}

TextureSetLoader::~TextureSetLoader() { stop(); }

void TextureSetLoader::stop() { stopLoaderThread (std::move (thread)); }

void TextureSetLoader::restart (const juce::File& setFolder)
{
    stop();
    thread = std::make_unique<Thread> (*this, setFolder);
    thread->startThread (juce::Thread::Priority::low);
    ++decodesStarted;
}
