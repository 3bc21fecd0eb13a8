/*
 * Reads JSON text through one cursor, cur_, which also gives failures their position. Short
 * inlined paths take the usual strings, member names and byte elements and leave other text to the
 * full rules. Values go straight to typed results or into a JsonValue tree, and both routes share
 * the integer range checks. Containers are walked by a begin call, then an element or member call
 * per index from zero, which also takes the closing bracket. Strings come back as views of the
 * text or of scratch_, which the next decoded string overwrites.
 */
#include "zeb_common/json/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace zeb_common::json {

namespace {

// The phrases fill the "found" half of an invalid type message, such as "invalid type: a map,
// expected a boolean".
std::string_view describe_token(JsonToken t) {
  switch (t) {
    case JsonToken::Null: return "null";
    case JsonToken::Bool: return "a boolean";
    case JsonToken::Number: return "a number";
    case JsonToken::String: return "a string";
    case JsonToken::Array: return "a sequence";
    case JsonToken::Object: return "a map";
    case JsonToken::End: return "the end of the text";
    case JsonToken::Invalid: break;
  }
  return "a character that starts no value";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_high_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The open containers of a value being skipped, one bit each (set: object). Deep values
// spill from the inline words to the heap, so any depth fits.
class ContainerStack {
 public:
  // Level n lives in bit n % 64 of word n / 64. With four inline words, level 256 is the first to
  // need spill_[0].
  void push(bool object) {
    const std::size_t word = size_ / 64;
    if (word >= INLINE_WORDS && word - INLINE_WORDS >= spill_.size()) spill_.push_back(0);
    std::uint64_t& w = word < INLINE_WORDS ? inline_[word] : spill_[word - INLINE_WORDS];
    const std::uint64_t bit = std::uint64_t{1} << (size_ % 64);
    // The bit is written both ways because pop leaves old bits behind: an array pushed where an
    // object stood must clear it.
    w = object ? (w | bit) : (w & ~bit);
    ++size_;
  }
  // Moves the size only, so a spill word once allocated is used again by later pushes. The stack
  // must not be empty, here or in top_is_object, or the unsigned size wraps.
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }
  bool top_is_object() const {
    const std::size_t i = size_ - 1, word = i / 64;
    const std::uint64_t w = word < INLINE_WORDS ? inline_[word] : spill_[word - INLINE_WORDS];
    return (w >> (i % 64)) & 1;
  }

 private:
  static constexpr std::size_t INLINE_WORDS = 4;
  std::uint64_t inline_[INLINE_WORDS] = {};
  std::vector<std::uint64_t> spill_;
  std::size_t size_ = 0;
};

template <class I>
JsonResult<I> integer_from_number(const JsonNumber& n, std::string_view expected) {
  switch (n.kind) {
    case JsonNumber::Kind::UInt:
      // For a uint8_t, 255 passes and 256 becomes "integer `256`". The maximum is never negative,
      // so widening it to 64 unsigned bits keeps its value.
      if (n.uint > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return invalid_value(fmt::format("integer `{}`", n.uint), expected);
      }
      return static_cast<I>(n.uint);
    case JsonNumber::Kind::Int:
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(fmt::format("integer `{}`", n.sint), expected);
      } else {
        if (n.sint < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return invalid_value(fmt::format("integer `{}`", n.sint), expected);
        }
        return static_cast<I>(n.sint);
      }
    // Whole values written as floats are refused too: 1.0, 1e2 and -0 are all Float here, as are
    // integers beyond 64 bits.
    case JsonNumber::Kind::Float:
      break;
  }
  // The text is empty when the number comes from a JsonValue, which hands over no spelling to
  // quote.
  return invalid_type(n.text.empty() ? std::string("floating point") : fmt::format("floating point `{}`", n.text),
                      expected);
}

template <class I>
JsonResult<I> integer_from_json(JsonReader& r, std::string_view expected) {
  auto n = r.read_number(expected);
  JSON_TRY(n);
  return integer_from_number<I>(*n, expected);
}

// Rebuilds a JsonNumber from the buffered value so that both sources pass through the same range
// checks and give the same messages.
template <class I>
JsonResult<I> integer_from_content(const JsonValue& v, std::string_view expected) {
  JsonNumber n;
  switch (v.kind) {
    case JsonValue::Kind::UInt:
      n.kind = JsonNumber::Kind::UInt;
      n.uint = v.uint;
      break;
    case JsonValue::Kind::Int:
      n.kind = JsonNumber::Kind::Int;
      n.sint = v.sint;
      break;
    case JsonValue::Kind::Float:
      n.kind = JsonNumber::Kind::Float;
      break;
    default:
      return invalid_type(v.describe(), expected);
  }
  return integer_from_number<I>(n, expected);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Failures.

std::string_view json_error_kind_name(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::NotUtf8: return "not UTF-8";
    case JsonErrorKind::Syntax: return "syntax";
    case JsonErrorKind::EndOfInput: return "end of input";
    case JsonErrorKind::TrailingComma: return "trailing comma";
    case JsonErrorKind::NestingTooDeep: return "nesting too deep";
    case JsonErrorKind::InvalidType: return "invalid type";
    case JsonErrorKind::InvalidValue: return "invalid value";
    case JsonErrorKind::InvalidLength: return "invalid length";
    case JsonErrorKind::UnknownVariant: return "unknown variant";
    case JsonErrorKind::MissingField: return "missing field";
    case JsonErrorKind::DuplicateField: return "duplicate field";
    case JsonErrorKind::TrailingCharacters: return "trailing characters";
  }
  return "unknown";
}

JsonFailure invalid_type(std::string_view found, std::string_view expected) {
  return json_fail(JsonErrorKind::InvalidType, fmt::format("invalid type: {}, expected {}", found, expected));
}
JsonFailure invalid_value(std::string_view found, std::string_view expected) {
  return json_fail(JsonErrorKind::InvalidValue, fmt::format("invalid value: {}, expected {}", found, expected));
}
// The length is the number of elements found, not the number wanted, which belongs in `expected`.
JsonFailure invalid_length(std::size_t length, std::string_view expected) {
  return json_fail(JsonErrorKind::InvalidLength, fmt::format("invalid length {}, expected {}", length, expected));
}
JsonFailure missing_field(std::string_view name) {
  return json_fail(JsonErrorKind::MissingField, fmt::format("missing field `{}`", name));
}
JsonFailure duplicate_field(std::string_view name) {
  return json_fail(JsonErrorKind::DuplicateField, fmt::format("duplicate field `{}`", name));
}
// Lists the choices in the order given, as in "unknown variant `x`, expected one of `a`, `b`".
JsonFailure unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string text = fmt::format("unknown variant `{}`, ", found);
  if (names.empty()) {
    text += "there are no variants";
  } else {
    text += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) text += ", ";
      fmt::format_to(std::back_inserter(text), "`{}`", names[i]);
    }
  }
  return json_fail(JsonErrorKind::UnknownVariant, std::move(text));
}

