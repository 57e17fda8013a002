// Replacements of the allocation, lock and file functions that record what an armed thread does.
// See RealtimeGuard.h. Every replacement forwards to the C library: the allocation functions through its
// __libc_* entry points (no lookup, so nothing to bootstrap), the others through dlsym (RTLD_NEXT) resolved once
// at start-up and again lazily should a call come before that.

#include "support/RealtimeGuard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

extern "C"
{
    // These are glibc's own allocator entry points, so calling them reaches the real allocator
    // without passing back through the replacements below.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    using Guard = kelvo::test::RealtimeGuard;
    using Kind = Guard::Kind;

    // The flag is per thread, so only a thread that has called arm() is watched; other threads
    // allocate, lock and open files unrecorded.
    thread_local bool armed = false;
    // Set while the guard records, so that anything the unwinder does is neither counted nor recorded twice.
    thread_local bool recording = false;

    std::atomic<bool> traceToStderr { false };
    // Shared by all armed threads and indexed by Kind; they count every event, including those
    // that find no free slot in events.
    std::atomic<std::int64_t> counts[Guard::numKinds] {};
    // Every event claims the next index, and the counter keeps rising past capacity, so numKept
    // caps it when reading.
    std::atomic<int> nextEvent { 0 };
    // Fixed storage, so recording needs no allocation; slots are only written, never freed, and
    // clear() lets later events overwrite them.
    Guard::Event events[Guard::capacity];
}

// Functions of the recording path keep external linkage, so that symbolise() can name and leave out their frames.
namespace kelvo_rtguard_hooks
{
    // Kept out of line so that it appears as a frame of its own, which symbolise can recognise by
    // its namespace and strip.
    __attribute__ ((noinline)) void record (Kind kind, const void* object) noexcept
    {
        recording = true;
        counts[(int) kind].fetch_add (1, std::memory_order_relaxed);
        const int index = nextEvent.fetch_add (1, std::memory_order_relaxed);
        // The fetch_add gives each event its own slot even when several armed threads record at
        // once; an event past capacity is counted but gets no backtrace.
        if (index < Guard::capacity)
        {
            auto& e = events[index];
            e.kind = kind;
            e.object = object;
            e.numFrames = backtrace (e.frames, Guard::maxFrames);
            if (traceToStderr.load (std::memory_order_relaxed))
            {
                static const char header[] = "RealtimeGuard: event on an armed thread\n";
                [[maybe_unused]] auto written = ::write (2, header, sizeof (header) - 1);
                // Tracing goes to file descriptor 2 through write and backtrace_symbols_fd, which
                // print without the allocation that backtrace_symbols would need; write is not
                // replaced here, so it records nothing.
                backtrace_symbols_fd (e.frames, e.numFrames, 2);
            }
        }
        recording = false;
    }

    inline void note (Kind kind, const void* object) noexcept
    {
        // Two thread-local tests inlined into every replacement, so an unarmed thread pays almost
        // nothing.
        if (armed && ! recording)
            record (kind, object);
    }
}

namespace
{
    using namespace kelvo_rtguard_hooks;

