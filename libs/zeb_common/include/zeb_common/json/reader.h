// The strict JSON reader: the text rules (tokens, strings with their escapes, numbers),
// the nesting budget, skipping without recursion, the buffered value, and the value rules
// of plain C++ types, records and sequences, with helpers that keep a reader a few lines long.
//
// Our own reader on purpose: no JSON library applies these rules (a nesting budget that
// skipped values do not spend, duplicate members kept in order, -0 as a float, straight
// reading from the text into the result types).
//
// Two ways to read one value, which accept the same values unless a reader says so:
//   - from the text: a `JsonReader` standing before the value (white space may come
//     first); on success it stands right after the value;
//   - from a buffered value: a `JsonValue` tree (read_json_value). Building it checked every
//     string and spent budget on every container in it; reading from it spends none.
//
// Every reader returns `JsonResult<T>`: the value, or a `JsonError` (a kind and a
// description for diagnosis). Readers never throw, never abort, and keep nothing of a
// failed read.
//
// Writing a reader (the usual shapes):
//
//   // A record: an object only; exact names, unknown members skipped, a repeated field
//   // refused before its value is read, the first absent field (declaration order)
//   // refused as missing. No defaults.
//   auto rec = read_struct<Point>(r, "struct Point", json_field("x", &Point::x), json_field("y", &Point::y));
//   // The same call with a `const JsonValue&` reads the buffered twin.
//
//   // A value: integers, bool, text, f32, bytes, opt, pairs, tuples, lists, maps --
//   // chosen by the C++ type (see JsonRead below).
//   auto v = read_json<std::tuple<Bytes, std::int32_t, std::string>>(r);
//   auto w = read_content<std::optional<std::uint64_t>>(value);
//
// A type of your own becomes readable inside tuples, options and records by
// specialising `JsonRead<T>` (in this namespace) with `from_json(JsonReader&)` and
// `from_content(const JsonValue&)`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace zeb_common::json {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------
// Failures.

enum class JsonErrorKind : std::uint8_t {
  NotUtf8,             // the text is not valid UTF-8
  Syntax,              // malformed JSON: bad character, number, string, literal, missing : or ,
  EndOfInput,          // the text ended where a value or a bracket was due
  TrailingComma,       // a comma right before a closing bracket
  NestingTooDeep,      // a container opened with one budget unit left
  InvalidType,         // a value of the wrong kind (a float where an integer is due included)
  InvalidValue,        // an integer out of its type's range
  InvalidLength,       // an array that ends early (or, buffered, holds too many elements)
  UnknownVariant,      // a tag, or the member name of an Ok/Err result, that names nothing
  MissingField,        // a tag member or a record field that is absent
  DuplicateField,      // a tag, payload or field member given twice
  TrailingCharacters,  // text after the message, or an element more than a tuple holds
};

// "invalid type", "missing field", ... for descriptions and test output.
std::string_view json_error_kind_name(JsonErrorKind kind);

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Syntax;
  std::string description;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T = void>
using JsonResult = zeb_common::Expected<T, JsonError>;
using JsonFailure = zeb_common::Unexpected<JsonError>;

inline JsonFailure json_fail(JsonErrorKind kind, std::string description) {
  return JsonFailure(JsonError{kind, std::move(description)});
}
// The usual failures, described in one style. `found` names the kind of value met
// ("null", "a boolean", "a number", "a string", "a sequence", "a map").
JsonFailure invalid_type(std::string_view found, std::string_view expected);
JsonFailure invalid_value(std::string_view found, std::string_view expected);
JsonFailure invalid_length(std::size_t length, std::string_view expected);
JsonFailure missing_field(std::string_view name);
JsonFailure duplicate_field(std::string_view name);
// Names the text found and lists `names`, in order, as the variants expected.
JsonFailure unknown_variant(std::string_view found, std::span<const std::string_view> names);

// Returns the failure of a JsonResult from the enclosing function, which must return a
// JsonResult itself: `JSON_TRY(r.expect(':'));`, `auto v = read_json<bool>(r); JSON_TRY(v);`.
#define JSON_TRY(...)                                                                     \
  do {                                                                                    \
    auto&& json_try_result_ = (__VA_ARGS__);                                              \
    if (!json_try_result_.has_value())                                                    \
      return ::zeb_common::json::JsonFailure(std::move(json_try_result_).error());        \
  } while (0)

// ---------------------------------------------------------------------------------
// A non-owning reference to a callable, for callbacks that do not outlive the call.