// ---------------------------------------------------------------------------------
// Numbers.

std::optional<double> json_number_to_double(const JsonNumber& n) {
  // Integers convert directly and may round above 2^53. A Float is parsed from its text; nothing
  // is returned when it overflows or does not parse, and an underflow gives zero.
  switch (n.kind) {
    case JsonNumber::Kind::UInt: return static_cast<double>(n.uint);
    case JsonNumber::Kind::Int: return static_cast<double>(n.sint);
    case JsonNumber::Kind::Float: break;
  }
  double d = 0;
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  auto res = std::from_chars(first, last, d);
  if (res.ec == std::errc()) return d;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range either way: tell overflow (refused) from underflow (zero) by the decimal
  // exponent of the first significant digit.
  const char* p = first;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Ends up as the number of digits before the decimal point once the exponent is applied. 1e400
  // gives 1 + 400 = 401, an overflow; 0.001e-400 gives -2 - 400 = -402, an underflow.
  long long exp10 = 0;
  bool significant = false;
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') significant = true;
    // Leading zeros do not count, but every digit from the first significant one on does, zeros
    // included.
    if (significant) ++exp10;
  }
  if (p != last && *p == '.') {
    for (++p; p != last && *p >= '0' && *p <= '9'; ++p) {
      // Once a significant digit is found, further fraction digits add precision and leave the
      // magnitude alone.
      if (significant) continue;
      if (*p != '0') {
        significant = true;
      } else {
        --exp10;
      }
    }
  }
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exp_negative = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    long long e = 0;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
      // Stops adding digits once e reaches a thousand million, so a very long exponent cannot
      // overflow. The result still dwarfs any double's range.
      if (e < 1'000'000'000) e = e * 10 + (*p - '0');
    }
    exp10 += exp_negative ? -e : e;
  }
  if (exp10 > 0) return std::nullopt;
  // Underflow keeps the sign, so a tiny negative number becomes -0.0.
  return negative ? -0.0 : 0.0;
}

float json_double_to_f32(double d) {
  // Beyond FLT_MAX plus half an ulp a float rounds to infinity; converting such a double
  // with a cast would be undefined.
  constexpr double ROUNDS_TO_INFINITY = 0x1.ffffffp+127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // The bound itself is a tie between FLT_MAX and the next step up, and ties go to the even side,
  // which is infinity; hence >= and not >.
  if (d >= ROUNDS_TO_INFINITY) return std::numeric_limits<float>::infinity();
  if (d <= -ROUNDS_TO_INFINITY) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// ---------------------------------------------------------------------------------
// JsonReader.

JsonFailure JsonReader::syntax_error(std::string_view what) const {
  return json_fail(JsonErrorKind::Syntax, fmt::format("{} at byte {}", what, position()));
}

std::pair<std::size_t, std::size_t> JsonReader::line_and_column() const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p != cur_; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return {line, static_cast<std::size_t>(cur_ - line_start) + 1};
}

// Tells a text that was cut off from one that is wrong. The choice rests on cur_, so callers move
// it to the place of the failure first.
JsonFailure JsonReader::end_or_syntax(std::string_view what) const {
  if (cur_ == end_) return json_fail(JsonErrorKind::EndOfInput, fmt::format("{}, found the end of the text", what));
  return syntax_error(what);
}

std::string_view JsonReader::describe_next() { return describe_token(peek_token()); }

// A well-formed token of another type is a type mismatch; the end of the text or a byte that
// starts no value is a failure of the text itself.
JsonFailure JsonReader::unexpected_value(std::string_view expected) {
  const JsonToken t = peek_token();
  if (t == JsonToken::End || t == JsonToken::Invalid) return end_or_syntax("expected a value");
  return invalid_type(describe_token(t), expected);
}

JsonFailure JsonReader::expected_char(char c) const { return end_or_syntax(fmt::format("expected `{}`", c)); }

JsonResult<> JsonReader::enter() {
  // The last unit is never spent: a budget of 3 allows two open containers and refuses the third.
  // Each success must be paired with a leave() when the container closes, or later siblings run
  // out of depth.
  if (budget_ <= 1) return json_fail(JsonErrorKind::NestingTooDeep, fmt::format("nesting too deep at byte {}", position()));
  --budget_;
  return {};
}

namespace {

// The end of the plain run that starts at `p`: the first quote, backslash or byte below
// 0x20, or `end`. Eight bytes at a time, then byte by byte.
[[gnu::noinline]] const char* plain_run_end_bytewise(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    // Copied because p may have any alignment.
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    // XOR turns a matching byte into zero. Subtracting one from a zero byte sets its high bit,
    // which the next expression collects for both characters.
    const std::uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
    // The last term finds control bytes: 0x09 - 0x20 wraps to 0xE9, with the high bit set. A UTF-8
    // byte such as 0xC3 gives 0xA3, also set, and is dropped by the mask with ~w below.
    const std::uint64_t special = ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) | (w - ONES * 0x20);
    // May flag a plain word too; the byte loop then finds the exact end.
    if (special & ~w & HIGHS) break;
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

#if defined(__SSE2__)
// The same, sixteen bytes at a time; nullptr once fewer than sixteen bytes are left before
// the run ends.
[[gnu::always_inline]] inline const char* plain_run_end_in_blocks(const char* p, const char* end) {
  const __m128i quotes = _mm_set1_epi8('"'), backslashes = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // SSE2 has no unsigned byte comparison, and a signed one would take bytes from 0x80 up for
    // control characters. The larger of the byte and 0x1F equals 0x1F only for bytes up to 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(w, below), below);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quotes), _mm_cmpeq_epi8(w, backslashes)), control);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    // Bit i stands for byte i, so the lowest set bit is the first special byte: a mask of binary
    // 1000 gives p + 3.
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
  return nullptr;
}
#endif

// The end of the plain run that starts at `p`, as plain_run_end_bytewise.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  if (const char* q = plain_run_end_in_blocks(p, end)) return q;
  // The whole blocks were found plain, so only the tail is left: of 37 bytes, 32 are skipped and 5
  // go to the bytewise search.
  p += (end - p) / 16 * 16;
#endif
  return plain_run_end_bytewise(p, end);
}