    //==============================================================================
    template <typename Function>
    Function resolve (std::atomic<Function>& cache, const char* name, const char* version = nullptr) noexcept
    {
        auto f = cache.load (std::memory_order_acquire);
        if (f == nullptr)
        {
            // RTLD_NEXT finds the next definition after this object, that is the C library's,
            // rather than the replacement defined here.
            void* symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
            // No fallback exists, so a missing symbol aborts the process; since the constructor
            // resolves every entry, that happens at start-up.
            if (symbol == nullptr)
                abort();
            f = reinterpret_cast<Function> (symbol);
            // A race where two threads resolve at once only stores the same pointer twice; the
            // release/acquire pair makes the stored pointer visible to other threads.
            cache.store (f, std::memory_order_release);
        }
        return f;
    }

// Defines real_<name>() with its own static cache; an optional symbol version is passed through to
// dlvsym, and ##__VA_ARGS__ drops the trailing comma when no version is given.
#define KELVO_REAL(name, type, ...)                                                                              \
    type real_##name() noexcept                                                                                  \
    {                                                                                                            \
        static std::atomic<type> cache { nullptr };                                                              \
        return resolve (cache, #name, ##__VA_ARGS__);                                                            \
    }

    using MutexFn = int (*) (pthread_mutex_t*);
    using MutexTimedFn = int (*) (pthread_mutex_t*, const struct timespec*);
    using MutexClockFn = int (*) (pthread_mutex_t*, clockid_t, const struct timespec*);
    using RwFn = int (*) (pthread_rwlock_t*);
    using RwTimedFn = int (*) (pthread_rwlock_t*, const struct timespec*);
    using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
    using CondTimedFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    using CondClockFn = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    using OpenFn = int (*) (const char*, int, ...);
    using OpenAtFn = int (*) (int, const char*, int, ...);
    using Open2Fn = int (*) (const char*, int);
    using OpenAt2Fn = int (*) (int, const char*, int);
    using FopenFn = FILE* (*) (const char*, const char*);
    using ReadFn = ssize_t (*) (int, void*, size_t);
    using PreadFn = ssize_t (*) (int, void*, size_t, off_t);
    using FreadFn = size_t (*) (void*, size_t, size_t, FILE*);

    KELVO_REAL (pthread_mutex_lock, MutexFn)
    KELVO_REAL (pthread_mutex_trylock, MutexFn)
    KELVO_REAL (pthread_mutex_timedlock, MutexTimedFn)
    KELVO_REAL (pthread_mutex_clocklock, MutexClockFn)
    KELVO_REAL (pthread_rwlock_rdlock, RwFn)
    KELVO_REAL (pthread_rwlock_wrlock, RwFn)
    KELVO_REAL (pthread_rwlock_tryrdlock, RwFn)
    KELVO_REAL (pthread_rwlock_trywrlock, RwFn)
    KELVO_REAL (pthread_rwlock_timedrdlock, RwTimedFn)
    KELVO_REAL (pthread_rwlock_timedwrlock, RwTimedFn)
    // The condition-variable functions carry two symbol versions; the plain lookup would find the old ones.
    KELVO_REAL (pthread_cond_wait, CondWaitFn, "GLIBC_2.3.2")
    KELVO_REAL (pthread_cond_timedwait, CondTimedFn, "GLIBC_2.3.2")
    KELVO_REAL (pthread_cond_clockwait, CondClockFn)
    KELVO_REAL (open, OpenFn)
    KELVO_REAL (open64, OpenFn)
    KELVO_REAL (openat, OpenAtFn)
    KELVO_REAL (openat64, OpenAtFn)
    KELVO_REAL (__open_2, Open2Fn)
    KELVO_REAL (__open64_2, Open2Fn)
    KELVO_REAL (__openat_2, OpenAt2Fn)
    KELVO_REAL (__openat64_2, OpenAt2Fn)
    KELVO_REAL (fopen, FopenFn)
    KELVO_REAL (fopen64, FopenFn)
    KELVO_REAL (read, ReadFn)
    KELVO_REAL (pread, PreadFn)
    KELVO_REAL (pread64, PreadFn)
    KELVO_REAL (fread, FreadFn)
#undef KELVO_REAL

    /** Resolves everything at start-up, and lets the unwinder load what it needs, so that an armed thread never
        looks a symbol up or loads a library. */
    __attribute__ ((constructor)) void prepareRealtimeGuard()
    {
        real_pthread_mutex_lock(); real_pthread_mutex_trylock(); real_pthread_mutex_timedlock();
        real_pthread_mutex_clocklock(); real_pthread_rwlock_rdlock(); real_pthread_rwlock_wrlock();
        real_pthread_rwlock_tryrdlock(); real_pthread_rwlock_trywrlock(); real_pthread_rwlock_timedrdlock();
        real_pthread_rwlock_timedwrlock(); real_pthread_cond_wait(); real_pthread_cond_timedwait();
        real_pthread_cond_clockwait(); real_open(); real_open64(); real_openat(); real_openat64(); real___open_2();
        real___open64_2(); real___openat_2(); real___openat64_2(); real_fopen(); real_fopen64(); real_read();
        real_pread(); real_pread64(); real_fread();

        void* frames[4];
        // The first backtrace call may load the unwinding library, so it is made here while no
        // thread is armed.
        backtrace (frames, 4);

        // Only the exact value "1" turns tracing on; any other value leaves it off.
        if (const char* trace = std::getenv ("KELVO_RTGUARD_TRACE"); trace != nullptr && std::strcmp (trace, "1") == 0)
            traceToStderr.store (true);
    }

    bool needsMode (int flags) noexcept
    {
        // O_TMPFILE shares its bits with O_DIRECTORY, so it is tested for all of its bits; testing
        // for any bit would treat a plain O_DIRECTORY open as needing a mode.
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    }
}

namespace kelvo_rtguard_hooks
{
    void* allocate (size_t size)
    {
        note (Kind::allocation, nullptr);
        // A size of zero becomes one, so operator new returns a distinct, non-null pointer for
        // zero bytes, as C++ requires of it.
        return __libc_malloc (size == 0 ? 1 : size);
    }

