// The release-sample player: the scan of a "release" folder and the audio it renders. Tests that play samples
// use the real release recordings of the test library, copied under the names a case needs, so that every
// rendered frame can be compared with the recording it must come from.
#include "engine/PianoVoice.h"
#include "engine/SamplePlayers.h"
#include "engine/SamplerEngine.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <array>
#include <limits>
#include <memory>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace release_samples_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double fs = 48000.0;
    constexpr int allMics = 7;

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** The four release recordings of the test library (all v64, rr1, 48 kHz stereo). */
    struct RealReleases
    {
        juce::File folder; // release/close of the test library
        // Builds the path of a recording from its note name, so that "A3" gives
        // folder/A3_v64_rr1.flac.
        juce::File file (const juce::String& name) const { return folder.getChildFile (name + "_v64_rr1.flac"); }
        // Decodes the whole recording into a buffer that the tests use as the reference for exact
        // sample comparisons.
        juce::AudioBuffer<float> audio (const juce::String& name) const { return readSampleFile (file (name)); }
    };

    /** A copy of a real recording under another name (folders are created). */
    void copyRecording (const juce::File& from, const juce::File& to)
    {
        // createDirectory makes every missing parent, so a target such as
        // close/sub/E4_v64_rr1.flac can be copied into an empty root. A failed ASSERT here leaves
        // only this helper, not the calling test.
        to.getParentDirectory().createDirectory();
        ASSERT_TRUE (from.copyFileTo (to)) << to.getFullPathName();
    }

    /** Writes audio as a 32-bit float WAV, so that it reads back unchanged. */
    void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        file.getParentDirectory().createDirectory();
        // JUCE's file output stream writes after any existing content, so an old file is deleted
        // first to keep the new WAV from being appended to it.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer took ownership of the stream once it was created, so the unique_ptr must let
        // go; the writer's destructor at scope end finishes the file.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    /** The release player on its own, rendering stereo blocks into two long vectors. */
    struct PlayerRig
    {
        // The host rate defaults to the recordings' 48 kHz, so each output frame reads one
        // recording frame unless a test passes another rate.
        explicit PlayerRig (double rate = fs) { player.prepare (rate); }

        /** Publishes a bank and lets the player adopt it, as the first block after an installation does. */
        void install (ReleaseBank* bank)
        {
            // A zero-length block is rendered right after publishing so that the player adopts the
            // bank without producing any frame, leaving left and right empty.
            player.bank.publish (bank);
            juce::AudioBuffer<float> none (2, 0);
            player.renderBlock (none);
        }

        void render (int frames, int block = 256)
        {
            // The buffer is resized for each block, so a request of 700 frames at 256 renders
            // blocks of 256, 256 and 188 frames.
            juce::AudioBuffer<float> buffer (2, block);
            for (int done = 0; done < frames; done += block)
            {
                const int n = std::min (block, frames - done);
                // The last argument avoids reallocation when the block shrinks, and clear() makes
                // the player's own output the only thing captured from each block.
                buffer.setSize (2, n, false, false, true);
                buffer.clear();
                player.renderBlock (buffer);
                // Output is appended across every render call, so an index into left or right
                // counts frames since the rig was built.
                left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
                right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
            }
        }

        // A voice that stays active after its recording should have ended shows the player failed
        // to free it.
        bool anyActive() const
        {
            return std::any_of (player.voices.begin(), player.voices.end(), [] (const ReleaseVoice& v) { return v.active; });
        }

        ReleaseSamplePlayer player;
        std::vector<float> left, right;
    };

    /** What a release started at frame `start` of the render must sound like: its microphones mixed with their
        gains and read `step` frames per output frame with linear interpolation, times the gain, faded in while
        fewer than fadeFrames frames of the recording have passed, ending where the read reaches its last frame. */
    std::vector<float> expectedRelease (const std::vector<std::pair<const juce::AudioBuffer<float>*, float>>& mics, int channel,
                                        float gain, int fadeFrames, int start, int total, double step = 1.0)
    {
        // The vector is zero-filled, so frames before start and after the read's end expect
        // silence.
        std::vector<float> out ((size_t) total, 0.0f);
        // The read runs to the end of the longest microphone buffer; shorter ones simply stop
        // adding once they run out.
        int length = 0;
        for (const auto& m : mics)
            length = std::max (length, m.first->getNumSamples());

        for (int j = 0; start + j < total; ++j)
        {
            // With step 1.0 the position is the frame index; at step 0.5 (a 96 kHz host), output
            // frame 3 reads recording position 1.5.
            const double position = j * step;
            const int i = (int) position;
            // Interpolation needs frame i + 1, so a 1000-frame recording yields positions 0 to 998
            // and stops before its last frame.
            if (i >= length - 1)
                break;
            const float f = (float) (position - i);
            float value = 0.0f;
            for (const auto& [buffer, micGain] : mics)
            {
                if (i < buffer->getNumSamples() - 1)
                {
                    // A mono buffer has only channel 0, so asking for channel 1 reads channel 0
                    // and a mono recording is expected equal on both sides.
                    const float* x = buffer->getReadPointer (std::min (channel, buffer->getNumChannels() - 1));
                    value += micGain * (x[i] + (x[i + 1] - x[i]) * f);
                }
            }
            value *= gain;
            // The fade is measured in recording frames read, not output frames: at position 10
            // with fadeFrames 192 the value is scaled by 10/192, and position 0 gives exact
            // silence.
            if (position < fadeFrames)
                value *= (float) (position / fadeFrames);
            out[(size_t) (start + j)] = value;
        }
        return out;
    }

    // Only the common length is compared, so a longer or shorter render is not penalised for
    // frames the other vector lacks.
    float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float d = 0.0f;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            d = std::max (d, std::abs (a[i] - b[i]));
        return d;
    }

    double rmsDbOf (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        // The mean square over [from, to) is turned into dB, and the 1e-30 floor turns silence
        // into a finite -300 dB. An empty range divides by 1 rather than 0.
        return 10.0 * std::log10 (sum / std::max (1, to - from) + 1.0e-30);
    }

    /** The velocity JUCE hands a voice for a note-on byte. */
    float noteOnVelocity (int byte)
    {
        // JUCE scales the byte by 1/127, so the tests go through this instead of dividing the byte
        // themselves.
        return juce::MidiMessage::noteOn (1, 60, (juce::uint8) byte).getFloatVelocity();
    }

    /** A loader thread that has been asked to stop (it never runs). */
    struct StoppedThread : juce::Thread
    {
        // The exit request is signalled without ever starting the thread, so threadShouldExit() is
        // true from the start and a scan given this thread must give up.
        StoppedThread() : juce::Thread ("stopped") { signalThreadShouldExit(); }
        void run() override {}
    };

    class ReleaseSamples : public testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::File library;
            // The macro supplies the real test library; its release/close folder holds the
            // reference recordings that every test copies from.
            KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
            real.folder = library.getChildFile ("release/close");
            // The check on A3 stops each test before any copying if the release recordings are
            // missing.
            ASSERT_TRUE (real.file ("A3").existsAsFile());
            // The basic formats let the scan decode both the FLAC copies and the WAV files written
            // by these tests.
            formats.registerBasicFormats();
        }

        /** A library root of its own for each test (also when one process runs them all), and its release folder. */
        juce::File root() const
        {
            // The folder is named after the running test, so tests that run in one process never
            // see each other's copied files.
            return home().getChildFile (juce::String ("Kelvo Samples ") + testing::UnitTest::GetInstance()->current_test_info()->name());
        }
        juce::File releaseFolder() const { return root().getChildFile ("release"); }

        // The scan returns a newly allocated bank, or null when nothing could be read. Callers
        // wrap it in a unique_ptr or hand it to a player, and the null thread means no stop
        // request is checked.
        ReleaseBank* scan (int micMask = allMics) { return scanReleaseFolder (releaseFolder(), formats, micMask, nullptr); }

        RealReleases real;
        juce::AudioFormatManager formats;
    };
}

