// Rendezvous messages shared by the codec tests and the benchmark: hex input, and one
// message per body member with every field away from its default.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zeb_common/rendezvous_messages.h"

namespace rendezvous_samples {

using namespace zeb_common::rendezvous_messages;

// "A2 01 0x00" style text (spaces and an optional 0x ignored) to bytes.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
      ++i;
      continue;
    }
    digits += text[i];
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
      digits.clear();
    }
  }
  if (!digits.empty()) std::abort();
  return out;
}

// The encoding of `m`; serialising a message held in memory does not fail.
inline std::vector<std::uint8_t> encode(const RendezvousMessage& m) {
  auto out = m.serialize();
  if (!out.has_value()) std::abort();
  return *out;
}

inline Bytes bytes(std::string_view text) { return Bytes::copy_from(text); }

inline RendezvousMessage message_of(Body body) {
  RendezvousMessage m;
  m.body = std::move(body);
  return m;
}

inline NestedInt64 nested_int64(std::int64_t v) {
  NestedInt64 n;
  n.field1 = v;
  return n;
}
inline NestedString nested_string(std::string v) {
  NestedString n;
  n.field1 = std::move(v);
  return n;
}
inline StringPair string_pair(std::string a, std::string b) {
  StringPair p;
  p.field1 = std::move(a);
  p.field2 = std::move(b);
  return p;
}

inline ServerListUpdate server_list(std::int32_t serial, std::vector<std::string> servers) {
  ServerListUpdate s;
  s.serial = serial;
  s.rendezvous_servers = std::move(servers);
  return s;
}

