// The rule for addresses the library service grants and for the redirects they lead to, what of an address may
// appear in a message, the bounds on JSON before it is parsed, and manifest paths that would share a file.
#include "library/LibraryDownloader.h"
#include <gtest/gtest.h>
#include <vector>

namespace
{
    struct AddressCase
    {
        const char* address;
        bool acceptable;
    };

    TEST (LibraryAddressRule, AcceptsHttpsAndLoopbackHttpOnly)
    {
        const AddressCase cases[] = {
            { "https://library.example.com/pack?token=abc", true },
            { "https://library.example.com", true },
            { "https://library.example.com:8443/m", true },
            { "http://127.0.0.1:8765/manifest?token=abc", true },
            { "http://127.0.0.1/manifest", true },
            { "http://127.0.0.1", true },
            { "http://127.0.0.1:1/", true },
            { "http://127.0.0.1:65535/", true },
            // '@' outside the authority is an ordinary character of the path or query.
            { "https://library.example.com/a@b", true },
            { "http://127.0.0.1:80/pack?user=a@b", true },

            { "", false },
            { "https://", false },
            { "HTTPS://library.example.com/", false },
            { "Https://library.example.com/", false },
            { "ftp://library.example.com/pack", false },
            { "http://library.example.com/pack", false },
            { "http://localhost:8765/pack", false },
            { "http://127.0.0.2/pack", false },
            { "http://127.0.0.1.example.com/pack", false },
            { "http://127.0.0.10/pack", false },
            { "http://127.0.0.1:/pack", false },
            { "http://127.0.0.1:port/pack", false },
            { "http://127.0.0.1:99999/pack", false },
            { "http://127.0.0.1:0/pack", false },
            // User information in the authority names another host behind a familiar-looking prefix.
            { "http://127.0.0.1:80@other.host/", false },
            { "http://127.0.0.1@other.host/", false },
            { "http://127.0.0.1:80@127.0.0.1:8765/manifest", false },
            { "https://user@library.example.com/pack", false },
            { "https://user:secret@library.example.com/pack", false },
            { "https://library.example.com@other.host/pack", false },
            { "https://@library.example.com/", false },
            { "http://127.0.0.1:80\\@other.host/", false },
        };

        for (const auto& c : cases)
            EXPECT_EQ (isAcceptableServiceAddress (c.address), c.acceptable) << c.address;
    }

    TEST (LibraryAddressRule, MessagesShowSchemeAndHostOnly)
    {
        EXPECT_EQ (addressForLog ("http://127.0.0.1:8765/pack?token=0123abcd"), "http://127.0.0.1:8765");
        EXPECT_EQ (addressForLog ("https://cdn.example.com/t/0123abcd/pack.bin"), "https://cdn.example.com");
        EXPECT_EQ (addressForLog ("https://user:secret@cdn.example.com/x"), "https://cdn.example.com");
        EXPECT_EQ (addressForLog ("https://cdn.example.com#frag"), "https://cdn.example.com");
        EXPECT_EQ (addressForLog ("no address"), "(address)");
    }

