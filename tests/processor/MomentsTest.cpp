// Moments: the folder, the factory set and its versions, the user operations, hostile names and malformed files.
#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "processor/ParameterLayout.h"
#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "support/LibraryFixture.h"
#include "support/PermissionsHeld.h"
#include "support/ProcessorHarness.h"
#include "XmlTestText.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
    juce::File testHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }
    juce::File momentsFolder() { return PresetManager::getMomentsFolder(); }
    // Joined by hand: getChildFile would read a leading '~' as a home folder.
    juce::File momentFile (const juce::String& name) { return juce::File (momentsFolder().getFullPathName() + "/" + name + ".xml"); }
    juce::File versionFile() { return momentsFolder().getChildFile (".factory_version"); }

    struct MessageCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        /** Messages delivered since the last call (they arrive asynchronously: every one sent before the call
            has arrived once the message queue is drained). */
        int take()
        {
            EXPECT_TRUE (kelvo::test::drainMessages());
            return std::exchange (count, 0);
        }
        int count = 0;
    };

    std::map<juce::String, double> valuesInFile (const juce::File& file)
    {
        std::map<juce::String, double> values;
        if (const auto xml = juce::parseXML (file))
            for (auto* child : xml->getChildIterator())
                values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
        return values;
    }

    juce::String tierOfFile (const juce::File& file)
    {
        const auto xml = juce::parseXML (file);
        return xml != nullptr ? xml->getStringAttribute ("momentTier", "<none>") : juce::String ("<unparsed>");
    }

    /** A small moment file as an earlier factory set (tier mark) or the user (no mark) may have left it. */
    void writeMomentFixture (const juce::String& name, bool factoryMark, float reverbMix = 0.5f)
    {
        juce::XmlElement root ("Parameters");
        if (factoryMark)
            root.setAttribute ("momentTier", "piano");
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "reverbMix");
        param->setAttribute ("value", reverbMix);
        ASSERT_TRUE (root.writeTo (momentFile (name)));
    }

    void resetFolder()
    {
        momentsFolder().deleteRecursively();
        ASSERT_TRUE (momentsFolder().createDirectory());
    }

    /** A directory with content where a file should go: writing or moving onto that path fails, even as root. */
    void blockPath (const juce::File& path)
    {
        ASSERT_TRUE (path.createDirectory());
        ASSERT_TRUE (path.getChildFile ("keep").replaceWithText ("x"));
    }

    struct ExpectedMoment
    {
        juce::String name;
        int tier;
        std::vector<std::pair<const char*, float>> values;
    };

    // The factory set as published: names, tiers and the values each sets over the defaults, in order.
    const std::vector<ExpectedMoment>& publishedFactorySet()
    {
        static const std::vector<ExpectedMoment> set {
            { "kelvo", 0, { { "dynamics", 0.63f }, { "noiseType", 2 }, { "micOverGain", -5 }, { "micRoomGain", -5 }, { "reverbOn", 0 },
                            { "delayOn", 0 }, { "satOn", 0 }, { "filterOn", 0 }, { "chorusOn", 0 }, { "lofiOn", 0 }, { "keyNoiseOn", 0 },
                            { "pedalNoiseOn", 0 }, { "movementOn", 0 }, { "ambientNoiseOn", 0 }, { "tapeNoiseOn", 0 } } },
            { "hiljaa", 0, { { "feltOn", 1 }, { "feltVolume", 0.3f }, { "micOverGain", -30 }, { "micRoomGain", -30 }, { "tone", 0.3f },
                             { "dynamics", 0.71f }, { "keyNoise", 0.2f }, { "pedalNoise", 0.519f }, { "movementVolume", 0.3f } } },
            { "kirkas", 0, { { "lidPosition", 0 }, { "tone", 0.7f }, { "micCloseGain", 3 }, { "micOverGain", 0 }, { "reverbMix", 0.1f },
                             { "keyNoise", 0.2f }, { "pedalNoise", 0.695f }, { "movementOn", 0 } } },
            { utf8 ("y\xc3\xb6"), 0, { { "feltOn", 1 }, { "feltVolume", 0.5f }, { "keyNoise", 0.3f }, { "unaCorda", 0.7f }, { "tone", 0.3f },
                                       { "dynamics", 0.63f }, { "reverbMix", 0.2f }, { "pedalNoise", 0.868f }, { "movementVolume", 0.55f } } },
            { "usva", 1, { { "textureSet", 4 }, { "textureLevel", 1 }, { "textureIntensity", 1 }, { "feltVolume", 0.3f }, { "reverbSize", 0.8f },
                           { "reverbDamping", 0.4f }, { "reverbMix", 0.1f }, { "filterOn", 0 }, { "padOn", 1 }, { "padShimmer", 0.35f },
                           { "padDecay", 0.85f }, { "padSize", 0.7f }, { "padDamping", 0.19f }, { "padMix", 0.28f }, { "keyNoiseOn", 0 },
                           { "pedalNoise", 0.6f }, { "pedalNoiseOn", 0 }, { "movementOn", 0 }, { "micCloseGain", -60 }, { "micOverGain", -60 },
                           { "micRoomGain", -60 } } },
            { "sade", 1, { { "masterGain", 0 }, { "feltOn", 1 }, { "feltVolume", 0.2f }, { "dynamics", 0.9f }, { "reverbSize", 0.7f },
                           { "reverbMix", 0.14f }, { "raindropMode", 1 }, { "raindropOn", 1 }, { "raindropRate", 0 }, { "raindropDensity", 0.35f },
                           { "raindropSpread", 0.5f }, { "raindropHumanize", 0.25f }, { "raindropPreDelay", 0.93f }, { "raindropDecay", 0.5f },
                           { "raindropLevel", 0.76f }, { "raindropEvolve", 0.1f }, { "raindropScale", 0 }, { "raindropMix", 0.85f },
                           { "stereoWidth", 0.6f }, { "keyNoise", 0.1f }, { "pedalNoise", 0.6f }, { "pedalNoiseOn", 0 }, { "movementOn", 0 },
                           { "micOverGain", -28.6f }, { "micRoomGain", -30 }, { "pedalBankOn", 0 } } },
            { "lumi", 1, { { "tone", 0.6f }, { "feltOn", 1 }, { "feltVolume", 0.25f }, { "dynamics", 0.85f }, { "reverbSize", 0.9f },
                           { "reverbDamping", 0.18f }, { "reverbMix", 0.3f }, { "raindropMode", 1 }, { "raindropOn", 1 }, { "raindropRate", 0 },
                           { "raindropDensity", 0.28f }, { "raindropSpread", 1 }, { "raindropHumanize", 0.3f }, { "raindropPreDelay", 0.93f },
                           { "raindropDecay", 0.88f }, { "raindropLevel", 0.75f }, { "raindropEvolve", 0.1f }, { "raindropScale", 0 },
                           { "raindropMix", 0.68f }, { "padOn", 1 }, { "padShimmer", 0.42f }, { "padDecay", 0.92f }, { "padSize", 0.85f },
                           { "padLowCut", 120 }, { "padDamping", 0.12f }, { "padModRate", 0.25f }, { "padModDepth", 0.25f }, { "padWidth", 1 },
                           { "padMix", 0.38f }, { "stereoWidth", 0.8f }, { "keyNoise", 0.05f }, { "pedalNoiseOn", 0 }, { "movementOn", 0 },
                           { "micOverGain", -5 }, { "micRoomGain", -5 }, { "unaCorda", 1 } } },
            { "kajo", 1, { { "textureSet", 6 }, { "textureLevel", 1 }, { "reverbMix", 0.35f }, { "hammerNoise", 0 }, { "keyNoiseOn", 0 },
                           { "pedalNoiseOn", 0 }, { "movementOn", 0 }, { "micCloseGain", -60 }, { "micOverGain", -60 }, { "micRoomGain", -60 } } },
            { "iltarusko", 1, { { "sampleBank", 1 }, { "masterGain", -3 }, { "textureLevel", 0.8f }, { "textureIntensity", 1 }, { "feltVolume", 0.5f },
                                { "dynamics", 0.7f }, { "delayFeedback", 0.38f }, { "delaySync", 2 }, { "satDrive", 0.1f }, { "chorusRate", 0.25f },
                                { "padShimmer", 0.45f }, { "padDecay", 0.82f }, { "padGrain", 0.72f }, { "padSize", 0.8f }, { "padLowCut", 150 },
                                { "padHighCut", 6500 }, { "padDamping", 0.35f }, { "padBloom", 0.55f }, { "padModRate", 0.35f },
                                { "padModDepth", 0.45f }, { "padShimmerInterval", 4 }, { "padWidth", 0.85f }, { "padMix", 0.3f },
                                { "keyNoiseOn", 0 }, { "pedalNoise", 0.6f }, { "pedalNoiseOn", 0 }, { "movementOn", 0 }, { "micOverGain", -60 },
                                { "micRoomGain", -60 }, { "warmthMacro", 0.15f } } },
            { "unohdus", 1, { { "sampleBank", 2 }, { "noiseFollow", 1 }, { "feltVolume", 0.5f }, { "noiseType", 0 }, { "lofiHiss", 0.1118f },
                              { "keyNoiseOn", 0 }, { "pedalNoiseOn", 0 }, { "movementOn", 0 }, { "micOverGain", -60 }, { "micRoomGain", -60 } } },
        };
        return set;
    }
}

