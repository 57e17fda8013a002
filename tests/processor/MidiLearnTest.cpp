#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

using namespace kelvo::test;

namespace
{
    constexpr int blockSize = 256;

    /** Records what the host hears about parameter changes, in order. */
    struct HostLog : juce::AudioProcessorListener
    {
        struct Event { char kind; int index; float value; };
        std::vector<Event> events;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { events.push_back ({ 'c', index, value }); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index, 0.0f }); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index, 0.0f }); }
    };

    struct MidiLearnTest : ::testing::Test
    {
        KelvoProcessor p;
        MidiLearnManager& learn = p.midiLearnManager;

        void SetUp() override { p.prepareToPlay (48000.0, blockSize); }
        void TearDown() override { p.releaseResources(); }

        void sendControllers (std::initializer_list<std::pair<int, int>> ccAndValues, int channel = 1)
        {
            juce::MidiBuffer midi;
            int at = 0;
            for (auto [cc, value] : ccAndValues)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), at++);
            processOneBlock (p, midi, 2, blockSize);
        }

        float value (const char* id) { return p.parameters.getParameter (id)->getValue(); }
        juce::RangedAudioParameter* parameter (const char* id) { return p.parameters.getParameter (id); }

        /** One timer tick, run directly so that the tests do not depend on the machine's scheduling. */
        void tick() { learn.applyPendingValues(); }
    };
}

TEST_F (MidiLearnTest, LearnOnAnyChannelThenTheControllerMovesTheParameterAtTheNextTick)
{
    HostLog host;
    p.addListener (&host);
    auto* reverbMix = parameter ("reverbMix");
    const int index = reverbMix->getParameterIndex();

    learn.armLearn ("reverbMix");
    EXPECT_TRUE (learn.isLearning());
    EXPECT_EQ (learn.getLearnTargetId(), "reverbMix");

    sendControllers ({ { 7, 100 } }, 5);
    EXPECT_FALSE (learn.isLearning());
    EXPECT_EQ (learn.getLearnTargetId(), "");
    EXPECT_EQ (learn.getCcForParameter ("reverbMix"), 7);
    EXPECT_EQ (value ("reverbMix"), 0.0f); // the audio thread never sets parameters itself

    // One tick of the message thread applies it; the manager's own 33 ms timer runs those ticks.
    tick();
    EXPECT_GT (value ("reverbMix"), 0.0f);
    sendControllers ({ { 7, 0 } }, 5);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (value ("reverbMix") != 0.0f && juce::Time::getMillisecondCounterHiRes() - start < 5000.0)
        pumpMessages (5);
    EXPECT_EQ (value ("reverbMix"), 0.0f) << "the timer ticks by itself";
    host.events.clear();
    sendControllers ({ { 7, 100 } }, 5);
    tick();

    const float expected = reverbMix->convertTo0to1 (reverbMix->convertFrom0to1 (100.0f / 127.0f));
    EXPECT_FLOAT_EQ (value ("reverbMix"), expected);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("reverbMix")->load(), 100.0f / 127.0f, 0.005f);

    ASSERT_EQ (host.events.size(), 3u);
    EXPECT_EQ (host.events[0].kind, 'b');
    EXPECT_EQ (host.events[1].kind, 'c');
    EXPECT_NEAR (host.events[1].value, 100.0f / 127.0f, 0.005f);
    EXPECT_EQ (host.events[2].kind, 'e');
    for (const auto& e : host.events)
        EXPECT_EQ (e.index, index);

    // Further messages keep moving it, on another channel too; only the latest value of a tick counts.
    host.events.clear();
    sendControllers ({ { 7, 10 }, { 7, 127 } }, 16);
    tick();
    EXPECT_EQ (value ("reverbMix"), 1.0f);
    EXPECT_EQ (std::count_if (host.events.begin(), host.events.end(), [] (auto& e) { return e.kind == 'c'; }), 1);

    // Nothing pending: the next tick changes nothing and tells the host nothing.
    host.events.clear();
    tick();
    EXPECT_TRUE (host.events.empty());
    p.removeListener (&host);
}

TEST_F (MidiLearnTest, RebindingMovesTheParameterAndDisplacesTheFormerHolder)
{
    learn.armLearn ("tone");
    sendControllers ({ { 3, 0 } });
    learn.armLearn ("reverbMix");
    sendControllers ({ { 7, 0 } });
    ASSERT_EQ (learn.getCcForParameter ("tone"), 3);
    ASSERT_EQ (learn.getCcForParameter ("reverbMix"), 7);
    tick();

    // "tone" learned on CC 7: it leaves CC 3, and "reverbMix" loses CC 7.
    learn.armLearn ("tone");
    sendControllers ({ { 7, 127 } });
    EXPECT_EQ (learn.getCcForParameter ("tone"), 7);
    EXPECT_EQ (learn.getParameterForCc (3), nullptr);
    EXPECT_EQ (learn.getCcForParameter ("reverbMix"), -1);

    const float reverbBefore = value ("reverbMix");
    sendControllers ({ { 3, 64 } });
    tick();
    EXPECT_EQ (value ("tone"), 1.0f);
    EXPECT_EQ (value ("reverbMix"), reverbBefore);

    // Arming twice keeps only the second target; an unknown id does not arm.
    learn.armLearn ("nope");
    EXPECT_FALSE (learn.isLearning());
    learn.armLearn ("reverbMix");
    learn.armLearn ("detune");
    sendControllers ({ { 20, 5 }, { 21, 6 } }); // only the first message binds
    EXPECT_EQ (learn.getCcForParameter ("detune"), 20);
    EXPECT_EQ (learn.getParameterForCc (21), nullptr);
    EXPECT_EQ (learn.getCcForParameter ("reverbMix"), -1);
}

