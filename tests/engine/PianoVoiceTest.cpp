// One piano voice driven on its own: sounds are built in memory from generated heads, the voice is started
// through JUCE's startVoice (which records the note and sound the way the synthesiser does) and every check is
// made on the audio it renders.
#include "engine/DiskStreamer.h"
#include "engine/PianoVoice.h"
#include "engine/SamplePlayers.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
    // Drives one PianoVoice outside any voice list. Each test builds a PianoSound in memory, or a
    // WAV file with a short head for streaming, and starts the voice through Starter. It then
    // checks pitch, envelope, pedals, pan, velocity, filtering and streaming only from the
    // rendered samples and a few public fields of the voice. Rig owns the voice, keeps the started
    // sound referenced and appends every rendered block to left and right, so indices count from
    // the rig's creation. Two rigs built with the same index make the same random draws, which
    // lets tests compare a changed setting sample for sample.
    constexpr double fs = 48000.0;
    constexpr double pi = 3.14159265358979323846;

    /** JUCE's startVoice is protected; this is the smallest synthesiser that exposes it. It owns no voices. */
    struct Starter : juce::Synthesiser
    {
        // Passes MIDI channel 1 to startVoice, which records the note, sound and key-down state on
        // the voice and hands it the synthesiser's stored pitch-wheel value for that channel, the
        // centre 8192 here. A test's own bend must therefore be sent to the voice after this call.
        void start (PianoVoice& voice, juce::SynthesiserSound* sound, int note, float velocity)
        {
            startVoice (&voice, sound, 1, note, velocity);
        }
    };

    using SampleAt = std::function<float (int channel, int frame)>;

    // Resizes head to channels by frames and writes every sample from sampleAt, so nothing left
    // over from a previous size survives in the head.
    void fillHead (juce::AudioBuffer<float>& head, int channels, int frames, const SampleAt& sampleAt)
    {
        head.setSize (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                head.setSample (c, i, sampleAt (c, i));
    }

    /** A one-microphone sound (close) held wholly in memory. Two channels make it stereo. */
    PianoSound::Ptr makeSound (int channels, int frames, const SampleAt& sampleAt, int root = 60, double soundRate = fs)
    {
        // Only microphone slot 0 is filled and marked present, and it is also the reference
        // microphone. The other slots keep what the constructor gives them; tests that need more
        // microphones fill them in themselves.
        PianoSound::Ptr sound (new PianoSound ("test", root, 0, 127, 1, 127));
        fillHead (sound->heads[0], channels, frames, sampleAt);
        // micFrames is the length the voice may play. Here it equals the head, so the sound ends
        // where the head ends; the streaming helper later raises it past the head.
        sound->micFrames[0] = frames;
        sound->hasMic[0] = true;
        sound->refMic = 0;
        sound->micCount = 1;
        sound->isStereo = channels > 1;
        // The recording rate, which may differ from the host rate; the 44.1 kHz pitch case checks
        // that the voice still plays at the right pitch.
        sound->sampleRate = soundRate;
        return sound;
    }

    // A constant head is DC, so the rendered output is just the envelope times the gains, which
    // the envelope, pedal and velocity tests rely on.
    SampleAt constant (float value) { return [value] (int, int) { return value; }; }

    // The phase comes from the frame index, so the head is the exact sine sampled at soundRate;
    // for example, 261.63 Hz at 48 kHz is about 183.5 frames per cycle.
    SampleAt sine (double hz, double soundRate = fs, float amplitude = 0.5f)
    {
        return [=] (int, int i) { return amplitude * (float) std::sin (2.0 * pi * hz * i / soundRate); };
    }

    SampleAt noise (unsigned seed, int frames)
    {
        // The values live in a shared vector, so every copy of the returned function reads the
        // same block. The fixed seed gives the same noise in every run and every rig. frames must
        // cover every index the head will ask for.
        auto values = std::make_shared<std::vector<float>> ((size_t) frames);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (auto& v : *values)
            v = dist (rng);
        return [values] (int, int i) { return (*values)[(size_t) i]; };
    }

    // Always converts at the 48 kHz test rate, never at a rig's host rate. Tests at other rates
    // use renderSeconds or multiply by their own rate instead.
    int secondsToSamples (double seconds) { return (int) std::lround (seconds * fs); }

    // Holds one voice set to its host rate, with random start off and a default envelope. It
    // starts notes through Starter and keeps every rendered sample in left and right, appended
    // across calls.
    struct Rig
    {
        explicit Rig (int index = 0, double hostRate = fs) : voice (index), rate (hostRate)
        {
            // The rig's rate is fixed here for its whole life; the rate tests pass a different
            // rate to the constructor rather than changing it later.
            voice.setCurrentPlaybackSampleRate (hostRate);
            // With random start off, every note reads from the head's first frame. The pitch,
            // interpolation and end-of-sample counts all assume this.
            voice.randomStart = false;
            // Attack 2 ms, decay 50 ms, sustain 0.8, release 0.2 s, in the order the envelope
            // tests use them. Tests needing another shape call setEnvelope again before starting a
            // note.
            voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.2f);
        }

        void start (const PianoSound::Ptr& s, int note, float velocity)
        {
            // Held here so that a sound made in a temporary expression stays referenced for as
            // long as the voice may read it.
            sound = s;
            starter.start (voice, s.get(), note, velocity);
        }

        /** Renders `samples` in blocks and appends them to left and right. */
        void render (int samples, int block = 256)
        {
            // The buffer is cleared before each block, so only that block's voice output is copied
            // out. A final partial block copies just its n samples.
            juce::AudioBuffer<float> buffer (2, block);
            for (int done = 0; done < samples; done += block)
            {
                const int n = std::min (block, samples - done);
                buffer.clear();
                voice.renderNextBlock (buffer, 0, n);
                left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
                right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
            }
        }

        // Uses the rig's own rate, so one second is 44100 or 96000 samples in the rate tests,
        // unlike secondsToSamples.
        void renderSeconds (double seconds, int block = 256) { render ((int) std::lround (seconds * rate), block); }

        /** Renders until the voice frees itself (at most `limit` samples); returns the samples rendered. */
        int renderUntilFree (int limit)
        {
            // Rendering one sample per call makes the count exact. The result is the number of
            // samples up to and including the one during which the voice freed itself, or limit if
            // it never did.
            int n = 0;
            while (voice.isVoiceActive() && n < limit)
            {
                render (1, 1);
                ++n;
            }
            return n;
        }

        // The number of samples rendered so far, which is also the index where the next render's
        // output starts; tests record it as "from" before rendering.
        int size() const { return (int) left.size(); }

        Starter starter;
        PianoVoice voice;
        double rate;
        PianoSound::Ptr sound;
        // These grow with each render call and are never cleared.
        std::vector<float> left, right;
    };

    // Absolute peak over [from, to), with the range clamped to the vector. An empty range gives
    // exactly 0, which the silence checks compare against.
    float peakOf (const std::vector<float>& x, int from, int to)
    {
        float p = 0.0f;
        for (int i = std::max (0, from); i < std::min ((int) x.size(), to); ++i)
            p = std::max (p, std::abs (x[(size_t) i]));
        return p;
    }

    // Root mean square over the clamped range in double precision. An empty range gives 0 instead
    // of dividing by zero.
    double rmsOf (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        int n = 0;
        for (int i = std::max (0, from); i < std::min ((int) x.size(), to); ++i, ++n)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return n > 0 ? std::sqrt (sum / n) : 0.0;
    }

    // Converts an amplitude ratio to decibels: a ratio of 2 is about 6.02 dB, and a ratio of 0
    // gives minus infinity.
    double toDb (double ratio) { return 20.0 * std::log10 (ratio); }

    /** Frequency from the rising zero crossings between from and to, each placed by linear interpolation. */
    double measureHz (const std::vector<float>& x, int from, int to, double rate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (int i = from + 1; i < to; ++i)
        {
            const float a = x[(size_t) i - 1], b = x[(size_t) i];
            if (a < 0.0f && b >= 0.0f)
            {
                // Places the crossing by linear interpolation. With a = -0.1 and b = 0.3, a / (a -
                // b) is 0.25, so the crossing sits a quarter of a sample after i - 1.
                const double t = (i - 1) + (double) a / (double) (a - b);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }
        // first and last enclose crossings - 1 whole periods. For example, 101 crossings spanning
        // 18347 samples at 48 kHz give 100 × 48000 / 18347 ≈ 261.6 Hz. Fewer than two crossings
        // yield 0, and callers keep `to` within the rendered samples.
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    // 1200 cents per octave: the ratio 2^(2/12) gives 200 cents and a ratio of 1 gives 0.
    double cents (double ratio) { return 1200.0 * std::log2 (ratio); }

    /** The pan angle of a note on the mono path. */
    double panAngle (int note) { return (std::clamp ((note - 21) / 87.0, 0.0, 1.0) * 0.3 + 0.35) * pi / 2.0; }
}

//==============================================================================
TEST (PianoVoice, PlaysAtThePitchOfItsNoteWithinTheHumanisingDetune)
{
    // Expected cents leave out the voice's humanising detune. The wheel cases assume a
    // two-semitone range with 8192 as centre: 16383 is 8191 steps up, giving 200 × 8191/8192 ≈
    // 199.98 cents, and 0 is a full 8192 steps down, giving -200.
    struct Case { const char* name; int root; int note; double soundRate; int wheel; double expectedCents; };
    const Case cases[] = {
        { "root note", 60, 60, fs, 8192, 0.0 },
        { "two semitones up", 60, 62, fs, 8192, 200.0 },
        { "recorded at 44.1 kHz", 60, 60, 44100.0, 8192, 0.0 },
        { "full pitch wheel, range 2", 60, 60, fs, 16383, 200.0 * 8191.0 / 8192.0 },
        { "lowest pitch wheel, range 2", 60, 60, fs, 0, -200.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (7);
        // A 5 s decay to a sustain of 1 keeps the level flat over the measured second, so the zero
        // crossings come from a steady sine.
        rig.voice.setEnvelope (0.002f, 5.0f, 1.0f, 0.2f);
        // The recorded pitch is 261.63 Hz at root 60. The sine is generated at the sound's own
        // rate, so the 44.1 kHz case holds the same pitch in fewer frames.
        const double hz = 261.63 * std::pow (2.0, (c.root - 60) / 12.0);
        rig.start (makeSound (1, (int) (2.0 * c.soundRate), sine (hz, c.soundRate), c.root, c.soundRate), c.note, 0.8f);
        // startVoice has already given the voice the centre value, so a bend is sent only when it
        // differs from 8192.
        if (c.wheel != 8192)
            rig.voice.pitchWheelMoved (c.wheel);
        rig.renderSeconds (1.0);

        // Cents relative to the recorded pitch.
        const double measured = cents (measureHz (rig.left, secondsToSamples (0.2), secondsToSamples (0.95), fs) / hz);
        // The voice's own detune factor, read after the note has started.
        const double humanise = cents (rig.voice.humaniseRatio);

        // The first check allows for the detune of up to three cents. The second adds the detune
        // back and must land within 0.2 cents, which shows the rest of the pitch path is exact.
        EXPECT_NEAR (measured, c.expectedCents, 3.05);
        EXPECT_NEAR (measured, c.expectedCents + humanise, 0.2);
    }
}

TEST (PianoVoice, VoicesHumaniseDifferentlyButWithinThreeCents)
{
    // Start values that any real cents reading will cross.
    double lowest = 1e9, highest = -1e9;
    for (int index = 0; index < 48; ++index)
    {
        Rig rig (index);
        rig.start (makeSound (1, 4800, sine (261.63)), 60, 0.8f);
        // At root pitch and the host's own rate, the read increment is the detune factor alone, so
        // its cents are the detune itself.
        const double c = cents (rig.voice.increment);
        EXPECT_LE (std::abs (c), 3.0);
        lowest = std::min (lowest, c);
        highest = std::max (highest, c);
    }
    // The 48 voices together must span more than two cents, so the detune cannot be one fixed
    // offset.
    EXPECT_GT (highest - lowest, 2.0);
}

//==============================================================================
TEST (PianoVoice, EnvelopeAttacksToFullLevelThenDecaysSettlesAndRings)
{
    Rig rig (3);
    // Attack 5 ms, decay 0.5 s to a sustain of 0.5, release 0.2 s. The 4 s head outlasts the 2.5 s
    // rendered, so the sample never ends.
    rig.voice.setEnvelope (0.005f, 0.5f, 0.5f, 0.2f);
    rig.start (makeSound (2, secondsToSamples (4.0), constant (1.0f)), 60, 1.0f);
    rig.renderSeconds (2.5);

    // A stereo DC head on the stereo path: the output is the envelope times the velocity gain.
    std::vector<float> env (rig.left.size());
    for (size_t i = 0; i < env.size(); ++i)
        env[i] = rig.left[i] / rig.voice.velocityGain;

    // The envelope's highest point and where it occurs. With a 5 ms attack it must fall between 2
    // ms and 10 ms, that is 96 and 480 samples.
    const auto top = std::max_element (env.begin(), env.end());
    EXPECT_NEAR (*top, 1.0f, 1.0e-4f);
    const int reached = (int) (top - env.begin());
    EXPECT_GT (reached, secondsToSamples (0.002));
    EXPECT_LT (reached, secondsToSamples (0.01));

    // From the peak on, the level may only fall through decay, sustain and ring, with 1e-7 allowed
    // for rounding.
    for (int i = reached + 1; i < (int) env.size(); ++i)
        ASSERT_LE (env[(size_t) i], env[(size_t) i - 1] + 1.0e-7f) << "the level rose again at sample " << i;

    // The first sample at or under the sustain level 0.5. The 0.5 s decay setting must bring the
    // level there between 0.3 s and 1.0 s.
    int atSustain = -1;
    for (int i = reached; i < (int) env.size(); ++i)
        if (env[(size_t) i] <= 0.5f) { atSustain = i; break; }
    ASSERT_GT (atSustain, secondsToSamples (0.3));
    ASSERT_LT (atSustain, secondsToSamples (1.0));

    // Ringing: 0.99999 per sample at 44.1 kHz, the same per second at 48 kHz.
    const int a = atSustain + 100, b = a + secondsToSamples (1.0);
    // Over one second of ringing, starting 100 samples after sustain is reached, the ratio must be
    // 0.99999^44100 ≈ 0.643.
    EXPECT_NEAR (env[(size_t) b] / env[(size_t) a], std::pow (0.99999, 44100.0), 0.003);
}

TEST (PianoVoice, RingDecayIsTheSamePerSecondAtEveryRate)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // The same 0.643 ratio per second must hold at 44.1 kHz and at 96 kHz. The head is three
        // seconds long at each rate, and the points 0.8 s and 1.8 s lie well after the 50 ms decay
        // setting.
        Rig rig (3, rate);
        rig.voice.setEnvelope (0.002f, 0.05f, 0.5f, 0.2f);
        rig.start (makeSound (2, (int) (3.0 * rate), constant (1.0f), 60, rate), 60, 1.0f);
        rig.renderSeconds (2.0);
        const int a = (int) (0.8 * rate), b = a + (int) rate;
        EXPECT_NEAR (rig.left[(size_t) b] / rig.left[(size_t) a], std::pow (0.99999, 44100.0), 0.003);
    }
}

