// The JSON writer of the IPC messages: the exact compact text that an IPC frame carries.
//
// Form: no whitespace anywhere; objects list their members in declaration order;
// adjacently tagged enums (`Data` and its nested enums) are {"t":name,"c":payload}
// with no "c" for a unit variant, and an absent optional payload is written null;
// `Key`, `MouseButton` and `ByteResult` are externally tagged ("Name" for a unit
// variant, {"Name":payload} otherwise); bytes are arrays of numbers 0-255; map entries
// come in the map's order. Writing cannot fail.
//
// Written by hand on purpose: the member order, the escapes and the float format are
// fixed by the protocol and differ from what general JSON libraries produce.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "ipc/data.h"

namespace libvantrel::ipc {

// Appends the JSON text of `d` to `out`.
void write_data_json(const Data& d, std::string& out);
// The JSON text of `d` in a new string.
std::string data_to_json(const Data& d);

// Appends the JSON form of one value, as it appears inside a message.
void write_json(std::string& out, const Data& v);
void write_json(std::string& out, const FS& v);
void write_json(std::string& out, const DataKeyboard& v);
void write_json(std::string& out, const DataKeyboardResponse& v);
void write_json(std::string& out, const DataMouse& v);
void write_json(std::string& out, const DataControl& v);
void write_json(std::string& out, const DataPortableService& v);
void write_json(std::string& out, const CustomEvent& v);
void write_json(std::string& out, const Cursor& v);
void write_json(std::string& out, const Key& v);
void write_json(std::string& out, MouseButton v);
void write_json(std::string& out, PrivacyModeState v);
void write_json(std::string& out, const ByteResult& v);
void write_json(std::string& out, const Socks5Server& v);
void write_json(std::string& out, const zeb_common::config::Config& v);
void write_json(std::string& out, const zeb_common::config::Config2& v);

// The JSON form of any value that has a write_json overload above.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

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

// Test and log output: the message's JSON text.
std::ostream& operator<<(std::ostream& os, const Data& d);

}  // namespace libvantrel::ipc