//==============================================================================
// Choosing and scaling the recording

TEST_F (ReleaseSamples, ReleasedKeyPlaysTheRecordingNearestItsVelocity)
{
    // Two different real recordings as the 40 and 80 layers of A3: the output shows which one was taken.
    copyRecording (real.file ("A1"), releaseFolder().getChildFile ("close/A3_v40_rr1.flac"));
    // The C4 recording becomes the 80 layer of A3, so the output reveals by its shape which of the
    // two layers was chosen.
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/A3_v80_rr1.flac"));
    // This scan only checks that the folder yields a bank; each case scans again because install
    // gives its bank away to the player.
    std::unique_ptr<ReleaseBank> bank (scan());
    ASSERT_NE (bank, nullptr);
    const auto soft = real.audio ("A1"), loud = real.audio ("C4");

    struct Case { int byte; bool loudLayer; };
    // Bytes 1 and 127 lie outside the layers and take the nearest end. Byte 60 is 20 from both 40
    // and 80 and is expected to take the softer layer, while 61 is the first to take the loud one.
    for (const auto c : { Case { 1, false }, Case { 39, false }, Case { 40, false }, Case { 60, false },
                          Case { 61, true }, Case { 80, true }, Case { 127, true } })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << c.byte);
        PlayerRig rig;
        rig.install (scan());
        // Note 57 is A3; this plays at gain 0.5 after a 0.1 s hold with only the close microphone
        // up.
        rig.player.trigger (57, noteOnVelocity (c.byte), 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
        // Rendering 512 frames past the recording leaves room to check that the voice has ended
        // and the output gone silent.
        rig.render (soft.getNumSamples() + 512);

        const auto& recording = c.loudLayer ? loud : soft;
        const auto& other = c.loudLayer ? soft : loud;
        const int total = (int) rig.left.size();
        const int fade = rig.player.fadeFrames;
        EXPECT_LT (largestDifference (rig.left, expectedRelease ({ { &recording, 1.0f } }, 0, 0.5f, fade, 0, total)), 1.0e-6f);
        EXPECT_LT (largestDifference (rig.right, expectedRelease ({ { &recording, 1.0f } }, 1, 0.5f, fade, 0, total)), 1.0e-6f);
        // A difference of more than 0.01 from the other layer shows that the 1e-6 match above is
        // not down to the two recordings being alike.
        EXPECT_GT (largestDifference (rig.left, expectedRelease ({ { &other, 1.0f } }, 0, 0.5f, fade, 0, total)), 0.01f);
        EXPECT_FALSE (rig.anyActive());
    }
}

