#pragma once

// JSON texts that hide their depth from a byte count, and the measure of a parsed tree, shared by the reader's
// tests and its fuzzer.
#include <juce_core/juce_core.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::test
{
    /** "[" and "]" in their overlong two-byte forms (C1 9B, C1 9D), depth times each inside one real array: a
        reader that decodes overlong forms sees depth + 1 levels, a byte count sees one. 400 kB at 100,000. */
    inline std::string overlongNestedJson (int depth)
    {
        std::string text = "[";
        text.reserve ((size_t) depth * 4 + 2);
        for (int i = 0; i < depth; ++i)
            text += "\xc1\x9b";
        for (int i = 0; i < depth; ++i)
            text += "\xc1\x9d";
        return text + "]";
    }

    /** ['"', [[[...]]], '"']: for a reader that takes single-quoted strings, a string holding one double quote on
        either side of depth levels; for a byte count that knows only double quotes, one string holding the
        levels. 400 kB at 200,000. */
    inline std::string quoteHiddenNestedJson (int depth)
    {
        return "['\"', " + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') + ", '\"']";
    }

    /** The depths at which the two texts are 400 kB long. */
    constexpr int overlongNestedDepth = 100000;
    constexpr int quoteHiddenNestedDepth = 200000;

    /** How deep a tree nests (a scalar 0, an empty array 1), how many values it holds (containers included, keys
        not) and how many distinct key names. Walks without recursion, so that a tree deeper than the reader allows is measured, not crashed
        on. */
    struct VarShape
    {
        int depth = 0;
        juce::int64 values = 0;
        size_t distinctKeys = 0;
    };

    inline VarShape measureVar (const juce::var& root)
    {
        VarShape shape;
        std::set<juce::String> keys;
        std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };

        while (! pending.empty())
        {
            const auto [value, level] = pending.back();
            pending.pop_back();
            ++shape.values;

            if (const auto* array = value->getArray())
            {
                shape.depth = juce::jmax (shape.depth, level + 1);
                for (const auto& item : *array)
                    pending.emplace_back (&item, level + 1);
            }
            else if (auto* object = value->getDynamicObject())
            {
                shape.depth = juce::jmax (shape.depth, level + 1);
                for (const auto& property : object->getProperties())
                {
                    keys.insert (property.name.toString());
                    pending.emplace_back (&property.value, level + 1);
                }
            }
        }

        shape.distinctKeys = keys.size();
        return shape;
    }
}
