#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/ScalaFile.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "support/LibraryFixture.h"
#include "BoundedReading.h"
#include "XmlTestText.h"
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    juce::File readerTestHome() { return juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {})); }
}

TEST (UserFiles, CharacterReferencesAreCheckedByWhatTheyCostTheReaderNotByTheirNumber)
{
    // A tree read here may be written back by JUCE's writer and read by JUCE's reader (the standalone's audio
    // set-up): that reader's cost lies in attribute values (each reference makes it walk the value so far), and the
    // writer makes a reference of every character but plain ASCII. References in text between elements cost it
    // nothing extra, and many short values escaping a few characters each are fine. A text cut inside a value is
    // judged by what came before it: nothing of it is read either way.
    const auto check = [] (const juce::String& text)
    {
        return checkXmlText (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()).verdict;
    };
    using V = XmlTextCheck::Verdict;
    struct Case { const char* what; juce::String text; V verdict; };
    const Case cases[] = {
        { "a million in one value", "<a v=\"" + juce::String::repeatedString ("&lt;", 1000000) + "\"/>", V::refused },
        { "a million ampersands in one value", "<a v=\"" + juce::String::repeatedString ("&amp;", 800000) + "\"/>", V::refused },
        { "half a million characters beyond ASCII in one value", "<a v=\"" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xb6"), 500000) + "\"/>", V::refused },
        { "a path of 4000 bytes beyond ASCII", "<a v=\"/" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 1333) + "\"/>", V::complete },
        { "a value of 4 MB with two", "<a v=\"&lt;" + juce::String::repeatedString ("x", 4000000) + "&gt;\"/>", V::complete },
        { "a million in text", "<a>" + juce::String::repeatedString ("&lt;", 1000000) + "</a>", V::complete },
        { "three in each of 4000 values",
          "<a>" + juce::String::repeatedString ("<b v=\"&quot;x&amp;y&quot;\"/>", 4000) + "</a>", V::complete },
        { "few that the text cuts off", "<a v=\"&lt;&lt;", V::endsEarly },
        { "a million in a value that the text cuts off", "<a v=\"" + juce::String::repeatedString ("&#60;", 800000), V::endsEarly },
        { "no bytes", "", V::endsEarly },
    };
    for (const auto& c : cases)
        EXPECT_EQ (check (c.text), c.verdict) << c.what;
    EXPECT_EQ (checkXmlText (nullptr, 0).verdict, V::endsEarly) << "an empty file's bytes may come without an address";
}

TEST (UserFiles, DistinctNamesAndAttributesAreCappedBeforeTheReaderKeepsThem)
{
    // JUCE keeps every element and attribute name in one sorted array for the life of the process and moves its
    // tail for each new one: 200,000 distinct names held a restore for half a minute, 330,000 a start for two. The
    // names are counted over the whole document, wherever they stand, before JUCE is given one; a text that stops
    // past a limit is refused, not merely early. An element holds each attribute name once, so the attributes of a
    // document spread over its elements.
    using V = XmlTextCheck::Verdict;
    const auto check = [] (const juce::String& text) { return checkXmlText (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()).verdict; };
    const int names = XmlLimits::maxDistinctNames;
    const int most = XmlLimits::maxAttributes;

    std::string spread; // a session state's shape: 4,000 "PARAM" elements of 80 names each
    for (int i = 0; i < 4000; ++i)
        spread += "<PARAM" + attributes ("n", 80, true, i * 80).toStdString() + "/>";

    struct Case { const char* what; juce::String text; V verdict; };
    const Case cases[] = {
        { "as many names as allowed, the element's own among them", "<a" + attributes ("n", names - 1, true) + "/>", V::complete },
        { "one more", "<a" + attributes ("n", names, true) + "/>", V::refused },
        { "one more, spread over elements", "<a>" + juce::String::repeatedString ("<b" + attributes ("n", 1, true) + "/>", 4)
                                               + "<c" + attributes ("m", names - 3, true) + "/></a>", V::refused },
        { "one more as element names", "<a>" + [names] { juce::String t; for (int i = 0; i < names; ++i) t << "<e" << i << "/>"; return t; }() + "</a>", V::refused },
        { "one more in a text that stops", "<a" + attributes ("n", names, true) + "><b>", V::refused },
        { "200,000 in one element", "<a" + attributes ("n", 200000, true) + "/>", V::refused },
        { "80 each in 4,000 elements", "<Parameters>" + juce::String (spread) + "</Parameters>", V::refused },
        { "one name twice in an element", "<a v=\"1\" v=\"1\"/>", V::refused },
        { "as many attributes as allowed, spread over elements",
          "<a>" + juce::String::repeatedString ("<b" + attributes ("v", 8, true) + "/>", most / 8) + "</a>", V::complete },
        { "one more", "<a>" + juce::String::repeatedString ("<b" + attributes ("v", 8, true) + "/>", most / 8)
                          + "<b v0=\"1\"/></a>", V::refused },
    };
    for (const auto& c : cases)
    {
        ASSERT_LT (c.text.getNumBytesAsUTF8(), (size_t) XmlLimits::maxTextBytes) << c.what;
        EXPECT_EQ (check (c.text), c.verdict) << c.what;
    }
}

TEST (UserFiles, AFileTurningIntoAFifoAsItOpensHoldsUpNoReaderOfUserFiles)
{
    // Each reader of a file the user can reach (a moment, a settings file, a Scala file, the factory version file)
    // once looked at the path and then opened it by path again: a FIFO put there in between held it until a writer
    // came (a moment's tile runs this on the message thread). Here a file and a FIFO take the path in turn while
    // the reader reads it again and again: every read must give the file or refuse the FIFO, never wait.
    const auto folder = readerTestHome().getChildFile ("turning");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = folder.getChildFile ("any.fifo");
    ASSERT_TRUE (kelvo::test::makeFifo (fifo));
    const auto versionFile = PresetManager::getMomentsFolder().getChildFile (".factory_version");
    ASSERT_TRUE (versionFile.getParentDirectory().createDirectory());

    struct Reader { const char* what; juce::File target; juce::String text; std::function<bool (const juce::File&)> read; };
    const Reader readers[] = {
        { "a moment", folder.getChildFile ("m.xml"), "<Parameters faceOf=\"usva\"><PARAM id=\"tone\" value=\"0.5\"/></Parameters>",
          [] (const juce::File& f) { return parseCheckedXmlFile (f) != nullptr; } },
        { "a settings file", folder.getChildFile ("s.settings"), settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n"),
          [] (const juce::File& f) { return openCheckedPropertiesFile (f, makeSettingsOptions())->containsKey ("mtsFollow"); } },
        { "a Scala file", folder.getChildFile ("t.scl"), "twelve\n12\n" + juce::String::repeatedString ("100.0\n", 11) + "2/1\n",
          [] (const juce::File& f) { ScalaFile scale; return ScalaFile::load (f, scale).wasOk(); } },
        { "the factory version file", versionFile, "14",
          [] (const juce::File&) { return PresetManager::readFactoryVersion() == 14; } },
    };
    for (const auto& r : readers)
    {
        SCOPED_TRACE (r.what);
        const auto regular = folder.getChildFile (r.target.getFileName() + ".keep");
        ASSERT_TRUE (regular.replaceWithText (r.text));
        ASSERT_TRUE (regular.copyFileTo (r.target));
        ASSERT_TRUE (r.read (r.target)) << "the file itself reads";

        const auto outcome = kelvo::test::openWhileTurning (r.target, regular, fifo, [&] { return r.read (r.target); });
        EXPECT_TRUE (outcome.inTime) << "a read waited on the FIFO";
        EXPECT_GE (outcome.opened, 1000) << "the file was read too rarely";
        EXPECT_GE (outcome.refused, 1000) << "the FIFO was met too rarely";
    }
}

