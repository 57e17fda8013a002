// The piano synthesiser driven with MIDI through renderNextBlock: bank, layer and round-robin choice, the
// voice budget and stealing, the pedals and the MPE zone. Sounds are made in memory and installed the way the
// library installation does it; behaviour is read from the voices and, where it shows, from rendered audio.
#include "engine/PianoSynthesiser.h"
#include "engine/SamplePlayers.h"
#include "dsp/TexturePlayer.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <array>
#include <optional>
#include <tuple>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace piano_synthesiser_tests
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr float halfPi = juce::MathConstants<float>::halfPi;

    enum Bank { normal = 0, pedal = 1, unaCordaBank = 2, halfSpeed = 3, vinyl = 4 };

    struct Layer
    {
        juce::String name;
        int bank = normal;
        int lowVelocity = 1, highVelocity = 127;
        int roundRobin = 1;
        double frequency = 440.0;   // content of the preloaded head
        int lowNote = 0, highNote = 127;
    };

    /** A synthesiser with 48 voices at 48 kHz and sounds made in memory. */
    struct Rig
    {
        PianoSynthesiser synth;
        juce::ReferenceCountedArray<juce::SynthesiserSound> sounds;
        int headFrames = 8192;

        Rig()
        {
            synth.setCurrentPlaybackSampleRate (rate);
            for (int i = 0; i < PianoSynthesiser::maxVoices; ++i)
                synth.addVoice (new PianoVoice (i));
            synth.setNoteStealingEnabled (true);
        }

        /** Installs the layers as the library installation does: table built first, exchanged under the lock. */
        void install (const std::vector<Layer>& layers)
        {
            for (const auto& l : layers)
            {
                auto* s = new PianoSound (l.name, 60, l.lowNote, l.highNote, l.lowVelocity, l.highVelocity);
                s->bank = l.bank;
                s->roundRobin = l.roundRobin;
                s->sampleRate = rate;
                s->heads[0].setSize (2, headFrames);
                for (int i = 0; i < headFrames; ++i)
                {
                    const auto x = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * l.frequency * i / rate));
                    s->heads[0].setSample (0, i, x);
                    s->heads[0].setSample (1, i, x);
                }
                s->micFrames[0] = headFrames;
                s->hasMic[0] = true;
                s->isStereo = true;
                s->refMic = 0;
                s->micCount = 1;
                sounds.add (s);
            }

            auto table = PianoSynthesiser::buildSoundTable (sounds);
            const juce::ScopedLock lock (synth.getLock());
            synth.allNotesOff (0, false);
            synth.clearSounds();
            for (auto* s : sounds)
                synth.addSound (s);
            for (auto* s : sounds)
            {
                const int bank = static_cast<PianoSound*> (s)->bank;
                synth.hasPedalBank = synth.hasPedalBank || bank == pedal;
                synth.hasUnaCordaBank = synth.hasUnaCordaBank || bank == unaCordaBank;
                synth.hasHalfSpeedBank = synth.hasHalfSpeedBank || bank == halfSpeed;
                synth.hasVinylBank = synth.hasVinylBank || bank == vinyl;
            }
            synth.swapSoundTables (*table);
        }

        /** Renders one block with the messages at its first sample (or at their own positions). */
        juce::AudioBuffer<float> send (const std::vector<juce::MidiMessage>& messages, int numSamples = 32, int position = 0)
        {
            juce::MidiBuffer midi;
            for (const auto& m : messages)
                midi.addEvent (m, position);
            juce::AudioBuffer<float> out (2, numSamples);
            out.clear();
            synth.renderNextBlock (out, midi, 0, numSamples);
            return out;
        }

        void cc (int channel, int controller, int value) { send ({ juce::MidiMessage::controllerEvent (channel, controller, value) }); }
        void on (int channel, int note, int velocity) { send ({ juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) }); }
        void off (int channel, int note) { send ({ juce::MidiMessage::noteOff (channel, note) }); }

        std::vector<PianoVoice*> voicesOf (int note) const
        {
            std::vector<PianoVoice*> result;
            for (int i = 0; i < synth.getNumVoices(); ++i)
                if (auto* v = synth.getPianoVoice (i); v->getCurrentlyPlayingNote() == note)
                    result.push_back (v);
            // The main layer first.
            std::stable_sort (result.begin(), result.end(), [] (auto* a, auto* b) { return ! a->secondary && b->secondary; });
            return result;
        }

        int activeVoices() const
        {
            int n = 0;
            for (int i = 0; i < synth.getNumVoices(); ++i)
                n += synth.getPianoVoice (i)->isVoiceActive() ? 1 : 0;
            return n;
        }
    };

    juce::String soundName (const PianoVoice* v)
    {
        auto* s = dynamic_cast<PianoSound*> (v->getCurrentlyPlayingSound().get());
        return s != nullptr ? s->name : juce::String ("<none>");
    }

    float fadeGain (int distance) { return std::cos ((float) distance / 12.0f * halfPi); }

    /** What one note-on sounds: sound name, layer gain and secondary flag of each voice, main layer first. */
    struct Sounding
    {
        juce::String name;
        float gain;
        bool secondary;
    };

    std::vector<Sounding> strike (Rig& rig, int note, int velocity, int channel = 1)
    {
        rig.on (channel, note, velocity);
        std::vector<Sounding> result;
        for (auto* v : rig.voicesOf (note))
            if (v->isKeyDown())   // this strike's voices (an earlier strike of the key has been let go)
                result.push_back ({ soundName (v), v->layerGain, v->secondary });
        return result;
    }

    std::string describe (const std::vector<Sounding>& s)
    {
        std::string text;
        for (const auto& x : s)
            text += (x.name + " " + juce::String (x.gain, 4) + (x.secondary ? " (secondary)" : "") + "; ").toStdString();
        return text;
    }

    /** Amplitude of a partial near a frequency in a stretch of a channel: the largest Hann-windowed DFT
        magnitude within +-10 Hz (each voice detunes itself by up to 3 cents). */
    double amplitudeNear (const juce::AudioBuffer<float>& b, int channel, int start, int length, double frequency)
    {
        double best = 0.0;
        for (double f = frequency - 10.0; f <= frequency + 10.0; f += 0.25)
        {
            double re = 0.0, im = 0.0, windowSum = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
                const double phase = juce::MathConstants<double>::twoPi * f * i / rate;
                re += w * b.getSample (channel, start + i) * std::cos (phase);
                im += w * b.getSample (channel, start + i) * std::sin (phase);
                windowSum += w;
            }
            best = std::max (best, 2.0 * std::sqrt (re * re + im * im) / windowSum);
        }
        return best;
    }

    double rmsDb (const juce::AudioBuffer<float>& b, int start, int length)
    {
        return juce::Decibels::gainToDecibels ((double) b.getRMSLevel (0, start, length), -200.0);
    }

    juce::AudioBuffer<float> renderFor (Rig& rig, int numSamples, std::vector<juce::MidiMessage> atStart = {})
    {
        juce::AudioBuffer<float> all (2, numSamples);
        all.clear();
        constexpr int block = 512;
        for (int pos = 0; pos < numSamples; pos += block)
        {
            const int n = std::min (block, numSamples - pos);
            auto part = rig.send (pos == 0 ? atStart : std::vector<juce::MidiMessage> {}, n);
            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, pos, part, c, 0, n);
        }
        return all;
    }
}

