// The SOCKS 4, 4A and 5 layer of the socket.
#include "internet/socket/wsocket.h"

#include "internet/http/http_url.h"
#include "internet/utils/net_utils.h"

#include <cstring>

namespace sv {

TCustomSocksWSocket::TCustomSocksWSocket()
{
    SocksUsercode.clear();
    SocksPassword.clear();
}

// Phase 0 means no SOCKS negotiation is running; every override below passes straight to the HTTP
// tunnel layer in that phase.
void TCustomSocksWSocket::ResetDefaults()
{
    TCustomHttpTunnelWSocket::ResetDefaults();
    FProxyURL.clear();
    FSocksPhase = 0;
    FSocksServer.clear();
    FSocksPort.clear();
    FSocksLevel = "5";
    FSocksPendingCount = 0;
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& value)
{
    // Like the other setters, this refuses through ReportError instead of throwing, and leaves the
    // old value in place.
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change socks level if not closed");
        return;
    }
    // Comparison is on the upper-cased text, so "4a" is accepted and stored as "4A"; later code
    // tests FSocksLevel[0] and the exact "4A".
    const std::string upper = NetUpperCase(value);
    if (upper != "4" && upper != "5" && upper != "4A") {
        ReportError("Invalid socks level. Must be 4, 4A or 5.");
        return;
    }
    FSocksLevel = upper;
}

void TCustomSocksWSocket::SetSocksServer(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change socks server if not closed");
        return;
    }
    FSocksServer = NetTrim(value);
    // Unlike the other setters this one throws. The SOCKS server and the HTTP tunnel exclude each
    // other, and the server is cleared before the throw so the socket is left without SOCKS.
    if (!FSocksServer.empty() && !HttpTunnelServer().empty()) {
        FSocksServer.clear();
        throw ESocketException("Can't use Socks when HTTP proxy is used as well");
    }
}

void TCustomSocksWSocket::SetSocksPort(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change socks port if not closed");
        return;
    }
    FSocksPort = NetTrim(value);
}

void TCustomSocksWSocket::SetSocks(const std::string& host, const std::string& port,
                                   const std::string& password, const std::string& user)
{
    // An empty host switches SOCKS off: server, port and credentials are cleared and
    // authentication falls back to none.
    if (host.empty()) {
        SetSocksServer("");
        SetSocksPort("");
        SocksAuthentication = TSocksAuthentication::socksNoAuthentication;
        SocksUsercode.clear();
        SocksPassword.clear();
        return;
    }
    SetSocksServer(host);
    SetSocksPort(port);
    // Authentication is chosen only by whether a user name is given; a password without a user is
    // stored but not used for authentication.
    SocksAuthentication = user.empty() ? TSocksAuthentication::socksNoAuthentication
                                       : TSocksAuthentication::socksAuthenticateUsercode;
    SocksUsercode = user;
    SocksPassword = password;
}

void TCustomSocksWSocket::SetProxyURL(const std::string& value)
{
    // An unchanged URL returns at once, so setting the same URL again does not reparse it or reset
    // the proxies.
    if (value == FProxyURL) return;
    if (value.empty()) {
        FProxyURL.clear();
        SetSocks("", "", "", "");
        SetHttpTunnel("", "", "", "");
        return;
    }
    std::string path, proto, user, password, host, port;
    ParseURL(value, path, proto, user, password, host, port);
    if (proto.empty() || host.empty()) {
        ReportError("Error with proxy URL: " + value + " - it must contain proto and host");
        return;
    }
    // A path of one character, such as a single "/", is allowed; anything longer is refused.
    if (path.size() >= 2) {
        ReportError("Error with proxy URL:" + value + " - path not allowed");
        return;
    }
    const std::string scheme = NetLowerCase(proto);
    if (scheme == "http") {
        // The other proxy is cleared first: the two exclude each other.
        SetSocks("", "", "", "");
        SetHttpTunnel(host, port, password, user);
    } else if (scheme == "socks5") {
        SetHttpTunnel("", "", "", "");
        SetSocks(host, port, password, user);
        SetSocksLevel("5");
    } else {
        ReportError("Error with proxy URL \"" + value + " - Unknown proxy protocol");
        return;
    }
    // FProxyURL is stored only when the URL was applied, so a refused URL can be set again later.
    FProxyURL = value;
}