TEST_F (ReleaseSamples, TargetVelocityIsTheNoteOnByteNotTheByteBelowIt)
{
    // These bytes come back from JUCE's float velocity a hair below themselves; truncating them would pick the
    // layer one below. Each note holds that layer (A1 recording) and the byte's own (C4 recording).
    const int bytes[] = { 9, 13, 18, 26, 36, 52, 72, 104 };
    for (int k = 0; k < 8; ++k)
    {
        // With sharps, octave numbers and middle C as octave 4, notes 40 to 47 get names such as
        // E2 and F#2 that the scan can parse.
        const auto name = juce::MidiMessage::getMidiNoteName (40 + k, true, true, 4);
        copyRecording (real.file ("A1"), releaseFolder().getChildFile ("close/" + name + "_v" + juce::String (bytes[k] - 1) + "_rr1.flac"));
        copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/" + name + "_v" + juce::String (bytes[k]) + "_rr1.flac"));
    }
    const auto own = real.audio ("C4");

    for (int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE (testing::Message() << "note-on byte " << bytes[k]);
        PlayerRig rig;
        rig.install (scan());
        rig.player.trigger (40 + k, noteOnVelocity (bytes[k]), 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
        rig.render (own.getNumSamples());
        // Only the first own.getNumSamples() frames are compared; the A1 layer would differ from
        // these.
        EXPECT_LT (largestDifference (rig.left, expectedRelease ({ { &own, 1.0f } }, 0, 0.5f, rig.player.fadeFrames, 0, own.getNumSamples())), 1.0e-6f);
    }
}

TEST_F (ReleaseSamples, KeysHeldLongerReleaseQuieterDownToHalf)
{
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/C4_v64_rr1.flac"));

    // Gain 0.2 and 21900 frames are the same for every hold time, so level differences come only
    // from how long the key was held.
    auto levelDb = [this] (double held)
    {
        PlayerRig rig;
        rig.install (scan());
        rig.player.trigger (60, noteOnVelocity (64), 0.2f, held, { 1.0f, 0.0f, 0.0f });
        rig.render (21900);
        return rmsDbOf (rig.left, 0, 21900);
    };

    const double reference = levelDb (0.1);
    struct Case { double held; double factor; };
    // The factors follow a straight line of 0.13 per second after 0.15 s, stopping at 0.5. A 1.0 s
    // hold gives 1 - 0.85 * 0.13 = 0.8895, 2.15 s gives 0.74, and the floor of 0.5 is reached near
    // 4 s.
    for (const auto c : { Case { 0.15, 1.0 }, Case { 1.0, 1.0 - 0.85 * 0.13 }, Case { 2.15, 0.74 }, Case { 4.0, 0.5 }, Case { 10.0, 0.5 } })
    {
        SCOPED_TRACE (testing::Message() << "held " << c.held << " s");
        // An amplitude factor shows as 20 log10 of it in the RMS level, so 0.5 must sit 6.02 dB
        // below the 0.1 s reference, within 0.001 dB.
        EXPECT_NEAR (levelDb (c.held) - reference, 20.0 * std::log10 (c.factor), 0.001);
    }
}

//==============================================================================
// The voice's side: which key-ups ask for a release, and with what gain

TEST_F (ReleaseSamples, OnlyAKeyWhoseDamperFallsTriggersItsReleaseFromTheVoice)
{
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));
    // The C4 recording sits on B5 (83) and C6 (84), which are compared under the case names
    // "highest damped key" and "key without a damper".
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/B5_v64_rr1.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/C6_v64_rr1.flac"));
    const auto a3 = real.audio ("A3"), c4 = real.audio ("C4");

    // juce::Synthesiser keeps startVoice protected; this subclass exposes it so that a lone
    // PianoVoice can be started without a whole synthesiser.
    struct Starter : juce::Synthesiser
    {
        void start (PianoVoice& voice, juce::SynthesiserSound* sound, int note, float velocity)
        {
            startVoice (&voice, sound, 1, note, velocity);
        }
    };

    struct Case
    {
        const char* name;
        int note;
        double heldSeconds;
        bool pedalDown;
        int soundBank;
        const juce::AudioBuffer<float>* expected; // null: no release at all
        float heldFactor;
    };
    const Case cases[] = {
        { "key up after 0.1 s", 57, 0.1, false, 0, &a3, 1.0f },
        { "key up after 2.15 s", 57, 2.15, false, 0, &a3, 0.74f },
        { "highest damped key", 83, 0.1, false, 0, &c4, 1.0f },
        { "key without a damper", 84, 0.1, false, 0, nullptr, 0.0f },
        { "key up under the sustain pedal, then pedal up", 57, 0.1, true, 0, nullptr, 0.0f },
        { "half-speed sound", 57, 0.1, false, 3, nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayerRig rig;
        rig.install (scan());

        // Advancing this clock by heldSeconds * fs before stopNote is how each case sets the hold
        // time; for example, 2.15 s adds 103200 frames.
        juce::int64 clock = 1000;
        Starter starter;
        PianoVoice voice (0);
        voice.setCurrentPlaybackSampleRate (fs);
        voice.audioClock = &clock;
        // The voice is handed the rig's player, so every release it asks for lands in the rig's
        // captured output.
        voice.releaseSamples = &rig.player;
        voice.damperNoise = 0.3f;
        // 0.1 * 0.3 * 0.3 = 0.009, which times the damper strength 1.4 gives the release gain
        // 0.0126 checked below.
        voice.damperSampleGain = 0.1f * 0.3f * 0.3f; // as the engine derives it from "damperNoise" 0.3
        voice.micTarget = { 0.5f, 0.8f, 0.8f };     // only close recordings: the others must not matter

        PianoSound::Ptr sound (new PianoSound ("silent", c.note, 0, 127, 1, 127));
        // The sound's own audio is 48000 frames of silence, and only the player's output is
        // captured anyway.
        sound->heads[0].setSize (2, 48000);
        sound->heads[0].clear();
        sound->micFrames[0] = 48000;
        sound->hasMic[0] = true;
        sound->refMic = 0;
        sound->micCount = 1;
        sound->isStereo = true;
        sound->sampleRate = fs;
        // The sound's bank is taken from the case; only bank 3 ("half-speed sound") is expected to
        // produce no release.
        sound->bank = c.soundBank;
        starter.start (voice, sound.get(), c.note, noteOnVelocity (100));

        // The pedal goes down before the key-up and comes up after it, so the damper falls with
        // the pedal instead of the key, and no release is expected.
        if (c.pedalDown)
            voice.controllerMoved (64, 127);
        clock += (juce::int64) std::llround (c.heldSeconds * fs);
        voice.stopNote (1.0f, true); // release velocity 1: damper strength 0.8 + 0.6
        if (c.pedalDown)
            voice.controllerMoved (64, 0);

        rig.render (c4.getNumSamples() + 512);
        if (c.expected == nullptr)
        {
            // The check is exact zero: any release frame at all would fail a case that expects
            // none.
            EXPECT_TRUE (std::all_of (rig.left.begin(), rig.left.end(), [] (float v) { return v == 0.0f; }));
            EXPECT_FALSE (rig.anyActive());
            continue;
        }

        // For example, 1.4 * 0.009 * 0.74 = 0.009324 for the 2.15 s hold; the 0.5 close gain is
        // applied separately in expectedRelease.
        const float gain = 1.4f * 0.009f * c.heldFactor;
        const auto expected = expectedRelease ({ { c.expected, 0.5f } }, 0, gain, rig.player.fadeFrames, 0, (int) rig.left.size());
        EXPECT_LT (largestDifference (rig.left, expected), 2.0e-7f);
        // The RMS must stay above -100 dB because such small gains could otherwise let a
        // near-silent output pass the 2e-7 match.
        EXPECT_GT (rmsDbOf (rig.left, 0, c.expected->getNumSamples()), -100.0) << "the release is heard";
    }
}

