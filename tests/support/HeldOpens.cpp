// The program's own open(): see HeldOpens.h.
#include "support/HeldOpens.h"

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

std::atomic<kelvo::test::OpenedFileHook> kelvo::test::openedFileHook { nullptr };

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