    void* allocateAligned (size_t size, std::align_val_t alignment)
    {
        note (Kind::allocation, nullptr);
        return __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
    }

    void release (void* p) noexcept
    {
        // A null pointer returns before note, so free(NULL) and deleting nullptr are never
        // counted.
        if (p == nullptr)
            return;
        note (Kind::deallocation, p);
        __libc_free (p);
    }
}

using namespace kelvo_rtguard_hooks;

//==============================================================================
// C allocation
extern "C"
{
    void* malloc (size_t size)
    {
        note (Kind::allocation, nullptr);
        // Unlike allocate, a size of zero is passed through unchanged, and the result is whatever
        // glibc returns.
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        note (Kind::allocation, nullptr);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        // Every realloc counts as one allocation, with the old block as its object, whatever the
        // new size.
        note (Kind::allocation, p);
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        release (p);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        // Rejects an alignment that is zero, not a power of two, or not a multiple of sizeof
        // (void*): 24 fails the power-of-two test (24 & 23 is 16), and 4 fails the multiple test
        // on a 64-bit build. A rejected call is not counted and leaves *result untouched.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
            return EINVAL;
        note (Kind::allocation, nullptr);
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note (Kind::allocation, nullptr);
        // Forwarded without the checks that posix_memalign makes.
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        note (Kind::allocation, nullptr);
        return __libc_memalign (alignment, size);
    }

    //==============================================================================
    // Locks and waits
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        note (Kind::lock, m);
        // A blocking lock is noted before it is taken, whether or not it would have had to wait or
        // would succeed.
        return real_pthread_mutex_lock() (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // A try-lock is noted only when it succeeds, because a failed try returns at once without
        // holding anything.
        const int result = real_pthread_mutex_trylock() (m);
        if (result == 0)
            note (Kind::lock, m);
        return result;
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
    {
        note (Kind::lock, m);
        return real_pthread_mutex_timedlock() (m, t);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const struct timespec* t)
    {
        note (Kind::lock, m);
        return real_pthread_mutex_clocklock() (m, c, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        note (Kind::lock, l);
        return real_pthread_rwlock_rdlock() (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        note (Kind::lock, l);
        return real_pthread_rwlock_wrlock() (l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        const int result = real_pthread_rwlock_tryrdlock() (l);
        if (result == 0)
            note (Kind::lock, l);
        return result;
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        const int result = real_pthread_rwlock_trywrlock() (l);
        if (result == 0)
            note (Kind::lock, l);
        return result;
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        note (Kind::lock, l);
        return real_pthread_rwlock_timedrdlock() (l, t);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        note (Kind::lock, l);
        return real_pthread_rwlock_timedwrlock() (l, t);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        // The recorded object is the condition variable, not the mutex passed alongside it.
        note (Kind::wait, c);
        return real_pthread_cond_wait() (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        note (Kind::wait, c);
        return real_pthread_cond_timedwait() (c, m, t);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
    {
        note (Kind::wait, c);
        return real_pthread_cond_clockwait() (c, m, clock, t);
    }

    //==============================================================================
    // Files
    int open (const char* path, int flags, ...)
    {
        mode_t mode = 0;
        // The mode is read only when the flags say that the caller passed one, since reading a
        // variadic argument that was never passed is undefined; otherwise 0 is forwarded, and the
        // call then ignores it.
        if (needsMode (flags))
        {
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        // The object is the caller's path pointer; describe prints no object for file events, so
        // the string is never read later.
        note (Kind::fileOpen, path);
        return real_open() (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (needsMode (flags))
        {
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        note (Kind::fileOpen, path);
        return real_open64() (path, flags, mode);
    }

    int openat (int dir, const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (needsMode (flags))
        {
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        note (Kind::fileOpen, path);
        return real_openat() (dir, path, flags, mode);
    }

    int openat64 (int dir, const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (needsMode (flags))
        {
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        note (Kind::fileOpen, path);
        return real_openat64() (dir, path, flags, mode);
    }

    // These are the checked entry points that fortified builds call in place of open and openat;
    // they take no mode.
    int __open_2 (const char* path, int flags)
    {
        note (Kind::fileOpen, path);
        return real___open_2() (path, flags);
    }

    int __open64_2 (const char* path, int flags)
    {
        note (Kind::fileOpen, path);
        return real___open64_2() (path, flags);
    }

    int __openat_2 (int dir, const char* path, int flags)
    {
        note (Kind::fileOpen, path);
        return real___openat_2() (dir, path, flags);
    }

    int __openat64_2 (int dir, const char* path, int flags)
    {
        note (Kind::fileOpen, path);
        return real___openat64_2() (dir, path, flags);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        note (Kind::fileOpen, path);
        return real_fopen() (path, mode);
    }

    FILE* fopen64 (const char* path, const char* mode)
    {
        note (Kind::fileOpen, path);
        return real_fopen64() (path, mode);
    }

    ssize_t read (int fd, void* data, size_t size)
    {
        // Any descriptor counts, including pipes and sockets, and no object is kept because a
        // descriptor is not a pointer; fread, by contrast, keeps its FILE*.
        note (Kind::fileRead, nullptr);
        return real_read() (fd, data, size);
    }

    ssize_t pread (int fd, void* data, size_t size, off_t offset)
    {
        note (Kind::fileRead, nullptr);
        return real_pread() (fd, data, size, offset);
    }

    ssize_t pread64 (int fd, void* data, size_t size, off_t offset)
    {
        note (Kind::fileRead, nullptr);
        return real_pread64() (fd, data, size, offset);
    }

    size_t fread (void* data, size_t size, size_t count, FILE* file)
    {
        note (Kind::fileRead, file);
        return real_fread() (data, size, count, file);
    }
}

//==============================================================================
// C++ allocation, every replaceable form
void* operator new (std::size_t size)
{
    // The throwing forms turn a null result into std::bad_alloc, while the nothrow forms return
    // the null pointer as it is.
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

// Every delete form ignores the size and alignment and goes to release, because __libc_free also
// frees blocks that came from __libc_memalign.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

//==============================================================================
namespace kelvo::test
{
    const char* RealtimeGuard::kindName (Kind kind) noexcept
    {
        switch (kind)
        {
            case Kind::allocation:   return "allocation";
            case Kind::deallocation: return "free";
            case Kind::lock:         return "lock";
            case Kind::wait:         return "wait";
            case Kind::fileOpen:     return "file open";
            case Kind::fileRead:     return "file read";
        }
        // Reached only for a value outside the enumeration.
        return "?";
    }

    // Affects only the calling thread, because armed is thread-local.
    void RealtimeGuard::arm() noexcept { armed = true; }
    void RealtimeGuard::disarm() noexcept { armed = false; }
    bool RealtimeGuard::isArmed() noexcept { return armed; }

    std::int64_t RealtimeGuard::count() noexcept
    {
        std::int64_t total = 0;
        // Sums the kinds one load at a time, so the total is not a single snapshot while another
        // armed thread is still recording.
        for (auto& c : counts)
            total += c.load();
        return total;
    }

    std::int64_t RealtimeGuard::count (Kind kind) noexcept { return counts[(int) kind].load(); }

    // After capacity + 5 events, numKept returns capacity while count() still reports all of them.
    int RealtimeGuard::numKept() noexcept { return std::min (nextEvent.load(), capacity); }

    // There is no bounds check, so index must be below numKept().
    const RealtimeGuard::Event& RealtimeGuard::kept (int index) noexcept { return events[index]; }

    void RealtimeGuard::clear() noexcept
    {
        for (auto& c : counts)
            c.store (0);
        // Resetting the index lets new events reuse the slots from the start; the old contents
        // stay until they are overwritten.
        nextEvent.store (0);
    }

    void RealtimeGuard::setTraceToStderr (bool shouldTrace) noexcept { traceToStderr.store (shouldTrace); }

    std::vector<std::string> RealtimeGuard::symbolise (const Event& event)
    {
        // Arming is per thread, so this aborts only when called from a thread that is itself
        // armed.
        if (armed)
            abort(); // symbolising allocates: it would record itself

        std::vector<std::string> names;
        char** symbols = backtrace_symbols (event.frames, event.numFrames);
        if (symbols == nullptr)
            return names;

        for (int i = 0; i < event.numFrames; ++i)
        {
            // "path(mangled+0x12) [0xaddress]"
            std::string text = symbols[i];
            std::string name;
            const auto open = text.find ('(');
            // Searches for either '+' or ')', so an entry with a name but no offset, such as
            // "(name)", still yields the name.
            const auto plus = text.find_first_of ("+)", open == std::string::npos ? 0 : open);
            // An entry with no name, such as "(+0x12)", has '+' right after '(', so the whole line
            // is kept as the frame's name.
            if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
            {
                const std::string mangled = text.substr (open + 1, plus - open - 1);
                int status = 0;
                char* demangled = abi::__cxa_demangle (mangled.c_str(), nullptr, nullptr, &status);
                // For example, _ZN3foo3barEv becomes foo::bar(); a C name such as malloc does not
                // demangle, so it stays as written, which is why ownFrames lists plain names.
                name = status == 0 && demangled != nullptr ? demangled : mangled;
                std::free (demangled);
            }
            else
            {
                name = text;
            }
            names.push_back (name);
        }
        std::free (symbols);

        // Leave out the recorder and the replaced function it was called from (innermost frames).
        static const char* const ownFrames[] = {
            "malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc", "memalign", "open", "open64",
            "openat", "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2", "fopen", "fopen64", "read",
            "pread", "pread64", "fread"
        };
        // The "pthread_" prefix covers every lock and wait replacement, and the namespace prefix
        // covers record, note, allocate and release.
        static const char* const ownPrefixes[] = { "operator new", "operator delete", "pthread_",
                                                   "kelvo_rtguard_hooks::" };
        size_t first = 0;
        // Strips only the leading run of the guard's own frames and stops at the first other
        // frame, so a matching name deeper in the call chain is kept.
        while (first < names.size())
        {
            const auto& name = names[first];
            bool own = false;
            for (const char* f : ownFrames)
                own = own || name == f;
            for (const char* f : ownPrefixes)
                own = own || name.rfind (f, 0) == 0;
            if (! own)
                break;
            ++first;
        }
        names.erase (names.begin(), names.begin() + (std::ptrdiff_t) first);
        return names;
    }

    std::string RealtimeGuard::describe (const Event& event)
    {
        std::string text = std::string (kindName (event.kind));
        // An address is printed only for locks and waits, where the object tells which lock was
        // involved; for other kinds the object is a path, a FILE* or null.
        if (event.kind == Kind::lock || event.kind == Kind::wait)
        {
            char object[32];
            std::snprintf (object, sizeof (object), " (%p)", event.object);
            text += object;
        }
        // The innermost frames say where; the rest is the test's own call chain.
        constexpr size_t framesShown = 14;
        const auto frames = symbolise (event);
        for (size_t i = 0; i < frames.size() && i < framesShown; ++i)
            text += "\n    " + frames[i];
        return text;
    }
}
