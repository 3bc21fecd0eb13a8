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
#include "zeb_common/json/writer.h"

namespace libvantrel::ipc {

using zeb_common::json::write_json_f32;
using zeb_common::json::write_json_string;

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

// Test and log output: the message's JSON text.
std::ostream& operator<<(std::ostream& os, const Data& d);

}  // namespace libvantrel::ipc
