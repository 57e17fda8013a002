#include "processor/ScalaFile.h"
#include "processor/UserFiles.h"
#include <cmath>

namespace
{
    bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

    /** The integer at the start of a text (optional sign, then digits); anything after the digits is ignored.
        False when there are no digits. Saturates far outside any count a scale may have. */
    bool leadingInteger (const juce::String& text, juce::int64& value)
    {
        auto p = text.trimStart().getCharPointer();
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        if (! isDigit (*p))
            return false;

        constexpr juce::int64 saturation = 1000000000;
        juce::int64 v = 0;
        while (isDigit (*p))
            v = std::min (saturation, v * 10 + (p.getAndAdvance() - '0'));

        value = negative ? -v : v;
        return true;
    }

    /** The decimal number at the start of a text (optional sign, digits with an optional fraction, an optional
        exponent); anything after it is ignored. Always read with "." as the decimal point, whatever the locale.
        False when there is no number or it is not finite. */
    bool leadingNumber (const juce::String& text, double& value)
    {
        const auto trimmed = text.trimStart();
        auto p = trimmed.getCharPointer();
        const auto start = p;

        if (*p == '+' || *p == '-')
            ++p;

        int mantissaDigits = 0;
        while (isDigit (*p)) { ++p; ++mantissaDigits; }
        if (*p == '.')
        {
            ++p;
            while (isDigit (*p)) { ++p; ++mantissaDigits; }
        }
        if (mantissaDigits == 0)
            return false;

        if (*p == 'e' || *p == 'E')
        {
            auto q = p + 1;
            if (*q == '+' || *q == '-')
                ++q;
            if (isDigit (*q))
            {
                while (isDigit (*q))
                    ++q;
                p = q;
            }
        }

        const auto number = juce::String (start, p).getDoubleValue();
        if (! std::isfinite (number))
            return false;
        value = number;
        return true;
    }

    double centsOfRatio (double ratio) noexcept
    {
        return ratio > 0.0 ? 1200.0 * std::log2 (ratio) : 0.0;
    }
}

double ScalaFile::degreeCents (const juce::String& line)
{
    const auto text = line.trim();

    if (text.containsChar ('/'))
    {
        const int slash = text.indexOfChar ('/');
        if (text.indexOfChar (slash + 1, '/') >= 0)
            return 0.0; // "3/2/1" is not a ratio

        double numerator = 0.0, denominator = 0.0;
        if (! leadingNumber (text.substring (0, slash), numerator) || ! leadingNumber (text.substring (slash + 1), denominator))
            return 0.0;
        if (numerator <= 0.0 || denominator <= 0.0)
            return 0.0;
        const double cents = centsOfRatio (numerator / denominator);
        return std::isfinite (cents) ? cents : 0.0;
    }

    double value = 0.0;
    if (! leadingNumber (text, value))
        return 0.0;

    if (text.containsChar ('.'))
        return value;

    const double cents = centsOfRatio (value);
    return std::isfinite (cents) ? cents : 0.0;
}

juce::Result ScalaFile::parse (const juce::String& text, ScalaFile& result)
{
    juce::StringArray kept;
    {
        juce::StringArray lines;
        lines.addLines (text); // LF, CR LF and CR
        for (const auto& line : lines)
        {
            const auto trimmed = line.trim();
            if (trimmed.isNotEmpty() && ! trimmed.startsWithChar ('!'))
                kept.add (trimmed);
        }
    }

    if (kept.size() < 2)
        return juce::Result::fail ("The Scala file has no description and degree count.");

    juce::int64 count = 0;
    if (! leadingInteger (kept[1], count))
        return juce::Result::fail ("The Scala file's degree count \"" + kept[1] + "\" is not a number.");
    if (count < 1 || count > maxDegrees)
        return juce::Result::fail ("The Scala file declares " + juce::String (count) + " degrees; 1 to "
                                   + juce::String (maxDegrees) + " are allowed.");

    ScalaFile scale;
    scale.description = kept[0];
    // A file with fewer degree lines than it declares uses the ones it has.
    for (int j = 0; j + 2 < kept.size() && j < (int) count; ++j)
        scale.degrees.push_back (degreeCents (kept[j + 2]));

    if (scale.degrees.empty())
        return juce::Result::fail ("The Scala file has no degree lines.");

    result = std::move (scale);
    return juce::Result::ok();
}

juce::Result ScalaFile::load (const juce::File& file, ScalaFile& result)
{
    // Opened once without blocking and read through what was opened: a FIFO, socket or device put at the path
    // is refused at once (opening a FIFO waits for a writer, for good if none comes).
    juce::MemoryBlock data;
    switch (readUserFile (file, maxFileBytes, data))
    {
        case UserFileRead::ok:
            break;
        case UserFileRead::missing:
            return juce::Result::fail ("The Scala file " + file.getFullPathName() + " does not exist.");
        case UserFileRead::notRegular:
            if (file.isDirectory())
                return juce::Result::fail (file.getFullPathName() + " is a folder, not a Scala file.");
            return juce::Result::fail (file.getFullPathName() + " is not a regular file.");
        case UserFileRead::tooLarge:
            return juce::Result::fail ("The Scala file " + file.getFullPathName() + " is larger than "
                                       + juce::String (maxFileBytes) + " bytes.");
        case UserFileRead::unreadable:
        default:
            return juce::Result::fail ("The Scala file " + file.getFullPathName() + " cannot be read.");
    }

    // UTF-8 (behind a byte-order mark or not), UTF-16 behind its mark, or else Windows-1252, as JUCE tells them
    // apart; then valid Unicode, for the description becomes the tuning's name, which the session state keeps.
    const auto text = withValidUnicode (juce::String::createStringFromData (data.getData(), (int) data.getSize()));
    const auto parsed = parse (text, result);
    if (parsed.failed())
        return juce::Result::fail (file.getFileName() + ": " + parsed.getErrorMessage());
    return parsed;
}

std::array<float, 12> ScalaFile::pitchClassCents() const
{
    std::array<float, 12> p {};
    const int n = (int) degrees.size();
    if (n < 1)
        return p;

    if (n == 12)
    {
        // One degree per semitone; the twelfth degree is the period and is not used.
        for (int k = 1; k < 12; ++k)
            p[(size_t) k] = (float) (degrees[(size_t) k - 1] - 100.0 * k);
        return p;
    }

    double period = degrees[(size_t) n - 1];
    if (! (period >= 1.0))
        period = 1200.0;
    const float step = (float) (period / n);

    std::array<bool, 12> taken {};
    taken[0] = true; // the root keeps offset 0

    for (int k = 1; k <= n; ++k)
    {
        const double degree = degrees[(size_t) k - 1];
        // Position of the degree within the period, in semitones of a 12-note division.
        const float x = (float) degree / step * 12.0f / (float) n;
        if (! std::isfinite (x))
            continue;
        const float nearest = std::nearbyint (x); // default rounding mode: halves go to the even neighbour
        int pc = (int) std::fmod (nearest, 12.0f);
        if (pc < 0)
            pc += 12;
        if (! taken[(size_t) pc])
        {
            p[(size_t) pc] = (float) (degree - 100.0 * pc);
            taken[(size_t) pc] = true;
        }
    }
    return p;
}
