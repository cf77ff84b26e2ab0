// The rules an HTTP answer's header is read by, kept once for every reader of an answer in this
// suite: the HTTP client's response reader and the tunnel socket's reader of a proxy's answer
// to CONNECT. An answer that one of them refused, another must not read otherwise; and a rule
// kept here, below both, lets the socket layer read a proxy's answer without knowing the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// The longest header line read; longer is no header this client reads.
constexpr std::size_t kHttpMaxHeaderLine = 65536;
// The most header bytes one answer may bring, its interim answers' included: far more than any
// server sends, little enough that no answer keeps the client reading its header for long.
constexpr std::size_t kHttpMaxHeaderBytes = 4 * kHttpMaxHeaderLine;
// Interim (1xx) answers one request may meet before its final answer; one more fails it.
// Servers send one or two (100 Continue, 103 Early Hints) or one now and then while they work
// (102 Processing); an endless stream of them is no answer.
constexpr int kHttpMaxInterimAnswers = 64;

enum class THttpReadError : std::uint8_t
{
    None,
    NoStatus, // the first line is no status line, or its status is unreadable
    TooLarge, // a line, header, length, chunk, trailer or interim answer beyond its bound
    BadBody,  // framing that cannot be read: lengths that differ or are unreadable, a chunk size
              // unreadable or missing, an unknown transfer coding, a field name with whitespace
              // before its colon, a NUL or a lone carriage return in a header line
};

// The status code of a status line, from the version's end on: one or more spaces, then exactly
// three digits followed by a space or the line's end (RFC 9112, section 4), from 100 on (RFC
// 9110, section 15: "099" is no status). 0 when there is none such; reasonAt, when given,
// receives where the reason phrase starts.
int HttpStatusCodeAfter(std::string_view line, std::size_t versionEnd, std::size_t* reasonAt = nullptr);

// A NUL or a carriage return that ends no line inside a header line: either may be read as a
// line's end by one reader and as part of a field by another (RFC 9110, section 5.5).
bool HttpHeaderLineHoldsBadByte(std::string_view line);

// Whether a comma-separated field value holds token, compared without regard to case.
bool HttpListHasToken(std::string_view value, std::string_view token);

// What an answer says of its connection in its Connection and Proxy-Connection fields, read as
// lists of tokens: "close" in any of them ends it whatever the others say (RFC 9112, section
// 9.6); else "keep-alive" in one promises to keep it; else neither.
enum class THttpConnectionWord : std::uint8_t
{
    None,
    KeepAlive,
    Close,
};

// One header field after another, and the fields among them that frame the body or end the
// connection.
class THttpFieldReader
{
public:
    // Forgets the framing read so far (the fields of an interim answer are not the final one's).
    void Reset();
    // Reads one field line, continuation lines unfolded, without its line end: Name() and Value().
    // THttpReadError::None, or why the line fails the answer (ErrorText() says it in words).
    THttpReadError Read(std::string_view line);
    const std::string& ErrorText() const { return FErrorText; }

    // The field's name in lower case (empty for a line without one) and its value.
    const std::string& Name() const { return FName; }
    const std::string& Value() const { return FValue; }
    std::int64_t ContentLength() const { return FContentLength; } // -1 when absent
    // The Transfer-Encoding fields, joined in their order, in lower case.
    const std::string& TransferEncoding() const { return FTransferEncoding; }
    // At the header's end: whether chunked framing was applied last, and the first transfer
    // coding that is not undone here (empty when there is none).
    std::string TransferCodings(bool& chunked) const;
    // A Connection or Proxy-Connection field read so far named the option "close", alone, in a
    // list or beside "keep-alive" (RFC 9112, section 9.6): the connection ends after this
    // answer, whatever another field says.
    bool ConnectionClose() const { return FConnectionClose; }
    // What the Connection and Proxy-Connection fields read so far say, every token of each.
    THttpConnectionWord ConnectionWord() const;

private:
    THttpReadError Fail(THttpReadError error, std::string text);
    THttpReadError ReadContentLength();

    std::string FName, FValue, FErrorText;
    std::int64_t FContentLength = -1;
    std::string FTransferEncoding;
    bool FConnectionClose = false;
    bool FKeepAliveNamed = false;
};

// The last answer on a connection to a plain HTTP proxy (one that carries requests, no tunnel
// open on it), as far as the connection's next use goes.
struct THttpProxiedAnswer
{
    // Its word on the connection: Close also where its version or framing ends the connection
    // (HTTP/1.0 without keep-alive, a Transfer-Encoding something on the path may read otherwise).
    THttpConnectionWord Word = THttpConnectionWord::None;
    // The proxy may have passed it on by relaying the connection raw to the answer's origin, as
    // tinyproxy does after an answer whose end it does not read itself: any answer not framed by a
    // positive Content-Length (none, zero, chunks, 204, 304, an answer to HEAD, an interim
    // answer in front, a 101, a body that runs to the close). Never so of the proxy's own answer
    // to CONNECT: nothing is relayed before a tunnel opens.
    bool MayBeRelayed = false;
};

// The one rule for whether a connection to a plain proxy carries the next request on it (the
// caller's next one, a relocation, a restart, proxy credentials, another CONNECT): never after an
// answer the proxy may have relayed raw, since from then on every byte may be the origin's,
// its keep-alive included; never after a close. After an answer the proxy framed itself, anything
// once it said it keeps the connection; else only a request without a body (bodyFollows) for the
// origin the last one was for (sameOrigin): the proxy may end the connection under it.
bool HttpProxyConnectionCarriesNext(const THttpProxiedAnswer& last, bool bodyFollows, bool sameOrigin);

// A proxy's answers to CONNECT, read one header line at a time up to the final answer's blank
// line: the status line of each, the interim (1xx) answers passed over, and their bounds. The HTTP
// client and the tunnel socket both read them so: an answer one of them refuses, the other must
// not pass into the tunnel. A proxy's answer is a short header: each one at most
// kHttpMaxHeaderLine bytes, all of them together at most kHttpMaxHeaderBytes, at most
// kHttpMaxInterimAnswers interim ones.
class THttpConnectReplyReader
{
public:
    enum class TStep : std::uint8_t
    {
        Line,       // the status line or a field was read: Status(), Fields()
        InterimEnd, // an interim answer ended: the next answer's status line follows
        HeaderEnd,  // the final answer's header ended
        Failed,     // Error(), ErrorText(); every later line fails again
    };
    void Reset();
    // One line, without its line end; lineBytes counts it with its line end.
    TStep Read(std::string_view line, std::size_t lineBytes);
    // Whether bytes of a line not complete yet still fit the bounds.
    bool PendingFits(std::size_t pending) const;

    int Status() const { return FStatus; } // of the answer being read; 0 before its status line
    bool Http10() const { return FHttp10; }
    // The bytes of the answer being read so far, from its status line on.
    std::size_t AnswerBytes() const { return FAnswerBytes; }
    const THttpFieldReader& Fields() const { return FFields; }
    bool Failed() const { return FError != THttpReadError::None; }
    THttpReadError Error() const { return FError; }
    const std::string& ErrorText() const { return FErrorText; }

private:
    TStep Fail(THttpReadError error, std::string text);

    THttpFieldReader FFields;
    int FStatus = 0;
    bool FHttp10 = false;
    int FInterimAnswers = 0;
    std::size_t FAnswerBytes = 0, FTotalBytes = 0;
    THttpReadError FError = THttpReadError::None;
    std::string FErrorText;
};

} // namespace sv
