#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>

/** Looks, on a thread of its own ("KelvoLibWatch", low priority), whether a library folder holds its library: the
    folder the instrument plays, whose streams end at the preloaded heads while it is away, or the saved folder it
    waits for while it is away and nothing or another library plays in its place. The editor's timer reads the
    verdict without touching the disk itself; the thread writes one line to the log each time the folder goes away
    and each time it comes back.

    A folder is judged by what it holds, never by its name alone: a drive mounted on a folder of its own leaves that
    folder empty when it is unmounted or asleep, a permissions slip leaves it unreadable, a sync client part-way leaves
    a sub-folder missing, another library may stand in its place. So:
    - While the folder is there, a look opens one sample of it (the first playable one found when it was last found
      whole) and reads from it, and finds it as it was (its size and its modification time). Anything else is away.
    - While it is away (or before its first look, for a saved folder), a look asks whether the folder holds a playable
      sample (holdsPlayableSamples), and when it does takes stock of all its files (their paths, sizes and modification
      times). The folder is back once two looks in a row found the same stock: a folder still being filled (a copy, a
      sync) is taken whole, not with the files that happened to be there at one look.
    - The first look at the folder that plays finds it there when it holds a playable sample: that is the library
      being loaded, and its stock then is what a return is compared with (changedReturns).

    A look may block on a drive that sleeps or a share that does not answer: it blocks only this thread, which its
    owner stops waiting for after loaderStopTimeoutMs (it is then left to end on its own, writing only into a report of
    its own).

    Message thread: every function below, the constructor and the destructor. */
class LibraryWatch
{
public:
    /** How often the folder is looked at: the face says why notes are cut short within about a second of the folder
        going away, and a returning folder whose files no longer change is taken about a second later; a look at one
        file once a second costs nothing measurable, and a stock taken only while the folder is away or coming back
        (a listing of its files) costs a few milliseconds a second for a full library. */
    static constexpr int lookIntervalMs = 1000;
    /** The files a stock counts at most: a full library holds far fewer; a folder holding more (a whole drive chosen
        by mistake) is still compared by its first ones, and a look never lists without end. */
    static constexpr int maxStockFiles = 200000;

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
        saved    // the saved library, away while nothing or another library plays in its place
    };

    LibraryWatch();
    ~LibraryWatch();

    /** Watches the folder from now on, in place of any folder before; an empty folder watches nothing. `known` is
        what the caller has just found out itself, shown until the first look; a folder known away whose first look
        finds it whole has come back. */
    void watch (const juce::File& folder, Role role, Verdict known = Verdict::unknown);
    /** Stops watching; the folder becomes the empty one. */
    void stop();

    /** The folder watched (empty when none) and its role. */
    const juce::File& folder() const noexcept { return watched; }
    Role role() const noexcept { return watchedRole; }
    /** A number of its own for each call of watch since construction: the counters below start again with it. */
    juce::uint32 generation() const noexcept { return watches; }
    /** What the last look found (or what the caller knew before it). */
    Verdict verdict() const noexcept;
    /** How often the folder came back whole after being away, since it has been watched. */
    juce::uint32 returns() const noexcept;
    /** Of those returns, the ones with files other than the first look found (another library, or files added,
        changed or removed meanwhile), or with no library found at the first look: a library to load again. Always
        counted before returns, so a reader that sees a new return sees its change too. */
    juce::uint32 changedReturns() const noexcept;
    /** The looks taken at the folder since it has been watched (diagnostics and tests). */
    juce::uint32 looks() const noexcept;

private:
    /** What a thread finds, written by it alone; each watch has its own, so that a thread left behind in a look never
        speaks for a later folder. */
    struct Report
    {
        std::atomic<int> verdict { (int) Verdict::unknown };
        std::atomic<juce::uint32> returns { 0 };
        std::atomic<juce::uint32> changedReturns { 0 };
        std::atomic<juce::uint32> looks { 0 };
    };

    class LookThread;

    juce::File watched;
    Role watchedRole = Role::playing;
    juce::uint32 watches = 0;
    std::shared_ptr<Report> report = std::make_shared<Report>();
    std::unique_ptr<LookThread> thread;

    JUCE_DECLARE_NON_COPYABLE (LibraryWatch)
};
