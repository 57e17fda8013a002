// Texture player: slot choice, grains transposed to the piano note (pitch measured on the rendered output),
// their start offset, velocity gain, envelopes, voice choice, eco limit, set changes and release requests from
// another thread. Sets are built in memory here; the set loader's tests are in TextureSetsTest.cpp.
#include "dsp/TexturePlayer.h"
#include "dsp/LayerLoaders.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <array>
#include <complex>
#include <thread>
#include <functional>

using namespace kelvo::test;

namespace
{
    constexpr double hostRate = 48000.0;
    constexpr int block = 256;

    /** A slot holding a sine (or the sum of sines) of the given length, with no baked crossfade: the sines
        hold whole periods of the loop, so the seam is clean. */
    std::unique_ptr<TextureSlot> makeSlot (int note, std::vector<double> frequencies, double rate = 48000.0,
                                           int frames = 48000, float amplitude = 0.25f)
    {
        auto slot = std::make_unique<TextureSlot>();
        slot->note = note;
        slot->sampleRate = rate;
        slot->buffer.setSize (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            double v = 0.0;
            for (const double f : frequencies)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate);
            slot->buffer.setSample (0, i, (float) (v * amplitude));
            slot->buffer.setSample (1, i, (float) (v * amplitude));
        }
        slot->loopStart = 0;
        slot->loopEnd = frames;
        return slot;
    }

    TextureSet* makeSet (std::initializer_list<int> notes, std::vector<double> frequencies = { 400.0 }, double rate = 48000.0)
    {
        auto* set = new TextureSet();
        for (const int note : notes)
            set->slots[(size_t) TextureSetFiles::slotForNote (note)] = makeSlot (note, frequencies, rate, (int) rate);
        set->updateNearest();
        return set;
    }

    struct Settings { float gain = 0.35f, detune = 0.0f, intensity = 1.0f, attack = 0.05f, release = 0.5f; };

    /** Renders frames into a fresh buffer, block by block; calls beforeBlock (frame) first when given. */
    juce::AudioBuffer<float> render (TexturePlayer& player, int frames, Settings s = {},
                                     const std::function<void (int)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        for (int start = 0; start < frames; start += block)
        {
            if (beforeBlock)
                beforeBlock (start);
            const int n = std::min (block, frames - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
            player.renderBlock (view, s.gain, s.detune, s.intensity, s.attack, s.release);
        }
        return out;
    }

    void prepareWithSet (TexturePlayer& player, TextureSet* set)
    {
        player.prepare (hostRate, block);
        player.setTextureSet (set);
        juce::AudioBuffer<float> empty (2, block);
        player.renderBlock (empty, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f); // adopts the set
        ASSERT_NE (player.getCurrentSet(), nullptr);
    }

    const TextureVoice* voiceWithId (const TexturePlayer& player, int id)
    {
        for (const auto& v : player.getVoices())
            if (v.active && v.id == id)
                return &v;
        return nullptr;
    }
}

TEST (TexturePlayer, NoteChoosesItsSlotOrTheNearestLoadedOne)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 24, 96 }));

    struct Case { int note; int sampleNote; };
    // Slot (note - 23) / 3, truncated and clamped to 0..24; an empty slot takes its nearest (the lower on a tie).
    for (const Case c : { Case { 60, 24 }, Case { 62, 96 }, Case { 61, 24 }, Case { 22, 24 }, Case { 20, 24 }, Case { 0, 24 },
                          Case { 127, 96 }, Case { 95, 96 }, Case { 24, 24 } })
    {
        SCOPED_TRACE (c.note);
        const int id = player.startGrain (c.note, 1.0f);
        ASSERT_GT (id, 0);
        const auto* v = voiceWithId (player, id);
        ASSERT_NE (v, nullptr);
        EXPECT_EQ (v->slot->note, c.sampleNote);
        EXPECT_FLOAT_EQ (v->semitones, (float) (c.note - c.sampleNote));
        player.releaseGrain (id);
    }

    // No set: no grain.
    TexturePlayer empty;
    empty.prepare (hostRate, block);
    EXPECT_EQ (empty.startGrain (60, 1.0f), 0);
}

