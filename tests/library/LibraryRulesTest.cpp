// The rule for addresses the library service grants, and what of an address may appear in a message.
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
}
