#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

/** What the downloader is doing, published in LibraryDownloader::state. */
enum class DownloadState
{
    idle = 0,             // never started
    contacting = 1,       // asking the service for locations
    fetchingManifest = 2, // fetching the manifest and checking the folder
    downloading = 3,      // fetching ranges of the pack
    finishing = 4,        // removing the state file and writing the marker
    done = 5,             // complete; the completion has been posted
    failed = 6            // ended; errorCode says why
};

/** Why a download ended, published in LibraryDownloader::errorCode (0 while none). */
enum class DownloadError
{
    none = 0,
    serviceFailed = 3,  // manifest failed four times, service unusable, no fresh locations, too many refreshes
    transferFailed = 4, // service unreachable, a range failed four times or was refused, the pack kept changing
    cannotWrite = 5,    // target folder, free space or a verified file could not be written
    damaged = 6,        // one file failed its SHA-256 check four times
    stopped = 7         // the thread was asked to exit
};

/** One file of the library pack, as the manifest lists it. */
struct ManifestEntry
{
    juce::String path;     // relative to the target folder, '/' separated
    juce::String sha256;   // 64 hexadecimal characters, either case
    juce::int64 byteOffset = 0;
    juce::int64 byteLength = 0;
    bool pending = true;   // still to be fetched
};

/** The service's answer to one request for locations. */
struct DownloadLocations
{
    enum class Kind { granted, unusable, unreachable };

    Kind kind = Kind::unreachable;
    juce::String manifestUrl, packUrl, expiresAt;
};

/** One ranged request: entries firstIndex..lastIndex, pack bytes rangeStart..rangeEnd (all inclusive). */
struct DownloadRun
{
    int firstIndex = 0, lastIndex = 0;
    juce::int64 rangeStart = 0, rangeEnd = 0;
};

//==============================================================================
// Free functions of the library module. Any thread; none keeps state.

/** Whether an address granted by the service may be used: "https://" followed by a host, or plain
    "http://" to exactly 127.0.0.1 with an optional port. Case-sensitive. The whole authority (up to the
    first '/', '?' or '#') is checked, so user information ("@") is refused everywhere: it would let an
    address that looks like the loopback one name another host. */
bool isAcceptableServiceAddress (const juce::String& address);

/** Scheme and host of an address, for messages: never its path or query, which may carry a token. */
juce::String addressForLog (const juce::String& address);

/** Whether a redirect may be followed: its target passes the address rule, and an https address leads only to
    https (never down to plain http, not even to the loopback address). */
bool isAcceptableRedirect (const juce::String& from, const juce::String& to);

/** POSTs to serviceBaseUrl + "/api/download/authorise" and reads the granted locations. Downloader thread;
    shouldStop ends the request early (the result is then unreachable). */
DownloadLocations requestDownloadLocations (const juce::String& serviceBaseUrl,
                                           const std::function<bool()>& shouldStop = {});

/** Reads JSON text from outside (the service's answers, the state file in the target folder) in one pass without
    recursion, as RFC 8259 has it and nothing more: UTF-8 only (overlong, cut and surrogate forms refused), double
    quotes only, no comments, no byte-order mark, one value with nothing after it. The parse stops the moment the
    text nests deeper than LibraryDownloader::maxJsonNesting, holds more than maxValues values (every value counts,
    containers included, keys not) or more than LibraryDownloader::maxJsonDistinctKeys distinct key names, before
    anything beyond a limit is built. Objects become DynamicObjects
    (a key given twice keeps its last value; an empty key or a string holding NUL refuses the text), arrays
    Array<var>, integers int while they fit and int64 beyond (exact), other numbers double, null a void var.
    Nothing (no value) when the text is refused. */
std::optional<juce::var> readBoundedJson (const void* data, size_t size, juce::int64 maxValues);

/** readBoundedJson for the downloader's callers: a void var when the text is refused. The bytes are released
    before it returns. */
juce::var parseBoundedJson (juce::MemoryBlock&& bytes, juce::int64 maxValues);

/** Whether the file system holding the folder (or its nearest existing parent folder) ignores the case of
    names. */
bool fileSystemIgnoresCase (const juce::File& folder);

/** The index of the first entry that would share its file with another entry (paths compared as the file
    system resolves them: without empty and "." segments, and ignoring case when foldCase), whose file would be
    another entry's partial file or the other way round, that names one of the downloader's own files in the
    target folder (the state file, the marker, or their temporaries), or that lies inside a folder of a name that
    another entry, its partial file or one of the downloader's own files takes as a file; -1 when there is none. */
int findCollidingEntry (const std::vector<ManifestEntry>& entries, bool foldCase);

