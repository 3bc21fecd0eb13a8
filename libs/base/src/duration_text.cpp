#include "base/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace zeb_common {

namespace {

// `whole` followed by `fraction` / `scale` as decimal digits without trailing zeros;
// `scale` is the value of the fraction's first digit place times ten.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (fraction != 0) {
    out += '.';
    for (std::uint64_t place = scale / 10; fraction != 0 && place != 0; place /= 10) {
      out += static_cast<char>('0' + fraction / place);
      fraction %= place;
    }
  }
  return out + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "µs");
  return decimal(ns, 0, 1, "ns");
}

}  // namespace zeb_common
