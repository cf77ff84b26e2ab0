// THttpCli: acting on the answer. The response reader reads the bytes the connection brought;
// the client keeps what the caller reads back (the status, the header's lines and the fields it
// knows), decides at the header's end what follows (a body, a relocation, the close), and hands
// the body through the content codings to the caller's stream. The proxy's answer to CONNECT is
// judged here too.
#include "internet/http/http_cli.h"

#include "components/core/stream.h"
#include "internet/utils/net_dates.h"
#include "internet/utils/net_utils.h"

#include <cstring>
#include <new>
#include <utility>

namespace sv {

namespace {

// The client's code for a failure of the reader.
int ReadErrorCode(THttpReadError error)
{
    return error == THttpReadError::TooLarge  ? kHttpErrTooLarge
           : error == THttpReadError::BadBody ? kHttpErrBadBody
                                              : kHttpErrNoStatus;
}

} // namespace

bool THttpCli::ReadTunnelReply()
{
    // The proxy's reply to CONNECT is judged on its complete header and its status alone:
    // whatever a 2xx reply carries after its header is not ours to read as a document. Interim
    // answers before it are passed over, within the bounds every answer to CONNECT keeps.
    using TStep = THttpConnectReplyReader::TStep;
    for (;;) {
        const char* answer = reinterpret_cast<const char*>(FRcvdBuffer.data() + FRcvdPos);
        const std::string_view seen(answer, FRcvdFill - FRcvdPos);
        const auto lf = seen.find('\n', FConnectScanned);
        if (lf == std::string_view::npos) {
            if (!FConnectReader.PendingFits(seen.size() - FConnectScanned))
                FailRequest(kHttpErrTooLarge, "HTTP header too long");
            return false; // wait for the rest of the proxy's header
        }
        std::string_view line = seen.substr(FConnectScanned, lf - FConnectScanned);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const TStep step = FConnectReader.Read(line, lf + 1 - FConnectScanned);
        FConnectScanned = lf + 1;
        if (step == TStep::Failed) {
            const THttpReadError error = FConnectReader.Error();
            // The proxy's own unreadable answer to CONNECT keeps the tunnel's code.
            FailRequest(error == THttpReadError::NoStatus ? kHttpErrTunnel : ReadErrorCode(error),
                        FConnectReader.ErrorText());
            return false;
        }
        if (step == TStep::InterimEnd) {
            FRcvdPos += FConnectScanned;
            FConnectScanned = 0;
        }
        if (step == TStep::HeaderEnd) break;
    }
    const int status = FConnectReader.Status();
    const std::size_t headerSize = FConnectScanned;
    FConnectScanned = 0;
    if (status >= 200 && status <= 299) {
        // Only an open tunnel is established: after any other answer the next try on this
        // connection is a CONNECT again, never the request in the clear.
        FTunnelEstablished = true;
        FTunnelHost = FTargetHost;
        FTunnelPort = FTargetPort;
        if (FProxyAuthNTLMState != 0) FProxyAuthNTLMState = 4;
        if (FProxyAuthBasicState != 0) FProxyAuthBasicState = 2;
        if (FProxyAuthDigestState != 0) FProxyAuthDigestState = 2;
        const bool early = FRcvdFill - FRcvdPos > headerSize;
        DropReceived();
        FState = THttpClientState::hcsAwaitingHeader;
        if (early) {
            // A TLS server speaks only after our hello: bytes already here came from the
            // proxy itself, and the handshake could never succeed on them.
            FLastErrCode = kHttpErrTls;
            FResponseStatus = 404;
            FResponseReason = "SSL handshake failed - proxy sent data into the tunnel before the handshake";
            CloseOnError();
            return false;
        }
        StartTunnelHandshake();
        return false;
    }
    // Anything else ends the request with the proxy's own status (or lets proxy
    // authentication answer a 407): its header is read for that, but nothing it carries
    // (a relocation, a cookie, a body) is taken for the https document's. It answers CONNECT,
    // not the request meant for the tunnel: its body is read past whole even when that request
    // is a HEAD, and the connection stays fit for the proxy's handshake.
    FConnectReply = true;
    FReader.Reset(false);
    FState = THttpClientState::hcsAwaitingHeader;
    return true;
}

bool THttpCli::SkipEarlyLine()
{
    const std::size_t unread = FRcvdFill - FRcvdPos;
    const std::uint8_t* begin = FRcvdBuffer.data() + FRcvdPos;
    const auto* lf =
        unread > 0 ? static_cast<const std::uint8_t*>(std::memchr(begin, '\n', unread)) : nullptr;
    if (!lf) {
        if (unread > kHttpMaxHeaderLine) FailRequest(kHttpErrTooLarge, "HTTP header line too long");
        return false;
    }
    FRcvdPos += static_cast<std::size_t>(lf - begin) + 1;
    if (OnDataPush) OnDataPush(this, 0);
    return true;
}

void THttpCli::HandleHeaderLine(const std::string& line)
{
    if (FRcvdBuffer.size() < FRcvdFill + line.size() + 1) FRcvdBuffer.resize(FRcvdFill + line.size() + 1);
    std::memcpy(FRcvdBuffer.data() + FRcvdFill, line.data(), line.size());
    FRcvdFill += line.size();
    FRcvdBuffer[FRcvdFill++] = '\n';
    ReadAnswer();
}

void THttpCli::ReadAnswer()
{
    FReader.Limits.MaxHeaderLines = MaxHeaderLines;
    for (;;) {
        if (FNoHandler) {
            // The answer is complete: what follows it on the connection was never asked for.
            if (FRcvdFill > FRcvdPos) FConnectionUnfit = true;
            DropReceived();
            return;
        }
        if (FState == THttpClientState::hcsAwaitingBody && FHasBodyHandler &&
            FRequestType == THttpRequest::httpHEAD && !FConnectReply && FRcvdFill > FRcvdPos) {
            DropReceived();
            FCtrlSocket->Abort();
            return;
        }
        if (FState == THttpClientState::hcsConnected) {
            // The request has not gone out yet: these bytes answer nothing.
            if (!SkipEarlyLine()) break;
        } else {
            std::size_t used = 0;
            const THttpReadEvent event =
                FReader.Next(FRcvdBuffer.data() + FRcvdPos, FRcvdFill - FRcvdPos, used);
            FRcvdPos += used;
            if (event == THttpReadEvent::NeedMore || event == THttpReadEvent::Done) break;
            HandleAnswerEvent(event);
        }
        if (FState == THttpClientState::hcsReady) break;
    }
    if (FRcvdPos >= FRcvdFill) DropReceived();
}

void THttpCli::HandleAnswerEvent(THttpReadEvent event)
{
    switch (event) {
    case THttpReadEvent::HeaderBegin:
        FInHeader = true;
        // Until its header shows it framed, the answer may be one a proxy relays raw.
        FLastAnswer = THttpProxiedAnswer{THttpConnectionWord::None, !FConnectReply};
        FLocationHeld = false;
        if (OnHeaderBegin) OnHeaderBegin(this);
        break;
    case THttpReadEvent::StatusLine:
        FResponseStatus = FReader.Status();
        if (FReader.IsHttpStatusLine()) {
            FRcvdHeader.push_back(FReader.Line());
            FResponseVer = FReader.Version();
            FCloseAfterResponse = FRequestVer == "1.0" || FResponseVer == "1.0";
            FResponseReason = FReader.Reason();
        } else if (OnDataPush2) {
            OnDataPush2(this);
        }
        if (!FReader.Failed() && OnHeaderData) OnHeaderData(this);
        break;
    case THttpReadEvent::Field:
        HandleHeaderField();
        break;
    case THttpReadEvent::InterimEnd:
        // The final answer follows: the interim one's fields are not its own.
        FRcvdHeader.clear();
        FContentType.clear();
        FContentEncoding.clear();
        FAuthChallenges.clear();
        FHeldCookies.clear();
        FLocationHeld = false;
        break;
    case THttpReadEvent::HeaderEnd:
        EndOfHeader();
        break;
    case THttpReadEvent::BodyBegin:
        if (!FBodyStarted) BeginBody();
        break;
    case THttpReadEvent::BodyData:
        HandleBodyData(FReader.Data().data(), FReader.Data().size());
        break;
    case THttpReadEvent::BodyEnd:
        // Bytes after the body's end were never asked for: the connection that carried them
        // serves no further request.
        if (FRcvdFill > FRcvdPos) FConnectionUnfit = true;
        if (!EndOfBody()) {
            FailRequest(FLastErrCode, FResponseReason);
            break;
        }
        if (FCloseAfterResponse)
            FCtrlSocket->CloseLater();
        else if (FRelocating)
            RelocateOnOpenConnection();
        else
            PostSetReady();
        break;
    case THttpReadEvent::Failed:
        // The proxy's own unreadable answer to CONNECT keeps the tunnel's code.
        FailRequest(FConnectReply && FReader.Error() == THttpReadError::NoStatus
                        ? kHttpErrTunnel
                        : ReadErrorCode(FReader.Error()),
                    FReader.ErrorText());
        break;
    default:
        break;
    }
}

void THttpCli::EndOfHeader()
{
    FInHeader = false;
    // The final answer's cookies, once its whole header was read and accepted: an interim
    // answer's, or those of an answer refused on a later line, never reach the caller.
    std::vector<std::string> cookies = std::move(FHeldCookies);
    FHeldCookies.clear();
    if (OnCookie && !FConnectReply && !FReader.Failed()) {
        for (const std::string& cookie : cookies) {
            bool accept = true;
            OnCookie(this, cookie, accept);
        }
    }
    // The Location is acted on once the cookies went to the caller while Location() still named
    // the URL that set them, never the next target's.
    if (std::exchange(FLocationHeld, false) && !FConnectReply && !FReader.Failed())
        ApplyLocation(FHeldLocation);
    if (FReader.Headerless()) {
        if (FContentType.empty()) FContentType = "text/html";
        SetState(THttpClientState::hcsAwaitingBody);
        FHasBodyHandler = true;
        if (OnHeaderEnd) OnHeaderEnd(this);
        const std::string withEol = FReader.Line() + "\r\n";
        HandleBodyData(reinterpret_cast<const std::uint8_t*>(withEol.data()), withEol.size());
        return;
    }
    if (OnHeaderEnd) OnHeaderEnd(this);
    if (FState == THttpClientState::hcsReady) {
        DropReceived();
        return;
    }
    // Nothing a proxy on the path read as a body can be taken for the next answer; nor what
    // follows an answer that only the close ends, though a 301 or 302 of that kind is read as
    // bodiless: through a proxy that relays it until the close, the next request's answer
    // would be the origin's bytes, whatever host that request named.
    if (FReader.SuspectFraming() || FReader.RunsToTheClose()) FCloseAfterResponse = true;
    FLastAnswer.Word = FCloseAfterResponse ? THttpConnectionWord::Close
                       : FReader.Fields().ConnectionWord() == THttpConnectionWord::KeepAlive
                           ? THttpConnectionWord::KeepAlive
                           : THttpConnectionWord::None;
    // The proxy's own answer to CONNECT is never relayed: no tunnel is open behind it yet.
    FLastAnswer.MayBeRelayed = !FConnectReply && !FReader.LengthFramed();
    if (FReader.Failed()) return; // a transfer coding this client does not undo: the failure follows
    if (!FReader.BodyFollows()) {
        FNoHandler = true;
        // Bytes behind an answer that ends the request were never asked for.
        if (FRcvdFill > FRcvdPos) FConnectionUnfit = true;
        if (FRelocating) {
            RelocateOnOpenConnection();
        } else if (FCloseAfterResponse) {
            FCtrlSocket->CloseLater();
        } else {
            PostSetReady();
        }
        return;
    }
    if (FContentType == "text/html") {
        std::string ext;
        const auto dot = FDocName.rfind('.');
        if (dot != std::string::npos) ext = NetLowerCase(FDocName.substr(dot));
        if (ext == ".exe")
            FDocName = FDocName.substr(0, dot) + ".htm";
        else if (dot == std::string::npos)
            FDocName += ".htm";
    }
    SetState(THttpClientState::hcsAwaitingBody);
    FHasBodyHandler = true;
}

void THttpCli::HandleHeaderField()
{
    const std::string& line = FReader.Line();
    FRcvdHeader.push_back(line);
    if (FReader.Failed()) return; // its framing failed the answer: the failure follows
    const std::string& name = FReader.Name();
    std::string value = FReader.Value();
    if (name == "location") {
        // Blanks and tabs around a field's value are not part of it (RFC 9110, section 5.5).
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string()
                                           : value.substr(first, value.find_last_not_of(" \t") - first + 1);
        if (value.compare(0, 2, "//") == 0) value = FProtocol + ":" + value;
        FHeldLocation = value;
        FLocationHeld = true;
    } else if (name == "content-range") {
        const auto dash = value.find('-');
        const auto slash = value.find('/');
        if (dash != std::string::npos && dash >= 6) ContentRangeBegin = NetTrim(value.substr(6, dash - 6));
        if (dash != std::string::npos && slash != std::string::npos && slash > dash)
            ContentRangeEnd = value.substr(dash + 1, slash - dash - 1);
    } else if (name == "accept-ranges") {
        FAcceptRanges = value;
    } else if (name == "content-type") {
        FContentType = NetLowerCase(value);
    } else if (name == "www-authenticate" || name == "proxy-authenticate") {
        FAuthChallenges.push_back(line.substr(0, line.find(':')) + ": " + value);
    } else if (name == "set-cookie") {
        FHeldCookies.push_back(value);
    } else if (name == "connection" || name == "proxy-connection") {
        // Every token of every such field counts, a "close" over any "keep-alive": the tunnel
        // socket reads a proxy's answer so too.
        const THttpConnectionWord word = FReader.Fields().ConnectionWord();
        if (word == THttpConnectionWord::Close)
            FCloseAfterResponse = true;
        else if (word == THttpConnectionWord::KeepAlive)
            FCloseAfterResponse = false;
    } else if (name == "date") {
        FRespDate = NetParseHttpDate(value, true);
    } else if (name == "last-modified") {
        FRespLastModified = NetParseHttpDate(value, true);
    } else if (name == "expires") {
        FRespExpires = NetParseHttpDate(value, true);
    } else if (name == "age") {
        FRespAge = static_cast<int>(NetAtoi(NetTrim(value).c_str()));
    } else if (name == "cache-control") {
        FCacheControl = value;
    } else if (name == "etag") {
        FResponseEtag = value;
    } else if (name == "content-encoding") {
        FContentEncoding = value;
    }
    if (OnHeaderData) OnHeaderData(this);
}

bool THttpCli::BeginBody()
{
    FBodyStarted = true;
    if (OnDocBegin && !FConnectReply) OnDocBegin(this);
    FStreamSizeAtBodyStart = ReceiveStream ? ReceiveStream->GetSize() : 0;
    FContCodHandler->SetMaxOutput(MaxResponseSize);
    try {
        FContCodHandler->Prepare(FContentEncoding);
    } catch (const EHttpContentTooLarge& e) {
        FailRequest(kHttpErrTooLarge, e.what());
        return false;
    }
    return true;
}

void THttpCli::HandleBodyData(const std::uint8_t* data, std::size_t count)
{
    if (!FBodyStarted && !BeginBody()) return;
    FRcvdCount += static_cast<std::int64_t>(count);
    if (FRcvdCount > MaxResponseSize) {
        FailRequest(kHttpErrTooLarge, "HTTP response too large");
        return;
    }
    if (FConnectReply) return; // the proxy's page is read past, never kept
    try {
        FContCodHandler->WriteBuffer(data, count);
    } catch (const EHttpContentTooLarge& e) {
        FailRequest(kHttpErrTooLarge, e.what());
        return;
    } catch (const EHttpContentCodingException& e) {
        // A body that does not decode is the peer's bad answer, as one cut short is.
        FBodyUndecodable = true;
        FailRequest(kHttpErrBadBody, e.what());
        return;
    }
    if (FDecodedCount > MaxResponseSize) FailRequest(kHttpErrTooLarge, "HTTP response too large");
}

bool THttpCli::EndOfBody()
{
    FBodyStarted = false;
    FHasBodyHandler = false;
    FNoHandler = true;
    SetState(THttpClientState::hcsBodyReceived);
    bool whole = true;
    try {
        FContCodHandler->Complete();
    } catch (const EHttpContentCodingException& e) {
        // A compressed document cut short inside a whole framing is no document; the body of a
        // relocation followed is none either way.
        if (!FRelocating && FLastErrCode == 0) {
            FLastErrCode = kHttpErrBadBody;
            FResponseReason = e.what();
            whole = false;
        }
    } catch (const std::exception&) {
    }
    if (OnDocEnd && !FConnectReply) {
        // The caller's own failure ends the request as one of its other handlers would: it never
        // passes for the document's success, though the answer is whole by now.
        try {
            OnDocEnd(this);
        } catch (const std::exception& e) {
            FLastErrCode = dynamic_cast<const std::bad_alloc*>(&e) ? kHttpErrOutOfMemory : kHttpErrException;
            FResponseReason = std::string("Abort on Exception: ") + e.what();
            FRelocating = false;
            whole = false;
        }
    }
    return whole;
}

bool THttpCli::BodyCutShort() const
{
    return FState == THttpClientState::hcsAwaitingBody && FHasBodyHandler && FReader.BodyCutShort();
}

} // namespace sv
