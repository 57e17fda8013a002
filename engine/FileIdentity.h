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
    /** Both valid, and the same file (device and inode) of the same size, whatever its times say. Its mode, owner,
        links or extended attributes changed (chmod, chown, a new hard link), or its times were set (touch), or it
        was written in place: only its bytes can tell these apart. */
    bool sameFileAndSizeAs (const FileStamp& other) const noexcept;
};

/** What a reader read of a file from its start: a hash of its first bytes (the header and the start of the audio).
    When a file's stamp changes but it is still the same file of the same size, the bytes read again against this
    tell whether its content changed. Plain value of words; any thread. */
struct ContentDigest
{
    juce::int64 bytes = 0;     // how many bytes from the start of the file it covers; 0: none
    juce::uint64 hash = 0;     // of those bytes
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

/** Any thread but the audio thread: opens the file at the path for reading, once and without blocking (a FIFO opens
    at once instead of waiting for a writer), and keeps it only when what was opened is a regular file. Returns its
    descriptor, back in blocking mode, with the stamp of what was opened; the caller closes it. Returns -1 when the
    path cannot be opened (errno tells why) or holds anything else, a folder, FIFO, socket or device (then
    notARegularFile, when given, is true). Symbolic links are followed. Whoever checks and reads through the one
    descriptor reads what was checked, whatever is put at the path in between. */
int openRegularFile (const char* path, FileStamp& stamp, bool* notARegularFile = nullptr);
#endif
