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

private:
    THttpReadError Fail(THttpReadError error, std::string text);
    THttpReadError ReadContentLength();

    std::string FName, FValue, FErrorText;
    std::int64_t FContentLength = -1;
    std::string FTransferEncoding;
    bool FConnectionClose = false;
};

} // namespace sv
