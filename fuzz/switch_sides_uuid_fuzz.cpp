// Feeds arbitrary text to the switch-sides UUID reader and checks that whatever it accepts is
// one of its forms (32 digits, hyphenated, braced, "urn:uuid:") and writes back, hyphenated in
// lower case, to a text that reads to the same 16 bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ipc/switch_sides.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uuid = libvantrel::ipc::parse_uuid(text);
  if (!uuid) return 0;
  FUZZ_CHECK(size == 32 || size == 36 || size == 38 || size == 45);
  const std::string written = libvantrel::ipc::uuid_text(*uuid);
  FUZZ_CHECK(written.size() == 36);
  const auto again = libvantrel::ipc::parse_uuid(written);
  FUZZ_CHECK(again && *again == *uuid);
  return 0;
}
