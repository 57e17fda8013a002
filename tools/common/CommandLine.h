#pragma once

#include <juce_core/juce_core.h>

/** The arguments of a tool: flags with values ("--rate 48000") and bare words ("reverbMix=0.3"). */
struct CommandLine
{
    CommandLine (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i])); // file names and moment names may be any text
    }

    bool has (const char* flag) const { return args.contains (flag); }

    /** The value after a flag, or the fallback when the flag or its value is missing. */
    juce::String option (const char* flag, const juce::String& fallback) const
    {
        const int i = args.indexOf (flag);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    }

    juce::StringArray args;
};
