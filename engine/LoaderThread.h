#pragma once

#include <juce_core/juce_core.h>

/** Whether the thread running a load has been asked to stop. Loads run without a thread (null) never are. */
inline bool loaderAskedToExit (const juce::Thread* thread)
{
    return thread != nullptr && thread->threadShouldExit();
}
