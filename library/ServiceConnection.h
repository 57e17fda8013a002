#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

/** One HTTP request of the library downloader, on libcurl's multi interface. Every wait inside it is short
    (pollIntervalMs), so a stop is seen at once, whether the request is connecting, waiting for its answer or
    receiving its body. Redirects are followed here, each target checked with isAcceptableRedirect, so that
    a granted https address can never lead to plain http or to a host the address rule refuses.

    Threads: an object is made, used and destroyed by one thread (the downloader thread); shouldStop is
    called on that thread. */
class ServiceConnection
{
public:
    /** Longest single wait for the network before the stop is polled again. */
    static constexpr int pollIntervalMs = 20;
    /** Most header bytes one answer may send (an answer beyond it is dropped). */
    static constexpr int maxHeaderBytes = 1 << 16;

    struct Options
    {
        bool post = false;                   // a POST with an empty body, else a GET
        juce::String extraHeaders;           // "Name: value" lines
        int connectionTimeoutMs = 0;         // for the connection; an answer stalled (below 100 bytes/s) as long fails
        int maxRedirects = 0;                // redirects followed; 0 hands a redirect back as the answer
        std::function<bool()> shouldStop;    // polled between waits; true ends the request
    };

    ServiceConnection (juce::String address, Options options);
    ~ServiceConnection();

    /** Sends the request and waits for the status and headers of the final answer. False when no answer came:
        unreachable, a redirect refused or one too many, a stop, a time-out. */
    bool open();

    int getStatusCode() const noexcept;
    const juce::StringPairArray& getResponseHeaders() const noexcept;
    /** The body length the answer announced; -1 when it announced none. */
    juce::int64 getAnnouncedLength() const noexcept;
    /** Whether the request ended because shouldStop said so. */
    bool wasStopped() const noexcept;

    /** Reads at most maxBytes of the body, returning as soon as any are there: their count; 0 at the end of a
        complete body; -1 when the body broke off, the transfer failed or a stop came. */
    int read (void* destination, int maxBytes);

    /** Reads the whole body when it holds at most maxBytes, announced and received; false otherwise (also when it
        broke off). */
    bool readBody (juce::int64 maxBytes, juce::MemoryBlock& body);

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (ServiceConnection)
};
