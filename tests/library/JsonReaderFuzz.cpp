// The downloader's JSON reader against mutated real documents: the local service's answer granting locations and
// its manifest, a state file as the downloader writes it, and a refused range's reason. Each document is read on a
// worker thread and must end within a time bound; nothing may crash; a document accepted must give a tree within
// the limits of depth, values and distinct key names.
//
//   KELVO_FUZZ_DOCUMENTS=N   documents to read (default: about 20 s in the Release tree)
//   KELVO_FUZZ_SEED=S        the run's seed (default fixed); document i depends only on S and i
//   KELVO_FUZZ_FIRST=I       start at document I (to read one document again: FIRST=I, DOCUMENTS=1)
//   KELVO_FUZZ_TRACE=1       print each document's number before it is read (to find one that kills the process)
#include "JsonDocuments.h"
#include "LocalLibraryService.h"
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kelvo::test;

namespace
{
    /** Documents of the default run: about 20 s of reading in the Release tree on one busy core. Under the address
        sanitizer a document takes about eight times as long: that tree reads a quarter of them. */
   #if KELVO_SANITIZER_BUILD
    constexpr juce::int64 defaultDocuments = 25000;
   #else
    constexpr juce::int64 defaultDocuments = 100000;
   #endif
    /** The run's seed unless KELVO_FUZZ_SEED gives another. */
    constexpr juce::uint64 defaultSeed = 0x6b656c766f4a534full;
    /** A document that takes longer than this has hung: the Release tree reads about 70 MB a second here (1.3 GB in
        18.6 s, making the documents included), so the largest takes some 15 ms, and the address sanitizer about
        eight times that. */
    constexpr int documentTimeLimitMs = 20000;
    /** Mutations grow a document to at most this many bytes: the nesting they build reaches over a hundred thousand
        levels, far beyond what a reader that recursed per level would survive. */
    constexpr size_t maxDocumentBytes = 1 << 20;

    juce::int64 environmentNumber (const char* name, juce::int64 otherwise)
    {
        const char* text = std::getenv (name);
        return text != nullptr && *text != 0 ? (juce::int64) std::strtoull (text, nullptr, 0) : otherwise;
    }

    //==============================================================================
    /** One real document and the value limit its reader is given. */
    struct Seed
    {
        const char* kind;
        std::string text;
        juce::int64 maxValues;
    };

    std::string bytesOf (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    /** The local service's answer granting locations, read as the downloader receives it. */
    std::string grantedLocationsAnswer (const LocalLibraryService& service)
    {
        auto stream = juce::URL (service.baseUrl() + "/api/download/authorise")
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                                  .withConnectionTimeoutMs (10000));
        juce::MemoryBlock body;
        if (stream != nullptr)
            stream->readIntoMemoryBlock (body);
        return bytesOf (body);
    }

    std::vector<Seed> realDocuments()
    {
        // A small pack with names that need escapes and every level of folder the manifest shows.
        const auto source = freshFolder ("source");
        const char* names[] = { "normal/close/C4-v3.flac", "normal/far/D#4-v1.flac", "pedal/Fl\xc3\xbc" "gel.flac",
                                "\xf0\x9d\x84\x9e/notes \"quoted\".flac", "release/r1.flac" };
        for (juce::uint32 i = 0; i < (juce::uint32) std::size (names); ++i)
            writePatternFile (source.getChildFile (juce::String::fromUTF8 (names[i])), 100 + 37 * i, i);

        LocalLibraryService service (source);
        std::vector<Seed> seeds;
        if (! service.isListening())
            return seeds;

        seeds.push_back ({ "location answer", grantedLocationsAnswer (service), LibraryDownloader::maxServiceAnswerValues });
        seeds.push_back ({ "manifest", service.manifestText().toStdString(), LibraryDownloader::maxManifestValues });

        // The state file as the downloader saves it: JUCE's writer, CR LF line ends.
        juce::Array<juce::var> verified;
        for (const auto* name : names)
            verified.add (juce::String::fromUTF8 (name));
        auto* state = new juce::DynamicObject();
        state->setProperty ("packSha256", service.manifest()["packSha256"]);
        state->setProperty ("etag", "\"5e2f0a1b-0\"");
        state->setProperty ("verified", verified);
        const auto stateFile = freshFolder ("state").getChildFile (LibraryDownloader::stateFileName);
        juce::MemoryBlock stateBytes;
        if (replaceTextFileAtomically (stateFile, juce::JSON::toString (juce::var (state))) && stateFile.loadFileAsData (stateBytes))
            seeds.push_back ({ "state file", bytesOf (stateBytes), LibraryDownloader::maxManifestValues });

        seeds.push_back ({ "refusal", "{\"error\": \"token-expired: ask the service again\"}", LibraryDownloader::maxServiceAnswerValues });
        return seeds;
    }

