// The connection to the library service, the request for locations, the rule for the addresses it grants,
// the reader of JSON from outside, and the manifest.
#include "library/LibraryDownloader.h"
#include "library/ServiceConnection.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <linux/fs.h>
 #include <sys/ioctl.h>
 #include <sys/vfs.h>
 #include <unistd.h>
#elif JUCE_MAC
 #include <unistd.h>
#endif

namespace
{
    /** Time-outs of the request for locations and of the manifest and pack requests. */
    constexpr int authoriseTimeoutMs = 10000;
    constexpr int serviceTransferTimeoutMs = 12000;
    /** Redirects followed by the request for locations and by the manifest and pack requests. */
    constexpr int authoriseRedirects = 2;
    constexpr int serviceTransferRedirects = 5;
    /** An answer slower than this many bytes per second for as long as the connection time-out fails. */
    constexpr long stalledBytesPerSecond = 100;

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

        // A path made only of "." and empty segments names the target folder itself. An entry names a file, so
        // its last segment is a name: "normal/close/" or "normal/." would name a folder, and the file written
        // for it would take the folder's name and block every later file inside it.
        const auto last = path.fromLastOccurrenceOf ("/", false, false);
        if (last.isEmpty() || last == ".")
            return false;

        bool namesSomething = false;
        for (const auto& segment : juce::StringArray::fromTokens (path, "/", {}))
            namesSomething = namesSomething || (segment.isNotEmpty() && segment != ".");

        return namesSomething && target.getChildFile (path).isAChildOf (target);
    }

    /** A manifest path as the file system resolves it: without empty and "." segments, folded to lower case
        when the file system ignores case. */
    juce::String manifestPathKey (const juce::String& path, bool foldCase)
    {
        // Most paths hold no empty or "." segment (".." never passes the path rule): they are their own key.
        bool plain = true;
        int segmentLength = 0;
        bool segmentIsDot = false;

        for (auto p = path.getCharPointer();;)
        {
            const auto c = p.getAndAdvance();

            if (c == '/' || c == 0)
            {
                if (segmentLength == 0 || segmentIsDot)
                    plain = false;

                if (c == 0 || ! plain)
                    break;

                segmentLength = 0;
                continue;
            }

            segmentIsDot = segmentLength == 0 && c == '.';
            ++segmentLength;
        }

        if (plain)
            return foldCase ? path.toLowerCase() : path;

        juce::StringArray segments;
        for (const auto& segment : juce::StringArray::fromTokens (path, "/", {}))
            if (segment.isNotEmpty() && segment != ".")
                segments.add (segment);

        const auto key = segments.joinIntoString ("/");
        return foldCase ? key.toLowerCase() : key;
    }

    bool isRedirectStatus (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    /** libcurl's global set-up, once, before any handle is made (it is not safe to race with itself). */
    void initialiseCurlOnce()
    {
        [[maybe_unused]] static const auto initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
    }
}

//==============================================================================
struct ServiceConnection::Pimpl
{
    Pimpl (juce::String addressToUse, Options optionsToUse)
        : address (std::move (addressToUse)), options (std::move (optionsToUse)), post (options.post)
    {
        initialiseCurlOnce();
    }

    ~Pimpl() { closeHandles(); }

    bool shouldStop()
    {
        if (! stopped && options.shouldStop != nullptr && options.shouldStop())
            stopped = true;

        return stopped;
    }

    void closeHandles()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        if (headerList != nullptr)
            curl_slist_free_all (headerList);