template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  // A callable object (lambda, functor); it must outlive the FunctionRef.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && !std::is_function_v<std::remove_reference_t<F>> &&
             !std::is_pointer_v<std::remove_cvref_t<F>> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f)  // NOLINT: implicit on purpose, lambdas are passed straight in
      : target_{.obj = const_cast<void*>(static_cast<const void*>(std::addressof(f)))},
        call_([](Target t, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(t.obj))(std::forward<A>(a)...); }) {}
  // A plain function, by name or by pointer.
  template <class Fn>
    requires(std::is_function_v<Fn> && std::is_invocable_r_v<R, Fn*, A...>)
  FunctionRef(Fn* f)  // NOLINT
      : target_{.fn = reinterpret_cast<void (*)()>(f)},
        call_([](Target t, A... a) -> R { return reinterpret_cast<Fn*>(t.fn)(std::forward<A>(a)...); }) {}
  template <class Fn>
    requires(std::is_function_v<Fn> && std::is_invocable_r_v<R, Fn*, A...>)
  FunctionRef(Fn& f) : FunctionRef(&f) {}  // NOLINT

  R operator()(A... a) const { return call_(target_, std::forward<A>(a)...); }

 private:
  union Target {
    void* obj;
    void (*fn)();
  };
  Target target_;
  R (*call_)(Target, A...);
};

// ---------------------------------------------------------------------------------
// The text.

// A number as met in the text: its grammar checked, its kind settled.
struct JsonNumber {
  enum class Kind : std::uint8_t {
    UInt,   // an integer >= 0 without fraction or exponent that fits u64
    Int,    // an integer < 0 without fraction or exponent that fits i64
    Float,  // anything else: a fraction, an exponent, -0, or an integer out of both ranges
  };
  Kind kind = Kind::UInt;
  std::uint64_t uint = 0;  // Kind::UInt
  std::int64_t sint = 0;   // Kind::Int
  std::string_view text;   // the number as written
};

// The value of a number as a double; nullopt when it lies beyond the range of a double
// (a value too small for a double becomes zero).
std::optional<double> json_number_to_double(const JsonNumber& n);
// A double converted to the nearest 32-bit float (infinity beyond the float range).
float json_double_to_f32(double d);

// The kind of value that the next character starts.
enum class JsonToken : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

// The reading state of one text. The text must be valid UTF-8 (zeb_common::utf8::is_valid,
// checked by the caller before any JSON is looked at); it is not copied and must outlive
// the reader. Not thread-safe; one reader per text.
class JsonReader {
 public:
  // Units at the start of a text unless the reader is given others; a container may be
  // opened while more than one is left, so at most 127 can be open at once.
  static constexpr int NESTING_BUDGET = 128;

  // How skip_value treats what it skips (see there).
  enum class Skipping : std::uint8_t { SyntaxOnly, AsRead };

