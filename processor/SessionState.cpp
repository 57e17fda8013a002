#include "processor/KelvoProcessor.h"
#include <cfloat>
#include <cmath>
#include <optional>

namespace
{
    constexpr const char* defaultMomentName = "kelvo";
    constexpr juce::uint32 containerMagic = 0x21324356; // "VC2!"
    /** Magic, length field and the closing zero byte around the XML text. */
    constexpr int containerOverhead = 9;

    /** A real state is about 15 kB; anything beyond a few MB is not one of ours and is not worth parsing. */
    constexpr int maxStateTextBytes = 4 * 1024 * 1024;
    /** A state nests three deep (root, "Microtuning", "Note"). The XML reader recurses once per level, so a
        tight cap keeps a hostile document from exhausting the host thread's stack. */
    constexpr int maxStateNesting = 16;
    /** A state holds about 400 elements (114 parameters, up to 128 mappings and 128 tuned notes); every
        parameter looks its element up by a linear search, so the count is capped well above that. */
    constexpr int maxStateElements = 4096;

    //==============================================================================
    // Tuning seam. The tuning table's session-state calls are wired here; with them the "Microtuning" child
    // carries the table and is restored into it.
    juce::ValueTree saveTuning (TuningTable& table)
    {
        return table.saveState();
    }

    void restoreTuning (TuningTable& table, const juce::ValueTree& microtuning)
    {
        if (microtuning.isValid())
            table.restoreState (microtuning);
        else
            table.resetToEqual();
    }

    //==============================================================================
    /** The single-line XML text of JUCE's binary container ("VC2!", length, text, zero byte). */
    void writeContainer (const juce::XmlElement& xml, juce::MemoryBlock& destData)
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) containerMagic);
        out.writeInt (0); // length, filled in below
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
        out.flush();
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (destData.getSize() - (size_t) containerOverhead));
        std::memcpy (juce::addBytesToPointer (destData.getData(), 4), &length, sizeof (length));
    }

    //==============================================================================
    /** Checks, without recursion, that XML text keeps to the plain form a state is written in: an optional
        declaration, comments and processing instructions, then one element of quoted attributes, text,
        comments and CDATA, with only the five named and numeric character references. Only such text goes to
        the XML reader, which would otherwise recurse on arbitrarily deep nesting, expand entities from a
        document type into markup, and read past the end of a truncated character reference.
        Returns the length of the text up to the end of the root element, or nothing when the text is refused. */
    class StateTextCheck
    {
    public:
        StateTextCheck (const char* textToCheck, int numBytes) : text (textToCheck), size (numBytes) {}

        std::optional<int> lengthOfDocument()
        {
            if (! skipProlog() || ! at ('<'))
                return {};

            int depth = 0;
            int elements = 0;
            for (;;)
            {
                if (at ('<'))
                {
                    if (startsWith ("<!--"))       { if (! skipPast ("<!--", "-->")) return {}; }
                    else if (startsWith ("<?"))    { if (! skipPast ("<?", "?>")) return {}; }
                    else if (startsWith ("<![CDATA[")) { if (depth == 0 || ! skipPast ("<![CDATA[", "]]>")) return {}; }
                    else if (startsWith ("</"))
                    {
                        if (depth == 0 || ! skipPast ("</", ">"))
                            return {};
                        if (--depth == 0)
                            return pos;
                    }
                    else
                    {
                        if (++elements > maxStateElements || depth >= maxStateNesting)
                            return {};
                        ++pos;
                        bool opened = false;
                        if (! readTag (opened))
                            return {};
                        if (opened)
                            ++depth;
                        else if (depth == 0)
                            return pos; // an empty root element
                    }
                    continue;
                }

                if (depth == 0 || pos >= size)
                    return {};

                const char c = text[pos];
                if (c == 0)
                    return {};
                if (c == '&')
                {
                    if (! readReference())
                        return {};
                    continue;
                }
                ++pos;
            }
        }

    private:
        const char* text;
        int size;
        int pos = 0;

        bool at (char c) const noexcept { return pos < size && text[pos] == c; }

        bool startsWith (const char* s) const noexcept
        {
            const auto length = (int) std::strlen (s);
            return size - pos >= length && std::memcmp (text + pos, s, (size_t) length) == 0;
        }

        /** Steps over the opener at pos, then past the first terminator after it. */
        bool skipPast (const char* opener, const char* terminator) noexcept
        {
            pos += (int) std::strlen (opener);
            const auto length = (int) std::strlen (terminator);
            for (int i = pos; i + length <= size; ++i)
            {
                if (std::memcmp (text + i, terminator, (size_t) length) == 0)
                {
                    pos = i + length;
                    return true;
                }
                if (text[i] == 0)
                    return false;
            }
            return false;
        }

        static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

        static bool isNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        void skipSpace() noexcept
        {
            while (pos < size && isSpace (text[pos]))
                ++pos;
        }

        bool readName() noexcept
        {
            const int start = pos;
            while (pos < size && isNameChar (text[pos]))
                ++pos;
            return pos > start;
        }

        bool skipProlog() noexcept
        {
            for (;;)
            {
                skipSpace();
                if (startsWith ("<?"))
                {
                    if (! skipPast ("<?", "?>"))
                        return false;
                }
                else if (startsWith ("<!--"))
                {
                    if (! skipPast ("<!--", "-->"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        /** After the '<': name, attributes, then "/>" (opened = false) or ">" (opened = true). */
        bool readTag (bool& opened) noexcept
        {
            if (! readName())
                return false;

            for (;;)
            {
                skipSpace();
                if (startsWith ("/>"))
                {
                    pos += 2;
                    opened = false;
                    return true;
                }
                if (at ('>'))
                {
                    ++pos;
                    opened = true;
                    return true;
                }
                if (! readName())
                    return false;
                skipSpace();
                if (! at ('='))
                    return false;
                ++pos;
                skipSpace();
                if (! at ('"') && ! at ('\''))
                    return false;
                if (! readQuotedValue())
                    return false;
            }
        }

        bool readQuotedValue() noexcept
        {
            const char quote = text[pos++];
            while (pos < size)
            {
                const char c = text[pos];
                if (c == quote)
                {
                    ++pos;
                    return true;
                }
                if (c == 0)
                    return false;
                if (c == '&')
                {
                    if (! readReference())
                        return false;
                    continue;
                }
                ++pos;
            }
            return false;
        }

        /** "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#ddd;" or "&#xhhh;" naming a Unicode character. */
        bool readReference() noexcept
        {
            ++pos; // '&'
            for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (startsWith (name))
                {
                    pos += (int) std::strlen (name);
                    return true;
                }
            }

            if (! at ('#'))
                return false;
            ++pos;

            const bool hex = at ('x') || at ('X');
            if (hex)
                ++pos;

            juce::int64 code = 0;
            int digits = 0;
            while (pos < size && text[pos] != ';')
            {
                const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[pos])
                                      : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
                if (digit < 0 || ++digits > 8)
                    return false;
                code = code * (hex ? 16 : 10) + digit;
                ++pos;
            }
            if (! at (';') || digits == 0 || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
            ++pos;
            return true;
        }
    };

    /** Reads the container as the host hands it back. Text is taken only from inside the block: the length
        field is trusted no further than the block's real size. */
    std::unique_ptr<juce::XmlElement> readContainer (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes < containerOverhead)
            return {};
        if (juce::ByteOrder::littleEndianInt (data) != containerMagic)
            return {};

        const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (length <= 0)
            return {};

        const int textBytes = juce::jmin (length, sizeInBytes - 8);
        if (textBytes > maxStateTextBytes)
            return {};

        const auto* text = static_cast<const char*> (data) + 8;
        const auto documentLength = StateTextCheck (text, textBytes).lengthOfDocument();
        if (! documentLength.has_value())
            return {};

        // The checked document ends with '>', so decoding never runs past it, even on malformed UTF-8.
        const juce::String decoded (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + *documentLength));
        return juce::parseXML (decoded);
    }

    /** The number a state value's text starts with, read as JUCE reads numbers (leading spaces, sign, "nan",
        "inf", text that is no number reads 0), except that an exponent too long to be real is cut to one that
        merely overflows: JUCE's reader would overflow its integer on it. */
    double readStateNumber (const juce::var& value)
    {
        if (! value.isString())
            return (double) value;

        auto text = value.toString().trimStart();
        int i = 0;
        const int n = text.length();
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        while (i < n && (juce::CharacterFunctions::isDigit (text[i]) || text[i] == '.'))
            ++i;
        if (i < n && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
            while (i < n && text[i] == '0')
                ++i;
            const int digitsStart = i;
            while (i < n && juce::CharacterFunctions::isDigit (text[i]))
                ++i;
            constexpr int maxExponentDigits = 4; // 1e9999 is already far beyond any double
            if (i - digitsStart > maxExponentDigits)
                text = text.substring (0, digitsStart) + "9999";
        }
        return text.getDoubleValue();
    }

    /** A state value as single precision, or nothing when it is not finite there (1e40 included). */
    std::optional<float> toFiniteFloat (const juce::var& value)
    {
        const double d = readStateNumber (value);
        if (! std::isfinite (d) || std::abs (d) > (double) FLT_MAX)
            return {};
        return (float) d;
    }
}

//==============================================================================
void KelvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.appendChild (midiLearnManager.saveMappings(), nullptr);
    state.appendChild (saveTuning (tuningTable), nullptr);

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("presetName", presetManager != nullptr ? presetManager->getCurrentMomentName() : juce::String());

    juce::MemoryBlock block;
    writeContainer (*xml, block);
    destData = std::move (block);
}

void KelvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readContainer (data, sizeInBytes);
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // Every parameter is set, as a host change would: those the state lacks or spoils return to defaults.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        float target = ranged->getDefaultValue();
        const auto child = tree.getChildWithProperty ("id", ranged->getParameterID());
        if (child.isValid() && child.hasProperty ("value"))
            if (const auto value = toFiniteFloat (child.getProperty ("value")))
                target = ranged->convertTo0to1 (*value);
        ranged->setValueNotifyingHost (target);
    }

    // The retired "playerNoise" level scaled the hammer and key noises; fold it into them. A level that is
    // not a finite number counts as absent (full level).
    const auto legacy = tree.getChildWithProperty ("id", "playerNoise");
    if (legacy.isValid())
    {
        const float level = legacy.hasProperty ("value") ? toFiniteFloat (legacy.getProperty ("value")).value_or (1.0f) : 1.0f;
        const float p = juce::jlimit (0.0f, 1.0f, level);
        for (auto* id : { "hammerNoise", "keyNoise" })
        {
            auto* ranged = parameters.getParameter (id);
            const auto child = tree.getChildWithProperty ("id", id);
            if (ranged == nullptr || ! child.isValid())
                continue;
            float v = ranged->getDefaultValue();
            if (child.hasProperty ("value"))
                v = toFiniteFloat (child.getProperty ("value")).value_or (v);
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (juce::jlimit (0.0f, 1.0f, v * p)));
        }
    }

    midiLearnManager.restoreMappings (tree.getChildWithName ("MidiLearnMappings"));

    auto name = tree.getProperty ("presetName").toString();
    if (name.isEmpty())
        name = defaultMomentName;
    if (presetManager != nullptr)
        presetManager->restoreCurrentMoment (name);

    restoreTuning (tuningTable, tree.getChildWithName ("Microtuning"));
}
