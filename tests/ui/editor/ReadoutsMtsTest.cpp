// The tuning readout of a tuning table whose external source is a real MTS-ESP client, over the fake client
// library: a connected master's scale name, a master without one, following switched off and the master gone.
#include "ui/editor/Readouts.h"
#include "processor/MtsEspClient.h"
#include "processor/TuningTable.h"
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdlib>

namespace
{
    /** The fake library, opened again by the test: the same file gives the same handle as the client's. */
    struct FakeMaster
    {
        FakeMaster()
        {
            setenv ("KELVO_MTS_LIBRARY", KELVO_FAKE_MTS_PATH, 1);
            handle = dlopen (KELVO_FAKE_MTS_PATH, RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr)
            {
                setMaster = reinterpret_cast<void (*) (bool)> (dlsym (handle, "fakeMts_setMaster"));
                setScaleName = reinterpret_cast<void (*) (const char*)> (dlsym (handle, "fakeMts_setScaleName"));
            }
        }
        ~FakeMaster()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        void* handle = nullptr;
        void (*setMaster) (bool) = nullptr;
        void (*setScaleName) (const char*) = nullptr;
    };

    TEST (TuningTextWithMtsEsp, FollowsTheMastersScaleNameAndFallsBackToTheTemperament)
    {
        FakeMaster fake;
        ASSERT_NE (fake.setMaster, nullptr) << dlerror();
        ASSERT_NE (fake.setScaleName, nullptr);
        fake.setMaster (true);

        MtsEspClient client;
        ASSERT_TRUE (client.isLibraryLoaded());
        TuningTable table;
        table.setRoot (4);
        table.setTemperament (4);
        table.setExternalSource (&client);

        fake.setScaleName ("Carlos ALPHA");
        EXPECT_EQ (readouts::tuningTextOf (table), juce::String::fromUTF8 ("mts \xc2\xb7 carlos alpha"));
        fake.setScaleName (nullptr);
        EXPECT_EQ (readouts::tuningTextOf (table), "mts-esp");

        // Following switched off in the settings: the temperament shows at once although the master still runs.
        fake.setScaleName ("Carlos ALPHA");
        client.follow = false;
        EXPECT_EQ (readouts::tuningTextOf (table), juce::String::fromUTF8 ("meantone \xc2\xb7 e"));
        client.follow = true;
        fake.setMaster (false);
        EXPECT_EQ (readouts::tuningTextOf (table), juce::String::fromUTF8 ("meantone \xc2\xb7 e"));
        table.setExternalSource (nullptr);
    }
}
