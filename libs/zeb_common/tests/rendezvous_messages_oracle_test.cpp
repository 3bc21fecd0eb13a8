// Checks the rendezvous codec against the general protocol-buffer runtime, built from
// rendezvous_oracle.proto: what we write it reads with every field known and the same
// values, and what it writes (random messages of every member) we read to the same values.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rendezvous_oracle.pb.h"
#include "rendezvous_samples.h"
#include "zeb_common/rendezvous_messages.h"

namespace {

namespace pb = google::protobuf;
using namespace zeb_common::rendezvous_messages;
using rendezvous_samples::encode;
using rendezvous_samples::hex;
using rendezvous_samples::message_of;

std::vector<std::uint8_t> to_vector(const std::string& s) { return {s.begin(), s.end()}; }

// Whether the oracle kept any field of `m` (or of a message inside it) as unknown.
bool has_unknown(const pb::Message& m) {
  const pb::Reflection* r = m.GetReflection();
  if (!r->GetUnknownFields(m).empty()) return true;
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(m, f); ++i) {
        if (has_unknown(r->GetRepeatedMessage(m, f, i))) return true;
      }
    } else if (has_unknown(r->GetMessage(m, f))) {
      return true;
    }
  }
  return false;
}

// Our samples, plus the one-of alternatives and empty members they leave out.
std::vector<RendezvousMessage> our_messages() {
  std::vector<RendezvousMessage> out = rendezvous_samples::every_member_filled();
  RendezvousBody11 b11;
  b11.field5_or_6 = false;
  b11.field10 = -10;
  out.push_back(message_of(b11));
  RendezvousBody19 b19;
  b19.field4_or_5 = std::string();
  b19.field2 = "two";
  out.push_back(message_of(b19));
  NatTestResponse empty_list;
  empty_list.server_list.emplace();
  out.push_back(message_of(empty_list));
  out.push_back(message_of(RendezvousBody7{}));
  out.push_back(RendezvousMessage{});
  return out;
}

TEST(RendezvousMessagesOracleTest, WhatWeWriteReadsThereToTheSameValues) {
  for (const RendezvousMessage& ours : our_messages()) {
    SCOPED_TRACE(testing::PrintToString(ours));
    const std::vector<std::uint8_t> wire = encode(ours);
    rendezvous_oracle::RendezvousMessage theirs;
    ASSERT_TRUE(theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
    EXPECT_FALSE(has_unknown(theirs)) << "every field we write has its number and type in the oracle";
    EXPECT_EQ(static_cast<std::size_t>(theirs.body_case()), ours.body.index() == 0 ? 0 : ours.body.index() + 5);

    // The oracle writes one-ofs in number order; where that is our order too, the bytes agree.
    const std::vector<std::uint8_t> rewritten = to_vector(theirs.SerializeAsString());
    if (!std::holds_alternative<RendezvousBody11>(ours.body) && !std::holds_alternative<RendezvousBody19>(ours.body)) {
      EXPECT_EQ(rewritten, wire);
    }
    auto back = RendezvousMessage::parse(rewritten);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, ours);
  }
}

