#include "engine/SamplerEngine.h"
#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/ScalaFile.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "support/LibraryFixture.h"
#include "XmlTestText.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
    juce::File testHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }

    /** The value stored under key in the settings file at location, read through the checked reader (the file may
        be one JUCE's own reader would never return from); empty when there is none. */
    juce::String storedValue (const juce::File& location, const juce::String& key)
    {
        if (const auto document = parseCheckedXmlFile (location))
            for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == key)
                    return value->getStringAttribute ("val");
        return {};
    }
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

TEST (Settings, SettingsFilesBeyondTheXmlLimitsReadAsDefaultsAndAreKeptAside)
{
    // JUCE's reader recurses once per nesting level and expands entities of a document type. Each case needs a
    // settings object opened afresh (every test starts without one); this one takes the nesting. The file is kept
    // beside, as it was, and the first change makes a new one.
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
    EXPECT_TRUE (location.getSiblingFile ("Kelvo.settings.unreadable").loadFileAsString() == stored)
        << "the file that is not read is kept aside as it was";
    EXPECT_EQ (storedValue (location, SettingsKeys::cpuEcoMode), "1") << "the change is in a new file";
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
    // escaped twice. Such a file is not read, and kept aside as it is; the defaults hold.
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
    // Each case's file is kept aside under a name of its own: never over the one an earlier case left.
    const char* const asideNames[] = { "Kelvo.settings.unreadable", "Kelvo.settings.unreadable-2", "Kelvo.settings.unreadable-3" };
    juce::StringArray storedTexts;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        ASSERT_LT (c.text.getNumBytesAsUTF8(), (size_t) XmlLimits::maxTextBytes);
        ASSERT_TRUE (standalone.replaceWithText (c.text));
        const auto stored = standalone.loadFileAsString();
        storedTexts.add (stored);
        const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
        EXPECT_TRUE (own->getAllProperties().size() == 0) << "not read";
        own->setValue ("shouldMuteInput", true);
        EXPECT_TRUE (own->saveIfNeeded()) << "the change is saved in a new file";
        EXPECT_EQ (storedValue (standalone, "shouldMuteInput"), "1");
        EXPECT_TRUE (standalone.getSiblingFile (asideNames[i]).loadFileAsString() == stored) << "kept aside as it was";
    }
    for (size_t i = 0; i + 1 < std::size (cases); ++i)
        EXPECT_TRUE (standalone.getSiblingFile (asideNames[i]).loadFileAsString() == storedTexts[(int) i]) << "an earlier one kept";

    // The product's own settings through the one settings object.
    ASSERT_TRUE (product.replaceWithText (cases[0].text));
    EXPECT_TRUE (readMtsFollowSetting()) << "not read: the default";
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (product.getSiblingFile ("Kelvo.settings.unreadable").loadFileAsString() == storedTexts[0]);
    EXPECT_EQ (storedValue (product, SettingsKeys::cpuEcoMode), "1");
}

TEST (Settings, SettingsFilesWithTooManyNamesOrAttributesReadAsDefaultsAndAreKeptAside)
{
    // The product's settings file at every start (through the one settings object) and the standalone's own: a file
    // beyond the limits is not read, and kept aside as it is. In the standalone's audio set-up, stored as escaped XML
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
        const auto aside = standalone.getSiblingFile ("Kelvo.settings.unreadable");
        aside.deleteFile();
        const auto own = openCheckedPropertiesFile (standalone, standaloneOptions);
        EXPECT_EQ (own->getBoolValue ("mtsFollow", true), ! c.read);
        EXPECT_FALSE (own->containsKey ("audioSetup") || own->containsKey ("a"));
        own->setValue ("shouldMuteInput", true);
        EXPECT_TRUE (own->saveIfNeeded());
        EXPECT_EQ (aside.existsAsFile(), ! c.read);
        if (! c.read)
        {
            EXPECT_TRUE (aside.loadFileAsString() == stored) << "kept aside as it was";
        }
    }

    ASSERT_TRUE (product.replaceWithText (cases[0].text));
    const auto stored = product.loadFileAsString();
    EXPECT_TRUE (readMtsFollowSetting()) << "not read: the default";
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (product.getSiblingFile ("Kelvo.settings.unreadable").loadFileAsString() == stored);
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
    // saveIfNeeded says it is not saved, the log says where it could not go, and keepsChanges says that changes
    // are not kept (the settings panel says so, with why) until a write succeeds.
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
    struct Case { const char* what; std::function<bool()> block; std::function<bool()> unblock; juce::String why; };
    const Case cases[] = {
        { "a file where the folder goes", [&] { return folder.deleteRecursively() && folder.getParentDirectory().createDirectory() && folder.replaceWithText ("x"); }, [&] { return folder.deleteFile(); },
          "a file is in the place of its folder" },
        { "a folder where the file goes", [&] { return location.getChildFile ("keep").create().wasOk(); },
          [&] { return location.deleteRecursively(); }, "" }, // no settings file: said without a write problem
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
        EXPECT_FALSE (getSettingsFile()->keepsChanges());
        EXPECT_EQ (getSettingsFile()->getWriteProblem(), c.why);

        ASSERT_TRUE (c.unblock());
        writeSetting (SettingsKeys::mtsFollow, false);
        EXPECT_TRUE (getSettingsFile()->saveIfNeeded()) << "the next write that succeeds";
        EXPECT_TRUE (getSettingsFile()->keepsChanges());
        EXPECT_EQ (getSettingsFile()->getWriteProblem(), "");
        EXPECT_TRUE (juce::PropertiesFile (location, makeSettingsOptions()).getBoolValue (SettingsKeys::cpuEcoMode, false));
        ASSERT_TRUE (folder.deleteRecursively());
    }
}

