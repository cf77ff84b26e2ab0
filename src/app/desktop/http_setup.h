// The request defaults every HTTP client of the application gets, and what to do with an
// "https" address when no TLS library can be loaded.
#pragma once

#include <string>

namespace sv {

class THttpCli;

// Agent, version 1.1, Accept, Accept-Language, a 3-second idle time-out and a 60-second bound on
// the whole request (both drives), and Basic proxy authentication. Proxy host, port and
// credentials are the callers'.
void CustomizeHttpCli(THttpCli& client);

// Whether an accepted OpenSSL (1.1.1 to 3.x) can be loaded, asked of the run-time binding's
// libcrypto loader with its load options (NetSslLoadOptions). Never raises.
bool IsSSLAvailable();

// The address unchanged, unless it starts with "https" (any case) and no TLS library can be
// loaded: then "http" + the rest. Only the update check uses it; it sends no credentials.
std::string DowngradeHttpsUrl(const std::string& url);
// The same with the TLS question answered by the caller (for tests and callers that know).
std::string DowngradeHttpsUrl(const std::string& url, bool sslAvailable);

} // namespace sv