  explicit JsonReader(std::string_view text, int budget = NESTING_BUDGET, Skipping skipping = Skipping::SyntaxOnly)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()), budget_(budget),
        skipping_(skipping) {}

  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  // Whether `s` lies within the text (a string read without escapes), rather than in the
  // scratch buffer that the next string read reuses.
  bool views_text(std::string_view s) const {
    return std::less_equal<const char*>()(begin_, s.data()) && std::less_equal<const char*>()(s.data() + s.size(), end_);
  }
  std::size_t position() const { return static_cast<std::size_t>(cur_ - begin_); }
  int budget() const { return budget_; }

  // -- Positioning. White space is space, tab, line feed and carriage return only.

  // Skips white space; returns the next character without consuming it, or '\0' at the end.
  char peek() {
    skip_ws();
    return cur_ == end_ ? '\0' : *cur_;
  }
  // Skips white space; true at the end of the text.
  bool at_end() {
    skip_ws();
    return cur_ == end_;
  }
  // Skips white space; the kind of value the next character starts.
  JsonToken peek_token() {
    skip_ws();
    if (cur_ == end_) return JsonToken::End;
    switch (*cur_) {
      case 'n': return JsonToken::Null;
      case 't':
      case 'f': return JsonToken::Bool;
      case '"': return JsonToken::String;
      case '[': return JsonToken::Array;
      case '{': return JsonToken::Object;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': return JsonToken::Number;
      default: return JsonToken::Invalid;
    }
  }
  // Skips white space and consumes `c` if it is next.
  bool eat(char c) {
    skip_ws();
    if (cur_ != end_ && *cur_ == c) {
      ++cur_;
      return true;
    }
    return false;
  }
  // Skips white space and consumes `c`; else a syntax failure (end of input at the end).
  JsonResult<> expect(char c) {
    skip_ws();
    if (cur_ != end_ && *cur_ == c) {
      ++cur_;
      return {};
    }
    return expected_char(c);
  }
  // -- Short cuts for compact text, as this system's writers produce it. Each consumes
  // exactly what it reads and succeeds, or consumes nothing.

  // Consumes `bytes` if the text continues with exactly them (no white space skipped).
  bool eat_exact(std::string_view bytes) {
    if (static_cast<std::size_t>(end_ - cur_) < bytes.size() || std::string_view(cur_, bytes.size()) != bytes) {
      return false;
    }
    cur_ += bytes.size();
    return true;
  }
  // Standing right at an opening quote of a string that read_str would return as a view of
  // the text (no escape, no control character): consumes it and returns that view; nullopt
  // otherwise.
  std::optional<std::string_view> eat_plain_string();
  // Goes back to a position that position() gave earlier for this reader (the budget is
  // the caller's to restore).
  void rewind(std::size_t position) { cur_ = begin_ + position; }

  // What the next value is, for an invalid-type description: "null", "a string", ...
  std::string_view describe_next();
  // The failure for a next value that is not what the caller reads: invalid type naming
  // `expected`; a syntax failure (or end of input) when no value starts there.
  JsonFailure unexpected_value(std::string_view expected);

  // -- The nesting budget. Every container a reader opens to read takes one unit and
  // gives it back when closed; a skipped value takes none.

  // Takes a unit; the failure nesting too deep when only one is left.
  JsonResult<> enter();
  void leave() { ++budget_; }

  // -- Scalars. Each skips white space first; a value of another kind is the failure
  // invalid type naming `expected`.

  // The literal null.
  JsonResult<> read_null(std::string_view expected);
  // true or false (expected "a boolean").
  JsonResult<bool> read_bool();
  // A string with its escapes decoded; it must be valid Unicode (an escaped surrogate
  // must be half of a high-low pair) and hold no raw character below U+0020. The view
  // points into the text or into the reader's scratch buffer and stays valid only until
  // the next string is read.
  JsonResult<std::string_view> read_str(std::string_view expected = "a string");
  JsonResult<std::string> read_string(std::string_view expected = "a string") {
    auto s = read_str(expected);
    JSON_TRY(s);
    return std::string(*s);
  }
  // The lenient form for byte strings: raw characters below U+0020 become their own
  // byte, an unpaired surrogate escape its three-byte encoding. Still a syntax failure:
  // an unknown escape, a bad \u, the end of the text, and, with `split_broken_pairs`
  // false, a leading surrogate escape followed directly by a \u escape that is not a
  // trailing surrogate (with it true, the two escapes stand on their own).
  JsonResult<std::string_view> read_str_lenient(std::string_view expected, bool split_broken_pairs = true);
  // A number by the RFC grammar (white space first; not a number: invalid type).
  JsonResult<JsonNumber> read_number(std::string_view expected);

  // -- Skipping: one well-formed value of any kind, checked for syntax only (strings may
  // hold unpaired surrogate escapes, but member names may not; numbers may have any
  // size). No budget, no recursion: any depth is safe. A reader made with
  // Skipping::AsRead checks skipped strings as read_str does and spends a budget unit on
  // every container while it is open, as a read would (still without recursion).
  JsonResult<> skip_value();

  // -- Arrays. begin_array consumes "[" (another value is invalid type `expected`) and
  // takes a unit. has_element(i) is called before element i: for i > 0 it consumes the
  // comma; it returns false after consuming "]" (and giving the unit back). A comma right
  // before "]" is the failure trailing comma.
  JsonResult<> begin_array(std::string_view expected);
  JsonResult<bool> has_element(std::size_t index);
  // After the last element a fixed-size reader wants: "]" closes (unit given back); a
  // comma then "]" is trailing comma; a further element is trailing characters.
  JsonResult<> end_array();

  // -- Objects. begin_object consumes "{" (another value is invalid type `expected`) and
  // takes a unit. next_member(i) is called before member i: for i > 0 it consumes the
  // comma; it returns the decoded name with its colon consumed (valid until the next
  // string is read), or nullopt after consuming "}" (unit given back). A name must be a
  // string and valid Unicode.
  JsonResult<> begin_object(std::string_view expected);
  JsonResult<std::optional<std::string_view>> next_member(std::size_t index);
  // The same but leaves the colon unread (for a reader that reads it itself).
  JsonResult<std::optional<std::string_view>> next_member_name(std::size_t index);

  // The elements of a byte array, the "[" already consumed by begin_array: integers
  // 0..255 up to the closing "]" (which gives the unit back). Byte arrays are the bulk of
  // large texts, so plain elements take a short path.
  JsonResult<> read_byte_elements(Bytes& out);

  // Syntax failure at the current position.
  JsonFailure syntax_error(std::string_view what) const;

  // Line and column of the current position, both counted from 1 (the column in bytes), for
  // messages about the text.
  std::pair<std::size_t, std::size_t> line_and_column() const;

 private:
  [[gnu::always_inline]] void skip_ws() {
    // The four white-space characters lie at or below the space, so one comparison
    // settles the usual case, a character above it.
    while (cur_ != end_ && static_cast<unsigned char>(*cur_) <= ' ' &&
           (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) {
      ++cur_;
    }
  }
  // Standing at the opening quote: consumes the string. Skip checks without decoding
  // and lets unpaired surrogate escapes pass.
  // LenientPairs is Lenient except that a leading surrogate escape directly followed by
  // a \u escape that is not a trailing surrogate is refused.
  enum class StringMode : std::uint8_t { Strict, Lenient, LenientPairs, Skip };
  JsonResult<std::string_view> scan_string(StringMode mode);
  // The part of scan_string after the plain run, `p` standing at the run's end.
  JsonResult<std::string_view> scan_string_rest(StringMode mode, const char* p);
  JsonResult<> scan_number(JsonNumber* out);
  JsonResult<> scan_literal(std::string_view word);
  JsonFailure end_or_syntax(std::string_view what) const;
  // The failure of expect(c) at the current position.
  JsonFailure expected_char(char c) const;
  JsonResult<> skip_member_name();
  // next_member_name, and with `Colon` also the colon after the name (next_member).
  template <bool Colon>
  JsonResult<std::optional<std::string_view>> member_name(std::size_t index);
  template <bool Colon>
  JsonResult<std::optional<std::string_view>> member_name_slow(std::size_t index);
  template <bool Colon>
  JsonResult<std::optional<std::string_view>> member_name_fast(std::size_t index);
  // read_str with white space, escapes or a failure.
  JsonResult<std::string_view> read_str_slow(std::string_view expected);
  template <bool Strict>
  JsonResult<> skip_any();

  const char* begin_;
  const char* cur_;
  const char* end_;
  int budget_;
  Skipping skipping_;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------
// The buffered JSON value.

struct JsonMember;

// One node of a buffered value. Members keep their text order; a name given twice gives
// two members.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;            // Bool
  std::uint64_t uint = 0;          // UInt: an integer >= 0 written without fraction or exponent
  std::int64_t sint = 0;           // Int: an integer < 0 written without fraction or exponent
  double number = 0;               // Float: any other number (-0 included)
  std::string string;              // String, escapes decoded
  std::vector<JsonValue> items;    // Array
  std::vector<JsonMember> members; // Object

  bool is_null() const { return kind == Kind::Null; }
  // "null", "a boolean", "a number", "a string", "a sequence", "a map".
  std::string_view describe() const;
};
struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses one value whole from the text, with budget spent on every container in it and
// every string checked strictly (the rules of read_str), values that a reader
// would skip included. A number beyond the range of a double is refused.
JsonResult<JsonValue> read_json_value(JsonReader& r);