TEST (UserFiles, Utf8CheckRefusesWhatJuceWouldMisreadAndKeepsEveryWellFormedText)
{
    struct Case { const char* what; std::string bytes; bool valid; };
    const Case cases[] = {
        { "empty",                              "",                       true  },
        { "ASCII",                              "Kelvo Samples",          true  },
        { "two-byte form (UTF-8 Klänge)",       "Kl\xc3\xa4nge",          true  },
        { "three-byte form (euro sign)",        "\xe2\x82\xac",           true  },
        { "four-byte form, the highest code",   "\xf4\x8f\xbf\xbf",       true  },
        { "Latin-1 Klänge",                     "Kl\xe4nge",              false },
        { "a lone 0xff",                        "bad\xff",                false },
        { "a continuation byte without a lead", "a\x80",                  false },
        { "a sequence cut short",               "\xe2\x82",               false },
        { "a sequence cut by ASCII",            "\xe2\x82x",              false },
        { "overlong slash",                     "a\xc0\xaf" "b",          false },
        { "overlong NUL in three bytes",        "\xe0\x80\x80",           false },
        { "a surrogate",                        "\xed\xa0\x80",           false },
        { "above U+10FFFF",                     "\xf4\x90\x80\x80",       false },
        { "a five-byte lead",                   "\xf8\x88\x80\x80\x80",   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);

        // The same check on a path, built from the exact bytes.
        const auto path = "/tmp/" + c.bytes;
        EXPECT_EQ (hasUtf8Path (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()))), c.valid);
    }
}

TEST (UserFiles, TextFromOutsideBytesIsValidUnicode)
{
    // JUCE makes a String of any bytes as they are; its writer then writes a surrogate as a reference XML refuses.
    struct Case { const char* what; std::string bytes; const char* text; };
    const Case cases[] = {
        { "empty",                                  "",                                         "" },
        { "well-formed in every length",            "a\xc3\xb6\xe2\x82\xac\xf0\x9f\x98\x80",    "a\xc3\xb6\xe2\x82\xac\xf0\x9f\x98\x80" },
        { "a pair in CESU-8 form",                  "x\xed\xa0\xbd\xed\xb8\x80y",               "x\xf0\x9f\x98\x80y" },
        { "the first and the last pair",            "\xed\xa0\x80\xed\xb0\x80 \xed\xaf\xbf\xed\xbf\xbf", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf" },
        { "a lone high surrogate",                  "x\xed\xa0\x80y",                           "x\xef\xbf\xbdy" },
        { "a lone low surrogate",                   "x\xed\xbf\xbfy",                           "x\xef\xbf\xbdy" },
        { "a low one before a high one",            "\xed\xb0\x80\xed\xa0\x80",                 "\xef\xbf\xbd\xef\xbf\xbd" },
        { "a high one at the end",                  "x\xed\xa0\x80",                            "x\xef\xbf\xbd" },
        { "two high ones, then a low one",          "\xed\xa0\x80\xed\xa0\xbd\xed\xb8\x80",     "\xef\xbf\xbd\xf0\x9f\x98\x80" },
        { "a high one before a four-byte form",     "\xed\xa0\xbd\xf0\x9f\x98\x80",             "\xef\xbf\xbd\xf0\x9f\x98\x80" },
        { "an overlong '<'",                        "a\xc0\xbc" "b",                            "a\xef\xbf\xbd" "b" },
        { "a surrogate in an overlong form",        "\xf0\x8d\xa0\x80",                         "\xef\xbf\xbd" },
        { "beyond U+10FFFF",                        "\xf4\x90\x80\x80",                         "\xef\xbf\xbd" },
        { "Latin-1",                                "Gr\xf6\xdf" "e",                           "Gr\xef\xbf\xbd\xef\xbf\xbd" "e" },
        { "a sequence cut by the end",              "x\xe2\x82",                                "x\xef\xbf\xbd" },
        { "a sequence cut by ASCII",                "\xe2\x82x",                                "\xef\xbf\xbdx" },
        { "stray continuation bytes",               "\x80\xbf",                                 "\xef\xbf\xbd\xef\xbf\xbd" },
        { "a NUL ends the text",                    std::string ("ab\0\xed\xa0\x80", 6),        "ab" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String expected (juce::CharPointer_UTF8 (c.text));
        const auto text = stringFromUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text, expected);
        EXPECT_TRUE (isValidUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8())));
        // The same bytes kept as they came in a String by JUCE.
        EXPECT_EQ (withValidUnicode (juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size())), expected);
    }

    // Strings JUCE made for the codes of surrogates hold them in the same form.
    const auto high = juce::String::charToString (0xd83d), low = juce::String::charToString (0xde00);
    EXPECT_EQ (withValidUnicode (high + low), juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")));
    EXPECT_EQ (withValidUnicode ("x" + low + high), juce::String (juce::CharPointer_UTF8 ("x\xef\xbf\xbd\xef\xbf\xbd")));
}

