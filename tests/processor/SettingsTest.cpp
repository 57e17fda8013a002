#include "engine/SamplerEngine.h"
#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/ScalaFile.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    juce::File testHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }
}

TEST (Settings, LivesUnderConfigFolderOfTheUsersHome)
{
    ASSERT_TRUE (testHome().isDirectory());
    EXPECT_EQ (getSettingsFileLocation().getFullPathName(),
               testHome().getChildFile (".config/Sallowen/Kelvo.settings").getFullPathName());
    EXPECT_EQ (getSettingsFile()->getLocation(), getSettingsFileLocation());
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
    EXPECT_EQ (getSettingsFile()->getLocation(), getSettingsFileLocation());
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

TEST (Settings, AnEmptySettingsFileReadsAsDefaultsAndIsWrittenAnewByTheNextSave)
{
    // What touch, "> file", a sync conflict or a crash leaves: once refused at every start (the splash at every
    // start, nothing the user set kept). Both the product's file and the standalone application's own.
    const auto product = getSettingsFileLocation();
    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();
    for (const auto& location : { product, standalone })
    {
        ASSERT_TRUE (location.getParentDirectory().createDirectory());
        ASSERT_TRUE (location.replaceWithText ({}));
        ASSERT_EQ (location.getSize(), 0);
    }

    EXPECT_FALSE (getSettingsFile()->getBoolValue (SettingsKeys::introShown, false));
    EXPECT_TRUE (readMtsFollowSetting());
    writeSetting (SettingsKeys::introShown, true);
    EXPECT_TRUE (juce::PropertiesFile (product, makeSettingsOptions()).getBoolValue (SettingsKeys::introShown, false))
        << "written anew by the next save";

    const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
    EXPECT_EQ (own->getLocation(), standalone);
    EXPECT_FALSE (own->containsKey ("audioSetup"));
    own->setValue ("shouldMuteInput", true);
    ASSERT_TRUE (own->saveIfNeeded());
    EXPECT_TRUE (juce::PropertiesFile (standalone, standaloneOptions).getBoolValue ("shouldMuteInput", false));
}

TEST (Settings, AMillionCharacterReferencesInASettingsFileAreRefusedUnread)
{
    // JUCE's reader finds the end of an attribute's value anew for each reference in it: a million of them (4 MB)
    // delayed every start by seconds, the standalone's by most of a minute when its audio set-up nested them
    // escaped twice. Such a file is not read and never written over; the defaults hold.
    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();
    const auto settingsText = [] (const juce::String& name, const juce::String& value)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"mtsFollow\" val=\"0\"/>\n"
               "  <VALUE name=\"" + name + "\" val=\"" + value + "\"/>\n</PROPERTIES>\n";
    };
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "a million in a value", settingsText ("libraryPath", juce::String::repeatedString ("&lt;", 1000000)) },
        { "an audio set-up of escaped XML holding a million",
          settingsText ("audioSetup", "&lt;DEVICESETUP deviceType=&quot;" + juce::String::repeatedString ("&gt;", 1000000) + "&quot;/&gt;") },
        { "an audio set-up nesting references escaped twice",
          settingsText ("audioSetup", "&lt;DEVICESETUP deviceType=&quot;" + juce::String::repeatedString ("&amp;amp;", 460000) + "&quot;/&gt;") },
    };

    const auto product = getSettingsFileLocation();
    ASSERT_TRUE (product.getParentDirectory().createDirectory());
    ASSERT_TRUE (standalone.getParentDirectory().createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LT (c.text.getNumBytesAsUTF8(), (size_t) XmlLimits::maxTextBytes);
        ASSERT_TRUE (standalone.replaceWithText (c.text));
        const auto stored = standalone.loadFileAsString();
        const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
        EXPECT_NE (own->getLocation(), standalone) << "refused: not read";
        EXPECT_TRUE (own->getAllProperties().size() == 0);
        own->setValue ("shouldMuteInput", true);
        EXPECT_FALSE (own->saveIfNeeded()) << "the change is not saved";
        EXPECT_TRUE (standalone.loadFileAsString() == stored) << "and never written over";
    }

    // The product's own settings through the one settings object.
    ASSERT_TRUE (product.replaceWithText (cases[0].text));
    const auto stored = product.loadFileAsString();
    EXPECT_TRUE (readMtsFollowSetting()) << "not read: the default";
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (product.loadFileAsString() == stored);
}