    //==============================================================================
    /** What mutations insert: JSON's own tokens and what a lenient reader takes besides, numbers at the edges, and
        malformed UTF-8 (overlong and cut forms, surrogates, bytes that never occur), byte-order marks and NUL. */
    const std::vector<std::string>& insertions()
    {
        static const std::vector<std::string> tokens {
            "\"", "'", "[", "]", "{", "}", ",", ":", "\\", "\\\"", "\\u", "\\u0000", "\\ud800", "\\udc00",
            "\\ud834\\udd1e", "\\u00e9", "\\x41", "\"a\":", "[]", "{}", "{\"k\":[", "'\"'",
            "1e999", "-1e999", "-0", "0.5", "1e", "-", "01", "1.", ".5", "18446744073709551616", "9223372036854775808",
            "-9223372036854775809", "true", "false", "null", "NaN", "Infinity", "undefined",
            "//", "/*", "*/", " ", "\t", "\r\n", "\v", "\f",
            // Overlong forms of '[', '{', '"' and '/', and of NUL.
            "\xc1\x9b", "\xc1\xbb", "\xc0\xa2", "\xc0\xaf", "\xe0\x81\x9b", "\xf0\x80\x81\x9b", "\xc0\x80",
            // Cut sequences, stray continuation bytes, surrogates, beyond U+10FFFF, bytes UTF-8 never holds.
            "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\x80", "\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80",
            "\xf8\x88\x80\x80\x80", "\xfe", "\xff",
            // Byte-order marks of UTF-8 and UTF-16, and NUL.
            "\xef\xbb\xbf", "\xfe\xff", "\xff\xfe", std::string (1, '\0'),
        };
        return tokens;
    }

    /** Mutates real documents, one generator per document so that each can be made again from its number. */
    class Mutator
    {
    public:
        Mutator (juce::uint64 runSeed, juce::int64 index) : random (runSeed ^ (0x9e3779b97f4a7c15ull * (juce::uint64) (index + 1))) {}

        size_t below (size_t n) { return n == 0 ? 0 : (size_t) (random() % n); }

        /** Mostly once; one time in eight a power of two up to 131,072 (to build nesting). */
        size_t repeats() { return below (8) == 0 ? (size_t) 1 << (4 + below (14)) : 1; }

        std::string mutate (std::string text)
        {
            for (auto count = 1 + below (4) + (below (4) == 0 ? below (8) : 0); count > 0; --count)
            {
                const auto at = below (text.size() + 1);

                switch (below (7))
                {
                    case 6: // the whole document wrapped in levels of arrays or objects, around the depth limit
                    {
                        const auto levels = 1 + below (40);
                        const bool objects = below (2) == 0;
                        std::string before, after;
                        for (size_t i = 0; i < levels; ++i)
                        {
                            before += objects ? "{\"w\":" : "[";
                            after += objects ? "}" : "]";
                        }
                        text = before + text + after;
                        break;
                    }
                    case 0: case 1: // insert a token, perhaps many times
                    {
                        const auto& token = insertions()[below (insertions().size())];
                        insertRepeated (text, at, token);
                        break;
                    }
                    case 2: // delete a span
                        text.erase (at, 1 + below (below (4) == 0 ? 256 : 16));
                        break;
                    case 3: // duplicate a span in place, perhaps many times (a span of opening brackets nests)
                    {
                        const auto span = text.substr (at, 1 + below (below (4) == 0 ? 64 : 4));
                        insertRepeated (text, at, span);
                        break;
                    }
                    case 4: // one byte changed
                        if (at < text.size())
                            text[at] = (char) (below (3) == 0 ? (int) below (256) : insertions()[below (insertions().size())][0]);
                        break;
                    default: // cut short
                        if (below (3) == 0)
                            text.resize (at);
                        break;
                }
            }

            return text;
        }

    private:
        void insertRepeated (std::string& text, size_t at, const std::string& piece)
        {
            if (piece.empty())
                return;

            const auto room = (maxDocumentBytes - juce::jmin (maxDocumentBytes, text.size())) / piece.size();
            const auto times = juce::jmin (repeats(), room);
            std::string inserted;
            inserted.reserve (piece.size() * times);
            for (size_t i = 0; i < times; ++i)
                inserted += piece;
            text.insert (juce::jmin (at, text.size()), inserted);
        }

        std::mt19937_64 random;
    };

    //==============================================================================
    /** Reads documents on a worker thread, each within a time bound. A worker that overruns the bound is left
        behind holding everything it uses (the shared state), and the reader takes no more documents. */
    class BoundedReader
    {
    public:
        BoundedReader() : shared (std::make_shared<Shared>())
        {
            worker = std::thread ([state = shared] { work (*state); });
        }

        ~BoundedReader()
        {
            {
                const std::lock_guard<std::mutex> lock (shared->mutex);
                shared->quit = true;
            }
            shared->wake.notify_all();

            if (stuck)
                worker.detach();
            else
                worker.join();
        }

