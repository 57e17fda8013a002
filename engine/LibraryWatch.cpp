#include "engine/LibraryWatch.h"

#include "engine/FileIdentity.h"
#include "engine/LibraryLocation.h"
#include "engine/LoaderThread.h"
#include "engine/SampleFileStream.h"

#include <optional>

namespace librarywatch_detail
{
    /** All the files under a folder as one value: their count and an order-free sum of what each is (its path within
        the folder, its size, its modification time). Two stocks are equal when no file was added, removed, renamed,
        grown, cut or written between them (short of a write that keeps both size and time). */
    struct Stock
    {
        juce::int64 files = 0;
        juce::uint64 sum = 0;

        bool operator== (const Stock& other) const noexcept { return files == other.files && sum == other.sum; }
        bool operator!= (const Stock& other) const noexcept { return ! operator== (other); }
    };

    /** The stock of the folder, or nothing when the thread was asked to stop meanwhile. Hidden files count: a sync
        client or a copy writes into them before it renames them into place. Folders that cannot be read add nothing;
        once they can, the stock changes. */
    std::optional<Stock> takeStock (const juce::File& folder, const juce::Thread& thread)
    {
        Stock stock;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        {
            if (thread.threadShouldExit())
                return std::nullopt;
            if (stock.files >= LibraryWatch::maxStockFiles)
                break;

            const auto& file = entry.getFile();
            const auto stamp = FileIdentity::of (file.getFullPathName());
            const auto path = (juce::uint64) file.getRelativePathFrom (folder).hashCode64();
            // Each file's part is mixed so that two files cannot trade their sizes, times or inodes unseen.
            auto part = path ^ ((juce::uint64) stamp.size * 0x9e3779b97f4a7c15ull);
            part = (part ^ (part >> 29)) * 0xbf58476d1ce4e5b9ull;
            part ^= (juce::uint64) stamp.modifiedNs * 0x94d049bb133111ebull;
            part = (part ^ (part >> 31)) * 0xd6e8feac86d5cb0bull;
            part ^= (juce::uint64) stamp.inode + ((juce::uint64) stamp.device << 32);
            part = (part ^ (part >> 30)) * 0xbf58476d1ce4e5b9ull;
            stock.sum += part;
            ++stock.files;
        }
        return stock;
    }

    /** One sample of the library as it was found: the same file is where it was (its device and inode), as large
        and as old, and can be opened and read (not only looked up: a folder made unreadable lets no one open what is
        inside). Its mode, owner or status time may change (chmod, chown, a backup's hard link): the sample is the
        same. */
    struct Sight
    {
        juce::File sample;
        FileIdentity stamp;

        static Sight of (const juce::File& file) { return { file, FileIdentity::of (file.getFullPathName()) }; }

        bool stillHolds() const
        {
            if (sample == juce::File() || ! stamp.valid)
                return false;
            const auto now = FileIdentity::of (sample.getFullPathName());
            if (! now.sameFileAndSizeAs (stamp) || now.modifiedNs != stamp.modifiedNs)
                return false;
            SampleFileStream stream (sample);
            char first = 0;
            return stream.openedOk() && stream.read (&first, 1) == 1;
        }
    };
}

using namespace librarywatch_detail;

class LibraryWatch::LookThread : public LoaderThread
{
public:
    LookThread (juce::File folderIn, Role roleIn, Verdict knownIn, std::shared_ptr<Report> reportIn)
        : LoaderThread ("KelvoLibWatch", nullptr), folder (std::move (folderIn)), role (roleIn), known (knownIn),
          report (std::move (reportIn))
    {
    }

    void run() override
    {
        // What the folder was last seen to be: the caller's word until the first look, so that a folder known to be
        // away that is whole at the first look has come back (it came back before the thread could look).
        auto seen = known;
        bool awaySaid = false;

        while (! threadShouldExit())
        {
            bool changed = false;
            const auto now = look (seen, changed);
            if (threadShouldExit())
                break; // a look that ended after the stop speaks for nothing

            if (now == Verdict::away && ! awaySaid)
            {
                awaySaid = true;
                juce::Logger::writeToLog (awayLine());
            }
            else if (now == Verdict::there)
            {
                awaySaid = false;
                if (seen == Verdict::away)
                {
                    if (changed)
                        report->changedReturns.fetch_add (1);
                    report->returns.fetch_add (1);
                    juce::Logger::writeToLog ("Kelvo: the sample library " + folder.getFullPathName() + " is back");
                }
            }

            report->verdict.store ((int) now);
            report->looks.fetch_add (1);
            seen = now;
            wait (lookIntervalMs);
        }
    }

private:
    /** One look, given what the folder was last seen to be; sets changed when it finds the folder back with files
        other than the first look found (or none found then). */
    Verdict look (Verdict seen, bool& changed)
    {
        if (seen == Verdict::there && sight.sample != juce::File())
        {
            if (sight.stillHolds())
                return Verdict::there;
            sight = {};
            pending.reset();
            return Verdict::away;
        }

        const auto sample = firstPlayableSample (folder);
        if (sample == juce::File())
        {
            pending.reset();
            return Verdict::away;
        }

        const auto stock = takeStock (folder, *this);
        if (! stock.has_value())
            return seen;

        // The library that is being loaded: what a return is compared with.
        if (seen == Verdict::unknown && role == Role::playing)
        {
            firstStock = stock;
            sight = Sight::of (sample);
            return Verdict::there;
        }

        if (pending.has_value() && *pending == *stock)
        {
            changed = ! firstStock.has_value() || *firstStock != *stock;
            firstStock = stock;
            pending.reset();
            sight = Sight::of (sample);
            return Verdict::there;
        }

        // Still arriving, or not looked at twice yet: not the library until its files stop changing.
        pending = stock;
        return Verdict::away;
    }

    juce::String awayLine() const
    {
        if (role == Role::saved)
            return "Kelvo: the saved sample library " + folder.getFullPathName()
                 + " is away (not there, unreadable, or without its samples): another library or none plays until it "
                   "is back or another is located";
        return "Kelvo: the sample library " + folder.getFullPathName()
             + " is away (a drive unplugged or asleep, the folder moved, unreadable or without its samples): notes "
               "play only their preloaded start until it is back";
    }

    const juce::File folder;
    const Role role;
    const Verdict known;
    const std::shared_ptr<Report> report;

    Sight sight;                     // a sample of the library found whole, while it is there
    std::optional<Stock> firstStock; // the files found at the first look (the library loaded), then at each return
    std::optional<Stock> pending;    // the files of the last look while the folder is away or coming back
};

LibraryWatch::LibraryWatch() = default;

LibraryWatch::~LibraryWatch()
{
    stop();
}

void LibraryWatch::watch (const juce::File& folder, Role role, Verdict known)
{
    stop();
    ++watches;
    watched = folder;
    watchedRole = role;
    report = std::make_shared<Report>();
    report->verdict.store ((int) known);

    if (folder == juce::File())
        return;

    thread = std::make_unique<LookThread> (folder, role, known, report);
    if (! thread->startThread (juce::Thread::Priority::low))
        thread.reset(); // the folder then keeps the verdict it was given
}

void LibraryWatch::stop()
{
    watched = juce::File();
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

juce::uint32 LibraryWatch::changedReturns() const noexcept
{
    return report->changedReturns.load();
}

juce::uint32 LibraryWatch::looks() const noexcept
{
    return report->looks.load();
}