        easy = nullptr;
        multi = nullptr;
        headerList = nullptr;
    }

    bool start()
    {
        closeHandles();
        status = 0;
        headers.clear();
        headerBytes = 0;
        headersComplete = false;
        transferDone = false;
        result = CURLE_OK;
        pending.clear();
        pendingStart = 0;
        addressUtf8 = address.toStdString();

        multi = curl_multi_init();
        easy = curl_easy_init();

        if (multi == nullptr || easy == nullptr)
            return false;

        const auto timeoutMs = (long) juce::jmax (0, options.connectionTimeoutMs);
        userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        bool ok = curl_easy_setopt (easy, CURLOPT_URL, addressUtf8.c_str()) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Pimpl::onHeader) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Pimpl::onBody) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK;

        if (ok && timeoutMs > 0)
            ok = curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, stalledBytesPerSecond) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (timeoutMs + 999) / 1000) == CURLE_OK;

        if (ok && post)
            ok = curl_easy_setopt (easy, CURLOPT_POST, 1L) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_POSTFIELDS, "") == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE, 0L) == CURLE_OK;

        for (const auto& line : juce::StringArray::fromLines (options.extraHeaders))
            if (ok && line.trim().isNotEmpty())
                ok = (headerList = curl_slist_append (headerList, line.trim().toRawUTF8())) != nullptr;

        if (ok && headerList != nullptr)
            ok = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK;

        return ok && curl_multi_add_handle (multi, easy) == CURLM_OK;
    }

    /** One round: let curl work, note a finished transfer. */
    void perform()
    {
        int running = 0;
        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            transferDone = true;
            result = CURLE_RECV_ERROR;
            return;
        }

        int queued = 0;
        while (auto* message = curl_multi_info_read (multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                transferDone = true;
                result = message->data.result;
            }
        }
    }

    void waitBriefly()
    {
        int descriptors = 0;
        curl_multi_poll (multi, nullptr, 0, pollIntervalMs, &descriptors);
    }

    /** Works until the answer's headers are complete; false when the transfer ended without them or a stop came. */
    bool awaitHeaders()
    {
        for (;;)
        {
            if (shouldStop())
                return false;

            perform();

            if (headersComplete)
                return true;

            if (transferDone)
                return false;

            waitBriefly();
        }
    }

    bool open()
    {
        for (int redirects = 0;; ++redirects)
        {
            if (! start() || ! awaitHeaders())
                return false;

            long code = 0;
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
            status = (int) code;

            curl_off_t length = -1;
            if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                announced = (juce::int64) length;

            if (! isRedirectStatus (status) || options.maxRedirects <= 0)
                return true;

            char* location = nullptr;
            if (redirects >= options.maxRedirects
                || curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
                return false;

            const auto next = juce::String (juce::CharPointer_UTF8 (location));

            if (! isAcceptableRedirect (address, next))
            {
                juce::Logger::writeToLog ("Library download: a redirect from " + addressForLog (address) + " to "
                                          + addressForLog (next) + " was refused");
                return false;
            }

            // As browsers do: 303, and 301 or 302 after a POST, continue with a GET.
            if (status == 303 || ((status == 301 || status == 302) && post))
                post = false;

            address = next;
        }
    }

    int read (void* destination, int maxBytes)
    {
        if (maxBytes <= 0)
            return 0;

        for (;;)
        {
            if (pendingStart < pending.size())
            {
                const auto n = juce::jmin ((size_t) maxBytes, pending.size() - pendingStart);
                std::memcpy (destination, pending.data() + pendingStart, n);
                pendingStart += n;

                if (pendingStart == pending.size())
                {
                    pending.clear();
                    pendingStart = 0;
                }

                return (int) n;
            }

            if (easy == nullptr || (transferDone && result != CURLE_OK))
                return -1;

            if (transferDone)
                return 0;

            if (shouldStop())
                return -1;

            waitBriefly();
            perform();
        }
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Pimpl*> (user);
        const auto bytes = size * count;

        self.headerBytes += bytes;
        if (self.headerBytes > (size_t) maxHeaderBytes)
            return 0; // ends the transfer

        const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

        if (line.startsWithIgnoreCase ("HTTP/"))
        {
            // A new answer (after an interim one such as 100 Continue): its own headers only.
            self.headers.clear();
            self.headersComplete = false;
            self.interim = line.fromFirstOccurrenceOf (" ", false, false).getIntValue() / 100 == 1;
        }
        else if (line.isEmpty())
        {
            self.headersComplete = ! self.interim;
        }
        else if (line.containsChar (':'))
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            const auto earlier = self.headers[name];
            self.headers.set (name, earlier.isEmpty() ? value : earlier + "," + value);
        }

        return bytes;
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        // At most one round of curl's reading arrives between two reads (the reader works curl only when it has
        // taken everything), so what waits here stays small.
        auto& self = *static_cast<Pimpl*> (user);
        const auto bytes = size * count;
        self.pending.insert (self.pending.end(), data, data + bytes);
        return bytes;
    }

    juce::String address;
    Options options;
    bool post;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string addressUtf8, userAgent;

    int status = 0;
    juce::StringPairArray headers;
    size_t headerBytes = 0;
    bool headersComplete = false, interim = false;
    juce::int64 announced = -1;
    bool transferDone = false, stopped = false;
    CURLcode result = CURLE_OK;
    std::vector<char> pending;
    size_t pendingStart = 0;
};

ServiceConnection::ServiceConnection (juce::String address, Options options)
    : pimpl (std::make_unique<Pimpl> (std::move (address), std::move (options)))
{
}

ServiceConnection::~ServiceConnection() = default;

