// The MTS-ESP client against a fake library of our own (tests/support/FakeMtsMaster.cpp). The client loads its
// library once per process, so every test sets KELVO_MTS_LIBRARY before its first client exists; every test
// starts with no library loaded (ctest runs each test in a process of its own, and a whole run closes the
// library between tests, see tests/support/TestMain.cpp), and the fake's state goes with it.
#include "processor/KelvoProcessor.h"
#include "processor/Settings.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>

using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    double centsToRatio (double cents) { return std::exp2 (cents / 1200.0); }

    /** The fake library opened by the test itself: the same file gives the same handle, so these calls steer
        the library that the client loaded. */
    class FakeMaster
    {
    public:
        explicit FakeMaster (const char* path)
            : handle (dlopen (path, RTLD_NOW | RTLD_LOCAL))
        {
            if (handle == nullptr)
                return;
            bind ("fakeMts_setMaster", setMaster);
            bind ("fakeMts_setTableAvailable", setTableAvailable);
            bind ("fakeMts_setNoteCents", setNoteCents);
            bind ("fakeMts_setNoteFrequency", setNoteFrequency);
            bind ("fakeMts_setFiltered", setFiltered);
            bind ("fakeMts_setScaleName", setScaleName);
            bind ("fakeMts_clientCount", clientCount);
            bind ("fakeMts_registrationCount", registrationCount);
            bind ("fakeMts_lastFilterNote", lastFilterNote);
            bind ("fakeMts_lastFilterChannel", lastFilterChannel);
        }

        ~FakeMaster()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        bool ok() const { return handle != nullptr && setMaster != nullptr && lastFilterChannel != nullptr; }

        void (*setMaster) (bool) = nullptr;
        void (*setTableAvailable) (bool) = nullptr;
        void (*setNoteCents) (int, double) = nullptr;
        void (*setNoteFrequency) (int, double) = nullptr;
        void (*setFiltered) (int, bool) = nullptr;
        void (*setScaleName) (const char*) = nullptr;
        int (*clientCount)() = nullptr;
        int (*registrationCount)() = nullptr;
        int (*lastFilterNote)() = nullptr;
        int (*lastFilterChannel)() = nullptr;

    private:
        template <typename Function>
        void bind (const char* name, Function& function)
        {
            function = reinterpret_cast<Function> (dlsym (handle, name));
        }

        void* handle = nullptr;
    };

    void useLibrary (const std::string& value)
    {
        setenv ("KELVO_MTS_LIBRARY", value.c_str(), 1);
    }

    /** Plays one block of the given events through a prepared processor; the buffer holds what the processor
        left in it (it filters in place). */
    void playBlock (KelvoProcessor& p, juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer (2, block);
        p.processBlock (buffer, midi);
    }

    struct SeenEvent { int note; int velocity; bool on; int sample; };

    std::vector<SeenEvent> notesIn (const juce::MidiBuffer& midi)
    {
        std::vector<SeenEvent> seen;
        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            if (m.isNoteOnOrOff())
                seen.push_back ({ m.getNoteNumber(), (int) m.getVelocity(), m.isNoteOn (true), metadata.samplePosition });
        }
        return seen;
    }

    bool contains (const std::vector<SeenEvent>& seen, SeenEvent wanted)
    {
        for (const auto& e : seen)
            if (e.note == wanted.note && e.on == wanted.on && e.sample == wanted.sample && (! wanted.on || e.velocity == wanted.velocity))
                return true;
        return false;
    }

    //==============================================================================
    /** Ways of pointing the client at a library that it must not use. */
    enum class Refused { missingFile, relativePath, directory, incompleteLibrary };

    std::string nameOf (Refused r)
    {
        switch (r)
        {
            case Refused::missingFile: return "MissingFile";
            case Refused::relativePath: return "RelativePath";
            case Refused::directory: return "Directory";
            case Refused::incompleteLibrary: return "IncompleteLibrary";
        }
        return "Unknown";
    }

    class NoUsableLibrary : public ::testing::TestWithParam<Refused> {};
}