TEST (PianoVoice, ReleaseFallsBelowMinus60DbWithinTheReleaseTimeScaledByReleaseVelocity)
{
    constexpr float releaseSeconds = 0.4f;

    // Samples from key-up until the voice frees itself at -60 dB.
    const auto releaseLength = [&] (float releaseVelocity, std::vector<float>* tail = nullptr)
    {
        Rig rig (4);
        rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, releaseSeconds);
        // Damper noise 0 removes the key-up burst, so the voice frees itself on the envelope alone
        // and the count measures the release.
        rig.voice.damperNoise = 0.0f;
        rig.start (makeSound (2, secondsToSamples (3.0), constant (1.0f)), 60, 1.0f);
        rig.renderSeconds (0.3);
        // Level at key-up. The tail is stored relative to it, so it reads as a fraction of the
        // held level.
        const float before = rig.left.back();
        rig.voice.stopNote (releaseVelocity, true);
        const int from = rig.size();
        const int n = rig.renderUntilFree (secondsToSamples (3.0));
        if (tail != nullptr)
            for (int i = from; i < rig.size(); ++i)
                tail->push_back (rig.left[(size_t) i] / before);
        return n;
    };

    std::vector<float> tail;
    // Release velocity 0.5 is the reference; the other cases are measured as ratios of its length.
    const int normal = releaseLength (0.5f, &tail);
    // From full level the release takes 0.23 ln(1.01 / 0.011) = 1.04 release times; from a lower level less.
    EXPECT_LT (normal, secondsToSamples (1.05 * releaseSeconds));
    // From the sustain level 0.8, the release must take between half and 1.05 of the 0.4 s release
    // time, that is between 9600 and 20160 samples.
    EXPECT_GT (normal, secondsToSamples (0.5 * releaseSeconds));
    ASSERT_GT (tail.size(), 10u);
    // The next-to-last tail sample must be under 0.002 of the key-up level.
    EXPECT_LT (std::abs (tail[tail.size() - 2]), 0.002f);   // about -60 dB of full scale when it ends

    // Release velocity: 0 counts as 0.5; harder key-ups release faster (1.4 - 0.8 v).
    struct Case { float velocity; double timeScale; };
    // The expected time scale is 1.4 - 0.8 v. Velocity 0 is read as 0.5, giving 1.0; velocity 1
    // gives 0.6; velocity 0.05 gives 1.36. Each must be within 0.03 of the measured ratio.
    for (const auto c : { Case { 0.0f, 1.0 }, Case { 1.0f, 0.6 }, Case { 0.05f, 1.4 - 0.04 } })
    {
        SCOPED_TRACE (c.velocity);
        EXPECT_NEAR ((double) releaseLength (c.velocity) / normal, c.timeScale, 0.03);
    }
}

