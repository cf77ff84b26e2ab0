// TVigilLite: the asynchronous update self-check. It sends the program's product name, company
// and version to the maker's update service in one GET, reads the dotted version number the
// service answers and tells its caller whether that is newer.
#pragma once

#include "components/core/memory_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sv {

class THttpCli;
class TKLog;
enum class THttpRequest : std::uint8_t;

// The default host of the update service; the "UpdateServiceHost" setting replaces it.
inline constexpr const char* kVigilDefaultHost = "www.sonovault.org";

class TVigilLite
{
public:
    using TNotify = std::function<void(TVigilLite* Sender)>;
    // What the application brings: its client defaults, the https fall-back and its URL
    // encoder (these live above this library).
    struct TClientSetup
    {
        std::function<void(THttpCli&)> Customize;
        std::function<std::string(const std::string&)> DowngradeUrl;
        std::function<std::string(std::string_view)> UrlEncode;
    };

    TVigilLite(TKLog* log, std::string prefix);
    ~TVigilLite();
    TVigilLite(const TVigilLite&) = delete;
    TVigilLite& operator=(const TVigilLite&) = delete;

    void SetProxy(bool useProxy, const std::string& host, int port, const std::string& user,
                  const std::string& password);
    void SetClientSetup(TClientSetup setup) { setup_ = std::move(setup); }
    // Host (and optional ":port") of the update service.
    void SetServiceHost(std::string host) { serviceHost_ = std::move(host); }
    const std::string& ServiceHost() const { return serviceHost_; }
    // Quiet: a failed check is logged as Info, not as an Error. A check the user did not ask
    // for (the one at start-up) must not lead to the error prompt of their next action just
    // because the machine is offline.
    void SetQuietFailures(bool quiet) { quietFailures_ = quiet; }

    // Identifies the executable and starts the check; returns at once. OnDone follows once.
    void Check(const std::string& fileName, TNotify onDone);
    // The same with the identification already made.
    void CheckIdentity(const std::string& productName, const std::string& company, const std::string& version,
                       TNotify onDone);

    bool Busy() const { return busy_; }
    bool NewVersionAvailable() const { return newVersionAvailable_; }
    bool ReplyValid() const { return replyValid_; }
    // The address of the last check (after any fall-back to http).
    const std::string& LastUrl() const { return lastUrl_; }
    THttpCli* HttpClient() const { return httpClient_.get(); }

    void RequestDone(THttpCli* sender, THttpRequest requestType, std::uint16_t errorCode);

private:
    void Finish();
    // The failure line: "Server error (<what>)", followed by " : <meaning>" when given.
    void LogFailure(const std::string& what, const std::string& meaning = {});

    std::uint32_t startTick_ = 0;
    TKLog* log_ = nullptr;
    bool busy_ = false;
    TNotify onDone_;
    std::uint32_t localHigh_ = 0;
    std::uint32_t localLow_ = 0;
    std::string prefix_;
    TMemoryStream reply_;
    std::unique_ptr<THttpCli> httpClient_;
    bool useProxy_ = false;
    int proxyPortValue_ = 80;
    std::string proxyHost_;
    std::string proxyUser_;
    std::string proxyPass_;
    bool newVersionAvailable_ = false;
    bool replyValid_ = false;
    std::string serviceHost_ = kVigilDefaultHost;
    std::string lastUrl_;
    TClientSetup setup_;
    bool quietFailures_ = false;
};

} // namespace sv
