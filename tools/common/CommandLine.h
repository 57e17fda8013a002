#pragma once

#include "processor/UserFiles.h"
#include <juce_core/juce_core.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

/** The arguments of a tool: flags with values ("--rate 48000"), switches ("--eco") and bare words ("reverbMix=0.3").
    What is wrong with them is gathered in errors, one line each naming the argument, so that a tool can refuse
    them all at once before it reads, loads or writes anything. */
struct CommandLine
{
    CommandLine (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
        {
            // File names and moment names may be any text, but only UTF-8 survives in a juce::String: JUCE takes
            // apart names with malformed bytes at the wrong places, and some malformed forms even make it copy
            // past the end of its buffer. Such an argument is kept only as a printable stand-in and refused.
            const auto size = std::strlen (argv[i]);
            if (isValidUtf8 (argv[i], size))
            {
                args.add (juce::String::fromUTF8 (argv[i], (int) size));
                continue;
            }

            const auto shownText = escaped (argv[i], size);
            const auto previous = args.isEmpty() ? juce::String() : args[args.size() - 1];
            args.add (shownText);
            const auto owner = previous.startsWith ("--") ? previous + ": " : juce::String();
            errors.add (owner + "\"" + shownText + "\" is not valid UTF-8 (a name written in another encoding?); "
                        "give a path whose every name is UTF-8, renaming the folder if need be");
        }
    }

    bool has (const char* flag) const { return args.contains (flag); }

    /** The value after a flag, or the fallback when the flag or its value is missing. */
    juce::String option (const char* flag, const juce::String& fallback) const
    {
        const int i = args.indexOf (flag);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    }

    /** Checks the shape of the arguments: every "--" argument is one of the flags that take a value (and has one)
        or one of the switches, none is given twice, and the remaining arguments are collected in words. Whatever
        does not fit goes to errors. */
    void expect (std::initializer_list<const char*> valueFlags, std::initializer_list<const char*> switches)
    {
        auto isIn = [] (const juce::String& arg, std::initializer_list<const char*> list)
        {
            for (const auto* name : list)
                if (arg == name)
                    return true;
            return false;
        };

        juce::StringArray seen;
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            if (! arg.startsWith ("--"))
            {
                words.add (arg);
                continue;
            }

            if (seen.contains (arg))
                errors.add (arg + " is given more than once");
            seen.add (arg);

            if (isIn (arg, valueFlags))
            {
                if (i + 1 >= args.size())
                    errors.add (arg + " needs a value");
                ++i; // the value may itself begin with '-' ("--tail -1" is refused as a number, not as a flag)
            }
            else if (! isIn (arg, switches))
            {
                errors.add ("unknown option " + arg);
            }
        }
    }

    /** The number after a flag: the fallback when the flag is absent, else a finite decimal number from min to max.
        Anything else is added to errors with the range, and the fallback is returned. */
    double number (const char* flag, double fallback, double min, double max)
    {
        if (! has (flag))
            return fallback;
        const auto text = option (flag, {});
        double value = 0.0;
        if (parseNumber (text, value) && value >= min && value <= max)
            return value;
        errors.add (juce::String (flag) + " must be a number from " + shown (min) + " to " + shown (max) + " (got \"" + text + "\")");
        return fallback;
    }

    /** The whole number after a flag, from min to max; as number() otherwise. */
    int integer (const char* flag, int fallback, int min, int max)
    {
        if (! has (flag))
            return fallback;
        const auto text = option (flag, {});
        double value = 0.0;
        if (parseNumber (text, value) && value >= min && value <= max && value == std::floor (value))
            return (int) value;
        errors.add (juce::String (flag) + " must be a whole number from " + juce::String (min) + " to " + juce::String (max)
                    + " (got \"" + text + "\")");
        return fallback;
    }

    /** Reads text that is entirely one finite decimal number ("48000", "-6", "0.25", "1e3"); false for anything
        else, "nan", "inf", hexadecimal and trailing characters included. */
    static bool parseNumber (const juce::String& text, double& value)
    {
        const auto s = text.trim().toStdString();
        if (s.empty() || s.find_first_not_of ("0123456789+-.eE") != std::string::npos)
            return false;
        char* end = nullptr;
        const double parsed = std::strtod (s.c_str(), &end);
        if (end != s.c_str() + s.size() || ! std::isfinite (parsed))
            return false;
        value = parsed;
        return true;
    }

    /** A number for a message: no trailing zeros ("8000", "0.5"). */
    static juce::String shown (double value)
    {
        if (value == std::floor (value) && std::abs (value) < 1.0e15)
            return juce::String ((juce::int64) value);
        return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::StringArray args;
    /** The arguments that are neither flags nor their values, in order (parameter overrides such as "reverbMix=0.3").
        Filled by expect(). */
    juce::StringArray words;
    /** Everything wrong with the arguments so far, one line each naming the argument. */
    juce::StringArray errors;

private:
    /** The bytes with every byte outside printable ASCII written as \xNN. */
    static juce::String escaped (const char* bytes, size_t size)
    {
        juce::String out;
        for (size_t i = 0; i < size; ++i)
        {
            const auto byte = (unsigned char) bytes[i];
            if (byte >= 0x20 && byte < 0x7f)
                out << (char) byte;
            else
                out << "\\x" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
        }
        return out;
    }
};
