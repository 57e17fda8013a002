#pragma once

#include <juce_core/juce_core.h>
#include <string>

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
