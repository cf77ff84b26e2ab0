// The CDDB look-up dialog against a canned HTTP server on 127.0.0.1 used as the HTTP proxy (the
// search page's host is fixed), with prompts answered by script.
#include "app/dialogs/freedb_dlg.h"

#include "app/dialogs/http_dlg.h"
#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/canned_folder.h"
#include "support/qtest_main.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// Wraps a body as a whole HTTP/1.0 200 reply with a matching Content-Length, the only kind of
// reply the dialog reads (see onlyACompleteOkReplyIsRead).
std::string httpReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A search page with one disc: caption "Band / Record", category rock, id 7a0b1c03, after the
// "<b>1</b>" marker.
const char* const kSearchPage = "<html><b>1</b> <b>Band / Record</b> <a href=\"x\">Discid: rock / 7a0b1c03</a></html>";
// Lengths come out as 198, 200 and 200 seconds at 75 frames a second: (15000 - 150) / 75, (30000 -
// 15000) / 75 and (600 * 75 - 30000) / 75.
const char* const kRead = "210 rock 7a0b1c03 CD database entry follows\r\n"
                          "# Track frame offsets:\r\n#  150\r\n#  15000\r\n#  30000\r\n#\r\n"
                          "# Disc length: 600 seconds\r\n"
                          "DTITLE=Band / Record\r\nDYEAR=2001\r\nDGENRE=Rock\r\n"
                          "TTITLE0=One\r\nTTITLE1=Two\r\nTTITLE2=Three\r\n.\r\n";

// Counts the lines that hold part anywhere, not lines equal to it.
int count(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

} // namespace

class FreeDBDlgTest : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are built in the order written, so dir comes before canned and log, script
        // before scoped, canned before server and log before dlg; they are torn down in reverse,
        // the dialog first.
        test::TempDir dir;
        test::CannedFolder canned{dir.path()};
        // The dialog writes to this log, which the tests read back with Lines().
        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        // Answers the dialog's requests with the bytes given to canned.reply, and keeps what
        // arrived for canned.request and canned.hasRequest.
        test::ScriptedServer server{test::kCannedHttpScript, {canned.path().string()}};
        TFreeDBDlg dlg{nullptr, &log};

        Fixture()
        {
            // Every request goes through the local server as proxy, so both the fixed search host
            // and the read server reach it; ".invalid" is a reserved name that resolves nowhere.
            dlg.UseProxy = true;
            dlg.ProxyHost = "127.0.0.1";
            dlg.ProxyPort = server.portText();
            dlg.Server = "cddb.invalid";
            dlg.AppVersion = "1.2.3.4";
            // The look-up starts by itself once the dialog runs, with the two search texts below;
            // the blanks around " Band " are trimmed in the query.
            dlg.AutoSearch = true;
            dlg.artistsearch_txt->setText("  Band ");
            dlg.albumsearch_txt->setText("Record");
        }
        // Request n gets these bytes: 0 is the search, 1 and after are the reads of the disc.
        void reply(int n, const std::string& bytes) const { canned.reply(n, bytes); }
    };

