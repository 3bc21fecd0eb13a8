#include "zeb_common/rendezvous_messages.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "codec.h"
#include "schema.h"

namespace zeb_common::rendezvous_messages {

namespace wire {

std::string_view fault_text(Fault fault) {
  switch (fault) {
    case Fault::None: break;
    case Fault::Truncated: return "truncated message";
    case Fault::BadTag: return "incorrect tag";
    case Fault::BadVarint: return "incorrect varint";
    case Fault::LengthOutOfRange: return "length out of range";
    case Fault::NestedOutOfBounds: return "nested message length out of bounds";
    case Fault::RecursionLimit: return "over recursion limit";
    case Fault::BadUtf8: return "invalid UTF-8 in a string field";
    case Fault::Int32OutOfRange: return "int32 value out of range";
    case Fault::UnexpectedEndGroup: return "unexpected wire type";
  }
  return "failed to decode";
}

bool read_varint_slow(Reader& r, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (r.p == r.end) return r.fail(Fault::Truncated);
    const std::uint8_t b = *r.p++;
    if (i == 9 && b > 1) return r.fail(Fault::BadVarint);
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) break;
  }
  out = v;
  return true;
}

namespace {

// Field number 0 and wire types 6 and 7 are never valid.
bool check_tag(Reader& r, std::uint32_t tag) {
  if ((tag >> 3) == 0 || (tag & 7) > kFixed32) return r.fail(Fault::BadTag);
  return true;
}

// Skips the value of a field whose tag was just read and checked; a start-group tag skips
// the whole group. An end-group tag is left to the caller and fails here.
bool skip_value(Reader& r, std::uint32_t tag) {
  std::uint64_t ignored64;
  std::uint32_t ignored32;
  const std::uint8_t* data;
  std::size_t size;
  switch (tag & 7) {
    case kVarint: return read_varint(r, ignored64);
    case kFixed64: return read_fixed(r, ignored64);
    case kLengthDelimited: return read_length_delimited(r, data, size);
    case kStartGroup: return skip_group(r);
    case kFixed32: return read_fixed(r, ignored32);
  }
  return r.fail(Fault::UnexpectedEndGroup);
}

}  // namespace

bool skip_group(Reader& r) {
  if (r.depth >= kNestingLimit) return r.fail(Fault::RecursionLimit);
  ++r.depth;
  for (;;) {
    if (r.p == r.end) return r.fail(Fault::Truncated);
    std::uint32_t tag;
    if (!read_tag(r, tag) || !check_tag(r, tag)) return false;
    if ((tag & 7) == kEndGroup) {
      --r.depth;
      return true;
    }
    if (!skip_value(r, tag)) return false;
  }
}

std::size_t count_fields(Reader r, std::uint32_t tag) {
  std::size_t n = 0;
  while (r.p < r.end) {
    std::uint32_t t;
    if (!read_tag(r, t) || !check_tag(r, t) || !skip_value(r, t)) break;
    if (t == tag) ++n;
  }
  return n;
}

}  // namespace wire

namespace codec {

namespace {

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t buf[10];
  out.insert(out.end(), buf, wire::write_varint(buf, v));
}

// Place of a wire type among the values of one field number in written order.
constexpr std::uint32_t kind_rank(std::uint32_t wire_type) {
  switch (wire_type) {
    case wire::kFixed32: return 0;
    case wire::kFixed64: return 1;
    case wire::kVarint: return 2;
    default: return 3;
  }
}

// Reads past one record of a set and gives its sort key: field number, then kind. Keys
// stay below 2^31 (field numbers below 2^29).
std::uint32_t next_record_key(wire::Reader& r) {
  std::uint32_t tag = 0;
  wire::read_tag(r, tag);
  wire::skip_value(r, tag);
  return (tag >> 3) << 2 | kind_rank(tag & 7);
}

// A record's offset in the low bits of its sort entry, its key above them, so that sorting
// the entries orders by key and keeps arrival order among equal keys. A set of one message
// is never longer than the input of one parse, far below 2^33 bytes.
constexpr unsigned kOffsetBits = 33;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

}  // namespace

