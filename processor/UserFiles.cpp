#include "processor/UserFiles.h"
#include "engine/FileIdentity.h"
#include <expat.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
 #include <unistd.h>
#endif

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct stat info {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #else
    return file.existsAsFile();
   #endif
}

UserFileRead readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    if (file == juce::File())
        return UserFileRead::missing;

   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    FileStamp opened;
    bool notARegularFile = false;
    const int descriptor = openRegularFile (file.getFullPathName().toRawUTF8(), opened, &notARegularFile);
    if (descriptor < 0)
    {
        if (notARegularFile)
            return UserFileRead::notRegular;
        return errno == ENOENT || errno == ENOTDIR ? UserFileRead::missing : UserFileRead::unreadable;
    }

    const auto outcome = [&]
    {
        if (opened.size > maxBytes)
            return UserFileRead::tooLarge;

        // Sized as opened, plus the one byte that tells a file grown since from one that ends where it did.
        juce::int64 got = 0;
        data.setSize ((size_t) opened.size + 1);
        for (;;)
        {
            if (got == (juce::int64) data.getSize())
            {
                if (got > maxBytes)
                    return UserFileRead::tooLarge;
                data.setSize ((size_t) juce::jmin (maxBytes + 1, got * 2));
            }
            const auto n = ::read (descriptor, static_cast<char*> (data.getData()) + got, (size_t) ((juce::int64) data.getSize() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return UserFileRead::unreadable;
            if (n == 0)
                break;
            got += n;
        }
        data.setSize ((size_t) got);
        return got > maxBytes ? UserFileRead::tooLarge : UserFileRead::ok;
    }();
    ::close (descriptor);
   #else
    // Here only the path can be asked.
    const auto outcome = [&]
    {
        if (file.isDirectory())
            return UserFileRead::notRegular;
        if (! file.existsAsFile())
            return UserFileRead::missing;
        if (file.getSize() > maxBytes)
            return UserFileRead::tooLarge;
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return UserFileRead::unreadable;
        in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);
        return (juce::int64) data.getSize() > maxBytes ? UserFileRead::tooLarge : UserFileRead::ok;
    }();
   #endif

    if (outcome != UserFileRead::ok)
        data.reset();
    return outcome;
}

namespace
{
    /** How many bytes from the start are whole, well-formed UTF-8 sequences (see isValidUtf8); numBytes when all
        are. cutShort tells whether what stops it is a sequence that the end of the bytes cuts short. */
    size_t wellFormedUtf8Length (const char* bytes, size_t numBytes, bool& cutShort) noexcept
    {
        cutShort = false;
        const auto* start = reinterpret_cast<const unsigned char*> (bytes);
        const auto* p = start;
        const auto* end = p + numBytes;
        while (p < end)
        {
            const auto* sequence = p;
            const unsigned char lead = *p++;
            if (lead < 0x80)
                continue;

            int extra = 0;
            juce::uint32 code = 0, lowest = 0;
            if      ((lead & 0xe0) == 0xc0) { extra = 1; code = lead & 0x1fu; lowest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; code = lead & 0x0fu; lowest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; code = lead & 0x07u; lowest = 0x10000; }
            else // a continuation byte without a lead, or a lead of the old five- and six-byte forms
                return (size_t) (sequence - start);

            for (int i = 0; i < extra; ++i, ++p)
            {
                if (p == end)
                {
                    cutShort = true;
                    return (size_t) (sequence - start);
                }
                if ((*p & 0xc0) != 0x80)
                    return (size_t) (sequence - start);
                code = (code << 6) | (*p & 0x3fu);
            }

            if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return (size_t) (sequence - start);
        }
        return numBytes;
    }
}

bool isValidUtf8 (const char* bytes, size_t numBytes) noexcept
{
    if (bytes == nullptr)
        return numBytes == 0;
    bool cutShort = false;
    return wellFormedUtf8Length (bytes, numBytes, cutShort) == numBytes;
}

bool hasUtf8Path (const juce::File& file)
{
    // The bytes as they are held: JUCE's byte count decodes them first and is not the length of malformed text.
    const char* path = file.getFullPathName().toRawUTF8();
    return isValidUtf8 (path, std::strlen (path));
}

