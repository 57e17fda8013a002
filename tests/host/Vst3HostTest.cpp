// Loads the built Kelvo.vst3 bundle through JUCE's VST3 hosting, as a host would, and checks what the host
// sees: the description, the processor's own parameters among the wrapper's extras, the buses, the latency,
// the session state, the rendered output and a clean shutdown. No display is needed.
#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#ifndef KELVO_VST3_BUNDLE
 #error "KELVO_VST3_BUNDLE must hold the path of the built Kelvo.vst3 bundle"
#endif

using namespace kelvo::test;

namespace
{
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        bool automatable;
    };

    /** The processor's parameters, in the order a host lists them. */
    const ExpectedParameter expectedParameters[] = {
        { "masterGain", "Master Gain", true },
        { "pedalBankOn", "Pedal Bank", false },
        { "sampleBank", "Sample Bank", false },
        { "noiseFollow", "Noise Follow", true },
        { "tone", "Tone", true },
        { "attack", "Attack", true },
        { "decay", "Decay", true },
        { "sustain", "Sustain", true },
        { "release", "Release", true },
        { "lidPosition", "Lid", true },
        { "atmosBed", "Atmosphere Bed", false },
        { "atmosLevel", "Atmosphere Level", false },
        { "textureSet", "Texture Set", false },
        { "textureLevel", "Texture Level", true },
        { "textureIntensity", "Texture Intensity", false },
        { "textureAttack", "Texture Attack", true },
        { "textureRelease", "Texture Release", true },
        { "feltOn", "Felt", true },
        { "feltVolume", "Felt Volume", true },
        { "dynamics", "Dynamics", true },
        { "noiseType", "Noise Type", true },
        { "reverbSize", "Reverb Size", true },
        { "reverbDamping", "Reverb Damping", true },
        { "reverbMix", "Reverb Mix", true },
        { "delayTime", "Delay Time", true },
        { "delayFeedback", "Delay Feedback", true },
        { "delayMix", "Delay Mix", true },
        { "delaySync", "Delay Sync", true },
        { "satDrive", "Saturation Drive", true },
        { "satMix", "Saturation Mix", true },
        { "filterCutoff", "Filter Cutoff", true },
        { "filterReso", "Filter Resonance", true },
        { "filterMode", "Filter Mode", true },
        { "chorusRate", "Chorus Rate", true },
        { "chorusMix", "Chorus Mix", true },
        { "lofiAmount", "Lo-Fi Amount", true },
        { "lofiHiss", "Lo-Fi Hiss", true },
        { "compThreshold", "Comp Threshold", true },
        { "compRatio", "Comp Ratio", true },
        { "compAttack", "Comp Attack", false },
        { "compRelease", "Comp Release", false },
        { "compMix", "Comp Mix", true },
        { "reverbOn", "Reverb On", true },
        { "delayOn", "Delay On", true },
        { "satOn", "Saturation On", true },
        { "filterOn", "Filter On", true },
        { "chorusOn", "Chorus On", true },
        { "lofiOn", "Lo-Fi On", true },
        { "compOn", "Compressor On", true },
        { "raindropMode", "Raindrop Mode", false },
        { "raindropOn", "Raindrop On", true },
        { "raindropRate", "Raindrop Rate", false },
        { "raindropDensity", "Raindrop Density", true },
        { "raindropSpread", "Raindrop Spread", false },
        { "raindropHumanize", "Raindrop Humanize", false },
        { "raindropLatch", "Raindrop Latch", false },
        { "raindropSeed", "Raindrop Seed", false },
        { "raindropPreDelay", "Raindrop Pre-Delay", false },
        { "raindropDecay", "Raindrop Decay", false },
        { "raindropLevel", "Raindrop Level", true },
        { "raindropMelody", "Raindrop Melody", false },
        { "raindropEvolve", "Raindrop Evolve", false },
        { "raindropSync", "Raindrop Sync", false },
        { "raindropScale", "Raindrop Scale", false },
        { "raindropMix", "Raindrop Mix", false },
        { "padOn", "Pad Mode", true },
        { "padReverse", "Reverse", false },
        { "padLoop", "Freeze", false },
        { "padShimmer", "Shimmer", false },
        { "padDecay", "Decay", false },
        { "padDiffusion", "Diffusion", false },
        { "padGrain", "Grain", false },
        { "padSize", "Size", false },
        { "padLowCut", "Low Cut", false },
        { "padHighCut", "High Cut", false },
        { "padDamping", "Damping", false },
        { "padPreDelay", "Pre-Delay", false },
        { "padBloom", "Bloom", false },
        { "padModRate", "Mod Rate", false },
        { "padModDepth", "Mod Depth", false },
        { "padShimmerInterval", "Shimmer Interval", false },
        { "padWidth", "Pad Width", false },
        { "padMix", "Pad Mix", true },
        { "sympatheticAmount", "Sympathetic Resonance", true },
        { "stereoWidth", "Stereo Width", true },
        { "hammerNoise", "Hammer Noise", false },
        { "velCurveHandleX", "Vel Curve X", true },
        { "velCurveHandleY", "Vel Curve Y", true },
        { "keyNoise", "Key Noise", true },
        { "keyNoiseOn", "Key Noise On", true },
        { "pedalNoise", "Pedal Noise", true },
        { "pedalNoiseOn", "Pedal Noise On", true },
        { "movementOn", "Player Movement", true },
        { "movementVolume", "Movement Volume", true },
        { "movementIntensity", "Movement Intensity", true },
        { "damperNoise", "Damper Noise", true },
        { "damperNoiseOn", "Damper Noise On", true },
        { "detune", "Detune", true },
        { "stretchTuning", "Stretch Tuning", true },
        { "color", "Color", true },
        { "micPosition", "Mic Position", false },
        { "micCloseGain", "mic close", true },
        { "micOverGain", "mic over", true },
        { "micAlign", "mic align", true },
        { "micRoomGain", "mic room", true },
        { "ambientNoise", "Ambient Noise", true },
        { "ambientNoiseOn", "Ambient Noise On", true },
        { "warmthMacro", "Warmth", true },
        { "unaCorda", "Una Corda", true },
        { "atmosphereMacro", "Atmosphere", false },
        { "nostalgiaMacro", "Nostalgia", false },
        { "mpeMode", "MPE Mode", true },
        { "tapeNoise", "tape noise", true },
        { "tapeNoiseOn", "tape noise on", true },
    };

    constexpr int ownParameterCount = (int) std::size (expectedParameters);

    /** The VST3 wrapper passes MIDI controllers to the plug-in through hidden parameters named
        "MIDI CC <channel>|<controller>": 16 channels of 130 controllers (128 CCs, aftertouch, pitch bend). */
    constexpr int proxyChannels = 16;
    constexpr int proxyControllersPerChannel = 130;

    /** Two normalised values closer than this are the same setting: far below the finest step of any of
        our parameters (1e-4 for the 0..9999 seed), far above the float error of snapping to a step. */
    constexpr float sameValueTolerance = 2.0e-5f;

    /** Below this peak the output counts as silent; garbage left in the buffer would be about -2.5 dBFS. */
    constexpr float silenceCeilingDb = -120.0f;

    /** How long the test lets an asynchronous change (the host's latency update, a new thread naming
        itself) take before it gives up. */
    constexpr int settleWaitMs = 3000;

    bool isMidiControllerProxy (const juce::String& name)
    {
        if (! name.startsWith ("MIDI CC ") || ! name.containsChar ('|'))
            return false;

        const auto rest = name.substring (8);
        const auto isNumberBelow = [] (const juce::String& text, int limit)
        {
            return text.isNotEmpty() && text.containsOnly ("0123456789") && text.getIntValue() < limit;
        };
        return isNumberBelow (rest.upToFirstOccurrenceOf ("|", false, false), proxyChannels)
            && isNumberBelow (rest.fromFirstOccurrenceOf ("|", false, false), proxyControllersPerChannel);
    }

    /** The wrapper numbers each parameter by the hash of its string id, top bit cleared for hosts that
        mishandle negative ids. Hosts store automation and state against this number, so it must not drift. */
    juce::String vst3IdFor (const juce::String& parameterId)
    {
        return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu);
    }

    /** A hosted instance's parameters, split into the processor's own and the wrapper's additions. */
    struct HostedParameters
    {
        std::vector<juce::HostedAudioProcessorParameter*> own;
        juce::AudioProcessorParameter* bypass = nullptr;
        int proxies = 0;
        int unexpected = 0;

        explicit HostedParameters (juce::AudioPluginInstance& instance)
        {
            bypass = instance.getBypassParameter();

            for (auto* parameter : instance.getParameters())
            {
                if (parameter == bypass)
                    continue;

                if (isMidiControllerProxy (parameter->getName (1024)))
                    ++proxies;
                else if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                    own.push_back (hosted);
                else
                    ++unexpected;
            }
        }

        juce::HostedAudioProcessorParameter* find (const juce::String& parameterId) const
        {
            const auto wanted = vst3IdFor (parameterId);
            for (auto* parameter : own)
                if (parameter->getParameterID() == wanted)
                    return parameter;
            return nullptr;
        }
    };

    /** Polls until the condition holds or the wait is over; the caller asserts on the final state. */
    template <typename Condition>
    void waitUntil (Condition&& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) settleWaitMs;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            pumpMessages (10);
    }

    /** A new thread names itself once it runs, a moment after it was started. */
    int settledThreadCount (const char* name, int expected)
    {
        waitUntil ([&] { return countThreadsNamed (name) == expected; });
        return countThreadsNamed (name);
    }

    float toDecibels (float gain)
    {
        return juce::Decibels::gainToDecibels (gain, -400.0f);
    }

    class HostedKelvo : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (bundle.isDirectory()) << "no bundle at " << bundle.getFullPathName();

            format.findAllTypesForFile (types, bundle.getFullPathName());
            ASSERT_EQ (types.size(), 1) << "the bundle should describe exactly one instrument";

            instance = createInstance();
            ASSERT_NE (instance, nullptr);
            parameters = std::make_unique<HostedParameters> (*instance);
        }

        void TearDown() override
        {
            parameters.reset();
            instance.reset();
            pumpMessages (20);
        }

        std::unique_ptr<juce::AudioPluginInstance> createInstance()
        {
            juce::String error;
            auto created = format.createInstanceFromDescription (*types.getFirst(), 44100.0, 512, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return created;
        }

        /** The host learns of a new latency through asynchronous restart requests on both sides. */
        int settledLatency (int expected)
        {
            waitUntil ([&] { return instance->getLatencySamples() == expected; });
            return instance->getLatencySamples();
        }

        const juce::File bundle { KELVO_VST3_BUNDLE };
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<HostedParameters> parameters;
    };
}

