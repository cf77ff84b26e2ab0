// The cover search against a canned HTTPS server on 127.0.0.1 whose certificate comes from a
// CA made at test time: the request bytes, the result page's grammar, and the saved picture.
#include "app/dialogs/get_cover_dlg.h"

#include "app/dialogs/http_dlg.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/canned_folder.h"
#include "support/jpeg_fixtures.h"
#include "support/qtest_main.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace sv;
namespace fs = std::filesystem;

namespace {

struct CoverFixture
{
    // Each fixture gets its own config, album and pki folders, and the dialog is told to trust the
    // CA made at test time. Members are built in declaration order: dir comes first because canned
    // and log paths use it, and dlg comes last, after the prompt service is in place.
    CoverFixture()
    {
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "album");
        fs::create_directories(dir / "pki");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        tls = test::makeTlsFixtures(dir / "pki");
        dlg.CAFile = tls.caCert.string();
    }

    // Serves replies in order: reply N answers request N (with the given certificate, else the
    // fixtures' one for localhost).
    void serve(const std::vector<std::string>& replies, const fs::path& cert = {})
    {
        // The replies are written before the server starts. The cover host setting then points the
        // dialog at localhost on the server's port, which matches the fixtures' certificate name.
        canned.replies(replies);
        server = std::make_unique<test::ScriptedServer>(
            test::kCannedHttpScript,
            std::vector<std::string>{canned.path().string(), (cert.empty() ? tls.serverCert : cert).string(),
                                     tls.serverKey.string()});
        WriteSetting(kCoverHostSetting, "localhost:" + server->portText());
    }

    // Gives the bytes the server received as request n.
    std::string request(int n) const { return canned.request(n); }

    // The album folder as the save target, holding an old folder.jpg, and the search typed;
    // the old cover's path.
    fs::path albumWithOldCover(const QString& search)
    {
        // The placeholder text shows afterwards whether a save replaced the file.
        const fs::path cover = dir / "album" / "folder.jpg";
        test::writeFile(cover, "the old cover");
        dlg.txt->setText(search);
        dlg.out_txt->setText(QString::fromStdString((dir / "album").string() + "/"));
        return cover;
    }

    // Runs body while the dialog is shown; answers what Execute answered.
    bool runShown(const std::function<void()>& body)
    {
        // The body runs once Execute's loop is running; the dialog is rejected if it is still
        // open, so Execute always returns.
        QTimer::singleShot(0, &dlg, [&] {
            body();
            if (dlg.isVisible()) dlg.reject();
        });
        return dlg.Execute();
    }

    test::TempDir dir;
    test::CannedFolder canned{dir / "srv"};
    test::TlsFixtures tls;
    TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
    ScriptedPromptService script;
    ScopedPromptService scoped{script};
    std::unique_ptr<test::ScriptedServer> server;
    TGetCoverDlg dlg{nullptr, &log};
};