juce::String stringFromUtf8 (const char* bytes, size_t numBytes)
{
    if (bytes == nullptr)
        return {};
    if (const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = (size_t) (nul - bytes);
    if (isValidUtf8 (bytes, numBytes))
        return juce::String::fromUTF8 (bytes, (int) numBytes);

    constexpr juce::uint32 replacement = 0xfffd;
    std::string valid;
    valid.reserve (numBytes + numBytes / 2);
    const auto append = [&valid] (juce::uint32 c)
    {
        char utf8[4];
        juce::CharPointer_UTF8 end (utf8);
        end.write ((juce::juce_wchar) c);
        valid.append (utf8, (size_t) (end.getAddress() - utf8));
    };

    /** The code of the sequence at p, and its length; length 0 for a sequence that is not well-formed (surrogates
        are decoded as codes of their own), whose bytes taken are then in taken. */
    struct Sequence { juce::uint32 code = 0; size_t length = 0, taken = 1; };
    const auto* const end = reinterpret_cast<const unsigned char*> (bytes) + numBytes;
    const auto sequenceAt = [end] (const unsigned char* p)
    {
        Sequence s;
        const auto lead = *p;
        int extra = 0;
        juce::uint32 lowest = 0;
        if      (lead < 0x80)           { s.code = lead;         s.length = 1; return s; }
        else if ((lead & 0xe0) == 0xc0) { s.code = lead & 0x1fu; extra = 1; lowest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { s.code = lead & 0x0fu; extra = 2; lowest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { s.code = lead & 0x07u; extra = 3; lowest = 0x10000; }
        else
            return s; // a stray continuation byte, or a lead of the old five- and six-byte forms

        for (int i = 1; i <= extra; ++i, ++s.taken)
        {
            if (p + i == end || (p[i] & 0xc0) != 0x80)
                return s;
            s.code = (s.code << 6) | (p[i] & 0x3fu);
        }
        if (s.code >= lowest && s.code <= 0x10ffff)
            s.length = (size_t) extra + 1;
        return s;
    };
    const auto isHigh = [] (juce::uint32 c) { return c >= 0xd800 && c <= 0xdbff; };
    const auto isLow  = [] (juce::uint32 c) { return c >= 0xdc00 && c <= 0xdfff; };

    for (auto p = reinterpret_cast<const unsigned char*> (bytes); p < end;)
    {
        const auto s = sequenceAt (p);
        if (s.length == 0)
        {
            append (replacement);
            p += s.taken;
            continue;
        }
        p += s.length;
        if (isHigh (s.code) && p < end)
        {
            if (const auto low = sequenceAt (p); low.length != 0 && isLow (low.code))
            {
                append (0x10000 + ((s.code - 0xd800) << 10) + (low.code - 0xdc00));
                p += low.length;
                continue;
            }
        }
        append (isHigh (s.code) || isLow (s.code) ? replacement : s.code);
    }
    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

juce::String withValidUnicode (const juce::String& text)
{
    // The bytes as they are held (see hasUtf8Path).
    const char* bytes = text.toRawUTF8();
    const auto numBytes = std::strlen (bytes);
    return isValidUtf8 (bytes, numBytes) ? text : stringFromUtf8 (bytes, numBytes);
}

namespace
{
    /** The references JUCE's writer writes for characters that XML 1.0 does not allow (&#1; and the like), and
        which expat refuses, are handed to expat as two references it takes: CR followed by a marker that names the
        character. A CR can reach the handlers only through a reference (expat turns a CR of the text into LF, or in
        a value into a space), so every CR reference of the text is handed over as two CRs, and a CR the handlers
        meet always starts a pair they turn back into the one character. A surrogate's reference (JUCE's writer writes
        one for each surrogate a String made from CESU-8 or malformed bytes holds) is turned back into the surrogate's
        three-byte form, and the value or text it ends up in is read as stringFromUtf8 reads bytes: a pair becomes
        the character it encodes, a lone one U+FFFD. Text inside comments, CDATA sections and
        processing instructions holds no references and is left as it is. The translation changes nothing else, so
        expat still reads every byte of the text itself and enforces the limits as it reads. */
    namespace ReferencesXmlRefuses
    {
        constexpr char escape = '\r';

        constexpr bool isSurrogate (juce::uint32 c) noexcept { return c >= 0xd800 && c <= 0xdfff; }

        constexpr bool xmlRefusesReferenceTo (juce::uint32 c) noexcept
        {
            return (c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff
                || isSurrogate (c);
        }

        /** A surrogate's marker is the private-use character as far above U+E000 as the surrogate is above U+D800:
            U+E000-U+E7FF, characters XML takes. */
        constexpr juce::uint32 surrogateMarkerOffset = 0xe000 - 0xd800;

        /** What follows the escape for a character whose reference XML refuses, or for a CR. */
        constexpr juce::uint32 markerOf (juce::uint32 c) noexcept
        {
            return c == '\r' ? (juce::uint32) escape : c < 0x20 ? 0x40 + c : c == 0xfffe ? 'e' : c == 0xffff ? 'f'
                                                                                                     : c + surrogateMarkerOffset;
        }

        /** The character a marker names; 0 for a marker that the translation never writes. */
        constexpr juce::uint32 characterOf (juce::uint32 marker) noexcept
        {
            const auto c = marker == (juce::uint32) escape ? marker
                         : marker > 0x40 && marker < 0x60 ? marker - 0x40
                         : marker == 'e' ? 0xfffe : marker == 'f' ? 0xffff
                         : marker >= 0xd800 + surrogateMarkerOffset && marker <= 0xdfff + surrogateMarkerOffset
                             ? marker - surrogateMarkerOffset : 0;
            return c == '\r' || xmlRefusesReferenceTo (c) ? c : 0;
        }

        /** A numeric character reference starting at text[at] ("&#" then decimal digits, or "&#x" then hex digits,
            then ';'): its end (past the ';') and value; end is 0 when there is none or its value is beyond
            U+10FFFF. */
        struct Reference { size_t end = 0; juce::uint32 value = 0; };

        Reference referenceAt (const char* text, size_t size, size_t at) noexcept
        {
            size_t i = at + 2;
            if (i > size || text[at] != '&' || text[at + 1] != '#')
                return {};
            const bool hex = i < size && text[i] == 'x';
            if (hex)
                ++i;
            juce::uint32 value = 0;
            bool beyond = false;
            const auto start = i;
            for (; i < size; ++i)
            {
                const auto c = text[i];
                const int digit = c >= '0' && c <= '9' ? c - '0'
                                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (digit < 0)
                    break;
                if (! beyond)
                    value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
                beyond = beyond || value > 0x10ffff;
            }
            if (i == start || i == size || text[i] != ';' || beyond)
                return {};
            return { i + 1, value };
        }

        /** Walks the text as expat's markup divides it and calls take (from, to, reference) for each span to keep
            as it is and each reference that XML refuses or of a CR; stops at the first take that returns
            false. Comments, CDATA sections and instructions are kept whole (up to their end, or to the end of a
            text that stops inside one). */
        template <typename Take>
        void walk (const char* text, size_t size, Take&& take)
        {
            const std::string_view all (text, size);
            const auto skipTo = [&all] (size_t from, std::string_view end)
            {
                const auto found = all.find (end, from);
                return found == std::string_view::npos ? all.size() : found + end.size();
            };

            size_t kept = 0, i = 0;
            while (i < size)
            {
                const auto next = all.find_first_of ("<&", i);
                if (next == std::string_view::npos)
                    break;
                i = next;
                const auto rest = all.substr (i);
                if (rest.substr (0, 4) == "<!--")
                    i = skipTo (i + 4, "-->");
                else if (rest.substr (0, 9) == "<![CDATA[")
                    i = skipTo (i + 9, "]]>");
                else if (rest.substr (0, 2) == "<?")
                    i = skipTo (i + 2, "?>");
                else if (const auto reference = referenceAt (text, size, i);
                         reference.end != 0 && (reference.value == '\r' || xmlRefusesReferenceTo (reference.value)))
                {
                    if (! take (kept, i, std::optional<juce::uint32>()) || ! take (i, reference.end, std::optional<juce::uint32> (reference.value)))
                        return;
                    kept = i = reference.end;
                }
                else
                    ++i;
            }
            take (kept, size, std::optional<juce::uint32>());
        }

        /** True when the text holds a reference that XML refuses where expat would read it. */
        bool isNeeded (const char* text, size_t size)
        {
            bool needed = false;
            walk (text, size, [&needed] (size_t, size_t, std::optional<juce::uint32> reference)
            {
                needed = reference.has_value() && *reference != '\r';
                return ! needed;
            });
            return needed;
        }

        /** The text with every reference that XML refuses, and every CR reference, written as two
            references expat takes. */
        std::string translate (const char* text, size_t size)
        {
            std::string out;
            out.reserve (size + size / 2);
            walk (text, size, [&] (size_t from, size_t to, std::optional<juce::uint32> reference)
            {
                if (! reference.has_value())
                {
                    out.append (text + from, to - from);
                    return true;
                }
                out += "&#13;&#" + std::to_string (markerOf (*reference)) + ";";
                return true;
            });
            return out;
        }

        /** Appends translated text to out, turning each escape and its marker back into the character.
            markerPending tells whether the text before ended with an escape whose marker is still to come. False
            when an escape is followed by something that is no marker. A surrogate is appended in its three-byte
            form, which stringFromUtf8 reads. */
        bool appendDecoded (std::string& out, const char* text, size_t size, bool& markerPending)
        {
            for (size_t i = 0; i < size;)
            {
                if (! markerPending)
                {
                    const auto* found = static_cast<const char*> (std::memchr (text + i, escape, size - i));
                    const auto end = found == nullptr ? size : (size_t) (found - text);
                    out.append (text + i, end - i);
                    i = end;
                    if (found != nullptr)
                    {
                        markerPending = true;
                        ++i;
                    }
                    continue;
                }
                // A marker comes whole: from a reference of its own, which expat hands over in one piece.
                const auto lead = (unsigned char) text[i];
                const size_t length = lead < 0x80 ? 1 : (lead & 0xf0) == 0xe0 ? 3 : 0; // every marker is below U+E800
                if (length == 0 || i + length > size)
                    return false;
                const auto c = characterOf ((juce::uint32) *juce::CharPointer_UTF8 (text + i));
                i += length;
                if (c == 0)
                    return false;
                char utf8[4];
                juce::CharPointer_UTF8 end (utf8);
                end.write ((juce::juce_wchar) c);
                out.append (utf8, (size_t) (end.getAddress() - utf8));
                markerPending = false;
            }
            return true;
        }
    }

    /** The handlers of one expat parse: they count what the text holds against XmlLimits, build the tree when asked,
        and stop the parse at the first limit passed or at markup that is not taken. */
    class XmlTreeReader
    {
    public:
        /** decodeRefusedReferences: the text was translated (see ReferencesXmlRefuses) and every CR met starts a
            pair. */
        XmlTreeReader (bool buildTree, bool decodeRefusedReferences)
            : building (buildTree), decodingRefusedReferences (decodeRefusedReferences)
        {
            // The encoding is UTF-8 whatever the declaration says; expat refuses malformed and overlong forms.
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr)
                return;
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characters);
            XML_SetCdataSectionHandler (parser, startCdata, endCdata);
            XML_SetProcessingInstructionHandler (parser, processingInstruction);
            XML_SetStartDoctypeDeclHandler (parser, documentType);
            XML_SetEntityDeclHandler (parser, entityDeclaration);
        }

        ~XmlTreeReader()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        /** Reads the text; grownBy is how many bytes the translation added to it, all of them before the root's end
            in a text that is complete. */
        XmlRead run (const char* text, int numBytes, int grownBy)
        {
            XmlRead read;
            if (parser == nullptr)
                return read;

            // Forced to UTF-8, expat still follows a UTF-16 byte-order mark; no such byte starts UTF-8.
            if (numBytes > 0 && ((unsigned char) text[0] == 0xfe || (unsigned char) text[0] == 0xff))
                return finish (read, XmlTextCheck::Verdict::refused);

            // All the text at once but not as the last part: whatever expat reports here is a fault in the text
            // itself. The last, empty part then tells a text that stops early from a complete one.
            if (XML_Parse (parser, text, numBytes, XML_FALSE) != XML_STATUS_OK)
                return finish (read, XmlTextCheck::Verdict::refused);
            if (XML_Parse (parser, "", 0, XML_TRUE) != XML_STATUS_OK)
            {
                const auto error = XML_GetErrorCode (parser);
                const bool cutShort = error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN
                                   || error == XML_ERROR_PARTIAL_CHAR || error == XML_ERROR_UNCLOSED_CDATA_SECTION;
                return finish (read, cutShort && ! rootClosed ? XmlTextCheck::Verdict::endsEarly
                                                              : XmlTextCheck::Verdict::refused);
            }
            if (! rootClosed)
                return finish (read, XmlTextCheck::Verdict::refused);

            read.check.length = rootLength - grownBy;
            read.document = std::move (root);
            return finish (read, XmlTextCheck::Verdict::complete);
        }

    private:
        XML_Parser parser = nullptr;
        const bool building, decodingRefusedReferences;

        int depth = 0, elements = 0, attributes = 0, textSections = 0;
        /** Bytes of text and attribute values taken so far. */
        juce::int64 textBytes = 0;
        /** What the attribute values would cost JUCE's reader once written back by JUCE's writer. */
        juce::int64 rescanBytes = 0;
        /** The element and attribute names met so far; at most XmlLimits::maxDistinctNames. */
        std::unordered_set<std::string> names;
        bool rootClosed = false;
        int rootLength = 0;

        std::unique_ptr<juce::XmlElement> root;
        /** An element whose end is still to come, and its children so far. JUCE's element appends a child by
            walking to its last one; the children are given to it at its end instead, each put first, the last
            one first, so that each costs the same however many there are. */
        struct OpenElement
        {
            juce::XmlElement* element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
        };
        /** The open elements, the innermost last; the root is owned by root, every other by its parent's entry. */
        std::vector<OpenElement> open;
        /** Text since the last element or CDATA boundary, as JUCE gathers one text element (comments inside it
            are left out and the text on both sides joins). */
        std::string pendingText;
        std::string cdata;
        bool inCdata = false;
        /** The text taken so far ends with an escape whose marker is still to come (see ReferencesXmlRefuses). */
        bool markerPending = false;
        /** The innermost open element's last child so far is text (or a CDATA section). */
        bool lastChildIsText = false;
        /** The values of the start tag being read, decoded (see ReferencesXmlRefuses). */
        std::vector<std::string> values;

        XmlRead finish (XmlRead& read, XmlTextCheck::Verdict verdict) const
        {
            read.check.verdict = verdict;
            read.check.elements = elements;
            read.check.attributes = attributes;
            read.check.distinctNames = (int) names.size();
            read.check.textSections = textSections;
            return std::move (read);
        }

        static XmlTreeReader& of (void* userData) { return *static_cast<XmlTreeReader*> (userData); }

        void stop() { XML_StopParser (parser, XML_FALSE); }

        /** Counts a name before anyone keeps it; false past the limit of distinct names. */
        bool noteName (const char* name)
        {
            if (names.count (name) != 0)
                return true;
            if ((int) names.size() >= XmlLimits::maxDistinctNames)
                return false;
            names.emplace (name);
            return true;
        }

        /** What JUCE's reader spends on the value once JUCE's writer wrote it (see maxReferenceRescanBytes). */
        static juce::int64 rescanCost (const char* value)
        {
            juce::int64 references = 0, written = 0;
            for (auto p = juce::CharPointer_UTF8 (value); ! p.isEmpty();)
            {
                const auto c = (juce::uint32) p.getAndAdvance();
                const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                || (c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
                if (plain)
                {
                    ++written;
                    continue;
                }
                ++references;
                written += c == '&' ? 5 : c == '"' ? 6 : c == '<' || c == '>' ? 4 : 3 + juce::String ((int) c).length();
            }
            return references * written;
        }

        /** Appends a text or CDATA element to the innermost open element; false past the limit of text sections. */
        bool addText (const juce::String& text)
        {
            if (++textSections > XmlLimits::maxTextSections)
                return false;
            lastChildIsText = true;
            if (building && ! open.empty())
                open.back().children.emplace_back (juce::XmlElement::createTextElement (text));
            return true;
        }

        /** Ends the text gathered since the last boundary: a text element unless it is white space alone, which
            JUCE's reader drops. False when the parse is to stop. */
        bool flushText()
        {
            if (markerPending) // an escape without its marker: the text was not translated as it is read
                return false;
            if (pendingText.empty())
                return true;
            const auto text = toString (pendingText);
            pendingText.clear();
            return ! text.containsNonWhitespaceChars() || addText (text);
        }

        /** Text or a value as read, as a String: expat hands over valid UTF-8, and the references it decodes may
            have added surrogates in their three-byte forms, which stringFromUtf8 reads. */
        static juce::String toString (const std::string& text) { return stringFromUtf8 (text.data(), text.size()); }

        bool takeText (size_t length)
        {
            textBytes += (juce::int64) length;
            return textBytes <= XmlLimits::maxTextBytes;
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributeList)
        {
            auto& r = of (userData);
            if (++r.elements > XmlLimits::maxElements || r.depth >= XmlLimits::maxNesting || ! r.noteName (name))
                return r.stop();

            // JUCE's writer, writing on a single line, crashes on an element that follows text in its parent (it
            // writes the missing line end of the single-line format); our documents never hold both.
            if (! r.flushText() || r.lastChildIsText)
                return r.stop();

            r.values.clear();
            for (auto** a = attributeList; *a != nullptr; a += 2)
            {
                const char* value = a[1];
                if (r.decodingRefusedReferences)
                {
                    bool cut = false;
                    auto& decoded = r.values.emplace_back();
                    if (! ReferencesXmlRefuses::appendDecoded (decoded, value, std::strlen (value), cut) || cut)
                        return r.stop();
                    value = decoded.c_str();
                }
                if (++r.attributes > XmlLimits::maxAttributes || ! r.noteName (a[0]) || ! r.takeText (std::strlen (value)))
                    return r.stop();
                r.rescanBytes += rescanCost (value);
                if (r.rescanBytes > XmlLimits::maxReferenceRescanBytes)
                    return r.stop();
            }

            ++r.depth;
            r.lastChildIsText = false;
            if (! r.building)
                return;

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            // expat has refused a repeated name already: each one is new to the element.
            size_t i = 0;
            for (auto** a = attributeList; *a != nullptr; a += 2, ++i)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])),
                                       r.decodingRefusedReferences ? toString (r.values[i]) : juce::String::fromUTF8 (a[1]));

            auto* added = element.get();
            if (r.open.empty())
                r.root = std::move (element);
            else
                r.open.back().children.push_back (std::move (element));
            r.open.push_back ({ added, {} });
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& r = of (userData);
            if (! r.flushText())
                return r.stop();
            r.lastChildIsText = false; // the element just closed is its parent's last child
            if (! r.open.empty())
            {
                auto& closing = r.open.back();
                for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
                    closing.element->prependChildElement (child->release());
                r.open.pop_back();
            }
            if (--r.depth == 0)
            {
                r.rootClosed = true;
                r.rootLength = (int) (XML_GetCurrentByteIndex (r.parser) + XML_GetCurrentByteCount (r.parser));
            }
        }

        static void XMLCALL characters (void* userData, const XML_Char* text, int length)
        {
            auto& r = of (userData);
            auto& target = r.inCdata ? r.cdata : r.pendingText;
            const auto before = target.size();
            if (! r.decodingRefusedReferences)
                target.append (text, (size_t) length);
            else if (! ReferencesXmlRefuses::appendDecoded (target, text, (size_t) length, r.markerPending))
                return r.stop();
            if (! r.takeText (target.size() - before))
                return r.stop();
        }

        static void XMLCALL startCdata (void* userData)
        {
            auto& r = of (userData);
            if (! r.flushText())
                return r.stop();
            r.inCdata = true;
            r.cdata.clear();
        }

        static void XMLCALL endCdata (void* userData)
        {
            // A CDATA section is a text element of its own, as JUCE's reader makes it, white space or not.
            auto& r = of (userData);
            r.inCdata = false;
            if (r.markerPending || ! r.addText (toString (r.cdata)))
                return r.stop();
            r.cdata.clear();
        }

        // Not taken: JUCE's own reader loops for good on an instruction followed by text, and a document type
        // brings entities. (The XML declaration is not reported as an instruction.)
        static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*) { of (userData).stop(); }
        static void XMLCALL documentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) { of (userData).stop(); }
        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                               const XML_Char*, const XML_Char*, const XML_Char*) { of (userData).stop(); }
    };

    XmlRead readXml (const char* text, int numBytes, bool buildTree)
    {
        if (numBytes == 0)
            text = ""; // an empty file's bytes may come without an address: it is empty text all the same
        if (text == nullptr || numBytes < 0 || numBytes > XmlLimits::maxTextBytes)
            return {};

        // No XML text holds a NUL, and expat, though made for UTF-8 here, takes one among the first bytes for a
        // sign of UTF-16 and reads the text so.
        if (std::memchr (text, 0, (size_t) numBytes) != nullptr)
            return {};

        if (! ReferencesXmlRefuses::isNeeded (text, (size_t) numBytes))
            return XmlTreeReader (buildTree, false).run (text, numBytes, 0);

        const auto translated = ReferencesXmlRefuses::translate (text, (size_t) numBytes);
        return XmlTreeReader (buildTree, true).run (translated.data(), (int) translated.size(), (int) translated.size() - numBytes);
    }
}