//==============================================================================
TEST (FactoryMoments, FirstStartWritesTheTenFilesAndANewProcessorPlaysKelvo)
{
    KelvoProcessor processor;
    auto& manager = *processor.presetManager;

    // The moments and their version file lie in the application-data folder's "Sallowen/Kelvo/Presets".
    EXPECT_EQ (momentsFolder().getFullPathName(), testHome().getChildFile (".config/Sallowen/Kelvo/Presets").getFullPathName());
    EXPECT_TRUE (testHome().getChildFile (".config/Sallowen/Kelvo/Presets/.factory_version").existsAsFile());
    EXPECT_TRUE (testHome().getChildFile (".config/Sallowen/Kelvo/Presets/kelvo.xml").existsAsFile());

    for (const auto& moment : publishedFactorySet())
        EXPECT_EQ (tierOfFile (momentFile (moment.name)), moment.tier == 0 ? "piano" : "kelvot") << moment.name;
    EXPECT_EQ (manager.listMomentFiles().size(), 10);

    juce::MemoryBlock version;
    ASSERT_TRUE (versionFile().loadFileAsData (version));
    EXPECT_EQ (version.toString(), "14") << "two characters, no line end";

    // The files are ordinary XML documents with CR LF line ends.
    const auto text = momentFile ("kelvo").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    EXPECT_EQ (manager.getCurrentMomentName(), "kelvo");
    EXPECT_EQ (manager.getCurrentMomentIndex(), manager.listMomentFiles().indexOf ("kelvo"));
    EXPECT_EQ (manager.getCurrentTierName(), "piano");
    EXPECT_EQ (manager.getFaceMomentName(), "kelvo");

    // "kelvo" is live: every parameter of the processor holds the value its file stores.
    const auto stored = valuesInFile (momentFile ("kelvo"));
    ASSERT_EQ (stored.size(), (size_t) kelvoParameterCount);
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto plain = ranged->convertFrom0to1 (ranged->getValue());
        EXPECT_NEAR (plain, stored.at (ranged->getParameterID()), 1.0e-4) << ranged->getParameterID();
    }
    auto plain = [&] (const char* id) { auto* p = processor.parameters.getParameter (id); return p->convertFrom0to1 (p->getValue()); };
    EXPECT_NEAR (plain ("dynamics"), 0.63f, 1.0e-4f);
    EXPECT_EQ (plain ("noiseType"), 2.0f);
    EXPECT_EQ (plain ("micAlign"), 1.0f);
    EXPECT_EQ (plain ("reverbOn"), 0.0f);
    EXPECT_EQ (plain ("textureSet"), 0.0f) << "the rebuild passed through usva and kajo; kelvo puts the default back";
}

TEST (FactoryMoments, TheStartingMomentIsNotAnEditToUndo)
{
    KelvoProcessor processor;
    auto* dynamics = processor.parameters.getParameter ("dynamics");
    ASSERT_NE (dynamics, nullptr);
    const float started = dynamics->getValue();

    // The parameter state copies changed values into its tree on a timer, with the undo manager: wait until the
    // tree holds every value the starting moment set.
    const auto treeHoldsEveryValue = [&]
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const auto stored = processor.parameters.state.getChildWithProperty ("id", ranged->paramID)
                                        .getProperty ("value");
                if (stored.isVoid()
                    || std::abs ((float) stored - ranged->convertFrom0to1 (ranged->getValue())) > 1.0e-4f)
                    return false;
            }
        return true;
    };
    ASSERT_TRUE (kelvo::test::pumpUntil (treeHoldsEveryValue, 60000)) << "the parameter state never copied its values";
    EXPECT_FALSE (processor.undoManager.canUndo()) << "ctrl+Z at start would take back the moment it opened with";
    EXPECT_EQ (processor.undoManager.getNumActionsInCurrentTransaction(), 0);

    // The player's first change is what the first undo takes back.
    processor.undoManager.beginNewTransaction();
    dynamics->setValueNotifyingHost (started > 0.5f ? 0.1f : 0.9f);
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return processor.undoManager.canUndo(); }, 60000));
    processor.undoManager.undo();
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return std::abs (dynamics->getValue() - started) < 1.0e-6f; }, 60000));
    EXPECT_NEAR (dynamics->getValue(), started, 1.0e-6f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

// A load is one undo step of its own: the change before it stays a step of its own, and undoing the load gives
// back the moment the values belong to, with a change message so that what shows the name follows.
TEST (Moments, ALoadIsAnUndoStepOfItsOwnThatTakesTheCurrentMomentBack)
{
    KelvoProcessor processor;
    auto& manager = *processor.presetManager;
    auto& undo = processor.undoManager;
    MessageCounter messages;
    manager.addChangeListener (&messages);
    auto* tone = processor.parameters.getParameter ("tone");
    ASSERT_NE (tone, nullptr);
    kelvo::test::pumpMessages (100);
    ASSERT_FALSE (undo.canUndo());
    const float started = tone->getValue();

    // A control's change, in a step of its own, not yet written into the state's tree when the load comes.
    undo.beginNewTransaction();
    tone->setValueNotifyingHost (started > 0.5f ? 0.05f : 0.95f);
    const float edited = tone->getValue();
    ASSERT_TRUE (manager.loadMoment ("kirkas"));
    const float loaded = tone->getValue();
    ASSERT_NE (loaded, edited);
    EXPECT_EQ (messages.take(), 0) << "loading sends nothing";
    kelvo::test::pumpMessages (100);

    struct Step
    {
        bool undoIt;
        float tone;
        const char* moment;
    };
    const Step steps[] = {
        { true, edited, "kelvo" }, // the load taken back: the edit is still there, under the moment before
        { true, started, "kelvo" },
        { false, edited, "kelvo" },
        { false, loaded, "kirkas" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.undoIt ? "undo to " : "redo to ") + step.moment);
        const auto nameBefore = manager.getCurrentMomentName();
        ASSERT_TRUE (step.undoIt ? undo.undo() : undo.redo());
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return tone->getValue() == step.tone; }, 3000));
        EXPECT_EQ (manager.getCurrentMomentName(), step.moment);
        EXPECT_EQ (manager.getFaceMomentName(), step.moment);
        EXPECT_EQ (manager.getCurrentMomentIndex(), manager.listMomentFiles().indexOf (step.moment));
        EXPECT_EQ (messages.take(), nameBefore != step.moment ? 1 : 0);
    }
    EXPECT_FALSE (undo.canRedo());

    // Loading the current moment again with nothing changed leaves nothing to undo.
    undo.clearUndoHistory();
    ASSERT_TRUE (manager.loadMoment ("kirkas"));
    kelvo::test::pumpMessages (100);
    EXPECT_FALSE (undo.canUndo());
    manager.removeChangeListener (&messages);
}

TEST (Moments, UndoingALoadShowsTheMomentAsItIsNamedNow)
{
    // A load's undo step keeps the moment current before and after it. Renamed since, a moment comes back under
    // its new name; deleted, it comes back by name with no place in the listing, as a deletion leaves the current
    // moment. Either way its place is the one in the listing as it is when the step is undone or redone.
    KelvoProcessor processor;
    auto& manager = *processor.presetManager;
    auto& undo = processor.undoManager;
    writeMomentFixture ("aamu", false, 0.2f);
    writeMomentFixture ("ilta", false, 0.4f);
    kelvo::test::pumpMessages (100);

    ASSERT_TRUE (manager.loadMoment ("aamu"));
    ASSERT_TRUE (manager.loadMoment ("ilta"));
    ASSERT_TRUE (manager.renameMoment ("aamu", "varhain"));
    ASSERT_TRUE (manager.renameMoment ("varhain", "aamunkoi")); // followed to the end of the chain
    ASSERT_TRUE (manager.renameMoment ("ilta", "yo ilta"));
    writeMomentFixture ("zeta", false); // the listing changes too
    kelvo::test::pumpMessages (100);

    struct Step { bool undoIt; const char* name; };
    const auto check = [&] (std::initializer_list<Step> steps)
    {
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.undoIt ? "undo to " : "redo to ") + step.name);
            ASSERT_TRUE (step.undoIt ? undo.undo() : undo.redo());
            kelvo::test::pumpMessages (100);
            EXPECT_EQ (manager.getCurrentMomentName(), step.name);
            EXPECT_EQ (manager.getCurrentMomentIndex(), manager.listMomentFiles().indexOf (step.name));
        }
    };
    check ({ { true, "aamunkoi" }, { true, "kelvo" }, { false, "aamunkoi" }, { false, "yo ilta" } });

    manager.deleteMoment ("yo ilta");
    check ({ { true, "aamunkoi" }, { false, "yo ilta" } });
    EXPECT_EQ (manager.getCurrentMomentIndex(), -1);

    // A new moment under the old name is what exists under it: it is shown.
    writeMomentFixture ("aamu", false);
    check ({ { true, "aamu" } });
    momentFile ("aamu").deleteFile();
    momentFile ("zeta").deleteFile();
    momentFile ("aamunkoi").deleteFile();
}

