#include "ui/toolkit/EmbeddedResources.h"

const char* findEmbeddedResource (const char*, int& size)
{
    size = 0;
    return nullptr; // not yet built
}
