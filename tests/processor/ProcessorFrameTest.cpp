/*
 * Tests the processor's host-facing behaviour with no sample library loaded. It covers its fixed
 * answers to the host, which bus layouts it accepts, its latency at each sample rate, the streamer
 * thread across prepare, release and destruction, the eco-mode limits read from settings, fuzzing
 * with random MIDI and block sizes, non-positive announced block sizes, and debounced layer
 * reloads. The two local helpers build bus layouts and random MIDI buffers. The support harness
 * drives blocks, pumps the message loop, writes settings and counts threads by name. Thread checks
 * compare against a count taken at the start, or wait for a count to be reached, because other
 * tests in the same process may leave threads of their own.
 */
#include "processor/KelvoProcessor.h"
#include "processor/Settings.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <random>

using namespace kelvo::test;

namespace
{
    // Adds an input bus only when the given input set is enabled. The default empty channel set
    // has no channels and counts as disabled, so a call with only an output gives a layout with no
    // input bus.
    juce::AudioProcessor::BusesLayout outputOnly (const juce::AudioChannelSet& out, const juce::AudioChannelSet& in = {})
    {
        juce::AudioProcessor::BusesLayout layout;
        if (! in.isDisabled())
            layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    /** Random MIDI of every kind the instrument reacts to, plus junk it must ignore. */
    juce::MidiBuffer randomMidi (std::mt19937& rng, int numSamples)
    {
        juce::MidiBuffer midi;
        // Up to 12 events per buffer. Positions run from 0 to numSamples-1, and the max keeps the
        // range valid when numSamples is 0. There are nine event kinds, data bytes from 0 to 127,
        // channels 1 to 16 and pitch-wheel values from 0 to 16383.
        std::uniform_int_distribution<int> count (0, 12), pos (0, std::max (0, numSamples - 1)), kind (0, 8),
                                           byte (0, 127), channel (1, 16), wheel (0, 16383);
        // The event count is drawn once per buffer, so a draw of 0 gives an empty buffer. Several
        // events may share one sample position.
        for (int e = count (rng); e > 0; --e)
        {
            const int at = pos (rng);
            switch (kind (rng))
            {
                // Kinds 0 and 1 both give a note-on, so note-ons are drawn twice as often as any
                // other kind. Their velocity can be 0.
                case 0: case 1: midi.addEvent (juce::MidiMessage::noteOn (channel (rng), byte (rng), (juce::uint8) byte (rng)), at); break;
                case 2: midi.addEvent (juce::MidiMessage::noteOff (channel (rng), byte (rng), (juce::uint8) byte (rng)), at); break;
                case 3: midi.addEvent (juce::MidiMessage::controllerEvent (channel (rng), 64, byte (rng)), at); break;
                // byte % 4 picks one of the four fixed controller numbers, and a second draw gives
                // its value.
                case 4: midi.addEvent (juce::MidiMessage::controllerEvent (channel (rng), std::array<int, 4> { 1, 66, 67, 7 }[(size_t) (byte (rng) % 4)], byte (rng)), at); break;
                case 5: midi.addEvent (juce::MidiMessage::pitchWheel (channel (rng), wheel (rng)), at); break;
                case 6: midi.addEvent (juce::MidiMessage::channelPressureChange (channel (rng), byte (rng)), at); break;
                case 7: midi.addEvent (juce::MidiMessage::allNotesOff (channel (rng)), at); break;
                default:
                {
                    // The default branch, kind 8, adds a fixed system-exclusive message that the
                    // processor must not react to.
                    const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01 };
                    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, sizeof (sysex)), at);
                }
            }
        }
        return midi;
    }
}

// The program checks show a single program whose index stays 0 and whose name stays empty after
// attempts to change either.
TEST (ProcessorFrame, FixedAnswersToTheHost)
{
    KelvoProcessor p;
    EXPECT_EQ (p.getName(), "Kelvo");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 10.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.supportsMPE());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // Adding or removing a parameter changes this count of 114, so the expected number must change
    // with it.
    EXPECT_EQ (p.getParameters().size(), 114);
}

