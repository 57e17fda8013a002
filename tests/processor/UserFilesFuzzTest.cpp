#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The XML reader fed documents made from real ones by seeded mutations: markup tokens, malformed UTF-8, insertions,
// deletions and repeated spans. Every document must be read within a time bound, nothing may crash, and every
// document taken must give a tree within the limits, counted on the tree itself; a tree taken is also written back
// by JUCE's writer and read again by JUCE's reader (as the standalone's audio set-up is), within the same bound, and
// by this reader, which must give the same tree.

namespace
{
    /** Documents of a run in the test suite: about 20 s in the Release tree on a busy machine (50,000 took 17-41 s
        with the load at 18-24 on 8 cores). Under AddressSanitizer, with the test's own code unoptimised, the same
        documents take ten times as long (60,000 took 374 s): that tree reads a tenth of them. */
   #if defined (__SANITIZE_ADDRESS__)
    constexpr int defaultDocuments = 5000;
   #else
    constexpr int defaultDocuments = 50000;
   #endif
    /** The first seed; a run's seeds follow from it, so a failure names the document that shows it. */
    constexpr std::uint64_t firstSeed = 0x6b656c766fULL;
    /** What one document may take, a 4 MB one under AddressSanitizer on a busy machine included; the reader takes
        milliseconds, and a reader that loops never ends. */
    constexpr int documentBoundMs = 15000;
    /** Mutated documents grow by repeated spans; beyond this they only cost time (the size limit is tested
        elsewhere). */
    constexpr size_t largestDocument = 600 * 1024;

    /** The first document of a run (KELVO_FUZZ_FIRST): a failure names its document, which a run from there
        makes again. */
    int firstDocument()
    {
        return juce::jmax (0, juce::SystemStats::getEnvironmentVariable ("KELVO_FUZZ_FIRST", "0").getIntValue());
    }

    /** The bytes of a document as a C string literal would spell them, at most limit of them. */
    std::string spelled (const std::string& text, size_t limit = 2000)
    {
        std::string out;
        for (size_t i = 0; i < text.size() && i < limit; ++i)
        {
            const auto c = (unsigned char) text[i];
            char hex[8];
            std::snprintf (hex, sizeof (hex), "\\x%02x", c);
            out += c == '\\' ? std::string ("\\\\") : c == '\n' ? std::string ("\\n") : c >= 32 && c < 127 ? std::string (1, (char) c) : std::string (hex);
        }
        return out;
    }

    int documentsToRun()
    {
        const auto wanted = juce::SystemStats::getEnvironmentVariable ("KELVO_FUZZ_DOCUMENTS", {});
        return wanted.isNotEmpty() ? juce::jmax (1, wanted.getIntValue()) : defaultDocuments;
    }

    std::string toStd (const juce::String& s) { return s.toStdString(); }

    /** Real documents of every kind read from outside, as the program and JUCE write them. */
    std::vector<std::string> realDocuments()
    {
        KelvoProcessor processor;
        std::vector<std::string> documents;

        // A moment, as the moments folder holds it.
        documents.push_back (toStd (PresetManager::getMomentFile ("kelvo").loadFileAsString()));

        // A session state's XML with mappings, a tuning and a moment name.
        juce::String maps;
        for (int cc = 0; cc < 8; ++cc)
            maps << "<Map cc=\"" << cc << "\" param=\"tone\"/>";
        processor.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings>" + maps + "</MidiLearnMappings>"));
        for (int note = 60; note < 72; ++note)
            processor.tuningTable.setNoteCents (note, 1.5f);
        processor.presetManager->setCurrentMomentName (juce::CharPointer_UTF8 ("hiljainen y\xc3\xb6"));
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        documents.emplace_back (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);

        // The product's settings file.
        documents.push_back ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                             "  <VALUE name=\"libraryPath\" val=\"/home/user/Kelvo &amp; &quot;Samples&quot;\"/>\n"
                             "  <VALUE name=\"introShown\" val=\"1\"/>\n  <VALUE name=\"micLoadMode\" val=\"2\"/>\n"
                             "  <VALUE name=\"cpuEcoMode\" val=\"1\"/>\n  <VALUE name=\"mtsFollow\" val=\"0\"/>\n"
                             "</PROPERTIES>\n");