void TCustomSocksWSocket::Listen()
{
    if (!FSocksServer.empty()) {
        ReportError("Listening is not supported thru socks server");
        return;
    }
    TCustomHttpTunnelWSocket::Listen();
}

// With a SOCKS server set, the TCP connection goes to the proxy. The real destination is saved in
// FSocksDestAddr and FSocksDestPort, while FSin and FPortNum are overwritten with the proxy's
// address and port.
void TCustomSocksWSocket::Connect()
{
    if (FSocksServer.empty()) {
        TCustomHttpTunnelWSocket::Connect();
        return;
    }
    const std::string proto = NetLowerCase(FProtoStr);
    // Protocol "tcp" in any case, or the protocol number "6", is accepted.
    if (proto != "tcp" && NetTrim(FProtoStr) != "6") {
        ReportError("TCP is the only protocol supported thru socks server");
        return;
    }
    // One-byte lengths carry the name and the credentials: longer values cannot be sent.
    if (FAddrStr.size() > 255 || SocksUsercode.size() > 255 || SocksPassword.size() > 255) {
        ReportError("Connect: socks value longer than 255 bytes");
        return;
    }
    try {
        FSocksDestAddr = NetTrim(FAddrStr);
        FSocksDestPort = ResolvePortNumber(FPortStr, FProtoStr);
        TSocketFamily family = FSocketFamily;
        // A literal proxy address decides the family by itself; for a host name the family already
        // set on the socket is kept.
        if (IsIPLiteral(FSocksServer, family)) FSocketFamily = family;
        if (FSocketFamily == TSocketFamily::sfIPv4) {
            std::memset(&FSin, 0, sizeof(FSin));
            FSin.in4.sin_family = AF_INET;
            FSin.in4.sin_addr.s_addr = ResolveHostAddress(FSocksServer);
        } else {
            ResolveHostAddress(FSocksServer, FSin, FSocketFamily, IPPROTO_TCP);
            // SOCKS 4 and 4A carry only a 4-byte address, so a proxy reachable only over IPv6
            // needs level 5. The throw is caught below and reported.
            if (FSin.sa.sa_family != AF_INET && FSocksLevel[0] != '5') {
                throw ESocketException("IPv6 not supported with current socks version");
            }
        }
        FAddrAssigned = true;
        FAddrResolved = true;
        FPortNum = ResolvePortNumber(FSocksPort, FProtoStr);
        FPortAssigned = true;
        FPortResolved = true;
        // Phase 1 marks "waiting for the TCP connection to the proxy"; the received count and
        // pending count start from zero for the new negotiation.
        FSocksPhase = 1;
        FSocksRcvdCnt = 0;
        FSocksPendingCount = 0;
    } catch (const std::exception& e) {
        ReportError(std::string("Connect: ") + e.what());
        return;
    }
    // The timer covers the whole negotiation; when it fires during a SOCKS phase,
    // ProxyNegotiationTimedOut ends the attempt with WSAETIMEDOUT.
    StartNegotiationTimer();
    try {
        TCustomHttpTunnelWSocket::Connect();
    } catch (...) {
        // Resetting the phase before rethrowing makes ProxyNegotiationPending false again, so no
        // negotiation is left half open.
        FSocksPhase = 0;
        throw;
    }
    if (FState == TSocketState::wsClosed) FSocksPhase = 0; // the core reported its failure
}

bool TCustomSocksWSocket::ProxyNegotiationPending() const
{
    return FSocksPhase != 0 || TCustomHttpTunnelWSocket::ProxyNegotiationPending();
}

void TCustomSocksWSocket::ProxyNegotiationTimedOut()
{
    if (FSocksPhase == 0) {
        TCustomHttpTunnelWSocket::ProxyNegotiationTimedOut();
        return;
    }
    SocksDoError(WSAETIMEDOUT, "SOCKS server did not open the connection in time");
}

void TCustomSocksWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    // In phase 1 a successful connect is not passed on. The application sees the connection only
    // once the proxy has opened the route, or sees the failure code.
    if (FSocksPhase != 1) {
        TCustomHttpTunnelWSocket::TriggerSessionConnected(errCode);
        return;
    }
    if (OnSocksConnected) OnSocksConnected(this, errCode);
    if (errCode != 0) {
        FSocksPhase = 0;
        TCustomHttpTunnelWSocket::TriggerSessionConnected(errCode);
        return;
    }
    // SOCKS 4 and 4A have no greeting; the connect request is sent at once and the socket moves to
    // phase 3.
    if (FSocksLevel[0] == '4') {
        SendSocksRequest();
        return;
    }
    FSocksAuthMethod = SocksAuthentication == TSocksAuthentication::socksAuthenticateUsercode ? 2 : 0;
    // SOCKS 5 greeting: version 5, one method offered, then 0 for no authentication or 2 for user
    // name and password.
    const std::uint8_t greeting[3] = {5, 1, FSocksAuthMethod};
    try {
        Send(greeting, 3);
    } catch (...) {
    }
}

