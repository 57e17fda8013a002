// The library downloader against the local library service: manifest rules, failures with their codes and
// waits, stops, the free-space check, whole downloads and resuming from the state file.
#include "JsonDocuments.h"
#include "LocalLibraryService.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>
#include <algorithm>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvo::test;

namespace
{
    constexpr int failed = (int) DownloadState::failed;
    constexpr int done = (int) DownloadState::done;

    /** A pack of count files in nested sub-folders, sizes from 1 byte to about 40 KB. */
    juce::int64 writeSmallPack (const juce::File& folder, int count = 30)
    {
        juce::int64 total = 0;

        for (int i = 0; i < count; ++i)
        {
            const auto path = "sub" + juce::String (i % 3) + "/deep" + juce::String (i % 2) + "/file-"
                              + juce::String (i).paddedLeft ('0', 2) + ".bin";
            const auto size = 1 + (juce::int64) ((i * 7919) % 40000);
            writePatternFile (folder.getChildFile (path), size, (juce::uint32) i);
            total += size;
        }

        return total;
    }

    bool copyInto (const juce::File& source, const juce::File& target, const juce::String& path)
    {
        const auto to = target.getChildFile (path);
        return to.getParentDirectory().createDirectory() && source.getChildFile (path).copyFileTo (to);
    }

    /** The manifest's paths in pack order. */
    juce::StringArray manifestPaths (const juce::var& manifest)
    {
        juce::StringArray paths;
        if (const auto* files = manifest["files"].getArray())
            for (const auto& f : *files)
                paths.add (f["path"].toString());
        return paths;
    }

    struct Outcome
    {
        int state = -1, error = -1;
        double seconds = 0.0;
    };

    Outcome download (LibraryDownloader& downloader, const juce::File& target, int timeoutMs = 60000)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (downloader.startDownload (target, nullptr));
        Outcome outcome;
        outcome.state = waitForDownloadEnd (downloader, timeoutMs);
        outcome.error = downloader.errorCode.load();
        outcome.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        return outcome;
    }

    void expectComplete (const juce::File& source, const juce::File& target, const LocalLibraryService& service)
    {
        juce::String why;
        EXPECT_TRUE (sameFiles (source, target, why)) << why;
        EXPECT_EQ (target.getChildFile (LibraryDownloader::markerFileName).loadFileAsString(),
                   service.manifest()["packSha256"].toString() + "\r\n");
        EXPECT_FALSE (target.getChildFile (LibraryDownloader::stateFileName).exists());
        EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);
    }

    /** The gaps between consecutive requests of one endpoint, in milliseconds. */
    std::vector<double> gapsMs (const std::vector<ServiceRequest>& requests)
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < requests.size(); ++i)
            gaps.push_back ((requests[i].time - requests[i - 1].time) * 1000.0);
        return gaps;
    }

    /** Retry waits are 1, 2, 3 ... times the base delay: each gap at least that, and not far beyond. */
    void expectGrowingWaits (const std::vector<double>& gaps, int delayMs)
    {
        for (size_t i = 0; i < gaps.size(); ++i)
        {
            const auto wait = (double) ((int) i + 1) * delayMs;
            EXPECT_GE (gaps[i], wait - 15.0) << "wait " << i + 1;
            EXPECT_LT (gaps[i], wait + 1500.0) << "wait " << i + 1;
        }
    }

    /** Every line written to JUCE's logger while it is the current logger. */
    struct LogCapture : juce::Logger
    {
        juce::StringArray lines;
        juce::CriticalSection lock;
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }
    };

    //==============================================================================
    struct ManifestCase
    {
        const char* name;
        juce::String json;
        bool accepted;
    };

    juce::String entryJson (const juce::String& path, const juce::String& offset, const juce::String& length,
                            const juce::String& sha = juce::String::repeatedString ("a", 64))
    {
        juce::String json = "{\"path\":" + juce::JSON::toString (path);
        if (offset.isNotEmpty())
            json << ",\"byteOffset\":" << offset;
        if (length.isNotEmpty())
            json << ",\"byteLength\":" << length;
        return json + ",\"sha256\":\"" + sha + "\"}";
    }

    juce::String manifestJson (const juce::String& files, const juce::String& packSha = "\"p1\"")
    {
        return "{" + (packSha.isNotEmpty() ? "\"packSha256\":" + packSha + "," : juce::String())
               + "\"files\":[" + files + "]}";
    }

    /** Runs one download against a manifest: an accepted manifest goes on to the free-space check, which the
        test makes fail (error 5); a rejected one is fetched four times and ends with error 3. */
    void expectManifestOutcome (LocalLibraryService& service, const juce::File& manifestFile, const ManifestCase& c)
    {
        if (c.json.isNotEmpty()) // else the test has written the file itself
        {
            ASSERT_TRUE (manifestFile.replaceWithData (c.json.toRawUTF8(), c.json.getNumBytesAsUTF8()));
        }
        const auto before = service.requests ("manifest").size();

        auto downloader = makeDownloader (service.baseUrl(), 1);
        downloader->freeSpaceProvider = [] (const juce::File&) { return juce::int64 (0); };
        const auto outcome = download (*downloader, freshFolder ("target"));

        EXPECT_EQ (outcome.state, failed) << c.name;
        EXPECT_EQ (outcome.error, c.accepted ? (int) DownloadError::cannotWrite : (int) DownloadError::serviceFailed) << c.name;
        EXPECT_EQ (service.requests ("manifest").size() - before, c.accepted ? 1u : 4u) << c.name;
    }

    /** A service whose manifest is whatever the test writes into manifestFile. */
    struct ManifestService
    {
        juce::File source = freshFolder ("source");
        juce::File manifestFile = freshFolder ("manifest").getChildFile ("manifest.json");
        bool written = (writePatternFile (source.getChildFile ("a.bin"), 10, 1), true);
        LocalLibraryService service { source, { "--manifest-file", manifestFile.getFullPathName() } };
    };

    TEST (LibraryManifest, StructureAndDigests)
    {
        // The manifest object, its files array and the digest field.
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        const auto ok = entryJson ("a/b.bin", "0", "10");
        const ManifestCase cases[] = {
            { "plain entry", manifestJson (ok), true },
            { "two entries, any order", manifestJson (entryJson ("z", "100", "5") + "," + ok), true },
            { "no files", manifestJson (""), false },
            { "files not an array", "{\"packSha256\":\"p1\",\"files\":{}}", false },
            { "packSha256 missing", manifestJson (ok, {}), false },
            { "packSha256 empty", manifestJson (ok, "\"\""), false },
            { "not JSON", "this is no manifest", false },
            { "sha256 in capitals", manifestJson (entryJson ("a", "0", "1", juce::String::repeatedString ("AB", 32))), true },
            { "sha256 of 63 characters", manifestJson (entryJson ("a", "0", "1", juce::String::repeatedString ("a", 63))), false },
            { "sha256 of 65 characters", manifestJson (entryJson ("a", "0", "1", juce::String::repeatedString ("a", 65))), false },
            { "sha256 missing", manifestJson ("{\"path\":\"a\",\"byteOffset\":0,\"byteLength\":1}"), false },
        };

        for (const auto& c : cases)
            expectManifestOutcome (service.service, service.manifestFile, c);
    }

    TEST (LibraryManifest, NumbersAreRangeChecked)
    {
        // Offsets and lengths: their limits, missing values, and numbers no integer can hold.
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        const ManifestCase cases[] = {
            { "length at 512 MiB", manifestJson (entryJson ("a", "0", "536870912")), true },
            { "length above 512 MiB", manifestJson (entryJson ("a", "0", "536870913")), false },
            { "length 0", manifestJson (entryJson ("a", "0", "0")), false },
            { "length missing", manifestJson (entryJson ("a", "0", {})), false },
            { "length negative", manifestJson (entryJson ("a", "0", "-1")), false },
            { "length fractional, truncated to 1", manifestJson (entryJson ("a", "0", "1.9")), true },
            { "length far beyond any integer", manifestJson (entryJson ("a", "0", "1e300")), false },
            { "length beyond int64", manifestJson (entryJson ("a", "0", "1.0e19")), false },
            { "length hugely negative", manifestJson (entryJson ("a", "0", "-1e300")), false },
            { "offset at 64 GiB", manifestJson (entryJson ("a", "68719476736", "1")), true },
            { "offset above 64 GiB", manifestJson (entryJson ("a", "68719476737", "1")), false },
            { "offset negative", manifestJson (entryJson ("a", "-1", "1")), false },
            { "offset missing reads as 0", manifestJson (entryJson ("a", {}, "1")), true },
            { "offset far beyond any integer", manifestJson (entryJson ("a", "1e300", "1")), false },
            { "offset hugely negative", manifestJson (entryJson ("a", "-9.5e18", "1")), false },
        };

        for (const auto& c : cases)
            expectManifestOutcome (service.service, service.manifestFile, c);
    }

    TEST (LibraryManifest, PathsStayInsideTheTarget)
    {
        // Paths must be relative and name something inside the target folder.
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        const ManifestCase cases[] = {
            { "tilde inside a path", manifestJson (entryJson ("a/~b", "0", "1")), true },
            { "dot segment inside a path", manifestJson (entryJson ("a/./b", "0", "1")), true },
            { "empty path", manifestJson (entryJson ("", "0", "1")), false },
            { "parent segment", manifestJson (entryJson ("a/../b", "0", "1")), false },
            { "two dots inside a name", manifestJson (entryJson ("a..b", "0", "1")), false },
            { "absolute path", manifestJson (entryJson ("/etc/x", "0", "1")), false },
            { "home path", manifestJson (entryJson ("~/x", "0", "1")), false },
            { "backslash", manifestJson (entryJson ("a\\b", "0", "1")), false },
            { "colon", manifestJson (entryJson ("c:x", "0", "1")), false },
            // These name the target folder itself, not a file inside it.
            { "the folder itself", manifestJson (entryJson (".", "0", "1")), false },
            { "the folder itself, with a slash", manifestJson (entryJson ("./", "0", "1")), false },
            { "the folder itself, twice", manifestJson (entryJson ("././", "0", "1")), false },
            // An entry names a file: one ending in a slash or a dot segment names a folder.
            { "a folder", manifestJson (entryJson ("normal/close/", "0", "1")), false },
            { "a folder through a dot segment", manifestJson (entryJson ("normal/close/.", "0", "1")), false },
        };

        for (const auto& c : cases)
            expectManifestOutcome (service.service, service.manifestFile, c);
    }

    juce::String manifestOfOneByteEntries (int count)
    {
        std::string files;
        const std::string sha (64, 'a');
        for (int i = 0; i < count; ++i)
            files += (i > 0 ? "," : "") + std::string ("{\"path\":\"f/") + std::to_string (i) + "\",\"byteOffset\":"
                     + std::to_string (i) + ",\"byteLength\":1,\"sha256\":\"" + sha + "\"}";
        return manifestJson (juce::String (files));
    }

    TEST (LibraryManifest, HoldsUpTo100000Entries)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "moves tens of megabytes through JUCE's stream, JSON parser and SHA-256, which the sanitizer "
                        "slows beyond the time budget; the smaller tests run the same code under it";
