// kelvo-chain-bench: the finishing chain's cost per block, by which of its units are on.
//
//   kelvo-chain-bench [--rate HZ] [--block N] [--seconds S]
//
// Renders S seconds of stereo noise (default 20) through a prepared chain in blocks of N (default 256) at HZ
// (default 48000) for each setting and prints the time per block, per sample and as a share of real time.

#include "dsp/FinishChain.h"
#include "processor/ParameterHost.h"
#include <chrono>
#include <cstdio>
#include <random>

namespace
{

    // Same scan as the other benches but reading a double; a missing value leaves the fallback,
    // and an unreadable one reads as 0.0.
    double argument (int argc, char** argv, const char* name, double fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (juce::String (argv[i]) == name)
                return juce::String (argv[i + 1]).getDoubleValue();
        return fallback;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = argument (argc, argv, "--rate", 48000.0);
    // Read as a double, truncated and kept at least 1, so the buffers and the division by block
    // below never see zero.
    const int block = juce::jmax (1, (int) argument (argc, argv, "--block", 256.0));
    const double seconds = argument (argc, argv, "--seconds", 20.0);
    // The defaults give 20 x 48000 / 256 = 3750 blocks; a run shorter than one block still times
    // one.
    const int blocks = juce::jmax (1, (int) (seconds * rate / block));

    ParameterHost host;
    struct Setting { const char* name; std::vector<std::pair<const char*, float>> values; };
    // Every setting starts from all units off and switches on what it names.
    const Setting settings[] = {
        { "all units off (delay and DC blocker)", {} },
        { "compressor", { { "compOn", 1 }, { "compMix", 1 } } },
        { "saturation", { { "satOn", 1 }, { "satDrive", 0.6f } } },
        { "filter", { { "filterOn", 1 }, { "filterCutoff", 2000 } } },
        { "chorus", { { "chorusOn", 1 }, { "chorusMix", 0.5f } } },
        { "delay", { { "delayOn", 1 }, { "delayMix", 0.3f } } },
        { "reverb", { { "reverbOn", 1 }, { "reverbMix", 0.3f } } },
        { "lo-fi core (crackles, rumble)", { { "lofiOn", 1 }, { "lofiAmount", 0.6f } } },
        { "lo-fi and tape (all noises)", { { "lofiOn", 1 }, { "lofiAmount", 0.6f }, { "lofiHiss", 0.5f }, { "tapeNoiseOn", 1 },
                                           { "tapeNoise", 0.5f }, { "noiseFollow", 0.5f } } },
        { "all units on", { { "compOn", 1 }, { "compMix", 1 }, { "satOn", 1 }, { "satDrive", 0.6f }, { "filterOn", 1 },
                            { "filterCutoff", 2000 }, { "chorusOn", 1 }, { "chorusMix", 0.5f }, { "delayOn", 1 },
                            { "delayMix", 0.3f }, { "reverbOn", 1 }, { "reverbMix", 0.3f }, { "lofiOn", 1 }, { "lofiAmount", 0.6f },
                            { "lofiHiss", 0.5f }, { "tapeNoiseOn", 1 }, { "tapeNoise", 0.5f }, { "noiseFollow", 0.5f } } },
    };
    // Every setting first turns these eight switches off. Other values a setting sets, such as
    // compMix, are not reset and carry into the later settings.
    const char* const switches[] = { "compOn", "satOn", "filterOn", "chorusOn", "delayOn", "reverbOn", "lofiOn", "tapeNoiseOn" };

    // A fixed seed gives the same noise on every run of the bench.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    // The source is filled once, and each block copies it into buffer, so every block starts from
    // the same noise rather than from the chain's last output.
    juce::AudioBuffer<float> source (2, block), buffer (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            source.setSample (c, i, u (rng));

    std::printf ("finishing chain at %.0f Hz, blocks of %d, %d blocks per setting\n", rate, block, blocks);
    for (const auto& setting : settings)
    {
        for (auto* id : switches)
            host.setPlain (id, 0.0f);
        for (const auto& [id, value] : setting.values)
            host.setPlain (id, value);
        // A fresh chain for each setting, prepared with the rate and block size, so nothing one
        // setting leaves in it reaches the next.
        FinishChain chain;
        chain.prepare (rate, block);

        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            // The copy lies inside the timed loop and so counts in every figure.
            buffer.makeCopyOf (source, true);
            chain.process (buffer, host.parameters, 120.0);
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // The real-time share divides the time by the audio rendered: 3750 blocks of 256 at 48000
        // Hz are 20 s, so 0.2 s taken prints 1 %.
        const double perBlockUs = elapsed / blocks * 1.0e6;
        std::printf ("  %-38s %8.2f us/block %8.2f ns/sample %7.3f %% of real time\n", setting.name, perBlockUs,
                     perBlockUs * 1000.0 / block, 100.0 * elapsed / (blocks * block / rate));
    }
    return 0;
}
