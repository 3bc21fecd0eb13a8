// The JSON writer's exact forms of strings and 32-bit floats, shared by every JSON text the
// service writes with fixed rules (the IPC messages, the trusted-device list, the codec
// record), and a writer of whole values in a compact or a pretty layout.
//
// Written by hand on purpose: the escapes and the float format are fixed and differ from
// what general JSON libraries produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeb_common::json {

// A JSON string: `"` `\` and the short escapes \b \t \n \f \r; every other byte below
// 0x20 as \u00xx (lower-case hex); everything else, "/" 0x7F and non-ASCII included,
// copied unchanged.
void write_json_string(std::string& out, std::string_view text);

// A 32-bit float: the shortest decimal that reads back to the same value, laid out by
// its decimal exponent e (10^(e-1) <= |v| < 10^e of that decimal): for e in 1..13
// plain with a fraction (1.0, 12.5, 123456790.0); for e in -5..0 "0." then -e zeros and
// the digits (0.5, 0.000001); otherwise d[.ddd]e<e-1> (1e13, 1.5e-7). Zero is 0.0,
// negative zero -0.0; NaN and infinities are null.
void write_json_f32(std::string& out, float v);

// One JSON value written piece by piece: objects and arrays opened and closed, member names,
// strings (write_json_string) and integers. The caller writes a well-formed value: a key
// before each member value, every container closed.
//   Compact: no white space at all.
//   Pretty: two spaces of indentation per level; a container with members opens with its
//   bracket, puts each member or element on a line of its own one level deeper, separates
//   them by a comma at the end of the line and closes with its bracket on a line of its own
//   at the indentation of the opening line; an empty container is "[]" or "{}"; a key is
//   followed by ": ". No line break before the first character or after the last.
class JsonWriter {
 public:
  enum class Layout : std::uint8_t { Compact, Pretty };

  JsonWriter(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The name of the next member; its value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);

 private:
  // Before a value: the comma and line break of a container, unless a key went first.
  void element();
  void open(char bracket);
  void close(char bracket);
  void line_break(std::size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<std::size_t> counts_;  // members written so far, per open container
};

}  // namespace zeb_common::json