//==============================================================================
// Velocity layers

TEST (PianoSynthesiserLayers, EveryMidiVelocityLandsInTheLayerThatContainsIt)
{
    // Layers whose lower edges sit exactly on the velocities that byte / 127 * 127 truncates one step down.
    const std::vector<int> edges { 1, 9, 13, 18, 26, 36, 52, 72, 104, 128 };
    std::vector<Layer> layers;
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        layers.push_back ({ "v" + juce::String (edges[i]), normal, edges[i], edges[i + 1] - 1 });

    Rig rig;
    rig.install (layers);

    for (int velocity = 1; velocity <= 127; ++velocity)
    {
        const auto s = strike (rig, 60, velocity);
        ASSERT_FALSE (s.empty()) << "velocity " << velocity;
        const auto layer = std::find_if (layers.begin(), layers.end(), [&] (const Layer& l) { return l.lowVelocity <= velocity && velocity <= l.highVelocity; });
        EXPECT_EQ (s[0].name, layer->name) << "velocity " << velocity;
        EXPECT_FLOAT_EQ (s[0].gain, 1.0f) << "velocity " << velocity;
        EXPECT_FALSE (s[0].secondary);
        rig.synth.allNotesOff (0, false);
    }
}

TEST (PianoSynthesiserLayers, NeighbouringLayersCrossfadeByTheCosineLaw)
{
    struct Case { std::vector<Layer> layers; int velocity; std::vector<Sounding> expected; };
    const std::vector<Case> cases {
        // A gap of five velocities: the nearer layer leads, both at cosine gains, the other in a secondary voice.
        { { { "low", normal, 1, 40 }, { "high", normal, 46, 127 } }, 42, { { "low", fadeGain (2), false }, { "high", fadeGain (4), true } } },
        { { { "low", normal, 1, 40 }, { "high", normal, 46, 127 } }, 44, { { "high", fadeGain (2), false }, { "low", fadeGain (4), true } } },
        // Equal distances keep the installation order.
        { { { "low", normal, 1, 40 }, { "high", normal, 46, 127 } }, 43, { { "low", fadeGain (3), false }, { "high", fadeGain (3), true } } },
        // A neighbour twelve steps away still counts (at gain 0); thirteen steps away it does not.
        { { { "low", normal, 1, 20 }, { "high", normal, 60, 127 } }, 32, { { "low", fadeGain (12), false } } },
        { { { "low", normal, 1, 20 }, { "high", normal, 60, 127 } }, 33, {} },
        // Three layers in reach: only two voices start, the containing layer first.
        { { { "low", normal, 1, 50 }, { "mid", normal, 51, 53 }, { "high", normal, 54, 127 } }, 52,
          { { "mid", 1.0f, false }, { "low", fadeGain (2), true } } },
        // A layer containing the velocity sounds at full gain, with its nearest neighbour beside it.
        { { { "low", normal, 1, 40 }, { "high", normal, 41, 127 } }, 100, { { "high", 1.0f, false } } },
        { { { "low", normal, 1, 40 }, { "high", normal, 41, 127 } }, 45, { { "high", 1.0f, false }, { "low", fadeGain (5), true } } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.install (c.layers);
        const auto s = strike (rig, 60, c.velocity);
        SCOPED_TRACE ("velocity " + std::to_string (c.velocity) + ": " + describe (s));
        ASSERT_EQ (s.size(), c.expected.size());
        for (size_t i = 0; i < s.size(); ++i)
        {
            EXPECT_EQ (s[i].name, c.expected[i].name);
            EXPECT_NEAR (s[i].gain, c.expected[i].gain, 1.0e-5f);
            EXPECT_EQ (s[i].secondary, c.expected[i].secondary);
        }
    }
}

TEST (PianoSynthesiserLayers, RepeatedNoteLetsThePreviousStrikeGoAndStartsAFreshVoice)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });

    rig.on (1, 60, 100);
    auto first = rig.voicesOf (60);
    ASSERT_EQ (first.size(), 1u);
    auto* old = first[0];

    rig.on (1, 60, 90);
    const auto both = rig.voicesOf (60);
    ASSERT_EQ (both.size(), 2u);
    EXPECT_FALSE (old->keyDown);
    EXPECT_EQ (old->getState(), VoiceEnvelope::release);
    const auto* fresh = both[0] == old ? both[1] : both[0];
    EXPECT_TRUE (fresh->keyDown);
    EXPECT_NE (fresh->getState(), VoiceEnvelope::release);
}

TEST (PianoSynthesiserLayers, EachKeyUpOfAReStruckKeyLetsOneDamperFall)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    // A release long enough that the first strike still sounds when the second is let go.
    for (int i = 0; i < rig.synth.getNumVoices(); ++i)
        rig.synth.getPianoVoice (i)->setEnvelope (0.015f, 0.5f, 0.6f, 0.4f);

    // Each damper burst draws a fresh seed, so the voices whose seed moved are the bursts a message started.
    const auto burstsStartedBy = [&] (const juce::MidiMessage& m)
    {
        std::vector<juce::uint64> seeds;
        for (int i = 0; i < rig.synth.getNumVoices(); ++i)
            seeds.push_back (rig.synth.getPianoVoice (i)->releaseNoise.seed);
        rig.send ({ m });
        int started = 0;
        for (int i = 0; i < rig.synth.getNumVoices(); ++i)
            started += rig.synth.getPianoVoice (i)->releaseNoise.seed != seeds[(size_t) i] ? 1 : 0;
        return started;
    };

    rig.on (1, 60, 100);
    rig.send ({}, 4800);
    EXPECT_EQ (burstsStartedBy (juce::MidiMessage::noteOff (1, 60)), 1);

    rig.send ({}, 480);
    rig.on (1, 60, 100);
    rig.send ({}, 2400);
    ASSERT_EQ (rig.voicesOf (60).size(), 2u) << "the first strike rings out beside the second";
    EXPECT_EQ (burstsStartedBy (juce::MidiMessage::noteOff (1, 60)), 1);

    // A further note-off of the key (a repeated message) finds every strike released already.
    EXPECT_EQ (burstsStartedBy (juce::MidiMessage::noteOff (1, 60)), 0);
}

