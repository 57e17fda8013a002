// The felt layer: the scan of a "felt" folder (names, registers, layers, fades, level), the choice of recordings
// by velocity, the pitch and brightness given to each note, and the voices' rendering and release. Small banks
// are built in memory or written as files by the test; every check is made on rendered audio (levels in dB at
// probe frequencies, pitch in cents, times in samples) or on the bank the scan returns.
#include "engine/FeltLayer.h"
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <set>

// The binary compiles its test files as one: this file's own names stay its own.
namespace felt_layer_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double fs = 48000.0;
    constexpr double pi = 3.14159265358979323846;

    juce::AudioBuffer<float> sines (std::initializer_list<double> frequencies, int frames, float amplitude = 0.3f,
                                    double rate = fs, int channels = 1)
    {
        juce::AudioBuffer<float> audio (channels, frames);
        audio.clear();
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                for (const double hz : frequencies)
                    audio.addSample (c, i, amplitude * (float) std::sin (2.0 * pi * hz * i / rate));
        return audio;
    }

    FeltSample makeSample (juce::AudioBuffer<float> audio, int root = 60, double rate = fs)
    {
        FeltSample sample;
        sample.audio = std::move (audio);
        sample.sampleRate = rate;
        sample.rootNote = root;
        return sample;
    }

    /** A bank with the given samples in the mid register's layers (layer -> samples). */
    std::unique_ptr<FeltBank> midBank (std::map<int, std::vector<FeltSample>> layers)
    {
        auto bank = std::make_unique<FeltBank>();
        for (auto& [layer, samples] : layers)
            for (auto& sample : samples)
                bank->lists[(size_t) FeltBank::listIndex (1, layer)].push_back (std::move (sample));
        bank->loaded = true;
        return bank;
    }

    /** What the felt layer's 32-bit generator gives for the next note from a state. */
    struct Draw
    {
        float u = 0.0f, w = 0.0f;
        float detune() const { return (w - 0.5f) * 0.3f; }
        float bright() const { return u * 0.8f; }
    };

    Draw drawFrom (juce::uint32 state)
    {
        const juce::uint32 x = state * 1664525u + 1013904223u;
        return { (float) ((x >> 8) & 1023u) / 1023.0f, (float) ((x >> 18) & 1023u) / 1023.0f };
    }

    /** A player that has adopted a bank. */
    struct Rig
    {
        explicit Rig (std::unique_ptr<FeltBank> bank, double rate = fs)
        {
            player.prepare (rate);
            player.bank.publish (bank.release());
            juce::AudioBuffer<float> none (2, 0);
            player.renderBlock (none);
        }

        /** Renders frames in blocks of blockSize into a fresh buffer. */
        juce::AudioBuffer<float> render (int frames, int channels = 2, int blockSize = 256)
        {
            juce::AudioBuffer<float> out (channels, frames);
            out.clear();
            juce::AudioBuffer<float> buffer (channels, blockSize);
            for (int done = 0; done < frames; done += blockSize)
            {
                const int n = std::min (blockSize, frames - done);
                buffer.setSize (channels, n, false, false, true);
                buffer.clear();
                player.renderBlock (buffer);
                player.eventOffset = 0;
                for (int c = 0; c < channels; ++c)
                    out.copyFrom (c, done, buffer, c, 0, n);
            }
            return out;
        }

        int activeVoices() const
        {
            int n = 0;
            for (const auto& v : player.voices)
                n += v.active ? 1 : 0;
            return n;
        }

        FeltLayerPlayer player;
    };

    bool allFinite (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (c, i)))
                    return false;
        return true;
    }

    juce::File freshFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    std::unique_ptr<FeltBank> scan (const juce::File& folder, const juce::Thread* thread = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<FeltBank> (scanFeltFolder (folder, formats, thread));
    }

    int totalSamples (const FeltBank& bank)
    {
        int n = 0;
        for (const auto& list : bank.lists)
            n += (int) list.size();
        return n;
    }

    float peakOf (const FeltSample& sample)
    {
        float peak = 0.0f;
        for (int c = 0; c < sample.audio.getNumChannels(); ++c)
            peak = std::max (peak, sample.audio.getMagnitude (c, 0, sample.audio.getNumSamples()));
        return peak;
    }
}

//==============================================================================
// Velocity layers

