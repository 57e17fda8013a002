// The built Kelvo.vst3 let go by its host while one of its loaders is deep in a file that takes an hour to open (a
// FLAC file whose header goes on for a terabyte of padding, as a file on a share that answers slowly would): the host
// deletes the instance, releases the module as JUCE's hosting does (its cache of modules unloads it), and runs on.
// The loader must end within its owner's bounded stop, so that nothing of ours runs when the code goes away: a
// thread still running in the unmapped module crashes the host. Each test ends with the module unloaded, as the next
// one starts from: the module left loaded on purpose, with threads of ours stuck in it, is tested in a binary of its
// own (Vst3HeldReadsTest.cpp).
#include "ReleasedKelvo.h"
#include "support/LibraryFixture.h"

using namespace kelvo::test;

namespace
{
    /** A header that takes about an hour to read. */
    constexpr juce::int64 hourOfPadding = (juce::int64) 1 << 40;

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