TEST (PianoSynthesiserLayers, CrossfadedLayersRenderAtTheirGains)
{
    // Two layers with different pitches in their heads; velocity 41 is one step above the lower layer and
    // eleven below the upper one, so their levels differ by 20 log10 (cos 7.5 deg / cos 82.5 deg) = 17.6 dB.
    Rig rig;
    rig.headFrames = 24000;
    rig.install ({ { "low", normal, 1, 40, 1, 1000.0 }, { "high", normal, 52, 127, 1, 3000.0 } });

    const auto out = renderFor (rig, 12000, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 41) });
    const double low = amplitudeNear (out, 0, 4800, 4800, 1000.0);
    const double high = amplitudeNear (out, 0, 4800, 4800, 3000.0);
    ASSERT_GT (low, 1.0e-4);
    ASSERT_GT (high, 1.0e-6);
    const double expectedDb = juce::Decibels::gainToDecibels ((double) fadeGain (1) / fadeGain (11));
    // Each voice carries its own random gain of up to +-6 %, about +-0.5 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (low / high), expectedDb, 1.2);
}

//==============================================================================
// Banks

TEST (PianoSynthesiserBanks, ChoiceFallbackAndPedalPartner)
{
    const std::vector<Layer> library {
        { "n-low", normal, 1, 60 }, { "n-high", normal, 61, 127 },
        { "p-low", pedal, 1, 50 }, { "p-high", pedal, 90, 127 },
        { "u-all", unaCordaBank, 1, 127 },
        { "h-low", halfSpeed, 1, 60 },
        { "vi-mid", vinyl, 40, 80 }, { "vi-top", vinyl, 81, 127 },
    };

    struct Case
    {
        const char* what;
        int sampleBank; int sustain; int soft; bool pedalBankOn;
        int velocity;
        std::vector<Sounding> expected;
    };
    const float x5 = std::cos (5.0f / 12.0f * halfPi), y5 = std::sin (5.0f / 12.0f * halfPi);
    const std::vector<Case> cases {
        { "normal bank", 0, 0, 0, true, 30, { { "n-low", 1.0f, false } } },
        { "half speed, layer present", 1, 0, 0, true, 30, { { "h-low", 1.0f, false } } },
        { "half speed never blends: 64 falls back", 1, 0, 0, true, 64, { { "n-high", 1.0f, false }, { "n-low", fadeGain (4), true } } },
        // 70 has a vinyl layer eleven steps above; an exact bank ignores it.
        { "vinyl, layer present", 2, 0, 0, true, 70, { { "vi-mid", 1.0f, false } } },
        { "vinyl never blends: 35 falls back", 2, 0, 0, true, 35, { { "n-low", 1.0f, false } } },
        { "sample bank 3 has no bank of its own", 3, 0, 0, true, 30, { { "n-low", 1.0f, false } } },
        { "soft pedal half down: una corda", 0, 0, 64, true, 30, { { "u-all", 1.0f, false } } },
        { "soft pedal shallow: normal", 0, 0, 63, true, 30, { { "n-low", 1.0f, false } } },
        { "half speed before una corda", 1, 0, 127, true, 30, { { "h-low", 1.0f, false } } },
        { "pedal bank layer contains the velocity", 0, 127, 0, true, 100, { { "p-high", 1.0f, false } } },
        // No pedal layer at 55; the one ending at 50 joins the normal bank's layer as a partner.
        { "pedal partner", 0, 127, 0, true, 55, { { "p-low", x5, false }, { "n-low", y5, true } } },
        // No pedal layer ends within twelve below 70: the normal bank alone, with its own neighbour.
        { "pedal without partner", 0, 127, 0, true, 70, { { "n-high", 1.0f, false }, { "n-low", fadeGain (10), true } } },
        { "pedal bank switched off", 0, 127, 0, false, 100, { { "n-high", 1.0f, false } } },
        { "pedal at 38/127 is up", 0, 38, 0, true, 100, { { "n-high", 1.0f, false } } },
        { "pedal at 39/127 is down", 0, 39, 0, true, 100, { { "p-high", 1.0f, false } } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.install (library);
        rig.synth.sampleBank = c.sampleBank;
        rig.synth.pedalBankOn = c.pedalBankOn;
        rig.cc (1, 64, c.sustain);
        rig.cc (1, 67, c.soft);

        const auto s = strike (rig, 60, c.velocity);
        SCOPED_TRACE (std::string (c.what) + ": " + describe (s));
        ASSERT_EQ (s.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (s[i].name, c.expected[i].name);
            EXPECT_NEAR (s[i].gain, c.expected[i].gain, 1.0e-5f);
            EXPECT_EQ (s[i].secondary, c.expected[i].secondary);
        }
    }
}

TEST (PianoSynthesiserBanks, PedalPartnerFollowsTheNotesRoundRobin)
{
    Rig rig;
    rig.install ({ { "n", normal, 1, 127, 1 },
                   { "p1", pedal, 1, 50, 1 }, { "p2", pedal, 1, 50, 2 }, { "p3", pedal, 1, 50, 3 } });
    rig.cc (1, 64, 127);

    // The partner takes (counter mod 3) + 1; the normal layer has one round robin, so the counter stays.
    for (int i = 0; i < 3; ++i)
    {
        const auto s = strike (rig, 60, 55);
        ASSERT_EQ (s.size(), 2u);
        EXPECT_EQ (s[0].name, "p1");
        rig.synth.allNotesOff (0, false);
        rig.cc (1, 64, 127);
    }

    rig.synth.roundRobinCounter[60] = 2;
    const auto s = strike (rig, 60, 55);
    ASSERT_EQ (s.size(), 2u);
    EXPECT_EQ (s[0].name, "p3");
}

//==============================================================================
// Round robins

TEST (PianoSynthesiserRoundRobins, CycleOneToRPerNoteAndWrapUnevenLayers)
{
    Rig rig;
    // Note 60's velocity 60 reaches both layers: the lower has three round robins, the upper two.
    rig.install ({ { "a1", normal, 1, 60, 1 }, { "a2", normal, 1, 60, 2 }, { "a3", normal, 1, 60, 3 },
                   { "b1", normal, 61, 127, 1 }, { "b2", normal, 61, 127, 2 } });

    const std::vector<std::pair<const char*, const char*>> expected60 {
        { "a1", "b1" }, { "a2", "b2" }, { "a3", "b1" }, { "a1", "b1" }, { "a2", "b2" } };
    const std::vector<const char*> expected62 { "a1", "a2", "a3", "a1" };

    for (size_t i = 0; i < expected60.size(); ++i)
    {
        const auto s = strike (rig, 60, 60);
        ASSERT_EQ (s.size(), 2u) << "strike " << i;
        EXPECT_EQ (s[0].name, expected60[i].first) << "strike " << i;
        EXPECT_EQ (s[1].name, expected60[i].second) << "strike " << i;
        rig.synth.allNotesOff (0, false);

        // Another note keeps its own count.
        if (i < expected62.size())
        {
            const auto t = strike (rig, 62, 20);
            ASSERT_EQ (t.size(), 1u);
            EXPECT_EQ (t[0].name, expected62[i]) << "note 62 strike " << i;
            rig.synth.allNotesOff (0, false);
        }
    }
}

//==============================================================================
// Voice budget and stealing

namespace
{
    constexpr double agedMs = 20000.0;

    /** Holds notes first .. first + count - 1 on channel 1, all aged and at the same envelope level. */
    void holdAgedNotes (Rig& rig, int first, int count)
    {
        for (int k = 0; k < count; ++k)
            rig.on (1, first + k, 100);
        for (int i = 0; i < rig.synth.getNumVoices(); ++i)
            if (auto* v = rig.synth.getPianoVoice (i); v->isVoiceActive())
            {
                v->startSample = rig.synth.audioClock - (juce::int64) (agedMs * rate / 1000.0);
                v->envelope.state = VoiceEnvelope::ring;
                v->envelope.level = 0.5f;
            }
    }
}

TEST (PianoSynthesiserStealing, FullVoiceListStealsByScore)
{
    struct Case { const char* what; int newNote; int newChannel; double sameNoteAgeMs; int expectedVictim; };
    const std::vector<Case> cases {
        // Notes 30..77 held: with equal scores the first voice above the bass is taken (bass scores -25).
        { "bass survives", 100, 1, agedMs, 48 },
        // The same note on another channel scores +100.
        { "same note first", 70, 2, agedMs, 70 },
        // ... unless it started less than 0.1 s ago (-200).
        { "young note kept", 70, 2, 50.0, 48 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.install ({ { "only", normal, 1, 127 } });
        holdAgedNotes (rig, 30, 48);
        ASSERT_EQ (rig.activeVoices(), 48);
        if (c.sameNoteAgeMs != agedMs)
            rig.voicesOf (c.newNote)[0]->startSample = rig.synth.audioClock - (juce::int64) (c.sameNoteAgeMs * rate / 1000.0);

        rig.send ({ juce::MidiMessage::noteOn (c.newChannel, c.newNote, (juce::uint8) 100) }, 1);

        EXPECT_EQ (rig.activeVoices(), 48);
        int missing = -1, count = 0;
        for (int n = 30; n < 78; ++n)
            if (rig.voicesOf (n).empty() || (n == c.newNote && rig.voicesOf (n).size() == 1))
                missing = n, ++count;
        EXPECT_EQ (count, 1);
        EXPECT_EQ (missing, c.expectedVictim);
        bool newPlaying = false;
        for (auto* v : rig.voicesOf (c.newNote))
            newPlaying = newPlaying || v->isPlayingChannel (c.newChannel);
        EXPECT_TRUE (newPlaying);
    }
}

TEST (PianoSynthesiserStealing, AgesAreCountedInRenderedAudioSoThePaceOfTheRenderChangesNothing)
{
    // 47 notes sound for a second of audio, then note 78 starts and, 50 ms of audio later, the same note comes on
    // another channel with every voice busy. Note 78 is young in audio time (-200) and must be kept; it would be the
    // victim (+100 for the same note) if ages were taken from the wall clock of a render faster than real time, and
    // a render that pauses (a live host, a slow machine) must decide the same.
    struct Case { const char* what; int pauseMs; };
    const Case cases[] { { "as fast as it renders", 0 }, { "with a pause in wall time", 150 } };
    std::vector<juce::String> victims;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.headFrames = (int) (4.0 * rate); // up to note 78 the notes sound through the test on their heads alone
        rig.install ({ { "only", normal, 1, 127 } });

        for (int note = 31; note <= 77; ++note)
            rig.on (1, note, 100);
        for (int i = 0; i < 1500; ++i)
            rig.send ({});
        juce::Thread::sleep (c.pauseMs);
        rig.on (1, 78, 100);
        for (int i = 0; i < 75; ++i)
            rig.send ({});
        ASSERT_EQ (rig.activeVoices(), 48);
        EXPECT_NEAR (rig.voicesOf (78)[0]->secondsSinceStart(), 0.05, 0.001);
        EXPECT_NEAR (rig.voicesOf (31)[0]->secondsSinceStart(), (47.0 * 32 + 1500 * 32 + 32 + 75 * 32) / rate, 0.001);

        rig.send ({ juce::MidiMessage::noteOn (2, 78, (juce::uint8) 100) });

        juce::String victim;
        for (int n = 31; n <= 78; ++n)
            if (rig.voicesOf (n).size() == (n == 78 ? 1u : 0u))
                victim << n << " ";
        EXPECT_EQ (rig.voicesOf (78).size(), 2u) << "the young note 78 was stolen";
        EXPECT_EQ (victim.trim(), "48") << "the first note above the bass is the oldest there";
        victims.push_back (victim);
    }

    EXPECT_EQ (victims[0], victims[1]);
}

TEST (PianoSynthesiserStealing, EcoModeStealsAtThirtyTwoWithIdleVoicesLeft)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    rig.synth.voiceLimit.store (PianoSynthesiser::ecoVoices);

    holdAgedNotes (rig, 40, 32);
    ASSERT_EQ (rig.activeVoices(), 32);

    rig.send ({ juce::MidiMessage::noteOn (1, 90, (juce::uint8) 100) }, 1);
    EXPECT_EQ (rig.activeVoices(), 32);
    EXPECT_EQ (rig.voicesOf (90).size(), 1u);
    // The victim is the first held note above the bass.
    EXPECT_TRUE (rig.voicesOf (48).empty());

    // Back to the full budget, the next note takes an idle voice.
    rig.synth.voiceLimit.store (PianoSynthesiser::maxVoices);
    rig.send ({ juce::MidiMessage::noteOn (1, 91, (juce::uint8) 100) }, 1);
    EXPECT_EQ (rig.activeVoices(), 33);
}

