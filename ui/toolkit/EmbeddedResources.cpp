/*
 * Thin wrappers over the generated BinaryData table: a lookup by name that reports the size
 * through its out parameter, and the count and names of the resources for listing them.
 */
#include "ui/toolkit/EmbeddedResources.h"

#include <BinaryData.h>

const char* findEmbeddedResource (const char* name, int& size)
{
    // Cleared first, so every path that fails leaves size at 0.
    size = 0;

    if (name == nullptr || *name == 0)
        return nullptr;

    int found = 0;
    if (const char* data = BinaryData::getNamedResource (name, found); data != nullptr && found > 0)
    {
        size = found;
        return data;
    }
    return nullptr;
}

int numEmbeddedResources()
{
    return BinaryData::namedResourceListSize;
}

const char* embeddedResourceName (int index)
{
    if (index < 0 || index >= BinaryData::namedResourceListSize)
        return nullptr;
    return BinaryData::namedResourceList[index];
}
