#include "LocalLibraryService.h"
#include <gtest/gtest.h>

namespace kelvo::test
{
    namespace
    {
        /** How long the service may take to hash its folder and listen: over 30 s under the address sanitizer on
            two cores shared with five other tests. */
        constexpr int serviceStartTimeoutMs = 120000;
    }

    LocalLibraryService::LocalLibraryService (const juce::File& folder, const juce::StringArray& switches)
    {
        workFolder = juce::File::createTempFile ("service");
        workFolder.createDirectory();

        juce::StringArray args { KELVO_PYTHON3, KELVO_LIBRARY_SERVICE_SCRIPT,
                                 "--folder", folder.getFullPathName(),
                                 "--port", "0",
                                 "--port-file", workFolder.getChildFile ("port").getFullPathName(),
                                 "--log", workFolder.getChildFile ("requests.jsonl").getFullPathName(),
                                 "--manifest-out", workFolder.getChildFile ("manifest.json").getFullPathName() };
        args.addArray (switches);

        if (! process.start (args, 0))
        {
            ADD_FAILURE() << "could not start " << KELVO_LIBRARY_SERVICE_SCRIPT;
            return;
        }

        const auto portFile = workFolder.getChildFile ("port");
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) serviceStartTimeoutMs;

        while (! portFile.existsAsFile() && process.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        port = portFile.loadFileAsString().getIntValue();
        EXPECT_GT (port, 0) << "the library service did not start";
    }

    LocalLibraryService::~LocalLibraryService()
    {
        stop();
    }

    void LocalLibraryService::stop()
    {
        if (process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (5000);
        }
    }

    std::vector<ServiceRequest> LocalLibraryService::requests() const
    {
        std::vector<ServiceRequest> result;
        juce::StringArray lines;
        lines.addLines (workFolder.getChildFile ("requests.jsonl").loadFileAsString());

        for (const auto& line : lines)
        {
            if (line.trim().isEmpty())
                continue;

            const auto json = juce::JSON::parse (line);
            ServiceRequest r;
            r.endpoint = json["endpoint"].toString();
            r.status = (int) json["status"];
            r.fault = json["fault"].isVoid() ? juce::String() : json["fault"].toString();
            r.token = json["token"].toString();
            r.time = (double) json["t"];

            if (const auto* range = json["range"].getArray(); range != nullptr && range->size() == 2)
            {
                r.rangeStart = (juce::int64) (*range)[0];
                r.rangeEnd = (juce::int64) (*range)[1];
            }

            result.push_back (r);
        }

        return result;
    }

    std::vector<ServiceRequest> LocalLibraryService::requests (const juce::String& endpoint) const
    {
        std::vector<ServiceRequest> result;

        for (const auto& r : requests())
            if (r.endpoint == endpoint)
                result.push_back (r);

        return result;
    }

    juce::var LocalLibraryService::manifest() const
    {
        return juce::JSON::parse (manifestText());
    }

    juce::String LocalLibraryService::manifestText() const
    {
        return workFolder.getChildFile ("manifest.json").loadFileAsString();
    }

    //==============================================================================
    void writePatternFile (const juce::File& file, juce::int64 size, juce::uint32 seed)
    {
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();

        std::vector<juce::uint64> block (1 << 15);
        juce::uint64 x = 0x9e3779b97f4a7c15ull * (seed + 1);

        for (juce::int64 written = 0; written < size;)
        {
            for (auto& word : block)
            {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                word = x;
            }

            const auto n = juce::jmin ((juce::int64) (block.size() * sizeof (juce::uint64)), size - written);
            out.write (block.data(), (size_t) n);
            written += n;
        }
    }

    bool sameFiles (const juce::File& expected, const juce::File& actual, juce::String& why)
    {
        const auto listed = [] (const juce::File& root)
        {
            juce::StringArray paths;
            for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
                if (! entry.getFile().getRelativePathFrom (root).startsWith (".")
                    && ! entry.getFile().getFileName().startsWith ("."))
                    paths.add (entry.getFile().getRelativePathFrom (root));
            paths.sort (false);
            return paths;
        };

        const auto want = listed (expected);
        const auto have = listed (actual);

        if (want != have)
        {
            why = "file lists differ: expected " + juce::String (want.size()) + ", found " + juce::String (have.size())
                  + " (" + have.joinIntoString (", ").substring (0, 400) + ")";
            return false;
        }

        for (const auto& path : want)
        {
            juce::MemoryBlock a, b;
            expected.getChildFile (path).loadFileAsData (a);
            actual.getChildFile (path).loadFileAsData (b);

            if (a != b)
            {
                why = "content differs: " + path;
                return false;
            }
        }

        return true;
    }

    juce::File freshFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getNonexistentChildFile (name, {}, false);
        folder.createDirectory();
        return folder;
    }

    int waitForDownloadEnd (LibraryDownloader& downloader, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (downloader.isThreadRunning())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return -1;

            juce::Thread::sleep (2);
        }

        return downloader.state.load();
    }

    std::unique_ptr<LibraryDownloader> makeDownloader (const juce::String& baseUrl, int retryDelayMs)
    {
        auto downloader = std::make_unique<LibraryDownloader> (baseUrl);
        downloader->retryDelayMs = retryDelayMs;
        return downloader;
    }
}
