// The transfer dialog against a canned HTTP server on 127.0.0.1, and a CDDB read through it.
#include "app/dialogs/http_dlg.h"

#include "app/dialogs/cddb_reply.h"
#include "components/core/memory_stream.h"
#include "internet/http/http_cli.h"
#include "support/canned_folder.h"
#include "support/qtest_main.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include <QPushButton>
#include <QtTest>

#include <string>

using namespace sv;

namespace {

// Copies the stream's whole memory block, Size() bytes from Memory(), into a string, so a reply
// body compares as text whatever bytes it holds.
std::string body(TMemoryStream& stream)
{
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

} // namespace

class HttpDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // With no Stream set, Download returns false and Error stays 0, so this failure can be told
    // apart from a network failure, which sets a non-zero code.
    void noStreamFailsAtOnce()
    {
        THTTPDlg dlg(nullptr);
        dlg.URL = "http://127.0.0.1:9/";
        QVERIFY(!dlg.Download());
        QCOMPARE(dlg.Error, std::uint16_t{0});
    }

    // An error page is a completed transfer; its body is what the caller reads.
    void downloadsTheBodyWhateverTheStatus()
    {
        test::TempDir dir;
        const test::CannedFolder canned(dir.path());
        // The server serves the queued replies in order, one per request, so the first download
        // below gets the 200 reply and the second the 404.
        test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
        QVERIFY(server.ok());
        canned.replies({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
                        "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"});
        const struct
        {
            const char* body;
            const char* failure; // what a caller wanting a 200 reply logs
        } cases[] = {{"hello", "Status : 200 (OK)"}, {"gone", "Status : 404 (Not Found)"}};
        // Each case uses a fresh dialog and stream, and the cases follow the order of the canned
        // replies; reordering either list would pair a body with the wrong status.
        for (const auto& c : cases) {
            THTTPDlg dlg(nullptr);
            TMemoryStream stream;
            dlg.URL = "http://127.0.0.1:" + server.portText() + "/x";
            dlg.Stream = &stream;
            // Download succeeds and Error stays 0 even for the 404: only FailureText carries the
            // status, formatted as "Status : <code> (<reason>)".
            QVERIFY(dlg.Download());
            QCOMPARE(dlg.Error, std::uint16_t{0});
            QCOMPARE(body(stream), std::string(c.body));
            QCOMPARE(dlg.FailureText(), std::string(c.failure));
        }
    }

    // A server is started only to learn a free port, and is destroyed at the end of the inner
    // block, so nothing listens on that port afterwards.
    void refusedConnectionFails()
    {
        test::TempDir dir;
        int port = 0;
        {
            test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
            QVERIFY(server.ok());
            port = server.port();
        }
        // The server is already gone here, so connecting to its port is refused and Download fails
        // with a non-zero Error.
        THTTPDlg dlg(nullptr);
        TMemoryStream stream;
        dlg.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
        dlg.Stream = &stream;
        QVERIFY(!dlg.Download());
        QVERIFY(dlg.Error != 0);
        // For a network failure the text has the form "Code : <Error> (<reason>)", with the same
        // number that Error holds.
        QCOMPARE(dlg.FailureText(), "Code : " + std::to_string(dlg.Error) + " (Connection refused)");
    }

    void cancelEndsTheTransfer()
    {
        test::TempDir dir;
        const test::CannedFolder canned(dir.path());
        test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
        QVERIFY(server.ok());
        // Request 0 gets no reply; the server keeps the connection open, so the transfer stays in
        // progress until something ends it.
        canned.reply(0, "", "hang");
        THTTPDlg dlg(nullptr);
        TMemoryStream stream;
        dlg.URL = "http://127.0.0.1:" + server.portText() + "/";
        dlg.Stream = &stream;
        // Cancel once the request has reached the server.
        QTimer poll;
        // Polling every 20 ms, the cancel button is clicked only once the server has seen request
        // 0, so the cancel hits a transfer already under way. The timer can fire only because
        // Download keeps the event loop running.
        connect(&poll, &QTimer::timeout, &dlg, [&] {
            if (canned.hasRequest(0)) dlg.cancel_btn->click();
        });
        poll.start(20);
        QVERIFY(!dlg.Download());
        QVERIFY(canned.hasRequest(0));
        // A cancel ends with code 0 and the reason "cancelled", unlike a refusal or a time-out.
        QCOMPARE(QString::fromStdString(dlg.FailureText()), QString("Code : 0 (cancelled)"));
    }

