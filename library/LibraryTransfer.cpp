// Ranged transfers of the pack, SHA-256 verification, the verified files and the resumable state file.
#include "library/LibraryDownloader.h"
#include <juce_cryptography/juce_cryptography.h>
#include <set>

namespace
{
    constexpr int fileTransferTimeoutMs = 12000;
    constexpr int fileTransferRedirects = 5;
    /** Buffer of the stream that writes a verified file. */
    constexpr int fileWriteBufferBytes = 16384;
    /** Block size when a file already in the folder is hashed. */
    constexpr int hashReadBytes = 1 << 20;
}

bool replaceTextFileAtomically (const juce::File& file, const juce::String& text)
{
    // A temporary of fixed name: a kill between the two steps leaves it behind, and the next save replaces it.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    temporary.deleteFile();
    return temporary.appendText (text, false, false, "\r\n") && temporary.moveFileTo (file);
}

juce::String readEtagHeader (const juce::StringPairArray& headers)
{
    const auto& keys = headers.getAllKeys();

    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase ("etag"))
            return headers.getAllValues()[i];

    return {};
}

juce::String sha256Hex (const void* data, size_t size)
{
    return juce::SHA256 (data, size).toHexString();
}

juce::String sha256HexOfFile (const juce::File& file, juce::int64 expectedLength)
{
    juce::FileInputStream input (file);

    if (! input.openedOk() || input.getTotalLength() < expectedLength)
        return {};

    // juce::SHA256 reads its stream 64 bytes at a time: give it a buffered one, and never the whole file at once.
    juce::BufferedInputStream buffered (input, hashReadBytes);
    return juce::SHA256 (buffered, expectedLength).toHexString();
}

std::vector<DownloadRun> buildDownloadRuns (const std::vector<ManifestEntry>& entries)
{
    std::vector<DownloadRun> runs;
    const int n = (int) entries.size();

    for (int i = 0; i < n; ++i)
    {
        if (! entries[(size_t) i].pending)
            continue;

        DownloadRun run;
        run.firstIndex = run.lastIndex = i;
        auto length = entries[(size_t) i].byteLength;

        while (run.lastIndex + 1 < n)
        {
            const auto& previous = entries[(size_t) run.lastIndex];
            const auto& next = entries[(size_t) run.lastIndex + 1];

            if (! next.pending || previous.byteOffset + previous.byteLength != next.byteOffset
                || length + next.byteLength > LibraryDownloader::maxRunBytes)
                break;

            length += next.byteLength;
            ++run.lastIndex;
        }

        run.rangeStart = entries[(size_t) run.firstIndex].byteOffset;
        run.rangeEnd = entries[(size_t) run.lastIndex].byteOffset + entries[(size_t) run.lastIndex].byteLength - 1;
        runs.push_back (run);
        i = run.lastIndex;
    }

    return runs;
}

//==============================================================================
bool LibraryDownloader::loadDownloadState()
{
    if (! targetFolder.createDirectory())
    {
        fail (DownloadError::cannotWrite);
        return false;
    }

    std::set<juce::String> verified;
    const auto saved = juce::JSON::parse (targetFolder.getChildFile (stateFileName).loadFileAsString());

    if (saved.getProperty ("packSha256", {}).toString() == packSha256)
    {
        etag = saved.getProperty ("etag", {}).toString();

        if (const auto* paths = saved.getProperty ("verified", {}).getArray())
            for (const auto& path : *paths)
                verified.insert (path.toString());
    }

    juce::int64 sum = 0;
    int count = 0;

    for (auto& entry : entries)
    {
        if (threadShouldExit())
        {
            fail (DownloadError::stopped);
            return false;
        }

        const auto file = targetFolder.getChildFile (entry.path);
        const bool complete = file.existsAsFile() && file.getSize() == entry.byteLength
                              && (verified.count (entry.path) > 0
                                  || sha256HexOfFile (file, entry.byteLength).equalsIgnoreCase (entry.sha256));

        entry.pending = ! complete;

        if (complete)
        {
            sum += entry.byteLength;
            ++count;
        }
    }

    bytesDone.store (sum);
    bytesInFlight.store (0);
    filesDone.store (count);
    return true;
}

void LibraryDownloader::saveState()
{
    juce::Array<juce::var> verified;

    for (const auto& entry : entries)
        if (! entry.pending)
            verified.add (entry.path);

    auto* object = new juce::DynamicObject();
    object->setProperty ("packSha256", packSha256);
    object->setProperty ("etag", etag);
    object->setProperty ("verified", verified);

    // Written beside it and moved into place: a kill leaves the old or the new state, never half of one.
    replaceTextFileAtomically (targetFolder.getChildFile (stateFileName), juce::JSON::toString (juce::var (object)));
}

bool LibraryDownloader::writeVerifiedFile (const ManifestEntry& entry, const void* data, size_t size)
{
    const auto destination = targetFolder.getChildFile (entry.path);

    if (! destination.getParentDirectory().createDirectory())
        return false;

    const auto partial = destination.getSiblingFile (destination.getFileName() + ".part");
    partial.deleteFile();

    auto out = std::make_unique<juce::FileOutputStream> (partial, fileWriteBufferBytes);

    if (! out->openedOk())
    {
        out.reset();
        partial.deleteFile();
        return false;
    }

    const bool written = out->write (data, size);
    out->flush();
    const bool ok = written && ! out->getStatus().failed();
    out.reset(); // closes the file

    if (! ok)
    {
        partial.deleteFile();
        return false;
    }

    destination.deleteFile();
    return partial.moveFileTo (destination);
}

