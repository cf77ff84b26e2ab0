/*
 * Checks the HTTP response reader by driving it as a connection would: bytes go to Next, the count
 * it reports as used is dropped, and the rest is handed over again with more bytes whenever it
 * asks for them. A table of answers, each with the text of the events it must give, is replayed at
 * every piece size from one byte to the whole answer, so the framing, header and body results must
 * not depend on where the bytes are split. Further tests check that a slowly arriving line is
 * searched only once, the default bound on header fields, how a field splits into name and value,
 * and what Reset clears and keeps.
 */
#include "internet/http/http_response_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sv {
namespace {

using Limits = THttpResponseReader::TLimits;

// One answer: its bytes, and the reader's events for them whatever pieces they arrive in.
struct ReadCase
{
    // Shown in the trace of a failing run, together with the piece size.
    const char* name;
    // The whole stream as it would arrive; it may hold several answers, or bytes after the answer
    // that the Done text reports as left.
    std::string bytes;
    // The events ReadInPieces must produce, joined by " | "; the same text must come out at every
    // piece size.
    std::string events;
    bool head = false; // the answer to a HEAD request
    // Default bounds unless a case sets a member by designated initializer, as with
    // Limits{.MaxLineLength = 32}.
    Limits limits = {};
    // Handed to Reset as its second argument, after head.
    bool upgrade = false; // the request asked for an upgrade
};

// Turns the three error kinds the cases expect into short words for the event text; any other
// value, None included, prints as none.
const char* ErrorName(THttpReadError error)
{
    switch (error) {
    case THttpReadError::NoStatus:
        return "no status";
    case THttpReadError::TooLarge:
        return "too large";
    case THttpReadError::BadBody:
        return "bad body";
    default:
        return "none";
    }
}

// Describes the reader's framing decision at HeaderEnd: flags first, in a fixed order, then the
// body kind. A failed answer stops after the flags, so the gzip case reads just "end" before its
// failed event. Chunked is tested before the length, so Content-Length: 50 beside chunked reads
// "end suspect chunked". A body with a negative length runs until the connection closes.
std::string HeaderEndText(const THttpResponseReader& reader)
{
    std::string text = "end";
    // Line holds the first line when it was no status line, as the two headerless documents show
    // with their opening tag.
    if (reader.Headerless()) text += " headerless '" + reader.Line() + "'";
    // In the cases, framing is suspect for a transfer coding beside a Content-Length and for any
    // transfer coding in an HTTP/1.0 answer.
    if (reader.SuspectFraming()) text += " suspect";
    // Per the cases, only the final answer's Connection or Proxy-Connection options count; a close
    // in an interim answer is not carried over, and words such as closed or x-close do not count.
    if (reader.ConnectionClose()) text += " close";
    if (reader.Failed()) return text;
    // BodyFollows is false in the cases for 204, 304, a length of 0, a HEAD answer, a requested
    // 101, and a relocation with neither length nor coding.
    if (!reader.BodyFollows()) return text + " no body";
    if (reader.Chunked()) return text + " chunked";
    // ContentLength is -1 when no length was given, which ResetReadsANewAnswer expects after
    // Reset.
    if (reader.ContentLength() >= 0) return text + " length " + std::to_string(reader.ContentLength());
    return text + " until close";
}

// The events for the bytes handed over piece bytes at a time, the bytes the reader did not use
// given again with the next piece; consecutive data events are joined. At the end of the bytes
// without a complete answer: what the connection's end would mean.
std::string ReadInPieces(const ReadCase& c, std::size_t piece)
{
    // Limits must be set before Reset; Reset leaves them as they are (ResetReadsANewAnswer checks
    // this) while clearing the state of any earlier answer.
    THttpResponseReader reader;
    reader.Limits = c.limits;
    reader.Reset(c.head, c.upgrade);
    // Bytes handed to the reader that it has not used yet; each Next call reads from the front of
    // this buffer. It starts empty, so the loop's first NeedMore hands over the first piece.
    std::vector<std::uint8_t> unused;
    // How many bytes of c.bytes have been handed over; once it equals c.bytes.size(), a NeedMore
    // stands for the connection's end.
    std::size_t fed = 0;
    std::vector<std::string> events;
    // Body bytes not yet turned into a data event.
    std::string data;
    // Every event other than body data first flushes the pending body bytes as one data event.
    // BodyData events split at piece borders are therefore joined, and the text does not depend on
    // the piece size. Each stop also calls add, so no pending data is lost.
    auto add = [&](std::string event) {
        if (!data.empty()) events.push_back("data '" + std::exchange(data, {}) + "'");
        events.push_back(std::move(event));
    };
    // The guard only bounds the loop, so a reader that never reaches a stopping event cannot hang
    // the test.
    for (int guard = 0; guard < 1000000; ++guard) {
        std::size_t used = 0;
        // Next reads from the unused bytes and reports through used how many of them it took;
        // whatever it leaves stays in the buffer and is handed over again.
        const THttpReadEvent event = reader.Next(unused.data(), unused.size(), used);
        // A used count larger than the buffer would make the erase below run past its end.
        EXPECT_LE(used, unused.size());
        bool stop = false;
        switch (event) {
        case THttpReadEvent::NeedMore:
            // NeedMore means the connection closed only when every byte has been fed; before that,
            // the loop just feeds the next piece below.
            if (fed == c.bytes.size()) {
                // The checks run in this order: a body shorter than its framing promised, a body
                // that the close properly ends, a close before any answer has started, and
                // otherwise an unfinished header. For example, Content-Length: 10 followed by abc
                // gives "close cuts the body", and an empty stream gives "close before an answer".
                add(reader.BodyCutShort()                              ? "close cuts the body"
                    : reader.State() == THttpReadState::BodyUntilClose ? "close ends the body"
                    : reader.State() == THttpReadState::AwaitingStatus && !reader.AnswerStarted()
                        ? "close before an answer"
                        : "close cuts the header");
                stop = true;
            }
            break;
        case THttpReadEvent::HeaderBegin:
            add("begin");
            break;
        case THttpReadEvent::StatusLine:
            // IsHttpStatusLine tells a line that opens with an HTTP version from any other line.
            // Status reads 0 when the code cannot be read, as in HTTP/1.1 2x0 OK. For ICY 200 OK,
            // or a version in lower case, the raw Line is shown instead.
            add(reader.IsHttpStatusLine() ? "status " + std::to_string(reader.Status()) + " HTTP/" +
                                                reader.Version() + " '" + reader.Reason() + "'"
                                          : "not a status line '" + reader.Line() + "'");
            break;
        case THttpReadEvent::Field:
            add("field '" + reader.Line() + "'");
            break;
        case THttpReadEvent::InterimEnd:
            add("interim");
            break;
        case THttpReadEvent::HeaderEnd:
            add(HeaderEndText(reader));
            break;
        case THttpReadEvent::BodyBegin:
            add("body");
            break;
        case THttpReadEvent::BodyData:
            // Body bytes are copied into the pending text now rather than reported, so a chunk
            // that arrives over several pieces still reads as one data event.
            data.append(reinterpret_cast<const char*>(reader.Data().data()), reader.Data().size());
            break;
        case THttpReadEvent::BodyEnd:
            add("body end");
            break;
        case THttpReadEvent::Done: {
            // Bytes after the answer: those still in the buffer beyond what Done used, plus those
            // never fed. In "bytes after the body are left", HTTP/1.1 200 OK with CR LF, a blank
            // line and forged make 17 + 2 + 6 = 25 at every piece size; only the split between the
            // two terms changes, not their sum.
            const std::size_t left = unused.size() - used + (c.bytes.size() - fed);
            add(left == 0 ? "done" : "done, " + std::to_string(left) + " bytes left");
            stop = true;
            break;
        }
        case THttpReadEvent::Failed:
            add(std::string("failed: ") + ErrorName(reader.Error()) + ", " + reader.ErrorText());
            stop = true;
            break;
        }
        // On a stop the used bytes are not dropped, because Done's count above needs them in the
        // buffer, and nothing is read afterwards.
        if (stop) break;
        // Drop what the reader took, so the next call starts at the first unused byte.
        unused.erase(unused.begin(), unused.begin() + static_cast<std::ptrdiff_t>(used));
        // New bytes are appended only on NeedMore, behind the unused ones, so a partial line is
        // handed over again with its continuation.
        if (event == THttpReadEvent::NeedMore) {
            // The last piece may be shorter: 10 bytes left in pieces of 4 arrive as 4, 4 and 2.
            const std::size_t n = std::min(piece, c.bytes.size() - fed);
            unused.insert(unused.end(), c.bytes.begin() + static_cast<std::ptrdiff_t>(fed),
                          c.bytes.begin() + static_cast<std::ptrdiff_t>(fed + n));
            fed += n;
        }
    }
    // Joined with " | " and no separator before the first event, so a case with no events would
    // give an empty string.
    std::string joined;
    for (const auto& e : events)
        joined += (joined.empty() ? "" : " | ") + e;
    return joined;
}

// The table of answers the piece-size test replays, grouped by the part of the reader they
// exercise.
const std::vector<ReadCase>& Cases()
{
    // Built once as a function-local static and returned by reference. The byte bounds count line
    // ends. With MaxHeaderBytes = 33, HTTP/1.1 204 No Content with CR LF is 25 bytes, A: 1 with CR
    // LF is 6, and the blank line is 2, so 33 passes and 32 fails. In "interim answers' bytes
    // count for the final one", each interim answer is 23 + 6 + 2 = 31 bytes; two make 62, and the
    // third status line of 25 would pass 70.
    static const std::vector<ReadCase> cases = {
        // Status lines.
        {"status, reason and a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 5' | end length 5 | body | "
         "data 'hello' | body end | done"},
        {"spaces before the status, a reason of words, bare line feeds", "HTTP/1.0   404 Not Found here\n\n",
         "begin | status 404 HTTP/1.0 'Not Found here' | end until close | close ends the body"},
        {"a status without a reason", "HTTP/1.1 204\r\n\r\n",
         "begin | status 204 HTTP/1.1 '' | end no body | done"},
        {"blank lines before the status line are read past",
         "\r\n\r\n\nHTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
         "begin | status 304 HTTP/1.1 'Not Modified' | field 'Content-Length: 10' | end no body | done"},
        {"an unreadable status", "HTTP/1.1 2x0 OK\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"letters before the status", "HTTP/1.1 abc200 OK\r\nContent-Length: 0\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"a status of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"four digits are no interim answer", "HTTP/1.1 1000\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"a status joined to its reason", "HTTP/1.1 200OK\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"a status with nothing between it and the version", "HTTP/1.1200 OK\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"a status below 100 is none", "HTTP/1.1 099 Low\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"a status of zeros is none", "HTTP/1.1 000 OK\r\nContent-Length: 0\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"the version alone", "HTTP/1.1\r\n\r\n",
         "begin | status 0 HTTP/1.1 '' | failed: no status, HTTP status line unreadable"},
        {"another protocol", "ICY 200 OK\r\n\r\n",
         "begin | not a status line 'ICY 200 OK' | failed: no status, HTTP status line unreadable"},
        {"the version in lower case", "http/1.1 200 OK\r\n\r\n",
         "begin | not a status line 'http/1.1 200 OK' | failed: no status, HTTP status line unreadable"},
        {"a header-less document", "<HTML><body>x</body>\r\nmore",
         "begin | end headerless '<HTML><body>x</body>' until close | body | data 'more' | close ends the "
         "body"},
        {"a header-less document with a doctype", "<!doctype html>\n",
         "begin | end headerless '<!doctype html>' until close | close ends the body"},
        {"nothing at all", "", "close before an answer"},
        {"a header cut short", "HTTP/1.1 200 OK\r\nContent-Le",
         "begin | status 200 HTTP/1.1 'OK' | close cuts the header"},

        // Header fields.
        {"folded lines continue the field before them",
         "HTTP/1.1 200 OK\r\nX-Long: a\r\n\tb\r\n   c  \r\nX-Next: d\r\nContent-Length: 0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'X-Long: a b c' | field 'X-Next: d' | "
         "field 'Content-Length: 0' | end no body | done"},
        {"a folded line with nothing before it is a field of its own",
         "HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field ' folded: x' | field 'Content-Length: 0' | end no body | "
         "done"},
        {"whitespace before the colon refuses the answer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding : chunked' | "
         "failed: bad body, HTTP header field name ends with whitespace"},
        {"a tab before the colon of any field refuses the answer", "HTTP/1.1 200 OK\r\nX-Any\t: 1\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'X-Any\t: 1' | "
         "failed: bad body, HTTP header field name ends with whitespace"},
        {"whitespace before the colon of the last field",
         "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length : 5' | "
         "failed: bad body, HTTP header field name ends with whitespace"},
        {"whitespace before the colon after a folded line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding\r\n : chunked\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding : chunked' | "
         "failed: bad body, HTTP header field name ends with whitespace"},
        {"whitespace after the colon is the value's", "HTTP/1.1 200 OK\r\nContent-Length:\t 2\r\n\r\nok",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length:\t 2' | end length 2 | body | data 'ok' | "
         "body end | done"},
        {"a NUL in a field refuses the answer",
         "HTTP/1.1 200 OK\r\nX-A: a" + std::string(1, '\0') + "b\r\nContent-Length: 0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'X-A: a" + std::string(1, '\0') +
             "b' | failed: bad body, HTTP header line holds a NUL or a lone carriage return"},
        {"a lone carriage return in a field refuses the answer",
         "HTTP/1.1 200 OK\r\nX-A: a\rContent-Length: 5\r\n\r\nhello",
         "begin | status 200 HTTP/1.1 'OK' | field 'X-A: a\rContent-Length: 5' | "
         "failed: bad body, HTTP header line holds a NUL or a lone carriage return"},
        {"a carriage return doubled before the line feed", "HTTP/1.1 204 No Content\r\nX-A: a\r\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'X-A: a\r' | "
         "failed: bad body, HTTP header line holds a NUL or a lone carriage return"},
        {"a NUL in a folded line",
         "HTTP/1.1 204 No Content\r\nX-A: a\r\n b" + std::string(1, '\0') + "\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | "
         "failed: bad body, HTTP header line holds a NUL or a lone carriage return"},
        {"a lone carriage return in the status line", "HTTP/1.1 200 OK\rX: 1\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK\rX: 1' | "
         "failed: bad body, HTTP header line holds a NUL or a lone carriage return"},
        {"a line without a colon is kept as it is", "HTTP/1.1 204 No Content\r\ngarbage\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'garbage' | end no body | done"},
        {"close among the connection options ends the connection",
         "HTTP/1.1 204 No Content\r\nConnection: keep-alive, Close\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Connection: keep-alive, Close' | "
         "end close no body | done"},
        {"close in the first of two Connection fields",
         "HTTP/1.1 204 No Content\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Connection: close' | "
         "field 'Connection: keep-alive' | end close no body | done"},
        {"close in a proxy's connection options",
         "HTTP/1.1 204 No Content\r\nProxy-Connection: Upgrade,close\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Proxy-Connection: Upgrade,close' | "
         "end close no body | done"},
        {"options that only hold the word close",
         "HTTP/1.1 204 No Content\r\nConnection: closed, x-close\r\nX-Connection: close\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Connection: closed, x-close' | "
         "field 'X-Connection: close' | end no body | done"},
        {"an interim answer's close is not the final one's",
         "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | field 'Connection: close' | interim | "
         "status 204 HTTP/1.1 'No Content' | end no body | done"},
        {"a folded transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | body "
         "end | "
         "done"},

        // Content-Length.
        {"one length per merged field", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 2, 2' | end length 2 | body | "
         "data 'ok' | body end | done"},
        {"lengths that differ in one field", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 2, 3' | "
         "failed: bad body, HTTP Content-Length values differ"},
        {"lengths that differ in two fields",
         "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Length: 5, 5\r\n\r\nHELLO",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 50' | field 'Content-Length: 5, 5' | "
         "failed: bad body, HTTP Content-Length values differ"},
        {"an unreadable length refuses the answer", "HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nabc",
         "begin | status 200 HTTP/1.0 'OK' | field 'Content-Length: 5x' | "
         "failed: bad body, HTTP Content-Length unreadable"},
        {"a length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: +5' | "
         "failed: bad body, HTTP Content-Length unreadable"},
        {"a length in hexadecimal", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 0x5' | "
         "failed: bad body, HTTP Content-Length unreadable"},
        {"an empty length", "HTTP/1.1 204 No Content\r\nContent-Length:\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Content-Length:' | "
         "failed: bad body, HTTP Content-Length unreadable"},
        {"an unreadable length beside a readable one",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, two\r\n\r\nok",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 2' | field 'Content-Length: 2, two' | "
         "failed: bad body, HTTP Content-Length unreadable"},
        {"leading zeros do not count", "HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000000003\r\n\r\nabc",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 0000000000000000000003' | end length 3 | "
         "body | data 'abc' | body end | done"},
        {"eighteen digits are a length", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\nab",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 999999999999999999' | "
         "end length 999999999999999999 | body | data 'ab' | close cuts the body"},
        {"nineteen digits are none this client receives",
         "HTTP/1.0 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc",
         "begin | status 200 HTTP/1.0 'OK' | field 'Content-Length: 1000000000000000000' | "
         "failed: too large, HTTP response too large"},
        {"a length body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 10' | end length 10 | body | "
         "data 'abc' | close cuts the body"},
        {"bytes after the body are left",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\nforged",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 2' | end length 2 | body | data 'ok' | "
         "body end | done, 25 bytes left"},
        {"a length of 0 is no body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nextra",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 0' | end no body | done, 5 bytes left"},

        // Chunked bodies.
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n0123456789\r\n"
         "0;last\r\nX-Trailer: t\r\nX-Sum: 1\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'hello0123456789' | body end | done"},
        {"chunk sizes in either case, bare line feeds",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\nhello world\nB\nhello world\n0\n\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'hello worldhello world' | body end | done"},
        {"bytes after the last chunk are left",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | data "
         "'ok' | "
         "body end | done, 19 bytes left"},
        {"a chunk without a size",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nmore\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.0 'OK' | field 'Transfer-Encoding: chunked' | end suspect chunked | "
         "body | data 'abc' | failed: bad body, HTTP chunk size missing"},
        {"a chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'abc' | failed: bad body, HTTP chunk not followed by a line end"},
        {"a carriage return after a chunk without its line feed",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'abc' | failed: bad body, HTTP chunk not followed by a line end"},
        {"fifteen digits are a chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000000000002\r\nok\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | data "
         "'ok' | "
         "body end | done"},
        {"leading zeros of a chunk size do not count",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000000000002\r\nok\r\n"
         "0000000000000000000\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | data "
         "'ok' | body end | done"},
        {"fifteen digits after leading zeros are a chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000000000000000000000000000002"
         "\r\nok\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | data "
         "'ok' | body end | done"},
        {"sixteen digits are too many",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0001000000000000002\r\nok\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: too large, HTTP chunk too large"},
        {"leading zeros within the size line's bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(40, '0') + "2\r\nok\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: too large, HTTP chunk line too long",
         false, Limits{.MaxLineLength = 32}},
        {"a chunk size in the C notation",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: bad body, HTTP chunk size unreadable"},
        {"a chunk size followed by a word",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n5 bytes\r\nhello\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'ok' | failed: bad body, HTTP chunk size unreadable"},
        {"a carriage return inside the size line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r;x\r\nhello\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: bad body, HTTP chunk size unreadable"},
        {"whitespace after a chunk size, before its extension or its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 \t;x=1\r\nhello\r\n2\t \r\nok\r\n0 \n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'hellook' | body end | done"},
        {"a chunk line at the bound, its carriage return counted",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;e=012345678901234567890123456\r\nok\r\n"
         "0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'ok' | body end | done",
         false, Limits{.MaxLineLength = 32}},
        {"a chunk line beyond the bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;e=0123456789012345678901234567\r\nok\r\n"
         "0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: too large, HTTP chunk line too long",
         false, Limits{.MaxLineLength = 32}},
        {"a last chunk's line that never ends",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0;" + std::string(40, 'e'),
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "data 'ok' | failed: too large, HTTP chunk line too long",
         false, Limits{.MaxLineLength = 32}},
        {"a chunked body cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | data "
         "'hel' | "
         "close cuts the body"},
        {"a chunked body cut before its trailer ends",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "close cuts the body"},
        {"a chunked body before its first byte", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | close cuts "
         "the body"},
        {"a trailer beyond its bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: 0123\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | "
         "failed: too large, HTTP trailer too long",
         false, Limits{.MaxTrailerBytes = 16}},
        {"a trailer within its bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: 012\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end chunked | body | body "
         "end | "
         "done",
         false, Limits{.MaxTrailerBytes = 18}},

        // Transfer codings and suspect framing.
        {"codings of repeated fields make one list, identity is none",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: Identity' | "
         "field 'Transfer-Encoding: CHUNKED' | end chunked | body | body end | done"},
        {"a coding this reader does not undo",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: gzip' | field 'Transfer-Encoding: "
         "chunked' | "
         "end | failed: bad body, HTTP transfer coding not supported: gzip"},
        {"chunked framing applied before another coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;x=1, gzip\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked;x=1, gzip' | end | "
         "failed: bad body, HTTP transfer coding not supported: chunked"},
        {"an unknown coding without a body is no failure",
         "HTTP/1.1 204 No Content\r\nTransfer-Encoding: gzip\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'Transfer-Encoding: gzip' | end no body | done"},
        {"a coding beside a length: read by the coding, suspect",
         "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 50' | "
         "field 'Transfer-Encoding: chunked' | end suspect chunked | body | data 'ok' | body end | done"},
        {"a coding in an HTTP/1.0 answer is suspect",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n\r\nab",
         "begin | status 200 HTTP/1.0 'OK' | field 'Transfer-Encoding: identity' | end suspect until close | "
         "body | "
         "data 'ab' | close ends the body"},

        // Which answers have a body.
        {"HTTP/1.0 without a length: the close ends the body", "HTTP/1.0 200 OK\r\n\r\nabc",
         "begin | status 200 HTTP/1.0 'OK' | end until close | body | data 'abc' | close ends the body"},
        {"HTTP/1.1 without a length: the close ends the body", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc",
         "begin | status 200 HTTP/1.1 'OK' | field 'Server: x' | end until close | body | data 'abc' | "
         "close ends the body"},
        {"a relocation without a length has no body", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n",
         "begin | status 302 HTTP/1.1 'Found' | field 'Location: /x' | end no body | done"},
        {"a relocation with a length has one", "HTTP/1.1 301 Moved\r\nContent-Length: 2\r\n\r\nok",
         "begin | status 301 HTTP/1.1 'Moved' | field 'Content-Length: 2' | end length 2 | body | "
         "data 'ok' | body end | done"},
        {"a protocol switch asked for is a final answer",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw",
         "begin | status 101 HTTP/1.1 'Switching Protocols' | field 'Upgrade: x' | end no body | "
         "done, 3 bytes left",
         false,
         {},
         true},
        {"a protocol switch nobody asked for fails the answer",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw",
         "begin | status 101 HTTP/1.1 'Switching Protocols' | field 'Upgrade: x' | failed: bad body, HTTP "
         "101 "
         "Switching Protocols to a request that asked for no upgrade"},
        {"an answer to HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Content-Length: 5' | end no body | done", true},
        {"an answer to HEAD has no chunks either",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'Transfer-Encoding: chunked' | end no body | done, 5 "
         "bytes left",
         true},

        // Interim answers.
        {"interim answers before the final one",
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\nContent-Length: 50\r\n\r\nHTTP/1.0 102 "
         "Processing\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "begin | status 103 HTTP/1.1 'Early Hints' | field 'Link: </s.css>' | field 'Content-Length: 50' | "
         "interim | status 102 HTTP/1.0 'Processing' | interim | status 200 HTTP/1.1 'OK' | "
         "field 'Content-Length: 2' | end length 2 | body | data 'ok' | body end | done"},
        {"a blank line after an interim answer is no status line",
         "HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | interim | not a status line '' | "
         "failed: no status, HTTP status line unreadable"},
        {"interim answers up to the bound",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | interim | status 100 HTTP/1.1 'Continue' | interim | "
         "status 204 HTTP/1.1 'No Content' | end no body | done",
         false, Limits{.MaxInterimAnswers = 2}},
        {"one interim answer beyond the bound",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | interim | status 100 HTTP/1.1 'Continue' | interim | "
         "status 100 HTTP/1.1 'Continue' | failed: too large, HTTP too many interim answers",
         false, Limits{.MaxInterimAnswers = 2}},

        // The header's bounds.
        {"field lines up to the bound: the status line and the blank line are none",
         "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'A: 1' | field 'B: 2' | end until close | close ends the "
         "body",
         false, Limits{.MaxHeaderLines = 2}},
        {"one field line beyond the bound", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | failed: too large, HTTP header too long", false,
         Limits{.MaxHeaderLines = 1}},
        {"a folded line counts as a line", "HTTP/1.1 200 OK\r\nA: 1\r\n 2\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | failed: too large, HTTP header too long", false,
         Limits{.MaxHeaderLines = 1}},
        {"an interim answer's lines count for the final one",
         "HTTP/1.1 100 Continue\r\nA: 1\r\n\r\nHTTP/1.1 204 No Content\r\nB: 2\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | field 'A: 1' | interim | "
         "status 204 HTTP/1.1 'No Content' | failed: too large, HTTP header too long",
         false, Limits{.MaxHeaderLines = 1}},
        {"an interim answer's lines and the final one's within the bound",
         "HTTP/1.1 100 Continue\r\nA: 1\r\n\r\nHTTP/1.1 204 No Content\r\nB: 2\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | field 'A: 1' | interim | "
         "status 204 HTTP/1.1 'No Content' | field 'B: 2' | end no body | done",
         false, Limits{.MaxHeaderLines = 2}},
        {"header bytes up to the bound, line ends counted", "HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | field 'A: 1' | end no body | done", false,
         Limits{.MaxHeaderBytes = 33}},
        {"one header byte beyond the bound", "HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n",
         "begin | status 204 HTTP/1.1 'No Content' | failed: too large, HTTP header too long", false,
         Limits{.MaxHeaderBytes = 32}},
        {"interim answers' bytes count for the final one",
         "HTTP/1.1 100 Continue\r\nA: 1\r\n\r\nHTTP/1.1 100 Continue\r\nA: 1\r\n\r\n"
         "HTTP/1.1 204 No Content\r\n\r\n",
         "begin | status 100 HTTP/1.1 'Continue' | field 'A: 1' | interim | status 100 HTTP/1.1 'Continue' | "
         "field 'A: 1' | interim | failed: too large, HTTP header too long",
         false, Limits{.MaxHeaderBytes = 70}},
        {"a header line that would pass the byte bound",
         "HTTP/1.1 200 OK\r\nX-Long: 0123456789012345678901234567890123456789",
         "begin | status 200 HTTP/1.1 'OK' | failed: too large, HTTP header too long", false,
         Limits{.MaxHeaderBytes = 40}},
        {"a header line beyond the bound, whole or in pieces",
         "HTTP/1.1 200 OK\r\nX-Long: 0123456789\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | failed: too large, HTTP header line too long", false,
         Limits{.MaxLineLength = 16}},
        {"a header line at the bound, its carriage return counted",
         "HTTP/1.1 200 OK\r\nX-Long: 0123456\r\n\r\n",
         "begin | status 200 HTTP/1.1 'OK' | field 'X-Long: 0123456' | end until close | close ends the body",
         false, Limits{.MaxLineLength = 16}},
        {"a header line that never ends",
         "HTTP/1.1 200 OK\r\nX-Long: 0123456789012345678901234567890123456789",
         "begin | status 200 HTTP/1.1 'OK' | failed: too large, HTTP header line too long", false,
         Limits{.MaxLineLength = 16}},
    };
    // Under MaxLineLength = 16 the carriage return counts: X-Long: 0123456 is 15 bytes plus its
    // carriage return, 16, and is read, while X-Long: 0123456789 is over. Chunk lines follow the
    // same rule: 2;e= with 27 digits and the carriage return makes 32, exactly the bound.
    // X-Trailer: 0123 with its line end is 17 bytes, one more than MaxTrailerBytes = 16.
    return cases;
}

// Replays every case at every piece size from one byte up to the whole answer, so every split
// point is exercised, including those inside a CR LF pair, a chunk size or a status line.
TEST(HttpResponseReader, EveryCaseReadsTheSameInPiecesOfEverySize)
{
    for (const ReadCase& c : Cases()) {
        // The upper bound is at least 1, so the empty stream of "nothing at all" still runs once.
        for (std::size_t piece = 1; piece <= std::max<std::size_t>(c.bytes.size(), 1); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(ReadInPieces(c, piece), c.events);
            // Returning leaves the whole test, so no case after the first failing one is checked
            // in that run.
            if (::testing::Test::HasFailure()) return; // one report per broken case is enough
        }
    }
}

// A header line given again and again, a byte more each time, is looked through once: the
// search for its end goes on where it stopped.
TEST(HttpResponseReader, ALineArrivingAByteAtATimeIsSearchedOnce)
{
    // Two long fields around a short one. Lines of 20000 and 30000 bytes are far longer than any
    // piece, so the search for their ends spans many calls.
    const std::string header = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a') +
                               "\r\nX-Short: b\r\n" + "X-Long-Too: " + std::string(30000, 'c') + "\r\n\r\n";
    // One byte, a size of 7 that lands splits at varying points of the lines, and a large piece.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(piece);
        THttpResponseReader reader;
        // Default limits; the test expects them to allow header lines of over 30000 bytes.
        reader.Reset(false);
        std::vector<std::uint8_t> unused;
        std::size_t fed = 0;
        int fields = 0;
        bool ended = false;
        while (!ended) {
            std::size_t used = 0;
            const THttpReadEvent event = reader.Next(unused.data(), unused.size(), used);
            // Any failure here ends this piece size at once and prints the reader's error text.
            ASSERT_NE(event, THttpReadEvent::Failed) << reader.ErrorText();
            unused.erase(unused.begin(), unused.begin() + static_cast<std::ptrdiff_t>(used));
            // The bool comparison adds 1 for each Field event.
            fields += event == THttpReadEvent::Field;
            ended = event == THttpReadEvent::HeaderEnd;
            // NeedMore with every byte already fed would mean the header's end was never found;
            // the assertion stops the loop instead of letting it spin.
            if (event == THttpReadEvent::NeedMore) {
                ASSERT_LT(fed, header.size());
                const std::size_t n = std::min(piece, header.size() - fed);
                unused.insert(unused.end(), header.begin() + static_cast<std::ptrdiff_t>(fed),
                              header.begin() + static_cast<std::ptrdiff_t>(fed + n));
                fed += n;
            }
        }
        // The three fields are X-Long, X-Short and X-Long-Too. In the bound below, 17 is the
        // length of HTTP/1.1 200 OK with its CR LF. Here header.size() is 50055, so the limit is
        // 50072. A reader that searched a growing line from its start on every byte would look
        // through roughly n²/2 bytes and far exceed it.
        EXPECT_EQ(fields, 3);
        // Each byte once; the line that starts an answer twice (its begin, then its reading).
        EXPECT_LE(reader.BytesSearched(), header.size() + 17);
    }
}

// The default bound is the header's fields: 500 of them are read, with the status line and the
// blank line beside them; one more fails the answer.
TEST(HttpResponseReader, TheDefaultBoundIsFiveHundredFields)
{
    // Straddles the default bound: one field under it, exactly at it, and one over.
    for (const int fields : {499, 500, 501}) {
        SCOPED_TRACE(fields);
        // Each field line is short, so the test expects only the number of lines, not their bytes,
        // to decide the result.
        std::string bytes = "HTTP/1.1 204 No Content\r\n";
        for (int i = 0; i < fields; ++i)
            bytes += "X-" + std::to_string(i) + ": y\r\n";
        bytes += "\r\n";
        THttpResponseReader reader;
        reader.Reset(false);
        int seen = 0;
        std::size_t at = 0;
        // All bytes are handed over at once, with at advancing by what Next used, so NeedMore can
        // only mean the reader wants bytes past the end; the loop stops on it as well as on
        // HeaderEnd and Failed.
        THttpReadEvent event = THttpReadEvent::NeedMore;
        do {
            std::size_t used = 0;
            event = reader.Next(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at,
                                used);
            at += used;
            seen += event == THttpReadEvent::Field;
        } while (event != THttpReadEvent::HeaderEnd && event != THttpReadEvent::Failed &&
                 event != THttpReadEvent::NeedMore);
        // Up to 500 fields the header ends normally, and 501 fail the answer; the error text is
        // printed on a mismatch.
        EXPECT_EQ(event, fields <= 500 ? THttpReadEvent::HeaderEnd : THttpReadEvent::Failed)
            << reader.ErrorText();
        EXPECT_EQ(seen, fields <= 500 ? fields : 499); // the last field is held for its folded lines
    }
}

TEST(HttpResponseReader, AFieldGivesItsNameInLowerCaseAndItsValue)
{
    // Three field lines: a value holding a colon of its own with spaces on both sides, a line that
    // starts with its colon, and a line with no colon at all.
    const std::string bytes = "HTTP/1.1 200 OK\r\nX-Name:   a: b \r\n:empty\r\nnone\r\n\r\n";
    THttpResponseReader reader;
    reader.Reset(false);
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    for (;;) {
        std::size_t used = 0;
        const auto event =
            reader.Next(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at, used);
        at += used;
        // Name and Value are read at the Field event itself, before the next call to Next.
        if (event == THttpReadEvent::Field) fields.emplace_back(reader.Name(), reader.Value());
        // Without a length or a coding the body runs until close, so the loop ends at HeaderEnd;
        // NeedMore stops it too, should the header not end.
        if (event == THttpReadEvent::HeaderEnd || event == THttpReadEvent::NeedMore) break;
    }
    // The expected split: the name is cut at the first colon and lower-cased, and the value loses
    // its leading whitespace but keeps its trailing space. :empty gives an empty name, and a line
    // with no colon gives an empty name and an empty value.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"x-name", "a: b "}, {"", "empty"}, {"", ""}}));
}

TEST(HttpResponseReader, ResetReadsANewAnswer)
{
    THttpResponseReader reader;
    // Set before the first Reset and checked after the second, to show that Reset leaves Limits
    // alone.
    reader.Limits.MaxHeaderLines = 7;
    reader.Reset(false);
    // Transfer-Encoding: x is a coding the reader does not undo, as with gzip in the table, so
    // this answer fails at its header's end after a length and a coding were read.
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: x\r\n\r\n";
    std::size_t at = 0;
    // The loop runs until Failed, each time handing over the bytes that are still unused.
    for (THttpReadEvent event = THttpReadEvent::HeaderBegin; event != THttpReadEvent::Failed;) {
        std::size_t used = 0;
        event =
            reader.Next(reinterpret_cast<const std::uint8_t*>(first.data()) + at, first.size() - at, used);
        at += used;
    }
    // The second Reset starts an answer to a HEAD request on the same reader.
    reader.Reset(true);
    // After Reset the reader again waits for a status line, with no answer started, a length of
    // -1, no coding and no error.
    EXPECT_EQ(reader.State(), THttpReadState::AwaitingStatus);
    EXPECT_FALSE(reader.AnswerStarted());
    EXPECT_EQ(reader.ContentLength(), -1);
    EXPECT_EQ(reader.TransferEncoding(), "");
    EXPECT_EQ(reader.Error(), THttpReadError::None);
    EXPECT_EQ(reader.Limits.MaxHeaderLines, 7);
}

} // namespace
} // namespace sv