TEST_F (ReleaseSamples, TheEngineScalesReleasesWithTheSquareOfDamperNoise)
{
    // The whole road with the test library: key up of C4 after 0.2 s. Without damper noise nothing follows the
    // key-up but the piano's own release; the difference to a render with damper noise is the release sample.
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    constexpr int block = 256;
    // The note-on comes at 0 s with byte 90, and the key-up at 0.2 s, which is frame 9600 at 48
    // kHz.
    const std::vector<TimedMidi> events { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                                          { 0.2, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64) } };

    auto renderWith = [&] (float damperNoise, bool on)
    {
        auto p = makeProcessorWithLibrary (library, fs, block);
        // The random start offset is turned off so the three renders play the piano sample
        // identically and subtract away exactly.
        p->samplerEngine.randomStartOffset = false;
        auto* amount = p->parameters.getParameter ("damperNoise");
        // The parameter takes normalised values, so the real damper-noise amount is converted to
        // 0..1 first.
        amount->setValueNotifyingHost (amount->convertTo0to1 (damperNoise));
        p->parameters.getParameter ("damperNoiseOn")->setValueNotifyingHost (on ? 1.0f : 0.0f);
        return renderTimed (*p, events, 0.8, fs, block);
    };

    // The render with damper noise off is the baseline; subtracting it from the others leaves only
    // what damper noise adds.
    const auto without = renderWith (0.3f, false);
    const auto quiet = renderWith (0.3f, true);
    const auto loud = renderWith (0.6f, true);

    auto difference = [&] (const juce::AudioBuffer<float>& with)
    {
        juce::AudioBuffer<float> d (with);
        // Both channels are subtracted, though only channel 0 is measured below.
        d.addFrom (0, 0, without, 0, 0, without.getNumSamples(), -1.0f);
        d.addFrom (1, 0, without, 1, 0, without.getNumSamples(), -1.0f);
        return d;
    };
    const auto quietRelease = difference (quiet), loudRelease = difference (loud);
    const int keyUp = (int) (0.2 * fs);
    const int releaseLength = real.audio ("C4").getNumSamples();

    // Before the key-up the difference must peak no higher than -199 dB, so damper noise changes
    // nothing before the key is released.
    EXPECT_LT (peakDb (quietRelease, 0, keyUp), -200.0 + 1.0) << "nothing differs before the key-up";
    EXPECT_GT (rmsDb (quietRelease, 0, keyUp, releaseLength), -110.0) << "the release sample sounds";
    // Doubling damperNoise from 0.3 to 0.6 quadruples the release amplitude under a square law,
    // which is 20 log10 4, about 12.04 dB.
    EXPECT_NEAR (rmsDb (loudRelease, 0, keyUp, releaseLength) - rmsDb (quietRelease, 0, keyUp, releaseLength), 20.0 * std::log10 (4.0), 0.2);
    // The output's DC blocker lets the difference fade out instead of stopping dead with the recording.
    EXPECT_LT (peakDb (quietRelease, keyUp + releaseLength + block, quiet.getNumSamples() - keyUp - releaseLength - block),
               rmsDb (quietRelease, 0, keyUp, releaseLength) - 60.0)
        << "the release ends with its recording";
}

//==============================================================================
// Channels, start time and microphones