TEST_F (MidiLearnTest, ClearingCancellingAndClamping)
{
    learn.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"9\" param=\"tone\"/><Map cc=\"3\" param=\"tone\"/>"
                                                     "<Map cc=\"5\" param=\"reverbMix\"/></MidiLearnMappings>"));
    EXPECT_EQ (learn.getCcForParameter ("tone"), 3);
    EXPECT_EQ (learn.getCcForParameter ("detune"), -1);

    // Cleared between the message and the tick: the value is dropped.
    const float toneBefore = value ("tone");
    sendControllers ({ { 3, 127 }, { 9, 127 } });
    learn.clearMapping (3);
    learn.clearMapping (9);
    learn.clearMapping (-1);
    learn.clearMapping (128);
    tick();
    EXPECT_EQ (value ("tone"), toneBefore);
    EXPECT_EQ (learn.getCcForParameter ("tone"), -1);

    // Cancelled learning: the next message only moves what it already held.
    learn.armLearn ("tone");
    learn.cancelLearn();
    EXPECT_FALSE (learn.isLearning());
    EXPECT_EQ (learn.getLearnTargetId(), "");
    sendControllers ({ { 5, 127 } });
    tick();
    EXPECT_EQ (learn.getCcForParameter ("tone"), -1);
    EXPECT_EQ (value ("reverbMix"), 1.0f);

    // Values a well-formed message cannot carry are clamped; numbers outside 0..127 are ignored.
    learn.handleController (5, -40);
    tick();
    EXPECT_EQ (value ("reverbMix"), 0.0f);
    learn.handleController (5, 500);
    learn.handleController (128, 0);
    learn.handleController (-1, 0);
    tick();
    EXPECT_EQ (value ("reverbMix"), 1.0f);

    learn.clearAllMappings();
    EXPECT_EQ (learn.saveMappings().getNumChildren(), 0);
}

TEST_F (MidiLearnTest, RestoreMappingsSkipsBadEntries)
{
    learn.restoreMappings (juce::ValueTree::fromXml (
        "<MidiLearnMappings>"
        "<Map param=\"tone\"/>"                   // no controller
        "<Map cc=\"128\" param=\"tone\"/>"
        "<Map cc=\"-1\" param=\"tone\"/>"
        "<Map cc=\"4294967303\" param=\"tone\"/>"  // would wrap to 7 in an integer
        "<Map cc=\"4\" param=\"noSuchParameter\"/>"
        "<Map cc=\"6\"/>"                          // no parameter
        "<Other cc=\"8\" param=\"tone\"/>"
        "<Map cc=\"10\" param=\"tone\"/>"
        "<Map cc=\"11\" param=\"detune\"/>"
        "<Map cc=\"11\" param=\"reverbMix\"/>"     // a later entry for the same controller wins
        "</MidiLearnMappings>"));

    const auto saved = learn.saveMappings();
    ASSERT_EQ (saved.getNumChildren(), 2);
    EXPECT_EQ ((int) saved.getChild (0).getProperty ("cc"), 10);
    EXPECT_EQ (saved.getChild (0).getProperty ("param").toString(), "tone");
    EXPECT_EQ ((int) saved.getChild (1).getProperty ("cc"), 11);
    EXPECT_EQ (saved.getChild (1).getProperty ("param").toString(), "reverbMix");

    // A round trip through the tree keeps the bindings; a foreign or invalid tree leaves none.
    learn.restoreMappings (saved);
    EXPECT_TRUE (learn.saveMappings().isEquivalentTo (saved));
    learn.restoreMappings (juce::ValueTree ("Mappings").createCopy());
    EXPECT_EQ (learn.saveMappings().getNumChildren(), 0);
    learn.restoreMappings (saved);
    learn.restoreMappings (juce::ValueTree());
    EXPECT_EQ (learn.saveMappings().getNumChildren(), 0);

    // Restoring leaves an armed learn alone.
    learn.armLearn ("tone");
    learn.restoreMappings (saved);
    EXPECT_TRUE (learn.isLearning());
    EXPECT_EQ (learn.getLearnTargetId(), "tone");
}

TEST_F (MidiLearnTest, LearnedMappingsSurviveTheSessionState)
{
    learn.armLearn ("reverbMix");
    sendControllers ({ { 7, 64 } }, 5);
    learn.armLearn ("tone");
    sendControllers ({ { 64, 127 } });

    juce::MemoryBlock state;
    p.getStateInformation (state);

    KelvoProcessor other;
    other.prepareToPlay (48000.0, blockSize);
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other.midiLearnManager.getCcForParameter ("reverbMix"), 7);
    EXPECT_EQ (other.midiLearnManager.getCcForParameter ("tone"), 64);

    // The restored binding works in the new processor.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 7, 127), 0);
    processOneBlock (other, midi, 2, blockSize);
    other.midiLearnManager.applyPendingValues();
    EXPECT_EQ (other.parameters.getParameter ("reverbMix")->getValue(), 1.0f);
    other.releaseResources();
}
