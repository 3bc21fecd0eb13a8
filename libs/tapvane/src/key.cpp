#include "tapvane/key.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tapvane {

namespace {

std::string char_literal(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\0': out += "\\0"; break;
    case U'\t': out += "\\t"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      } else {
        zeb_common::utf8::append_scalar(out, c);
      }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string key_debug_text(const Key& key) {
  switch (key.name) {
    case KeyName::Layout:
      return fmt::format("Layout({})", char_literal(key.layout));
    case KeyName::Raw:
      return fmt::format("Raw({})", key.raw);
    default:
      return std::string(key.variant_name());
  }
}

}  // namespace tapvane
