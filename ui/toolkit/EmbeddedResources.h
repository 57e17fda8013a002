#pragma once

/** The editor's pictures and typefaces, compiled into the program as named resources (see resources/).
    A file name becomes its resource name by deleting every "-" and turning the "." before the extension into
    "_" ("A1-rule.png" is A1rule_png). Any thread; the data is constant. */

/** The bytes and size of a named resource; null and size 0 for a null or empty name or an unknown one. */
const char* findEmbeddedResource (const char* name, int& size);