//==============================================================================
TEST (PianoVoice, AKeyLetGoDuringTheAttackStrikesFirstButHoldsTheDamperNoLongerThan30ms)
{
    // A constant sound, so that the output is the envelope; the same note held down gives the reference.
    struct Case { const char* what; float attack; double keyUp; double peakAt; };
    // keyUp is the time in seconds from the start to stopNote. A negative peakAt means the
    // released note must reach the held note's full peak. Otherwise peakAt is the time at which
    // the damper must fall.
    const Case cases[] {
        { "let go as it went down: the attack (22 ms) runs to its peak", 0.015f, 0.0, -1.0 },
        { "let go 10 ms in: the same", 0.015f, 0.010, -1.0 },
        { "a 2 s swell let go at once: the damper falls 30 ms after the start", 2.0f, 0.0, 0.030 },
    };
    // One sound shared by both rigs of every case; each rig holds its own reference to it.
    const auto sound = makeSound (2, secondsToSamples (3.0), constant (1.0f));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Identical setup for the held reference and the released rig, so the outputs differ only
        // by the key-up.
        const auto prepare = [&] (Rig& rig)
        {
            rig.voice.setEnvelope (c.attack, 0.05f, 0.8f, 0.2f);
            rig.voice.damperNoise = 0.0f;
            rig.start (sound, 60, 1.0f);
        };
        // Both rigs use index 5, so their velocity gain and detune match.
        Rig held (5), let (5);
        prepare (held);
        held.renderSeconds (0.2);
        prepare (let);
        // With keyUp 0, render(0) renders nothing, so stopNote arrives before the first sample.
        let.render (secondsToSamples (c.keyUp));
        let.voice.stopNote (0.5f, true);
        const int rest = let.renderUntilFree (secondsToSamples (3.0));

        const float peak = peakOf (let.left, 0, let.size());
        if (c.peakAt < 0.0)
        {
            EXPECT_NEAR (peak, peakOf (held.left, 0, held.size()), 1.0e-4f) << "struck at full strength";
        }
        else
        {
            // The 2 s attack is still rising at 30 ms. The released peak must therefore lie
            // between the held level 48 samples (1 ms) before and after that time.
            const int at = secondsToSamples (c.peakAt);
            EXPECT_GT (peak, 0.99f * held.left[(size_t) at - 48]);
            EXPECT_LT (peak, 1.01f * held.left[(size_t) at + 48]);
        }
        // After the peak, the 0.2 s release with no damper noise must free the voice within 0.3 s,
        // that is 14400 samples.
        EXPECT_LT (rest, secondsToSamples (0.3)) << "then the release ends it";
    }
}

TEST (PianoVoice, KeyUpReleasesOnlyWhenTheDamperCanFall)
{
    // pedalAtKeyUp and pedalLater are controller 64 values, with -1 meaning none is sent. held
    // says whether the voice must still be active 0.5 s after key-up.
    struct Case { const char* name; int note; int pedalAtKeyUp; bool held; int pedalLater; };
    const Case cases[] = {
        { "no pedal", 60, -1, false, -1 },
        { "full pedal, then up", 60, 127, true, 0 },
        { "half pedal (damper 0.49), then 20", 60, 64, true, 20 },
        { "light pedal (damper 0.87), then up", 60, 45, true, 0 },
        { "pedal below its travel's 0.3", 60, 38, false, -1 },
        { "note 83 has a damper", 83, -1, false, -1 },
        { "note 84 has none and rings on", 84, -1, true, -1 },
        { "note 96 rings on even after pedal up", 96, 127, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (5);
        rig.voice.damperNoise = 0.0f;
        // The sound's root is the note itself, so every case plays at root pitch.
        rig.start (makeSound (2, secondsToSamples (3.0), constant (1.0f), c.note), c.note, 0.8f);
        if (c.pedalAtKeyUp >= 0)
            rig.voice.controllerMoved (64, c.pedalAtKeyUp);
        rig.renderSeconds (0.3);
        const float atKeyUp = rig.left.back();
        rig.voice.stopNote (0.5f, true);
        rig.renderSeconds (0.5);

        EXPECT_EQ (rig.voice.isVoiceActive(), c.held);
        if (c.held)
        {
            // A held note must still be above 0.6 of its key-up level after 0.5 s, meaning it is
            // ringing rather than releasing.
            EXPECT_GT (rig.left.back(), 0.6f * atKeyUp);
        }

        if (c.pedalLater >= 0)
        {
            // The pedal moves down. Notes below 84 must then release fully within 0.5 s, while 84
            // and above stay active.
            rig.voice.controllerMoved (64, c.pedalLater);
            rig.renderSeconds (0.5);
            // Pedal up releases damped notes; undamped ones keep ringing.
            EXPECT_EQ (rig.voice.isVoiceActive(), c.note >= 84);
        }
    }
}

TEST (PianoVoice, PedalPressedPastHalfDuringTheReleaseCatchesTheNote)
{
    // Pedal values 100 and 127 are past half travel and must catch the release; 50 is not and must
    // not.
    struct Case { int pedal; bool caught; };
    for (const auto c : { Case { 100, true }, Case { 127, true }, Case { 50, false } })
    {
        SCOPED_TRACE (c.pedal);
        Rig rig (6);
        rig.voice.damperNoise = 0.0f;
        // A 0.5 s release keeps the note clearly audible 20 ms after key-up, when the pedal
        // arrives.
        rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.5f);
        rig.start (makeSound (2, secondsToSamples (3.0), constant (1.0f)), 60, 0.8f);
        rig.renderSeconds (0.3);
        rig.voice.stopNote (0.5f, true);
        rig.renderSeconds (0.02);
        const float atCatch = rig.left.back();
        rig.voice.controllerMoved (64, c.pedal);
        rig.renderSeconds (0.7);

        EXPECT_EQ (rig.voice.isVoiceActive(), c.caught);
        if (c.caught)
        {
            // A caught note goes back to the ring state rather than continuing its release.
            EXPECT_EQ (rig.voice.getState(), VoiceEnvelope::ring);
            EXPECT_GT (rig.left.back(), 0.65f * atCatch);   // the slow ring decay (0.73 over 0.7 s), not the release

            // Lifting the pedal again must release the caught note within one second.
            rig.voice.controllerMoved (64, 0);
            rig.renderSeconds (1.0);
            EXPECT_FALSE (rig.voice.isVoiceActive());
        }
    }
}

//==============================================================================
TEST (PianoVoice, RestartFadesThePreviousOutputOutLinearlyOverFourMilliseconds)
{
    Rig rig (8);
    rig.start (makeSound (2, secondsToSamples (2.0), constant (0.5f)), 60, 0.8f);
    rig.renderSeconds (0.2);
    // The held output just before the restart is the value the fade starts from.
    const float last = rig.left.back();
    ASSERT_GT (last, 0.1f);

    // The new note is silent, so what sounds is the fade alone.
    rig.start (makeSound (2, secondsToSamples (1.0), constant (0.0f)), 60, 0.8f);
    const int from = rig.size();
    rig.render (400);

    // 4 ms at 48 kHz is 192 samples. Sample j of the fade is last × (192 - j)/192, for example
    // half of last at j = 96. From j = 192 it is exactly 0, and this is checked for 10 samples
    // beyond.
    const int fadeLength = (int) (fs * 0.004);
    for (int j = 0; j <= fadeLength + 10; ++j)
    {
        const float expected = j < fadeLength ? last * (float) (fadeLength - j) / (float) fadeLength : 0.0f;
        ASSERT_NEAR (rig.left[(size_t) (from + j)], expected, 1.0e-6f) << "sample " << j;
    }
}

TEST (PianoVoice, RetriggerWhileSoundingMakesNoStepLargerThanTheSignalsOwn)
{
    Rig rig (9);
    // A 10 ms attack and 2 s decay keep the first note near full level at 0.3 s, when it is
    // retriggered.
    rig.voice.setEnvelope (0.01f, 2.0f, 0.8f, 0.2f);
    const auto sound = makeSound (2, secondsToSamples (2.0), sine (100.0, fs, 0.8f));
    rig.start (sound, 60, 0.8f);
    rig.renderSeconds (0.3);

    // Retrigger at a peak of the waveform, where cutting would step the most.
    const float recentPeak = peakOf (rig.left, rig.size() - secondsToSamples (0.02), rig.size());
    // Renders single samples until the latest output is within 97 % of the recent peak, so the
    // retrigger lands near a crest, where a hard cut would jump the most.
    while (std::abs (rig.left.back()) < 0.97f * recentPeak)
        rig.render (1, 1);

    // The largest sample-to-sample change of the 100 Hz signal itself over its last 0.1 s; the
    // retrigger may not step further than this.
    float ownStep = 0.0f;
    for (int i = rig.size() - secondsToSamples (0.1); i < rig.size(); ++i)
        ownStep = std::max (ownStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));

    const int restart = rig.size();
    rig.start (sound, 60, 0.8f);
    rig.renderSeconds (0.05);

    // Over the fade (and as long again), while the old output fades and the new note attacks.
    float restartStep = 0.0f;
    // Two fade lengths (384 samples) from the restart, where the old note's fade and the new
    // note's attack overlap.
    for (int i = restart; i < restart + 2 * (int) (fs * 0.004); ++i)
        restartStep = std::max (restartStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));

    EXPECT_GT (recentPeak, 0.3f);
    EXPECT_LE (restartStep, ownStep);
}

