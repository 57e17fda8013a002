// Hammer, key and pedal noises: the "mechanical" folder read into registers and velocity layers, and what the
// player renders from it: pan by key, the velocity low-pass, event offsets, voice stealing, bank changes, the
// pedal recordings cycled through the synthesiser's sustain pedal, and the gains the voices hand it.
#include "engine/MechanicalNoises.h"
#include "engine/SampleFiles.h"
#include "engine/PianoVoice.h"
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <memory>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace mechanical_noises_tests
{
using namespace kelvo::test;

namespace
{
    // Sample rate for every memory sample, probe window and onePoleDb coefficient, and the default
    // host rate of a Player; the probe defaults of 2400 and 9600 frames mean 50 ms and 200 ms at
    // this rate.
    constexpr double fs = 48000.0;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    /** What a loaded recording peaks at, and so the level of a noise played at gain 1. */
    constexpr float noisePeak = 0.1f;
    /** Below this a probe counts as silent. */
    constexpr double silentDb = -100.0;

    // Each call returns an empty, newly created directory under the home folder;
    // getNonexistentChildFile picks a name not yet taken, so cases do not see each other's files.
    juce::File freshFolder()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        auto folder = home.getNonexistentChildFile ("case", {}, false);
        folder.createDirectory();
        return folder;
    }

    // One format manager shared by every scan in the binary; the count check registers the basic
    // formats only on the first call, so later calls do not register them twice.
    juce::AudioFormatManager& formats()
    {
        static juce::AudioFormatManager manager;
        if (manager.getNumKnownFormats() == 0)
            manager.registerBasicFormats();
        return manager;
    }

    // Takes ownership of the raw bank pointer; a null result, meaning the folder gave no bank,
    // stays null in the unique_ptr. The optional thread is handed on so that the scan can see
    // whether it has been told to exit.
    std::unique_ptr<MechanicalNoiseBank> scan (const juce::File& folder, const juce::Thread* thread = nullptr)
    {
        return std::unique_ptr<MechanicalNoiseBank> (scanMechanicalFolder (folder, formats(), thread));
    }

    /** A sine recording written as 16-bit WAV (one second unless told). */
    SampleSpec wavSine (double hz, int frames = 48000) { return SampleSpec::sine (hz, 0.5f, frames).withFormat (SampleSpec::Format::wav16); }

    /** A WAV file written byte by byte, so that its header can say what the data does not hold. */
    juce::MemoryBlock wavBytes (int sampleRate, int announcedFrames, int storedFrames)
    {
        // Builds the canonical 44-byte mono 16-bit PCM header by hand. The sizes come from
        // announcedFrames, but only storedFrames samples follow. For example, (48000, 48000,
        // 24000) announces 96000 data bytes and a RIFF size of 96036, yet holds only 48000 data
        // bytes.
        juce::MemoryOutputStream out;
        constexpr int bytesPerFrame = 2;
        out.write ("RIFF", 4);
        out.writeInt (36 + announcedFrames * bytesPerFrame);
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        // fmt chunk of 16 bytes, then format tag 1 (PCM) and channel count 1.
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (sampleRate);
        // Byte rate and block align follow from 2 bytes per frame; a rate of 0 therefore also
        // gives a byte rate of 0.
        out.writeInt (sampleRate * bytesPerFrame);
        out.writeShort ((short) bytesPerFrame);
        out.writeShort (16);
        out.write ("data", 4);
        // The data chunk size is announced independently of how many frames are written below.
        out.writeInt (announcedFrames * bytesPerFrame);
        // Stored frames are a sine at 0.05 radians per frame with amplitude 8000 out of the 16-bit
        // range.
        for (int i = 0; i < storedFrames; ++i)
            out.writeShort ((short) (8000.0 * std::sin (i * 0.05)));
        return out.getMemoryBlock();
    }

    // One channel per entry in channelHz. A positive frequency gives a sine at the given level,
    // and 0 gives a constant at that level, which makes frame-exact checks possible. The
    // recording's rate is stored with it, so the player can read it at another host rate.
    NoiseSample memorySample (std::vector<double> channelHz, int frames, float level = noisePeak, double rate = fs)
    {
        NoiseSample s;
        s.sampleRate = rate;
        s.audio.setSize ((int) channelHz.size(), frames);
        for (int c = 0; c < (int) channelHz.size(); ++c)
            for (int i = 0; i < frames; ++i)
                s.audio.setSample (c, i, channelHz[(size_t) c] > 0.0 ? level * (float) std::sin (twoPi * channelHz[(size_t) c] * i / rate)
                                                                     : level);
        return s;
    }

    /** Three registers holding the same sample (so that no fallback is involved). */
    NoiseRegisters everyRegister (const NoiseSample& s) { return NoiseRegisters (3, std::vector<NoiseSample> { s }); }

    /** A player prepared at a host rate that has adopted a bank. */
    struct Player
    {
        // Order matters: prepare first, then publish the bank, then render zero frames. The empty
        // block lets the player adopt the published bank before the first trigger. Triggers draw
        // on the adopted bank, not the one most recently published. Ownership of the pointer
        // passes to the player's bank slot.
        explicit Player (MechanicalNoiseBank* bank, double hostRate = fs)
        {
            player.prepare (hostRate);
            player.bank.publish (bank);
            juce::AudioBuffer<float> none (2, 0);
            player.renderBlock (none);
        }

        // Renders in chunks of at most block frames and stitches them together; 1024 frames in
        // blocks of 333 become 333, 333, 333 and 25. Each chunk is cleared before renderBlock, so
        // the copy holds only what that call wrote. Reallocation is avoided when the last chunk is
        // shorter.
        juce::AudioBuffer<float> render (int frames, int channels = 2, int block = 512)
        {
            juce::AudioBuffer<float> all (channels, frames);
            all.clear();
            juce::AudioBuffer<float> part (channels, block);
            for (int pos = 0; pos < frames; pos += block)
            {
                const int n = std::min (block, frames - pos);
                part.setSize (channels, n, false, false, true);
                part.clear();
                player.renderBlock (part);
                for (int c = 0; c < channels; ++c)
                    all.copyFrom (c, pos, part, c, 0, n);
            }
            return all;
        }

        MechanicalNoisePlayer player;
    };

    /** Level of a probe frequency over a steady stretch (after the low-pass settles, before any fade-out). */
    double probe (const juce::AudioBuffer<float>& audio, int channel, double hz, int start = 2400, int count = 9600)
    {
        // The level of one frequency in one channel over the window, in dB, measured at fs.
        return levelAtDb (audio, channel, start, count, fs, hz);
    }

    /** Both channels together: the level of a probe whatever the pan. */
    double probeBoth (const juce::AudioBuffer<float>& audio, double hz, int start = 2400, int count = 9600)
    {
        // Adds the two channels as powers, so a noise panned hard to one side reads at its full
        // level. The same noise split evenly reads 3 dB above each channel, for example two
        // channels at -23 dB give about -20 dB.
        const double l = probe (audio, 0, hz, start, count), r = probe (audio, 1, hz, start, count);
        return 10.0 * std::log10 (std::pow (10.0, l / 10.0) + std::pow (10.0, r / 10.0));
    }

    // Amplitude ratio to dB; 0.1 gives -20 dB, which is what a noise at noisePeak and gain 1
    // measures.
    double gainDb (double gain) { return 20.0 * std::log10 (gain); }

    /** Magnitude in dB of the one-pole y += (x - y) a at hz, with a set for a cutoff. */
    double onePoleDb (double cutoff, double hz)
    {
        // a = 1 - exp(-2 pi fc / fs), and the magnitude is |a / (1 - (1 - a) e^-jw)|. Worked case:
        // fc 900 Hz gives a ~ 0.111. At 12 kHz w is pi/2, so the denominator is sqrt(1 + 0.889^2)
        // ~ 1.338 and the gain is ~ 0.083, or -21.6 dB.
        const double a = 1.0 - std::exp (-twoPi * cutoff / fs);
        const double w = twoPi * hz / fs;
        return gainDb (a / std::sqrt (1.0 - 2.0 * (1.0 - a) * std::cos (w) + (1.0 - a) * (1.0 - a)));
    }

    // Returns false at the first NaN or infinity; a buffer with no channels or no frames counts as
    // finite.
    bool allFinite (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (c, i)))
                    return false;
        return true;
    }

    // Never started: it exists only so that signalThreadShouldExit can set the flag the scan
    // reads, and run has nothing to do.
    struct UnstartedThread : juce::Thread
    {
        UnstartedThread() : juce::Thread ("told to exit") {}
        void run() override {}
    };
}