// ---------------------------------------------------------------------------------
// Value rules of plain types, chosen by C++ type. From the text and from a
// buffered value alike:
//   - integers (i32, u32, i64, u64): a number without fraction or exponent in the type's
//     range; out of range is invalid value; a fraction, an exponent, -0 or a number beyond
//     both 64-bit ranges is invalid type; expected "i32", "u32", "i64", "u64";
//   - float: any number as a 32-bit float; expected "f32";
//   - bool: true or false; expected "a boolean";
//   - std::string: a string; expected "a string";
//   - Bytes: an array of integers 0..255 (expected "a sequence", elements "u8"); a
//     string is refused;
//   - std::optional<T>: null is absent; any other value must be a valid T;
//   - std::pair / std::tuple: an array of exactly that many elements, expected "a tuple
//     of size N"; an element more is trailing characters from the text, invalid length
//     from a buffered value;
//   - std::vector<T>: an array of any length (expected "a sequence");
//   - std::map<std::string, T>: an object (expected "a map"); a name given twice keeps
//     the later value;

template <class T, class = void>
struct JsonRead;  // specialise: static JsonResult<T> from_json(JsonReader&), from_content(const JsonValue&)

template <class T>
JsonResult<T> read_json(JsonReader& r) {
  return JsonRead<T>::from_json(r);
}
template <class T>
JsonResult<T> read_content(const JsonValue& v) {
  return JsonRead<T>::from_content(v);
}

// Integers by type, naming `expected` in failures (e.g. "usize" for a count).
JsonResult<std::int32_t> read_i32(JsonReader& r, std::string_view expected = "i32");
JsonResult<std::uint32_t> read_u32(JsonReader& r, std::string_view expected = "u32");
JsonResult<std::int64_t> read_i64(JsonReader& r, std::string_view expected = "i64");
JsonResult<std::uint64_t> read_u64(JsonReader& r, std::string_view expected = "u64");
JsonResult<std::int32_t> read_i32(const JsonValue& v, std::string_view expected = "i32");
JsonResult<std::uint32_t> read_u32(const JsonValue& v, std::string_view expected = "u32");
JsonResult<std::int64_t> read_i64(const JsonValue& v, std::string_view expected = "i64");
JsonResult<std::uint64_t> read_u64(const JsonValue& v, std::string_view expected = "u64");
// Integers of 8 and 16 bits (a byte, a key code), same rules.
JsonResult<std::uint8_t> read_u8(JsonReader& r, std::string_view expected = "u8");
JsonResult<std::uint8_t> read_u8(const JsonValue& v, std::string_view expected = "u8");
JsonResult<std::uint16_t> read_u16(JsonReader& r, std::string_view expected = "u16");
JsonResult<std::uint16_t> read_u16(const JsonValue& v, std::string_view expected = "u16");