        // The standalone's settings file: its audio set-up as an element, the processor's state in base 64, and a
        // set-up stored as escaped text by another writer.
        documents.push_back ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
                             "    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"HDA Intel PCH; Front output / input\" "
                             "audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\">\n"
                             "      <MIDIINPUT name=\"USB MIDI\" identifier=\"hw:1,0,0\"/>\n    </DEVICESETUP>\n  </VALUE>\n"
                             "  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n  <VALUE name=\"filterState\" val=\""
                             + toStd (state.toBase64Encoding().substring (0, 600)) + "\"/>\n"
                             "  <VALUE name=\"oldSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;JACK&quot;/&gt;\"/>\n"
                             "</PROPERTIES>\n");
        return documents;
    }

    /** Markup tokens and malformed bytes that mutations put in. */
    const std::vector<std::string>& tokens()
    {
        static const std::vector<std::string> list {
            "<?", "?>", "<?x?>", "<?xml version=\"1.0\"?>", "<!", "<!--", "-->", "--", "<![CDATA[", "]]>", "<!DOCTYPE a>",
            "<!ENTITY e \"<a>\">", "&", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#60;", "&#x3c;", "&#0;", "&#x110000;",
            "&e;", "&#1114111;", "&#1;", "&#x1f;", "&#13;", "&#65534;", "&#xFFFF;",
            // surrogates' references, lone and paired, and the characters the reading stands them in for
            "&#55296;", "&#xDBFF;", "&#56320;", "&#xD83D;&#xDE00;", "&#57344;", "\xee\x80\x80", "\"", "'", "=", "/", "<", ">", "</", "/>", "<a>", "</a>", "<a ", " b=\"1\"", " b='&lt;'",
            "\r\n", "\t", " ",
            // malformed UTF-8: overlong forms of '<', '>', '"', '/' and NUL, cut sequences, surrogates, beyond U+10FFFF
            "\xc0\xbc", "\xc0\xbe", "\xc0\xa2", "\xe0\x80\xaf", "\xc0\x80", "\xe2\x82", "\xf0\x9d\x84", "\xc3",
            "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80",
            // byte-order marks and NUL
            "\xef\xbb\xbf", "\xff\xfe", "\xfe\xff", std::string (1, '\0'),
            // well-formed characters beyond ASCII, and plain text
            "\xc3\xb6", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "b", "0.5", " y ",
        };
        return list;
    }

    /** One document made from a real one by a few seeded mutations. */
    std::string mutate (const std::string& source, std::mt19937_64& random)
    {
        auto text = source;
        const auto below = [&random] (size_t n) { return n == 0 ? size_t (0) : (size_t) (random() % n); };
        const int mutations = below (3) == 0 ? 1 + (int) below (8) : 1 + (int) below (2);
        for (int m = 0; m < mutations; ++m)
        {
            const auto at = below (text.size() + 1);
            switch (below (6))
            {
                case 0: case 1: // a run of one to three tokens
                {
                    std::string run;
                    for (auto n = 1 + below (3); n > 0; --n)
                        run += tokens()[below (tokens().size())];
                    text.insert (at, run);
                    break;
                }
                case 2: // a deletion
                    text.erase (at, 1 + below (64));
                    break;
                case 3: // a byte changed
                    if (at < text.size())
                        text[at] = (char) below (256);
                    break;
                case 4: // a span repeated, often many times: nesting, elements, attributes and names grow
                {
                    const auto span = text.substr (at, 1 + below (200));
                    const auto times = below (4) == 0 ? 1 + below (3000) : 1 + below (20);
                    if (text.size() + span.size() * times > largestDocument)
                        break;
                    std::string repeated;
                    repeated.reserve (span.size() * times);
                    for (size_t i = 0; i < times; ++i)
                        repeated += span;
                    text.insert (at, repeated);
                    break;
                }
                default: // cut short
                    if (below (4) == 0)
                        text.resize (at);
                    break;
            }
        }
        return text;
    }

    /** The tree's own figures, counted the way the limits count them. */
    struct TreeCounts
    {
        int depth = 0, elements = 0, attributes = 0;
        std::set<juce::String> names;
        juce::int64 textBytes = 0;
        bool validUnicode = true;
    };

    bool isValidUnicode (const juce::String& s)
    {
        const char* bytes = s.toRawUTF8();
        return isValidUtf8 (bytes, std::strlen (bytes));
    }

    void count (const juce::XmlElement& e, int depth, TreeCounts& counts)
    {
        if (e.isTextElement())
        {
            counts.textBytes += (juce::int64) e.getText().getNumBytesAsUTF8();
            counts.validUnicode = counts.validUnicode && isValidUnicode (e.getText());
            return;
        }
        counts.depth = juce::jmax (counts.depth, depth);
        ++counts.elements;
        counts.names.insert (e.getTagName());
        for (int i = 0; i < e.getNumAttributes(); ++i)
        {
            ++counts.attributes;
            counts.names.insert (e.getAttributeName (i));
            counts.textBytes += (juce::int64) e.getAttributeValue (i).getNumBytesAsUTF8();
            counts.validUnicode = counts.validUnicode && isValidUnicode (e.getAttributeValue (i));
        }
        for (auto* child : e.getChildIterator())
            count (*child, depth + 1, counts);
    }

    /** Runs documents one after another on a thread of its own; this thread watches that each ends in time. */
    class Watchdog
    {
    public:
        /** Runs work (document) for documents 0 .. count - 1 and waits, at most documentBoundMs a document. A
            document that overruns fails the test and ends the process, since its reading cannot be stopped. */
        template <typename Work>
        void run (int documents, Work&& work)
        {
            std::atomic<int> current { 0 };
            std::atomic<juce::uint32> startedAt { juce::Time::getMillisecondCounter() };
            std::atomic<bool> done { false };
            std::thread worker ([&]
            {
                for (int i = 0; i < documents; ++i)
                {
                    startedAt.store (juce::Time::getMillisecondCounter());
                    current.store (i);
                    work (i);
                }
                done.store (true);
            });

            while (! done.load())
            {
                juce::Thread::sleep (5);
                const int i = current.load();
                if (juce::Time::getMillisecondCounter() - startedAt.load() > (juce::uint32) documentBoundMs && current.load() == i
                    && ! done.load())
                {
                    ADD_FAILURE() << "document " << i << " was not read within " << documentBoundMs << " ms";
                    std::fprintf (stderr, "\nfuzzing the XML reader: the run's document %d (seed %llu + %d + KELVO_FUZZ_FIRST) "
                                          "was not read within %d ms, after %d documents read in time; the reading cannot be "
                                          "stopped, so the test process ends here\n", i, (unsigned long long) firstSeed, i,
                                  documentBoundMs, i);
                    std::fflush (stderr);
                    std::_Exit (1);
                }
            }
            worker.join();
        }
    };
}