//==============================================================================
// Reading the folder

TEST (MechanicalNoiseLoading, VelocityLayersFollowThePathOrderWithinARegister)
{
    // Listed, the ".flac" comes first; sorted by path, "a_soft" is the lower layer.
    const auto folder = freshFolder();
    // The fixture writes each spec as an audio file under the given folder.
    LibraryFixture fx (folder);
    fx.addFile ("hammer/b_loud.flac", SampleSpec::sine (700.0, 0.5f, 48000));
    fx.addFile ("hammer/a_soft.wav", wavSine (300.0));
    // release hands the raw bank to Player, whose bank slot owns it from then on.
    Player p (scan (folder).release());

    // Two layers in one register: velocities up to 0.199 expect the soft 300 Hz file, and from 0.2
    // up the loud 700 Hz one. The -24 dB floor leaves room under the -20 dB full level.
    struct Case { float velocity; double playedHz, otherHz; };
    for (const auto c : { Case { 0.01f, 300.0, 700.0 }, Case { 0.199f, 300.0, 700.0 }, Case { 0.2f, 700.0, 300.0 },
                          Case { 0.5f, 700.0, 300.0 }, Case { 1.0f, 700.0, 300.0 } })
    {
        SCOPED_TRACE (c.velocity);
        // The gain of 1 / velocity cancels the velocity scaling of the level, so each case reaches
        // the same level; at 0.01 the gain is 100.
        p.player.trigger (MechanicalNoisePlayer::hammer, 60, c.velocity, 1.0f / c.velocity);
        const auto out = p.render (24000);
        EXPECT_GT (probeBoth (out, c.playedHz), -24.0);
        EXPECT_LT (probeBoth (out, c.otherHz), silentDb);
        // prepare silences the sounding voice, so the next case starts from silence.
        p.player.prepare (fs);
    }
}

