#pragma once

#include "library/LibraryDownloader.h"
#include <juce_core/juce_core.h>
#include <vector>

namespace kelvo::test
{
    /** One request as the local library service logged it. */
    struct ServiceRequest
    {
        juce::String endpoint;   // "authorise", "manifest", "pack" or "other"
        int status = 0;
        juce::String fault;      // the failure switch that hit it, empty for none
        juce::String token;      // "valid", "expired", "unknown" or "none"
        juce::int64 rangeStart = -1, rangeEnd = -1;
        double time = 0.0;       // seconds (wall clock) when the request arrived
    };

    /** tools/library-service/library_service.py serving a folder as a pack on a free port of 127.0.0.1, with
        its request log. Started by the constructor (it waits until the service listens), killed by the
        destructor. */
    class LocalLibraryService
    {
    public:
        LocalLibraryService (const juce::File& folder, const juce::StringArray& switches = {});
        ~LocalLibraryService();

        bool isListening() const noexcept { return port > 0; }
        juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

        /** Every request logged so far, in the order they arrived. */
        std::vector<ServiceRequest> requests() const;
        std::vector<ServiceRequest> requests (const juce::String& endpoint) const;

        /** The manifest the service made of the folder. */
        juce::var manifest() const;
        /** The same, as the text the service sends. */
        juce::String manifestText() const;

        /** Kills the service; its port is then closed. */
        void stop();

    private:
        juce::ChildProcess process;
        juce::File workFolder;
        int port = 0;
    };

    /** Writes a file of cheap patterned bytes (parent folders are created); the seed makes each file differ. */
    void writePatternFile (const juce::File& file, juce::int64 size, juce::uint32 seed);

    /** Whether every non-hidden file under expected lies under actual with the same bytes, and actual holds no
        other non-hidden files; why not otherwise. */
    bool sameFiles (const juce::File& expected, const juce::File& actual, juce::String& why);

    /** A fresh, empty folder in the test's HOME. */
    juce::File freshFolder (const juce::String& name);

    /** Waits until the downloader's thread has ended and returns its state (or -1 after the time-out). */
    int waitForDownloadEnd (LibraryDownloader& downloader, int timeoutMs = 60000);

    /** A downloader for the service with small waits, for the tests. */
    std::unique_ptr<LibraryDownloader> makeDownloader (const juce::String& baseUrl, int retryDelayMs = 5);
}