TEST (FeltLayer, VelocityPicksOneLayerOrBlendsTwoNeighbours)
{
    // One tone per layer, so that the rendered spectrum tells which layers play.
    const double layerHz[5] = { 300.0, 700.0, 1100.0, 1600.0, 2300.0 };

    struct Case { float velocity; std::set<int> layers; };
    const Case cases[] = {
        { 0.0f, { 0 } }, { 0.05f, { 0 } }, { 0.1f, { 0 } },   // at or below 0.1: layer 0 alone
        { 0.2f, { 0, 1 } }, { 0.6f, { 2, 3 } },               // between layer positions: the two neighbours
        { 0.5f, { 2 } },
        { 0.7f, { 3 } }, { 0.85f, { 3 } }, { 1.0f, { 3 } },   // 0.7 and above: layer 3 alone (4 only as a fallback)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "velocity " << c.velocity);
        std::map<int, std::vector<FeltSample>> layers;
        for (int l = 0; l < 5; ++l)
            layers[l].push_back (makeSample (sines ({ layerHz[l] }, 24000)));
        Rig rig (midBank (std::move (layers)));

        const float detune = drawFrom (rig.player.randomState).detune();
        rig.player.trigger (60, c.velocity, 1.0f);
        const auto out = rig.render (12000);

        double loudest = -200.0;
        double levels[5];
        for (int l = 0; l < 5; ++l)
        {
            levels[l] = levelAtDb (out, 0, 2400, 8192, fs, layerHz[l] * std::pow (2.0, detune / 12.0));
            loudest = std::max (loudest, levels[l]);
        }
        EXPECT_GT (loudest, -60.0);
        for (int l = 0; l < 5; ++l)
        {
            if (c.layers.count (l) > 0)
                EXPECT_GT (levels[l], loudest - 12.0) << "layer " << l << " should play";
            else
                EXPECT_LT (levels[l], loudest - 40.0) << "layer " << l << " should be silent";
        }
    }
}

TEST (FeltLayer, VelocityBetweenTwoLayersBlendsThemAtEqualPower)
{
    // Between layer positions 0 and 1 (velocities 0.1 to 0.3) layers 0 and 1 play with weights cos and sin of
    // f x pi/2, f = (velocity - 0.1) / 0.2: at 0.2 both at cos(pi/4), -3.01 dB of what each gives alone. A bank with
    // only one of the two plays that one at full weight (the other falls back to it), with the same generator
    // state and so the same detune, brightness and level.
    const double hz0 = 400.0, hz1 = 1000.0;
    const auto bankWith = [&] (bool layer0, bool layer1)
    {
        std::map<int, std::vector<FeltSample>> layers;
        if (layer0) layers[0].push_back (makeSample (sines ({ hz0 }, 24000)));
        if (layer1) layers[1].push_back (makeSample (sines ({ hz1 }, 24000)));
        return midBank (std::move (layers));
    };

    for (const float velocity : { 0.2f, 0.25f, 0.14f })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << velocity);
        const auto levels = [&] (bool layer0, bool layer1)
        {
            Rig rig (bankWith (layer0, layer1));
            const float detune = drawFrom (rig.player.randomState).detune();
            const double shift = std::pow (2.0, detune / 12.0);
            rig.player.trigger (60, velocity, 1.0f);
            const auto out = rig.render (12000);
            return std::pair { levelAtDb (out, 0, 2400, 8192, fs, hz0 * shift), levelAtDb (out, 0, 2400, 8192, fs, hz1 * shift) };
        };

        const auto both = levels (true, true);
        const auto only0 = levels (true, false);
        const auto only1 = levels (false, true);
        const double f = (velocity - 0.1) / 0.2;

        EXPECT_NEAR (both.first - only0.first, 20.0 * std::log10 (std::cos (f * pi / 2.0)), 0.05);
        EXPECT_NEAR (both.second - only1.second, 20.0 * std::log10 (std::sin (f * pi / 2.0)), 0.05);
        // Power adds up to that of one layer alone.
        EXPECT_NEAR (std::pow (10.0, (both.first - only0.first) / 10.0) + std::pow (10.0, (both.second - only1.second) / 10.0), 1.0, 0.01);
    }
}

//==============================================================================
// Pitch and brightness

TEST (FeltLayer, NotesFollowThePlayedPitchByAFewSemitonesAtMostPlusTheDetune)
{
    // Mid recordings are rooted at MIDI 60; a note moves the pitch 0.15 semitone per semitone, at most 3.
    struct Case { int note; double shift; double sampleRate; };
    const Case cases[] = {
        { 60, 0.0, fs }, { 62, 0.3, fs }, { 70, 1.5, fs }, { 100, 3.0, fs }, { 127, 3.0, fs },
        { 50, -1.5, fs }, { 40, -3.0, fs }, { 0, -3.0, fs },
        { 60, 0.0, 96000.0 }, { 100, 3.0, 96000.0 }, // a recording at another rate plays at its own pitch
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " recorded at " << c.sampleRate);
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ 440.0 }, (int) c.sampleRate, 0.3f, c.sampleRate), 60, c.sampleRate));
        Rig rig (midBank (std::move (layers)));

        const float detune = drawFrom (rig.player.randomState).detune();
        rig.player.trigger (c.note, 0.5f, 1.0f);
        const auto out = rig.render (24000);

        const double expected = 440.0 * std::pow (2.0, (c.shift + detune) / 12.0);
        const double measured = estimateFrequency (out, 0, 2400, 16000, fs, expected);
        ASSERT_GT (measured, 0.0);
        EXPECT_NEAR (centsBetween (measured, expected), 0.0, 0.5);
    }
}

