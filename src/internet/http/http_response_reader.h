// THttpResponseReader: reads an HTTP/1.0 or 1.1 answer from bytes, without a socket.
//
// The caller hands it what arrived (from the first byte it has not used yet) and gets one event
// at a time: the header's begin, the status line, each field (continuation lines unfolded), the
// end of an interim (1xx) answer, the end of the header, then the body's begin, its data (the
// chunked framing undone) and its end. What the reader used is reported with every event; a
// header line that is not complete yet is left to the caller, who gives it again with more
// bytes behind it. Body data points into the bytes given: no body byte is copied.
//
// The reader interprets only what frames the answer (Content-Length, Transfer-Encoding, the
// status and the request's method), by the rules of http_fields.h that the tunnel socket reads a
// proxy's answer by too; every other field is the caller's to read. Everything read
// from the peer is bounded (TLimits): a line, the header's fields and bytes (over the whole answer,
// interim answers included), the interim answers before the final one, the digits of a length or
// a chunk size, the trailer. An answer past a bound, with unreadable framing or with a field name
// that could be read two ways fails: the event Failed, with Error() and ErrorText(); after it
// every call gives Failed again.
//
// The bytes of an incomplete line are looked through once: given again with more behind them,
// only the new ones are searched for the line end.
#pragma once

#include "internet/utils/http_fields.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sv {

enum class THttpReadEvent : std::uint8_t
{
    NeedMore,    // every byte given is used, or a header line is incomplete: give more
    HeaderBegin, // the first line of an answer arrived (nothing used yet)
    StatusLine,  // Line(), IsHttpStatusLine(), Version(), Status(), Reason()
    Field,       // Line(), Name(), Value(): one header field
    InterimEnd,  // an interim (1xx) answer ended: the final answer's status line follows
    HeaderEnd,   // the final answer's header ended; BodyFollows() or the answer is complete
    BodyBegin,   // the first byte of the body arrived (nothing used yet)
    BodyData,    // Data(): the next bytes of the body
    BodyEnd,     // the body is complete
    Done,        // the answer is complete: the reader reads nothing more
    Failed,      // Error(), ErrorText()
};

// Where the reader stands in the answer.
enum class THttpReadState : std::uint8_t
{
    AwaitingStatus,     // before the status line; blank lines are skipped
    StatusAfterInterim, // the status line of the answer after an interim one
    Fields,             // header fields up to the blank line
    BodyByLength,       // Content-Length bytes
    BodyUntilClose,     // no length: the end of the connection ends the body
    ChunkSize,          // the hexadecimal digits of a chunk's size
    ChunkSizeEnd,       // after the digits: spaces or tabs, then ";" and an extension, or the line end
    ChunkExtension,     // the extension after ";", read past up to its line feed
    ChunkData,          // the chunk's bytes
    ChunkDataEnd,       // the line end after a chunk's bytes, CR LF or LF alone
    Trailer,            // the trailer fields after the last chunk, read past up to the blank line
    Complete,
    Failed,
};

class THttpResponseReader
{
public:
    struct TLimits
    {
        // A header line, or a chunk's size line with its extension.
        std::size_t MaxLineLength = kHttpMaxHeaderLine;
        // The header's field lines (a folded line counts as one more; a status line and a blank
        // line are none) and its bytes, counted over the whole answer: an interim answer's count
        // for the final one too.
        int MaxHeaderLines = 500;
        std::size_t MaxHeaderBytes = kHttpMaxHeaderBytes;
        int MaxInterimAnswers = kHttpMaxInterimAnswers;
        // The trailer's fields are read past, never kept: bounded like one header line.
        std::size_t MaxTrailerBytes = kHttpMaxHeaderLine;
    };
    TLimits Limits;

    // Ready for a new answer; one to a HEAD request has no body whatever its header says. A 101
    // (Switching Protocols) answers only a request that asked for an upgrade (upgradeAsked): it
    // ends the answer and what follows it on the connection is no HTTP; to any other request it
    // fails the answer.
    void Reset(bool headRequest, bool upgradeAsked = false);
    THttpReadEvent Next(const std::uint8_t* data, std::size_t size, std::size_t& used);

    THttpReadState State() const { return FState; }
    bool Failed() const { return FState == THttpReadState::Failed; }
    THttpReadError Error() const { return FError; }
    const std::string& ErrorText() const { return FErrorText; }
    // A line of an answer arrived: something of it was read.
    bool AnswerStarted() const { return FAnswerStarted; }