JsonResult<float> read_f32(JsonReader& r);
JsonResult<float> read_f32(const JsonValue& v);
JsonResult<bool> read_bool(const JsonValue& v);
JsonResult<std::string> read_string(const JsonValue& v, std::string_view expected = "a string");
JsonResult<Bytes> read_bytes(JsonReader& r);
JsonResult<Bytes> read_bytes(const JsonValue& v);

// -- Sequences, with the budget and the length rules above.

// Calls read_element(reader, index) before each element of an array; the callback reads
// exactly one value. Returns the number of elements.
JsonResult<std::size_t> read_array(JsonReader& r, std::string_view expected,
                                   FunctionRef<JsonResult<>(JsonReader&, std::size_t)> read_element);
// The items of an array node (another node: invalid type `expected`).
JsonResult<std::span<const JsonValue>> array_items(const JsonValue& v, std::string_view expected);
// The items of an array node of exactly `n` elements: fewer or more is invalid length.
JsonResult<std::span<const JsonValue>> tuple_items(const JsonValue& v, std::size_t n, std::string_view expected);

// A fixed-size array read element by element from the text: begin(), then element(i)
// before each of the `n` elements (an early "]" is invalid length i), then end()
// (trailing comma / trailing characters).
class JsonTupleReader {
 public:
  JsonTupleReader(JsonReader& r, std::size_t n, std::string_view expected) : r_(r), n_(n), expected_(expected) {}
  JsonResult<> begin() { return r_.begin_array(expected_); }
  JsonResult<> element(std::size_t index);
  JsonResult<> end() { return r_.end_array(); }

 private:
  JsonReader& r_;
  std::size_t n_;
  std::string_view expected_;
};

// Calls read_member(name, reader) for each member of an object, the colon consumed; the
// callback reads or skips (r.skip_value()) exactly the value.
JsonResult<> read_object(JsonReader& r, std::string_view expected,
                         FunctionRef<JsonResult<>(std::string_view, JsonReader&)> read_member);
// The members of an object node (another node: invalid type `expected`).
JsonResult<std::span<const JsonMember>> object_members(const JsonValue& v, std::string_view expected);

// ---------------------------------------------------------------------------------
// Records.

template <class Rec, class T>
struct JsonField {
  std::string_view name;
  T Rec::*member;
};
template <class Rec, class T>
constexpr JsonField<Rec, T> json_field(std::string_view name, T Rec::*member) {
  return {name, member};
}

// The record rules of read_struct (read_struct_or_array) over field names, at most
// MAX_FIELDS of them: read_field(i, source) reads field i's value, exactly one value.
inline constexpr std::size_t MAX_FIELDS = 64;
JsonResult<> read_struct_fields(JsonReader& r, std::string_view expected, std::span<const std::string_view> names,
                                FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field);
JsonResult<> read_struct_fields(const JsonValue& v, std::string_view expected,
                                std::span<const std::string_view> names,
                                FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> read_field);
// Object or array of exactly names.size() elements in field order.
JsonResult<> read_struct_fields_or_array(JsonReader& r, std::string_view expected,
                                         std::span<const std::string_view> names,
                                         FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field);
JsonResult<> read_struct_fields_or_array(const JsonValue& v, std::string_view expected,
                                         std::span<const std::string_view> names,
                                         FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> read_field);

namespace json_detail {
template <class T>
JsonResult<> read_into(JsonReader& r, T& out) {
  auto v = JsonRead<T>::from_json(r);
  JSON_TRY(v);
  out = std::move(*v);
  return {};
}
template <class T>
JsonResult<> read_into(const JsonValue& v, T& out) {
  auto x = JsonRead<T>::from_content(v);
  JSON_TRY(x);
  out = std::move(*x);
  return {};
}
template <class Src, class Rec, class... T>
JsonResult<> read_field_at(std::size_t index, Src& src, Rec& rec, const JsonField<Rec, T>&... fields) {
  JsonResult<> out;
  std::size_t k = 0;
  ((k++ == index ? void(out = read_into(src, rec.*(fields.member))) : void()), ...);
  return out;
}
}  // namespace json_detail