        /** The downloader's reading of the document: the tree, void when refused. False when it did not end within
            the bound. */
        bool read (const std::string& document, juce::int64 maxValues, juce::var& tree)
        {
            std::unique_lock<std::mutex> lock (shared->mutex);
            shared->document = document;
            shared->maxValues = maxValues;
            shared->pending = true;
            shared->wake.notify_all();

            if (! shared->wake.wait_for (lock, std::chrono::milliseconds (documentTimeLimitMs), [this] { return ! shared->pending; }))
            {
                stuck = true;
                return false;
            }

            tree = std::move (shared->tree);
            shared->tree = juce::var();
            return true;
        }

    private:
        struct Shared
        {
            std::mutex mutex;
            std::condition_variable wake;
            std::string document;
            juce::int64 maxValues = 0;
            juce::var tree;
            bool pending = false, quit = false;
        };

        static void work (Shared& state)
        {
            std::unique_lock<std::mutex> lock (state.mutex);

            for (;;)
            {
                state.wake.wait (lock, [&] { return state.pending || state.quit; });
                if (state.quit)
                    return;

                juce::MemoryBlock bytes (state.document.data(), state.document.size());
                const auto maxValues = state.maxValues;
                lock.unlock();
                auto tree = parseBoundedJson (std::move (bytes), maxValues);
                lock.lock();

                state.tree = std::move (tree);
                state.pending = false;
                state.wake.notify_all();
            }
        }

        std::shared_ptr<Shared> shared;
        std::thread worker;
        bool stuck = false;
    };

    std::string printable (const std::string& text, size_t maxBytes = 160)
    {
        std::string out;
        for (size_t i = 0; i < text.size() && i < maxBytes; ++i)
        {
            const auto c = (unsigned char) text[i];
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
            out += escaped;
        }
        return out + (text.size() > maxBytes ? "..." : "");
    }

    //==============================================================================
    TEST (LibraryJsonFuzz, MutatedRealDocumentsEndInTimeAndStayWithinTheLimits)
    {
        const auto seeds = realDocuments();
        ASSERT_EQ (seeds.size(), 4u) << "the local service gave no answer or manifest";
        for (const auto& seed : seeds)
        {
            ASSERT_FALSE (seed.text.empty()) << seed.kind;
            juce::MemoryBlock bytes (seed.text.data(), seed.text.size());
            ASSERT_TRUE (parseBoundedJson (std::move (bytes), seed.maxValues).isObject()) << "the real " << seed.kind << " was refused";
        }

        const auto runSeed = (juce::uint64) environmentNumber ("KELVO_FUZZ_SEED", (juce::int64) defaultSeed);
        const auto first = environmentNumber ("KELVO_FUZZ_FIRST", 0);
        const auto count = environmentNumber ("KELVO_FUZZ_DOCUMENTS", defaultDocuments);
        const bool trace = environmentNumber ("KELVO_FUZZ_TRACE", 0) != 0;

        BoundedReader reader;
        juce::int64 accepted = 0, refused = 0, bytesRead = 0;
        size_t largest = 0;
        int deepestAccepted = 0;
        const auto start = std::chrono::steady_clock::now();

        for (auto index = first; index < first + count; ++index)
        {
            Mutator mutator (runSeed, index);
            const auto& seed = seeds[mutator.below (seeds.size())];
            const auto document = mutator.mutate (seed.text);
            // Now and then a limit of a few values, so that the value count is what stops the parse.
            const auto maxValues = mutator.below (16) == 0 ? (juce::int64) mutator.below (40) : seed.maxValues;
            const auto where = "document " + std::to_string (index) + " (KELVO_FUZZ_SEED=" + std::to_string (runSeed)
                               + ", a " + seed.kind + ", " + std::to_string (document.size()) + " bytes, at most "
                               + std::to_string (maxValues) + " values): " + printable (document);

            if (trace)
                std::fprintf (stderr, "document %lld: %s, %zu bytes\n", (long long) index, seed.kind, document.size());

            juce::var tree;
            if (! reader.read (document, maxValues, tree))
            {
                FAIL() << "not read within " << documentTimeLimitMs << " ms: " << where;
            }

            const auto shape = measureVar (tree);
            bytesRead += (juce::int64) document.size();
            largest = juce::jmax (largest, document.size());

            if (tree.isVoid())
            {
                ++refused;
                continue;
            }

            ++accepted;
            deepestAccepted = juce::jmax (deepestAccepted, shape.depth);
            ASSERT_LE (shape.depth, LibraryDownloader::maxJsonNesting) << where;
            ASSERT_LE (shape.values, maxValues) << where;
            ASSERT_LE (shape.distinctKeys, (size_t) LibraryDownloader::maxJsonDistinctKeys) << where;
        }

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        std::printf ("%lld documents (%lld accepted, %lld refused) in %.1f s, %.1f MB read, the largest %zu bytes, "
                     "the deepest accepted %d levels\n", (long long) count, (long long) accepted, (long long) refused,
                     seconds, (double) bytesRead / 1.0e6, largest, deepestAccepted);

        // Mutations that spoiled every document, or none, would try only one side of the reader.
        if (count >= 1000)
        {
            EXPECT_GT (accepted, count / 50);
            EXPECT_GT (refused, count / 2);
        }
    }
}