TEST (PianoSynthesiserStealing, GeneratedNotesAreStolenBeforePlayedOnes)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    holdAgedNotes (rig, 30, 47);
    // One generated note, just started: a played note's voice would score far higher.
    rig.on (16, 100, 100);
    ASSERT_EQ (rig.activeVoices(), 48);

    rig.send ({ juce::MidiMessage::noteOn (1, 101, (juce::uint8) 100) }, 1);
    EXPECT_TRUE (rig.voicesOf (100).empty());
    EXPECT_EQ (rig.voicesOf (101).size(), 1u);
    EXPECT_EQ (rig.activeVoices(), 48);
}

//==============================================================================
// Generated notes (channel 16)

TEST (PianoSynthesiserGenerated, ThirtyTwoVoiceCapReleasesTheOldest)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });

    for (int k = 0; k < 32; ++k)
        rig.on (16, 30 + k, 80);
    for (int k = 0; k < 32; ++k)
        ASSERT_NE (rig.voicesOf (30 + k)[0]->getState(), VoiceEnvelope::release);
    EXPECT_FALSE (rig.synth.keyDown[30]) << "generated notes are not recorded as keys";

    rig.on (16, 70, 80);
    // The oldest generated note (30) lets go; the others keep sounding, the new one starts.
    auto* oldest = rig.voicesOf (30)[0];
    EXPECT_EQ (oldest->getState(), VoiceEnvelope::release);
    EXPECT_FALSE (oldest->keyDown);
    for (int k = 1; k < 32; ++k)
        EXPECT_NE (rig.voicesOf (30 + k)[0]->getState(), VoiceEnvelope::release) << "note " << 30 + k;
    ASSERT_EQ (rig.voicesOf (70).size(), 1u);
    auto* fresh = rig.voicesOf (70)[0];
    EXPECT_TRUE (fresh->generated);
    EXPECT_TRUE (fresh->secondary) << "generated notes carry no extras";

    // A generated note-off releases quietly.
    rig.off (16, 70);
    EXPECT_EQ (fresh->getState(), VoiceEnvelope::release);
}

