// The HTTP client's whole request against a server: its authentication (Basic, Digest and NTLM:
// a challenge, the answer to it, a refusal, a change of scheme) and its relocations, relative
// and absolute. The input is the server's answers, one for each message the client sends,
// separated by "\n@@\n"; the first byte picks the scheme the client is set up for, whether it
// relocates at all, whether it keeps its connections (HTTP/1.1), and whether this server is its
// proxy, for an http target or for an https one (the answers then start with the proxy's to
// CONNECT, interim ones, challenges and refusals; an open tunnel ends the request, as the plain
// client speaks no TLS). An absolute relocation target ("http://" or "https://") is rewritten to
// lead back to this server on 127.0.0.1, its scheme and path kept, so that the branch for a
// new origin runs and nothing leaves the loopback interface; a header line folded onto the one
// before it is dropped for the same reason. Whatever the server says, the request ends once.
#include "loopback_peer.h"

#include "components/core/memory_stream.h"
#include "internet/http/http_cli.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr sv::THttpAuthType kSchemes[] = {sv::THttpAuthType::httpAuthBasic, sv::THttpAuthType::httpAuthDigest,
                                          sv::THttpAuthType::httpAuthNtlm, sv::THttpAuthType::httpAuthNone};

bool startsWithCI(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// One answer with every line that could send the client elsewhere made to lead back here.
std::string keptOnLoopback(std::string_view answer, const std::string& authority)
{
    std::string out;
    while (!answer.empty()) {
        std::size_t end = answer.find_first_of("\r\n");
        if (end == std::string_view::npos) end = answer.size();
        std::size_t next = end;
        while (next < answer.size() && (answer[next] == '\r' || answer[next] == '\n'))
            ++next;
        std::string_view line = answer.substr(0, end);
        const std::string_view ending = answer.substr(end, next - end);
        answer.remove_prefix(next);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) continue; // folded: dropped
        const std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (colon != std::string_view::npos && name.size() == 8 && startsWithCI(name, "location")) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value[0] == ' ' || value[0] == '\t'))
                value.remove_prefix(1);
            const bool https = startsWithCI(value, "https://");
            if (https || startsWithCI(value, "http://")) {
                value.remove_prefix(https ? 8 : 7);
                const std::size_t slash = value.find('/');
                std::string path = slash == std::string_view::npos ? "/" : std::string(value.substr(slash));
                for (char& c : path)
                    if (c == '@' || c == '\\') c = '_';
                out += "Location: ";
                out += https ? "https://" : "http://";
                out += authority + path;
                out += ending;
                continue;
            }
        }
        out += line;
        out += ending;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static fuzz::LoopbackPeer peer;
    const std::string authority = "127.0.0.1:" + peer.PortText();
    const std::uint8_t choice = data[0];
    std::vector<std::string> answers;
    for (std::string_view segment :
         fuzz::SplitSegments(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), "\n@@\n"))
        answers.push_back(keptOnLoopback(segment, authority));
    std::vector<std::string_view> views(answers.begin(), answers.end());

    int done = 0;
    {
        sv::TMemoryStream body;
        sv::THttpCli client;
        client.URL = "http://" + authority + "/folder/page";
        if (choice & 8) {
            client.Proxy = "127.0.0.1";
            client.ProxyPort = peer.PortText();
            client.ProxyUsername = "puser";
            client.ProxyPassword = "ppass";
            client.URL = std::string((choice & 16) ? "https" : "http") + "://fuzz.invalid/folder/page";
        }
        if (choice & 32) client.SetRequestVer("1.1");
        client.Username = "user";
        client.Password = "password";
        client.ServerAuth = kSchemes[choice % std::size(kSchemes)];
        client.FollowRelocation = (choice & 4) == 0;
        client.Timeout = 2;
        client.MaxRequestTime = 5;
        client.MaxResponseSize = 1 << 20;
        client.ReceiveStream = &body;
        client.OnRequestDone = [&](sv::THttpCli*, sv::THttpRequest, std::uint16_t) { ++done; };
        try {
            client.GetASync();
        } catch (const std::exception&) {
            return 0;
        }
        peer.Serve(views, [&] { return done > 0; });
        if (done == 0) {
            client.Abort();
            sv::netloop::pumpAll();
        }
        if (done > 1) std::abort();
        if (client.LocationChangeCurCount() > client.LocationChangeMaxCount + 1) std::abort();
    }
    peer.CloseAll();
    sv::netloop::pumpAll();
    return 0;
}