// The short paths of the string readers, which leave the rest to the full rules: the end of
// the plain run from `p` if it is found without a call (and so without saving registers on
// the usual path), else nullptr.
[[gnu::always_inline]] inline const char* plain_run_end_quick(const char* p, const char* end) {
#if defined(__SSE2__)
  // Here nullptr can also mean that the text ends within sixteen bytes, so callers must take it as
  // "not decided" and not as a failure.
  return plain_run_end_in_blocks(p, end);
#else
  // This form may return `end` itself, which callers must rule out before they read the byte
  // there.
  return plain_run_end_bytewise(p, end);
#endif
}

}  // namespace

// Moves the cursor past the word only on a full match, and does not look at what follows: "nullx"
// passes here and the x is left to the caller's next step.
JsonResult<> JsonReader::scan_literal(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && cur_ + i != end_ && cur_[i] == word[i]) ++i;
  if (i == word.size()) {
    cur_ += i;
    return {};
  }
  // A cut-off literal at the very end is the end of input; anything else a bad literal.
  if (cur_ + i == end_) {
    cur_ = end_;
    return end_or_syntax("incomplete literal");
  }
  return syntax_error("invalid literal");
}

JsonResult<> JsonReader::read_null(std::string_view expected) {
  if (peek_token() != JsonToken::Null) return unexpected_value(expected);
  // When the quick comparison fails, scan_literal works out which failure it is.
  if (eat_exact("null")) return {};
  return scan_literal("null");
}

JsonResult<bool> JsonReader::read_bool() {
  if (peek_token() != JsonToken::Bool) return unexpected_value("a boolean");
  // The token kind already limits this byte to the start of a boolean, so one letter picks the
  // word to compare in full.
  if (*cur_ == 't') {
    JSON_TRY(scan_literal("true"));
    return true;
  }
  JSON_TRY(scan_literal("false"));
  return false;
}

JsonResult<std::string_view> JsonReader::read_str_slow(std::string_view expected) {
  // Unlike the short path in read_str, this one allows white space before the quote, so the short
  // path can fall back to it whenever anything is unusual.
  skip_ws();
  if (cur_ == end_ || *cur_ != '"') return unexpected_value(expected);
  return scan_string(StringMode::Strict);
}

JsonResult<std::string_view> JsonReader::read_str(std::string_view expected) {
  // The usual string, right here and without escapes, on the short path.
  if (cur_ != end_ && *cur_ == '"') {
    const char* q = plain_run_end_quick(cur_ + 1, end_);
    // The search stops at a backslash or control character as well, so only a closing quote means
    // that the view is the complete string.
    if (q && q != end_ && *q == '"') {
      std::string_view out(cur_ + 1, static_cast<std::size_t>(q - cur_ - 1));
      cur_ = q + 1;
      return out;
    }
  }
  return read_str_slow(expected);
}

JsonResult<std::string_view> JsonReader::read_str_lenient(std::string_view expected, bool split_broken_pairs) {
  if (peek_token() != JsonToken::String) return unexpected_value(expected);
  return scan_string(split_broken_pairs ? StringMode::Lenient : StringMode::LenientPairs);
}

// All or nothing: the result is always a view of the text itself, and an escaped, broken or absent
// string leaves the cursor where it was. White space before the quote is not skipped.
std::optional<std::string_view> JsonReader::eat_plain_string() {
  if (cur_ == end_ || *cur_ != '"') return std::nullopt;
  const char* const start = cur_;
  auto s = scan_string(StringMode::Strict);
  // A decoded string lives in the scratch buffer, not in the text.
  if (s.has_value() && views_text(*s)) return *s;
  // Also undoes a failed scan, so the caller can read the same string again by another route and
  // get the failure there.
  cur_ = start;
  return std::nullopt;
}

// The usual string, a plain run up to its closing quote, is returned here as a view of the
// text; the rest (escapes, control characters, the end of the text) is scan_string_rest's.
[[gnu::always_inline]] inline JsonResult<std::string_view> JsonReader::scan_string(StringMode mode) {
  ++cur_;  // the opening quote
  const char* p = plain_run_end(cur_, end_);
  // The end is tested first because the run may stop at end_, where there is no byte to read.
  if (p != end_ && *p == '"') [[likely]] {
    std::string_view out(cur_, static_cast<std::size_t>(p - cur_));
    cur_ = p + 1;
    return out;
  }
  return scan_string_rest(mode, p);
}

// Expects cur_ at the first byte of the contents and p where the plain run stopped. It goes on
// without copying until a backslash shows up, and only then starts to decode into scratch_.
JsonResult<std::string_view> JsonReader::scan_string_rest(StringMode mode, const char* p) {
  const bool lenient = mode == StringMode::Lenient || mode == StringMode::LenientPairs;
  // Lenient modes step over control characters here, so such a string can still be returned as a
  // view of the text.
  while (p != end_) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      std::string_view out(cur_, static_cast<std::size_t>(p - cur_));
      cur_ = p + 1;
      return out;
    }
    if (c == '\\') break;
    if (c < 0x20 && !lenient) {
      cur_ = p;
      return syntax_error("control character in a string");
    }
    ++p;
  }
  if (p == end_) {
    cur_ = p;
    return end_or_syntax("unterminated string");
  }
  const bool decode = mode != StringMode::Skip;
  // Everything before the first backslash is copied as it stands; a skipped string needs no copy.
  if (decode) scratch_.assign(cur_, p);
  cur_ = p;
  // Reads four hex digits into cp: 00e9 gives 0xE9. With fewer than four bytes left the cursor
  // goes to the end, so the failure counts as end of input; a bad digit leaves the cursor on that
  // digit.
  auto read_hex4 = [this](std::uint32_t& cp) -> JsonResult<> {
    if (end_ - cur_ < 4) {
      cur_ = end_;
      return end_or_syntax("incomplete \\u escape");
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(cur_[i]);
      if (d < 0) {
        cur_ += i;
        return syntax_error("invalid \\u escape");
      }
      cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    cur_ += 4;
    return {};
  };
  while (cur_ != end_) {
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      ++cur_;
      // The view of scratch_ holds until another string is decoded. A skipped string yields an
      // empty view, which says nothing about its contents.
      return decode ? std::string_view(scratch_) : std::string_view();
    }
    if (c < 0x20) {
      if (!lenient) return syntax_error("control character in a string");
      // Needs no check of `decode`: the lenient modes always decode, and Skip has already failed
      // above.
      scratch_.push_back(static_cast<char>(c));
      ++cur_;
      continue;
    }
    if (c != '\\') {
      const char* run = cur_;
      while (cur_ != end_ && *cur_ != '"' && *cur_ != '\\' && static_cast<unsigned char>(*cur_) >= 0x20) ++cur_;
      // With a length: the pointer-pair form copies the whole string at each call with the
      // fuzz build's compiler and library, which makes long texts quadratic.
      if (decode) scratch_.append(run, static_cast<std::size_t>(cur_ - run));
      continue;
    }
    ++cur_;
    if (cur_ == end_) return end_or_syntax("unterminated escape");
    const char e = *cur_++;
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default:
        // Steps back so that the reported position is that of the bad letter.
        --cur_;
        return syntax_error("invalid escape");
    }
    if (simple) {
      if (decode) scratch_.push_back(simple);
      continue;
    }
    std::uint32_t cp = 0;
    JSON_TRY(read_hex4(cp));
    if (mode == StringMode::Skip) continue;  // surrogates are not checked in a skipped value
    // Resolves one escape, or a chain of them when high surrogates follow each other. It goes
    // round again only in Lenient mode, with the second escape as the new current one.
    for (;;) {
      if (is_high_surrogate(cp)) {
        if (end_ - cur_ >= 2 && cur_[0] == '\\' && cur_[1] == 'u') {
          cur_ += 2;
          std::uint32_t low = 0;
          JSON_TRY(read_hex4(low));
          if (is_low_surrogate(low)) {
            utf8::append(scratch_, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            break;
          }
          // Reached when a second escape follows but is no low surrogate. Only Lenient goes on.
          if (!lenient || mode == StringMode::LenientPairs) return syntax_error("unpaired surrogate escape");
          utf8::append(scratch_, cp);
          cp = low;  // the second escape stands on its own
          continue;
        }
        // No escape follows the high surrogate, so it stands alone; LenientPairs accepts this case
        // as Lenient does.
        if (mode == StringMode::Strict) return syntax_error("unpaired surrogate escape");
        utf8::append(scratch_, cp);
        break;
      }
      if (is_low_surrogate(cp) && mode == StringMode::Strict) return syntax_error("unpaired surrogate escape");
      utf8::append(scratch_, cp);
      break;
    }
  }
  return end_or_syntax("unterminated string");
}