// Reads a record from an object only: members matched to `fields` by exact name (after
// escapes are decoded); members of other names skipped whatever they hold; a field met
// twice is duplicate field (before its value is read); at "}" the first field not met,
// in the order given, is missing field. Any other value, an array included, is invalid
// type `expected`. Fields are read by their C++ type (JsonRead); `Rec`'s other members
// keep their default. Works on the text and on a buffered value alike.
template <class Rec, class Src, class... T>
JsonResult<Rec> read_struct(Src& src, std::string_view expected, const JsonField<Rec, T>&... fields) {
  static_assert(sizeof...(T) <= MAX_FIELDS);
  const std::array<std::string_view, sizeof...(T)> names{fields.name...};
  Rec rec{};
  auto done = read_struct_fields(src, expected, names, [&](std::size_t i, auto& s) {
    return json_detail::read_field_at(i, s, rec, fields...);
  });
  JSON_TRY(done);
  return rec;
}
// The same, also accepting an array of exactly the fields in the order given (an array
// that ends early is invalid length; a further element trailing characters from the
// text, invalid length from a buffered value).
template <class Rec, class Src, class... T>
JsonResult<Rec> read_struct_or_array(Src& src, std::string_view expected, const JsonField<Rec, T>&... fields) {
  static_assert(sizeof...(T) <= MAX_FIELDS);
  const std::array<std::string_view, sizeof...(T)> names{fields.name...};
  Rec rec{};
  auto done = read_struct_fields_or_array(src, expected, names, [&](std::size_t i, auto& s) {
    return json_detail::read_field_at(i, s, rec, fields...);
  });
  JSON_TRY(done);
  return rec;
}

// As read_struct_or_array, from the text, except that no field is required: a member that
// is absent leaves its field at the record's default, and an array may hold the first fields
// only, any number of them up to all (an element more is trailing characters).
JsonResult<> read_struct_fields_or_prefix(JsonReader& r, std::string_view expected,
                                          std::span<const std::string_view> names,
                                          FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field);
template <class Rec, class... T>
JsonResult<Rec> read_struct_or_prefix(JsonReader& r, std::string_view expected, const JsonField<Rec, T>&... fields) {
  static_assert(sizeof...(T) <= MAX_FIELDS);
  const std::array<std::string_view, sizeof...(T)> names{fields.name...};
  Rec rec{};
  auto done = read_struct_fields_or_prefix(r, expected, names, [&](std::size_t i, JsonReader& s) {
    return json_detail::read_field_at(i, s, rec, fields...);
  });
  JSON_TRY(done);
  return rec;
}

// ---------------------------------------------------------------------------------
// Variant names.

inline constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// The index of `name` in `names` (exact, case-sensitive), or NOT_FOUND.
constexpr std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  // Length and first byte rule out nearly every name before a full comparison.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    if (n.size() == name.size() && (n.empty() || n[0] == name[0]) && n == name) return i;
  }
  return NOT_FOUND;
}

namespace json_detail {
// A small hash of a name for NameTable: its length and three of its bytes.
constexpr std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = s.size();
  if (!s.empty()) {
    h = h * 131 + static_cast<unsigned char>(s.front());
    h = h * 131 + static_cast<unsigned char>(s.back());
    h = h * 131 + static_cast<unsigned char>(s[s.size() / 2]);
  }
  return h * 0x9E3779B97F4A7C15ull;
}
}  // namespace json_detail

// A list of names to find texts in. Made from a plain list it compares the text with each
// name in turn, which suits a few names; made from a NameTable (a long list) it looks only
// at the one or two names that the text's hash points at. Either way a name given twice
// is found at its first place.
class NameLookup {
 public:
  constexpr NameLookup(std::span<const std::string_view> names) : names_(names) {}
  template <std::size_t N>
  constexpr NameLookup(const std::array<std::string_view, N>& names) : names_(names) {}
  template <std::size_t N>
  constexpr NameLookup(const std::string_view (&names)[N]) : names_(names) {}
  // `slots`: a table of 2^bits entries, each 0 (free) or one more than a name's index,
  // every name at or after the slot of its hash (the hash's top `bits` bits) with no free
  // slot between, wrapping at the end; at least one slot free.
  constexpr NameLookup(std::span<const std::string_view> names, std::span<const std::uint8_t> slots, unsigned bits)
      : names_(names), slots_(slots), bits_(bits) {}

  constexpr std::span<const std::string_view> names() const { return names_; }

  // The index of `name` (exact, case-sensitive), or NOT_FOUND.
  constexpr std::size_t find(std::string_view name) const {
    if (slots_.empty()) return find_name(names_, name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = json_detail::name_hash(name) >> (64 - bits_);; i = (i + 1) & mask) {
      const std::size_t slot = slots_[i];
      if (slot == 0) return NOT_FOUND;
      if (names_[slot - 1] == name) return slot - 1;
    }
  }

 private:
  std::span<const std::string_view> names_;
  std::span<const std::uint8_t> slots_;
  unsigned bits_ = 0;
};

// The lookup table of a fixed list of names, built at compile time: a constexpr object of
// this type converts to a NameLookup of the list (which must outlive it: a static array).
template <std::size_t N>
class NameTable {
  static_assert(N < 255, "slots hold one more than an index in a byte");
  static constexpr unsigned BITS = [] {
    unsigned b = 1;
    while ((std::size_t{1} << b) < 2 * N + 1) ++b;  // at most half full
    return b;
  }();

