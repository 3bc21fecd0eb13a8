#include "ipc/nested_readers.h"

#include <fmt/format.h>

namespace libvantrel::ipc {

namespace nested_detail {
JsonFailure no_such_nested_variant(std::string_view enum_name, std::size_t variant) {
  return invalid_value(fmt::format("variant index {}", variant), fmt::format("a variant of {}", enum_name));
}
}  // namespace nested_detail

namespace {
// Length of the valid UTF-8 sequence at the start of `s`, or the length of the maximal
// subpart of one that is cut off or broken (at least 1), with `valid` telling which.
std::size_t utf8_sequence(std::span<const std::uint8_t> s, bool& valid) {
  const std::uint8_t b0 = s[0];
  valid = false;
  if (b0 < 0x80) {
    valid = true;
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) return i;
    const std::uint8_t b = s[i];
    const std::uint8_t l = i == 1 ? lo : 0x80;
    const std::uint8_t h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return i;
  }
  valid = true;
  return i;
}
}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    bool valid = false;
    const std::size_t n = utf8_sequence(bytes, valid);
    if (valid) {
      out.append(reinterpret_cast<const char*>(bytes.data()), n);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes = bytes.subspan(n);
  }
  return out;
}

JsonResult<std::size_t> variant_from_bytes(std::span<const std::uint8_t> bytes,
                                           std::span<const std::string_view> names) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto i = find_variant_name(names, text)) return *i;
  return unknown_variant(utf8_lossy(bytes), names);
}

JsonResult<std::size_t> custom_event_variant_from_bytes(std::span<const std::uint8_t> bytes) {
  return variant_from_bytes(bytes, CustomEvent::VARIANT_NAMES);
}

}  // namespace libvantrel::ipc
