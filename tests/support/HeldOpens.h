// Opens that a test holds, as a read of a network share that stopped answering holds them: the program defines the C
// library's open() itself (HeldOpens.cpp, the object library kelvo_held_opens that such a test binary links), so that
// every open in the process (its own code's and that of a module it loads, such as the built plug-in, when the program
// exports the name: -Wl,--export-dynamic-symbol=open) comes there first, opens the file through the C library, and then
// calls the test's hook with the path on the opening thread, which may hold the thread there as long as it likes,
// whatever the thread is asked meanwhile. Nothing of this is in the product: the sample file stream opens its files as
// it always does, and ShippedBinariesCarryNoTestHooks fails when a shipped binary defines open() or any other name the
// test support defines.
//
// Only opens without blocking for reading are shown to the hook: the sample file stream's (see openRegularFile), after
// the file opened and before its first byte is read.
#pragma once

#include <atomic>

namespace kelvo::test
{
    using OpenedFileHook = void (*) (const char* path);

    /** The test's hook (null: none). Any thread; set it before the opens it is for. */
    extern std::atomic<OpenedFileHook> openedFileHook;
}
