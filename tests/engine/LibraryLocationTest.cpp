#include "engine/LibraryLocation.h"
#include "processor/Settings.h"
#include "support/LibraryFixture.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
    juce::File testHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }

    /** The least a library needs: normal/close with one short sample the piano can play. */
    juce::File makeLibrary (const juce::File& folder)
    {
        EXPECT_TRUE (kelvo::test::writeSampleFile (folder.getChildFile ("normal/close/C4_v64_rr1.wav"),
                                                   kelvo::test::SampleSpec::silence (64)
                                                       .withFormat (kelvo::test::SampleSpec::Format::wav16)))
            << folder.getFullPathName();
        return folder;
    }

    /** Takes the library mark away again, leaving the (now empty) folder behind. */
    void unmakeLibrary (const juce::File& folder)
    {
        EXPECT_TRUE (folder.getChildFile ("normal").deleteRecursively()) << folder.getFullPathName();
    }

    juce::String storedLibraryPath()
    {
        return getSettingsFile()->getValue (SettingsKeys::libraryPath, {});
    }

    /** "libraryPath" as a second reader (another instance, or the other program) finds it on disk. */
    juce::String libraryPathOnDisk()
    {
        juce::PropertiesFile reread (getSettingsFileLocation(), makeSettingsOptions());
        return reread.getValue (SettingsKeys::libraryPath, {});
    }

    std::vector<juce::uint8> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const juce::uint8*> (block.getData());
        return std::vector<juce::uint8> (data, data + block.getSize());
    }

    std::vector<juce::uint8> bytesOf (const std::string& text)
    {
        return std::vector<juce::uint8> (text.begin(), text.end());
    }

    /** Every test gets its own folder tree under HOME, known folders pointed into it, and no stored library. */
    class LibraryLocation : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = testHome().getChildFile ("fixture").getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
            ASSERT_TRUE (root.createDirectory());

            bases.music      = root.getChildFile ("music");
            bases.commonData = root.getChildFile ("common");
            bases.userData   = root.getChildFile ("user");
            bases.documents  = root.getChildFile ("documents");
            bases.moduleFile = root.getChildFile ("app/bin/Kelvo.so");
            setLibrarySearchBasesForTesting (bases);

            getSettingsFile()->removeValue (SettingsKeys::libraryPath);
        }

        void TearDown() override
        {
            setLibrarySearchBasesForTesting (std::nullopt);
            getSettingsFile()->removeValue (SettingsKeys::libraryPath);
        }

        juce::File root;
        LibrarySearchBases bases;
    };
}

