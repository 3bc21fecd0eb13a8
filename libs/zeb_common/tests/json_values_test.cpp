/*
 * Runs JSON texts through the reader and checks the value that comes out or the kind of error.
 * Tables of text and expectation go to run_typed or run_cases; run_cases is handed two readers,
 * one working straight from the text through a JsonReader and one from a buffered JsonValue, and
 * the two may fail with different kinds. Where a table does not fit, a test drives a JsonReader by
 * hand: read_json_value buffers a value, skip_value passes over one, and at_end then confirms that
 * nothing is left. Rec and its rec_from overloads apply the same two routes to a record.
 */
#include "zeb_common/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "json_cases.h"

namespace zeb_common::json {
namespace {

using namespace json_cases;

// InvalidValue means an integer that does not fit the target type; InvalidType means a token of
// another kind. A fraction or an exponent makes a number a float whatever its value, so 1.0 and
// 1e0 are refused here, and so is -0, whose sign an integer could not keep.
TEST(JsonValueRules, IntegersAtAndPastEachRange) {
  run_typed<std::int32_t>({
      {"2147483647", ok(2147483647)},
      {"-2147483648", ok(std::numeric_limits<std::int32_t>::min())},
      {" 0 ", ok(0)},
      {"2147483648", err<std::int32_t>(K::InvalidValue)},
      {"-2147483649", err<std::int32_t>(K::InvalidValue)},
      {"1.0", err<std::int32_t>(K::InvalidType)},
      {"1e0", err<std::int32_t>(K::InvalidType)},
      {"-0", err<std::int32_t>(K::InvalidType)},
      {"\"1\"", err<std::int32_t>(K::InvalidType)},
      {"null", err<std::int32_t>(K::InvalidType)},
      {"true", err<std::int32_t>(K::InvalidType)},
  });
  // A minus sign does not change the kind of an integer, so -1 read as unsigned fails on its value
  // and not on its type.
  run_typed<std::uint32_t>({
      {"4294967295", ok(4294967295u)},
      {"4294967296", err<std::uint32_t>(K::InvalidValue)},
      {"-1", err<std::uint32_t>(K::InvalidValue)},
  });
  // One past the signed maximum still fits 64 unsigned bits, so it stays an integer and fails with
  // InvalidValue. The two ends of the range therefore give different kinds.
  run_typed<std::int64_t>({
      {"9223372036854775807", ok(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", ok(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", err<std::int64_t>(K::InvalidValue)},
      // Below the i64 range a number is a float, so the kind is wrong, not the value.
      {"-9223372036854775809", err<std::int64_t>(K::InvalidType)},
  });
  // The largest number kept as an integer is 2^64 - 1. One more has become a float and gives
  // InvalidType, whereas one past the 32-bit maximum gives InvalidValue.
  run_typed<std::uint64_t>({
      {"18446744073709551615", ok(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", err<std::uint64_t>(K::InvalidType)},
      {"-1", err<std::uint64_t>(K::InvalidValue)},
      {"1E2", err<std::uint64_t>(K::InvalidType)},
  });
}

TEST(JsonValueRules, NumberGrammarIsStrict) {
  for (const char* bad : {"01", "-", "1.", ".5", "+1", "1e", "1e+", "-a", "0x10", "NaN", "Infinity", "1.e5"}) {
    JsonReader r(bad);
    auto n = read_json_value(r);
    // A read may succeed on a valid prefix, such as the 0 of 01, so a text counts as refused when
    // the read fails or when characters are left over.
    EXPECT_FALSE(n.has_value() && r.at_end()) << bad;
    JsonReader skip(bad);
    EXPECT_FALSE(skip.skip_value().has_value() && skip.at_end()) << bad;
  }
  // Skipping checks the grammar without converting the number, so 1e400 passes here although
  // buffering it fails below.
  for (const char* good : {"0", "-0", "-0.0e+5", "1E-7", "123.456e789", "1e400"}) {
    JsonReader skip(good);
    EXPECT_TRUE(skip.skip_value().has_value() && skip.at_end()) << good;
  }
  // Buffering converts every number: one beyond the range of a double is refused, one
  // too small for it becomes zero.
  JsonReader big("1e400");
  EXPECT_FALSE(read_json_value(big).has_value());
  JsonReader tiny("-1e-400");
  auto t = read_json_value(tiny);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->kind, JsonValue::Kind::Float);
  EXPECT_EQ(t->number, 0.0);
  // Negative zero compares equal to zero, so the check above cannot see the sign; signbit can.
  EXPECT_TRUE(std::signbit(t->number));
}

TEST(JsonValueRules, FloatsBoolsAndTexts) {
  // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it becomes
  // infinity and not an error; 1e-50 likewise ends as zero. Integer tokens are accepted for a
  // float, null and quoted numbers are not.
  run_typed<float>({
      {"1", ok(1.0f)},
      {"-2", ok(-2.0f)},
      {"0.1", ok(0.1f)},
      {"-0", ok(-0.0f)},
      {"3.4028235e38", ok(std::numeric_limits<float>::max())},
      {"1e39", ok(std::numeric_limits<float>::infinity())},
      {"1e-50", ok(0.0f)},
      {"null", err<float>(K::InvalidType)},
      {"\"1\"", err<float>(K::InvalidType)},
  });
  // A literal cut short by the end of the text gives EndOfInput, while a wrong character inside it
  // gives Syntax, which is why tru and trux differ.
  run_typed<bool>({
      {"true", ok(true)},
      {"false", ok(false)},
      {"0", err<bool>(K::InvalidType)},
      {"null", err<bool>(K::InvalidType)},
      {"\"true\"", err<bool>(K::InvalidType)},
      {"tru", err<bool>(K::EndOfInput)},
      {"trux", err<bool>(K::Syntax)},
  });
  // Two surrogate escapes form one character: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
  // 0x1F600. A high half alone, a low half alone and a high half followed by an ordinary escape
  // are refused, since none of them has a UTF-8 form. Control characters must be escaped; a raw
  // tab is a syntax error.
  run_typed<std::string>({
      {R"("plain")", ok(std::string("plain"))},
      {R"("a\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")", ok(std::string("a\u00e9\U0001F600\"\\/\b\f\n\r\t"))},
      {"\"caf\xc3\xa9\"", ok(std::string("caf\xc3\xa9"))},
      {R"("\ud800")", err<std::string>(K::Syntax)},
      {R"("\udc00x")", err<std::string>(K::Syntax)},
      {R"("\ud800\u0041")", err<std::string>(K::Syntax)},
      {R"("\x")", err<std::string>(K::Syntax)},
      {R"("\u12g4")", err<std::string>(K::Syntax)},
      {"\"tab\there\"", err<std::string>(K::Syntax)},
      // Past the first sixteen bytes: a plain run, an escape, a raw control character.
      {R"("0123456789abcdef0123456789abcdef!")", ok(std::string("0123456789abcdef0123456789abcdef!"))},
      {R"("0123456789abcdefghij\"k")", ok(std::string("0123456789abcdefghij\"k"))},
      {"\"0123456789abcdefghij\x01k\"", err<std::string>(K::Syntax)},
      {R"("open)", err<std::string>(K::EndOfInput)},
      {"null", err<std::string>(K::InvalidType)},
      {"5", err<std::string>(K::InvalidType)},
  });
  // Null gives the empty optional. Other texts are read as an int32 and fail with the kind a plain
  // int32 would give.
  run_typed<std::optional<std::int32_t>>({
      {"null", ok(std::optional<std::int32_t>())},
      {"5", ok(std::optional<std::int32_t>(5))},
      // Not a valid T is a failure, never the absent value.
      {"\"5\"", err<std::optional<std::int32_t>>(K::InvalidType)},
      {"5.5", err<std::optional<std::int32_t>>(K::InvalidType)},
  });
}

// An array of `n` bytes counting up from 0 (mod 256), and its text.
Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  // The cast wraps at 256, so index 256 holds 0 again and the last of 1500 bytes, index 1499,
  // holds 219.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}
std::string counting_bytes_text(std::size_t n) {
  std::string t = "[";
  // The remainder has to match the cast in counting_bytes, or the two would disagree from index
  // 256 on. For n = 3 the text is [0,1,2], with no comma before the first element.
  for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + std::to_string(i % 256);
  return t + "]";
}

TEST(JsonValueRules, ByteArrays) {
  // The kind tells what was wrong with an element: 256 and -1 are integers outside 0 to 255, 1.0
  // and 6e1 are floats, and 01 or a missing comma breaks the grammar. The long failing arrays put
  // the bad element sixth with ten more behind it, so the same answers are required when plenty of
  // text follows.
  run_typed<Bytes>({
      {"[]", ok(Bytes{})},
      {counting_bytes_text(1500), ok(counting_bytes(1500))},
      {"[0, 97 ,255]", ok(Bytes{0, 97, 255})},
      // One, two and three digits, each at every delimiter the short path takes.
      {"[9,10,100,199,200 ,0\n,7\t,8\r]", ok(Bytes{9, 10, 100, 199, 200, 0, 7, 8})},
      {"[256]", err<Bytes>(K::InvalidValue)},
      {"[1000]", err<Bytes>(K::InvalidValue)},
      {"[01]", err<Bytes>(K::Syntax)},
      {"[1,00]", err<Bytes>(K::Syntax)},
      {"[1,2", err<Bytes>(K::EndOfInput)},
      {"[-1]", err<Bytes>(K::InvalidValue)},
      {"[1.0]", err<Bytes>(K::InvalidType)},
      {"\"ab\"", err<Bytes>(K::InvalidType)},
      {"[1,]", err<Bytes>(K::TrailingComma)},
      {"[1 2]", err<Bytes>(K::Syntax)},
      // The same far from the end of the text, where elements are read without bounds checks.
      {"[1,2,3,4,5,6, 7 ,8\n,9,10,11,12,13,14,15,16]", ok(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"[1,2,3,4,5,01,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::Syntax)},
      {"[1,2,3,4,5,256,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::InvalidValue)},
      {"[1,2,3,4,5,6.5,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::InvalidType)},
      {"[1,2,3,4,5,,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::Syntax)},
      {"[1,2,3,4,5,6e1,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::InvalidType)},
      {"[1,2,3,4,5,6x,7,8,9,10,11,12,13,14,15,16]", err<Bytes>(K::Syntax)},
  });
}

TEST(JsonValueRules, MapsAndTuples) {
  using Map = std::map<std::string, std::string>;
  // A repeated name is no error for a map: the last value wins, so a ends as 3 in the first such
  // case. Names are compared after unescaping, so b followed by the escape for a is the key ba.
  run_typed<Map>({
      {"{}", ok(Map{})},
      {R"({"a":"1","b":"2","a":"3"})", ok(Map{{"a", "3"}, {"b", "2"}})},
      // Escaped names and values, out of order and repeated.
      {R"({"b\u0061":"\u0031","a":"2","b\u0061":"\u0033"})", ok(Map{{"a", "2"}, {"ba", "3"}})},
      {R"({"a":1})", err<Map>(K::InvalidType)},
      {"[]", err<Map>(K::InvalidType)},
      {R"({"a":"1",})", err<Map>(K::TrailingComma)},
      {R"({"a" "1"})", err<Map>(K::Syntax)},
      {R"({a:"1"})", err<Map>(K::Syntax)},
      // Long enough that names and values are read sixteen bytes at a time: white space
      // around every token, out of order, repeated, escaped and broken members.
      {R"({"member-name-number-1":"a value of some length", "member-name-number-2" : "x" ,)"
       R"("member-name-number-0":"y","member-name-number-1":"z"})",
       ok(Map{{"member-name-number-0", "y"}, {"member-name-number-1", "z"}, {"member-name-number-2", "x"}})},
      {R"({"member-name-number-1":"value with escapes","member-name-number-0":"plain value"})",
       ok(Map{{"member-name-number-0", "plain value"}, {"member-name-number-1", "value with escapes"}})},
      {R"({"member-name-number-1" "a value of some length","member-name-number-2":"x"})", err<Map>(K::Syntax)},
      {R"({"member-name-number-1":"a value of some length",,"member-name-number-2":"x"})", err<Map>(K::Syntax)},
      {R"({"member-name-number-1":"a value of some length",})", err<Map>(K::TrailingComma)},
      {"{\"member-name\tnumber-1\":\"a value of some length\",\"member-name-number-2\":\"x\"}", err<Map>(K::Syntax)},
      {"{\"member-name-number-1\":\"a value\x01of some length\",\"member-name-number-2\":\"x\"}", err<Map>(K::Syntax)},
      {R"({"member-name-number-1":7,"member-name-number-2":"a value of some length"})", err<Map>(K::InvalidType)},
  });
  using Pair = std::pair<std::int32_t, std::string>;
  // A pair needs exactly two elements. With a third, the text reader already has its pair and
  // meets more input where the array should close, hence TrailingCharacters; the buffered array is
  // judged by its length, hence InvalidLength.
  run_typed<Pair>({
      {R"([1,"x"])", ok(Pair{1, "x"})},
      {"[1]", err<Pair>(K::InvalidLength)},
      {"[]", err<Pair>(K::InvalidLength)},
      {R"([1,"x",3])", err<Pair>(K::TrailingCharacters), err<Pair>(K::InvalidLength)},
      {R"([1,"x",])", err<Pair>(K::TrailingComma)},
      {R"({"0":1,"1":"x"})", err<Pair>(K::InvalidType)},
  });
  using Triple = std::tuple<Bytes, std::uint32_t, bool>;
  run_typed<Triple>({
      {"[[1],7,true]", ok(Triple{{1}, 7u, true})},
      {"[[1],7]", err<Triple>(K::InvalidLength)},
  });
}

// For depth 2 this is [[]], so depth counts the innermost empty array too.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReaderBudget, ReadValuesSpendItSkippedValuesDoNot) {
  // The two texts fix the limit from both sides: 127 levels are read, 128 are not. After the
  // successful read the budget is back at its starting value, so nesting that has closed does not
  // count against values read later.
  const std::string at_limit = nested_arrays(127), past_limit = nested_arrays(128);
  JsonReader ok_reader(at_limit);
  EXPECT_TRUE(read_json_value(ok_reader).has_value());
  EXPECT_EQ(ok_reader.budget(), JsonReader::NESTING_BUDGET);

  JsonReader deep_reader(past_limit);
  auto deep = read_json_value(deep_reader);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, K::NestingTooDeep);

  // Skipping needs neither budget nor stack: far deeper than any recursion could go.
  std::string skipped = std::string(150000, '[');
  // These 50000 objects sit inside the 150000 arrays, 200000 levels in total. The closers must
  // come in reverse order, braces before brackets.
  for (int i = 0; i < 50000; ++i) skipped += "{\"k\":";
  skipped += "null";
  skipped += std::string(50000, '}') + std::string(150000, ']');
  JsonReader skip_reader(skipped);
  EXPECT_TRUE(skip_reader.skip_value().has_value());
  EXPECT_TRUE(skip_reader.at_end());
  EXPECT_EQ(skip_reader.budget(), JsonReader::NESTING_BUDGET);

  // One closing bracket is missing, and nothing before the end of the text shows it, so the
  // failure is EndOfInput.
  const std::string unclosed = std::string(5000, '[') + std::string(4999, ']');
  JsonReader unbalanced(unclosed);
  auto u = unbalanced.skip_value();
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().kind, K::EndOfInput);
}

TEST(JsonReaderSkip, ChecksSyntaxButNotSurrogates) {
  struct SkipCase {
    std::string json;
    bool accepted;
  };
  // A closer has to match the kind of its opener. Counting depth alone would accept an object
  // closed by a square bracket, which must be refused here.
  const SkipCase cases[] = {
      {R"({"a":[1,{"b":null}],"c":"\ud800"})", true},  // unpaired surrogate in a value
      {R"({"\ud800":1})", false},                      // ... but not in a member name
      {R"({"a":{"\udfff":1}})", false},
      {R"(["x\u00"])", false},
      {"[\"raw\x1f\"]", false},
      {R"([1,])", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({1:1})", false},
      {R"([1}])", false},
      {R"({"a":1])", false},
      {"[nul]", false},
      {"[true false]", false},
      {" \t\r\n[ ] ", true},
      {"[\x0b]", false},  // vertical tab is not JSON white space
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    // White space around the value must not count as leftover text, or the case with blanks on
    // both sides of [ ] would fail.
    const bool ok = r.skip_value().has_value() && r.at_end();
    EXPECT_EQ(ok, c.accepted) << c.json;
  }
}

// A record and an array reader written the way payload readers use the helpers.
struct Rec {
  std::int32_t id = 0;
  std::string name;
  // The value is optional, its place is not: null reads as the empty optional, but the array form
  // [7,"b"] with no third element fails with InvalidLength.
  std::optional<bool> flag;
  bool operator==(const Rec&) const = default;
};

// Reads straight from the text. Keep the field list in the same order as in the JsonValue
// overload, because a missing-field error names the first absent one in that order.
JsonResult<Rec> rec_from(JsonReader& r) {
  return read_struct<Rec>(r, "struct Rec", json_field("id", &Rec::id), json_field("name", &Rec::name),
                          json_field("flag", &Rec::flag));
}
JsonResult<Rec> rec_from(const JsonValue& v) {
  return read_struct<Rec>(v, "struct Rec", json_field("id", &Rec::id), json_field("name", &Rec::name),
                          json_field("flag", &Rec::flag));
}

TEST(JsonRecords, ExactNamesDuplicatesAndMissingFields) {
  // Names match exactly after unescaping: an escaped i still gives id, but Id is an unknown
  // member, so id is then missing. Unknown members such as x are passed over together with their
  // nested content. Unlike a map, a record refuses a repeated name.
  run_cases<Rec>(
      {
          {R"({"id":1,"name":"a","flag":null})", ok(Rec{1, "a", std::nullopt})},
          {R"({"flag":true,"x":[{"deep":[]}],"name":"a","id":-3})", ok(Rec{-3, "a", true})},
          {R"({"\u0069d":1,"name":"a","flag":false})", ok(Rec{1, "a", false})},
          {R"({"Id":1,"name":"a","flag":null})", err<Rec>(K::MissingField)},
          {R"({"id":1,"id":1,"name":"a","flag":null})", err<Rec>(K::DuplicateField)},
          {"{}", err<Rec>(K::MissingField)},
          {R"([1,"a",null])", err<Rec>(K::InvalidType)},
          {"null", err<Rec>(K::InvalidType)},
          {R"({"id":1.5,"name":"a","flag":null})", err<Rec>(K::InvalidType)},
      },
      [](JsonReader& r) { return rec_from(r); }, [](const JsonValue& v) { return rec_from(v); });

  // The failure names the first absent field in declaration order, and a duplicate is
  // found before its value is read (so even a malformed second value is not reached).
  JsonReader missing(R"({"flag":null})");
  EXPECT_EQ(rec_from(missing).error().description, "missing field `id`");
  // The text ends right after the second name and its colon. Reading on would give EndOfInput, so
  // DuplicateField shows that the name is checked first.
  JsonReader dup(R"({"name":"a","name":)");
  EXPECT_EQ(rec_from(dup).error().kind, K::DuplicateField);
}

TEST(JsonRecords, ObjectOrArrayForm) {
  // The array form fills the fields by position, so the order listed here is part of the format:
  // [7,"b",true] gives id 7, name b and flag true. Changing the order in one of the two lambdas
  // would make text and buffered reads disagree.
  auto text = [](JsonReader& r) {
    return read_struct_or_array<Rec>(r, "struct Rec", json_field("id", &Rec::id), json_field("name", &Rec::name),
                                     json_field("flag", &Rec::flag));
  };
  auto content = [](const JsonValue& v) {
    return read_struct_or_array<Rec>(v, "struct Rec", json_field("id", &Rec::id), json_field("name", &Rec::name),
                                     json_field("flag", &Rec::flag));
  };
  // Both forms must give equal records. An array that is too long fails differently on the two
  // routes, as with the pair above.
  run_cases<Rec>(
      {
          {R"([7,"b",true])", ok(Rec{7, "b", true})},
          {R"({"name":"b","id":7,"flag":true})", ok(Rec{7, "b", true})},
          {R"([7,"b"])", err<Rec>(K::InvalidLength)},
          {R"([7,"b",true,1])", err<Rec>(K::TrailingCharacters), err<Rec>(K::InvalidLength)},
          {R"("x")", err<Rec>(K::InvalidType)},
      },
      text, content);
}

}  // namespace
}  // namespace zeb_common::json