// The cases pin the register bounds: key 47 is low, 48 to 71 are middle, and 72 up are high. A
// missing low or high register falls back to the middle one, but a missing middle register leaves
// middle keys silent. A name holding both "low" and "high" counts as low.
TEST (MechanicalNoiseLoading, RegistersFromTheNamesAndFallbackToTheMiddle)
{
    struct Case { const char* name; std::vector<std::pair<const char*, double>> files; int note; double expectedHz; };
    const Case cases[] = {
        { "all three, lowest key of the low register", { { "tap_low.wav", 300 }, { "tap.wav", 500 }, { "tap_HIGH.wav", 700 } }, 47, 300 },
        { "all three, first middle key", { { "tap_low.wav", 300 }, { "tap.wav", 500 }, { "tap_HIGH.wav", 700 } }, 48, 500 },
        { "all three, last middle key", { { "tap_low.wav", 300 }, { "tap.wav", 500 }, { "tap_HIGH.wav", 700 } }, 71, 500 },
        { "all three, first high key", { { "tap_low.wav", 300 }, { "tap.wav", 500 }, { "tap_HIGH.wav", 700 } }, 72, 700 },
        { "\"low\" wins over \"high\"", { { "Tap_High_Low.wav", 300 }, { "tap.wav", 500 } }, 30, 300 },
        { "only the middle: a low key falls back", { { "tap.wav", 500 } }, 21, 500 },
        { "only the middle: a high key falls back", { { "tap.wav", 500 } }, 108, 500 },
        { "low and middle: a high key falls back", { { "tap_low.wav", 300 }, { "tap.wav", 500 } }, 90, 500 },
        { "only the low register: a middle key is silent", { { "tap_low.wav", 300 } }, 60, 0 },
        { "only the low register: a high key is silent", { { "tap_low.wav", 300 } }, 100, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = freshFolder();
        LibraryFixture fx (folder);
        for (const auto& f : c.files)
            fx.addFile (juce::String ("hammer/") + f.first, wavSine (f.second));
        Player p (scan (folder).release());

        p.player.trigger (MechanicalNoisePlayer::hammer, c.note, 1.0f, 1.0f);
        const auto out = p.render (24000);
        // An expectedHz of 0 matches no probe, so such cases require all three tones to be silent.
        for (const double hz : { 300.0, 500.0, 700.0 })
        {
            // At velocity 1 and gain 1 the noise plays at noisePeak, -20 dB. probeBoth makes this
            // hold whatever the pan of the key.
            if (hz == c.expectedHz)
                EXPECT_NEAR (probeBoth (out, hz), gainDb (noisePeak), 0.5) << hz;
            else
                EXPECT_LT (probeBoth (out, hz), silentDb) << hz;
        }
    }
}

// The cases pin these rules: "keys" files are split into down and up by "up" in the name, in any
// case. Dedicated keydown and keyup folders take precedence over "keys". A keyup folder alone
// leaves key-down without recordings.
TEST (MechanicalNoiseLoading, KeyNoisesFromTheirOwnFoldersOrSplitFromKeysByUp)
{
    struct Case { const char* name; std::vector<std::pair<const char*, double>> files; double downHz, upHz; };
    const Case cases[] = {
        { "keys split by \"up\" in any case", { { "keys/key_down.wav", 400 }, { "keys/Key_UP.wav", 900 } }, 400, 900 },
        { "keydown and keyup win over keys", { { "keydown/a.wav", 400 }, { "keyup/a.wav", 900 }, { "keys/b.wav", 600 }, { "keys/b_up.wav", 800 } }, 400, 900 },
        { "keyup alone: no key-down noise", { { "keyup/a.wav", 900 }, { "keys/b.wav", 600 } }, 0, 900 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = freshFolder();
        LibraryFixture fx (folder);
        for (const auto& f : c.files)
            fx.addFile (f.first, wavSine (f.second));
        Player p (scan (folder).release());

        // The types are cast to int because trigger takes an int kind; the pair binds each kind to
        // the frequency expected from it.
        for (const auto& [type, hz] : { std::pair { (int) MechanicalNoisePlayer::keyDown, c.downHz },
                                        std::pair { (int) MechanicalNoisePlayer::keyUp, c.upHz } })
        {
            SCOPED_TRACE (type);
            p.player.trigger (type, 60, 1.0f, 1.0f);
            const auto out = p.render (24000);
            for (const double probed : { 400.0, 600.0, 800.0, 900.0 })
            {
                // Key noises play at 0.15 of the hammer level: 0.1 x 0.15 = 0.015, about -36.5 dB.
                if (probed == hz)
                    EXPECT_NEAR (probeBoth (out, probed), gainDb (noisePeak * 0.15), 0.5) << probed;
                else
                    EXPECT_LT (probeBoth (out, probed), silentDb) << probed;
            }
            // Clears the key-down noise before the key-up trigger, so each probe sees one kind
            // only.
            p.player.prepare (fs);
        }
    }
}

// Only "tap" loads, and from the FLAC file. The "._" companion is skipped, and since no name says
// low or high, the low and high registers stay empty.
TEST (MechanicalNoiseLoading, FlacWinsOverAWavOfTheSameNameAndCompanionFilesAreIgnored)
{
    const auto folder = freshFolder();
    LibraryFixture fx (folder);
    fx.addFile ("hammer/tap.wav", wavSine (300.0));
    fx.addFile ("hammer/tap.flac", SampleSpec::sine (700.0, 0.5f, 48000));
    fx.addFile ("hammer/._tap2.wav", wavSine (500.0));
    const auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    ASSERT_EQ (bank->hammer.size(), 3u);
    EXPECT_TRUE (bank->hammer[0].empty());
    EXPECT_TRUE (bank->hammer[2].empty());
    ASSERT_EQ (bank->hammer[1].size(), 1u);

    // The bank is moved into a new heap object the player can own; the unique_ptr keeps only the
    // moved-from shell.
    Player p (new MechanicalNoiseBank (std::move (*bank)));
    p.player.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, 1.0f);
    const auto out = p.render (24000);
    EXPECT_GT (probeBoth (out, 700.0), -21.0);
    EXPECT_LT (probeBoth (out, 300.0), silentDb);
    EXPECT_LT (probeBoth (out, 500.0), silentDb);
}

// The fade lengths in the cases follow time at the file's rate: 192 and 1200 frames are 4 ms and
// 25 ms at 48 kHz, and 16 and 100 are the same at 4 kHz. Pedal files fade out over 0.18 s: 8640
// frames at 48 kHz, 1440 at 8 kHz. The three-second cut is counted at no less than 8 kHz, so a 4
// kHz file keeps 24000 frames, six seconds. A 40-frame file fades in over 10 frames and out over
// 20.
TEST (MechanicalNoiseLoading, RecordingsAreCutPeakNormalisedAndFaded)
{
    struct Case
    {
        const char* name;
        const char* path;   // under the mechanical folder
        SampleSpec spec;
        int frames;         // kept
        int fadeIn, fadeOut;
    };
    // Seeded noise, so the fixture's file and renderSampleSpec give the same values; 32-bit float
    // WAV keeps them within the 1e-5 tolerance.
    const auto noise = [] (int frames, double rate)
    { return SampleSpec::noise (0.5f, frames, 7).withRate (rate).withFormat (SampleSpec::Format::wavFloat32); };

    const Case cases[] = {
        { "one second at 48 kHz", "hammer/a.wav", noise (48000, 48000.0), 48000, 192, 1200 },
        { "pedal fades out over 0.18 s", "pedal/a.wav", noise (48000, 48000.0), 48000, 192, 8640 },
        { "four seconds cut to three", "pedalup/a.wav", noise (4 * 8000, 8000.0), 3 * 8000, 32, 1440 },
        { "a rate below 8 kHz is cut as if it were 8 kHz", "hammer/a.wav", noise (30000, 4000.0), 24000, 16, 100 },
        { "a short file fades over a quarter and a half", "hammer/a.wav", noise (40, 48000.0), 40, 10, 20 },
        { "stereo: the peak of either channel", "hammer/a.wav", noise (4800, 48000.0).withChannels (2).withOtherChannelGain (1.6f), 4800, 192, 1200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = freshFolder();
        LibraryFixture fx (folder);
        fx.addFile (c.path, c.spec);
        const auto bank = scan (folder);
        ASSERT_NE (bank, nullptr);
        // Chooses the registers the path's folder fills; "pedalup" is tested before falling
        // through to pedalDown, which "pedal" fills.
        const auto& registers = juce::String (c.path).startsWith ("hammer") ? bank->hammer
                              : juce::String (c.path).startsWith ("pedalup") ? bank->pedalUp : bank->pedalDown;
        ASSERT_EQ (registers.size(), 3u);
        ASSERT_EQ (registers[1].size(), 1u);
        const auto& s = registers[1][0];

        // The recording keeps its own rate after loading; rate conversion is left to the player.
        EXPECT_EQ (s.sampleRate, c.spec.sampleRate);
        ASSERT_EQ (s.audio.getNumSamples(), c.frames);
        ASSERT_EQ (s.audio.getNumChannels(), c.spec.channels);

        // Regenerates what the fixture wrote, as the reference for the scale and the ramps.
        const auto original = renderSampleSpec (c.spec);
        float peak = 0.0f;
        // The peak is taken over the kept frames of all channels. In the stereo case the channel
        // at 1.6 sets the scale, and the other channel ends up below noisePeak.
        for (int ch = 0; ch < original.getNumChannels(); ++ch)
            peak = std::max (peak, original.getMagnitude (ch, 0, c.frames));
        const float scale = noisePeak / peak;

        float loadedPeak = 0.0f;
        for (int ch = 0; ch < s.audio.getNumChannels(); ++ch)
        {
            loadedPeak = std::max (loadedPeak, s.audio.getMagnitude (ch, 0, c.frames));
            for (int i = 0; i < c.frames; ++i)
            {
                // Linear ramps: frame i of the fade-in gets i / fadeIn, so frame 0 is zero. The
                // fade-out starts at frames - fadeOut with ramp 1 and reaches 1 / fadeOut on the
                // last frame; for 48000 frames and fadeOut 1200, frame 47999 keeps 1/1200.
                float ramp = 1.0f;
                if (i < c.fadeIn)
                    ramp = (float) i / (float) c.fadeIn;
                else if (i >= c.frames - c.fadeOut)
                    ramp = 1.0f - (float) (i - (c.frames - c.fadeOut)) / (float) c.fadeOut;
                ASSERT_NEAR (s.audio.getSample (ch, i), original.getSample (ch, i) * scale * ramp, 1.0e-5f)
                    << "channel " << ch << " frame " << i;
            }
        }
        // Normalising puts the peak at noisePeak at most; it can fall below only where a fade
        // touches the loudest frame, hence the lower bound of 0.09.
        EXPECT_LE (loadedPeak, noisePeak + 1.0e-6f);
        EXPECT_GT (loadedPeak, 0.09f);
    }
}

// An all-zero file must stay zero rather than be divided by a zero peak. NaN and infinity must
// come out as zero, and the finite 1e30 sets the peak.
TEST (MechanicalNoiseLoading, SilentAndNonFiniteRecordingsStayFinite)
{
    const auto folder = freshFolder();
    LibraryFixture fx (folder);
    fx.addFile ("hammer/a_silent.wav", SampleSpec::silence (4800).withFormat (SampleSpec::Format::wavFloat32));
    fx.addFile ("hammer/b_broken.wav", SampleSpec::noise (0.5f, 4800).withFormat (SampleSpec::Format::wavFloat32)
                                           .withValueAt (1000, std::numeric_limits<float>::quiet_NaN())
                                           .withValueAt (2000, std::numeric_limits<float>::infinity())
                                           .withValueAt (3000, 1.0e30f));
    const auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    // Both files land in the middle register, ordered by path: a_silent, then b_broken.
    ASSERT_EQ (bank->hammer[1].size(), 2u);
    const auto& silent = bank->hammer[1][0].audio;
    const auto& broken = bank->hammer[1][1].audio;
    EXPECT_EQ (silent.getMagnitude (0, 0, silent.getNumSamples()), 0.0f);
    EXPECT_TRUE (allFinite (broken));
    // The huge value sets the peak: after normalising it is the only sample of any size left.
    EXPECT_NEAR (broken.getMagnitude (0, 0, broken.getNumSamples()), noisePeak, 1.0e-6f);
    EXPECT_NEAR (std::abs (broken.getSample (0, 3000)), noisePeak, 1.0e-6f);
    // The non-finite samples read back as exact zeros, not as scaled values.
    EXPECT_EQ (broken.getSample (0, 1000), 0.0f);
    EXPECT_EQ (broken.getSample (0, 2000), 0.0f);

    Player p (new MechanicalNoiseBank (std::move (*bank)));
    // Two strokes of one key at two velocities, each with gain 1. Some output must sound, and all
    // of it must be finite.
    for (const float v : { 0.1f, 1.0f })
        p.player.trigger (MechanicalNoisePlayer::hammer, 60, v, 1.0f);
    const auto out = p.render (4800);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (out.getMagnitude (0, 0, 4800), 0.0f);
}

// Each bad file is tried with and without a good one beside it. With one, only the good file
// loads; without, the scan yields no bank.
TEST (MechanicalNoiseLoading, UnreadableFilesAreSkippedAndTheRestLoads)
{
    struct Case { const char* name; std::function<juce::File (LibraryFixture&)> write; };
    // Returns a writer that captures the path and bytes by value, so it can be called later with
    // any fixture.
    const auto bytes = [] (const char* path, const juce::MemoryBlock& block)
    {
        return [=] (LibraryFixture& fx)
        {
            const auto file = fx.root().getChildFile (path);
            file.getParentDirectory().createDirectory();
            // An empty block takes the create branch, so that the file exists with zero length.
            if (block.getSize() == 0)
                file.create(); // writing no data would delete the file
            else
                file.replaceWithData (block.getData(), block.getSize());
            return file;
        };
    };
    const Case cases[] = {
        { "empty file", bytes ("hammer/empty.wav", {}) },
        { "text named .wav", [] (LibraryFixture& fx) { auto f = fx.root().getChildFile ("hammer/text.wav");
                                                       f.getParentDirectory().createDirectory();
                                                       f.replaceWithText ("not audio at all");
                                                       return f; } },
        { "random bytes named .flac", [] (LibraryFixture& fx) { return fx.addJunk ("hammer/junk.flac"); } },
        { "WAV cut to half its announced data", bytes ("hammer/cut.wav", wavBytes (48000, 48000, 24000)) },
        { "WAV one frame short", bytes ("hammer/short.wav", wavBytes (48000, 4800, 4799)) },
        { "WAV at rate 0", bytes ("hammer/zero.wav", wavBytes (0, 4800, 4800)) },
        { "FIFO named .wav", [] (LibraryFixture& fx) { return fx.addFifo ("hammer/fifo.wav"); } },
    };

    // The hand-written header is sound: the same bytes complete load.
    {
        // Control case: the same writer and header with every announced frame present loads all
        // 4800 frames. The failures below therefore come from the altered fields, not from the
        // header itself.
        const auto folder = freshFolder();
        LibraryFixture fx (folder);
        bytes ("hammer/whole.wav", wavBytes (48000, 4800, 4800)) (fx);
        const auto bank = scan (folder);
        ASSERT_NE (bank, nullptr);
        ASSERT_EQ (bank->hammer[1].size(), 1u);
        EXPECT_EQ (bank->hammer[1][0].audio.getNumSamples(), 4800);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const bool withGoodFile : { true, false })
        {
            const auto folder = freshFolder();
            LibraryFixture fx (folder);
            const auto bad = c.write (fx);
            ASSERT_TRUE (bad.exists());
            if (withGoodFile)
                fx.addFile ("hammer/good.wav", wavSine (500.0, 2400));

            std::unique_ptr<MechanicalNoiseBank> bank;
            // The scan gets 10000 ms; a read that blocks, as opening a FIFO with no writer can,
            // fails the case instead of hanging the run.
            ASSERT_TRUE (finishesWithin ([&] { bank = scan (folder); }, 10000, { bad }));
            if (! withGoodFile)
            {
                EXPECT_EQ (bank, nullptr) << "nothing loads, so there is no bank";
                continue;
            }
            ASSERT_NE (bank, nullptr);
            // 2400 frames is 50 ms, well under the three-second cut, so the good file's length is
            // unchanged.
            EXPECT_EQ (bank->hammer[1].size(), 1u) << "only the good file";
            for (const auto& s : bank->hammer[1])
                EXPECT_EQ (s.audio.getNumSamples(), 2400);
        }
    }
}

// The cases pin that a bank needs at least one loaded recording of a kind the player uses: hammer,
// key or pedal, including a key-up split from "keys". Movement, felt or unknown folders do not
// count, and a thread told to exit yields no bank even with recordings present.
TEST (MechanicalNoiseLoading, ABankNeedsOneLoadedKindAndAThreadThatMayGoOn)
{
    struct Case { const char* name; std::vector<const char*> files; bool toldToExit; bool expectBank; };
    const Case cases[] = {
        { "no folder at all", {}, false, false },
        { "only movement and felt recordings", { "movement/a.wav", "felt/a.wav" }, false, false },
        { "sub-folders of no kind", { "other/a.wav", "a.wav" }, false, false },
        { "one pedal-up recording", { "pedalup/a.wav" }, false, true },
        { "one split key-up recording", { "keys/up.wav" }, false, true },
        { "recordings, but the thread is told to exit", { "hammer/a.wav", "pedal/a.wav" }, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The "mechanical" child is only a name; it is created only when the fixture writes files,
        // so the first case scans a folder that does not exist.
        auto folder = freshFolder().getChildFile ("mechanical");
        if (! c.files.empty())
        {
            LibraryFixture fx (folder);
            for (const auto* f : c.files)
                fx.addFile (f, wavSine (500.0, 2400));
        }
        // Never started; signalThreadShouldExit only sets the flag the scan checks.
        UnstartedThread thread;
        if (c.toldToExit)
            thread.signalThreadShouldExit();
        EXPECT_EQ (scan (folder, &thread) != nullptr, c.expectBank);
    }
}

//==============================================================================
// The player

TEST (MechanicalNoisePlayer, MonoNoisesArePannedByKeyAndStereoNoisesAreNot)
{
    // Mono noises follow a sine pan law over keys 21 to 108, clamped outside them. For key 64 the
    // angle is 43/87 x pi/2 ~ 0.776 rad, so left is cos ~ 0.713 (-2.93 dB) and right is sin ~
    // 0.701 (-3.09 dB), below the -20 dB peak. Stereo noises keep their channels whatever the key.
    struct Case { const char* name; bool stereoSample; int outputChannels; int note; double leftDb, rightDb; };
    const double p64 = (64.0 - 21.0) / 87.0 * juce::MathConstants<double>::halfPi;
    const double peak = gainDb (noisePeak);
    const Case cases[] = {
        { "MIDI 21 fully left", false, 2, 21, peak, -999 },
        { "MIDI 108 fully right", false, 2, 108, -999, peak },
        { "below 21 clamps to left", false, 2, 0, peak, -999 },
        { "above 108 clamps to right", false, 2, 127, -999, peak },
        { "MIDI 64 by the sine law", false, 2, 64, peak + gainDb (std::cos (p64)), peak + gainDb (std::sin (p64)) },
        { "stereo sample at 21 keeps both channels", true, 2, 21, peak, peak + gainDb (0.5) },
        { "stereo sample at 108 keeps both channels", true, 2, 108, peak, peak + gainDb (0.5) },
        { "mono output takes the noise unpanned", false, 1, 108, peak, -999 },
        { "mono output takes the left of a stereo sample", true, 1, 108, peak, -999 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A raw bank that Player takes over.
        auto* bank = new MechanicalNoiseBank();
        // Left channel at 1 kHz, right (stereo only) at 1.5 kHz and half the level.
        auto s = memorySample (c.stereoSample ? std::vector<double> { 1000.0, 1500.0 } : std::vector<double> { 1000.0 }, 24000);
        // Halving the right channel puts it 6.02 dB below the left.
        if (c.stereoSample)
            s.audio.applyGain (1, 0, 24000, 0.5f);
        bank->hammer = everyRegister (s);
        Player p (bank);

        p.player.trigger (MechanicalNoisePlayer::hammer, c.note, 1.0f, 1.0f);
        const auto out = p.render (24000, c.outputChannels);

        // The right output is probed at 1500 Hz only for a stereo sample on stereo output; a mono
        // sample panned right still carries 1000 Hz there.
        const double leftHz = 1000.0, rightHz = c.stereoSample && c.outputChannels == 2 ? 1500.0 : 1000.0;
        // -999 in a case marks a channel that must be silent.
        if (c.leftDb > -900)
            EXPECT_NEAR (probe (out, 0, leftHz), c.leftDb, 0.05);
        else
            EXPECT_LT (probe (out, 0, leftHz), silentDb);
        if (c.outputChannels == 2)
        {
            if (c.rightDb > -900)
                EXPECT_NEAR (probe (out, 1, rightHz), c.rightDb, 0.05);
            else
                EXPECT_LT (probe (out, 1, rightHz), silentDb);
        }
        // A stereo sample must not leak across channels.
        if (c.stereoSample && c.outputChannels == 2)
        {
            EXPECT_LT (probe (out, 0, 1500.0), silentDb) << "the right channel stays right";
            EXPECT_LT (probe (out, 1, 1000.0), silentDb) << "the left channel stays left";
        }
    }
}

TEST (MechanicalNoisePlayer, SoftStrokesAreDarkenedByAOnePoleAtNineHundredHzPlusEightKHzPerVelocity)
{
    // A 12 kHz and a 200 Hz tone at the lowest key (fully left), the gain making up for the velocity.
    struct Case { float velocity; bool filtered; };
    for (const auto c : { Case { 0.001f, true }, Case { 0.25f, true }, Case { 0.5f, true }, Case { 0.99f, true },
                          Case { 0.995f, false }, Case { 1.0f, false } })
    {
        SCOPED_TRACE (c.velocity);
        for (const double hz : { 12000.0, 200.0 })
        {
            auto* bank = new MechanicalNoiseBank();
            bank->hammer = everyRegister (memorySample ({ hz }, 24000));
            Player p (bank);
            // Key 21 pans fully left, so channel 0 carries the whole noise.
            p.player.trigger (MechanicalNoisePlayer::hammer, 21, c.velocity, 1.0f / c.velocity);
            const auto out = p.render (24000);

            // Expected loss relative to the unfiltered level; the tolerance is 0.1 dB.
            const double expected = c.filtered ? onePoleDb (900.0 + 8000.0 * c.velocity, hz) : 0.0;
            EXPECT_NEAR (probe (out, 0, hz) - gainDb (noisePeak), expected, 0.1) << hz << " Hz";
        }
    }

    // The two ends side by side: at velocity 0 the top is over 20 dB down, the bottom all but untouched.
    EXPECT_LT (onePoleDb (900.0, 12000.0), -20.0);
    EXPECT_GT (onePoleDb (900.0, 200.0), -0.3);
}

TEST (MechanicalNoisePlayer, ANoiseWaitsForTheEventOffsetWithinItsBlock)
{
    auto* bank = new MechanicalNoiseBank();
    // A constant noise makes each sounded frame exactly 0.1 on the left at key 21, so the start
    // can be checked frame by frame.
    bank->hammer = everyRegister (memorySample ({ 0.0 }, 4800)); // a constant 0.1
    Player p (bank);

    struct Case { int offset; int block; };
    // An offset of 100 in blocks of 64 must still start at frame 100, so the wait carries over
    // into later blocks.
    for (const auto c : { Case { 0, 512 }, Case { 100, 512 }, Case { 511, 512 }, Case { 100, 64 } })
    {
        SCOPED_TRACE (juce::String (c.offset) + " in a block of " + juce::String (c.block));
        p.player.eventOffset = c.offset;
        p.player.trigger (MechanicalNoisePlayer::hammer, 21, 1.0f, 1.0f);
        const auto out = p.render (1024, 2, c.block);
        for (int i = 0; i < c.offset; ++i)
            ASSERT_EQ (out.getSample (0, i), 0.0f) << "frame " << i;
        for (int i = c.offset; i < 1024; ++i)
            ASSERT_NEAR (out.getSample (0, i), noisePeak, 1.0e-6f) << "frame " << i;
        // Stops the voice so the next case starts from silence.
        p.player.prepare (fs);
    }
}

// A noise of N frames at the host rate sounds N - 1 frames, and a one-frame noise none. At half
// the host rate each frame spans two host frames, so 5 frames sound 4 x 2 = 8. Afterwards no voice
// is left active.
TEST (MechanicalNoisePlayer, ANoiseSoundsUntilItReachesItsLastFrame)
{
    // Frames sounded by a constant noise of a given length, read at the host's rate or at half of it.
    struct Case { int length; double sampleRate; int sounded; };
    for (const auto c : { Case { 1, fs, 0 }, Case { 2, fs, 1 }, Case { 5, fs, 4 }, Case { 5, fs / 2.0, 8 }, Case { 600, fs, 599 } })
    {
        SCOPED_TRACE (juce::String (c.length) + " frames at " + juce::String (c.sampleRate));
        auto* bank = new MechanicalNoiseBank();
        bank->hammer = everyRegister (memorySample ({ 0.0 }, c.length, noisePeak, c.sampleRate));
        Player p (bank);
        p.player.trigger (MechanicalNoisePlayer::hammer, 21, 1.0f, 1.0f);
        const auto out = p.render (1024, 2, 256);

        int sounded = 0;
        for (int i = 0; i < 1024; ++i)
            sounded += out.getSample (0, i) != 0.0f ? 1 : 0;
        EXPECT_EQ (sounded, c.sounded);
        for (const auto& v : p.player.voices)
            EXPECT_FALSE (v.active);
    }
}

// With eight voices busy, a ninth start cuts the voice that has played the largest share of its
// sample. Case one: voices 0 to 6 have played 9600 of 96000 frames (10%), and voice 7 has played
// 4800 of 9600 (50%), so the youngest goes. Case two: all have played 4800 of 96000, and the tie
// cuts voice 0.
TEST (MechanicalNoisePlayer, ANinthNoiseCutsTheOneFurthestThroughItsSample)
{
    // Eight long tones at 500, 750, ... 2250 Hz; the new one at 2750 Hz.
    struct Case { const char* name; int shortVoice; int cutVoice; };
    for (const auto c : { Case { "the youngest voice, furthest through its short sample", 7, 7 },
                          Case { "all equally far: the lowest voice", -1, 0 } })
    {
        SCOPED_TRACE (c.name);
        auto* bank = new MechanicalNoiseBank();
        Player p (bank);
        std::vector<NoiseSample> tones;
        for (int i = 0; i < 8; ++i)
            tones.push_back (memorySample ({ 500.0 + 250.0 * i }, i == c.shortVoice ? 9600 : 96000));
        const auto newcomer = memorySample ({ 2750.0 }, 96000);

        // With a short voice the others start first and are older; otherwise all start together.
        for (int i = 0; i < 8; ++i)
        {
            // The short voice starts 4800 frames after the others, so its higher share does not
            // come from being older.
            if (i == c.shortVoice)
                p.render (4800);
            p.player.startVoice (tones[(size_t) i], 1.0f, 1.0f, 1.0f, 1.0f);
        }
        p.render (4800);
        p.player.startVoice (newcomer, 1.0f, 1.0f, 1.0f, 1.0f);
        const auto out = p.render (9600);

        for (int i = 0; i < 8; ++i)
        {
            // Probed over the first 100 ms of what follows the ninth start.
            const double level = probe (out, 0, 500.0 + 250.0 * i, 0, 4800);
            if (i == c.cutVoice)
                EXPECT_LT (level, silentDb) << "voice " << i;
            else
                EXPECT_NEAR (level, gainDb (noisePeak), 0.1) << "voice " << i;
        }
        EXPECT_NEAR (probe (out, 0, 2750.0, 0, 4800), gainDb (noisePeak), 0.1);
    }
}

TEST (MechanicalNoisePlayer, ANewBankStopsTheOldOnesNoisesAndPlaysFromTheNextTrigger)
{
    auto* first = new MechanicalNoiseBank();
    first->hammer = everyRegister (memorySample ({ 500.0 }, 96000));
    Player p (first);
    p.player.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, 1.0f);
    // Key 60, summed over both channels, reads near -20 dB; -21 dB leaves margin.
    EXPECT_GT (probeBoth (p.render (4800), 500.0, 0, 4800), -21.0);

    auto* second = new MechanicalNoiseBank();
    second->hammer = everyRegister (memorySample ({ 900.0 }, 96000));
    // Adoption happens at the next render; it stops the first bank's noises, and nothing sounds.
    p.player.bank.publish (second);
    const auto afterAdoption = p.render (4800);
    EXPECT_EQ (afterAdoption.getMagnitude (0, 0, 4800), 0.0f);
    EXPECT_EQ (afterAdoption.getMagnitude (1, 0, 4800), 0.0f);

    // The next publish frees the parked first bank; nothing may still read it.
    auto* third = new MechanicalNoiseBank();
    third->hammer = everyRegister (memorySample ({ 1300.0 }, 96000));
    p.player.bank.publish (third);
    p.player.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, 1.0f); // still from the second bank
    const auto out = p.render (4800);
    EXPECT_LT (probeBoth (out, 900.0, 0, 4800), silentDb) << "adopting the third bank stopped it";
    EXPECT_LT (probeBoth (out, 500.0, 0, 4800), silentDb);

    // From here on triggers use the third bank's 1300 Hz recording.
    p.player.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, 1.0f);
    EXPECT_GT (probeBoth (p.render (4800), 1300.0, 0, 4800), -21.0);
}

