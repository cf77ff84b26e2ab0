/*
 * Ends the process without running static destructors. It frees the shared instance entries,
 * flushes the C++ and C streams, runs the leak check in sanitizer builds, then calls _Exit, which
 * neither flushes stdio nor runs exit handlers.
 */
#include "components/core/process_end.h"

#include "components/core/app_instances.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#define SV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define SV_LEAK_CHECK 1
#endif
#endif

#ifdef SV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace sv {

void EndProcess(int status)
{
    FreeCoreAppInstances();
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
#ifdef SV_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

} // namespace sv

#undef SV_LEAK_CHECK
