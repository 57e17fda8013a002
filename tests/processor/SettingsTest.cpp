#include "engine/SamplerEngine.h"
#include "processor/KelvoProcessor.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>

namespace
{
    juce::File testHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }
}

TEST (Settings, LivesUnderConfigFolderOfTheUsersHome)
{
    ASSERT_TRUE (testHome().isDirectory());
    EXPECT_EQ (getSettingsFileLocation().getFullPathName(),
               testHome().getChildFile (".config/Sallowen/Kelvo.settings").getFullPathName());
    EXPECT_EQ (getSettingsFile()->getFile(), getSettingsFileLocation());
    EXPECT_EQ (getSettingsFile(), getSettingsFile()) << "one settings object per process";
}

TEST (Settings, FreshUserGetsDefaultsAndNoFileIsWrittenByReading)
{
    EXPECT_TRUE (readMtsFollowSetting());
    EXPECT_FALSE (readCpuEcoModeSetting());
    EXPECT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0), 0);
    EXPECT_FALSE (getSettingsFile()->getBoolValue (SettingsKeys::introShown, false));
    EXPECT_TRUE (getSettingsFile()->getValue (SettingsKeys::libraryPath).isEmpty());
    EXPECT_FALSE (getSettingsFileLocation().exists());

    SamplerEngine engine;
    EXPECT_EQ (engine.micMask, 7) << "all three microphone sets by default";
}

TEST (Settings, AChangedKeyIsOnDiskAtOnce)
{
    writeSetting (SettingsKeys::cpuEcoMode, true);
    ASSERT_TRUE (getSettingsFileLocation().existsAsFile());

    // A second reader of the same file (another instance, or the other deliverable) sees it immediately.
    juce::PropertiesFile other (getSettingsFileLocation(), makeSettingsOptions());
    EXPECT_TRUE (other.getBoolValue (SettingsKeys::cpuEcoMode, false));

    const auto xml = juce::parseXML (getSettingsFileLocation());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (getSettingsFileLocation().loadFileAsString().contains ("cpuEcoMode"));
}

TEST (Settings, MalformedFileReadsAsDefaultsAndIsRepairedByTheNextWrite)
{
    // Written before the settings object exists, as a crashed editor or a user's hand might leave it.
    ASSERT_TRUE (getSettingsFileLocation().getParentDirectory().createDirectory());
    ASSERT_TRUE (getSettingsFileLocation().replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"mtsFollow\" val"));

    EXPECT_TRUE (readMtsFollowSetting());
    EXPECT_FALSE (readCpuEcoModeSetting());

    writeSetting (SettingsKeys::mtsFollow, false);
    juce::PropertiesFile reread (getSettingsFileLocation(), makeSettingsOptions());
    EXPECT_FALSE (reread.getBoolValue (SettingsKeys::mtsFollow, true));
}

TEST (Settings, AFileWrittenEarlierIsReadAtFirstUse)
{
    // Another process (the other deliverable) wrote the file; text that needs escaping must not trip the checks
    // that the file passes before JUCE reads it.
    const juce::String path = juce::String (juce::CharPointer_UTF8 ("/home/\xc3\xa4 & <co>/\"Kelvo\" Samples\t1"));
    {
        juce::PropertiesFile writer (getSettingsFileLocation(), makeSettingsOptions());
        writer.setValue (SettingsKeys::libraryPath, path);
        writer.setValue (SettingsKeys::mtsFollow, false);
        ASSERT_TRUE (writer.saveIfNeeded());
    }

    EXPECT_EQ (getSettingsFile()->getValue (SettingsKeys::libraryPath), path);
    EXPECT_FALSE (readMtsFollowSetting());
    EXPECT_EQ (getSettingsFile()->getFile(), getSettingsFileLocation());
}

TEST (Settings, AFifoAtTheSettingsLocationIsNeitherReadNorReplaced)
{
    // Opening a FIFO waits for a writer; the settings are read in the processor's constructor, so a FIFO there
    // would hang the host for good. The reads run on a thread of the test's own with a time limit.
    const auto location = getSettingsFileLocation();
    ASSERT_TRUE (kelvo::test::makeFifo (location));

    bool follow = false, eco = true;
    EXPECT_TRUE (kelvo::test::finishesWithin ([&]
    {
        follow = readMtsFollowSetting();
        eco = readCpuEcoModeSetting();
        writeSetting (SettingsKeys::cpuEcoMode, true);
        KelvoProcessor processor;
    }, 20000, { location })) << "reading the settings waited on the FIFO";

    EXPECT_TRUE (follow);
    EXPECT_FALSE (eco);
    EXPECT_TRUE (readCpuEcoModeSetting()) << "a change lives on in memory";
    EXPECT_TRUE (location.exists() && ! isRegularFile (location)) << "the FIFO is left as it was";
}