// One message per body member (fields 6 to 28 in order), every field set: text with
// multi-byte characters, bytes that are not UTF-8, negative and extreme integers, nested
// messages present, repeated fields with several elements (one of them empty).
inline std::vector<RendezvousMessage> every_member_filled() {
  std::vector<RendezvousMessage> out;
  {
    RendezvousBody6 b;
    b.field1 = "héllo";
    b.field2 = -1;
    out.push_back(message_of(b));
  }
  {
    RendezvousBody7 b;
    b.field2 = true;
    out.push_back(message_of(b));
  }
  {
    RendezvousBody8 b;
    b.field1 = "one";
    b.field2 = 2;
    b.field3 = "three";
    b.field4 = INT32_MAX;
    b.field5 = "five";
    b.field6 = "six";
    b.field7 = INT32_MIN;
    b.field8 = true;
    b.field9 = 300;
    b.field10 = bytes("\xff\x00\xfe");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody9 b;
    b.field1 = bytes("\xc3\x28");
    b.field2 = "two";
    b.field3 = 3;
    b.field4 = -4;
    b.field5 = true;
    b.field6 = 6;
    b.field7 = bytes("seven");
    b.field8 = nested_int64(INT64_MIN);
    b.field9 = nested_string("nine");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody10 b;
    b.field1 = bytes("one");
    b.field2 = "two";
    b.field3 = "three";
    b.field4 = 4;
    b.field5 = "five";
    b.field6 = 6;
    b.field7 = bytes(std::string(200, '\x07'));
    out.push_back(message_of(b));
  }
  {
    RendezvousBody11 b;
    b.field1 = bytes("one");
    b.field2 = bytes("two");
    b.field3 = 3;
    b.field4 = "four";
    b.field5_or_6.emplace<1>(5);
    b.field7 = "seven";
    b.field8 = 8;
    b.field9 = true;
    b.field10 = 10;
    b.field11 = bytes("eleven");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody12 b;
    b.field1 = bytes("one");
    b.field2 = "two";
    b.field3 = bytes("three");
    b.field4 = nested_int64(4);
    b.field5 = nested_string("");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody13 b;
    b.field1 = bytes("one");
    b.field2 = bytes("two");
    b.field3 = "three";
    b.field4 = "four";
    b.field5 = "five";
    b.field6 = bytes("six");
    out.push_back(message_of(b));
  }
  out.push_back(message_of(server_list(14, {"rs1.example.org:21116", "", "rs2.example.org"})));
  {
    RendezvousBody15 b;
    b.field1 = "one";
    b.field2 = bytes("two");
    b.field3 = bytes("three");
    b.field4 = "four";
    b.field5 = true;
    out.push_back(message_of(b));
  }
  {
    RendezvousBody16 b;
    b.field1 = 16;
    b.field2 = -16;
    out.push_back(message_of(b));
  }
  {
    RendezvousBody17 b;
    b.field1 = "日本";
    out.push_back(message_of(b));
  }
  {
    RendezvousBody18 b;
    b.field1 = "one";
    b.field2 = "two";
    b.field3 = bytes("three");
    b.field4 = "four";
    b.field5 = true;
    b.field6 = "six";
    b.field7 = 7;
    b.field8 = "eight";
    b.field9 = nested_int64(9);
    b.field10 = nested_string("ten");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody19 b;
    b.field1 = bytes("one");
    b.field2 = "two";
    b.field3 = "three";
    b.field4_or_5.emplace<2>(bytes("five"));
    b.field6 = "six";
    b.field7 = "seven";
    b.field9 = 9;
    b.field10 = bytes("ten");
    b.field11 = 11;
    out.push_back(message_of(b));
  }
  {
    NatTestRequest b;
    b.serial = 20;
    out.push_back(message_of(b));
  }
  {
    NatTestResponse b;
    b.port = 21;
    b.server_list = server_list(3, {"a.example:21116", "b.example"});
    out.push_back(message_of(b));
  }
  {
    RendezvousBody22 b;
    b.field1 = "1";
    b.field2 = "2";
    b.field3 = "3";
    b.field4 = "4";
    b.field5 = "5";
    b.field6 = "6";
    b.field7 = "7";
    out.push_back(message_of(b));
  }
  {
    RendezvousBody23 b;
    b.field1 = "one";
    b.field2 = {"a", "", "c"};
    out.push_back(message_of(b));
  }
  {
    RendezvousBody24 b;
    b.field1 = bytes("\x80\x81");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody25 b;
    b.field1 = {bytes("x"), Bytes(), bytes("\xff")};
    out.push_back(message_of(b));
  }
  {
    RendezvousBody26 b;
    b.field1 = "twenty-six";
    out.push_back(message_of(b));
  }
  {
    RendezvousBody27 b;
    b.field1 = "one";
    b.field2 = "two";
    b.field3 = {string_pair("k", "v"), string_pair("", "")};
    b.field4 = bytes("four");
    out.push_back(message_of(b));
  }
  {
    RendezvousBody28 b;
    b.field1 = -28;
    b.field2 = {string_pair("a", "b")};
    b.field3 = bytes("three");
    b.field4 = "four";
    out.push_back(message_of(b));
  }
  return out;
}

// The benchmark's messages: a NatTestResponse carrying a list of ten servers, and a
// RendezvousBody18 with every field set, about 1 KB encoded.
inline RendezvousMessage response_with_ten_servers() {
  NatTestResponse r;
  r.port = 52'731;
  std::vector<std::string> servers;
  for (int i = 0; i < 10; ++i) servers.push_back("rs-" + std::to_string(i) + ".rendezvous.example.net:21116");
  r.server_list = server_list(17, std::move(servers));
  return message_of(std::move(r));
}

inline RendezvousMessage body18_about_1kb() {
  RendezvousBody18 b;
  b.field1 = "1A2B3C4D5E";
  b.field2 = std::string(96, 'p');
  std::string raw(512, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 37 + 11);
  b.field3 = bytes(raw);
  b.field4 = "relay.example.net:21117";
  b.field5 = true;
  b.field6 = std::string(160, 'u') + "ü";
  b.field7 = 123'456;
  b.field8 = std::string(120, 'v');
  b.field9 = nested_int64(1'700'000'000'123);
  b.field10 = nested_string(std::string(40, 'n'));
  return message_of(std::move(b));
}

}  // namespace rendezvous_samples
