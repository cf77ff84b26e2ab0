// THttpResponseReader: the status line, the header fields and the body's framing of an answer.
#include "internet/http/http_response_reader.h"

#include "internet/utils/net_utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sv {

namespace {

// 15 hexadecimal digits always fit a signed 64-bit size; leading zeros do not count (the size
// line's bound holds them).
constexpr int kMaxChunkSizeDigits = 15;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A first line that is a document rather than a status line: some servers answer without one.
bool StartsADocument(std::string_view line)
{
    return NetStartsTextCI(line, "<HTML>") || NetStartsTextCI(line, "<!DOCTYPE");
}

} // namespace

void THttpResponseReader::Reset(bool headRequest, bool upgradeAsked)
{
    const TLimits limits = Limits;
    *this = THttpResponseReader();
    Limits = limits;
    FHeadRequest = headRequest;
    FUpgradeAsked = upgradeAsked;
}

THttpReadEvent THttpResponseReader::Next(const std::uint8_t* data, std::size_t size, std::size_t& used)
{
    used = 0;
    for (;;) {
        std::size_t step = 0;
        const std::uint8_t* at = data + used;
        const std::size_t left = size - used;
        THttpReadEvent event = THttpReadEvent::NeedMore;
        switch (FState) {
        case THttpReadState::AwaitingStatus:
        case THttpReadState::StatusAfterInterim:
        case THttpReadState::Fields:
            event = ReadHeaderLine(at, left, step);
            break;
        case THttpReadState::BodyByLength:
            if (FBodyRead == FFields.ContentLength()) {
                FState = THttpReadState::Complete;
                return THttpReadEvent::BodyEnd;
            }
            [[fallthrough]];
        case THttpReadState::BodyUntilClose:
            if (left == 0) return THttpReadEvent::NeedMore;
            if (!FBodyBegun) {
                FBodyBegun = true;
                return THttpReadEvent::BodyBegin;
            }
            step = left;
            if (FState == THttpReadState::BodyByLength) {
                step = static_cast<std::size_t>(std::min<std::int64_t>(FFields.ContentLength() - FBodyRead,
                                                                       static_cast<std::int64_t>(left)));
                FBodyRead += static_cast<std::int64_t>(step);
            }
            FData = {at, step};
            used += step;
            return THttpReadEvent::BodyData;
        case THttpReadState::ChunkSize:
        case THttpReadState::ChunkSizeEnd:
        case THttpReadState::ChunkExtension:
        case THttpReadState::ChunkData:
        case THttpReadState::ChunkDataEnd:
        case THttpReadState::Trailer:
            event = ReadChunked(at, left, step);
            break;
        case THttpReadState::Complete:
            return THttpReadEvent::Done;
        case THttpReadState::Failed:
            return THttpReadEvent::Failed;
        }
        used += step;
        // Bytes used without anything to tell (a blank line before the status line, a folded
        // line, the chunk framing): go on with what is left.
        if (event != THttpReadEvent::NeedMore || step == 0 || used == size) return event;
    }
}