TEST (FactoryMoments, EveryFileHoldsThePublishedValuesOverTheDefaults)
{
    ParameterHost host;
    PresetManager manager (host.parameters);

    ASSERT_EQ (PresetManager::getFactoryMoments().size(), publishedFactorySet().size());
    for (size_t i = 0; i < publishedFactorySet().size(); ++i)
    {
        const auto& expected = publishedFactorySet()[i];
        const auto& row = PresetManager::getFactoryMoments()[i];
        EXPECT_EQ (row.name, expected.name);
        EXPECT_EQ (row.tier, expected.tier);
        EXPECT_EQ (PresetManager::findFactoryMoment (expected.name), &row);

        std::map<juce::String, float> listed;
        for (const auto& [id, value] : expected.values)
            listed[id] = value;

        const auto stored = valuesInFile (momentFile (expected.name));
        ASSERT_EQ (stored.size(), (size_t) kelvoParameterCount) << expected.name;
        for (auto* p : host.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = ranged->getParameterID();
            double want = ranged->convertFrom0to1 (ranged->getDefaultValue());
            if (id == "micAlign")
                want = 1.0;
            if (const auto it = listed.find (id); it != listed.end())
                want = ranged->getNormalisableRange().snapToLegalValue (it->second);
            EXPECT_NEAR (stored.at (id), want, 1.0e-4) << expected.name << " " << id;
        }
    }

    // The values that the ranges snap.
    EXPECT_NEAR (valuesInFile (momentFile ("hiljaa"))["pedalNoise"], 0.52, 1.0e-6);
    EXPECT_NEAR (valuesInFile (momentFile ("kirkas"))["pedalNoise"], 0.70, 1.0e-6);
    EXPECT_NEAR (valuesInFile (momentFile (utf8 ("y\xc3\xb6")))["pedalNoise"], 0.87, 1.0e-6);
    EXPECT_NEAR (valuesInFile (momentFile ("unohdus"))["lofiHiss"], 0.11, 1.0e-6);

    EXPECT_EQ (manager.getMomentNamesOfTier (0), (juce::StringArray { "kelvo", "hiljaa", "kirkas", utf8 ("y\xc3\xb6") }));
    EXPECT_EQ (manager.getMomentNamesOfTier (1), (juce::StringArray { "usva", "sade", "lumi", "kajo", "iltarusko", "unohdus" }));
    EXPECT_TRUE (manager.getMomentNamesOfTier (2).isEmpty());
}

TEST (FactoryMoments, VersionDecidesWhatIsRebuiltAndRetired)
{
    struct Case
    {
        const char* label;
        std::optional<const char*> versionText;  // no value: no version file
        bool onlyTheVersionFile;                 // a folder without moment files
        bool rebuilds, retiresOldSet, retiresJouset, retiresDefault;
        const char* versionAfter;
    };
    const Case cases[] = {
        { "no version file", std::nullopt, false, true, true, true, true, "14" },
        { "unreadable", "abc", false, true, true, true, true, "14" },
        { "13", "13", false, true, false, false, false, "14" },
        { "12", "12", false, true, false, true, false, "14" },
        { "10", "10", false, true, false, true, true, "14" },
        { "7", "7", false, true, true, true, true, "14" },
        { "14", "14", false, false, false, false, false, "14" },
        { "15", "15", false, false, false, false, false, "15" },
        { "14 but no moments", "14", true, true, false, false, false, "14" },
    };

    ParameterHost host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        resetFolder();
        if (! c.onlyTheVersionFile)
        {
            // Files of earlier factory sets carry the tier mark; "uni", "huone" and "minun" are the user's own.
            writeMomentFixture ("muisto", true);
            writeMomentFixture (utf8 ("h\xc3\xa4m\xc3\xa4r\xc3\xa4"), true);
            writeMomentFixture ("valo", true);
            writeMomentFixture ("uni", false);
            writeMomentFixture ("jouset", true);
            writeMomentFixture ("Default", true);
            writeMomentFixture ("minun", false);
            writeMomentFixture ("kelvo", true, 0.99f);  // a factory file from an earlier version
        }
        if (c.versionText.has_value())
        {
            ASSERT_TRUE (versionFile().replaceWithText (*c.versionText));
        }

        PresetManager manager (host.parameters);

        EXPECT_EQ (versionFile().loadFileAsString(), c.versionAfter);
        EXPECT_TRUE (momentFile ("lumi").existsAsFile()) << "a missing factory file is written, rebuild or not";
        if (! c.onlyTheVersionFile)
        {
            EXPECT_EQ (valuesInFile (momentFile ("kelvo"))["reverbMix"] < 0.5, c.rebuilds) << "kelvo rewritten";
            EXPECT_EQ (momentFile ("muisto").exists(), ! c.retiresOldSet);
            EXPECT_EQ (momentFile (utf8 ("h\xc3\xa4m\xc3\xa4r\xc3\xa4")).exists(), ! c.retiresOldSet);
            EXPECT_EQ (momentFile ("valo").exists(), ! c.retiresOldSet);
            EXPECT_EQ (momentFile ("jouset").exists(), ! c.retiresJouset);
            EXPECT_EQ (momentFile ("Default").exists(), ! c.retiresDefault);
            EXPECT_TRUE (momentFile ("uni").existsAsFile()) << "a user's moment with a retired name stays";
            EXPECT_TRUE (momentFile ("minun").existsAsFile());
        }
        EXPECT_EQ (manager.getCurrentMomentName(), "kelvo");
    }

    // A user's own "jouset" and "Default" (no tier mark) survive the retirements that remove the factory ones.
    resetFolder();
    writeMomentFixture ("jouset", false);
    writeMomentFixture ("Default", false);
    writeMomentFixture ("kaiku", false);
    PresetManager manager (host.parameters);
    EXPECT_TRUE (momentFile ("jouset").existsAsFile());
    EXPECT_TRUE (momentFile ("Default").existsAsFile());
    EXPECT_TRUE (momentFile ("kaiku").existsAsFile());
    EXPECT_EQ (versionFile().loadFileAsString(), "14");
}

TEST (FactoryMoments, AUsersFileWithAFactoryNameIsMovedAside)
{
    struct Case
    {
        bool spareTaken;
        const char* movedTo;
    };
    ParameterHost host;
    for (const auto& c : { Case { false, "sade (oma)" }, Case { true, "sade (oma)(2)" } })
    {
        SCOPED_TRACE (c.movedTo);
        resetFolder();
        writeMomentFixture ("sade", false, 0.33f);
        const auto users = momentFile ("sade").loadFileAsString();
        if (c.spareTaken)
            writeMomentFixture ("sade (oma)", false, 0.44f);

        PresetManager manager (host.parameters);

        EXPECT_EQ (tierOfFile (momentFile ("sade")), "kelvot");
        EXPECT_EQ (momentFile (c.movedTo).loadFileAsString(), users);
        if (c.spareTaken)
        {
            EXPECT_NEAR (valuesInFile (momentFile ("sade (oma)"))["reverbMix"], 0.44, 1.0e-6) << "the earlier spare is untouched";
        }
        EXPECT_TRUE (manager.getUserMomentNames().contains (c.movedTo));
    }
}

TEST (FactoryMoments, AFailedRebuildNeverOverwritesTheUserAndIsTriedAgain)
{
    ParameterHost host;
    ASSERT_TRUE (momentsFolder().createDirectory());
    writeMomentFixture ("sade", false, 0.33f);
    const auto users = momentFile ("sade").loadFileAsString();
    blockPath (momentFile ("sade (oma)"));  // the user's file cannot be moved aside
    blockPath (momentFile ("lumi"));        // and this factory file cannot be written

    {
        PresetManager manager (host.parameters);
        EXPECT_EQ (momentFile ("sade").loadFileAsString(), users) << "the user's file is not overwritten";
        EXPECT_FALSE (momentFile ("lumi").existsAsFile());
        EXPECT_TRUE (momentFile ("kajo").existsAsFile()) << "the other factory files are written";
        EXPECT_FALSE (versionFile().exists()) << "an incomplete set does not earn the version";
        EXPECT_EQ (manager.getCurrentMomentName(), "kelvo");
        EXPECT_FALSE (manager.writeFactoryMoment ("sade"));
        EXPECT_FALSE (manager.rebuildFactoryMoments (14));
    }

    // Next start, the obstacles gone: the rebuild runs again and completes.
    ASSERT_TRUE (momentFile ("sade (oma)").deleteRecursively());
    ASSERT_TRUE (momentFile ("lumi").deleteRecursively());
    PresetManager manager (host.parameters);
    EXPECT_EQ (momentFile ("sade (oma)").loadFileAsString(), users);
    EXPECT_EQ (tierOfFile (momentFile ("sade")), "kelvot");
    EXPECT_EQ (tierOfFile (momentFile ("lumi")), "kelvot");
    EXPECT_EQ (versionFile().loadFileAsString(), "14");
}