bool ServiceConnection::open()                                          { return pimpl->open(); }
int ServiceConnection::getStatusCode() const noexcept                   { return pimpl->status; }
const juce::StringPairArray& ServiceConnection::getResponseHeaders() const noexcept { return pimpl->headers; }
juce::int64 ServiceConnection::getAnnouncedLength() const noexcept      { return pimpl->announced; }
bool ServiceConnection::wasStopped() const noexcept                     { return pimpl->stopped; }
int ServiceConnection::read (void* destination, int maxBytes)           { return pimpl->read (destination, maxBytes); }

bool ServiceConnection::readBody (juce::int64 maxBytes, juce::MemoryBlock& body)
{
    const auto announced = getAnnouncedLength();

    if (announced > maxBytes)
        return false;

    body.reset();
    juce::MemoryOutputStream out (body, false);

    if (announced > 0)
        out.preallocate ((size_t) announced);

    constexpr int pieceBytes = 1 << 16;
    juce::HeapBlock<char> piece (pieceBytes);

    for (juce::int64 received = 0;;)
    {
        const auto n = read (piece.get(), pieceBytes);

        if (n < 0)
            return false;

        if (n == 0)
            return true;

        received += n;

        if (received > maxBytes || ! out.write (piece.get(), (size_t) n))
            return false;
    }
}

//==============================================================================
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

bool isAcceptableRedirect (const juce::String& from, const juce::String& to)
{
    return isAcceptableServiceAddress (to) && (! from.startsWith ("https://") || to.startsWith ("https://"));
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

//==============================================================================
namespace
{
    /** Builds the tree of one JSON text from nlohmann's SAX events, counting as it goes: the parse stops at the
        first container that would nest deeper than maxNesting, at the first value beyond maxValues and at the first
        key name beyond maxDistinctKeys, before anything of it is built. Containers are added to their parent when they open and filled through a copy of
        their var, which shares the array or object with the parent. */
    class BoundedVarBuilder final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        BoundedVarBuilder (int maxNestingToUse, juce::int64 maxValuesToUse, int maxDistinctKeysToUse)
            : maxNesting (maxNestingToUse), maxValues (maxValuesToUse), maxDistinctKeys (maxDistinctKeysToUse)
        {
            open.reserve ((size_t) juce::jmax (0, maxNesting));
        }

        juce::var takeResult() { return std::move (result); }

        bool null() override                 { return add ({}); }
        bool boolean (bool value) override   { return add (value); }

        // Integers as JUCE's own reader gave them: int while they fit, else int64. An integer beyond int64 has no
        // exact var: it becomes a double, which the manifest's range checks then refuse.
        bool number_integer (number_integer_t value) override
        {
            return add (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
                            ? juce::var ((int) value) : juce::var ((juce::int64) value));
        }

        bool number_unsigned (number_unsigned_t value) override
        {
            if (value <= (number_unsigned_t) std::numeric_limits<int>::max())
                return add ((int) value);

            if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                return add ((juce::int64) value);

            return add ((double) value);
        }

        bool number_float (number_float_t value, const string_t&) override { return add (value); }

        bool string (string_t& text) override
        {
            juce::String value;
            return toJuceString (text, value) && add (value);
        }

        bool binary (binary_t&) override { return false; } // never produced by a JSON text

        bool key (string_t& text) override
        {
            if (const auto known = keys.find (text); known != keys.end())
            {
                open.back().key = known->second;
                return true;
            }

            // A property needs a name; JUCE's reader refused an empty one too.
            juce::String name;
            if ((int) keys.size() >= maxDistinctKeys || ! toJuceString (text, name) || name.isEmpty())
                return false;

            open.back().key = keys.emplace (text, juce::Identifier (name)).first->second;
            return true;
        }

        bool start_object (std::size_t) override { return startContainer (juce::var (new juce::DynamicObject())); }
        bool start_array (std::size_t) override  { return startContainer (juce::var (juce::Array<juce::var>())); }
        bool end_object() override               { open.pop_back(); return true; }
        bool end_array() override                { open.pop_back(); return true; }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }

    private:
        struct Open
        {
            juce::var container; // shares its array or object with the tree
            juce::Identifier key; // the object's key waiting for its value
        };

        /** A string holding NUL (written "\u0000") cannot be a juce::String without being cut short, which could
            make two different names equal: it is refused, as JUCE's reader refused it. The text is valid UTF-8:
            the lexer refuses anything else. */
        static bool toJuceString (const string_t& text, juce::String& value)
        {
            if (text.find ('\0') != string_t::npos)
                return false;

            value = juce::String::fromUTF8 (text.data(), (int) text.size());
            return true;
        }

        bool add (juce::var value)
        {
            if (++values > maxValues)
                return false;

            if (open.empty())
                result = std::move (value);
            else if (auto* array = open.back().container.getArray())
                array->add (std::move (value));
            else
                open.back().container.getDynamicObject()->setProperty (open.back().key, std::move (value)); // last wins

            return true;
        }

        bool startContainer (juce::var container)
        {
            if ((int) open.size() >= maxNesting || ! add (container))
                return false;

            open.push_back ({ std::move (container), {} });
            return true;
        }

        const int maxNesting;
        const juce::int64 maxValues;
        const int maxDistinctKeys;
        juce::int64 values = 0;
        std::vector<Open> open;
        std::unordered_map<string_t, juce::Identifier> keys; // every name seen, each pooled once
        juce::var result;
    };
}

