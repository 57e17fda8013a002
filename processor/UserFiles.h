#pragma once

#include <juce_core/juce_core.h>
#include <memory>

// Reading files from folders that the user, other programs or a host's session hand us: the settings file, moment
// files, session states, Scala files and the sample library. Such a file may be anything: a FIFO whose opening
// waits for a writer for good, or an XML document that JUCE's own reader would recurse on, loop on or spend minutes
// on. These helpers refuse the one before it is opened and read the other with a reader that bounds as it reads.
// Every function here may be called on any thread except the audio thread (they touch the file system).

/** True when the file is a regular file. Symbolic links are followed, so a link to a regular file counts;
    folders, FIFOs, sockets and devices do not (opening a FIFO blocks until a writer appears). */
bool isRegularFile (const juce::File& file);

/** True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
    surrogates, nothing above U+10FFFF. JUCE's own check lets overlong forms through, and its strings decode some of
    those to NUL, which makes them size a copy too small. */
bool isValidUtf8 (const char* bytes, size_t numBytes) noexcept;

/** True when the file's full path is valid UTF-8 (see isValidUtf8). A folder name from outside can hold any bytes
    but '/' and NUL (a name written in Latin-1, say); JUCE steps over a malformed sequence differently when it
    searches a path and when it cuts it, so the name, extension and parent folder of such a path come out wrong
    and nothing found beneath it can be told apart by name. Such a path is refused rather than half-used. */
bool hasUtf8Path (const juce::File& file);

/** The text that UTF-8 bytes from outside hold, as valid Unicode: every well-formed sequence as it is; a UTF-16
    surrogate pair written as two three-byte sequences (as CESU-8 writes every character above U+FFFF) as the one
    character it encodes; every other sequence that is not well-formed (a lone surrogate, an overlong form, a code
    beyond U+10FFFF, a lead byte without its continuation bytes, a stray continuation byte) as U+FFFD, once for
    each. The text ends at the first NUL, as a juce::String does. JUCE makes a String of such bytes as they are, and
    its XML writer then writes a surrogate as a reference that XML refuses: text from outside passes through here
    where it enters. Any thread but the audio thread (it allocates). */
juce::String stringFromUtf8 (const char* bytes, size_t numBytes);

/** A String that JUCE made from bytes from outside (it keeps them as they came), as stringFromUtf8 reads them;
    the same String when it is valid Unicode already. A surrogate that JUCE wrote into a String for a code it was
    given (juce::String::charToString (0xd800)) is such a sequence too. Any thread but the audio thread. */
juce::String withValidUnicode (const juce::String& text);

/** How readUserFile went. */
enum class UserFileRead
{
    ok,          ///< the whole file, at most the bytes allowed
    missing,     ///< nothing at the path (or a folder on the way is missing)
    notRegular,  ///< a folder, FIFO, socket or device
    tooLarge,    ///< more bytes than allowed, when opened or while read
    unreadable   ///< could not be opened (permissions) or read
};

/** Reads a file that the user, another program or a host's session may have put anywhere (a moment, a settings
    file, a Scala file, the factory version file): the path is opened once, without blocking, what was opened is
    checked to be a regular file of at most maxBytes, and its bytes are read through that same descriptor, at most
    one more than allowed (a file that grew since is too large). A FIFO put at the path after any earlier look at it
    is refused at once instead of holding the calling thread until a writer comes. data holds the bytes when the
    result is ok and nothing otherwise. Any thread but the audio thread. */
UserFileRead readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

/** The limits every XML document read from outside is held to. The reader enforces them as it reads and stops
    at the first one passed. */
namespace XmlLimits
{
    /** A session state is about 15 kB and a moment file about 8 kB; anything beyond a few MB is not ours and is
        not worth reading. Also the cap on the text and attribute values a document holds once read. */
    inline constexpr int maxTextBytes = 4 * 1024 * 1024;
    /** Our documents nest at most three deep (root, "Microtuning", "Note"); the standalone's settings file with its
        audio set-up four. What reads the tree afterwards (JUCE's value trees, its writer, its reader of a settings
        value) recurses once per level, so a tight cap keeps the reading thread's stack safe. */
    inline constexpr int maxNesting = 16;
    /** A session state holds about 400 elements (114 parameters, up to 128 mappings and 128 tuned notes) and a
        moment file about 115; every parameter looks its element up by a linear search, so the count is capped
        well above that. */
    inline constexpr int maxElements = 4096;
    /** JUCE keeps every element and attribute name in one process-wide sorted array that never shrinks, and puts
        each new name in place by moving all the names after it: time grows with the square of the distinct names
        (200,000 of them in one element held a session restore for 35 s, 330,000 a start for two minutes). Our
        documents use at most 17 names (a session state with mappings, a tuning and a Scala path; the standalone's
        settings file with its audio set-up 16, a moment 5): the cap leaves a margin of 15 times. A name is counted
        before JUCE is given it. */
    inline constexpr int maxDistinctNames = 256;
    /** A session state with all 128 mappings and 128 retuned notes holds 745 attributes, a moment about 230, the
        standalone's settings file under 100: the cap is 22 times the largest, and keeps the memory and the linear
        searches of the readers (every parameter looks its element up by attribute) small. */
    inline constexpr int maxAttributes = 16384;
    /** A tree read here may be written back by JUCE's writer and read again by JUCE's own reader: the settings
        values that hold a document (the standalone's audio set-up) are read so by JUCE's standalone. The writer
        escapes every character but plain ASCII ('&', quotes, angle brackets, controls and everything beyond ASCII
        become references), and JUCE's reader appends each reference of an attribute value, and each run of plain
        text after one, to a string whose end it finds by walking it from the start: a value costs about its
        references times its written length (a million references in one 4 MB value held a host's message thread
        for minutes). That product, summed over a document's attribute values as the writer would write them, is
        capped. The documents the program writes hold no such character unless a name or path has one: a moment
        name of 40 of them costs a few kB, a path of 4096 bytes of three-byte characters about 13 MB; one of
        two-byte characters (é, ö, Cyrillic) passes the cap from about 1,650 of them (4096 bytes: 25-29 MB). At the cap
        JUCE's reader spends 35-60 ms on them on a busy machine (kelvo-xml-bench). Text between elements is read
        back without this cost and is not counted. */
    inline constexpr juce::int64 maxReferenceRescanBytes = 16 * 1024 * 1024;
    /** JUCE's reader gives each run of text and each CDATA section an element of its own, and appending to a
        parent once cost a walk over its children. Our documents hold no text at all (the standalone's audio set-up
        neither): the same cap as for elements keeps what walks the tree small. */
    inline constexpr int maxTextSections = 4096;
    /** Exponent digits kept when a number is read: 1e9999 is already far beyond any double. */
    inline constexpr int maxExponentDigits = 4;
    /** Characters of a number (sign, digits, points and exponent) beyond which it is not read at all: a double
        needs 17 significant digits, a sign, a point and an exponent, about 25 characters; this leaves room for
        leading zeros typed by hand. */
    inline constexpr int maxNumberChars = 64;
}