// Recordings made at 48 kHz must keep their pitch at 44.1 and 96 kHz hosts, within one cent over
// 4096 frames starting at frame 1024. A later prepare must silence them.
TEST (MechanicalNoisePlayer, PlaysAtTheRecordedPitchAtAnyHostRateAndPreparationStopsIt)
{
    for (const double host : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (host);
        auto* bank = new MechanicalNoiseBank();
        bank->hammer = everyRegister (memorySample ({ 1000.0 }, 96000)); // recorded at 48 kHz
        Player p (bank, host);
        p.player.trigger (MechanicalNoisePlayer::hammer, 21, 1.0f, 1.0f);
        const auto out = p.render (8192);
        const double hz = estimateFrequency (out, 0, 1024, 4096, host, 1000.0);
        EXPECT_NEAR (centsBetween (hz, 1000.0), 0.0, 1.0) << hz;

        p.player.prepare (host);
        EXPECT_EQ (p.render (1024).getMagnitude (0, 0, 1024), 0.0f);
    }
}

// A player with no bank stays silent. With a bank, the inputs below also stay silent: gain 0 or
// negative, velocity 0, a kind with no recordings, and a pedal with no pedal recordings.
TEST (MechanicalNoisePlayer, NothingSoundsWithoutABankOrAGain)
{
    MechanicalNoisePlayer bare;
    bare.prepare (fs);
    bare.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, 1.0f);
    bare.triggerPedal (true, 1.0f);
    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    bare.renderBlock (out);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);

    auto* bank = new MechanicalNoiseBank();
    bank->hammer = everyRegister (memorySample ({ 500.0 }, 4800));
    Player p (bank);
    for (const float gain : { 0.0f, -1.0f })
        p.player.trigger (MechanicalNoisePlayer::hammer, 60, 1.0f, gain);
    p.player.trigger (MechanicalNoisePlayer::hammer, 60, 0.0f, 1.0f);   // velocity 0 is no stroke at all
    p.player.trigger (MechanicalNoisePlayer::keyDown, 60, 1.0f, 1.0f);  // a kind without recordings
    p.player.triggerPedal (true, 1.0f);
    EXPECT_EQ (p.render (4800).getMagnitude (0, 4800), 0.0f);
}