namespace
{
    /** A settings file's text as JUCE writes it, with the given VALUE elements. */
    juce::String settingsDocument (const juce::String& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
    }

    /** count attributes named <prefix><first>, <prefix><first + 1>, ... (distinct names) or, with one name, all
        named prefix. */
    juce::String attributes (const juce::String& prefix, int count, bool distinct, int first = 0)
    {
        // Built as one std::string: JUCE's strings measure themselves anew at each append.
        std::string text;
        for (int i = first; i < first + count; ++i)
            text += " " + prefix.toStdString() + (distinct ? std::to_string (i) : std::string()) + "=\"1\"";
        return juce::String (text);
    }
}

TEST (Settings, SettingsFilesWithTooManyNamesOrAttributesReadAsDefaultsAndAreKept)
{
    // The product's settings file at every start (through the one settings object) and the standalone's own: a file
    // beyond the limits is neither read nor written over. In the standalone's audio set-up, stored as escaped XML
    // that JUCE parses again, the value alone is dropped and the rest of the file is read.
    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();
    const auto product = getSettingsFileLocation();
    ASSERT_TRUE (product.getParentDirectory().createDirectory());
    ASSERT_TRUE (standalone.getParentDirectory().createDirectory());
    const juce::String follow = "  <VALUE name=\"mtsFollow\" val=\"0\"/>\n";

    struct Case { const char* what; juce::String text; bool read; };
    const Case cases[] = {
        { "distinct names in one value", settingsDocument (follow + "  <VALUE name=\"a\"" + attributes ("n", XmlLimits::maxDistinctNames, true) + "/>\n"), false },
        { "attributes over many values",
          settingsDocument (follow + juce::String::repeatedString ("  <VALUE name=\"a\" val=\"1\"" + attributes ("x", 20, false) + "/>\n", 1000)), false },
        { "distinct names in the escaped audio set-up",
          settingsDocument (follow + "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP"
                            + attributes ("n", XmlLimits::maxDistinctNames, true).replace ("\"", "&quot;") + "/&gt;\"/>\n"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (standalone.replaceWithText (c.text));
        const auto stored = standalone.loadFileAsString();
        const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
        EXPECT_EQ (own->getLocation() == standalone, c.read);
        EXPECT_EQ (own->getBoolValue ("mtsFollow", true), ! c.read);
        EXPECT_FALSE (own->containsKey ("audioSetup") || own->containsKey ("a"));
        own->setValue ("shouldMuteInput", true);
        if (! c.read)
        {
            EXPECT_TRUE (standalone.loadFileAsString() == stored) << "never written over";
        }
    }

    ASSERT_TRUE (product.replaceWithText (cases[0].text));
    const auto stored = product.loadFileAsString();
    EXPECT_TRUE (readMtsFollowSetting()) << "not read: the default";
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (product.loadFileAsString() == stored);
}

TEST (Settings, ALinkedSettingsFileIsWrittenThroughItsLinkAndStaysALink)
{
    // A settings file kept in a folder of dotfiles and linked in, absolutely or relatively as stow links it, or a
    // link made before its file exists: every change lands in the file the link leads to, and the link stays. The
    // standalone's own settings file is written by the same code.
    const auto dotfiles = testHome().getChildFile ("dotfiles");
    const auto product = getSettingsFileLocation();
    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();

    struct Case { const char* what; juce::File location; juce::String link; bool targetExists; };
    const Case cases[] = {
        { "an absolute link", product, dotfiles.getChildFile ("Kelvo.settings").getFullPathName(), true },
        { "a relative link", product, "../../dotfiles/Kelvo.settings", true },
        { "a link to a file not made yet", product, dotfiles.getChildFile ("Kelvo.settings").getFullPathName(), false },
        { "the standalone's file, linked", standalone, dotfiles.getChildFile ("Kelvo.settings").getFullPathName(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        ASSERT_TRUE (dotfiles.deleteRecursively() && dotfiles.createDirectory());
        const auto target = dotfiles.getChildFile ("Kelvo.settings");
        if (c.targetExists)
        {
            ASSERT_TRUE (target.replaceWithText (settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n")));
        }
        ASSERT_TRUE (c.location.getParentDirectory().createDirectory());
        c.location.deleteFile();
        ASSERT_EQ (::symlink (c.link.toRawUTF8(), c.location.getFullPathName().toRawUTF8()), 0);

        if (c.location == product)
        {
            EXPECT_EQ (readMtsFollowSetting(), ! c.targetExists) << "read through the link";
            writeSetting (SettingsKeys::cpuEcoMode, true);
            EXPECT_TRUE (getSettingsFile()->saveIfNeeded());
        }
        else
        {
            const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
            EXPECT_FALSE (own->getBoolValue (SettingsKeys::mtsFollow, true)) << "read through the link";
            own->setValue (SettingsKeys::cpuEcoMode, true);
            EXPECT_TRUE (own->saveIfNeeded());
        }

        EXPECT_TRUE (c.location.isSymbolicLink()) << "the link stays a link";
        EXPECT_EQ (c.location.getLinkedTarget().getFullPathName(), target.getFullPathName());
        const juce::PropertiesFile written (target, makeSettingsOptions());
        EXPECT_TRUE (written.getBoolValue (SettingsKeys::cpuEcoMode, false)) << "the change is in the linked file";
        EXPECT_EQ (written.getBoolValue (SettingsKeys::mtsFollow, true), ! c.targetExists) << "and what it held stays";
        EXPECT_EQ (dotfiles.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file is left";
    }
}

TEST (Settings, TemporaryFilesOfWritesEndedHalfwayAreRemovedAtTheNextStart)
{
    // A write ended between JUCE's temporary file and its move into place (the process killed, the disk full)
    // left the temporary file beside the settings file for good. The next start removes every one of them, the
    // product's and the standalone's, and nothing else: not a younger one (another process may be writing it now),
    // nor other names, folders or links.
    const auto product = getSettingsFileLocation();
    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();
    ASSERT_TRUE (product.getParentDirectory().createDirectory());
    ASSERT_TRUE (product.replaceWithText (settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n")));
    ASSERT_TRUE (standalone.replaceWithText (settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n")));

    const auto aged = [] (const juce::File& file, const juce::String& text)
    {
        return file.replaceWithText (text) && kelvo::test::setFileTimesFromNow (file, -120);
    };
    juce::Array<juce::File> leftovers, kept;
    for (const auto& settingsFile : { product, standalone })
    {
        const auto folder = settingsFile.getParentDirectory();
        // Named by JUCE's own temporary file, as a write names it, and as it names one when that name is taken.
        const auto named = juce::TemporaryFile (settingsFile).getFile();
        for (const auto& file : { named, folder.getChildFile ("Kelvo_temp1f2e3d4c_2.settings"), folder.getChildFile ("Kelvo_tempabc2.settings") })
        {
            ASSERT_TRUE (aged (file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"));
            leftovers.add (file);
        }
        const auto empty = folder.getChildFile ("Kelvo_tempffffffff.settings"); // what a full disk leaves
        ASSERT_TRUE (empty.create().wasOk() && kelvo::test::setFileTimesFromNow (empty, -120));
        leftovers.add (empty);

        for (const auto* name : { "Kelvo_tempnotes.settings", "Kelvo_temp1a2b.xml", "Kelvo_temp1a2b.settings.bak",
                                  "Other_temp1a2b.settings", "Kelvo_temp1a2b_x.settings", "Kelvo_temp.settings" })
        {
            ASSERT_TRUE (aged (folder.getChildFile (name), "kept"));
            kept.add (folder.getChildFile (name));
        }
        const auto young = folder.getChildFile ("Kelvo_temp5e6f.settings");
        ASSERT_TRUE (young.replaceWithText ("a write of another process, under way"));
        kept.add (young);
        const auto aFolder = folder.getChildFile ("Kelvo_temp99.settings");
        ASSERT_TRUE (aFolder.createDirectory() && kelvo::test::setFileTimesFromNow (aFolder, -120));
        kept.add (aFolder);
        const auto aLink = folder.getChildFile ("Kelvo_temp77.settings");
        ASSERT_EQ (::symlink (settingsFile.getFullPathName().toRawUTF8(), aLink.getFullPathName().toRawUTF8()), 0);
        kept.add (aLink);
        kept.add (settingsFile);
    }

    EXPECT_FALSE (readMtsFollowSetting()) << "the product's settings, read at its start";
    const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
    EXPECT_FALSE (own->getBoolValue (SettingsKeys::mtsFollow, true)) << "the standalone's, read at its start";

    for (const auto& file : leftovers)
        EXPECT_FALSE (file.existsAsFile()) << file.getFullPathName() << " is left";
    for (const auto& file : kept)
        EXPECT_TRUE (file.exists() || file.isSymbolicLink()) << file.getFullPathName() << " was removed";
}

TEST (Settings, AWriteThatFailsIsReportedAndLogged)
{
    // Where the settings cannot be written (a file put in the place of their folder, or a folder in the place of
    // the file, after they were opened; permissions hold nobody back who runs as root), the change stays in memory,
    // saveIfNeeded says it is not saved, and the log says where it could not go.
    struct CapturedLog : juce::Logger
    {
        CapturedLog() { juce::Logger::setCurrentLogger (this); }
        ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { const juce::ScopedLock lock (guard); lines.add (message); }
        juce::String all() { const juce::ScopedLock lock (guard); return lines.joinIntoString ("\n"); }
        juce::CriticalSection guard;
        juce::StringArray lines;
    };

    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    struct Case { const char* what; std::function<bool()> block; std::function<bool()> unblock; };
    const Case cases[] = {
        { "a file where the folder goes", [&] { return folder.deleteRecursively() && folder.getParentDirectory().createDirectory() && folder.replaceWithText ("x"); }, [&] { return folder.deleteFile(); } },
        { "a folder where the file goes", [&] { return location.getChildFile ("keep").create().wasOk(); },
          [&] { return location.deleteRecursively(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        EXPECT_FALSE (readCpuEcoModeSetting()) << "opened while nothing is in the way";
        ASSERT_TRUE (c.block());
        {
            CapturedLog log;
            writeSetting (SettingsKeys::cpuEcoMode, true);
            EXPECT_FALSE (getSettingsFile()->saveIfNeeded());
            EXPECT_TRUE (log.all().contains ("could not be saved to " + location.getFullPathName())) << log.all();
        }
        EXPECT_TRUE (readCpuEcoModeSetting()) << "the change lives on in memory";

        ASSERT_TRUE (c.unblock());
        writeSetting (SettingsKeys::mtsFollow, false);
        EXPECT_TRUE (getSettingsFile()->saveIfNeeded()) << "the next write that succeeds";
        EXPECT_TRUE (juce::PropertiesFile (location, makeSettingsOptions()).getBoolValue (SettingsKeys::cpuEcoMode, false));
        ASSERT_TRUE (folder.deleteRecursively());
    }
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
