// The update check's reply: the input is what the update service answers, over HTTP from
// 127.0.0.1 (the fuzzer's own listener), read by the check as the program runs it; the input is
// also the version text itself. Whatever the service says, the check ends once, and a version
// number reads, packs and prints back to itself.
#include "loopback_peer.h"

#include "internet/http/http_cli.h"
#include "update/vigil_lite.h"
#include "update/vigil_version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool SameParts(const sv::TVigilVersion& a, const sv::TVigilVersion& b)
{
    return a.Major == b.Major && a.Minor == b.Minor && a.Release == b.Release && a.Build == b.Build;
}

void CheckVersionText(std::string_view text)
{
    const sv::TVigilVersion version(text);
    for (std::int32_t part : {version.Major, version.Minor, version.Release, version.Build})
        if (part > 65535) std::abort();
    if (!SameParts(sv::TVigilVersion(version.AsString()), version)) std::abort();
    if (version.Major >= 0 && version.Minor >= 0 && version.Release >= 0 && version.Build >= 0 &&
        !SameParts(sv::TVigilVersion::CreateHiLo(version.High(), version.Low()), version))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    CheckVersionText(reply);

    static fuzz::LoopbackPeer peer;
    int done = 0;
    {
        sv::TVigilLite check(nullptr, "Fuzz");
        check.SetServiceHost("127.0.0.1:" + peer.PortText());
        sv::TVigilLite::TClientSetup setup;
        // The application's fall-back to plain HTTP, which the service answers here.
        setup.DowngradeUrl = [](const std::string& url) { return "http://" + url.substr(8); };
        check.SetClientSetup(setup);
        check.CheckIdentity("Sonovault", "Pellmoor", "1.2.3.4", [&](sv::TVigilLite*) { ++done; });
        peer.Serve({reply}, [&] { return done > 0; });
        if (done > 1 || (done == 1 && check.Busy())) std::abort();
        if (check.NewVersionAvailable() && done == 0) std::abort();
    }
    peer.CloseAll();
    sv::netloop::pumpAll();
    return 0;
}