/** The value of the first header named "etag", ignoring case; empty when there is none. */
juce::String readEtagHeader (const juce::StringPairArray& headers);

/** SHA-256 of the bytes as 64 lower-case hexadecimal characters. */
juce::String sha256Hex (const void* data, size_t size);

/** SHA-256 of the first expectedLength bytes of a file, read in blocks; empty when the file cannot be read
    or is shorter, or when shouldStop (polled every MiB) asks for a stop. */
juce::String sha256HexOfFile (const juce::File& file, juce::int64 expectedLength,
                              const std::function<bool()>& shouldStop = {});

/** Replaces a file's content with the text (CR LF line ends, no byte-order mark) through a temporary file
    of fixed name beside it ("name.tmp"), which is moved into place only when every write and the close
    succeeded: a full volume leaves the old file, never a shortened one. */
bool replaceTextFileAtomically (const juce::File& file, const juce::String& text);

/** The ranged requests for the pending entries (sorted by offset): runs of neighbouring pending files of at
    most maxRunBytes together; a longer file forms a run of its own. */
std::vector<DownloadRun> buildDownloadRuns (const std::vector<ManifestEntry>& entries);

//==============================================================================
/** Fetches the sample library from the library service on the "KelvoLibraryDownload" thread: asks for
    locations, checks the manifest, fetches the missing files in ranged runs, verifies each against its
    SHA-256 before it is written, survives being stopped or killed (a state file lists the complete files),
    then writes the pack marker and posts the completion to the message thread.

    Threads: the message thread constructs, starts (startDownload), stops (signalThreadShouldExit) and
    destroys it and reads the published atomics; everything else runs on the downloader thread. The
    fields written by the message thread (target, completion, test seams) are written only while the
    thread is not running. A stop is seen within a few tens of milliseconds during any network wait (a
    retry wait alone runs to its end, unless the destructor wakes it). */
class LibraryDownloader : public juce::Thread
{
public:
    /** Base delay of every retry wait (waits are 1, 2, 3 ... times this). */
    static constexpr int defaultRetryDelayMs = 2000;
    /** Neighbouring files fetched by one request: at most this many bytes (64 MiB). */
    static constexpr juce::int64 maxRunBytes = juce::int64 (1) << 26;
    /** Largest piece of a ranged answer read and written at once: bounds the memory a file takes on its way
        to the disk, whatever its length (64 KiB). A stop is checked before each piece, and while one waits. */
    static constexpr int maxReadBytes = 1 << 16;
    /** Free space kept beyond the missing bytes, for the volume's own sake (512 MiB). */
    static constexpr juce::int64 freeSpaceHeadroom = juce::int64 (1) << 29;
    /** Largest manifest body read: far above a real manifest (100,000 entries take about 20 MB). */
    static constexpr juce::int64 maxManifestBytes = juce::int64 (1) << 26;
    /** Values a manifest may hold: its 100,000 entries take five each; the rest is room for fields the download
        does not read. Bounds the parsed tree (about a hundred bytes per value) whatever the text holds. */
    static constexpr juce::int64 maxManifestValues = 800000;
    /** Largest answer to the request for locations, and the values it may hold: three addresses. */
    static constexpr juce::int64 maxServiceAnswerBytes = 1 << 16;
    static constexpr juce::int64 maxServiceAnswerValues = 1000;
    /** Largest error body read (a 403's reason): a few KiB is plenty for one short JSON object. */
    static constexpr juce::int64 maxErrorBodyBytes = 4096;
    /** Largest state file read: it lists the manifest's paths, each once, with some layout around them. */
    static constexpr juce::int64 maxStateFileBytes = 2 * maxManifestBytes;
    /** Deepest nesting of any JSON read (a manifest nests three levels): far more than any answer needs, and few
        enough levels that walking or freeing the tree, which recurses per level, stays shallow. */
    static constexpr int maxJsonNesting = 32;
    /** Distinct key names in any JSON read (the downloader's texts use twelve). Each new name joins JUCE's global
        pool of identifiers, and every key is looked up in its object one by one: a text of many distinct names costs
        time that grows with their square (200,000 took 27 s here, 800,000 would take minutes). */
    static constexpr int maxJsonDistinctKeys = 256;
    /** Manifest limits: entries, file length (512 MiB) and offset inside the pack (64 GiB). */
    static constexpr int maxManifestEntries = 100000;
    static constexpr juce::int64 maxEntryLength = juce::int64 (1) << 29;
    static constexpr juce::int64 maxEntryOffset = juce::int64 (1) << 36;
    /** Attempts: manifest fetches, tries of one range, SHA-256 failures of one file, location refreshes in one
        pass, restarts after the pack changed. */
    static constexpr int maxManifestAttempts = 4;
    static constexpr int maxRangeAttempts = 4;
    static constexpr int maxHashFailures = 3;
    static constexpr int maxLocationRefreshes = 8;
    static constexpr int maxPackRestarts = 2;
    /** Completed files of one answer between two saves of the state file. */
    static constexpr int filesPerStateSave = 25;

