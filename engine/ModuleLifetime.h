#pragma once

/** Any thread, typically the one that just gave up waiting for another: keeps the code of the module this function
    is compiled into (the plug-in's shared library; the program itself for the standalone) loaded until the process
    ends. Every thread of ours that its owner stops waiting for (a loader or the streamer stuck in a file system that
    does not answer, the downloader in a network call) is left to end on its own, still running our code; a host
    that unloads the plug-in when its last instance goes would otherwise pull that code from under it. The first
    call takes the module's own reference, marked never to be dropped; later calls cost one atomic load. Returns
    whether the module is kept: false when the system could not tell which module this is or would not take the
    reference (moduleKeepFailure says which), and a caller leaving a thread behind then says so in its log. */
bool keepModuleLoaded() noexcept;

/** Any thread: whether keepModuleLoaded has taken the module's reference in this process (diagnostics, tests). */
bool isModuleKeptLoaded() noexcept;

/** Any thread: what failed in the calling thread's last call of keepModuleLoaded that returned false (the system's
    own words where it gave any); empty text when none failed on this thread. Valid until the thread's next call. */
const char* moduleKeepFailure() noexcept;
