// A second process on the same settings file, for the settings tests. It opens the settings as a processor does and
// then does one of two things, led by files the test makes in a turn folder.
//
// Turns (usage: kelvo_settings_peer TURN_FOLDER ROUNDS [BURST_WRITES]): in each round it waits for the test's
// "go-<round>" file, reads "cpuEcoMode", writes its round's number as "micLoadMode" and leaves "done-<round>" holding
// what it read once its change is saved. With BURST_WRITES, it then writes "libraryPath" "/peer/1" ..
// "/peer/<BURST_WRITES>" as fast as it can, once "burst" is in the turn folder, and leaves "burst-done" once all of
// it is saved.
//
// Keys of its own (usage: kelvo_settings_peer own TURN_FOLDER NAME COUNT): leaves "ready-<NAME>", waits for "go", then
// writes "<NAME>-1" = 1 .. "<NAME>-<COUNT>" = COUNT as fast as it can. Each change is made while the test may hold
// the lock between processes; the test makes "released" before it lets go of it. "changed-<NAME>" then says
// "returned <r> saved <s>": r changes returned while "released" was not there yet (the lock still held), and s of
// those said they were saved; "slowest-<NAME>" the milliseconds the slowest of those r took to return. It then
// waits until all its changes are saved and leaves "done-<NAME>".
//
// The settings file is the one of the HOME it inherits from the test. Exit status 0, or 2 on a wait that ran out.
#include "processor/Settings.h"
#include <juce_events/juce_events.h>
#include <algorithm>

namespace
{
    /** The test answers within this; a turn that never comes ends the peer instead of leaving it behind. */
    constexpr juce::uint32 turnWaitMs = 120000;

    bool waitFor (const std::function<bool()>& condition)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() - start > turnWaitMs)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

    /** Whether every change of this process is in the file (a change that found the lock taken is written later). */
    bool saved() { return getSettingsFile()->saveIfNeeded(); }

    bool waitForFile (const juce::File& file)
    {
        return waitFor ([&file] { return file.existsAsFile(); });
    }

    /** Writes text to file in one step (a file moved into place), so that the test never reads half of it. */
    void publish (const juce::File& file, const juce::String& text)
    {
        const auto part = file.getSiblingFile (file.getFileName() + ".part");
        part.replaceWithText (text);
        part.moveFileTo (file);
    }

    int writeOwnKeys (const juce::File& turns, const juce::String& name, int count)
    {
        getSettingsFile();
        publish (turns.getChildFile ("ready-" + name), "ready");
        if (! waitForFile (turns.getChildFile ("go")))
            return 2;

        const auto released = turns.getChildFile ("released");
        int returnedWhileHeld = 0, savedWhileHeld = 0;
        double slowestWhileHeldMs = 0;
        for (int n = 1; n <= count; ++n)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            writeSetting (name + "-" + juce::String (n), n);
            const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
            const bool savedNow = getSettingsFile()->saveIfNeeded();
            if (! released.existsAsFile())
            {
                ++returnedWhileHeld;
                savedWhileHeld += savedNow ? 1 : 0;
                slowestWhileHeldMs = std::max (slowestWhileHeldMs, tookMs);
            }
        }
        publish (turns.getChildFile ("slowest-" + name), juce::String (slowestWhileHeldMs, 1));
        publish (turns.getChildFile ("changed-" + name),
                 "returned " + juce::String (returnedWhileHeld) + " saved " + juce::String (savedWhileHeld));

        if (! waitFor (saved))
            return 2;
        publish (turns.getChildFile ("done-" + name), "done");
        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 1;
    const juce::ScopedJuceInitialiser_GUI juce;

    if (juce::String (argv[1]) == "own")
    {
        if (argc < 5)
            return 1;
        return writeOwnKeys (juce::File (juce::String::fromUTF8 (argv[2])), juce::String::fromUTF8 (argv[3]),
                             juce::String (argv[4]).getIntValue());
    }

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
        if (! waitFor (saved))
            return 2;
        publish (turns.getChildFile ("done-" + juce::String (round)), eco ? "eco on" : "eco off");
    }

    if (burstWrites > 0)
    {
        if (! waitForFile (turns.getChildFile ("burst")))
            return 2;
        for (int n = 1; n <= burstWrites; ++n)
            writeSetting (SettingsKeys::libraryPath, "/peer/" + juce::String (n));
        if (! waitFor (saved))
            return 2;
        publish (turns.getChildFile ("burst-done"), "done");
    }
    return 0;
}