// Checks the number's syntax and, if `out` is given, classifies it. The cursor must be on a byte
// of the text. The spelling is kept in out->text, so a Float loses no digits here.
JsonResult<> JsonReader::scan_number(JsonNumber* out) {
  const char* start = cur_;
  const bool negative = *cur_ == '-';
  if (negative) ++cur_;
  if (cur_ == end_) return end_or_syntax("incomplete number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*cur_ == '0') {
    // Nothing may follow a leading zero but a fraction or exponent: 012 is read as 0, and the
    // caller then meets the 1 where it wants a delimiter.
    ++cur_;
  } else if (*cur_ >= '1' && *cur_ <= '9') {
    while (cur_ != end_ && *cur_ >= '0' && *cur_ <= '9') {
      const auto d = static_cast<std::uint64_t>(*cur_ - '0');
      // Tests before multiplying. With 1844674407370955161 read so far, a 5 still fits and gives
      // the 64-bit maximum, while a 6 sets the flag. The wrapped magnitude is not used after that.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++cur_;
    }
  } else {
    return syntax_error("invalid number");
  }
  bool is_float = false;
  // At least one digit is required after a point or an exponent: "1." at the end is incomplete and
  // "1.x" is invalid.
  auto digits = [this]() -> JsonResult<> {
    if (cur_ == end_) return end_or_syntax("incomplete number");
    if (*cur_ < '0' || *cur_ > '9') return syntax_error("invalid number");
    while (cur_ != end_ && *cur_ >= '0' && *cur_ <= '9') ++cur_;
    return {};
  };
  if (cur_ != end_ && *cur_ == '.') {
    ++cur_;
    JSON_TRY(digits());
    is_float = true;
  }
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    JSON_TRY(digits());
    is_float = true;
  }
  if (!out) return {};
  out->text = std::string_view(start, static_cast<std::size_t>(cur_ - start));
  constexpr std::uint64_t INT64_MAGNITUDE_LIMIT = std::uint64_t{1} << 63;
  // Float also takes what the integer kinds cannot hold: -0, whose sign would be lost, values
  // above the unsigned maximum, and values below -2^63, such as -9223372036854775809.
  if (is_float || overflow || (negative && (magnitude == 0 || magnitude > INT64_MAGNITUDE_LIMIT))) {
    out->kind = JsonNumber::Kind::Float;
  } else if (negative) {
    out->kind = JsonNumber::Kind::Int;
    // The smallest value has its own case because 2^63 has no positive signed form to negate.
    out->sint = magnitude == INT64_MAGNITUDE_LIMIT ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
  } else {
    out->kind = JsonNumber::Kind::UInt;
    out->uint = magnitude;
  }
  return {};
}

JsonResult<JsonNumber> JsonReader::read_number(std::string_view expected) {
  if (peek_token() != JsonToken::Number) return unexpected_value(expected);
  JsonNumber n;
  // The text in the result is a view of the input, not a copy.
  JSON_TRY(scan_number(&n));
  return n;
}

JsonResult<> JsonReader::skip_member_name() {
  skip_ws();
  if (cur_ == end_ || *cur_ != '"') return end_or_syntax("expected a member name");
  // Names are held to the strict rules even when the values around them are skipped loosely.
  JSON_TRY(scan_string(StringMode::Strict));
  return expect(':');
}

// AsRead makes a skipped value obey the rules of one that is read, with surrogate checks and the
// nesting budget; otherwise both are left out.
JsonResult<> JsonReader::skip_value() {
  return skipping_ == Skipping::AsRead ? skip_any<true>() : skip_any<false>();
}

