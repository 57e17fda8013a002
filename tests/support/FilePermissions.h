#pragma once

#if defined(__linux__)
 #include <linux/capability.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace kelvo::test
{
    /** While it lives, the thread that made it meets file permissions as any user meets them, root included, and so
        does every thread it starts meanwhile, for that thread's whole life: root's overriding of file permissions
        (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leaves the thread's effective capabilities and comes back when this
        goes. Tests run as root in containers, where a folder made unreadable (chmod 000) would otherwise still be
        read. Nothing changes for a user without those capabilities; whether the drop took is in `dropped`. */
    class FilePermissionsApply
    {
    public:
        FilePermissionsApply()
        {
#if defined(__linux__)
            if (capget (header, data) != 0)
                return;
            before0 = data[0].effective;
            data[0].effective &= ~overriding;
            dropped = capset (header, data) == 0;
#endif
        }

        ~FilePermissionsApply()
        {
#if defined(__linux__)
            if (! dropped)
                return;
            capget (header, data);
            data[0].effective = before0;
            capset (header, data);
#endif
        }

        bool dropped = false;

    private:
#if defined(__linux__)
        static int capget (__user_cap_header_struct& h, __user_cap_data_struct* d)
        {
            return (int) syscall (SYS_capget, &h, d);
        }
        static int capset (__user_cap_header_struct& h, __user_cap_data_struct* d)
        {
            return (int) syscall (SYS_capset, &h, d);
        }
        static constexpr unsigned overriding = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        unsigned before0 = 0;
#endif
    };
}