// Stereo output is accepted with no input, a mono input or a 5.1 input; mono, 5.1 and quadraphonic
// outputs are rejected whatever the input.
TEST (ProcessorFrame, OnlyAStereoOutputIsAccepted)
{
    KelvoProcessor p;
    struct Case { juce::AudioChannelSet out, in; bool accepted; };
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), {}, true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), true },
        { juce::AudioChannelSet::mono(), {}, false },
        { juce::AudioChannelSet::create5point1(), {}, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::quadraphonic(), {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (outputOnly (c.out, c.in)), c.accepted)
            << c.out.getDescription() << " out, " << c.in.getDescription() << " in";

    // The rejected layout leaves the output bus at two channels.
    EXPECT_FALSE (p.setBusesLayout (outputOnly (juce::AudioChannelSet::mono())));
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorFrame, LatencyIsTheLimiterLookaheadPlusSaturation)
{
    struct Case { double rate; int lookahead; };
    // 22050 Hz gives the same 128 samples as 44100 Hz. Above that, the lookahead grows with the
    // rate, reaching 557 samples at 192000 Hz.
    const Case cases[] = { { 22050.0, 128 }, { 44100.0, 128 }, { 48000.0, 139 }, { 88200.0, 256 }, { 96000.0, 279 }, { 192000.0, 557 } };

    KelvoProcessor p;
    for (const auto& c : cases)
    {
        // One processor is re-prepared at each rate, so the lookahead, the reported latency and
        // both delay lines must be recomputed on every preparation rather than kept from the
        // first.
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.limiterLookahead, c.lookahead) << c.rate;
        EXPECT_EQ (p.getLatencySamples(), p.finishChain.getLatencySamples() + c.lookahead) << c.rate;
        EXPECT_EQ ((int) p.limiterDelayLeft.size(), c.lookahead);
        EXPECT_EQ ((int) p.limiterDelayRight.size(), c.lookahead);
        p.releaseResources();
    }
}

TEST (ProcessorFrame, OneStreamerThreadWhilePreparedNoneAfterRelease)
{
    // Baseline taken before construction, so that threads left by other tests do not count.
    const int before = countThreadsNamed ("KelvoStreamer");
    {
        KelvoProcessor p;
        EXPECT_EQ (countThreadsNamed ("KelvoStreamer"), before);

        // Two preparations without a release in between must still give exactly one streamer
        // thread above the baseline.
        p.prepareToPlay (48000.0, 256);
        p.prepareToPlay (44100.0, 512);
        EXPECT_EQ (awaitThreadCount ("KelvoStreamer", before + 1), before + 1);
        EXPECT_TRUE (p.samplerEngine.streamer.isThreadRunning());

        p.releaseResources();
        // The thread has ended when stopThread returns; the system thread is gone a moment later.
        EXPECT_EQ (awaitThreadCount ("KelvoStreamer", before), before);

        // Preparing again after a release starts the streamer anew.
        p.prepareToPlay (48000.0, 256);
        EXPECT_EQ (awaitThreadCount ("KelvoStreamer", before + 1), before + 1);
    }
    EXPECT_EQ (awaitThreadCount ("KelvoStreamer", before), before) << "the destructor stops the streamer";
}