TEST (PianoVoice, ANoteOnAVoiceThatFellSilentStartsWithoutItsStaleOutput)
{
    // However the previous note ended, once the voice has been silent for a while the next note's first
    // samples are its own: nothing of the value the voice last put out fades in with it.
    struct Case { const char* name; double sampleSeconds; bool hardStop; };
    // "stopped hard" ends a loud voice with stopNote(0, false). "its sample ran out" uses a 0.1 s
    // head that ends by itself during the 0.2 s render.
    for (const auto c : { Case { "stopped hard", 2.0, true }, Case { "its sample ran out", 0.1, false } })
    {
        SCOPED_TRACE (c.name);
        Rig rig (10);
        rig.voice.setEnvelope (0.01f, 2.0f, 0.8f, 0.2f);
        rig.start (makeSound (2, secondsToSamples (c.sampleSeconds), constant (0.5f)), 60, 0.8f);
        rig.renderSeconds (0.2);
        if (c.hardStop)
        {
            ASSERT_GT (rig.left.back(), 0.1f);
            rig.voice.stopNote (0.0f, false);
        }
        else
        {
            // The short sample must have been audible just before its end, so the voice had a
            // non-zero last output it could leave behind.
            ASSERT_GT (peakOf (rig.left, secondsToSamples (0.09), secondsToSamples (0.1)), 0.1f);
        }
        // In both cases the voice must already be free before the silent 0.1 s gap.
        ASSERT_FALSE (rig.voice.isVoiceActive());
        rig.renderSeconds (0.1);

        const int onset = rig.size();
        rig.start (makeSound (2, secondsToSamples (1.0), sine (100.0, fs, 0.8f)), 60, 0.8f);
        rig.renderSeconds (0.3);

        float ownStep = 0.0f;
        for (int i = onset + secondsToSamples (0.1); i < rig.size(); ++i)
            ownStep = std::max (ownStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));

        // The first sample steps up from the silence before it.
        float onsetStep = std::abs (rig.left[(size_t) onset]);
        // onsetStep starts from the first sample, its step up from the zero before it, and then
        // takes the largest step over the first millisecond (48 samples).
        for (int i = onset + 1; i < onset + secondsToSamples (0.001); ++i)
            onsetStep = std::max (onsetStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));

        // Guards against a silent render making the comparison pass trivially.
        EXPECT_GT (ownStep, 0.001f);
        EXPECT_LE (onsetStep, ownStep);
    }
}

//==============================================================================
TEST (PianoVoice, MicrophoneGainsGlideLinearlyOverOneBlock)
{
    // Close, overhead and room heads at different DC levels; only the room's gain moves.
    PianoSound::Ptr sound (new PianoSound ("mics", 60, 0, 127, 1, 127));
    // Each microphone has a distinct DC level (0.25, 0.5, 1.0), so its share of the output can be
    // told apart.
    const float dc[3] { 0.25f, 0.5f, 1.0f };
    for (int m = 0; m < 3; ++m)
    {
        fillHead (sound->heads[(size_t) m], 2, secondsToSamples (1.0), constant (dc[m]));
        sound->micFrames[(size_t) m] = secondsToSamples (1.0);
        sound->hasMic[(size_t) m] = true;
    }
    sound->micCount = 3;
    sound->isStereo = true;

    Rig rig (10);
    // At the start only the close microphone is audible.
    rig.voice.micTarget = { 1.0f, 0.0f, 0.0f };
    rig.start (sound, 60, 0.8f);
    // Hold the envelope at full level so that only the microphone gains change the output.
    rig.voice.envelope.state = VoiceEnvelope::ring;
    // With level 1 and ring factor 1, the ring state stays constant, so the envelope contributes
    // exactly 1 to every sample.
    rig.voice.envelope.level = 1.0f;
    rig.voice.envelope.ringFactor = 1.0f;
    // Renders 64 samples at the starting target; the last must be gain × 0.25.
    rig.render (64);
    const float g = rig.voice.velocityGain;
    EXPECT_NEAR (rig.left.back(), g * dc[0], 1.0e-6f);

    struct Step { std::array<float, 3> target; };
    // Three successive targets: the room rises alone; then the close microphone falls; then the
    // room falls while the overhead rises to 0.5.
    const Step steps[] = { { { 1.0f, 0.0f, 1.0f } }, { { 0.0f, 0.0f, 1.0f } }, { { 0.0f, 0.5f, 0.0f } } };
    std::array<float, 3> from { 1.0f, 0.0f, 0.0f };

    for (const auto& s : steps)
    {
        // One 200-sample block per step, so each glide spans exactly one render call.
        const int n = 200;
        rig.voice.micTarget = s.target;
        const int first = rig.size();
        rig.render (n, n);

        for (int j = 0; j < n; ++j)
        {
            float expected = 0.0f;
            for (int m = 0; m < 3; ++m)
                expected += (from[(size_t) m] + (s.target[(size_t) m] - from[(size_t) m]) * (float) j / (float) n) * dc[m];
            // Sample j carries from + (target - from) × j/200 of each microphone. At j = 100 in
            // the first step, that is the close 0.25 plus half the room's 1.0, i.e. 0.75 before
            // the gain.
            ASSERT_NEAR (rig.left[(size_t) (first + j)], g * expected, 5.0e-5f) << "sample " << j;
        }
        // After its block, each gain sits exactly at its target, which is the starting point of
        // the next glide.
        EXPECT_EQ (rig.voice.micGain, s.target);
        from = s.target;
    }
}

TEST (PianoVoice, MonoSoundsArePannedByNoteAndRandomlyColouredStereoSoundsAreNot)
{
    const int frames = secondsToSamples (0.5);
    const auto content = noise (42, frames);

    // Mono path: one microphone, mono, in memory.
    Rig mono (11);
    mono.start (makeSound (1, frames, content), 60, 0.8f);
    mono.render (8192);

    // Stereo path: the same content with a silent second microphone.
    auto twoMics = makeSound (1, frames, content);
    // The second microphone is silent, so the stereo path carries the same content even though
    // both heads are one channel.
    fillHead (twoMics->heads[1], 1, frames, constant (0.0f));
    twoMics->micFrames[1] = frames;
    twoMics->hasMic[1] = true;
    twoMics->micCount = 2;
    Rig stereo (11);
    stereo.start (twoMics, 60, 0.8f);
    stereo.render (8192);

    ASSERT_EQ (mono.voice.velocityGain, stereo.voice.velocityGain);   // same index, same random draws

    // For note 60: (60 - 21)/87 ≈ 0.448, and 0.448 × 0.3 + 0.35 ≈ 0.4845 of π/2, about 0.761 rad.
    // So right over left should be tan 0.761 ≈ 0.95.
    const double angle = panAngle (60);
    for (int i = 0; i < 8192; ++i)
    {
        // Left is scaled by the cosine and right by the sine of the same angle, so right × cos
        // equals left × sin at every sample. The stereo path must put identical values in both
        // channels.
        ASSERT_NEAR (mono.right[(size_t) i] * std::cos (angle), mono.left[(size_t) i] * std::sin (angle), 1.0e-6);
        ASSERT_EQ (stereo.left[(size_t) i], stereo.right[(size_t) i]);
    }
    EXPECT_NEAR (rmsOf (mono.right, 0, 8192) / rmsOf (mono.left, 0, 8192), std::tan (angle), 1.0e-4);

    // The random all-pass chain reshapes the waveform but keeps its level (the peaking filter moves it by
    // at most 0.8 dB).
    std::vector<float> unpanned (8192);
    double cross = 0.0, monoEnergy = 0.0, stereoEnergy = 0.0;
    for (size_t i = 0; i < 8192; ++i)
    {
        // Dividing the left channel by the cosine undoes the pan and leaves the mono path's
        // filtered signal at its own level.
        unpanned[i] = mono.left[i] / (float) std::cos (angle);
        cross += (double) unpanned[i] * stereo.left[i];
        monoEnergy += (double) unpanned[i] * unpanned[i];
        stereoEnergy += (double) stereo.left[i] * stereo.left[i];
    }
    // A normalised correlation under 0.5 shows the chain changed the waveform; an energy ratio
    // within 1 dB shows it kept the level.
    EXPECT_LT (std::abs (cross) / std::sqrt (monoEnergy * stereoEnergy), 0.5);
    EXPECT_NEAR (toDb (std::sqrt (monoEnergy / stereoEnergy)), 0.0, 1.0);
}