// User name and password subnegotiation: version 1, then the user and the password, each after a
// one-byte length. Connect already refused values over 255 bytes, so the length casts cannot wrap.
void TCustomSocksWSocket::SendSocksAuth()
{
    if (OnSocksAuthState) OnSocksAuthState(this, TSocksAuthState::socksAuthStart);
    std::string msg;
    msg += '\x01';
    msg += static_cast<char>(SocksUsercode.size());
    msg += SocksUsercode;
    msg += static_cast<char>(SocksPassword.size());
    msg += SocksPassword;
    FSocksPhase = 2;
    FSocksRcvdCnt = 0;
    try {
        SendStr(msg);
    } catch (...) {
    }
}

void TCustomSocksWSocket::SendSocksRequest()
{
    std::string msg;
    // The port goes high byte first. Example: 8080 is sent as 0x1F, 0x90.
    const char portHi = static_cast<char>(FSocksDestPort >> 8),
               portLo = static_cast<char>(FSocksDestPort & 0xFF);
    if (FSocksLevel[0] == '4') {
        std::uint32_t addr = 0;
        if (FSocksLevel == "4A") {
            addr = htonl(1);
        } else {
            try {
                addr = ResolveHostAddress(FSocksDestAddr);
            } catch (const std::exception& e) {
                // Resolution failed locally: error 20017 goes to OnSocksError, and the socket is
                // closed only if the handler did not already replace the connection.
                const bool same = SameConnectionAfter([&] {
                    if (OnSocksError) OnSocksError(this, 20017, std::string("ESocketException ") + e.what());
                });
                if (same) CloseSocket(true, 20017);
                return;
            }
        }
        // SOCKS 4 request: version 4, command 1 (connect), port, 4-byte address, user id ending in
        // NUL. For 4A the name follows, also ending in NUL.
        msg += '\x04';
        msg += '\x01';
        msg += portHi;
        msg += portLo;
        msg.append(reinterpret_cast<const char*>(&addr), 4);
        msg += SocksUsercode;
        msg += '\0';
        if (FSocksLevel == "4A") {
            msg += FSocksDestAddr;
            msg += '\0';
        }
    } else {
        // SOCKS 5 request: version 5, command 1 (connect), a reserved 0 byte, then the address
        // type: 1 for IPv4, 4 for IPv6, or 3 for a name after a one-byte length.
        msg += "\x05\x01";
        msg += '\0';
        TSocketFamily family;
        if (IsIPLiteral(FSocksDestAddr, family) && family == TSocketFamily::sfIPv4) {
            bool ok = false;
            const std::uint32_t addr = TextToIPv4(FSocksDestAddr, ok);
            msg += '\x01';
            msg.append(reinterpret_cast<const char*>(&addr), 4);
        } else if (IsIPLiteral(FSocksDestAddr, family)) {
            bool ok = false;
            std::uint32_t scope = 0;
            const TIPv6Address a = TextToIPv6(FSocksDestAddr, ok, scope);
            msg += '\x04';
            msg.append(reinterpret_cast<const char*>(&a), 16);
        } else {
            msg += '\x03';
            msg += static_cast<char>(FSocksDestAddr.size());
            msg += FSocksDestAddr;
        }
        msg += portHi;
        msg += portLo;
    }
    // Phase 3 is "waiting for the connect reply" for every level.
    FSocksPhase = 3;
    FSocksRcvdCnt = 0;
    try {
        SendStr(msg);
    } catch (...) {
    }
}

void TCustomSocksWSocket::SocksDoError(int code, const std::string& text)
{
    // The phase is cleared before TriggerSessionConnected, so the call reaches the base layer and
    // the application's connect event gets the error code.
    const bool same = SameConnectionAfter([&] {
        if (OnSocksError) OnSocksError(this, code, text);
        FSocksPhase = 0;
        TriggerSessionConnected(static_cast<std::uint16_t>(code));
    });
    // A handler may already have closed this connection and begun the next one.
    if (same) CloseSocket(true, static_cast<std::uint16_t>(code));
}

