/*
 * Turns file-system metadata into FileStamps and compares them. On POSIX systems stampOfStat makes
 * a valid stamp only for regular files, and both stampOfOpenFile and FileIdentity::of go through
 * it, so a folder, FIFO or device yields an invalid stamp. openRegularFile opens without blocking,
 * stamps what it opened through that same descriptor, and only then hands the descriptor back.
 */
#include "engine/FileIdentity.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>

namespace
{
    FileStamp stampOfStat (const struct stat& info) noexcept
    {
        FileStamp stamp;

        // Anything but a regular file keeps the default stamp: not valid, size -1.
        if (! S_ISREG (info.st_mode))
            return stamp;

        stamp.device = (juce::int64) info.st_dev;
        stamp.inode = (juce::int64) info.st_ino;
        stamp.size = (juce::int64) info.st_size;
       #if JUCE_MAC
        // Seconds times 1e9 plus nanoseconds: 2 s and 500 ns give 2000000500.
        stamp.modifiedNs = (juce::int64) info.st_mtimespec.tv_sec * 1000000000 + info.st_mtimespec.tv_nsec;
        stamp.changedNs = (juce::int64) info.st_ctimespec.tv_sec * 1000000000 + info.st_ctimespec.tv_nsec;
       #else
        stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
        stamp.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
       #endif
        stamp.valid = true;
        return stamp;
    }
}

FileStamp stampOfOpenFile (int descriptor, juce::int64* links)
{
    struct stat info {};

    // A negative descriptor or a failed fstat returns an invalid stamp and leaves links untouched.
    if (descriptor < 0 || ::fstat (descriptor, &info) != 0)
        return {};

    if (links != nullptr)
        *links = (juce::int64) info.st_nlink;

    return stampOfStat (info);
}

int openRegularFile (const char* path, FileStamp& stamp, bool* notARegularFile)
{
    stamp = {};
    if (notARegularFile != nullptr)
        *notARegularFile = false;

    const int descriptor = path == nullptr ? -1 : ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;

    // The check goes through the descriptor, not the path, so it describes exactly what was
    // opened.
    stamp = stampOfOpenFile (descriptor);
    if (! stamp.valid)
    {
        ::close (descriptor);
        if (notARegularFile != nullptr)
            *notARegularFile = true;
        return -1;
    }

    // A regular file reads the same either way; the flag goes so that nothing after sees it.
    if (const auto flags = ::fcntl (descriptor, F_GETFL); flags >= 0)
        ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return descriptor;
}
#endif

FileIdentity FileIdentity::of (const juce::String& path)
{
    FileIdentity id;
    id.path = path;

   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info {};
    // An empty path or a failed stat leaves the identity invalid, holding only its path.
    if (path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0)
        static_cast<FileStamp&> (id) = stampOfStat (info);
   #else
    // Elsewhere the file's size and its times as JUCE reads them (milliseconds).
    const juce::File file (path);
    if (path.isEmpty() || ! file.existsAsFile())
        return id;

    id.size = file.getSize();
    // Milliseconds scaled to nanoseconds: 1500 ms gives 1500000000. Device and inode stay 0 here,
    // so comparisons rest on size and times.
    id.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
    id.changedNs = file.getCreationTime().toMilliseconds() * 1000000;
    id.valid = true;
   #endif

    return id;
}

bool FileStamp::sameContentAs (const FileStamp& other) const noexcept
{
    // Two invalid stamps never compare equal, so an unknown file never matches.
    return valid && other.valid && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

bool FileStamp::sameFileAndSizeAs (const FileStamp& other) const noexcept
{
    return valid && other.valid && device == other.device && inode == other.inode && size == other.size;
}