//==============================================================================
// Settings that are kept: a file that cannot be read is kept aside, leftovers are only ever ours, several processes
// share the file, and values holding a document are kept as JUCE's writer writes them.

namespace
{
    /** A settings document as JUCE writes one, holding the given VALUE lines. */
    juce::String propertiesText (const juce::String& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
    }

    /** Bytes no reader takes for a settings file: a seeded run of every byte value, NULs among them. */
    juce::MemoryBlock randomBytes (int count)
    {
        juce::Random random (67);
        juce::MemoryBlock bytes ((size_t) count);
        for (int i = 0; i < count; ++i)
            static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) random.nextInt (256);
        return bytes;
    }

    /** Waits until the condition holds, at most timeoutMs of wall-clock time; whether it came to hold. */
    bool waitUntil (const std::function<bool()>& condition, juce::uint32 timeoutMs)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() - start > timeoutMs)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }
}

TEST (Settings, AFileThatCannotBeReadIsKeptAsideAndTheNextChangeMakesANewOne)
{
    // Random bytes in the settings file once left it as it was and kept nothing the player chose: the intro at
    // every start, a located library forgotten. Now such a file is kept beside it under a name of its own (never
    // over an earlier one), and the first change makes a new file. A link to such a file is what is kept aside:
    // the file it leads to is never moved, changed or cleaned beside. Text that merely stops early is no such file.
    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    const auto notes = testHome().getChildFile ("notes");
    const auto todo = notes.getChildFile ("todo.txt");
    const auto usersOwn = notes.getChildFile ("todo_temp2024.txt"); // named like a leftover of a write to todo.txt
    const auto garbage = randomBytes (512);

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::String keptAs;   // empty: nothing kept aside
    };
    const Case cases[] = {
        { "random bytes, beside one kept aside earlier",
          [&] {
              ASSERT_TRUE (location.replaceWithData (garbage.getData(), garbage.getSize()));
              ASSERT_TRUE (location.getSiblingFile ("Kelvo.settings.unreadable").replaceWithText ("kept earlier"));
          },
          "Kelvo.settings.unreadable-2" },
        { "a link to a file of random bytes",
          [&] {
              ASSERT_TRUE (notes.createDirectory());
              ASSERT_TRUE (todo.replaceWithData (garbage.getData(), garbage.getSize()));
              ASSERT_TRUE (usersOwn.replaceWithText ("the user's") && kelvo::test::setFileTimesFromNow (usersOwn, -120));
              ASSERT_EQ (::symlink (todo.getFullPathName().toRawUTF8(), location.getFullPathName().toRawUTF8()), 0);
          },
          "Kelvo.settings.unreadable" },
        { "text that stops early",
          [&] { ASSERT_TRUE (location.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"mtsFollow\" val")); },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        ASSERT_TRUE (folder.deleteRecursively() && notes.deleteRecursively() && folder.createDirectory());
        c.arrange();
        if (::testing::Test::HasFatalFailure())
            return;

        EXPECT_TRUE (readMtsFollowSetting()) << "read as empty: the default";
        writeSetting (SettingsKeys::cpuEcoMode, true);
        EXPECT_TRUE (getSettingsFile()->saveIfNeeded());
        EXPECT_TRUE (isRegularFile (location) && ! location.isSymbolicLink()) << "a new settings file";
        EXPECT_EQ (storedValue (location, SettingsKeys::cpuEcoMode), "1");

        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.unreadable*", juce::File::findFiles))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        const auto kept = folder.getChildFile (c.keptAs);
        if (c.keptAs.isEmpty())
        {
            EXPECT_TRUE (names.isEmpty()) << names.joinIntoString (", ");
        }
        else if (kept.isSymbolicLink())
        {
            EXPECT_EQ (kept.getLinkedTarget(), todo) << "the link is kept aside, still leading to its file";
            juce::MemoryBlock left;
            EXPECT_TRUE (todo.loadFileAsData (left) && left == garbage) << "the file it leads to is left as it was";
            EXPECT_TRUE (usersOwn.existsAsFile()) << "nothing is cleaned beside it";
            EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        }
        else
        {
            juce::MemoryBlock left;
            EXPECT_TRUE (kept.loadFileAsData (left) && left == garbage) << c.keptAs << " holds the file as it was";
            EXPECT_EQ (folder.getChildFile ("Kelvo.settings.unreadable").loadFileAsString(), "kept earlier");
        }
    }
}