TEST (UserFiles, XmlTextThatIsNotWellFormedUtf8IsRefused)
{
    // The check reads bytes; the reader reads what JUCE decodes from them, and JUCE decodes an overlong form to the
    // character it spells: C0 BC is '<'. Text cut inside its last character has merely ended early, as text cut
    // anywhere else has.
    using V = XmlTextCheck::Verdict;
    struct Case { const char* what; std::string bytes; V verdict; };
    const Case cases[] = {
        { "two-, three- and four-byte forms", "<a v=\"y\xc3\xb6\">\xe2\x82\xac \xf0\x9d\x84\x9e</a>", V::complete },
        { "an overlong '<' in text",          "<a>\xc0\xbc" "b/\xc0\xbe</a>",                       V::refused  },
        { "an overlong '\"' in a value",      "<a v=\"x\xc0\xa2 w=\xc0\xa2" "1\"/>",                V::refused  },
        { "an overlong '/' in three bytes",   "<a>\xe0\x80\xaf</a>",                                V::refused  },
        { "a surrogate",                      "<a>\xed\xa0\x80</a>",                                V::refused  },
        { "above U+10FFFF",                   "<a>\xf4\x90\x80\x80</a>",                            V::refused  },
        { "a sequence cut by markup",         "<a>\xc3</a>",                                        V::refused  },
        { "Latin-1",                          "<a v=\"y\xf6\"/>",                                   V::refused  },
        { "a text cut inside its last character", "<a>y\xc3",                                      V::endsEarly },
        { "the same after a complete element",    "<a/>y\xc3",                                     V::refused  },
        { "a cut character after a faulty one",   "<a>\xc0\xbc\xe2\x82",                           V::refused  },
    };
    for (const auto& c : cases)
        EXPECT_EQ (checkXmlText (c.bytes.data(), (int) c.bytes.size()).verdict, c.verdict) << c.what;
}

TEST (UserFiles, OnlyTheDeclarationCommentsAndOneElementAreTakenAndATextCutShortEndsEarly)
{
    // A text cut short (by a full disk, say) merely ends early, so that its owner may write it anew; anything else
    // outside the plain form is refused and left as it is. JUCE's reader loops for good on an instruction followed
    // by text, and a document type brings entities.
    using V = XmlTextCheck::Verdict;
    const std::string bom ("\xef\xbb\xbf"), declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    struct Case { const char* what; std::string bytes; V verdict; };
    const Case cases[] = {
        { "an instruction followed by text",         "<r><?x?>b</r>",                              V::refused   },
        { "the same after text",                      "<r>a<?x?>b</r>",                             V::refused   },
        { "the same before a reference",              "<r><?x?>&lt;</r>",                           V::refused   },
        { "an instruction before the root",           declaration + "<?x?><r/>",                    V::refused   },
        { "an instruction after the root",            "<r/><?x?>",                                  V::refused   },
        { "a document type",                          "<!DOCTYPE r><r/>",                           V::refused   },
        { "an entity of a document type",             "<!DOCTYPE r [<!ENTITY e \"1\">]><r>&e;</r>", V::refused   },
        { "an entity never declared",                 "<r>&e;</r>",                                 V::refused   },
        { "a declaration after a comment",            "<!-- c -->" + declaration + "<r/>",          V::refused   },
        { "text after the root",                      "<r/>x",                                      V::refused   },
        { "a NUL after the root",                     std::string ("<r/>\0", 5),                    V::refused   },
        { "a UTF-16 byte-order mark",                 std::string ("\xff\xfe<\0r\0/\0>\0", 10),     V::refused   },
        { "a declaration of another encoding",        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xf6</r>", V::refused },
        { "tags that do not match",                   "<r><a></r>",                                 V::refused   },
        { "text followed by an element",              "<r>x<!-- c --><a/></r>",                     V::refused   },
        { "CDATA followed by an element",             "<r><![CDATA[]]><a/></r>",                    V::refused   },
        { "elements followed by text",                "<r> <a>x</a> <b/>x</r>",                     V::complete  },
        { "a byte-order mark, a declaration, comments", bom + declaration + "<!--a--><r><!--b--></r><!--c-->\n", V::complete },
        { "no bytes",                                 "",                                           V::endsEarly },
        { "a byte-order mark alone",                  bom,                                          V::endsEarly },
        { "a declaration alone",                      bom + declaration + "\n",                     V::endsEarly },
        { "cut inside the declaration",               "<?xml version=\"1.0\"",                      V::endsEarly },
        { "cut inside a tag",                         declaration + "<PROPERTIES><VALUE name=\"a\" va", V::endsEarly },
        { "cut between elements",                     declaration + "<PROPERTIES><VALUE name=\"a\" val=\"1\"/>\n", V::endsEarly },
        { "cut inside a comment",                     "<r><!-- c",                                  V::endsEarly },
        { "cut inside CDATA",                         "<r><![CDATA[x",                              V::endsEarly },
        { "cut inside a reference",                   "<r>&am",                                     V::endsEarly },
    };
    for (const auto& c : cases)
    {
        kelvo::test::endsWithinOrEndProcess ([&]
        {
            const auto read = readXmlText (c.bytes.data(), (int) c.bytes.size());
            EXPECT_EQ (read.check.verdict, c.verdict) << c.what;
            EXPECT_EQ (read.document != nullptr, c.verdict == V::complete) << c.what;
            EXPECT_EQ (checkXmlText (c.bytes.data(), (int) c.bytes.size()).verdict, c.verdict) << c.what;
        }, 20000, std::string ("reading ") + c.what);
    }
}

TEST (UserFiles, TheTreeReadIsTheOneJuceGivesForTheSameText)
{
    // Callers read the tree as JUCE's reader made it: attributes in order, text and CDATA as text elements, a
    // comment inside text joining the text on both sides, text of white space alone left out, CR LF as LF.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters presetName=\"hiljainen y\xc3\xb6\">\r\n  "
        "<PARAM id=\"tone\" value=\"0.25\"/>\r\n  <PARAM id=\"reverbMix\" value=\"-1e-3\"/>\r\n</Parameters>\r\n",
        "<a x=\"&lt;&amp;&gt;&quot;&apos;&#10;&#x20AC;\" y='\xf0\x9d\x84\x9e'> \n <b/><c>\r\nline</c>one <!-- c --> two"
        "<![CDATA[<b> & ]]><![CDATA[ ]]> \n \xe2\x82\xac&#233;</a>",
        "<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"><MIDIINPUT name=\"USB\"/></DEVICESETUP>\n"
        "  </VALUE>\n</PROPERTIES>\n",
    };
    for (const auto& text : documents)
    {
        const auto read = readXmlText (text.data(), (int) text.size());
        ASSERT_EQ (read.check.verdict, XmlTextCheck::Verdict::complete) << text;
        ASSERT_NE (read.document, nullptr);
        const auto juces = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (juces, nullptr);
        const auto format = juce::XmlElement::TextFormat().singleLine();
        EXPECT_EQ (read.document->toString (format), juces->toString (format));
        EXPECT_TRUE (read.document->isEquivalentTo (juces.get(), false));
    }
}

