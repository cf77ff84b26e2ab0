#include "support/tls_fixtures.h"

#include "support/tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <vector>

namespace sv::test {

namespace {

// An RSA 2048 key kept beside the test executable under `name`, made by the openssl tool the
// first time any test asks for it and copied to `to` from then on. Making a key is most of what
// the fixtures cost (a quarter of a second of the processor each, six per fixture set), and the
// tests ask nothing of a key but that it is a sound one of its own: the certificates are still
// made and signed for every test. Empty path when no key could be made.
std::filesystem::path pooledRsaKey(const std::string& name, const std::filesystem::path& to)
{
    const auto makeKey = [](const std::filesystem::path& out) {
        return runTool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                        out.string()})
            .ok();
    };
    std::error_code ec;
    const auto pool = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "tls-key-pool";
    const auto key = pool / (name + ".key");
    std::filesystem::create_directories(pool, ec);
    const int lock = ::open((pool / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!std::filesystem::exists(key)) {
        // Made under another name and renamed, so no test ever copies half a key.
        const auto made = pool / (name + ".key.new");
        if (makeKey(made)) std::filesystem::rename(made, key, ec);
    }
    if (lock >= 0) ::close(lock);
    if (std::filesystem::exists(key) &&
        std::filesystem::copy_file(key, to, std::filesystem::copy_options::overwrite_existing, ec))
        return to;
    // A build folder the tests cannot write to: a key of this test's own.
    return makeKey(to) ? to : std::filesystem::path();
}

// The fixtures' files under dir: the paths of f, and the CA's configuration, which names its
// database and revocation counter by their paths in dir.
TlsFixtures fixturePaths(const std::filesystem::path& dir)
{
    TlsFixtures f;
    f.dir = dir;
    f.caCert = dir / "ca.pem";
    f.caKey = dir / "ca.key";
    f.serverCert = dir / "server.pem";
    f.serverKey = dir / "server.key";
    f.otherCaCert = dir / "other-ca.pem";
    f.clientCert = dir / "client.pem";
    f.clientKey = dir / "client.key";
    f.revokedCert = dir / "revoked.pem";
    f.revokedKey = dir / "revoked.key";
    f.crl = dir / "crl.pem";
    f.caIndex = dir / "index.txt";
    f.foreignKey = dir / "foreign.key";
    return f;
}

void writeCaConfig(const std::filesystem::path& dir)
{
    std::ofstream(dir / "ca.cnf") << "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = "
                                  << (dir / "index.txt").string()
                                  << "\ncrlnumber = " << (dir / "crlnumber").string()
                                  << "\ndefault_md = sha256\ndefault_crl_days = 30\n";
}

// The openssl steps that make a fixture set in dir once its keys are there.
std::vector<std::vector<std::string>> fixtureSteps(const TlsFixtures& f)
{
    const std::filesystem::path& dir = f.dir;
    const auto s = [](const std::filesystem::path& p) { return p.string(); };
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    const auto clientExt = dir / "client.ext";
    const auto caConf = dir / "ca.cnf";
    const auto otherCaKey = dir / "other-ca.key";
    return {
        {"openssl", "req", "-x509", "-new", "-key", s(f.caKey), "-sha256", "-days", "30", "-subj",
         "/CN=Sonovault Test CA/O=Sonovault Tests", "-out", s(f.caCert)},
        {"openssl", "req", "-new", "-key", s(f.serverKey), "-sha256", "-subj",
         "/CN=localhost/O=Loopback/OU=Unit", "-out", s(csr)},
        {"openssl", "x509", "-req", "-in", s(csr), "-CA", s(f.caCert), "-CAkey", s(f.caKey),
         "-CAcreateserial", "-days", "30", "-sha256", "-extfile", s(ext), "-out", s(f.serverCert)},
        {"openssl", "req", "-x509", "-new", "-key", s(otherCaKey), "-sha256", "-days", "30", "-subj",
         "/CN=Unrelated CA", "-out", s(f.otherCaCert)},
        {"openssl", "req", "-new", "-key", s(f.clientKey), "-sha256", "-subj",
         "/CN=Sonovault Client/O=Sonovault Tests", "-out", s(dir / "client.csr")},
        {"openssl", "x509", "-req", "-in", s(dir / "client.csr"), "-CA", s(f.caCert), "-CAkey", s(f.caKey),
         "-CAcreateserial", "-days", "30", "-sha256", "-extfile", s(clientExt), "-out", s(f.clientCert)},
        {"openssl", "req", "-new", "-key", s(f.revokedKey), "-sha256", "-subj", "/CN=localhost/O=Revoked",
         "-out", s(dir / "revoked.csr")},
        {"openssl", "x509", "-req", "-in", s(dir / "revoked.csr"), "-CA", s(f.caCert), "-CAkey", s(f.caKey),
         "-CAcreateserial", "-days", "30", "-sha256", "-extfile", s(ext), "-out", s(f.revokedCert)},
        // The CA's database knows the server certificate as valid (for OCSP answers) ...
        {"openssl", "ca", "-config", s(caConf), "-keyfile", s(f.caKey), "-cert", s(f.caCert), "-valid",
         s(f.serverCert)},
        // ... and the other one as revoked.
        {"openssl", "ca", "-config", s(caConf), "-keyfile", s(f.caKey), "-cert", s(f.caCert), "-revoke",
         s(f.revokedCert)},
        {"openssl", "ca", "-config", s(caConf), "-keyfile", s(f.caKey), "-cert", s(f.caCert), "-gencrl",
         "-out", s(f.crl)},
    };
}

// Makes a whole fixture set in dir; false when a step failed.
bool makeFixtureSet(const TlsFixtures& f)
{
    const std::filesystem::path& dir = f.dir;
    std::ofstream(dir / "server.ext")
        << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    std::ofstream(dir / "client.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n";
    std::ofstream(dir / "index.txt").flush();
    std::ofstream(dir / "crlnumber") << "01\n";
    writeCaConfig(dir);
    for (const auto& [name, key] :
         {std::pair{"ca", f.caKey}, std::pair{"server", f.serverKey},
          std::pair{"other-ca", dir / "other-ca.key"}, std::pair{"client", f.clientKey},
          std::pair{"revoked", f.revokedKey}, std::pair{"foreign", f.foreignKey}})
        if (pooledRsaKey(name, key).empty()) return false;
    for (const auto& argv : fixtureSteps(f))
        if (!runTool(argv).ok()) return false;
    return true;
}

// A name for the steps that make a set, the same for every folder they run in: a set kept under
// it was made by these steps.
std::string recipeName(const std::filesystem::path& dir)
{
    const std::string folder = dir.string();
    std::string recipe;
    for (const auto& argv : fixtureSteps(fixturePaths(dir)))
        for (const std::string& arg : argv) {
            std::size_t from = 0;
            for (std::size_t at; (at = arg.find(folder, from)) != std::string::npos;
                 from = at + folder.size()) {
                recipe.append(arg, from, at - from);
                recipe += '@';
            }
            recipe.append(arg, from);
            recipe += '\n';
        }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(recipe));
    return hex;
}

// Whether the set in dir was made less than a day ago: its certificates are valid for 30 days
// from their making.
bool freshSet(const std::filesystem::path& dir)
{
    struct stat st;
    return ::stat((dir / "crl.pem").c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 24 * 3600;
}

} // namespace

TlsFixtures makeTlsFixtures(const std::filesystem::path& dir)
{
    TlsFixtures f = fixturePaths(dir);
    // A set is kept beside the test executable and copied: the eleven openssl runs that make one
    // took a tenth of a second of the processor each, and the tests make some eighty sets. Every
    // test still gets a CA database and serial counter of its own to sign and revoke with.
    std::error_code ec;
    const auto pool = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "tls-fixture-pool";
    const auto kept = pool / recipeName(pool / "set");
    std::filesystem::create_directories(pool, ec);
    const int lock = ::open((pool / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool copied = false;
    if (lock >= 0 && ::flock(lock, LOCK_EX) == 0) {
        if (!freshSet(kept)) {
            const auto made = pool / "set";
            std::filesystem::remove_all(made, ec);
            std::filesystem::remove_all(kept, ec);
            if (std::filesystem::create_directories(made, ec) && makeFixtureSet(fixturePaths(made)))
                std::filesystem::rename(made, kept, ec);
        }
        if (freshSet(kept)) {
            copied = true;
            for (const auto& entry : std::filesystem::directory_iterator(kept, ec))
                if (entry.is_regular_file() &&
                    !std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                                                std::filesystem::copy_options::overwrite_existing, ec))
                    copied = false;
            writeCaConfig(dir);
        }
    }
    if (lock >= 0) ::close(lock);
    // A build folder the tests cannot write to: a set of this test's own.
    f.ok = copied || makeFixtureSet(f);
    return f;
}

std::filesystem::path makeServerCertFor(const TlsFixtures& fixtures, const std::string& name,
                                        const std::string& subjectAltName)
{
    const auto ext = fixtures.dir / (name + ".ext");
    const auto cert = fixtures.dir / (name + ".pem");
    std::ofstream(ext) << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n";
    // The server's request again (its key), under the other name.
    const bool ok = runTool({"openssl", "x509", "-req", "-in", (fixtures.dir / "server.csr").string(), "-CA",
                             fixtures.caCert.string(), "-CAkey", fixtures.caKey.string(), "-CAcreateserial",
                             "-days", "30", "-sha256", "-extfile", ext.string(), "-out", cert.string()})
                        .ok();
    return ok ? cert : std::filesystem::path();
}

IntermediateChain makeIntermediateChain(const TlsFixtures& fixtures)
{
    IntermediateChain c;
    const std::filesystem::path& dir = fixtures.dir;
    c.interCert = dir / "inter.pem";
    c.interKey = dir / "inter.key";
    c.leafCert = dir / "chained-client.pem";
    c.leafKey = dir / "chained-client.key";
    // A P-256 key and its certificate, named "<name>.key" and "<name>.pem", signed by the issuer.
    const auto issue = [&dir](const std::string& name, const std::string& subject,
                              const std::string& extensions, const std::filesystem::path& issuerCert,
                              const std::filesystem::path& issuerKey) {
        const std::string base = (dir / name).string();
        std::ofstream(base + ".ext") << extensions;
        return runTool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-sha256", "-subj", subject, "-keyout", base + ".key", "-out", base + ".csr"})
                   .ok() &&
               runTool({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", issuerCert.string(), "-CAkey",
                        issuerKey.string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile",
                        base + ".ext", "-out", base + ".pem"})
                   .ok();
    };
    c.ok = issue("inter", "/CN=Sonovault Test Intermediate/O=Sonovault Tests",
                 "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n",
                 fixtures.caCert, fixtures.caKey) &&
           issue("chained-client", "/CN=Sonovault Chained Client/O=Sonovault Tests",
                 "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n", c.interCert, c.interKey);
    return c;
}

} // namespace sv::test