TEST (PianoVoice, NotePanSpreadsTheKeyboard)
{
    struct Case { int note; double cosPan; double sinPan; };
    // Note 21 clamps to 0: the angle is 0.35 × π/2 ≈ 0.550 rad, with cosine 0.853 and sine 0.522.
    // Note 108 reaches 1: 0.65 × π/2 ≈ 1.021 rad, and the two values swap.
    for (const auto c : { Case { 21, 0.853, 0.522 }, Case { 108, 0.522, 0.853 } })
    {
        SCOPED_TRACE (c.note);
        Rig rig (12);
        rig.start (makeSound (1, secondsToSamples (0.5), noise (3, secondsToSamples (0.5)), c.note), c.note, 0.8f);
        rig.render (4096);
        // Dividing each RMS by their hypotenuse gives the cosine and sine of the pan, whatever the
        // note's gain.
        const double l = rmsOf (rig.left, 0, 4096), r = rmsOf (rig.right, 0, 4096);
        EXPECT_NEAR (l / std::hypot (l, r), c.cosPan, 0.001);
        EXPECT_NEAR (r / std::hypot (l, r), c.sinPan, 0.001);
    }
}

//==============================================================================
TEST (PianoVoice, SoftPedalLowersByAQuarterExceptForUnaCordaSounds)
{
    // ratio is the soft level over the plain level: 1 - 0.25 × pedal/127. So 127 gives 0.75 and 64
    // gives about 0.874, while a bank 2 sound must ignore the pedal.
    struct Case { const char* name; int bank; int pedal; float ratio; };
    const Case cases[] = {
        { "pedal down", 0, 127, 0.75f },
        { "pedal half", 0, 64, 1.0f - 0.25f * 64.0f / 127.0f },
        { "pedal up", 0, 0, 1.0f },
        { "una corda sound", 2, 127, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto sound = makeSound (2, secondsToSamples (0.5), sine (440.0));
        sound->bank = c.bank;

        // Both rigs use index 13, so they differ only by controller 67, which is sent after the
        // note starts.
        Rig plain (13), soft (13);
        plain.start (sound, 60, 0.8f);
        soft.start (sound, 60, 0.8f);
        soft.voice.controllerMoved (67, c.pedal);
        plain.render (4096);
        soft.render (4096);

        // The 1e-5 tolerance demands a pure gain change with no change of tone.
        EXPECT_NEAR (rmsOf (soft.left, 0, 4096) / rmsOf (plain.left, 0, 4096), c.ratio, 1.0e-5);
    }
}

TEST (PianoVoice, VelocityLevelFollowsTheCurveAndTheDynamicsSetting)
{
    // static, because velocityCurve keeps only a pointer, which must stay valid while any rig
    // renders. Entry i is i/127.
    static float straight[128];
    for (int i = 0; i < 128; ++i)
        straight[i] = (float) i / 127.0f;
    // The reference level is entry 80, that is 80/127 ≈ 0.630.
    const float B = straight[80];

    // Level in dB relative to the reference B of velocity index `index` with dynamics K.
    const auto levelDb = [&] (int index, float K)
    {
        const double O = (index - 80) * 0.32;
        const double D = toDb (std::max (0.0001f, straight[index]) / B);
        const double S = O + D;
        // The dynamics setting maps to a range M: K = 0 gives 8, K = 1 gives 38 and K = 1.25 gives
        // 48. When M is at most 38, every level is scaled by M/38; above 38, only levels under the
        // reference are.
        const double M = K <= 1.0f ? K * 30.0 + 8.0 : (K - 1.0) * 40.0 + 38.0;
        const double R = (M <= 38.0 || S < 0.0) ? M / 38.0 : 1.0;
        // For index 40 and K = 0.5: O = -12.8, D = toDb(0.5) ≈ -6.02, S ≈ -18.82, M = 23, R ≈
        // 0.605, so S × R - O ≈ 1.41 dB. The case then expects 1.41 + 6.02 ≈ 7.43 dB over the same
        // velocity at K = 1, where levelDb reduces to D.
        return S * R - O;
    };

    const auto render = [&] (float velocity, float dynamics, const float* curve)
    {
        Rig rig (14);
        rig.voice.velocityCurve = curve;
        rig.voice.dynamics = dynamics;
        rig.start (makeSound (2, secondsToSamples (0.5), constant (1.0f)), 60, velocity);
        rig.render (4096);
        // The attack peaks at exactly 1, so the peak is the note's level.
        return peakOf (rig.left, 0, 4096);
    };

    // v80 must land on entry 80 when multiplied back by 127; this is checked before anything
    // relies on it.
    const float v80 = 80.0f / 127.0f;
    ASSERT_EQ ((int) (v80 * 127.0f), 80);

    // The reference velocity gives the reference level, within the ±6 % random gain, for any dynamics.
    const float reference = render (v80, 1.0f, straight);
    // Within 6 % of B, the margin the voice's random gain may move it.
    EXPECT_NEAR (reference / B, 1.0f, 0.06f);
    for (float K : { 0.0f, 0.5f, 1.25f })
        EXPECT_NEAR (render (v80, K, straight), reference, 1.0e-6f) << "dynamics " << K;

    struct Case { int index; float dynamics; };
    for (const auto c : { Case { 40, 0.0f }, Case { 40, 0.5f }, Case { 40, 1.25f }, Case { 120, 0.5f }, Case { 120, 1.25f }, Case { 20, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "index " << c.index << ", dynamics " << c.dynamics);
        // The 1e-6 nudge keeps v × 127 from landing a hair below the index in single precision.
        const float v = (float) c.index / 127.0f + 1.0e-6f;
        // Both renders use index 14, so their random gains cancel in the ratio and only the effect
        // of dynamics remains.
        const double measured = toDb (render (v, c.dynamics, straight) / render (v, 1.0f, straight));
        EXPECT_NEAR (measured, levelDb (c.index, c.dynamics) - toDb (straight[c.index] / B), 0.02);
    }

    // Without a curve the raw velocity is the level.
    EXPECT_NEAR (render (0.4f, 1.0f, nullptr) / 0.4f, 1.0f, 0.06f);
}

TEST (PianoVoice, EveryMidiVelocityTakesItsOwnCurveEntry)
{
    // JUCE hands the velocity byte over as byte / 127 in single precision, a hair below the byte for some
    // values; each byte must still find its own entry of the curve, not the one below it.
    static float straight[128];
    for (int i = 0; i < 128; ++i)
        straight[i] = (float) i / 127.0f;

    const auto level = [] (int byte)
    {
        Rig rig (15);
        rig.voice.velocityCurve = straight;
        // getFloatVelocity returns byte/127 in single precision, the value a synthesiser would
        // pass on.
        const float velocity = juce::MidiMessage::noteOn (1, 60, (juce::uint8) byte).getFloatVelocity();
        rig.start (makeSound (2, secondsToSamples (0.5), constant (1.0f)), 60, velocity);
        rig.render (4096);
        // The attack peaks at exactly 1, so the peak is the note's level (the same voice humanises alike).
        return peakOf (rig.left, 0, 4096);
    };

    // Relative to the reference velocity 80, which lands on its entry either way.
    const float reference = level (80);
    // The curve's entries are i/127, so the expected level is simply 20 log10(byte/80), for
    // example about -19.0 dB at byte 9.
    for (const int byte : { 9, 13, 18, 26, 36, 52, 72, 104, 1, 40, 64, 100, 127 })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << byte);
        EXPECT_NEAR (toDb (level (byte) / reference), toDb (straight[byte] / straight[80]), 0.002);
    }
}

//==============================================================================
TEST (PianoVoice, WithoutReleaseSamplesTheDamperFallsWithANoiseBurstThatKeepsTheVoiceAlive)
{
    struct Case { int note; double durationMs; };
    // The burst lasts 60 - 0.55 × (note - 21) ms: 60 ms (2880 samples) at note 21, 38.55 ms (1850)
    // at note 60 and 25.9 ms (1243) at note 83.
    for (const auto c : { Case { 21, 60.0 }, Case { 60, 60.0 - 0.55 * 39.0 }, Case { 83, 60.0 - 0.55 * 62.0 } })
    {
        SCOPED_TRACE (c.note);
        Rig rig (15);
        // A 5 ms release ends the envelope long before the burst does.
        rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.005f);
        // A silent note: whatever sounds after key-up is the burst.
        rig.start (makeSound (2, secondsToSamples (2.0), constant (0.0f), c.note), c.note, 0.8f);
        rig.renderSeconds (0.1);
        rig.voice.stopNote (0.5f, true);
        const int from = rig.size();
        rig.render (secondsToSamples (0.15));

        const int length = (int) (c.durationMs * fs * 0.001);
        int lastSound = -1;
        // lastSound is the offset from key-up of the last non-zero sample. It must fall within the
        // last three samples before the computed length.
        for (int i = from; i < rig.size(); ++i)
            if (rig.left[(size_t) i] != 0.0f)
                lastSound = i - from;

        EXPECT_GE (lastSound, length - 3);
        EXPECT_LT (lastSound, length);
        EXPECT_GT (peakOf (rig.left, from, rig.size()), 1.0e-4f);
        // After 0.15 s even the longest burst is over, so the voice must be free.
        EXPECT_FALSE (rig.voice.isVoiceActive());
        for (int i = from; i < rig.size(); ++i)
            ASSERT_TRUE (std::isfinite (rig.left[(size_t) i]) && std::isfinite (rig.right[(size_t) i]));
    }
}

