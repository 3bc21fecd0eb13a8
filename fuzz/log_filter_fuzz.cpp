// Arbitrary values of the log-filter environment variable. A value that parses gives a filter
// whose rules hold for every target: a record that passes also passes at every more severe
// level, nothing more verbose than the filter's most verbose level passes, and the value
// repeated after itself is the same filter. A value read from the environment is the parsed
// filter when it is valid UTF-8 and parses, else the default.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "zeb_common/logging.h"
#include "fuzz_check.h"

using zeb_common::log::Filter;
using zeb_common::log::Level;

namespace {

constexpr Level kLevels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};

// The module paths named in the value, each cut at every "::", and a few others.
std::vector<std::string> targets_of(std::string_view spec) {
  std::vector<std::string> out = {"", "zeb_common::config", "libvantrel::ipc", "webrtc"};
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view entry = spec.substr(pos, comma - pos);
    std::string_view module = entry.substr(0, entry.find('='));
    while (!module.empty() && (module.front() == ' ' || module.front() == '\t')) module.remove_prefix(1);
    while (!module.empty() && (module.back() == ' ' || module.back() == '\t')) module.remove_suffix(1);
    out.emplace_back(module);
    out.push_back(std::string(module) + "::x");
    for (size_t sep = module.find("::"); sep != std::string_view::npos; sep = module.find("::", sep + 2))
      out.emplace_back(module.substr(0, sep));
    pos = comma + 1;
  }
  return out;
}

bool same_rules(const Filter& a, const Filter& b, const std::vector<std::string>& targets) {
  if (a.max_level() != b.max_level()) return false;
  for (const auto& t : targets)
    for (Level l : kLevels)
      if (a.enabled(l, t) != b.enabled(l, t)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string_view env_value(value.c_str());  // what the environment can hold: up to a NUL
  const auto targets = targets_of(env_value);

  auto parsed = Filter::parse(env_value);
  const Filter from_env = Filter::from_env(value.c_str());
  if (parsed.has_value() && zeb_common::utf8::is_valid(env_value))
    FUZZ_CHECK(same_rules(from_env, *parsed, targets));
  else
    FUZZ_CHECK(same_rules(from_env, Filter::default_filter(), targets));

  if (!parsed.has_value()) return 0;
  for (const auto& t : targets) {
    bool passed = false;
    for (auto it = std::rbegin(kLevels); it != std::rend(kLevels); ++it) {
      const bool now = parsed->enabled(*it, t);
      FUZZ_CHECK(!passed || now);
      if (now) FUZZ_CHECK(*it <= parsed->max_level());
      passed = now;
    }
  }
  auto twice = Filter::parse(std::string(env_value) + "," + std::string(env_value));
  FUZZ_CHECK(twice.has_value() && same_rules(*twice, *parsed, targets));
  return 0;
}
