#include "ipc/nested_readers.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace libvantrel::ipc {

namespace nested_detail {
JsonFailure no_such_nested_variant(std::string_view enum_name, std::size_t variant) {
  return invalid_value(fmt::format("variant index {}", variant), fmt::format("a variant of {}", enum_name));
}
}  // namespace nested_detail

JsonResult<std::size_t> variant_from_bytes(std::span<const std::uint8_t> bytes,
                                           std::span<const std::string_view> names) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const std::size_t i = find_name(names, text); i != NOT_FOUND) return i;
  return unknown_variant(zeb_common::utf8::lossy(text), names);
}

JsonResult<std::size_t> custom_event_variant_from_bytes(std::span<const std::uint8_t> bytes) {
  return variant_from_bytes(bytes, CustomEvent::VARIANT_NAMES);
}

}  // namespace libvantrel::ipc
