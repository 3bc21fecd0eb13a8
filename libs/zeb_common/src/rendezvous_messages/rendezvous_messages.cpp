#include "zeb_common/rendezvous_messages.h"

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

}  // namespace

bool skip_group(Reader& r) {
  if (r.depth >= kNestingLimit) return r.fail(Fault::RecursionLimit);
  ++r.depth;
  for (;;) {
    if (r.p == r.end) return r.fail(Fault::Truncated);
    std::uint32_t tag;
    if (!read_tag(r, tag) || !check_tag(r, tag)) return false;
    std::uint64_t ignored64;
    std::uint32_t ignored32;
    const std::uint8_t* data;
    std::size_t size;
    bool ok = true;
    switch (tag & 7) {
      case kVarint: ok = read_varint(r, ignored64); break;
      case kFixed64: ok = read_fixed(r, ignored64); break;
      case kLengthDelimited: ok = read_length_delimited(r, data, size); break;
      case kStartGroup: ok = skip_group(r); break;
      case kEndGroup: --r.depth; return true;
      case kFixed32: ok = read_fixed(r, ignored32); break;
    }
    if (!ok) return false;
  }
}

}  // namespace wire

namespace codec {

bool read_unknown(Reader& r, UnknownFieldSet& set, std::uint32_t tag) {
  if (!wire::check_tag(r, tag)) return false;
  const std::uint32_t number = tag >> 3;
  switch (tag & 7) {
    case wire::kVarint: {
      std::uint64_t v;
      if (!wire::read_varint(r, v)) return false;
      set[number].varints.push_back(v);
      return true;
    }
    case wire::kFixed64: {
      std::uint64_t v;
      if (!wire::read_fixed(r, v)) return false;
      set[number].fixed64.push_back(v);
      return true;
    }
    case wire::kLengthDelimited: {
      const std::uint8_t* data;
      std::size_t size;
      if (!wire::read_length_delimited(r, data, size)) return false;
      set[number].length_delimited.push_back(Bytes::copy_from(std::span<const std::uint8_t>(data, size)));
      return true;
    }
    case wire::kStartGroup: return wire::skip_group(r);
    case wire::kEndGroup: return r.fail(wire::Fault::UnexpectedEndGroup);
    case wire::kFixed32: {
      std::uint32_t v;
      if (!wire::read_fixed(r, v)) return false;
      set[number].fixed32.push_back(v);
      return true;
    }
  }
  return r.fail(wire::Fault::BadTag);
}

std::size_t size_unknown(const UnknownFieldSet& set) {
  std::size_t n = 0;
  for (const auto& [number, values] : set) {
    // The low three bits of a tag never change its varint length once the number is >= 1.
    const std::size_t tag = wire::varint_size(wire::make_tag(number, 0));
    n += values.fixed32.size() * (tag + 4) + values.fixed64.size() * (tag + 8);
    for (std::uint64_t v : values.varints) n += tag + wire::varint_size(v);
    for (const Bytes& b : values.length_delimited) n += tag + wire::varint_size(b.size()) + b.size();
  }
  return n;
}

std::uint8_t* write_unknown(std::uint8_t* p, const UnknownFieldSet& set) {
  for (const auto& [number, values] : set) {
    for (std::uint32_t v : values.fixed32) p = wire::write_fixed(wire::write_varint(p, wire::make_tag(number, wire::kFixed32)), v);
    for (std::uint64_t v : values.fixed64) p = wire::write_fixed(wire::write_varint(p, wire::make_tag(number, wire::kFixed64)), v);
    for (std::uint64_t v : values.varints) p = wire::write_varint(wire::write_varint(p, wire::make_tag(number, wire::kVarint)), v);
    for (const Bytes& b : values.length_delimited) {
      p = wire::write_varint(wire::write_varint(p, wire::make_tag(number, wire::kLengthDelimited)), b.size());
      p = wire::write_raw(p, b.data(), b.size());
    }
  }
  return p;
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

void print_bytes(std::ostream& os, const Bytes& bytes) {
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
  auto label = [&](std::uint32_t number, const char* kind) {
    os << (first ? " " : ", ") << number << ": " << kind << ' ';
    first = false;
  };
  for (const auto& [number, values] : set) {
    for (std::uint32_t v : values.fixed32) label(number, "fixed32"), os << v;
    for (std::uint64_t v : values.fixed64) label(number, "fixed64"), os << v;
    for (std::uint64_t v : values.varints) label(number, "varint"), os << v;
    for (const Bytes& b : values.length_delimited) label(number, "bytes"), print_bytes(os, b);
  }
  os << (first ? "}" : " }");
}

}  // namespace codec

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
