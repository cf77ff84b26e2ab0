// The rules an HTTP answer's header is read by: its status code, the bytes no header line holds,
// and the fields that frame its body.
#include "internet/utils/http_fields.h"

#include "internet/utils/net_utils.h"

#include <algorithm>
#include <vector>

namespace sv {

namespace {

// 18 digits always fit a signed 64-bit count; longer is no length this client could receive.
constexpr std::size_t kMaxContentLengthDigits = 18;

bool IsFieldDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsFieldBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The items of a comma-separated header value, trimmed, empty ones kept.
std::vector<std::string> HeaderListItems(const std::string& value)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        items.push_back(NetTrim(value.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

} // namespace

int HttpStatusCodeAfter(std::string_view line, std::size_t versionEnd, std::size_t* reasonAt)
{
    std::size_t i = versionEnd;
    if (i >= line.size() || line[i] != ' ') return 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    // "abc200" or "2000" is no status 200: read so, one answer would pass for another.
    if (i + 3 > line.size() || !std::all_of(line.begin() + i, line.begin() + i + 3, IsFieldDigit)) return 0;
    if (i + 3 < line.size() && line[i + 3] != ' ') return 0;
    // Below 100 no answer is either final or interim: read as one, a status of its own would
    // stand beside the failure.
    const int status = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    if (status < 100) return 0;
    if (reasonAt) *reasonAt = std::min(i + 4, line.size());
    return status;
}

bool HttpListHasToken(std::string_view value, std::string_view token)
{
    const std::vector<std::string> items = HeaderListItems(std::string(value));
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return NetCompareText(item, token) == 0; });
}

bool HttpHeaderLineHoldsBadByte(std::string_view line)
{
    return line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos;
}

void THttpFieldReader::Reset()
{
    *this = THttpFieldReader();
}

THttpReadError THttpFieldReader::Fail(THttpReadError error, std::string text)
{
    FErrorText = std::move(text);
    return error;
}

THttpReadError THttpFieldReader::Read(std::string_view line)
{
    FName.clear();
    FValue.clear();
    if (HttpHeaderLineHoldsBadByte(line))
        return Fail(THttpReadError::BadBody, "HTTP header line holds a NUL or a lone carriage return");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return THttpReadError::None;
    // RFC 9112, section 5.1: "Name : value" is read as the field by some and as an unknown one
    // by others; framing read two ways lets one answer pass for another.
    if (colon > 0 && IsFieldBlank(line[colon - 1]))
        return Fail(THttpReadError::BadBody, "HTTP header field name ends with whitespace");
    FName = NetLowerCase(line.substr(0, colon));
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ')
        ++start;
    FValue = line.substr(start);
    if (FName == "content-length") return ReadContentLength();
    if (FName == "connection" || FName == "proxy-connection") {
        if (HttpListHasToken(FValue, "close")) FConnectionClose = true;
        if (HttpListHasToken(FValue, "keep-alive")) FKeepAliveNamed = true;
    }
    if (FName == "transfer-encoding") {
        // Repeated fields make one list, in their order.
        const std::string codings = NetLowerCase(NetTrim(FValue));
        FTransferEncoding = FTransferEncoding.empty() ? codings : FTransferEncoding + ", " + codings;
    }
    return THttpReadError::None;
}

THttpReadError THttpFieldReader::ReadContentLength()
{
    // A list ("5, 5") holds one length per field it was merged from.
    const std::vector<std::string> values = HeaderListItems(FValue);
    for (const std::string& t : values) {
        // RFC 9112, section 6.3: an unreadable length leaves the body's end unknown; read to the
        // close, a cut or a second answer would pass for the document.
        if (t.empty() || !std::all_of(t.begin(), t.end(), IsFieldDigit))
            return Fail(THttpReadError::BadBody, "HTTP Content-Length unreadable");
    }
    for (const std::string& t : values) {
        std::size_t first = 0;
        while (first + 1 < t.size() && t[first] == '0')
            ++first;
        if (t.size() - first > kMaxContentLengthDigits)
            return Fail(THttpReadError::TooLarge, "HTTP response too large");
        std::int64_t n = 0;
        for (std::size_t i = first; i < t.size(); ++i)
            n = n * 10 + (t[i] - '0');
        // Two lengths for one body: whichever is taken, the other end of the framing is a lie.
        if (FContentLength >= 0 && n != FContentLength)
            return Fail(THttpReadError::BadBody, "HTTP Content-Length values differ");
        FContentLength = n;
    }
    return THttpReadError::None;
}

THttpConnectionWord THttpFieldReader::ConnectionWord() const
{
    if (FConnectionClose) return THttpConnectionWord::Close;
    return FKeepAliveNamed ? THttpConnectionWord::KeepAlive : THttpConnectionWord::None;
}

bool HttpProxyConnectionCarriesNext(const THttpProxiedAnswer& last, bool bodyFollows, bool sameOrigin)
{
    if (last.MayBeRelayed || last.Word == THttpConnectionWord::Close) return false;
    if (last.Word == THttpConnectionWord::KeepAlive) return true;
    // A body could not go again once the proxy ended the connection under it.
    return !bodyFollows && sameOrigin;
}

std::string THttpFieldReader::TransferCodings(bool& chunked) const
{
    chunked = false;
    std::vector<std::string> codings;
    for (std::string coding : HeaderListItems(FTransferEncoding)) {
        // Parameters name no coding this client could undo either.
        if (const auto semi = coding.find(';'); semi != std::string::npos)
            coding = NetTrim(coding.substr(0, semi));
        if (!coding.empty() && coding != "identity") codings.push_back(coding);
    }
    if (codings.empty()) return {};
    // Chunked framing is undone when it was applied last; no other transfer coding is asked
    // for, and one this client does not undo leaves the body unreadable.
    for (std::size_t i = 0; i < codings.size(); ++i) {
        if (codings[i] != "chunked" || i + 1 != codings.size()) return codings[i];
    }
    chunked = true;
    return {};
}

void THttpConnectReplyReader::Reset()
{
    *this = THttpConnectReplyReader();
}

THttpConnectReplyReader::TStep THttpConnectReplyReader::Fail(THttpReadError error, std::string text)
{
    FError = error;
    FErrorText = std::move(text);
    return TStep::Failed;
}

bool THttpConnectReplyReader::PendingFits(std::size_t pending) const
{
    return FAnswerBytes + pending <= kHttpMaxHeaderLine && FTotalBytes + pending <= kHttpMaxHeaderBytes;
}

THttpConnectReplyReader::TStep THttpConnectReplyReader::Read(std::string_view line, std::size_t lineBytes)
{
    if (Failed()) return TStep::Failed;
    FAnswerBytes += lineBytes;
    FTotalBytes += lineBytes;
    if (!PendingFits(0)) return Fail(THttpReadError::TooLarge, "HTTP header too long");
    if (FStatus == 0) {
        // "HTTP/1.0" or "HTTP/1.1", then the status by the rule every answer is read by.
        if ((NetStartsTextCI(line, "HTTP/1.0") || NetStartsTextCI(line, "HTTP/1.1")) &&
            !HttpHeaderLineHoldsBadByte(line))
            FStatus = HttpStatusCodeAfter(line, 8);
        if (FStatus == 0) return Fail(THttpReadError::NoStatus, "HTTP status line unreadable");
        FHttp10 = line[7] == '0';
        return TStep::Line;
    }
    if (!line.empty()) {
        const THttpReadError error = FFields.Read(line);
        if (error != THttpReadError::None) return Fail(error, FFields.ErrorText());
        return TStep::Line;
    }
    // Every 1xx but a protocol switch is interim, to CONNECT as to any request; a switch nobody
    // asked for is the final answer, and no tunnel.
    if (FStatus >= 200 || FStatus == 101) return TStep::HeaderEnd;
    if (++FInterimAnswers > kHttpMaxInterimAnswers)
        return Fail(THttpReadError::TooLarge, "HTTP too many interim answers");
    FFields.Reset();
    FStatus = 0;
    FAnswerBytes = 0;
    return TStep::InterimEnd;
}

} // namespace sv