TEST (FeltLayer, DownwardShiftsAreBrightenedByTheTilt)
{
    // A recording with a low (60 Hz) and a higher (2 kHz) tone: the tilt is a shelf above 450 Hz of t dB, with
    // t = 1.6 dB per semitone of downward shift + brightness + velocity tilt, limited to -6..9 dB. The ratio of
    // the two tones after rendering is compared with that shelf's exact response.
    const double lowHz = 60.0, highHz = 2000.0;

    const auto shelfDb = [] (double tDb, double hz)
    {
        if (std::abs (tDb) <= 0.05)
            return 0.0;
        const double a = std::pow (10.0, tDb / 20.0) - 1.0;
        const double c = 1.0 - std::exp (-2.0 * pi * 450.0 / fs);
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / fs);
        const auto lowPass = c / (1.0 - (1.0 - c) * z1);
        return 20.0 * std::log10 (std::abs (1.0 + a * (1.0 - lowPass)));
    };

    struct Case { int note; float velocity; };
    const Case cases[] = { { 60, 0.5f }, { 57, 0.5f }, { 50, 0.5f }, { 40, 0.5f }, { 10, 0.5f },
                           { 72, 0.5f }, { 40, 1.0f }, { 60, 0.0f }, { 30, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " velocity " << c.velocity);
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ lowHz, highHz }, 48000, 0.2f)));
        Rig rig (midBank (std::move (layers)));

        const auto draw = drawFrom (rig.player.randomState);
        const double shift = draw.detune() + juce::jlimit (-3.0, 3.0, (c.note - 60) * 0.15);
        const double tilt = juce::jlimit (-6.0, 9.0, std::max (-shift, 0.0) * 1.6 + draw.bright() + 8.0 * c.velocity - 4.0);

        rig.player.trigger (c.note, c.velocity, 1.0f);
        const auto out = rig.render (36000);

        const double ratio = std::pow (2.0, shift / 12.0);
        const double measured = levelAtDb (out, 0, 4800, 16384, fs, highHz * ratio) - levelAtDb (out, 0, 4800, 16384, fs, lowHz * ratio);
        EXPECT_NEAR (measured, shelfDb (tilt, highHz * ratio) - shelfDb (tilt, lowHz * ratio), 0.15) << "tilt " << tilt << " dB";
    }
}

//==============================================================================
// Voices

TEST (FeltLayer, EachListPlaysItsRecordingsInTurnStartingWithTheSecond)
{
    const double hz[3] = { 300.0, 500.0, 800.0 };
    std::map<int, std::vector<FeltSample>> layers;
    for (const double h : hz)
        layers[2].push_back (makeSample (sines ({ h }, 4800)));
    Rig rig (midBank (std::move (layers)));

    for (const int expected : { 1, 2, 0, 1 })
    {
        const float detune = drawFrom (rig.player.randomState).detune();
        rig.player.trigger (60, 0.5f, 1.0f);
        const auto out = rig.render (6000); // longer than the recording: the next note starts alone

        int loudest = -1;
        double best = -200.0;
        for (int i = 0; i < 3; ++i)
            if (const double l = levelAtDb (out, 0, 480, 2048, fs, hz[i] * std::pow (2.0, detune / 12.0)); l > best)
            {
                best = l;
                loudest = i;
            }
        EXPECT_EQ (loudest, expected);
        EXPECT_EQ (rig.activeVoices(), 0);
    }
}

TEST (FeltLayer, AReleasedVoiceDecaysWithItsTimeConstantAndAHeldOnePlaysToItsEnd)
{
    // Time constant 0.25 s + 0.2 s x velocity: over 0.3 s the level falls by 0.3 x 8.686 / tau dB.
    for (const float velocity : { 0.2f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << velocity);
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ 200.0 }, 96000)));
        Rig rig (midBank (std::move (layers)));

        rig.player.trigger (60, velocity, 1.0f);
        const auto held = rig.render (9600);
        rig.player.releaseNote (60);
        const auto released = rig.render (38400);

        const double tau = 0.25 + 0.2 * velocity;
        const double drop = rmsDb (released, 0, 4800, 960) - rmsDb (released, 0, 19200, 960);
        EXPECT_NEAR (drop, 0.3 * 20.0 * std::log10 (std::exp (1.0)) / tau, 0.1);
        // Held, the level did not move.
        EXPECT_NEAR (rmsDb (held, 0, 480, 4800), rmsDb (held, 0, 4800, 4800), 0.05);
    }

    // Held to the end: full level until the recording's fade-out, then the voice ends.
    {
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ 200.0 }, 48000)));
        Rig rig (midBank (std::move (layers)));
        const float detune = drawFrom (rig.player.randomState).detune();
        rig.player.trigger (60, 1.0f, 1.0f);
        const auto out = rig.render (60000);

        const double step = std::pow (2.0, detune / 12.0);
        const int end = (int) std::ceil (47999.0 / step);
        EXPECT_NEAR (rmsDb (out, 0, 2400, 4800), rmsDb (out, 0, end - 6000, 4800), 0.05);
        EXPECT_GT (rmsDb (out, 0, end - 960, 900), -60.0);
        EXPECT_EQ (peakDb (out, end + 2, 60000 - end - 2), -200.0);
        EXPECT_EQ (rig.activeVoices(), 0);
    }

    // Released at a small felt gain, the voice ends once its gain falls below 0.00001, well before its end.
    {
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ 200.0 }, 96000)));
        Rig rig (midBank (std::move (layers)));
        rig.player.trigger (60, 1.0f, 0.0002f);
        rig.render (2400);
        rig.player.releaseNote (60);
        const auto out = rig.render (48000);
        EXPECT_EQ (rig.activeVoices(), 0);
        EXPECT_EQ (peakDb (out, 40000, 8000), -200.0);
    }
}