TEST (UserFiles, TextAndCdataSectionsAreCountedAndKeptInOrder)
{
    // Each run of text and each CDATA section is an element of JUCE's tree; appending one walked its parent's
    // children, so 300,000 empty sections (3.6 MB) took minutes. They are counted as elements are. Comments do not
    // split a run of text.
    using V = XmlTextCheck::Verdict;
    const int most = XmlLimits::maxTextSections;
    const auto numbered = [] (int count, const char* before, const char* after)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += before + std::to_string (i) + after;
        return text;
    };
    // A text refused is counted as far as it was read: past the limit.
    struct Case { const char* what; std::string text; V verdict; int sections; };
    const Case cases[] = {
        { "as many CDATA sections as allowed", "<a>" + numbered (most, "<![CDATA[", "]]>") + "</a>", V::complete, most },
        { "one more",                          "<a>" + numbered (most + 1, "<![CDATA[", "]]>") + "</a>", V::refused, most + 1 },
        { "text and CDATA by turns",           "<a>" + numbered (most / 2 + 1, "t", "<![CDATA[]]>") + "</a>", V::refused, most + 1 },
        { "300,000 empty sections",            "<a>" + [] { std::string t; for (int i = 0; i < 300000; ++i) t += "<![CDATA[]]>"; return t; }() + "</a>",
          V::refused, most + 1 },
        { "text in as many elements as allowed", "<a>" + numbered (XmlLimits::maxElements - 1, "<b>", "</b>") + "</a>", V::complete,
          XmlLimits::maxElements - 1 },
        { "text split by 300,000 comments",    "<a>" + numbered (300000, "t", "<!---->") + "</a>", V::complete, 1 },
    };
    for (const auto& c : cases)
    {
        ASSERT_LT (c.text.size(), (size_t) XmlLimits::maxTextBytes) << c.what;
        kelvo::test::endsWithinOrEndProcess ([&]
        {
            const auto read = readXmlText (c.text.data(), (int) c.text.size());
            EXPECT_EQ (read.check.verdict, c.verdict) << c.what;
            if (c.verdict == V::complete)
                EXPECT_EQ (read.check.textSections, c.sections) << c.what;
            else
                EXPECT_GE (read.check.textSections, c.sections) << c.what;
            EXPECT_EQ (checkXmlText (c.text.data(), (int) c.text.size()).verdict, c.verdict) << c.what;
        }, 20000, std::string ("reading ") + c.what);
    }

    // Children come in the order of the text, at every level.
    const auto text = "<a>" + numbered (most, "<![CDATA[", "]]>") + "</a>";
    const auto read = readXmlText (text.data(), (int) text.size());
    ASSERT_NE (read.document, nullptr);
    ASSERT_EQ (read.document->getNumChildElements(), most);
    int expected = 0;
    for (auto* child : read.document->getChildIterator())
        EXPECT_EQ (child->getText(), juce::String (expected++));
    const std::string nested ("<a><b i=\"0\"><c i=\"1\"/>two<![CDATA[three]]></b><b i=\"4\"/></a>");
    const auto tree = parseCheckedXml (nested.data(), (int) nested.size());
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<a><b i=\"0\"><c i=\"1\"/>twothree</b><b i=\"4\"/></a>");
}

