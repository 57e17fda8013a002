#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>

/** Looks, on a thread of its own ("KelvoLibWatch", low priority), whether a library folder is there: the folder the
    instrument plays, whose streams end at the preloaded heads while it is away (a drive unplugged or asleep, the
    folder moved), or the saved folder it waits for when that was away at the start. The editor's timer reads the
    verdict without touching the disk itself; the thread writes one line to the log each time the folder goes away
    and each time it comes back.

    A look is one query of the folder's attributes. It may block on a drive that sleeps or a share that does not
    answer: it blocks only this thread, which its owner stops waiting for after loaderStopTimeoutMs (it is then left
    to end on its own, writing only into a report of its own).

    Message thread: every function below, the constructor and the destructor. */
class LibraryWatch
{
public:
    /** How often the folder is looked at: the face says why notes are cut short within about a second of the folder
        going away, and stops saying it as soon after its return; and a cheap query once a second costs nothing
        measurable. */
    static constexpr int lookIntervalMs = 1000;

    enum class Verdict
    {
        unknown = 0, // not looked at yet
        there = 1,
        away = 2
    };

    /** What the folder is to the instrument. */
    enum class Role
    {
        playing, // the library loaded (or loading) from it
        saved    // the saved library, away when the instrument started: nothing plays until it is back
    };

    LibraryWatch() = default;
    ~LibraryWatch();

    /** Watches the folder from now on, in place of any folder before; an empty folder watches nothing. `known` is
        what the caller has just found out itself, shown until the first look. */
    void watch (const juce::File& folder, Role role, Verdict known = Verdict::unknown);
    /** Stops watching. */
    void stop();

    /** The folder watched (empty when none) and its role. */
    const juce::File& folder() const noexcept { return watched; }
    Role role() const noexcept { return watchedRole; }
    /** What the last look found (or what the caller knew before it). */
    Verdict verdict() const noexcept;
    /** How often the folder came back after a look found it away, since it has been watched. */
    juce::uint32 returns() const noexcept;
    /** The looks taken at the folder since it has been watched (diagnostics and tests). */
    juce::uint32 looks() const noexcept;

private:
    /** What a thread finds, written by it alone; each watch has its own, so that a thread left behind in a look never
        speaks for a later folder. */
    struct Report
    {
        std::atomic<int> verdict { (int) Verdict::unknown };
        std::atomic<juce::uint32> returns { 0 };
        std::atomic<juce::uint32> looks { 0 };
    };

    class LookThread;

    juce::File watched;
    Role watchedRole = Role::playing;
    std::shared_ptr<Report> report = std::make_shared<Report>();
    std::unique_ptr<LookThread> thread;

    JUCE_DECLARE_NON_COPYABLE (LibraryWatch)
};