TEST (Settings, SettingsFilesBeyondTheXmlLimitsReadAsDefaultsAndAreKept)
{
    // JUCE's reader recurses once per nesting level and expands entities of a document type. Each case needs a
    // settings object opened afresh (every test starts without one); this one takes the nesting.
    const auto location = getSettingsFileLocation();
    const auto deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"mtsFollow\" val=\"0\"/>"
                    + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000)
                    + "</PROPERTIES>";
    ASSERT_TRUE (location.getParentDirectory().createDirectory());
    ASSERT_TRUE (location.replaceWithText (deep));
    const auto stored = location.loadFileAsString();

    EXPECT_TRUE (readMtsFollowSetting()) << "not read: the default";
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (readCpuEcoModeSetting());
    EXPECT_TRUE (location.loadFileAsString() == stored) << "a file that is not read is not overwritten either";
}

TEST (Settings, ASettingsFileWithADocumentTypeIsNotRead)
{
    const auto location = getSettingsFileLocation();
    ASSERT_TRUE (location.getParentDirectory().createDirectory());
    ASSERT_TRUE (location.replaceWithText ("<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY off \"0\">]>"
                                           "<PROPERTIES><VALUE name=\"mtsFollow\" val=\"&off;\"/></PROPERTIES>"));
    EXPECT_TRUE (readMtsFollowSetting()) << "the entity is never expanded: the default";
}

TEST (Settings, MicLoadModeSelectsMicrophoneMask)
{
    struct Case { int mode; int mask; };
    for (const auto c : { Case { 0, 7 }, Case { 1, 1 }, Case { 2, 5 }, Case { 3, 7 }, Case { -1, 7 }, Case { 99, 7 } })
        EXPECT_EQ (micMaskForLoadMode (c.mode), c.mask) << "micLoadMode " << c.mode;
}

TEST (Settings, MicLoadModeTakesEffectForProcessorsBuiltAfterTheChange)
{
    KelvoProcessor before;
    writeSetting (SettingsKeys::micLoadMode, 2);
    KelvoProcessor after;

    EXPECT_EQ (before.samplerEngine.micMask, 7);
    EXPECT_EQ (after.samplerEngine.micMask, 5);
}

TEST (Settings, MtsFollowIsReadAtConstruction)
{
    writeSetting (SettingsKeys::mtsFollow, false);
    KelvoProcessor processor;
    EXPECT_FALSE (processor.mtsEspClient.follow.load());
}

TEST (UserFiles, Utf8CheckRefusesWhatJuceWouldMisreadAndKeepsEveryWellFormedText)
{
    struct Case { const char* what; std::string bytes; bool valid; };
    const Case cases[] = {
        { "empty",                              "",                       true  },
        { "ASCII",                              "Kelvo Samples",          true  },
        { "two-byte form (UTF-8 Klänge)",       "Kl\xc3\xa4nge",          true  },
        { "three-byte form (euro sign)",        "\xe2\x82\xac",           true  },
        { "four-byte form, the highest code",   "\xf4\x8f\xbf\xbf",       true  },
        { "Latin-1 Klänge",                     "Kl\xe4nge",              false },
        { "a lone 0xff",                        "bad\xff",                false },
        { "a continuation byte without a lead", "a\x80",                  false },
        { "a sequence cut short",               "\xe2\x82",               false },
        { "a sequence cut by ASCII",            "\xe2\x82x",              false },
        { "overlong slash",                     "a\xc0\xaf" "b",          false },
        { "overlong NUL in three bytes",        "\xe0\x80\x80",           false },
        { "a surrogate",                        "\xed\xa0\x80",           false },
        { "above U+10FFFF",                     "\xf4\x90\x80\x80",       false },
        { "a five-byte lead",                   "\xf8\x88\x80\x80\x80",   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);

        // The same check on a path, built from the exact bytes.
        const auto path = "/tmp/" + c.bytes;
        EXPECT_EQ (hasUtf8Path (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()))), c.valid);
    }
}
