// Certificate material as the TLS context loads it from the settings' text (a certificate chain,
// a private key, CA certificates, Diffie-Hellman parameters, a revocation list), then the peer
// checks on the certificate read from the same bytes: the host-name match against its common
// and alternative names, and the host masks themselves. The first byte picks the loader and
// the host checked; the rest is the material. A loader refuses bad material with an exception,
// never a crash.
#include "internet/tls/ssl_context.h"
#include "internet/tls/x509_base.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Host names the check is asked about: plain, wildcard-looking, an address, an empty one.
constexpr const char* kHosts[] = {"localhost", "www.example.com", "127.0.0.1", "a.b.c.d.e",
                                  "",          "*.example.com",   "::1",       "EXAMPLE.COM"};

sv::TSslContext* context()
{
    static sv::TSslContext* built = [] {
        try {
            auto* ctx = new sv::TSslContext();
            ctx->SetSslDHParamLines("");
            ctx->SetUpContext();
            return ctx;
        } catch (...) {
            return static_cast<sv::TSslContext*>(nullptr); // no OpenSSL here: nothing to test
        }
    }();
    return built;
}

std::string crlPath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tls_cert_fuzz_" + std::to_string(::getpid()) + ".crl";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sv::TSslContext* ctx = context();
    if (!ctx || size < 1) return 0;
    const std::uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (choice % 6) {
        case 0:
            ctx->ReadCertLines(text);
            break;
        case 1:
            ctx->ReadKeyLines(text);
            break;
        case 2:
            ctx->ReadCALines(text);
            break;
        case 3:
            ctx->ReadDHLines(text);
            break;
        case 4: {
            static const std::string path = crlPath();
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
                ctx->ReadCRLFile(path);
            }
            break;
        }
        default:
            ctx->ReadCertLines(text);
            ctx->ReadKeyLines(text);
            break;
        }
        (void)ctx->HasMatchingKey();
    } catch (const std::exception&) {
    }

    sv::TX509Base cert;
    std::string errors;
    try {
        cert.ReadFromText(text, (choice >> 3) % 3, errors, "pass");
    } catch (const std::exception&) {
    }
    const std::string host = kHosts[(choice >> 5) % std::size(kHosts)];
    if (cert.HasCert()) {
        (void)cert.MatchesHost(host);
        (void)cert.SanDnsNames();
        (void)cert.SanIpAddresses();
        for (int i = 0; i < cert.ExtCount() && i < 64; ++i)
            (void)cert.ExtensionAt(i);
        (void)cert.IsSelfIssued();
        (void)cert.HasEvPolicy();
        (void)cert.SummaryText(true);
    }
    // The masks on their own: the text's first line is the mask, the second the host.
    const std::size_t lf = text.find('\n');
    const std::string mask = text.substr(0, lf);
    const std::string other = lf == std::string::npos ? host : text.substr(lf + 1, 255);
    const bool matched = sv::NetMatchHostMask(mask, other);
    const bool plain = !mask.empty() &&
                       mask.find_first_of(std::string_view("*?[\\\0", 5)) == std::string::npos &&
                       other.find('\0') == std::string::npos;
    if (plain && matched != (mask.size() == other.size() &&
                             std::equal(mask.begin(), mask.end(), other.begin(), [](char a, char b) {
                                 return std::tolower(static_cast<unsigned char>(a)) ==
                                        std::tolower(static_cast<unsigned char>(b));
                             })))
        std::abort(); // a mask without wildcards or escapes matches its own text, in any case, and nothing
                      // else
    return 0;
}