void UnknownFieldAccess::settle(UnknownFieldSet& set) {
  std::vector<std::uint8_t>& records = set.records_;
  const std::uint8_t* const begin = records.data();
  wire::Reader r{begin, begin + records.size()};
  std::size_t count = 0;
  bool in_order = true;
  for (std::uint32_t last = 0; r.p < r.end; ++count) {
    const std::uint32_t key = next_record_key(r);
    in_order = in_order && key >= last;
    last = key;
  }
  if (in_order) return;
  std::vector<std::uint64_t> order;
  order.reserve(count);
  for (r.p = begin; r.p < r.end;) {
    const auto offset = static_cast<std::uint64_t>(r.p - begin);
    order.push_back(std::uint64_t{next_record_key(r)} << kOffsetBits | offset);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::uint8_t> sorted;
  sorted.reserve(records.size());
  for (const std::uint64_t entry : order) {
    wire::Reader one{begin + (entry & kOffsetMask), r.end};
    next_record_key(one);
    sorted.insert(sorted.end(), begin + (entry & kOffsetMask), one.p);
  }
  records = std::move(sorted);
}

// Appends the field in its shortest form: the tag, then a varint value as a varint, a fixed
// value as it came, a length-delimited value with its length.
bool read_unknown(Reader& r, UnknownFieldSet& set, std::uint32_t tag) {
  if (!wire::check_tag(r, tag)) return false;
  if ((tag & 7) == wire::kStartGroup) return wire::skip_group(r);
  if ((tag & 7) == wire::kEndGroup) return r.fail(wire::Fault::UnexpectedEndGroup);
  std::vector<std::uint8_t>& out = UnknownFieldAccess::records(set);
  const std::uint8_t* const value = r.p;
  switch (tag & 7) {
    case wire::kVarint: {
      std::uint64_t v;
      if (!wire::read_varint(r, v)) return false;
      append_varint(out, tag);
      append_varint(out, v);
      return true;
    }
    case wire::kLengthDelimited: {
      const std::uint8_t* data;
      std::size_t size;
      if (!wire::read_length_delimited(r, data, size)) return false;
      append_varint(out, tag);
      append_varint(out, size);
      out.insert(out.end(), data, data + size);
      return true;
    }
    default:
      if (!wire::skip_value(r, tag)) return false;
      append_varint(out, tag);
      out.insert(out.end(), value, r.p);
      return true;
  }
}

void print_text(std::ostream& os, std::string_view text) {
  os << '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      os << '\\' << c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      os << buf;
    } else {
      os << c;
    }
  }
  os << '"';
}

void print_bytes(std::ostream& os, std::span<const std::uint8_t> bytes) {
  os << "0x";
  for (const std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b);
    os << buf;
  }
}

void print_unknown(std::ostream& os, const UnknownFieldSet& set) {
  os << "unknown {";
  bool first = true;
  const std::span<const std::uint8_t> records = set.encoded();
  wire::Reader r{records.data(), records.data() + records.size()};
  while (r.p < r.end) {
    std::uint32_t tag = 0;
    wire::read_tag(r, tag);
    os << (first ? " " : ", ") << (tag >> 3) << ": ";
    first = false;
    switch (tag & 7) {
      case wire::kFixed32: {
        std::uint32_t v = 0;
        wire::read_fixed(r, v);
        os << "fixed32 " << v;
        break;
      }
      case wire::kFixed64: {
        std::uint64_t v = 0;
        wire::read_fixed(r, v);
        os << "fixed64 " << v;
        break;
      }
      case wire::kVarint: {
        std::uint64_t v = 0;
        wire::read_varint(r, v);
        os << "varint " << v;
        break;
      }
      default: {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        wire::read_length_delimited(r, data, size);
        os << "bytes ";
        print_bytes(os, std::span<const std::uint8_t>(data, size));
      }
    }
  }
  os << (first ? "}" : " }");
}

}  // namespace codec