TEST_F (ReleaseSamples, MonoRecordingsSoundTheSameOnBothChannels)
{
    const auto stereo = real.audio ("A3");
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    // The mono file is the left channel of the stereo A3 recording, so both notes can be checked
    // against the same reference.
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    // Float WAV keeps the samples exact, so the mono note can be held to 1e-6 and its two channels
    // to equality.
    writeFloatWav (releaseFolder().getChildFile ("close/A3_v64_rr1.wav"), mono, fs);
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/C4_v64_rr1.flac"));

    for (const int note : { 57, 60 })
    {
        const bool isMono = note == 57;
        SCOPED_TRACE (isMono ? "mono" : "stereo");
        PlayerRig rig;
        rig.install (scan());
        rig.player.trigger (note, noteOnVelocity (64), 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
        rig.render (stereo.getNumSamples() + 256);

        const int total = (int) rig.left.size();
        EXPECT_LT (largestDifference (rig.left, expectedRelease ({ { &stereo, 1.0f } }, 0, 0.5f, rig.player.fadeFrames, 0, total)), 1.0e-6f);
        // For the mono note the right channel must reproduce channel 0; for the stereo copy on C4
        // it must reproduce channel 1.
        EXPECT_LT (largestDifference (rig.right, expectedRelease ({ { &stereo, 1.0f } }, isMono ? 0 : 1, 0.5f, rig.player.fadeFrames, 0, total)), 1.0e-6f);
        if (isMono)
            EXPECT_EQ (rig.left, rig.right);
        else
            EXPECT_GT (largestDifference (rig.left, rig.right), 0.001f);
    }
}

TEST_F (ReleaseSamples, AReleaseStartsAtItsEventsFrameAndFadesInOverFadeFrames)
{
    copyRecording (real.file ("D#4"), releaseFolder().getChildFile ("close/D#4_v64_rr1.flac"));
    const auto recording = real.audio ("D#4");

    // The recording is at 48 kHz: other host rates read it faster or slower, the fade lasting 4 ms of the host.
    struct Case { double rate; int fadeFrames; };
    // The fade is 4 ms of the host rate: 48000 * 0.004 = 192, 96000 gives 384, and 44100 gives
    // 176.4, truncated to 176.
    for (const auto c : { Case { 48000.0, 192 }, Case { 96000.0, 384 }, Case { 44100.0, 176 } })
    {
        SCOPED_TRACE (c.rate);
        PlayerRig rig (c.rate);
        rig.install (scan());
        ASSERT_EQ (rig.player.fadeFrames, c.fadeFrames);
        // The offset is set only around this one trigger, so the release starts 64 frames into the
        // first block and later triggers are unaffected.
        rig.player.eventOffset = 64;
        rig.player.trigger (63, noteOnVelocity (64), 0.7f, 0.0, { 1.0f, 0.0f, 0.0f });
        rig.player.eventOffset = 0;
        // The recording-to-host ratio: 1.0 at 48 kHz, 0.5 at 96 kHz (the recording lasts twice as
        // many output frames), and about 1.088 at 44.1 kHz.
        const double step = fs / c.rate;
        rig.render ((int) (recording.getNumSamples() / step) + 256);

        // Frames before the event offset must be exactly zero, not merely quiet.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (rig.left[(size_t) i], 0.0f) << "frame " << i;
        const auto expected = expectedRelease ({ { &recording, 1.0f } }, 0, 0.7f, c.fadeFrames, 64, (int) rig.left.size(), step);
        EXPECT_LT (largestDifference (rig.left, expected), 1.0e-6f);
        EXPECT_FALSE (rig.anyActive());
    }

    // Ten frames into the fade the recording sounds at 10/192 of its level (at the recording's own rate).
    PlayerRig rig;
    rig.install (scan());
    rig.player.trigger (63, noteOnVelocity (64), 0.7f, 0.0, { 1.0f, 0.0f, 0.0f });
    rig.render (256);
    // The recording is at position 10 of a 192-frame fade, so frame 10 must equal 0.7 * x[10] *
    // 10/192.
    EXPECT_NEAR (rig.left[10], 0.7f * recording.getSample (0, 10) * 10.0f / 192.0f, 1.0e-7f);
}

TEST_F (ReleaseSamples, OnlyTheLoadedMicrophonesSoundWithTheVoicesGains)
{
    // A3 has three distinct recordings as its microphones; C4 has a close file and a room partner that is a
    // WAV beside a FLAC close file.
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));
    // Each microphone folder holds a different recording under A3's name, so any microphone
    // wrongly mixed in or left out shows up in the comparison.
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("overhead/A3_v64_rr1.flac"));
    copyRecording (real.file ("D#4"), releaseFolder().getChildFile ("room/A3_v64_rr1.flac"));
    copyRecording (real.file ("A1"), releaseFolder().getChildFile ("close/C4_v64_rr1.flac"));
    // The room partner of C4 is a WAV while its close file is a FLAC, so partners must be matched
    // by name without their extension.
    writeFloatWav (releaseFolder().getChildFile ("room/C4_v64_rr1.wav"), real.audio ("A3"), fs);
    const auto a3 = real.audio ("A3"), c4 = real.audio ("C4"), ds4 = real.audio ("D#4"), a1 = real.audio ("A1");
    // The microphone gains are close 1.0, overhead 0.5 and room 0.25, and are passed to trigger in
    // that order.
    const std::array<float, 3> gains { 1.0f, 0.5f, 0.25f };

    struct Case { int micLoadMode; bool overhead, room; };
    // By the expected flags, load mode 1 keeps only close, 2 keeps close and room, and 0 keeps all
    // three.
    for (const auto c : { Case { 1, false, false }, Case { 2, false, true }, Case { 0, true, true } })
    {
        SCOPED_TRACE (testing::Message() << "micLoadMode " << c.micLoadMode);
        // Microphones left out by the mask are expected both unmarked and without audio, not
        // loaded and then ignored.
        std::unique_ptr<ReleaseBank> bank (scan (micMaskForLoadMode (c.micLoadMode)));
        ASSERT_NE (bank, nullptr);
        ASSERT_EQ (bank->samples[57].size(), 1u);
        const auto& sample = bank->samples[57][0];
        EXPECT_TRUE (sample.present[0]);
        EXPECT_EQ (sample.present[1], c.overhead);
        EXPECT_EQ (sample.present[2], c.room);
        EXPECT_EQ (sample.buffers[1].getNumSamples() > 0, c.overhead);
        EXPECT_EQ (sample.buffers[2].getNumSamples() > 0, c.room);

        for (const int note : { 57, 60 })
        {
            SCOPED_TRACE (testing::Message() << "note " << note);
            PlayerRig rig;
            rig.install (scan (micMaskForLoadMode (c.micLoadMode)));
            rig.player.trigger (note, noteOnVelocity (64), 0.5f, 0.1, gains);
            rig.render (a3.getNumSamples() + 256);

            // C4 has no overhead file, so its expected mix never includes an overhead, whatever
            // the mode.
            std::vector<std::pair<const juce::AudioBuffer<float>*, float>> mics { { note == 57 ? &a3 : &a1, gains[0] } };
            if (note == 57 && c.overhead) mics.push_back ({ &c4, gains[1] });
            if (c.room) mics.push_back ({ note == 57 ? &ds4 : &a3, gains[2] });
            for (const int ch : { 0, 1 })
            {
                const auto& out = ch == 0 ? rig.left : rig.right;
                // The tolerance is 2e-6 because up to three interpolated microphones are summed.
                EXPECT_LT (largestDifference (out, expectedRelease (mics, ch, 0.5f, rig.player.fadeFrames, 0, (int) out.size())), 2.0e-6f);
            }
        }
    }
}

//==============================================================================
// Many releases at once