TEST (PianoVoice, TheBurstOutlivesTheEnvelope)
{
    Rig rig (16);
    rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.005f);
    rig.start (makeSound (2, secondsToSamples (2.0), constant (0.5f)), 60, 0.8f);
    rig.renderSeconds (0.1);
    rig.voice.stopNote (0.5f, true);
    // 1850 samples for note 60. The voice must still be active 20 samples before that and free 20
    // samples after.
    const int burst = (int) ((60.0 - 0.55 * 39.0) * fs * 0.001);

    rig.render (burst - 20, 1);
    // The envelope reports idle while the burst alone keeps the voice active.
    EXPECT_EQ (rig.voice.getState(), VoiceEnvelope::idle);   // the release ended long ago
    EXPECT_TRUE (rig.voice.isVoiceActive());
    rig.render (40, 1);
    EXPECT_FALSE (rig.voice.isVoiceActive());
}

TEST (PianoVoice, NoBurstWhenReleaseSamplesPlayOrDamperNoiseIsOff)
{
    ReleaseSamplePlayer releaseSamples;
    // An empty ReleaseBank is enough to count as installed for the first case.
    releaseSamples.bank.current.store (new ReleaseBank());

    struct Case { const char* name; bool withReleaseBank; float damperNoise; bool bank3; };
    const Case cases[] = {
        { "release bank installed", true, 0.3f, false },
        { "damper noise off", false, 0.0f, false },
        { "half speed bank", false, 0.3f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (17);
        rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.005f);
        rig.voice.damperNoise = c.damperNoise;
        // damperSampleGain is set to damperNoise squared × 0.1: 0.009 for 0.3 and 0 when the noise
        // is off.
        rig.voice.damperSampleGain = c.damperNoise * c.damperNoise * 0.1f;
        if (c.withReleaseBank)
            rig.voice.releaseSamples = &releaseSamples;
        auto sound = makeSound (2, secondsToSamples (2.0), constant (0.0f));
        // Bank 3, the half speed bank case, must also play no burst.
        sound->bank = c.bank3 ? 3 : 0;
        rig.start (sound, 60, 0.8f);
        rig.renderSeconds (0.1);
        rig.voice.stopNote (0.5f, true);
        const int from = rig.size();
        rig.renderSeconds (0.1);
        // The check is for exact silence after key-up: with a silent note, any burst would show as
        // a non-zero sample.
        EXPECT_EQ (peakOf (rig.left, from, rig.size()), 0.0f);
        EXPECT_FALSE (rig.voice.isVoiceActive());
    }
}

TEST (PianoVoice, HardStopSilencesAtOnceIncludingTheBurst)
{
    Rig rig (18);
    rig.start (makeSound (2, secondsToSamples (2.0), constant (0.0f)), 60, 0.8f);
    rig.renderSeconds (0.1);
    rig.voice.stopNote (0.5f, true);
    rig.render (100);
    // The note is silent, so any output here is the burst, which must be sounding before the hard
    // stop.
    ASSERT_GT (peakOf (rig.left, rig.size() - 100, rig.size()), 0.0f);
    // stopNote without tail-off must free the voice at once and cut the burst as well.
    rig.voice.stopNote (0.0f, false);
    EXPECT_FALSE (rig.voice.isVoiceActive());
    const int from = rig.size();
    rig.render (1000);
    EXPECT_EQ (peakOf (rig.left, from, rig.size()), 0.0f);
}

//==============================================================================
TEST (PianoVoice, EndsWhereThePositionReachesTheLastButOneFrameAndLeavesTheRestOfTheBlock)
{
    // The head is 2000 frames; a read position at or past frame 1998 ends the note.
    constexpr int frames = 2000;
    // A value the voice never writes, so untouched samples can be told apart from written ones.
    constexpr float untouched = 7.0f;

    for (int note : { 60, 67 })
    {
        SCOPED_TRACE (note);
        Rig rig (19);
        // Sustain 1 with a 5 s decay keeps the note sounding, so only the sample's end can stop
        // it.
        rig.voice.setEnvelope (0.002f, 5.0f, 1.0f, 0.2f);
        rig.start (makeSound (2, frames, constant (0.5f)), note, 0.8f);

        int expected = 0;
        // Output sample k reads at k × increment while that is below 1998. This gives about 1998
        // samples at note 60, and about 1334 at note 67, where the increment is near 2^(7/12) ≈
        // 1.498.
        for (double pos = 0.0; pos < frames - 2; pos += rig.voice.increment)
            ++expected;

        juce::AudioBuffer<float> buffer (2, 4096);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), untouched, 4096);
        // One 4096-sample block, far longer than the note, so the end falls inside it.
        rig.voice.renderNextBlock (buffer, 0, 4096);

        int written = 0;
        for (int i = 0; i < 4096; ++i)
            if (buffer.getSample (0, i) != untouched)
                written = i + 1;
        // written is one past the last changed sample, so it equals the number of samples the
        // voice wrote.
        EXPECT_EQ (written, expected);
        for (int i = written; i < 4096; ++i)
            ASSERT_EQ (buffer.getSample (1, i), untouched);
        EXPECT_FALSE (rig.voice.isVoiceActive());
        // -1 shows that the voice cleared its note when the sample ended.
        EXPECT_EQ (rig.voice.getCurrentlyPlayingNote(), -1);
    }
}

TEST (PianoVoice, TheSameVoiceIndexRendersIdenticallyEveryTime)
{
    const auto run = [] (int index)
    {
        Rig rig (index);
        // With random start on, the start offset is also random, and it too must depend only on
        // the index.
        rig.voice.randomStart = true;
        const int frames = secondsToSamples (1.0);
        rig.start (makeSound (1, frames, noise (5, frames)), 64, 0.7f);
        rig.renderSeconds (0.3);
        rig.voice.stopNote (0.6f, true);
        rig.renderSeconds (0.2);
        // A second note on the same voice after a released one, so later random draws are covered
        // as well.
        rig.start (makeSound (2, frames, noise (6, frames)), 50, 0.5f);
        rig.renderSeconds (0.2);
        return rig.left;
    };

    const auto first = run (20);
    EXPECT_EQ (run (20), first);
    // A different index must render differently.
    EXPECT_NE (run (21), first);
}

