#pragma once

/** The editor's pictures and typefaces, compiled into the program as named resources (see resources/).
    A file name becomes its resource name by deleting every "-" and turning the "." before the extension into
    "_" ("A1-rule.png" is A1rule_png). Any thread; the data is constant. */

/** The bytes and size of a named resource; null and size 0 for a null or empty name or an unknown one.
    The lookup compares a 31-hash of the name (hash = hash * 31 + byte, over the bytes as signed chars), so
    only the hash decides; the names in the set have distinct hashes. Any thread. */
const char* findEmbeddedResource (const char* name, int& size);

/** How many resources are embedded. Any thread. */
int numEmbeddedResources();

/** The name of the embedded resource at an index (in the order they were compiled in); null outside
    0 .. numEmbeddedResources() - 1. Any thread. */
const char* embeddedResourceName (int index);
