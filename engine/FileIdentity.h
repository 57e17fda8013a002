#pragma once

#include <juce_core/juce_core.h>

/** The file system's word on which file holds a sample and what it holds: the file (device and inode) and when it last
    changed (size, modification and status-change times to the nanosecond). A file renamed over, copied over in place
    or cut short has another stamp than before, so data taken from the old content is never taken for the new. Plain
    value of words, copied without allocating; any thread. */
struct FileStamp
{
    juce::int64 device = 0, inode = 0, size = -1, modifiedNs = 0, changedNs = 0;
    bool valid = false;

    /** Both valid, and the same file with the same content as far as the file system can tell. */
    bool sameContentAs (const FileStamp& other) const noexcept;
};

/** A file's stamp with its path: what tells one content of a file on disk from another. Plain value; any thread. */
struct FileIdentity : FileStamp
{
    juce::String path;

    /** Any thread but the audio thread (one file-system lookup): the identity of the file at the path now; not
        valid when the file cannot be looked up or is not a regular file. */
    static FileIdentity of (const juce::String& path);
};

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
/** Any thread but the audio thread (one system call): the stamp of the file an open descriptor refers to, whatever
    its path holds now; not valid when the descriptor is not a regular file. links, when given, receives the file's
    link count (0 once it was removed, or renamed over by another file). */
FileStamp stampOfOpenFile (int descriptor, juce::int64* links = nullptr);
#endif
