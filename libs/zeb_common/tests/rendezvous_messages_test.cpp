#include "zeb_common/rendezvous_messages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendezvous_samples.h"

namespace {

using namespace zeb_common::rendezvous_messages;
using rendezvous_samples::bytes;
using rendezvous_samples::encode;
using rendezvous_samples::hex;
using rendezvous_samples::message_of;
using rendezvous_samples::server_list;

NatTestRequest request(std::int32_t serial) {
  NatTestRequest r;
  r.serial = serial;
  return r;
}

NatTestResponse response(std::int32_t port, std::optional<ServerListUpdate> list = std::nullopt) {
  NatTestResponse r;
  r.port = port;
  r.server_list = std::move(list);
  return r;
}

struct EncodeCase {
  const char* name;
  RendezvousMessage message;
  const char* wire;
};

std::vector<EncodeCase> encode_cases() {
  std::vector<EncodeCase> cases;
  cases.push_back({"empty message", RendezvousMessage{}, ""});
  cases.push_back({"request serial 0", message_of(request(0)), "A2 01 00"});
  cases.push_back({"request serial 7", message_of(request(7)), "A2 01 02 08 07"});
  cases.push_back({"request serial -1 takes ten bytes", message_of(request(-1)),
                   "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"});
  cases.push_back({"request serial INT32_MIN", message_of(request(INT32_MIN)),
                   "A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01"});
  cases.push_back({"response port 4660", message_of(response(4660)), "AA 01 03 08 B4 24"});
  cases.push_back({"response port 0 without list", message_of(response(0)), "AA 01 00"});
  cases.push_back({"present empty server list is written", message_of(response(0, ServerListUpdate{})),
                   "AA 01 02 12 00"});
  cases.push_back({"empty server text written, zero serial not", message_of(server_list(0, {"", "a.b"})),
                   "72 07 12 00 12 03 61 2E 62"});
  {
    RendezvousBody7 b;
    b.field2 = true;
    cases.push_back({"bool true", message_of(b), "3A 02 10 01"});
  }
  {
    // The one-of (field 6 here) comes after every other field, field 11 included, and
    // before the unknown fields.
    RendezvousBody11 b;
    b.field3 = 1;
    b.field5_or_6 = false;
    b.field7 = "x";
    b.field11 = bytes("z");
    b.unknown_fields.add_varint(12, 1);
    cases.push_back({"one-of after the other fields", message_of(b), "5A 0C 18 01 3A 01 78 5A 01 7A 30 00 60 01"});
  }
  {
    RendezvousBody11 b;
    b.field5_or_6 = 0;
    cases.push_back({"one-of int32 at its default", message_of(b), "5A 02 28 00"});
  }
  {
    RendezvousBody19 b;
    b.field11 = 1;
    b.field4_or_5 = std::string();
    b.field1 = bytes("a");
    cases.push_back({"one-of empty string", message_of(b), "9A 01 07 0A 01 61 58 01 22 00"});
  }
  {
    RendezvousBody12 b;
    b.field4 = NestedInt64{};
    b.field5 = NestedString{};
    cases.push_back({"present empty nested messages", message_of(b), "62 04 22 00 2A 00"});
  }
  {
    RendezvousBody27 b;
    b.field3.resize(2);
    b.field3[1].field2 = "v";
    cases.push_back({"repeated messages, empty one included", message_of(b), "DA 01 07 1A 00 1A 03 12 01 76"});
  }
  {
    RendezvousMessage m = message_of(request(1));
    m.unknown_fields.add_varint(3, 1);
    m.unknown_fields.add_fixed64(1, 0x0807060504030201);
    cases.push_back({"envelope unknown fields after the body", m, "A2 01 02 08 01 09 01 02 03 04 05 06 07 08 18 01"});
  }
  return cases;
}

TEST(RendezvousMessagesTest, EncodesToExactBytesAndReadsThemBack) {
  for (const EncodeCase& c : encode_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> want = hex(c.wire);
    const std::vector<std::uint8_t> got = encode(c.message);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.capacity(), got.size()) << "the output is allocated once, at its exact size";
    EXPECT_EQ(c.message.cached_size.get(), want.size());
    auto back = RendezvousMessage::parse(want);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.message);
  }
}

struct DecodeCase {
  const char* name;
  const char* input;
  RendezvousMessage expected;
  const char* rewritten;  // what encoding the parsed message writes
};