// In every case a fake master is connected, retunes note 60 and asks to filter it, in a library file that the
// process has open: only the client's refusal to use it keeps the master out.
TEST_P (NoUsableLibrary, NothingIsRetunedOrFiltered)
{
    const bool incomplete = GetParam() == Refused::incompleteLibrary;
    const std::string fakePath = incomplete ? KELVO_FAKE_MTS_INCOMPLETE_PATH : KELVO_FAKE_MTS_PATH;
    FakeMaster fake (fakePath.c_str());
    ASSERT_TRUE (fake.ok()) << dlerror();
    fake.setMaster (true);
    fake.setNoteCents (60, 50.0);
    fake.setFiltered (60, true);

    switch (GetParam())
    {
        case Refused::missingFile: useLibrary (fakePath + ".missing"); break;
        case Refused::relativePath:
        {
            const auto relative = std::filesystem::relative (fakePath).string();
            ASSERT_FALSE (relative.empty());
            ASSERT_NE (relative.front(), '/');
            useLibrary (relative);
            break;
        }
        case Refused::directory: useLibrary (std::filesystem::path (fakePath).parent_path().string()); break;
        case Refused::incompleteLibrary: useLibrary (fakePath); break;
    }

    KelvoProcessor p;
    EXPECT_FALSE (p.mtsEspClient.isLibraryLoaded());
    EXPECT_FALSE (p.mtsEspClient.isMasterConnected());
    EXPECT_FALSE (p.mtsEspClient.hasMaster());
    EXPECT_FALSE (p.mtsEspClient.shouldFilterNote (60));
    EXPECT_EQ (p.mtsEspClient.getNoteRatio (60), 1.0f);
    EXPECT_EQ (p.mtsEspClient.getScaleName(), juce::String (MtsEspClient::ownScaleName));
    EXPECT_EQ (fake.registrationCount(), 0) << "the client registered with a library it should not use";

    // The table's own tuning sounds.
    p.tuningTable.setOffsetCents (60, 30.0f);
    EXPECT_NEAR (p.tuningTable.ratioForNote (60), centsToRatio (30.0), 1e-6);

    // And the note plays.
    p.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    playBlock (p, midi);
    EXPECT_TRUE (p.samplerEngine.synth.keyDown[60]);
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Mts, NoUsableLibrary,
                          ::testing::Values (Refused::missingFile, Refused::relativePath, Refused::directory,
                                             Refused::incompleteLibrary),
                          [] (const auto& testInfo) { return nameOf (testInfo.param); });

//==============================================================================
namespace
{
    class FakeMasterTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (fake.ok()) << dlerror();
            useLibrary (KELVO_FAKE_MTS_PATH);
            fake.setMaster (true);
        }

        FakeMaster fake { KELVO_FAKE_MTS_PATH };
    };
}

TEST_F (FakeMasterTest, EachClientRegistersOnceAndDeregistersOnDestruction)
{
    {
        MtsEspClient first;
        EXPECT_TRUE (first.isLibraryLoaded());
        EXPECT_EQ (fake.clientCount(), 1);
        {
            MtsEspClient second;
            EXPECT_EQ (fake.clientCount(), 2);
        }
        EXPECT_EQ (fake.clientCount(), 1);
    }
    EXPECT_EQ (fake.clientCount(), 0);
    EXPECT_EQ (fake.registrationCount(), 2);
}

TEST_F (FakeMasterTest, MasterStateIsAskedLiveAndFollowGatesIt)
{
    MtsEspClient client;
    fake.setNoteCents (60, 50.0);
    fake.setFiltered (60, true);
    ASSERT_TRUE (client.follow.load());
    EXPECT_TRUE (client.hasMaster());
    EXPECT_TRUE (client.shouldFilterNote (60));
    EXPECT_FALSE (client.shouldFilterNote (61));

    // A master without a tuning table is no master.
    fake.setTableAvailable (false);
    EXPECT_FALSE (client.hasMaster());
    EXPECT_FALSE (client.shouldFilterNote (60));
    EXPECT_EQ (client.getNoteRatio (60), 1.0f);
    fake.setTableAvailable (true);

    fake.setMaster (false);
    EXPECT_FALSE (client.hasMaster());
    EXPECT_FALSE (client.shouldFilterNote (60));
    EXPECT_EQ (client.getNoteRatio (60), 1.0f);

    // Not following: no master and nothing filtered while one is connected, but the ratio still answers.
    fake.setMaster (true);
    client.follow.store (false);
    EXPECT_TRUE (client.isMasterConnected());
    EXPECT_FALSE (client.hasMaster());
    EXPECT_FALSE (client.shouldFilterNote (60));
    EXPECT_NEAR (client.getNoteRatio (60), centsToRatio (50.0), 1e-6);

    client.follow.store (true);
    EXPECT_TRUE (client.hasMaster());
}

