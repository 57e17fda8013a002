#include "dsp/TextureSets.h"
#include "dsp/LayerLoaders.h"
#include "engine/LoaderThread.h"
#include "engine/PlayerBankFiles.h"
#include "engine/SampleFileStream.h"
#include "processor/UserFiles.h"
#include <cmath>
#include <cstdlib>
#include <set>

namespace
{
    // Up to three characters after the "n" give the note: enough for 0..127 and for a leading zero ("n024").
    constexpr int noteDigits = 3;

    // A texture sample plays a loop of several seconds; anything shorter than this loops audibly.
    constexpr double minimumSeconds = 4.0;
    // Longer recordings add memory without adding variety: only the first 20 seconds are kept.
    constexpr double maximumSeconds = 20.0;
    // The rate range over which the 20-second cap is computed (a file claiming an absurd rate stays bounded).
    constexpr double lowestSetCapRate = 8000.0;
    constexpr double highestSetCapRate = 384000.0;
    // A file that reports no rate is taken as recorded at this one.
    constexpr double defaultRate = 48000.0;

    // The loop seam's crossfade: a quarter of a second, at most an eighth of the sample...
    constexpr double setSeamCrossfadeSeconds = 0.25;
    constexpr int maxCrossfadeDivisor = 8;
    // ...and only when longer than this many frames; a shorter one would click more than it smooths.
    constexpr int minimumCrossfadeFrames = 16;

    // The loudest sample of the whole set is brought to this peak; the notes keep their relative levels.
    constexpr float setPeak = 0.5f;
    // A set quieter than this is silence and is left as it is.
    constexpr float silentSetPeak = 0.00001f;
    // The string set is recorded softer than the others; it is lifted by 5 dB to sit with them.
    const char* const liftedSetName = "jouset";
    constexpr double liftedSetDb = 5.0;
}

void TextureSet::updateNearest() noexcept
{
    anyLoaded = false;
    for (const auto& s : slots)
        anyLoaded = anyLoaded || s != nullptr;

    for (int j = 0; j < numSlots; ++j)
    {
        int best = -1;
        for (int k = 0; k < numSlots; ++k)
            if (slots[(size_t) k] != nullptr && (best < 0 || std::abs (k - j) < std::abs (best - j)))
                best = k; // ascending k: on a tie the lower slot, found first, stays
        nearest[(size_t) j] = best < 0 ? noSlot : (juce::uint8) best;
    }
}

int TextureSetFiles::noteFromName (const juce::String& name)
{
    if (! name.startsWith ("n"))
        return -1;
    const auto digits = name.substring (1, 1 + noteDigits);
    return std::atoi (digits.toRawUTF8());
}

int TextureSetFiles::slotForNote (int note) noexcept
{
    const int offset = note - TextureSet::firstNote;
    if (offset < 0 || offset > (TextureSet::numSlots - 1) * TextureSet::noteStep || offset % TextureSet::noteStep != 0)
        return -1;
    return offset / TextureSet::noteStep;
}

juce::Array<juce::File> TextureSetFiles::list (const juce::File& folder)
{
    juce::Array<juce::File> all;
    if (! folder.isDirectory())
        return all;

    all.addArray (folder.findChildFiles (juce::File::findFiles, false, "*.flac"));
    all.addArray (folder.findChildFiles (juce::File::findFiles, false, "*.wav"));

    // A name repeating an earlier one is dropped, so of a FLAC and a WAV namesake the FLAC file stays.
    juce::Array<juce::File> kept;
    std::set<juce::String> seen;
    for (const auto& file : all)
    {
        // Opening a FIFO waits for a writer for good, which would hang the loader and whoever stops it; such an
        // entry is no sample and suppresses no namesake.
        if (! isRegularFile (file))
            continue;
        const auto name = file.getFileNameWithoutExtension();
        if (! seen.insert (name).second || name.startsWith ("._"))
            continue;
        kept.add (file);
    }
    return kept;
}

