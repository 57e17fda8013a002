#include "library/LibraryDownloader.h"

LibraryDownloader::LibraryDownloader() : juce::Thread ("KelvoLibraryDownload") {}

LibraryDownloader::~LibraryDownloader()
{
    signalThreadShouldExit();
    stopThread (-1);
    onComplete = nullptr;
}

void LibraryDownloader::run()
{
}