TEST (FeltLayer, AReleaseReachesOnlyTheVoicesPlayingWhenItIsMade)
{
    // A note-off and a new note-on of the same key in one block release the old felt voice only; a release asked
    // for by another thread (the library installation) is honoured before the next voice starts, so it too
    // reaches only the old one. A request for another key leaves this one alone.
    enum class How { onAudioThread, requested, requestedForAnotherKey };
    for (const auto how : { How::onAudioThread, How::requested, How::requestedForAnotherKey })
    {
        SCOPED_TRACE ((int) how);
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (sines ({ 200.0 }, 48000)));
        Rig rig (midBank (std::move (layers)));

        rig.player.trigger (60, 0.8f, 1.0f);
        rig.render (512);

        if (how == How::onAudioThread)
            rig.player.releaseNote (60);
        else
            rig.player.requestRelease (how == How::requested ? 60 : 62);
        if (how != How::onAudioThread)
        {
            EXPECT_EQ (rig.player.voices[0].releaseFactor, 1.0f) << "a request must not touch the voices";
        }

        rig.player.eventOffset = 100;
        rig.player.trigger (60, 0.8f, 1.0f);
        rig.render (256);

        ASSERT_TRUE (rig.player.voices[0].active && rig.player.voices[1].active);
        EXPECT_EQ (rig.player.voices[0].note, 60);
        EXPECT_EQ (rig.player.voices[1].note, 60);
        if (how == How::requestedForAnotherKey)
        {
            EXPECT_EQ (rig.player.voices[0].releaseFactor, 1.0f);
        }
        else
        {
            EXPECT_LT (rig.player.voices[0].releaseFactor, 1.0f);
        }
        EXPECT_EQ (rig.player.voices[1].releaseFactor, 1.0f);
    }
}

TEST (FeltLayer, VoicesStartAtTheEventAndATwelfthOverlapReplacesTheOneFurthestThrough)
{
    std::map<int, std::vector<FeltSample>> layers;
    layers[2].push_back (makeSample (sines ({ 200.0 }, 48000)));
    Rig rig (midBank (std::move (layers)));

    // A voice started at an event 100 samples into the block is silent before it and fades in from there.
    rig.player.eventOffset = 100;
    rig.player.trigger (60, 0.8f, 1.0f);
    const auto first = rig.render (256);
    EXPECT_EQ (peakDb (first, 0, 101), -200.0); // the first frame of the fade-in is 0
    EXPECT_GT (peakDb (first, 101, 155), -120.0);

    for (int note = 61; note < 72; ++note)
    {
        rig.player.trigger (note, 0.8f, 1.0f);
        rig.render (256);
    }
    ASSERT_EQ (rig.activeVoices(), 12);

    rig.player.trigger (80, 0.8f, 1.0f);
    EXPECT_EQ (rig.player.voices[0].note, 80); // the oldest, furthest through its recording
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ (rig.player.voices[(size_t) i].note, 60 + i);
}

TEST (FeltLayer, ANewBankStopsTheVoicesOfTheOldOne)
{
    std::map<int, std::vector<FeltSample>> a, b;
    a[2].push_back (makeSample (sines ({ 300.0 }, 48000)));
    b[2].push_back (makeSample (sines ({ 900.0 }, 48000)));
    Rig rig (midBank (std::move (a)));

    rig.player.trigger (60, 0.8f, 1.0f);
    rig.render (1024);
    rig.player.bank.publish (midBank (std::move (b)).release());
    const auto after = rig.render (1024);
    EXPECT_EQ (peakDb (after, 0, 1024), -200.0);
    EXPECT_EQ (rig.activeVoices(), 0);

    const float detune = drawFrom (rig.player.randomState).detune();
    rig.player.trigger (60, 0.8f, 1.0f);
    const auto fresh = rig.render (8192);
    EXPECT_GT (levelAtDb (fresh, 0, 2048, 4096, fs, 900.0 * std::pow (2.0, detune / 12.0)), -60.0);
}

