// A small program for the single-instance tests: one running copy with a TVcAppInstances.
// Settings come from the environment so that every parameter is handed over as given:
// SV_INSTANCE_NAME (unique id), SV_INSTANCE_INACTIVE=1, SV_INSTANCE_MAX=<n>.
// It reports on standard output, one line per event, and ends on "quit" or end of input.
#include "components/core/app_instances.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

void Say(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(3);
}

} // namespace

int main()
{
    if (const char* name = std::getenv("SV_INSTANCE_NAME")) sv::CoreAppInstancesForName(name);
    sv::TVcAppInstances instances;
    if (const char* inactive = std::getenv("SV_INSTANCE_INACTIVE"); inactive && std::string(inactive) == "1")
        instances.Active = false;
    if (const char* max = std::getenv("SV_INSTANCE_MAX")) instances.MaxInstances = std::atoi(max);
    instances.OnRejected = [](sv::TVcAppInstances&) { Say("REJECTED"); };
    instances.OnActivateRequest = [](sv::TVcAppInstances&) { Say("ACTIVATE"); };
    instances.OnInstanceCreated = [](sv::TVcAppInstances&, std::uint32_t pid) {
        Say("CREATED " + std::to_string(pid));
    };
    instances.OnInstanceDestroyed = [](sv::TVcAppInstances&, std::uint32_t pid) {
        Say("DESTROYED " + std::to_string(pid));
    };
    instances.OnCmdLineReceived = [](sv::TVcAppInstances&, const std::vector<std::string>& lines) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i)
            joined += (i ? "|" : "") + lines[i];
        Say("CMDLINE " + std::to_string(lines.size()) + " " + joined);
    };
    instances.Loaded();
    Say("RUNNING " + std::to_string(::getpid()));

    std::string input;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {instances.Handle(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) instances.Dispatch();
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) break;
            input.append(buffer, static_cast<std::size_t>(got));
            if (input.find("quit") != std::string::npos) break;
        }
    }
    return 0;
}