TEST_F (HostedKelvo, DescribesTheInstrument)
{
    const auto& description = *types.getFirst();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Kelvo");
    EXPECT_EQ (description.manufacturerName, "sallowen");
    EXPECT_EQ (description.version, "1.0.2");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.category, "Instrument|Piano");
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    EXPECT_EQ (instance->getName(), "Kelvo");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    // Hosts on Linux look for these entry points in the module.
    const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (modules.size(), 1);
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (modules.getFirst().getFullPathName()));
    for (const auto* symbol : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (module.getFunction (symbol), nullptr) << symbol;
}

TEST_F (HostedKelvo, ListsTheProcessorsParametersInOrderBesideTheWrappersOwn)
{
    ASSERT_NE (parameters->bypass, nullptr) << "VST3 hosts expect a bypass parameter";
    EXPECT_EQ (parameters->bypass->getName (64), "Bypass");
    EXPECT_EQ (parameters->proxies, proxyChannels * proxyControllersPerChannel);
    EXPECT_EQ (parameters->unexpected, 0);
    ASSERT_EQ ((int) parameters->own.size(), ownParameterCount);

    for (int i = 0; i < ownParameterCount; ++i)
    {
        const auto& expected = expectedParameters[i];
        const auto* hosted = parameters->own[(size_t) i];
        SCOPED_TRACE (juce::String (i + 1) + " " + expected.id);

        EXPECT_EQ (hosted->getName (1024), expected.name);
        EXPECT_EQ (hosted->getParameterID(), vst3IdFor (expected.id));
        EXPECT_EQ (hosted->isAutomatable(), expected.automatable);
    }
}