TEST (FeltLayer, SilenceAndExtremesStayFinite)
{
    std::map<int, std::vector<FeltSample>> layers;
    layers[0].push_back (makeSample (juce::AudioBuffer<float> (1, 4800)));          // silence
    layers[0].back().audio.clear();
    juce::AudioBuffer<float> square (2, 4800);
    for (int i = 0; i < 4800; ++i)
        square.setSample (0, i, (i & 1) != 0 ? 1.0f : -1.0f), square.setSample (1, i, (i & 2) != 0 ? 1.0f : -1.0f);
    layers[1].push_back (makeSample (square, 60, 384000.0));                        // full scale at Nyquist
    layers[3].push_back (makeSample (sines ({ 100.0 }, 2, 1.0f), 84, 8000.0));    // two frames
    layers[4].push_back (makeSample (sines ({ 100.0 }, 4800, 1.0f), 36));

    for (const double rate : { 0.0, -1.0, 8000.0, 44100.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        std::map<int, std::vector<FeltSample>> copy;
        for (auto& [l, samples] : layers)
            for (auto& s : samples)
                copy[l].push_back (makeSample (s.audio, s.rootNote, s.sampleRate));
        Rig rig (midBank (std::move (copy)), rate);

        for (const float velocity : { -5.0f, 0.0f, 0.15f, 0.5f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN() })
            for (const int note : { 0, 127, -1 })
            {
                rig.player.eventOffset = note == 127 ? 100000 : 0;
                rig.player.trigger (note, velocity, 1.0f);
            }
        rig.player.trigger (60, 0.5f, 0.0f);
        rig.player.trigger (60, 0.5f, std::numeric_limits<float>::quiet_NaN());

        EXPECT_TRUE (allFinite (rig.render (4096, 2)));
        EXPECT_TRUE (allFinite (rig.render (512, 1)));
        rig.player.releaseNote (0);
        rig.player.releaseNote (-1);
        rig.player.requestRelease (200);
        rig.player.requestRelease (-3);
        EXPECT_TRUE (allFinite (rig.render (96000, 2)));
    }

    // No bank at all: a trigger does nothing.
    FeltLayerPlayer empty;
    empty.prepare (fs);
    empty.trigger (60, 0.5f, 1.0f);
    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    empty.renderBlock (out);
    EXPECT_EQ (peakDb (out, 0, 256), -200.0);
}

//==============================================================================
// Scanning a felt folder

TEST (FeltLayerScan, FileNamesGiveRegisterAndVelocityLayer)
{
    const auto folder = freshFolder ("felt names");

    // Each file has its own length, so that the bank tells where it went.
    struct Case { const char* name; int registerIndex; int layer; };
    const Case cases[] = {
        { "felt_v64.wav", 1, 2 }, { "Felt_V90.wav", 1, 3 }, { "felt_v110.flac", 1, 4 }, { "felt.wav", 1, 2 },
        { "felt_v30.wav", 1, 0 }, { "felt_v31.wav", 1, 1 }, { "felt_v55.wav", 1, 1 }, { "felt_v84.wav", 1, 2 },
        { "felt_v85.wav", 1, 3 }, { "felt_v104.wav", 1, 3 }, { "felt_v105.wav", 1, 4 },
        { "felt_v1050.wav", 1, 4 },   // only three characters after the v count
        { "felt_vx12.wav", 1, 0 },    // no digit right after the v
        { "low_v20.wav", 0, 0 }, { "HIGH_v55.wav", 2, 1 }, { "felt_high.wav", 2, 2 }, { "lowhigh_v64.wav", 0, 2 },
    };

    std::map<int, std::pair<int, int>> byLength;
    int length = 24000;
    for (const auto& c : cases)
    {
        const bool flac = juce::String (c.name).endsWith (".flac");
        writeSampleFile (folder.getChildFile (c.name), SampleSpec::noise (0.3f, length)
                                                           .withFormat (flac ? SampleSpec::Format::flac24 : SampleSpec::Format::wav16));
        byLength[length] = { c.registerIndex, c.layer };
        length += 10;
    }

    const int rootNotes[3] = { 36, 60, 84 };
    const auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    EXPECT_TRUE (bank->loaded);
    EXPECT_EQ (totalSamples (*bank), (int) std::size (cases));
    for (int r = 0; r < 3; ++r)
        for (int l = 0; l < 5; ++l)
            for (const auto& sample : bank->lists[(size_t) FeltBank::listIndex (r, l)])
            {
                const auto where = byLength.at (sample.audio.getNumSamples());
                EXPECT_EQ (std::pair (r, l), where) << "file of " << sample.audio.getNumSamples() << " frames";
                EXPECT_EQ (sample.rootNote, rootNotes[r]);
                EXPECT_EQ (sample.sampleRate, 48000.0);
            }
}

TEST (FeltLayerScan, TheLoudestMidRecordingPeaksAt012AndABankWithoutMidKeepsItsLevel)
{
    const auto withMid = freshFolder ("felt with mid");
    writeSampleFile (withMid.getChildFile ("felt_v40.wav"), SampleSpec::sine (440.0, 0.5f, 30000).withFormat (SampleSpec::Format::wavFloat32));
    writeSampleFile (withMid.getChildFile ("felt_v100.wav"), SampleSpec::sine (440.0, 0.25f, 30000).withFormat (SampleSpec::Format::wavFloat32));
    writeSampleFile (withMid.getChildFile ("low_v64.wav"), SampleSpec::sine (440.0, 0.4f, 30000).withFormat (SampleSpec::Format::wavFloat32));

    auto bank = scan (withMid);
    ASSERT_NE (bank, nullptr);
    const auto peakIn = [&] (int r, int l) { return peakOf (bank->lists[(size_t) FeltBank::listIndex (r, l)].at (0)); };
    EXPECT_NEAR (peakIn (1, 1), 0.12f, 1.0e-4f);
    EXPECT_NEAR (peakIn (1, 3), 0.06f, 1.0e-4f);
    EXPECT_NEAR (peakIn (0, 2), 0.096f, 1.0e-4f);

    const auto withoutMid = freshFolder ("felt without mid");
    writeSampleFile (withoutMid.getChildFile ("low_v64.wav"), SampleSpec::sine (440.0, 0.4f, 30000).withFormat (SampleSpec::Format::wavFloat32));
    writeSampleFile (withoutMid.getChildFile ("high_v64.wav"), SampleSpec::sine (440.0, 0.3f, 30000).withFormat (SampleSpec::Format::wavFloat32));
    bank = scan (withoutMid);
    ASSERT_NE (bank, nullptr);
    EXPECT_NEAR (peakIn (0, 2), 0.4f, 1.0e-4f);
    EXPECT_NEAR (peakIn (2, 2), 0.3f, 1.0e-4f);
}

TEST (FeltLayerScan, RecordingsAreCutToTwoSecondsAndFadedAtBothEnds)
{
    const auto folder = freshFolder ("felt fades");
    const auto spec = SampleSpec::noise (0.5f, 3 * 48000).withFormat (SampleSpec::Format::wavFloat32).withChannels (2);
    writeSampleFile (folder.getChildFile ("low.wav"), spec);
    const auto original = renderSampleSpec (spec);

    const auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    const auto& audio = bank->lists[(size_t) FeltBank::listIndex (0, 2)].at (0).audio;
    ASSERT_EQ (audio.getNumSamples(), 96000);
    ASSERT_EQ (audio.getNumChannels(), 2);

    const int fadeIn = 144, fadeOut = 960; // 3 ms and 20 ms at 48 kHz
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (audio.getSample (c, 0), 0.0f);
        for (int i = 0; i < 96000; ++i)
        {
            float gain = 1.0f;
            if (i < fadeIn)
                gain = (float) i / fadeIn;
            else if (i >= 96000 - fadeOut)
                gain = 1.0f - (float) (i - (96000 - fadeOut)) / fadeOut;
            ASSERT_NEAR (audio.getSample (c, i), original.getSample (c, i) * gain, 1.0e-5f) << "channel " << c << " frame " << i;
        }
    }
}