TEST (Settings, LeftoversAreOnlyFilesOfOurNameAndBesideALinkedFileOnlyWhenItIsOurs)
{
    // The leftover removal took names of any case (the folder search ignores it) without comparing the prefix, and
    // cleaned beside whatever file a link led to: a user's "todo_temp2024.txt" went with a link to "todo.txt".
    const auto product = getSettingsFileLocation();
    const auto folder = product.getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (product.replaceWithText (propertiesText ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n")));
    const auto aged = [] (const juce::File& file)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithText ("someone's")
            && kelvo::test::setFileTimesFromNow (file, -120);
    };

    struct Leftover { juce::File file; bool removed; };
    std::vector<Leftover> files;
    for (const auto* name : { "kelvo_temp1a2b.settings", "KELVO_TEMPab.SETTINGS", "Kelvo_temp1a2b.Settings", "Kelvo_TEMP1a2b.settings" })
        files.push_back ({ folder.getChildFile (name), false });
    files.push_back ({ folder.getChildFile ("Kelvo_temp1a2b.settings"), true }); // ours

    // Links to files that are no settings file (refused, or another document) and to one that is.
    const auto home = testHome();
    struct Linked { const char* link; const char* target; juce::String text; const char* leftover; bool removed; };
    const Linked links[] = {
        { "refused.settings", "notes/todo.txt", "buy milk\n", "notes/todo_temp2024.txt", false },
        { "other.settings", "lists/todo.txt", "<todo><item/></todo>\n", "lists/todo_temp2024.txt", false },
        { "ours.settings", "dotfiles/mine.settings", propertiesText ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n"),
          "dotfiles/mine_temp1a2b.settings", true },
    };
    for (const auto& l : links)
    {
        const auto target = home.getChildFile (l.target);
        ASSERT_TRUE (target.getParentDirectory().createDirectory() && target.replaceWithText (l.text));
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), home.getChildFile (l.link).getFullPathName().toRawUTF8()), 0);
        files.push_back ({ home.getChildFile (l.leftover), l.removed });
    }
    for (const auto& f : files)
        ASSERT_TRUE (aged (f.file)) << f.file.getFullPathName();

    EXPECT_FALSE (readMtsFollowSetting()) << "the product's settings, read at its start";
    for (const auto& l : links)
        openCheckedPropertiesFile (home.getChildFile (l.link), makeSettingsOptions());

    for (const auto& f : files)
        EXPECT_EQ (! f.file.existsAsFile(), f.removed) << f.file.getFullPathName();
}

TEST (Settings, TwoProcessesKeepEachOthersChangesAndReadThem)
{
    // Each instance kept its own copy and wrote all of it at every change: eco mode set in one was dropped by the
    // next change of the other (two hosts, or the standalone beside the plug-in), and neither saw the other's. Here
    // this process and a second one take turns on the one settings file, each with the file opened at its start:
    // this one sets "cpuEcoMode", the other "micLoadMode"; each reads the other's, and both stay in the file. Then
    // both write at once, as fast as they can: the last value of each is in the file.
    const auto turns = testHome().getChildFile ("turns");
    ASSERT_TRUE (turns.createDirectory());
    constexpr int rounds = 4;
    constexpr int burstWrites = 300;
    constexpr juce::uint32 turnWaitMs = 60000;

    EXPECT_FALSE (readCpuEcoModeSetting()) << "this process opens the settings first";
    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { KELVO_SETTINGS_PEER_PATH, turns.getFullPathName(), juce::String (rounds), juce::String (burstWrites) },
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    ASSERT_TRUE (waitUntil ([&] { return turns.getChildFile ("ready").existsAsFile(); }, turnWaitMs));

    const auto onDisk = [] { return juce::PropertiesFile (getSettingsFileLocation(), makeSettingsOptions()); };
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE (round);
        const bool eco = round % 2 == 1;
        writeSetting (SettingsKeys::cpuEcoMode, eco);
        ASSERT_TRUE (waitUntil ([] { return getSettingsFile()->saveIfNeeded(); }, turnWaitMs)) << "this one's change is saved";
        ASSERT_TRUE (turns.getChildFile ("go-" + juce::String (round)).create().wasOk());
        const auto done = turns.getChildFile ("done-" + juce::String (round));
        ASSERT_TRUE (waitUntil ([&] { return done.existsAsFile(); }, turnWaitMs)) << peer.readAllProcessOutput();

        EXPECT_EQ (done.loadFileAsString(), eco ? "eco on" : "eco off") << "the other process reads this one's change";
        EXPECT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0), round) << "this one reads the other's";
        EXPECT_TRUE (readCpuEcoModeSetting() == eco);
        const auto file = onDisk();
        EXPECT_EQ (file.getBoolValue (SettingsKeys::cpuEcoMode, ! eco), eco) << "this one's change survives the other's";
        EXPECT_EQ (file.getIntValue (SettingsKeys::micLoadMode, 0), round);
    }

    ASSERT_TRUE (turns.getChildFile ("burst").create().wasOk());
    for (int n = 1; n <= burstWrites; ++n)
        writeSetting ("burstOfThisProcess", n);
    ASSERT_TRUE (waitUntil ([] { return getSettingsFile()->saveIfNeeded(); }, turnWaitMs)) << "this one's burst is saved";
    ASSERT_TRUE (waitUntil ([&] { return turns.getChildFile ("burst-done").existsAsFile(); }, turnWaitMs));
    EXPECT_TRUE (peer.waitForProcessToFinish (30000));
    EXPECT_EQ (peer.getExitCode(), 0u) << peer.readAllProcessOutput();

    const auto file = onDisk();
    EXPECT_EQ (file.getIntValue ("burstOfThisProcess", 0), burstWrites) << "this one's last write";
    EXPECT_EQ (file.getValue (SettingsKeys::libraryPath), "/peer/" + juce::String (burstWrites)) << "the other's last write";
    EXPECT_EQ (file.getIntValue (SettingsKeys::micLoadMode, 0), rounds);
    EXPECT_EQ (getSettingsFile()->getValue (SettingsKeys::libraryPath), "/peer/" + juce::String (burstWrites));
}

