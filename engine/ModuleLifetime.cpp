#include "engine/ModuleLifetime.h"

#include <atomic>
#include <cstdio>

#if defined(__linux__)
 #include <dlfcn.h>
 #include <link.h>
#endif

namespace
{
    std::atomic<bool> moduleKept { false };

    /** The calling thread's last failure, for moduleKeepFailure: a system's message is at most a path and a reason. */
    thread_local char lastFailure[512] = "";

    void noteFailure (const char* what, const char* detail) noexcept
    {
        std::snprintf (lastFailure, sizeof (lastFailure), "%s%s%s", what, detail != nullptr ? ": " : "",
                       detail != nullptr ? detail : "");
    }
}

bool keepModuleLoaded() noexcept
{
    if (moduleKept.load (std::memory_order_acquire))
        return true;

   #if defined(__linux__)
    // The module that holds this very function, found by one of its own addresses. RTLD_NOLOAD takes a reference of
    // the module already mapped (it never loads a second copy); RTLD_NODELETE keeps it mapped once the host has
    // dropped its own references. The handle is never closed. The program itself (the standalone, a test) has no
    // name in the loader's map and is never unloaded.
    Dl_info info {};
    link_map* map = nullptr;
    if (::dladdr1 (reinterpret_cast<const void*> (&keepModuleLoaded), &info, reinterpret_cast<void**> (&map),
                   RTLD_DL_LINKMAP) == 0 || map == nullptr)
    {
        noteFailure ("dladdr1 found no module holding the plug-in's code", nullptr);
        return false;
    }
    const bool isProgram = map->l_name == nullptr || map->l_name[0] == '\0';
    if (! isProgram && ::dlopen (map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
    {
        const char* const why = ::dlerror();
        noteFailure ("dlopen would not keep the module", why != nullptr ? why : map->l_name);
        return false;
    }
    moduleKept.store (true, std::memory_order_release);
    return true;
   #else
    // Elsewhere the program's own file keeps its code for as long as a thread runs in it: nothing to do.
    moduleKept.store (true, std::memory_order_release);
    return true;
   #endif
}

bool isModuleKeptLoaded() noexcept
{
    return moduleKept.load (std::memory_order_acquire);
}

const char* moduleKeepFailure() noexcept
{
    return lastFailure;
}