TEST (PianoSynthesiserGenerated, PanFollowsTheGeneratorsTableAndLevel)
{
    std::array<float, 128> pans {};
    pans[40] = -1.0f;
    pans[41] = 0.0f;
    pans[42] = 1.0f;
    pans[43] = 3.0f;   // clamped to 1
    float level = 0.5f;

    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    rig.synth.raindropPanTable = pans.data();
    rig.synth.raindropLevel = &level;

    const float r2 = std::sqrt (2.0f);
    const std::vector<std::tuple<int, float, float>> cases {
        { 40, r2 * 0.5f, 0.0f }, { 41, 0.5f, 0.5f }, { 42, 0.0f, r2 * 0.5f }, { 43, 0.0f, r2 * 0.5f } };
    for (const auto& [note, left, right] : cases)
    {
        rig.on (16, note, 80);
        auto* v = rig.voicesOf (note)[0];
        EXPECT_NEAR (v->panLeft, left, 1.0e-5f) << note;
        EXPECT_NEAR (v->panRight, right, 1.0e-5f) << note;
    }

    // Played notes are never panned.
    rig.on (1, 41, 80);
    int played = 0;
    for (auto* v : rig.voicesOf (41))
        if (! v->generated)
        {
            ++played;
            EXPECT_TRUE (v->panLeft == 1.0f && v->panRight == 1.0f);
        }
    EXPECT_EQ (played, 1);
}

TEST (PianoSynthesiserHardStop, ANoteAfterAnInstallationOrRateChangeStartsWithoutTheStoppedNotesOutput)
{
    for (const bool rateChange : { false, true })
    {
        SCOPED_TRACE (rateChange ? "rate change" : "installation");
        Rig rig;
        rig.install ({ { "first", normal, 1, 127, 1, 440.0, 60, 60 } });
        for (int i = 0; i < rig.synth.getNumVoices(); ++i)
            rig.synth.getPianoVoice (i)->setEnvelope (0.01f, 0.5f, 0.8f, 0.4f);

        rig.on (1, 60, 127);
        rig.send ({}, 4800);
        // Stop where the waveform is large, so that a stale value would show.
        for (int i = 0; i < 200 && std::abs (rig.send ({}, 1).getSample (0, 0)) < 0.3f; ++i) {}
        ASSERT_GE (std::abs (rig.synth.getPianoVoice (0)->lastOutput[0]), 0.3f);

        // Both stop every voice at once.
        if (rateChange)
            rig.synth.setCurrentPlaybackSampleRate (44100.0);
        else
            rig.install ({ { "second", normal, 1, 127, 1, 440.0, 61, 61 } });
        rig.send ({}, 2400);

        const int note = rateChange ? 60 : 61;
        const auto out = rig.send ({ juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) }, 4800);
        ASSERT_EQ (rig.voicesOf (note).size(), 1u);
        ASSERT_EQ (rig.voicesOf (note)[0], rig.synth.getPianoVoice (0)) << "the stopped voice plays the new note";

        const float* x = out.getReadPointer (0);
        float ownStep = 0.0f;
        for (int i = 2400; i < 4800; ++i)
            ownStep = std::max (ownStep, std::abs (x[i] - x[i - 1]));
        float onsetStep = std::abs (x[0]);
        for (int i = 1; i < 48; ++i)
            onsetStep = std::max (onsetStep, std::abs (x[i] - x[i - 1]));

        EXPECT_GT (ownStep, 0.005f);
        EXPECT_LE (onsetStep, ownStep);
    }
}

//==============================================================================
// Pedals

TEST (PianoSynthesiserPedals, SustainKeepsReleasedKeysUntilThePedalRises)
{
    for (const bool pedalFirst : { true, false })
    {
        SCOPED_TRACE (pedalFirst ? "pedal before the note" : "pedal after the note");
        Rig rig;
        rig.install ({ { "only", normal, 1, 127 } });
        if (pedalFirst)
            rig.cc (1, 64, 127);
        rig.on (1, 60, 100);
        if (! pedalFirst)
            rig.cc (1, 64, 127);
        auto* v = rig.voicesOf (60)[0];

        rig.off (1, 60);
        EXPECT_FALSE (v->keyDown);
        EXPECT_TRUE (v->isVoiceActive());
        EXPECT_NE (v->getState(), VoiceEnvelope::release);
        EXPECT_FALSE (rig.synth.keyDown[60]);

        rig.cc (1, 64, 0);
        EXPECT_EQ (v->getState(), VoiceEnvelope::release);
    }
}

TEST (PianoSynthesiserPedals, SustainReachesOtherChannelsOnlyFromTheMpeManager)
{
    struct Case { bool mpe; int pedalChannel; float expectedDamper; };
    const std::vector<Case> cases { { false, 1, 1.0f }, { false, 3, 0.0f }, { true, 1, 0.0f }, { true, 4, 1.0f } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.install ({ { "only", normal, 1, 127 } });
        rig.synth.mpeActive.store (c.mpe);
        rig.on (3, 60, 100);
        rig.cc (c.pedalChannel, 64, 127);
        EXPECT_EQ (rig.voicesOf (60)[0]->damper, c.expectedDamper) << "mpe " << c.mpe << ", pedal on channel " << c.pedalChannel;
        EXPECT_FLOAT_EQ (rig.synth.sustainLevel, 1.0f);
    }
}

