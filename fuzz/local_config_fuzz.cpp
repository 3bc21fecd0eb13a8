// Arbitrary per-user settings-file bytes through the lenient record reader: it never crashes,
// and a record it accepts is written back as TOML that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zeb_common/config/local_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cfg = zeb_common::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = cfg::local_config_from_toml_text(text);
  if (!record.has_value()) return 0;
  auto again = cfg::local_config_from_toml_text(cfg::local_config_to_toml(*record));
  if (!again.has_value() || !(*again == *record)) __builtin_trap();
  return 0;
}
