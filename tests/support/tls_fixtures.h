// A test CA and server certificates made with the openssl tool into a temp folder.
#pragma once

#include <filesystem>
#include <string>

namespace sv::test {

struct TlsFixtures
{
    std::filesystem::path dir;
    std::filesystem::path caCert, caKey; // the test CA
    std::filesystem::path serverCert,
        serverKey;                     // CN=localhost, SAN DNS:localhost, IP:127.0.0.1, signed by the CA
    std::filesystem::path otherCaCert; // a CA that signed nothing here
    std::filesystem::path clientCert,
        clientKey; // CN=Sonovault Client, for client authentication, signed by the CA
    std::filesystem::path revokedCert, revokedKey; // like the server certificate, but revoked by the CA
    std::filesystem::path crl;                     // the CA's revocation list naming revokedCert
    std::filesystem::path caIndex;                 // the CA's database: serverCert valid, revokedCert revoked
    std::filesystem::path foreignKey;              // a key that belongs to no certificate here
    bool ok = false;
};

// Puts the fixtures into dir (RSA 2048, SHA-256); ok is false when the tool failed. The set is
// made by the openssl tool once a day per build folder, kept beside the test executable, and
// copied: each test's dir holds a CA database, serial counter and configuration of its own.
TlsFixtures makeTlsFixtures(const std::filesystem::path& dir);

// A certificate for the server's key, signed by the fixtures' CA, naming only the given
// subjectAltName (e.g. "DNS:other.invalid"): a trusted certificate for some other host. Empty
// path when the tool failed.
std::filesystem::path makeServerCertFor(const TlsFixtures& fixtures, const std::string& name,
                                        const std::string& subjectAltName);

// A chain under the fixtures' CA: an intermediate CA that the CA signed and a client certificate
// (CN=Sonovault Chained Client, for client authentication) that the intermediate signed. P-256
// keys.
struct IntermediateChain
{
    std::filesystem::path interCert, interKey;
    std::filesystem::path leafCert, leafKey;
    bool ok = false;
};
IntermediateChain makeIntermediateChain(const TlsFixtures& fixtures);

} // namespace sv::test
