// Certificate text from anywhere (a file the user picked, a peer): PEM or DER, never a crash.
#include "internet/tls/x509_base.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static sv::TX509Base* cert = [] {
        try {
            return new sv::TX509Base();
        } catch (...) {
            return static_cast<sv::TX509Base*>(nullptr); // no OpenSSL here: nothing to test
        }
    }();
    if (!cert) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string errors;
    try {
        cert->ReadFromText(text, 1, errors, "pass");
        if (cert->HasCert()) {
            (void)cert->SummaryText(false);
            (void)cert->MatchesHost("localhost");
            (void)cert->SerialNumberValue();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