namespace
{
    /** Decodes one file into a slot, or null when it does not decode, is too short, or the thread is asked to
        exit (then *stopped is set). */
    std::unique_ptr<TextureSlot> decodeSlot (const juce::File& file, int note, juce::AudioFormatManager& formats,
                                             juce::Thread* thread, FolderDecodeBudget& budget, bool& stopped)
    {
        // The listing checked the file seconds ago; it is checked again as it opens (without blocking: a FIFO put in
        // its place since never waits for a writer) and read through that one descriptor.
        auto reader = openSampleFileReader (formats, file);
        if (reader == nullptr || ! hasPlausibleHeader (*reader, file, true))
            return {};

        const double rate = reader->sampleRate; // finite: the header check passed
        const juce::int64 length = reader->lengthInSamples;
        const auto cap = (juce::int64) std::floor (juce::jlimit (lowestSetCapRate, highestSetCapRate, rate) * maximumSeconds);
        const juce::int64 frames = length < 0 ? 0 : std::min (length, cap);
        if (frames < (juce::int64) std::floor (rate * minimumSeconds) || frames < 1)
            return {};

        auto slot = std::make_unique<TextureSlot>();
        slot->sampleRate = rate > 0.0 ? rate : defaultRate;
        slot->note = note;
        // The player plays the first two channels; the others are never read into memory.
        const int channels = bankFileChannels (*reader);
        const int n = (int) frames;
        if (! budget.admit (file, n, channels))
            return {};
        slot->buffer.setSize (channels, n);
        slot->buffer.clear();

        // One second at a time, so that a stop request takes effect within a second of decoding.
        const int chunk = std::max (1, std::min (n, (int) std::floor (slot->sampleRate)));
        for (int start = 0; start < n; start += chunk)
        {
            if (loaderAskedToExit (thread))
            {
                stopped = true;
                return {};
            }
            const int count = std::min (chunk, n - start);
            float* destinations[bankFileKeptChannels] = { slot->buffer.getWritePointer (0) + start,
                                                          channels > 1 ? slot->buffer.getWritePointer (1) + start : nullptr };
            reader->read (destinations, channels, start, count);
        }

        for (int c = 0; c < channels; ++c)
        {
            float* s = slot->buffer.getWritePointer (c);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (s[i]))
                    s[i] = 0.0f;
                sum += s[i];
            }
            const auto mean = (float) (sum / n);
            for (int i = 0; i < n; ++i)
                s[i] -= mean;
        }

        // Bake the seam: the tail fades into the head, so the player jumps from the end back to loopStart.
        const int x = std::min ((int) std::floor (slot->sampleRate * setSeamCrossfadeSeconds), n / maxCrossfadeDivisor);
        if (x > minimumCrossfadeFrames)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* s = slot->buffer.getWritePointer (c);
                for (int f = 0; f < x; ++f)
                {
                    const float theta = (float) f / (float) x * juce::MathConstants<float>::halfPi;
                    float& tail = s[n - x + f];
                    tail = std::sin (theta) * s[f] + std::cos (theta) * tail;
                }
            }
            slot->loopStart = x;
        }
        slot->loopEnd = n;
        return slot;
    }
}

std::unique_ptr<TextureSet> TextureSetLoader::loadSet (const juce::File& folder, juce::AudioFormatManager& formats,
                                                       juce::Thread* thread, DecodeBudget* decodeBudget,
                                                       std::shared_ptr<LoaderLifeline> lifeline)
{
    if (! folder.isDirectory())
        return {};

    const auto files = TextureSetFiles::list (folder);
    if (files.isEmpty())
        return {};

    auto set = std::make_unique<TextureSet>();
    float largest = 0.0f;
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::textureSet, std::move (lifeline));

    for (const auto& file : files)
    {
        if (loaderAskedToExit (thread))
            return {};

        const int note = TextureSetFiles::noteFromName (file.getFileNameWithoutExtension());
        const int k = TextureSetFiles::slotForNote (note);
        if (k < 0 || set->slots[(size_t) k] != nullptr)
            continue; // off the grid, or the first file for this note already won

        bool stopped = false;
        auto slot = decodeSlot (file, note, formats, thread, budget, stopped);
        if (stopped)
            return {};
        if (slot == nullptr)
            continue;

        for (int c = 0; c < slot->buffer.getNumChannels(); ++c)
            largest = std::max (largest, slot->buffer.getMagnitude (c, 0, slot->buffer.getNumSamples()));
        set->slots[(size_t) k] = std::move (slot);
    }

    set->updateNearest();
    if (! set->anyLoaded)
        return {};

    float scale = largest > silentSetPeak ? setPeak / largest : 1.0f;
    if (folder.getFileName() == liftedSetName)
        scale *= (float) std::pow (10.0, liftedSetDb / 20.0);

    if (scale != 1.0f)
        for (auto& slot : set->slots)
            if (slot != nullptr)
                slot->buffer.applyGain (scale);

    budget.keep();
    return set;
}
