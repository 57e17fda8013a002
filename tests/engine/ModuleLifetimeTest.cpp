// keepModuleLoaded in a module a host loads and lets go: a small library of its own holding nothing but
// engine/ModuleLifetime.cpp, loaded with dlopen. Unpinned, the module goes with its last handle; pinned, it stays
// mapped for the life of the process, whatever the host closes.
#include "engine/ModuleLifetime.h"
#include <gtest/gtest.h>
#include <dlfcn.h>

#ifndef KELVO_MODULE_LIFETIME_PROBE
 #error "KELVO_MODULE_LIFETIME_PROBE must hold the path of the probe module"
#endif

namespace
{
    /** Whether the probe module is mapped in this process (asked without loading it). */
    bool probeIsMapped()
    {
        auto* handle = ::dlopen (KELVO_MODULE_LIFETIME_PROBE, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }

    using ModuleFunction = bool (*)() noexcept;

    /** The module's own copy of a function of ModuleLifetime.h, by its C++ name. */
    ModuleFunction functionOf (void* module, const char* mangledName)
    {
        return reinterpret_cast<ModuleFunction> (::dlsym (module, mangledName));
    }

    constexpr const char* keepName = "_Z16keepModuleLoadedv";
    constexpr const char* keptName = "_Z18isModuleKeptLoadedv";
}

TEST (ModuleLifetime, AModuleThatKeepsItselfLoadedStaysMappedAfterItsHostClosesIt)
{
    ASSERT_FALSE (probeIsMapped());

    // Unpinned, the host's close unloads it.
    auto* module = ::dlopen (KELVO_MODULE_LIFETIME_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();
    ASSERT_NE (functionOf (module, keptName), nullptr);
    EXPECT_FALSE (functionOf (module, keptName)());
    ASSERT_EQ (::dlclose (module), 0);
    EXPECT_FALSE (probeIsMapped()) << "a module nothing keeps should go with its last handle";

    // Pinned from inside (as a thread left behind pins it), it outlives the host's close.
    module = ::dlopen (KELVO_MODULE_LIFETIME_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();
    const auto keep = functionOf (module, keepName);
    const auto kept = functionOf (module, keptName);
    ASSERT_NE (keep, nullptr);
    EXPECT_TRUE (keep());
    EXPECT_TRUE (keep()) << "a second call finds it kept";
    ASSERT_EQ (::dlclose (module), 0);
    ASSERT_TRUE (probeIsMapped()) << "the host's close unloaded a module that keeps itself loaded";
    EXPECT_TRUE (kept()) << "its code and state are still there";

    // The program's own copy: nothing to pin, and nothing of the probe's.
    EXPECT_TRUE (keepModuleLoaded());
}
