#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** True when a JACK server accepts a connection on the socket a JACK client of this process would use: the jackd
    server named by JACK_DEFAULT_SERVER ("default" without it), whose socket in /dev/shm carries the user's id unless
    JACK_PROMISCUOUS_SERVER is set; or a PipeWire server, whose own JACK library serves JACK clients through its socket
    (PIPEWIRE_REMOTE, "pipewire-0" without it, in PIPEWIRE_RUNTIME_DIR or else XDG_RUNTIME_DIR). A socket left behind
    by a server that has ended refuses the connection and counts as none. Never blocks; any thread. */
bool jackServerAnswers();

/** The standalone application's audio devices: JUCE's device manager, except that the JACK device type is made only
    while a JACK server answers. JUCE's JACK type opens a JACK client to list the server's ports whenever it scans,
    with or without a server; for the first client of a process the JACK library starts a thread of its own and waits
    a moment for it to run, and on a saturated machine it gives up, frees the thread's object while the thread is
    still starting, and the thread then crashes the application. Without a server no client is opened and the JACK
    library is not loaded; a server started later is looked for, and the settings dialog opened after it offers JACK.
    Message thread only, as JUCE's own device manager. */
class StandaloneDeviceManager : public juce::AudioDeviceManager, private juce::Timer
{
public:
    StandaloneDeviceManager() = default;
    ~StandaloneDeviceManager() override;

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    /** While the JACK type is left out, a server started later is looked for this often: soon enough for a user who
        starts one and then opens the settings; a look without a server is one connection refused at once. */
    static constexpr int serverLookPeriodMs = 2000;

    void timerCallback() override;
};