std::optional<juce::var> readBoundedJson (const void* data, size_t size, juce::int64 maxValues)
{
    const auto* text = static_cast<const char*> (data);

    if (size == 0) // no value at all (an empty block may have no bytes to point at)
        return std::nullopt;

    // RFC 8259 lets a reader ignore a byte-order mark, but none of the texts read here has one (the service speaks
    // plain UTF-8, the state file is written without): a text that starts with one was made by something else.
    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        return std::nullopt;

    // No JSON text holds a NUL byte (not even inside a string), and nlohmann's lexer takes one for the end of the
    // input: "{}\0anything" would be read as "{}".
    if (std::memchr (text, 0, size) != nullptr)
        return std::nullopt;

    BoundedVarBuilder builder (LibraryDownloader::maxJsonNesting, maxValues, LibraryDownloader::maxJsonDistinctKeys);

    // Strict: the text holds exactly one value and nothing after it but white space; no comments.
    if (! nlohmann::json::sax_parse (text, text + size, &builder, nlohmann::json::input_format_t::json, true, false))
        return std::nullopt;

    return builder.takeResult();
}

juce::var parseBoundedJson (juce::MemoryBlock&& bytes, juce::int64 maxValues)
{
    auto result = readBoundedJson (bytes.getData(), bytes.getSize(), maxValues);
    bytes.reset(); // the caller's walk over the tree may need the room
    return result.has_value() ? std::move (*result) : juce::var();
}

