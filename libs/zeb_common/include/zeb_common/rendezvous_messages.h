// The messages exchanged with rendezvous servers, one RendezvousMessage per frame, in the
// protocol-buffer binary encoding (proto3 semantics) with these fixed rules:
//
// - Reading: the last occurrence of a scalar field wins; a message field, a body member or
//   a one-of field read again replaces the earlier value whole (never merged); repeated
//   fields append. An int32 whose varint lies outside the signed 32-bit range, a string
//   that is not valid UTF-8 (bytes fields are never checked), a tag of more than 32 bits,
//   field number 0, wire type 6 or 7, a varint of more than 10 bytes or whose tenth byte
//   is above 1, a value or length reaching past its message, nesting deeper than 100
//   (messages and skipped groups counted together) or an end-group tag outside a group
//   fail the whole parse.
// - Unknown fields (unknown numbers, and known numbers arriving with another wire type)
//   are kept per field number; groups are skipped and not kept.
// - Writing: fields outside any one-of in ascending number (scalars only when not at their
//   default; a present message field even when empty; every repeated element), then the
//   set one-of field (even at its default), then the unknown fields: per field number in
//   ascending order its fixed 32-bit values, fixed 64-bit values, varints, then
//   length-delimited values, each list in arrival order.
//
// Messages are plain values with named fields. The members whose fields this program
// never interprets name them by number (`field1`, `field2`, ...).
//
// Usage:
//   RendezvousMessage msg;
//   msg.body = NatTestRequest{.serial = 7};
//   Result<std::vector<std::uint8_t>> bytes = msg.serialize();
//   Result<RendezvousMessage> in = RendezvousMessage::parse(frame.span());
//   if (in) if (auto* resp = std::get_if<NatTestResponse>(&in->body)) use(resp->port);
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "zeb_common/bytes_codec.h"

namespace zeb_common::rendezvous_messages {

using bytes_codec::Bytes;

// Classification produced by the NAT-type test; the number is what the settings store.
enum class NatType : std::int32_t {
  UNKNOWN_NAT = 0,
  ASYMMETRIC = 1,
  SYMMETRIC = 2,
};

// "UNKNOWN_NAT", "ASYMMETRIC" or "SYMMETRIC"; a value outside the enumeration gives its
// decimal number.
std::string nat_type_name(NatType type);
std::ostream& operator<<(std::ostream& os, NatType type);

// Encoded size of a message's content, stored by the size pass of serialize() and read by
// its write pass. Copies start at 0; it never takes part in comparisons. The store is a
// relaxed atomic, so one message may be serialised from several threads at once.
class CachedSize {
 public:
  CachedSize() = default;
  CachedSize(const CachedSize&) noexcept {}
  CachedSize& operator=(const CachedSize&) noexcept { return *this; }
  std::uint32_t get() const { return value_.load(std::memory_order_relaxed); }
  void set(std::uint32_t size) const { value_.store(size, std::memory_order_relaxed); }
  friend bool operator==(const CachedSize&, const CachedSize&) { return true; }

 private:
  mutable std::atomic<std::uint32_t> value_{0};
};

namespace codec {
struct UnknownFieldAccess;
}

// Unknown fields of one message (field numbers 1 to 2^29 - 1), held as their encoding in the
// order they are written: by field number, and within one number its fixed 32-bit values
// (wire type 5), fixed 64-bit values (wire type 1), varints (wire type 0), then
// length-delimited values (wire type 2), each kind in order of arrival; tags, varints and
// lengths in their shortest form. Holding the bytes rather than a value per field keeps a
// parsed set no larger than the input it came from. Two sets are equal when they hold the
// same values in that order.
class UnknownFieldSet {
 public:
  bool empty() const { return records_.empty(); }
  void add_varint(std::uint32_t number, std::uint64_t value);
  void add_fixed32(std::uint32_t number, std::uint32_t value);
  void add_fixed64(std::uint32_t number, std::uint64_t value);
  void add_length_delimited(std::uint32_t number, std::span<const std::uint8_t> value);
  // The fields as they are written, each with its tag.
  std::span<const std::uint8_t> encoded() const { return records_; }
  friend bool operator==(const UnknownFieldSet&, const UnknownFieldSet&) = default;