    // The status line, the field or the first line of a header-less answer, without its line end.
    const std::string& Line() const { return FLine; }
    bool IsHttpStatusLine() const { return FHttpStatusLine; }
    const std::string& Version() const { return FVersion; } // "1.0" or "1.1"
    int Status() const { return FStatus; }                  // 0 when unreadable
    const std::string& Reason() const { return FReason; }
    // The field's name in lower case (empty for a line without one) and its value.
    const std::string& Name() const { return FFields.Name(); }
    const std::string& Value() const { return FFields.Value(); }
    std::span<const std::uint8_t> Data() const { return FData; }

    std::int64_t ContentLength() const { return FFields.ContentLength(); } // -1 when absent
    const std::string& TransferEncoding() const { return FFields.TransferEncoding(); }
    bool Chunked() const { return FChunked; }
    // The first line was a document, not a status line: the body runs until the close.
    bool Headerless() const { return FHeaderless; }
    // A Transfer-Encoding beside a Content-Length, or in an HTTP/1.0 answer: something on the
    // path may have read the framing the other way.
    bool SuspectFraming() const { return FSuspectFraming; }
    // The answer's header allows a body and frames it neither by a length nor by chunks: only the
    // close ends it (RFC 9112, section 6.3), so its connection carries no other answer, even where
    // its body is read as none (a 301 or 302). So too after a 101: the connection left HTTP.
    bool RunsToTheClose() const { return FRunsToTheClose; }
    // The final answer, with no interim answer in front, frames a body by a positive
    // Content-Length alone: a proxy on the path reads its end as this reader does. Of any other
    // answer (no body, chunks, an answer to HEAD, 204, 304, 101, a body that runs to the close) a
    // proxy may not tell the end, and may relay the connection raw from then on.
    bool LengthFramed() const { return FLengthFramed; }
    // The final answer's Connection or Proxy-Connection fields named "close" (an interim
    // answer's are not its own): its connection carries nothing more.
    bool ConnectionClose() const { return FFields.ConnectionClose(); }
    // The answer's fields that frame it and tell of its connection, read so far.
    const THttpFieldReader& Fields() const { return FFields; }
    bool BodyFollows() const;
    // The connection ended now would cut the body short (a close-delimited body is whole).
    bool BodyCutShort() const;
    // The bytes looked through for the end of a header line since Reset: each once, however
    // small the pieces they came in.
    std::size_t BytesSearched() const { return FBytesSearched; }

private:
    THttpReadEvent ReadHeaderLine(const std::uint8_t* data, std::size_t size, std::size_t& used);
    THttpReadEvent ReadStatusLine(std::string_view line);
    THttpReadEvent EndHeader();
    THttpReadEvent ReadChunked(const std::uint8_t* data, std::size_t size, std::size_t& used);
    // Takes the held field as the event's field; false when its framing failed the answer.
    bool TakeHeldField();
    THttpReadEvent Fail(THttpReadError error, std::string text);

    THttpReadState FState = THttpReadState::AwaitingStatus;
    THttpReadError FError = THttpReadError::None;
    std::string FErrorText;
    bool FHeadRequest = false;
    bool FUpgradeAsked = false;
    bool FAnswerStarted = false; // HeaderBegin was given for this answer
    bool FHeaderEndDue = false;  // the blank line was read; its event follows the held field's
    int FHeaderLines = 0;
    std::size_t FHeaderBytes = 0;
    int FInterimAnswers = 0;
    // The bytes of the incomplete line given last that held no line feed: not searched again.
    std::size_t FLineSearched = 0;
    std::size_t FBytesSearched = 0;

    std::string FLine;
    THttpFieldReader FFields;
    std::string FHeldField; // the last field, until a line shows it is not continued
    bool FHttpStatusLine = false;
    std::string FVersion, FReason;
    int FStatus = 0;

    bool FChunked = false;
    bool FHeaderless = false;
    bool FSuspectFraming = false;
    bool FRunsToTheClose = false;
    bool FLengthFramed = false;

    bool FBodyBegun = false;
    std::int64_t FBodyRead = 0; // of a Content-Length body
    std::int64_t FChunkSize = 0;
    std::int64_t FChunkRead = 0;
    int FChunkDigits = 0;             // the size's digits after its leading zeros
    std::size_t FChunkLineLength = 0; // the size line's bytes before its line feed
    bool FChunkLineCr = false;        // a carriage return ended the size line: its line feed follows
    bool FChunkDataCr = false;        // the carriage return after a chunk's bytes was read
    std::size_t FTrailerLineLength = 0;
    std::size_t FTrailerBytes = 0;
    std::span<const std::uint8_t> FData;
};

} // namespace sv