template <bool Strict>
JsonResult<> JsonReader::skip_any() {
  constexpr StringMode STRINGS = Strict ? StringMode::Strict : StringMode::Skip;
  // Open containers are kept here and not on the call stack, so a deeply nested value cannot
  // exhaust it. For [1,{"a":[]}] the array is pushed, then the object; the inner empty array
  // closes at once, and the two closing brackets pop the rest.
  ContainerStack open;
  for (;;) {
    // A value is due.
    skip_ws();
    if (cur_ == end_) return end_or_syntax("expected a value");
    switch (*cur_) {
      case '{':
        if constexpr (Strict) JSON_TRY(enter());
        ++cur_;
        skip_ws();
        // An empty container is complete at once and is never pushed. The break leaves the switch
        // for the closing loop, as a scalar does.
        if (cur_ != end_ && *cur_ == '}') {
          ++cur_;
          if constexpr (Strict) leave();
          break;
        }
        open.push(true);
        JSON_TRY(skip_member_name());
        // The first name and its colon are taken, so the outer loop comes round to the member's
        // value.
        continue;
      case '[':
        if constexpr (Strict) JSON_TRY(enter());
        ++cur_;
        skip_ws();
        if (cur_ != end_ && *cur_ == ']') {
          ++cur_;
          if constexpr (Strict) leave();
          break;
        }
        open.push(false);
        continue;
      case '"':
        JSON_TRY(scan_string(STRINGS));
        break;
      case 't':
        JSON_TRY(scan_literal("true"));
        break;
      case 'f':
        JSON_TRY(scan_literal("false"));
        break;
      case 'n':
        JSON_TRY(scan_literal("null"));
        break;
      default:
        // Anything not handled above must be a number, so only a minus or a digit may pass to
        // scan_number, which reads the byte unchecked.
        if (*cur_ != '-' && (*cur_ < '0' || *cur_ > '9')) return syntax_error("expected a value");
        JSON_TRY(scan_number(nullptr));
        break;
    }
    // A value is complete: close the containers whose end follows.
    for (;;) {
      // No container is open, so the value just completed is the one to skip. The cursor stays
      // right behind it.
      if (open.empty()) return {};
      skip_ws();
      const bool object = open.top_is_object();
      if (cur_ != end_ && *cur_ == ',') {
        ++cur_;
        skip_ws();
        // A comma must lead to another element; the container's own closing bracket right after it
        // gets its own error kind.
        if (cur_ != end_ && *cur_ == (object ? '}' : ']')) return json_fail(JsonErrorKind::TrailingComma, "trailing comma");
        if (object) JSON_TRY(skip_member_name());
        // Leaves the closing loop, since another value is due.
        break;
      }
      if (cur_ != end_ && *cur_ == (object ? '}' : ']')) {
        ++cur_;
        open.pop();
        if constexpr (Strict) leave();
        // The container just closed is itself a complete value, so its parent is looked at next.
        continue;
      }
      return end_or_syntax(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

namespace {
// The plain byte element at `p`: one to three digits without a leading zero (a zero followed
// by a digit is not delimited), a value up to 255, then a delimiter (, ] space \n \r \t).
// Its value in `value` and the end of its digits returned; nullptr for anything else. Needs
// four bytes at `p`.
[[gnu::always_inline]] inline const char* plain_byte_element(const char* p, unsigned& value) {
  // The subtraction is unsigned, so characters below '0' wrap to large numbers and a single test
  // for more than 9 rejects both sides.
  const auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; };
  // All three are read before any is judged, and a three-digit element also reads the delimiter
  // behind it; hence the need for four bytes.
  const unsigned a = digit(p[0]), b = digit(p[1]), c = digit(p[2]);
  if (a > 9) return nullptr;
  if (b > 9) {
    value = a;
    p += 1;
  } else if (a == 0) {
    return nullptr;
  } else if (c > 9) {
    value = a * 10 + b;
    p += 2;
  } else {
    value = a * 100 + b * 10 + c;
    if (value > 255) return nullptr;
    p += 3;
  }
  constexpr std::uint64_t DELIMITERS = std::uint64_t{1} << ',' | std::uint64_t{1} << ' ' |
                                       std::uint64_t{1} << '\n' | std::uint64_t{1} << '\r' | std::uint64_t{1} << '\t';
  const auto next = static_cast<unsigned char>(*p);
  // The mask has one bit per character code below 64. A closing bracket is code 93, beyond the
  // mask and beyond a valid shift, so it is compared on its own.
  if (!(next < 64 ? (DELIMITERS >> next & 1) : next == ']')) return nullptr;
  return p;
}
}  // namespace

JsonResult<> JsonReader::read_byte_elements(Bytes& out) {
  // Elements gather in a local run that joins `out` when full and at the end, so an array
  // of a key's or a digest's size costs one allocation instead of one per doubling.
  std::uint8_t run[512];
  // Below the size of the run whenever the loop starts over, because each path that fills the run
  // also empties it.
  std::size_t held = 0;
  auto keep = [&](std::uint8_t b) {
    run[held++] = b;
    if (held == sizeof run) {
      out.insert(out.end(), run, run + held);
      held = 0;
    }
  };
  for (bool first = true;; first = false) {
    if (!first) {
      // The usual elements, a comma then a plain element each, on a local cursor while the
      // run has room; the next comma then stands at the reader's position.
      const char* p = cur_;
      const char* const end = end_;
      unsigned value = 0;
      // Five bytes are the comma and the four that plain_byte_element may read. For ",255,7" the
      // cursor moves to the second comma with 255 stored.
      while (held < sizeof run && end - p >= 5 && *p == ',') {
        const char* next = plain_byte_element(p + 1, value);
        // Gives up before the comma, not after it, so has_element below still finds the comma it
        // asks for.
        if (!next) break;
        run[held++] = static_cast<std::uint8_t>(value);
        p = next;
      }
      cur_ = p;
      // Room was lacking, not plain elements, so after emptying the run the quick loop is tried
      // again.
      if (held == sizeof run) {
        out.insert(out.end(), run, run + held);
        held = 0;
        continue;
      }
    }
    // Anything else (the first element, white space, the closing bracket, a failure) by the
    // full rules from the comma on.
    auto more = has_element(first ? 0 : 1);
    JSON_TRY(more);
    // has_element has already taken the bracket and given back the nesting level; what is left is
    // to hand over the partly filled run.
    if (!*more) {
      out.insert(out.end(), run, run + held);
      return {};
    }
    skip_ws();
    unsigned value = 0;
    // The first element and any after white space can still be plain. Near the end of the text
    // there are too few bytes to look at, and read_u8 decides.
    if (end_ - cur_ >= 4) {
      if (const char* next = plain_byte_element(cur_, value)) {
        cur_ = next;
        keep(static_cast<std::uint8_t>(value));
        continue;
      }
    }
    // Reads the rarer spellings and produces the failures: 256 is an invalid value, 1.0 or a
    // string an invalid type.
    auto b = read_u8(*this);
    JSON_TRY(b);
    keep(*b);
  }
}

JsonResult<> JsonReader::begin_array(std::string_view expected) {
  if (peek_token() != JsonToken::Array) return unexpected_value(expected);
  // The level is claimed before the bracket is taken. It is given back by has_element or
  // end_array, whichever sees the closing bracket.
  JSON_TRY(enter());
  ++cur_;
  return {};
}

// Takes the separator before element `index`, or the closing bracket. Only zero or not matters:
// the first element has no comma before it. After false the array is finished and must not be
// asked again.
JsonResult<bool> JsonReader::has_element(std::size_t index) {
  skip_ws();
  if (cur_ != end_ && *cur_ == ']') {
    ++cur_;
    leave();
    return false;
  }
  if (index == 0) return true;
  if (cur_ == end_ || *cur_ != ',') return end_or_syntax("expected `,` or `]`");
  ++cur_;
  skip_ws();
  // With a comma taken, a bracket can no longer end the array properly, so "[1,]" fails here and
  // not in the element reader.
  if (cur_ != end_ && *cur_ == ']') return json_fail(JsonErrorKind::TrailingComma, "trailing comma");
  return true;
}

// For callers that have read all the elements they want: the array must close here. Another
// element is a failure, and a lone comma before the bracket is told apart as a trailing comma.
JsonResult<> JsonReader::end_array() {
  skip_ws();
  if (cur_ == end_) return end_or_syntax("expected `]`");
  if (*cur_ == ']') {
    ++cur_;
    leave();
    return {};
  }
  if (*cur_ == ',') {
    ++cur_;
    skip_ws();
    if (cur_ != end_ && *cur_ == ']') return json_fail(JsonErrorKind::TrailingComma, "trailing comma");
  }
  return json_fail(JsonErrorKind::TrailingCharacters, fmt::format("trailing characters at byte {}", position()));
}

JsonResult<> JsonReader::begin_object(std::string_view expected) {
  if (peek_token() != JsonToken::Object) return unexpected_value(expected);
  JSON_TRY(enter());
  ++cur_;
  return {};
}

// Reads the full form of a member's start, or the closing brace, for which it returns an empty
// optional. Colon says whether the colon is taken too; without it the caller must call expect(':')
// before the value.
template <bool Colon>
[[gnu::always_inline]] inline JsonResult<std::optional<std::string_view>> JsonReader::member_name(std::size_t index) {
  skip_ws();
  if (cur_ != end_ && *cur_ == '}') {
    ++cur_;
    leave();
    return std::optional<std::string_view>();
  }
  if (index != 0) {
    if (cur_ == end_ || *cur_ != ',') return end_or_syntax("expected `,` or `}`");
    ++cur_;
    skip_ws();
    if (cur_ != end_ && *cur_ == '}') return json_fail(JsonErrorKind::TrailingComma, "trailing comma");
  }
  if (cur_ == end_ || *cur_ != '"') return end_or_syntax("expected a member name");
  auto name = scan_string(StringMode::Strict);
  JSON_TRY(name);
  if constexpr (Colon) {
    skip_ws();
    if (cur_ == end_ || *cur_ != ':') return expected_char(':');
    ++cur_;
  }
  // The name may lie in scratch_, so it must be used or copied before another string is decoded.
  return std::optional<std::string_view>(*name);
}

// Kept out of line so that the short path, inlined into its callers, stays small.
template <bool Colon>
[[gnu::noinline]] JsonResult<std::optional<std::string_view>> JsonReader::member_name_slow(std::size_t index) {
  return member_name<Colon>(index);
}

// The usual member, written as our writer writes it (a comma unless it is the first, a
// name without escapes, the colon, no white space), is read on the short path here; any
// other text takes the full rules from where the member starts.
template <bool Colon>
[[gnu::always_inline]] inline JsonResult<std::optional<std::string_view>> JsonReader::member_name_fast(
    std::size_t index) {
  // Works on a copy of the cursor. cur_ moves only once the whole member start has matched, so the
  // slow path begins at the same comma or quote.
  const char* p = cur_;
  if (index != 0) {
    if (p == end_ || *p != ',') return member_name_slow<Colon>(index);
    ++p;
  }
  if (p == end_ || *p != '"') return member_name_slow<Colon>(index);
  const char* q = plain_run_end_quick(p + 1, end_);
  // Two bytes must be left, the quote and the one after it, before q[1] may be read. For "a":1 the
  // cursor then lands on the 1.
  if (!q || end_ - q < 2 || *q != '"' || (Colon && q[1] != ':')) return member_name_slow<Colon>(index);
  cur_ = q + (Colon ? 2 : 1);
  return std::optional<std::string_view>(std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
}

JsonResult<std::optional<std::string_view>> JsonReader::next_member_name(std::size_t index) {
  // Leaves the colon, so that a caller can judge the name before anything after it is checked.
  return member_name_fast<false>(index);
}

JsonResult<std::optional<std::string_view>> JsonReader::next_member(std::size_t index) {
  return member_name_fast<true>(index);
}

// ---------------------------------------------------------------------------------
// The buffered value.

std::string_view JsonValue::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::UInt:
    case Kind::Int:
    case Kind::Float: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a sequence";
    case Kind::Object: return "a map";
  }
  return "a value";
}

// Builds the tree by calling itself for each element and member. The depth is bounded by the
// reader's nesting budget, which begin_array and begin_object draw on.
JsonResult<JsonValue> read_json_value(JsonReader& r) {
  JsonValue v;
  switch (r.peek_token()) {
    case JsonToken::Null:
      JSON_TRY(r.read_null("null"));
      return v;
    case JsonToken::Bool: {
      auto b = r.read_bool();
      JSON_TRY(b);
      v.kind = JsonValue::Kind::Bool;
      v.boolean = *b;
      return v;
    }
    case JsonToken::Number: {
      auto n = r.read_number("a number");
      JSON_TRY(n);
      if (n->kind == JsonNumber::Kind::UInt) {
        v.kind = JsonValue::Kind::UInt;
        v.uint = n->uint;
      } else if (n->kind == JsonNumber::Kind::Int) {
        v.kind = JsonValue::Kind::Int;
        v.sint = n->sint;
      } else {
        auto d = json_number_to_double(*n);
        // Only overflow gets here, as with 1e400; a number too small for a double has become zero.
        if (!d) return r.syntax_error("number out of range");
        v.kind = JsonValue::Kind::Float;
        v.number = *d;
      }
      return v;
    }
    case JsonToken::String: {
      auto s = r.read_str();
      JSON_TRY(s);
      v.kind = JsonValue::Kind::String;
      // Copied, because the view may lie in scratch_ and the tree outlives it.
      v.string.assign(*s);
      return v;
    }
    case JsonToken::Array: {
      v.kind = JsonValue::Kind::Array;
      JSON_TRY(r.begin_array("a sequence"));
      for (std::size_t i = 0;; ++i) {
        auto more = r.has_element(i);
        JSON_TRY(more);
        if (!*more) return v;
        auto item = read_json_value(r);
        JSON_TRY(item);
        v.items.push_back(std::move(*item));
      }
    }
    case JsonToken::Object: {
      v.kind = JsonValue::Kind::Object;
      JSON_TRY(r.begin_object("a map"));
      for (std::size_t i = 0;; ++i) {
        auto name = r.next_member(i);
        JSON_TRY(name);
        // The brace has been taken by next_member. Members keep their order, and repeated names
        // are kept too, for read_struct_fields to judge.
        if (!*name) return v;
        // The name is copied before the value is read, since a string inside the value could
        // overwrite it.
        JsonMember m{std::string(**name), {}};
        auto item = read_json_value(r);
        JSON_TRY(item);
        m.value = std::move(*item);
        v.members.push_back(std::move(m));
      }
    }
    case JsonToken::End:
    case JsonToken::Invalid:
      break;
  }
  return r.unexpected_value("a value");
}

// ---------------------------------------------------------------------------------
// Value rules.

JsonResult<std::int32_t> read_i32(JsonReader& r, std::string_view expected) {
  // This and the next five read from the text; the range comes from the result type, and
  // `expected` is only wording for the failure.
  return integer_from_json<std::int32_t>(r, expected);
}
JsonResult<std::uint32_t> read_u32(JsonReader& r, std::string_view expected) {
  return integer_from_json<std::uint32_t>(r, expected);
}
JsonResult<std::int64_t> read_i64(JsonReader& r, std::string_view expected) {
  return integer_from_json<std::int64_t>(r, expected);
}
JsonResult<std::uint64_t> read_u64(JsonReader& r, std::string_view expected) {
  return integer_from_json<std::uint64_t>(r, expected);
}
JsonResult<std::uint8_t> read_u8(JsonReader& r, std::string_view expected) {
  return integer_from_json<std::uint8_t>(r, expected);
}
JsonResult<std::uint16_t> read_u16(JsonReader& r, std::string_view expected) {
  return integer_from_json<std::uint16_t>(r, expected);
}
// The forms for a buffered value accept and refuse the same numbers as those above, but cannot
// quote a float's spelling.
JsonResult<std::int32_t> read_i32(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::int32_t>(v, expected);
}
JsonResult<std::uint32_t> read_u32(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::uint32_t>(v, expected);
}
JsonResult<std::int64_t> read_i64(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::int64_t>(v, expected);
}
JsonResult<std::uint64_t> read_u64(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::uint64_t>(v, expected);
}
JsonResult<std::uint8_t> read_u8(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::uint8_t>(v, expected);
}
JsonResult<std::uint16_t> read_u16(const JsonValue& v, std::string_view expected) {
  return integer_from_content<std::uint16_t>(v, expected);
}

JsonResult<float> read_f32(JsonReader& r) {
  auto n = r.read_number("f32");
  JSON_TRY(n);
  switch (n->kind) {
    // Integers go straight to float, which rounds once; a detour through double could round twice.
    case JsonNumber::Kind::UInt: return static_cast<float>(n->uint);
    case JsonNumber::Kind::Int: return static_cast<float>(n->sint);
    case JsonNumber::Kind::Float: break;
  }
  auto d = json_number_to_double(*n);
  if (!d) return r.syntax_error("number out of range");
  // Too large for a float is not a failure: 1e39 becomes infinity, while 1e400, too large even for
  // a double, was refused above.
  return json_double_to_f32(*d);
}

JsonResult<float> read_f32(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::UInt: return static_cast<float>(v.uint);
    case JsonValue::Kind::Int: return static_cast<float>(v.sint);
    // The range check against double was made when the tree was built, so only the step to float
    // is left.
    case JsonValue::Kind::Float: return json_double_to_f32(v.number);
    default: return invalid_type(v.describe(), "f32");
  }
}

JsonResult<bool> read_bool(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) return invalid_type(v.describe(), "a boolean");
  return v.boolean;
}

