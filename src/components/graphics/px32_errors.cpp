// The reporter that stands in for exceptions a destructor would raise.
#include "components/graphics/px32_errors.h"

#include <cstdio>
#include <mutex>

namespace sv {

namespace {
std::mutex reporterMutex;
TErrorReporter& reporter()
{
    static TErrorReporter r;
    return r;
}
} // namespace

void SetErrorReporter(TErrorReporter r)
{
    std::lock_guard lock(reporterMutex);
    reporter() = std::move(r);
}

void ReportError(const std::string& message)
{
    std::lock_guard lock(reporterMutex);
    if (reporter())
        reporter()(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace sv
