#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <optional>
#include <vector>

namespace juce { class FileChooser; }

// Finding the sample library on disk, checking a folder the user picked, and remembering the library folder in
// the settings file under "libraryPath". Free functions without state of their own; they run on the caller's
// thread (the thread that builds the processor, or the message thread), never on the audio thread.
//
// A folder is a library root when it holds "normal" with "close" inside it. An empty juce::File means
// "no library".

/** The names a library folder may carry, in the order they are tried: the full library, the smaller edition,
    and the spelling without a space. */
inline constexpr std::array<const char*, 3> libraryFolderNames { "Kelvo Samples", "Kelvo Samples Lite", "KelvoSamples" };

/** True when folder/normal/close exists and is a directory: the shape of a library. No sample files are looked at.
    A folder whose path is not valid UTF-8 is never a library root (JUCE cannot take the sample names beneath it
    apart). The shape alone does not make a folder the library: see holdsPlayableSamples. */
bool isLibraryRoot (const juce::File& folder);

/** The one rule by which a folder is taken as the library, wherever one is taken (the search at start, both
    folder choosers, a finished download): a library root whose root/"normal"/"close" holds at least one sample
    the piano can play, that is a file whose name the loader plays (see parseSampleFileName), that is not empty and
    whose audio header opens with a length, channels and a rate. Without one the loader finds nothing to play, so
    such a folder would silence the piano.
    Cheap enough for every start: the files are tried in listing order and the first playable one ends the test;
    only its header and its first frame are read, and of no file more than its first 64 KiB: a file whose header
    does not end within them is not playable here. Files are opened as the loader opens them (a FIFO never waits). */
bool holdsPlayableSamples (const juce::File& root);

/** The sample holdsPlayableSamples finds first: the first playable file of root/"normal"/"close" in listing order,
    or the empty file when the root holds none (or cannot be read). */
juce::File firstPlayableSample (const juce::File& root);

/** What the editor shows for a chosen folder that holds no playable library (both choosers say the same). */
inline constexpr const char* refusedLibraryFolderMessage = "that folder doesn't hold the sound library";

/** Stores the folder as the library path when it holds playable samples (see holdsPlayableSamples) and says
    whether it did; a refused folder is never stored. Callers load the folder only when it was stored. */
bool adoptLibraryFolder (const juce::File& folder);

/** The first folder carrying one of the library folder names and holding playable samples found inside the folder
    or inside one of its next 8 parent folders (nearest folder first, names in list order); empty when none, and for
    a folder whose path is not valid UTF-8. */
juce::File findLibraryFolderNear (const juce::File& folder);

/** The library to load: the saved folder, then the folders near it (findLibraryFolderNear), then the known folders
    of this system, then the folders around the running module; at each place only a folder with playable samples
    counts, so a saved folder that no longer holds one lets the search go on. The saved folder is replaced only by
    the library it holds itself, as a chosen folder is (resolveChosenLibraryFolder), which only a folder that is
    there can do; a library found anywhere else, near the saved folder included, is remembered
    (saveLibraryPathSetting) only when no folder was saved, so a saved library that is away at one start (a drive
    not mounted, a folder renamed for a moment) is taken again at the next. Empty when nothing is found. */
juce::File locateSampleLibrary();

/** The folders the search of locateSampleLibrary passes over because their path is not valid UTF-8 (the saved
    folder, the known folders, the running module's folder), in search order: what to tell a user whose library
    lies beneath one of them and is therefore not found. */
std::vector<juce::File> librarySearchFoldersNotUtf8();

/** A folder chosen by hand: the folder itself when it holds playable samples, else a folder directly inside it that
    carries one of the library folder names and holds playable samples, else empty (the folder is refused). Parents
    are not searched. */
juce::File resolveChosenLibraryFolder (const juce::File& chosen);

/** The local folder of a file chooser's first URL result; empty when the chooser has no result. */
juce::File fileFromChooserUrl (const juce::FileChooser& chooser);

/** The local file a chooser URL stands for. "file://" URLs are percent-decoded by hand; a URL naming another
    host ("file://nas/share") is not a local file here and gives the empty file. */
juce::File fileFromChooserUrl (const juce::URL& url);

/** The UTF-8 bytes of the text with every "%XX" escape (two hexadecimal digits) decoded; any other byte,
    including a '%' without two hexadecimal digits after it, is kept as it is. */
juce::MemoryBlock percentDecode (const juce::String& text);

/** The folder stored under "libraryPath"; empty when none (or not an absolute path) is stored. */
juce::File loadLibraryPathSetting();

/** Stores the folder's full path under "libraryPath" and saves, only when it differs from the stored text. */
void saveLibraryPathSetting (const juce::File& root);

//==============================================================================
// Where the library search looks on this system. Kept apart so that tests can point the search elsewhere.

/** The base folders of the search, before the child folder of each known folder is added. */
struct LibrarySearchBases
{
    juce::File music;       // the user's music folder; searched as music/"Audio Music Apps"
    juce::File commonData;  // data shared by all users; searched as commonData/"Sallowen"
    juce::File userData;    // the user's own application data; searched as userData/"Sallowen"
    juce::File documents;   // the user's documents; searched as documents/"Sallowen"
    juce::File moduleFile;  // the file of the module holding this code; its folder and parents are searched
};

/** The bases of the running system (the mapping is explained where it is built). */
LibrarySearchBases systemLibrarySearchBases();

/** Points the search at other bases, or back at the system's with std::nullopt. For tests. */
void setLibrarySearchBasesForTesting (std::optional<LibrarySearchBases> bases);

/** The four known folders in search order: the bases in use with their child folders. */
std::vector<juce::File> libraryKnownFolders();

/** The file of the module the search starts its last step from (in use: the system's or the test's). */
juce::File libraryModuleFile();
