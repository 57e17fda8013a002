// The request to the library service, the rule for the addresses it grants, and the manifest.
#include "library/LibraryDownloader.h"
#include <cmath>

namespace
{
    /** Time-outs of the request for locations and of the manifest and pack requests. */
    constexpr int authoriseTimeoutMs = 10000;
    constexpr int serviceTransferTimeoutMs = 12000;
    /** Redirects followed by the request for locations and by the manifest and pack requests. */
    constexpr int authoriseRedirects = 2;
    constexpr int serviceTransferRedirects = 5;

    juce::String authorityOf (const juce::String& afterScheme)
    {
        const auto end = afterScheme.indexOfAnyOf ("/?#");
        return end < 0 ? afterScheme : afterScheme.substring (0, end);
    }

    /** A number of the manifest, checked as a double before it becomes an integer (a double beyond the int64
        range has no defined conversion). The accepted values are those whose truncation lies in lo..hi. */
    bool readManifestNumber (const juce::var& value, juce::int64 lo, juce::int64 hi, juce::int64& result)
    {
        const auto number = static_cast<double> (value);

        if (! (number > (double) lo - 1.0 && number < (double) hi + 1.0)) // also false for NaN
            return false;

        result = static_cast<juce::int64> (number);
        return result >= lo && result <= hi;
    }

    /** The rule for manifest paths: relative, '/' separated, and naming something strictly inside the target
        folder. */
    bool isAcceptableManifestPath (const juce::String& path, const juce::File& target)
    {
        if (path.isEmpty() || path.contains ("..") || path.startsWithChar ('/') || path.startsWithChar ('~')
            || path.containsChar ('\\') || path.containsChar (':'))
            return false;

        // A path made only of "." and empty segments names the target folder itself.
        bool namesSomething = false;
        for (const auto& segment : juce::StringArray::fromTokens (path, "/", {}))
            namesSomething = namesSomething || (segment.isNotEmpty() && segment != ".");

        return namesSomething && target.getChildFile (path).isAChildOf (target);
    }

    /** Reads of a manifest body: large, since JUCE's stream moves what it holds beyond each read. */
    constexpr int manifestReadBytes = 1 << 22;

    /** Reads a whole answer as text, refusing one longer than maxBytes (its announced length is checked first,
        then what actually arrives). */
    bool readBodyAtMost (juce::InputStream& stream, juce::int64 maxBytes, juce::String& text)
    {
        const auto announced = stream.getTotalLength();

        if (announced > maxBytes)
            return false;

        // Sized once for an announced length, else grown by doubling: no copy per read.
        juce::MemoryBlock body ((size_t) juce::jmax (juce::int64 (1), announced > 0 ? announced : juce::int64 (1) << 20));
        juce::int64 used = 0;

        for (;;)
        {
            if (used == (juce::int64) body.getSize())
            {
                if (used > maxBytes)
                    return false;

                body.setSize ((size_t) juce::jmin (used * 2, maxBytes + 1));
            }

            const auto wanted = (int) juce::jmin ((juce::int64) manifestReadBytes, (juce::int64) body.getSize() - used);
            const auto n = stream.read (static_cast<char*> (body.getData()) + used, wanted);

            if (n <= 0)
                break;

            used += n;
        }

        if (used > maxBytes)
            return false;

        text = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) used);
        return true;
    }
}

bool isAcceptableServiceAddress (const juce::String& address)
{
    const bool https = address.startsWith ("https://");

    if (! https && ! address.startsWith ("http://"))
        return false;

    const auto authority = authorityOf (address.substring (https ? 8 : 7));

    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;

    if (https || authority == "127.0.0.1")
        return true;

    // Plain HTTP only to the loopback address, with an optional port.
    if (! authority.startsWith ("127.0.0.1:"))
        return false;

    const auto port = authority.substring (10);
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789")
        && port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}

juce::String addressForLog (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    if (schemeEnd <= 0)
        return "(address)";

    auto authority = authorityOf (address.substring (schemeEnd + 3));
    authority = authority.fromLastOccurrenceOf ("@", false, false);
    return address.substring (0, schemeEnd + 3) + authority;
}