TEST (Settings, ValuesHoldingADocumentAreKeptAsJucesWriterWritesThem)
{
    // JUCE's own reader parses such values again (the standalone's audio set-up through getXmlValue), and it reads
    // some text differently from the checked reader: what it is given is what JUCE's writer made of the tree the
    // checked reader built. Values read at the start and values another process wrote later are kept alike.
    struct Case { const char* what; juce::String inFile; std::optional<juce::String> kept; };
    const Case cases[] = {
        { "an audio set-up written by hand",
          "&lt;DEVICESETUP deviceType='ALSA'   audioOutputDeviceName=&quot;hw:0&quot;&gt;&lt;!-- set up --&gt;&lt;x a=&quot;1&quot;/&gt;&lt;/DEVICESETUP&gt;",
          juce::String ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\"><x a=\"1\"/></DEVICESETUP>") },
        { "spaces before the document", "  &lt;a  b='2'/&gt;", juce::String ("<a b=\"2\"/>") },
        { "a document that stops early", "&lt;DEVICESETUP deviceType=&quot;ALSA&quot;", std::nullopt },
        { "a path", "/home/pianist/Kelvo Samples", juce::String ("/home/pianist/Kelvo Samples") },
    };
    const auto location = getSettingsFileLocation();
    ASSERT_TRUE (location.getParentDirectory().createDirectory());
    const auto textWith = [] (const juce::String& value)
    {
        return propertiesText ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n  <VALUE name=\"audioSetup\" val=\"" + value + "\"/>\n");
    };

    for (const bool later : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (later ? ", written by another process later" : ", read at the start"));
            closeSettingsFileForTests();
            if (later)
            {
                ASSERT_TRUE (location.replaceWithText (propertiesText ({})));
                EXPECT_TRUE (readMtsFollowSetting()) << "opened before the other process writes";
            }
            // A new file in place, as another process's write leaves it.
            const auto part = location.getSiblingFile ("part");
            ASSERT_TRUE (part.replaceWithText (textWith (c.inFile)) && part.moveFileTo (location));

            auto* settings = getSettingsFile();
            EXPECT_FALSE (readMtsFollowSetting()) << "the file is read";
            EXPECT_EQ (settings->containsKey ("audioSetup"), c.kept.has_value());
            if (c.kept)
            {
                EXPECT_EQ (settings->getValue ("audioSetup"), *c.kept);
            }
        }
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

//==============================================================================
// The lock between processes: a change never waits for it on the thread that makes it and is never written without
// it; what cannot be written at once is written as soon as the lock is free. Every process here changes keys of its
// own ("<name>-1" = 1 ...), so that each key on disk tells which change reached the file.

namespace
{
    /** The hidden file beside a settings file that every process of ours locks while it writes that file. */
    juce::File lockFileOf (const juce::File& location)
    {
        return location.getSiblingFile ("." + location.getFileName() + ".lock");
    }

    /** The lock taken as another process takes it (a descriptor of its own), held until released. */
    class LockHeldElsewhere
    {
    public:
        explicit LockHeldElsewhere (const juce::File& lockFile)
            : descriptor (::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)),
              held (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
        }

        ~LockHeldElsewhere() { release(); }

        void release()
        {
            if (descriptor >= 0)
                ::close (descriptor);
            descriptor = -1;
        }

        bool isHeld() const noexcept { return held; }

