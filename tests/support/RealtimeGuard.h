#pragma once

// Test-only guard for real-time safety: counts what a thread does that a real-time audio thread must not do.
//
// RealtimeGuard.cpp replaces the process's allocation functions (operator new and delete in every form, malloc,
// calloc, realloc, free, posix_memalign, aligned_alloc, memalign), the pthread waits (mutex and rwlock locks,
// condition-variable waits) and the file functions (open, openat, fopen, read, pread, fread). Each forwards to
// the C library at once; only on a thread that has armed the guard does it first record the event with its raw
// stack frames in a fixed array. The recording path neither allocates nor locks; frames are symbolised later,
// on request, outside the counted stretch.
//
// Link RealtimeGuard.cpp into one test binary only: the replacements act for the whole process.
// A try-lock counts as a lock when it succeeds (the lock is then held on the armed thread); a failed one is not
// counted, since it neither blocks nor holds anything.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test
{
    class RealtimeGuard
    {
    public:
        enum class Kind : std::uint8_t { allocation, deallocation, lock, wait, fileOpen, fileRead };
        static constexpr int numKinds = 6;
        static const char* kindName (Kind kind) noexcept;

        /** Frames kept per event: enough to reach the block road from the deepest stage. */
        static constexpr int maxFrames = 40;
        /** Events kept with their stacks between two clears; more are counted but not kept. */
        static constexpr int capacity = 4096;

        struct Event
        {
            Kind kind = Kind::allocation;
            const void* object = nullptr; // the block freed, the mutex locked, the condition waited on
            int numFrames = 0;
            void* frames[maxFrames] {};
        };

        /** Calling thread: starts or stops counting what this thread does. */
        static void arm() noexcept;
        static void disarm() noexcept;
        static bool isArmed() noexcept;

        /** Arms the calling thread for its lifetime. */
        struct ScopedArm
        {
            ScopedArm() noexcept { arm(); }
            ~ScopedArm() { disarm(); }
            ScopedArm (const ScopedArm&) = delete;
            ScopedArm& operator= (const ScopedArm&) = delete;
        };

        /** Events counted since the last clear (all kinds, or one). Any thread. */
        static std::int64_t count() noexcept;
        static std::int64_t count (Kind kind) noexcept;

        /** Events kept since the last clear (at most capacity) and one of them. Read them only while no armed
            thread runs (after it has disarmed or been joined). */
        static int numKept() noexcept;
        static const Event& kept (int index) noexcept;

        /** Forgets all events. Only while no armed thread runs. */
        static void clear() noexcept;

        /** When set, each event's stack is also written to stderr the moment it happens (backtrace_symbols_fd,
            which neither allocates nor locks). KELVO_RTGUARD_TRACE=1 in the environment sets it at start. */
        static void setTraceToStderr (bool shouldTrace) noexcept;

        /** The demangled function names of an event's stack, innermost first, with the guard's own frames
            and the replaced functions themselves left out. Allocates: never while armed. */
        static std::vector<std::string> symbolise (const Event& event);
        /** Kind (with the object for a lock or wait) and the innermost symbolised frames on several lines.
            Allocates: never while armed. */
        static std::string describe (const Event& event);
    };
}