TEST (TexturePlayer, GrainSoundsAtTheNotesPitchRatio)
{
    struct Case { int note; float detune; double slotRate; };
    // The slot is recorded at note 60 with a 400 Hz tone; its own rate may differ from the host's.
    for (const Case c : { Case { 67, 0.0f, 48000.0 }, Case { 55, 0.0f, 48000.0 }, Case { 60, 0.5f, 48000.0 },
                          Case { 72, 0.0f, 44100.0 } })
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " detune " << c.detune << " slot rate " << c.slotRate);
        TexturePlayer player;
        // 400 Hz at the slot's rate: whole periods in a second of either rate.
        prepareWithSet (player, makeSet ({ 60 }, { 400.0 }, c.slotRate));
        ASSERT_GT (player.startGrain (c.note, 1.0f), 0);

        Settings s;
        s.detune = c.detune;
        const auto out = render (player, 48000, s);
        // The slot holds 400 Hz at its own rate, so its pitch does not depend on the host's.
        const double expected = 400.0 * std::pow (2.0, (c.note - 60 + c.detune) / 12.0);
        const double measured = estimateFrequency (out, 0, 24000, 16384, hostRate, expected);
        EXPECT_NEAR (centsBetween (measured, expected), 0.0, 2.0);
        EXPECT_NEAR (centsBetween (estimateFrequency (out, 1, 24000, 16384, hostRate, expected), expected), 0.0, 2.0);
    }
}

TEST (TexturePlayer, GrainOfARealPianoRecordingIsTransposed)
{
    const auto library = realTestLibrary();
    if (library == juce::File())
        GTEST_SKIP() << "KELVO_TEST_LIBRARY is not set";

    // The A3 recording (note 57) as the only sample of a texture set.
    const auto source = library.getChildFile ("normal/close/A3_v125_rr1.flac");
    ASSERT_TRUE (source.existsAsFile());
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto setFolder = home.getChildFile ("real-set");
    ASSERT_TRUE (setFolder.createDirectory());
    ASSERT_TRUE (source.copyFileTo (setFolder.getChildFile ("n57.flac")));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto set = TextureSetLoader::loadSet (setFolder, formats, nullptr);
    if (set == nullptr)
        GTEST_SKIP() << "the A3 recording is shorter than a texture sample must be";
    const auto& slot = *set->slots[11];
    const double rate = slot.sampleRate;
    // The recording's own pitch, where its tone is steady.
    const double own = estimateFrequency (slot.buffer, 0, (int) (rate * 0.5), 16384, rate, 220.0);
    ASSERT_GT (own, 0.0);

    TexturePlayer player;
    prepareWithSet (player, set.release());
    ASSERT_GT (player.startGrain (64, 1.0f), 0); // seven semitones up

    const auto out = render (player, 24000);
    const double expected = own * std::pow (2.0, 7.0 / 12.0);
    const double measured = estimateFrequency (out, 0, 8000, 16000, hostRate, expected);
    EXPECT_NEAR (centsBetween (measured, expected), 0.0, 5.0);
}

TEST (TexturePlayer, GrainStartsAtTheEventOffsetAndScalesWithVelocity)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));

    player.eventOffset = 100;
    ASSERT_GT (player.startGrain (60, 1.0f), 0);
    player.eventOffset = 0;
    const auto out = render (player, block);
    EXPECT_EQ (out.getMagnitude (0, 100), 0.0f) << "sound before the event";
    EXPECT_GT (out.getMagnitude (0, 100, block - 100), 0.0f);

    // Velocity 0 still gives 0.35 of the grain's level, velocity 1 all of it: -9.1 dB apart.
    auto levelFor = [] (float velocity)
    {
        TexturePlayer p;
        prepareWithSet (p, makeSet ({ 60 }));
        p.startGrain (60, velocity);
        const auto o = render (p, 24000);
        return rmsDb (o, 0, 12000, 12000);
    };
    EXPECT_NEAR (levelFor (0.0f) - levelFor (1.0f), 20.0 * std::log10 (0.35), 0.05);
    EXPECT_NEAR (levelFor (0.5f) - levelFor (1.0f), 20.0 * std::log10 (0.675), 0.05);
}