// A factory file taken away (a player tidying the folder, a sync tool) is written again at the next start, though
// the version file still matches; whatever else lies at a factory name's path stays as it is.
TEST (FactoryMoments, MissingFactoryFilesAreWrittenAgainAtTheNextStart)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    juce::MemoryBlock sade, lumi;
    ASSERT_TRUE (momentFile ("sade").loadFileAsData (sade));
    ASSERT_TRUE (momentFile ("lumi").loadFileAsData (lumi));
    const auto yo = utf8 ("y\xc3\xb6");

    ASSERT_TRUE (momentFile ("sade").deleteFile());
    ASSERT_TRUE (momentFile (yo).deleteFile());
    writeMomentFixture ("kirkas", false, 0.33f);                                // the user's own file
    ASSERT_TRUE (momentFile ("lumi").replaceWithData (lumi.getData(), 300)); // damaged
    ASSERT_TRUE (momentFile ("kajo").deleteFile());
    blockPath (momentFile ("kajo"));                                          // a folder
    const auto kirkas = momentFile ("kirkas").loadFileAsString();

    KelvoProcessor second;
    juce::MemoryBlock rewritten;
    ASSERT_TRUE (momentFile ("sade").loadFileAsData (rewritten));
    EXPECT_EQ (rewritten, sade) << "the table's own file, byte for byte";
    EXPECT_EQ (tierOfFile (momentFile (yo)), "piano");
    EXPECT_NEAR (valuesInFile (momentFile (yo))["unaCorda"], 0.7, 1.0e-6);

    EXPECT_EQ (momentFile ("kirkas").loadFileAsString(), kirkas);
    EXPECT_EQ (momentFile ("lumi").getSize(), 300);
    EXPECT_TRUE (momentFile ("kajo").isDirectory());
    EXPECT_FALSE (momentFile ("kirkas (oma)").exists()) << "nothing was moved aside";
    EXPECT_EQ (versionFile().loadFileAsString(), "14");

    // The writing passed through other values; the new processor still starts on "kelvo".
    EXPECT_EQ (second.presetManager->getCurrentMomentName(), "kelvo");
    auto* rain = second.parameters.getParameter ("raindropOn");
    EXPECT_EQ (rain->getValue(), rain->getDefaultValue());
}

TEST (FactoryMoments, ANewProcessorWhoseFirstMomentCannotBeReadStartsOnTheDefaults)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    juce::MemoryBlock kelvo;
    ASSERT_TRUE (momentFile ("kelvo").loadFileAsData (kelvo));
    ASSERT_TRUE (momentFile ("kelvo").replaceWithData (kelvo.getData(), 300)); // damaged
    ASSERT_TRUE (momentFile ("sade").deleteFile());                            // written again, through its values

    KelvoProcessor second;
    EXPECT_EQ (momentFile ("kelvo").getSize(), 300);
    for (auto* parameter : second.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            EXPECT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->paramID;
        }
    }
}

namespace
{
    /** While it lives, no file of this process can take a byte (as on a full disk), whoever runs the test (root
        writes into a read-only folder regardless). Writing past the limit raises a signal that ends the process
        unless it is ignored. */
    struct NothingCanBeWritten
    {
        NothingCanBeWritten()
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit none = saved;
            none.rlim_cur = 0;
            setrlimit (RLIMIT_FSIZE, &none);
        }
        ~NothingCanBeWritten()
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, previousHandler);
        }
        rlimit saved {};
        void (*previousHandler) (int) = nullptr;
    };

    /** Each parameter that is not at the layout's default, by id. */
    juce::StringArray parametersOffTheirDefaults (juce::AudioProcessor& processor)
    {
        juce::StringArray off;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getValue() != ranged->getDefaultValue())
                    off.add (ranged->paramID);
        return off;
    }
}

// "kelvo" that cannot be read when a processor is made, as an earlier start or the player left the folder: the
// processor keeps the layout's defaults, and nothing claims "kelvo" for them. No moment is current, the session
// state names none, and the manager says that the starting moment could not be read; what was at the path stays.
TEST (FactoryMoments, AStartingMomentThatCannotBeReadIsSaidAndTheDefaultsPlay)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    const auto kelvo = momentFile ("kelvo");
    const auto path = kelvo.getFullPathName();
    juce::MemoryBlock kelvoAsWritten;
    ASSERT_TRUE (kelvo.loadFileAsData (kelvoAsWritten));

    struct Case
    {
        const char* what;
        std::function<void()> leave;
        bool folderTakesNothing = false;
    };
    const Case cases[] = {
        { "a folder", [&] { blockPath (kelvo); } },
        { "a link that leads nowhere", [&] { ASSERT_EQ (::symlink ("nowhere.xml", path.toRawUTF8()), 0); } },
        { "a link to itself", [&] { ASSERT_EQ (::symlink ("kelvo.xml", path.toRawUTF8()), 0); } },
        { "a file that holds no moment", [&] { ASSERT_TRUE (kelvo.replaceWithText ("<foo/>")); } },
        { "gone, from a read-only and full folder", [] {}, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (kelvo.deleteRecursively());
        c.leave();
        const auto folder = momentsFolder().getFullPathName();
        std::unique_ptr<KelvoProcessor> processor;
        if (c.folderTakesNothing)
        {
            ASSERT_EQ (::chmod (folder.toRawUTF8(), 0555), 0);
            const NothingCanBeWritten full;
            processor = std::make_unique<KelvoProcessor>();
        }
        else
        {
            processor = std::make_unique<KelvoProcessor>();
        }
        ASSERT_EQ (::chmod (folder.toRawUTF8(), 0755), 0);
        auto& manager = *processor->presetManager;

        EXPECT_TRUE (manager.isStartingMomentUnreadable());
        EXPECT_EQ (manager.getCurrentMomentName(), "");
        EXPECT_EQ (manager.getCurrentMomentIndex(), -1);
        EXPECT_EQ (manager.getFaceMomentName(), "");
        EXPECT_EQ (parametersOffTheirDefaults (*processor), juce::StringArray());

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasAttribute ("presetName"));
        EXPECT_EQ (xml->getStringAttribute ("presetName"), "") << "the session must not name kelvo";

        struct stat info {};
        const bool somethingThere = ::lstat (path.toRawUTF8(), &info) == 0;
        EXPECT_EQ (somethingThere, ! c.folderTakesNothing) << "what was at kelvo's path stays as it was";
    }

    // From there the arrows step from kelvo's place in its tier, even once kelvo can be read again; a load ends the
    // state, and undoing it brings the state back with the defaults.
    ASSERT_TRUE (kelvo.deleteRecursively());
    blockPath (kelvo);
    KelvoProcessor processor;
    auto& manager = *processor.presetManager;
    ASSERT_TRUE (kelvo.deleteRecursively());
    ASSERT_TRUE (kelvo.replaceWithData (kelvoAsWritten.getData(), kelvoAsWritten.getSize()));
    EXPECT_EQ (manager.getCurrentTier(), PresetManager::pianoTier);
    for (const auto& [delta, to] : { std::pair<int, juce::String> { +1, "hiljaa" }, { -1, utf8 ("y\xc3\xb6") } })
    {
        manager.stepMoment (delta);
        EXPECT_EQ (manager.getCurrentMomentName(), to) << delta;
        EXPECT_FALSE (manager.isStartingMomentUnreadable());
        ASSERT_TRUE (processor.undoManager.undo());
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return parametersOffTheirDefaults (processor).isEmpty(); }, 3000))
            << parametersOffTheirDefaults (processor).joinIntoString (" ");
        EXPECT_TRUE (manager.isStartingMomentUnreadable());
        EXPECT_EQ (manager.getCurrentMomentName(), "");
    }
}