JsonResult<std::string> read_string(const JsonValue& v, std::string_view expected) {
  if (v.kind != JsonValue::Kind::String) return invalid_type(v.describe(), expected);
  return v.string;
}

JsonResult<Bytes> read_bytes(JsonReader& r) {
  Bytes out;
  JSON_TRY(r.begin_array("a sequence"));
  // Picks up right after the opening bracket and takes the closing one as well.
  JSON_TRY(r.read_byte_elements(out));
  return out;
}

JsonResult<Bytes> read_bytes(const JsonValue& v) {
  auto items = array_items(v, "a sequence");
  JSON_TRY(items);
  Bytes out;
  // The count is known from the tree, so the bytes need a single allocation. One element out of
  // range fails the whole read.
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto b = read_u8(item);
    JSON_TRY(b);
    out.push_back(*b);
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Sequences and objects.

JsonResult<std::size_t> read_array(JsonReader& r, std::string_view expected,
                                   FunctionRef<JsonResult<>(JsonReader&, std::size_t)> read_element) {
  // Returns the number of elements read. read_element must take exactly one value, because
  // has_element then looks for a comma or the bracket right behind it.
  JSON_TRY(r.begin_array(expected));
  for (std::size_t i = 0;; ++i) {
    auto more = r.has_element(i);
    JSON_TRY(more);
    if (!*more) return i;
    JSON_TRY(read_element(r, i));
  }
}

// The span borrows the elements of v, so it must not outlive v or a change to its items.
JsonResult<std::span<const JsonValue>> array_items(const JsonValue& v, std::string_view expected) {
  if (v.kind != JsonValue::Kind::Array) return invalid_type(v.describe(), expected);
  return std::span<const JsonValue>(v.items);
}

JsonResult<std::span<const JsonValue>> tuple_items(const JsonValue& v, std::size_t n, std::string_view expected) {
  auto items = array_items(v, expected);
  JSON_TRY(items);
  // Too few elements are reported in the caller's words, too many by the count that was wanted.
  if (items->size() < n) return invalid_length(items->size(), expected);
  if (items->size() > n) return invalid_length(items->size(), fmt::format("{} elements in sequence", n));
  return items;
}

JsonResult<> JsonTupleReader::element(std::size_t index) {
  auto more = r_.has_element(index);
  JSON_TRY(more);
  // If the array closed early, `index` is the number of elements it had, so it serves as the
  // length found.
  if (!*more || index >= n_) return invalid_length(index, expected_);
  return {};
}

JsonResult<> read_object(JsonReader& r, std::string_view expected,
                         FunctionRef<JsonResult<>(std::string_view, JsonReader&)> read_member) {
  JSON_TRY(r.begin_object(expected));
  for (std::size_t i = 0;; ++i) {
    auto name = r.next_member(i);
    JSON_TRY(name);
    if (!*name) return {};
    // The colon has been taken, so the callback starts at the value and must consume it whole. The
    // name may be a view of scratch_, so it must be used before a string is read.
    JSON_TRY(read_member(**name, r));
  }
}

JsonResult<std::span<const JsonMember>> object_members(const JsonValue& v, std::string_view expected) {
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v.describe(), expected);
  return std::span<const JsonMember>(v.members);
}