TEST (UserFiles, WhatJucesWriterWritesForCharactersXmlRefusesReadsBackEqual)
{
    // JUCE's writer writes these characters as references (&#1;) that XML 1.0 does not allow and expat refuses;
    // JUCE's reader, and the reader before this one, took them. A value and a text holding one, beside a CR, a tab
    // and a line end (references XML takes), are read back equal from both of the writer's formats.
    for (const auto c : charactersXmlRefuses())
    {
        SCOPED_TRACE (codeOf (c));
        const auto character = juce::String::charToString (c);
        juce::XmlElement written ("a");
        written.setAttribute ("v", "x" + character + "y\r\t\n" + character + character + "\r");
        written.createNewChildElement ("b")->setAttribute ("w", character);
        written.createNewChildElement ("c")->addTextElement ("t" + character + "u");
        for (const auto& format : { juce::XmlElement::TextFormat().singleLine(), juce::XmlElement::TextFormat() })
        {
            const auto text = written.toString (format);
            ASSERT_TRUE (text.contains ("&#" + juce::String ((int) c) + ";")) << text;
            const auto read = parseCheckedXml (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
            ASSERT_NE (read, nullptr) << text;
            EXPECT_TRUE (read->isEquivalentTo (&written, false)) << read->toString (format);
            EXPECT_EQ (read->toString (format), text);
        }
    }
}

TEST (UserFiles, EveryCodePointWrittenByJucesWriterIsReadBackAndASurrogateAsValidUnicode)
{
    // Every writer of ours writes through JUCE's writer: a session state and a settings file on a single line, a
    // moment in the default format. Every code point U+0001-U+10FFFF but the surrogates reads back equal, in a value
    // and in text. A String JUCE made from CESU-8 or malformed bytes holds surrogates, which the writer writes as
    // references XML refuses (&#55296;); they read back as stringFromUtf8 reads their bytes: each character beyond
    // U+FFFF written as its surrogate pair reads back as that character, a lone surrogate as U+FFFD.
    constexpr juce::juce_wchar lastCode = 0x10ffff;
    // Each document's value stays well within what the reader allows JUCE's reader to spend on references.
    constexpr juce::juce_wchar codesPerDocument = 400;
    const auto append = [] (std::string& bytes, juce::juce_wchar c)
    {
        char utf8[4];
        juce::CharPointer_UTF8 end (utf8);
        end.write (c); // a surrogate in its three-byte form, as JUCE holds it
        bytes.append (utf8, (size_t) (end.getAddress() - utf8));
    };

    std::vector<std::string> failures;
    for (juce::juce_wchar first = 1; first <= lastCode; first += codesPerDocument)
    {
        std::string written, expected;
        for (auto c = first; c < first + codesPerDocument && c <= lastCode; ++c)
        {
            const bool surrogate = c >= 0xd800 && c <= 0xdfff;
            append (written, c);
            append (expected, surrogate ? 0xfffd : c);
            if (surrogate) // kept lone
            {
                written += '.';
                expected += '.';
            }
            if (c >= 0x10000)
            {
                append (written, 0xd800 + ((c - 0x10000) >> 10));
                append (written, 0xdc00 + ((c - 0x10000) & 0x3ff));
                append (expected, c);
            }
        }
        const auto value = juce::String::fromUTF8 (written.data(), (int) written.size());
        const auto expectedValue = juce::String::fromUTF8 (expected.data(), (int) expected.size());
        juce::XmlElement document ("a");
        document.setAttribute ("v", value);
        document.addTextElement (value);
        // JUCE's writer writes a CR in text as it is, and XML reads it as a line end.
        const auto expectedText = expectedValue.replaceCharacter ('\r', '\n');

        for (const auto& format : { juce::XmlElement::TextFormat().singleLine(), juce::XmlElement::TextFormat() })
        {
            const auto where = codeOf (first) + (format.newLineChars == nullptr ? " on a single line" : " in lines");
            const auto text = document.toString (format);
            const auto read = parseCheckedXml (text.toRawUTF8(), (int) std::strlen (text.toRawUTF8()));
            if (read == nullptr)
                failures.push_back (where + ": refused");
            else if (read->getStringAttribute ("v") != expectedValue)
                failures.push_back (where + ": another value");
            else if (read->getAllSubText() != expectedText)
                failures.push_back (where + ": another text");
        }
    }
    std::string shown;
    for (size_t i = 0; i < failures.size() && i < 12; ++i)
        shown += "\n  from " + failures[i];
    EXPECT_TRUE (failures.empty()) << failures.size() << " documents of " << codesPerDocument << " codes:" << shown;
}

TEST (UserFiles, ReferencesOfCharactersXmlRefusesAreReadWhereTheyAreReferencesAndNowhereElse)
{
    // As earlier versions wrote them, and in every spelling a reference may have; the characters the reading stands
    // them in for (a CR, then a marker) are never taken for them, and a reference in a comment, a CDATA section or an
    // instruction is no reference. A NUL and what lies beyond Unicode stay refused.
    using V = XmlTextCheck::Verdict;
    struct Case { const char* what; std::string text; V verdict; const char* value; const char* subText; };
    const Case cases[] = {
        { "decimal, hex and leading zeros", "<a v=\"&#1;&#x1f;&#x1F;&#00011;&#65534;&#xFFFF;\"/>", V::complete,
          "\x01\x1f\x1f\x0b\xef\xbf\xbe\xef\xbf\xbf", "" },
        { "beside CR references and a raw CR", "<a v=\"&#13;&#1;&#xd;\r&#13;&#65;&#13;&#13;&#xD;e\"/>", V::complete,
          "\r\x01\r \rA\r\r\re", "" },
        { "a CR reference alone",            "<a v=\"&#13;&#65;\">x&#13;&#13;</a>", V::complete, "\rA", "x\r\r" },
        { "in text",                         "<a v=\"\">x&#27;y&#13;&#65;&#x2;</a>", V::complete, "", "x\x1by\rA\x02" },
        { "in a comment and CDATA",          "<a v=\"&#3;\"><!-- &#1; --><![CDATA[&#1;&#13;]]>&#2;</a>", V::complete, "\x03", "&#1;&#13;\x02" },
        { "markers written by hand",         "<a v=\"&#3;\">&#13;A&#13;&#13;M</a>", V::complete, "\x03", "\rA\r\rM" },
        { "NUL",                             "<a v=\"&#1;&#0;\"/>",     V::refused, "", "" },
        { "beyond U+10FFFF",                 "<a v=\"&#1;&#x110000;\"/>", V::refused, "", "" },
        { "surrogates, paired and lone",     "<a v=\"&#55357;&#xDE00;&#xD800;x&#56320;&#xdbff;\">&#xD83D;&#56832;&#57343;</a>",
          V::complete, "\xf0\x9f\x98\x80\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd", "\xf0\x9f\x98\x80\xef\xbf\xbd" },
        { "a pair across a comment",         "<a v=\"\">&#xD83D;<!-- x -->&#xDE00;</a>", V::complete, "", "\xf0\x9f\x98\x80" },
        { "a pair across a CDATA section",   "<a v=\"\">&#xD83D;<![CDATA[]]>&#xDE00;</a>", V::complete, "",
          "\xef\xbf\xbd\xef\xbf\xbd" },
        { "a pair across two values",        "<a v=\"&#xD83D;\" w=\"&#xDE00;\"/>", V::complete, "\xef\xbf\xbd", "" },
        { "a surrogate's marker by hand",    "<a v=\"&#13;&#57344;&#xD800;\">&#13;&#xE7FF;</a>", V::complete,
          "\r\xee\x80\x80\xef\xbf\xbd", "\r\xee\x9f\xbf" },
        { "a surrogate and a CR",            "<a v=\"&#xD83D;&#13;&#xDE00;\"/>", V::complete, "\xef\xbf\xbd\r\xef\xbf\xbd", "" },
        { "an upper-case x",                 "<a v=\"&#X1;\"/>",         V::refused, "", "" },
        { "no semicolon",                    "<a v=\"&#1\"/>",           V::refused, "", "" },
        { "in a name",                       "<a&#1;/>",                 V::refused, "", "" },
        { "in an instruction",               "<a>&#1;<?x &#1;?></a>",    V::refused, "", "" },
        { "in the declaration",              "<?xml version=\"1.0\" encoding=\"&#1;\"?><a v=\"&#1;\"/>", V::refused, "", "" },
        { "in a document type",              "<!DOCTYPE a [<!ENTITY e \"&#1;\">]><a v=\"&#1;\"/>", V::refused, "", "" },
        { "after the root",                  "<a v=\"&#1;\"/>&#1;",      V::refused, "", "" },
        { "a text cut after one",            "<a v=\"&#1;",              V::endsEarly, "", "" },
        { "a text cut inside one",           "<a v=\"&#1;&#1",           V::endsEarly, "", "" },
    };
    for (const auto& c : cases)
    {
        const auto read = readXmlText (c.text.data(), (int) c.text.size());
        EXPECT_EQ (read.check.verdict, c.verdict) << c.what;
        if (c.verdict != V::complete || read.document == nullptr)
            continue;
        EXPECT_EQ (read.document->getStringAttribute ("v"), juce::String (juce::CharPointer_UTF8 (c.value))) << c.what;
        EXPECT_EQ (read.document->getAllSubText(), juce::String (juce::CharPointer_UTF8 (c.subText))) << c.what;
        EXPECT_EQ (read.check.length, (int) c.text.size()) << c.what;
    }
}

TEST (UserFiles, ATextHoldingANulIsRefusedAndUtf16WithoutAMarkAmongThem)
{
    // expat, though made for UTF-8 here, takes a NUL among the first bytes for UTF-16 and reads the text so.
    const auto refused = [] (const std::string& text) { return checkXmlText (text.data(), (int) text.size()).verdict == XmlTextCheck::Verdict::refused; };
    const auto document = settingsDocument ("  <VALUE name=\"mtsFollow\" val=\"0\"/>\n");
    EXPECT_FALSE (refused (document.toStdString()));
    EXPECT_TRUE (refused (asUtf16 (document, false))) << "UTF-16, little-endian";
    EXPECT_TRUE (refused (asUtf16 (document, true))) << "UTF-16, big-endian";
    EXPECT_TRUE (refused (asUtf16 ("<a/>", false))) << "UTF-16 without a declaration";
    using namespace std::string_literals;
    for (const auto& text : { "<a>x\0y</a>"s, "<a v=\"\0\"/>"s, "<a><!-- \0 --></a>"s, "\0<a/>"s, "<a/>\0"s })
        EXPECT_TRUE (refused (text)) << text.size();

    // A settings file in UTF-16 is kept aside as every file that cannot be read, and reads as its defaults.
    const auto folder = readerTestHome().getChildFile ("utf16");
    ASSERT_TRUE (folder.createDirectory());
    takeSettingsFilesKeptAside();
    for (const bool bigEndian : { false, true })
    {
        const auto file = folder.getChildFile (bigEndian ? "be.settings" : "le.settings");
        const auto bytes = asUtf16 (document, bigEndian);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_FALSE (openCheckedPropertiesFile (file, makeSettingsOptions())->containsKey ("mtsFollow")) << bigEndian;
        const auto aside = takeSettingsFilesKeptAside();
        ASSERT_EQ (aside.size(), 1) << bigEndian;
        EXPECT_TRUE (aside[0].getFileName().startsWith (file.getFileName() + ".unreadable")) << aside[0].getFullPathName();
    }
}

TEST (UserFiles, ASettingsValueHoldingACharacterXmlRefusesReadsBackEqual)
{
    // A library in a folder whose name holds such a character made a settings file that the next start kept aside,
    // every setting back at its default.
    const auto file = readerTestHome().getChildFile ("characters").getChildFile ("Kelvo.settings");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    takeSettingsFilesKeptAside();
    for (const auto c : charactersXmlRefuses())
    {
        SCOPED_TRACE (codeOf (c));
        const auto character = juce::String::charToString (c);
        const auto path = "/home/user/Kelvo" + character + "Samples" + character;
        file.deleteFile();
        {
            const auto settings = openCheckedPropertiesFile (file, makeSettingsOptions());
            settings->setValue (SettingsKeys::libraryPath, path);
            settings->setValue (SettingsKeys::mtsFollow, false);
        }
        ASSERT_TRUE (file.loadFileAsString().contains ("&#" + juce::String ((int) c) + ";"));
        const auto again = openCheckedPropertiesFile (file, makeSettingsOptions());
        EXPECT_EQ (again->getValue (SettingsKeys::libraryPath), path);
        EXPECT_TRUE (again->containsKey (SettingsKeys::mtsFollow));
        EXPECT_TRUE (takeSettingsFilesKeptAside().isEmpty());
    }

    // A value holding surrogates (a String made from CESU-8 bytes) reads back as valid Unicode, and the file with it.
    // (Set last: a later change would merge with the file read back, already valid.)
    file.deleteFile();
    {
        const auto settings = openCheckedPropertiesFile (file, makeSettingsOptions());
        settings->setValue (SettingsKeys::mtsFollow, false);
        settings->setValue ("probe", "x" + juce::String::charToString (0xd83d) + juce::String::charToString (0xde00)
                                         + juce::String::charToString (0xdfff) + "y");
    }
    ASSERT_TRUE (file.loadFileAsString().contains ("&#55357;&#56832;&#57343;")) << file.loadFileAsString();
    const auto again = openCheckedPropertiesFile (file, makeSettingsOptions());
    EXPECT_EQ (again->getValue ("probe"), juce::String (juce::CharPointer_UTF8 ("x\xf0\x9f\x98\x80\xef\xbf\xbdy")));
    EXPECT_TRUE (again->containsKey (SettingsKeys::mtsFollow));
    EXPECT_TRUE (takeSettingsFilesKeptAside().isEmpty());
}

namespace
{
    /** Markup spelled in overlong two-byte forms, which JUCE decodes to '<', '>', '"' and '/'. */
    const std::string hiddenOpen ("\xc0\xbc"), hiddenClose ("\xc0\xbe"), hiddenQuote ("\xc0\xa2"), hiddenSlash ("\xc0\xaf");

    /** Elements nested levels deep, in text that holds no markup the check can see. 40,000 levels overflowed the
        stack of JUCE's reader. */
    std::string hiddenNesting (int levels)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += hiddenOpen + "a" + hiddenClose;
        for (int i = 0; i < levels; ++i)
            text += hiddenOpen + hiddenSlash + "a" + hiddenClose;
        return text;
    }

    /** An attribute value that the reader takes for "x" followed by count attributes of distinct names, all within
        the one value the check sees. JUCE's reader keeps every new name in a sorted array, moving its tail for each:
        290,000 of them held a session restore for over a minute. */
    std::string hiddenNames (const std::string& prefix, int count)
    {
        std::string text = "x" + hiddenQuote;
        for (int i = 0; i < count; ++i)
            text += " " + prefix + std::to_string (i) + "=" + hiddenQuote + "1" + hiddenQuote;
        return text + " last=" + hiddenQuote + "1";
    }

    /** What reads a document, made ready beforehand: what its reader took of the document's value (nothing when
        the document was not read; empty when the reader keeps no text of it and shows only its values). */
    using Reading = std::function<std::optional<juce::String>()>;

    /** A kind of document read from outside: its text with a value in an attribute and markup inside its root
        element, and the reading of such a text, prepared so that only the reading itself is left to time. */
    struct DocumentKind
    {
        const char* what;
        bool showsText;
        std::function<std::string (const std::string& value, const std::string& inner)> text;
        std::function<Reading (const std::string& text)> prepare;
    };

    const std::string setsTone ("<PARAM id=\"tone\" value=\"0.25\"/>");
    const std::string declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

    std::string momentText (const std::string& face, const std::string& inner)
    {
        return declaration + "<Parameters faceOf=\"" + face + "\">" + setsTone + inner + "</Parameters>";
    }

    std::string sessionState (const std::string& momentName, const std::string& inner)
    {
        const auto xml = declaration + "<Parameters presetName=\"" + momentName + "\">" + setsTone + inner + "</Parameters>";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356); // "VC2!"
        out.writeInt ((int) xml.size());
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    std::string settingsText (const std::string& value, const std::string& inner)
    {
        return declaration + "<PROPERTIES>\n  <VALUE name=\"probe\" val=\"" + value + "\"/>\n" + inner + "</PROPERTIES>\n";
    }

    /** A moment file as an earlier factory set wrote it, with its tier mark. */
    std::string factoryMomentText (const std::string& face, const std::string& inner)
    {
        return declaration + "<Parameters momentTier=\"piano\" faceOf=\"" + face + "\">" + setsTone + inner + "</Parameters>";
    }

    /** The standalone's audio set-up as its wrapper stores it: an element inside its value. */
    std::string audioSetupElement (const std::string& deviceType, const std::string& inner)
    {
        return declaration + "<PROPERTIES>\n  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"" + deviceType + "\">"
             + inner + "</DEVICESETUP></VALUE>\n</PROPERTIES>\n";
    }

    /** The audio set-up as escaped text in its value, as a settings file of another writer may hold it. */
    std::string audioSetupEscaped (const std::string& deviceType, const std::string& inner)
    {
        // Escaped byte by byte: the bytes beyond ASCII stay as they are, malformed or not.
        std::string escaped;
        for (const char c : "<DEVICESETUP deviceType=\"" + deviceType + "\">" + inner + "</DEVICESETUP>")
            escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string (1, c);
        return declaration + "<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\"" + escaped + "\"/>\n</PROPERTIES>\n";
    }

    /** The standalone's audio set-up as JUCE's standalone reads it back: through its own XML reader. */
    Reading readAudioSetup()
    {
        return []
        {
            const auto options = makeStandaloneSettingsOptions();
            const auto settings = openCheckedPropertiesFile (options.getDefaultFile(), options);
            if (const auto setup = settings->getXmlValue ("audioSetup"))
                return std::optional<juce::String> (setup->getStringAttribute ("deviceType"));
            return std::optional<juce::String>();
        };
    }

    bool toneWasSet (juce::AudioProcessorValueTreeState& parameters)
    {
        return std::abs (parameters.getParameter ("tone")->convertFrom0to1 (parameters.getParameter ("tone")->getValue()) - 0.25f) < 1.0e-6f;
    }

    std::optional<juce::String> faceIfSet (const juce::String& face)
    {
        return face.isNotEmpty() ? std::optional<juce::String> (face) : std::nullopt;
    }

    bool writeBytes (const juce::File& file, const std::string& bytes)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.data(), bytes.size());
    }

    const juce::String userMoment (juce::CharPointer_UTF8 ("hiljainen y\xc3\xb6"));

    const std::vector<DocumentKind>& documentKinds()
    {
        static const std::vector<DocumentKind> kinds {
            { "a session state", true, sessionState, [] (const std::string& text) -> Reading
              {
                  auto processor = std::make_shared<KelvoProcessor>();
                  processor->presetManager->setCurrentMomentName ("before");
                  return [processor, text]
                  {
                      processor->setStateInformation (text.data(), (int) text.size());
                      const auto name = processor->presetManager->getCurrentMomentName();
                      return toneWasSet (processor->parameters) ? std::optional<juce::String> (name) : std::nullopt;
                  };
              } },
            { "a user moment chosen", true, momentText, [] (const std::string& text) -> Reading
              {
                  auto processor = std::make_shared<KelvoProcessor>();
                  EXPECT_TRUE (writeBytes (PresetManager::getMomentFile (userMoment), text));
                  return [processor]
                  {
                      if (! processor->presetManager->loadMoment (userMoment))
                          return std::optional<juce::String>();
                      return std::optional<juce::String> (processor->presetManager->getFaceMomentName());
                  };
              } },
            { "a session state naming a user moment", true, momentText, [] (const std::string& text) -> Reading
              {
                  auto processor = std::make_shared<KelvoProcessor>();
                  EXPECT_TRUE (writeBytes (PresetManager::getMomentFile (userMoment), text));
                  return [processor, state = sessionState (userMoment.toStdString(), {})]
                  {
                      processor->setStateInformation (state.data(), (int) state.size());
                      EXPECT_EQ (processor->presetManager->getCurrentMomentName(), userMoment);
                      return faceIfSet (processor->presetManager->getFaceMomentName());
                  };
              } },
            { "the starting moment of a new processor", false, momentText, [] (const std::string& text) -> Reading
              {
                  { KelvoProcessor first; } // writes the factory set
                  EXPECT_TRUE (writeBytes (PresetManager::getMomentFile ("kelvo"), text));
                  auto second = std::make_shared<std::unique_ptr<KelvoProcessor>>(); // goes after the timed reading
                  return [second]
                  {
                      *second = std::make_unique<KelvoProcessor>();
                      // A factory moment is its own face: only its values show that it was read.
                      return toneWasSet ((*second)->parameters) ? std::optional<juce::String> (juce::String()) : std::nullopt;
                  };
              } },
            { "a retired factory moment at the first start after an update", false, factoryMomentText,
              [] (const std::string& text) -> Reading
              {
                  // A set of version 10 (before "Default" was retired): the next start rebuilds it and removes a
                  // "Default" that carries the tier mark, which it reads to tell.
                  { KelvoProcessor first; }
                  EXPECT_TRUE (writeBytes (PresetManager::getMomentFile ("Default"), text));
                  EXPECT_TRUE (PresetManager::getMomentsFolder().getChildFile (".factory_version").replaceWithText ("10"));
                  auto second = std::make_shared<std::unique_ptr<KelvoProcessor>>();
                  return [second]
                  {
                      *second = std::make_unique<KelvoProcessor>();
                      return PresetManager::getMomentFile ("Default").exists() ? std::nullopt
                                                                                : std::optional<juce::String> (juce::String());
                  };
              } },
            { "the settings file", true, settingsText, [] (const std::string& text) -> Reading
              {
                  closeSettingsFileForTests(); // opened afresh, as at a start
                  EXPECT_TRUE (writeBytes (getSettingsFileLocation(), text));
                  return []
                  {
                      if (! getSettingsFile()->containsKey ("probe"))
                          return std::optional<juce::String>();
                      return std::optional<juce::String> (getSettingsFile()->getValue ("probe"));
                  };
              } },
            { "the standalone's settings file", true, settingsText, [] (const std::string& text) -> Reading
              {
                  EXPECT_TRUE (writeBytes (makeStandaloneSettingsOptions().getDefaultFile(), text));
                  return []
                  {
                      const auto options = makeStandaloneSettingsOptions();
                      const auto settings = openCheckedPropertiesFile (options.getDefaultFile(), options);
                      if (! settings->containsKey ("probe"))
                          return std::optional<juce::String>();
                      return std::optional<juce::String> (settings->getValue ("probe"));
                  };
              } },
            { "the standalone's audio set-up stored as an element", true, audioSetupElement, [] (const std::string& text) -> Reading
              {
                  EXPECT_TRUE (writeBytes (makeStandaloneSettingsOptions().getDefaultFile(), text));
                  return readAudioSetup();
              } },
            { "the standalone's audio set-up stored as text", true, audioSetupEscaped, [] (const std::string& text) -> Reading
              {
                  EXPECT_TRUE (writeBytes (makeStandaloneSettingsOptions().getDefaultFile(), text));
                  return readAudioSetup();
              } },
        };
        return kinds;
    }

    /** What a refusal may take, a processor's start included (the starting moment is read as it starts), on a
        machine running three tests a core. The readings it prevents crashed at once or took minutes. */
    constexpr int refusalBoundMs = 20000;

    class HiddenMarkup : public ::testing::TestWithParam<size_t>
    {
    protected:
        const DocumentKind& kind = documentKinds()[GetParam()];

        /** What the reader took of the document, read on a thread of its own within refusalBoundMs. */
        std::optional<juce::String> readInTime (const std::string& text)
        {
            const auto reading = kind.prepare (text);
            std::optional<juce::String> read;
            kelvo::test::endsWithinOrEndProcess ([&] { read = reading(); }, refusalBoundMs, std::string ("reading ") + kind.what);
            return read;
        }
    };
}