TEST_F (ReleaseSamples, TheTwentyFifthReleaseTakesTheVoiceFurthestThroughAndFadesItsLastValueOut)
{
    // Note 30 is two seconds of silence, so that only the one real recording (A3, started second) is heard
    // until the steal; it is the furthest through its (short) recording although voice 0 started first.
    LibraryFixture fx (root());
    // F#1 is note 30; 96000 frames are two seconds of silence at 48 kHz.
    fx.addSample ("release", "close", "F#1_v64_rr1.flac", SampleSpec::silence (96000));
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/C4_v64_rr1.flac"));
    const auto c4 = real.audio ("C4");
    const std::array<float, 3> close { 1.0f, 0.0f, 0.0f };
    constexpr int block = 256;

    PlayerRig rig;
    rig.install (scan());
    // Voice order is set here: the silent note 30 first, A3 after five blocks, then one more
    // silent trigger after each of 22 blocks, which makes 24 releases.
    rig.player.trigger (30, 0.5f, 0.5f, 0.1, close);
    rig.render (5 * block);
    rig.player.trigger (57, 0.5f, 0.5f, 0.1, close);
    for (int i = 0; i < 22; ++i)
    {
        rig.render (block);
        rig.player.trigger (30, 0.5f, 0.5f, 0.1, close);
    }
    // The render is topped up to 40 blocks (10240 frames) in all; 27 blocks have passed, so 13
    // more are rendered.
    rig.render (40 * block - (int) rig.left.size());
    ASSERT_TRUE (std::all_of (rig.player.voices.begin(), rig.player.voices.end(), [] (const ReleaseVoice& v) { return v.active; }));

    // Only A3 is non-silent, so these last output values are A3's current sample, the value the
    // stolen voice must fade out from.
    const float tailLeft = rig.left.back(), tailRight = rig.right.back();
    ASSERT_GT (std::abs (tailLeft), 1.0e-5f) << "the A3 recording is still sounding";
    const int stealAt = (int) rig.left.size();
    // A 25th trigger while every voice is busy must steal one; it plays C4 at gain 0.25.
    rig.player.trigger (60, 0.5f, 0.25f, 0.1, close);
    rig.render (c4.getNumSamples() + block);

    const int fade = rig.player.fadeFrames;
    const int total = (int) rig.left.size() - stealAt;
    auto newLeft = expectedRelease ({ { &c4, 1.0f } }, 0, 0.25f, fade, 0, total);
    auto newRight = expectedRelease ({ { &c4, 1.0f } }, 1, 0.25f, fade, 0, total);
    std::vector<float> tailOnlyLeft ((size_t) total), tailOnlyRight ((size_t) total);
    for (int j = 0; j < total; ++j)
    {
        // The expected remainder is the stolen voice's last value held and faded linearly: k is 1
        // at j = 0, 0.5 at j = fade/2, and 0 from j = fade onward.
        const float k = j < fade ? (float) (fade - j) / (float) fade : 0.0f;
        tailOnlyLeft[(size_t) j] = rig.left[(size_t) (stealAt + j)] - newLeft[(size_t) j];
        tailOnlyRight[(size_t) j] = rig.right[(size_t) (stealAt + j)] - newRight[(size_t) j];
        // Whatever is left after subtracting the new C4 release must be exactly that frozen, faded
        // value, so the old recording is not read any further.
        ASSERT_NEAR (tailOnlyLeft[(size_t) j], k * tailLeft, 1.0e-6f) << "frame " << j << " after the steal";
        ASSERT_NEAR (tailOnlyRight[(size_t) j], k * tailRight, 1.0e-6f) << "frame " << j << " after the steal";
    }

    // No click: what is left of the replaced sound never steps by more than its own last value.
    float largest = std::abs (tailOnlyLeft[0] - tailLeft);
    // A linear fade of value t over fade frames steps by t/fade per frame; at 192 frames, a tail
    // of 0.01 may step at most about 5.2e-5.
    for (int j = 1; j < total; ++j)
        largest = std::max (largest, std::abs (tailOnlyLeft[(size_t) j] - tailOnlyLeft[(size_t) j - 1]));
    EXPECT_LE (largest, std::abs (tailLeft) / (float) fade + 1.0e-6f);
}

//==============================================================================
// Scanning the folder

