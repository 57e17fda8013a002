#pragma once

#include "processor/TuningTable.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>

/** Client of an MTS-ESP tuning master: a master plug-in in the same host publishes a frequency for each of the
    128 notes (and may ask clients to drop notes), and this object follows it live for one processor.

    The MTS-ESP library is loaded at run time, once per process, by the first client that is built. Where it is
    looked for:
      - Linux: "libMTS.so" in /usr/local/lib, /usr/lib/<multiarch>, /usr/lib, /lib/<multiarch> and /lib (the first
        regular file found). The environment variable KELVO_MTS_LIBRARY replaces that search with one absolute
        path to a regular file; it is a hook for tests and development only.
      - Windows: "LIBMTS.dll" in the "MTS-ESP" folder of the common program files folder.
    Anywhere else, or when the file is absent, cannot be loaded or lacks any entry point below, there is no
    library and every query answers as without a master: nothing is retuned and nothing is filtered.

    Entry points this layer resolves by name in the library (C linkage; the whole set or nothing):

        void          MTS_RegisterClient (void);                 // one call per client, from its constructor
        void          MTS_DeregisterClient (void);               // one call per client, from its destructor
        bool          MTS_HasMaster (void);                      // a master is connected now
        bool          MTS_ShouldFilterNote (int note, int channel);  // the master asks to drop this note
        const double* MTS_GetTuningTable (void);                 // 128 frequencies in Hz, note 0..127; may be null
        const char*   MTS_GetScaleName (void);                   // the master's scale name (UTF-8); may be null

    The note is 0..127; the channel is always -1 (no particular channel). A master counts as connected only
    when MTS_GetTuningTable returns a table and MTS_HasMaster is true. A note's retuning ratio is the table's
    frequency over the equal-temperament frequency 440 * 2^((note - 69) / 12) Hz; a frequency that is not a
    positive finite number counts as no retuning. The library stays loaded until the process ends (tests alone
    close it between tests, see unloadLibraryForTests). */
class MtsEspClient : public ExternalTuningSource
{
public:
    /** Name the client gives for its own scale when no master is connected: it has no tuning of its own. */
    static constexpr const char* ownScaleName = "12-TET";

    /** Message thread: follow = true; registers a client (loading the library on first use). */
    MtsEspClient();
    /** Message thread: deregisters the client. */
    ~MtsEspClient() override;

    // ExternalTuningSource: the tuning table asks these on the audio thread.
    /** Audio thread: the master is followed and connected (follow, then the client, then the library query). */
    bool hasMaster() const noexcept override;
    /** Audio thread: the master's frequency ratio against equal temperament for a note (clamped to 0..127);
        1 without a master. Does not look at follow: callers ask hasMaster first. */
    float getNoteRatio (int midiNote) const noexcept override;
    /** Audio thread: the master asks that this note (clamped to 0..127) not be played; false when follow is off
        or there is no master. */
    bool shouldFilterNote (int midiNote) const noexcept;

    /** Any thread: a master is connected, whether or not it is followed (the editor's status line). */
    bool isMasterConnected() const noexcept;
    /** Message thread: the master's scale name while one is connected (empty when it names none), else
        ownScaleName. */
    juce::String getScaleName() const;
    /** Any thread: the MTS-ESP library was found and has every entry point. */
    bool isLibraryLoaded() const noexcept;

    /** Tests only: closes the process's library, or forgets that none was found, so that the next client looks
        for it and loads it again as the first client of a new process does. Refused (false, nothing changes)
        while any client exists. Message thread. */
    static bool unloadLibraryForTests();

    /** Follow a connected master's tuning ("mtsFollow"). Relaxed atomic. */
    std::atomic<bool> follow { true };

    /** The resolved entry points of the loaded library (defined in the .cpp). */
    struct Library;
    /** This processor's registration; refers to the library, or to nothing when it is absent. */
    struct Registration
    {
        const Library* library = nullptr;
    };

private:
    double retuningRatio (int midiNote) const noexcept;

    /** Always set after construction; a missing handle counts as no client. */
    std::unique_ptr<Registration> client;

    JUCE_DECLARE_NON_COPYABLE (MtsEspClient)
};
