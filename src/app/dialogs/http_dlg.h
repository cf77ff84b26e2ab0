// THTTPDlg: one HTTP(S) GET into the caller's memory stream, with the bytes received and Cancel.
#pragma once

#include "common/text_storage.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace Ui {
class HTTPDlg;
}

namespace sv {

class TMemoryStream;
class TSslContext;
class TSslHttpCli;

class THTTPDlg : public QDialog
{
    Q_OBJECT

public:
    explicit THTTPDlg(QWidget* parent);
    ~THTTPDlg() override;

    // True when the request completed without a transport error, whatever the HTTP status;
    // false on a transport error, a time-out or Cancel (then Error holds the request's code).
    bool Download();

    std::string URL;
    bool UseProxy = false;
    std::string ProxyHost;
    std::string ProxyUserName;
    std::string ProxyPassword;
    std::string ProxyPort;
    TMemoryStream* Stream = nullptr; // the caller's
    std::uint16_t Error = 0;
    // The last Download ended by Cancel (the button, Escape, the closing program), or never
    // started because the program is closing.
    bool Cancelled = false;
    // The HTTP status of the last completed transfer (0 before one completed).
    int StatusCode = 0;
    // What the last Download came to, for a log line when it brought no complete 200 reply:
    // "Code : 7 (certificate host mismatch)" after a failed transfer, "Code : 0 (cancelled)"
    // after Cancel, "Status : 404 (Not Found)" after a reply of another status.
    std::string FailureText() const;
    // A bound on the body below the client's own (0: the client's).
    std::int64_t MaxResponseSize = 0;
    // Trusted certificates in place of the system store (tests' own CA); empty: the system's.
    std::string CAFile;

    QLabel* prog_lbl;
    QPushButton* cancel_btn;
    QTimer* tmr;
    QTimer* monitor_tmr;
    TTextStorage http_ts;

    void CancelClick();

protected:
    void reject() override;

private:
    void StartRequest();
    void ShowCount();

    bool completed_ = false;
    std::string errorMeaning_;
    std::string statusReason_;
    std::unique_ptr<Ui::HTTPDlg> ui_;
    std::unique_ptr<TSslHttpCli> client_;
    std::unique_ptr<TSslContext> context_;
};

} // namespace sv