/** What reading a text as XML made of it. */
struct XmlTextCheck
{
    enum class Verdict
    {
        complete,  ///< one root element within the limits; length is where it ends
        endsEarly, ///< everything up to the end is well-formed and within the limits, but the text stops before the
                   ///< root closes (no bytes at all included)
        refused    ///< beyond a limit, not well-formed, or outside the plain form (a document type, a processing
                   ///< instruction, an encoding other than UTF-8 ...)
    };

    Verdict verdict = Verdict::refused;
    /** Bytes from the start of the text to the end of the root element; 0 unless complete. */
    int length = 0;
    /** What the text held as far as it was read: elements, attributes, distinct element and attribute names, and
        text elements (runs of text and CDATA sections). */
    int elements = 0, attributes = 0, distinctNames = 0, textSections = 0;
};

/** The verdict on a text and, when it is complete, the tree it holds. */
struct XmlRead
{
    XmlTextCheck check;
    /** The root element as JUCE's reader gives it to callers (attributes, child elements, text and CDATA sections
        as text elements, text of white space alone left out); null unless the verdict is complete. */
    std::unique_ptr<juce::XmlElement> document;
};

/** Reads XML text from outside in one pass, without recursion, with a parser made for hostile input (expat) that
    stops at the first limit passed. The text is UTF-8 (an optional byte-order mark; the declaration's encoding is
    not taken), holds an optional XML declaration, comments, and one root element of attributes, text, CDATA,
    comments and the five named and the numeric character references; nothing else is taken: a document type (and
    with it any entity), a processing instruction, malformed or overlong UTF-8, a NUL anywhere, anything but comments
    after the root. The references JUCE's writer writes for the characters XML 1.0 does not allow (those below
    U+0020 but tab, LF and CR, and U+FFFE and U+FFFF) are read as the characters they name, as JUCE's reader reads
    them: what JUCE's writer wrote reads back equal. So are those it writes for the UTF-16 surrogates U+D800-U+DFFF
    of a String made from CESU-8 or malformed bytes, as stringFromUtf8 reads their UTF-8 forms: a high surrogate's
    reference directly followed by a low one's (in the same value or text) as the character the pair encodes, any
    other as U+FFFD; text is valid Unicode as it is read. The limits are those of XmlLimits: the text's size, nesting,
    elements, text sections, attributes, distinct element and attribute names (counted before JUCE keeps a name),
    the bytes of text and values, and what the values would cost JUCE's reader once written back. Text that stops before its root closes while everything before it was fine
    (empty text, a file cut by a full disk) merely ends early; nothing of it is read. Any thread but the audio
    thread. */
XmlRead readXmlText (const char* text, int numBytes);

/** The verdict of readXmlText, without keeping the tree. */
XmlTextCheck checkXmlText (const char* text, int numBytes);

/** The tree of readXmlText when the text is complete; null otherwise. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (const char* text, int numBytes);

/** Reads a regular file of at most XmlLimits::maxTextBytes through readUserFile and parses it as parseCheckedXml
    does. Null when the file is missing, not a regular file, too large, unreadable or not complete. */
std::unique_ptr<juce::XmlElement> parseCheckedXmlFile (const juce::File& file);

/** The number an XML value's text starts with, read as JUCE reads numbers (leading spaces, sign, "nan", "inf",
    text that is no number reads 0), except that an exponent too long to be real is cut to one that merely
    overflows (JUCE's reader would overflow its integer on it and could turn 1e4294967296 into 1), and that a
    number longer than XmlLimits::maxNumberChars is refused: it reads as NaN, which every reader skips as a value
    that is not finite. Takes time in proportion to the number's own length, never to the text's. */
double readXmlNumber (const juce::var& value);

/** A value as readXmlNumber reads it, in single precision, rounded to the nearest float as the processor's
    conversion rounds: a number just above the largest float (3.4028235e38, say) is that float, and only one that
    rounds beyond it (from 2^128 - 2^103 on, 1e40 say) is infinite. Every reader of a parameter's value from a
    document goes through here, so that a session state and a moment take the same number alike. */
float readXmlFloat (const juce::var& value);
