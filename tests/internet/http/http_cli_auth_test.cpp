// Authentication of the client against peers that check it independently: NTLM messages
// verified by impacket (the NTLMv2 proof recomputed from the challenge sent and the blob
// received), Digest answers recomputed with hashlib, and canned replies for what must never be
// sent.
#include "internet/http/http_cli.h"

#include "components/core/memory_stream.h"
#include "internet/http/ssl_http_cli.h"
#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/proxy_daemon.h"
#include "support/scripted_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace sv {
namespace {

using test::pumpUntil;

// An HTTP peer that asks for NTLM or Digest credentials and checks them.
// Arguments: folder, role ("server" answers 401; "proxy" answers 407, with a page, to
// absolute-URI requests; "connect" answers 407 to CONNECT and relays once granted), scheme
// ("ntlm" or "digest"), user, password, domain; for Digest also the algorithm and the qop offered
// ("-" for none).
// Each request is stored as <folder>/req<N>.bin and judged in <folder>/verdicts.txt as
// "<N> <connection> <verdict>": none, type1, type3-ok (or what was wrong with it), digest-ok-<qop>,
// digest-bad. Granted requests get "granted <method> <target> <body length>".
const char* const kAuthServerScript = R"PY(
import asyncio, base64, hashlib, hmac, os, re, secrets, struct, sys, time
from impacket import ntlm

folder, role, scheme, user, password, domain = sys.argv[1:7]
extra = sys.argv[7:]
if role == "server":
    refusal, asked, challenge_name = b"401 Unauthorized", b"authorization", b"WWW-Authenticate"
else:
    refusal, asked, challenge_name = b"407 Proxy Authentication Required", b"proxy-authorization", b"Proxy-Authenticate"
counter = [0]
connections = [0]

def note(n, conn, verdict):
    with open(os.path.join(folder, "verdicts.txt"), "a") as f:
        f.write("%d %d %s\n" % (n, conn, verdict))

async def read_request(reader):
    head = await read_head(reader)
    if head is None:
        return None, None
    length = content_length(head)
    body = await reader.readexactly(length) if length else b""
    return head, body

def field(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip()
    return None

def answer(writer, status, headers=(), body=b"", close=False):
    out = b"HTTP/1.1 " + status + b"\r\n"
    for h in headers:
        out += h + b"\r\n"
    out += b"Connection: " + (b"close" if close else b"keep-alive") + b"\r\n"
    out += b"Content-Length: %d\r\n\r\n" % len(body) + body
    writer.write(out)

# ---- NTLM: a fresh challenge per connection; the authenticate message checked with impacket
def filetime():
    return int((time.time() + 11644473600) * 10000000)

def type2(server_challenge):
    target = "VAULT".encode("utf-16le")
    av = ntlm.AV_PAIRS()
    av[ntlm.NTLMSSP_AV_HOSTNAME] = "SERVER".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DOMAINNAME] = "VAULT".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_DOMAINNAME] = "vault.test".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_TIME] = struct.pack("<Q", filetime())
    info = av.getData()
    flags = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_REQUEST_TARGET | ntlm.NTLMSSP_NEGOTIATE_NTLM |
             ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN | ntlm.NTLMSSP_TARGET_TYPE_DOMAIN |
             ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY | ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO)
    offset = 48
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), offset) +
            struct.pack("<I", flags) + server_challenge + b"\0" * 8 +
            struct.pack("<HHI", len(info), len(info), offset + len(target)) + target + info)

def check_type3(raw, server_challenge):
    msg = ntlm.NTLMAuthChallengeResponse()
    msg.fromString(raw)
    if raw[:8] != b"NTLMSSP\0" or msg["message_type"] != 3:
        return "type3-malformed"
    got_user = msg["user_name"].decode("utf-16le")
    got_domain = msg["domain_name"].decode("utf-16le")
    nt = msg["ntlm"]
    if len(nt) <= 24:
        return "type3-v1"
    proof, blob = nt[:16], nt[16:]
    want = ntlm.hmac_md5(ntlm.NTOWFv2(user, password, domain), server_challenge + blob)
    if not hmac.compare_digest(proof, want):
        return "type3-badproof"
    if got_user != user or got_domain != domain:
        return "type3-wrongname %s\\%s" % (got_domain, got_user)
    if blob[:2] != b"\x01\x01" or "SERVER".encode("utf-16le") not in blob:
        return "type3-badblob"
    return "type3-ok"

# ---- Digest, checked with hashlib
HASHES = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256,
          "SHA-512-256": lambda b: hashlib.new("sha512_256", b)}

def digest_challenge(nonce):
    algorithm, qop = extra[0], extra[1]
    text = b'Digest realm="vault", nonce="' + nonce.encode() + b'", opaque="op"'
    if algorithm != "-":
        text += b", algorithm=" + algorithm.encode()
    if qop != "-":
        text += b', qop="' + qop.encode() + b'"'
    return text

def check_digest(value, method, target, body, nonce):
    if not value.startswith("Digest "):
        return "digest-none"
    p = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', value[7:])}
    algorithm = extra[0] if extra[0] != "-" else "MD5"
    H = lambda s: HASHES[algorithm](s.encode() if isinstance(s, str) else s).hexdigest()
    ha1 = H("%s:vault:%s" % (user, password))
    if p.get("qop") == "auth-int":
        ha2 = H("%s:%s:%s" % (method, p["uri"], HASHES[algorithm](body).hexdigest()))
    else:
        ha2 = H("%s:%s" % (method, p["uri"]))
    if "qop" in p:
        want = H(":".join([ha1, nonce, p["nc"], p["cnonce"], p["qop"], ha2]))
    else:
        want = H(":".join([ha1, nonce, ha2]))
    if p.get("username") != user or p.get("uri") != target or p.get("nonce") != nonce:
        return "digest-fields"
    if p.get("algorithm", "MD5").upper() != algorithm:
        return "digest-algorithm"
    return "digest-ok-" + p.get("qop", "none") if p.get("response") == want else "digest-bad"

