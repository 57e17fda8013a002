#include "processor/UserFiles.h"
#include "engine/FileIdentity.h"
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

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

namespace
{
    /** The check of checkXmlText: one pass over the bytes, no recursion. */
    class XmlTextScanner
    {
    public:
        XmlTextScanner (const char* textToCheck, int numBytes) : text (textToCheck), size (numBytes) {}

        XmlTextCheck run()
        {
            if (startsWith ("\xef\xbb\xbf")) // UTF-8 byte-order mark
                pos = 3;

            if (! skipProlog() || ! at ('<'))
                return failed();

            int depth = 0;
            for (;;)
            {
                if (at ('<'))
                {
                    if (startsWith ("<!--"))       { if (! skipPast ("<!--", "-->")) return failed(); }
                    else if (startsWith ("<?"))    { if (! skipPast ("<?", "?>")) return failed(); }
                    else if (startsWith ("<![CDATA[")) { if (depth == 0 || ! skipPast ("<![CDATA[", "]]>")) return failed(); }
                    else if (startsWith ("</"))
                    {
                        if (depth == 0 || ! skipPast ("</", ">"))
                            return failed();
                        if (--depth == 0)
                            return result (XmlTextCheck::Verdict::complete, pos);
                    }
                    else
                    {
                        if (++elements > XmlLimits::maxElements || depth >= XmlLimits::maxNesting)
                            return result (XmlTextCheck::Verdict::refused);
                        ++pos;
                        bool opened = false;
                        if (! readTag (opened))
                            return failed();
                        if (opened)
                            ++depth;
                        else if (depth == 0)
                            return result (XmlTextCheck::Verdict::complete, pos); // an empty root element
                    }
                    continue;
                }

                if (depth == 0 || pos >= size)
                    return failed();

                const char c = text[pos];
                if (c == 0)
                    return result (XmlTextCheck::Verdict::refused);
                if (c == '&')
                {
                    if (! readReference())
                        return failed();
                    continue;
                }
                ++pos;
            }
        }

    private:
        const char* text;
        int size;
        int pos = 0;

        /** What JUCE's reader would spend on the attribute values so far (see XmlLimits::maxReferenceRescanBytes). */
        juce::int64 rescanBytes = 0;
        int elements = 0;
        int attributes = 0;
        /** The element and attribute names met so far, as they stand in the text; at most maxDistinctNames. */
        std::unordered_set<std::string_view> names;
        bool pastCountLimits = false;

        XmlTextCheck result (XmlTextCheck::Verdict verdict, int length = 0) const
        {
            return { verdict, length, elements, attributes, (int) names.size() };
        }

        /** A text that stops while everything before was fine has merely ended early; one past a limit never has. */
        XmlTextCheck failed() const
        {
            const bool endsEarly = pos >= size && rescanBytes <= XmlLimits::maxReferenceRescanBytes && ! pastCountLimits;
            return result (endsEarly ? XmlTextCheck::Verdict::endsEarly : XmlTextCheck::Verdict::refused);
        }

        /** Counts a name that starts at start and ends at pos; false past the limit of distinct names. */
        bool noteName (int start)
        {
            if ((int) names.size() < XmlLimits::maxDistinctNames)
                names.emplace (text + start, (size_t) (pos - start));
            else if (names.count (std::string_view (text + start, (size_t) (pos - start))) == 0)
                pastCountLimits = true;
            return ! pastCountLimits;
        }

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
            for (int i = pos; i < size; ++i)
            {
                if (i + length <= size && std::memcmp (text + i, terminator, (size_t) length) == 0)
                {
                    pos = i + length;
                    return true;
                }
                if (text[i] == 0)
                {
                    pos = i;
                    return false;
                }
            }
            pos = size;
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
        bool readTag (bool& opened)
        {
            if (const int start = pos; ! readName() || ! noteName (start))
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
                const int start = pos;
                if (! readName())
                    return false;
                if (++attributes > XmlLimits::maxAttributes)
                    pastCountLimits = true;
                if (pastCountLimits || ! noteName (start))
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
            const int start = pos;
            const char quote = text[pos++];
            juce::int64 references = 0;
            // Counted however the value ends: a text that stops inside it still goes to the reader as ending early.
            const auto withinRescanLimit = [&]
            {
                rescanBytes += references * (pos - start);
                return rescanBytes <= XmlLimits::maxReferenceRescanBytes;
            };

            while (pos < size)
            {
                const char c = text[pos];
                if (c == quote)
                {
                    ++pos;
                    return withinRescanLimit();
                }
                if (c == 0)
                    return false;
                if (c == '&')
                {
                    if (! readReference())
                    {
                        withinRescanLimit();
                        return false;
                    }
                    ++references;
                    continue;
                }
                ++pos;
            }
            withinRescanLimit();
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
}

//==============================================================================
XmlTextCheck checkXmlText (const char* text, int numBytes)
{
    if (numBytes == 0)
        text = ""; // an empty file's bytes may come without an address: it is empty text all the same
    if (text == nullptr || numBytes < 0 || numBytes > XmlLimits::maxTextBytes)
        return {};

    // The check reads bytes and the XML reader reads the text JUCE decodes from them. JUCE's decoder makes markup of
    // malformed UTF-8 (the overlong C0 BC is '<', C0 A2 '"'): elements, attributes and names the check never saw, to
    // any depth and number. Only well-formed text is checked, so that the check sees what the reader will read.
    bool cutShort = false;
    const auto wellFormed = (int) wellFormedUtf8Length (text, (size_t) numBytes, cutShort);
    if (wellFormed == numBytes)
        return XmlTextScanner (text, numBytes).run();

    // A text cut inside its last character has ended early, as a text cut anywhere else has: it is never parsed.
    if (! cutShort)
        return {};
    const auto before = XmlTextScanner (text, wellFormed).run();
    return before.verdict == XmlTextCheck::Verdict::endsEarly ? before : XmlTextCheck {};
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const char* text, int numBytes)
{
    const auto check = checkXmlText (text, numBytes);
    if (check.verdict != XmlTextCheck::Verdict::complete)
        return {};

    // The checked document is well-formed UTF-8 and ends with '>': decoding stops where the check did.
    const int start = numBytes >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    const juce::String decoded (juce::CharPointer_UTF8 (text + start), juce::CharPointer_UTF8 (text + check.length));
    return juce::parseXML (decoded);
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