TEST (PianoVoice, SilentExtremeAndNoiseHeadsStayFinite)
{
    // Every case also sets colour to full, soft pedal down, maximum velocity, full pitch bend and
    // a release, so every stage is pushed at once.
    struct Case { const char* name; int channels; SampleAt content; int root; int note; double soundRate; double hostRate; };
    // The length of every head; each noise generator is sized to cover it.
    const int frames = 20000;
    // Note 108 from root 48, recorded at 44.1 kHz and played into a 22.05 kHz host, steps about
    // 2^5 × 2 = 64 frames per output sample before the bend. Note 0 from root 127 steps only a
    // tiny fraction of a frame.
    const Case cases[] = {
        { "silence", 1, constant (0.0f), 60, 60, fs, fs },
        { "full-scale Nyquist square", 1, [] (int, int i) { return (i & 1) ? 1.0f : -1.0f; }, 60, 60, fs, fs },
        { "huge values", 2, [] (int c, int i) { return ((i + c) % 3 == 0) ? 1.0e6f : -1.0e6f; }, 60, 60, fs, fs },
        { "noise five octaves up", 1, noise (9, frames), 48, 108, 44100.0, 22050.0 },
        { "noise way down", 2, noise (10, frames), 127, 0, 96000.0, 192000.0 },
        { "note 127 from root 0", 1, noise (11, frames), 0, 127, fs, fs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (22, c.hostRate);
        rig.voice.randomStart = true;
        rig.voice.colour = 1.0f;
        rig.voice.controllerMoved (67, 127);
        rig.start (makeSound (c.channels, frames, c.content, c.root, c.soundRate), c.note, 1.0f);
        rig.voice.pitchWheelMoved (16383);
        rig.render (8192);
        rig.voice.stopNote (1.0f, true);
        rig.render (8192);
        for (size_t i = 0; i < rig.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (rig.left[i]) && std::isfinite (rig.right[i])) << "sample " << i;
    }
}

//==============================================================================
TEST (PianoVoice, ReadsBetweenFramesWithFourPointCatmullRom)
{
    // A 3 kHz sine read at a fractional rate (note 62 from root 60). Four-point interpolation stays within
    // 0.5 % of the true waveform; two-point (linear) would be off by about 2 %.
    constexpr double hz = 3000.0;
    constexpr float amplitude = 0.5f;
    Rig rig (23);
    // Note 62 from root 60 reads at about 1.12 frames per sample, so nearly every output falls
    // between frames. A 3 kHz sine has only 16 frames per cycle at 48 kHz.
    rig.start (makeSound (2, secondsToSamples (0.5), sine (hz, fs, amplitude)), 62, 0.8f);
    // Forcing the ring state at level 1 makes the output the interpolated sample times
    // velocityGain.
    rig.voice.envelope.state = VoiceEnvelope::ring;
    rig.voice.envelope.level = 1.0f;
    rig.voice.envelope.ringFactor = 1.0f;
    rig.render (4096);

    // The test steps its own position by the voice's increment to know where each output sample
    // was read.
    double position = 0.0, worst = 0.0;
    for (int j = 0; j < 4096; ++j, position += rig.voice.increment)
    {
        if (j < 2)
            continue;   // the first taps are held at frame 0
        const double ideal = amplitude * std::sin (2.0 * pi * hz * position / fs);
        // Dividing by velocityGain compares the raw interpolated value with the true sine at that
        // fractional position.
        worst = std::max (worst, std::abs (rig.left[(size_t) j] / rig.voice.velocityGain - ideal));
    }
    EXPECT_LT (worst / amplitude, 0.005);
}

TEST (PianoVoice, MonoPathIsTheStereoReadThroughTheAllPassChainAndPeakingFilter)
{
    const int frames = secondsToSamples (0.5);
    const auto content = noise (77, frames);

    const auto holdEnvelope = [] (PianoVoice& v)
    {
        v.envelope.state = VoiceEnvelope::ring;
        v.envelope.level = 1.0f;
        v.envelope.ringFactor = 1.0f;
    };

    Rig mono (24);
    mono.start (makeSound (1, frames, content), 62, 0.8f);
    // Copied after the note starts so the stereo output can be put through the mono voice's own
    // random filter below.
    const RandomEq eq = mono.voice.randomEq;
    holdEnvelope (mono.voice);
    mono.render (4096);

    auto twoMics = makeSound (1, frames, content);
    fillHead (twoMics->heads[1], 1, frames, constant (0.0f));
    twoMics->micFrames[1] = frames;
    twoMics->hasMic[1] = true;
    twoMics->micCount = 2;
    // Both rigs use index 24, so their gains and random draws match.
    Rig stereo (24);
    stereo.start (twoMics, 62, 0.8f);
    holdEnvelope (stereo.voice);
    stereo.render (4096);

    // The chain as this test knows it: four first-order all-pass sections, then a biquad, direct form I.
    std::array<float, 4> state { 0, 0, 0, 0 };
    // Direct-form-I history: the biquad's previous two inputs and previous two outputs.
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    const float g = stereo.voice.velocityGain;
    const double cosPan = std::cos (panAngle (62));
    double worst = 0.0;

    for (int j = 0; j < 4096; ++j)
    {
        // Without its gain, the stereo voice's output is the unfiltered read, which becomes the
        // reference chain's input.
        float y = stereo.left[(size_t) j] / g;
        for (size_t s = 0; s < 4; ++s)
        {
            // Each all-pass section computes out = s - c × x, then s = c × out + x. With c = 0.5
            // and zero state, an input of 1 gives out = -0.5 and leaves s = 0.75.
            const float out = state[s] - eq.allpassCoefficient[s] * y;
            state[s] = eq.allpassCoefficient[s] * out + y;
            y = out;
        }
        const float z = eq.b0 * y + eq.b1 * x1 + eq.b2 * x2 - eq.a1 * y1 - eq.a2 * y2;
        x2 = x1; x1 = y; y2 = y1; y1 = z;

        // Removing the gain and the left channel's cosine pan must leave exactly the reference
        // chain's output, to within 1e-5.
        worst = std::max (worst, std::abs (mono.left[(size_t) j] / (g * cosPan) - z));
    }
    EXPECT_LT (worst, 1.0e-5);
    // The first all-pass coefficient must lie between 0.3 and 0.7.
    EXPECT_GT (eq.allpassCoefficient[0], 0.3f - 1.0e-6f);
    EXPECT_LT (eq.allpassCoefficient[0], 0.7f + 1.0e-6f);
}

//==============================================================================
namespace
{
    /** A 24-bit WAV file of a sine (mono, or two channels of different levels), written in the test's own HOME
        (never a folder shared with other test processes), and a sound whose head holds only its first headFrames. */
    struct StreamedSine
    {
        StreamedSine (int lengthFrames, int headFrames, int channels = 1)
            : file (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("voice-stream", ".wav"))
        {
            const auto wave = sine (261.63, fs, 0.5f);
            // Channel 0 is at full level and channel 1 at 0.6, so the two channels of a stereo
            // file can be told apart.
            const SampleAt content = [wave] (int c, int i) { return (c == 0 ? 1.0f : 0.6f) * wave (c, i); };
            juce::AudioBuffer<float> audio;
            fillHead (audio, channels, lengthFrames, content);
            {
                // The writer lives only inside these braces; destroying it finishes and closes the
                // file before any voice opens it.
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), fs,
                                                                                      (unsigned int) channels, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (audio, 0, lengthFrames);
            }

            // The head holds only headFrames of the same content, while micFrames is raised to the
            // whole file, so playing past the head needs the stream.
            sound = makeSound (channels, headFrames, content);
            sound->micFrames[0] = lengthFrames;
            sound->hasStream[0] = true;
            // The stream entry gives the file path, sample rate, channel count and total length in
            // frames.
            sound->streams[0] = { file.getFullPathName(), fs, channels, (juce::int64) lengthFrames };
        }

        // Removes the file when the test ends.
        ~StreamedSine() { file.deleteFile(); }

        juce::File file;
        PianoSound::Ptr sound;
    };
}

TEST (PianoVoice, PlaysOnFromTheDiskStreamPastItsHeadWithoutASeam)
{
    const int headFrames = secondsToSamples (0.25);
    StreamedSine streamed (secondsToSamples (2.0), headFrames);

    DiskStreamer streamer;
    streamer.prepare (fs);
    streamer.offline = true;   // wait for the ring before each block, as offline rendering does

    Rig rig (25);
    // Without this pointer the voice has only its head, as the next test shows.
    rig.voice.streamer = &streamer;
    rig.start (streamed.sound, 60, 0.8f);
    // Starting the note must take exactly one stream slot.
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots - 1);
    rig.voice.envelope.state = VoiceEnvelope::ring;
    rig.voice.envelope.level = 1.0f;
    rig.voice.envelope.ringFactor = 1.0f;

    // 300 blocks of 256 samples is 76800 samples, or 1.6 s: well past the 0.25 s head and still
    // within the 2 s file.
    for (int block = 0; block < 300; ++block)
    {
        // Waiting before each block makes the streamed data ready before the voice reads it.
        streamer.waitForStreams (256);
        rig.render (256);
    }

    // Level, pitch and smoothness carry on unchanged where the ring takes over from the head.
    const int seam = headFrames;
    // The reference level is the RMS of the last 0.1 s of the head.
    const double headLevel = rmsOf (rig.left, seam - secondsToSamples (0.1), seam);
    // Right after the seam, and at the end, far beyond what the streamer reads ahead of a voice that does not
    // report its position.
    for (int from : { seam + secondsToSamples (0.05), rig.size() - secondsToSamples (0.1) })
        EXPECT_NEAR (toDb (rmsOf (rig.left, from, from + secondsToSamples (0.1)) / headLevel), 0.0, 0.05) << "from " << from;

    // Over 0.9 s after the seam, the pitch must equal the humanising detune alone.
    const double measured = cents (measureHz (rig.left, seam + secondsToSamples (0.1), seam + secondsToSamples (1.0), fs) / 261.63);
    EXPECT_NEAR (measured, cents (rig.voice.humaniseRatio), 0.2);

    float ownStep = 0.0f, seamStep = 0.0f;
    // ownStep comes from the head's own steps. The seam window, from 100 samples before to 400
    // after, may exceed it by at most 1 %.
    for (int i = seam - 2000; i < seam - 100; ++i)
        ownStep = std::max (ownStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));
    for (int i = seam - 100; i < seam + 400; ++i)
        seamStep = std::max (seamStep, std::abs (rig.left[(size_t) i] - rig.left[(size_t) i - 1]));
    EXPECT_LE (seamStep, ownStep * 1.01f);

    rig.voice.stopNote (0.0f, false);
    // A hard stop must return the slot.
    EXPECT_EQ (streamer.getFreeSlotCount(), DiskStreamer::numSlots);
    streamer.stop();
}

TEST (PianoVoice, WithoutAStreamSlotTheHeadFadesOutInsteadOfHoldingItsLastFrame)
{
    const int headFrames = secondsToSamples (0.25);
    StreamedSine streamed (secondsToSamples (2.0), headFrames);

    Rig rig (26);   // no streamer: the voice has only the head
    rig.voice.setEnvelope (0.002f, 5.0f, 1.0f, 0.2f);
    rig.start (streamed.sound, 60, 0.8f);
    rig.renderSeconds (0.5);

    // The head must be audible just before its end, so the silence that follows comes from the
    // fade.
    EXPECT_GT (peakOf (rig.left, headFrames - 1000, headFrames - 10), 0.1f);
    EXPECT_EQ (peakOf (rig.left, headFrames + 300, rig.size()), 0.0f);   // 256 frames of fade, a few of margin
    EXPECT_TRUE (rig.voice.isVoiceActive());                              // the note itself goes on
}