TEST_P (HiddenMarkup, RealDocumentsWithTextInEveryUtf8FormAreRead)
{
    SCOPED_TRACE (kind.what);
    const std::string night ("y\xc3\xb6");
    const juce::String expected = kind.showsText ? juce::String (juce::CharPointer_UTF8 (night.c_str())) : juce::String();
    EXPECT_EQ (readInTime (kind.text (night, "<!-- hiljaa \xe2\x82\xac \xf0\x9d\x84\x9e -->")), expected);

    // The same behind a byte-order mark, with a CDATA section after the elements.
    auto text = kind.text (night, "<!-- \xe2\x82\xac --><![CDATA[y\xc3\xb6 <&> \xf0\x9d\x84\x9e]]>");
    const std::string bom ("\xef\xbb\xbf");
    if (text.rfind ("VC2!", 0) == 0) // inside a session state's container, whose length grows by the mark's
    {
        text.insert (8, bom);
        const auto length = (juce::uint32) juce::ByteOrder::littleEndianInt (text.data() + 4) + 3;
        for (int b = 0; b < 4; ++b)
            text[(size_t) (4 + b)] = (char) ((length >> (8 * b)) & 0xff);
    }
    else
    {
        text.insert (0, bom);
    }
    EXPECT_EQ (readInTime (text), expected);
}

