// Ranged transfers of the pack, SHA-256 verification, the verified files and the resumable state file.
#include "library/LibraryDownloader.h"
#include "library/ServiceConnection.h"
#include <juce_cryptography/juce_cryptography.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int fileTransferTimeoutMs = 12000;
    constexpr int fileTransferRedirects = 5;
    /** Block size when a file already in the folder is hashed. */
    constexpr int hashReadBytes = 1 << 20;
    /** Permissions of the files written (before the user's umask). */
    constexpr mode_t writtenFileMode = 0644;

    /** A new file written with every write and the close checked: a write cut short (a full volume, a file size
        limit) is an error here, where a buffered stream finds it only while flushing and drops it. */
    class CheckedFileWriter
    {
    public:
        CheckedFileWriter() = default;
        ~CheckedFileWriter() { if (fd >= 0) ::close (fd); }

        /** Creates the file, which must not exist yet (nor be a link). */
        bool open (const juce::File& file)
        {
            fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, writtenFileMode);
            return fd >= 0;
        }

        bool write (const void* data, size_t size)
        {
            const auto* bytes = static_cast<const char*> (data);

            while (size > 0 && ! failed)
            {
                const auto n = ::write (fd, bytes, size);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                {
                    failed = true;
                    break;
                }

                bytes += n;
                size -= (size_t) n;
                written += n;
            }

            return ! failed;
        }

        /** Closes the file: true when it opened, every write succeeded and the close did too. */
        bool close()
        {
            if (fd < 0)
                return false;

            const bool closed = ::close (fd) == 0;
            fd = -1;
            return closed && ! failed;
        }

        juce::int64 bytesWritten() const noexcept { return written; }

    private:
        int fd = -1;
        bool failed = false;
        juce::int64 written = 0;

        JUCE_DECLARE_NON_COPYABLE (CheckedFileWriter)
    };

    bool isRegularFile (const juce::File& file)
    {
        struct stat info {};
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    /** A regular file that is not a link: only such a staged file is ever moved into the library. */
    bool isPlainFile (const juce::File& file)
    {
        struct stat info {};
        return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    /** Reads a file that is a regular one of at most maxBytes; anything else (a FIFO, a device, a folder) gives
        false at once instead of waiting on it. */
    bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        struct stat info {};
        bool ok = fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (juce::int64) info.st_size <= maxBytes;

        if (ok)
        {
            data.setSize ((size_t) info.st_size);
            size_t got = 0;

            while (got < data.getSize())
            {
                const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    break;

                got += (size_t) n;
            }

            data.setSize (got);
        }

        ::close (fd);
        return ok;
    }

    /** The path with every link resolved; empty when it does not exist. */
    juce::String realPathOf (const juce::File& file)
    {
        auto* resolved = realpath (file.getFullPathName().toRawUTF8(), nullptr);

        if (resolved == nullptr)
            return {};

        const juce::String path (juce::CharPointer_UTF8 { resolved });
        std::free (resolved);
        return path;
    }

    /** A stream that ends early once a stop is asked for (polled once per hashReadBytes read). */
    class StoppableStream final : public juce::InputStream
    {
    public:
        StoppableStream (juce::InputStream& sourceStream, const std::function<bool()>& stopRequested)
            : source (sourceStream), shouldStop (stopRequested)
        {
        }

        juce::int64 getTotalLength() override { return source.getTotalLength(); }
        bool isExhausted() override { return stopped || source.isExhausted(); }
        juce::int64 getPosition() override { return source.getPosition(); }
        bool setPosition (juce::int64 position) override { return source.setPosition (position); }

        int read (void* destination, int maxBytes) override
        {
            sinceCheck += maxBytes;

            if (sinceCheck >= hashReadBytes)
            {
                sinceCheck = 0;
                stopped = stopped || shouldStop();
            }

            return stopped ? 0 : source.read (destination, maxBytes);
        }

        bool wasStopped() const noexcept { return stopped; }

    private:
        juce::InputStream& source;
        const std::function<bool()>& shouldStop;
        juce::int64 sinceCheck = 0;
        bool stopped = false;
    };

    /** The bytes of one entry as they arrive in a ranged answer, pulled in pieces of at most maxReadBytes. Each
        piece goes to the entry's partial file (when there is one) as it is pulled, so that hashing this stream
        hashes exactly what was written. A stop is polled before every piece. */
    class ArrivingEntry final : public juce::InputStream
    {
    public:
        enum class Outcome { complete, endedEarly, stopped, writeFailed };

        ArrivingEntry (ServiceConnection& source, juce::int64 entryLength, CheckedFileWriter* partialFile,
                       std::function<bool()> stopRequested, std::atomic<juce::int64>* inFlightCounter)
            : connection (source), length (entryLength), writer (partialFile),
              shouldStop (std::move (stopRequested)), inFlight (inFlightCounter)
        {
        }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return handedOut >= length; }
        juce::int64 getPosition() override { return handedOut; }
        bool setPosition (juce::int64) override { return false; }

        int read (void* destination, int maxBytes) override
        {
            // Fills the request whole unless the entry ends: SHA-256 takes a short read for the end of its input.
            int done = 0;

            while (done < maxBytes)
            {
                if (pieceStart == pieceEnd && ! fetchPiece())
                    break;

                const auto n = juce::jmin (maxBytes - done, pieceEnd - pieceStart);
                std::memcpy (static_cast<char*> (destination) + done, piece.get() + pieceStart, (size_t) n);
                pieceStart += n;
                done += n;
            }

            handedOut += done;
            return done;
        }

        /** Reads the rest of the entry without handing it out. */
        void drain()
        {
            while (fetchPiece())
                pieceStart = pieceEnd;
        }

        Outcome outcome = Outcome::complete;
        juce::int64 received = 0;

    private:
        bool fetchPiece()
        {
            if (received >= length || outcome != Outcome::complete)
                return false;

            if (shouldStop())
            {
                outcome = Outcome::stopped;
                return false;
            }

            const auto wanted = (int) juce::jmin ((juce::int64) LibraryDownloader::maxReadBytes, length - received);
            const auto n = connection.read (piece.get(), wanted);

            if (n < 1)
            {
                outcome = connection.wasStopped() ? Outcome::stopped : Outcome::endedEarly;
                return false;
            }

            if (writer != nullptr && ! writer->write (piece.get(), (size_t) n))
            {
                outcome = Outcome::writeFailed;
                return false;
            }

            received += n;

            if (inFlight != nullptr)
                inFlight->fetch_add (n);

            pieceStart = 0;
            pieceEnd = n;
            return true;
        }

        ServiceConnection& connection;
        const juce::int64 length;
        CheckedFileWriter* writer;
        std::function<bool()> shouldStop;
        std::atomic<juce::int64>* inFlight;
        juce::HeapBlock<char> piece { (size_t) LibraryDownloader::maxReadBytes };
        int pieceStart = 0, pieceEnd = 0;
        juce::int64 handedOut = 0;
    };
}