TEST_F (HostedKelvo, DefaultsAndTextsMatchTheProcessor)
{
    // The processor built into this test is the same code as the bundle's: every default the host is
    // given must be the processor's own.
    KelvoProcessor local;
    ASSERT_EQ (local.getParameters().size(), ownParameterCount);
    for (auto* parameter : local.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto* hosted = parameters->find (ranged->getParameterID());
        ASSERT_NE (hosted, nullptr) << ranged->getParameterID();
        EXPECT_FLOAT_EQ (hosted->getDefaultValue(), ranged->getDefaultValue()) << ranged->getParameterID();
    }

    struct TextCase { const char* id; const char* defaultText; const char* label; };
    const TextCase texts[] = {
        { "dynamics",      "80",            ""   },  // whole percentage of 0..1.25
        { "masterGain",    "0.0",           ""   },
        { "textureAttack", "1.2",           "s"  },  // one decimal place
        { "textureRelease","3.5",           "s"  },
        { "filterCutoff",  "20000",         "Hz" },
        { "micOverGain",   "-10.0",         "dB" },
        { "noiseType",     "tape",          ""   },
        { "raindropScale", "Natural Minor", ""   },
        { "raindropSeed",  "0",             ""   },
        { "pedalBankOn",   "On",            ""   },
        { "compOn",        "Off",           ""   },
    };
    for (const auto& c : texts)
    {
        const auto* hosted = parameters->find (c.id);
        ASSERT_NE (hosted, nullptr) << c.id;
        EXPECT_EQ (hosted->getText (hosted->getDefaultValue(), 1024), c.defaultText) << c.id;
        EXPECT_EQ (hosted->getLabel(), c.label) << c.id;
    }

    // Text typed into the host comes back as the normalised value.
    struct TypedCase { const char* id; const char* text; float normalised; };
    const TypedCase typed[] = {
        { "dynamics",      "40",     0.5f / 1.25f },
        { "dynamics",      "no",     0.0f },           // no leading number
        { "raindropScale", "Dorian", 4.0f / 15.0f },
        { "lidPosition",   "Closed", 1.0f },
    };
    for (const auto& c : typed)
    {
        const auto* hosted = parameters->find (c.id);
        ASSERT_NE (hosted, nullptr) << c.id;
        EXPECT_NEAR (hosted->getValueForText (c.text), c.normalised, sameValueTolerance) << c.id << " \"" << c.text << "\"";
    }
}

