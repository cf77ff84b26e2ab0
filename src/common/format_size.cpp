/*
 * Turns a byte count into text, using five unit words kept in one process-wide array guarded by
 * one mutex. SetSizeUnitWords replaces all five words together and FormatSize reads one word per
 * call, so a word is never read half set. The words stay empty until they are set.
 */
#include "common/format_size.h"

#include "components/core/text_format.h"

#include <array>
#include <mutex>

namespace sv {

namespace {

std::mutex& unitLock()
{
    static std::mutex lock;
    return lock;
}

std::array<std::string, 5>& unitWords()
{
    static std::array<std::string, 5> words;
    return words;
}

std::string unitWord(int unit)
{
    std::lock_guard<std::mutex> guard(unitLock());
    return unitWords()[static_cast<std::size_t>(unit)];
}

} // namespace

void SetSizeUnitWords(const std::string& bytes, const std::string& kilo, const std::string& mega,
                      const std::string& giga, const std::string& tera)
{
    std::lock_guard<std::mutex> guard(unitLock());
    unitWords() = {bytes, kilo, mega, giga, tera};
}

std::string FormatSize(std::int64_t count)
{
    constexpr int kTera = 4;
    if (count < 1024) return FormatText("%-4lld %s", static_cast<long long>(count), unitWord(0).c_str());
    double v = static_cast<double>(count) / 1024.0;
    int unit = 1;
    // Example: 1,572,864 gives 1536 after the first division, then 1.5 with unit 2 (mega). The
    // loop stops at tera, so a larger count shows as 1024 tera or more.
    while (v >= 1024.0 && unit < kTera) {
        v /= 1024.0;
        ++unit;
    }
    // Three significant digits would round 999.5 .. 999.99 up to "1e+03"; from there on the
    // whole part reads best, as it does from 1000 on.
    if (v >= 999.5) return FormatText("%llu %s", static_cast<unsigned long long>(v), unitWord(unit).c_str());
    return FormatText("%.3g %s", v, unitWord(unit).c_str());
}

} // namespace sv