TEST (PianoSynthesiserPedals, SustainedKeyRendersOnWhileAnUnpedalledOneFallsSilent)
{
    double tailDb[2] {}, headDb[2] {};
    for (const int pedal : { 0, 1 })
    {
        Rig rig;
        rig.headFrames = 40000;
        rig.install ({ { "only", normal, 1, 127, 1, 500.0 } });
        if (pedal == 1)
            rig.cc (1, 64, 127);
        auto out = renderFor (rig, 9600, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
        headDb[pedal] = rmsDb (out, 4800, 4800);
        out = renderFor (rig, 9600, { juce::MidiMessage::noteOff (1, 60) });
        tailDb[pedal] = rmsDb (out, 4800, 4800);
    }
    EXPECT_GT (headDb[0], -40.0);
    EXPECT_GT (headDb[1], -40.0);
    // 0.1 to 0.2 s after the key-up: held by the pedal it is still near its level; without it, gone.
    EXPECT_GT (tailDb[1], headDb[1] - 6.0);
    EXPECT_LT (tailDb[0], headDb[0] - 40.0);
}

TEST (PianoSynthesiserPedals, SostenutoCatchesOnlyKeysDownWhenPressed)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });

    // 55 still sounds under the sustain pedal, but its key is up.
    rig.on (1, 55, 100);
    rig.cc (1, 64, 127);
    rig.off (1, 55);

    rig.on (1, 60, 100);
    rig.on (1, 64, 100);
    rig.cc (1, 66, 127);
    rig.on (1, 67, 100);   // pressed after the pedal: not caught

    auto* v55 = rig.voicesOf (55)[0];
    auto* v60 = rig.voicesOf (60)[0];
    auto* v64 = rig.voicesOf (64)[0];
    auto* v67 = rig.voicesOf (67)[0];
    EXPECT_FALSE (v55->sostenutoHeld);
    EXPECT_TRUE (v60->sostenutoHeld);
    EXPECT_TRUE (v64->sostenutoHeld);
    EXPECT_FALSE (v67->sostenutoHeld);
    EXPECT_TRUE (rig.synth.sostenutoDown);

    rig.cc (1, 64, 0);
    EXPECT_EQ (v55->getState(), VoiceEnvelope::release);

    rig.off (1, 60);
    rig.off (1, 67);
    EXPECT_FALSE (v60->envelope.isFalling());
    EXPECT_TRUE (v67->envelope.isFalling()) << "its damper falls (once its attack has peaked)";

    // Releasing the pedal lets go of the caught notes whose keys are up; 64 is still held by its key.
    rig.cc (1, 66, 0);
    EXPECT_FALSE (v60->sostenutoHeld);
    EXPECT_FALSE (v64->sostenutoHeld);
    EXPECT_EQ (v60->getState(), VoiceEnvelope::release);
    EXPECT_NE (v64->getState(), VoiceEnvelope::release);
    EXPECT_FALSE (rig.synth.sostenutoDown);
}

TEST (PianoSynthesiserPedals, SoftPedalLevelReachesPlayingAndNewNotes)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    rig.on (1, 60, 100);
    EXPECT_FLOAT_EQ (rig.voicesOf (60)[0]->softGain, 1.0f);

    rig.cc (1, 67, 64);
    EXPECT_FLOAT_EQ (rig.synth.softPedal, 64.0f / 127.0f);
    EXPECT_NEAR (rig.voicesOf (60)[0]->softGain, 1.0f - 0.25f * 64.0f / 127.0f, 1.0e-6f);

    // A note started under the pedal takes its level at once.
    rig.on (1, 62, 100);
    EXPECT_NEAR (rig.voicesOf (62)[0]->softGain, 1.0f - 0.25f * 64.0f / 127.0f, 1.0e-6f);

    rig.cc (1, 67, 0);
    rig.on (1, 64, 100);
    EXPECT_FLOAT_EQ (rig.voicesOf (64)[0]->softGain, 1.0f);
    EXPECT_FLOAT_EQ (rig.voicesOf (62)[0]->softGain, 1.0f);
}

TEST (PianoSynthesiserPedals, TextureGrainsOfReleasedKeysWaitForThePedal)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });

    rig.on (1, 60, 100);
    rig.on (1, 62, 100);
    rig.synth.noteGrainId[60] = 7;
    rig.synth.noteGrainId[62] = 9;

    // Without the pedal a key-up lets the grain go at once.
    rig.off (1, 62);
    EXPECT_EQ (rig.synth.noteGrainId[62], 0);

    // Under the pedal it waits, and goes when the pedal comes up.
    rig.cc (1, 64, 127);
    rig.off (1, 60);
    EXPECT_EQ (rig.synth.noteGrainId[60], 7);
    EXPECT_TRUE (rig.synth.grainHeldByPedal[60]);
    rig.cc (1, 64, 50);   // 0.39: still down
    EXPECT_EQ (rig.synth.noteGrainId[60], 7);
    rig.cc (1, 64, 0);
    EXPECT_EQ (rig.synth.noteGrainId[60], 0);
    EXPECT_FALSE (rig.synth.grainHeldByPedal[60]);
}

