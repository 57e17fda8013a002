// kelvo-layer-bench: what the layers cost.
//
//   kelvo-layer-bench [--rate HZ] [--block N] [--seconds S]
//
// 1. The texture player's render per block with 0, 1, 8 and 16 sounding grains (S seconds of audio, default 20,
//    in blocks of N, default 256, at HZ, default 48000), as time per block and as a share of real time.
// 2. The loaders: decoding of a 20-second texture sample set of 25 notes and of a 120-second stereo bed, written
//    as 48 kHz FLAC files into a temporary folder, with the memory the result holds.

#include "dsp/LayerLoaders.h"
#include "dsp/TexturePlayer.h"
#include <juce_events/juce_events.h>
#include <chrono>
#include <cstdio>
#include <random>
#include <tuple>

namespace
{
    // Returns the number after the first argument equal to name, or fallback when the flag is
    // absent or is the last word; text that is not a number reads as 0.
    double argument (int argc, char** argv, const char* name, double fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == name)
                return juce::String (argv[i + 1]).getDoubleValue();
        return fallback;
    }

    // Wall-clock seconds from start to now, on the steady clock, which never jumps with clock
    // changes.
    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Writes uniform noise in ±0.3 as a 24-bit FLAC file, 48000 frames per chunk, and returns
    // false when no writer can be made or a chunk fails to write.
    bool writeNoise (const juce::File& file, int channels, int frames, double rate, unsigned seed)
    {
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), rate, (unsigned) channels, 24, {}, 0));
        if (writer == nullptr)
            return false;
        // Released only once the writer exists, because the writer owns the stream from then on;
        // when creating the writer fails, stream still deletes it.
        stream.release();
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> u (-0.3f, 0.3f);
        juce::AudioBuffer<float> chunk (channels, 48000);
        for (int done = 0; done < frames; done += chunk.getNumSamples())
        {
            // The last chunk may be short: 50000 frames would be written as 48000 and then 2000.
            const int n = std::min (chunk.getNumSamples(), frames - done);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    chunk.setSample (c, i, u (rng));
            if (! writer->writeFromAudioSampleBuffer (chunk, 0, n))
                return false;
        }
        return true;
    }

    // Fills every slot with 5 seconds of stereo noise from a fixed seed, so each run and each
    // grain setting renders the same audio.
    TextureSet* syntheticSet (double rate)
    {
        auto* set = new TextureSet();
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> u (-0.3f, 0.3f);
        for (int k = 0; k < TextureSet::numSlots; ++k)
        {
            auto slot = std::make_unique<TextureSlot>();
            slot->note = TextureSet::firstNote + TextureSet::noteStep * k;
            slot->sampleRate = rate;
            // At 48000 Hz this is 240000 frames per channel.
            slot->buffer.setSize (2, (int) rate * 5);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < slot->buffer.getNumSamples(); ++i)
                    slot->buffer.setSample (c, i, u (rng));
            slot->loopEnd = slot->buffer.getNumSamples();
            // The loop runs from a quarter second in (12000 frames at 48000 Hz) to the end of the
            // buffer.
            slot->loopStart = (int) (rate * 0.25);
            set->slots[(size_t) k] = std::move (slot);
        }
        set->updateNearest();
        return set;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = argument (argc, argv, "--rate", 48000.0);
    const int block = juce::jmax (1, (int) argument (argc, argv, "--block", 256.0));
    const double seconds = argument (argc, argv, "--seconds", 20.0);
    // At least one block; with the defaults, 20 s × 48000 / 256 gives 3750 blocks.
    const int blocks = juce::jmax (1, (int) (seconds * rate / block));

    std::printf ("texture player at %.0f Hz, blocks of %d, %d blocks per setting\n", rate, block, blocks);
    for (const int grains : { 0, 1, 8, 16 })
    {
        TexturePlayer player;
        player.prepare (rate, block);
        player.setTextureSet (syntheticSet (rate));
        juce::AudioBuffer<float> buffer (2, block);
        // Rendered before the timer starts, so the cost of adopting the set is not counted in the
        // timing.
        player.renderBlock (buffer, 0.3f, 0.0f, 1.0f, 0.3f, 3.0f); // adopts the set
        // Grains on notes 36, 39, 42 and so on, one every three semitones.
        for (int g = 0; g < grains; ++g)
            player.startGrain (36 + g * 3, 0.8f);

        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            player.renderBlock (buffer, 0.3f, 0.1f, 1.0f, 0.3f, 3.0f);
        }
        const double spent = secondsSince (start);
        // The share divides the time spent by the audio's length: 3750 blocks of 256 at 48000 Hz
        // are 20 s.
        std::printf ("  %2d grains: %8.2f us per block, %6.3f %% of real time\n", grains, spent / blocks * 1e6,
                     spent / (blocks * block / rate) * 100.0);
    }

    // A unique name that is used as a folder; writeNoise creates the folders under it.
    const auto folder = juce::File::createTempFile ("kelvo-layer-bench");
    const auto setFolder = folder.getChildFile ("atmos/textures/usva");
    const auto bedFile = folder.getChildFile ("atmos/beds/usva.flac");
    // Only one note is encoded; the rest are byte copies named n27, n30 and so on, which keeps
    // setup time low.
    bool written = writeNoise (setFolder.getChildFile ("n24.flac"), 2, 48000 * 20, 48000.0, 1)
                   && writeNoise (bedFile, 2, 48000 * 120, 48000.0, 2);
    // Stops at the first failed copy, because written is part of the loop condition.
    for (int k = 1; written && k < TextureSet::numSlots; ++k)
        written = setFolder.getChildFile ("n24.flac").copyFileTo (setFolder.getChildFile ("n" + juce::String (24 + 3 * k) + ".flac"));
    if (! written)
    {
        std::printf ("could not write the bench files\n");
        folder.deleteRecursively();
        return 1;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    {
        const auto start = std::chrono::steady_clock::now();
        const auto set = TextureSetLoader::loadSet (setFolder, formats, nullptr);
        const double spent = secondsSince (start);
        // Counts only the float samples of the slots that loaded, and not the overhead of the
        // objects that hold them.
        juce::int64 bytes = 0;
        if (set != nullptr)
            for (const auto& s : set->slots)
                if (s != nullptr)
                    bytes += (juce::int64) s->buffer.getNumChannels() * s->buffer.getNumSamples() * (juce::int64) sizeof (float);
        std::printf ("texture set of 25 stereo 20-second notes: decoded in %.2f s, holds %.1f MB\n", spent, bytes / 1.0e6);
    }
    // The same bed file is decoded twice, once with ceiling and high-pass both 0 and once with 3
    // and 100, so the two times can be compared.
    for (const auto& [label, ceiling, highPass] : { std::tuple { "bed (no levelling)", 0.0, 0.0 },
                                                     std::tuple { "room loop (levelling and high-pass)", 3.0, 100.0 } })
    {
        const auto start = std::chrono::steady_clock::now();
        const auto loop = decodeLayerFile (bedFile, formats, nullptr, ceiling, highPass);
        const double spent = secondsSince (start);
        // Reports 0 MB when decoding fails; 120 s of stereo at 48000 Hz holds about 46.1 MB of
        // floats.
        const double mb = loop != nullptr ? loop->buffer.getNumChannels() * (double) loop->buffer.getNumSamples() * sizeof (float) / 1.0e6 : 0.0;
        std::printf ("120-second stereo %s: decoded in %.2f s, holds %.1f MB\n", label, spent, mb);
    }

    folder.deleteRecursively();
    return 0;
}
