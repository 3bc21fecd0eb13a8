// The table-driven rendezvous message codec. Each message type declares its fields once,
// in Schema<T>::Fields (schema.h): a list of Field<number, member> and
// OneOfField<number, member, alternative> entries in ascending field number. The reader,
// the size pass, the writer and the readable form below all run from that list, so the
// rules of rendezvous_messages.h hold for every message alike.
//
// The rules differ from what the general protocol-buffer runtime does (it merges repeated
// message fields, writes one-ofs in number order, truncates int32 and keeps groups), hence
// a codec of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "wire.h"
#include "zeb_common/rendezvous_messages.h"

namespace zeb_common::rendezvous_messages::codec {

using wire::Reader;

template <class T>
struct Schema;

template <class... F>
struct FieldList {};

template <class T>
concept Message = requires { typename Schema<T>::Fields; };

template <class T>
bool read_message(Reader& r, T& msg);
template <class T>
std::size_t size_message(const T& msg);
template <class T>
std::uint8_t* write_message(std::uint8_t* p, const T& msg);
template <class T>
void print_message(std::ostream& os, const T& msg);

// The reader's side of an UnknownFieldSet: fields are appended in their order of arrival, and
// put in written order once their message is read.
struct UnknownFieldAccess {
  static std::vector<std::uint8_t>& records(UnknownFieldSet& set) { return set.records_; }
  // Orders the records by field number and kind, keeping arrival order among equals.
  static void settle(UnknownFieldSet& set);
};

bool read_unknown(Reader& r, UnknownFieldSet& set, std::uint32_t tag);
void print_unknown(std::ostream& os, const UnknownFieldSet& set);
void print_text(std::ostream& os, std::string_view text);
void print_bytes(std::ostream& os, std::span<const std::uint8_t> bytes);

// How one kind of value is read, measured, written and shown.
template <class V>
struct Value;

template <>
struct Value<std::int32_t> {
  static constexpr std::uint32_t kWireType = wire::kVarint;
  static bool is_default(std::int32_t v) { return v == 0; }
  static bool read(Reader& r, std::int32_t& out) {
    std::uint64_t v;
    if (!wire::read_varint(r, v)) return false;
    const auto s = static_cast<std::int64_t>(v);
    if (s < INT32_MIN || s > INT32_MAX) return r.fail(wire::Fault::Int32OutOfRange);
    out = static_cast<std::int32_t>(s);
    return true;
  }
  // Negative values are sign-extended to 64 bits, so they take ten bytes.
  static std::size_t size(std::int32_t v) { return v < 0 ? 10 : wire::varint_size(static_cast<std::uint32_t>(v)); }
  static std::uint8_t* write(std::uint8_t* p, std::int32_t v) {
    return wire::write_varint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  static void print(std::ostream& os, std::int32_t v) { os << v; }
};

template <>
struct Value<std::int64_t> {
  static constexpr std::uint32_t kWireType = wire::kVarint;
  static bool is_default(std::int64_t v) { return v == 0; }
  static bool read(Reader& r, std::int64_t& out) {
    std::uint64_t v;
    if (!wire::read_varint(r, v)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  static std::size_t size(std::int64_t v) { return wire::varint_size(static_cast<std::uint64_t>(v)); }
  static std::uint8_t* write(std::uint8_t* p, std::int64_t v) {
    return wire::write_varint(p, static_cast<std::uint64_t>(v));
  }
  static void print(std::ostream& os, std::int64_t v) { os << v; }
};

template <>
struct Value<bool> {
  static constexpr std::uint32_t kWireType = wire::kVarint;
  static bool is_default(bool v) { return !v; }
  static bool read(Reader& r, bool& out) {
    std::uint64_t v;
    if (!wire::read_varint(r, v)) return false;
    out = v != 0;
    return true;
  }
  static std::size_t size(bool) { return 1; }
  static std::uint8_t* write(std::uint8_t* p, bool v) {
    *p = v ? 1 : 0;
    return p + 1;
  }
  static void print(std::ostream& os, bool v) { os << (v ? "true" : "false"); }
};

template <>
struct Value<std::string> {
  static constexpr std::uint32_t kWireType = wire::kLengthDelimited;
  static bool is_default(const std::string& v) { return v.empty(); }
  static bool read(Reader& r, std::string& out) {
    const std::uint8_t* data;
    std::size_t size;
    if (!wire::read_length_delimited(r, data, size)) return false;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!utf8::is_valid(text)) return r.fail(wire::Fault::BadUtf8);
    out.assign(text);
    return true;
  }
  static std::size_t size(const std::string& v) { return wire::varint_size(v.size()) + v.size(); }
  static std::uint8_t* write(std::uint8_t* p, const std::string& v) {
    return wire::write_raw(wire::write_varint(p, v.size()), v.data(), v.size());
  }
  static void print(std::ostream& os, const std::string& v) { print_text(os, v); }
};

template <>
struct Value<Bytes> {
  static constexpr std::uint32_t kWireType = wire::kLengthDelimited;
  static bool is_default(const Bytes& v) { return v.empty(); }
  static bool read(Reader& r, Bytes& out) {
    const std::uint8_t* data;
    std::size_t size;
    if (!wire::read_length_delimited(r, data, size)) return false;
    out = Bytes::copy_from(std::span<const std::uint8_t>(data, size));
    return true;
  }
  static std::size_t size(const Bytes& v) { return wire::varint_size(v.size()) + v.size(); }
  static std::uint8_t* write(std::uint8_t* p, const Bytes& v) {
    return wire::write_raw(wire::write_varint(p, v.size()), v.data(), v.size());
  }
  static void print(std::ostream& os, const Bytes& v) { print_bytes(os, v.span()); }
};

// A nested message: its length, then its content.
template <Message M>
struct Value<M> {
  static constexpr std::uint32_t kWireType = wire::kLengthDelimited;
  static bool read(Reader& r, M& out) {
    if (r.depth >= wire::kNestingLimit) return r.fail(wire::Fault::RecursionLimit);
    std::uint64_t len;
    if (!wire::read_varint(r, len)) return false;
    if (len > r.left()) return r.fail(wire::Fault::NestedOutOfBounds);
    const std::uint8_t* enclosing_end = r.end;
    r.end = r.p + len;
    ++r.depth;
    if (!read_message(r, out)) return false;
    --r.depth;
    r.end = enclosing_end;
    return true;
  }
  // Size pass: measures the content and caches it in the message.
  static std::size_t size(const M& v) {
    const std::size_t content = size_message(v);
    return wire::varint_size(content) + content;
  }
  // Write pass: uses the size cached by the size pass.
  static std::uint8_t* write(std::uint8_t* p, const M& v) {
    return write_message(wire::write_varint(p, v.cached_size.get()), v);
  }
  static void print(std::ostream& os, const M& v) { print_message(os, v); }
};

template <class M>
struct MemberOf;
template <class T, class V>
struct MemberOf<V T::*> {
  using Owner = T;
  using Type = V;
};

template <class V>
struct Shape {
  static constexpr bool kOptional = false, kRepeated = false;
  using Element = V;
};
template <class V>
struct Shape<std::optional<V>> {
  static constexpr bool kOptional = true, kRepeated = false;
  using Element = V;
};
template <class V>
struct Shape<std::vector<V>> {
  static constexpr bool kOptional = false, kRepeated = true;
  using Element = V;
};

template <class V>
constexpr std::size_t tag_size(std::uint32_t number) {
  return wire::varint_size(wire::make_tag(number, Value<V>::kWireType));
}

// A field outside any one-of: a scalar written when not at its default, an optional
// message written when present, or a repeated field written element by element.
template <std::uint32_t N, auto Member>
struct Field {
  using T = typename MemberOf<decltype(Member)>::Owner;
  using S = Shape<typename MemberOf<decltype(Member)>::Type>;
  using E = typename S::Element;
  static constexpr std::uint32_t kNumber = N;
  static constexpr bool kInOneOf = false;
  static constexpr std::uint32_t kTag = wire::make_tag(N, Value<E>::kWireType);
  static constexpr std::size_t kTagSize = tag_size<E>(N);