TEST (ProcessorFrame, EcoModeSetsTheFourLimits)
{
    KelvoProcessor p;
    auto expectLimits = [&p] (int voices, int textureVoices, int grains, bool resonanceEco)
    {
        // Expected limits with eco off are 48 sampler voices, 16 texture voices, 8 grains per
        // shimmer cloud and resonance eco off. With eco on they are 32, 8, 4 and on.
        EXPECT_EQ (p.samplerEngine.synth.voiceLimit.load(), voices);
        EXPECT_EQ (p.texturePlayer.voiceCount.load(), textureVoices);
        for (auto& shifter : p.padLayer.shimmer.grainClouds)
            EXPECT_EQ (shifter.grainCount.load(), grains);
        EXPECT_EQ (p.sympatheticResonance.ecoMode.load(), resonanceEco);
    };

    p.prepareToPlay (48000.0, 256);
    expectLimits (48, 16, 8, false);

    // The settings panel's toggle: write the key, then apply without a new preparation.
    writeSetting (SettingsKeys::cpuEcoMode, true);
    // applyCpuEcoMode reads the stored key, so the key must be written first.
    applyCpuEcoMode (p);
    expectLimits (32, 8, 4, true);

    // Every preparation re-reads the setting, so eco stays on.
    p.prepareToPlay (96000.0, 128);
    expectLimits (32, 8, 4, true);

    // Turning the key back off here keeps eco from carrying into the next preparation that reads
    // it.
    writeSetting (SettingsKeys::cpuEcoMode, false);
    applyCpuEcoMode (p);
    expectLimits (48, 16, 8, false);
}

TEST (ProcessorFrame, RandomMidiGivesFiniteSilentOutputWithoutALibrary)
{
    KelvoProcessor p;
    // A fixed seed of 1234 makes all 3000 block sizes and MIDI buffers repeat from run to run.
    std::mt19937 rng (1234);
    std::uniform_int_distribution<int> blockSize (1, 512);

    // The second pass feeds one-channel buffers after preparing again, so the mono path gets the
    // same random input.
    for (const int channels : { 2, 1 })
    {
        p.prepareToPlay (48000.0, 512);
        for (int block = 0; block < 3000; ++block)
        {
            const int n = blockSize (rng);
            auto midi = randomMidi (rng, n);
            const auto out = processOneBlock (p, midi, channels, n);
            ASSERT_TRUE (out.allFinite) << "block " << block;
            // With no library there is nothing to play, so the peak must be exactly zero, not
            // merely small, whatever MIDI arrives.
            ASSERT_EQ (out.peak, 0.0f) << "block " << block;
        }
        EXPECT_EQ (p.outputPeakLeft.load(), 0.0f);
        EXPECT_EQ (p.outputPeakRight.load(), 0.0f);
        EXPECT_TRUE (std::isfinite (p.cpuLoad.load()));
        // A finite cpuLoad above zero shows the load measurement ran across the blocks.
        EXPECT_GT (p.cpuLoad.load(), 0.0f);
        p.releaseResources();
    }
}

TEST (ProcessorFrame, BlockSizeOfZeroOrLessIsGuarded)
{
    KelvoProcessor p;
    for (const int announced : { 0, -1, -4096 })
    {
        // Announced sizes of 0, -1 and -4096 must still give the 48000 Hz lookahead of 139 samples
        // in the latency.
        p.prepareToPlay (48000.0, announced);
        EXPECT_EQ (p.getLatencySamples(), p.finishChain.getLatencySamples() + 139);
        juce::MidiBuffer midi;
        // A block of 64 samples, larger than any announced size, with one controller event at
        // sample 0 must still give finite output.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 67, 127), 0);
        const auto out = processOneBlock (p, midi, 2, 64);
        EXPECT_TRUE (out.allFinite);
        p.releaseResources();
    }
}

TEST (ProcessorFrame, NoLibraryMeansNoLoadersButBothLayerAttachments)
{
    KelvoProcessor p;
    // Construction alone sets no library root and starts none of the loader threads. The
    // attachments and the preset manager are still created, and no sample loading is flagged.
    EXPECT_TRUE (p.getLayerLibraryRoot().isEmpty());
    EXPECT_EQ (countThreadsNamed ("SampleLoader"), 0);
    EXPECT_EQ (countThreadsNamed ("KelvoNoiseLoops"), 0);
    EXPECT_EQ (countThreadsNamed ("KelvoAtmosBed"), 0);
    EXPECT_EQ (countThreadsNamed ("KelvoTextureSet"), 0);
    EXPECT_EQ (countThreadsNamed ("KelvoLibraryDow"), 0) << "the downloader waits for the editor";
    EXPECT_NE (p.atmosBedAttachment, nullptr);
    EXPECT_NE (p.textureSetAttachment, nullptr);
    EXPECT_NE (p.presetManager, nullptr);
    EXPECT_FALSE (p.samplerEngine.loading.load());
}

