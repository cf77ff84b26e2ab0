// The TLS library's version as the start-up log shows it: OpenSSL is loaded at run time, so
// its presence is a question asked of the system, not of the build.
#pragma once

#include <string>

namespace sv {

// The loaded OpenSSL's own version text ("OpenSSL 3.0.11 19 Sep 2023"), or "Not Available"
// when no accepted version (1.1.1 to 3.x) can be loaded.
std::string GetSSLVersionText();

} // namespace sv