    /** Names of the files the downloader keeps in the target folder. */
    static constexpr const char* stateFileName = ".kelvo-download-state";
    static constexpr const char* markerFileName = ".kelvo-library-pack";
    /** Where a file that replaces one already in the target waits until the whole download is complete, under its
        own path: the library in use keeps sounding as it was until the downloaded files take its files' places all
        at once, just before the completion reloads it (a note never plays a head of the old file with the rest of
        the new one). */
    static constexpr const char* stagingFolderName = ".kelvo-update";

    /** Message thread. The thread is not started. */
    explicit LibraryDownloader (juce::String serviceBaseUrl);
    /** Message thread: signals the thread, wakes a retry wait and waits without limit for the thread to end. */
    ~LibraryDownloader() override;

    /** Message thread: starts a run into the target folder unless one is running (then false and nothing
        changes). onComplete is called on the message thread with the folder once the library is complete. */
    bool startDownload (juce::File target, std::function<void (juce::File)> onComplete);

    /** Message thread, only while the thread is not running: the service asked for locations (the processor
        gives the built-in one; tests point it at a local service). */
    void setServiceBaseUrl (juce::String newBaseUrl) { serviceBaseUrl = std::move (newBaseUrl); }
    /** Message thread. */
    juce::String getServiceBaseUrl() const { return serviceBaseUrl; }

    /** Message thread, only while the thread is not running: base delay of retry waits. */
    int retryDelayMs = defaultRetryDelayMs;
    /** Message thread, only while the thread is not running: free bytes of the volume holding a folder.
        Defaults to the volume's own figure (0 when unreadable). */
    std::function<juce::int64 (const juce::File&)> freeSpaceProvider;

    /** Published for the editor (written by the downloader thread, read by anyone). */
    std::atomic<int> state { 0 };          // a DownloadState
    std::atomic<int> errorCode { 0 };      // a DownloadError
    std::atomic<juce::int64> bytesDone { 0 };
    std::atomic<juce::int64> bytesInFlight { 0 };
    std::atomic<juce::int64> totalBytes { 0 };
    std::atomic<int> filesDone { 0 };
    std::atomic<int> fileCount { 0 };

    /** Downloader thread. Every way out ends with state done or failed. */
    void run() override;

private:
    //==============================================================================
    // Downloader thread only.
    void runSteps();
    void fail (DownloadError code);
    bool waitForRetry (int ms);
    void setLocations (const DownloadLocations& locations);
    bool fetchManifest();
    bool parseManifest (const juce::var& manifest);
    bool loadDownloadState();
    int downloadFiles();
    void saveState();
    bool writeVerifiedFile (const ManifestEntry& entry, const juce::File& partial);
    /** Where an entry's file is written: its place in the target, or in the staging folder when a file lies there
        already (or was staged before). */
    juce::File fileToWrite (const ManifestEntry& entry) const;
    /** Once every entry is complete: moves the staged files to their places, each replacing the old one in one
        step, and removes the staging folder. False when a file could not be moved. */
    bool moveStagedFilesIntoPlace();
    /** Before a run uses the staging folder: true when it is absent or a plain folder. A link at its name (wherever
        it leads) is removed, which takes nothing away from where it led, so that the folder is made anew inside the
        target. Anything else there (a file, a FIFO) is not the downloader's to remove: the run fails with
        cannotWrite and a log line that names it and says what to do. */
    bool prepareStagingFolder();
    juce::File stagingFolder() const { return targetFolder.getChildFile (stagingFolderName); }
    bool isInsideTarget (const juce::File& folder) const;
    /** Whether the folder really lies inside the staging folder (links resolved). */
    bool isInsideStaging (const juce::File& folder) const;
    /** Creates the destination's folder. It must really lie inside the target, and a destination in the staging
        folder inside the staging folder (a link there may lead into the library in use). */
    bool prepareFolderFor (const juce::File& destination) const;
    void log (const juce::String& message) const;

    juce::String serviceBaseUrl;
    juce::File targetFolder;
    std::function<void (juce::File)> onComplete;
    juce::String manifestUrl, packUrl, expiresAt;
    std::vector<ManifestEntry> entries;
    juce::String packSha256;
    juce::String etag;

    JUCE_DECLARE_NON_COPYABLE (LibraryDownloader)
};