 public:
  constexpr explicit NameTable(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::size_t k = 0; k < N; ++k) {
      if (NameLookup(names_, slots_, BITS).find(names[k]) != NOT_FOUND) continue;  // an earlier twin
      std::size_t i = json_detail::name_hash(names[k]) >> (64 - BITS);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = static_cast<std::uint8_t>(k + 1);
    }
  }
  constexpr operator NameLookup() const { return NameLookup(names_, slots_, BITS); }

 private:
  std::span<const std::string_view> names_;
  std::array<std::uint8_t, std::size_t{1} << BITS> slots_{};
};

// A JSON string naming one of `names` (exact, case-sensitive, escapes decoded): its
// index. Not a string: invalid type "variant identifier"; another text: unknown variant.
JsonResult<std::size_t> variant_from_json(JsonReader& r, NameLookup names);

// A variant without payload: a JSON string naming one of `names` (variant_from_json), or an
// object of exactly one member named after one of them whose value is null (another value:
// invalid type "unit"; a second member: syntax). Any other value is a syntax failure. The
// one-member object takes a budget unit while open.
JsonResult<std::size_t> read_unit_variant(JsonReader& r, NameLookup names);

// ---------------------------------------------------------------------------------
// JsonRead specialisations of the plain types.

template <>
struct JsonRead<bool> {
  static JsonResult<bool> from_json(JsonReader& r) { return r.read_bool(); }
  static JsonResult<bool> from_content(const JsonValue& v) { return read_bool(v); }
};
template <>
struct JsonRead<std::int32_t> {
  static JsonResult<std::int32_t> from_json(JsonReader& r) { return read_i32(r); }
  static JsonResult<std::int32_t> from_content(const JsonValue& v) { return read_i32(v); }
};
template <>
struct JsonRead<std::uint32_t> {
  static JsonResult<std::uint32_t> from_json(JsonReader& r) { return read_u32(r); }
  static JsonResult<std::uint32_t> from_content(const JsonValue& v) { return read_u32(v); }
};
template <>
struct JsonRead<std::int64_t> {
  static JsonResult<std::int64_t> from_json(JsonReader& r) { return read_i64(r); }
  static JsonResult<std::int64_t> from_content(const JsonValue& v) { return read_i64(v); }
};
template <>
struct JsonRead<std::uint64_t> {
  static JsonResult<std::uint64_t> from_json(JsonReader& r) { return read_u64(r); }
  static JsonResult<std::uint64_t> from_content(const JsonValue& v) { return read_u64(v); }
};
template <>
struct JsonRead<std::uint16_t> {
  static JsonResult<std::uint16_t> from_json(JsonReader& r) { return read_u16(r); }
  static JsonResult<std::uint16_t> from_content(const JsonValue& v) { return read_u16(v); }
};
template <>
struct JsonRead<float> {
  static JsonResult<float> from_json(JsonReader& r) { return read_f32(r); }
  static JsonResult<float> from_content(const JsonValue& v) { return read_f32(v); }
};
template <>
struct JsonRead<std::string> {
  static JsonResult<std::string> from_json(JsonReader& r) { return r.read_string(); }
  static JsonResult<std::string> from_content(const JsonValue& v) { return read_string(v); }
};
template <>
struct JsonRead<Bytes> {
  static JsonResult<Bytes> from_json(JsonReader& r) { return read_bytes(r); }
  static JsonResult<Bytes> from_content(const JsonValue& v) { return read_bytes(v); }
};
template <class T>
struct JsonRead<std::optional<T>> {
  static JsonResult<std::optional<T>> from_json(JsonReader& r) {
    if (r.peek() == 'n') {
      JSON_TRY(r.read_null("null"));
      return std::optional<T>();
    }
    auto v = JsonRead<T>::from_json(r);
    JSON_TRY(v);
    return std::optional<T>(std::move(*v));
  }
  static JsonResult<std::optional<T>> from_content(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>();
    auto x = JsonRead<T>::from_content(v);
    JSON_TRY(x);
    return std::optional<T>(std::move(*x));
  }
};

namespace json_detail {
// "a tuple of size N" for the tuple failures.
std::string tuple_expected(std::size_t n);
// The same text for a size known at compile time, formatted once.
template <std::size_t N>
std::string_view tuple_expected_text() {
  static const std::string text = tuple_expected(N);
  return text;
}

template <class Tup, std::size_t... I>
JsonResult<Tup> read_tuple_json(JsonReader& r, std::index_sequence<I...>) {
  const std::string_view expected = tuple_expected_text<sizeof...(I)>();
  JsonTupleReader t(r, sizeof...(I), expected);
  JSON_TRY(t.begin());
  Tup out{};
  JsonResult<> res;
  ((res.has_value() ? void(res = t.element(I)) : void(),
    res.has_value() ? void(res = read_into(r, std::get<I>(out))) : void()),
   ...);
  JSON_TRY(res);
  JSON_TRY(t.end());
  return out;
}
template <class Tup, std::size_t... I>
JsonResult<Tup> read_tuple_content(const JsonValue& v, std::index_sequence<I...>) {
  auto items = tuple_items(v, sizeof...(I), tuple_expected_text<sizeof...(I)>());
  JSON_TRY(items);
  Tup out{};
  JsonResult<> res;
  ((res.has_value() ? void(res = read_into((*items)[I], std::get<I>(out))) : void()), ...);
  JSON_TRY(res);
  return out;
}
}  // namespace json_detail