int LibraryDownloader::downloadFiles()
{
    std::vector<int> failures (entries.size(), 0);
    int refreshes = 0;

    for (;;)
    {
        const auto runs = buildDownloadRuns (entries);

        if (runs.empty())
        {
            saveState();
            return 0;
        }

        for (const auto& run : runs)
        {
            for (int attempts = 0;;)
            {
                if (threadShouldExit())
                {
                    saveState();
                    fail (DownloadError::stopped);
                    return 1;
                }

                int status = 0;
                juce::StringPairArray headers;
                auto stream = juce::URL::createWithoutParsing (packUrl).createInputStream (
                    juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                        .withExtraHeaders ("Range: bytes=" + juce::String (run.rangeStart) + "-" + juce::String (run.rangeEnd))
                        .withConnectionTimeoutMs (fileTransferTimeoutMs)
                        .withNumRedirectsToFollow (fileTransferRedirects)
                        .withStatusCode (&status)
                        .withResponseHeaders (&headers));

                if (stream != nullptr && status == 206)
                {
                    const auto answerTag = readEtagHeader (headers);

                    if (answerTag.isNotEmpty())
                    {
                        if (etag.isEmpty())
                        {
                            etag = answerTag;
                            saveState();
                        }
                        else if (answerTag != etag)
                        {
                            bytesInFlight.store (0);
                            return 2;
                        }
                    }

                    bool endedEarly = false;
                    int filesSinceSave = 0;

                    for (int index = run.firstIndex; index <= run.lastIndex && ! endedEarly; ++index)
                    {
                        auto& entry = entries[(size_t) index];
                        juce::HeapBlock<char> buffer ((size_t) entry.byteLength);
                        juce::int64 got = 0;

                        while (got < entry.byteLength)
                        {
                            if (threadShouldExit())
                            {
                                saveState();
                                fail (DownloadError::stopped);
                                return 1;
                            }

                            const auto wanted = (int) juce::jmin ((juce::int64) maxReadBytes, entry.byteLength - got);
                            const auto n = stream->read (buffer.get() + got, wanted);

                            if (n < 1)
                            {
                                if (entry.pending)
                                    bytesInFlight.fetch_sub (got);

                                saveState();
                                endedEarly = true;
                                break;
                            }

                            got += n;

                            if (entry.pending)
                                bytesInFlight.fetch_add (n);
                        }

                        if (endedEarly || ! entry.pending)
                            continue; // an entry completed by an earlier attempt of this run: its bytes are dropped

                        if (sha256Hex (buffer.get(), (size_t) entry.byteLength).equalsIgnoreCase (entry.sha256))
                        {
                            if (! writeVerifiedFile (entry, buffer.get(), (size_t) entry.byteLength))
                            {
                                saveState();
                                fail (DownloadError::cannotWrite);
                                return 1;
                            }

                            entry.pending = false;
                            bytesDone.fetch_add (entry.byteLength);
                            bytesInFlight.fetch_sub (entry.byteLength);
                            filesDone.fetch_add (1);

                            if (++filesSinceSave >= filesPerStateSave)
                            {
                                saveState();
                                filesSinceSave = 0;
                            }
                        }
                        else
                        {
                            bytesInFlight.fetch_sub (entry.byteLength);

                            if (++failures[(size_t) index] > maxHashFailures)
                            {
                                log ("a file failed its SHA-256 check " + juce::String (failures[(size_t) index]) + " times");
                                saveState();
                                fail (DownloadError::damaged);
                                return 1;
                            }
                        }
                    }

                    if (! endedEarly)
                    {
                        saveState();
                        break; // next run
                    }
                }
                else if (stream != nullptr && status == 403)
                {
                    const auto reason = juce::JSON::parse (stream->readEntireStreamAsString())
                                            .getProperty ("error", {}).toString();

                    if (! reason.contains ("token-expired"))
                    {
                        log ("the pack refused a range");
                        saveState();
                        fail (DownloadError::transferFailed);
                        return 1;
                    }

                    if (++refreshes > maxLocationRefreshes)
                    {
                        saveState();
                        fail (DownloadError::serviceFailed);
                        return 1;
                    }

                    const auto fresh = requestDownloadLocations (serviceBaseUrl);

                    if (fresh.kind != DownloadLocations::Kind::granted)
                    {
                        saveState();
                        fail (DownloadError::serviceFailed);
                        return 1;
                    }

                    setLocations (fresh);
                    continue; // the same run again, without a wait and without counting an attempt
                }

                // No stream, another status or an answer that ended early.
                if (++attempts >= maxRangeAttempts)
                {
                    log ("a range failed " + juce::String (attempts) + " times (last status " + juce::String (status) + ")");
                    saveState();
                    fail (DownloadError::transferFailed);
                    return 1;
                }

                if (! waitForRetry (attempts * retryDelayMs))
                {
                    saveState();
                    fail (DownloadError::stopped);
                    return 1;
                }

                stream.reset();
            }
        }
    }
}