//==============================================================================
TEST (Moments, SaveLoadRenameDeleteWithTheirMessages)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    MessageCounter messages;
    manager.addChangeListener (&messages);

    // Save while a factory moment is current: the new moment wears its face.
    host.setPlain ("reverbMix", 0.42f);
    EXPECT_TRUE (manager.saveMoment ("  ilta  "));
    EXPECT_EQ (messages.take(), 1);
    ASSERT_TRUE (momentFile ("ilta").existsAsFile());
    EXPECT_EQ (juce::parseXML (momentFile ("ilta"))->getStringAttribute ("faceOf"), "kelvo");
    EXPECT_FALSE (juce::parseXML (momentFile ("ilta"))->hasAttribute ("momentTier"));
    EXPECT_EQ (manager.getCurrentMomentName(), "ilta");
    EXPECT_EQ (manager.getCurrentTierName(), "omat");
    EXPECT_EQ (manager.getFaceMomentName(), "kelvo");

    // Loading applies the file and sends nothing; a later load of another moment replaces every value.
    EXPECT_TRUE (manager.loadMoment ("hiljaa"));
    EXPECT_EQ (messages.take(), 0);
    EXPECT_EQ (host.plain ("reverbMix"), 0.0f);
    EXPECT_EQ (manager.getCurrentMomentName(), "hiljaa");
    EXPECT_TRUE (manager.loadMoment ("ilta"));
    EXPECT_NEAR (host.plain ("reverbMix"), 0.42f, 1.0e-6f);
    EXPECT_EQ (manager.getFaceMomentName(), "kelvo") << "the face comes back with the file";
    EXPECT_FALSE (manager.loadMoment ("no such moment"));
    EXPECT_EQ (manager.getCurrentMomentName(), "ilta");

    // Storing a factory moment over itself makes a user copy.
    manager.loadMoment ("hiljaa");
    EXPECT_TRUE (manager.saveMoment (manager.getCurrentMomentName()));
    EXPECT_EQ (manager.getCurrentMomentName(), "hiljaa (oma)");
    EXPECT_EQ (manager.getCurrentTier(), 2);
    EXPECT_EQ (manager.getFaceMomentName(), "hiljaa");
    EXPECT_EQ (tierOfFile (momentFile ("hiljaa")), "piano") << "the factory file is untouched";
    messages.take();

    // Names made from typed text.
    EXPECT_TRUE (manager.saveMoment ("a/b:c"));
    EXPECT_TRUE (momentFile ("abc").existsAsFile());
    EXPECT_TRUE (manager.saveMoment (juce::String::repeatedString ("x", 50)));
    EXPECT_TRUE (momentFile (juce::String::repeatedString ("x", 40)).existsAsFile());
    EXPECT_EQ (messages.take(), 1) << "messages still pending are delivered once";
    EXPECT_FALSE (manager.saveMoment ("/:*?"));
    EXPECT_EQ (messages.take(), 0);

    // Rename refusals.
    manager.loadMoment ("ilta");
    struct Refusal { const char* from; const char* to; };
    for (const auto& r : { Refusal { "kelvo", "mine" }, Refusal { "ilta", "///" }, Refusal { "ilta", " ilta " },
                           Refusal { "missing", "new" }, Refusal { "ilta", "abc" } })
        EXPECT_FALSE (manager.renameMoment (r.from, r.to)) << r.from << " -> " << r.to;
    EXPECT_EQ (messages.take(), 0);

    // Renaming the current moment moves the file as it is and follows it.
    const auto content = momentFile ("ilta").loadFileAsString();
    EXPECT_TRUE (manager.renameMoment ("ilta", "aamu"));
    EXPECT_EQ (messages.take(), 1);
    EXPECT_FALSE (momentFile ("ilta").exists());
    EXPECT_EQ (momentFile ("aamu").loadFileAsString(), content);
    EXPECT_EQ (manager.getCurrentMomentName(), "aamu");
    EXPECT_EQ (manager.getCurrentMomentIndex(), manager.listMomentFiles().indexOf ("aamu"));
    EXPECT_TRUE (manager.renameMoment ("abc", "usva"));
    EXPECT_TRUE (momentFile ("usva (oma)").existsAsFile());
    EXPECT_EQ (manager.getCurrentMomentName(), "aamu") << "renaming another moment leaves the current one";
    messages.take();

    // Deleting: the current user moment stays current by name; factory names are refused without a message.
    manager.deleteMoment ("aamu");
    EXPECT_EQ (messages.take(), 1);
    EXPECT_FALSE (momentFile ("aamu").exists());
    EXPECT_EQ (manager.getCurrentMomentName(), "aamu");
    EXPECT_EQ (manager.getCurrentMomentIndex(), -1);
    EXPECT_NEAR (host.plain ("reverbMix"), 0.42f, 1.0e-6f);
    manager.deleteMoment ("kelvo");
    EXPECT_EQ (messages.take(), 0);
    EXPECT_TRUE (momentFile ("kelvo").existsAsFile());

    manager.removeChangeListener (&messages);
}

TEST (Moments, ListingAndSteppingWithinTheTier)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    for (const auto* name : { "cherry", "Banana", "aamu", "kelvo (oma)" })
        writeMomentFixture (name, false);

    const auto listing = manager.listMomentFiles();
    EXPECT_LT (listing.indexOf ("kelvo (oma)"), listing.indexOf ("kelvo"));
    EXPECT_EQ (manager.getUserMomentNames(), (juce::StringArray { "aamu", "Banana", "cherry", "kelvo (oma)" }));

    struct Step { const char* from; int delta; juce::String to; };
    const Step steps[] = {
        { "kelvo", +1, "hiljaa" },
        { "kelvo", -1, utf8 ("y\xc3\xb6") },
        { "unohdus", +1, "usva" },
        { "sade", -1, "usva" },
        { "kelvo (oma)", +1, "aamu" },
        { "aamu", -1, "kelvo (oma)" },
        { "Banana", +1, "cherry" },
        { "ghost", +1, "aamu" },  // not in its tier's list: the first entry
    };
    for (const auto& s : steps)
    {
        manager.setCurrentMoment (s.from, -1);
        manager.stepMoment (s.delta);
        EXPECT_EQ (manager.getCurrentMomentName(), s.to) << s.from << " " << s.delta;
    }
    EXPECT_EQ (manager.getCurrentMomentIndex(), manager.listMomentFiles().indexOf ("aamu"));
}

TEST (Moments, FilesWhoseNamesCannotBeShownOrLoadedAreLeftOut)
{
    // A name that is not UTF-8 was listed garbled, one with control characters as it stands, and "..xml" as "."
    // (which loads nothing). Such files are left out of the listing, and so out of the strip and the drawer; a long
    // name that can be shown and loaded stays.
    ParameterHost host;
    PresetManager manager (host.parameters);
    resetFolder();

    const juce::String longName ("a name far longer than the forty characters typed into the dialog");
    for (const auto& name : { juce::String ("plain"), longName })
        writeMomentFixture (name, false);

    const auto folderBytes = momentsFolder().getFullPathName().toStdString();
    for (const std::string name : { "Kl\xe4nge.xml", "tab\there.xml", "bell\x07.xml", "del\x7f.xml", "..xml", ".xml",
                                    "back\\slash.xml" })
    {
        const auto path = folderBytes + "/" + name;
        auto* file = std::fopen (path.c_str(), "w");
        ASSERT_NE (file, nullptr) << name;
        std::fputs ("<?xml version=\"1.0\"?><Parameters><PARAM id=\"reverbMix\" value=\"0.9\"/></Parameters>", file);
        std::fclose (file);
    }

    EXPECT_EQ (manager.getUserMomentNames(), (juce::StringArray { longName, "plain" }));
    for (const auto& name : manager.listMomentFiles())
    {
        host.setPlain ("reverbMix", 0.1f);
        EXPECT_TRUE (manager.loadMoment (name)) << name;
        EXPECT_NEAR (host.plain ("reverbMix"), 0.5f, 1.0e-6f) << name << ": every listed name loads its own file";
    }
}

TEST (Moments, RestoreMakesANameCurrentWithoutTouchingParameters)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    MessageCounter messages;
    manager.addChangeListener (&messages);

    host.setPlain ("reverbMix", 0.8f);
    manager.loadMoment ("lumi");
    manager.saveMoment ("talvi");
    host.setPlain ("reverbMix", 0.1f);
    messages.take();

    manager.restoreCurrentMoment ("talvi");
    EXPECT_EQ (messages.take(), 1);
    EXPECT_EQ (manager.getCurrentMomentName(), "talvi");
    EXPECT_EQ (manager.getFaceMomentName(), "lumi");
    EXPECT_NEAR (host.plain ("reverbMix"), 0.1f, 1.0e-6f);

    manager.restoreCurrentMoment ("gone");
    EXPECT_EQ (manager.getCurrentMomentIndex(), -1);
    EXPECT_EQ (manager.getFaceMomentName(), "");

    manager.restoreCurrentMoment ("../talvi");
    EXPECT_EQ (manager.getCurrentMomentName(), "../talvi");
    EXPECT_EQ (manager.getFaceMomentName(), "") << "a name that is no legal file name reads no file";
    manager.removeChangeListener (&messages);
}

TEST (Moments, AWriteThatFailsIsNotASave)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    MessageCounter messages;
    manager.addChangeListener (&messages);

    blockPath (momentFile ("mine"));
    EXPECT_FALSE (manager.saveMoment ("mine"));
    EXPECT_EQ (manager.getCurrentMomentName(), "kelvo");
    EXPECT_EQ (manager.getFaceMomentName(), "kelvo");
    EXPECT_EQ (messages.take(), 0);

    // The whole folder replaced by a file.
    ASSERT_TRUE (momentsFolder().deleteRecursively());
    ASSERT_TRUE (momentsFolder().replaceWithText ("not a folder"));
    EXPECT_FALSE (manager.saveMoment ("other"));
    EXPECT_EQ (manager.getCurrentMomentName(), "kelvo");
    EXPECT_EQ (messages.take(), 0);
    manager.removeChangeListener (&messages);
}