TEST_F (ReleaseSamples, ScanKeepsOnlyFirstTakesOfParsableNamesSortedByVelocity)
{
    // Only layer 64 gets the A3 recording; every other layer is A1, so the check at 585 can see
    // that index 2 is the 64 layer.
    for (const int v : { 90, 20, 127, 64, 1 })
        copyRecording (real.file (v == 64 ? "A3" : "A1"), releaseFolder().getChildFile ("close/A3_v" + juce::String (v) + "_rr1.flac"));
    // Takes numbered rr2 and rr3 must be ignored, including C4's rr2 with no first take, which
    // must leave C4 empty.
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/A3_v64_rr2.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/A3_v100_rr3.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/C4_v64_rr2.flac"));
    // A name without the velocity/take pattern, a name starting with "._", and a file in a
    // subfolder must all be left out, as the note check at 583 confirms.
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/C4 release.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/._D4_v64_rr1.flac"));
    copyRecording (real.file ("C4"), releaseFolder().getChildFile ("close/sub/E4_v64_rr1.flac"));

    std::unique_ptr<ReleaseBank> bank (scan());
    ASSERT_NE (bank, nullptr);
    std::vector<int> velocities;
    for (const auto& s : bank->samples[57])
        velocities.push_back (s.velocity);
    // The layers must come back sorted ascending, whatever order the files were copied in.
    EXPECT_EQ (velocities, (std::vector<int> { 1, 20, 64, 90, 127 }));
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (bank->samples[(size_t) note].empty(), note != 57) << "note " << note;
    EXPECT_TRUE (bank->loaded);
    EXPECT_EQ (bank->samples[57][2].sampleRate, fs);

    // Velocity 100 is nearest to the first take at 90, never to the third take recorded at 100.
    PlayerRig rig;
    // release() hands ownership of the bank to the player, so the unique_ptr must not delete it as
    // well.
    rig.install (bank.release());
    // Byte 100 is 10 from the 90 layer and 27 from 127, so the A1 copy at 90 must play; the rr3
    // file at velocity 100 was dropped by the scan.
    rig.player.trigger (57, noteOnVelocity (100), 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
    const auto a1 = real.audio ("A1");
    rig.render (a1.getNumSamples());
    EXPECT_LT (largestDifference (rig.left, expectedRelease ({ { &a1, 1.0f } }, 0, 0.5f, rig.player.fadeFrames, 0, a1.getNumSamples())), 1.0e-6f);
}

TEST_F (ReleaseSamples, UnreadableFilesAreSkippedAndTheRestStillLoads)
{
    LibraryFixture fx (root());
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));
    releaseFolder().getChildFile ("close/B3_v64_rr1.wav").create();                            // empty
    releaseFolder().getChildFile ("close/C4_v64_rr1.wav").replaceWithText ("not audio at all"); // text
    // The junk is given a valid close name, so the scan must read the file and fail cleanly, not
    // just skip it by its name.
    fx.addJunk ("release/close/C#4_v64_rr1.flac");                                             // noise bytes
    fx.addJunk ("release/overhead/A3_v64_rr1.flac");                                           // bad partner
    fx.addTruncatedFlac ("release/close/D4_v64_rr1.flac", SampleSpec::noise (0.5f, 48000), 0.3);

    // A WAV cut in its data: the header announces more frames than the file holds.
    const auto cut = releaseFolder().getChildFile ("close/E4_v64_rr1.wav");
    writeFloatWav (cut, real.audio ("C4"), fs);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (cut.loadFileAsData (bytes));
    // Keeping the first third of the bytes leaves a header that still announces the full frame
    // count.
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 3));

    std::unique_ptr<ReleaseBank> bank;
    // The scan must finish within the limit passed to finishesWithin, so unreadable or cut files
    // cannot make it hang.
    ASSERT_TRUE (finishesWithin ([&] { bank.reset (scan()); }, 20000, {}));
    ASSERT_NE (bank, nullptr);
    ASSERT_EQ (bank->samples[57].size(), 1u);
    EXPECT_TRUE (bank->samples[57][0].present[0]);
    EXPECT_FALSE (bank->samples[57][0].present[1]) << "the close file plays without its unreadable partner";
    // B3, C4 and C#4 (59, 60, 61) had only empty, text or junk files, so they must have no entries
    // at all.
    EXPECT_TRUE (bank->samples[59].empty());
    EXPECT_TRUE (bank->samples[60].empty());
    EXPECT_TRUE (bank->samples[61].empty());

    // A cut file is either skipped or keeps what it holds, with silence for what is missing; the cut FLAC
    // never yields more than it announced.
    const auto c4 = real.audio ("C4");
    // The bytes held are a third of the file, minus the 44-byte header, divided by 8 bytes per
    // stereo float frame.
    const int heldFrames = (int) (bytes.getSize() / 3 - 44) / 8; // float stereo frames after a 44-byte header
    // The loop runs over zero or one entries, so skipping the cut WAV passes; if it is kept, its
    // content is checked.
    for (const auto& s : bank->samples[64])
    {
        ASSERT_EQ (s.buffers[0].getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Data before and silence after the cut are checked exactly, with 64 frames either
            // side of the cut left unchecked.
            for (int i = 0; i < heldFrames - 64; ++i)
                ASSERT_EQ (s.buffers[0].getSample (ch, i), c4.getSample (ch, i)) << "channel " << ch << " frame " << i;
            for (int i = heldFrames + 64; i < s.buffers[0].getNumSamples(); ++i)
                ASSERT_EQ (s.buffers[0].getSample (ch, i), 0.0f) << "channel " << ch << " frame " << i;
        }
    }
    for (const auto& s : bank->samples[62])
    {
        // D4 (62) was noise of amplitude 0.5 in 48000 frames, so a decoded remnant may be no
        // longer than that and no louder than 0.5.
        ASSERT_LE (s.buffers[0].getNumSamples(), 48000);
        const auto* x = s.buffers[0].getReadPointer (0);
        EXPECT_TRUE (std::all_of (x, x + s.buffers[0].getNumSamples(), [] (float v) { return std::isfinite (v) && std::abs (v) <= 0.5f; }));
    }

    // Folders that give nothing.
    const auto onlyBad = home().getChildFile ("bad release");
    onlyBad.getChildFile ("close").createDirectory();
    onlyBad.getChildFile ("close/B3_v64_rr1.wav").create();
    onlyBad.getChildFile ("close/C4_v64_rr1.wav").replaceWithText ("not audio at all");
    // A folder holding only unreadable files gives null, like a missing folder or one without a
    // close subfolder.
    EXPECT_EQ (scanReleaseFolder (onlyBad, formats, allMics, nullptr), nullptr) << "nothing readable";
    EXPECT_EQ (scanReleaseFolder (home().getChildFile ("no such folder"), formats, allMics, nullptr), nullptr);
    copyRecording (real.file ("A3"), home().getChildFile ("no close/overhead/A3_v64_rr1.flac"));
    EXPECT_EQ (scanReleaseFolder (home().getChildFile ("no close"), formats, allMics, nullptr), nullptr) << "no close folder";
    StoppedThread stopped;
    // Even with readable files present, a loader thread asked to stop makes the scan return null.
    EXPECT_EQ (scanReleaseFolder (releaseFolder(), formats, allMics, &stopped), nullptr) << "the loader was asked to stop";
}

//==============================================================================
// Lifecycle and robustness

