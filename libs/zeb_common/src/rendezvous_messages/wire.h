// Wire primitives of the rendezvous message codec: the bounded reader with its nesting
// depth, varints, fixed values, tags, and the raw writer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zeb_common::rendezvous_messages::wire {

// Fixed values are little-endian on the wire and copied as they are.
static_assert(std::endian::native == std::endian::little);

inline constexpr int kNestingLimit = 100;

enum WireType : std::uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

enum class Fault : std::uint8_t {
  None,
  Truncated,
  BadTag,
  BadVarint,
  LengthOutOfRange,
  NestedOutOfBounds,
  RecursionLimit,
  BadUtf8,
  Int32OutOfRange,
  UnexpectedEndGroup,
};

std::string_view fault_text(Fault fault);

// Reads from [p, end), where end is the end of the message being read. Every read checks
// against end; a failed read records its fault and returns false.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  int depth = 0;
  Fault fault = Fault::None;

  bool fail(Fault f) {
    fault = f;
    return false;
  }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// A varint of up to 10 bytes whose tenth byte is at most 1.
bool read_varint_slow(Reader& r, std::uint64_t& out);

inline bool read_varint(Reader& r, std::uint64_t& out) {
  if (r.p < r.end && *r.p < 0x80) {
    out = *r.p++;
    return true;
  }
  return read_varint_slow(r, out);
}

// A varint whose value must fit in 32 bits (lengths); a larger one fails with `too_wide`.
inline bool read_varint32(Reader& r, std::uint32_t& out, Fault too_wide) {
  if (r.p < r.end && *r.p < 0x80) {
    out = *r.p++;
    return true;
  }
  std::uint64_t v;
  if (!read_varint_slow(r, v)) return false;
  if (v > 0xFFFF'FFFFu) return r.fail(too_wide);
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A tag: a varint of at most 32 bits. Field number and wire type are checked by the caller.
inline bool read_tag(Reader& r, std::uint32_t& tag) { return read_varint32(r, tag, Fault::BadTag); }

// A 32-bit length followed by that many bytes, which must lie within the message.
inline bool read_length_delimited(Reader& r, const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t len;
  if (!read_varint32(r, len, Fault::LengthOutOfRange)) return false;
  if (len > r.left()) return r.fail(Fault::Truncated);
  data = r.p;
  size = len;
  r.p += len;
  return true;
}

template <class T>
inline bool read_fixed(Reader& r, T& out) {
  if (r.left() < sizeof(T)) return r.fail(Fault::Truncated);
  std::memcpy(&out, r.p, sizeof(T));
  r.p += sizeof(T);
  return true;
}

// Skips the rest of a group whose start tag was just read, nested groups included; each
// group counts one nesting level. Ends after an end-group tag of any field number.
bool skip_group(Reader& r);

// How many fields with tag `tag` lie between r.p and r.end, counted up to the first field
// that does not read (where the reader proper will fail). Reads from a copy of `r`.
std::size_t count_fields(Reader r, std::uint32_t tag);

constexpr std::size_t varint_size(std::uint64_t v) {
  return static_cast<std::size_t>((63 - std::countl_zero(v | 1)) * 9 + 73) / 64;
}

constexpr std::uint32_t make_tag(std::uint32_t number, std::uint32_t wire_type) { return number << 3 | wire_type; }

inline std::uint8_t* write_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

template <class T>
inline std::uint8_t* write_fixed(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
  return p + sizeof(T);
}

inline std::uint8_t* write_raw(std::uint8_t* p, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(p, data, size);
  return p + size;
}

}  // namespace zeb_common::rendezvous_messages::wire
