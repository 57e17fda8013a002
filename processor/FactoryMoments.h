#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** One factory moment as the editor shows it: its name (also its file name without ".xml"), its long
    description, its tier (0 "piano", 1 "kelvot") and the short text under its sigil. */
struct FactoryMoment
{
    juce::String name;
    juce::String description;
    int tier = 0;
    juce::String shortDescription;
};

/** One value a factory moment sets over the defaults: a parameter id and a plain value in the parameter's
    own units (dB, choice index, 0/1 for switches). */
struct FactoryMomentValue
{
    const char* parameterId;
    float plainValue;
};

namespace FactoryMoments
{
    /** Version of the factory set written by this program; ".factory_version" records the version that wrote
        the files in the moments folder. Raise it whenever the table or its values change. */
    inline constexpr int currentVersion = 14;
    /** Factory sets before this version had the retired moments of retiredNames(). */
    inline constexpr int retiredNamesBefore = 8;
    /** Sets before this version shipped "Default". */
    inline constexpr int legacyDefaultBefore = 11;
    /** Sets before this version shipped "jouset". */
    inline constexpr int jousetBefore = 13;

    /** The ten factory moments in display order. Built once; the first use is thread-safe. */
    const std::vector<FactoryMoment>& table();

    /** The values of the table's row at index, in the order they are set; empty outside the table. */
    const std::vector<FactoryMomentValue>& valuesOf (int index);

    /** Names of the moments of earlier factory sets, in the order their files are retired. */
    const juce::StringArray& retiredNames();
}
