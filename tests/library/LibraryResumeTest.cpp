// Downloads in a process of their own: killed (SIGKILL) at 20 moments drawn from a printed seed and started
// again each time, the final library is complete and byte-identical and nothing outside the target folder
// changed; with the size of written files limited, as on a full volume; and their peak memory.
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

    //==============================================================================
    struct OnceResult
    {
        int exitCode = -1;
        juce::String output;
        juce::int64 peakKb = -1;
    };

    /** Runs kelvo-download-once to its end; fileSizeLimit < 0 leaves the size of written files unlimited. */
    OnceResult downloadOnce (const LocalLibraryService& service, const juce::File& target, juce::int64 fileSizeLimit = -1)
    {
        juce::StringArray args { KELVO_DOWNLOAD_ONCE, service.baseUrl(), target.getFullPathName(), "5" };
        if (fileSizeLimit >= 0)
            args.add (juce::String (fileSizeLimit));

        juce::ChildProcess tool;
        OnceResult result;
        if (! tool.start (args))
        {
            ADD_FAILURE() << "could not start " << KELVO_DOWNLOAD_ONCE;
            return result;
        }
        result.output = tool.readAllProcessOutput();
        EXPECT_TRUE (tool.waitForProcessToFinish (120000));
        result.exitCode = (int) tool.getExitCode();
        result.peakKb = result.output.fromFirstOccurrenceOf ("peak-rss-kb ", false, false).getLargeIntValue();
        return result;
    }

    constexpr int exitCodeFor (DownloadError error) { return 10 + (int) error; }

    TEST (LibraryFullVolume, ShortWriteEndsWithCannotWrite)
    {
        // Files may be at most 8 KiB long: the 12,000-byte file is cut short, as on a volume that fills up
        // during its write. It is small enough to sit in a write buffer until the file is flushed.
        constexpr juce::int64 limit = 8192;
        const auto source = freshFolder ("source");
        writePatternFile (source.getChildFile ("a.bin"), 1000, 1);
        writePatternFile (source.getChildFile ("b.bin"), 3000, 2);
        writePatternFile (source.getChildFile ("c.bin"), 12000, 3);
        writePatternFile (source.getChildFile ("d.bin"), 2000, 4);
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());

        const auto target = freshFolder ("target");
        const auto result = downloadOnce (service, target, limit);
        EXPECT_EQ (result.exitCode, exitCodeFor (DownloadError::cannotWrite)) << result.output;

        // Whatever lies at a file's name is the whole file; nothing half-written is left.
        EXPECT_FALSE (target.getChildFile ("c.bin").exists());
        for (const auto* name : { "a.bin", "b.bin" })
            EXPECT_TRUE (target.getChildFile (name).hasIdenticalContentTo (source.getChildFile (name))) << name;
        EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);
        EXPECT_FALSE (target.getChildFile (LibraryDownloader::markerFileName).exists());

        // With room again, the download completes.
        EXPECT_EQ (downloadOnce (service, target).exitCode, 0);
        juce::String why;
        EXPECT_TRUE (sameFiles (source, target, why)) << why;
    }

    TEST (LibraryFullVolume, StateFileIsNeverLeftTruncated)
    {
        // Sixty small files with long names: once half of them are complete the state file outgrows the 4 KiB
        // that files may hold, while every file of the pack still fits. Every answer stops half way, so the
        // download ends with error 4 and leaves its state file behind.
        constexpr juce::int64 limit = 4096;
        const auto source = freshFolder ("source");
        for (int i = 0; i < 60; ++i)
            writePatternFile (source.getChildFile ("bank/" + juce::String::repeatedString ("n", 150) + juce::String (i).paddedLeft ('0', 2)),
                              100, (juce::uint32) i);
        LocalLibraryService service (source, { "--fault", "pack:close:*" });
        ASSERT_TRUE (service.isListening());

        const auto target = freshFolder ("target");
        const auto result = downloadOnce (service, target, limit);
        EXPECT_EQ (result.exitCode, exitCodeFor (DownloadError::transferFailed)) << result.output;

        const auto stateFile = target.getChildFile (LibraryDownloader::stateFileName);
        ASSERT_TRUE (stateFile.existsAsFile());
        const auto state = juce::JSON::parse (stateFile.loadFileAsString());
        ASSERT_TRUE (state.isObject()) << stateFile.loadFileAsString().substring (0, 200);

        // What it lists is really there.
        if (const auto* verified = state["verified"].getArray())
        {
            for (const auto& path : *verified)
                EXPECT_TRUE (target.getChildFile (path.toString()).hasIdenticalContentTo (source.getChildFile (path.toString())));
        }
    }

    //==============================================================================
    /** Peak memory bounds for one download process (JUCE and the test's own pages included). */
    constexpr juce::int64 fileStreamingPeakKb = 64 * 1024;
    constexpr juce::int64 manifestPeakKb = 256 * 1000;

    TEST (LibraryMemory, LargeFileIsStreamedInBoundedPieces)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#endif
        // One 96 MiB file: held whole it alone would pass the bound.
        const auto source = freshFolder ("source");
        writePatternFile (source.getChildFile ("large.bin"), juce::int64 (96) << 20, 5);
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());

        const auto target = freshFolder ("target");
        const auto result = downloadOnce (service, target);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (target.getChildFile ("large.bin").hasIdenticalContentTo (source.getChildFile ("large.bin")));
        EXPECT_GT (result.peakKb, 0);
        EXPECT_LT (result.peakKb, fileStreamingPeakKb);
        std::cout << "peak memory with a 96 MiB file: " << result.peakKb << " KiB" << std::endl;
    }

    /** A manifest of exactly the largest size accepted, from entries of one byte each at offsets 0, 1, 2 ... */
    void writeManifestOfSize (const juce::File& file, int entryCount, const std::string& pathStem)
    {
        std::string text = "{\"packSha256\":\"p\",\"files\":[";
        const std::string sha (64, 'a');
        for (int i = 0; i < entryCount; ++i)
            text += (i > 0 ? "," : "") + std::string ("{\"path\":\"") + pathStem + std::to_string (i) + "\",\"byteOffset\":"
                    + std::to_string (i) + ",\"byteLength\":1,\"sha256\":\"" + sha + "\"}";
        text += "]}";
        ASSERT_LE ((juce::int64) text.size(), LibraryDownloader::maxManifestBytes);
        text.append ((size_t) (LibraryDownloader::maxManifestBytes - (juce::int64) text.size()), ' ');
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
    }

    TEST (LibraryMemory, LargestManifestsStayUnder256MB)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#endif
        const auto source = freshFolder ("source");
        writePatternFile (source.getChildFile ("a.bin"), 10, 1);
        const auto manifest = freshFolder ("manifest").getChildFile ("manifest.json");
        LocalLibraryService service (source, { "--manifest-file", manifest.getFullPathName() });
        ASSERT_TRUE (service.isListening());

        // 64 MiB of tiny entries (500,000): refused, after four fetches.
        writeManifestOfSize (manifest, 500000, "f/");
        const auto refused = downloadOnce (service, freshFolder ("target"));
        EXPECT_EQ (refused.exitCode, exitCodeFor (DownloadError::serviceFailed)) << refused.output;
        EXPECT_GT (refused.peakKb, 0);
        EXPECT_LT (refused.peakKb, manifestPeakKb);
        std::cout << "peak memory refusing 64 MiB of tiny entries: " << refused.peakKb << " KiB" << std::endl;

        // 100,000 entries with long paths, 64 MiB in all: accepted (then its ranges lie beyond the pack).
        writeManifestOfSize (manifest, LibraryDownloader::maxManifestEntries, "bank/" + std::string (520, 'p'));
        const auto accepted = downloadOnce (service, freshFolder ("target"));
        EXPECT_EQ (accepted.exitCode, exitCodeFor (DownloadError::transferFailed)) << accepted.output;
        EXPECT_GT (accepted.peakKb, 0);
        EXPECT_LT (accepted.peakKb, manifestPeakKb);
        std::cout << "peak memory accepting 100,000 entries in 64 MiB: " << accepted.peakKb << " KiB" << std::endl;
    }
}