THttpReadEvent THttpResponseReader::ReadHeaderLine(const std::uint8_t* data, std::size_t size,
                                                   std::size_t& used)
{
    if (FHeaderEndDue) {
        FHeaderEndDue = false;
        return EndHeader();
    }
    // The caller gives an incomplete line again with more bytes behind it: the search goes on
    // where it stopped, so that a line arriving a byte at a time is still looked through once.
    const std::size_t from = std::min(FLineSearched, size);
    const auto* lf =
        size > from ? static_cast<const std::uint8_t*>(std::memchr(data + from, '\n', size - from)) : nullptr;
    FBytesSearched += (lf ? static_cast<std::size_t>(lf - data) + 1 : size) - from;
    if (!lf) {
        FLineSearched = size;
        if (size > Limits.MaxLineLength) return Fail(THttpReadError::TooLarge, "HTTP header line too long");
        // The line will bring at least one byte more, its line feed.
        if (FAnswerStarted && FHeaderBytes + size >= Limits.MaxHeaderBytes)
            return Fail(THttpReadError::TooLarge, "HTTP header too long");
        return THttpReadEvent::NeedMore;
    }
    FLineSearched = 0;
    std::size_t length = static_cast<std::size_t>(lf - data);
    // A line that arrived whole is bounded as one that is still arriving.
    if (length > Limits.MaxLineLength) return Fail(THttpReadError::TooLarge, "HTTP header line too long");
    const std::size_t withEnd = length + 1;
    if (length > 0 && data[length - 1] == '\r') --length;
    const std::string_view line(reinterpret_cast<const char*>(data), length);

    if (FState == THttpReadState::AwaitingStatus && !FAnswerStarted) {
        // The line end after a chunked body's last chunk may arrive late, ahead of the next
        // answer on a kept connection: a blank line before any status line is no end of header.
        if (line.empty()) {
            used = withEnd;
            return THttpReadEvent::NeedMore;
        }
        FAnswerStarted = true;
        return THttpReadEvent::HeaderBegin;
    }
    used = withEnd;
    FHeaderBytes += withEnd;
    // The bound is a number of fields: the lines around them (the status lines, the blank ones)
    // are bounded with the bytes and the interim answers.
    if (FState == THttpReadState::Fields && !line.empty()) ++FHeaderLines;
    if (FHeaderLines > Limits.MaxHeaderLines || FHeaderBytes > Limits.MaxHeaderBytes)
        return Fail(THttpReadError::TooLarge, "HTTP header too long");
    if (FState != THttpReadState::Fields) {
        if (StartsADocument(line)) {
            FHeaderless = true;
            FLine = line;
            FState = THttpReadState::BodyUntilClose;
            return THttpReadEvent::HeaderEnd;
        }
        return ReadStatusLine(line);
    }
    if (!line.empty()) {
        // An obsolete line folding: a line starting with a space or a tab continues the field
        // before it.
        if ((line[0] == ' ' || line[0] == '\t') && !FHeldField.empty()) {
            // Looked at before the unfolding trims the line's ends.
            if (HttpHeaderLineHoldsBadByte(line))
                return Fail(THttpReadError::BadBody,
                            "HTTP header line holds a NUL or a lone carriage return");
            FHeldField += ' ';
            FHeldField += NetTrim(line);
            return THttpReadEvent::NeedMore;
        }
        if (FHeldField.empty()) {
            FHeldField = line;
            return THttpReadEvent::NeedMore;
        }
        if (TakeHeldField()) FHeldField = line;
        return THttpReadEvent::Field;
    }
    if (FHeldField.empty()) return EndHeader();
    TakeHeldField();
    FHeaderEndDue = true;
    return THttpReadEvent::Field;
}

THttpReadEvent THttpResponseReader::ReadStatusLine(std::string_view line)
{
    FLine = line;
    FStatus = 0;
    FReason.clear();
    FHttpStatusLine = line.size() >= 8 && (line.starts_with("HTTP/1.0") || line.starts_with("HTTP/1.1"));
    if (FHttpStatusLine) {
        FVersion = line.substr(5, 3);
        std::size_t reasonAt = 0;
        FStatus = HttpStatusCodeAfter(line, 8, &reasonAt);
        if (FStatus != 0) FReason = line.substr(reasonAt);
    }
    FState = THttpReadState::Fields;
    // No status, no answer: a status-less reply is no success whatever follows it.
    if (FStatus < 100) {
        Fail(THttpReadError::NoStatus, "HTTP status line unreadable");
    } else if (HttpHeaderLineHoldsBadByte(line)) {
        Fail(THttpReadError::BadBody, "HTTP header line holds a NUL or a lone carriage return");
    }
    return THttpReadEvent::StatusLine;
}

bool THttpResponseReader::TakeHeldField()
{
    FLine = std::move(FHeldField);
    FHeldField.clear();
    const THttpReadError error = FFields.Read(FLine);
    if (error != THttpReadError::None) Fail(error, FFields.ErrorText());
    return !Failed();
}