// ---------------------------------------------------------------------------------
// Records.

namespace json_detail {
std::string tuple_expected(std::size_t n) { return fmt::format("a tuple of size {}", n); }
}  // namespace json_detail

namespace {
// Bit f of `seen` stands for names[f], so there can be at most 64 names. The first gap in the
// order of `names` is reported, whatever the order in the text.
JsonResult<> first_missing(std::span<const std::string_view> names, std::uint64_t seen) {
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (!(seen >> f & 1)) return missing_field(names[f]);
  }
  return {};
}
}  // namespace

namespace {
// The object form of read_struct_fields; with `required` false an absent field is no failure.
JsonResult<> read_object_fields(JsonReader& r, std::string_view expected, std::span<const std::string_view> names,
                                FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field, bool required) {
  JSON_TRY(r.begin_object(expected));
  std::uint64_t seen = 0;
  for (std::size_t i = 0;; ++i) {
    // The form without the colon, so that a duplicate is reported ahead of a missing colon or a
    // bad value.
    auto name = r.next_member_name(i);
    JSON_TRY(name);
    if (!*name) break;
    const std::size_t f = find_name(names, **name);
    // Only known names are tracked; an unknown one may repeat and is skipped each time.
    if (f != NOT_FOUND && (seen >> f & 1)) return duplicate_field(names[f]);
    JSON_TRY(r.expect(':'));
    if (f == NOT_FOUND) {
      // The value must still be walked over to find the next member, so broken syntax inside it
      // fails the whole object.
      JSON_TRY(r.skip_value());
      continue;
    }
    seen |= std::uint64_t{1} << f;
    JSON_TRY(read_field(f, r));
  }
  // The caller's fields for absent names have not been touched, since read_field ran only for
  // names that were found.
  if (!required) return {};
  return first_missing(names, seen);
}
}  // namespace

