// A byte count as people read it: "512  b.", "1.5 Kb.", "1023 Mb." with the unit words the
// application sets from its language texts.
#pragma once

#include <cstdint>
#include <string>

namespace sv {

// Bytes, kilo-, mega-, giga- and tera-byte words; empty until set.
void SetSizeUnitWords(const std::string& bytes, const std::string& kilo, const std::string& mega,
                      const std::string& giga, const std::string& tera);

// Below 1024: the count left-aligned in four places. Else the value in the largest unit (up to
// tera) under 1024: three significant digits below 1000, the whole part from 1000 on.
std::string FormatSize(std::int64_t count);

} // namespace sv