TEST_F (FakeMasterTest, NoteRatiosAreTheMastersFrequenciesOverEqualTemperament)
{
    MtsEspClient client;
    fake.setNoteCents (0, 100.0);
    fake.setNoteCents (60, 50.0);
    fake.setNoteCents (69, -13.7);
    fake.setNoteCents (127, -100.0);
    fake.setNoteFrequency (70, 0.0);        // nonsense from a master counts as no retuning
    fake.setNoteFrequency (71, std::nan (""));

    // The tuning table knows the client only as its external source: the same answers through that interface.
    const ExternalTuningSource& source = client;
    EXPECT_TRUE (source.hasMaster());

    struct Case { int askedNote; double expected; };
    for (const auto c : { Case { 60, centsToRatio (50.0) }, Case { 69, centsToRatio (-13.7) }, Case { 61, 1.0 },
                          Case { 0, centsToRatio (100.0) }, Case { -5, centsToRatio (100.0) },
                          Case { 127, centsToRatio (-100.0) }, Case { 200, centsToRatio (-100.0) },
                          Case { 70, 1.0 }, Case { 71, 1.0 } })
    {
        EXPECT_NEAR (client.getNoteRatio (c.askedNote), c.expected, 1e-6) << "note " << c.askedNote;
        EXPECT_EQ (source.getNoteRatio (c.askedNote), client.getNoteRatio (c.askedNote)) << "note " << c.askedNote;
    }

    // Out-of-range notes are clamped for the filter too, and no particular channel is asked for.
    fake.setFiltered (127, true);
    EXPECT_TRUE (client.shouldFilterNote (200));
    EXPECT_EQ (fake.lastFilterNote(), 127);
    EXPECT_EQ (fake.lastFilterChannel(), -1);
    EXPECT_FALSE (client.shouldFilterNote (-5));
    EXPECT_EQ (fake.lastFilterNote(), 0);
}

TEST_F (FakeMasterTest, TuningTableFollowsTheMasterOnlyWhileFollowed)
{
    KelvoProcessor p;
    ASSERT_TRUE (p.mtsEspClient.follow.load()) << "\"mtsFollow\" defaults to true";
    p.tuningTable.setOffsetCents (60, 30.0f);
    fake.setNoteCents (60, 50.0);

    // The master's ratio reaches the table in single precision.
    EXPECT_NEAR (p.tuningTable.ratioForNote (60), centsToRatio (50.0), 1e-6) << "the master's tuning";
    EXPECT_NEAR (p.tuningTable.ratioForNote (62), 1.0, 1e-6) << "the master leaves 62 in equal temperament";

    p.mtsEspClient.follow.store (false);
    EXPECT_NEAR (p.tuningTable.ratioForNote (60), centsToRatio (30.0), 1e-6) << "not followed: the table's own";

    p.mtsEspClient.follow.store (true);
    fake.setMaster (false);
    EXPECT_NEAR (p.tuningTable.ratioForNote (60), centsToRatio (30.0), 1e-6) << "master gone: the table's own";
}

TEST_F (FakeMasterTest, MtsFollowSettingFalseMakesTheProcessorIgnoreTheMaster)
{
    writeSetting (SettingsKeys::mtsFollow, false);
    fake.setNoteCents (60, 50.0);
    fake.setFiltered (60, true);

    KelvoProcessor p;
    EXPECT_FALSE (p.mtsEspClient.follow.load());
    EXPECT_FALSE (p.mtsEspClient.hasMaster());
    EXPECT_NEAR (p.tuningTable.ratioForNote (60), 1.0, 1e-9);

    p.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    playBlock (p, midi);
    EXPECT_TRUE (p.samplerEngine.synth.keyDown[60]) << "not followed: nothing is filtered";
    p.releaseResources();
}

