// The rule for addresses the library service grants and for the redirects they lead to, what of an address may
// appear in a message, the reader of JSON from outside, and manifest paths that would share a file.
#include "JsonDocuments.h"
#include "library/LibraryDownloader.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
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

    /** A tree as text that shows each value's type: i int, l int64, d double, strings quoted as they are. */
    std::string describe (const juce::var& v)
    {
        if (const auto* array = v.getArray())
        {
            std::string text = "[";
            for (const auto& item : *array)
                text += (text.size() > 1 ? "," : "") + describe (item);
            return text + "]";
        }

        if (auto* object = v.getDynamicObject())
        {
            std::string text = "{";
            for (const auto& property : object->getProperties())
                text += (text.size() > 1 ? "," : "") + property.name.toString().toStdString() + ":" + describe (property.value);
            return text + "}";
        }

        if (v.isString())    return "\"" + v.toString().toStdString() + "\"";
        if (v.isBool())      return (bool) v ? "true" : "false";
        if (v.isInt())       return "i" + std::to_string ((int) v);
        if (v.isInt64())     return "l" + std::to_string ((juce::int64) v);
        if (v.isDouble())
        {
            char text[40];
            std::snprintf (text, sizeof (text), "d%.17g", (double) v);
            return text;
        }
        if (v.isVoid())      return "null";
        return "?";
    }

    constexpr juce::int64 plentyOfValues = 1000;

    TEST (LibraryJsonReader, BuildsTheTreeTheDownloaderReads)
    {
        struct Case { const char* name; std::string text; const char* tree; juce::int64 maxValues = plentyOfValues; };
        const std::string nested32 = std::string (32, '[') + std::string (32, ']');
        const Case cases[] = {
            { "a manifest's shape",
              R"({"packSha256":"p","files":[{"path":"a/b.bin","byteOffset":68719476736,"byteLength":1,"sha256":"x"}]})",
              R"({packSha256:"p",files:[{path:"a/b.bin",byteOffset:l68719476736,byteLength:i1,sha256:"x"}]})" },
            { "its eight values exactly",
              R"({"packSha256":"p","files":[{"path":"a","byteOffset":0,"byteLength":1,"sha256":"x"}]})",
              R"({packSha256:"p",files:[{path:"a",byteOffset:i0,byteLength:i1,sha256:"x"}]})", 8 },
            // Integers stay exact: int while they fit, int64 beyond; one beyond int64 can only be a double.
            { "integers", "[0,-0,2147483647,2147483648,-2147483648,-2147483649,9223372036854775807,-9223372036854775808]",
              "[i0,i0,i2147483647,l2147483648,i-2147483648,l-2147483649,l9223372036854775807,l-9223372036854775808]" },
            { "an integer beyond int64", "[18446744073709551616]", "[d1.8446744073709552e+19]" },
            { "other numbers", "[1.5,-2.5e3,1E2,0.125]", "[d1.5,d-2500,d100,d0.125]" },
            { "literals", "[true,false,null]", "[true,false,null]" },
            { "escapes", R"(["\"\\\/\n\t","\u00fc\ud834\udd1e","\u0041"])", "[\"\"\\/\n\t\",\"\xc3\xbc\xf0\x9d\x84\x9e\",\"A\"]" },
            { "UTF-8 as it is", "[\"Fl\xc3\xbcgel/\xf0\x9d\x84\x9e.flac\"]", "[\"Fl\xc3\xbcgel/\xf0\x9d\x84\x9e.flac\"]" },
            { "a key given twice keeps its last value in its first place", R"({"a":1,"b":[2],"a":{"c":3}})", "{a:{c:i3},b:[i2]}" },
            { "white space around everything", " \t\r\n{ \"a\" :\r\n[ ] ,\"b\":{} } \r\n", "{a:[],b:{}}" },
            { "a bare value", "\"text\"", "\"text\"" },
            { "32 levels", nested32, nested32.c_str() },
        };

        for (const auto& c : cases)
        {
            const auto tree = readBoundedJson (c.text.data(), c.text.size(), c.maxValues);
            ASSERT_TRUE (tree.has_value()) << c.name;
            EXPECT_EQ (describe (*tree), c.tree) << c.name;
        }

        // What callers get: the tree, and the text's bytes released.
        juce::MemoryBlock bytes (R"({"error":"token-expired: ask again"})", 36);
        EXPECT_EQ (parseBoundedJson (std::move (bytes), plentyOfValues).getProperty ("error", {}).toString(), "token-expired: ask again");
        EXPECT_EQ (bytes.getSize(), 0u);
    }

    TEST (LibraryJsonReader, RefusesAllButStrictJsonWithinTheLimits)
    {
        // Each of these is refused as a whole: the caller gets no tree at all.
        struct Case { const char* name; std::string text; juce::int64 maxValues = plentyOfValues; };
        using namespace kelvo::test;
        const Case cases[] = {
            // Depth and values, stopped as they are read.
            { "33 levels", std::string (33, '[') + std::string (33, ']') },
            { "a million levels", std::string (1000000, '[') + std::string (1000000, ']') },
            { "a million levels, never closed", std::string (1000000, '{') },
            { "a manifest's shape, one value too many",
              R"({"packSha256":"p","files":[{"path":"a","byteOffset":0,"byteLength":1,"sha256":"x"}]})", 7 },
            { "a million numbers", "[" + juce::String::repeatedString ("0,", 1000000).toStdString() + "0]", 800000 },
            // Depth hidden from a byte count: overlong forms of the brackets, and single-quoted strings.
            { "overlong brackets, 100,000 deep", overlongNestedJson (overlongNestedDepth) },
            { "single-quoted quotes around 200,000 levels", quoteHiddenNestedJson (quoteHiddenNestedDepth) },
            // Text after the value.
            { "trailing word", R"({"a":1} x)" },
            { "a second value", R"({"a":1}{})" },
            { "one bracket too many", "[1]]" },
            { "trailing NUL", std::string ("{}\0", 3) },
            { "NUL, then anything", std::string ("{}\0{\"a\":1}", 10) },
            // Forms other readers take.
            { "single-quoted string", "['a']" },
            { "single-quoted key", "{'a':1}" },
            { "unquoted key", "{a:1}" },
            { "NaN", "[NaN]" },
            { "Infinity", "[-Infinity]" },
            { "a number beyond double", "[1e999]" },
            { "a line comment", "// x\n{}" },
            { "a block comment", "[1,/* x */2]" },
            { "a byte-order mark", "\xef\xbb\xbf{}" },
            { "trailing comma", "[1,]" },
            { "leading zero", "[01]" },
            { "plus sign", "[+1]" },
            { "hexadecimal", "[0x10]" },
            { "an escape JSON lacks", R"(["\a"])" },
            // Text cut short.
            { "empty", "" },
            { "white space only", " \r\n" },
            { "cut in an array", R"({"a":[1,2)" },
            { "cut in a string", R"({"a":"b)" },
            { "cut in an escape", R"(["\u00)" },
            { "cut in a UTF-8 sequence", "[\"\xe2\x82\"]" },
            // Malformed UTF-8 and what no string may hold.
            { "overlong slash in a string", "[\"\xc0\xaf\"]" },
            { "overlong bracket outside a string", "\xc1\x9b\xc1\x9d" },
            { "a surrogate in UTF-8", "[\"\xed\xa0\x80\"]" },
            { "a lone surrogate escaped", R"(["\ud800"])" },
            { "beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]" },
            { "a stray continuation byte", "[\"\x80\"]" },
            { "a control character", "[\"a\x01z\"]" },
            { "a raw NUL", std::string ("[\"a\0z\"]", 7) },
            { "an escaped NUL", R"(["a\u0000z"])" },
            { "an escaped NUL in a key", R"({"a\u0000z":1})" },
            { "an empty key", R"({"":1})" },
        };

        for (const auto& c : cases)
            EXPECT_FALSE (readBoundedJson (c.text.data(), c.text.size(), c.maxValues).has_value()) << c.name;

        juce::MemoryBlock refused ("[01]", 4);
        EXPECT_TRUE (parseBoundedJson (std::move (refused), plentyOfValues).isVoid());
    }

    TEST (LibraryJsonReader, DistinctKeyNamesAreBounded)
    {
        // Every new name costs a place in JUCE's identifier pool, and every key a search of its object.
        const auto names = [] (int first, int count)
        {
            std::string text;
            for (int i = first; i < first + count; ++i)
                text += (text.empty() ? "\"k" : ",\"k") + std::to_string (i) + "\":0";
            return text;
        };
        const auto limit = LibraryDownloader::maxJsonDistinctKeys;

        const std::string all = "{" + names (0, limit) + "}";
        const auto tree = readBoundedJson (all.data(), all.size(), plentyOfValues);
        ASSERT_TRUE (tree.has_value());
        EXPECT_EQ (tree->getDynamicObject()->getProperties().size(), limit);

        std::string repeated = "[";
        for (int i = 0; i < 100; ++i)
            repeated += (i > 0 ? ",{" : "{") + names (0, limit) + "}";
        repeated += "]";
        EXPECT_TRUE (readBoundedJson (repeated.data(), repeated.size(), 1000000).has_value()) << "the same names again";

        const std::string oneMore = "{" + names (0, limit + 1) + "}";
        EXPECT_FALSE (readBoundedJson (oneMore.data(), oneMore.size(), plentyOfValues).has_value());

        const std::string spread = "[{" + names (0, limit) + "},{" + names (limit, 1) + "}]";
        EXPECT_FALSE (readBoundedJson (spread.data(), spread.size(), plentyOfValues).has_value()) << "one more in another object";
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