async def handle(reader, writer):
    connections[0] += 1
    conn = connections[0]
    server_challenge = None
    nonce = None
    try:
        while True:
            head, body = await read_request(reader)
            if head is None:
                break
            n = counter[0]
            counter[0] += 1
            with open(os.path.join(folder, "req%d.bin" % n), "wb") as f:
                f.write(head + body)
            words = head.split(b"\r\n")[0].split(b" ")
            method, target = words[0].decode(), words[1].decode()
            if role == "proxy" and not target.startswith("http://"):
                note(n, conn, "not-for-a-proxy")
                answer(writer, b"400 Bad Request", close=True)
                break
            if role == "connect" and method != "CONNECT":
                note(n, conn, "not-a-connect")
                answer(writer, b"400 Bad Request", close=True)
                break
            asked_keep = (field(head, b"connection") or field(head, b"proxy-connection") or b"").lower()
            keep = asked_keep == b"keep-alive" or (words[2] == b"HTTP/1.1" and asked_keep != b"close")
            value = (field(head, asked) or b"").decode()
            verdict = "none"
            granted = False
            headers = []
            if scheme == "ntlm":
                token = base64.b64decode(value[5:]) if value.startswith("NTLM ") else b""
                if token[:8] == b"NTLMSSP\0" and token[8:12] == struct.pack("<I", 1):
                    negotiate = ntlm.NTLMAuthNegotiate()
                    negotiate.fromString(token)
                    server_challenge = secrets.token_bytes(8)
                    verdict = "type1"
                    headers = [challenge_name + b": NTLM " + base64.b64encode(type2(server_challenge))]
                elif token[:8] == b"NTLMSSP\0" and token[8:12] == struct.pack("<I", 3):
                    verdict = check_type3(token, server_challenge) if server_challenge else "type3-nochallenge"
                    server_challenge = None
                    granted = verdict == "type3-ok"
                    if not granted:
                        headers = [challenge_name + b": NTLM"]
                else:
                    headers = [challenge_name + b": NTLM", challenge_name + b': Basic realm="vault"']
            else:
                if nonce and value:
                    path = target if role == "server" else re.sub(r"^http://[^/]*", "", target) or "/"
                    verdict = check_digest(value, method, path, body, nonce)
                    granted = verdict.startswith("digest-ok")
                nonce = secrets.token_hex(8)
                if not granted:
                    headers = [challenge_name + b": " + digest_challenge(nonce)]
            note(n, conn, verdict)
            if not granted:
                # A proxy's refusal carries a page, as squid's does: a proxy frames its own answer.
                page = b"denied" if role == "proxy" else b""
                answer(writer, refusal, headers, page, close=not keep)
                await writer.drain()
                if not keep:
                    break
                continue
            if role == "connect":
                host, port = target.rsplit(":", 1)
                up_reader, up_writer = await asyncio.open_connection("127.0.0.1", int(port))
                writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                await writer.drain()
                await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
                return
            answer(writer, b"200 OK", [b"Content-Type: text/plain"],
                   ("granted %s %s %d" % (method, target, len(body))).encode(), close=not keep)
            await writer.drain()
            if not keep:
                break
        writer.close()
        await writer.wait_closed()
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass

serve(handle)
)PY";

// A valid NTLM challenge (type 2) with a fixed server challenge, for canned replies.
const char* const kFixedNtlmChallenge = "TlRMTVNTUAACAAAACgAKADAAAAAFgokAAQIDBAUGBwgAAAAAAAAAACIAIgA6AAAAVgBB"
                                        "AFUATABUAAEADABTAEUAUgBWAEUAUgACAAoAVgBB"
                                        "AFUATABUAAAAAAA=";

using test::StreamText;

bool HaveImpacket()
{
    return test::runPython("import impacket.ntlm").ok();
}

