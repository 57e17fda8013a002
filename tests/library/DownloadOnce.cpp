// kelvo-download-once SERVICE TARGET [RETRY_DELAY_MS] [FILE_SIZE_LIMIT]: runs one library download in a process
// of its own, so that a test can kill it at any moment, limit the size of the files it writes (as a full volume
// would) or read its peak memory. Exits 0 when the library is complete, 10 + the error code when the download
// failed; prints the outcome and the peak resident size.
#include "library/LibraryDownloader.h"
#include <juce_events/juce_events.h>
#include <csignal>
#include <iostream>
#include <sys/resource.h>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kelvo-download-once SERVICE TARGET [RETRY_DELAY_MS] [FILE_SIZE_LIMIT]\n";
        return 2;
    }

    if (argc > 4)
    {
        // Writes beyond the limit fail with EFBIG (or are cut short) instead of raising SIGXFSZ, as on a full disk.
        std::signal (SIGXFSZ, SIG_IGN);
        const auto limit = (rlim_t) juce::String (argv[4]).getLargeIntValue();
        const rlimit fileSize { limit, limit };

        if (setrlimit (RLIMIT_FSIZE, &fileSize) != 0)
            return 4;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    LibraryDownloader downloader { juce::String (argv[1]) };
    downloader.retryDelayMs = argc > 3 ? juce::String (argv[3]).getIntValue() : 50;

    if (! downloader.startDownload (juce::File (juce::String (argv[2])), nullptr))
        return 3;

    while (downloader.isThreadRunning())
        juce::Thread::sleep (5);

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);

    const auto state = downloader.state.load();
    std::cout << "state " << state << " error " << downloader.errorCode.load() << " files "
              << downloader.filesDone.load() << "/" << downloader.fileCount.load() << std::endl;
    std::cout << "peak-rss-kb " << usage.ru_maxrss << std::endl;
    return state == (int) DownloadState::done ? 0 : 10 + downloader.errorCode.load();
}
