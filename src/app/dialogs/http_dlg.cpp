// The transfer dialog: the request runs asynchronously inside the dialog's own modal loop (the
// internet loop is pumped by Qt's), so Cancel and the byte counter stay live while it waits. The
// client's own deadlines (CustomizeHttpCli's time-outs) end a stalled transfer as a failure.
#include "app/dialogs/http_dlg.h"

#include "app/desktop/http_setup.h"
#include "app/desktop/netloop_bridge.h"
#include "app/shared/library_service_point.h"
#include "components/core/memory_stream.h"
#include "internet/http/ssl_http_cli.h"
#include "internet/socket/net_socket_errors.h"
#include "internet/tls/ssl_context.h"
#include "ui_http_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace sv {

THTTPDlg::THTTPDlg(QWidget* parent) : QDialog(parent), http_ts(this), ui_(std::make_unique<Ui::HTTPDlg>())
{
    ui_->setupUi(this);
    prog_lbl = ui_->prog_lbl;
    cancel_btn = ui_->cancel_btn;
    tmr = new QTimer(this);
    tmr->setInterval(100);
    tmr->setSingleShot(true);
    monitor_tmr = new QTimer(this);
    monitor_tmr->setInterval(500);
    http_ts.SetItems({"Bytes Received :"});
    http_ts.Loaded();
    connect(tmr, &QTimer::timeout, this, [this] { StartRequest(); });
    connect(monitor_tmr, &QTimer::timeout, this, [this] { ShowCount(); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { CancelClick(); });
}

THTTPDlg::~THTTPDlg() = default;

void THTTPDlg::ShowCount()
{
    const long long size = Stream ? static_cast<long long>(Stream->Size()) : 0;
    prog_lbl->setText(QString::fromStdString(http_ts.GetText("Bytes Received :")) + QString(" %1").arg(size));
}

bool THTTPDlg::Download()
{
    Error = 0;
    StatusCode = 0;
    completed_ = false;
    errorMeaning_ = "cancelled";
    statusReason_.clear();
    Cancelled = false;
    if (Stream == nullptr) return false;
    if (const TLibraryServicePoint* sp = ServicePoint(); sp != nullptr && sp->Closing()) {
        // Nothing is fetched for a program on its way out.
        Cancelled = true;
        return false;
    }
    InstallNetloopBridge();
    client_ = std::make_unique<TSslHttpCli>();
    client_->OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t err) {
        Error = err;
        if (client_) {
            if (err == 0) {
                StatusCode = client_->StatusCode();
                statusReason_ = client_->ResponseReason();
            } else {
                errorMeaning_ = HttpRequestErrorText(*client_, err);
            }
        }
        done(err != 0 ? QDialog::Rejected : QDialog::Accepted);
    };
    ShowCount();
    client_->Abort();
    cancel_btn->show();
    tmr->start();
    const int result = exec();
    client_->OnRequestDone = nullptr;
    client_->Abort();
    tmr->stop();
    monitor_tmr->stop();
    client_.reset();
    context_.reset();
    completed_ = result == QDialog::Accepted;
    // A cancelled transfer may have ended as done by its abort: it still brought no reply.
    if (!completed_) StatusCode = 0;
    return completed_;
}

void THTTPDlg::StartRequest()
{
    tmr->stop();
    if (!client_) return;
    try {
        if (UseProxy) {
            client_->Proxy = ProxyHost;
            client_->ProxyPort = ProxyPort;
            client_->ProxyUsername = ProxyUserName;
            client_->ProxyPassword = ProxyPassword;
        } else {
            client_->Proxy.clear();
            client_->ProxyPort.clear();
            client_->ProxyUsername.clear();
            client_->ProxyPassword.clear();
        }
        context_ = std::make_unique<TSslContext>();
        context_->SetSslCAFile(CAFile);
        client_->SetSslContext(context_.get());
        CustomizeHttpCli(*client_);
        if (MaxResponseSize > 0) client_->MaxResponseSize = MaxResponseSize;
        client_->URL = URL;
        client_->ReceiveStream = Stream;
        monitor_tmr->start();
        client_->GetASync();
    } catch (const std::exception& e) {
        // A request that cannot even start ends the dialog as a failed transfer, not a
        // cancelled one.
        if (Error == 0) {
            Error = 1;
            errorMeaning_ = e.what();
        }
        done(QDialog::Rejected);
    }
}

std::string THTTPDlg::FailureText() const
{
    if (completed_) {
        const std::string reason = statusReason_.empty() ? HttpStatusText(StatusCode) : statusReason_;
        return "Status : " + std::to_string(StatusCode) + " (" + reason + ")";
    }
    return "Code : " + std::to_string(Error) + " (" + errorMeaning_ + ")";
}

void THTTPDlg::CancelClick()
{
    reject();
}

void THTTPDlg::reject()
{
    Cancelled = true;
    if (client_) client_->Abort();
    QDialog::reject();
}

} // namespace sv