TEST (TexturePlayer, ReleaseFallsSixtyDecibelsOverTheReleaseTime)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));
    const int id = player.startGrain (60, 1.0f);
    Settings s;
    s.release = 1.0f;
    render (player, 24000, s); // attack done
    player.releaseGrain (id);
    const auto out = render (player, 48000, s);
    // Half the release time: 30 dB down.
    const double early = rmsDb (out, 0, 0, 2400);
    const double half = rmsDb (out, 0, 24000, 2400);
    EXPECT_NEAR (early - half, 30.0, 1.0);

    render (player, 48000, s);
    EXPECT_FALSE (player.hasActiveVoices()) << "a released grain ends when it falls below -100 dB";
}

TEST (TexturePlayer, IntensityZeroIsSilentWhileGrainsKeepTheirTime)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));
    const int id = player.startGrain (60, 1.0f);
    Settings s;
    s.intensity = 0.0f;
    s.attack = 0.3f;
    const auto out = render (player, 48000, s);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    const auto* v = voiceWithId (player, id);
    ASSERT_NE (v, nullptr);
    EXPECT_GT (v->envelope, 0.99f) << "the attack went on in silence";
}

TEST (TexturePlayer, IntensityLiftsThePresenceBandByFourDecibels)
{
    // One grain holding a 100 Hz and a 4800 Hz tone: full intensity lifts the high one by nearly 4 dB.
    auto highOverLow = [] (float intensity)
    {
        TexturePlayer p;
        prepareWithSet (p, makeSet ({ 60 }, { 100.0, 4800.0 }));
        p.startGrain (60, 1.0f);
        Settings s;
        s.intensity = intensity;
        const auto o = render (p, 96000, s);
        return levelAtDb (o, 0, 48000, 48000, hostRate, 4800.0) - levelAtDb (o, 0, 48000, 48000, hostRate, 100.0);
    };
    // The lift is x + (x - lowpass(x)) * (P - 1) with P the presence gain and a one-pole low-pass at 900 Hz.
    auto boostDb = [] (double presenceDb, double hz)
    {
        const double c = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 900.0 / hostRate);
        const std::complex<double> z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / hostRate);
        const auto lowpass = c / (1.0 - (1.0 - c) * z);
        const double p = std::pow (10.0, presenceDb / 20.0);
        return 20.0 * std::log10 (std::abs (1.0 + (1.0 - lowpass) * (p - 1.0)));
    };
    const double expected = (boostDb (4.0, 4800.0) - boostDb (4.0, 100.0)) - (boostDb (0.2, 4800.0) - boostDb (0.2, 100.0));
    EXPECT_GT (expected, 3.0);
    EXPECT_NEAR (highOverLow (1.0f) - highOverLow (0.05f), expected, 0.1);
}