THttpReadEvent THttpResponseReader::EndHeader()
{
    const int s = FStatus;
    // Every 1xx but a protocol switch is interim: the final answer follows on the connection.
    if (s >= 100 && s < 200 && s != 101) {
        if (++FInterimAnswers > Limits.MaxInterimAnswers)
            return Fail(THttpReadError::TooLarge, "HTTP too many interim answers");
        // The lines and bytes read so far stay counted: interim answers share the final one's
        // bounds, or each would bring a header's worth anew.
        FFields.Reset();
        FState = THttpReadState::StatusAfterInterim;
        return THttpReadEvent::InterimEnd;
    }
    if (s == 101) {
        // RFC 9110, section 15.2.2: a server switches only to a protocol the request asked for.
        // Unasked, the bytes behind it would be read as the answer of a later request.
        if (!FUpgradeAsked)
            return Fail(THttpReadError::BadBody,
                        "HTTP 101 Switching Protocols to a request that asked for no upgrade");
        FRunsToTheClose = true;
        FState = THttpReadState::Complete;
        return THttpReadEvent::HeaderEnd;
    }
    const std::string refusedCoding = FFields.TransferCodings(FChunked);
    const std::int64_t length = FFields.ContentLength();
    // RFC 9112, sections 6.1 and 6.3: the body is read by the Transfer-Encoding, and the caller
    // should end the connection after it.
    FSuspectFraming = !FFields.TransferEncoding().empty() && (length >= 0 || FVersion == "1.0");
    FRunsToTheClose = length == -1 && !FChunked && !(s < 200 || s == 204 || s == 304 || FHeadRequest);
    const bool noBody =
        (length == -1 && !FChunked && (s < 200 || s == 204 || s == 301 || s == 302 || s == 304)) ||
        (length == 0 && !FChunked) || FHeadRequest || s == 304 || s == 204;
    FLengthFramed =
        FInterimAnswers == 0 && !noBody && !FChunked && FFields.TransferEncoding().empty() && length > 0;
    if (noBody) {
        FState = THttpReadState::Complete;
    } else if (!refusedCoding.empty()) {
        // Its framing could not be undone: the raw bytes are no document.
        Fail(THttpReadError::BadBody, "HTTP transfer coding not supported: " + refusedCoding);
    } else {
        FState = FChunked      ? THttpReadState::ChunkSize
                 : length >= 0 ? THttpReadState::BodyByLength
                               : THttpReadState::BodyUntilClose;
    }
    return THttpReadEvent::HeaderEnd;
}