std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  cases.push_back({"empty payload", "", RendezvousMessage{}, ""});
  cases.push_back({"response with port", "AA 01 03 08 B4 24", message_of(response(4660)), "AA 01 03 08 B4 24"});
  cases.push_back({"a later member replaces another kind", "AA 01 03 08 B4 24 A2 01 02 08 07",
                   message_of(request(7)), "A2 01 02 08 07"});
  cases.push_back({"a later member of the same kind replaces it whole",
                   "AA 01 0B 08 01 12 07 08 05 12 03 61 2E 62 AA 01 02 08 02", message_of(response(2)),
                   "AA 01 02 08 02"});
  cases.push_back({"a second server list replaces the first", "AA 01 0D 12 05 12 03 61 2E 62 12 04 12 02 63 64",
                   message_of(response(0, server_list(0, {"cd"}))), "AA 01 06 12 04 12 02 63 64"});
  cases.push_back({"the last scalar wins", "A2 01 04 08 01 08 02", message_of(request(2)), "A2 01 02 08 02"});
  cases.push_back({"INT32_MIN", "A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01", message_of(request(INT32_MIN)),
                   "A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01"});
  {
    RendezvousMessage m;
    m.unknown_fields.add_varint(21, 5);
    cases.push_back({"member number with the varint wire type is unknown", "A8 01 05", m, "A8 01 05"});
  }
  {
    RendezvousMessage m = message_of(request(7));
    m.unknown_fields.add_varint(3, 1);
    cases.push_back({"unknown before the body is written after it", "18 01 A2 01 02 08 07", m,
                     "A2 01 02 08 07 18 01"});
  }
  {
    NatTestResponse r = response(0, ServerListUpdate{});
    r.unknown_fields.add_varint(3, 5);
    cases.push_back({"unknown in a member is written after its fields", "AA 01 04 18 05 12 00", message_of(r),
                     "AA 01 04 12 00 18 05"});
  }
  {
    NatTestRequest r;
    r.unknown_fields.add_length_delimited(1, bytes("A").span());
    cases.push_back({"known number with another wire type is unknown", "A2 01 03 0A 01 41", message_of(r),
                     "A2 01 03 0A 01 41"});
  }
  {
    RendezvousBody7 b;
    b.field2 = true;
    cases.push_back({"bool from varint 2", "3A 02 10 02", message_of(b), "3A 02 10 01"});
  }
  {
    RendezvousBody7 b;
    b.unknown_fields.add_varint(1, 5);
    cases.push_back({"no field 1 in RendezvousBody7", "3A 02 08 05", message_of(b), "3A 02 08 05"});
  }
  {
    RendezvousBody11 b;
    b.field3 = 1;
    b.field5_or_6 = false;
    b.unknown_fields.add_varint(12, 1);
    cases.push_back({"the later one-of field replaces the earlier", "5A 08 28 07 30 00 18 01 60 01", message_of(b),
                     "5A 06 18 01 30 00 60 01"});
  }
  {
    RendezvousBody24 b;
    b.field1 = bytes("\xC3\x28");
    cases.push_back({"bytes fields are not checked as UTF-8", "C2 01 04 0A 02 C3 28", message_of(b),
                     "C2 01 04 0A 02 C3 28"});
  }
  {
    RendezvousMessage m;
    m.unknown_fields.add_fixed64(1, 0x0807060504030201);
    cases.push_back({"only an unknown field", "09 01 02 03 04 05 06 07 08", m, "09 01 02 03 04 05 06 07 08"});
  }
  {
    RendezvousMessage m;
    m.unknown_fields.add_varint((1u << 29) - 1, 0);
    cases.push_back({"largest field number, a tag of exactly 32 bits", "F8 FF FF FF 0F 00", m, "F8 FF FF FF 0F 00"});
  }
  {
    // Per number: fixed32, fixed64, varints, then length-delimited, each in arrival order.
    RendezvousMessage m;
    m.unknown_fields.add_length_delimited(3, bytes("x").span());
    m.unknown_fields.add_varint(3, 7);
    m.unknown_fields.add_length_delimited(3, bytes("y").span());
    m.unknown_fields.add_fixed64(3, 0x0807060504030201);
    m.unknown_fields.add_varint(2, 1);
    m.unknown_fields.add_fixed32(3, 0x04030201);
    m.unknown_fields.add_varint(3, 8);
    cases.push_back({"unknown fields by number and kind, not by arrival",
                     "1A 01 78 18 07 1D 01 02 03 04 19 01 02 03 04 05 06 07 08 10 01 1A 01 79 18 08", m,
                     "10 01 1D 01 02 03 04 19 01 02 03 04 05 06 07 08 18 07 18 08 1A 01 78 1A 01 79"});
  }
  {
    RendezvousMessage m;
    m.unknown_fields.add_varint(1, 0);
    m.unknown_fields.add_length_delimited(2, bytes("a").span());
    cases.push_back({"unknown tags, varints and lengths in longer forms are written in their shortest",
                     "88 00 80 00 92 80 00 81 00 61", m, "08 00 12 01 61"});
  }
  cases.push_back({"groups are skipped, any end-group number closes them", "13 08 01 1B 0C 24 A2 01 00",
                   message_of(request(0)), "A2 01 00"});
  cases.push_back({"a group inside a member", "A2 01 07 13 0A 01 41 14 08 03", message_of(request(3)),
                   "A2 01 02 08 03"});
  return cases;
}