TEST (Moments, HostileNamesStayInsideTheMomentsFolder)
{
    ParameterHost host;
    PresetManager manager (host.parameters);

    // A moment file outside the folder, where "../" names would lead.
    const auto outside = momentsFolder().getParentDirectory().getChildFile ("outside.xml");
    {
        juce::XmlElement root ("Parameters");
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "reverbMix");
        param->setAttribute ("value", 0.9);
        ASSERT_TRUE (root.writeTo (outside));
    }
    // Where juce::File would put "~x.xml" if the name were taken as a path.
    const juce::File strayFile (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/~x.xml");
    const auto strayBefore = strayFile.getLastModificationTime();

    const juce::String hostile[] = { "../x", "a/b", "..", ".", "../outside", "..\\outside", "/etc/passwd", "~x", "~",
                                     "~/x", ".hidden", "\t\n", juce::String::repeatedString ("../", 100) + "deep",
                                     juce::String::repeatedString ("long", 100) };
    for (const auto& text : hostile)
    {
        SCOPED_TRACE (text.substring (0, 40));
        const auto name = PresetManager::makeMomentName (text);
        EXPECT_FALSE (name.containsAnyOf ("/\\"));
        EXPECT_FALSE (name.startsWith ("."));
        EXPECT_LE (name.length(), 40);

        if (manager.saveMoment (text))
        {
            const auto file = momentFile (manager.getCurrentMomentName());
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_EQ (file.getParentDirectory(), momentsFolder());
        }

        // Existing-moment operations with the raw text never reach the file outside.
        EXPECT_FALSE (manager.loadMoment (text) && host.plain ("reverbMix") > 0.85f);
        manager.deleteMoment (text);
        EXPECT_FALSE (manager.renameMoment (text, "moved"));

        const auto file = PresetManager::getMomentFile (text);
        if (file != juce::File())
        {
            EXPECT_EQ (file.getParentDirectory(), momentsFolder());
        }
    }
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (PresetManager::getMomentFile ("../outside"), juce::File());
    EXPECT_EQ (PresetManager::getMomentFile ("~x"), momentFile ("~x"));
    EXPECT_EQ (strayFile.getLastModificationTime(), strayBefore) << "nothing written beside the working directory";
    EXPECT_EQ (PresetManager::makeMomentName ("../x"), "x");
    EXPECT_EQ (PresetManager::makeMomentName (".."), "");

    // Nothing written anywhere but the folder itself.
    for (const auto& f : testHome().findChildFiles (juce::File::findFiles, true, "*.xml"))
    {
        if (f != outside)
        {
            EXPECT_EQ (f.getParentDirectory(), momentsFolder()) << f.getFullPathName();
        }
    }
}

TEST (Moments, ReadingNeverTrustsTheFile)
{
    ParameterHost host;
    PresetManager manager (host.parameters);

    auto write = [] (const char* body)
    {
        ASSERT_TRUE (momentFile ("probe").replaceWithText (juce::String ("<?xml version=\"1.0\"?>") + body));
    };

    // Later duplicates win; unknown ids and values that are not finite are skipped (the parameter takes its default);
    // a value that is no number reads as 0 and is clamped; the root's tag is not checked.
    host.setPlain ("tone", 0.9f);
    write ("<Other><PARAM id=\"reverbMix\" value=\"0.2\"/><X id=\"reverbMix\" value=\"0.3\"/>"
           "<PARAM id=\"nope\" value=\"1\"/><PARAM id=\"dynamics\" value=\"1e40\"/>"
           "<PARAM id=\"masterGain\" value=\"loud\"/><PARAM id=\"micCloseGain\" value=\"-1e30\"/></Other>");
    EXPECT_TRUE (manager.loadMoment ("probe"));
    EXPECT_NEAR (host.plain ("reverbMix"), 0.3f, 1.0e-6f);
    EXPECT_NEAR (host.plain ("dynamics"), 1.0f, 1.0e-6f);
    EXPECT_NEAR (host.plain ("masterGain"), 0.0f, 1.0e-6f);
    EXPECT_NEAR (host.plain ("micCloseGain"), -60.0f, 1.0e-4f);
    EXPECT_NEAR (host.plain ("tone"), 0.5f, 1.0e-6f) << "absent from the file: back to the default";

}

// A moment file that cannot be read is not loaded: it once became current with the previous moment's values,
// which the next save of the current moment then wrote over it. The current moment (name, index and face) and
// every parameter stay as they were, and no undo step is left behind.
TEST (Moments, AFileThatCannotBeReadIsNotLoaded)
{
    KelvoProcessor processor;
    auto& manager = *processor.presetManager;
    auto& undo = processor.undoManager;
    auto* tone = processor.parameters.getParameter ("tone");
    ASSERT_TRUE (manager.saveMoment ("saved"));
    juce::MemoryBlock saved;
    ASSERT_TRUE (momentFile ("saved").loadFileAsData (saved));

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };
    const auto utf16 = [] (const juce::MemoryBlock& utf8, bool bigEndian)
    {
        const auto bytes = asUtf16 (utf8.toString(), bigEndian);
        return juce::MemoryBlock (bytes.data(), bytes.size());
    };
    const Case cases[] = {
        { "a saved moment cut off after 300 bytes", juce::MemoryBlock (saved.getData(), 300) },
        { "an empty file", {} },
        { "not XML", juce::MemoryBlock ("\x89PNG\r\n\x1a\n", 8) },
        // XML that holds no moment: it would set every parameter to its default under its name.
        { "another document", text ("<foo/>") },
        { "a moment's attributes on another root", text ("<foo momentTier=\"piano\" faceOf=\"usva\"/>") },
        { "children that give none of the parameters a value",
          text ("<foo><PARAM id=\"nope\" value=\"1\"/><PARAM id=\"tone\"/></foo>") },
        // expat, though made for UTF-8 here, took a NUL among the first bytes for UTF-16 and read the text so.
        { "a saved moment in UTF-16, little-endian", utf16 (saved, false) },
        { "a saved moment in UTF-16, big-endian", utf16 (saved, true) },
    };

    ASSERT_TRUE (manager.loadMoment ("usva"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (momentFile ("broken").replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        tone->setValueNotifyingHost (0.9f);
        const float edited = tone->getValue();
        processor.parameters.copyState(); // the change goes into the history now, not during the load
        undo.clearUndoHistory();
        const int index = manager.getCurrentMomentIndex();

        EXPECT_FALSE (manager.loadMoment ("broken"));
        EXPECT_EQ (manager.getCurrentMomentName(), "usva");
        EXPECT_EQ (manager.getCurrentMomentIndex(), index);
        EXPECT_EQ (manager.getFaceMomentName(), "usva");
        EXPECT_EQ (tone->getValue(), edited);
        EXPECT_FALSE (undo.canUndo()) << "a load that did not happen is no step to undo";
        EXPECT_FALSE (manager.isReadableMoment ("broken"));
    }
    EXPECT_TRUE (manager.isReadableMoment ("saved"));
}

// A moment file that this process may not open for its permissions is said to be so, not taken for a damaged file:
// the state of its file is its own, and only it. It is not loaded and changes nothing; with its permissions back it
// loads, being whole. Tests run as root, which opens a file of mode 000 regardless: PermissionsHeld makes the
// permissions count for this thread.
TEST (Moments, AFileThatCannotBeOpenedIsSaidSoAndNotCalledDamaged)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    ASSERT_TRUE (manager.saveMoment ("locked"));
    ASSERT_TRUE (manager.saveMoment ("cut"));
    juce::MemoryBlock whole;
    ASSERT_TRUE (momentFile ("cut").loadFileAsData (whole));
    ASSERT_TRUE (momentFile ("cut").replaceWithData (whole.getData(), 300));
    ASSERT_TRUE (momentFile ("other").replaceWithText ("<foo/>"));
    blockPath (momentFile ("folder"));
    const auto lockedPath = momentFile ("locked").getFullPathName();
    ASSERT_EQ (::chmod (lockedPath.toRawUTF8(), 0), 0);
    ASSERT_TRUE (manager.loadMoment ("usva"));
    host.setPlain ("tone", 0.9f);

    using State = PresetManager::MomentFileState;
    {
        const kelvo::test::PermissionsHeld held;
        ASSERT_FALSE (held.canOpen (momentFile ("locked"))) << "the fault must be real for this thread";
        const std::pair<const char*, State> cases[] = {
            { "locked", State::cannotBeOpened }, { "cut", State::unreadable },      { "other", State::holdsNoMoment },
            { "folder", State::notAFile },       { "gone", State::nothingThere },   { "kirkas", State::readable },
        };
        for (const auto& [name, state] : cases)
        {
            EXPECT_EQ ((int) manager.getMomentFileState (name), (int) state) << name;
        }

        EXPECT_FALSE (manager.isReadableMoment ("locked"));
        EXPECT_FALSE (manager.loadMoment ("locked"));
        EXPECT_EQ (manager.getCurrentMomentName(), "usva");
        EXPECT_NEAR (host.plain ("tone"), 0.9f, 1.0e-6f);
    }

    ASSERT_EQ (::chmod (lockedPath.toRawUTF8(), 0644), 0);
    EXPECT_EQ ((int) manager.getMomentFileState ("locked"), (int) State::readable);
    EXPECT_TRUE (manager.loadMoment ("locked"));
    for (const auto* name : { "locked", "cut", "other" })
        EXPECT_TRUE (momentFile (name).deleteFile()) << name;
    EXPECT_TRUE (momentFile ("folder").deleteRecursively());
}

