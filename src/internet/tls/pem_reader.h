// Reading PEM text: every certificate (and revocation list) block, the first private key.
#pragma once

#include "internet/tls/net_openssl.h"

#include <string>
#include <vector>

namespace sv {

// Certificates and revocation lists read from PEM text, freed with the object unless taken.
struct TPemStack
{
    TPemStack() = default;
    TPemStack(TPemStack&& other) noexcept;
    TPemStack& operator=(TPemStack&&) = delete;
    TPemStack(const TPemStack&) = delete;
    ~TPemStack();
    // The certificates, now the caller's to free.
    std::vector<X509*> TakeCerts();

    std::vector<X509*> Certs;
    std::vector<X509_CRL*> Crls;
};

// The blocks of the text in order: with wantCrl, "X509 CRL" blocks as revocation lists; other
// blocks holding "CERTIFICATE" as certificates. Certificate blocks too short to hold one are
// skipped; unreadable blocks add to errors ("Error Cert N - ..." or "Error CRL N - ...", joined
// by ";\r\n"). Text without any PEM block gives "No PEM Content Found".
TPemStack ReadPemStack(const std::string& text, bool wantCrl, std::string& errors);

// The certificates of the text, in order (the caller frees them), as ReadPemStack reads them.
std::vector<X509*> ReadPemCertificates(const std::string& text, std::string& errors);

// The first private key block (tried with the pass phrase, then without); null with error text.
EVP_PKEY* ReadPemPrivateKey(const std::string& text, const std::string& passPhrase, std::string& error);

} // namespace sv