TEST(RendezvousMessagesTest, ReadsByTheReplaceAndUnknownFieldRules) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    auto got = RendezvousMessage::parse(hex(c.input));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(encode(*got), hex(c.rewritten));
  }
}

TEST(RendezvousMessagesTest, RefusesMalformedInput) {
  struct Case {
    const char* name;
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"field number 0", "00 00", "incorrect tag"},
      {"field number 0, wire type 7", "07", "incorrect tag"},
      {"wire type 6", "0E 00", "incorrect tag"},
      {"wire type 7", "0F 00", "incorrect tag"},
      {"wire type 7 inside a member", "A2 01 01 0F", "incorrect tag"},
      {"tag wider than 32 bits", "80 80 80 80 10", "incorrect tag"},
      {"tag cut off", "A2", "truncated message"},
      {"member longer than the payload", "A2 01 05 08 01", "nested message length out of bounds"},
      {"member length beyond 64 bits of input", "A2 01 FF FF FF FF FF FF FF FF FF 01",
       "nested message length out of bounds"},
      {"nested list past its member", "AA 01 02 12 05 08 01 08 01 08", "nested message length out of bounds"},
      {"value cut off at the end of its member", "A2 01 01 08 07", "truncated message"},
      {"string past the end of its member", "8A 01 02 0A 03 41 41 41", "truncated message"},
      {"string length wider than 32 bits", "8A 01 06 0A 80 80 80 80 10", "length out of range"},
      {"unknown fixed64 cut off", "09 01 02 03", "truncated message"},
      {"unknown fixed32 cut off", "0D 01 02 03", "truncated message"},
      {"unknown bytes cut off", "1A 05 41", "truncated message"},
      {"tenth varint byte 2", "18 FF FF FF FF FF FF FF FF FF 02", "incorrect varint"},
      {"eleven varint bytes", "18 FF FF FF FF FF FF FF FF FF FF 01", "incorrect varint"},
      {"int32 of 2^31", "A2 01 06 08 80 80 80 80 08", "int32 value out of range"},
      {"int32 of 2^32 - 1", "A2 01 06 08 FF FF FF FF 0F", "int32 value out of range"},
      {"int32 below INT32_MIN", "A2 01 0B 08 FF FF FF FF F7 FF FF FF FF 01", "int32 value out of range"},
      {"int32 in a one-of", "5A 06 28 80 80 80 80 08", "int32 value out of range"},
      {"invalid UTF-8 in a string", "8A 01 04 0A 02 C3 28", "invalid UTF-8 in a string field"},
      {"invalid UTF-8 in a repeated string", "72 04 12 02 C3 28", "invalid UTF-8 in a string field"},
      {"invalid UTF-8 in a nested string", "62 06 2A 04 0A 02 ED A0", "invalid UTF-8 in a string field"},
      {"end-group tag outside a group", "0C", "unexpected wire type"},
      {"end-group tag in a member", "A2 01 01 0C", "unexpected wire type"},
      {"group without its end", "0B 08 01", "truncated message"},
      {"group ended past its member", "A2 01 01 0B 0C", "truncated message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RendezvousMessage::parse(hex(c.input));
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// `siblings` chains one after another of `groups` nested groups (field 2), wrapped in `wrap`
// levels of message: 0 at the envelope, 1 inside a NatTestRequest member, 2 inside the
// server list of a NatTestResponse member.
std::vector<std::uint8_t> nested_groups(int groups, int wrap, int siblings = 1) {
  std::vector<std::uint8_t> inner;
  for (int i = 0; i < siblings; ++i) {
    inner.insert(inner.end(), static_cast<std::size_t>(groups), 0x13);
    inner.insert(inner.end(), static_cast<std::size_t>(groups), 0x14);
  }
  auto wrapped = [](std::vector<std::uint8_t> tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> out = std::move(tag);
    std::size_t n = content.size();
    while (n >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  if (wrap == 1) return wrapped({0xA2, 0x01}, inner);
  if (wrap == 2) return wrapped({0xAA, 0x01}, wrapped({0x12}, inner));
  return inner;
}

TEST(RendezvousMessagesTest, NestingStopsAtOneHundredLevelsOfMessagesAndGroups) {
  struct Case {
    int groups, wrap;
    bool ok;
    int siblings = 1;  // each end-group gives its level back, so siblings never add up
  };
  const Case cases[] = {{100, 0, true},      {101, 0, false},     {99, 1, true},       {100, 1, false},
                        {98, 2, true},       {99, 2, false},      {1, 0, true, 300},   {1, 1, true, 300},
                        {100, 0, true, 3},   {98, 2, true, 3},    {101, 0, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.siblings << " x " << c.groups << " groups in " << c.wrap << " messages");
    auto got = RendezvousMessage::parse(nested_groups(c.groups, c.wrap, c.siblings));
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(got->unknown_fields.empty()) << "groups are not kept";
    } else {
      EXPECT_EQ(got.error().message(), "over recursion limit");
    }
  }
}

TEST(RendezvousMessagesTest, EveryMemberIsWrittenAndReadBack) {
  const std::vector<RendezvousMessage> samples = rendezvous_samples::every_member_filled();
  ASSERT_EQ(samples.size(), 23u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t field = static_cast<std::uint32_t>(i) + 6;
    SCOPED_TRACE(testing::Message() << "body field " << field);
    ASSERT_EQ(samples[i].body.index(), i + 1);

    // Every member also carries an unknown field, which must come last in its bytes.
    RendezvousMessage m = samples[i];
    std::visit(
        [](auto& member) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(member)>, std::monostate>) {
            member.unknown_fields.add_varint(99, 1);
          }
        },
        m.body);
    const std::vector<std::uint8_t> wire = encode(m);
    const std::uint32_t tag = field * 8 + 2;
    const std::vector<std::uint8_t> tag_bytes =
        tag < 0x80 ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(tag)}
                   : std::vector<std::uint8_t>{static_cast<std::uint8_t>(tag | 0x80), static_cast<std::uint8_t>(tag >> 7)};
    ASSERT_GT(wire.size(), tag_bytes.size() + 3);
    EXPECT_TRUE(std::equal(tag_bytes.begin(), tag_bytes.end(), wire.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(wire.end() - 3, wire.end()), hex("98 06 01"));

    auto back = RendezvousMessage::parse(wire);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(encode(*back), wire);
    EXPECT_NE(*back, samples[i]) << "the unknown field takes part in comparisons";
  }
}

TEST(RendezvousMessagesTest, CopiesShareTheBytesOfBytesFields) {
  RendezvousBody24 b;
  b.field1 = bytes("shared");
  const RendezvousMessage a = message_of(b);
  const RendezvousMessage copy = a;
  EXPECT_EQ(std::get<RendezvousBody24>(copy.body).field1.data(), std::get<RendezvousBody24>(a.body).field1.data());
}

TEST(RendezvousMessagesTest, NatTypeNumbersAndTextForms) {
  struct Case {
    NatType type;
    std::int32_t number;
    const char* text;
  };
  const Case cases[] = {{NatType::UNKNOWN_NAT, 0, "UNKNOWN_NAT"},
                        {NatType::ASYMMETRIC, 1, "ASYMMETRIC"},
                        {NatType::SYMMETRIC, 2, "SYMMETRIC"},
                        {static_cast<NatType>(7), 7, "7"}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::int32_t>(c.type), c.number);
    EXPECT_EQ(fmt::format("{}", c.type), c.text);
  }
}

TEST(RendezvousMessagesTest, ReadableFormShowsFieldsByNumber) {
  NatTestResponse r = response(4660, server_list(3, {"a\"b"}));
  r.unknown_fields.add_length_delimited(9, bytes("\x01\xff").span());
  EXPECT_EQ(testing::PrintToString(message_of(r)),
            "RendezvousMessage { 21: NatTestResponse { 1: 4660, 2: ServerListUpdate { 1: 3, 2: [\"a\\\"b\"] }, "
            "unknown { 9: bytes 0x01ff } } }");
}

}  // namespace
