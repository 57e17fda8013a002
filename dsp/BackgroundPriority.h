#pragma once

#if defined(__linux__)
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
 #include <algorithm>
 #include <cerrno>
#endif

/** How far below its process a loader started at JUCE's low priority runs, in nice steps. JUCE 7 starts every
    thread on Linux at its process's scheduling priority whatever priority it is given, so the layer loaders
    competed with the message thread as equals: at a standalone's start on two cores, the editor's first frame
    waited behind the noise loops' decoding. Five steps weigh such a thread a third of an equal
    one where the two share a core (it gets about a quarter of it), and leave it the whole of an idle core. */
inline constexpr int lowPriorityNiceSteps = 5;

/** Lowers the calling thread (only it) to low priority where JUCE does not: its nice value rises by
    lowPriorityNiceSteps, at most to the least priority, 19. One way: an unprivileged thread cannot rise again, so
    only threads that stay low call it, first thing in their run. Any thread. */
inline void runCallingThreadAtLowPriority()
{
#if defined(__linux__)
    const auto thread = (id_t) syscall (SYS_gettid);
    errno = 0;
    const int nice = getpriority (PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority (PRIO_PROCESS, thread, std::min (19, nice + lowPriorityNiceSteps));
#endif
}
