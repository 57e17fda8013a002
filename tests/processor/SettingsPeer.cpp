// A second process on the same settings file, for the settings tests: it opens the settings as a processor does, then
// takes turns with the test. In each round it waits for the test's "go-<round>" file in the turn folder, reads
// "cpuEcoMode", writes its round's number as "micLoadMode" and leaves "done-<round>" holding what it read. With
// BURST_WRITES, it then writes "libraryPath" "/peer/1" .. "/peer/<BURST_WRITES>" as fast as it can, once "burst" is
// in the turn folder, and leaves "burst-done".
// usage: kelvo_settings_peer TURN_FOLDER ROUNDS [BURST_WRITES]
// The settings file is the one of the HOME it inherits from the test. Exit status 0, or 2 on a wait that ran out.
#include "processor/Settings.h"
#include <juce_events/juce_events.h>

namespace
{
    /** The test answers within this; a turn that never comes ends the peer instead of leaving it behind. */
    constexpr juce::uint32 turnWaitMs = 120000;

    bool waitForFile (const juce::File& file)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! file.existsAsFile())
        {
            if (juce::Time::getMillisecondCounter() - start > turnWaitMs)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

    /** Writes text to file in one step (a file moved into place), so that the test never reads half of it. */
    void publish (const juce::File& file, const juce::String& text)
    {
        const auto part = file.getSiblingFile (file.getFileName() + ".part");
        part.replaceWithText (text);
        part.moveFileTo (file);
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 1;
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File turns (juce::String::fromUTF8 (argv[1]));
    const int rounds = juce::String (argv[2]).getIntValue();
    const int burstWrites = argc > 3 ? juce::String (argv[3]).getIntValue() : 0;

    // Opened at the start, as a processor opens it: what it holds now goes stale as the test writes.
    getSettingsFile();
    publish (turns.getChildFile ("ready"), "ready");

    for (int round = 1; round <= rounds; ++round)
    {
        if (! waitForFile (turns.getChildFile ("go-" + juce::String (round))))
            return 2;
        const bool eco = readCpuEcoModeSetting();
        writeSetting (SettingsKeys::micLoadMode, round);
        publish (turns.getChildFile ("done-" + juce::String (round)), eco ? "eco on" : "eco off");
    }

    if (burstWrites > 0)
    {
        if (! waitForFile (turns.getChildFile ("burst")))
            return 2;
        for (int n = 1; n <= burstWrites; ++n)
            writeSetting (SettingsKeys::libraryPath, "/peer/" + juce::String (n));
        publish (turns.getChildFile ("burst-done"), "done");
    }
    return 0;
}