    private:
        int descriptor;
        bool held;
    };

    /** Lines written to JUCE's log while it lives. */
    struct LogLines final : juce::Logger
    {
        LogLines() { juce::Logger::setCurrentLogger (this); }
        ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { const juce::ScopedLock lock (guard); lines.add (message); }
        int countContaining (const juce::String& text)
        {
            const juce::ScopedLock lock (guard);
            int count = 0;
            for (const auto& line : lines)
                count += line.contains (text) ? 1 : 0;
            return count;
        }
        juce::String all() { const juce::ScopedLock lock (guard); return lines.joinIntoString ("\n"); }
        juce::CriticalSection guard;
        juce::StringArray lines;
    };

    /** Other processes, each writing keys of its own through kelvo_settings_peer's "own" mode. */
    struct OwnKeyPeers
    {
        OwnKeyPeers (const juce::File& turnFolder, const juce::StringArray& peerNames, int changesEach)
            : turns (turnFolder), names (peerNames)
        {
            for (const auto& name : names)
            {
                processes.push_back (std::make_unique<juce::ChildProcess>());
                started = processes.back()->start (juce::StringArray { KELVO_SETTINGS_PEER_PATH, "own", turns.getFullPathName(),
                                                                       name, juce::String (changesEach) },
                                                   juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
                          && started;
            }
        }

        ~OwnKeyPeers()
        {
            for (auto& p : processes)
                if (p->isRunning())
                    p->kill();
        }

        bool allHave (const juce::String& prefix, juce::uint32 timeoutMs) const
        {
            return waitUntil ([&]
            {
                for (const auto& name : names)
                    if (! turns.getChildFile (prefix + name).existsAsFile())
                        return false;
                return true;
            }, timeoutMs);
        }

        /** Waits for every peer to end; what each said, by name (its log and, on a failure, its exit code). */
        std::map<juce::String, juce::String> finish (juce::uint32 timeoutMs)
        {
            std::map<juce::String, juce::String> said;
            for (size_t i = 0; i < processes.size(); ++i)
            {
                auto& p = *processes[i];
                const bool ended = p.waitForProcessToFinish ((int) timeoutMs);
                auto output = p.readAllProcessOutput();
                if (! ended || p.getExitCode() != 0)
                    output << "\n(exit code " << (int) p.getExitCode() << (ended ? ")" : ", still running)");
                said[names[(int) i]] = output;
            }
            return said;
        }

        juce::File turns;
        juce::StringArray names;
        std::vector<std::unique_ptr<juce::ChildProcess>> processes;
        bool started = true;
    };

    /** The keys "<name>-<n>" (n = 1 .. count) of the named writers that the settings file at location does not hold
        with the value n. */
    juce::StringArray missingOwnKeys (const juce::File& location, const juce::StringArray& names, int count)
    {
        std::map<juce::String, juce::String> stored;
        if (const auto document = parseCheckedXmlFile (location))
            for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
                stored[value->getStringAttribute ("name")] = value->getStringAttribute ("val");

        juce::StringArray missing;
        for (const auto& name : names)
            for (int n = 1; n <= count; ++n)
            {
                const auto key = name + "-" + juce::String (n);
                if (stored[key] != juce::String (n))
                    missing.add (key);
            }
        return missing;
    }

    /** The writes and waits of these tests allow this much on a busy machine: every process writes in milliseconds. */
    constexpr juce::uint32 processWaitMs = 120000;

    /** A change made while another process holds the lock returns within this: it only tries the lock (a few system
        calls, and a thread started to look again), where waiting for it took 2 s. Unloaded it takes a millisecond or
        two; the rest is room for a thread sanitizer's build sharing two cores with five other tests, where a turn on
        a core can take a few hundred milliseconds. */
    constexpr double changeReturnsMs = 1000.0;
}

TEST (Settings, ChangesMadeWhileAnotherProcessHoldsTheLockStayInMemoryAndAreWrittenOnceItIsFree)
{
    // A change waited for the lock up to 2 s on the thread that made it (the message thread: a click in the
    // settings panel froze the editor), holding the settings' own lock meanwhile, and then wrote without it: what
    // other processes wrote in between was lost for good, and the change said "saved". Here another process holds
    // the lock while this one and a second one change keys of their own: every change returns while it is held,
    // says it is not saved yet and writes nothing, and each returns within changeReturnsMs (put the 2 s wait back
    // and every change takes 2 s); once it is let go every key is in the file.
    const auto location = getSettingsFileLocation();
    const auto turns = testHome().getChildFile ("turns");
    ASSERT_TRUE (turns.createDirectory() && location.getParentDirectory().createDirectory());
    constexpr int changes = 5;

    EXPECT_TRUE (readMtsFollowSetting()) << "this process opens the settings first";
    OwnKeyPeers peer (turns, { "other" }, changes);
    ASSERT_TRUE (peer.started);
    ASSERT_TRUE (peer.allHave ("ready-", processWaitMs));
    {
        LockHeldElsewhere lock (lockFileOf (location));
        ASSERT_TRUE (lock.isHeld());
        ASSERT_TRUE (turns.getChildFile ("go").create().wasOk());

        for (int n = 1; n <= changes; ++n)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            writeSetting ("this-" + juce::String (n), n);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, changeReturnsMs) << "the change waited for the lock";
            EXPECT_FALSE (getSettingsFile()->saveIfNeeded()) << "not saved while the lock is held";
            EXPECT_FALSE (location.exists()) << "written without the lock";
        }
        EXPECT_EQ (getSettingsFile()->getIntValue ("this-3"), 3) << "the change lives in memory meanwhile";

        ASSERT_TRUE (peer.allHave ("changed-", processWaitMs));
        EXPECT_EQ (turns.getChildFile ("changed-other").loadFileAsString(), "returned 5 saved 0")
            << "the other process's changes return while the lock is held, not saved";
        EXPECT_LT (turns.getChildFile ("slowest-other").loadFileAsString().getDoubleValue(), changeReturnsMs)
            << "the other process's changes waited for the lock";
        EXPECT_FALSE (location.exists()) << "the other process wrote without the lock";

        // Said before the lock goes: a change that returns without seeing this returned while it was held.
        ASSERT_TRUE (turns.getChildFile ("released").create().wasOk());
    }

    EXPECT_TRUE (waitUntil ([] { return getSettingsFile()->saveIfNeeded(); }, processWaitMs)) << "written once the lock is free";
    const auto said = peer.finish (processWaitMs);
    EXPECT_TRUE (turns.getChildFile ("done-other").existsAsFile()) << said.at ("other");
    EXPECT_EQ (missingOwnKeys (location, { "this", "other" }, changes).joinIntoString (", "), "");
}