TEST_F (HostedKelvo, OffersOnlyAStereoOutput)
{
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    struct Case { const char* what; juce::AudioChannelSet output; bool accepted; };
    const Case cases[] = {
        { "mono",   juce::AudioChannelSet::mono(),         false },
        { "5.1",    juce::AudioChannelSet::create5point1(), false },
        { "stereo", juce::AudioChannelSet::stereo(),       true  },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);

        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);
        EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    }
}

TEST_F (HostedKelvo, ReportsTheLookAheadAndOversamplingAsLatencyAtEachRate)
{
    // Ordered so that every preparation changes the latency the host has to pick up: the limiter's look-ahead
    // plus the saturation stage's 4 samples of oversampling.
    struct Case { double sampleRate; int latency; };
    const Case cases[] = { { 48000.0, 143 }, { 96000.0, 283 }, { 44100.0, 132 }, { 192000.0, 561 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        instance->releaseResources();
        instance->prepareToPlay (c.sampleRate, 512);

        EXPECT_EQ (settledLatency (c.latency), c.latency);
        EXPECT_NEAR (instance->getTailLengthSeconds(), 10.0, 1.0 / c.sampleRate);
    }
    instance->releaseResources();
}

TEST_F (HostedKelvo, SessionStateRoundTripsThroughTheHost)
{
    // Values on each parameter's step, so that what the host sent is exactly what the processor keeps.
    struct Change { const char* id; float normalised; };
    const Change changes[] = {
        { "masterGain",      0.5f },              // -10 dB at mid travel
        { "dynamics",        0.5f / 1.25f },
        { "sampleBank",      2.0f / 3.0f },       // "vinyl"
        { "atmosBed",        4.0f / 12.0f },      // "usva"; with no library nothing loads
        { "noiseType",       0.0f },              // "vinyl" (the moment "kelvo" that a new instance starts with has "room")
        { "delaySync",       3.0f / 8.0f },       // "1/8"
        { "compOn",          1.0f },
        { "padLoop",         1.0f },
        { "raindropSeed",    1234.0f / 9999.0f },
        { "micOverGain",     57.0f / 84.0f },     // -3 dB
        { "atmosphereMacro", 0.37f },
        { "warmthMacro",     0.123f },
    };

    for (const auto& c : changes)
    {
        auto* hosted = parameters->find (c.id);
        ASSERT_NE (hosted, nullptr) << c.id;
        ASSERT_GT (std::abs (hosted->getValue() - c.normalised), sameValueTolerance)
            << c.id << " already holds the test value, so the round trip would prove nothing for it";
        hosted->setValueNotifyingHost (c.normalised);
    }

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (50);

    const HostedParameters restored (*second);
    ASSERT_EQ ((int) restored.own.size(), ownParameterCount);

    for (const auto& expected : expectedParameters)
    {
        const auto* original = parameters->find (expected.id);
        const auto* copy = restored.find (expected.id);
        ASSERT_NE (original, nullptr) << expected.id;
        ASSERT_NE (copy, nullptr) << expected.id;
        EXPECT_NEAR (copy->getValue(), original->getValue(), sameValueTolerance) << expected.id;
    }

    for (const auto& c : changes)
        EXPECT_NEAR (restored.find (c.id)->getValue(), c.normalised, sameValueTolerance) << c.id;
}

TEST_F (HostedKelvo, RendersFiniteSilenceForMidiWithoutALibrary)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 200;  // about two seconds, well past every release

    struct Event { int block, offset; juce::MidiMessage message; };
    const Event events[] = {
        { 0,  0,   juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 0,  17,  juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
        { 0,  511, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 127) },
        { 2,  5,   juce::MidiMessage::controllerEvent (1, 64, 127) },  // sustain down
        { 3,  100, juce::MidiMessage::pitchWheel (1, 12000) },
        { 5,  0,   juce::MidiMessage::noteOff (1, 60) },
        { 5,  1,   juce::MidiMessage::noteOff (1, 64) },
        { 5,  2,   juce::MidiMessage::noteOff (1, 67) },
        { 8,  256, juce::MidiMessage::pitchWheel (1, 8192) },
        { 10, 0,   juce::MidiMessage::controllerEvent (1, 64, 0) },    // sustain up
        { 12, 0,   juce::MidiMessage::noteOn (2, 21, (juce::uint8) 1) },
        { 12, 1,   juce::MidiMessage::noteOn (16, 108, (juce::uint8) 127) },
        { 14, 0,   juce::MidiMessage::noteOff (2, 21) },
        { 14, 0,   juce::MidiMessage::noteOff (16, 108) },
    };

    instance->prepareToPlay (sampleRate, blockSize);

    float peak = 0.0f;
    int firstNonFiniteBlock = -1, loudestBlock = -1;
    for (int block = 0; block < numBlocks; ++block)
    {
        juce::MidiBuffer midi;
        for (const auto& e : events)
            if (e.block == block)
                midi.addEvent (e.message, e.offset);

        // processOneBlock fills the buffer with garbage first: the instrument has no input to pass on.
        const auto rendered = processOneBlock (*instance, midi, 2, blockSize);
        if (! rendered.allFinite && firstNonFiniteBlock < 0)
            firstNonFiniteBlock = block;
        if (rendered.peak > peak)
        {
            peak = rendered.peak;
            loudestBlock = block;
        }
    }
    instance->releaseResources();

    EXPECT_EQ (firstNonFiniteBlock, -1) << "non-finite samples from this block on";
    EXPECT_LT (toDecibels (peak), silenceCeilingDb) << "peak " << toDecibels (peak) << " dBFS in block " << loudestBlock;
}