//==============================================================================
TEST_F (LibraryLocation, LibraryRootIsANormalFolderWithACloseFolderInside)
{
    struct Case { const char* what; std::vector<const char*> folders; std::vector<const char*> files; bool isRoot; };
    const Case cases[] = {
        { "normal/close",                  { "normal/close" },                 {},                 true  },
        { "more microphones do not hurt",  { "normal/close", "normal/room" },  {},                 true  },
        { "normal without close",          { "normal" },                       {},                 false },
        { "normal/room only",              { "normal/room" },                  {},                 false },
        { "close is a file",               { "normal" },                       { "normal/close" }, false },
        { "names are case-sensitive",      { "Normal/Close" },                 {},                 false },
        { "close beside normal",           { "normal", "close" },              {},                 false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = root.getChildFile ("case" + juce::String (index++));
        ASSERT_TRUE (folder.createDirectory());
        for (const auto* f : c.folders)
            ASSERT_TRUE (folder.getChildFile (f).createDirectory());
        for (const auto* f : c.files)
            ASSERT_TRUE (folder.getChildFile (f).replaceWithText ("x"));

        EXPECT_EQ (isLibraryRoot (folder), c.isRoot);
    }

    // The empty file means "no folder", not the file system's root.
    EXPECT_FALSE (isLibraryRoot (juce::File()));
    EXPECT_EQ (findLibraryFolderNear (juce::File()), juce::File());
}

TEST_F (LibraryLocation, FindNearClimbsEightParentsAndNoFurther)
{
    auto start = root;
    for (const auto* level : { "l9", "l8", "l7", "l6", "l5", "l4", "l3", "l2", "l1", "l0" })
        start = start.getChildFile (level);
    ASSERT_TRUE (start.createDirectory());

    for (int parents = 0; parents <= 9; ++parents)
    {
        SCOPED_TRACE ("library inside parent " + std::to_string (parents));
        auto holder = start;
        for (int i = 0; i < parents; ++i)
            holder = holder.getParentDirectory();

        const auto library = makeLibrary (holder.getChildFile ("Kelvo Samples"));
        EXPECT_EQ (findLibraryFolderNear (start), parents <= 8 ? library : juce::File());
        ASSERT_TRUE (library.deleteRecursively());
    }

    // A folder that is a library root but carries none of the names is not what this search looks for.
    makeLibrary (start);
    EXPECT_EQ (findLibraryFolderNear (start), juce::File());
}

TEST_F (LibraryLocation, FindNearTakesTheNearestFolderFirstThenTheNameOrder)
{
    struct Case { const char* what; std::vector<const char*> libraries; std::vector<const char*> plainFolders; const char* expected; };
    const Case cases[] = {
        { "full before lite",                    { "Kelvo Samples", "Kelvo Samples Lite" },                  {},                  "Kelvo Samples" },
        { "full before the name without space",  { "KelvoSamples", "Kelvo Samples" },                        {},                  "Kelvo Samples" },
        { "lite before the name without space",  { "KelvoSamples", "Kelvo Samples Lite" },                   {},                  "Kelvo Samples Lite" },
        { "a named folder that is no library",   { "KelvoSamples" },                                         { "Kelvo Samples" }, "KelvoSamples" },
        { "nearer level beats the name order",   { "here/KelvoSamples", "Kelvo Samples" },                   {},                  "here/KelvoSamples" },
        { "names are case-sensitive",            { "kelvo samples", "KELVOSAMPLES" },                        {},                  "" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto holder = root.getChildFile ("case" + juce::String (index++));
        const auto start = holder.getChildFile ("here");
        ASSERT_TRUE (start.createDirectory());
        for (const auto* name : c.libraries)
            makeLibrary (holder.getChildFile (name));
        for (const auto* name : c.plainFolders)
            ASSERT_TRUE (holder.getChildFile (name).createDirectory());

        const auto expected = juce::String (c.expected).isEmpty() ? juce::File() : holder.getChildFile (c.expected);
        EXPECT_EQ (findLibraryFolderNear (start).getFullPathName(), expected.getFullPathName());
    }
}

//==============================================================================
TEST_F (LibraryLocation, LocateSearchesSavedFolderThenKnownFoldersInOrderThenBesideTheModule)
{
    // One library in every place the search knows, so that each one is found only while all before it are gone.
    struct Place { const char* what; juce::File library; };
    const std::vector<Place> places = {
        { "saved folder",          makeLibrary (root.getChildFile ("saved/Kelvo Samples")) },
        { "music folder",          makeLibrary (bases.music.getChildFile ("Audio Music Apps/Kelvo Samples")) },
        { "common data folder",    makeLibrary (bases.commonData.getChildFile ("Sallowen/KelvoSamples")) },
        { "user data folder",      makeLibrary (bases.userData.getChildFile ("Sallowen/Kelvo Samples Lite")) },
        // A library installed as the "Sallowen" folder itself is found without any of the names.
        { "documents folder",      makeLibrary (bases.documents.getChildFile ("Sallowen")) },
        // The module's folder is app/bin; the library sits next to it, one level up.
        { "beside the module",     makeLibrary (root.getChildFile ("app/Kelvo Samples")) },
    };
    ASSERT_TRUE (bases.moduleFile.create());

    const auto saved = places.front().library.getFullPathName();
    saveLibraryPathSetting (places.front().library);

    for (const auto& place : places)
    {
        SCOPED_TRACE (place.what);
        EXPECT_EQ (locateSampleLibrary().getFullPathName(), place.library.getFullPathName());
        EXPECT_EQ (storedLibraryPath(), saved) << "a library found elsewhere took the saved folder's place";
        EXPECT_EQ (libraryPathOnDisk(), saved);
        unmakeLibrary (place.library);
    }

    // Nothing left: no library, and the saved folder stays stored (it is passed over, not removed).
    EXPECT_EQ (locateSampleLibrary(), juce::File());
    EXPECT_EQ (storedLibraryPath(), saved);
}

TEST_F (LibraryLocation, ASavedLibraryAwayAtOneStartIsTakenAgainWhenItIsBack)
{
    // A library lies in a known folder throughout; each case saves a library, takes a folder away for a start (a
    // drive not mounted, a folder renamed for a moment) and brings it back at the next.
    const auto known = makeLibrary (bases.userData.getChildFile ("Sallowen/Kelvo Samples"));

    // Before anything was saved, the library found is remembered.
    EXPECT_EQ (locateSampleLibrary(), known);
    EXPECT_EQ (storedLibraryPath(), known.getFullPathName());

    struct Case { const char* what; const char* away; const char* saved; const char* other; };
    const Case cases[] = {
        { "a drive not mounted, a library in a known folder",    "media/Ext",             "media/Ext/Kelvo Samples",        nullptr },
        { "a library renamed, the lite edition beside it",       "Libs/Kelvo Samples",    "Libs/Kelvo Samples",             "Libs/Kelvo Samples Lite" },
        { "a drive not mounted, an older library levels above",  "media/Ext",             "media/Ext/Pianos/Kelvo Samples", "Kelvo Samples" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto caseRoot = root.getChildFile ("case" + juce::String (index++));
        const auto saved = makeLibrary (caseRoot.getChildFile (c.saved));
        const auto other = c.other == nullptr ? known : makeLibrary (caseRoot.getChildFile (c.other));
        const auto away = caseRoot.getChildFile (c.away);
        const auto moved = caseRoot.getChildFile ("moved away");

        // The user chose the library.
        ASSERT_TRUE (adoptLibraryFolder (saved));

        for (int start = 0; start < 2; ++start)
        {
            SCOPED_TRACE ("start " + juce::String (start));

            // Away at this start: the other library plays, the chosen one stays remembered.
            ASSERT_TRUE (away.moveFileTo (moved));
            EXPECT_EQ (locateSampleLibrary().getFullPathName(), other.getFullPathName());
            EXPECT_EQ (storedLibraryPath(), saved.getFullPathName());
            EXPECT_EQ (libraryPathOnDisk(), saved.getFullPathName());

            // Back at the next: the chosen library again.
            ASSERT_TRUE (moved.moveFileTo (away));
            EXPECT_EQ (locateSampleLibrary().getFullPathName(), saved.getFullPathName());
            EXPECT_EQ (storedLibraryPath(), saved.getFullPathName());
        }

        // There with the library gone from it (the drive now holds something else): still passed over, not removed.
        unmakeLibrary (saved);
        EXPECT_EQ (locateSampleLibrary().getFullPathName(), other.getFullPathName());
        EXPECT_EQ (libraryPathOnDisk(), saved.getFullPathName());
    }
}

TEST_F (LibraryLocation, ASavedLibraryIsReturnedWithoutWritingTheSettingsAgain)
{
    const auto library = makeLibrary (root.getChildFile ("Libs/Kelvo Samples"));
    saveLibraryPathSetting (library);
    ASSERT_TRUE (getSettingsFileLocation().existsAsFile());
    ASSERT_TRUE (getSettingsFileLocation().deleteFile());

    EXPECT_EQ (locateSampleLibrary(), library);
    EXPECT_FALSE (getSettingsFileLocation().exists()) << "the unchanged path was written again";
}

TEST_F (LibraryLocation, ASavedFolderHoldingALibraryIsReplacedByItAndOneNearALibraryIsNot)
{
    // A saved folder that holds the library is replaced by it, as a chosen folder would be; a library found around
    // a saved folder plays, and the stored path stays as it was (that folder may hold a library again later).
    const auto library = makeLibrary (root.getChildFile ("Libs/Kelvo Samples"));

    struct Case { const char* what; juce::File saved; bool replaced; };
    const Case cases[] = {
        { "the folder holding the library",   root.getChildFile ("Libs"),                       true  },
        { "a folder inside the library",      library.getChildFile ("normal"),                  false },
        { "deep inside the library",          library.getChildFile ("normal/close"),            false },
        { "a folder that no longer exists",   library.getChildFile ("normal/close/gone/too"),   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        saveLibraryPathSetting (c.saved);

        const auto stored = c.replaced ? library : c.saved;
        EXPECT_EQ (locateSampleLibrary(), library);
        EXPECT_EQ (storedLibraryPath(), stored.getFullPathName());
        EXPECT_EQ (libraryPathOnDisk(), stored.getFullPathName());
    }
}

TEST_F (LibraryLocation, ASavedFolderWinsOverAKnownFolderEvenWhenOnlyFoundByTheWalk)
{
    const auto known = makeLibrary (bases.music.getChildFile ("Audio Music Apps/Kelvo Samples"));
    const auto saved = makeLibrary (root.getChildFile ("Libs/KelvoSamples"));
    getSettingsFile()->setValue (SettingsKeys::libraryPath, saved.getChildFile ("normal").getFullPathName());

    EXPECT_EQ (locateSampleLibrary(), saved);
    unmakeLibrary (saved);
    EXPECT_EQ (locateSampleLibrary(), known);
}

//==============================================================================
TEST_F (LibraryLocation, OnlyAFolderWithAPlayableSampleIsTakenAsTheLibrary)
{
    // Each folder goes through the one rule, as a chosen folder, as a "Kelvo Samples" inside a chosen folder, as
    // the saved library path at start (with the library in its usual folder) and as a folder to adopt.
    using kelvo::test::SampleSpec;
    const auto wav = SampleSpec::silence (64).withFormat (SampleSpec::Format::wav16);
    const auto known = makeLibrary (bases.userData.getChildFile ("Sallowen/Kelvo Samples"));

    enum class Content { nothing, emptySample, headerOnly, notAudio, cutHeader, fifo, folderNamedLikeASample,
                         otherName, sample, flacSample, emptyThenSample };
    struct Case { const char* what; Content content; bool playable; };
    const Case cases[] = {
        { "normal/close with nothing in it",        Content::nothing,                false },
        { "a 0-byte file named like a sample",      Content::emptySample,            false },
        { "a WAV header without a frame",           Content::headerOnly,             false },
        { "bytes that are no audio",                Content::notAudio,               false },
        { "a WAV header cut short",                 Content::cutHeader,              false },
        { "a FIFO named like a sample",             Content::fifo,                   false },
        { "a folder named like a sample",           Content::folderNamedLikeASample, false },
        { "a real sample under another name",       Content::otherName,              false },
        { "a real WAV sample",                      Content::sample,                 true  },
        { "a real FLAC sample",                     Content::flacSample,             true  },
        { "a 0-byte sample beside a real one",      Content::emptyThenSample,        true  },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto holder = root.getChildFile ("case" + juce::String (index++));
        const auto folder = holder.getChildFile ("Kelvo Samples");
        const auto close = folder.getChildFile ("normal/close");
        ASSERT_TRUE (close.createDirectory());
        const auto sample = close.getChildFile ("C4_v64_rr1.wav");

        switch (c.content)
        {
            case Content::nothing: break;
            case Content::emptySample: ASSERT_TRUE (sample.create()); break;
            case Content::headerOnly: ASSERT_TRUE (kelvo::test::writeSampleFile (sample, SampleSpec::silence (0).withFormat (SampleSpec::Format::wav16))); break;
            case Content::notAudio: ASSERT_TRUE (sample.replaceWithText (juce::String::repeatedString ("not audio ", 100))); break;
            case Content::cutHeader:
            {
                ASSERT_TRUE (kelvo::test::writeSampleFile (sample, wav));
                juce::MemoryBlock bytes;
                ASSERT_TRUE (sample.loadFileAsData (bytes));
                ASSERT_TRUE (sample.replaceWithData (bytes.getData(), 20));
                break;
            }
            case Content::fifo: ASSERT_TRUE (kelvo::test::makeFifo (sample)); break;
            case Content::folderNamedLikeASample: ASSERT_TRUE (sample.createDirectory()); break;
            case Content::otherName: ASSERT_TRUE (kelvo::test::writeSampleFile (close.getChildFile ("middle c.wav"), wav)); break;
            case Content::sample: ASSERT_TRUE (kelvo::test::writeSampleFile (sample, wav)); break;
            case Content::flacSample: ASSERT_TRUE (kelvo::test::writeSampleFile (close.getChildFile ("C4_v64_rr1.flac"), SampleSpec::silence (64))); break;
            case Content::emptyThenSample:
                ASSERT_TRUE (close.getChildFile ("A0_v64_rr1.flac").create());
                ASSERT_TRUE (kelvo::test::writeSampleFile (sample, wav));
                break;
        }
        ASSERT_TRUE (isLibraryRoot (folder)) << "every case has the library's shape";

        EXPECT_EQ (holdsPlayableSamples (folder), c.playable);
        const auto taken = c.playable ? folder : juce::File();
        EXPECT_EQ (resolveChosenLibraryFolder (folder).getFullPathName(), taken.getFullPathName());
        EXPECT_EQ (resolveChosenLibraryFolder (holder).getFullPathName(), taken.getFullPathName());

        // At start: a saved folder without a playable sample lets the search go on to the usual folder, and stays
        // saved; one with a playable sample is the library, and the folder that holds it is replaced by it.
        for (const auto& saved : { folder, holder })
        {
            getSettingsFile()->setValue (SettingsKeys::libraryPath, saved.getFullPathName());
            const auto expected = c.playable ? folder : known;
            EXPECT_EQ (locateSampleLibrary().getFullPathName(), expected.getFullPathName()) << saved.getFullPathName();
            EXPECT_EQ (storedLibraryPath(), (c.playable ? folder : saved).getFullPathName());
        }

        // Adopted (a chooser's or a download's folder) only when it can play; a refused folder is never saved.
        saveLibraryPathSetting (known);
        EXPECT_EQ (adoptLibraryFolder (folder), c.playable);
        EXPECT_EQ (storedLibraryPath(), (c.playable ? folder : known).getFullPathName());
        EXPECT_EQ (libraryPathOnDisk(), (c.playable ? folder : known).getFullPathName());
    }

    EXPECT_FALSE (adoptLibraryFolder (juce::File()));
    EXPECT_FALSE (adoptLibraryFolder (root.getChildFile ("nowhere")));
}

TEST_F (LibraryLocation, AFirstSampleWhoseHeaderGoesOnForTerabytesNeitherHoldsUpTheCheckNorMakesALibrary)
{
    // The check runs while the host builds the instrument. A FLAC file whose metadata ends in a huge padding block
    // stands in for a share that answers slowly: reading it to its audio took a minute for 22 GB. The check gives
    // each file its first 64 KiB; one whose header does not end within them is not playable.
    using kelvo::test::SampleSpec;
    constexpr juce::int64 terabyte = (juce::int64) 1 << 40;
    constexpr int boundMs = 20000; // the check reads a few KiB; the terabyte would take about an hour

    struct Case { const char* what; juce::int64 padding; bool playableBeside; bool playable; };
    const Case cases[] = {
        { "a little padding is read through",           4096,     false, true  },
        { "a terabyte of padding alone",                terabyte, false, false },
        { "a terabyte of padding, a playable sample next", terabyte, true,  true  },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kelvo::test::LibraryFixture fx (root.getChildFile ("padded" + juce::String (index++)).getChildFile ("Kelvo Samples"));
        const auto padded = fx.addPaddedFlac ("normal/close/A0_v64_rr1.flac", c.padding, SampleSpec::sine (27.5, 0.5f));
        if (c.playableBeside)
            fx.addSample ("normal", "close", "C4_v64_rr1.wav", SampleSpec::silence (64).withFormat (SampleSpec::Format::wav16));
        ASSERT_EQ (padded.getSize() > terabyte, c.padding == terabyte);

        // Past the bound, cutting the file short ends the read, so that a failing check fails instead of hanging.
        bool playable = false;
        const auto cutShort = [&] { ::truncate (padded.getFullPathName().toRawUTF8(), 4096); };
        EXPECT_TRUE (kelvo::test::finishesWithinReleasing ([&] { playable = holdsPlayableSamples (fx.root()); }, boundMs, cutShort))
            << "the check read on into the padding";
        EXPECT_EQ (playable, c.playable);

        getSettingsFile()->setValue (SettingsKeys::libraryPath, fx.root().getFullPathName());
        juce::File found;
        EXPECT_TRUE (kelvo::test::finishesWithinReleasing ([&] { found = locateSampleLibrary(); }, boundMs, cutShort));
        EXPECT_EQ (found.getFullPathName(), (c.playable ? fx.root() : juce::File()).getFullPathName());
    }
}

TEST_F (LibraryLocation, SamplesLongerThanTheCheckReadsMakeALibraryInEveryFormat)
{
    // The check reads a sample's first 64 KiB; the audio of a real sample goes on far beyond them. A WAV file's
    // parser steps over its audio to look for chunks after it, and a FLAC file's frames follow one another: neither
    // is a header that goes on past what the check reads.
    using Format = kelvo::test::SampleSpec::Format;
    struct Case { const char* what; Format format; };
    const Case cases[] = {
        { "16-bit WAV", Format::wav16 }, { "24-bit WAV", Format::wav24 },
        { "32-bit float WAV", Format::wavFloat32 }, { "24-bit FLAC", Format::flac24 },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kelvo::test::LibraryFixture fx (root.getChildFile ("long" + juce::String (index++)).getChildFile ("Kelvo Samples"));
        const auto spec = kelvo::test::SampleSpec::noise (0.5f, 4 * 48000).withChannels (2).withFormat (c.format);
        const auto file = fx.addSample ("normal", "close", c.format == Format::flac24 ? "C4_v64_rr1.flac" : "C4_v64_rr1.wav", spec);
        ASSERT_GT (file.getSize(), 4 * 64 * 1024) << "the sample must go on well past what the check reads";

        EXPECT_TRUE (holdsPlayableSamples (fx.root()));
        getSettingsFile()->setValue (SettingsKeys::libraryPath, fx.root().getFullPathName());
        EXPECT_EQ (locateSampleLibrary().getFullPathName(), fx.root().getFullPathName());
    }
}

TEST_F (LibraryLocation, TheNearestFolderWithAPlayableSampleWinsOverAHollowOneOfAnEarlierName)
{
    // "Kelvo Samples" with the library's folders and nothing to play, "Kelvo Samples Lite" a library: the walk takes
    // the lite edition, at start and from a chooser alike.
    const auto holder = root.getChildFile ("Libs");
    ASSERT_TRUE (holder.getChildFile ("Kelvo Samples/normal/close").createDirectory());
    const auto lite = makeLibrary (holder.getChildFile ("Kelvo Samples Lite"));

    EXPECT_EQ (findLibraryFolderNear (holder), lite);
    EXPECT_EQ (resolveChosenLibraryFolder (holder), lite);
    getSettingsFile()->setValue (SettingsKeys::libraryPath, holder.getFullPathName());
    EXPECT_EQ (locateSampleLibrary(), lite);
}

//==============================================================================
TEST_F (LibraryLocation, AChosenFolderIsTheLibraryOrHoldsOneDirectly)
{
    const auto chosen = root.getChildFile ("Download");

    struct Case { const char* what; std::vector<const char*> libraries; const char* expected; };
    const Case cases[] = {
        { "the chosen folder is the library",      { "." },                                   "." },
        { "holds the lite edition",                { "Kelvo Samples Lite" },                  "Kelvo Samples Lite" },
        { "holds the name without space",          { "KelvoSamples" },                        "KelvoSamples" },
        { "full and lite side by side",            { "Kelvo Samples Lite", "Kelvo Samples" }, "Kelvo Samples" },
        { "the chosen folder and a named one",     { ".", "Kelvo Samples" },                  "." },
        { "the library is a grandchild",           { "sub/Kelvo Samples" },                   nullptr },
        { "an unnamed library inside",             { "Pianos" },                              nullptr },
        { "names are case-sensitive",              { "kelvo samples" },                       nullptr },
        { "nothing at all",                        {},                                        nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (chosen.deleteRecursively());
        ASSERT_TRUE (chosen.createDirectory());
        for (const auto* name : c.libraries)
            makeLibrary (juce::String (name) == "." ? chosen : chosen.getChildFile (name));

        const auto expected = c.expected == nullptr ? juce::File()
                            : juce::String (c.expected) == "." ? chosen : chosen.getChildFile (c.expected);
        EXPECT_EQ (resolveChosenLibraryFolder (chosen).getFullPathName(), expected.getFullPathName());
    }

    // A folder picked inside the library is not climbed out of, and no choice gives no folder.
    ASSERT_TRUE (chosen.deleteRecursively());
    const auto library = makeLibrary (chosen.getChildFile ("Kelvo Samples"));
    EXPECT_EQ (resolveChosenLibraryFolder (library.getChildFile ("normal")), juce::File());
    EXPECT_EQ (resolveChosenLibraryFolder (juce::File()), juce::File());
    EXPECT_TRUE (storedLibraryPath().isEmpty()) << "checking a choice stores nothing";
}

TEST_F (LibraryLocation, ALibraryUnderAFolderWhoseNameIsNotUtf8IsPassedOver)
{
    // JUCE cannot take apart a path that is not UTF-8 (a folder named in Latin-1, say): the names and parents of
    // what lies beneath come out wrong, so such a library would be "found" and then load nothing. The same name in
    // UTF-8 is found as any other.
    struct Case { const char* what; std::string name; bool found; };
    const Case cases[] = {
        { "UTF-8 Klänge",   "Kl\xc3\xa4nge", true  },
        { "Latin-1 Klänge", "Kl\xe4nge",      false },
        { "a lone 0xff",    "bad\xff",        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        getSettingsFile()->removeValue (SettingsKeys::libraryPath);

        // The folders are made byte for byte: JUCE's own createDirectory would look for the wrong parent.
        std::string path = root.getFullPathName().toStdString() + "/" + c.name;
        const auto parent = juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()));
        for (const char* part : { "", "/Kelvo Samples", "/normal", "/close" })
        {
            path += part;
            ASSERT_EQ (::mkdir (path.c_str(), 0755), 0) << path;
        }
        // A playable sample in it, written byte for byte as well.
        {
            const auto sample = root.getChildFile ("sample.wav");
            ASSERT_TRUE (kelvo::test::writeSampleFile (sample, kelvo::test::SampleSpec::silence (64)
                                                                   .withFormat (kelvo::test::SampleSpec::Format::wav16)));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (sample.loadFileAsData (bytes));
            auto* out = std::fopen ((path + "/C4_v64_rr1.wav").c_str(), "wb");
            ASSERT_NE (out, nullptr);
            EXPECT_EQ (std::fwrite (bytes.getData(), 1, bytes.getSize(), out), bytes.getSize());
            std::fclose (out);
        }
        const auto library = parent.getChildFile ("Kelvo Samples");
        ASSERT_TRUE (library.getChildFile ("normal").getChildFile ("close").isDirectory());

        const auto expected = c.found ? library : juce::File();
        EXPECT_EQ (isLibraryRoot (library), c.found);
        EXPECT_EQ (resolveChosenLibraryFolder (parent).getFullPathName(), expected.getFullPathName());
        EXPECT_EQ (findLibraryFolderNear (library.getChildFile ("normal").getChildFile ("close")).getFullPathName(),
                   expected.getFullPathName());

        getSettingsFile()->setValue (SettingsKeys::libraryPath, library.getFullPathName());
        EXPECT_EQ (locateSampleLibrary().getFullPathName(), expected.getFullPathName());
    }
}

//==============================================================================
TEST_F (LibraryLocation, SavingTheLibraryPathWritesOnlyWhenItChanges)
{
    const auto settingsFile = getSettingsFileLocation();
    const auto first = root.getChildFile ("Libs/Kelvo Samples");
    const auto sameButCapitals = root.getChildFile ("Libs/Kelvo samples");

    EXPECT_EQ (loadLibraryPathSetting(), juce::File()) << "nothing stored yet";

    saveLibraryPathSetting (first);
    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (libraryPathOnDisk(), first.getFullPathName());
    EXPECT_EQ (loadLibraryPathSetting(), first);

    // With the file gone, a write would bring it back: the same path must not write.
    ASSERT_TRUE (settingsFile.deleteFile());
    saveLibraryPathSetting (first);
    EXPECT_FALSE (settingsFile.exists()) << "the unchanged path was written again";

    // Paths are compared exactly: on this file system a change of case is another folder.
    saveLibraryPathSetting (sameButCapitals);
    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (libraryPathOnDisk(), sameButCapitals.getFullPathName());
    EXPECT_EQ (loadLibraryPathSetting(), sameButCapitals);
}

TEST_F (LibraryLocation, AStoredPathThatIsNotAbsoluteIsNoFolder)
{
    for (const auto* stored : { "", "Kelvo Samples", "relative/Kelvo Samples" })
    {
        SCOPED_TRACE (stored);
        getSettingsFile()->setValue (SettingsKeys::libraryPath, juce::String (stored));
        EXPECT_EQ (loadLibraryPathSetting(), juce::File());
    }

    // The search then goes on to the known folders.
    const auto known = makeLibrary (bases.documents.getChildFile ("Sallowen"));
    EXPECT_EQ (locateSampleLibrary(), known);
}

//==============================================================================
TEST (PercentDecode, DecodesTwoHexDigitEscapesAndKeepsEverythingElse)
{
    struct Case { const char* what; juce::String text; std::string expected; };
    const Case cases[] = {
        { "space",                        "%20",              " " },
        { "two escapes in a row",         "%41%42",           "AB" },
        { "lower-case digits",            "%4a%4B",           "JK" },
        { "a UTF-8 sequence",             "%C3%A4",           "\xC3\xA4" },
        { "plain text around escapes",    "a%20b/c",          "a b/c" },
        { "one digit at the end",         "%2",               "%2" },
        { "lone percent at the end",      "a%",               "a%" },
        { "no hexadecimal digits",        "%zz",              "%zz" },
        { "one good digit, one bad",      "%4g",              "%4g" },
        { "percent of a percent",         "%%41",             "%A" },
        { "escaped percent is not again", "%2541",            "%41" },
        { "NUL byte",                     "a%00b",            std::string ("a\0b", 3) },
        { "non-ASCII text is UTF-8",      juce::String (juce::CharPointer_UTF8 ("\xC3\xA4%20")), "\xC3\xA4 " },
        { "empty",                        "",                 "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (bytesOf (percentDecode (c.text)), bytesOf (c.expected));
    }
}

//==============================================================================
TEST (FileFromChooserUrl, FileUrlsBecomeLocalPathsAndOtherHostsNone)
{
    struct Case { const char* url; const char* expected; };
    const Case cases[] = {
        { "file:///tmp/a%20b",                  "/tmp/a b" },
        { "FILE:///tmp/Caps",                   "/tmp/Caps" },
        { "File:///tmp/x%2Fy",                  "/tmp/x/y" },
        { "file:///home/u/My%20Piano/",         "/home/u/My Piano" },
        { "file:///tmp/%C3%A4",                 "/tmp/\xC3\xA4" },
        { "file:///tmp/broken%2",               "/tmp/broken%2" },
        { "file:///tmp/plain space",            "/tmp/plain space" },
        { "file://localhost/tmp/x",             "/tmp/x" },
        { "file://nas/share/lib",               nullptr },
        { "file://",                            nullptr },
        { "",                                   nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto expected = c.expected == nullptr ? juce::File() : juce::File (juce::CharPointer_UTF8 (c.expected));
        EXPECT_EQ (fileFromChooserUrl (juce::URL (c.url)).getFullPathName(), expected.getFullPathName());
    }
}

TEST (FileFromChooserUrl, TheChoosersOwnUrlsComeBackAsTheFolderChosen)
{
    // A chooser reports its result as the URL of the chosen file; awkward names must survive the trip.
    for (const auto* path : { "/tmp/My Piano", "/tmp/50% off/#1?", "/tmp/\xC3\xA4\xC3\xB6/Kelvo Samples", "/tmp/a+b&c=d" })
    {
        SCOPED_TRACE (path);
        const juce::File folder { juce::String (juce::CharPointer_UTF8 (path)) };
        EXPECT_EQ (fileFromChooserUrl (juce::URL (folder)).getFullPathName(), folder.getFullPathName());
    }

    // A chooser that was cancelled (or never shown) has no result.
    juce::FileChooser chooser ("Locate the sample library");
    EXPECT_EQ (fileFromChooserUrl (chooser), juce::File());
}

//==============================================================================
TEST (LibrarySearchBases, LinuxFoldersFollowTheXdgRules)
{
    const auto home = testHome();
    const auto savedDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    setLibrarySearchBasesForTesting (std::nullopt);

    struct Case { const char* what; const char* dataHome; juce::File expectedUserData; };
    const Case cases[] = {
        { "XDG_DATA_HOME set",      "/srv/data",      juce::File ("/srv/data") },
        { "XDG_DATA_HOME unset",    nullptr,          home.getChildFile (".local/share") },
        { "XDG_DATA_HOME empty",    "",               home.getChildFile (".local/share") },
        { "XDG_DATA_HOME relative", "data",           home.getChildFile (".local/share") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.dataHome == nullptr)
            unsetenv ("XDG_DATA_HOME");
        else
            setenv ("XDG_DATA_HOME", c.dataHome, 1);

        const auto known = libraryKnownFolders();
        ASSERT_EQ (known.size(), 4u);
        EXPECT_EQ (known[0], home.getChildFile ("Music/Audio Music Apps"));
        EXPECT_EQ (known[1], juce::File ("/usr/local/share/Sallowen"));
        EXPECT_EQ (known[2], c.expectedUserData.getChildFile ("Sallowen"));
        EXPECT_EQ (known[3], home.getChildFile ("Documents/Sallowen"));
    }

    setenv ("XDG_DATA_HOME", savedDataHome.toRawUTF8(), 1);
}

TEST (LibrarySearchBases, TheDownloadedLibraryIsFoundInTheUsersDataFolder)
{
    // The layout the library download leaves behind: ~/.local/share/Sallowen/Kelvo Samples.
    setLibrarySearchBasesForTesting (std::nullopt);
    const auto dataHome = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}));
    ASSERT_TRUE (dataHome.isAChildOf (testHome()));
    const auto library = makeLibrary (dataHome.getChildFile ("Sallowen/Kelvo Samples"));

    EXPECT_EQ (locateSampleLibrary(), library);
    EXPECT_EQ (loadLibraryPathSetting(), library);
}

TEST (LibrarySearchBases, TheModuleIsTheFileThatHoldsTheSearchCode)
{
    // Here the search code is linked into the test program itself, so the loader names the program.
    setLibrarySearchBasesForTesting (std::nullopt);
    const auto module = libraryModuleFile();
    EXPECT_TRUE (module.existsAsFile()) << module.getFullPathName();
    EXPECT_EQ (module, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}
