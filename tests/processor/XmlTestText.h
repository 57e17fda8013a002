#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

// Texts the XML reader's and the settings file's tests build their documents from.

/** A settings file's text as JUCE writes it, with the given VALUE elements. */
inline juce::String settingsDocument (const juce::String& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

/** count attributes named <prefix><first>, <prefix><first + 1>, ... (distinct names) or, with one name, all named
    prefix. */
inline juce::String attributes (const juce::String& prefix, int count, bool distinct, int first = 0)
{
    // Built as one std::string: JUCE's strings measure themselves anew at each append.
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += " " + prefix.toStdString() + (distinct ? std::to_string (i) : std::string()) + "=\"1\"";
    return juce::String (text);
}

/** Every character that JUCE's writer writes as a numeric reference XML 1.0 does not allow: those below U+0020 but
    tab, LF and CR, and U+FFFE and U+FFFF (U+0000 aside, which a juce::String cannot hold). */
inline std::vector<juce::juce_wchar> charactersXmlRefuses()
{
    std::vector<juce::juce_wchar> list;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            list.push_back (c);
    list.push_back (0xfffe);
    list.push_back (0xffff);
    return list;
}

/** The character's code, for a test's trace. */
inline std::string codeOf (juce::juce_wchar c)
{
    return "U+" + juce::String::toHexString ((int) c).paddedLeft ('0', 4).toUpperCase().toStdString();
}

/** ASCII text in UTF-16 without a byte-order mark. */
inline std::string asUtf16 (const juce::String& ascii, bool bigEndian)
{
    std::string bytes;
    for (auto p = ascii.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = (char) *p;
        bytes += bigEndian ? std::string ({ '\0', c }) : std::string ({ c, '\0' });
    }
    return bytes;
}
