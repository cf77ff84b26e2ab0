// The TLS library's version as the start-up log shows it, against the openssl tool's own.
#include "app/desktop/ssl_version.h"

#include "support/tools.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace sv {
namespace {

TEST(SslVersion, MatchesTheInstalledLibrary)
{
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (crypto == nullptr) {
        EXPECT_EQ(GetSSLVersionText(), "Not Available");
        return;
    }
    ::dlclose(crypto);
    SV_REQUIRE_TOOLS("openssl");
    const auto tool = test::runTool({"openssl", "version"});
    ASSERT_TRUE(tool.ok());
    // "OpenSSL 3.0.x <date> (Library: OpenSSL 3.0.x <date>)": the library's part is ours.
    const std::string text = GetSSLVersionText();
    EXPECT_EQ(text.rfind("OpenSSL 3.", 0), 0u) << text;
    EXPECT_NE(tool.out.find(text), std::string::npos) << tool.out << " / " << text;
}

} // namespace
} // namespace sv