template <class A, class B>
struct JsonRead<std::pair<A, B>> {
  static JsonResult<std::pair<A, B>> from_json(JsonReader& r) {
    return json_detail::read_tuple_json<std::pair<A, B>>(r, std::make_index_sequence<2>());
  }
  static JsonResult<std::pair<A, B>> from_content(const JsonValue& v) {
    return json_detail::read_tuple_content<std::pair<A, B>>(v, std::make_index_sequence<2>());
  }
};
template <class... Ts>
struct JsonRead<std::tuple<Ts...>> {
  static JsonResult<std::tuple<Ts...>> from_json(JsonReader& r) {
    return json_detail::read_tuple_json<std::tuple<Ts...>>(r, std::index_sequence_for<Ts...>());
  }
  static JsonResult<std::tuple<Ts...>> from_content(const JsonValue& v) {
    return json_detail::read_tuple_content<std::tuple<Ts...>>(v, std::index_sequence_for<Ts...>());
  }
};

template <class T>
struct JsonRead<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static JsonResult<std::vector<T>> from_json(JsonReader& r) {
    std::vector<T> out;
    auto n = read_array(r, "a sequence", [&](JsonReader& rr, std::size_t) -> JsonResult<> {
      auto v = JsonRead<T>::from_json(rr);
      JSON_TRY(v);
      out.push_back(std::move(*v));
      return {};
    });
    JSON_TRY(n);
    return out;
  }
  static JsonResult<std::vector<T>> from_content(const JsonValue& v) {
    auto items = array_items(v, "a sequence");
    JSON_TRY(items);
    std::vector<T> out;
    out.reserve(items->size());
    for (const JsonValue& item : *items) {
      auto x = JsonRead<T>::from_content(item);
      JSON_TRY(x);
      out.push_back(std::move(*x));
    }
    return out;
  }
};

template <class T>
struct JsonRead<std::map<std::string, T>> {
  // Writers emit maps in key order, so a new key usually goes at the end: its node is
  // built there in place. A name given twice keeps the later value.
  template <class V>
  static void put_last_wins(std::map<std::string, T>& out, std::string_view name, V&& value) {
    if constexpr (std::is_trivially_copyable_v<std::remove_cvref_t<V>>) {
      // A value that copies freely (a view, a flag) is offered to a new node at the end
      // without a comparison of our own, and given again to a key already there.
      const std::size_t before = out.size();
      auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(value));
      if (out.size() == before) it->second = value;
    } else if (out.empty() || out.rbegin()->first < name) {
      out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(name),
                       std::forward_as_tuple(std::forward<V>(value)));
    } else {
      out.insert_or_assign(std::string(name), std::forward<V>(value));
    }
  }
  // The rules of read_object, its loop written out here so that each entry's read and
  // insertion stay inline.
  static JsonResult<std::map<std::string, T>> from_json(JsonReader& r) {
    std::map<std::string, T> out;
    std::string decoded_name;
    JSON_TRY(r.begin_object("a map"));
    for (std::size_t i = 0;; ++i) {
      auto member = r.next_member(i);
      JSON_TRY(member);
      if (!*member) return out;
      // A name without escapes is a view of the text and outlives the value's read; a decoded
      // one is in the reader's scratch buffer, which the next string read reuses.
      std::string_view name = **member;
      if (!r.views_text(name)) name = decoded_name.assign(name);
      if constexpr (std::is_same_v<T, std::string>) {
        // A text value is built straight in its node from the view (same rule as
        // JsonRead<std::string>), with no temporary string on the way.
        auto v = r.read_str();
        JSON_TRY(v);
        put_last_wins(out, name, *v);
      } else {
        auto v = JsonRead<T>::from_json(r);
        JSON_TRY(v);
        put_last_wins(out, name, std::move(*v));
      }
    }
  }
  static JsonResult<std::map<std::string, T>> from_content(const JsonValue& v) {
    auto members = object_members(v, "a map");
    JSON_TRY(members);
    std::map<std::string, T> out;
    for (const JsonMember& m : *members) {
      auto x = JsonRead<T>::from_content(m.value);
      JSON_TRY(x);
      out.insert_or_assign(out.end(), m.name, std::move(*x));
    }
    return out;
  }
};

}  // namespace zeb_common::json