 private:
  friend struct codec::UnknownFieldAccess;
  std::vector<std::uint8_t> records_;
};

// Every message below ends with these two members.
#define ZEB_RENDEZVOUS_MESSAGE_TAIL(Type) \
  UnknownFieldSet unknown_fields;         \
  CachedSize cached_size;                 \
  friend bool operator==(const Type&, const Type&) = default

// Messages nested in members.
struct NestedInt64 {
  std::int64_t field1 = 0;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(NestedInt64);
};
struct NestedString {
  std::string field1;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(NestedString);
};
struct StringPair {
  std::string field1;
  std::string field2;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(StringPair);
};

// Members of RendezvousMessage::body, in body field order 6 to 28.
struct RendezvousBody6 {
  std::string field1;
  std::int32_t field2 = 0;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody6);
};
struct RendezvousBody7 {
  bool field2 = false;  // there is no field 1
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody7);
};
struct RendezvousBody8 {
  std::string field1;
  std::int32_t field2 = 0;
  std::string field3;
  std::int32_t field4 = 0;
  std::string field5;
  std::string field6;
  std::int32_t field7 = 0;
  bool field8 = false;
  std::int32_t field9 = 0;
  Bytes field10;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody8);
};
struct RendezvousBody9 {
  Bytes field1;
  std::string field2;
  std::int32_t field3 = 0;
  std::int32_t field4 = 0;
  bool field5 = false;
  std::int32_t field6 = 0;
  Bytes field7;
  std::optional<NestedInt64> field8;
  std::optional<NestedString> field9;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody9);
};
struct RendezvousBody10 {
  Bytes field1;
  std::string field2;
  std::string field3;
  std::int32_t field4 = 0;
  std::string field5;
  std::int32_t field6 = 0;
  Bytes field7;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody10);
};
struct RendezvousBody11 {
  Bytes field1;
  Bytes field2;
  std::int32_t field3 = 0;
  std::string field4;
  // One-of of field 5 (alternative 1, int32) and field 6 (alternative 2, bool).
  std::variant<std::monostate, std::int32_t, bool> field5_or_6;
  std::string field7;
  std::int32_t field8 = 0;
  bool field9 = false;
  std::int32_t field10 = 0;
  Bytes field11;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody11);
};
struct RendezvousBody12 {
  Bytes field1;
  std::string field2;
  Bytes field3;
  std::optional<NestedInt64> field4;
  std::optional<NestedString> field5;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody12);
};
struct RendezvousBody13 {
  Bytes field1;
  Bytes field2;
  std::string field3;
  std::string field4;
  std::string field5;
  Bytes field6;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody13);
};
// A rendezvous-server list (body field 14, and field 2 of NatTestResponse).
struct ServerListUpdate {
  std::int32_t serial = 0;                      // field 1
  std::vector<std::string> rendezvous_servers;  // field 2, in order
  ZEB_RENDEZVOUS_MESSAGE_TAIL(ServerListUpdate);
};
struct RendezvousBody15 {
  std::string field1;
  Bytes field2;
  Bytes field3;
  std::string field4;
  bool field5 = false;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody15);
};
struct RendezvousBody16 {
  std::int32_t field1 = 0;
  std::int32_t field2 = 0;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody16);
};
struct RendezvousBody17 {
  std::string field1;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody17);
};
struct RendezvousBody18 {
  std::string field1;
  std::string field2;
  Bytes field3;
  std::string field4;
  bool field5 = false;
  std::string field6;
  std::int32_t field7 = 0;
  std::string field8;
  std::optional<NestedInt64> field9;
  std::optional<NestedString> field10;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody18);
};
struct RendezvousBody19 {
  Bytes field1;
  std::string field2;
  std::string field3;
  // One-of of field 4 (alternative 1, string) and field 5 (alternative 2, bytes).
  std::variant<std::monostate, std::string, Bytes> field4_or_5;
  std::string field6;
  std::string field7;
  std::int32_t field9 = 0;  // there is no field 8
  Bytes field10;
  std::int32_t field11 = 0;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody19);
};
// Sent by the NAT-type test.
struct NatTestRequest {
  std::int32_t serial = 0;  // field 1: serial of the server list the settings hold
  ZEB_RENDEZVOUS_MESSAGE_TAIL(NatTestRequest);
};
// The server's answer to a NatTestRequest.
struct NatTestResponse {
  std::int32_t port = 0;                       // field 1: the port the server saw
  std::optional<ServerListUpdate> server_list;  // field 2: a newer server list, if any
  ZEB_RENDEZVOUS_MESSAGE_TAIL(NatTestResponse);
};
struct RendezvousBody22 {
  std::string field1;
  std::string field2;
  std::string field3;
  std::string field4;
  std::string field5;
  std::string field6;
  std::string field7;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody22);
};
struct RendezvousBody23 {
  std::string field1;
  std::vector<std::string> field2;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody23);
};
struct RendezvousBody24 {
  Bytes field1;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody24);
};
struct RendezvousBody25 {
  std::vector<Bytes> field1;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody25);
};
struct RendezvousBody26 {
  std::string field1;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody26);
};
struct RendezvousBody27 {
  std::string field1;
  std::string field2;
  std::vector<StringPair> field3;
  Bytes field4;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody27);
};
struct RendezvousBody28 {
  std::int32_t field1 = 0;
  std::vector<StringPair> field2;
  Bytes field3;
  std::string field4;
  ZEB_RENDEZVOUS_MESSAGE_TAIL(RendezvousBody28);
};