#endif
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        expectManifestOutcome (service.service, service.manifestFile, { "100,000 entries", manifestOfOneByteEntries (100000), true });
    }

    TEST (LibraryManifest, RefusesMoreThan100000Entries)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "moves tens of megabytes through JUCE's stream, JSON parser and SHA-256, which the sanitizer "
                        "slows beyond the time budget; the smaller tests run the same code under it";
#endif
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        expectManifestOutcome (service.service, service.manifestFile, { "100,001 entries", manifestOfOneByteEntries (100001), false });
    }

    TEST (LibraryManifest, BodyCappedAt64MiB)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "moves tens of megabytes through JUCE's stream, JSON parser and SHA-256, which the sanitizer "
                        "slows beyond the time budget; the smaller tests run the same code under it";
#endif
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());

        // A valid manifest padded with spaces to exactly the cap, and to one byte more (written straight to the
        // file: a 64 MiB text would take longer to build than to download).
        const auto json = manifestJson (entryJson ("a", "0", "1"));
        const auto writePadded = [&] (juce::int64 size)
        {
            service.manifestFile.deleteFile();
            juce::FileOutputStream out (service.manifestFile);
            out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
            out.writeRepeatedByte (' ', (size_t) (size - (juce::int64) json.getNumBytesAsUTF8()));
            out.flush();
            ASSERT_EQ (out.getPosition(), size);
        };

        writePadded (LibraryDownloader::maxManifestBytes);
        expectManifestOutcome (service.service, service.manifestFile, { "64 MiB", {}, true });
        writePadded (LibraryDownloader::maxManifestBytes + 1);
        expectManifestOutcome (service.service, service.manifestFile, { "64 MiB and a byte", {}, false });
    }

    TEST (LibraryManifest, RefusesPathsThatCollide)
    {
        // Two entries that land on one file, or an entry that lands on one of the downloader's own files, would
        // leave a "complete" library with files overwritten or missing. (Names that differ only in case are
        // compared by the rules' own test: the file systems of this machine's tests tell case apart.)
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        const auto two = [] (const juce::String& a, const juce::String& b)
        {
            return manifestJson (entryJson (a, "0", "1") + "," + entryJson (b, "1", "1"));
        };
        const auto one = [] (const juce::String& a) { return manifestJson (entryJson (a, "0", "1")); };
        const ManifestCase cases[] = {
            { "the same path twice", two ("a/b.bin", "a/b.bin"), false },
            { "the same file through a dot segment", two ("a/b.bin", "a/./b.bin"), false },
            { "the same file through a doubled slash", two ("a/b.bin", "a//b.bin"), false },
            { "another entry's partial file", two ("a/b.bin", "a/b.bin.part"), false },
            { "the state file", one (LibraryDownloader::stateFileName), false },
            { "the state file's temporary", one (juce::String (LibraryDownloader::stateFileName) + ".tmp"), false },
            { "the marker", one (LibraryDownloader::markerFileName), false },
            { "the marker's temporary", one (juce::String (LibraryDownloader::markerFileName) + ".tmp"), false },
            { "the marker behind a dot segment", one (juce::String ("./") + LibraryDownloader::markerFileName), false },
            { "a file inside another entry", two ("x.flac", "x.flac/inner.flac"), false },
            // Harmless look-alikes.
            { "a name ending in .part", one ("a/b.part"), true },
            { "the state file's name inside a sub-folder", one (juce::String ("sub/") + LibraryDownloader::stateFileName), true },
            { "two files of one folder", two ("a/b.bin", "a/c.bin"), true },
        };

        for (const auto& c : cases)
            expectManifestOutcome (service.service, service.manifestFile, c);
    }

    /** Text nested depth levels deep: "[[[...]]]". */
    juce::String deeplyNested (int depth)
    {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    }

    /** How deep a hostile answer nests: far beyond what the parser's recursion survives on a thread's stack. */
    constexpr int hostileDepth = 1000000;

    /** The two 400 kB texts whose depth a count of their bytes does not see, by name. */
    std::vector<std::pair<const char*, std::string>> hiddenDepthDocuments()
    {
        return { { "overlong brackets", overlongNestedJson (overlongNestedDepth) },
                 { "levels between single-quoted quotes", quoteHiddenNestedJson (quoteHiddenNestedDepth) } };
    }

    TEST (LibraryManifest, DeeplyNestedManifestIsRefused)
    {
        ManifestService service;
        ASSERT_TRUE (service.service.isListening());
        expectManifestOutcome (service.service, service.manifestFile, { "nested a million deep", deeplyNested (hostileDepth), false });
        const auto deepInside = manifestJson (entryJson ("a", "0", "1")).dropLastCharacters (1)
                                + ",\"extra\":" + deeplyNested (hostileDepth) + "}";
        expectManifestOutcome (service.service, service.manifestFile, { "a deep value beside the files", deepInside, false });
        // Depth hidden from a count of the bytes: brackets in overlong UTF-8, and levels between two single-quoted
        // strings that each hold a double quote.
        for (const auto& [name, text] : hiddenDepthDocuments())
        {
            ASSERT_TRUE (service.manifestFile.replaceWithData (text.data(), text.size()));
            expectManifestOutcome (service.service, service.manifestFile, { name, {}, false });
        }
        // Nesting as deep as a real manifest's, and a little more, is fine.
        const auto shallow = manifestJson (entryJson ("a", "0", "1")).dropLastCharacters (1)
                             + ",\"extra\":" + deeplyNested (20) + "}";
        expectManifestOutcome (service.service, service.manifestFile, { "a value nested 20 deep", shallow, true });
    }

    //==============================================================================
    TEST (LibraryService, AddressWithUserInformationIsRefused)
    {
        // The service grants an address that starts like the loopback one but whose host is behind the "@".
        // Here that host is the service itself, so following the address would fetch the manifest.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        const auto answer = freshFolder ("answer").getChildFile ("authorise.json");
        LocalLibraryService service (source, { "--authorise-file", answer.getFullPathName() });
        ASSERT_TRUE (service.isListening());
        const auto hostPort = service.baseUrl().fromFirstOccurrenceOf ("http://", false, false);

        ASSERT_TRUE (answer.replaceWithText ("{\"manifestUrl\":\"http://127.0.0.1:80@" + hostPort + "/manifest?token={token}\","
                                             "\"packUrl\":\"{base}/pack?token={token}\",\"expiresAt\":\"x\"}"));
        auto downloader = makeDownloader (service.baseUrl());
        const auto target = freshFolder ("target");
        const auto outcome = download (*downloader, target);

        EXPECT_EQ (outcome.state, failed);
        EXPECT_EQ (outcome.error, (int) DownloadError::serviceFailed);
        EXPECT_EQ (service.requests ("authorise").size(), 2u);
        EXPECT_EQ (service.requests ("manifest").size(), 0u);
        EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

        // An empty pack address is as unusable.
        ASSERT_TRUE (answer.replaceWithText ("{\"manifestUrl\":\"{base}/manifest?token={token}\",\"packUrl\":\"\"}"));
        const auto second = download (*downloader, target);
        EXPECT_EQ (second.error, (int) DownloadError::serviceFailed);
        EXPECT_EQ (service.requests ("authorise").size(), 4u);
        EXPECT_EQ (service.requests ("manifest").size(), 0u);
    }

    TEST (LibraryService, FirstContactFailures)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        constexpr int delayMs = 100;

        {
            // Unusable once: one more request after the base delay, then the download goes on.
            LocalLibraryService service (source, { "--fault", "authorise:500:1" });
            auto downloader = makeDownloader (service.baseUrl(), delayMs);
            const auto target = freshFolder ("target");
            EXPECT_EQ (download (*downloader, target).state, done);
            expectComplete (source, target, service);
            const auto requests = service.requests ("authorise");
            ASSERT_EQ (requests.size(), 2u);
            expectGrowingWaits (gapsMs (requests), delayMs);
        }
        {
            // Unusable twice: error 3.
            LocalLibraryService service (source, { "--fault", "authorise:403:2" });
            auto downloader = makeDownloader (service.baseUrl(), delayMs);
            const auto outcome = download (*downloader, freshFolder ("target"));
            EXPECT_EQ (outcome.state, failed);
            EXPECT_EQ (outcome.error, (int) DownloadError::serviceFailed);
            EXPECT_EQ (service.requests ("authorise").size(), 2u);
        }
        {
            // Unreachable: error 4 at once, without a second try and without writing anything.
            LocalLibraryService service (source);
            const auto closedAddress = service.baseUrl();
            service.stop();
            auto downloader = makeDownloader (closedAddress, 20000);
            const auto target = freshFolder ("target").getChildFile ("Kelvo Samples");
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, failed);
            EXPECT_EQ (outcome.error, (int) DownloadError::transferFailed);
            EXPECT_LT (outcome.seconds, 15.0);
            EXPECT_FALSE (target.exists());
        }
    }

    TEST (LibraryService, ManifestFailuresWaitThenFail)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        constexpr int delayMs = 100;

        // Four failed fetches wait 1, 2, 3 and 4 times the delay, the last before error 3.
        LocalLibraryService service (source, { "--fault", "manifest:500:*" });
        auto downloader = makeDownloader (service.baseUrl(), delayMs);
        const auto outcome = download (*downloader, freshFolder ("target"));
        EXPECT_EQ (outcome.state, failed);
        EXPECT_EQ (outcome.error, (int) DownloadError::serviceFailed);
        const auto requests = service.requests ("manifest");
        ASSERT_EQ (requests.size(), 4u);
        expectGrowingWaits (gapsMs (requests), delayMs);
        EXPECT_GE (outcome.seconds, 10 * delayMs / 1000.0 - 0.02);
    }

    TEST (LibraryService, RefusedManifestAsksForFreshLocationsWithoutWaiting)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        constexpr int delayMs = 20000; // any wait at all would show in the time taken

        {
            // One refusal: fresh locations, then the download completes.
            LocalLibraryService service (source, { "--fault", "manifest:403:1" });
            auto downloader = makeDownloader (service.baseUrl(), delayMs);
            const auto target = freshFolder ("target");
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, done);
            EXPECT_LT (outcome.seconds, 15.0);
            EXPECT_EQ (service.requests ("authorise").size(), 2u);
            expectComplete (source, target, service);
        }
        {
            // Four refusals, each followed by granted locations: error 3 without any wait.
            LocalLibraryService service (source, { "--fault", "manifest:403:*" });
            auto downloader = makeDownloader (service.baseUrl(), delayMs);
            const auto outcome = download (*downloader, freshFolder ("target"));
            EXPECT_EQ (outcome.error, (int) DownloadError::serviceFailed);
            EXPECT_LT (outcome.seconds, 15.0);
            EXPECT_EQ (service.requests ("manifest").size(), 4u);
            EXPECT_EQ (service.requests ("authorise").size(), 5u);
        }
    }

    TEST (LibraryTransfer, RangeFailuresWaitThenFail)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        constexpr int delayMs = 100;

        struct Case
        {
            const char* fault;
            int packRequests;
            int error;
            bool waits;
        };

        const Case cases[] = {
            { "pack:500:*", 4, (int) DownloadError::transferFailed, true },
            { "pack:200:*", 4, (int) DownloadError::transferFailed, true },    // a whole answer instead of the range
            { "pack:close:*", 4, (int) DownloadError::transferFailed, true },  // every answer stops half way
            { "pack:403:*", 1, (int) DownloadError::transferFailed, false },   // refused for good
        };

        for (const auto& c : cases)
        {
            LocalLibraryService service (source, { "--fault", c.fault });
            auto downloader = makeDownloader (service.baseUrl(), delayMs);
            const auto target = freshFolder ("target");
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, failed) << c.fault;
            EXPECT_EQ (outcome.error, c.error) << c.fault;
            const auto requests = service.requests ("pack");
            EXPECT_EQ ((int) requests.size(), c.packRequests) << c.fault;
            if (c.waits)
                expectGrowingWaits (gapsMs (requests), delayMs);

            // Only verified files reached the folder (an answer that stops half way still brings whole files
            // before it stops), and the state file records them.
            for (const auto& file : target.findChildFiles (juce::File::findFiles, true, "*.bin"))
                EXPECT_TRUE (file.hasIdenticalContentTo (source.getChildFile (file.getRelativePathFrom (target)))) << c.fault;
            EXPECT_TRUE (target.getChildFile (LibraryDownloader::stateFileName).existsAsFile()) << c.fault;
        }
    }

    TEST (LibraryTransfer, TransientFailuresAreRetried)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);

        const char* faults[] = { "pack:500:3", "pack:close:3", "pack:200:2", "pack:corrupt:3" };

        for (const auto* fault : faults)
        {
            LocalLibraryService service (source, { "--fault", fault, "--gap-before", "sub1/deep0/file-04.bin" });
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto target = freshFolder ("target");
            EXPECT_EQ (download (*downloader, target).state, done) << fault;
            expectComplete (source, target, service);
        }
    }

    TEST (LibraryTransfer, FourthCorruptionOfOneFileFails)
    {
        // The first byte of every answer is flipped: the first file of each run fails its check every time.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        LocalLibraryService service (source, { "--fault", "pack:corrupt:4" });
        auto downloader = makeDownloader (service.baseUrl(), 1);
        const auto target = freshFolder ("target");
        const auto outcome = download (*downloader, target);
        EXPECT_EQ (outcome.state, failed);
        EXPECT_EQ (outcome.error, (int) DownloadError::damaged);

        // The other files arrived in the first answer and stay; the damaged one was never written.
        const auto first = manifestPaths (service.manifest())[0];
        EXPECT_FALSE (target.getChildFile (first).exists());
        EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*.bin").size(), 29);
        EXPECT_EQ (service.requests ("pack").size(), 4u);
    }

    TEST (LibraryTransfer, VerifiedFileThatCannotBeWrittenFailsWithCannotWrite)
    {
        // A folder (with something in it) stands where a file of the pack belongs.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        LocalLibraryService service (source);
        const auto target = freshFolder ("target");
        const auto blocked = manifestPaths (service.manifest())[1];
        ASSERT_TRUE (target.getChildFile (blocked).getChildFile ("keep.txt").create().wasOk());

        auto downloader = makeDownloader (service.baseUrl(), 1);
        const auto outcome = download (*downloader, target);
        EXPECT_EQ (outcome.state, failed);
        EXPECT_EQ (outcome.error, (int) DownloadError::cannotWrite);
        EXPECT_TRUE (target.getChildFile (blocked).getChildFile ("keep.txt").existsAsFile());
        EXPECT_EQ (service.requests ("pack").size(), 1u); // not retried
    }

    TEST (LibraryTransfer, ExpiredTokensAreRefreshed)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        const juce::StringArray gaps { "--gap-before", "sub0/deep0/file-06.bin", "--gap-before", "sub1/deep0/file-04.bin",
                                       "--gap-before", "sub2/deep0/file-02.bin" };
        {
            // Every token serves one range: each further run needs fresh locations.
            auto switches = gaps;
            switches.addArray ({ "--token-uses", "1" });
            LocalLibraryService service (source, switches);
            auto downloader = makeDownloader (service.baseUrl(), 20000);
            const auto target = freshFolder ("target");
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, done);
            EXPECT_LT (outcome.seconds, 15.0); // refreshes do not wait
            expectComplete (source, target, service);
            EXPECT_EQ (service.requests ("authorise").size(), 4u);
        }
        {
            // Tokens that never work: eight refreshes, and the ninth need ends with error 3.
            LocalLibraryService service (source, { "--fault", "pack:token-expired:*" });
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, freshFolder ("target"));
            EXPECT_EQ (outcome.error, (int) DownloadError::serviceFailed);
            EXPECT_EQ (service.requests ("authorise").size(), 9u);
            EXPECT_EQ (service.requests ("pack").size(), 9u);
        }
    }

    TEST (LibraryTransfer, ChangedPackRestartsAtMostTwice)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        juce::StringArray gaps;
        for (auto* path : { "sub0/deep0/file-06.bin", "sub0/deep1/file-03.bin", "sub1/deep0/file-04.bin",
                            "sub1/deep1/file-01.bin", "sub2/deep0/file-02.bin", "sub2/deep1/file-05.bin" })
            gaps.addArray ({ "--gap-before", path });

        {
            // The entity tag changes before the 2nd and 4th answers: two restarts, then the download completes.
            auto switches = gaps;
            switches.addArray ({ "--etag-change-at", "2,4" });
            LocalLibraryService service (source, switches);
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto target = freshFolder ("target");
            EXPECT_EQ (download (*downloader, target).state, done);
            expectComplete (source, target, service);
            EXPECT_EQ (service.requests ("authorise").size(), 3u);
            EXPECT_EQ (service.requests ("manifest").size(), 3u);
        }
        {
            // A third change fails with error 4.
            auto switches = gaps;
            switches.addArray ({ "--etag-change-at", "2,4,6" });
            LocalLibraryService service (source, switches);
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, freshFolder ("target"));
            EXPECT_EQ (outcome.state, failed);
            EXPECT_EQ (outcome.error, (int) DownloadError::transferFailed);
            EXPECT_EQ (service.requests ("manifest").size(), 3u);
        }
    }

    TEST (LibraryService, RedirectsObeyTheAddressRule)
    {
        // "localhost" reaches the same service, but plain HTTP is allowed to 127.0.0.1 only: following such a
        // redirect would fetch from a host the address rule refuses.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 6);

        struct Case
        {
            const char* redirect;
            int state, error;
        };

        const Case cases[] = {
            { "manifest={base}/moved/manifest{query}", done, 0 },
            { "pack={base}/moved/pack{query}", done, 0 },
            { "manifest=http://localhost:{port}/moved/manifest{query}", failed, (int) DownloadError::serviceFailed },
            { "pack=http://localhost:{port}/moved/pack{query}", failed, (int) DownloadError::transferFailed },
            { "manifest=ftp://127.0.0.1:{port}/moved/manifest{query}", failed, (int) DownloadError::serviceFailed },
        };

        for (const auto& c : cases)
        {
            LocalLibraryService service (source, { "--redirect", c.redirect });
            ASSERT_TRUE (service.isListening());
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto target = freshFolder ("target");
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, c.state) << c.redirect;
            EXPECT_EQ (outcome.error, c.error) << c.redirect;

            if (c.state == done)
            {
                expectComplete (source, target, service);
            }
            else
            {
                // Every answer of the redirected endpoint was a redirect: nothing came through the refused address.
                const auto endpoint = juce::String (c.redirect).upToFirstOccurrenceOf ("=", false, false);
                EXPECT_FALSE (service.requests (endpoint).empty()) << c.redirect;
                for (const auto& r : service.requests (endpoint))
                    EXPECT_EQ (r.status, 302) << c.redirect;
                EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*.bin").size(), 0) << c.redirect;
            }
        }
    }

    TEST (LibraryService, HugeOrDeepAnswersEndInFailure)
    {
        // Error answers that announce a petabyte, and answers nested a million levels deep: each download still
        // ends in a failed state with its code, instead of dying on an allocation or on the stack.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        const auto deep = freshFolder ("deep").getChildFile ("deep.json");
        ASSERT_TRUE (deep.replaceWithText (deeplyNested (hostileDepth)));
        const auto huge = juce::String (juce::int64 (1) << 50);

        struct Case
        {
            const char* name;
            juce::StringArray switches;
            int error;
        };

        const Case cases[] = {
            { "range refused with a huge body", { "--fault", "pack:403:*", "--error-length", huge }, (int) DownloadError::transferFailed },
            { "range expired with a huge body", { "--fault", "pack:token-expired:*", "--error-length", huge }, (int) DownloadError::transferFailed },
            { "locations refused with a huge body", { "--fault", "authorise:403:*", "--error-length", huge }, (int) DownloadError::serviceFailed },
            { "range refused with a deep body", { "--fault", "pack:403:*", "--error-body", deep.getFullPathName() }, (int) DownloadError::transferFailed },
            { "locations granted in a deep answer", { "--authorise-file", deep.getFullPathName() }, (int) DownloadError::serviceFailed },
        };

        for (const auto& c : cases)
        {
            LocalLibraryService service (source, c.switches);
            ASSERT_TRUE (service.isListening());
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, freshFolder ("target"), 30000);
            EXPECT_EQ (outcome.state, failed) << c.name;
            EXPECT_EQ (outcome.error, c.error) << c.name;
        }
    }

    TEST (LibraryTransfer, LinkOutOfTheTargetIsNotFollowed)
    {
        // A sub-folder of the target that is a symbolic link to a folder elsewhere: entries under it would be
        // written outside the target.
        const auto source = freshFolder ("source");
        writePatternFile (source.getChildFile ("bank/a.bin"), 1000, 1);
        writePatternFile (source.getChildFile ("bank/deeper/b.bin"), 2000, 2);
        writePatternFile (source.getChildFile ("c.bin"), 3000, 3);
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());

        const auto outside = freshFolder ("outside");
        const auto target = freshFolder ("target");
        ASSERT_TRUE (outside.createSymbolicLink (target.getChildFile ("bank"), false));

        auto downloader = makeDownloader (service.baseUrl(), 1);
        const auto outcome = download (*downloader, target);
        EXPECT_EQ (outcome.state, failed);
        EXPECT_EQ (outcome.error, (int) DownloadError::cannotWrite);
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

        // A link that stays inside the target is followed.
        target.getChildFile ("bank").deleteFile();
        const auto inside = target.getChildFile ("real-bank");
        ASSERT_TRUE (inside.createDirectory());
        ASSERT_TRUE (inside.createSymbolicLink (target.getChildFile ("bank"), false));
        EXPECT_EQ (download (*downloader, target).state, done);
        EXPECT_TRUE (inside.getChildFile ("deeper/b.bin").hasIdenticalContentTo (source.getChildFile ("bank/deeper/b.bin")));
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    TEST (LibraryTransfer, StateFileThatIsNotAPlainFileIsSkipped)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 6);
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());

        {
            // A FIFO: opening it for reading would wait for a writer that never comes.
            const auto target = freshFolder ("target");
            const auto stateFile = target.getChildFile (LibraryDownloader::stateFileName);
            ASSERT_EQ (mkfifo (stateFile.getFullPathName().toRawUTF8(), 0600), 0);
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, target, 20000);

            if (outcome.state < 0)
            {
                // Still blocked: release it, so that the test can end.
                const auto fd = open (stateFile.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close (fd);
            }

            EXPECT_EQ (outcome.state, done);
            expectComplete (source, target, service);
        }
        {
            // A state file of this pack, nested a million levels deep.
            const auto target = freshFolder ("target");
            ASSERT_TRUE (target.getChildFile (LibraryDownloader::stateFileName)
                             .replaceWithText ("{\"packSha256\":\"" + service.manifest()["packSha256"].toString()
                                               + "\",\"verified\":" + deeplyNested (hostileDepth) + "}"));
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, target).state, done);
            expectComplete (source, target, service);
        }
        for (const auto& [name, text] : hiddenDepthDocuments())
        {
            // State files whose depth a count of their bytes does not see: read as no state at all.
            const auto target = freshFolder ("target");
            ASSERT_TRUE (target.getChildFile (LibraryDownloader::stateFileName).replaceWithData (text.data(), text.size()));
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, target).state, done) << name;
            expectComplete (source, target, service);
        }
    }

    //==============================================================================
    TEST (LibraryDownloaderThread, StopDuringRetryWaitTakesEffectWhenTheWaitEnds)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        LocalLibraryService service (source, { "--fault", "pack:500:*" });
        constexpr int delayMs = 1500;
        auto downloader = makeDownloader (service.baseUrl(), delayMs);
        ASSERT_TRUE (downloader->startDownload (freshFolder ("target"), nullptr));

        ASSERT_TRUE (waitFor ([&] { return service.requests ("pack").size() == 1; }, 20000));
        juce::Thread::sleep (200); // the failed answer is handled (a stop during it would end the request at once)
        const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();
        downloader->signalThreadShouldExit();
        EXPECT_TRUE (downloader->isThreadRunning()); // the wait is not cut short

        EXPECT_EQ (waitForDownloadEnd (*downloader), failed);
        EXPECT_EQ (downloader->errorCode.load(), (int) DownloadError::stopped);
        EXPECT_GT (juce::Time::getMillisecondCounterHiRes() - stoppedAt, delayMs / 2.0);
        EXPECT_EQ (service.requests ("pack").size(), 1u); // nothing more was asked after the stop
    }

    TEST (LibraryDownloaderThread, DestructorWakesARetryWait)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        LocalLibraryService service (source, { "--fault", "manifest:500:*" });
        auto downloader = makeDownloader (service.baseUrl(), 600000);
        ASSERT_TRUE (downloader->startDownload (freshFolder ("target"), nullptr));
        ASSERT_TRUE (waitFor ([&] { return service.requests ("manifest").size() == 1; }, 20000));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        downloader.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
    }

    TEST (LibraryDownloaderThread, DestructorDuringTheFolderCheckReturnsAtOnce)
    {
        // A file of the largest length allowed lies in the folder, unlisted: it is hashed before anything is
        // fetched, which takes seconds. Both files are sparse, so they cost no disk.
        constexpr juce::int64 length = LibraryDownloader::maxEntryLength;
        const auto makeSparse = [] (const juce::File& file)
        {
            file.getParentDirectory().createDirectory();
            return file.create().wasOk() && truncate (file.getFullPathName().toRawUTF8(), (off_t) length) == 0;
        };
        const auto source = freshFolder ("source");
        ASSERT_TRUE (makeSparse (source.getChildFile ("bank/large.bin")));
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());
        const auto target = freshFolder ("target");
        ASSERT_TRUE (makeSparse (target.getChildFile ("bank/large.bin")));

        // "At once" against what the downloader's hash of the whole file takes on this machine as it is now: a
        // loaded machine (or a sanitizer's build) slows both alike. The same hash is timed on the file's first
        // 32 MiB and scaled to its length: all of it would cost as much again as the check under test.
        constexpr juce::int64 timedBytes = 32 * 1024 * 1024;
        const auto hashStart = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (sha256HexOfFile (target.getChildFile ("bank/large.bin"), timedBytes).isNotEmpty());
        const auto hashMs = (juce::Time::getMillisecondCounterHiRes() - hashStart) * (double) length / (double) timedBytes;

        auto downloader = makeDownloader (service.baseUrl());
        ASSERT_TRUE (downloader->startDownload (target, nullptr));
        ASSERT_TRUE (waitFor ([&] { return service.requests ("manifest").size() == 1; }, 20000));
        juce::Thread::sleep (200); // into the hash

        const auto start = juce::Time::getMillisecondCounterHiRes();
        downloader.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, std::max (1000.0, hashMs / 2))
            << "the whole hash takes about " << hashMs << " ms here";
        EXPECT_EQ (service.requests ("pack").size(), 0u);
    }

    TEST (LibraryDownloaderThread, StartWhileRunningIsRefused)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 3);
        LocalLibraryService service (source, { "--fault", "manifest:500:1" });
        auto downloader = makeDownloader (service.baseUrl(), 800);
        const auto target = freshFolder ("target");
        const auto other = freshFolder ("other").getChildFile ("Kelvo Samples");

        ASSERT_TRUE (downloader->startDownload (target, nullptr));
        ASSERT_TRUE (waitFor ([&] { return service.requests ("manifest").size() == 1; }, 20000));
        const auto stateBefore = downloader->state.load();
        bool otherCompleted = false;
        EXPECT_FALSE (downloader->startDownload (other, [&otherCompleted] (juce::File) { otherCompleted = true; }));
        EXPECT_EQ (downloader->state.load(), stateBefore);

        EXPECT_EQ (waitForDownloadEnd (*downloader), done);
        expectComplete (source, target, service);
        EXPECT_FALSE (other.exists());
        pumpMessages (50);
        EXPECT_FALSE (otherCompleted);
    }

    TEST (LibraryDownloaderThread, FreeSpaceBoundaryToTheByte)
    {
        const auto source = freshFolder ("source");
        const auto total = writeSmallPack (source, 30);
        LocalLibraryService service (source);

        // A resumed download needs room only for what is missing: ten files are already in place.
        const auto target = freshFolder ("target");
        const auto paths = manifestPaths (service.manifest());
        juce::int64 present = 0;
        for (int i = 0; i < 10; ++i)
        {
            ASSERT_TRUE (copyInto (source, target, paths[i]));
            present += target.getChildFile (paths[i]).getSize();
        }

        const auto needed = total - present + LibraryDownloader::freeSpaceHeadroom;
        struct Case { juce::int64 freeBytes; int state; };
        for (const auto& c : { Case { needed - 1, failed }, Case { needed, done } })
        {
            auto downloader = makeDownloader (service.baseUrl(), 1);
            juce::File asked;
            downloader->freeSpaceProvider = [&asked, c] (const juce::File& folder) { asked = folder; return c.freeBytes; };
            const auto outcome = download (*downloader, target);
            EXPECT_EQ (outcome.state, c.state) << c.freeBytes;
            EXPECT_EQ (asked, target);

            if (c.state == failed)
            {
                EXPECT_EQ (outcome.error, (int) DownloadError::cannotWrite);
                EXPECT_EQ (service.requests ("pack").size(), 0u);
                EXPECT_EQ (target.findChildFiles (juce::File::findFiles, true, "*").size(), 10);
            }
        }

        expectComplete (source, target, service);
    }

    //==============================================================================
    TEST (LibraryEndToEnd, LargePackArrivesInRunsOfAtMost64MiB)
    {
#if KELVO_SANITIZER_BUILD
        GTEST_SKIP() << "moves tens of megabytes through JUCE's stream, JSON parser and SHA-256, which the sanitizer "
                        "slows beyond the time budget; the smaller tests run the same code under it";
#endif
        // Ten 7 MiB files in a row (70 MiB, more than one run can take) and 26 small files in nested folders,
        // with one unused byte before two of them.
        const auto source = freshFolder ("source");
        constexpr juce::int64 bigSize = 7 << 20;
        for (int i = 0; i < 10; ++i)
            writePatternFile (source.getChildFile ("big/part-" + juce::String (i).paddedLeft ('0', 2) + ".bin"), bigSize, (juce::uint32) (100 + i));
        writeSmallPack (source.getChildFile ("small"), 26);

        LocalLibraryService service (source, { "--gap-before", "small/sub1/deep0/file-04.bin",
                                               "--gap-before", "small/sub2/deep0/file-02.bin" });
        ASSERT_TRUE (service.isListening());
        auto downloader = makeDownloader (service.baseUrl(), 1);
        const auto target = freshFolder ("target").getChildFile ("Kelvo Samples");
        const auto outcome = download (*downloader, target, 120000);
        ASSERT_EQ (outcome.state, done) << "error " << outcome.error;
        expectComplete (source, target, service);
        EXPECT_EQ (downloader->filesDone.load(), 36);
        EXPECT_EQ (downloader->fileCount.load(), 36);
        EXPECT_EQ (downloader->bytesDone.load(), downloader->totalBytes.load());
        EXPECT_EQ (downloader->bytesInFlight.load(), 0);

        // Runs: nine big files (63 MiB; the tenth would pass 64 MiB), then from the tenth to the first gap, to
        // the second gap, and to the end.
        const auto manifest = service.manifest();
        const auto* files = manifest["files"].getArray();
        const auto offsetOf = [files] (const juce::String& path, bool end)
        {
            for (const auto& f : *files)
                if (f["path"].toString() == path)
                    return (juce::int64) f["byteOffset"] + (end ? (juce::int64) f["byteLength"] - 1 : 0);
            return juce::int64 (-1);
        };
        const auto lastPath = (*files)[files->size() - 1]["path"].toString();
        const std::vector<std::pair<juce::int64, juce::int64>> expected {
            { 0, 9 * bigSize - 1 },
            { 9 * bigSize, offsetOf ("small/sub1/deep0/file-04.bin", false) - 2 },
            { offsetOf ("small/sub1/deep0/file-04.bin", false), offsetOf ("small/sub2/deep0/file-02.bin", false) - 2 },
            { offsetOf ("small/sub2/deep0/file-02.bin", false), offsetOf (lastPath, true) },
        };
        std::vector<std::pair<juce::int64, juce::int64>> requested;
        for (const auto& r : service.requests ("pack"))
            requested.emplace_back (r.rangeStart, r.rangeEnd);
        EXPECT_EQ (requested, expected);
    }

    TEST (LibraryEndToEnd, StateFileDecidesWhatIsTrusted)
    {
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        LocalLibraryService service (source);
        const auto paths = manifestPaths (service.manifest());
        const auto packSha = service.manifest()["packSha256"].toString();

        // In the folder: files 0-9 correct, files 10-14 of the right size with the wrong bytes, file 15 short.
        const auto prepare = [&] (const juce::String& statePack)
        {
            const auto target = freshFolder ("target");
            for (int i = 0; i < 16; ++i)
            {
                const auto from = source.getChildFile (paths[i]);
                const auto to = target.getChildFile (paths[i]);
                if (i < 10)
                    EXPECT_TRUE (copyInto (source, target, paths[i]));
                else
                    writePatternFile (to, i == 15 ? from.getSize() - 1 : from.getSize(), 999);
            }

            juce::StringArray verified;
            for (int i = 0; i < 16; ++i)
                verified.add (juce::JSON::toString (paths[i]));
            target.getChildFile (LibraryDownloader::stateFileName)
                .replaceWithText ("{\"packSha256\":\"" + statePack + "\",\"etag\":\"\",\"verified\":[" + verified.joinIntoString (",") + "]}");
            return target;
        };

        const auto fetchedFirstFiles = [&] (size_t fromRequest)
        {
            // Which entries' first bytes the ranged requests since fromRequest covered.
            std::set<juce::String> fetched;
            const auto requests = service.requests ("pack");
            const auto manifest = service.manifest();
            const auto* files = manifest["files"].getArray();
            for (size_t r = fromRequest; r < requests.size(); ++r)
                for (const auto& f : *files)
                    if ((juce::int64) f["byteOffset"] >= requests[r].rangeStart && (juce::int64) f["byteOffset"] <= requests[r].rangeEnd)
                        fetched.insert (f["path"].toString());
            return fetched;
        };

        {
            // A state file of another pack is ignored: every file of the right size is hashed, the wrong ones
            // and the short one are fetched again, the correct ones are kept.
            const auto target = prepare ("another pack");
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, target).state, done);
            expectComplete (source, target, service);
            const auto fetched = fetchedFirstFiles (0);
            for (int i = 0; i < 30; ++i)
                EXPECT_EQ (fetched.count (paths[i]) > 0, i >= 10) << paths[i];
        }
        {
            // The state file of this pack: its verified files are trusted by their size, so only the short one
            // and those it does not list are fetched.
            const auto before = service.requests ("pack").size();
            const auto target = prepare (packSha);
            for (int i = 10; i < 15; ++i)
                EXPECT_TRUE (copyInto (source, target, paths[i]));
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, target).state, done);
            expectComplete (source, target, service);
            const auto fetched = fetchedFirstFiles (before);
            for (int i = 0; i < 30; ++i)
                EXPECT_EQ (fetched.count (paths[i]) > 0, i >= 15) << paths[i];
        }
    }

    TEST (LibraryEndToEnd, AStagingFolderThatIsNoFolderOfOursIsRemovedIfALinkElseNamedInTheError)
    {
        // The library in use, a third of its files changed by the update, so that the update stages files. At the
        // staging folder's name: a link into the library, a link out of it, or a file of the user's.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 12);
        const auto paths = manifestPaths (LocalLibraryService (source).manifest());
        LocalLibraryService service (source);
        ASSERT_TRUE (service.isListening());

        /** The folders under a root, hidden ones apart, as relative paths. */
        const auto foldersOf = [] (const juce::File& root)
        {
            juce::StringArray folders;
            for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
                if (! entry.getFile().getRelativePathFrom (root).startsWithChar ('.'))
                    folders.add (entry.getFile().getRelativePathFrom (root));
            folders.sort (false);
            return folders;
        };

        enum class AtStaging { linkIntoTheLibrary, linkOutOfIt, file, folderWithALinkIntoTheLibrary };
        struct Case { const char* what; AtStaging kind; };
        const Case cases[] = {
            { "a link into the library",                  AtStaging::linkIntoTheLibrary },
            { "a link out of the library",                AtStaging::linkOutOfIt },
            { "a file",                                   AtStaging::file },
            { "a folder holding a link into the library", AtStaging::folderWithALinkIntoTheLibrary },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto target = freshFolder ("target");
            for (int i = 0; i < paths.size(); ++i)
            {
                if (i % 3 == 0)
                    writePatternFile (target.getChildFile (paths[i]), source.getChildFile (paths[i]).getSize(), 900 + (juce::uint32) i);
                else
                    ASSERT_TRUE (copyInto (source, target, paths[i]));
            }
            const auto foldersBefore = foldersOf (target);
            ASSERT_EQ (foldersBefore, foldersOf (source));

            const auto staging = target.getChildFile (LibraryDownloader::stagingFolderName);
            const auto outside = freshFolder ("outside");
            switch (c.kind)
            {
                case AtStaging::linkIntoTheLibrary: ASSERT_TRUE (target.getChildFile ("sub0").createSymbolicLink (staging, false)); break;
                case AtStaging::linkOutOfIt: ASSERT_TRUE (outside.createSymbolicLink (staging, false)); break;
                case AtStaging::file: ASSERT_TRUE (staging.replaceWithText ("the user's notes")); break;
                case AtStaging::folderWithALinkIntoTheLibrary:
                    ASSERT_TRUE (staging.createDirectory());
                    ASSERT_TRUE (target.getChildFile ("sub0").createSymbolicLink (staging.getChildFile ("sub0"), false));
                    break;
            }

            LogCapture capture;
            juce::Logger::setCurrentLogger (&capture);
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, target);
            juce::Logger::setCurrentLogger (nullptr);
            const auto logText = capture.lines.joinIntoString ("\n");

            if (c.kind == AtStaging::folderWithALinkIntoTheLibrary)
            {
                // Files staged through the link would replace the library's files while the download runs: the run
                // stops before, naming the staging folder and what to do, and the library in use is untouched.
                EXPECT_EQ (outcome.state, failed);
                EXPECT_EQ (outcome.error, (int) DownloadError::cannotWrite);
                EXPECT_TRUE (logText.contains (staging.getFullPathName())) << logText;
                EXPECT_TRUE (logText.contains ("delete the staging folder, then download again")) << logText;
                for (int i = 0; i < paths.size(); i += 3)
                {
                    EXPECT_TRUE (target.getChildFile (paths[i]).existsAsFile()) << paths[i];
                    EXPECT_FALSE (target.getChildFile (paths[i]).hasIdenticalContentTo (source.getChildFile (paths[i]))) << paths[i];
                }

                ASSERT_TRUE (staging.deleteRecursively());
                EXPECT_EQ (download (*downloader, target).state, done);
            }
            else if (c.kind == AtStaging::file)
            {
                // Not ours to remove: the run fails before anything is written, saying which file is in the way
                // and what to do; the user's file and the library in use stay as they were.
                EXPECT_EQ (outcome.state, failed);
                EXPECT_EQ (outcome.error, (int) DownloadError::cannotWrite);
                EXPECT_TRUE (logText.contains (staging.getFullPathName())) << logText;
                EXPECT_TRUE (logText.contains ("move it away or delete it, then download again")) << logText;
                EXPECT_EQ (staging.loadFileAsString(), "the user's notes");
                for (int i = 0; i < paths.size(); i += 3)
                    EXPECT_FALSE (target.getChildFile (paths[i]).hasIdenticalContentTo (source.getChildFile (paths[i]))) << paths[i];

                // Once it is gone, the update completes.
                ASSERT_TRUE (staging.deleteFile());
                EXPECT_EQ (download (*downloader, target).state, done);
            }
            else
            {
                // A link is removed (nothing where it led is touched) and the staging folder made anew.
                EXPECT_EQ (outcome.state, done) << "error " << outcome.error << "\n" << logText;
                EXPECT_TRUE (logText.contains ("was a link")) << logText;
            }

            expectComplete (source, target, service);
            EXPECT_FALSE (staging.exists() || staging.isSymbolicLink());
            EXPECT_EQ (foldersOf (target), foldersBefore) << "no folder left behind in the library";
            EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    }

    TEST (LibraryEndToEnd, AnUpdateLeavesTheLibraryInUseAsItIsUntilTheWholeDownloadIsDone)
    {
        // The folder holds the library in use; ten of its thirty files change in the update, half of them keeping
        // their size. The first update run fails (the pack refuses every request from the eighth on) after seven
        // changed files arrived: the library in use is still exactly as it was. The next run completes it:
        // then every file is the new one, and nothing of the download is left beside them.
        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        const auto paths = manifestPaths (LocalLibraryService (source).manifest());
        ASSERT_EQ (paths.size(), 30);

        const auto target = freshFolder ("target");
        std::map<juce::String, juce::MemoryBlock> inUse;
        for (int i = 0; i < 30; ++i)
        {
            if (i % 3 == 0)
                writePatternFile (target.getChildFile (paths[i]), source.getChildFile (paths[i]).getSize() + (i % 2), 500 + (juce::uint32) i);
            else
                ASSERT_TRUE (copyInto (source, target, paths[i]));
            ASSERT_TRUE (target.getChildFile (paths[i]).loadFileAsData (inUse[paths[i]]));
        }

        {
            LocalLibraryService service (source, { "--fault", "pack:403:*:8" });
            auto downloader = makeDownloader (service.baseUrl(), 1);
            const auto outcome = download (*downloader, target);
            ASSERT_EQ (outcome.state, failed);
            ASSERT_EQ (outcome.error, (int) DownloadError::transferFailed);
            ASSERT_EQ (downloader->filesDone.load(), 27) << "seven files of the update arrived before the failure";
        }

        for (const auto& [path, bytes] : inUse)
        {
            juce::MemoryBlock now;
            ASSERT_TRUE (target.getChildFile (path).loadFileAsData (now)) << path;
            EXPECT_TRUE (now == bytes) << path << " changed before the update was complete";
        }

        LocalLibraryService service (source);
        auto downloader = makeDownloader (service.baseUrl(), 1);
        EXPECT_EQ (download (*downloader, target).state, done);
        expectComplete (source, target, service);
        EXPECT_FALSE (target.getChildFile (LibraryDownloader::stagingFolderName).exists());
    }

    TEST (LibraryEndToEnd, MessagesNeverCarryTheGrantedAddresses)
    {
        LogCapture capture;
        juce::Logger::setCurrentLogger (&capture);

        const auto source = freshFolder ("source");
        writeSmallPack (source, 30);
        {
            // Refreshed tokens, a changed pack and a failure: every kind of message the download writes.
            LocalLibraryService service (source, { "--token-uses", "1", "--gap-before", "sub1/deep0/file-04.bin",
                                                   "--etag-change-at", "2", "--fault", "manifest:500:1" });
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, freshFolder ("target")).state, done);
        }
        {
            LocalLibraryService service (source, { "--fault", "pack:500:*" });
            auto downloader = makeDownloader (service.baseUrl(), 1);
            EXPECT_EQ (download (*downloader, freshFolder ("target")).error, (int) DownloadError::transferFailed);
        }
        juce::Logger::setCurrentLogger (nullptr);

        const auto text = capture.lines.joinIntoString ("\n");
        EXPECT_TRUE (text.contains ("http://127.0.0.1:")) << text;
        EXPECT_FALSE (text.contains ("token")) << text;
        EXPECT_FALSE (text.contains ("/manifest")) << text;
        EXPECT_FALSE (text.contains ("/pack")) << text;
    }
}
