// A stand-in for the MTS-ESP library, loaded by MtsEspClient through KELVO_MTS_LIBRARY in tests. It exports the
// entry points the client resolves (see processor/MtsEspClient.h) and a small control API that plays the master:
// tests open the same file with dlopen and call the fakeMts_ functions to connect a master, retune notes, filter
// notes and name the scale. Built twice: complete, and with KELVO_FAKE_MTS_INCOMPLETE without
// MTS_GetScaleName, to show that a library missing an entry point is not used at all.
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#define FAKE_MTS_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
    struct State
    {
        State()
        {
            for (int note = 0; note < 128; ++note)
                frequencies[(size_t) note] = 440.0 * std::exp2 ((note - 69) / 12.0);
            for (auto& f : filtered)
                f.store (false);
        }

        std::atomic<bool> master { false };
        std::atomic<bool> tableAvailable { true };
        std::atomic<int> clients { 0 };
        std::atomic<int> registrations { 0 };
        std::atomic<int> lastFilterChannel { 0 };
        std::atomic<int> lastFilterNote { -1 };
        std::array<double, 128> frequencies {};
        std::array<std::atomic<bool>, 128> filtered;
        std::mutex nameLock;
        std::string scaleName { "fake scale" };
        bool namesNoScale = false; // MTS_GetScaleName answers null
    };

    State& state()
    {
        static State s;
        return s;
    }

    bool validNote (int note) { return note >= 0 && note < 128; }
}

//==============================================================================
// Entry points used by the client.
FAKE_MTS_EXPORT void MTS_RegisterClient()
{
    ++state().clients;
    ++state().registrations;
}

FAKE_MTS_EXPORT void MTS_DeregisterClient()
{
    --state().clients;
}

FAKE_MTS_EXPORT bool MTS_HasMaster()
{
    return state().master.load();
}

FAKE_MTS_EXPORT bool MTS_ShouldFilterNote (int note, int channel)
{
    state().lastFilterNote = note;
    state().lastFilterChannel = channel;
    return validNote (note) && state().filtered[(size_t) note].load();
}

FAKE_MTS_EXPORT const double* MTS_GetTuningTable()
{
    return state().tableAvailable.load() ? state().frequencies.data() : nullptr;
}

#if ! defined (KELVO_FAKE_MTS_INCOMPLETE)
FAKE_MTS_EXPORT const char* MTS_GetScaleName()
{
    // The returned pointer stays valid until the next fakeMts_setScaleName, as a master's name would.
    const std::lock_guard<std::mutex> lock (state().nameLock);
    return state().namesNoScale ? nullptr : state().scaleName.c_str();
}
#endif

//==============================================================================
// Control API for the tests.
FAKE_MTS_EXPORT void fakeMts_setMaster (bool connected) { state().master = connected; }
FAKE_MTS_EXPORT void fakeMts_setTableAvailable (bool available) { state().tableAvailable = available; }

FAKE_MTS_EXPORT void fakeMts_setNoteFrequency (int note, double hz)
{
    if (validNote (note))
        state().frequencies[(size_t) note] = hz;
}

/** Retunes a note by cents against equal temperament. */
FAKE_MTS_EXPORT void fakeMts_setNoteCents (int note, double cents)
{
    if (validNote (note))
        state().frequencies[(size_t) note] = 440.0 * std::exp2 ((note - 69) / 12.0 + cents / 1200.0);
}

FAKE_MTS_EXPORT void fakeMts_setFiltered (int note, bool filter)
{
    if (validNote (note))
        state().filtered[(size_t) note] = filter;
}

FAKE_MTS_EXPORT void fakeMts_setScaleName (const char* name)
{
    const std::lock_guard<std::mutex> lock (state().nameLock);
    state().namesNoScale = name == nullptr;
    state().scaleName = name != nullptr ? name : "";
}

/** Clients registered now, and registrations ever made. */
FAKE_MTS_EXPORT int fakeMts_clientCount() { return state().clients.load(); }
FAKE_MTS_EXPORT int fakeMts_registrationCount() { return state().registrations.load(); }

/** The arguments of the last MTS_ShouldFilterNote call (note -1 before the first). */
FAKE_MTS_EXPORT int fakeMts_lastFilterNote() { return state().lastFilterNote.load(); }
FAKE_MTS_EXPORT int fakeMts_lastFilterChannel() { return state().lastFilterChannel.load(); }