// The body one-of: alternative i (1 to 23) is carried in field 5 + i; std::monostate
// means no body. Assigning a member replaces (and destroys) the one held before.
using Body = std::variant<std::monostate, RendezvousBody6, RendezvousBody7, RendezvousBody8, RendezvousBody9,
                          RendezvousBody10, RendezvousBody11, RendezvousBody12, RendezvousBody13, ServerListUpdate,
                          RendezvousBody15, RendezvousBody16, RendezvousBody17, RendezvousBody18, RendezvousBody19,
                          NatTestRequest, NatTestResponse, RendezvousBody22, RendezvousBody23, RendezvousBody24,
                          RendezvousBody25, RendezvousBody26, RendezvousBody27, RendezvousBody28>;

// The one message type of a rendezvous-server connection.
struct RendezvousMessage {
  Body body;
  UnknownFieldSet unknown_fields;  // every field read that is not a body member
  CachedSize cached_size;

  // Reads one frame payload (the whole span is one message, with no length prefix of its
  // own). Fails, returning nothing of the message, on any rule of the file comment; the
  // error text names the fault ("truncated message", "incorrect tag", "incorrect varint",
  // "over recursion limit", "invalid UTF-8 in a string field", ...).
  static Result<RendezvousMessage> parse(std::span<const std::uint8_t> payload);

  // Encodes the message: one size pass that stores every cached size, one allocation of
  // exactly that size, one write pass. Fails only for a message whose encoding would not
  // fit in 32 bits ("message too large").
  Result<std::vector<std::uint8_t>> serialize() const;

  friend bool operator==(const RendezvousMessage&, const RendezvousMessage&) = default;
};

#undef ZEB_RENDEZVOUS_MESSAGE_TAIL

// Readable form of any message, its fields by number, for logs and test failures.
template <class T>
  requires requires(const T& m) {
    m.unknown_fields;
    m.cached_size;
  }
std::ostream& operator<<(std::ostream& os, const T& message);

}  // namespace zeb_common::rendezvous_messages

template <>
struct fmt::formatter<zeb_common::rendezvous_messages::NatType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zeb_common::rendezvous_messages::NatType type, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zeb_common::rendezvous_messages::nat_type_name(type), ctx);
  }
};
