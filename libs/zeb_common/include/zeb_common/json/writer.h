// The JSON writer's exact forms of strings and 32-bit floats, shared by every JSON text the
// service writes with fixed rules (the IPC messages, the trusted-device list).
//
// Written by hand on purpose: the escapes and the float format are fixed and differ from
// what general JSON libraries produce.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace zeb_common::json