TEST (PianoSynthesiserPedals, EachChannelsPedalsAndAllNotesOffEndWhatTheyHold)
{
    // Each step is one message in a block of its own, or a stretch of silence for a note to end.
    struct Step
    {
        juce::MidiMessage message;
        int frames = 32;
    };
    const auto cc = [] (int channel, int controller, int value) { return Step { juce::MidiMessage::controllerEvent (channel, controller, value) }; };
    const auto on = [] (int channel, int note) { return Step { juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100) }; };
    const auto off = [] (int channel, int note) { return Step { juce::MidiMessage::noteOff (channel, note) }; };
    const Step quarterSecond { juce::MidiMessage::midiClock(), 12000 };   // longer than the sound (8192 frames)
    // An MPE lower zone with channel 1 as its manager, opened and closed by configuration messages.
    const std::vector<Step> openZone { cc (1, 101, 0), cc (1, 100, 6), cc (1, 6, 15) };
    const Step closeZone = cc (1, 6, 0);

    const auto join = [] (std::vector<std::vector<Step>> parts)
    {
        std::vector<Step> all;
        for (auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    };

    // What is checked after the steps: whether note 60 still rings (its damper up), whether the texture grain of
    // note 62 (its key held on channel 2) still plays, whether the sustain pedal counts as down.
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::optional<bool> sixtyRings, grainOfSixtyTwoPlays, sustainDown;
    };
    const std::vector<Case> cases {
        { "sustain on 1 lifts a damper of channel 3; its release lets the note go",
          { cc (1, 64, 127), on (3, 60), off (3, 60), cc (1, 64, 0) }, false, {}, false },
        { "sustain on 1 and 3: 3 coming up leaves the damper that 1 lifted up",
          { cc (1, 64, 127), cc (3, 64, 127), on (3, 60), off (3, 60), cc (3, 64, 0) }, true, {}, true },
        { "sustain on 1 and 3: the note goes once both are up",
          { cc (1, 64, 127), cc (3, 64, 127), on (3, 60), off (3, 60), cc (3, 64, 0), cc (1, 64, 0) }, false, {}, false },
        { "a voice busy with a generated note when the pedal went down takes the pedal with its next note",
          { on (16, 50), cc (1, 64, 127), off (16, 50), quarterSecond, on (1, 60), off (1, 60) }, true, {}, true },
        { "sustain of the zone's manager, zone closed before the pedal comes up",
          join ({ openZone, { on (3, 60), cc (1, 64, 127), off (3, 60), closeZone, cc (1, 64, 0) } }), false, {}, false },
        { "sostenuto on 3 leaves the note that 1 caught",
          { on (1, 60), cc (1, 66, 127), off (1, 60), cc (3, 66, 127), cc (3, 66, 0) }, true, {}, {} },
        { "sostenuto on 1 still lets its note go after 3 went down and up",
          { on (1, 60), cc (1, 66, 127), off (1, 60), cc (3, 66, 127), cc (3, 66, 0), cc (1, 66, 0) }, false, {}, {} },
        { "sostenuto of the zone's manager, zone closed before the pedal comes up",
          join ({ openZone, { on (3, 60), cc (1, 66, 127), off (3, 60), closeZone, cc (1, 66, 0) } }), false, {}, {} },
        { "all-notes-off on 3 leaves 1's sostenuto, whose release lets the note go",
          { on (1, 60), cc (1, 66, 127), off (1, 60), cc (3, 123, 0), cc (1, 66, 0) }, false, {}, {} },
        { "all-notes-off on 1 ends 1's sostenuto hold",
          { on (1, 60), cc (1, 66, 127), off (1, 60), cc (1, 123, 0) }, false, {}, {} },
        { "all-notes-off on 3 leaves the grain of a key held on 2",
          { on (2, 62), on (1, 60), cc (3, 123, 0) }, true, true, {} },
        { "all-notes-off on 2 releases it",
          { on (2, 62), cc (2, 123, 0) }, {}, false, {} },
        { "all-notes-off on 3 leaves 1's sustain down and its note held",
          { cc (1, 64, 127), on (1, 60), off (1, 60), cc (3, 123, 0) }, true, {}, true },
        { "all-notes-off on 1 forgets 1's sustain level",
          { cc (1, 64, 127), cc (1, 123, 0) }, {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.install ({ { "only", normal, 1, 127 } });

        // Every note starts a grain from a texture set with one sample.
        TexturePlayer textures;
        textures.prepare (rate, 512);
        auto* set = new TextureSet();
        auto slot = std::make_unique<TextureSlot>();
        slot->buffer.setSize (1, 4800);
        slot->buffer.clear();
        slot->loopEnd = 4800;
        set->slots[(size_t) TextureSetFiles::slotForNote (60)] = std::move (slot);
        set->updateNearest();
        textures.setTextureSet (set);
        juce::AudioBuffer<float> adopt (2, 512);
        textures.renderBlock (adopt, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
        rig.synth.grainTexturePlayer = &textures;
        for (int i = 0; i < rig.synth.getNumVoices(); ++i)
            rig.synth.getPianoVoice (i)->texturePlayer = &textures;

        int grainOfSixtyTwo = 0;
        for (const auto& step : c.steps)
        {
            rig.send ({ step.message }, step.frames);
            for (auto* v : rig.voicesOf (62))
                grainOfSixtyTwo = v->grainId != 0 ? v->grainId : grainOfSixtyTwo;
        }

        if (c.sixtyRings.has_value())
        {
            const auto sixty = rig.voicesOf (60);
            ASSERT_EQ (sixty.size(), 1u);
            EXPECT_EQ (! sixty[0]->envelope.isFalling(), *c.sixtyRings) << "note 60's envelope state " << sixty[0]->getState();
        }
        if (c.grainOfSixtyTwoPlays.has_value())
        {
            ASSERT_NE (grainOfSixtyTwo, 0) << "note 62 started a grain";
            bool plays = false;
            for (const auto& grain : textures.getVoices())
                plays = plays || (grain.active && ! grain.releasing && grain.id == grainOfSixtyTwo);
            EXPECT_EQ (plays, *c.grainOfSixtyTwoPlays);
        }
        if (c.sustainDown.has_value())
        {
            EXPECT_EQ (rig.synth.isSustainDown(), *c.sustainDown);
        }
    }
}

//==============================================================================
// RPN and MPE

TEST (PianoSynthesiserMpe, RpnBendRangeAndConfigurationMessages)
{
    struct Step { int channel, controller, value; };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        float bendRange; bool active; int lastMember; bool fromMessage;   // lastMember checked only for a zone
    };
    const std::vector<Case> cases {
        { "RPN 0 on channel 3", { { 3, 101, 0 }, { 3, 100, 0 }, { 3, 6, 24 } }, 24, false, 15, false },
        { "bend range 0 gives 1", { { 3, 101, 0 }, { 3, 100, 0 }, { 3, 6, 0 } }, 1, false, 15, false },
        { "bend range is limited to 96", { { 3, 6, 120 } }, 96, false, 15, false },
        { "a bare data entry is RPN 0", { { 5, 6, 12 } }, 12, false, 15, false },
        { "other RPNs are left alone", { { 3, 101, 0 }, { 3, 100, 1 }, { 3, 6, 24 } }, 48, false, 15, false },
        { "NRPN-like MSB is left alone", { { 3, 101, 1 }, { 3, 100, 0 }, { 3, 6, 24 } }, 48, false, 15, false },
        { "zone with 7 members", { { 1, 100, 6 }, { 1, 6, 7 } }, 48, true, 8, true },
        { "zone with 15 members", { { 1, 100, 6 }, { 1, 6, 15 } }, 48, true, 15, true },
        { "channel 16 is never a member", { { 1, 100, 6 }, { 1, 6, 127 } }, 48, true, 15, true },
        { "configuration on channel 2 is ignored", { { 2, 100, 6 }, { 2, 6, 7 } }, 48, false, 15, false },
        { "zero members hands the zone back", { { 1, 100, 6 }, { 1, 6, 7 }, { 1, 6, 0 } }, 48, false, 8, false },
        { "manager's RPN 0 is ignored in a zone", { { 1, 100, 6 }, { 1, 6, 7 }, { 1, 100, 0 }, { 1, 6, 12 } }, 48, true, 8, true },
        { "member's RPN 0 sets the range in a zone", { { 1, 100, 6 }, { 1, 6, 7 }, { 2, 100, 0 }, { 2, 6, 12 } }, 12, true, 8, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        for (const auto& s : c.steps)
            rig.cc (s.channel, s.controller, s.value);
        EXPECT_FLOAT_EQ (rig.synth.mpeBendRange, c.bendRange);
        EXPECT_EQ (rig.synth.mpeActive.load(), c.active);
        EXPECT_EQ (rig.synth.zoneFromMessage, c.fromMessage);
        if (c.active)
        {
            EXPECT_EQ (rig.synth.mpeLastMemberChannel, c.lastMember);
            EXPECT_EQ (rig.synth.mpeManagerChannel, 1);
            EXPECT_EQ (rig.synth.mpeFirstMemberChannel, 2);
        }
    }
}

TEST (PianoSynthesiserMpe, ZeroMembersReturnsTheZoneToTheParameter)
{
    Rig rig;
    rig.synth.mpeModeParameter = true;
    rig.cc (1, 100, 6);
    rig.cc (1, 6, 3);
    EXPECT_TRUE (rig.synth.zoneFromMessage);
    rig.cc (1, 6, 0);
    EXPECT_TRUE (rig.synth.mpeActive.load());
    EXPECT_FALSE (rig.synth.zoneFromMessage);
}

TEST (PianoSynthesiserMpe, MemberChannelBendTimbreAndPressureActOnTheirOwnNote)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    rig.cc (1, 100, 6);
    rig.cc (1, 6, 7);   // members 2..8
    for (int i = 0; i < rig.synth.getNumVoices(); ++i)
        rig.synth.getPianoVoice (i)->bendRange = rig.synth.mpeBendRange;   // as the engine sets it per block

    rig.on (2, 60, 100);
    rig.on (3, 64, 100);
    rig.on (9, 67, 100);   // not a member
    auto* v60 = rig.voicesOf (60)[0];
    auto* v64 = rig.voicesOf (64)[0];
    auto* v67 = rig.voicesOf (67)[0];

    // Per-note pitch bend.
    rig.send ({ juce::MidiMessage::pitchWheel (2, 16383) });
    EXPECT_NEAR (v60->bendRatio, std::pow (2.0, (8191.0 / 8192.0) * 48.0 / 12.0), 1.0e-9);
    EXPECT_DOUBLE_EQ (v64->bendRatio, 1.0);
    EXPECT_DOUBLE_EQ (v67->bendRatio, 1.0);

    // Timbre on member channels only.
    rig.cc (3, 74, 127);
    rig.cc (9, 74, 0);
    EXPECT_FLOAT_EQ (v64->timbre, 1.0f);
    EXPECT_FLOAT_EQ (v60->timbre, 0.5f);
    EXPECT_FLOAT_EQ (v67->timbre, 0.5f);
    EXPECT_FLOAT_EQ (rig.synth.channelTimbre[3], 1.0f);
    EXPECT_FLOAT_EQ (rig.synth.channelTimbre[9], 0.5f);
    // A new note on the channel starts with the channel's timbre.
    rig.on (3, 65, 100);
    EXPECT_FLOAT_EQ (rig.voicesOf (65)[0]->timbre, 1.0f);

    // Pressure holds a released key until it falls to 0.1 or below.
    rig.send ({ juce::MidiMessage::channelPressureChange (2, 127) });
    EXPECT_FLOAT_EQ (v60->pressure, 1.0f);
    rig.off (2, 60);
    EXPECT_NE (v60->getState(), VoiceEnvelope::release);
    rig.send ({ juce::MidiMessage::channelPressureChange (2, 20) });   // 1 - 0.157 < 0.9
    EXPECT_NE (v60->getState(), VoiceEnvelope::release);
    rig.send ({ juce::MidiMessage::aftertouchChange (2, 60, 12) });     // 1 - 0.094 >= 0.9
    EXPECT_NEAR (v60->pressure, 12.0f / 127.0f, 1.0e-6f);
    EXPECT_EQ (v60->getState(), VoiceEnvelope::release);
    EXPECT_EQ (v64->pressure, 0.0f);
    rig.send ({ juce::MidiMessage::channelPressureChange (9, 127) });   // not a member
    EXPECT_EQ (v67->pressure, 0.0f);
}

//==============================================================================
// Event offsets

TEST (PianoSynthesiserEvents, PlayersStartAtTheEventsPlaceInTheBlock)
{
    Rig rig;
    rig.install ({ { "only", normal, 1, 127 } });
    MechanicalNoisePlayer noises;
    FeltLayerPlayer felt;
    ReleaseSamplePlayer releases;
    rig.synth.mechanicalNoises = &noises;
    rig.synth.feltLayer = &felt;
    rig.synth.releaseSamples = &releases;

    rig.send ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 256, 137);
    EXPECT_EQ (noises.eventOffset, 137);
    EXPECT_EQ (felt.eventOffset, 137);
    EXPECT_EQ (releases.eventOffset, 137);
    EXPECT_EQ (rig.voicesOf (60).size(), 1u);
}

