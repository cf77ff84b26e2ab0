// The HTTP client's challenge reading: the input's lines are the header lines of a 401 answer,
// handed to the client's own header handler, which keeps the WWW-Authenticate and
// Proxy-Authenticate values; then the client parses its challenges (scheme, realm, charset and
// uri parameters) and every Digest challenge is parsed and answered. The input as a whole is
// also a Digest challenge's parameters, as the tunnel socket hands them over.
#include "internet/http/http_cli.h"
#include "internet/http/http_digest.h"
#include "internet/netloop/netloop.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kMaxParam = 999; // the longest parameter value the client keeps
constexpr int kMaxLines = 40;

class ChallengeClient : public sv::THttpCli
{
public:
    void Read(std::string_view input)
    {
        URL = "http://fuzz.invalid/folder/page";
        ResetResponse();
        FState = sv::THttpClientState::hcsAwaitingHeader;
        HandleHeaderLine("HTTP/1.1 401 Unauthorized");
        int count = 0;
        while (!input.empty() && count < kMaxLines) {
            const std::size_t lf = input.find('\n');
            std::string line(input.substr(0, lf));
            input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue; // a blank line would end the header: no request runs here
            HandleHeaderLine(line);
            ++count;
        }
        ParseAuthInfos();
        FState = sv::THttpClientState::hcsReady;
    }
};

void CheckDigest(const std::string& params)
{
    sv::TAuthDigestInfo info;
    if (!sv::AuthDigestParseChallenge(params, info)) return;
    if (info.Nonce.empty()) std::abort();
    const std::string answer =
        sv::AuthDigestGenerateRequest("user", "password", "GET", "/folder/page", info, "body", "0a4f113b");
    if (answer.empty() == sv::AuthDigestCheckAlgorithm(info)) std::abort(); // answered exactly when allowed
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static ChallengeClient client;
    client.Read(input);
    for (const sv::TWWWAuthInfo& info : client.AuthInfos()) {
        if ((info.Realm.size() > kMaxParam && info.Realm != client.URL) || info.Charset.size() > kMaxParam ||
            (info.Uri.size() > kMaxParam && info.Uri != client.URL))
            std::abort();
        if (info.Header.size() > 7 &&
            (info.AuthType == sv::THttpAuthType::httpAuthDigest || info.AuthType == sv::THttpAuthType::httpAuthDigest2))
            CheckDigest(info.Header.substr(7));
    }
    CheckDigest(std::string(input));
    sv::netloop::pumpAll();
    return 0;
}
