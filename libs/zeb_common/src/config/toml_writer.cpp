#include "zeb_common/config/toml_writer.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace zeb_common::config {

TomlValue TomlValue::string(std::string text) {
  TomlValue v;
  v.kind = Kind::String;
  v.text = std::move(text);
  return v;
}

TomlValue TomlValue::integer(std::int64_t number) {
  TomlValue v;
  v.kind = Kind::Integer;
  v.number = number;
  return v;
}

TomlValue TomlValue::boolean(bool flag) {
  TomlValue v;
  v.kind = Kind::Boolean;
  v.flag = flag;
  return v;
}

TomlValue TomlValue::array(TomlArray items) {
  TomlValue v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

TomlValue TomlValue::table(TomlTable entries) {
  TomlValue v;
  v.kind = Kind::Table;
  v.entries = std::move(entries);
  return v;
}

TomlValue TomlValue::bytes(const std::vector<std::uint8_t>& data) {
  TomlArray items;
  items.reserve(data.size());
  for (std::uint8_t b : data) items.push_back(integer(b));
  return array(std::move(items));
}

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends the escape of one byte that a basic string does not hold raw.
void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: out += fmt::format("\\u{:04X}", c);
  }
}

Result<std::string> basic_string(std::string_view s) {
  if (!utf8::is_valid(s)) return fail("TOML text is not valid UTF-8");
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || is_control(c))
      append_escaped(out, c);
    else
      out += ch;
  }
  out += '"';
  return out;
}

// A text that spans lines, between """ and """ with the line breaks kept. A quotation mark
// is escaped only where it would make three in a row or stand before the closing
// delimiter; tab stays raw, other control characters are escaped.
Result<std::string> multi_line_basic_string(std::string_view s) {
  if (!utf8::is_valid(s)) return fail("TOML text is not valid UTF-8");
  std::size_t trailing_quotes = 0;
  while (trailing_quotes < s.size() && s[s.size() - 1 - trailing_quotes] == '"') ++trailing_quotes;
  // The line break right after the opening delimiter is not part of the value.
  std::string out = "\"\"\"\n";
  int raw_quotes = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      if (raw_quotes == 2 || i >= s.size() - trailing_quotes) {
        append_escaped(out, c);
        raw_quotes = 0;
      } else {
        out += '"';
        ++raw_quotes;
      }
      continue;
    }
    raw_quotes = 0;
    if (c == '\\' || (is_control(c) && c != '\t' && c != '\n'))
      append_escaped(out, c);
    else
      out += static_cast<char>(c);
  }
  out += "\"\"\"";
  return out;
}

// A literal string holds no control character but tab (and, spanning lines, line feed; a
// carriage return would be read back as part of a line ending), and a multi-line one no
// three single quotes in a row.
bool fits_literal(std::string_view s, bool multi_line) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (is_control(c) && c != '\t' && !(multi_line && c == '\n')) return false;
    if (!multi_line && c == '\'') return false;
  }
  return !multi_line || s.find("'''") == std::string_view::npos;
}

Result<std::string> string_value(std::string_view s) {
  const bool multi_line = s.find('\n') != std::string_view::npos;
  if (!fits_literal(s, multi_line)) return multi_line ? multi_line_basic_string(s) : basic_string(s);
  if (!utf8::is_valid(s)) return fail("TOML text is not valid UTF-8");
  // The line break right after the opening delimiter is not part of the value.
  if (multi_line) return "'''\n" + std::string(s) + "'''";
  return "'" + std::string(s) + "'";
}

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> key_text(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  return basic_string(key);
}

Result<> write_value(const TomlValue& v, std::size_t indent, std::string& out) {
  switch (v.kind) {
    case TomlValue::Kind::String: {
      auto s = string_value(v.text);
      if (!s.has_value()) return fail(s.error());
      out += *s;
      return {};
    }
    case TomlValue::Kind::Integer:
      out += std::to_string(v.number);
      return {};
    case TomlValue::Kind::Boolean:
      out += v.flag ? "true" : "false";
      return {};
    case TomlValue::Kind::Table:
      return fail("TOML writer: table inside an array");
    case TomlValue::Kind::Array:
      break;
  }
  if (v.items.size() < 2) {
    out += '[';
    for (const TomlValue& item : v.items)
      if (auto r = write_value(item, indent, out); !r.has_value()) return r;
    out += ']';
    return {};
  }
  out += "[\n";
  for (const TomlValue& item : v.items) {
    out.append(indent + 4, ' ');
    if (auto r = write_value(item, indent + 4, out); !r.has_value()) return r;
    out += ",\n";
  }
  out.append(indent, ' ');
  out += ']';
  return {};
}

// Plain values of `table` first, then each nested table as a section named `prefix` + key.
Result<> write_table(const TomlTable& table, const std::string& prefix, std::string& out) {
  for (const TomlEntry& e : table) {
    if (e.value.kind == TomlValue::Kind::Table) continue;
    auto key = key_text(e.key);
    if (!key.has_value()) return fail(key.error());
    out += *key;
    out += " = ";
    if (auto r = write_value(e.value, 0, out); !r.has_value()) return r;
    out += '\n';
  }
  for (const TomlEntry& e : table) {
    if (e.value.kind != TomlValue::Kind::Table) continue;
    auto key = key_text(e.key);
    if (!key.has_value()) return fail(key.error());
    std::string name = prefix.empty() ? *key : prefix + "." + *key;
    if (!out.empty()) out += '\n';
    out += "[" + name + "]\n";
    if (auto r = write_table(e.value.entries, name, out); !r.has_value()) return r;
  }
  return {};
}

}  // namespace

Result<std::string> write_toml(const TomlTable& document) {
  std::string out;
  if (auto r = write_table(document, "", out); !r.has_value()) return fail(r.error());
  return out;
}

}  // namespace zeb_common::config