TEST (Settings, ALockPathThatCannotBeOpenedStillKeepsEveryProcessesChangesAndIsSaidOnce)
{
    // A folder or a symbolic link where the lock file goes was skipped without a word, and four processes writing
    // without the lock lost most of each other's changes. The lock is then taken on the settings folder itself, by
    // every process alike; each says once what is in the way, and the lock path is left as it is.
    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    const auto lockFile = lockFileOf (location);
    const auto elsewhere = testHome().getChildFile ("elsewhere.lock");
    constexpr int changes = 25;
    const juce::StringArray peerNames { "first", "second", "third" };

    struct Case { const char* what; std::function<bool()> arrange; std::function<bool()> leftAsItWas; };
    const Case cases[] = {
        { "a folder", [&] { return lockFile.createDirectory(); }, [&] { return lockFile.isDirectory(); } },
        { "a link to a file",
          [&] { return elsewhere.replaceWithText ("") && ::symlink (elsewhere.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()) == 0; },
          [&] { return lockFile.isSymbolicLink() && lockFile.getLinkedTarget() == elsewhere && elsewhere.getSize() == 0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        const auto turns = testHome().getChildFile ("turns");
        ASSERT_TRUE (folder.deleteRecursively() && turns.deleteRecursively() && elsewhere.deleteRecursively());
        ASSERT_TRUE (folder.createDirectory() && turns.createDirectory() && c.arrange());

        LogLines log;
        EXPECT_TRUE (readMtsFollowSetting());
        OwnKeyPeers peers (turns, peerNames, changes);
        ASSERT_TRUE (peers.started);
        ASSERT_TRUE (peers.allHave ("ready-", processWaitMs));
        ASSERT_TRUE (turns.getChildFile ("released").create().wasOk() && turns.getChildFile ("go").create().wasOk());
        for (int n = 1; n <= changes; ++n)
            writeSetting ("this-" + juce::String (n), n);

        EXPECT_TRUE (waitUntil ([] { return getSettingsFile()->saveIfNeeded(); }, processWaitMs));
        const auto said = peers.finish (processWaitMs);
        auto all = peerNames;
        all.add ("this");
        EXPECT_EQ (missingOwnKeys (location, all, changes).joinIntoString (", "), "");

        const auto told = lockFile.getFullPathName() + " cannot be opened";
        EXPECT_EQ (log.countContaining (told), 1) << log.all();
        for (const auto& [name, output] : said)
        {
            EXPECT_TRUE (turns.getChildFile ("done-" + name).existsAsFile()) << name << ": " << output;
            int count = 0;
            for (const auto& line : juce::StringArray::fromLines (output))
                count += line.contains (told) ? 1 : 0;
            EXPECT_EQ (count, 1) << name << " says it once: " << output;
        }
        EXPECT_TRUE (c.leftAsItWas());
    }
}

TEST (Settings, EightProcessesChangingKeysOfTheirOwnLoseNone)
{
    // Eight processes writing at once once lost a fifth of their changes (each write that waited longer than it was
    // allowed went ahead without the lock). Every change of every process is in the file at the end.
    const auto location = getSettingsFileLocation();
    const auto turns = testHome().getChildFile ("turns");
    ASSERT_TRUE (turns.createDirectory() && location.getParentDirectory().createDirectory());
    constexpr int changes = 100;
    juce::StringArray names;
    for (int p = 1; p <= 8; ++p)
        names.add ("p" + juce::String (p));

    OwnKeyPeers peers (turns, names, changes);
    ASSERT_TRUE (peers.started);
    ASSERT_TRUE (peers.allHave ("ready-", processWaitMs));
    ASSERT_TRUE (turns.getChildFile ("released").create().wasOk() && turns.getChildFile ("go").create().wasOk());
    const auto said = peers.finish (processWaitMs);
    for (const auto& [name, output] : said)
        EXPECT_TRUE (turns.getChildFile ("done-" + name).existsAsFile()) << name << ": " << output;
    EXPECT_EQ (missingOwnKeys (location, names, changes).joinIntoString (", "), "");
}

TEST (Settings, AChangeThatAnotherWriterDroppedIsWrittenAgainUntilItIsSeenOnDisk)
{
    // A writer that does not merge (an earlier version of Kelvo writing without the lock, or any program writing the
    // whole file from what it read before) dropped this process's change; the next look at the file took the loss
    // for a removal, and the change was gone from memory as well. A change of this process is written again until
    // a reading of the file shows it; once it has been seen, a later change of it by another writer stands.
    const auto location = getSettingsFileLocation();
    ASSERT_TRUE (location.getParentDirectory().createDirectory());
    const auto onDisk = [&location] { return juce::PropertiesFile (location, makeSettingsOptions()); };

    juce::PropertiesFile stale (location, makeSettingsOptions()); // read before this process's change
    writeSetting (SettingsKeys::cpuEcoMode, true);
    ASSERT_TRUE (getSettingsFile()->saveIfNeeded());
    stale.setValue (SettingsKeys::micLoadMode, 2);                 // written whole, without "cpuEcoMode"
    ASSERT_FALSE (onDisk().containsKey (SettingsKeys::cpuEcoMode));

    EXPECT_TRUE (readCpuEcoModeSetting()) << "the dropped change stays in memory";
    EXPECT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0), 2) << "the other writer's change is taken";
    EXPECT_TRUE (waitUntil ([&] { return onDisk().getBoolValue (SettingsKeys::cpuEcoMode, false); }, processWaitMs))
        << "written again";
    EXPECT_EQ (onDisk().getIntValue (SettingsKeys::micLoadMode, 0), 2);

    // Seen on disk by the next reading; then another writer turns it off, and that stands.
    writeSetting (SettingsKeys::mtsFollow, false);
    ASSERT_TRUE (getSettingsFile()->saveIfNeeded());
    {
        auto other = onDisk();
        other.setValue (SettingsKeys::cpuEcoMode, false);
    }
    EXPECT_FALSE (readCpuEcoModeSetting());
    writeSetting (SettingsKeys::introShown, true);
    ASSERT_TRUE (getSettingsFile()->saveIfNeeded());
    EXPECT_FALSE (onDisk().getBoolValue (SettingsKeys::cpuEcoMode, true));
    EXPECT_FALSE (onDisk().getBoolValue (SettingsKeys::mtsFollow, true));
}