// Hosts at 0 Hz up to 384 kHz, notes far outside the keyboard, velocities from 1e-7 to 4 and NaN,
// and 90 triggers over eight voices. Outputs with 0, 1, 2 and 6 channels, rendered in blocks of
// 333 frames, must all stay finite.
TEST (MechanicalNoisePlayer, ExtremeInputsStayFinite)
{
    auto* bank = new MechanicalNoiseBank();
    const auto loud = memorySample ({ 0.0 }, 4800, 1.0f);
    const auto tiny = memorySample ({ 3000.0 }, 4800, 1.0e-30f, 384000.0);
    const auto slow = memorySample ({ 30.0 }, 20000, noisePeak, 8000.0);
    // Every kind gets the same three registers, each with a different recording: a full-scale
    // constant, a 1e-30 tone at 384 kHz and a 30 Hz tone at 8 kHz.
    for (auto* kind : { &bank->hammer, &bank->keyDown, &bank->keyUp, &bank->pedalDown, &bank->pedalUp })
        *kind = NoiseRegisters (3, std::vector<NoiseSample> { loud, tiny, slow });

    for (const double host : { 0.0, 8000.0, 44100.0, 384000.0 })
    {
        SCOPED_TRACE (host);
        // Each host rate gets its own copy, since the player owns and frees the bank it is given;
        // the original is deleted at the end.
        Player p (new MechanicalNoiseBank (*bank), host);
        for (const int note : { -50, 0, 60, 127, 500 })
            for (const float v : { 1.0e-7f, 0.5f, 0.995f, 1.0f, 4.0f, std::numeric_limits<float>::quiet_NaN() })
                for (const int type : { 0, 1, 2 })
                    p.player.trigger (type, note, v, 1.0f);
        for (int i = 0; i < 5; ++i)
            p.player.triggerPedal (i % 2 == 0, 1.0f);

        for (const int channels : { 0, 1, 2, 6 })
        {
            const auto out = p.render (2048, channels, 333);
            EXPECT_TRUE (allFinite (out)) << channels << " channels";
        }
        // A zero-frame block after all the rest must also be handled.
        juce::AudioBuffer<float> empty (2, 0);
        p.player.renderBlock (empty);
    }
    delete bank;
}

