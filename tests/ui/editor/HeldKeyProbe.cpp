// Holds a computer key on the on-screen keyboard through a real X server and says what the keyboard state heard.
// Run by the keyboard's tests under an X server of its own (xvfb-run), so that no other test's window takes the focus
// while the key is held: the keyboard goes on the desktop with the focus, the key goes down through the server's
// XTest extension (xdotool), is held for the time asked with the server's auto-repeat on, and comes up again.
//
// The server repeats a held key as a release and a press with one time stamp, written to the client one after the
// other. On a busy machine the client may read the release before the press has come. The keyboard's connection
// goes through a relay that makes that happen every time: each key release from the server reaches the keyboard
// alone, and what follows it reaches it splitMs later.
//
//   kelvo-held-key-probe HOLD_MS [reopen]
//
// With "reopen" the key is held twice, and between the holds the keyboard leaves the desktop and JUCE's window system
// is made anew, with a new connection to the server, as when a host closes every editor and opens one again later.
//
// Prints "presses P note-ons N note-offs F" (P: key presses the keyboard received, the server's repeats among them,
// over every hold) and exits 0; on a set-up failure it says why and exits 1.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/editor/KelvoKeyboardComponent.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    // Under X a console program only gets JUCE's lenient X error handler when it counts as an application.
    const bool countsAsApp = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    /** The key held: 'a', the lowest key of JUCE's computer-key layout (note 72 at its default octave). */
    constexpr const char* heldKey = "a";
    /** Bounds of what the probe waits for (the window's focus, a tool's run, the note-off after the key-up). */
    constexpr int setUpTimeoutMs = 20000;
    constexpr int noteOffTimeoutMs = 10000;
    /** How long the relay holds back what follows a key release: a stall of a busy machine, far longer than the
        time between the release and the press of one repeat. */
    constexpr int splitMs = 20;
    /** Display numbers the relay tries for itself. */
    constexpr int firstRelayDisplay = 400, lastRelayDisplay = 499;

    //==============================================================================
    /** A unix socket address of an X display: the abstract one, which Xlib tries first on Linux, or the file. */
    socklen_t displayAddress (sockaddr_un& address, int display, bool abstract)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        char* path = address.sun_path + (abstract ? 1 : 0);
        std::snprintf (path, sizeof (address.sun_path) - 1, "/tmp/.X11-unix/X%d", display);
        return (socklen_t) (offsetof (sockaddr_un, sun_path) + (abstract ? 1 : 0) + std::strlen (path));
    }

    bool writeAll (int fd, const juce::uint8* data, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    /** Relays X connections to the real server, holding back what follows each key release the server sends. */
    class ReleaseSplitter
    {
    public:
        ~ReleaseSplitter()
        {
            stopping = true;
            if (thread.joinable())
                thread.join();
            for (const int fd : { listener, client, server })
                if (fd >= 0)
                    ::close (fd);
        }

        /** Listens as a display of its own for the server of realDisplay; returns its display number, or -1. */
        int start (int realDisplay)
        {
            real = realDisplay;
            listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
            for (int display = firstRelayDisplay; listener >= 0 && display <= lastRelayDisplay; ++display)
            {
                sockaddr_un address;
                const auto length = displayAddress (address, display, true);
                if (::bind (listener, (const sockaddr*) &address, length) == 0 && ::listen (listener, 1) == 0)
                {
                    thread = std::thread ([this] { run(); });
                    return display;
                }
            }
            return -1;
        }

    private:
        int connectToServer() const
        {
            for (const bool abstract : { true, false })
            {
                const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address;
                const auto length = displayAddress (address, real, abstract);
                if (fd >= 0 && ::connect (fd, (const sockaddr*) &address, length) == 0)
                    return fd;
                if (fd >= 0)
                    ::close (fd);
            }
            return -1;
        }

        juce::uint32 word (const juce::uint8* p) const
        {
            return msbFirst ? ((juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | p[3])
                            : ((juce::uint32) p[3] << 24 | (juce::uint32) p[2] << 16 | (juce::uint32) p[1] << 8 | p[0]);
        }

        /** Bytes of the next whole message from the server in fromServer, or 0 when it has not all come yet. */
        size_t nextMessageLength() const
        {
            const auto* b = fromServer.data();
            if (! setUpDone)
            {
                if (fromServer.size() < 8)
                    return 0;
                const size_t extra = msbFirst ? ((size_t) b[6] << 8 | b[7]) : ((size_t) b[7] << 8 | b[6]);
                const size_t length = 8 + 4 * extra;
                return fromServer.size() >= length ? length : 0;
            }
            if (fromServer.size() < 32)
                return 0;
            constexpr int reply = 1, genericEvent = 35;
            const int type = b[0] & 0x7f;
            const size_t length = (type == reply || type == genericEvent) ? 32 + 4 * (size_t) word (b + 4) : 32;
            return fromServer.size() >= length ? length : 0;
        }

        /** Passes on whole messages from the server until one is a key release, after which the rest waits. */
        bool passOnFromServer()
        {
            constexpr int keyRelease = 3;
            while (juce::Time::getMillisecondCounter() >= holdUntil)
            {
                const size_t length = nextMessageLength();
                if (length == 0)
                    return true;
                const bool isRelease = setUpDone && (fromServer[0] & 0x7f) == keyRelease;
                if (! writeAll (client, fromServer.data(), length))
                    return false;
                fromServer.erase (fromServer.begin(), fromServer.begin() + (std::ptrdiff_t) length);
                setUpDone = true;
                if (isRelease)
                    holdUntil = juce::Time::getMillisecondCounter() + (juce::uint32) splitMs;
            }
            return true;
        }

        void run()
        {
            juce::uint8 buffer[65536];
            while (! stopping)
            {
                std::vector<pollfd> fds { { listener, POLLIN, 0 } };
                if (client >= 0)
                    fds.push_back ({ client, POLLIN, 0 });
                if (server >= 0)
                    fds.push_back ({ server, POLLIN, 0 });

                const auto now = juce::Time::getMillisecondCounter();
                const int timeout = holdUntil > now ? (int) (holdUntil - now) : 50;
                if (::poll (fds.data(), (nfds_t) fds.size(), timeout) < 0)
                    return;

                // The keyboard's program makes one connection; a later one takes its place.
                if ((fds[0].revents & POLLIN) != 0)
                {
                    const int accepted = ::accept (listener, nullptr, nullptr);
                    for (int* fd : { &client, &server })
                        if (*fd >= 0)
                            ::close (std::exchange (*fd, -1));
                    client = accepted;
                    server = connectToServer();
                    fromServer.clear();
                    setUpDone = false;
                    sawByteOrder = false;
                    holdUntil = 0;
                    continue;
                }

                for (size_t i = 1; i < fds.size(); ++i)
                {
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                        continue;
                    const auto n = ::read (fds[i].fd, buffer, sizeof (buffer));
                    if (n <= 0)
                    {
                        for (int* fd : { &client, &server })
                            if (*fd >= 0)
                                ::close (std::exchange (*fd, -1));
                        break;
                    }
                    if (fds[i].fd == client)
                    {
                        if (! sawByteOrder)
                        {
                            msbFirst = buffer[0] == 'B';
                            sawByteOrder = true;
                        }
                        writeAll (server, buffer, (size_t) n);
                    }
                    else
                    {
                        fromServer.insert (fromServer.end(), buffer, buffer + n);
                    }
                }

                if (client >= 0 && server >= 0)
                    passOnFromServer();
            }
        }

        int real = -1, listener = -1, client = -1, server = -1;
        std::vector<juce::uint8> fromServer;
        bool setUpDone = false, sawByteOrder = false, msbFirst = false;
        juce::uint32 holdUntil = 0;
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    //==============================================================================
    struct NoteCounter : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { ++noteOns; }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { ++noteOffs; }
        std::atomic<int> noteOns { 0 }, noteOffs { 0 };
    };

    struct PressCounter : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress&, juce::Component*) override { ++presses; return false; }
        int presses = 0;
    };

    bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return done();
    }

    /** Runs a tool to its end, while the message loop keeps running when there is one (the keyboard answers the
        server meanwhile); its output, or nothing when it failed. */
    bool runTool (const juce::StringArray& command, juce::String* output = nullptr)
    {
        juce::ChildProcess tool;
        if (! tool.start (command, juce::ChildProcess::wantStdOut))
            return false;
        const auto text = tool.readAllProcessOutput();
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            pumpUntil ([&] { return ! tool.isRunning(); }, setUpTimeoutMs);
        else
            tool.waitForProcessToFinish (setUpTimeoutMs);
        if (output != nullptr)
            *output = text;
        return ! tool.isRunning() && tool.getExitCode() == 0;
    }

    /** The server's key for a display of the relay: the real display's cookie, when the server asks for one. */
    void shareCookie (const juce::String& realDisplay, int relayDisplay)
    {
        juce::String listing;
        if (! runTool ({ "xauth", "list", realDisplay }, &listing))
            return;
        auto fields = juce::StringArray::fromTokens (listing.upToFirstOccurrenceOf ("\n", false, false), false);
        fields.removeEmptyStrings();
        if (fields.size() == 3)
            runTool ({ "xauth", "add", ":" + juce::String (relayDisplay), fields[1], fields[2] });
    }

    int fail (const char* why)
    {
        std::printf ("set-up failed: %s\n", why);
        return 1;
    }
}

