// Asking the run-time OpenSSL for its version.
#include "app/desktop/ssl_version.h"

#include "app/desktop/http_setup.h"
#include "internet/tls/net_openssl.h"

namespace sv {

std::string GetSSLVersionText()
{
    try {
        if (IsSSLAvailable()) return NetOpenSslVersionText();
    } catch (...) {
        // "Not Available" below.
    }
    return "Not Available";
}

} // namespace sv