THttpReadEvent THttpResponseReader::ReadChunked(const std::uint8_t* data, std::size_t size, std::size_t& used)
{
    if (size == 0) return THttpReadEvent::NeedMore;
    if (!FBodyBegun) {
        FBodyBegun = true;
        return THttpReadEvent::BodyBegin;
    }
    std::size_t i = 0;
    while (i < size) {
        const char c = static_cast<char>(data[i]);
        switch (FState) {
        case THttpReadState::ChunkSize:
            if (IsXDigit(c)) {
                if ((FChunkSize != 0 || c != '0') && ++FChunkDigits > kMaxChunkSizeDigits)
                    return Fail(THttpReadError::TooLarge, "HTTP chunk too large");
                if (++FChunkLineLength > Limits.MaxLineLength)
                    return Fail(THttpReadError::TooLarge, "HTTP chunk line too long");
                FChunkSize = FChunkSize * 16 + NetHexToNibble(c);
                ++i;
            } else if (FChunkLineLength == 0) {
                // Read as size 0 it would end the body early and report the cut as success.
                return Fail(THttpReadError::BadBody, "HTTP chunk size missing");
            } else {
                FState = THttpReadState::ChunkSizeEnd;
            }
            break;
        case THttpReadState::ChunkSizeEnd:
            // RFC 9112, section 7.1: the size, optional whitespace, then an extension after ";"
            // or the line end. Anything else ("0x5") is no size: its digits alone would end the
            // body early, or frame it otherwise than the server meant.
            if (FChunkLineCr && c != '\n') return Fail(THttpReadError::BadBody, "HTTP chunk size unreadable");
            if (c == '\n') {
                FState = THttpReadState::ChunkExtension; // reads the line feed
                break;
            }
            ++i;
            if (c == '\r') {
                FChunkLineCr = true;
            } else if (c == ';') {
                FState = THttpReadState::ChunkExtension;
            } else if (!IsBlank(c)) {
                return Fail(THttpReadError::BadBody, "HTTP chunk size unreadable");
            }
            if (++FChunkLineLength > Limits.MaxLineLength)
                return Fail(THttpReadError::TooLarge, "HTTP chunk line too long");
            break;
        case THttpReadState::ChunkExtension:
            ++i;
            if (c == '\n') {
                FState = FChunkSize == 0 ? THttpReadState::Trailer : THttpReadState::ChunkData;
                FTrailerLineLength = 0;
                FTrailerBytes = 0;
            } else if (++FChunkLineLength > Limits.MaxLineLength) {
                // The extension is read past, never kept: bounded as a header line is.
                return Fail(THttpReadError::TooLarge, "HTTP chunk line too long");
            }
            break;
        case THttpReadState::ChunkData: {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(FChunkSize - FChunkRead, static_cast<std::int64_t>(size - i)));
            FChunkRead += static_cast<std::int64_t>(n);
            if (FChunkRead >= FChunkSize) FState = THttpReadState::ChunkDataEnd;
            FData = {data + i, n};
            used = i + n;
            return THttpReadEvent::BodyData;
        }
        case THttpReadState::ChunkDataEnd:
            if (c == '\r' && !FChunkDataCr) {
                FChunkDataCr = true;
                ++i;
                break;
            }
            // Anything else is a chunk longer than its size or a broken line end: read past, it
            // would be lost from the body while the answer passed for complete.
            if (c != '\n') return Fail(THttpReadError::BadBody, "HTTP chunk not followed by a line end");
            ++i;
            FState = THttpReadState::ChunkSize;
            FChunkSize = 0;
            FChunkRead = 0;
            FChunkDigits = 0;
            FChunkLineLength = 0;
            FChunkLineCr = false;
            FChunkDataCr = false;
            break;
        case THttpReadState::Trailer:
            if (++FTrailerBytes > Limits.MaxTrailerBytes)
                return Fail(THttpReadError::TooLarge, "HTTP trailer too long");
            ++i;
            if (c == '\n') {
                if (FTrailerLineLength == 0) {
                    FState = THttpReadState::Complete;
                    used = i;
                    return THttpReadEvent::BodyEnd;
                }
                FTrailerLineLength = 0;
            } else if (c != '\r') {
                ++FTrailerLineLength;
            }
            break;
        default:
            used = i;
            return THttpReadEvent::NeedMore;
        }
    }
    used = size;
    return THttpReadEvent::NeedMore;
}

bool THttpResponseReader::BodyFollows() const
{
    switch (FState) {
    case THttpReadState::BodyByLength:
    case THttpReadState::BodyUntilClose:
    case THttpReadState::ChunkSize:
    case THttpReadState::ChunkSizeEnd:
    case THttpReadState::ChunkExtension:
    case THttpReadState::ChunkData:
    case THttpReadState::ChunkDataEnd:
    case THttpReadState::Trailer:
        return true;
    default:
        return false;
    }
}

bool THttpResponseReader::BodyCutShort() const
{
    if (FState == THttpReadState::BodyByLength) return FBodyRead < FFields.ContentLength();
    return FState != THttpReadState::BodyUntilClose && BodyFollows();
}

THttpReadEvent THttpResponseReader::Fail(THttpReadError error, std::string text)
{
    FState = THttpReadState::Failed;
    FError = error;
    FErrorText = std::move(text);
    return THttpReadEvent::Failed;
}

} // namespace sv
