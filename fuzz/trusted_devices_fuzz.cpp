// Arbitrary bytes through the trusted-device list reader: it never crashes, and a list it
// accepts is written as JSON that reads back as the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zeb_common/config/trusted_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cfg = zeb_common::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = cfg::trusted_devices_from_json(text);
  if (!list.has_value()) return 0;
  auto again = cfg::trusted_devices_from_json(cfg::trusted_devices_to_json(*list));
  if (!again.has_value() || !(*again == *list)) __builtin_trap();
  return 0;
}