// Reads only the bytes still missing up to want, so nothing beyond this step is taken from the
// socket. It calls TCustomWSocket::RecvRaw directly to skip this class's pending-byte override. It
// returns true once at least want bytes are held.
bool TCustomSocksWSocket::SocksReceive(std::size_t want)
{
    if (FSocksRcvdCnt >= want) return true;
    const int n =
        TCustomWSocket::RecvRaw(FSocksBuffer + FSocksRcvdCnt, static_cast<int>(want - FSocksRcvdCnt), 0);
    if (n > 0) FSocksRcvdCnt += static_cast<std::size_t>(n);
    return FSocksRcvdCnt >= want;
}

bool TCustomSocksWSocket::TriggerDataAvailable(std::uint16_t errCode)
{
    if (FSocksPhase == 0) return TCustomHttpTunnelWSocket::TriggerDataAvailable(errCode);
    if (errCode != 0) {
        SocksDoError(errCode, "data receive error");
        return false;
    }
    if (FSocksPhase == 1) {
        // A SOCKS 4 connection never waits in phase 1 for data, because its request is sent on
        // connect.
        if (FSocksLevel[0] == '4') {
            SocksDoError(20001, "TWSocket logic error");
            return false;
        }
        if (!SocksReceive(2)) return true;
        // The method reply is two bytes: version 5 and the chosen method. Method 0 goes straight
        // to the request, method 2 to authentication, and anything else ends with 20003.
        if (FSocksBuffer[0] != 5) {
            SocksDoError(20002, "socks version error");
        } else if (FSocksBuffer[1] == 0) {
            if (FSocksAuthMethod == 2 && OnSocksAuthState)
                OnSocksAuthState(this, TSocksAuthState::socksAuthNotRequired);
            SendSocksRequest();
        } else if (FSocksBuffer[1] == 2 && FSocksAuthMethod == 2) {
            // Only a method that was offered is followed: the credentials go to no proxy that
            // was not asked to check them.
            SendSocksAuth();
        } else {
            SocksDoError(20003, "authentification method not acceptable");
        }
        return true;
    }
    if (FSocksPhase == 2) {
        // The answer is two bytes. Whatever came with it is read as well and judged: bytes the
        // proxy sent before it saw the connect request cannot be its reply to that request.
        SocksReceive(sizeof FSocksBuffer);
        // Fewer than two bytes so far: wait for the next data event with the partial answer kept
        // in FSocksBuffer.
        if (FSocksRcvdCnt < 2) return true;
        if (FSocksBuffer[0] == 1 && FSocksRcvdCnt > 2) {
            SocksDoError(20001, "too much data availaible");
            return true;
        }
        // The authentication answer must be version 1 and status 0; any other pair fails with
        // 20015.
        if (FSocksBuffer[0] != 1 || FSocksBuffer[1] != 0) {
            SocksDoError(20015, "socks authentication failed");
            return true;
        }
        if (OnSocksAuthState) OnSocksAuthState(this, TSocksAuthState::socksAuthSuccess);
        SendSocksRequest();
        return true;
    }
    if (FSocksPhase != 3) {
        SocksDoError(20013, "internal error");
        return true;
    }
    if (FSocksLevel[0] == '4') {
        // A SOCKS 4 reply is 8 bytes: a 0 version byte, a status, then port and address. Only
        // exactly 8 are read, so later bytes stay in the socket.
        if (!SocksReceive(8)) return true;
        if (FSocksBuffer[0] != 0) {
            SocksDoError(20002, "socks version error");
            return true;
        }
        switch (FSocksBuffer[1]) {
        case 90:
            // On success the phase is cleared first, so both calls below reach the base layer. The
            // data event delivers whatever application data already waits.
            FSocksPhase = 0;
            TriggerSessionConnected(0);
            TriggerDataAvailable(0);
            break;
        case 91:
            SocksDoError(20016, "request rejected or failed");
            break;
        case 92:
            SocksDoError(20008, "connection refused");
            break;
        case 93:
            SocksDoError(20015, "authentification failed");
            break;
        default:
            SocksDoError(20012, "unassigned error #" + std::to_string(FSocksBuffer[1]));
            break;
        }
        return true;
    }
    // Five bytes are read first: byte 3 gives the address type and byte 4, for a name, its length,
    // which sets the full reply size.
    if (!SocksReceive(5)) return true;
    if (FSocksBuffer[0] != 5) {
        SocksDoError(20002, "socks version error");
        return true;
    }
    static const char* const kReplyTexts[] = {
        "general SOCKS server failure", "connection not allowed by ruleset",
        "network unreachable",          "host unreachable",
        "connection refused",           "time to live expired",
        "command not supported",        "address type not supported"};
    const int r = FSocksBuffer[1];
    if (r != 0) {
        // Reply codes 1 to 8 map to 20004 to 20011. Example: code 5 gives 20008 "connection
        // refused", the same number as SOCKS 4 status 92.
        if (r >= 1 && r <= 8)
            SocksDoError(20003 + r, kReplyTexts[r - 1]);
        else
            SocksDoError(20012, "unassigned error #" + std::to_string(r));
        return true;
    }
    // Reply size is the 4 header bytes, the address and 2 port bytes: 10 for IPv4, 7 plus the name
    // length for a name, 22 for IPv6.
    std::size_t total = 0;
    switch (FSocksBuffer[3]) {
    case 1:
        total = 10;
        break;
    case 3:
        // The name's one-byte length bounds the reply to what the buffer holds.
        static_assert(sizeof FSocksBuffer >= 7u + 255u);
        total = 7u + FSocksBuffer[4];
        break;
    case 4:
        total = 22;
        break;
    default:
        SocksDoError(20011, "address type not supported");
        return true;
    }
    if (!SocksReceive(total)) return true;
    // The port is the last two bytes; for an IPv4 reply total is 10, so it sits at offsets 8 and
    // 9.
    std::size_t portAt = total - 2;
    if (FSocksBuffer[3] == 1) {
        std::uint32_t a;
        std::memcpy(&a, FSocksBuffer + 4, 4);
        FBoundAddr = IPv4ToText(a);
    } else if (FSocksBuffer[3] == 3) {
        FBoundAddr.assign(reinterpret_cast<const char*>(FSocksBuffer + 5), FSocksBuffer[4]);
    }
    FBoundPort = std::to_string((FSocksBuffer[portAt] << 8) | FSocksBuffer[portAt + 1]);
    FSocksPhase = 0;
    // Application bytes that came behind the reply are served first by RecvRaw.
    const int more = TCustomWSocket::RecvRaw(FSocksBuffer, static_cast<int>(sizeof FSocksBuffer), 0);
    FSocksPendingOffset = 0;
    FSocksPendingCount = more > 0 ? static_cast<std::size_t>(more) : 0;
    TriggerSessionConnected(0);
    TriggerDataAvailable(0);
    return true;
}

void TCustomSocksWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    // A close during a negotiation phase counts as a failed connect: the application's connect
    // event gets 20004 before the close event. The base call is used so the phase logic of this
    // class is skipped.
    if (FSocksPhase == 2 && OnSocksAuthState) OnSocksAuthState(this, TSocksAuthState::socksAuthFailure);
    if (FSocksPhase != 0) {
        if (OnSocksError) OnSocksError(this, 20004, WSocketErrorDesc(20004));
        FSocksPhase = 0;
        TCustomHttpTunnelWSocket::TriggerSessionConnected(20004);
    }
    TCustomHttpTunnelWSocket::TriggerSessionClosed(errCode);
}

// Leftover bytes from the negotiation are reported first; only when they are used up does the
// socket's own count show.
int TCustomSocksWSocket::PendingCount()
{
    if (FSocksPendingCount > 0) return static_cast<int>(FSocksPendingCount);
    return TCustomHttpTunnelWSocket::PendingCount();
}

int TCustomSocksWSocket::RecvRaw(void* buffer, int len, int flags)
{
    // A call is served either from the leftover bytes or from the socket, never both; a caller
    // asking for more than remains gets only the leftover and reads again for the rest.
    if (FSocksPendingCount > 0 && len > 0) {
        const std::size_t n = std::min<std::size_t>(FSocksPendingCount, static_cast<std::size_t>(len));
        std::memcpy(buffer, FSocksBuffer + FSocksPendingOffset, n);
        FSocksPendingOffset += n;
        FSocksPendingCount -= n;
        return static_cast<int>(n);
    }
    return TCustomHttpTunnelWSocket::RecvRaw(buffer, len, flags);
}

} // namespace sv