//==============================================================================
namespace
{
    /** Renders blocks whose sizes go round the given list until `samples` are rendered. */
    void renderInBlocks (Rig& rig, int samples, std::initializer_list<int> sizes)
    {
        // Block k takes entry k modulo the list's length, and the last block is cut short so that
        // exactly `samples` are rendered. For example, { 333 } with 999 gives three equal blocks.
        for (int done = 0, k = 0; done < samples; ++k)
        {
            const int n = std::min (samples - done, *(sizes.begin() + (size_t) k % sizes.size()));
            rig.render (n, n);
            done += n;
        }
    }

    /** Renders in blocks until the voice frees itself; at most `limit` samples. */
    void renderUntilFreeInBlocks (Rig& rig, int limit, std::initializer_list<int> sizes)
    {
        // Unlike renderInBlocks, the last block is not trimmed: up to one block past limit may be
        // rendered, and the voice may free itself partway through a block.
        for (int done = 0, k = 0; rig.voice.isVoiceActive() && done < limit; ++k)
        {
            const int n = *(sizes.begin() + (size_t) k % sizes.size());
            rig.render (n, n);
            done += n;
        }
    }

    /** A sound of three stereo microphones, each with noise of its own, a level and an alignment offset. */
    PianoSound::Ptr threeMicSound (int frames)
    {
        PianoSound::Ptr sound (new PianoSound ("three mics", 60, 0, 127, 1, 127));
        for (int m = 0; m < 3; ++m)
        {
            // Seed 11 + m gives each microphone its own noise; both channels of one microphone
            // read the same values.
            fillHead (sound->heads[(size_t) m], 2, frames, noise (11u + (unsigned) m, 2 * frames));
            sound->micFrames[(size_t) m] = frames;
            sound->hasMic[(size_t) m] = true;
            // Levels are 0.5, 0.75 and 1.0, and offsets -20, 17 and 54 frames, for microphones 0,
            // 1 and 2.
            sound->micLevel[(size_t) m] = 0.5f + 0.25f * (float) m;
            sound->micOffset[(size_t) m] = 37 * m - 20;
        }
        sound->micCount = 3;
        sound->isStereo = true;
        return sound;
    }
}

TEST (PianoVoice, FourFramesAtATimeRenderTheSameAsFrameByFrame)
{
    // Each case plays the same notes twice, on a voice that may take four frames at a time and on one that renders
    // frame by frame; the outputs must be the same to the bit, wherever a group meets an edge, a block's end, the
    // envelope's or the sample's end, a restart fade, a gain glide or the ring.
    const auto stereoNoise = makeSound (2, secondsToSamples (1.0), noise (3u, 2 * secondsToSamples (1.0)));
    // A short head, so that the sample ends while the case is still rendering.
    const auto shortNoise = makeSound (2, 3001, noise (5u, 2 * 3001));
    // Block sizes that are mostly not multiples of four, so groups of four frames meet block ends
    // at many different offsets.
    const std::initializer_list<int> oddBlocks { 256, 1, 3, 7, 61, 130, 2, 255 };

    struct Case
    {
        const char* name;
        std::function<void (Rig&)> play;
    };

    const Case cases[] {
        { "stereo head, neutral colour, blocks of every size, released", [&] (Rig& rig)
          {
              rig.start (stereoNoise, 62, 0.7f);
              renderInBlocks (rig, secondsToSamples (0.4), oddBlocks);
              rig.voice.stopNote (0.5f, true);
              renderUntilFreeInBlocks (rig, secondsToSamples (1.0), oddBlocks);
          } },
        { "a colour that shapes the tone (the shelves filter)", [&] (Rig& rig)
          {
              rig.voice.colour = 0.9f;
              rig.start (stereoNoise, 57, 0.9f);
              renderInBlocks (rig, secondsToSamples (0.3), oddBlocks);
          } },
        { "three microphones with offsets, levels and gain glides", [&] (Rig& rig)
          {
              rig.voice.micAlign = 1.0f;
              rig.voice.micTarget = { 1.0f, 0.5f, 0.0f };
              rig.start (threeMicSound (secondsToSamples (0.5)), 64, 0.6f);
              renderInBlocks (rig, 1000, oddBlocks);
              rig.voice.micTarget = { 0.2f, 0.5f, 1.0f };
              // 999 samples in blocks of 333, so the glide to this target spans three whole
              // blocks.
              renderInBlocks (rig, 999, { 333 });
              rig.voice.micTarget = { 0.0f, 0.0f, 1.0f };
              renderUntilFreeInBlocks (rig, secondsToSamples (1.0), oddBlocks); // until the sample's end
          } },
        { "the sample ends within a group", [&] (Rig& rig)
          {
              rig.start (shortNoise, 67, 0.8f);
              renderUntilFreeInBlocks (rig, secondsToSamples (0.5), { 64, 5, 128 });
          } },
        { "the envelope ends within a group", [&] (Rig& rig)
          {
              rig.voice.setEnvelope (0.002f, 0.05f, 0.8f, 0.01f);
              rig.voice.damperNoise = 0.0f; // no noise burst to outlast the envelope
              rig.start (stereoNoise, 60, 0.8f);
              renderInBlocks (rig, 2000, oddBlocks);
              rig.voice.stopNote (0.8f, true);
              renderUntilFreeInBlocks (rig, secondsToSamples (1.0), { 9, 256, 17 });
          } },
        { "let go as it went down: the release waits for the attack's peak", [&] (Rig& rig)
          {
              rig.voice.setEnvelope (0.015f, 0.05f, 0.8f, 0.05f);
              rig.start (stereoNoise, 60, 0.8f);
              // stopNote comes before any render, so the key goes up as the note starts.
              rig.voice.stopNote (0.5f, true);
              renderUntilFreeInBlocks (rig, secondsToSamples (1.0), oddBlocks);
          } },
        { "a slow attack let go at once: the release begins 30 ms in", [&] (Rig& rig)
          {
              rig.voice.setEnvelope (1.0f, 0.05f, 0.8f, 0.05f);
              rig.start (stereoNoise, 60, 0.8f);
              rig.voice.stopNote (0.5f, true);
              renderUntilFreeInBlocks (rig, secondsToSamples (1.0), oddBlocks);
          } },
        { "a retriggered note fades the last one out, under a pitch bend", [&] (Rig& rig)
          {
              rig.start (stereoNoise, 60, 0.8f);
              renderInBlocks (rig, 1500, oddBlocks);
              rig.voice.pitchWheelMoved (12000);
              renderInBlocks (rig, 701, oddBlocks);
              rig.start (stereoNoise, 60, 0.5f);
              renderInBlocks (rig, 3000, oddBlocks);
          } },
        { "mono and stereo files streamed past their heads, round the ring's end", [&] (Rig& rig)
          {
              // More than the ring holds, so that the ring's index wraps while the voice reads it.
              const int length = StreamSlot::ringFrames + secondsToSamples (0.5);
              // Each pass builds its own file and streamer, with mono on the first pass and stereo
              // on the second.
              for (int channels : { 1, 2 })
              {
                  StreamedSine streamed (length, secondsToSamples (0.25), channels);
                  DiskStreamer streamer;
                  streamer.prepare (fs);
                  streamer.offline = true;
                  rig.voice.streamer = &streamer;
                  rig.voice.setEnvelope (0.002f, 20.0f, 1.0f, 0.2f);
                  rig.start (streamed.sound, 60, 0.8f);

                  // Renders until the voice is free or the file's length is reached, waiting on
                  // the streamer before each block as the streaming test does.
                  for (int done = 0, k = 0; rig.voice.isVoiceActive() && done < length; ++k)
                  {
                      const int n = *(oddBlocks.begin() + (size_t) k % oddBlocks.size());
                      streamer.waitForStreams (n);
                      rig.render (n, n);
                      done += n;
                  }

                  // The voice gives up its slot and drops the streamer pointer before the streamer
                  // is stopped and destroyed at the end of this pass.
                  rig.voice.stopNote (0.0f, false);
                  rig.voice.streamer = nullptr;
                  streamer.stop();
              }
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both rigs use index 31, so their random draws match and only fourLanes differs.
        Rig lanes (31), frames (31);
        // fourLanes false makes this voice render one frame at a time, the reference for the
        // four-frame path.
        frames.voice.fourLanes = false;
        c.play (lanes);
        c.play (frames);

        ASSERT_EQ (lanes.size(), frames.size());
        // At least 1000 samples and an audible peak, so the comparison covers real output.
        ASSERT_GT (lanes.size(), 1000);
        EXPECT_GT (peakOf (lanes.left, 0, lanes.size()), 0.01f);

        int firstDifference = -1;
        // memcmp compares bit patterns, so even -0 against +0 or a one-ulp difference counts as a
        // difference.
        for (int i = 0; i < lanes.size() && firstDifference < 0; ++i)
            if (std::memcmp (&lanes.left[(size_t) i], &frames.left[(size_t) i], sizeof (float)) != 0
                || std::memcmp (&lanes.right[(size_t) i], &frames.right[(size_t) i], sizeof (float)) != 0)
                firstDifference = i;

        // firstDifference is clamped to 0 in the message, so the print stays in range when there
        // is no difference.
        EXPECT_EQ (firstDifference, -1) << "left " << lanes.left[(size_t) std::max (0, firstDifference)] << " against "
                                        << frames.left[(size_t) std::max (0, firstDifference)];
    }
}