TEST (Settings, AValueThatWouldBeWrittenBeyondTheReadingLimitsIsDroppedAndTheFileReadsBack)
{
    // Text inside a value's element is read within the limits, but JUCE's writer spells every character beyond ASCII
    // and every quote as a reference, and a value that is then too long for the checked reader is kept as escaped
    // text: the first change wrote such a 2 MB file back as 10.5 MB, said "saved", and the next start kept the
    // whole file aside with every setting in it. A value whose written form would not read back is dropped when
    // the file is read (and said so); the rest of the file and every change are written and read back.
    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    struct Case { const char* what; juce::String character; int count; };
    const Case cases[] = {
        { "1,048,540 e acute", juce::String::fromUTF8 ("\xc3\xa9"), 1048540 },
        { "1 MiB of quotes", "\"", 1024 * 1024 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
        ASSERT_TRUE (location.replaceWithText (settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n  <VALUE name=\"notes\"><t>"
                                                                 + juce::String::repeatedString (c.character, c.count)
                                                                 + "</t></VALUE>\n")));
        ASSERT_LT (location.getSize(), (juce::int64) XmlLimits::maxTextBytes);

        LogLines log;
        EXPECT_FALSE (readMtsFollowSetting()) << "the file is read";
        EXPECT_FALSE (getSettingsFile()->containsKey ("notes")) << "the value that would not read back is dropped";
        EXPECT_EQ (log.countContaining ("\"notes\""), 1) << log.all();

        writeSetting (SettingsKeys::cpuEcoMode, true);
        EXPECT_TRUE (getSettingsFile()->saveIfNeeded());
        EXPECT_LE (location.getSize(), (juce::int64) XmlLimits::maxTextBytes);

        closeSettingsFileForTests(); // the next start
        EXPECT_TRUE (readCpuEcoModeSetting()) << "the change is there";
        EXPECT_FALSE (readMtsFollowSetting()) << "and what the file held";
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.unreadable*"), 0) << "nothing kept aside";
    }
}

