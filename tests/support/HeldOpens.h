// Opens that a test holds, as a read of a network share that stopped answering holds them: the program defines the C
// library's open() itself, so that every open in the process (its own code's and that of a module it loads, such as
// the built plug-in, when the program exports the name: -Wl,--export-dynamic-symbol=open) comes here first, opens the
// file through the C library, and then calls the test's hook with the path on the opening thread, which may hold the
// thread there as long as it likes, whatever the thread is asked meanwhile. Nothing of this is in the product: the
// sample file stream opens its files as it always does.
//
// Only opens without blocking for reading are shown to the hook: the sample file stream's (see openRegularFile), after
// the file opened and before its first byte is read.
//
// Include this header in one source file of a test binary only: it defines the binary's open().
#pragma once

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvo::test
{
    using OpenedFileHook = void (*) (const char* path);

    /** The test's hook (null: none). Any thread; set it before the opens it is for. */
    inline std::atomic<OpenedFileHook> openedFileHook { nullptr };
}

extern "C" __attribute__ ((visibility ("default"))) int open (const char* path, int flags, ...)
{
    mode_t mode = 0;

    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start (arguments, flags);
        mode = (mode_t) va_arg (arguments, int);
        va_end (arguments);
    }

    // The next definition in the process: a sanitizer's, which then calls the C library's, or the C library's itself.
    using Open = int (*) (const char*, int, ...);
    static const auto next = reinterpret_cast<Open> (::dlsym (RTLD_NEXT, "open"));
    const int fd = next != nullptr ? next (path, flags, mode) : (int) ::syscall (SYS_openat, AT_FDCWD, path, flags, mode);

    if (fd >= 0 && (flags & O_NONBLOCK) != 0 && (flags & O_ACCMODE) == O_RDONLY)
        if (const auto hook = kelvo::test::openedFileHook.load())
            hook (path);

    return fd;
}