//==============================================================================
DownloadLocations requestDownloadLocations (const juce::String& serviceBaseUrl, const std::function<bool()>& shouldStop)
{
    DownloadLocations result;

    ServiceConnection::Options options;
    options.post = true;
    options.connectionTimeoutMs = authoriseTimeoutMs;
    options.maxRedirects = authoriseRedirects;
    options.shouldStop = shouldStop;
    ServiceConnection connection (serviceBaseUrl + "/api/download/authorise", options);

    if (! connection.open())
    {
        // A refused redirect is an answer, just not a usable one.
        if (connection.getStatusCode() != 0 && ! connection.wasStopped())
            result.kind = DownloadLocations::Kind::unusable;

        return result; // unreachable
    }

    result.kind = DownloadLocations::Kind::unusable;
    juce::MemoryBlock body;

    if (connection.getStatusCode() == 200 && connection.readBody (LibraryDownloader::maxServiceAnswerBytes, body))
    {
        const auto answer = parseBoundedJson (std::move (body), LibraryDownloader::maxServiceAnswerValues);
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
bool fileSystemIgnoresCase (const juce::File& folder)
{
    auto existing = folder;
    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    const auto path = existing.getFullPathName();

   #if JUCE_LINUX
    struct statfs info {};
    if (statfs (path.toRawUTF8(), &info) != 0)
        return false;

    switch ((unsigned long) info.f_type)
    {
        case 0x4d44:      // FAT
        case 0x2011bab0:  // exFAT
        case 0x5346544e:  // NTFS (classic driver)
        case 0x7366746e:  // NTFS (ntfs3)
        case 0xff534d42:  // CIFS
        case 0xfe534d42:  // SMB2
        case 0x482b:      // HFS+
        case 0x4244:      // HFS
            return true;
        default:
            break;
    }

    // A folder of ext4 or f2fs that folds case (its new sub-folders inherit that).
    int flags = 0;
    const auto fd = open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;

    const bool folds = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    close (fd);
    return folds;
   #elif JUCE_MAC
    return pathconf (path.toRawUTF8(), _PC_CASE_SENSITIVE) == 0;
   #else
    return true;
   #endif
}

int findCollidingEntry (const std::vector<ManifestEntry>& entries, bool foldCase)
{
    // The downloader's files in the target, and the folder where an update's files wait for the swap.
    const juce::String ownFiles[] = { LibraryDownloader::stateFileName,
                                      juce::String (LibraryDownloader::stateFileName) + ".tmp",
                                      LibraryDownloader::markerFileName,
                                      juce::String (LibraryDownloader::markerFileName) + ".tmp",
                                      LibraryDownloader::stagingFolderName };

    // Hashes of the keys, sorted, instead of a set of the keys themselves: 100,000 long paths would double the
    // manifest's memory. Equal hashes are confirmed on the keys.
    std::vector<std::pair<juce::int64, int>> hashes;
    hashes.reserve (entries.size());

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto key = manifestPathKey (entries[i].path, foldCase);

        for (const auto& own : ownFiles)
            if (key == (foldCase ? own.toLowerCase() : own))
                return (int) i;

        hashes.emplace_back (key.hashCode64(), (int) i);
    }

    std::sort (hashes.begin(), hashes.end());

    const auto keyOf = [&] (int index) { return manifestPathKey (entries[(size_t) index].path, foldCase); };

    const auto findKey = [&] (const juce::String& key, int except)
    {
        const auto hash = key.hashCode64();
        for (auto it = std::lower_bound (hashes.begin(), hashes.end(), std::make_pair (hash, -1));
             it != hashes.end() && it->first == hash; ++it)
            if (it->second != except && keyOf (it->second) == key)
                return it->second;
        return -1;
    };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto key = keyOf ((int) i);

        // The same file twice, or one entry the partial file of another (either way round).
        if (findKey (key, (int) i) >= 0 || findKey (key + ".part", (int) i) >= 0
            || (key.endsWith (".part") && findKey (key.dropLastCharacters (5), (int) i) >= 0))
            return (int) i;

        // A folder on the way to the entry that is another entry's file (or its partial file), or one of the
        // downloader's own: "x.flac/inner.flac" beside "x.flac" could never both be written.
        for (int slash = key.indexOfChar ('/'); slash > 0; slash = key.indexOfChar (slash + 1, '/'))
        {
            const auto folder = key.substring (0, slash);
            if (findKey (folder, -1) >= 0 || (folder.endsWith (".part") && findKey (folder.dropLastCharacters (5), -1) >= 0))
                return (int) i;
            if (folder.indexOfChar ('/') < 0)
                for (const auto& own : ownFiles)
                    if (folder == (foldCase ? own.toLowerCase() : own))
                        return (int) i;
        }
    }

    return -1;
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

        ServiceConnection::Options options;
        options.connectionTimeoutMs = serviceTransferTimeoutMs;
        options.maxRedirects = serviceTransferRedirects;
        options.shouldStop = [this] { return threadShouldExit(); };
        auto connection = std::make_unique<ServiceConnection> (manifestUrl, options);
        const bool opened = connection->open();
        const auto status = connection->getStatusCode();

        if (opened && status == 200)
        {
            juce::MemoryBlock body;
            const bool complete = connection->readBody (maxManifestBytes, body);
            connection.reset();

            if (complete && parseManifest (parseBoundedJson (std::move (body), maxManifestValues)))
                return true;

            log ("the manifest was refused as malformed");
        }
        else if (opened && status == 403)
        {
            // The granted location expired: ask for fresh ones; this counts as an attempt, without a wait.
            connection.reset();
            const auto fresh = requestDownloadLocations (serviceBaseUrl, [this] { return threadShouldExit(); });

            if (fresh.kind != DownloadLocations::Kind::granted)
            {
                fail (threadShouldExit() ? DownloadError::stopped : DownloadError::serviceFailed);
                return false;
            }

            setLocations (fresh);

            if (++attempts >= maxManifestAttempts)
            {
                fail (DownloadError::serviceFailed);
                return false;
            }

            continue;
        }

        connection.reset();
        ++attempts;

        if (threadShouldExit() || ! waitForRetry (attempts * retryDelayMs))
        {
            fail (DownloadError::stopped);
            return false;
        }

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

    // Entries that would share a file, or take one of the downloader's own, would leave a "complete" library
    // with files overwritten or missing.
    if (const auto colliding = findCollidingEntry (entries, fileSystemIgnoresCase (targetFolder)); colliding >= 0)
    {
        log ("the manifest names one file twice or one of the download's own files");
        entries.clear();
        return false;
    }

    std::sort (entries.begin(), entries.end(),
               [] (const ManifestEntry& a, const ManifestEntry& b) { return a.byteOffset < b.byteOffset; });

    totalBytes.store (total);
    fileCount.store ((int) entries.size());
    return true;
}