class AuthServer
{
public:
    explicit AuthServer(std::vector<std::string> args)
    {
        args.insert(args.begin(), dir.path().string());
        server = std::make_unique<test::ScriptedServer>(kAuthServerScript, args);
    }
    bool ok() const { return server->ok(); }
    std::string portText() const { return server->portText(); }
    std::string request(int n) const
    {
        const auto p = dir / ("req" + std::to_string(n) + ".bin");
        return std::filesystem::exists(p) ? test::readFile(p) : std::string("<none>");
    }
    // The verdicts as "<connection> <verdict>" lines, in the order of the requests.
    std::vector<std::string> verdicts() const
    {
        const auto p = dir / "verdicts.txt";
        std::vector<std::string> out;
        if (!std::filesystem::exists(p)) return out;
        std::istringstream in(test::readFile(p));
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<test::ScriptedServer> server;
};

void Send(THttpCli& cli, THttpRequest type)
{
    if (type == THttpRequest::httpPOST)
        cli.Post();
    else
        cli.Get();
}

// The whole NTLM handshake with a server: the first 401 closes an HTTP/1.0 connection, the
// negotiate and authenticate messages share a kept one (asked for with "Keep-alive"), a POST
// keeps its body for the authenticated request. NTLMv2 unless a lower level is set, and a
// refused answer ends with the 401 instead of starting over.
TEST(HttpCliAuth, NtlmHandshakeWithTheServer)
{
    if (!HaveImpacket()) GTEST_SKIP() << "python3-impacket not installed";
    struct Case
    {
        const char* name;
        int level;
        int status;
        std::vector<std::string> verdicts;
    };
    const Case cases[] = {
        {"v2 by default", kNtlmDefaultLevel, 200, {"1 none", "2 type1", "2 type3-ok"}},
        {"v1 when asked, refused", 0, 401, {"1 none", "2 type1", "2 type3-v1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthServer server({"server", "ntlm", "alice", "s3cret", "DOM"});
        ASSERT_TRUE(server.ok());
        THttpCli cli;
        TMemoryStream body, post;
        post.Write("payload", 7);
        post.SetPosition(0);
        cli.ReceiveStream = &body;
        cli.SendStream = &post;
        cli.URL = "http://127.0.0.1:" + server.portText() + "/secret";
        cli.Username = "DOM\\alice";
        cli.Password = "s3cret";
        cli.LmCompatLevel = c.level;
        cli.ResponseNoException = true;
        cli.Post();
        EXPECT_EQ(cli.StatusCode(), c.status) << cli.ResponseReason();
        EXPECT_EQ(server.verdicts(), c.verdicts);
        const std::string negotiate = server.request(1);
        EXPECT_NE(negotiate.find("\r\nConnection: Keep-alive\r\n"), std::string::npos) << negotiate;
        EXPECT_NE(negotiate.find("\r\nContent-Length: 0\r\n"), std::string::npos) << negotiate;
        EXPECT_NE(negotiate.find("\r\nAuthorization: NTLM "), std::string::npos) << negotiate;
        EXPECT_EQ(negotiate.find("payload"), std::string::npos);
        const std::string authenticate = server.request(2);
        EXPECT_NE(authenticate.find("\r\nContent-Length: 7\r\n"), std::string::npos) << authenticate;
        if (c.status == 200) {
            EXPECT_EQ(StreamText(body), "granted POST /secret 7");
        }
        EXPECT_EQ(server.request(3), "<none>");
    }
}

// The same handshake with a proxy for a plain-http request through it: once answering the
// proxy's 407, once started before any challenge because the caller named NTLM for the proxy.
TEST(HttpCliAuth, NtlmHandshakeWithAProxy)
{
    if (!HaveImpacket()) GTEST_SKIP() << "python3-impacket not installed";
    struct Case
    {
        THttpAuthType proxyAuth;
        std::vector<std::string> verdicts;
    };
    const Case cases[] = {
        {THttpAuthType::httpAuthNone, {"1 none", "1 type1", "1 type3-ok"}},
        {THttpAuthType::httpAuthNtlm, {"1 type1", "1 type3-ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.proxyAuth));
        AuthServer proxy({"proxy", "ntlm", "bob", "pr0xy", "CORP"});
        ASSERT_TRUE(proxy.ok());
        THttpCli cli;
        TMemoryStream body;
        cli.ReceiveStream = &body;
        cli.SetRequestVer("1.1");
        cli.URL = "http://target.example/doc?x=1";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = proxy.portText();
        cli.ProxyUsername = "CORP\\bob";
        cli.ProxyPassword = "pr0xy";
        cli.ProxyAuth = c.proxyAuth;
        cli.Username = "server-user"; // never shown to the proxy
        cli.Password = "server-pass";
        cli.Get();
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(StreamText(body), "granted GET http://target.example/doc?x=1 0");
        EXPECT_EQ(proxy.verdicts(), c.verdicts);
        for (int n = 0; n < static_cast<int>(c.verdicts.size()); ++n) {
            EXPECT_EQ(proxy.request(n).find("\r\nAuthorization:"), std::string::npos) << proxy.request(n);
        }
    }
}

// https through a proxy that asks for credentials (NTLM checked by impacket, Digest by hashlib):
// the exchange runs on the CONNECT, the request goes inside the tunnel and carries nothing meant
// for the proxy.
TEST(HttpCliAuth, ProxyAuthenticationOnTheConnectOfHttps)
{
    if (!HaveImpacket()) GTEST_SKIP() << "python3-impacket not installed";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "pki");
    const auto fx = test::makeTlsFixtures(dir / "pki");
    ASSERT_TRUE(fx.ok);
    struct Case
    {
        std::vector<std::string> server;
        std::vector<std::string> verdicts;
    };
    const Case cases[] = {
        {{"connect", "ntlm", "bob", "pr0xy", "CORP"}, {"1 none", "1 type1", "1 type3-ok"}},
        {{"connect", "digest", "bob", "pr0xy", "-", "SHA-256", "auth"}, {"1 none", "1 digest-ok-auth"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server[1]);
        const test::CannedFolder canned(dir / ("srv" + std::to_string(round++)));
        canned.reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ninside", "keep");
        test::ScriptedServer target(test::kCannedHttpScript,
                                    {canned.path().string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(target.ok());
        AuthServer proxy(c.server);
        ASSERT_TRUE(proxy.ok());

        TSslContext ctx;
        ctx.SetSslCAFile(fx.caCert.string());
        TSslHttpCli cli;
        cli.SetSslContext(&ctx);
        TMemoryStream body;
        cli.ReceiveStream = &body;
        cli.SetRequestVer("1.1");
        cli.Agent = "UA";
        cli.Accept.clear();
        cli.URL = "https://localhost:" + target.portText() + "/t";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = proxy.portText();
        cli.ProxyUsername = c.server[1] == "ntlm" ? "CORP\\bob" : "bob";
        cli.ProxyPassword = "pr0xy";
        cli.Get();
        EXPECT_EQ(cli.StatusCode(), 200) << cli.ResponseReason();
        EXPECT_EQ(StreamText(body), "inside");
        EXPECT_EQ(proxy.verdicts(), c.verdicts);
        const int last = static_cast<int>(c.verdicts.size()) - 1;
        EXPECT_EQ(proxy.request(last).rfind("CONNECT localhost:" + target.portText() + " HTTP/1.1\r\n", 0),
                  0u);
        const std::string inner = canned.request(0);
        EXPECT_EQ(inner,
                  "GET /t HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" + target.portText() + "\r\n\r\n");
    }
}

// Digest answers recomputed by hashlib: SHA-256 and SHA-512-256, auth-int over the body that
// was sent, to a server and to a proxy. MD5-sess and an unknown algorithm are never answered
// (the 401 is the result after one request), and a refused answer ends with the second 401.
TEST(HttpCliAuth, DigestAnswersCheckedByHashlib)
{
    if (!HaveImpacket()) GTEST_SKIP() << "python3-impacket not installed"; // the peer's script loads it
    struct Case
    {
        const char* role;
        const char* algorithm;
        const char* qop;
        const char* password;
        THttpRequest method;
        int status;
        std::vector<std::string> verdicts;
    };
    const Case cases[] = {
        {"server", "SHA-256", "auth", "pw", THttpRequest::httpGET, 200, {"1 none", "1 digest-ok-auth"}},
        {"server", "SHA-512-256", "auth", "pw", THttpRequest::httpGET, 200, {"1 none", "1 digest-ok-auth"}},
        {"server",
         "SHA-256",
         "auth-int",
         "pw",
         THttpRequest::httpPOST,
         200,
         {"1 none", "1 digest-ok-auth-int"}},
        {"proxy",
         "SHA-256",
         "auth-int",
         "pw",
         THttpRequest::httpPOST,
         200,
         {"1 none", "1 digest-ok-auth-int"}},
        {"server", "MD5", "-", "pw", THttpRequest::httpGET, 200, {"1 none", "1 digest-ok-none"}},
        {"server", "MD5-sess", "auth", "pw", THttpRequest::httpGET, 401, {"1 none"}},
        {"server", "SHA-1", "auth", "pw", THttpRequest::httpGET, 401, {"1 none"}},
        {"server", "SHA-256", "auth", "wrong", THttpRequest::httpGET, 401, {"1 none", "1 digest-bad"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.algorithm + " " + c.qop + " " + c.password);
        AuthServer server({c.role, "digest", "ann", "pw", "-", c.algorithm, c.qop});
        ASSERT_TRUE(server.ok());
        THttpCli cli;
        TMemoryStream body, post;
        post.Write("form=1&x=2", 10);
        post.SetPosition(0);
        cli.ReceiveStream = &body;
        cli.SendStream = &post;
        cli.SetRequestVer("1.1");
        cli.ResponseNoException = true;
        const bool proxy = std::string(c.role) == "proxy";
        if (proxy) {
            cli.URL = "http://target.example/form";
            cli.Proxy = "127.0.0.1";
            cli.ProxyPort = server.portText();
            cli.ProxyUsername = "ann";
            cli.ProxyPassword = c.password;
        } else {
            cli.URL = "http://127.0.0.1:" + server.portText() + "/form?a=b";
            cli.Username = "ann";
            cli.Password = c.password;
        }
        Send(cli, c.method);
        EXPECT_EQ(cli.StatusCode(), c.status);
        EXPECT_EQ(server.verdicts(), c.verdicts);
        if (c.status == 200 && c.method == THttpRequest::httpPOST) {
            EXPECT_EQ(StreamText(body), std::string("granted POST ") +
                                            (proxy ? "http://target.example/form" : "/form?a=b") + " 10");
        }
    }
}

class HttpCliAuthCanned : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        ASSERT_TRUE(server->ok());
        cli.ReceiveStream = &body;
        cli.SetRequestVer("1.1");
        cli.Accept.clear();
        cli.Agent.clear();
        cli.ResponseNoException = true;
    }
    void reply(int n, const std::string& bytes, const std::string& mode = "keep")
    {
        canned.reply(n, bytes, mode);
    }
    std::string request(int n) const { return canned.request(n); }
    std::string base() const { return "http://127.0.0.1:" + server->portText(); }
    std::string hostHeader() const { return "Host: 127.0.0.1:" + server->portText() + "\r\n"; }

    test::TempDir dir;
    test::CannedFolder canned{dir.path()};
    std::unique_ptr<test::ScriptedServer> server;
    THttpCli cli;
    TMemoryStream body;
};

TEST_F(HttpCliAuthCanned, BasicWithAnEmptyPasswordSendsTheUserNameAndTheColon)
{
    reply(0, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"v\"\r\nContent-Length: 0\r\n\r\n");
    reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    cli.URL = base() + "/b";
    cli.Username = "user";
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(request(1), "GET /b HTTP/1.1\r\n" + hostHeader() + "Authorization: Basic dXNlcjo=\r\n\r\n");
}

// Offered all three, the client tries NTLM, then Digest, then Basic; the options and
// OnBeforeAuth take a scheme out of the choice, and with none left the 401 is the answer.
TEST_F(HttpCliAuthCanned, SchemesInTheirOrderUnlessTurnedOff)
{
    struct Case
    {
        THttpCliOptions options;
        THttpAuthType refusedByHandler;
        const char* sent;
    };
    const Case cases[] = {
        {0, THttpAuthType::httpAuthNone, "Authorization: NTLM "},
        {httpoNoNTLMAuth, THttpAuthType::httpAuthNone, "Authorization: Digest "},
        {0, THttpAuthType::httpAuthNtlm, "Authorization: Digest "},
        {httpoNoNTLMAuth | httpoNoDigestAuth, THttpAuthType::httpAuthNone, "Authorization: Basic "},
        {httpoNoNTLMAuth | httpoNoDigestAuth | httpoNoBasicAuth, THttpAuthType::httpAuthNone, nullptr},
        {httpoNoNTLMAuth | httpoNoDigestAuth, THttpAuthType::httpAuthBasic, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        reply(n, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                 "WWW-Authenticate: Digest realm=\"v\", nonce=\"n\", qop=\"auth\"\r\n"
                 "WWW-Authenticate: Basic realm=\"v\"\r\nContent-Length: 0\r\n\r\n");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        std::vector<THttpAuthType> asked;
        cli.OnBeforeAuth = [&](THttpCli*, THttpAuthType type, bool proxy, const std::string& header,
                               bool& allow) {
            EXPECT_FALSE(proxy);
            EXPECT_FALSE(header.empty());
            asked.push_back(type);
            allow = type != c.refusedByHandler;
        };
        cli.SetOptions(c.options);
        cli.URL = base() + "/s";
        cli.Username = "u";
        cli.Password = "p";
        cli.Get();
        if (c.sent) {
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_NE(request(n + 1).find(c.sent), std::string::npos) << request(n + 1);
            n += 2;
        } else {
            EXPECT_EQ(cli.StatusCode(), 401);
            EXPECT_EQ(request(n + 1), "<none>");
            n += 1; // the next case's replies take the place of the unused one
        }
        if (c.refusedByHandler != THttpAuthType::httpAuthNone) {
            EXPECT_NE(std::find(asked.begin(), asked.end(), c.refusedByHandler), asked.end());
        }
    }
}

// The authenticate message answers the challenge of its own connection: a challenge on a
// connection that closes, or one that cannot be read, ends the request with its 401.
TEST_F(HttpCliAuthCanned, NtlmAnswersOnlyAReadableChallengeOnAKeptConnection)
{
    struct Case
    {
        const char* name;
        std::string challenge;
        const char* mode;
    };
    const Case cases[] = {
        {"closing", std::string("WWW-Authenticate: NTLM ") + kFixedNtlmChallenge + "\r\nConnection: close",
         "close"},
        {"unreadable", "WWW-Authenticate: NTLM TlRMTVNTUAACAAAA", "keep"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n");
        reply(n + 1, "HTTP/1.1 401 Unauthorized\r\n" + c.challenge + "\r\nContent-Length: 0\r\n\r\n", c.mode);
        reply(n + 2, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        cli.URL = base() + "/n";
        cli.Username = "DOM\\alice";
        cli.Password = "pw";
        cli.Get();
        EXPECT_EQ(cli.StatusCode(), 401);
        EXPECT_NE(request(n + 1).find("Authorization: NTLM "), std::string::npos);
        EXPECT_EQ(request(n + 2), "<none>");
        n += 2;
    }
}

// The parsed challenges: one record per WWW-Authenticate or Proxy-Authenticate value, in order.
TEST_F(HttpCliAuthCanned, ChallengesAreParsedIntoRecords)
{
    reply(0, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
             "WWW-Authenticate: Digest realm=\"vault\", nonce=\"n\", algorithm=SHA-256, uri=\"/u\"\r\n"
             "WWW-Authenticate: NTLM\r\nWWW-Authenticate: basic Realm=\"b r\", charset=\"UTF-8\"\r\n"
             "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
    cli.URL = base() + "/c";
    cli.Get(); // no credentials: the challenges stay for the caller
    EXPECT_EQ(cli.StatusCode(), 401);
    const auto& infos = cli.AuthInfos();
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[0].AuthType, THttpAuthType::httpAuthNone);
    EXPECT_EQ(infos[1].AuthType, THttpAuthType::httpAuthDigest2);
    EXPECT_EQ(infos[1].Realm, "vault");
    EXPECT_EQ(infos[1].Uri, "/u");
    EXPECT_EQ(infos[2].AuthType, THttpAuthType::httpAuthNtlm);
    EXPECT_EQ(infos[2].Realm, cli.URL);
    EXPECT_EQ(infos[2].Header, "NTLM");
    EXPECT_EQ(infos[3].AuthType, THttpAuthType::httpAuthBasic);
    EXPECT_EQ(infos[3].Realm, "b r");
    EXPECT_EQ(infos[3].Charset, "UTF-8");
    EXPECT_FALSE(infos[3].Proxy);
    EXPECT_TRUE(infos[4].Proxy);
    EXPECT_EQ(cli.GetAuthInfoIndex(THttpAuthType::httpAuthBasic, false), 3);
    EXPECT_EQ(cli.GetAuthInfoIndex(THttpAuthType::httpAuthBasic, true), 4);
    EXPECT_EQ(cli.GetAuthInfoIndex(THttpAuthType::httpAuthDigest, false), -1);
}

// After an NTLM or Digest exchange with the first origin, a relocation to another one carries
// no credentials, and that origin's own challenges are not answered with them.
TEST_F(HttpCliAuthCanned, ARelocationToAnotherOriginCarriesNoNtlmOrDigestCredentials)
{
    test::TempDir otherDir;
    const test::CannedFolder otherCanned(otherDir.path());
    test::ScriptedServer other(test::kCannedHttpScript, {otherDir.path().string()});
    ASSERT_TRUE(other.ok());
    const std::string elsewhere = "http://localhost:" + other.portText() + "/x";
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        const char* scheme;
    };
    const Case cases[] = {
        {"ntlm",
         {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n",
          std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM ") + kFixedNtlmChallenge +
              "\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n"},
         "Authorization: NTLM "},
        {"digest",
         {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"v\", nonce=\"n1\", qop=\"auth\", "
          "algorithm=SHA-256\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n"},
         "Authorization: Digest "},
    };
    int first = 0;
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            reply(first + static_cast<int>(i), c.replies[i]);
        otherCanned.reply(second,
                          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                          "WWW-Authenticate: Digest realm=\"o\", nonce=\"n2\", algorithm=SHA-256\r\n"
                          "WWW-Authenticate: Basic realm=\"o\"\r\nContent-Length: 0\r\n\r\n",
                          "keep");
        cli.URL = base() + "/start";
        cli.Username = "DOM\\alice";
        cli.Password = "pw";
        cli.Get();
        EXPECT_EQ(cli.StatusCode(), 401);
        const std::string last = request(first + static_cast<int>(c.replies.size()) - 1);
        EXPECT_NE(last.find(c.scheme), std::string::npos) << last; // the first origin got its answer
        ASSERT_TRUE(otherCanned.hasRequest(second));
        const std::string there = otherCanned.request(second);
        EXPECT_EQ(there.find("Authorization"), std::string::npos) << there;
        EXPECT_FALSE(otherCanned.hasRequest(second + 1));
        first += static_cast<int>(c.replies.size());
        ++second;
    }
}

// A 407 is answered with the proxy's credentials only when the proxy itself sent it: never by a
// server reached directly, never by the server at the end of an https tunnel.
TEST_F(HttpCliAuthCanned, ProxyCredentialsAnswerOnlyTheProxy)
{
    reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
             "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n");
    cli.URL = base() + "/direct";
    cli.ProxyUsername = "pu";
    cli.ProxyPassword = "pp";
    cli.ProxyAuth = THttpAuthType::httpAuthBasic;
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 407);
    EXPECT_EQ(request(0), "GET /direct HTTP/1.1\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(request(1), "<none>");

    std::filesystem::create_directories(dir / "pki");
    const auto fx = test::makeTlsFixtures(dir / "pki");
    ASSERT_TRUE(fx.ok);
    const test::CannedFolder tlsCanned(dir / "tls");
    tlsCanned.reply(0,
                    "HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
                    "keep");
    test::ScriptedServer target(test::kCannedHttpScript,
                                {tlsCanned.path().string(), fx.serverCert.string(), fx.serverKey.string()});
    ASSERT_TRUE(target.ok());
    test::TempDir proxyDir;
    test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
    ASSERT_TRUE(proxy.ok());
    TSslContext ctx;
    ctx.SetSslCAFile(fx.caCert.string());
    TSslHttpCli tls;
    tls.SetSslContext(&ctx);
    tls.SetRequestVer("1.1");
    tls.Agent.clear();
    tls.Accept.clear();
    tls.ResponseNoException = true;
    tls.URL = "https://localhost:" + target.portText() + "/inner";
    tls.Proxy = "127.0.0.1";
    tls.ProxyPort = proxy.portText();
    tls.ProxyUsername = "pu";
    tls.ProxyPassword = "pp";
    tls.ProxyAuth = THttpAuthType::httpAuthBasic;
    tls.Get();
    EXPECT_EQ(tls.StatusCode(), 407);
    EXPECT_NE(test::readFile(proxyDir / "connect0.bin").find("Proxy-Authorization: Basic cHU6cHA="),
              std::string::npos);
    EXPECT_EQ(tlsCanned.request(0),
              "GET /inner HTTP/1.1\r\nHost: localhost:" + target.portText() + "\r\n\r\n");
    EXPECT_FALSE(tlsCanned.hasRequest(1));
}

// The proxy's answer to CONNECT is the proxy's own: a 401 there never gets the server's
// credentials, and the next try on that connection is a CONNECT again, never the request in the
// clear.
TEST_F(HttpCliAuthCanned, TheProxysAnswerToConnectNeverGetsTheServersCredentials)
{
    reply(0, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
    reply(1, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    cli.URL = "https://secure.example/p";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.Username = "server-user";
    cli.Password = "server-pass";
    cli.ServerAuth = THttpAuthType::httpAuthBasic;
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 401);
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 403);
    for (int n = 0; n < 2; ++n) {
        const std::string sent = request(n);
        EXPECT_EQ(sent.rfind("CONNECT secure.example:443 HTTP/1.1\r\n", 0), 0u) << sent;
        EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;
    }
    EXPECT_EQ(request(2), "<none>");
}

// One canned-reply peer for one case of a table: reply N answers request N, keeping the
// connection.
struct CannedPeer
{
    explicit CannedPeer(const std::vector<std::string>& replies)
    {
        canned.replies(replies, "keep");
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
    }
    std::string request(int n) const { return canned.request(n); }
    test::TempDir dir;
    test::CannedFolder canned{dir.path()};
    std::unique_ptr<test::ScriptedServer> server;
};

// A client for the canned peer: directly to it, or through it as the proxy of a plain-http
// request; the credentials are set for the side named.
void AimAt(THttpCli& cli, const CannedPeer& peer, bool proxy, THttpAuthType asked)
{
    cli.SetRequestVer("1.1");
    cli.Accept.clear();
    cli.Agent.clear();
    cli.ResponseNoException = true;
    if (proxy) {
        cli.URL = "http://target.example/doc";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = peer.server->portText();
        cli.ProxyUsername = "pu";
        cli.ProxyPassword = "pp";
        cli.ProxyAuth = asked;
    } else {
        cli.URL = "http://127.0.0.1:" + peer.server->portText() + "/doc";
        cli.Username = "su";
        cli.Password = "sp";
        cli.ServerAuth = asked;
    }
}

// Real squid asking for the schemes given (account "pu", "pp"; NTLM takes anyone), in front of a
// canned-reply origin of our own on 127.0.0.1 that keeps its connections.
struct SquidInFront
{
    SquidInFront(const std::vector<test::ProxyDaemon::Scheme>& schemes,
                 const std::vector<std::string>& replies)
        : squid(test::ProxyDaemon::Kind::Squid, "pu", "pp", schemes), origin(replies)
    {
    }
    std::string originBase() const { return "http://127.0.0.1:" + origin.server->portText(); }
    void aim(THttpCli& cli, THttpAuthType asked) const
    {
        cli.SetRequestVer("1.1");
        cli.Timeout = 60;
        cli.ResponseNoException = true;
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = squid.portText();
        cli.ProxyUsername = "pu";
        cli.ProxyPassword = "pp";
        cli.ProxyAuth = asked;
    }
    // Squid's access log, split into lines, once it holds `answered` lines of requests it did
    // not refuse with 407 (it writes a line when it is done with a request, which may be after
    // the client has the answer); without the line of the connection that saw it listening.
    std::vector<std::string> accessLines(std::size_t answered) const
    {
        std::vector<std::string> lines;
        test::pumpUntil(
            [&] {
                lines.clear();
                std::size_t passed = 0;
                std::istringstream in(squid.accessLog());
                for (std::string line; std::getline(in, line);) {
                    // The start's check that it listens: a connection that sent nothing.
                    if (line.find(" NONE_NONE/000 ") != std::string::npos) continue;
                    lines.push_back(line);
                    if (line.find("/407 ") == std::string::npos) ++passed;
                }
                return passed >= answered;
            },
            1200);
        return lines;
    }

    test::ProxyDaemon squid;
    CannedPeer origin;
};

// A line of SquidInFront's access log without its client address: "<result>/<status> <method>
// <URL> <user>"; and the client's port.
std::string WithoutClient(const std::string& line)
{
    return line.substr(line.find(' ') + 1);
}
std::string ClientPort(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

// A caller that named a scheme never has its password answer a weaker one: no Basic (the
// password in the clear) under Digest or NTLM, to the server or the proxy; a challenge in the
// named scheme next to it is still answered.
TEST(HttpCliAuth, ASchemeWeakerThanTheNamedOneIsNotAnswered)
{
    struct Case
    {
        const char* name;
        bool proxy;
        THttpAuthType asked;
        std::string challenges;
        const char* answer; // the authorisation line of the second request; nullptr: none sent
    };
    const Case cases[] = {
        {"Basic under Digest", false, THttpAuthType::httpAuthDigest, "WWW-Authenticate: Basic realm=\"v\"",
         nullptr},
        {"Basic under SHA-256 Digest", false, THttpAuthType::httpAuthDigest2,
         "WWW-Authenticate: Basic realm=\"v\"", nullptr},
        {"Basic under NTLM", false, THttpAuthType::httpAuthNtlm, "WWW-Authenticate: Basic realm=\"v\"",
         nullptr},
        {"proxy Basic under Digest", true, THttpAuthType::httpAuthDigest,
         "Proxy-Authenticate: Basic realm=\"p\"", nullptr},
        {"proxy Basic under SHA-256 Digest", true, THttpAuthType::httpAuthDigest2,
         "Proxy-Authenticate: Basic realm=\"p\"", nullptr},
        {"Digest next to Basic", false, THttpAuthType::httpAuthDigest,
         "WWW-Authenticate: Basic realm=\"v\"\r\nWWW-Authenticate: Digest realm=\"v\", nonce=\"n\"",
         "\r\nAuthorization: Digest username=\"su\""},
        {"proxy Digest next to Basic", true, THttpAuthType::httpAuthDigest,
         "Proxy-Authenticate: Basic realm=\"p\"\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"n\"",
         "\r\nProxy-Authorization: Digest username=\"pu\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = c.proxy ? "407 Proxy Authentication Required" : "401 Unauthorized";
        CannedPeer peer({"HTTP/1.1 " + refusal + "\r\n" + c.challenges + "\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        ASSERT_TRUE(peer.server->ok());
        THttpCli cli;
        AimAt(cli, peer, c.proxy, c.asked);
        cli.Get();
        const std::string second = peer.request(1);
        if (c.answer) {
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_NE(second.find(c.answer), std::string::npos) << second;
        } else {
            EXPECT_EQ(cli.StatusCode(), c.proxy ? 407 : 401);
            EXPECT_EQ(second, "<none>");
        }
        EXPECT_EQ(second.find("Basic "), std::string::npos) << second;
        EXPECT_EQ(peer.request(0).find("Basic "), std::string::npos) << peer.request(0);
    }
}

// The SHA-256 family is told by the challenge's algorithm parameter alone, and its quoted strings
// are read with their backslash escapes: "-256" in a realm never makes an MD5 challenge look like
// one a caller asking for SHA-256 answers.
TEST(HttpCliAuth, TheSha256FamilyIsToldByTheAlgorithmParameter)
{
    struct Case
    {
        std::string challenge;
        THttpAuthType type; // as parsed into AuthInfos
        std::string realm;  // likewise
        const char* answer; // in the second request; nullptr: none sent
    };
    const Case cases[] = {
        {R"(Digest realm="x-256", nonce="n")", THttpAuthType::httpAuthDigest, "x-256", nullptr},
        {R"(Digest realm="q\"-256\\", nonce="n", algorithm=MD5)", THttpAuthType::httpAuthDigest, R"(q"-256\)",
         nullptr},
        {R"(Digest nonce="-256", realm="r", algorithm="MD5")", THttpAuthType::httpAuthDigest, "r", nullptr},
        {R"(Digest realm="a\"b", nonce="n", algorithm=SHA-256)", THttpAuthType::httpAuthDigest2, R"(a"b)",
         R"(realm="a\"b", nonce="n", uri="/doc", algorithm=SHA-256, response=")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challenge);
        CannedPeer peer({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + c.challenge +
                             "\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        ASSERT_TRUE(peer.server->ok());
        THttpCli cli;
        AimAt(cli, peer, false, THttpAuthType::httpAuthDigest2);
        std::vector<TWWWAuthInfo> seen;
        cli.OnBeforeAuth = [&](THttpCli* sender, THttpAuthType, bool, const std::string&, bool&) {
            seen = sender->AuthInfos();
        };
        cli.Get();
        if (!c.answer) seen = cli.AuthInfos(); // the unanswered challenge stays for the caller
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].AuthType, c.type);
        EXPECT_EQ(seen[0].Realm, c.realm);
        const std::string second = peer.request(1);
        if (c.answer) {
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_NE(second.find(c.answer), std::string::npos) << second;
        } else {
            EXPECT_EQ(cli.StatusCode(), 401);
            EXPECT_EQ(second, "<none>");
        }
    }
}

// A POST whose NTLM negotiate message (sent without the body) is answered with anything but a
// challenge has not been made: the request fails, whatever the peer's status said, to a server
// and to a proxy alike.
TEST(HttpCliAuth, AnAnswerToTheBodylessNtlmNegotiationIsNoSuccess)
{
    for (const bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy" : "server");
        CannedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\naccepted"});
        ASSERT_TRUE(peer.server->ok());
        THttpCli cli;
        AimAt(cli, peer, proxy, THttpAuthType::httpAuthNtlm);
        cli.ResponseNoException = false;
        TMemoryStream body, post;
        post.Write("payload", 7);
        post.SetPosition(0);
        cli.ReceiveStream = &body;
        cli.SendStream = &post;
        int code = 0;
        try {
            cli.Post();
        } catch (const EHttpException& e) {
            code = e.ErrorCode;
        }
        EXPECT_EQ(code, kHttpErrBodyNotSent);
        EXPECT_EQ(cli.LastErrCode(), kHttpErrBodyNotSent);
        const std::string sent = peer.request(0);
        EXPECT_NE(sent.find(proxy ? "\r\nProxy-Authorization: NTLM " : "\r\nAuthorization: NTLM "),
                  std::string::npos)
            << sent;
        EXPECT_NE(sent.find("\r\nContent-Length: 0\r\n"), std::string::npos) << sent;
        EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n"); // the header, and no body behind it
        EXPECT_EQ(peer.request(1), "<none>");
    }
}

// A proxy that never said it keeps the connection may end it under the next request: the second
// leg of a request with a body, the answer to its Digest challenge, goes on a new connection and
// arrives whole, where on the old one it would be lost with the connection (and not be sent
// again, as a GET would be).
TEST(HttpCliAuth, ABodyAnsweringAProxysChallengeGoesOnAConnectionThatCarriesIt)
{
    test::TempDir dir;
    const test::CannedFolder canned(dir.path());
    // Connection N answers its first request and ends when the next one's head comes on it.
    test::ScriptedServer proxy(test::kOneAnswerPerConnectionScript, {dir.path().string()});
    ASSERT_TRUE(proxy.ok());
    int n = 0;
    for (const std::string method : {"POST", "PUT", "PATCH"}) {
        SCOPED_TRACE(method);
        canned.reply(n, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Digest realm=\"p\", nonce=\"abc\", qop=\"auth\"\r\n"
                        "Content-Length: 6\r\n\r\ndenied");
        canned.reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        THttpCli cli;
        TMemoryStream doc, send;
        send.Write("abc", 3);
        send.SetPosition(0);
        cli.ReceiveStream = &doc;
        cli.SendStream = &send;
        cli.SetRequestVer("1.1");
        cli.Timeout = 10;
        cli.ResponseNoException = true;
        cli.URL = "http://origin.invalid:8080/form";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = proxy.portText();
        cli.ProxyUsername = "pu";
        cli.ProxyPassword = "pp";
        cli.ProxyAuth = THttpAuthType::httpAuthDigest;
        if (method == "POST")
            cli.Post();
        else if (method == "PUT")
            cli.Put();
        else
            cli.Patch();
        EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(StreamText(doc), "ok");
        const std::string first = test::readFile(dir.path() / ("conn" + std::to_string(n) + ".bin"));
        const std::string second = test::readFile(dir.path() / ("conn" + std::to_string(n + 1) + ".bin"));
        EXPECT_EQ(first.rfind(method + " http://origin.invalid:8080/form HTTP/1.1\r\n", 0), 0u) << first;
        EXPECT_TRUE(first.ends_with("\r\n\r\nabc")) << first;
        EXPECT_EQ(second.rfind(method + " http://origin.invalid:8080/form HTTP/1.1\r\n", 0), 0u) << second;
        EXPECT_NE(second.find("\r\nProxy-Authorization: Digest username=\"pu\""), std::string::npos)
            << second;
        EXPECT_TRUE(second.ends_with("\r\n\r\nabc")) << second;
        n += 2;
    }
}

// Squid's Digest challenge (its 407 carries a page and keeps the connection) is answered and the
// request reaches the origin through it, a body whole.
TEST(HttpCliAuth, SquidsDigestChallengeIsAnsweredAndABodyReachesTheOriginWhole)
{
    if (!test::haveSquid()) GTEST_SKIP() << "squid is not installed";
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += static_cast<char>('a' + i % 26);
    for (const std::string method : {"GET", "POST", "PUT"}) {
        SCOPED_TRACE(method);
        SquidInFront peers({test::ProxyDaemon::Scheme::Digest},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        ASSERT_TRUE(peers.squid.ok()) << peers.squid.log();
        ASSERT_TRUE(peers.origin.server->ok());
        THttpCli cli;
        TMemoryStream doc, send;
        send.Write(body.data(), static_cast<int>(body.size()));
        send.SetPosition(0);
        cli.ReceiveStream = &doc;
        if (method != "GET") cli.SendStream = &send;
        peers.aim(cli, THttpAuthType::httpAuthDigest);
        cli.URL = peers.originBase() + "/form";
        if (method == "POST")
            cli.Post();
        else if (method == "PUT")
            cli.Put();
        else
            cli.Get();
        EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), 200) << peers.squid.log();
        EXPECT_EQ(StreamText(doc), "ok");
        const std::string got = peers.origin.request(0);
        EXPECT_EQ(got.rfind(method + " /form HTTP/1.1\r\n", 0), 0u) << got;
        if (method != "GET") {
            EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got.size();
        }
        // Refused until the challenge is answered, then passed on for the user, on one connection.
        const auto lines = peers.accessLines(1);
        ASSERT_EQ(lines.size(), 2u) << peers.squid.accessLog();
        EXPECT_EQ(WithoutClient(lines[0]), "TCP_DENIED/407 " + method + " " + cli.URL + " -");
        EXPECT_EQ(WithoutClient(lines[1]), "TCP_MISS/200 " + method + " " + cli.URL + " pu");
        EXPECT_EQ(ClientPort(lines[0]), ClientPort(lines[1])) << peers.squid.accessLog();
    }
}

// Squid's NTLM helper that takes anyone (ntlm_fake_auth) answers the negotiation with a challenge
// whose target name lies outside the message: the client sends no authenticate message built on
// it, and the request ends with squid's 407, nothing reaching the origin.
TEST(HttpCliAuth, SquidsNtlmChallengeThatPointsOutsideItselfIsNotAnswered)
{
    if (!test::haveSquid()) GTEST_SKIP() << "squid is not installed";
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        SquidInFront peers({test::ProxyDaemon::Scheme::Ntlm},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        ASSERT_TRUE(peers.squid.ok()) << peers.squid.log();
        ASSERT_TRUE(peers.origin.server->ok());
        THttpCli cli;
        TMemoryStream doc, send;
        send.Write("abc", 3);
        send.SetPosition(0);
        cli.ReceiveStream = &doc;
        if (method == "POST") cli.SendStream = &send;
        peers.aim(cli, THttpAuthType::httpAuthNtlm);
        cli.URL = peers.originBase() + "/form";
        if (method == "POST")
            cli.Post();
        else
            cli.Get();
        EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), 407);
        EXPECT_EQ(peers.origin.request(0), "<none>");
        // The 407 that ends it carries the helper's challenge (an NTLM message of type 2).
        bool challenged = false;
        for (const auto& line : cli.RcvdHeader())
            challenged = challenged || line.rfind("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA", 0) == 0;
        EXPECT_TRUE(challenged);
    }
}

// A proxy that asks for Basic or Digest credentials and takes Basic "pu:pp" alone; it keeps every
// connection, frames every answer and logs each request as "<connection> <request line> | <its
// Proxy-Authorization, or ->" to <dir>/proxy.log (sys.argv[1]).
const char* const kBasicOrDigestProxyScript = R"PY(
import asyncio, base64, os, sys

folder = sys.argv[1]
counter = [0]
KEEP = b"Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n"

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            lines = head.split(b"\r\n")
            auth = [l.split(b":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(b"proxy-authorization:")]
            with open(os.path.join(folder, "proxy.log"), "ab") as log:
                log.write(b"%d %s | %s\n" % (n, lines[0], b", ".join(auth) or b"-"))
            if auth == [b"Basic " + base64.b64encode(b"pu:pp")]:
                writer.write(b"HTTP/1.1 200 OK\r\n%sContent-Length: 7\r\n\r\ngranted" % KEEP)
            else:
                writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b'Proxy-Authenticate: Digest realm="p", nonce="abc", qop="auth"\r\n'
                             b'Proxy-Authenticate: Basic realm="p"\r\n%sContent-Length: 6\r\n\r\ndenied' % KEEP)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

serve(handle)
)PY";

// Of a proxy's schemes NTLM alone authenticates a connection: the caller's next request on a kept
// one carries its Basic credentials again, and a challenge is answered in the scheme the caller
// set, never in Digest that the proxy offers beside it.
TEST(HttpCliAuth, AProxyIsAnsweredInTheCallersSchemeOnAKeptConnectionToo)
{
    test::TempDir dir;
    test::ScriptedServer proxy(kBasicOrDigestProxyScript, {dir.path().string()});
    ASSERT_TRUE(proxy.ok());
    THttpCli cli;
    TMemoryStream doc;
    cli.ReceiveStream = &doc;
    cli.SetRequestVer("1.1");
    cli.Timeout = 10;
    cli.ResponseNoException = true;
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.portText();
    cli.ProxyUsername = "pu";
    cli.ProxyPassword = "pp";
    cli.ProxyAuth = THttpAuthType::httpAuthBasic;
    std::string seen;
    for (const char* path : {"/a", "/b"}) {
        cli.URL = std::string("http://target.example") + path;
        cli.Get();
        seen += std::to_string(cli.StatusCode()) + " " + StreamText(doc) + "; ";
        doc.Clear();
    }
    EXPECT_EQ(seen, "200 granted; 200 granted; ");
    EXPECT_EQ(test::readFile(dir.path() / "proxy.log"),
              "0 GET http://target.example/a HTTP/1.1 | Basic cHU6cHA=\n"
              "0 GET http://target.example/b HTTP/1.1 | Basic cHU6cHA=\n");

    // The caller's scheme alone answers the proxy's challenge, whatever it offers first.
    std::filesystem::remove(dir.path() / "proxy.log");
    THttpCli other;
    other.ReceiveStream = &doc;
    other.SetRequestVer("1.1");
    other.Timeout = 10;
    other.ResponseNoException = true;
    other.Proxy = "127.0.0.1";
    other.ProxyPort = proxy.portText();
    other.ProxyUsername = "pu";
    other.ProxyPassword = "pp";
    other.ProxyAuth = THttpAuthType::httpAuthNtlm;
    other.URL = "http://target.example/c";
    other.Get();
    EXPECT_EQ(other.StatusCode(), 407);
    const std::string log = test::readFile(dir.path() / "proxy.log");
    EXPECT_EQ(log.find("Digest"), std::string::npos) << log;
}

// Through squid offering Basic and Digest, every request of a kept connection is answered with
// the caller's credentials in the caller's scheme, or in what squid asks for when the caller names
// none: both reach the origin, and squid knows the user for each. Named Basic goes with every
// request, so squid refuses none: a second request without it would meet a 407 and be answered
// in Digest, which squid takes as well, but the caller did not choose.
TEST(HttpCliAuth, SquidIsAnsweredInTheCallersSchemeOnAKeptConnectionToo)
{
    if (!test::haveSquid()) GTEST_SKIP() << "squid is not installed";
    using Scheme = test::ProxyDaemon::Scheme;
    const struct
    {
        const char* name;
        THttpAuthType asked;
        std::size_t refused; // Basic goes with every request; Digest answers each its challenge
    } rows[] = {{"Basic", THttpAuthType::httpAuthBasic, 0},
                {"Digest", THttpAuthType::httpAuthDigest, 2},
                {"no scheme named", THttpAuthType::httpAuthNone, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SquidInFront peers({Scheme::Basic, Scheme::Digest},
                           {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst",
                            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"});
        ASSERT_TRUE(peers.squid.ok()) << peers.squid.log();
        ASSERT_TRUE(peers.origin.server->ok());
        THttpCli cli;
        TMemoryStream doc;
        cli.ReceiveStream = &doc;
        peers.aim(cli, row.asked);
        std::string seen;
        for (const char* path : {"/a", "/b"}) {
            cli.URL = peers.originBase() + path;
            cli.Get();
            seen += std::to_string(cli.StatusCode()) + " " + StreamText(doc) + "; ";
            doc.Clear();
        }
        EXPECT_EQ(seen, "200 first; 200 second; ") << peers.squid.accessLog();
        EXPECT_EQ(peers.origin.request(0).rfind("GET /a HTTP/1.1\r\n", 0), 0u) << peers.origin.request(0);
        EXPECT_EQ(peers.origin.request(1).rfind("GET /b HTTP/1.1\r\n", 0), 0u) << peers.origin.request(1);
        // The answered requests, with the user squid took from them, and the connection they
        // came on.
        std::vector<std::string> answered;
        const auto lines = peers.accessLines(2);
        for (const auto& line : lines)
            if (line.find("/407 ") == std::string::npos) answered.push_back(line);
        ASSERT_EQ(answered.size(), 2u) << peers.squid.accessLog();
        EXPECT_EQ(lines.size() - answered.size(), row.refused) << peers.squid.accessLog();
        EXPECT_EQ(WithoutClient(answered[0]), "TCP_MISS/200 GET " + peers.originBase() + "/a pu");
        EXPECT_EQ(WithoutClient(answered[1]), "TCP_MISS/200 GET " + peers.originBase() + "/b pu");
        EXPECT_EQ(ClientPort(answered[0]), ClientPort(answered[1])) << peers.squid.accessLog();
    }
}

} // namespace
} // namespace sv
