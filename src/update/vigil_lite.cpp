// The update self-check's request, reply handling and log lines.
#include "update/vigil_lite.h"

#include "common/klog.h"
#include "internet/http/ssl_http_cli.h"
#include "internet/utils/net_utils.h"
#include "update/vigil_fct.h"
#include "update/vigil_version.h"

namespace sv {

TVigilLite::TVigilLite(TKLog* log, std::string prefix) : log_(log), prefix_(std::move(prefix)) {}

TVigilLite::~TVigilLite()
{
    onDone_ = nullptr;
    if (httpClient_) httpClient_->OnRequestDone = nullptr;
    httpClient_.reset();
}

void TVigilLite::SetProxy(bool useProxy, const std::string& host, int port, const std::string& user,
                          const std::string& password)
{
    useProxy_ = useProxy;
    proxyHost_ = host;
    proxyPortValue_ = port;
    proxyUser_ = user;
    proxyPass_ = password;
}

void TVigilLite::Check(const std::string& fileName, TNotify onDone)
{
    const TProductInfo info = GetProductInfo(fileName);
    CheckIdentity(info.ProductName, info.Company, GetProductVersion(fileName, "", "", false),
                  std::move(onDone));
}

void TVigilLite::CheckIdentity(const std::string& productName, const std::string& company,
                               const std::string& version, TNotify onDone)
{
    if (httpClient_) {
        httpClient_->OnRequestDone = nullptr;
        httpClient_.reset();
    }
    busy_ = true;
    newVersionAvailable_ = false;
    replyValid_ = false;
    TKLog::Add(log_, prefix_ + " Update self check : Initialization", llInfo);
    onDone_ = std::move(onDone);

    const TVigilVersion local(version);
    localHigh_ = local.High();
    localLow_ = local.Low();
    const auto encode = [this](std::string_view text) {
        return setup_.UrlEncode ? setup_.UrlEncode(text) : std::string(text);
    };
    const std::string url =
        "https://" + serviceHost_ + "/vigil/check.php?uid=0&ProductName=" + encode(productName) +
        "&Company=" + encode(company) + "&VH=" + local.HighText() + "&VL=" + local.LowText();
    reply_.Clear();

    try {
        // Its own default TLS context: peers verified against the system store.
        httpClient_ = std::make_unique<TSslHttpCli>();
        THttpCli& cli = *httpClient_;
        if (setup_.Customize) setup_.Customize(cli);
        cli.Timeout = 10;
        // The check runs asynchronously: this bounds it, so a silent service cannot keep the
        // command disabled.
        cli.MaxRequestTime = 30;
        // The answer is one version number; anything much larger is not the service.
        cli.MaxResponseSize = 64 * 1024;
        cli.OnRequestDone = [this](THttpCli* sender, THttpRequest type, std::uint16_t err) {
            RequestDone(sender, type, err);
        };
        if (useProxy_) {
            cli.Proxy = proxyHost_;
            cli.ProxyPort = std::to_string(proxyPortValue_);
            cli.ProxyUsername = proxyUser_;
            cli.ProxyPassword = proxyPass_;
        } else {
            cli.Proxy.clear();
            cli.ProxyPort.clear();
            cli.ProxyUsername.clear();
            cli.ProxyPassword.clear();
        }
        lastUrl_ = setup_.DowngradeUrl ? setup_.DowngradeUrl(url) : url;
        cli.URL = lastUrl_;
        if (NetCompareText(lastUrl_, url) != 0)
            TKLog::Add(log_, "VigilLite : No SSL / Back to HTTP", llVerbose);
        cli.ReceiveStream = &reply_;
        startTick_ = NetGetTickCount();
        cli.GetASync();
    } catch (const std::exception& e) {
        // A check that cannot even start ends like a failed one, so the caller is never left
        // waiting with its command disabled.
        LogFailure(e.what());
        Finish();
    }
}

void TVigilLite::RequestDone(THttpCli* sender, THttpRequest requestType, std::uint16_t errorCode)
{
    // Only the body of a complete 200 answer is the service's version: an error page or a cut
    // reply ("9.9" of "9.9.9.9") would otherwise read as a newer version.
    const bool complete = sender && sender->StatusCode() == 200 &&
                          (sender->ContentLength() < 0 || sender->RcvdCount() == sender->ContentLength());
    if (errorCode != 0 || requestType != THttpRequest::httpGET) {
        LogFailure(std::to_string(errorCode),
                   sender && errorCode != 0 ? HttpRequestErrorText(*sender, errorCode) : std::string());
    } else if (!complete) {
        // No version came back: that is a failed check, not a reply of 0.0.0.0. The service may
        // well be reached through a proxy that answers in its place, so this is no Error.
        const int status = sender ? sender->StatusCode() : 0;
        const std::string reason = sender ? sender->ResponseReason() : std::string();
        TKLog::Add(log_,
                   prefix_ + " Update self check : Failed, no version received (HTTP status " +
                       std::to_string(status) + (reason.empty() ? "" : " " + reason) + ")",
                   llInfo);
        TKLog::Add(log_, prefix_ + " Update self check : Server error (0 Cause : " + reason + ")", llVerbose);
    } else {
        std::string text(static_cast<std::size_t>(reply_.GetSize()), '\0');
        reply_.SetPosition(0);
        if (!text.empty()) reply_.Read(text.data(), reply_.GetSize());
        const TVigilVersion remote(text);
        const auto elapsed = static_cast<std::int32_t>(NetGetTickCount() - startTick_);
        TKLog::Add(log_,
                   prefix_ + " Update self check : Server replied " + remote.AsString() + " in " +
                       std::to_string(elapsed) + "ms",
                   llInfo);
        if (!remote.IsValid()) {
            const std::string reason = sender ? sender->ResponseReason() : std::string();
            TKLog::Add(log_, prefix_ + " Update self check : Server error (0 Cause : " + reason + ")",
                       llVerbose);
        }
        replyValid_ = remote.IsValid();
        newVersionAvailable_ = remote.IsNewerThanHiLo(localHigh_, localLow_);
    }
    Finish();
}

void TVigilLite::LogFailure(const std::string& what, const std::string& meaning)
{
    TKLog::Add(log_,
               prefix_ + " Update self check : Server error (" + what + ")" +
                   (meaning.empty() ? std::string() : " : " + meaning),
               quietFailures_ ? llInfo : llError);
}

void TVigilLite::Finish()
{
    busy_ = false;
    if (onDone_) onDone_(this);
}

} // namespace sv