    TEST (LibraryDigest, Sha256OfKnownInputs)
    {
        EXPECT_EQ (sha256Hex ("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ (sha256Hex ("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

        // A file hashes like its bytes, across the blocks it is read in; a shorter file gives nothing.
        std::vector<char> bytes (3 * (1 << 20) + 17);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (i * 31 + (i >> 11));
        const juce::MemoryBlock data (bytes.data(), bytes.size());
        const auto file = juce::File::createTempFile ("bin");
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        EXPECT_EQ (sha256HexOfFile (file, (juce::int64) data.getSize()), sha256Hex (data.getData(), data.getSize()));
        EXPECT_EQ (sha256HexOfFile (file, (juce::int64) data.getSize() + 1), juce::String());
        file.deleteFile();
    }

    TEST (LibraryDigest, EtagHeaderNameIgnoresCase)
    {
        juce::StringPairArray headers;
        headers.set ("Content-Length", "10");
        headers.set ("ETag", "\"Abc-1\"");
        EXPECT_EQ (readEtagHeader (headers), "\"Abc-1\"");

        juce::StringPairArray none;
        none.set ("Content-Length", "10");
        EXPECT_EQ (readEtagHeader (none), juce::String());
    }

    TEST (LibraryAddressRule, RedirectsKeepTheRuleAndNeverLeaveHttps)
    {
        struct Case { const char* from; const char* to; bool followed; };
        const Case cases[] = {
            { "https://library.example.com/pack", "https://cdn.example.net/pack?t=1", true },
            { "http://127.0.0.1:8765/pack", "https://cdn.example.net/pack", true },
            { "http://127.0.0.1:8765/pack", "http://127.0.0.1:9000/moved/pack", true },
            // Down from https to plain http, even to the loopback address.
            { "https://library.example.com/pack", "http://cdn.example.net/pack", false },
            { "https://library.example.com/pack", "http://127.0.0.1:8765/pack", false },
            // Targets the address rule refuses.
            { "http://127.0.0.1:8765/pack", "http://localhost:8765/pack", false },
            { "http://127.0.0.1:8765/pack", "ftp://127.0.0.1:8765/pack", false },
            { "http://127.0.0.1:8765/pack", "file:///etc/passwd", false },
            { "https://library.example.com/pack", "https://user@cdn.example.net/pack", false },
            { "https://library.example.com/pack", "", false },
        };

        for (const auto& c : cases)
            EXPECT_EQ (isAcceptableRedirect (c.from, c.to), c.followed) << c.from << " -> " << c.to;
    }

    TEST (LibraryJsonBounds, NestingAndValuesAreCountedWithoutParsing)
    {
        struct Case { const char* name; std::string text; int maxNesting; juce::int64 maxValues; bool within; };
        const Case cases[] = {
            { "a manifest's shape", R"({"packSha256":"p","files":[{"path":"a","byteOffset":0,"byteLength":1,"sha256":"x"}]})", 3, 8, true },
            { "one value too many", R"({"packSha256":"p","files":[{"path":"a","byteOffset":0,"byteLength":1,"sha256":"x"}]})", 3, 7, false },
            { "one level too deep", R"({"files":[{"path":"a"}]})", 2, 100, false },
            { "brackets inside strings are text", R"({"path":"[[[[{{{{"})", 1, 100, true },
            { "an escaped quote does not end a string", R"({"path":"a\"[[[[[["})", 1, 100, true },
            { "an escaped backslash does", R"(["a\\",[[[]]]])", 3, 100, false },
            { "numbers and words", "[1, -2.5e3, true, false, null]", 1, 6, true },
            { "numbers and words, over", "[1, -2.5e3, true, false, null]", 1, 5, false },
            { "a million deep", std::string (1000000, '[') + std::string (1000000, ']'), 32, 10000000, false },
            { "a long number is one value", "[" + std::string (1000000, '7') + "]", 32, 2, true },
            { "a thousand numbers", [] { std::string t = "["; for (int i = 0; i < 1000; ++i) t += i > 0 ? ",0" : "0"; return t + "]"; }(), 32, 1000, false },
            { "empty", "", 32, 10, true },
        };

        for (const auto& c : cases)
            EXPECT_EQ (isBoundedJson (c.text.data(), c.text.size(), c.maxNesting, c.maxValues), c.within) << c.name;
    }

    TEST (LibraryManifestPaths, CollisionsAsTheFileSystemSeesThem)
    {
        const auto entriesOf = [] (std::initializer_list<const char*> paths)
        {
            std::vector<ManifestEntry> entries;
            for (const auto* path : paths)
                entries.push_back ({ path, {}, 0, 1, true });
            return entries;
        };

        struct Case { const char* name; std::vector<ManifestEntry> entries; bool foldCase; int colliding; };
        const Case cases[] = {
            { "distinct files", entriesOf ({ "a/b.bin", "a/c.bin", "b.bin", "a.part" }), true, -1 },
            { "the same path twice", entriesOf ({ "a.bin", "x", "a.bin" }), false, 0 },
            { "dot and empty segments", entriesOf ({ "a/b.bin", "./a//./b.bin" }), false, 0 },
            { "case, where the file system folds it", entriesOf ({ "Bank/C4.bin", "bank/c4.BIN" }), true, 0 },
            { "case, where it does not", entriesOf ({ "Bank/C4.bin", "bank/c4.BIN" }), false, -1 },
            { "another entry's partial file", entriesOf ({ "x", "a/b.bin.part", "a/b.bin" }), false, 1 },
            { "another entry's partial file, folded", entriesOf ({ "a/b.bin", "A/B.BIN.PART" }), true, 0 },
            { "the state file", entriesOf ({ "x", ".kelvo-download-state" }), false, 1 },
            { "the marker's temporary", entriesOf ({ "./.kelvo-library-pack.tmp" }), false, 0 },
            { "the marker in capitals, folded", entriesOf ({ ".Kelvo-Library-PACK" }), true, 0 },
            { "the marker in capitals, not folded", entriesOf ({ ".Kelvo-Library-PACK" }), false, -1 },
            { "own names inside a sub-folder", entriesOf ({ "sub/.kelvo-download-state", "sub/.kelvo-library-pack" }), true, -1 },
            // A folder on the way to an entry must not be a file of its own.
            { "a file inside another entry", entriesOf ({ "x.flac", "x.flac/inner.flac" }), false, 1 },
            { "a file inside another entry, listed first", entriesOf ({ "n/x.flac/inner.flac", "n/x.flac" }), false, 0 },
            { "a file inside another entry, deeper", entriesOf ({ "a/b/c/d.bin", "a/b" }), false, 0 },
            { "a file inside another entry, folded", entriesOf ({ "X.flac", "x.FLAC/inner.flac" }), true, 1 },
            { "a file inside another entry's partial file", entriesOf ({ "x.flac", "x.flac.part/inner.flac" }), false, 1 },
            { "a file inside the state file", entriesOf ({ ".kelvo-download-state/x" }), false, 0 },
            { "a file in the update's staging folder", entriesOf ({ "x", ".kelvo-update/normal/close/x" }), false, 1 },
            { "the staging folder as a file", entriesOf ({ ".kelvo-update" }), false, 0 },
            { "a folder and a file beside it", entriesOf ({ "x/a.flac", "x.flac", "xa/b" }), false, -1 },
            { "a file inside a folder that merely starts like another entry", entriesOf ({ "x.fla", "x.flac/inner.flac" }), false, -1 },
        };

        for (const auto& c : cases)
            EXPECT_EQ (findCollidingEntry (c.entries, c.foldCase), c.colliding) << c.name;
    }
}