TEST_F (HostedKelvo, ReleasesAndDeletesCleanly)
{
    const auto renderOneBlock = [] (juce::AudioPluginInstance& plugin)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 80), 0);
        return processOneBlock (plugin, midi, 2, 256).allFinite;
    };

    instance->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (renderOneBlock (*instance));
    EXPECT_EQ (settledThreadCount ("KelvoStreamer", 1), 1);

    instance->releaseResources();
    EXPECT_EQ (countThreadsNamed ("KelvoStreamer"), 0) << "release stops and joins the streamer";

    instance->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (renderOneBlock (*instance));
    EXPECT_EQ (settledThreadCount ("KelvoStreamer", 1), 1) << "preparing again restarts it";

    instance->releaseResources();
    parameters.reset();
    instance.reset();
    pumpMessages (100);

    for (const auto* name : { "KelvoStreamer", "SampleLoader", "KelvoNoiseLoops", "KelvoAtmosBed",
                              "KelvoTextureSet", "KelvoLibraryDownload" })
        EXPECT_EQ (countThreadsNamed (name), 0) << name << " outlived the instance";

    // The module stays usable: a new instance after the old one's deletion loads and renders.
    auto again = createInstance();
    ASSERT_NE (again, nullptr);
    again->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (renderOneBlock (*again));
    again->releaseResources();
}

