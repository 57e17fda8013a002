#include "engine/LibraryWatch.h"

#include "engine/LoaderThread.h"

class LibraryWatch::LookThread : public LoaderThread
{
public:
    LookThread (juce::File folderIn, Role roleIn, std::shared_ptr<Report> reportIn)
        : LoaderThread ("KelvoLibWatch", nullptr), folder (std::move (folderIn)), role (roleIn),
          report (std::move (reportIn))
    {
    }

    void run() override
    {
        // The thread's own first look is what the log starts from, whatever the caller knew before it.
        auto last = Verdict::unknown;

        while (! threadShouldExit())
        {
            const auto now = folder.isDirectory() ? Verdict::there : Verdict::away;
            if (threadShouldExit())
                break; // a look that ended after the stop speaks for nothing

            if (now != last)
            {
                if (now == Verdict::away)
                    juce::Logger::writeToLog (awayLine());
                else if (last == Verdict::away)
                {
                    report->returns.fetch_add (1);
                    juce::Logger::writeToLog ("Kelvo: the sample library " + folder.getFullPathName() + " is back");
                }
            }

            report->verdict.store ((int) now);
            report->looks.fetch_add (1);
            last = now;
            wait (lookIntervalMs);
        }
    }

private:
    juce::String awayLine() const
    {
        if (role == Role::saved)
            return "Kelvo: the saved sample library " + folder.getFullPathName()
                 + " is away: no library plays until it is back or another is located";
        return "Kelvo: the sample library " + folder.getFullPathName()
             + " is away (a drive unplugged or asleep, or the folder moved): notes play only their preloaded start "
               "until it is back";
    }

    const juce::File folder;
    const Role role;
    const std::shared_ptr<Report> report;
};

LibraryWatch::~LibraryWatch()
{
    stop();
}

void LibraryWatch::watch (const juce::File& folder, Role role, Verdict known)
{
    stop();
    watched = folder;
    watchedRole = role;
    report = std::make_shared<Report>();
    report->verdict.store ((int) known);

    if (folder == juce::File())
        return;

    thread = std::make_unique<LookThread> (folder, role, report);
    if (! thread->startThread (juce::Thread::Priority::low))
        thread.reset(); // the folder then keeps the verdict it was given
}

void LibraryWatch::stop()
{
    if (thread == nullptr)
        return;

    // The thread sleeps between looks: wake it, so that it sees the request at once rather than at its next look.
    thread->signalThreadShouldExit();
    thread->notify();
    stopLoaderThread (std::move (thread));
}

LibraryWatch::Verdict LibraryWatch::verdict() const noexcept
{
    return (Verdict) report->verdict.load();
}

juce::uint32 LibraryWatch::returns() const noexcept
{
    return report->returns.load();
}

juce::uint32 LibraryWatch::looks() const noexcept
{
    return report->looks.load();
}
