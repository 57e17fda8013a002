/* Preloaded into the standalone application by standalone-start-loop.sh (SLOW_JACK_THREADS=1): every thread the
   JACK library creates starts only after a delay, as on a machine whose cores are all taken. The JACK library waits
   a bounded time for the thread of its message buffer; when that time runs out it frees the thread's object and
   the thread, once it runs, crashes the process. The delay outlasts that wait however the machine stretches its
   1 ms sleeps (1.5 s did not, under a load of 35 on 8 cores), which makes the crash of a start that opens a JACK
   client certain rather than rare. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const unsigned delayMicroseconds = 6000000;

struct DelayedStart
{
    void* (*function) (void*);
    void* argument;
};

static void* startLate (void* p)
{
    struct DelayedStart start = *(struct DelayedStart*) p;
    free (p);
    usleep (delayMicroseconds);
    return start.function (start.argument);
}

int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*function) (void*), void* argument)
{
    int (*realCreate) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*)
        = (int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*)) dlsym (RTLD_NEXT, "pthread_create");
    Dl_info caller;

    if (dladdr (__builtin_return_address (0), &caller) != 0 && caller.dli_fname != NULL
        && strstr (caller.dli_fname, "libjack") != NULL)
    {
        struct DelayedStart* start = malloc (sizeof *start);

        if (start != NULL)
        {
            start->function = function;
            start->argument = argument;
            fputs ("slow-jack-threads: a thread of the JACK library starts late\n", stderr);
            return realCreate (thread, attributes, startLate, start);
        }
    }

    return realCreate (thread, attributes, function, argument);
}