// "kelvo" that this process may not open when a manager is made: the defaults play as for any "kelvo" that cannot be
// read, and what stands in the name's place says that it cannot be opened. A "kelvo" that is damaged or a folder is
// still said not to be readable.
TEST (FactoryMoments, AStartingMomentThatCannotBeOpenedIsSaidSo)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    const auto kelvo = momentFile ("kelvo");
    const auto path = kelvo.getFullPathName();
    juce::MemoryBlock asWritten;
    ASSERT_TRUE (kelvo.loadFileAsData (asWritten));

    struct Case
    {
        const char* what;
        std::function<void()> leave;
        const char* saying;
    };
    const Case cases[] = {
        { "closed by its permissions", [&] { ASSERT_EQ (::chmod (path.toRawUTF8(), 0), 0); },
          "kelvo cannot be opened: defaults play" },
        { "cut short", [&] { ASSERT_TRUE (kelvo.replaceWithData (asWritten.getData(), 300)); },
          "kelvo could not be read: defaults play" },
        { "a folder", [&] { ASSERT_TRUE (kelvo.deleteFile()); blockPath (kelvo); }, "kelvo could not be read: defaults play" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (kelvo.deleteRecursively());
        ASSERT_TRUE (kelvo.replaceWithData (asWritten.getData(), asWritten.getSize()));
        c.leave();

        ParameterHost host;
        std::unique_ptr<PresetManager> manager;
        {
            const kelvo::test::PermissionsHeld held;
            manager = std::make_unique<PresetManager> (host.parameters);
        }
        EXPECT_TRUE (manager->isStartingMomentUnreadable());
        EXPECT_EQ (manager->getStartingMomentUnreadableText(), juce::String (c.saying));
        EXPECT_EQ (manager->getCurrentMomentName(), "");
        ::chmod (path.toRawUTF8(), 0644);
    }
    ASSERT_TRUE (kelvo.deleteRecursively());
    ASSERT_TRUE (kelvo.replaceWithData (asWritten.getData(), asWritten.getSize()));
}

// Stepping passes over the moments that do not load, in the direction of the step, so that the arrows never stop
// in front of one for good; with nothing else in the tier the current moment stays.
TEST (Moments, SteppingPassesOverMomentsThatDoNotLoad)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    for (const auto* name : { "aamu", "ilta", "yo" })
        writeMomentFixture (name, false);
    ASSERT_TRUE (momentFile ("ilta").replaceWithText ("<?xml version=\"1.0\"?><Parameters><PARAM id="));

    struct Step { const char* from; int delta; const char* to; };
    for (const auto& s : { Step { "aamu", +1, "yo" }, Step { "yo", -1, "aamu" }, Step { "yo", +1, "aamu" } })
    {
        ASSERT_TRUE (manager.loadMoment (s.from));
        manager.stepMoment (s.delta);
        EXPECT_EQ (manager.getCurrentMomentName(), juce::String (s.to)) << s.from << " " << s.delta;
    }

    // A factory file taken away while the program runs is passed over as well.
    ASSERT_TRUE (momentFile ("hiljaa").deleteFile());
    ASSERT_TRUE (manager.loadMoment ("kelvo"));
    manager.stepMoment (+1);
    EXPECT_EQ (manager.getCurrentMomentName(), "kirkas");

    for (const auto* name : { "aamu", "yo" })
        ASSERT_TRUE (momentFile (name).deleteFile());
    manager.setCurrentMoment ("yo", -1);
    host.setPlain ("tone", 0.9f);
    manager.stepMoment (+1);
    EXPECT_EQ (manager.getCurrentMomentName(), "yo") << "only a moment that cannot be read is left";
    EXPECT_NEAR (host.plain ("tone"), 0.9f, 1.0e-6f);
}

namespace
{
    /** A moment file's text: the declaration, then the root with its children (inner markup as given). */
    juce::String momentText (const juce::String& inner, const juce::String& prolog = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + prolog + "<Parameters faceOf=\"usva\">" + inner + "</Parameters>";
    }

    const juce::String setsReverbMix ("<PARAM id=\"reverbMix\" value=\"0.9\"/>");
}

TEST (Moments, AFaceHoldingACharacterXmlRefusesComesBackWhole)
{
    // JUCE's writer writes such a character as a reference XML refuses (&#1;), and earlier versions read it back:
    // a moment so written is read, saved again and read back equal.
    ParameterHost host;
    PresetManager manager (host.parameters);
    for (const auto c : charactersXmlRefuses())
    {
        SCOPED_TRACE (codeOf (c));
        const auto face = "usva" + juce::String::charToString (c);
        juce::XmlElement earlier ("Parameters");
        earlier.setAttribute ("faceOf", face);
        auto* param = earlier.createNewChildElement ("PARAM");
        param->setAttribute ("id", "reverbMix");
        param->setAttribute ("value", 0.3);
        ASSERT_TRUE (earlier.writeTo (momentFile ("earlier")));
        ASSERT_TRUE (momentFile ("earlier").loadFileAsString().contains ("&#" + juce::String ((int) c) + ";"));

        host.setPlain ("reverbMix", 0.9f);
        ASSERT_TRUE (manager.loadMoment ("earlier"));
        EXPECT_EQ (manager.getFaceMomentName(), face);
        EXPECT_NEAR (host.plain ("reverbMix"), 0.3f, 1.0e-6f);

        ASSERT_TRUE (manager.saveMoment ("again"));
        ASSERT_TRUE (manager.loadMoment ("kelvo"));
        ASSERT_TRUE (manager.loadMoment ("again"));
        EXPECT_EQ (manager.getFaceMomentName(), face);
        EXPECT_NEAR (host.plain ("reverbMix"), 0.3f, 1.0e-6f);
        manager.restoreCurrentMoment ("earlier");
        EXPECT_EQ (manager.getFaceMomentName(), face);
    }
}

TEST (Moments, FilesBeyondTheXmlLimitsCountAsNotParsingAndStayListed)
{
    // JUCE's XML reader recurses once per nesting level (50,000 levels overflow the stack) and expands the
    // entities of a document type; moment files are held to the limits of session states before parsing.
    ParameterHost host;
    PresetManager manager (host.parameters);

    struct Case { const char* name; juce::String text; };
    const Case cases[] = {
        { "deep", momentText (setsReverbMix + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000)) },
        { "doctype", momentText ("<PARAM id=\"reverbMix\" value=\"&mix;\"/>", "<!DOCTYPE Parameters [<!ENTITY mix \"0.9\">]>") },
        { "huge", momentText (setsReverbMix + "<!--" + juce::String::repeatedString ("padding ", 600000) + "-->") },
        { "crowded", momentText (juce::String::repeatedString (setsReverbMix, 5000)) },
        // A million character references in one value (4 MB): JUCE's reader found the end of the value anew for
        // each, which froze the editor for seconds to minutes when the moment's tile was clicked.
        { "references", momentText (setsReverbMix + "<PARAM id=\"" + juce::String::repeatedString ("&lt;", 1000000) + "\" value=\"1\"/>") },
        // JUCE's reader keeps each new name for good in one sorted array, moving its tail: 200,000 distinct names
        // in one element took 50 s. Too many attributes of one name are refused as well.
        { "names", momentText (setsReverbMix + "<PARAM id=\"tone\" value=\"0.1\"" + [] { juce::String t; for (int i = 0; i < XmlLimits::maxDistinctNames; ++i) t << " n" << i << "=\"1\""; return t; }() + "/>") },
        { "attributes", momentText (setsReverbMix + "<PARAM id=\"tone\" value=\"0.1\"" + juce::String::repeatedString (" v=\"1\"", XmlLimits::maxAttributes) + "/>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (momentFile (c.name).replaceWithText (c.text));
        host.setPlain ("reverbMix", 0.25f);
        host.setPlain ("tone", 0.9f);

        const auto current = manager.getCurrentMomentName();
        EXPECT_FALSE (manager.loadMoment (c.name));
        EXPECT_EQ (manager.getCurrentMomentName(), current) << "the current moment stays";
        EXPECT_GE (manager.listMomentFiles().indexOf (c.name), 0) << "it stays listed";
        EXPECT_NEAR (host.plain ("reverbMix"), 0.25f, 1.0e-6f) << "no parameter changes";
        EXPECT_NEAR (host.plain ("tone"), 0.9f, 1.0e-6f) << "not even to its default";

        manager.restoreCurrentMoment (c.name);
        EXPECT_EQ (manager.getFaceMomentName(), "") << "no face is taken from a file that is not read";
    }

    // The same file within the limits is read: the cases above fail on their limit alone.
    ASSERT_TRUE (momentFile ("plain").replaceWithText (momentText (setsReverbMix + juce::String::repeatedString ("<a>", 10)
                                                                   + juce::String::repeatedString ("</a>", 10))));
    manager.loadMoment ("plain");
    EXPECT_NEAR (host.plain ("reverbMix"), 0.9f, 1.0e-6f);
    EXPECT_EQ (manager.getFaceMomentName(), "usva");
}

TEST (Moments, ANewProcessorSurvivesADeeplyNestedStartingMoment)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    ASSERT_TRUE (momentFile ("kelvo").replaceWithText (momentText (setsReverbMix + juce::String::repeatedString ("<a>", 50000)
                                                                   + juce::String::repeatedString ("</a>", 50000))));
    KelvoProcessor second;
    EXPECT_TRUE (second.presetManager->isStartingMomentUnreadable());
    auto* mix = second.parameters.getParameter ("reverbMix");
    EXPECT_EQ (mix->getValue(), mix->getDefaultValue()) << "the file that was not read changed nothing";
}

