// The built Kelvo.vst3 let go by its host while one of its loaders is deep in a file that takes an hour to open (a
// FLAC file whose header goes on for a terabyte of padding, as a file on a share that answers slowly would): the host
// deletes the instance, releases the module as JUCE's hosting does (its cache of modules unloads it), and runs on.
// The loader must end within its owner's bounded stop, so that nothing of ours runs when the code goes away: a
// thread still running in the unmapped module crashes the host.
#include "engine/LibraryLocation.h"
#include "engine/LoaderThread.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <memory>

#ifndef KELVO_VST3_BUNDLE
 #error "KELVO_VST3_BUNDLE must hold the path of the built Kelvo.vst3 bundle"
#endif

using namespace kelvo::test;

namespace
{
    /** A header that takes about an hour to read. */
    constexpr juce::int64 hourOfPadding = (juce::int64) 1 << 40;
    /** The plug-in's own bound on waiting for a loader, and room for a busy machine. */
    constexpr int loaderBoundMs = loaderStopTimeoutMs + 8000;
    /** How long the host runs on once the module is gone. A thread of ours still running there faults at its next
        instruction; these seconds also give one inside a system call (a read, a wait) time to come back into it. */
    constexpr int runOnAfterUnloadMs = 2000;

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** The module inside the bundle, the file the host's loader maps. */
    juce::File moduleFileOf (const juce::File& bundle)
    {
        const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        return modules.size() == 1 ? modules.getFirst() : juce::File();
    }

    /** Whether the module is mapped in this process (asked without loading it). */
    bool isMapped (const juce::File& module)
    {
        auto* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }

    /** A library the hosted instrument finds through its settings, as a user's: one sample that plays, so that the
        library is taken. */
    struct HostedLibrary
    {
        HostedLibrary() : fx (home().getChildFile ("Kelvo Samples"))
        {
            fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f));
        }

        LibraryFixture fx;
    };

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

            types.clear();
            format.reset();
            juce::DeletedAtShutdown::deleteAll();
            pumpMessages (runOnAfterUnloadMs);
            return loaderEnded;
        }

        const juce::File bundle { KELVO_VST3_BUNDLE };
        const juce::File module = moduleFileOf (bundle);
        std::unique_ptr<juce::VST3PluginFormat> format;
        juce::OwnedArray<juce::PluginDescription> types;
    };
}

TEST_F (ReleasedKelvo, ASampleTakingAnHourToOpenIsAbandonedAndTheModuleUnloads)
{
    HostedLibrary library;
    const auto stuck = library.fx.addPaddedFlac ("normal/close/A0_v64_rr1.flac", hourOfPadding, SampleSpec::sine (27.5, 0.5f));
    saveLibraryPathSetting (library.fx.root());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitFor ([&] { return holdsFileOpen (stuck); }, 60000)) << "the loader never reached the sample";
    ASSERT_EQ (countThreadsNamed ("SampleLoader"), 1);

    EXPECT_TRUE (releaseEverything (std::move (instance), "SampleLoader")) << "the loader read on past its stop";
    EXPECT_FALSE (isMapped (module)) << "the host's release left the module loaded";
    EXPECT_FALSE (holdsFileOpen (stuck));
}

TEST_F (ReleasedKelvo, ATextureTakingAnHourToOpenIsAbandonedAndTheModuleUnloads)
{
    HostedLibrary library;
    const auto stuck = library.fx.addPaddedFlac ("atmos/textures/usva/n60.flac", hourOfPadding, SampleSpec::sine (261.6, 0.5f));
    saveLibraryPathSetting (library.fx.root());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    juce::AudioProcessorParameter* textureSet = nullptr;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (64) == "Texture Set")
            textureSet = parameter;
    ASSERT_NE (textureSet, nullptr);
    const auto usva = textureSet->getValueForText ("usva");
    ASSERT_EQ (textureSet->getText (usva, 64), "usva");
    textureSet->setValueNotifyingHost (usva);

    ASSERT_TRUE (pumpUntil ([&] { return holdsFileOpen (stuck); }, 60000)) << "the texture loader never reached the file";
    ASSERT_EQ (countThreadsNamed ("KelvoTextureSet"), 1);

    EXPECT_TRUE (releaseEverything (std::move (instance), "KelvoTextureSet")) << "the loader read on past its stop";
    EXPECT_FALSE (isMapped (module)) << "the host's release left the module loaded";
    EXPECT_FALSE (holdsFileOpen (stuck));
}
