/*
 * Builds JSON text by appending to a string, either compact or indented by two spaces per level.
 * Values, keys and opening brackets first pass through element(), which places commas and line
 * breaks from a stack holding one member count per open container. A key must be followed by
 * exactly one value or container, and each close must match an earlier open; neither is checked
 * here.
 */
#include "zeb_common/json/writer.h"

#include <charconv>
#include <cmath>

namespace zeb_common::json {

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text is neither escaped nor validated.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_json_f32(std::string& out, float v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0.0f) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr);
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_at; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exp10 = 0;
  // from_chars rejects a leading plus sign, so it is skipped; a minus is left for it to parse.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int e = exp10 + 1;  // 10^(e-1) <= |v| < 10^e
  const auto n = static_cast<int>(digits.size());
  // With 1500, digits are "15" and e is 4, so two zeros are added: 1500.0.
  if (e >= 1 && e <= 13) {
    if (n <= e) {
      out.append(digits);
      out.append(static_cast<std::size_t>(e - n), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(e));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(e));
    }
  } else if (e >= -5 && e <= 0) {
    // With 0.00123, digits are "123" and e is -2, giving two zeros after the point.
    out.append("0.");
    out.append(static_cast<std::size_t>(-e), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char ebuf[8];
    const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, e - 1);
    // With a length: the pointer-pair form copies the whole string at each call with the
    // fuzz build's compiler and library, which makes long texts quadratic.
    out.append(ebuf, static_cast<std::size_t>(er.ptr - ebuf));
  }
}

void JsonWriter::line_break(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void JsonWriter::element() {
  // The key already counted this member and wrote its comma, so its value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) line_break(counts_.size());
}

void JsonWriter::open(char bracket) {
  // Must precede the push, so that the container counts as a member of its parent.
  element();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const bool had_members = counts_.back() > 0;
  // Popped before the line break so the bracket lines up with the parent's level; an empty
  // container stays on one line.
  counts_.pop_back();
  if (pretty_ && had_members) line_break(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
  element();
  write_json_string(out_, name);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  element();
  write_json_string(out_, text);
}

void JsonWriter::uint(std::uint64_t v) {
  element();
  out_.append(std::to_string(v));
}

void JsonWriter::sint(std::int64_t v) {
  element();
  out_.append(std::to_string(v));
}

}  // namespace zeb_common::json
