// A POST whose answer comes while its body is still going out, run against
// test::kAnswerBeforeBodyScript by the HTTP client over plain TCP and over TLS alike.
#pragma once

#include "components/core/memory_stream.h"
#include "internet/http/http_cli.h"
#include "support/loopback_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv::test {

// cli set up to POST a payload far larger than the socket buffers on both sides hold while the
// server reads nothing, so that the answer can come while most of it is still to go; and the
// count of the requests cli ends from now on.
struct LargePost
{
    LargePost(THttpCli& cli, const std::string& url) : payload(LoopbackServer::pattern(8u << 20))
    {
        body.Write(payload.data(), static_cast<std::int64_t>(payload.size()));
        body.SetPosition(0);
        cli.SendStream = &body;
        cli.URL = url;
        cli.OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t e) {
            ++done;
            error = e;
        };
    }
    // cli's OnRequestDone counts into this very object.
    LargePost(const LargePost&) = delete;
    LargePost& operator=(const LargePost&) = delete;

    const std::string payload;
    TMemoryStream body;
    int done = 0;   // the requests cli ended
    int error = -1; // the error the last of them ended with
};

// Posts to url (the server's "/start") with cli, set up for its transport and receiving into
// doc; the server keeps its connections in folder. The server answers "307" after the head and
// a little of the body and reads nothing more for now. The request is framed by its
// Content-Length, so nothing may follow the part of the body that went: the old connection
// carries a part of that POST and nothing else, and the relocated POST goes whole on a new one.
// headers: the lines cli writes between the request line and Content-Length.
inline void postAnsweredBeforeTheWholeBody(THttpCli& cli, TMemoryStream& doc,
                                           const std::filesystem::path& folder, const std::string& url,
                                           const std::string& headers)
{
    LargePost post(cli, url);
    cli.OnLocationChange = [&](THttpCli*) { writeFile(folder / "acted", ""); };
    cli.PostASync();
    ASSERT_TRUE(pumpUntil([&] { return post.done > 0; }, 2400));
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder / "conn0.end"); }, 2400));

    const auto head = [&](const std::string& path) {
        return "POST " + path + " HTTP/1.1\r\n" + headers +
               "Content-Length: " + std::to_string(post.payload.size()) + "\r\n\r\n";
    };
    const std::string first = head("/start") + post.payload;
    const std::string conn0 = readFile(folder / "conn0.bin");
    EXPECT_GE(conn0.size(), head("/start").size() + 1000);
    EXPECT_LT(conn0.size(), first.size()) << "the answer came after the whole body";
    const auto diff =
        std::mismatch(conn0.begin(), conn0.end(), first.begin(), first.end()).first - conn0.begin();
    EXPECT_EQ(static_cast<std::size_t>(diff), conn0.size())
        << "after " << diff << " bytes of the first request came: " << conn0.substr(diff, 60);
    EXPECT_TRUE(readFile(folder / "conn1.bin") == head("/again") + post.payload)
        << readFile(folder / "conn1.bin").substr(0, 200);
    EXPECT_EQ(post.error, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(StreamText(doc), "ok");
}

// An answer that ends a request while its body is still going out, the server framing by
// Content-Length: after it the server has read the head and 1000 bytes of the body.
struct EarlyAnswer
{
    const char* name;
    std::string bytes; // the whole answer
    int status;        // the status the request ends with
    std::string document;
    bool follow = true; // the client's FollowRelocation
};

// The answers that end a request without a relocation: a document, a refusal, a 3xx that is
// never followed and one the client is told not to follow.
inline std::vector<EarlyAnswer> answersThatEndTheRequest()
{
    return {
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly", 200, "early"},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied", 403, "denied"},
        {"300", "HTTP/1.1 300 Multiple Choices\r\nLocation: /again\r\nContent-Length: 4\r\n\r\npick", 300,
         "pick"},
        {"302 not followed", "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", 302, "",
         false},
    };
}

// Posts to url (the server's "/start") with cli, set up for its transport and receiving into
// doc, against test::kAnswerBeforeBodyScript answering with answer.bytes; the server keeps its
// connections in folder. The answer ends the request; then cli posts again, to "/next", a body
// that holds request lines of its own. Nothing may follow the part of the first body that went:
// the old connection carries a part of the first POST and nothing else, and the second POST goes
// whole on a new one.
// headers: the lines cli writes between the request line and Content-Length.
inline void postAgainAfterAnAnswerBeforeTheWholeBody(THttpCli& cli, TMemoryStream& doc,
                                                     const std::filesystem::path& folder,
                                                     const std::string& url, const std::string& headers,
                                                     const EarlyAnswer& answer)
{
    writeFile(folder / "early.bin", answer.bytes);
    const std::string smuggled = "GET /echo/SMUGGLED-BY-BODY HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string second;
    for (int i = 0; i < 64; ++i)
        second += smuggled;
    LargePost post(cli, url);
    cli.FollowRelocation = answer.follow;
    cli.PostASync();
    ASSERT_TRUE(pumpUntil([&] { return post.done > 0; }, 2400));
    writeFile(folder / "acted", "");
    EXPECT_EQ(post.error, 0) << cli.ResponseReason();
    EXPECT_EQ(cli.StatusCode(), answer.status);
    EXPECT_EQ(StreamText(doc), answer.document);

    doc.Clear();
    TMemoryStream post2;
    post2.Write(second.data(), static_cast<std::int64_t>(second.size()));
    post2.SetPosition(0);
    cli.SendStream = &post2;
    cli.URL = url.substr(0, url.rfind('/')) + "/next";
    post.done = 0;
    cli.PostASync();
    ASSERT_TRUE(pumpUntil([&] { return post.done > 0; }, 2400));
    EXPECT_EQ(post.error, 0) << cli.ResponseReason();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(StreamText(doc), "ok");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder / "conn0.end"); }, 2400));

    const auto head = [&](const std::string& path, std::size_t length) {
        return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    const std::string first = head("/start", post.payload.size()) + post.payload;
    const std::string conn0 = readFile(folder / "conn0.bin");
    EXPECT_GE(conn0.size(), head("/start", post.payload.size()).size() + 1000);
    EXPECT_LT(conn0.size(), first.size()) << "the answer came after the whole body";
    const auto diff =
        std::mismatch(conn0.begin(), conn0.end(), first.begin(), first.end()).first - conn0.begin();
    EXPECT_EQ(static_cast<std::size_t>(diff), conn0.size())
        << "after " << diff << " bytes of the first request came: " << conn0.substr(diff, 60);
    EXPECT_TRUE(readFile(folder / "conn1.bin") == head("/next", second.size()) + second)
        << readFile(folder / "conn1.bin").substr(0, 200);
}

} // namespace sv::test