TEST (TexturePlayer, VoiceChoiceTakesTheQuietestAndEcoModeKeepsToEightVoices)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));
    Settings s;
    s.attack = 2.0f;

    // Sixteen grains, each started a block after the last, so the later ones are quieter in their attack.
    std::vector<int> ids;
    for (int i = 0; i < 16; ++i)
    {
        ids.push_back (player.startGrain (60, 1.0f));
        render (player, block, s);
    }
    // A seventeenth takes the quietest: the last started (voice 15).
    const int seventeenth = player.startGrain (60, 1.0f);
    EXPECT_EQ (player.getVoices()[15].id, seventeenth);
    EXPECT_EQ (voiceWithId (player, ids[15]), nullptr);

    // A releasing voice goes first, though louder than the others.
    player.releaseGrain (ids[3]);
    render (player, block, s);
    const int eighteenth = player.startGrain (60, 1.0f);
    EXPECT_EQ (player.getVoices()[3].id, eighteenth);

    // Eco mode: new grains take voices 0 to 7 only; grains in 8 to 15 play on.
    player.voiceCount.store (8);
    std::array<int, 8> upper {};
    for (int i = 0; i < 8; ++i)
        upper[(size_t) i] = player.getVoices()[(size_t) (8 + i)].id;
    for (int i = 0; i < 8; ++i)
    {
        const int id = player.startGrain (61, 1.0f);
        int index = -1;
        for (int v = 0; v < 16; ++v)
            if (player.getVoices()[(size_t) v].id == id)
                index = v;
        EXPECT_GE (index, 0);
        EXPECT_LT (index, 8);
        render (player, block, s);
    }
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (player.getVoices()[(size_t) (8 + i)].id, upper[(size_t) i]) << "voice " << 8 + i;
        EXPECT_TRUE (player.getVoices()[(size_t) (8 + i)].active);
    }
}

TEST (TexturePlayer, SetChangeStopsTheGrainsAndOldIdsNoLongerRelease)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));
    const int held = player.startGrain (60, 1.0f);
    render (player, block);

    player.setTextureSet (makeSet ({ 72 }));
    render (player, block);
    EXPECT_FALSE (player.hasActiveVoices());

    const int fresh = player.startGrain (60, 1.0f);
    ASSERT_NE (fresh, held);
    player.releaseGrain (held);
    ASSERT_NE (voiceWithId (player, fresh), nullptr);
    EXPECT_FALSE (voiceWithId (player, fresh)->releasing);
    EXPECT_EQ (voiceWithId (player, fresh)->slot->note, 72);

    // A clear silences the layer and no grain starts until a set arrives.
    player.setTextureSet (nullptr);
    const auto out = render (player, block * 2);
    EXPECT_FALSE (player.hasActiveVoices());
    EXPECT_EQ (player.startGrain (60, 1.0f), 0);
    EXPECT_EQ (out.getMagnitude (0, block, block), 0.0f);
}

TEST (TexturePlayer, ReleaseRequestsReachOnlyTheGrainsPlayingWhenAsked)
{
    TexturePlayer player;
    prepareWithSet (player, makeSet ({ 60 }));
    const int a = player.startGrain (60, 1.0f);
    const int b = player.startGrain (62, 1.0f);

    // Asked from another thread, honoured by the audio thread before its next grain.
    std::thread ([&] { player.requestRelease (a); }).join();
    const int c = player.startGrain (64, 1.0f);
    EXPECT_TRUE (voiceWithId (player, a)->releasing);
    EXPECT_FALSE (voiceWithId (player, b)->releasing);
    EXPECT_FALSE (voiceWithId (player, c)->releasing);

    std::thread ([&] { player.requestReleaseAll(); }).join();
    const int d = player.startGrain (65, 1.0f);
    EXPECT_TRUE (voiceWithId (player, b)->releasing);
    EXPECT_TRUE (voiceWithId (player, c)->releasing);
    EXPECT_FALSE (voiceWithId (player, d)->releasing);

    // More waiting requests than entries: every grain is released rather than one left sounding.
    render (player, block);
    ASSERT_NE (voiceWithId (player, d), nullptr);
    std::thread ([&] { for (int i = 0; i < 40; ++i) player.requestRelease (1000 + i); }).join();
    render (player, block);
    ASSERT_NE (voiceWithId (player, d), nullptr);
    EXPECT_TRUE (voiceWithId (player, d)->releasing);
}