//==============================================================================
// The callers

TEST (MechanicalNoiseCallers, VoicesTriggerHammerAndKeyNoisesWithTheirGains)
{
    // Low tones, so that the velocity low-pass leaves them be: hammer 200 Hz, key down 300 Hz, key up 400 Hz.
    auto* bank = new MechanicalNoiseBank();
    // Tones are kept low so that the velocity low-pass costs well under the 0.05 dB tolerance. At
    // velocity 0.5 (cutoff 4900 Hz) a 400 Hz tone loses about 0.03 dB.
    bank->hammer = everyRegister (memorySample ({ 200.0 }, 96000));
    bank->keyDown = everyRegister (memorySample ({ 300.0 }, 96000));
    bank->keyUp = everyRegister (memorySample ({ 400.0 }, 96000));
    Player p (bank);

    // Exposes the protected Synthesiser::startVoice so that a voice can be started directly on
    // MIDI channel 1, without a synthesiser's note handling.
    struct Starter : juce::Synthesiser
    {
        void start (PianoVoice& voice, juce::SynthesiserSound* sound, int note, float velocity) { startVoice (&voice, sound, 1, note, velocity); }
    } starter;

    // keyUpFactor is the key-up level relative to key-down. Release velocities 0 and 0.01 count as
    // 0.5 and give 1.0, 0.25 gives 0.8, and 1 or more gives 1.4. These values fit 0.6 + 0.8 x
    // release velocity. Keys from 84 up give no key-up noise.
    struct Case { const char* name; int note; float velocity, releaseVelocity, hammerGain, keyGain; bool secondary; double keyUpFactor; };
    const Case cases[] = {
        { "release velocity 0 counts as 0.5", 60, 0.8f, 0.0f, 0.5f, 0.4f, false, 1.0 },
        { "release velocity 0.01 counts as 0.5", 60, 0.8f, 0.01f, 0.5f, 0.4f, false, 1.0 },
        { "release velocity 0.25", 60, 0.8f, 0.25f, 0.5f, 0.4f, false, 0.8 },
        { "release velocity 1", 40, 0.6f, 1.0f, 0.7f, 1.0f, false, 1.4 },
        { "release velocity above 1 is clamped", 40, 0.6f, 3.0f, 0.7f, 1.0f, false, 1.4 },
        { "key 83 still has a damper", 83, 0.5f, 0.5f, 0.5f, 0.4f, false, 1.0 },
        { "key 84 has no key-up noise", 84, 0.5f, 0.5f, 0.5f, 0.4f, false, 0.0 },
        { "no hammer gain, no hammer noise", 60, 0.8f, 0.5f, 0.0f, 0.4f, false, 1.0 },
        { "no key gain, no key noises", 60, 0.8f, 0.5f, 0.5f, 0.0f, false, 0.0 },
        { "a secondary voice makes no noises", 60, 0.8f, 0.5f, 0.5f, 0.4f, true, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A sound made of one mic's 4800 frames of silence, so the voice can start on it; only the
        // noise player is rendered here.
        PianoSound::Ptr sound (new PianoSound ("quiet", c.note, 0, 127, 1, 127));
        sound->heads[0].setSize (2, 4800);
        sound->heads[0].clear();
        sound->micFrames[0] = 4800;
        sound->hasMic[0] = true;
        sound->refMic = 0;
        sound->micCount = 1;
        sound->isStereo = true;
        sound->sampleRate = fs;

        PianoVoice voice (0);
        voice.setCurrentPlaybackSampleRate (fs);
        // The voice triggers its noises on this test's player.
        voice.mechanicalNoises = &p.player;
        voice.hammerNoise = c.hammerGain;
        voice.keyNoise = c.keyGain;
        voice.secondary = c.secondary;

        // Clears any voice left from the previous case before this one starts.
        p.player.prepare (fs);
        starter.start (voice, sound.get(), c.note, c.velocity);
        const auto atStart = p.render (12000);
        voice.stopNote (c.releaseVelocity, true);
        const auto atRelease = p.render (12000);

        // The noise level scales with stroke velocity: at 0.8 the base is 0.08, about -21.9 dB,
        // before the voice's gains.
        const double base = gainDb (noisePeak * c.velocity);
        const bool noises = ! c.secondary;
        const auto expectLevel = [] (double measured, double gain, double baseDb)
        {
            if (gain > 0.0)
                EXPECT_NEAR (measured, baseDb + gainDb (gain), 0.05);
            else
                EXPECT_LT (measured, silentDb);
        };
        // Hammer noise at hammerGain and key-down at keyGain x 0.15. No key-up sounds while the
        // key is held, and at release key-up plays at keyGain x 0.15 x keyUpFactor.
        expectLevel (probeBoth (atStart, 200.0), noises ? c.hammerGain : 0.0, base);
        expectLevel (probeBoth (atStart, 300.0), noises ? c.keyGain * 0.15 : 0.0, base);
        EXPECT_LT (probeBoth (atStart, 400.0), silentDb);
        expectLevel (probeBoth (atRelease, 400.0), noises ? c.keyGain * 0.15 * c.keyUpFactor : 0.0, base);
    }
}

TEST (MechanicalNoiseCallers, SustainPedalCyclesTheRealPedalRecordingsAtThePedalNoiseGain)
{
    juce::File library;
    // Requires the real sample library and sets library to its location.
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // The library's own pedal-down and pedal-up recordings; each folder also gets the other's files under
    // later names, so that both hold at least two real recordings to cycle through.
    const auto source = library.getChildFile ("mechanical");
    const auto downFiles = listSampleFiles (source.getChildFile ("pedal"));
    const auto upFiles = listSampleFiles (source.getChildFile ("pedalup"));
    ASSERT_FALSE (downFiles.isEmpty());
    ASSERT_FALSE (upFiles.isEmpty());
    const auto folder = freshFolder().getChildFile ("mechanical");
    // The folder's own files get the "a_" prefix and the other folder's files "b_". Path order
    // then puts the library's own recordings first, and each folder holds at least two.
    for (const auto& [target, own, other] : { std::tuple { "pedal", downFiles, upFiles }, std::tuple { "pedalup", upFiles, downFiles } })
    {
        const auto into = folder.getChildFile (target);
        into.createDirectory();
        for (const auto& f : own)
            ASSERT_TRUE (f.copyFileTo (into.getChildFile ("a_" + f.getFileName())));
        for (const auto& f : other)
            ASSERT_TRUE (f.copyFileTo (into.getChildFile ("b_" + f.getFileName())));
    }

    auto bank = scan (folder);
    ASSERT_NE (bank, nullptr);
    // No name says low or high, so all recordings sit in the middle register.
    const auto& downs = bank->pedalDown[1];
    const auto& ups = bank->pedalUp[1];
    ASSERT_GE (downs.size(), 2u);
    ASSERT_GE (ups.size(), 2u);

    KelvoProcessor processor;
    processor.prepareToPlay (fs, 512);
    auto* pedalNoise = processor.parameters.getParameter ("pedalNoise");
    // convertTo0to1 maps 0.8 in the parameter's own range to the normalised value the host call
    // takes.
    pedalNoise->setValueNotifyingHost (pedalNoise->convertTo0to1 (0.8f));
    processor.parameters.getParameter ("pedalNoiseOn")->setValueNotifyingHost (1.0f); // the start-up moment has it off
    auto& engine = processor.samplerEngine;
    // Copies, so that the recordings can be compared with what is played.
    engine.mechanicalNoises.bank.publish (new MechanicalNoiseBank (*bank));

    // Press, release, press, ... 3.2 s apart (each noise ends before the next), every one 100 frames into its block.
    constexpr int block = 512;
    // 300 blocks of 512 frames is 153600 frames, 3.2 s at 48 kHz.
    constexpr int spacingBlocks = 300;
    // Only crossings of 0.3 count: 38/127 ~ 0.299 is below it and 39/127 ~ 0.307 above. The first
    // 38 sets no press, 39 presses, 38 releases, then 127 and 0 press and release twice.
    const std::vector<int> pedalValues { 38, 39, 38, 127, 0, 127, 0 }; // 38/127 is not above 0.3, 39/127 is
    // One extra spacing after the last event lets its noise finish inside the buffer.
    const int totalBlocks = spacingBlocks * (int) pedalValues.size() + spacingBlocks;
    juce::AudioBuffer<float> all (2, totalBlocks * block);
    all.clear();
    juce::AudioBuffer<float> buffer (2, block);
    for (int b = 0; b < totalBlocks; ++b)
    {
        juce::MidiBuffer midi;
        // Each event lands 100 frames into the first block of its spacing.
        if (b % spacingBlocks == 0 && b / spacingBlocks < (int) pedalValues.size())
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, pedalValues[(size_t) (b / spacingBlocks)]), 100);
        buffer.clear();
        engine.renderBlock (buffer, midi, processor.parameters);
        for (int c = 0; c < 2; ++c)
            all.copyFrom (c, b * block, buffer, c, 0, block);
    }
    ASSERT_TRUE (allFinite (all));

    // 0.5 x 0.8^1.4 x 0.096 ~ 0.5 x 0.732 x 0.096 ~ 0.0351. Pedal-up recordings are compared at
    // 0.7 of it, about 0.0246.
    const float gain = 0.5f * std::pow (0.8f, 1.4f) * 0.096f;
    // Which recording (if any) plays from an event's frame on: its stereo channels unpanned at the given gain.
    const auto playedAt = [&] (int start, const std::vector<NoiseSample>& candidates, float g) -> int
    {
        for (int i = 0; i < start % block; ++i)
            if (all.getSample (0, start - 1 - i) != 0.0f)
                return -2; // sounding before the event
        for (size_t k = 0; k < candidates.size(); ++k)
        {
            const auto& s = candidates[k].audio;
            const int n = std::min (s.getNumSamples(), 48000);
            float error = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    error = std::max (error, std::abs (all.getSample (c, start + i) - s.getSample (std::min (c, s.getNumChannels() - 1), i) * g));
            if (error < 1.0e-6f)
                return (int) k;

        }
        return -1;
    };

    // Frame of the index-th pedal event; index 0 is the first 38.
    const auto eventFrame = [&] (int index) { return index * spacingBlocks * block + 100; };
    // Covers every frame before the second event's block, so the opening 38 must make no noise at
    // all.
    EXPECT_EQ (all.getMagnitude (0, eventFrame (1) - 100), 0.0f) << "a pedal that stays below 0.3 makes no noise";
    // Presses and releases each step through their own recordings in order, wrapping by the count;
    // with exactly two recordings the third press returns to index 0.
    const std::vector<std::pair<bool, int>> expected {
        { true, 0 },   // 38 -> 39: the first pedal-down recording
        { false, 0 },  // 39 -> 38: the first pedal-up recording
        { true, 1 },   // the next pedal-down recording
        { false, 1 },
        { true, (int) (2 % downs.size()) },
        { false, (int) (2 % ups.size()) },
    };
    for (size_t e = 0; e < expected.size(); ++e)
    {
        SCOPED_TRACE (e);
        const auto [pressed, entry] = expected[e];
        EXPECT_EQ (playedAt (eventFrame ((int) e + 1), pressed ? downs : ups, pressed ? gain : gain * 0.7f), entry);
    }
}
} // namespace mechanical_noises_tests