TEST_P (HiddenMarkup, ProcessingInstructionsFollowedByTextAreRefusedInTime)
{
    // JUCE's reader skips an instruction while it looks for a tag, steps back to read the text after it, stops at
    // the instruction's '<' again and starts over, for good: 13 bytes held every start and a host's message thread.
    SCOPED_TRACE (kind.what);
    for (const auto* inner : { "<r><?x?>b</r>", "<r>a<?x?>b</r>", "<r><?x?>&lt;</r>" })
        EXPECT_EQ (readInTime (kind.text ("y", inner)), std::nullopt) << inner;
}

TEST_P (HiddenMarkup, TextFollowedByAnElementIsRefused)
{
    // JUCE's writer, writing on a single line as the settings keep the audio set-up, writes a null line end (a crash)
    // for an element after text whose children or attributes would start a new line. Our documents hold either.
    SCOPED_TRACE (kind.what);
    EXPECT_EQ (readInTime (kind.text ("y", "<r>x<b><c/></b></r>")), std::nullopt);
}

TEST_P (HiddenMarkup, NestingHiddenInOverlongFormsIsRefused)
{
    SCOPED_TRACE (kind.what);
    EXPECT_EQ (readInTime (kind.text ("y", hiddenNesting (40000))), std::nullopt);
}