TEST (FeltLayerScan, ThePreferredSubfolderIsCloseThenOmniThenTheFolderItself)
{
    struct Case { bool close, omni; int expectedLength; };
    for (const auto& c : { Case { true, true, 24000 }, Case { false, true, 25000 }, Case { false, false, 26000 } })
    {
        const auto folder = freshFolder ("felt layout");
        if (c.close)
            writeSampleFile (folder.getChildFile ("close/felt.wav"), SampleSpec::noise (0.3f, 24000).withFormat (SampleSpec::Format::wav16));
        if (c.omni)
            writeSampleFile (folder.getChildFile ("omni/felt.wav"), SampleSpec::noise (0.3f, 25000).withFormat (SampleSpec::Format::wav16));
        writeSampleFile (folder.getChildFile ("felt.wav"), SampleSpec::noise (0.3f, 26000).withFormat (SampleSpec::Format::wav16));

        const auto bank = scan (folder);
        ASSERT_NE (bank, nullptr);
        ASSERT_EQ (totalSamples (*bank), 1);
        EXPECT_EQ (bank->lists[(size_t) FeltBank::listIndex (1, 2)].at (0).audio.getNumSamples(), c.expectedLength);
    }
}

TEST (FeltLayerScan, FilesThatCannotBePlayedAreSkipped)
{
    const auto root = freshFolder ("felt bad files");
    LibraryFixture fx (root);
    const auto wav = [] (int frames) { return SampleSpec::noise (0.3f, frames).withFormat (SampleSpec::Format::wav16); };

    fx.addFolder ("felt");
    root.getChildFile ("felt/felt_empty_v20.wav").create();
    root.getChildFile ("felt/felt_text_v20.wav").replaceWithText ("not a sound at all\n");
    fx.addJunk ("felt/felt_junk_v20.flac");
    // Cut inside the header: no reader. Cut in the audio: the decoder gives silence for what is missing.
    {
        const auto whole = fx.addFile ("felt/felt_header_v20.wav", wav (30000));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        ASSERT_TRUE (whole.replaceWithData (bytes.getData(), 30));
    }
    fx.addTruncatedFlac ("felt/felt_cut_v20.flac", SampleSpec::noise (0.3f, 48000), 0.3);
    fx.addFile ("felt/felt_short_v20.wav", wav (21599));            // below 0.45 s
    fx.addFile ("felt/._felt_v20.wav", wav (30000));                 // another system's companion file
    fx.addFile ("felt/sub/felt_v20.wav", wav (30000));               // sub-folders are not read
    fx.addFile ("felt/felt_nan_v20.wav", SampleSpec::noise (0.3f, 30000).withFormat (SampleSpec::Format::wavFloat32)
                                            .withValueAt (5000, std::numeric_limits<float>::quiet_NaN())
                                            .withValueAt (6000, std::numeric_limits<float>::infinity()));
    fx.addFile ("felt/felt_edge_v20.wav", wav (21600));              // exactly 0.45 s

    const auto bank = scan (root.getChildFile ("felt"));
    ASSERT_NE (bank, nullptr);
    const auto& list = bank->lists[(size_t) FeltBank::listIndex (1, 0)];
    std::set<int> lengths;
    for (const auto& sample : list)
    {
        lengths.insert (sample.audio.getNumSamples());
        for (int i = 0; i < sample.audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (sample.audio.getSample (0, i)));
    }
    EXPECT_EQ (lengths, (std::set<int> { 30000, 21600, 48000 })) << "the NaN file (cleaned), the 0.45 s file and the cut FLAC load";
    EXPECT_EQ (totalSamples (*bank), 3);

    // Only unusable files, no folder, or a loader told to stop: no bank.
    for (const auto* name : { "felt/felt_short_v20.wav", "felt/felt_nan_v20.wav", "felt/felt_edge_v20.wav", "felt/felt_cut_v20.flac" })
        root.getChildFile (name).deleteFile();
    EXPECT_EQ (scan (root.getChildFile ("felt")), nullptr);
    EXPECT_EQ (scan (root.getChildFile ("no such folder")), nullptr);

    fx.addFile ("felt/felt_v64.wav", wav (30000));
    ASSERT_NE (scan (root.getChildFile ("felt")), nullptr);
    struct Stopped : juce::Thread { Stopped() : juce::Thread ("stopped") {} void run() override {} } stopped;
    stopped.signalThreadShouldExit();
    EXPECT_EQ (scan (root.getChildFile ("felt"), &stopped), nullptr);
}