TEST (ProcessorFrame, LayerChoiceChangesReloadOnceAndNeverAfterDestruction)
{
    const auto root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("layers");
    // Creates an empty bed folder under the home directory so that loadLayerLibrary has a root to
    // attach.
    ASSERT_TRUE (root.getChildFile ("atmos/beds").createDirectory());

    auto setBed = [] (KelvoProcessor& p, int index)
    {
        auto* bed = p.parameters.getParameter ("atmosBed");
        // convertTo0to1 maps the choice index to the parameter's normalised value, so the
        // parameter lands exactly on that index.
        bed->setValueNotifyingHost (bed->convertTo0to1 ((float) index));
    };

    {
        KelvoProcessor p;
        p.loadLayerLibrary (root);
        ASSERT_TRUE (drainMessages());
        // decodesStarted is static and counts across all instances, so the test compares against
        // this baseline rather than against zero.
        const int afterLoad = AtmosBedLoader::decodesStarted.load();

        // A burst of changes within one message-loop turn gives one reload.
        setBed (p, 3);
        setBed (p, 4);
        setBed (p, 2);
        // Three changes before the loop is drained must start exactly one decode.
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (AtmosBedLoader::decodesStarted.load(), afterLoad + 1);

        // The same value again: no reload.
        setBed (p, 2);
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (AtmosBedLoader::decodesStarted.load(), afterLoad + 1);
    }

    // The processor is destroyed at the end of the lambda while the change to bed 5 is still
    // queued. Draining afterwards must start no decode and leave no bed thread.
    const int beforeDestruction = [&]
    {
        KelvoProcessor p;
        p.loadLayerLibrary (root);
        EXPECT_TRUE (drainMessages());
        const int started = AtmosBedLoader::decodesStarted.load();
        setBed (p, 5); // pending on the message thread when the processor goes away
        return started;
    }();
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (AtmosBedLoader::decodesStarted.load(), beforeDestruction);
    EXPECT_EQ (awaitThreadCount ("KelvoAtmosBed", 0), 0);
}

TEST (ProcessorFrame, TwentyLifecyclesLeaveNoThreadsBehind)
{
    std::mt19937 rng (99);

    for (int round = 0; round < 20; ++round)
    {
        // Rounds alternate between 48000 and 44100 Hz, and each runs 20 blocks of random MIDI.
        auto p = std::make_unique<KelvoProcessor>();
        p->prepareToPlay (round % 2 == 0 ? 48000.0 : 44100.0, 256);
        for (int block = 0; block < 20; ++block)
        {
            auto midi = randomMidi (rng, 256);
            ASSERT_TRUE (processOneBlock (*p, midi, 2, 256).allFinite);
        }
        // Rounds 0, 3, 6, 9, 12, 15 and 18 skip the release, so the destructor alone must stop
        // every thread in those seven rounds.
        if (round % 3 != 0)
            p->releaseResources(); // hosts do not always release before deleting
        p.reset();
    }

    // Threads of JUCE's own (its timer thread) and of the runtime may stay; none of the processor's may.
    for (const auto* name : { "KelvoStreamer", "SampleLoader", "KelvoDecodePool", "KelvoNoiseLoops", "KelvoAtmosBed",
                              "KelvoTextureSet", "KelvoLibraryDownload" })
        EXPECT_EQ (awaitThreadCount (name, 0), 0) << name;
}
