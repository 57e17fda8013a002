// Whether the standalone application sees a JACK server: judged by a connection to the socket a JACK client of the
// process would use, never by the socket file alone. Each case makes its own sockets (a listening one for a running
// server, a bound but silent one for the file a server that ended leaves behind) under names of its own.
#include "standalone/StandaloneDeviceManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    // A Unix stream socket at a path: listening, as a running server's, or only bound, as the file a server that
    // ended leaves. A path something else holds is never taken over; the file goes with the object.
    class SocketFile
    {
    public:
        SocketFile (std::string socketPath, bool listening) : path (std::move (socketPath))
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
            fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            made = fd >= 0 && path.size() < sizeof (address.sun_path)
                && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
                && (! listening || ::listen (fd, 4) == 0);
        }

        ~SocketFile()
        {
            if (made)
                ::unlink (path.c_str());
            if (fd >= 0)
                ::close (fd);
        }

        SocketFile (const SocketFile&) = delete;
        SocketFile& operator= (const SocketFile&) = delete;

        const std::string path;
        bool made = false;

    private:
        int fd = -1;
    };

    // The variables the look reads, set for one case and put back as they were.
    class Variables
    {
    public:
        explicit Variables (const std::vector<std::pair<const char*, std::optional<std::string>>>& values)
        {
            for (const char* name : { "JACK_DEFAULT_SERVER", "JACK_PROMISCUOUS_SERVER", "PIPEWIRE_REMOTE",
                                      "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR" })
            {
                const char* value = std::getenv (name);
                saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
                ::unsetenv (name);
            }

            for (const auto& [name, value] : values)
                if (value.has_value())
                    ::setenv (name, value->c_str(), 1);
        }

        ~Variables()
        {
            for (const auto& [name, value] : saved)
            {
                if (value.has_value())
                    ::setenv (name, value->c_str(), 1);
                else
                    ::unsetenv (name);
            }
        }

    private:
        std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    };
}

TEST (JackServerLook, AnswersOnlyWhereAJackClientWouldConnectAndSomethingListens)
{
    const std::string uid = std::to_string (::getuid());
    const std::string server = "kelvo-look-" + std::to_string (::getpid());
    // The test's HOME is a fresh folder of its own: the runtime folders PipeWire is looked for in go there.
    const std::string home = std::getenv ("HOME");
    const std::string runtime = home + "/run", pipeWireRuntime = home + "/pw-run";
    ASSERT_EQ (::mkdir (runtime.c_str(), 0700), 0);
    ASSERT_EQ (::mkdir (pipeWireRuntime.c_str(), 0700), 0);

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, std::optional<std::string>>> variables;
        std::string socket;   // empty: none
        bool listening;
        bool answers;
    };

    const std::string jackd = "/dev/shm/jack_" + server + "_" + uid + "_0";
    const std::vector<Case> cases {
        { "no server at all", { { "JACK_DEFAULT_SERVER", server } }, "", false, false },
        { "a jackd server of that name", { { "JACK_DEFAULT_SERVER", server } }, jackd, true, true },
        { "the socket file of a server that ended", { { "JACK_DEFAULT_SERVER", server } }, jackd, false, false },
        { "a server of another name", { { "JACK_DEFAULT_SERVER", server + "-other" } }, jackd, true, false },
        { "path separators in the name become '_'", { { "JACK_DEFAULT_SERVER", "kelvo/look\\" + std::to_string (::getpid()) } },
          "/dev/shm/jack_kelvo_look_" + std::to_string (::getpid()) + "_" + uid + "_0", true, true },
        { "a promiscuous server's socket has no user id",
          { { "JACK_DEFAULT_SERVER", server }, { "JACK_PROMISCUOUS_SERVER", "" } },
          "/dev/shm/jack_" + server + "_0", true, true },
        { "a promiscuous client looks only there", { { "JACK_DEFAULT_SERVER", server }, { "JACK_PROMISCUOUS_SERVER", "" } },
          jackd, true, false },
        { "PipeWire in the runtime folder", { { "JACK_DEFAULT_SERVER", server }, { "XDG_RUNTIME_DIR", runtime } },
          runtime + "/pipewire-0", true, true },
        { "a PipeWire socket nobody listens on", { { "JACK_DEFAULT_SERVER", server }, { "XDG_RUNTIME_DIR", runtime } },
          runtime + "/pipewire-0", false, false },
        { "PipeWire's own runtime folder comes first",
          { { "JACK_DEFAULT_SERVER", server }, { "XDG_RUNTIME_DIR", runtime }, { "PIPEWIRE_RUNTIME_DIR", pipeWireRuntime } },
          runtime + "/pipewire-0", true, false },
        { "PipeWire in its own runtime folder",
          { { "JACK_DEFAULT_SERVER", server }, { "XDG_RUNTIME_DIR", runtime }, { "PIPEWIRE_RUNTIME_DIR", pipeWireRuntime } },
          pipeWireRuntime + "/pipewire-0", true, true },
        { "a PipeWire remote named", { { "JACK_DEFAULT_SERVER", server }, { "XDG_RUNTIME_DIR", runtime }, { "PIPEWIRE_REMOTE", "studio" } },
          runtime + "/studio", true, true },
        { "a PipeWire remote by its path", { { "JACK_DEFAULT_SERVER", server }, { "PIPEWIRE_REMOTE", home + "/remote" } },
          home + "/remote", true, true },
        { "no runtime folder: no PipeWire", { { "JACK_DEFAULT_SERVER", server } }, runtime + "/pipewire-0", true, false },
    };

    for (const auto& c : cases)
    {
        const Variables variables (c.variables);
        std::optional<SocketFile> socket;

        if (! c.socket.empty())
        {
            socket.emplace (c.socket, c.listening);
            ASSERT_TRUE (socket->made) << c.what << ": cannot make " << c.socket << ": " << std::strerror (errno);
        }

        EXPECT_EQ (jackServerAnswers(), c.answers) << c.what;
    }
}