bool replaceTextFileAtomically (const juce::File& file, const juce::String& text)
{
    // A temporary of fixed name: a kill between the two steps leaves it behind, and the next save replaces it.
    juce::MemoryOutputStream bytes;
    bytes.writeText (text, false, false, "\r\n");

    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    temporary.deleteFile();

    CheckedFileWriter writer;
    const bool written = writer.open (temporary) && writer.write (bytes.getData(), bytes.getDataSize());

    if (! (writer.close() && written))
    {
        temporary.deleteFile();
        return false;
    }

    return temporary.moveFileTo (file);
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

juce::String sha256HexOfFile (const juce::File& file, juce::int64 expectedLength, const std::function<bool()>& shouldStop)
{
    juce::FileInputStream input (file);

    if (! input.openedOk() || input.getTotalLength() < expectedLength)
        return {};

    // juce::SHA256 reads its stream 64 bytes at a time: give it a buffered one, and never the whole file at once.
    juce::BufferedInputStream buffered (input, hashReadBytes);

    if (shouldStop == nullptr)
        return juce::SHA256 (buffered, expectedLength).toHexString();

    StoppableStream stoppable (buffered, shouldStop);
    const auto digest = juce::SHA256 (stoppable, expectedLength).toHexString();
    return stoppable.wasStopped() ? juce::String() : digest;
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
namespace
{
    /** Whether the folder, with every link resolved, is the root or lies beneath it. */
    bool liesInside (const juce::File& folder, const juce::File& root)
    {
        const auto real = realPathOf (folder);
        auto realRoot = realPathOf (root);

        if (real.isEmpty() || realRoot.isEmpty())
            return false;

        if (! realRoot.endsWithChar ('/'))
            realRoot << '/';

        return real + "/" == realRoot || real.startsWith (realRoot);
    }
}

bool LibraryDownloader::isInsideTarget (const juce::File& folder) const
{
    return liesInside (folder, targetFolder);
}

bool LibraryDownloader::isInsideStaging (const juce::File& folder) const
{
    return liesInside (folder, stagingFolder());
}

bool LibraryDownloader::prepareFolderFor (const juce::File& destination) const
{
    // The deepest folder on the way that exists already must really lie inside the target (a link may lead
    // out of it); the folders created below it are new. A staged file's folder must also lie inside the staging
    // folder: through a link there it would land in the library in use before the download is complete.
    const auto parent = destination.getParentDirectory();
    auto existing = parent;

    while (! existing.exists() && existing.isAChildOf (targetFolder))
        existing = existing.getParentDirectory();

    return isInsideTarget (existing) && parent.createDirectory() && isInsideTarget (parent)
           && (! destination.isAChildOf (stagingFolder()) || isInsideStaging (parent));
}

bool LibraryDownloader::prepareStagingFolder()
{
    const auto staging = stagingFolder();
    const auto path = staging.getFullPathName();
    struct stat info {};

    if (lstat (path.toRawUTF8(), &info) != 0)
    {
        if (errno == ENOENT)
            return true; // made when the first file to replace arrives

        log ("the update's staging folder " + path + " cannot be examined: check the library folder's permissions, "
             "then download again");
        fail (DownloadError::cannotWrite);
        return false;
    }

    if (S_ISDIR (info.st_mode))
        return true;

    // A link is no folder of ours, wherever it leads (into the library, files staged through it would leave their
    // folders there; outside, they could not be written). Removing the link takes nothing from where it leads.
    if (S_ISLNK (info.st_mode) && ::unlink (path.toRawUTF8()) == 0)
    {
        log ("the update's staging folder " + path + " was a link; the link was removed and the folder is made anew");
        return true;
    }

    log ("the update's staging folder " + path + " is not a folder: move it away or delete it, then download again");
    fail (DownloadError::cannotWrite);
    return false;
}

bool LibraryDownloader::loadDownloadState()
{
    if (! targetFolder.createDirectory())
    {
        fail (DownloadError::cannotWrite);
        return false;
    }

    if (! prepareStagingFolder())
        return false;

    std::set<juce::String> verified;
    juce::MemoryBlock stateBytes;
    juce::var saved;

    if (readRegularFile (targetFolder.getChildFile (stateFileName), maxStateFileBytes, stateBytes))
        saved = parseBoundedJson (std::move (stateBytes), maxManifestValues);

    if (saved.getProperty ("packSha256", {}).toString() == packSha256)
    {
        etag = saved.getProperty ("etag", {}).toString();

        if (const auto* paths = saved.getProperty ("verified", {}).getArray())
            for (const auto& path : *paths)
                verified.insert (path.toString());
    }

    saved = juce::var();
    const std::function<bool()> stopRequested = [this] { return threadShouldExit(); };
    juce::int64 sum = 0;
    int count = 0;

    for (auto& entry : entries)
    {
        if (threadShouldExit())
        {
            fail (DownloadError::stopped);
            return false;
        }

        // Only plain files of the right size that really lie inside the target count; those the state file
        // lists are trusted by their size, the others are hashed. A file staged to replace the one in place counts
        // first; one that is not complete is removed, so that only files of this download are ever moved in.
        const auto isComplete = [&] (const juce::File& file, bool isStaged)
        {
            return (isStaged ? isPlainFile (file) && isInsideStaging (file.getParentDirectory())
                             : isRegularFile (file) && isInsideTarget (file.getParentDirectory()))
                   && file.getSize() == entry.byteLength
                   && (verified.count (entry.path) > 0
                       || sha256HexOfFile (file, entry.byteLength, stopRequested).equalsIgnoreCase (entry.sha256));
        };

        const auto staged = stagingFolder().getChildFile (entry.path);
        bool complete = isComplete (staged, true);

        if (! complete)
        {
            if (isPlainFile (staged) && isInsideStaging (staged.getParentDirectory()))
                staged.deleteFile();

            complete = isComplete (targetFolder.getChildFile (entry.path), false);
        }

        entry.pending = ! complete;

        if (complete)
        {
            sum += entry.byteLength;
            ++count;
        }
    }

    if (threadShouldExit()) // the stop may have cut the last file's hash short
    {
        fail (DownloadError::stopped);
        return false;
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

    // Written beside it and moved into place: a kill or a full volume leaves the old or the new state, never
    // half of one. A save that fails is not an error of its own: the state only saves hashing on a resume.
    if (! replaceTextFileAtomically (targetFolder.getChildFile (stateFileName), juce::JSON::toString (juce::var (object))))
        log ("the download state could not be saved");
}

juce::File LibraryDownloader::fileToWrite (const ManifestEntry& entry) const
{
    const auto inPlace = targetFolder.getChildFile (entry.path);
    const auto staged = stagingFolder().getChildFile (entry.path);
    return inPlace.exists() || staged.exists() ? staged : inPlace;
}

bool LibraryDownloader::moveStagedFilesIntoPlace()
{
    const auto staging = stagingFolder();
    struct stat info {};

    if (lstat (staging.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT; // nothing was staged

    if (! S_ISDIR (info.st_mode))
    {
        log ("the update's staging folder " + staging.getFullPathName() + " was replaced during the download: "
             "delete it, then download again");
        return false;
    }

    for (const auto& entry : entries)
    {
        const auto staged = staging.getChildFile (entry.path);
        const auto destination = targetFolder.getChildFile (entry.path);

        if (! isPlainFile (staged) || ! isInsideStaging (staged.getParentDirectory()))
            continue;

        if (! prepareFolderFor (destination))
            return false;

        // rename replaces the old file in one step, so its path never lacks a file; where it cannot, the old file
        // goes first.
        if (std::rename (staged.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0
            && ! (destination.deleteFile() && staged.moveFileTo (destination)))
            return false;
    }

    // What is left there belongs to no entry (the manifest may name no path inside the staging folder): the
    // folders the staged files came in and partial files. Links inside it are removed, not followed.
    staging.deleteRecursively();
    return true;
}

bool LibraryDownloader::writeVerifiedFile (const ManifestEntry& entry, const juce::File& partial)
{
    const auto destination = fileToWrite (entry);

    if (! isInsideTarget (destination.getParentDirectory()))
        return false;

    destination.deleteFile();
    return partial.moveFileTo (destination);
}

int LibraryDownloader::downloadFiles()
{
    std::vector<int> failures (entries.size(), 0);
    int refreshes = 0;
    const auto shouldStop = [this] { return threadShouldExit(); };

    const auto stopped = [this]
    {
        saveState();
        fail (DownloadError::stopped);
        return 1;
    };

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
                    return stopped();

                ServiceConnection::Options options;
                options.extraHeaders = "Range: bytes=" + juce::String (run.rangeStart) + "-" + juce::String (run.rangeEnd);
                options.connectionTimeoutMs = fileTransferTimeoutMs;
                options.maxRedirects = fileTransferRedirects;
                options.shouldStop = shouldStop;
                ServiceConnection connection (packUrl, options);
                const bool opened = connection.open();
                const auto status = connection.getStatusCode();

                if (connection.wasStopped())
                    return stopped();

                if (opened && status == 206)
                {
                    const auto answerTag = readEtagHeader (connection.getResponseHeaders());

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

                        if (! entry.pending)
                        {
                            // Completed by an earlier attempt of this run: its bytes are read and dropped.
                            ArrivingEntry rest (connection, entry.byteLength, nullptr, shouldStop, nullptr);
                            rest.drain();

                            if (rest.outcome == ArrivingEntry::Outcome::stopped)
                                return stopped();

                            if (rest.outcome != ArrivingEntry::Outcome::complete)
                            {
                                saveState();
                                endedEarly = true;
                            }

                            continue;
                        }

                        // The entry streams into its partial file, hashed as it goes; only a file whose bytes all
                        // reached the disk and match the manifest is moved to its name.
                        const auto destination = fileToWrite (entry);
                        const auto partial = destination.getSiblingFile (destination.getFileName() + ".part");
                        CheckedFileWriter writer;

                        if (! prepareFolderFor (destination) || (partial.deleteFile(), ! writer.open (partial)))
                        {
                            if (destination.isAChildOf (stagingFolder()))
                                log ("a folder in the update's staging folder " + stagingFolder().getFullPathName()
                                     + " leads out of it or cannot be written: delete the staging folder, then "
                                       "download again");
                            else
                                log ("a file's folder lies outside the target or cannot be written");
                            saveState();
                            fail (DownloadError::cannotWrite);
                            return 1;
                        }

                        ArrivingEntry arriving (connection, entry.byteLength, &writer, shouldStop, &bytesInFlight);
                        const auto digest = juce::SHA256 (arriving, entry.byteLength).toHexString();
                        const bool closed = writer.close();
                        const bool whole = arriving.outcome == ArrivingEntry::Outcome::complete
                                           && arriving.received == entry.byteLength;

                        if (! whole || ! closed || writer.bytesWritten() != entry.byteLength)
                        {
                            bytesInFlight.fetch_sub (arriving.received);
                            partial.deleteFile();

                            if (arriving.outcome == ArrivingEntry::Outcome::stopped)
                                return stopped();

                            if (arriving.outcome == ArrivingEntry::Outcome::endedEarly)
                            {
                                saveState();
                                endedEarly = true;
                                continue;
                            }

                            log ("a file could not be written whole");
                            saveState();
                            fail (DownloadError::cannotWrite);
                            return 1;
                        }

                        if (digest.equalsIgnoreCase (entry.sha256))
                        {
                            if (! writeVerifiedFile (entry, partial))
                            {
                                partial.deleteFile();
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
                            partial.deleteFile();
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
                else if (opened && status == 403)
                {
                    // The reason is a short JSON object: a longer or deeper body has none.
                    juce::MemoryBlock body;
                    juce::String reason;

                    if (connection.readBody (maxErrorBodyBytes, body))
                        reason = parseBoundedJson (std::move (body), maxServiceAnswerValues).getProperty ("error", {}).toString();

                    if (connection.wasStopped())
                        return stopped();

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

                    const auto fresh = requestDownloadLocations (serviceBaseUrl, shouldStop);

                    if (threadShouldExit())
                        return stopped();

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
                    return stopped();
            }
        }
    }
}