TEST_P (HiddenMarkup, NamesHiddenInOverlongFormsAreRefused)
{
    SCOPED_TRACE (kind.what);
    // Names of this kind's own, so that no earlier reading in the process has already kept them.
    const auto text = kind.text (hiddenNames ("k" + std::to_string (GetParam()) + "n", 200000), {});
    ASSERT_LT (text.size(), (size_t) XmlLimits::maxTextBytes) << "within the size limit: only the names can refuse it";
    EXPECT_EQ (readInTime (text), std::nullopt);
}

TEST_P (HiddenMarkup, ManyCdataSectionsAreRefusedInTime)
{
    // Appending each section walked its parent's children: 100,000 took 11 s to read, 300,000 more than two minutes
    // (a settings file so held a start, a session state a host's restore).
    SCOPED_TRACE (kind.what);
    for (const int sections : { 25000, 50000, 100000, 300000 })
    {
        std::string inner = "<r>";
        for (int i = 0; i < sections; ++i)
            inner += "<![CDATA[]]>";
        const auto text = kind.text ("y", inner + "</r>");
        if (text.size() >= (size_t) XmlLimits::maxTextBytes) // escaped as a value's text, the most is left out
            continue;
        EXPECT_EQ (readInTime (text), std::nullopt) << sections;
    }
}

TEST_P (HiddenMarkup, ReferencesOfCharactersXmlRefusesAreRead)
{
    // As JUCE's writer writes them and earlier versions read them: a value holding one read back whole.
    SCOPED_TRACE (kind.what);
    for (const auto c : charactersXmlRefuses())
    {
        const auto character = juce::String::charToString (c);
        const auto expected = kind.showsText ? "y" + character + juce::String (juce::CharPointer_UTF8 ("\xc3\xb6")) : juce::String();
        EXPECT_EQ (readInTime (kind.text ("y&#" + std::to_string ((int) c) + ";\xc3\xb6", "<!-- &#1; -->")), expected) << codeOf (c);
    }

    // Those of surrogates, which JUCE's writer writes for a String made from CESU-8 bytes: a pair as the character
    // it encodes, a lone one as U+FFFD.
    const auto expected = kind.showsText ? juce::String (juce::CharPointer_UTF8 ("y\xf0\x9f\x98\x80\xef\xbf\xbd\xc3\xb6"))
                                         : juce::String();
    EXPECT_EQ (readInTime (kind.text ("y&#55357;&#56832;&#55296;\xc3\xb6", "<!-- &#55296; -->")), expected) << "surrogates";
}

INSTANTIATE_TEST_SUITE_P (EveryReader, HiddenMarkup, ::testing::Range<size_t> (0, documentKinds().size()),
                          [] (const ::testing::TestParamInfo<size_t>& kind)
                          {
                              const juce::String what (documentKinds()[kind.param].what);
                              return what.retainCharacters ("abcdefghijklmnopqrstuvwxyz ").replaceCharacter (' ', '_').toStdString();
                          });
