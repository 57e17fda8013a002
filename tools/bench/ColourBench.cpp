// kelvo-colour-bench: the cost per block of the colour stages, warmth and nostalgia.
//
//   kelvo-colour-bench [--rate HZ] [--block N] [--seconds S]
//
// Renders S seconds of stereo noise (default 20) through each stage at a typical setting in blocks of N
// (default 256) at HZ (default 48000) and prints the time per block, per sample and as a share of real time.

#include "dsp/ColourStages.h"
#include "dsp/NostalgiaStage.h"
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace
{
    // Returns the value after the name, or the fallback when the name is absent or given last; an
    // unreadable value reads as 0.0.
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
    const double rate = argument (argc, argv, "--rate", 48000.0);
    const int block = juce::jmax (1, (int) argument (argc, argv, "--block", 256.0));
    const double seconds = argument (argc, argv, "--seconds", 20.0);
    // With the defaults, 20 x 48000 / 256 = 3750 blocks per setting, and never fewer than one.
    const int blocks = juce::jmax (1, (int) (seconds * rate / block));

    // Each stage is built once and prepared again by every setting that uses it, so settings of
    // one stage, such as the three tone ones, each start from a fresh prepare.
    ToneLidStage toneLid;
    UnaCordaStage unaCorda;
    MicPositionStage mic;
    FeltStage felt;
    NostalgiaStage nostalgia;
    // The level carried from block to block by the warmth setting, set back to zero in its
    // prepare.
    float follower = 0.0f;

    // prepare runs once before timing; process runs on every block and is timed.
    struct Setting
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void (juce::AudioBuffer<float>&)> process;
    };
    // The stages take the two channels as separate write pointers and work on them in place.
    auto l = [] (juce::AudioBuffer<float>& b) { return b.getWritePointer (0); };
    auto r = [] (juce::AudioBuffer<float>& b) { return b.getWritePointer (1); };
    const Setting settings[] = {
        { "tone flat, lid open (bypass)", [&] { toneLid.prepare (rate); },
          [&] (auto& b) { toneLid.process (l (b), r (b), b.getNumSamples(), 0.5f, 0); } },
        { "tone 0.8, lid open", [&] { toneLid.prepare (rate); },
          [&] (auto& b) { toneLid.process (l (b), r (b), b.getNumSamples(), 0.8f, 0); } },
        { "tone 0.8, lid closed", [&] { toneLid.prepare (rate); },
          [&] (auto& b) { toneLid.process (l (b), r (b), b.getNumSamples(), 0.8f, 2); } },
        { "una corda 1", [&] { unaCorda.prepare (rate); },
          [&] (auto& b) { unaCorda.process (l (b), r (b), b.getNumSamples(), 1.0f); } },
        { "microphone position 0.25 (near)", [&] { mic.prepare (rate); },
          [&] (auto& b) { mic.process (l (b), r (b), b.getNumSamples(), 0.25f); } },
        { "microphone position 0.75 (far)", [&] { mic.prepare (rate); },
          [&] (auto& b) { mic.process (l (b), r (b), b.getNumSamples(), 0.75f); } },
        { "felt 0.28", [&] { felt.prepare (rate); },
          [&] (auto& b) { felt.process (l (b), r (b), b.getNumSamples(), 0.28f); } },
        { "level follower and warmth 1", [&] { follower = 0.0f; },
          [&] (auto& b) {
              // followLevel returns the level updated from this block and the previous level. Fed
              // back through follower, it carries across blocks, and the warmth process then uses
              // it.
              follower = WarmthStage::followLevel (b, rate, follower);
              WarmthStage::process (b, 1.0f, follower);
          } },
        { "nostalgia 0.2 (no wow, no noise)", [&] { nostalgia.prepare (rate); },
          [&] (auto& b) { nostalgia.process (b, 0.2f); } },
        { "nostalgia 1 (everything)", [&] { nostalgia.prepare (rate); },
          [&] (auto& b) { nostalgia.process (b, 1.0f); } },
    };

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    // The source is filled once and copied into buffer before each block, so each stage meets the
    // same noise and not its own output.
    juce::AudioBuffer<float> source (2, block), buffer (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            source.setSample (c, i, u (rng));

    std::printf ("colour stages at %.0f Hz, stereo blocks of %d, %d blocks per setting\n", rate, block, blocks);
    for (const auto& setting : settings)
    {
        // Runs outside the timed span, so preparing does not count.
        setting.prepare();
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            // The copy is inside the timed loop and counts in each figure.
            buffer.makeCopyOf (source, true);
            setting.process (buffer);
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double perBlockUs = elapsed / blocks * 1.0e6;
        // Per sample is microseconds per block x 1000 / block: 256 us for a block of 256 prints
        // 1000 ns.
        std::printf ("  %-34s %8.2f us/block %8.2f ns/sample %7.3f %% of real time\n", setting.name, perBlockUs,
                     perBlockUs * 1000.0 / block, 100.0 * elapsed / (blocks * block / rate));
    }
    return 0;
}