private slots:
    void searchesFetchesAndConfirms()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        f.reply(0, httpReply(kSearchPage));
        f.reply(1, httpReply(kRead));
        // In single-track mode the track at TrackIndex becomes the list's current row, as checked
        // below.
        f.dlg.SingleTrack = true;
        f.dlg.TrackIndex = 1;
        QTimer::singleShot(0, &f.dlg, [&] {
            // QTRY keeps processing events while it waits, so the search and the read go on until
            // three tracks are listed, or 20 seconds pass.
            QTRY_COMPARE_WITH_TIMEOUT(f.dlg.freedbtracks_lst->count(), 3, 20000);
            f.dlg.freedbok_btn->click();
        });
        QVERIFY(f.dlg.Execute());
        const std::string search = f.canned.request(0);
        // rfind(..., 0) == 0 checks that the request starts with this line: a GET of the absolute
        // URL, the form a proxy receives.
        QVERIFY2(search.rfind("GET http://gnudb.org/search/Band+Record HTTP/1.1\r\n", 0) == 0, search.c_str());
        const std::string read = f.canned.request(1);
        QVERIFY2(read.rfind("GET http://cddb.invalid/~cddb/cddb.cgi?cmd=cddb+read+rock+7a0b1c03&hello=Orvik+"
                            "sonovault+Sonovault+1.2.3.4&proto=6 HTTP/1.1\r\n",
                            0) == 0,
                 read.c_str());
        QCOMPARE(f.dlg.res_lst->count(), 1);
        QCOMPARE(f.dlg.res_lst->item(0)->text(), QString("Band / Record"));
        QCOMPARE(f.dlg.freedbartist_txt->text(), QString("Band"));
        QCOMPARE(f.dlg.freedbalbum_txt->text(), QString("Record"));
        QCOMPARE(f.dlg.freedbyear_txt->text(), QString("2001"));
        QCOMPARE(f.dlg.freedbgenre_txt->currentText(), QString("Rock"));
        QCOMPARE(f.dlg.freedbtracknum_lbl->text(), QString("3"));
        QCOMPARE(f.dlg.freedbtracks_lst->currentRow(), 1);
        QCOMPARE(f.dlg.Lengths, (std::vector<std::int32_t>{198, 200, 200}));
        // Fetched holds category and disc id written together, one entry per disc read.
        QCOMPARE(f.dlg.Fetched, (std::vector<std::string>{"rock7a0b1c03"}));
        // A look-up that works shows no prompt.
        QVERIFY(f.script.messages().empty());
    }

    void searchPageWithoutDiscsSaysNoAlbum()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        // The marker is there but no disc, so the look-up ends with "No album found." and the
        // cancel makes Execute return false.
        f.reply(0, httpReply("<b>1</b> nothing here"));
        QTimer::singleShot(0, &f.dlg, [&] {
            QTRY_COMPARE_WITH_TIMEOUT(f.script.messages().size(), std::size_t{1}, 20000);
            f.dlg.freedbcancel_btn->click();
        });
        QVERIFY(!f.dlg.Execute());
        QCOMPARE(f.script.messages()[0].text, QString("No album found."));
    }

    // Five malformed read replies: four retries logged, then the error and its message.
    void malformedRepliesEndInOneMessage()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        f.reply(0, httpReply(kSearchPage));
        // One garbage reply per attempt: the first read and four retries all fail, so exactly one
        // message follows.
        for (int n = 1; n <= 5; ++n) f.reply(n, httpReply("500 garbage \x01\xff DTITLE="));
        QTimer::singleShot(0, &f.dlg, [&] {
            // A longer wait than the others, for five attempts.
            QTRY_COMPARE_WITH_TIMEOUT(f.script.messages().size(), std::size_t{1}, 30000);
            f.dlg.freedbcancel_btn->click();
        });
        QVERIFY(!f.dlg.Execute());
        QCOMPARE(f.script.messages()[0].text, QString("Unable to retrieve data from FreeDB."));
        const auto lines = f.log.Lines();
        QCOMPARE(count(lines, "FreeDB retry for genre rock and code 7a0b1c03"), 4);
        QCOMPARE(count(lines, "FreeDB error for genre rock and code 7a0b1c03"), 1);
    }

    // The search page comes over plain HTTP: an entry whose category holds a line break (a
    // forged log line, say) is no disc, and the log never gets a line of the page's making.
    void aCategoryWithALineBreakIsNoDisc()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        // The category runs over two line breaks before the "/", so the entry gives no disc.
        f.reply(0, httpReply("<b>1</b> <b>Band / Record</b> <a href=\"x\">Discid: rock\r\nInfo\t[forged]\t"
                             "Update self check : Server replied 99.0.0.0\r\nx / 7a0b1c03</a>"));
        // Good read replies are ready, so if a read were made it would succeed; none is
        // (hasRequest(1) below).
        for (int n = 1; n <= 5; ++n)
            f.reply(n, httpReply(kRead));
        QTimer::singleShot(0, &f.dlg, [&] {
            QTRY_COMPARE_WITH_TIMEOUT(f.script.messages().size(), std::size_t{1}, 20000);
            f.dlg.freedbcancel_btn->click();
        });
        QVERIFY(!f.dlg.Execute());
        QCOMPARE(f.script.messages()[0].text, QString("No album found."));
        QCOMPARE(f.dlg.res_lst->count(), 0);
        QVERIFY(!f.canned.hasRequest(1));
        // Every log line is checked: none holds a CR or LF, and none starts with the text the page
        // tried to place.
        for (const std::string& line : f.log.Lines())
            QVERIFY2(line.find_first_of("\r\n") == std::string::npos && line.rfind("Info\t[forged]", 0) != 0,
                     line.c_str());
    }

    // Category and disc id go into the read request percent-encoded.
    void theReadRequestPercentEncodesCategoryAndId()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        // The "&" and "=" of category and id must not reach the query unencoded.
        f.reply(0, httpReply("<b>1</b> <b>Band / Record</b> <a href=\"x\">Discid: r&b / 7a0b1c03&x=1</a>"));
        f.reply(1, httpReply(kRead));
        QTimer::singleShot(0, &f.dlg, [&] {
            QTRY_COMPARE_WITH_TIMEOUT(f.dlg.freedbtracks_lst->count(), 3, 20000);
            f.dlg.freedbok_btn->click();
        });
        QVERIFY(f.dlg.Execute());
        const std::string read = f.canned.request(1);
        QVERIFY2(
            read.rfind("GET http://cddb.invalid/~cddb/cddb.cgi?cmd=cddb+read+r%26b+7a0b1c03%26x%3D1&hello=",
                       0) == 0,
            read.c_str());
    }

    // Artist and album travel percent-encoded, blanks as "+".
    void theSearchQueryIsPercentEncoded()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        f.reply(0, httpReply("<b>1</b> nothing here"));
        f.dlg.artistsearch_txt->setText("AC/DC & Co");
        // The apostrophe arrives doubled in the query, as %27%27.
        f.dlg.albumsearch_txt->setText(QString::fromUtf8("Bj\xC3\xB6rk's #1?"));
        QTimer::singleShot(0, &f.dlg, [&] {
            QTRY_COMPARE_WITH_TIMEOUT(f.script.messages().size(), std::size_t{1}, 20000);
            f.dlg.freedbcancel_btn->click();
        });
        QVERIFY(!f.dlg.Execute());
        const std::string search = f.canned.request(0);
        QVERIFY2(
            search.rfind("GET http://gnudb.org/search/AC%2FDC+%26+Co+Bj%C3%B6rk%27%27s+%231%3F HTTP/1.1\r\n",
                         0) == 0,
            search.c_str());
    }

    // Only a complete reply of status 200 is read, for the search and for the disc: an error
    // page (of the service or of a proxy) or a cut reply is a failed look-up, logged with what
    // it came to.
    void onlyACompleteOkReplyIsRead()
    {
        // A search page that would parse on its own, sent behind status 500, so only the status
        // can make it fail.
        const std::string errorPage = "HTTP/1.0 500 Internal Server Error\r\nContent-Length: " +
                                      std::to_string(std::string(kSearchPage).size()) + "\r\n\r\n" +
                                      kSearchPage;
        // A good read body behind a proxy's 502.
        const std::string proxyPage =
            "HTTP/1.0 502 Bad Gateway\r\nContent-Length: " + std::to_string(std::string(kRead).size()) +
            "\r\n\r\n" + kRead;
        // Announces 5000 bytes but sends far fewer, so the reply ends before its length is
        // reached.
        const std::string cutRead = "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(kRead);
        // The URL the read failures are logged with; each logged case appends it to its error
        // text.
        const std::string readUrl =
            std::string(", URL :http://cddb.invalid/~cddb/cddb.cgi") +
            "?cmd=cddb+read+rock+7a0b1c03&hello=Orvik+sonovault+Sonovault+1.2.3.4&proto=6";
        struct Case
        {
            const char* name;
            std::string search;
            std::string read; // each of the five reads
            std::string logged;
            const char* message;
        };
        const Case cases[] = {
            {"search error page", errorPage, "",
             "HTTP Error ! Status : 500 (Internal Server Error), URL :http://gnudb.org/search/Band+Record",
             "No album found."},
            {"proxy error page for the read", httpReply(kSearchPage), proxyPage,
             "HTTP Error ! Status : 502 (Bad Gateway)" + readUrl, "Unable to retrieve data from FreeDB."},
            {"read cut short", httpReply(kSearchPage), cutRead,
             "HTTP Error ! Code : 13 (reply cut short)" + readUrl, "Unable to retrieve data from FreeDB."},
        };
        for (const Case& c : cases) {
            Fixture f;
            QVERIFY(f.server.ok());
            f.reply(0, c.search);
            // An empty read means the search already fails, so no read reply is set.
            if (!c.read.empty())
                for (int n = 1; n <= 5; ++n)
                    f.reply(n, c.read);
            QTimer::singleShot(0, &f.dlg, [&] {
                QTRY_COMPARE_WITH_TIMEOUT(f.script.messages().size(), std::size_t{1}, 30000);
                f.dlg.freedbcancel_btn->click();
            });
            QVERIFY(!f.dlg.Execute());
            QCOMPARE(f.script.messages()[0].text, QString(c.message));
            QCOMPARE(f.dlg.freedbtracks_lst->count(), 0);
            QVERIFY(f.dlg.freedbartist_txt->text().isEmpty());
            const auto lines = f.log.Lines();
            // A failed search is logged once; a failed read once for each of its five attempts.
            QVERIFY2(count(lines, c.logged) == (c.read.empty() ? 1 : 5),
                     (std::string(c.name) + ": " + (lines.empty() ? std::string("no line") : lines.front()))
                         .c_str());
            // After a failed search no disc is listed and no read is ever asked.
            if (c.read.empty()) {
                QCOMPARE(f.dlg.res_lst->count(), 0);
                QVERIFY(!f.canned.hasRequest(1));
            }
        }
    }

    // The user cancels the read of the disc: it is not asked for again, and nothing says the
    // service failed.
    void aCancelledReadIsNotAskedAgain()
    {
        Fixture f;
        QVERIFY(f.server.ok());
        // The read follows on the search's connection, and is never answered.
        f.canned.reply(0,
                       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::strlen(kSearchPage)) +
                           "\r\n\r\n" + kSearchPage,
                       "keep");
        // The read request is kept open and never answered, so the transfer only ends by the
        // cancel.
        f.canned.reply(1, "", "hang");
        // Acts from whichever modal loop runs: the transfer's own, then the look-up's.
        bool cancelled = false;
        QTimer poll;
        poll.setInterval(20);
        // Every 20 ms: first waits until the transfer dialog is modal and the read has arrived,
        // then cancels it; once the look-up dialog is modal again, cancels that too.
        connect(&poll, &QTimer::timeout, &f.dlg, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!cancelled) {
                auto* transfer = qobject_cast<THTTPDlg*>(modal);
                // Cancelling only after request 1 has arrived makes the cancel hit the read and
                // not the search.
                if (transfer == nullptr || !f.canned.hasRequest(1)) return;
                cancelled = true;
                transfer->cancel_btn->click();
            } else if (modal == &f.dlg) {
                poll.stop();
                f.dlg.freedbcancel_btn->click();
            }
        });
        poll.start();
        QVERIFY(!f.dlg.Execute());
        QVERIFY(cancelled);
        // The hanging read was the last request; nothing was tried after the cancel (the log
        // runs from the newest line).
        QVERIFY(f.canned.hasRequest(1));
        QVERIFY(!f.canned.hasRequest(2));
        const auto lines = f.log.Lines();
        const auto cancelledLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("HTTP request cancelled, URL :http://cddb.invalid/") != std::string::npos;
        });
        QVERIFY(cancelledLine != lines.end());
        // The cancel is the user's own: logged as information, not as an HTTP error.
        QVERIFY(cancelledLine->rfind(std::string(TKLog::LevelName(llInfo)) + "\t", 0) == 0);
        QCOMPARE(count(lines, "(cancelled)"), 0);
        // The lines before the cancel line are the newer ones, so no retry was logged after the
        // cancel.
        QCOMPARE(count({lines.begin(), cancelledLine}, "FreeDB retry"), 0);
        QCOMPARE(count(lines, "FreeDB error"), 0);
        QVERIFY(f.script.messages().empty());
    }

    void okWithoutTrackInSingleTrackModeWarns()
    {
        Fixture f;
        // No search runs, so OK finds no track chosen and warns; the cancel then ends Execute with
        // false.
        f.dlg.AutoSearch = false;
        f.dlg.SingleTrack = true;
        QTimer::singleShot(0, &f.dlg, [&] {
            f.dlg.freedbok_btn->click();
            f.dlg.freedbcancel_btn->click();
        });
        QVERIFY(!f.dlg.Execute());
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        QCOMPARE(f.script.messages()[0].text, QString("Please select a track."));
    }
};

SV_QTEST_MAIN(FreeDBDlgTest)
#include "freedb_dlg_qtest.moc"
