#include "support/tls_fixtures.h"

#include "support/tools.h"

#include <fstream>

namespace sv::test {

TlsFixtures makeTlsFixtures(const std::filesystem::path& dir)
{
    TlsFixtures f;
    f.dir = dir;
    f.caCert = dir / "ca.pem";
    f.caKey = dir / "ca.key";
    f.serverCert = dir / "server.pem";
    f.serverKey = dir / "server.key";
    f.otherCaCert = dir / "other-ca.pem";
    const auto s = [](const std::filesystem::path& p) { return p.string(); };
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
         "/CN=Sonovault Test CA/O=Sonovault Tests", "-keyout", s(f.caKey), "-out", s(f.caCert)},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=localhost/O=Loopback/OU=Unit",
         "-keyout", s(f.serverKey), "-out", s(csr)},
        {"openssl", "x509", "-req", "-in", s(csr), "-CA", s(f.caCert), "-CAkey", s(f.caKey), "-CAcreateserial",
         "-days", "30", "-sha256", "-extfile", s(ext), "-out", s(f.serverCert)},
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
         "/CN=Unrelated CA", "-keyout", s(dir / "other-ca.key"), "-out", s(f.otherCaCert)},
    };
    for (const auto& argv : steps)
        if (!runTool(argv).ok()) return f;
    f.ok = true;
    return f;
}

} // namespace sv::test
