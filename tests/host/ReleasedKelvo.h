// The host of the unload tests: JUCE's VST3 hosting with the built Kelvo.vst3, which creates instances and then lets
// the module go as a JUCE host does when it is done with the plug-in (the format, then JUCE's cache of open modules,
// which unloads it).
#pragma once

#include "engine/LibraryLocation.h"
#include "engine/LoaderThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <memory>

#ifndef KELVO_VST3_BUNDLE
 #error "KELVO_VST3_BUNDLE must hold the path of the built Kelvo.vst3 bundle"
#endif

namespace kelvo::test
{
    /** The plug-in's own bound on waiting for a loader, and room for a busy machine. */
    constexpr int loaderBoundMs = loaderStopTimeoutMs + 8000;
    /** How long the host runs on once the module is gone. A thread of ours still running there faults at its next
        instruction; these seconds also give one inside a system call (a read, a wait) time to come back into it. */
    constexpr int runOnAfterUnloadMs = 2000;

    inline juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** The module inside the bundle, the file the host's loader maps. */
    inline juce::File moduleFileOf (const juce::File& bundle)
    {
        const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        return modules.size() == 1 ? modules.getFirst() : juce::File();
    }

    /** Whether the module is mapped in this process (asked without loading it). */
    inline bool isMapped (const juce::File& module)
    {
        auto* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }

    /** The host: JUCE's VST3 hosting with the built bundle. */
    class ReleasedKelvo : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (bundle.isDirectory()) << "no bundle at " << bundle.getFullPathName();
            ASSERT_TRUE (module.existsAsFile());
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (types, bundle.getFullPathName());
            ASSERT_EQ (types.size(), 1);
        }

        std::unique_ptr<juce::AudioPluginInstance> createInstance()
        {
            juce::String error;
            auto created = format->createInstanceFromDescription (*types.getFirst(), 48000.0, 256, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return created;
        }

        /** Deletes the instance and lets the module go as a JUCE host does when it is done with the plug-in: the
            format goes, then the cache of open modules (kept for the life of the host's JUCE, deleted at its
            shutdown), which calls the module's exit and unloads it. Then runs on. Returns whether the loader's
            thread ended (at most loaderBoundMs after the instance went). */
        bool releaseEverything (std::unique_ptr<juce::AudioPluginInstance> instance, const char* loaderName)
        {
            instance.reset();
            const bool loaderEnded = waitFor ([&] { return countThreadsNamed (loaderName) == 0; }, loaderBoundMs);
            letTheModuleGo();
            return loaderEnded;
        }

        /** The format goes, then the cache of open modules, as in releaseEverything; then runs on. */
        void letTheModuleGo()
        {
            types.clear();
            format.reset();
            juce::DeletedAtShutdown::deleteAll();
            pumpMessages (runOnAfterUnloadMs);
        }

        const juce::File bundle { KELVO_VST3_BUNDLE };
        const juce::File module = moduleFileOf (bundle);
        std::unique_ptr<juce::VST3PluginFormat> format;
        juce::OwnedArray<juce::PluginDescription> types;
    };
}