int main (int argc, char** argv)
{
    const int holdMs = argc > 1 ? juce::String (argv[1]).getIntValue() : 0;
    if (! countsAsApp || holdMs <= 0)
        return fail ("usage: kelvo-held-key-probe HOLD_MS");

    // xdotool speaks to the server itself; the keyboard's program through the relay.
    const auto realDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const int realNumber = realDisplay.fromFirstOccurrenceOf (":", false, false).getIntValue();
    if (! realDisplay.startsWith (":"))
        return fail ("DISPLAY names no local X server");
    ReleaseSplitter splitter;
    const int relayDisplay = splitter.start (realNumber);
    if (relayDisplay < 0)
        return fail ("the relay found no display number");
    shareCookie (realDisplay, relayDisplay);
    setenv ("DISPLAY", (":" + juce::String (relayDisplay)).toRawUTF8(), 1);
    const auto xdotool = [&] (juce::StringArray arguments)
    {
        arguments.insert (0, "xdotool");
        arguments.insert (0, "DISPLAY=" + realDisplay);
        arguments.insert (0, "env");
        return runTool (arguments);
    };

    const juce::ScopedJuceInitialiser_GUI gui;
    const bool reopen = argc > 2 && juce::String (argv[2]) == "reopen";
    int result = 0;
    {
        juce::MidiKeyboardState state;
        NoteCounter notes;
        state.addListener (&notes);
        PressCounter presses;

        // The editor's keyboard: a new one after the reopening, as a host's new editor makes.
        std::unique_ptr<KelvoKeyboardComponent> keyboard;
        const auto makeKeyboard = [&]
        {
            keyboard = std::make_unique<KelvoKeyboardComponent> (state, juce::MidiKeyboardComponent::horizontalKeyboard);
            keyboard->showPianoRange();
            keyboard->setBounds (0, 0, 640, 65);
            keyboard->fitKeysToWidth();
            keyboard->addKeyListener (&presses);
        };
        const auto dropKeyboard = [&]
        {
            keyboard->removeKeyListener (&presses);
            keyboard->removeFromDesktop();
            keyboard.reset();
        };

        // One hold: the keyboard on the desktop with the focus, the key down for holdMs, up, and its note-off heard.
        const auto hold = [&]
        {
            keyboard->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            keyboard->setVisible (true);
            const int offsBefore = notes.noteOffs.load();

            if (! pumpUntil ([&] { return keyboard->isShowing(); }, setUpTimeoutMs))
                return fail ("the keyboard's window did not show");
            if (! xdotool ({ "mousemove", "320", "30" }))
                return fail ("xdotool could not move the pointer");

            keyboard->grabKeyboardFocus();
            if (! pumpUntil ([&] { return keyboard->hasKeyboardFocus (false); }, setUpTimeoutMs))
                return fail ("the keyboard did not get the focus");
            if (! xdotool ({ "keydown", heldKey }))
                return fail ("xdotool could not press the key");

            // The hold itself: the server repeats the key meanwhile.
            const auto upAt = juce::Time::getMillisecondCounter() + (juce::uint32) holdMs;
            pumpUntil ([&] { return juce::Time::getMillisecondCounter() >= upAt; }, holdMs + 1000);

            if (! xdotool ({ "keyup", heldKey }))
                return fail ("xdotool could not let go of the key");
            pumpUntil ([&] { return notes.noteOffs.load() > offsBefore && notes.noteOffs.load() >= notes.noteOns.load(); },
                       noteOffTimeoutMs);
            return 0;
        };

        makeKeyboard();
        result = hold();

        if (result == 0 && reopen)
        {
            // Every window gone, JUCE's window system goes with its connection, and comes back with a new one.
            dropKeyboard();
            auto* const before = juce::XWindowSystem::getInstance()->getDisplay();
            juce::XWindowSystem::deleteInstance();
            auto* const after = juce::XWindowSystem::getInstance()->getDisplay();
            if (after == nullptr)
                result = fail ("JUCE did not connect to the server again");
            else
            {
                std::printf ("the new connection %s the old one's address\n", after == before ? "has" : "does not have");
                makeKeyboard();
                result = hold();
            }
        }

        if (result == 0)
            std::printf ("presses %d note-ons %d note-offs %d\n", presses.presses, notes.noteOns.load(), notes.noteOffs.load());

        dropKeyboard();
        state.removeListener (&notes);
    }
    std::fflush (stdout);
    return result;
}
