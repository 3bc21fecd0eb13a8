#include "tapvane/key.h"

#include <fmt/format.h>

namespace tapvane {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
        append_utf8(out, c);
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