TEST (Moments, ExponentsBeyondAnyIntegerReadAsTheOverflowTheyAre)
{
    // JUCE's number reader keeps the exponent in an int, which wraps: 0.3e4294967296 would read as 0.3.
    ParameterHost host;
    PresetManager manager (host.parameters);

    struct Case { const char* value; float expected; };
    for (const auto c : { Case { "0.3e4294967296", 0.0f },     // too large: not finite, so the default (0)
                          Case { "0.3e-4294967296", 0.0f },    // too small: 0
                          Case { "0.3e+0004294967297", 0.0f },
                          Case { "0.3e2", 1.0f },              // ordinary exponents as before: clamped to the range
                          Case { "30e-2", 0.3f } })
    {
        SCOPED_TRACE (c.value);
        ASSERT_TRUE (momentFile ("numbers").replaceWithText (momentText (juce::String ("<PARAM id=\"reverbMix\" value=\"")
                                                                         + c.value + "\"/>")));
        host.setPlain ("reverbMix", 0.5f);
        manager.loadMoment ("numbers");
        EXPECT_NEAR (host.plain ("reverbMix"), c.expected, 1.0e-6f);
    }
}

TEST (Moments, NumbersAroundTheLargestFloatReadAsASessionStateReadsThem)
{
    // A number that rounds to the largest float is that float (the range's end); one that rounds beyond it is not
    // finite, and the parameter takes its default. The session state's table holds the same rows.
    ParameterHost host;
    PresetManager manager (host.parameters);

    struct Case { const char* value; float expected; };
    for (const auto c : { Case { "3.4028235e38", 6.0f }, Case { "-3.4028235e38", -60.0f }, Case { "3.40282356e38", 6.0f },
                          Case { "3.4028236e38", 0.0f }, Case { "-3.4028236e38", 0.0f } })
    {
        SCOPED_TRACE (c.value);
        ASSERT_TRUE (momentFile ("largest").replaceWithText (momentText (juce::String ("<PARAM id=\"masterGain\" value=\"")
                                                                         + c.value + "\"/>")));
        host.setPlain ("masterGain", -3.0f);
        manager.loadMoment ("largest");
        EXPECT_NEAR (host.plain ("masterGain"), c.expected, 1.0e-6f);
    }
}

TEST (Moments, ANumberLongerThanAnyValueIsRefusedAndTheRestIsRead)
{
    // A moment with a number of 3 MB (within the 4 MB document limit) once froze the editor for minutes when it
    // was loaded: the number was read one character at a time from the start of the text. It is refused (the
    // parameter takes its default, as for any value that is not a finite number) and the rest of the file is read.
    ParameterHost host;
    PresetManager manager (host.parameters);

    for (const auto& number : { juce::String::repeatedString ("7", 3000000), "-." + juce::String::repeatedString ("0", 3000000) })
    {
        ASSERT_TRUE (momentFile ("long").replaceWithText (momentText ("<PARAM id=\"reverbMix\" value=\"" + number
                                                                      + "\"/><PARAM id=\"tone\" value=\"0.8\"/>")));
        ASSERT_GT (momentFile ("long").getSize(), 3000000);
        host.setPlain ("reverbMix", 0.25f);
        host.setPlain ("tone", 0.5f);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (manager.loadMoment ("long"));
        std::cout << "[ figures  ] a moment with a number of " << number.length() << " characters loaded in "
                  << juce::Time::getMillisecondCounterHiRes() - start << " ms" << std::endl;

        EXPECT_NEAR (host.plain ("reverbMix"), 0.0f, 1.0e-6f) << "refused: its default";
        EXPECT_NEAR (host.plain ("tone"), 0.8f, 1.0e-6f) << "the rest of the file is read";
        EXPECT_EQ (manager.getFaceMomentName(), "usva");
    }
}

TEST (Moments, FifosAmongTheMomentsNeverBlock)
{
    // Opening a FIFO waits for a writer. A FIFO as a moment or as the version file would hang the processor's
    // constructor; the work runs on a thread of the test's own with a time limit, so that this fails, not hangs.
    ASSERT_TRUE (momentsFolder().createDirectory());
    ASSERT_TRUE (kelvo::test::makeFifo (versionFile()));
    ASSERT_TRUE (kelvo::test::makeFifo (momentFile ("stuck")));

    ParameterHost host;
    std::unique_ptr<PresetManager> manager;
    float mixAfterLoad = -1.0f;
    EXPECT_TRUE (kelvo::test::finishesWithin ([&]
    {
        manager = std::make_unique<PresetManager> (host.parameters);
        host.setPlain ("reverbMix", 0.25f);
        manager->loadMoment ("stuck");
        mixAfterLoad = host.plain ("reverbMix");
        manager->restoreCurrentMoment ("stuck");
    }, 20000, { versionFile(), momentFile ("stuck") })) << "a FIFO was opened";

    ASSERT_NE (manager, nullptr);
    EXPECT_EQ (manager->getCurrentMomentName(), "stuck");
    EXPECT_NEAR (mixAfterLoad, 0.25f, 1.0e-6f) << "a FIFO counts as a file that does not parse";
    EXPECT_EQ (PresetManager::readFactoryVersion(), 14) << "an unreadable version file means a rebuild";
    EXPECT_TRUE (momentFile ("kelvo").existsAsFile());
}

TEST (Moments, MalformedFilesNeverCrashAndLeaveEveryParameterInRange)
{
    ParameterHost host;
    PresetManager manager (host.parameters);
    const auto lumi = juce::parseXML (momentFile ("lumi"));
    ASSERT_NE (lumi, nullptr) << "the factory set was written";
    const auto valid = lumi->toString();
    const juce::MemoryBlock validBytes (valid.toRawUTF8(), valid.getNumBytesAsUTF8());

    const char* nasty[] = { "nan", "NaN", "inf", "-inf", "1e308", "-1e308", "1e39", "1e999999", "0x7fffffff", "-0",
                            "99999999999999999999999999999999999999999", "", " ", "1e-400", "\xff\xfe", "&amp;", "1,5" };

    juce::Random random (20240611);
    constexpr int iterations = 3000;
    int parsedAtAll = 0;
    for (int i = 0; i < iterations; ++i)
    {
        juce::MemoryBlock bytes (validBytes);
        auto* data = static_cast<char*> (bytes.getData());
        switch (i % 6)
        {
            case 0:  // truncation
                bytes.setSize ((size_t) random.nextInt ((int) bytes.getSize()));
                break;
            case 1:  // random bytes scattered over the text
                for (int k = random.nextInt ({ 1, 40 }); --k >= 0;)
                    data[random.nextInt ((int) bytes.getSize())] = (char) random.nextInt (256);
                break;
            case 2:  // hostile numbers in place of values
            {
                auto text = valid;
                for (int k = random.nextInt ({ 1, 30 }); --k >= 0;)
                {
                    const int at = text.indexOf (random.nextInt (text.length()), "value=\"");
                    if (at < 0)
                        continue;
                    const int end = text.indexOfChar (at + 7, '"');
                    text = text.substring (0, at + 7) + nasty[random.nextInt ((int) std::size (nasty))] + text.substring (end);
                }
                bytes = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
                break;
            }
            case 3:  // another root, other tags, unknown attributes and nesting
            {
                auto text = valid.replace ("<Parameters", "<Wrong").replace ("</Parameters>", "</Wrong>");
                if (random.nextBool())
                    text = text.replace ("PARAM", juce::String::repeatedString ("<a>", random.nextInt (200)) + "P");
                if (random.nextBool())
                    text = text.replace ("id=", "value=\"7\" id=");
                bytes = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
                break;
            }
            case 4:  // pure garbage
                bytes.setSize ((size_t) random.nextInt (4096));
                for (size_t k = 0; k < bytes.getSize(); ++k)
                    static_cast<char*> (bytes.getData())[k] = (char) random.nextInt (256);
                break;
            default:  // spliced copies of its own pieces
            {
                const int a = random.nextInt ((int) bytes.getSize());
                const int b = random.nextInt ((int) bytes.getSize());
                juce::MemoryBlock spliced (data, (size_t) a);
                spliced.append (data + b, bytes.getSize() - (size_t) b);
                bytes = spliced;
                break;
            }
        }

        ASSERT_TRUE (momentFile ("fuzz").replaceWithData (bytes.getData(), bytes.getSize()));
        manager.loadMoment ("fuzz");
        if (juce::parseXML (momentFile ("fuzz")) != nullptr)
            ++parsedAtAll;

        for (auto* p : host.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const float normalised = ranged->getValue();
            const float plain = ranged->convertFrom0to1 (normalised);
            const auto& range = ranged->getNormalisableRange();
            ASSERT_TRUE (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f)
                << "case " << i << " " << ranged->getParameterID() << " " << normalised;
            ASSERT_TRUE (std::isfinite (plain) && plain >= range.start && plain <= range.end)
                << "case " << i << " " << ranged->getParameterID() << " " << plain;
        }
    }
    EXPECT_GT (parsedAtAll, iterations / 6) << "enough mutated files still parse to reach the value reading";
    EXPECT_EQ (manager.getCurrentMomentName(), "fuzz");
}
