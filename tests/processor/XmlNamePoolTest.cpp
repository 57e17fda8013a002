// JUCE keeps every tag and attribute name its reader reads in one pool for the life of the process and hands the stored
// string back for an equal name, equal as decoded: a name read from malformed bytes (here an overlong 'b') comes back,
// bytes and all, for the well-formed name, and JUCE's writer writes those bytes, which this program's reader refuses.
// The test main lets the pool drop every name nothing holds before each test, so that a binary run whole gives each
// test the names a new process gives it. ctest runs these two in one process (XmlNamePool.InOneProcess), in this
// order: without that, the second finds the first's bytes.
#include "processor/UserFiles.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <string>

namespace
{
    /** A name no other code of the process uses, so that no well-formed copy of it is held in the pool already. */
    constexpr const char* probeName = "probe";
    /** The same name with its 'b' in an overlong form (C1 A2), which JUCE's decoder reads as 'b'. */
    constexpr char overlongProbe[] = "<a pro\xc1\xa2"
                                     "e=\"1\"/>";

    /** An element with the name written by JUCE's writer, as bytes: JUCE's own String comparison decodes, and would
        take the overlong form for the name. */
    std::string writtenWithProbe()
    {
        juce::XmlElement element ("b");
        element.setAttribute (probeName, "x");
        return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    }
}

TEST (XmlNamePool, ANameJucesReaderReadFromMalformedBytesIsWrittenAsThoseBytesWhileItIsPooled)
{
    // Kept as read, as a file's text is (String::fromUTF8 with a size copies the bytes).
    const auto read = juce::parseXML (juce::String::fromUTF8 (overlongProbe, (int) sizeof (overlongProbe) - 1));
    ASSERT_NE (read, nullptr);

    const auto written = writtenWithProbe();
    EXPECT_NE (written.find ("pro\xc1\xa2"), std::string::npos) << "written: " << written;
    EXPECT_EQ (parseCheckedXml (written.data(), (int) written.size()), nullptr);
}

TEST (XmlNamePool, AWellFormedNameIsWrittenAsItIsWhateverAnEarlierTestRead)
{
    const auto written = writtenWithProbe();
    EXPECT_EQ (written, "<b probe=\"x\"/>");
    const auto again = parseCheckedXml (written.data(), (int) written.size());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getStringAttribute (probeName), "x");
}
