// Reading PEM text: every certificate block, the first private key.
#pragma once

#include "internet/tls/net_openssl.h"

#include <string>
#include <vector>

namespace sv {

// Certificates of the text, in order (the caller frees them). Blocks too short to hold a
// certificate are skipped; unreadable ones add to errors ("Error Cert N - ...", joined by ";\r\n").
std::vector<X509*> ReadPemCertificates(const std::string& text, std::string& errors);

// The first private key block (tried with the pass phrase, then without); null with error text.
EVP_PKEY* ReadPemPrivateKey(const std::string& text, const std::string& passPhrase, std::string& error);

} // namespace sv