TEST (XmlReaderFuzz, MutatedRealDocumentsAreReadInTimeAndWithinTheLimits)
{
    const auto sources = realDocuments();
    for (const auto& source : sources)
        ASSERT_EQ (checkXmlText (source.data(), (int) source.size()).verdict, XmlTextCheck::Verdict::complete) << source;

    const int documents = documentsToRun();
    std::atomic<int> complete { 0 }, early { 0 }, refused { 0 }, rereadByJuce { 0 };
    std::atomic<int> faults { 0 };
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    const int first = firstDocument();
    Watchdog().run (documents, [&] (int n)
    {
        const int i = first + n;
        std::mt19937_64 random (firstSeed + (std::uint64_t) i);
        const auto& source = sources[(size_t) (random() % sources.size())];
        const auto text = mutate (source, random);
        if (text.size() > (size_t) XmlLimits::maxTextBytes)
            return;

        const auto read = readXmlText (text.data(), (int) text.size());
        const auto verdict = checkXmlText (text.data(), (int) text.size()).verdict;
        const auto fail = [&] (const std::string& what)
        {
            if (faults.fetch_add (1) < 10) // the first few, each with the seed that makes it again
                ADD_FAILURE() << "document " << i << " (seed " << firstSeed << " + " << i << "): " << what
                              << "\nthe document: \"" << spelled (text) << "\"";
        };
        if (verdict != read.check.verdict)
            fail ("checkXmlText and readXmlText disagree");

        if (read.check.verdict != XmlTextCheck::Verdict::complete)
        {
            ++(read.check.verdict == XmlTextCheck::Verdict::endsEarly ? early : refused);
            if (read.document != nullptr)
                fail ("a tree from a text not taken");
            return;
        }
        ++complete;
        if (read.document == nullptr)
            return fail ("no tree from a complete text");

        TreeCounts counts;
        count (*read.document, 1, counts);
        if (counts.depth > XmlLimits::maxNesting)
            fail ("nested " + std::to_string (counts.depth) + " deep");
        if (counts.elements > XmlLimits::maxElements || counts.elements != read.check.elements)
            fail (std::to_string (counts.elements) + " elements, " + std::to_string (read.check.elements) + " counted");
        if (counts.attributes > XmlLimits::maxAttributes || counts.attributes != read.check.attributes)
            fail (std::to_string (counts.attributes) + " attributes, " + std::to_string (read.check.attributes) + " counted");
        if ((int) counts.names.size() > XmlLimits::maxDistinctNames || (int) counts.names.size() > read.check.distinctNames)
            fail (std::to_string (counts.names.size()) + " distinct names");
        if (counts.textBytes > XmlLimits::maxTextBytes)
            fail (std::to_string (counts.textBytes) + " bytes of text and values");
        if (! counts.validUnicode)
            fail ("text or a value that is not valid Unicode (a surrogate)");

        // JUCE's writer writes a CR in text as it is (in a value as a reference), and neither reader gives it back:
        // XML reads it as LF. On a single line, only a CR in text is written so. Such trees are not compared.
        const auto line = read.document->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        if (line.containsChar ('\r'))
            return;

        // Written back by JUCE's writer, on a single line as a settings value is kept and in the default format of
        // a file, and read by JUCE's own reader, as the standalone reads its audio set-up: within the same bound,
        // and the same tree when JUCE reads it.
        for (const auto& format : { juce::XmlElement::TextFormat().singleLine().withoutHeader(), juce::XmlElement::TextFormat() })
        {
            const auto written = read.document->toString (format);
            if (const auto again = juce::parseXML (written))
            {
                ++rereadByJuce;
                // Compared as written: JUCE's reader joins text elements that stand side by side (text and
                // CDATA, say), which its writer wrote as one run of text.
                if (again->toString (format) != written)
                    fail ("JUCE reads back another tree: " + written.substring (0, 300).toStdString());
            }
        }

        // And by this reader, the same tree, when the writing is within the size limit: JUCE's writer writes the
        // characters XML refuses as references (&#1;).
        const auto* lineBytes = line.toRawUTF8();
        if ((int) std::strlen (lineBytes) <= XmlLimits::maxTextBytes)
        {
            const auto ours = parseCheckedXml (lineBytes, (int) std::strlen (lineBytes));
            if (ours == nullptr || ours->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) != line)
                fail ("this reader does not read back what JUCE's writer wrote: " + line.substring (0, 300).toStdString());
        }
    });

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    std::printf ("%d documents in %.1f s: %d complete (%d writings read back by JUCE's reader), %d ending early, %d refused\n",
                 documents, seconds, complete.load(), rereadByJuce.load(), early.load(), refused.load());
    EXPECT_EQ (faults.load(), 0);
    // A run that took nothing or refused everything would show nothing of the reader's paths (a run of a few
    // documents, made again from a failure's seed, shows only those).
    if (documents >= 1000)
    {
        EXPECT_GT (complete.load(), documents / 20);
        EXPECT_GT (refused.load(), documents / 20);
    }
}
