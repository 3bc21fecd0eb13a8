// Arbitrary bytes through the codec record reader: it never crashes, and a record it accepts
// is written in both layouts as JSON that reads back as the same record, and the compact text
// of the read-back record is the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capsel/hwcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hw = capsel::common::hwcodec;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = hw::parse_hwcodec_config(text);
  if (!record.has_value()) return 0;
  const std::string compact = hw::hwcodec_config_to_json(*record);
  for (const std::string& written : {compact, hw::hwcodec_config_to_pretty_json(*record)}) {
    auto again = hw::parse_hwcodec_config(written);
    if (!again.has_value() || !(*again == *record)) __builtin_trap();
    if (hw::hwcodec_config_to_json(*again) != compact) __builtin_trap();
  }
  (void)hw::debug_string(*record);
  return 0;
}