  // Allocates a repeated field once for all the elements that follow in the message, so that
  // it is not grown by doubling (whose peak holds the old and the new storage together).
  static void reserve(const Reader& r, T& msg) {
    if constexpr (S::kRepeated) {
      auto& f = msg.*Member;
      f.reserve(f.size() + wire::count_fields(r, kTag));
    }
  }
  static bool read(Reader& r, T& msg) {
    auto& f = msg.*Member;
    if constexpr (S::kOptional) {
      return Value<E>::read(r, f.emplace());  // replaces any message held before
    } else if constexpr (S::kRepeated) {
      return Value<E>::read(r, f.emplace_back());
    } else {
      return Value<E>::read(r, f);
    }
  }
  static std::size_t size(const T& msg) {
    const auto& f = msg.*Member;
    if constexpr (S::kOptional) {
      return f ? kTagSize + Value<E>::size(*f) : 0;
    } else if constexpr (S::kRepeated) {
      std::size_t n = kTagSize * f.size();
      for (const E& e : f) n += Value<E>::size(e);
      return n;
    } else {
      return Value<E>::is_default(f) ? 0 : kTagSize + Value<E>::size(f);
    }
  }
  static std::uint8_t* write(std::uint8_t* p, const T& msg) {
    const auto& f = msg.*Member;
    if constexpr (S::kOptional) {
      if (f) p = Value<E>::write(wire::write_varint(p, kTag), *f);
    } else if constexpr (S::kRepeated) {
      for (const E& e : f) p = Value<E>::write(wire::write_varint(p, kTag), e);
    } else {
      if (!Value<E>::is_default(f)) p = Value<E>::write(wire::write_varint(p, kTag), f);
    }
    return p;
  }
  static void print(std::ostream& os, const T& msg, bool& first) {
    const auto& f = msg.*Member;
    auto label = [&] {
      os << (first ? " " : ", ") << N << ": ";
      first = false;
    };
    if constexpr (S::kOptional) {
      if (f) label(), Value<E>::print(os, *f);
    } else if constexpr (S::kRepeated) {
      if (f.empty()) return;
      label();
      os << "[";
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (i != 0) os << ", ";
        Value<E>::print(os, f[i]);
      }
      os << "]";
    } else {
      if (!Value<E>::is_default(f)) label(), Value<E>::print(os, f);
    }
  }
};

// A field of a one-of held as alternative Alt of a std::variant member: written whenever
// it is the set alternative, even at its default value.
template <std::uint32_t N, auto Member, std::size_t Alt>
struct OneOfField {
  using T = typename MemberOf<decltype(Member)>::Owner;
  using E = std::variant_alternative_t<Alt, typename MemberOf<decltype(Member)>::Type>;
  static constexpr std::uint32_t kNumber = N;
  static constexpr bool kInOneOf = true;
  static constexpr std::uint32_t kTag = wire::make_tag(N, Value<E>::kWireType);
  static constexpr std::size_t kTagSize = tag_size<E>(N);

