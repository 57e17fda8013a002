// Kill and resume: a download in a process of its own is killed (SIGKILL) at 20 moments drawn from a printed
// seed and started again each time; the final library is complete and byte-identical, and nothing outside
// the target folder changed.
#include "LocalLibraryService.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <iostream>
#include <map>

using namespace kelvo::test;

namespace
{
    /** Kills per test, and the range of the moment of each kill after its process started. */
    constexpr int killCount = 20;
    constexpr int earliestKillMs = 5;
    constexpr int latestKillMs = 160;
    /** The service sends the pack at this pace, so that the download lasts longer than all kills together
        (20 × 160 ms at most, against about 5 s of transfer). */
    constexpr double packBytesPerSecond = 6.0e6;

    /** Size and modification time of every file under a folder, minus the given sub-folders. */
    std::map<juce::String, std::pair<juce::int64, juce::int64>> snapshot (const juce::File& root, const juce::Array<juce::File>& skip)
    {
        std::map<juce::String, std::pair<juce::int64, juce::int64>> files;
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            bool skipped = false;
            for (const auto& s : skip)
                skipped = skipped || file == s || file.isAChildOf (s);
            if (! skipped)
                files[file.getRelativePathFrom (root)] = { file.isDirectory() ? -1 : file.getSize(),
                                                           file.isDirectory() ? 0 : file.getLastModificationTime().toMilliseconds() };
        }
        return files;
    }

    TEST (LibraryKillAndResume, TwentyKillsThenAByteIdenticalLibrary)
    {
        const auto* seedText = std::getenv ("KELVO_KILL_SEED");
        const auto seed = seedText != nullptr ? (juce::int64) std::atoll (seedText) : juce::Time::currentTimeMillis();
        std::cout << "kill seed: " << seed << " (KELVO_KILL_SEED=" << seed << " repeats this run)" << std::endl;
        RecordProperty ("kill_seed", std::to_string (seed));
        juce::Random random (seed);

        // About 30 MB in 40 files of nested folders.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        const auto source = freshFolder ("source");
        for (int i = 0; i < 40; ++i)
            writePatternFile (source.getChildFile ("bank" + juce::String (i % 4) + "/mic" + juce::String (i % 3) + "/s" + juce::String (i) + ".bin"),
                              100000 + (i * 37931) % 1400000, (juce::uint32) i);

        LocalLibraryService service (source, { "--rate", juce::String (packBytesPerSecond) });
        ASSERT_TRUE (service.isListening());

        // Neighbours of the target that must stay as they are.
        const auto sandbox = freshFolder ("sandbox");
        sandbox.getChildFile ("notes.txt").replaceWithText ("mine");
        sandbox.getChildFile ("Kelvo Samples.old/normal/close/C4.flac").getParentDirectory().createDirectory();
        sandbox.getChildFile ("Kelvo Samples.old/normal/close/C4.flac").replaceWithText ("old library");
        const auto target = sandbox.getChildFile ("Kelvo Samples");
        const auto before = snapshot (home, { target, source });

        const auto runOnce = [&] (int killAfterMs, bool& killed)
        {
            juce::ChildProcess tool;
            EXPECT_TRUE (tool.start (juce::StringArray { KELVO_DOWNLOAD_ONCE, service.baseUrl(), target.getFullPathName(), "20" }, 0));
            killed = false;

            if (killAfterMs >= 0 && ! tool.waitForProcessToFinish (killAfterMs))
            {
                killed = tool.kill();
                tool.waitForProcessToFinish (10000);
                return -1;
            }

            EXPECT_TRUE (tool.waitForProcessToFinish (120000));
            return (int) tool.getExitCode();
        };

        int kills = 0;
        juce::StringArray moments;
        for (int round = 0; round < killCount; ++round)
        {
            const auto moment = earliestKillMs + random.nextInt (latestKillMs - earliestKillMs + 1);
            moments.add (juce::String (moment));
            bool killed = false;
            const auto exitCode = runOnce (moment, killed);
            kills += killed ? 1 : 0;
            EXPECT_TRUE (killed) << "round " << round << " ended by itself with " << exitCode << " before its kill at " << moment << " ms";
        }
        std::cout << "killed after (ms): " << moments.joinIntoString (" ") << std::endl;
        EXPECT_EQ (kills, killCount);

        bool killed = false;
        EXPECT_EQ (runOnce (-1, killed), 0);

        juce::String why;
        EXPECT_TRUE (sameFiles (source, target, why)) << why;
        EXPECT_EQ (target.getChildFile (LibraryDownloader::markerFileName).loadFileAsString(),
                   service.manifest()["packSha256"].toString() + "\r\n");

        // Of the downloader's own files only the marker remains.
        juce::StringArray hidden;
        for (const auto& entry : juce::RangedDirectoryIterator (target, true, ".*", juce::File::findFiles))
            hidden.add (entry.getFile().getRelativePathFrom (target));
        EXPECT_EQ (hidden, juce::StringArray { LibraryDownloader::markerFileName });
        EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);

        // Nothing else under HOME changed: same files, same sizes, same times.
        EXPECT_EQ (snapshot (home, { target, source }), before);
    }
}