TEST_F (ReleaseSamples, ANewBankStopsTheVoicesOfTheOldOneAndPreparationStopsThemToo)
{
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));
    PlayerRig rig;
    rig.install (scan());
    // The current bank pointer is kept so the hand-over can be checked against it later.
    auto* first = rig.player.bank.current.load();

    rig.player.trigger (57, 0.5f, 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
    rig.render (6144);
    // The window from 5120 to 6144 lies well inside the A3 recording, so the voice is audibly
    // playing when the new bank arrives.
    ASSERT_GT (rmsDbOf (rig.left, 5120, 6144), -50.0) << "the release is sounding";

    // Publishing without an empty render means the next block both adopts the new bank and must
    // already be silent.
    rig.player.bank.publish (scan());
    rig.render (1024);
    // Comparing against the RMS of a zero vector checks for exact silence, since both give the
    // same -300 dB floor.
    EXPECT_EQ (rmsDbOf (rig.left, 6144, 7168), rmsDbOf (std::vector<float> (1024, 0.0f), 0, 1024)) << "silent after the hand-over";
    EXPECT_FALSE (rig.anyActive());
    EXPECT_NE (rig.player.bank.current.load(), first);
    // The old bank must sit in the retired slot, not be freed during rendering.
    EXPECT_EQ (rig.player.bank.retired[0].load(), first) << "the old bank is parked, not freed, on the audio thread";

    // A new trigger must sound from the new bank, so the hand-over left the player usable.
    rig.player.trigger (57, 0.5f, 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
    rig.render (256);
    ASSERT_TRUE (rig.anyActive());

    struct Case { double rate; double expectedRate; int fadeFrames; };
    // Rates of 0 and -1 are expected to fall back to 48000 with a one-frame fade instead of a zero
    // or negative fade length.
    for (const auto c : { Case { 44100.0, 44100.0, 176 }, Case { 96000.0, 96000.0, 384 }, Case { 0.0, 48000.0, 1 }, Case { -1.0, 48000.0, 1 } })
    {
        SCOPED_TRACE (c.rate);
        // A voice is triggered before each prepare, so every case checks that prepare stops a
        // playing voice.
        rig.player.trigger (57, 0.5f, 0.5f, 0.1, { 1.0f, 0.0f, 0.0f });
        rig.player.prepare (c.rate);
        EXPECT_EQ (rig.player.sampleRate, c.expectedRate);
        EXPECT_EQ (rig.player.fadeFrames, c.fadeFrames);
        EXPECT_FALSE (rig.anyActive());
        const auto before = rig.left.size();
        rig.render (512);
        EXPECT_EQ (rmsDbOf (rig.left, (int) before, (int) rig.left.size()), rmsDbOf (std::vector<float> (512, 0.0f), 0, 512));
    }
}

TEST_F (ReleaseSamples, SilenceExtremesAndOddRatesStayFinite)
{
    LibraryFixture fx (root());
    const auto spec = [] (SampleSpec s) { return s.withFormat (SampleSpec::Format::wavFloat32); };
    // Every file is a float WAV, so the extreme values written, NaN and infinity included, reach
    // the scan unchanged.
    fx.addSample ("release", "close", "C2_v64_rr1.wav", spec (SampleSpec::silence (4800)));
    fx.addSample ("release", "close", "D2_v64_rr1.wav", spec (SampleSpec::noise (1.0f, 4800).withChannels (2)));
    fx.addSample ("release", "close", "E2_v64_rr1.wav", spec (SampleSpec::sine (440.0, 1.0f, 4800).withValueAt (100, std::numeric_limits<float>::quiet_NaN())
                                                                  .withValueAt (200, std::numeric_limits<float>::infinity())));
    fx.addSample ("release", "close", "F2_v64_rr1.wav", spec (SampleSpec::impulse (0, 1.0f, 1)));
    fx.addSample ("release", "close", "G2_v64_rr1.wav", spec (SampleSpec::impulse (1, 1.0f, 2)));
    // Recordings at 8 kHz and at 384 kHz with 8 channels push the read step and the channel
    // handling far from the usual case.
    fx.addSample ("release", "close", "A2_v64_rr1.wav", spec (SampleSpec::noise (1.0f, 4800).withRate (8000.0)));
    fx.addSample ("release", "close", "B2_v64_rr1.wav", spec (SampleSpec::noise (1.0f, 48000).withRate (384000.0).withChannels (8)));
    // The overhead and room partners of D2 are 9600 and 100 frames against a 4800-frame close
    // file, so the microphones end at different times.
    fx.addSample ("release", "overhead", "D2_v64_rr1.wav", spec (SampleSpec::noise (1.0f, 9600)));
    fx.addSample ("release", "room", "D2_v64_rr1.wav", spec (SampleSpec::noise (1.0f, 100)));
    copyRecording (real.file ("A3"), releaseFolder().getChildFile ("close/A3_v64_rr1.flac"));

    for (const double rate : { 8000.0, 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        PlayerRig rig (rate);
        rig.install (scan());
        // The notes C2, D2, E2, F2, G2, A2, B2 and A3 each match one file in this folder.
        const int notes[] = { 36, 38, 40, 41, 43, 45, 47, 57 };
        // Forty releases at full gain with every microphone up, several per block: all voices busy, steals.
        for (int i = 0; i < 40; ++i)
        {
            // Offsets run from 0 to 299, so some lie beyond the 128-frame blocks rendered in this
            // loop; i = 4 gives 148.
            rig.player.eventOffset = (i * 37) % 300;
            // Velocity cycles through 0, 0.5 and 1.0, and the hold grows by 0.3 s to 11.7 s,
            // covering both ends of the hold scaling.
            rig.player.trigger (notes[i % 8], (float) (i % 3) * 0.5f, 1.0f, i * 0.3, { 1.0f, 1.0f, 1.0f });
            // A block is rendered after every third trigger, so three releases start within each
            // block.
            if (i % 3 == 2)
                rig.render (128, 128);
        }
        rig.player.eventOffset = 0;
        // One second of output at the host rate must leave every voice finished.
        rig.render ((int) rate);

        const auto finite = [] (const std::vector<float>& x) { return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); }); };
        EXPECT_TRUE (finite (rig.left));
        EXPECT_TRUE (finite (rig.right));
        // 24 voices of at most three full-scale microphones, plus a fading tail of the same bound.
        const float bound = 24.0f * 3.0f * 2.0f;
        EXPECT_LT (*std::max_element (rig.left.begin(), rig.left.end()), bound);
        // A peak above 0.1 shows releases actually sounded, so finite output cannot come from
        // silence alone.
        EXPECT_GT (*std::max_element (rig.left.begin(), rig.left.end()), 0.1f);
        EXPECT_FALSE (rig.anyActive()) << "every release ends within a second";
    }
}
} // namespace release_samples_tests