TEST(RendezvousMessagesOracleTest, NamedFieldsMeanTheSameOnBothSides) {
  NatTestResponse r;
  r.port = 4660;
  r.server_list = rendezvous_samples::server_list(5, {"a.example:21116", "b.example"});
  const std::vector<std::uint8_t> wire = encode(message_of(r));
  rendezvous_oracle::RendezvousMessage theirs;
  ASSERT_TRUE(theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
  ASSERT_TRUE(theirs.has_member21());
  EXPECT_EQ(theirs.member21().port(), 4660);
  ASSERT_TRUE(theirs.member21().has_server_list());
  EXPECT_EQ(theirs.member21().server_list().serial(), 5);
  ASSERT_EQ(theirs.member21().server_list().rendezvous_servers_size(), 2);
  EXPECT_EQ(theirs.member21().server_list().rendezvous_servers(1), "b.example");

  rendezvous_oracle::RendezvousMessage request;
  request.mutable_member20()->set_serial(7);
  const std::vector<std::uint8_t> theirs_wire = to_vector(request.SerializeAsString());
  EXPECT_EQ(theirs_wire, hex("A2 01 02 08 07"));
  auto ours = RendezvousMessage::parse(theirs_wire);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  ASSERT_TRUE(std::holds_alternative<NatTestRequest>(ours->body));
  EXPECT_EQ(std::get<NatTestRequest>(ours->body).serial, 7);
}

// Fills `m` through reflection: each field left at its default or set, one-ofs set to one
// of their fields or left unset, repeated fields with up to three elements.
class RandomFiller {
 public:
  explicit RandomFiller(std::uint32_t seed) : rng_(seed) {}

  void fill(pb::Message& m, bool always_set_one_of = false) {
    const pb::Descriptor* d = m.GetDescriptor();
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      const pb::OneofDescriptor* o = d->oneof_decl(i);
      const int choices = o->field_count() + (always_set_one_of ? 0 : 1);
      const int pick = static_cast<int>(rng_() % static_cast<std::uint32_t>(choices));
      if (pick < o->field_count()) set(m, o->field(pick));
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->containing_oneof() != nullptr || rng_() % 4 == 0) continue;
      if (f->is_repeated()) {
        for (std::uint32_t n = rng_() % 4; n > 0; --n) add(m, f);
      } else {
        set(m, f);
      }
    }
  }

 private:
  std::int64_t integer() {
    static constexpr std::int64_t kEdges[] = {0, 1, -1, 127, 128, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    if (rng_() % 2 == 0) return kEdges[rng_() % std::size(kEdges)];
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(rng_()) << 32) | rng_()) >> (rng_() % 64);
  }
  std::int32_t int32() {
    const std::int64_t v = integer();
    return v < INT32_MIN || v > INT32_MAX ? static_cast<std::int32_t>(v >> 32) : static_cast<std::int32_t>(v);
  }
  std::string text() {
    static constexpr const char* kPieces[] = {"a", "Z", "0", ":", ".", "é", "日", "😀", " "};
    std::string s;
    for (std::uint32_t n = rng_() % 24; n > 0; --n) s += kPieces[rng_() % std::size(kPieces)];
    return s;
  }
  std::string raw() {
    std::string s(rng_() % 24, '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  void set(pb::Message& m, const pb::FieldDescriptor* f) {
    const pb::Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, int32()); break;
      case pb::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, integer()); break;
      case pb::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, rng_() % 2 == 0); break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        r->SetString(&m, f, f->type() == pb::FieldDescriptor::TYPE_STRING ? text() : raw());
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE: fill(*r->MutableMessage(&m, f)); break;
      default: FAIL() << "field type not in the rendezvous messages: " << f->full_name();
    }
  }
  void add(pb::Message& m, const pb::FieldDescriptor* f) {
    const pb::Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING:
        r->AddString(&m, f, f->type() == pb::FieldDescriptor::TYPE_STRING ? text() : raw());
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE: fill(*r->AddMessage(&m, f)); break;
      default: FAIL() << "repeated field type not in the rendezvous messages: " << f->full_name();
    }
  }

  std::mt19937 rng_;
};

TEST(RendezvousMessagesOracleTest, WhatTheOracleWritesReadsHereToTheSameValues) {
  RandomFiller filler(20'240'601);
  for (int i = 0; i < 3000; ++i) {
    rendezvous_oracle::RendezvousMessage theirs;
    filler.fill(theirs, /*always_set_one_of=*/i % 50 != 0);
    const std::vector<std::uint8_t> wire = to_vector(theirs.SerializeAsString());
    SCOPED_TRACE(theirs.ShortDebugString());

    auto ours = RendezvousMessage::parse(wire);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    EXPECT_TRUE(ours->unknown_fields.empty());
    std::visit(
        [](const auto& member) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(member)>, std::monostate>) {
            EXPECT_TRUE(member.unknown_fields.empty()) << member;
          }
        },
        ours->body);
    EXPECT_EQ(ours->body.index() == 0 ? 0 : ours->body.index() + 5, static_cast<std::size_t>(theirs.body_case()));

    const std::vector<std::uint8_t> ours_wire = encode(*ours);
    rendezvous_oracle::RendezvousMessage back;
    ASSERT_TRUE(back.ParseFromArray(ours_wire.data(), static_cast<int>(ours_wire.size())));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(back, theirs)) << back.ShortDebugString();
  }
}

TEST(RendezvousMessagesOracleTest, BothStopAtTheSameGroupDepth) {
  for (int groups : {100, 101}) {
    std::vector<std::uint8_t> wire(static_cast<std::size_t>(groups), 0x13);
    wire.insert(wire.end(), static_cast<std::size_t>(groups), 0x14);
    rendezvous_oracle::RendezvousMessage theirs;
    const bool they_read = theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
    EXPECT_EQ(RendezvousMessage::parse(wire).has_value(), they_read) << groups << " groups";
    EXPECT_EQ(they_read, groups == 100);
  }
}

}  // namespace