JsonResult<> read_struct_fields(JsonReader& r, std::string_view expected, std::span<const std::string_view> names,
                                FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field) {
  return read_object_fields(r, expected, names, read_field, true);
}

JsonResult<> read_struct_fields(const JsonValue& v, std::string_view expected, std::span<const std::string_view> names,
                                FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> read_field) {
  auto members = object_members(v, expected);
  JSON_TRY(members);
  std::uint64_t seen = 0;
  for (const JsonMember& m : *members) {
    const std::size_t f = find_name(names, m.name);
    // Nothing to skip here, as the value is already parsed and the loop simply moves on.
    if (f == NOT_FOUND) continue;
    if (seen >> f & 1) return duplicate_field(names[f]);
    seen |= std::uint64_t{1} << f;
    JSON_TRY(read_field(f, m.value));
  }
  return first_missing(names, seen);
}

JsonResult<> read_struct_fields_or_array(JsonReader& r, std::string_view expected,
                                         std::span<const std::string_view> names,
                                         FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field) {
  // Anything but an array goes to the object form, which also reports the type mismatch for
  // scalars.
  if (r.peek_token() != JsonToken::Array) return read_struct_fields(r, expected, names, read_field);
  const std::string length_expected = fmt::format("{} with {} elements", expected, names.size());
  JsonTupleReader t(r, names.size(), length_expected);
  JSON_TRY(t.begin());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each position is checked before its field is read, so a short array fails with the length it
    // had.
    JSON_TRY(t.element(i));
    JSON_TRY(read_field(i, r));
  }
  // Refuses elements beyond the last name.
  return t.end();
}

JsonResult<> read_struct_fields_or_array(const JsonValue& v, std::string_view expected,
                                         std::span<const std::string_view> names,
                                         FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> read_field) {
  if (v.kind != JsonValue::Kind::Array) return read_struct_fields(v, expected, names, read_field);
  // Lengths are compared before any field is read, so unlike the text form, a wrong length leaves
  // the caller's fields alone.
  if (v.items.size() < names.size()) {
    return invalid_length(v.items.size(), fmt::format("{} with {} elements", expected, names.size()));
  }
  if (v.items.size() > names.size()) {
    return invalid_length(v.items.size(), fmt::format("{} elements in sequence", names.size()));
  }
  for (std::size_t i = 0; i < names.size(); ++i) JSON_TRY(read_field(i, v.items[i]));
  return {};
}


JsonResult<> read_struct_fields_or_prefix(JsonReader& r, std::string_view expected,
                                          std::span<const std::string_view> names,
                                          FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field) {
  // An object may leave out any field, just as an array may stop early; duplicates still fail.
  if (r.peek_token() != JsonToken::Array) return read_object_fields(r, expected, names, read_field, false);
  JSON_TRY(r.begin_array(expected));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto more = r.has_element(i);
    JSON_TRY(more);
    // A shorter array is accepted: with three names and [1,2], fields 0 and 1 are read and field 2
    // is left as the caller set it.
    if (!*more) return {};
    JSON_TRY(read_field(i, r));
  }
  // All names have their element, so only the closing bracket may follow.
  return r.end_array();
}

// ---------------------------------------------------------------------------------
// Enums.

JsonResult<std::size_t> variant_from_json(JsonReader& r, NameLookup names) {
  auto s = r.read_str("variant identifier");
  JSON_TRY(s);
  const std::size_t i = names.find(*s);
  // The view is still good for the message, as no other string has been read since.
  if (i == NOT_FOUND) return unknown_variant(*s, names.names());
  return i;
}

// Accepts a variant without data as "Name" or as {"Name":null} and returns its index in `names`.
JsonResult<std::size_t> read_unit_variant(JsonReader& r, NameLookup names) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::String) return variant_from_json(r, names);
  if (t != JsonToken::Object) return r.at_end() ? r.unexpected_value("a variant tag") : r.syntax_error("expected a variant tag");
  JSON_TRY(r.begin_object("a variant tag"));
  auto name = r.next_member_name(0);
  JSON_TRY(name);
  if (!*name) return r.syntax_error("expected a variant name");
  const std::size_t i = names.find(**name);
  // The name is judged before the colon and value, so an unknown variant is reported as such
  // whatever follows it.
  if (i == NOT_FOUND) return unknown_variant(**name, names.names());
  JSON_TRY(r.expect(':'));
  if (r.peek_token() != JsonToken::Null) return r.unexpected_value("unit");
  JSON_TRY(r.read_null("unit"));
  // A second member fails here, since a comma is not the closing brace.
  if (!r.eat('}')) return r.at_end() ? r.unexpected_value("`}`") : r.syntax_error("expected `}`");
  // The brace was taken directly and not by next_member_name, so the level claimed by begin_object
  // has to be given back by hand.
  r.leave();
  return i;
}

}  // namespace zeb_common::json