TEST_F (FakeMasterTest, ScaleNameIsTheMastersWhileOneIsConnected)
{
    MtsEspClient client;
    fake.setScaleName (u8"Bohlen\u2013Pierce 13");
    EXPECT_EQ (client.getScaleName(), juce::String (juce::CharPointer_UTF8 (u8"Bohlen\u2013Pierce 13")));

    // Bytes that are not UTF-8 are read as valid Unicode: a surrogate pair in CESU-8 form as its character, a lone
    // surrogate and a Latin-1 byte as U+FFFD.
    fake.setScaleName ("Bohlen \xed\xa0\xbd\xed\xb8\x80 \xed\xa0\x80 Pi\xe9rce");
    EXPECT_EQ (client.getScaleName(), juce::String (juce::CharPointer_UTF8 ("Bohlen \xf0\x9f\x98\x80 \xef\xbf\xbd Pi\xef\xbf\xbdrce")));

    // A master that names no scale is not given our own scale's name.
    for (const char* none : { "", (const char*) nullptr })
    {
        fake.setScaleName (none);
        EXPECT_EQ (client.getScaleName(), juce::String());
    }

    fake.setMaster (false);
    EXPECT_EQ (client.getScaleName(), juce::String (MtsEspClient::ownScaleName));
}

TEST_F (FakeMasterTest, FilteredNoteOnsNeverReachTheSynthesiserButTheirNoteOffsDo)
{
    KelvoProcessor p;
    p.prepareToPlay (rate, block);
    auto& keyDown = p.samplerEngine.synth.keyDown;

    // Keys 60 and 64 go down while nothing is filtered.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
    playBlock (p, midi);
    ASSERT_TRUE (keyDown[60]);
    ASSERT_TRUE (keyDown[64]);

    fake.setFiltered (60, true);
    fake.setFiltered (64, true);
    fake.setFiltered (65, true);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);                        // kept: lifts 60
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 7);        // velocity 0 is a note-off: kept
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 10);     // not filtered
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 20);          // other messages pass
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 30);     // dropped
    midi.addEvent (juce::MidiMessage::noteOn (2, 65, (juce::uint8) 100), 40);     // dropped, on any channel
    midi.addEvent (juce::MidiMessage::noteOff (1, 65), 50);                       // kept
    playBlock (p, midi);

    EXPECT_FALSE (keyDown[60]) << "its note-on was dropped, its note-off arrived";
    EXPECT_FALSE (keyDown[64]) << "the velocity-0 note-on released it";
    EXPECT_TRUE (keyDown[61]);
    EXPECT_FALSE (keyDown[65]);

    const auto seen = notesIn (midi);
    EXPECT_EQ (seen.size(), 4u);
    EXPECT_TRUE (contains (seen, { 60, 0, false, 5 }));
    EXPECT_TRUE (contains (seen, { 64, 0, true, 7 })) << "the velocity-0 note-on is kept as it came";
    EXPECT_TRUE (contains (seen, { 61, 100, true, 10 }));
    EXPECT_TRUE (contains (seen, { 65, 0, false, 50 }));
    int controllers = 0;
    for (const auto metadata : midi)
        controllers += metadata.getMessage().isControllerOfType (64) && metadata.samplePosition == 20 ? 1 : 0;
    EXPECT_EQ (controllers, 1);
    EXPECT_GT (p.samplerEngine.synth.sustainLevel, 0.3f) << "the sustain pedal reached the synthesiser";

    // The master lets go: the same note-on plays.
    fake.setFiltered (60, false);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    playBlock (p, midi);
    EXPECT_TRUE (keyDown[60]);
    p.releaseResources();
}

//==============================================================================
// The real piano heard with and without the master's retuning: the only difference is the master's 50 cents,
// since two fresh processors humanise the same note identically.
TEST_F (FakeMasterTest, RenderedPitchFollowsTheMastersRetuning)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    const auto render = [&]
    {
        auto p = kelvo::test::makeProcessorWithLibrary (library, rate, block);
        EXPECT_GT (p->samplerEngine.soundCount.load(), 0);
        auto out = kelvo::test::renderTimed (*p, { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 80) } }, 1.5, rate, block);
        p->releaseResources();
        return out;
    };

    fake.setMaster (false);
    const auto plain = render();
    fake.setMaster (true);
    fake.setNoteCents (60, 50.0);
    const auto retuned = render();

    const double plainHz = estimateFrequency (plain, 0, 9600, 24000, rate, 261.63);
    const double retunedHz = estimateFrequency (retuned, 0, 9600, 24000, rate, 261.63 * centsToRatio (50.0));
    ASSERT_GT (plainHz, 0.0);
    ASSERT_GT (retunedHz, 0.0);
    EXPECT_NEAR (centsBetween (retunedHz, plainHz), 50.0, 1.0) << plainHz << " Hz, then " << retunedHz << " Hz";
}