// With SV_SCREENSHOT_DIR set, the dialog is saved there as a picture (run under Xvfb).
void coverScreenshot(QWidget& widget, const char* name)
{
    const QByteArray dir = qgetenv("SV_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // Pending layout and paint events are processed first, so the grab shows the final size and
    // picture.
    QApplication::processEvents();
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

std::string coverReply(const std::string& contentType, const std::string& body)
{
    // "Connection: close" ends each exchange, so every request gets its own connection and reply
    // in order.
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string jpegBytes(const fs::path& out, int width, int height)
{
    // Python's PIL writes a red JPEG of the given size; if the script fails, an empty string is
    // returned, which callers check for.
    const auto r =
        test::runPython("import sys\nfrom PIL import Image\n"
                        "Image.new('RGB',(int(sys.argv[2]),int(sys.argv[3])),'red').save(sys.argv[1],'JPEG')",
                        {out.string(), std::to_string(width), std::to_string(height)});
    if (!r.ok()) return {};
    return test::readFile(out);
}

// Only the second link yields a result name, "abc.jpg", which the image request then asks for
// under covers/audio/a/.
const char* const kTwoLinks = "<html><body>\n"
                              "<a href='index.php?p=audio&l=nolink'>no name</a>\n"
                              "<a href='index.php?p=audio&l=id=abc.jpg=x'>Album</a>\n"
                              "</body></html>\n";

} // namespace

class GetCoverDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void searchAddressDoublesTheEncodedApostrophe()
    {
        // The apostrophe is percent-encoded and then doubled, so "N'" becomes "N%27%27"; blanks
        // become %20.
        QCOMPARE(QString::fromStdString(CoverSearchUrl("h.example", "Guns N' Roses")),
                 QString("https://h.example/index.php?p=search&s=Guns%20N%27%27%20Roses"));
        QCOMPARE(QString::fromStdString(CoverImageUrl("h.example", "abc.jpg")),
                 QString("https://h.example/covers/audio/a/abc.jpg"));
    }

    void resultsAreTheLinkTextsAfterTheirFirstEquals()
    {
        struct Case
        {
            const char* page;
            const char* names; // found in order, each followed by ";"
        };
        const Case cases[] = {
            {kTwoLinks, "abc.jpg;"},
            {"no link here", ""},
            {"index.php?p=audio&l=a=b.jpg", ""}, // no closing "'>"
            {"index.php?p=audio&l=x='>", ""},    // empty name
            {"index.php?p=audio&l=1=b.jpg'>index.php?p=audio&l=2=c.jpg'>", "b.jpg;c.jpg;"},
        };
        for (const Case& c : cases) {
            std::string found;
            // pos carries where the next call resumes; names are gathered until NextCoverResult
            // answers false.
            std::int32_t pos = 0;
            std::string name;
            while (NextCoverResult(c.page, pos, name))
                found += name + ";";
            QCOMPARE(QString::fromStdString(found), QString(c.names));
        }
    }

    void aResultIsShownAtItsOwnSizeAndTheDialogFitsIt()
    {
        struct Case
        {
            int width, height;
            QSize shown;
        } cases[] = {{200, 100, {200, 100}}, {1200, 600, {300, 150}}};
        for (const Case& c : cases) {
            CoverFixture f;
            QVERIFY(f.tls.ok);
            const std::string jpeg = jpegBytes(f.dir / "served.jpg", c.width, c.height);
            QVERIFY(!jpeg.empty());
            // The first reply answers the search and the second answers the image request.
            f.serve({coverReply("text/html", kTwoLinks), coverReply("image/jpeg", jpeg)});
            f.dlg.txt->setText("Album");
            f.dlg.out_txt->setText(QString::fromStdString((f.dir / "album").string() + "/"));
            f.runShown([&] {
                f.dlg.SearchClick();
                // Never stretched: a small picture as it is, a large one smaller, same shape.
                QCOMPARE(f.dlg.img->pixmap().size(), c.shown);
                QCOMPARE(f.dlg.img->size(), c.shown);
                // The dialog is as large as what it shows, and on the screen.
                QCOMPARE(f.dlg.size(), f.dlg.sizeHint().boundedTo(f.dlg.maximumSize()));
                QVERIFY(f.dlg.screen()->availableGeometry().contains(f.dlg.frameGeometry()));
            });
        }
    }

    void searchShowsThePictureAndSavesItAsServed()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        const std::string jpeg = jpegBytes(f.dir / "served.jpg", 200, 100);
        QVERIFY(!jpeg.empty());
        f.serve({coverReply("text/html", kTwoLinks), coverReply("image/jpeg", jpeg)});
        QVERIFY(f.server->ok());
        const fs::path cover = f.albumWithOldCover("Guns N' Roses");
        // The answer is queued before the run, for the overwrite question that saving over the old
        // cover asks.
        f.script.answerMessage(MessageAnswer::Yes); // "File already exists. Overwrite ?"
        const bool saved = f.runShown([&] {
            // Nothing shown yet: Save cannot replace the old cover with nothing.
            QVERIFY(!f.dlg.save_btn->isEnabled());
            // The slot is called directly, bypassing the disabled button, to show that it writes
            // nothing while no picture is shown.
            f.dlg.SaveClick();
            QCOMPARE(test::readFile(cover), std::string("the old cover"));
            f.dlg.SearchClick();
            QCOMPARE(f.dlg.size_lbl->text(), QString("200 x 100"));
            QVERIFY(f.dlg.img->isVisible());
            QVERIFY(f.dlg.next_btn->isEnabled());
            QVERIFY(f.dlg.save_btn->isEnabled());
            coverScreenshot(f.dlg, "cover_art");
            f.dlg.SaveClick();
        });
        QVERIFY(saved);
        // The request line carries the encoded search, and the Host header carries the port.
        QVERIFY(f.request(0).starts_with("GET /index.php?p=search&s=Guns%20N%27%27%20Roses HTTP/1.1\r\n"));
        QVERIFY(f.request(0).find("\r\nHost: localhost:" + f.server->portText() + "\r\n") !=
                std::string::npos);
        QVERIFY(f.request(1).starts_with("GET /covers/audio/a/abc.jpg HTTP/1.1\r\n"));
        QVERIFY(test::readFile(cover) == jpeg);
        // The overwrite question is the only prompt, so no error was shown.
        QCOMPARE(int(f.script.messages().size()), 1);
        QCOMPARE(f.script.messages()[0].text, QString("File already exists. Overwrite ?"));
        QVERIFY(!f.log.HasErrors());
    }

    void aPageWithoutLinksFindsNothing()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        // One reply is enough: a page without links leads to no image request.
        f.serve({coverReply("text/html", "<html>nothing</html>")});
        f.dlg.txt->setText("Nobody");
        const bool saved = f.runShown([&] {
            f.dlg.SearchClick();
            QVERIFY(!f.dlg.save_btn->isEnabled());
            QVERIFY(!f.dlg.next_btn->isEnabled());
        });
        QVERIFY(!saved);
        QCOMPARE(int(f.script.messages().size()), 1);
        QCOMPARE(f.script.messages()[0].text, QString("No results found"));
    }

    void aPictureThatIsNoJpegIsNeverSaved()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        // The image reply is HTML, so it cannot be shown, Save stays disabled, and no prompt
        // appears.
        f.serve({coverReply("text/html", kTwoLinks), coverReply("image/jpeg", "<html>not a picture</html>")});
        const fs::path cover = f.albumWithOldCover("x");
        const bool saved = f.runShown([&] {
            f.dlg.SearchClick();
            QVERIFY(!f.dlg.save_btn->isEnabled());
            f.dlg.SaveClick();
        });
        QVERIFY(!saved);
        QCOMPARE(test::readFile(cover), std::string("the old cover"));
        QVERIFY(f.script.messages().empty());
    }

    // A kilobyte that declares 8192 x 8192 pixels in 84 scans would keep 192 MiB and walk the
    // picture 84 times to be shown at 300 x 300: refused, and the log says why.
    void aPictureAskingForMoreThanAPictureMayIsRefused()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        const std::string bomb = test::HeadersOnlyProgressiveJpeg(8192, 8192, 3, 84);
        // Only headers are sent, well under 2000 bytes, yet they declare 8192 x 8192 pixels with 3
        // components.
        QVERIFY(bomb.size() < 2000);
        f.serve({coverReply("text/html", kTwoLinks), coverReply("image/jpeg", bomb)});
        const fs::path cover = f.albumWithOldCover("x");
        const bool saved = f.runShown([&] {
            f.dlg.SearchClick();
            QVERIFY(!f.dlg.img->isVisible());
            QVERIFY(!f.dlg.save_btn->isEnabled());
            // The failed picture is hidden and cannot be saved, while Next stays enabled.
            QVERIFY(f.dlg.next_btn->isEnabled());
            f.dlg.SaveClick();
        });
        QVERIFY(!saved);
        QCOMPARE(test::readFile(cover), std::string("the old cover"));
        const std::string line =
            "Unable to read picture : https://localhost:" + f.server->portText() +
            "/covers/audio/a/abc.jpg [JPEG picture of 8192 x 8192 pixels in several scans "
            "takes 201326592 bytes to decode, more than the 50331648 a picture may take]";
        const auto lines = f.log.Lines();
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(line) != std::string::npos; }),
                 lines.empty() ? "no line" : lines.back().c_str());
    }

    void theSearchGoesThroughTheProxyOfTheSettings()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        f.serve({coverReply("text/html", "<html>nothing</html>")});
        fs::create_directories(f.dir / "proxy");
        // The proxy script records each CONNECT it receives; HTTPS through a proxy starts with
        // CONNECT to the target host and port.
        test::ScriptedServer proxy(test::kConnectProxyScript, {(f.dir / "proxy").string()});
        QVERIFY(proxy.ok());
        WriteSetting("UseHTTPProxy", "1");
        WriteSetting("HTTPProxyHost", "127.0.0.1");
        WriteSetting("HTTPProxyPort", proxy.portText());
        f.dlg.txt->setText("Nobody");
        f.runShown([&] { f.dlg.SearchClick(); });
        // The first CONNECT names localhost and the cover server's port, so the search went
        // through the proxy.
        QVERIFY(test::readFile(f.dir / "proxy" / "connect0.bin")
                    .starts_with("CONNECT localhost:" + f.server->portText() + " "));
        QCOMPARE(int(f.script.messages().size()), 1);
        QCOMPARE(f.script.messages()[0].text, QString("No results found"));
    }

    // A failed search says in the log what failed, beside the code or status.
    void aFailedSearchNamesWhatFailed()
    {
        struct Case
        {
            const char* name;
            bool otherHostCert;
            std::string reply;
            const char* logged; // followed by ", URL :" and the address
        };
        const Case cases[] = {
            {"certificate for another host", true, coverReply("text/html", kTwoLinks),
             "HTTP Error ! Code : 7 (certificate host mismatch)"},
            {"error page", false,
             "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy",
             "HTTP Error ! Status : 503 (Service Unavailable)"},
        };
        for (const Case& c : cases) {
            CoverFixture f;
            QVERIFY(f.tls.ok);
            // A certificate made from the fixtures for the name other.invalid only, so the check
            // against localhost fails; an empty path makes serve use the fixtures' localhost
            // certificate.
            const fs::path cert =
                c.otherHostCert ? test::makeServerCertFor(f.tls, "other", "DNS:other.invalid") : "";
            QVERIFY(!c.otherHostCert || !cert.empty());
            f.serve({c.reply}, cert);
            QVERIFY(f.server->ok());
            f.dlg.txt->setText("x");
            f.runShown([&] { f.dlg.SearchClick(); });
            QCOMPARE(int(f.script.messages().size()), 1);
            QCOMPARE(f.script.messages()[0].text, QString("Search failed"));
            const std::string line = std::string(c.logged) +
                                     ", URL :https://localhost:" + f.server->portText() +
                                     "/index.php?p=search&s=x";
            const auto lines = f.log.Lines();
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(line) != std::string::npos; }),
                     (std::string(c.name) + ": " + (lines.empty() ? std::string("no line") : lines.back()))
                         .c_str());
        }
    }

    // A search the user cancels is logged as information: no HTTP error for the next start to
    // offer the log over.
    void aCancelledSearchIsNoError()
    {
        CoverFixture f;
        QVERIFY(f.tls.ok);
        // Reply 0 is set to hang, so the transfer stays open until it is cancelled.
        f.serve({"never sent"});
        f.canned.reply(0, "never sent", "hang");
        QVERIFY(f.server->ok());
        f.dlg.txt->setText("x");
        bool cancelled = false;
        QTimer poll;
        poll.setInterval(20);
        // Every 20 ms this checks for the modal transfer dialog and for request 0 having reached
        // the server, then clicks Cancel once; the flag keeps it from clicking again.
        connect(&poll, &QTimer::timeout, &f.dlg, [&] {
            auto* transfer = qobject_cast<THTTPDlg*>(QApplication::activeModalWidget());
            if (cancelled || transfer == nullptr || !f.canned.hasRequest(0)) return;
            cancelled = true;
            transfer->cancel_btn->click();
        });
        poll.start();
        f.runShown([&] { f.dlg.SearchClick(); });
        QVERIFY(cancelled);
        // The cancel line must begin with the information level name followed by a tab, not an
        // error level.
        const std::string line = std::string(TKLog::LevelName(llInfo)) + "\t";
        const std::string cancelLine =
            "HTTP request cancelled, URL :https://localhost:" + f.server->portText() +
            "/index.php?p=search&s=x";
        const auto lines = f.log.Lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(line, 0) == 0 && l.find(cancelLine) != std::string::npos;
        }));
        QVERIFY(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("HTTP Error") != std::string::npos; }));
    }

    void anEmptySearchAsksForKeywords()
    {
        CoverFixture f;
        // With the search box empty, no server is needed: the only outcome is the prompt asking
        // for keywords.
        f.dlg.txt->clear();
        f.runShown([&] { f.dlg.SearchClick(); });
        QCOMPARE(int(f.script.messages().size()), 1);
        QCOMPARE(f.script.messages()[0].text, QString("Drag-n-drop a file or type keywords first"));
    }
};

SV_QTEST_MAIN(GetCoverDlgTest)
#include "get_cover_dlg_qtest.moc"