//==============================================================================
// Real recordings

TEST (FeltLayerScan, RealRecordingsLoadNormalisedAndPlayShiftedByThreeSemitonesAtMost)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // The library has no felt recordings: a piano note and a release noise stand in for them.
    const auto folder = freshFolder ("real felt");
    ASSERT_TRUE (library.getChildFile ("normal/close/C4_v68_rr1.flac").copyFileTo (folder.getChildFile ("felt_v68.flac")));
    ASSERT_TRUE (library.getChildFile ("release/close/A1_v64_rr1.flac").copyFileTo (folder.getChildFile ("felt_low_v64.flac")));

    auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    ASSERT_EQ (bank->lists[(size_t) FeltBank::listIndex (1, 2)].size(), 1u);
    ASSERT_EQ (bank->lists[(size_t) FeltBank::listIndex (0, 2)].size(), 1u);
    const auto& piano = bank->lists[(size_t) FeltBank::listIndex (1, 2)][0];
    EXPECT_EQ (piano.audio.getNumSamples(), 96000);   // 2 s of a 15 s recording
    EXPECT_NEAR (peakOf (piano), 0.12f, 1.0e-6f);
    juce::int64 releaseLength = 0;
    readSampleFile (folder.getChildFile ("felt_low_v64.flac"), nullptr, &releaseLength);
    EXPECT_EQ (bank->lists[(size_t) FeltBank::listIndex (0, 2)][0].audio.getNumSamples(), (int) releaseLength);

    // C4 (261.6 Hz) on the mid root: note 60 plays it at the detune, note 100 three semitones above that.
    const double recorded = estimateFrequency (piano.audio, 0, 9600, 24000, fs, 261.6);
    ASSERT_GT (recorded, 0.0);

    const auto pitchFor = [&] (int note, double nominalShift)
    {
        std::map<int, std::vector<FeltSample>> layers;
        layers[2].push_back (makeSample (piano.audio, 60, piano.sampleRate));
        Rig rig (midBank (std::move (layers)));
        const float detune = drawFrom (rig.player.randomState).detune();
        rig.player.trigger (note, 0.6f, 1.0f);
        const auto out = rig.render (48000);
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (peakDb (out, 0, 48000), -60.0);
        const double hz = estimateFrequency (out, 0, 9600, 24000, fs, recorded * std::pow (2.0, nominalShift / 12.0));
        EXPECT_GT (hz, 0.0);
        return std::pair { centsBetween (hz, recorded), detune };
    };

    const auto [at60, detune60] = pitchFor (60, 0.0);
    const auto [at100, detune100] = pitchFor (100, 3.0);
    EXPECT_NEAR (at60, 100.0 * detune60, 1.0);
    EXPECT_NEAR (at100, 300.0 + 100.0 * detune100, 1.0);
}

