#include "standalone/StandaloneDeviceManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    // The name JUCE's JACK device type has (juce_linux_JackAudio.cpp).
    constexpr const char* jackTypeName = "JACK";

    // A variable PipeWire reads: unset and empty alike leave its default.
    const char* pipeWireEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr && value[0] != 0 ? value : nullptr;
    }

    // Whether something listens on the Unix stream socket at path. A listener whose queue is full still answers;
    // no file there, a file nobody listens on, or a path too long for a socket address is no listener.
    bool socketAnswers (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

        const int socketFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (socketFd < 0)
            return false;

        const int result = ::connect (socketFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
        const bool answers = result == 0 || errno == EAGAIN;
        ::close (socketFd);
        return answers;
    }

    // The request socket of a jackd server (jack2), as its client library names it: the server's name with path
    // separators made '_', the user's id unless the server is promiscuous, and the request channel's number 0.
    // As the JACK library reads its variables, a set one counts even when empty.
    std::string jackdSocketPath (uid_t user)
    {
        const char* server = std::getenv ("JACK_DEFAULT_SERVER");
        std::string name = server != nullptr ? server : "default";

        for (auto& c : name)
            if (c == '/' || c == '\\')
                c = '_';

        if (std::getenv ("JACK_PROMISCUOUS_SERVER") != nullptr)
            return "/dev/shm/jack_" + name + "_0";

        return "/dev/shm/jack_" + name + "_" + std::to_string (user) + "_0";
    }

    std::string pipeWireSocketPath()
    {
        const char* remote = pipeWireEnvironment ("PIPEWIRE_REMOTE");
        const std::string name = remote != nullptr ? remote : "pipewire-0";

        if (name.front() == '/')
            return name;

        const char* folder = pipeWireEnvironment ("PIPEWIRE_RUNTIME_DIR");

        if (folder == nullptr)
            folder = pipeWireEnvironment ("XDG_RUNTIME_DIR");

        return folder != nullptr ? std::string (folder) + "/" + name : std::string();
    }
}

bool jackServerAnswers()
{
    // Versions of the JACK library differ in naming the socket with the real or the effective user id.
    return socketAnswers (jackdSocketPath (::getuid()))
        || (::geteuid() != ::getuid() && socketAnswers (jackdSocketPath (::geteuid())))
        || socketAnswers (pipeWireSocketPath());
}

StandaloneDeviceManager::~StandaloneDeviceManager()
{
    stopTimer();
}

void StandaloneDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);

    if (jackServerAnswers())
        return;

    for (int i = types.size(); --i >= 0;)
    {
        if (types.getUnchecked (i)->getTypeName() == jackTypeName)
        {
            types.remove (i);
            startTimer (serverLookPeriodMs);
        }
    }
}

void StandaloneDeviceManager::timerCallback()
{
    if (! jackServerAnswers())
        return;

    stopTimer();

    for (auto* type : getAvailableDeviceTypes())
        if (type->getTypeName() == jackTypeName)
            return;

    if (auto type = std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()))
    {
        type->scanForDevices();
        addAudioDeviceType (std::move (type));
    }
}
