// `openssl s_server` on 127.0.0.1 for one test: a TLS peer that is not ours.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sv::test {

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
std::string freeLoopbackPort();

class OpenSslServer
{
public:
    // Serves with the certificate and key in the given mode ("-www" status page, "-WWW" files of
    // folder, "-rev" reversed lines); extra arguments follow. Ready once it accepts connections.
    OpenSslServer(const std::filesystem::path& folder, const std::filesystem::path& cert,
                  const std::filesystem::path& key, const std::string& mode,
                  const std::vector<std::string>& extra);
    ~OpenSslServer();
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    bool ok() const { return pid > 0; }
    std::string port;
    pid_t pid = -1;
};

} // namespace sv::test