//==============================================================================
// In the engine

namespace
{
    juce::File libraryWithFelt (const juce::String& name, bool felt)
    {
        LibraryFixture fx (freshFolder (name));
        fx.addSample ("normal", "close", "C4_v100_rr1.flac", SampleSpec::sine (261.6, 0.4f, 96000));
        fx.addSample ("normal", "close", "E4_v100_rr1.flac", SampleSpec::sine (329.6, 0.4f, 96000));
        if (felt)
            fx.addFile ("mechanical/felt/felt_v100.wav", SampleSpec::sine (1000.0, 0.3f, 48000).withFormat (SampleSpec::Format::wav16));
        return fx.root();
    }

    void load (KelvoProcessor& processor, const juce::File& root)
    {
        ASSERT_TRUE (processor.samplerEngine.startLoading (root));
        ASSERT_TRUE (waitFor ([&] { return ! processor.samplerEngine.loading.load(); }, 60000));
    }

    void setParameter (KelvoProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void play (KelvoProcessor& processor, std::initializer_list<std::pair<juce::MidiMessage, int>> events, int blocks = 1)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (const auto& [message, at] : events)
            midi.addEvent (message, at);
        for (int b = 0; b < blocks; ++b)
        {
            processor.processBlock (buffer, midi);
            midi.clear();
        }
    }
}

TEST (FeltLayerEngine, NotesTriggerTheFeltAtTheSquareOfItsVolumeOnlyWhenItIsOn)
{
    const auto root = libraryWithFelt ("engine felt", true);

    // Each processor's felt generator starts from the same state, so their first notes differ only in gain.
    const auto firstFeltGain = [&] (float on, float volume)
    {
        KelvoProcessor processor;
        load (processor, root);
        setParameter (processor, "feltOn", on);
        setParameter (processor, "feltVolume", volume);
        processor.prepareToPlay (fs, 256);
        play (processor, {}, 1);
        play (processor, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10 } }, 1);
        const auto& voice = processor.samplerEngine.feltLayer.voices[0];
        return voice.active ? voice.gain : 0.0f;
    };

    const float full = firstFeltGain (1.0f, 1.0f);
    EXPECT_GT (full, 0.0f);
    EXPECT_NEAR (firstFeltGain (1.0f, 0.5f) / full, 0.25f, 1.0e-5f);
    EXPECT_EQ (firstFeltGain (0.0f, 1.0f), 0.0f);
    EXPECT_EQ (firstFeltGain (1.0f, 0.0f), 0.0f);
}

TEST (FeltLayerEngine, AnInstallationReleasesTheFeltOfTheNotesItStopsOnTheAudioThread)
{
    // The installation stops every voice on the loader thread. The felt notes of those voices fade as released
    // notes do, but the release is made by the audio thread at its next block: the loader never writes the felt
    // player's voices. A note-on of the same key in that block keeps its new felt voice.
    const auto withFelt = libraryWithFelt ("install with felt", true);
    const auto withoutFelt = libraryWithFelt ("install without felt", false);

    for (const bool restrike : { false, true })
    {
        SCOPED_TRACE (restrike ? "key struck again after the installation" : "no new note");
        KelvoProcessor processor;
        load (processor, withFelt);
        setParameter (processor, "feltOn", 1.0f);
        setParameter (processor, "feltVolume", 1.0f);
        processor.prepareToPlay (fs, 256);
        auto& felt = processor.samplerEngine.feltLayer;

        play (processor, {}, 1);
        play (processor, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }, 8);
        ASSERT_TRUE (felt.voices[0].active);
        ASSERT_EQ (felt.voices[0].note, 60);
        ASSERT_EQ (felt.voices[0].releaseFactor, 1.0f);

        // The felt bank stays: the new library has none.
        load (processor, withoutFelt);
        EXPECT_EQ (felt.voices[0].releaseFactor, 1.0f) << "the loader thread changed a felt voice";

        if (restrike)
            play (processor, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 30 } }, 1);
        else
            play (processor, {}, 1);

        EXPECT_TRUE (felt.voices[0].active);
        EXPECT_LT (felt.voices[0].releaseFactor, 1.0f);
        EXPECT_NEAR (felt.voices[0].releaseFactor, std::exp (-1.0 / ((0.2 * felt.voices[0].velocity + 0.25) * fs)), 1.0e-7);
        if (restrike)
        {
            ASSERT_TRUE (felt.voices[1].active);
            EXPECT_EQ (felt.voices[1].note, 60);
            EXPECT_EQ (felt.voices[1].releaseFactor, 1.0f);
        }
    }
}
} // namespace felt_layer_tests
