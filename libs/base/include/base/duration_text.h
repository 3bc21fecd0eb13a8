// The standard text of a duration in log lines: a decimal number in the largest unit that
// fits and its suffix, "s", "ms", "µs" or "ns", with every significant fractional digit and
// no trailing zeros ("1.5s", "2ms", "1.000001ms", "850ns", "0ns").
#pragma once

#include <chrono>
#include <string>

namespace zeb_common {

// `d` as above; a negative duration is written as zero.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace zeb_common