  static void reserve(const Reader&, T&) {}
  static bool read(Reader& r, T& msg) {
    // A fresh value replaces whichever alternative was set.
    return Value<E>::read(r, (msg.*Member).template emplace<Alt>());
  }
  static std::size_t size(const T& msg) {
    const auto& v = msg.*Member;
    return v.index() == Alt ? kTagSize + Value<E>::size(*std::get_if<Alt>(&v)) : 0;
  }
  static std::uint8_t* write(std::uint8_t* p, const T& msg) {
    const auto& v = msg.*Member;
    if (v.index() == Alt) p = Value<E>::write(wire::write_varint(p, kTag), *std::get_if<Alt>(&v));
    return p;
  }
  static void print(std::ostream& os, const T& msg, bool& first) {
    const auto& v = msg.*Member;
    if (v.index() != Alt) return;
    os << (first ? " " : ", ") << N << ": ";
    first = false;
    Value<E>::print(os, *std::get_if<Alt>(&v));
  }
};

template <class... F>
constexpr bool ascending(FieldList<F...>) {
  constexpr std::uint32_t numbers[] = {0, F::kNumber...};
  for (std::size_t i = 1; i < sizeof...(F); ++i) {
    if (numbers[i] >= numbers[i + 1]) return false;
  }
  return true;
}

template <class T, class... F>
inline bool read_field(Reader& r, T& msg, std::uint32_t tag, FieldList<F...>) {
  bool ok = true;
  const bool known = ((tag == F::kTag && (ok = F::read(r, msg), true)) || ...);
  return known ? ok : read_unknown(r, msg.unknown_fields, tag);
}

template <class T, class... F>
inline void reserve_fields(const Reader& r, T& msg, FieldList<F...>) {
  (F::reserve(r, msg), ...);
}

template <class T>
bool read_message(Reader& r, T& msg) {
  static_assert(ascending(typename Schema<T>::Fields{}), "a field table must list its fields in ascending number");
  reserve_fields(r, msg, typename Schema<T>::Fields{});
  while (r.p < r.end) {
    std::uint32_t tag;
    if (!wire::read_tag(r, tag)) return false;
    if (!read_field(r, msg, tag, typename Schema<T>::Fields{})) return false;
  }
  if (!msg.unknown_fields.empty()) UnknownFieldAccess::settle(msg.unknown_fields);
  return true;
}

template <class T, class... F>
inline std::size_t size_fields(const T& msg, FieldList<F...>) {
  return (std::size_t{0} + ... + F::size(msg));
}

template <class T>
std::size_t size_message(const T& msg) {
  std::size_t n = size_fields(msg, typename Schema<T>::Fields{});
  n += msg.unknown_fields.encoded().size();
  // Sizes above 32 bits make serialize() fail at the top, so the cut never reaches a write.
  msg.cached_size.set(static_cast<std::uint32_t>(n));
  return n;
}

template <class T, class... F>
inline std::uint8_t* write_fields(std::uint8_t* p, const T& msg, FieldList<F...>) {
  ((p = F::kInOneOf ? p : F::write(p, msg)), ...);
  ((p = F::kInOneOf ? F::write(p, msg) : p), ...);
  return p;
}

template <class T>
std::uint8_t* write_message(std::uint8_t* p, const T& msg) {
  p = write_fields(p, msg, typename Schema<T>::Fields{});
  const std::span<const std::uint8_t> unknown = msg.unknown_fields.encoded();
  p = wire::write_raw(p, unknown.data(), unknown.size());
  return p;
}

template <class T, class... F>
void print_fields(std::ostream& os, const T& msg, bool& first, FieldList<F...>) {
  (F::print(os, msg, first), ...);
}

template <class T>
void print_message(std::ostream& os, const T& msg) {
  os << Schema<T>::kName << " {";
  bool first = true;
  print_fields(os, msg, first, typename Schema<T>::Fields{});
  if (!msg.unknown_fields.empty()) {
    os << (first ? " " : ", ");
    first = false;
    print_unknown(os, msg.unknown_fields);
  }
  os << (first ? "}" : " }");
}

}  // namespace zeb_common::rendezvous_messages::codec