TEST (TexturePlayer, BlockLongerThanPreparedRendersTextureThroughout)
{
    // A host may send a block longer than it announced. The player prepared for 256-frame blocks must render
    // such a block as one prepared for the whole length does: texture all the way through, and a grain started
    // late in the block starts where it should, not in a later block. Played from a generated two-tone set, and
    // from the test library's real texture when it is there.
    struct Material { const char* name; std::function<TextureSet*()> make; int note; };
    std::vector<Material> materials { { "generated", [] { return makeSet ({ 60 }, { 400.0, 3000.0 }); }, 62 } };
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto library = realTestLibrary();
    const auto realSet = library.getChildFile ("atmos/textures/usva");
    std::shared_ptr<const TextureSet> real;
    if (library != juce::File() && realSet.isDirectory())
        real = TextureSetLoader::loadSet (realSet, formats, nullptr);
    if (real != nullptr)
        materials.push_back ({ "usva", [&] {
            // Each player owns its set: a copy of the one decoded set.
            auto* copy = new TextureSet();
            for (size_t k = 0; k < copy->slots.size(); ++k)
                if (real->slots[k] != nullptr)
                    copy->slots[k] = std::make_unique<TextureSlot> (*real->slots[k]);
            copy->updateNearest();
            return copy;
        }, 50 });

    struct Case { int length; int offset; float intensity; };
    for (const auto& material : materials)
        for (const Case c : { Case { 2048, 0, 1.0f }, Case { 1000, 0, 0.6f }, Case { 2048, 1500, 1.0f }, Case { 4096, 300, 0.3f } })
        {
            SCOPED_TRACE (testing::Message() << material.name << ": block " << c.length << ", grain at " << c.offset
                                             << ", intensity " << c.intensity);
            TexturePlayer shortPrepared, wholePrepared;
            for (auto* p : { &shortPrepared, &wholePrepared })
            {
                p->prepare (hostRate, p == &shortPrepared ? block : c.length);
                auto* set = material.make();
                ASSERT_NE (set, nullptr);
                p->setTextureSet (set);
                juce::AudioBuffer<float> adopt (2, 16);
                p->renderBlock (adopt, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
                p->eventOffset = c.offset;
                ASSERT_GT (p->startGrain (material.note, 1.0f), 0);
                p->eventOffset = 0;
            }

            Settings s;
            s.intensity = c.intensity;
            const int blocks = 12;
            juce::AudioBuffer<float> got (2, c.length * blocks), expected (2, c.length * blocks);
            got.clear();
            expected.clear();
            for (int b = 0; b < blocks; ++b)
            {
                juce::AudioBuffer<float> g (got.getArrayOfWritePointers(), 2, b * c.length, c.length);
                juce::AudioBuffer<float> e (expected.getArrayOfWritePointers(), 2, b * c.length, c.length);
                shortPrepared.renderBlock (g, s.gain, s.detune, s.intensity, s.attack, s.release);
                wholePrepared.renderBlock (e, s.gain, s.detune, s.intensity, s.attack, s.release);
            }

            EXPECT_EQ (got.getMagnitude (0, c.offset), 0.0f) << "sound before the grain's event";
            const int last = (blocks - 1) * c.length;
            EXPECT_GT (rmsDb (expected, 0, last + c.length / 2, c.length / 2), -60.0) << "the reference is not silent";
            for (int ch = 0; ch < 2; ++ch)
            {
                float worst = 0.0f;
                int where = -1;
                for (int i = 0; i < got.getNumSamples(); ++i)
                    if (const float d = std::abs (got.getSample (ch, i) - expected.getSample (ch, i)); d > worst)
                    {
                        worst = d;
                        where = i;
                    }
                EXPECT_LT (worst, 1.0e-5f) << "channel " << ch << ", frame " << where << " of its block "
                                           << (where >= 0 ? where % c.length : -1);
            }
            // The joins between the pieces are seamless: no step larger than the reference's own.
            EXPECT_LE (largestStep (got, 0, 0, got.getNumSamples()), largestStep (expected, 0, 0, expected.getNumSamples()) + 1.0e-5f);
        }
}