void UnknownFieldSet::add_varint(std::uint32_t number, std::uint64_t value) {
  codec::append_varint(records_, wire::make_tag(number, wire::kVarint));
  codec::append_varint(records_, value);
  codec::UnknownFieldAccess::settle(*this);
}

void UnknownFieldSet::add_fixed32(std::uint32_t number, std::uint32_t value) {
  codec::append_varint(records_, wire::make_tag(number, wire::kFixed32));
  std::uint8_t buf[4];
  records_.insert(records_.end(), buf, wire::write_fixed(buf, value));
  codec::UnknownFieldAccess::settle(*this);
}

void UnknownFieldSet::add_fixed64(std::uint32_t number, std::uint64_t value) {
  codec::append_varint(records_, wire::make_tag(number, wire::kFixed64));
  std::uint8_t buf[8];
  records_.insert(records_.end(), buf, wire::write_fixed(buf, value));
  codec::UnknownFieldAccess::settle(*this);
}

void UnknownFieldSet::add_length_delimited(std::uint32_t number, std::span<const std::uint8_t> value) {
  codec::append_varint(records_, wire::make_tag(number, wire::kLengthDelimited));
  codec::append_varint(records_, value.size());
  records_.insert(records_.end(), value.begin(), value.end());
  codec::UnknownFieldAccess::settle(*this);
}

std::string nat_type_name(NatType type) {
  switch (type) {
    case NatType::UNKNOWN_NAT: return "UNKNOWN_NAT";
    case NatType::ASYMMETRIC: return "ASYMMETRIC";
    case NatType::SYMMETRIC: return "SYMMETRIC";
  }
  return std::to_string(static_cast<std::int32_t>(type));
}

std::ostream& operator<<(std::ostream& os, NatType type) { return os << nat_type_name(type); }

Result<RendezvousMessage> RendezvousMessage::parse(std::span<const std::uint8_t> payload) {
  Result<RendezvousMessage> out;
  wire::Reader r{payload.data(), payload.data() + payload.size()};
  if (!codec::read_message(r, *out)) return fail(std::string(wire::fault_text(r.fault)));
  return out;
}

Result<std::vector<std::uint8_t>> RendezvousMessage::serialize() const {
  const std::size_t size = codec::size_message(*this);
  if (size > 0xFFFF'FFFFu) return fail("message too large");
  Result<std::vector<std::uint8_t>> out;
  out->resize(size);
  [[maybe_unused]] const std::uint8_t* end = codec::write_message(out->data(), *this);
  assert(end == out->data() + size);
  return out;
}

template <class T>
  requires requires(const T& m) {
    m.unknown_fields;
    m.cached_size;
  }
std::ostream& operator<<(std::ostream& os, const T& message) {
  codec::print_message(os, message);
  return os;
}

#define ZEB_RENDEZVOUS_PRINTABLE(Type) template std::ostream& operator<< <Type>(std::ostream&, const Type&);
ZEB_RENDEZVOUS_PRINTABLE(RendezvousMessage)
ZEB_RENDEZVOUS_PRINTABLE(NestedInt64)
ZEB_RENDEZVOUS_PRINTABLE(NestedString)
ZEB_RENDEZVOUS_PRINTABLE(StringPair)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody6)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody7)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody8)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody9)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody10)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody11)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody12)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody13)
ZEB_RENDEZVOUS_PRINTABLE(ServerListUpdate)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody15)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody16)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody17)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody18)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody19)
ZEB_RENDEZVOUS_PRINTABLE(NatTestRequest)
ZEB_RENDEZVOUS_PRINTABLE(NatTestResponse)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody22)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody23)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody24)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody25)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody26)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody27)
ZEB_RENDEZVOUS_PRINTABLE(RendezvousBody28)
#undef ZEB_RENDEZVOUS_PRINTABLE

}  // namespace zeb_common::rendezvous_messages