TEST (Settings, AChangeThatWouldBeWrittenBeyondTheReadingLimitsIsNotWrittenAndTheFileStaysAsItWas)
{
    // A value set in the program itself (a megabyte of characters beyond ASCII, 6 MB once written as references) made
    // a file the next start kept aside whole. Such a write is refused and said; the file stays as it was and reads
    // back, the value lives on in memory, and the next change once it is gone is written.
    const auto location = getSettingsFileLocation();
    writeSetting (SettingsKeys::mtsFollow, false);
    ASSERT_TRUE (getSettingsFile()->saveIfNeeded());
    const auto before = location.loadFileAsString();

    LogLines log;
    const auto large = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 1048540);
    writeSetting ("notes", large);
    EXPECT_FALSE (getSettingsFile()->saveIfNeeded());
    EXPECT_EQ (log.countContaining ("beyond the limits"), 1) << log.all();
    EXPECT_TRUE (location.loadFileAsString() == before) << "the file is kept as it was";
    EXPECT_TRUE (getSettingsFile()->getValue ("notes") == large) << "the value lives on in memory";

    getSettingsFile()->removeValue ("notes");
    writeSetting (SettingsKeys::cpuEcoMode, true);
    EXPECT_TRUE (getSettingsFile()->saveIfNeeded());
    closeSettingsFileForTests(); // the next start
    EXPECT_TRUE (readCpuEcoModeSetting());
    EXPECT_FALSE (readMtsFollowSetting());
    EXPECT_EQ (location.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.unreadable*"), 0);
}

TEST (Settings, ValuesThatFitAloneButNotTogetherAreDroppedLargestFirstSoThatTheNextChangeIsKept)
{
    // Two values that each read back once written but not together (two documents of 360,000 "é", 2.16 MB each as
    // JUCE's writer spells them), or a file at the element cap (4,095 keys): every later change was refused, kept
    // until the process ended and lost, and the panel said nothing. Values are dropped when the file is read, the
    // largest first and each logged, until the whole file reads back with room for Kelvo's own keys; the change
    // is then written, and the next process reads it and writes its own.
    const auto location = getSettingsFileLocation();
    const auto folder = location.getParentDirectory();
    const auto accents = [] (const char* name) {
        return "  <VALUE name=\"" + juce::String (name) + "\"><t>"
             + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 360000) + "</t></VALUE>\n";
    };
    // 4,095 keys: seven of them longer than the rest, of lengths that leave no tie among them.
    juce::String atTheCap;
    for (int n = 1; n <= XmlLimits::maxElements - 1; ++n)
        atTheCap << "  <VALUE name=\"k" << n << "\" val=\"" << (n <= 7 ? juce::String::repeatedString ("x", 100 - n) : "1") << "\"/>\n";

    struct Case
    {
        const char* what;
        juce::String values;
        juce::StringArray dropped, kept;
    };
    const Case cases[] = {
        { "two documents of 360,000 e acute", accents ("a") + accents ("bb"), { "bb" }, { "a" } },
        { "4,095 keys", atTheCap, { "k1", "k2", "k3", "k4", "k5" }, { "k6", "k7", "k8", "k4095" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        closeSettingsFileForTests();
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
        ASSERT_TRUE (location.replaceWithText (settingsDocument (c.values)));
        ASSERT_TRUE (parseCheckedXmlFile (location) != nullptr) << "the file reads";

        LogLines log;
        writeSetting (SettingsKeys::cpuEcoMode, true);
        ASSERT_TRUE (getSettingsFile()->saveIfNeeded()) << "the change is written\n" << log.all();
        EXPECT_TRUE (getSettingsFile()->keepsChanges());
        for (const auto& key : c.dropped)
            EXPECT_EQ (log.countContaining ("\"" + key + "\""), 1) << key << " dropped and told\n" << log.all();
        EXPECT_EQ (log.countContaining ("is dropped"), c.dropped.size()) << log.all();

        // The next process reads the change, and its own is written too.
        const auto turns = testHome().getChildFile ("turns");
        ASSERT_TRUE (turns.deleteRecursively() && turns.createDirectory());
        juce::ChildProcess peer;
        ASSERT_TRUE (peer.start (juce::StringArray { KELVO_SETTINGS_PEER_PATH, turns.getFullPathName(), "1" }));
        ASSERT_TRUE (waitUntil ([&] { return turns.getChildFile ("ready").existsAsFile(); }, processWaitMs));
        ASSERT_TRUE (turns.getChildFile ("go-1").create().wasOk());
        EXPECT_TRUE (waitUntil ([&] { return turns.getChildFile ("done-1").existsAsFile(); }, processWaitMs))
            << peer.readAllProcessOutput();
        EXPECT_EQ (turns.getChildFile ("done-1").loadFileAsString(), "eco on");
        EXPECT_TRUE (peer.waitForProcessToFinish ((int) processWaitMs) && peer.getExitCode() == 0);

        closeSettingsFileForTests(); // the next start of this one
        EXPECT_TRUE (readCpuEcoModeSetting());
        EXPECT_EQ (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode), 1) << "the other process's change";
        for (const auto& key : c.kept)
            EXPECT_TRUE (getSettingsFile()->containsKey (key)) << key << " kept";
        for (const auto& key : c.dropped)
            EXPECT_FALSE (getSettingsFile()->containsKey (key)) << key << " dropped";
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.unreadable*"), 0) << "nothing kept aside";
    }
}