DownloadLocations requestDownloadLocations (const juce::String& serviceBaseUrl)
{
    DownloadLocations result;
    int status = 0;

    auto stream = juce::URL::createWithoutParsing (serviceBaseUrl + "/api/download/authorise")
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                              .withConnectionTimeoutMs (authoriseTimeoutMs)
                                              .withNumRedirectsToFollow (authoriseRedirects)
                                              .withStatusCode (&status));
    if (stream == nullptr)
        return result; // unreachable

    const auto text = stream->readEntireStreamAsString();
    result.kind = DownloadLocations::Kind::unusable;

    if (status == 200)
    {
        const auto answer = juce::JSON::parse (text);
        const auto manifestUrl = answer.getProperty ("manifestUrl", {}).toString();
        const auto packUrl = answer.getProperty ("packUrl", {}).toString();

        if (isAcceptableServiceAddress (manifestUrl) && isAcceptableServiceAddress (packUrl))
        {
            result.kind = DownloadLocations::Kind::granted;
            result.manifestUrl = manifestUrl;
            result.packUrl = packUrl;
            result.expiresAt = answer.getProperty ("expiresAt", {}).toString();
        }
    }

    return result;
}

//==============================================================================
bool LibraryDownloader::fetchManifest()
{
    for (int attempts = 0;;)
    {
        if (threadShouldExit())
        {
            fail (DownloadError::stopped);
            return false;
        }

        log ("fetching the manifest from " + addressForLog (manifestUrl));
        int status = 0;
        auto stream = juce::URL::createWithoutParsing (manifestUrl)
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                  .withConnectionTimeoutMs (serviceTransferTimeoutMs)
                                                  .withNumRedirectsToFollow (serviceTransferRedirects)
                                                  .withStatusCode (&status));

        if (stream != nullptr && status == 200)
        {
            juce::String body;

            if (readBodyAtMost (*stream, maxManifestBytes, body) && parseManifest (juce::JSON::parse (body)))
                return true;

            log ("the manifest was refused as malformed");
        }
        else if (stream != nullptr && status == 403)
        {
            // The granted location expired: ask for fresh ones; this counts as an attempt, without a wait.
            const auto fresh = requestDownloadLocations (serviceBaseUrl);

            if (fresh.kind != DownloadLocations::Kind::granted)
            {
                fail (DownloadError::serviceFailed);
                return false;
            }

            setLocations (fresh);
            stream.reset();

            if (++attempts >= maxManifestAttempts)
            {
                fail (DownloadError::serviceFailed);
                return false;
            }

            continue;
        }

        ++attempts;

        if (! waitForRetry (attempts * retryDelayMs))
        {
            fail (DownloadError::stopped);
            return false;
        }

        stream.reset();

        if (attempts >= maxManifestAttempts)
        {
            fail (DownloadError::serviceFailed);
            return false;
        }
    }
}

bool LibraryDownloader::parseManifest (const juce::var& manifest)
{
    packSha256 = manifest.getProperty ("packSha256", {}).toString();

    const auto* files = manifest.getProperty ("files", {}).getArray();

    if (files == nullptr || files->isEmpty() || packSha256.isEmpty())
    {
        entries.clear();
        return false;
    }

    entries.clear();
    entries.reserve ((size_t) juce::jmin (files->size(), maxManifestEntries + 1));
    juce::int64 total = 0;

    for (const auto& file : *files)
    {
        ManifestEntry entry;
        entry.path = file.getProperty ("path", {}).toString();
        entry.sha256 = file.getProperty ("sha256", {}).toString();

        if ((int) entries.size() >= maxManifestEntries
            || ! isAcceptableManifestPath (entry.path, targetFolder)
            || ! readManifestNumber (file.getProperty ("byteOffset", {}), 0, maxEntryOffset, entry.byteOffset)
            || ! readManifestNumber (file.getProperty ("byteLength", {}), 1, maxEntryLength, entry.byteLength)
            || entry.sha256.length() != 64)
        {
            entries.clear();
            return false;
        }

        entry.pending = true;
        total += entry.byteLength;
        entries.push_back (std::move (entry));
    }

    std::sort (entries.begin(), entries.end(),
               [] (const ManifestEntry& a, const ManifestEntry& b) { return a.byteOffset < b.byteOffset; });

    totalBytes.store (total);
    fileCount.store ((int) entries.size());
    return true;
}