    // A server that accepts the request and then stays silent: the dialog's time-out ends the
    // transfer as a failure. Cancel after 20 s only guards against a hang (it would end with
    // the abort's code, not the time-out's).
    void aSilentServerTimesOut()
    {
        test::TempDir dir;
        const test::CannedFolder canned(dir.path());
        test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
        QVERIFY(server.ok());
        canned.reply(0, "", "hang");
        THTTPDlg dlg(nullptr);
        TMemoryStream stream;
        dlg.URL = "http://127.0.0.1:" + server.portText() + "/";
        dlg.Stream = &stream;
        QTimer guard;
        guard.setSingleShot(true);
        // This fires once, after 20 s, only if the dialog's own time-out has not already ended
        // Download.
        connect(&guard, &QTimer::timeout, &dlg, [&] { dlg.cancel_btn->click(); });
        guard.start(20000);
        QVERIFY(!dlg.Download());
        // The time-out is reported through Error as kHttpErrTimeout, and the same number appears
        // in the failure text below.
        QCOMPARE(dlg.Error, std::uint16_t{kHttpErrTimeout});
        QCOMPARE(dlg.FailureText(), std::string("Code : 8 (time-out)"));
    }

    // The read command's exact request, and the reply's fields.
    void cddbReadRequestAndReply()
    {
        test::TempDir dir;
        const test::CannedFolder canned(dir.path());
        test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
        QVERIFY(server.ok());
        // A CDDB read reply: a status line, frame offsets and the disc length in comments,
        // key=value fields, and a closing "." line.
        const std::string reply = "210 rock 7a0b1c03 CD database entry follows\r\n"
                                  "# Track frame offsets:\r\n#  150\r\n#  15000\r\n#\r\n# Disc length: 400 seconds\r\n"
                                  "DTITLE=Band / Record\r\nDYEAR=2001\r\nDGENRE=Rock\r\n"
                                  "TTITLE0=One\r\nTTITLE1=Two\r\n.\r\n";
        // Content-Length is taken from the body's size, so the client reads exactly the reply
        // text.
        canned.reply(0, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
                            reply);
        THTTPDlg dlg(nullptr);
        TMemoryStream stream;
        // The URL is built from host and port, the CGI path, genre, disc id, and two
        // client-identifying strings that end up in the hello parameter.
        dlg.URL = CddbReadUrl("127.0.0.1:" + server.portText(), kDefaultCddbCgiPath, "rock", "7a0b1c03", "Sonovault",
                              "1.2.3.4");
        dlg.Stream = &stream;
        QVERIFY(dlg.Download());
        const std::string request = canned.request(0);
        // rfind(..., 0) == 0 is a prefix test: the request must start with exactly this request
        // line. QVERIFY2 prints the actual request when it does not match.
        QVERIFY2(request.rfind("GET /~cddb/cddb.cgi?cmd=cddb+read+rock+7a0b1c03&hello=Orvik+sonovault+Sonovault+"
                               "1.2.3.4&proto=6 HTTP/1.1\r\n",
                               0) == 0,
                 request.c_str());
        const CddbDisc disc = ParseCddbRead(body(stream));
        QCOMPARE(disc.artist, std::string("Band"));
        QCOMPARE(disc.album, std::string("Record"));
        QCOMPARE(disc.year, std::string("2001"));
        QCOMPARE(disc.genre, std::string("Rock"));
        QCOMPARE(disc.titles, (std::vector<std::string>{"One", "Two"}));
        // Track lengths come from the offsets at 75 frames per second: (15000 - 150) / 75 = 198
        // for track 0, and 400 - 15000 / 75 = 200 for the last track, which ends at the disc
        // length.
        QCOMPARE(disc.lengths, (std::vector<std::int32_t>{198, 200}));
    }
};

SV_QTEST_MAIN(HttpDlgTest)
#include "http_dlg_qtest.moc"