// What a host cannot set through parameters (controller mappings, tuning, the current moment) still travels
// through the bundle's state: a state written by the processor itself goes into the hosted plug-in as a host's
// saved project would, and comes back out of it unchanged.
TEST_F (HostedKelvo, MappingsTuningAndMomentTravelThroughTheBundlesState)
{
    KelvoProcessor source;
    source.midiLearnManager.armLearn ("reverbMix");
    source.midiLearnManager.handleController (7, 0);
    source.tuningTable.setTemperament (2); // Werckmeister III
    source.tuningTable.setRoot (9);        // on A
    source.presetManager->restoreCurrentMoment ("usva");

    juce::MemoryBlock ownState;
    source.getStateInformation (ownState);
    const auto original = juce::AudioProcessor::getXmlFromBinary (ownState.getData(), (int) ownState.getSize());
    ASSERT_NE (original, nullptr);
    ASSERT_NE (original->getChildByName ("MidiLearnMappings")->getChildByName ("Map"), nullptr) << "the mapping was learnt";

    // JUCE's VST3 host keeps a plug-in's component state as base64 text inside its own container.
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (ownState.toBase64Encoding());
    juce::MemoryBlock hostBlock;
    juce::AudioProcessor::copyXmlToBinary (hostState, hostBlock);
    instance->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());
    pumpMessages (50);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto savedHost = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedHost, nullptr);
    auto* component = savedHost->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock componentState;
    ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText()));
    const auto roundTripped = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    ASSERT_NE (roundTripped, nullptr);

    EXPECT_EQ (roundTripped->getStringAttribute ("presetName"), "usva");
    for (const auto* child : { "MidiLearnMappings", "Microtuning" })
    {
        auto* before = original->getChildByName (child);
        auto* after = roundTripped->getChildByName (child);
        ASSERT_NE (after, nullptr) << child;
        EXPECT_TRUE (after->isEquivalentTo (before, false)) << child << ":\n" << after->toString().toStdString();
    }
}
