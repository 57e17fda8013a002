#pragma once

// Files that a test's thread may not open for their permissions, whoever runs the tests: the tests run as root,
// and root opens a file of mode 000 regardless.
#include <juce_core/juce_core.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvo::test
{
/** While it lives, the calling thread opens files as their permissions say, as root too: the capabilities that pass
    over a file's permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave the thread's effective set and come back
    at the end (they stay in its permitted set, so taking them back needs no privilege). A file of mode 000 then
    cannot be opened even by its owner; folders and files with the usual modes open as before. Only the calling
    thread changes (capabilities belong to a thread on Linux): other threads of the process keep them, and a thread
    it starts meanwhile inherits the change for its whole life (a watch or loader started under it meets file
    permissions as any user does). Nothing changes for a user without those capabilities. */
class PermissionsHeld
{
public:
    PermissionsHeld()
    {
        if (syscall (SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct without[2] = { saved[0], saved[1] };
        without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = syscall (SYS_capset, &header, without) == 0;
    }

    ~PermissionsHeld()
    {
        if (changed)
            syscall (SYS_capset, &header, saved);
    }

    PermissionsHeld (const PermissionsHeld&) = delete;
    PermissionsHeld& operator= (const PermissionsHeld&) = delete;

    /** Whether the capabilities left the thread (false for a user who never had them, or where capset failed). */
    bool dropped() const noexcept { return changed; }

    /** Whether the calling thread can open the file for reading now. */
    static bool canOpen (const juce::File& file)
    {
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        ::close (descriptor);
        return true;
    }

private:
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};
} // namespace kelvo::test