//==============================================================================
XmlRead readXmlText (const char* text, int numBytes)
{
    return readXml (text, numBytes, true);
}

XmlTextCheck checkXmlText (const char* text, int numBytes)
{
    return readXml (text, numBytes, false).check;
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const char* text, int numBytes)
{
    return readXml (text, numBytes, true).document;
}

std::unique_ptr<juce::XmlElement> parseCheckedXmlFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (readUserFile (file, XmlLimits::maxTextBytes, data) != UserFileRead::ok)
        return {};
    return parseCheckedXml (static_cast<const char*> (data.getData()), (int) data.getSize());
}

double readXmlNumber (const juce::var& value)
{
    if (! value.isString())
        return (double) value;

    // Walked once with a character pointer: indexing a juce::String steps through its UTF-8 from the start each
    // time, which made a number of a few hundred thousand digits take many seconds.
    const auto text = value.toString();
    const auto start = text.getCharPointer().findEndOfWhitespace();
    auto p = start;
    int length = 0;
    const auto take = [&p, &length] { ++p; ++length; };
    const auto isDigit = [&p] { return *p >= '0' && *p <= '9'; };

    if (*p == '+' || *p == '-')
        take();
    while ((isDigit() || *p == '.') && length <= XmlLimits::maxNumberChars)
        take();

    auto exponentDigits = p;
    int significantExponentDigits = 0;
    if (*p == 'e' || *p == 'E')
    {
        take();
        if (*p == '+' || *p == '-')
            take();
        while (*p == '0' && length <= XmlLimits::maxNumberChars)
            take();
        exponentDigits = p;
        while (isDigit() && length <= XmlLimits::maxNumberChars)
        {
            take();
            ++significantExponentDigits;
        }
    }

    if (length > XmlLimits::maxNumberChars)
        return std::numeric_limits<double>::quiet_NaN();

    // Within the limit the number is short: JUCE's reader stops where the walk above did.
    if (significantExponentDigits > XmlLimits::maxExponentDigits)
        return (juce::String (start, exponentDigits) + "9999").getDoubleValue();
    auto number = start;
    return juce::CharacterFunctions::readDoubleValue (number);
}

float readXmlFloat (const juce::var& value)
{
    const double number = readXmlNumber (value);
    // Converting a double beyond the float range is undefined in C++; round as the hardware would instead. Halfway
    // between the largest float and 2^128 the tie goes to the even neighbour, which is infinity.
    constexpr double firstRoundingToInfinity = 0x1.ffffffp127;
    if (std::abs (number) >= firstRoundingToInfinity)
        return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (std::abs (number) > (double) std::numeric_limits<float>::max())
        return number > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return (float) number; // NaN stays NaN
}