//==============================================================================
// A key-up at the place of its own key-down

TEST (PianoSynthesiserEvents, AKeyUpAtThePlaceOfItsKeyDownStrikesTheNoteAndEndsIt)
{
    const auto down = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    const auto up = juce::MidiMessage::noteOff (1, 60);
    struct Case
    {
        const char* what;
        int heldBeforeOn;                                 // the channel whose key was already down from an earlier
                                                          // block (0: none)
        std::vector<std::pair<int, juce::MidiMessage>> events;
        bool endsAtOnce;
    };
    const Case cases[] {
        { "key-up first, as a MIDI file's reader and many hosts order one tick", 0, { { 8, up }, { 8, down } }, true },
        { "key-down first, as the on-screen keyboard sends a tap", 0, { { 8, down }, { 8, up } }, true },
        { "a note-on at velocity 0 for the key-up", 0,
          { { 8, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) }, { 8, down } }, true },
        { "the key-up of the strike before, then a new strike", 1, { { 8, up }, { 8, down } }, false },
        { "a stray key-up a few samples before a new strike", 0, { { 4, up }, { 12, down } }, false },
        { "a key-up on another channel", 0, { { 8, juce::MidiMessage::noteOff (2, 60) }, { 8, down } }, false },
        { "key-up first while the same key is held on another channel (an MPE note of its own)", 2,
          { { 8, up }, { 8, down } }, true },
    };

    constexpr int blockSize = 64, blocks = 75;  // 0.1 s: the attack, the release and then some
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.install ({ { "only", normal, 1, 127 } });
        if (c.heldBeforeOn != 0)
            rig.send ({ juce::MidiMessage::noteOn (c.heldBeforeOn, 60, (juce::uint8) 100) }, blockSize);

        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (const auto& [at, message] : c.events)
                    midi.addEvent (message, at);
            juce::AudioBuffer<float> out (2, blockSize);
            out.clear();
            rig.synth.renderNextBlock (out, midi, 0, blockSize);
            peak = std::max (peak, out.getMagnitude (0, blockSize));
        }

        // Struck: the attack reaches its peak (the layer's 0.5 sine at the voice's velocity gain).
        EXPECT_GT (peak, 0.1f);
        // The voices of channel 1 tell; a key held on another channel sounds on.
        bool sounding = false, otherChannelSounding = false;
        for (auto* v : rig.voicesOf (60))
        {
            const bool held = v->isVoiceActive() && v->keyDown;
            (v->isPlayingChannel (1) ? sounding : otherChannelSounding) |= held;
        }
        EXPECT_EQ (sounding, ! c.endsAtOnce);
        EXPECT_EQ (otherChannelSounding, c.heldBeforeOn > 1);
        if (c.heldBeforeOn <= 1)
            EXPECT_EQ (rig.synth.heldKeys()[60], ! c.endsAtOnce);
    }
}
} // namespace piano_synthesiser_tests
