#include "zeb_common/json/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeb_common::json {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Skipping as read spends budget like a read and checks strings strictly; skipping for
// syntax only does neither.
TEST(JsonReaderSkipping, AsReadSpendsBudgetAndChecksStrings) {
  struct Case {
    std::string json;
    bool syntax_only;  // accepted when skipped for syntax only
    bool as_read;      // accepted when skipped as read
  };
  const Case cases[] = {
      {nested_arrays(127), true, true},
      {nested_arrays(128), true, false},
      {nested_arrays(100000), true, false},
      {"[" + nested_arrays(126) + ",{\"a\":[]}]", true, true},
      {R"(["\ud800"])", true, false},
      {R"({"k":"\udc00x"})", true, false},
      {R"({"k":"\ud83d\ude00"})", true, true},
      {"[\"a\x01\"]", false, false},
      {R"({"\ud800":1})", false, false},
      {"[1e999,-0,12345678901234567890123]", true, true},
      {"[1,]", false, false},
  };
  for (const Case& c : cases) {
    JsonReader lenient(c.json);
    EXPECT_EQ(lenient.skip_value().has_value() && lenient.at_end(), c.syntax_only) << c.json.substr(0, 40);
    EXPECT_EQ(lenient.budget(), JsonReader::NESTING_BUDGET);
    JsonReader strict(c.json, JsonReader::NESTING_BUDGET, JsonReader::Skipping::AsRead);
    auto skipped = strict.skip_value();
    EXPECT_EQ(skipped.has_value() && strict.at_end(), c.as_read) << c.json.substr(0, 40);
    if (skipped.has_value()) {
      EXPECT_EQ(strict.budget(), JsonReader::NESTING_BUDGET) << c.json.substr(0, 40);
    }
  }
  const std::string past_limit = nested_arrays(128);
  JsonReader too_deep(past_limit, JsonReader::NESTING_BUDGET, JsonReader::Skipping::AsRead);
  auto failed = too_deep.skip_value();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, JsonErrorKind::NestingTooDeep);
}

// A reader given a budget of its own: one container fewer than the units can be open.
TEST(JsonReaderBudget, AReaderMayBeGivenItsOwnBudget) {
  for (int budget : {2, 10, 130}) {
    const std::string at_limit = nested_arrays(static_cast<std::size_t>(budget - 1));
    const std::string past_limit = nested_arrays(static_cast<std::size_t>(budget));
    JsonReader fits(at_limit, budget);
    EXPECT_TRUE(read_json_value(fits).has_value()) << budget;
    JsonReader over(past_limit, budget);
    auto v = read_json_value(over);
    ASSERT_FALSE(v.has_value()) << budget;
    EXPECT_EQ(v.error().kind, JsonErrorKind::NestingTooDeep) << budget;
  }
}

// A record whose fields may all be absent: an object with any of them, or an array of the
// first ones; the budget is given back however the array ends.
struct Pair {
  std::uint64_t a = 7;
  std::string b = "d";
  friend bool operator==(const Pair&, const Pair&) = default;
};

TEST(JsonReaderRecords, FieldsOrPrefixKeepDefaultsForWhatIsAbsent) {
  struct Case {
    std::string json;
    std::optional<Pair> read;
    JsonErrorKind kind = JsonErrorKind::Syntax;
  };
  const Case cases[] = {
      {"[]", Pair{}},
      {"[ 1 ]", Pair{1, "d"}},
      {R"([1,"x"])", Pair{1, "x"}},
      {R"({"b":"x","other":[{}]})", Pair{7, "x"}},
      {R"([1,"x",2])", std::nullopt, JsonErrorKind::TrailingCharacters},
      {"[1,]", std::nullopt, JsonErrorKind::TrailingComma},
      {"[1", std::nullopt, JsonErrorKind::EndOfInput},
      {R"({"a":1,"a":2})", std::nullopt, JsonErrorKind::DuplicateField},
      {R"(["x"])", std::nullopt, JsonErrorKind::InvalidType},
      {"null", std::nullopt, JsonErrorKind::InvalidType},
  };
  for (const Case& c : cases) {
    JsonReader r(c.json);
    auto p = read_struct_or_prefix<Pair>(r, "struct Pair", json_field("a", &Pair::a), json_field("b", &Pair::b));
    if (c.read) {
      ASSERT_TRUE(p.has_value()) << c.json << ": " << p.error().description;
      EXPECT_EQ(*p, *c.read) << c.json;
      EXPECT_TRUE(r.at_end()) << c.json;
      EXPECT_EQ(r.budget(), JsonReader::NESTING_BUDGET) << c.json;
    } else {
      ASSERT_FALSE(p.has_value()) << c.json;
      EXPECT_EQ(p.error().kind, c.kind) << c.json << ": " << p.error().description;
    }
  }
}

// A variant without payload, by name or as a one-member object holding null.
TEST(JsonReaderVariants, UnitVariantByNameOrOneMemberObject) {
  const std::string_view names[] = {"Aa", "Bb"};
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {R"("Bb")", 1}, {R"( { "Aa" : null } )", 0}, {R"("bb")", std::nullopt}, {R"({"Aa":1})", std::nullopt},
      {R"({"Aa":null,"Bb":null})", std::nullopt}, {"{}", std::nullopt}, {"1", std::nullopt},
  };
  for (const auto& [json, index] : cases) {
    JsonReader r(json);
    auto v = read_unit_variant(r, names);
    EXPECT_EQ(v.has_value() ? std::optional<std::size_t>(*v) : std::nullopt, index) << json;
    if (v.has_value()) {
      EXPECT_EQ(r.budget(), JsonReader::NESTING_BUDGET) << json;
    }
  }
}

// A hashed table of names finds what the plain list finds: each name at its first place,
// names sharing length, first, middle and last byte (one hash) apart, the empty name,
// and nothing for near misses.
TEST(JsonReaderVariants, NameTableFindsWhatTheListFinds) {
  static constexpr std::array<std::string_view, 9> names{"Close", "aXbYc", "aZbWc", "", "Test", "Close",
                                                         "aQbQc", "SyncConfig", "Tes"};
  static constexpr NameTable<9> table{names};
  const NameLookup hashed = table;
  const std::string_view probes[] = {"Close", "aXbYc", "aZbWc", "", "Test", "aQbQc", "SyncConfig", "Tes",
                                     "close", "aXbWc", "Tests", "Te", "SyncConfiG", "x", "Closed"};
  for (std::string_view p : probes) {
    EXPECT_EQ(hashed.find(p), find_name(names, p)) << p;
  }
  EXPECT_EQ(hashed.find("Close"), 0u);
  EXPECT_EQ(hashed.find("aZbWc"), 2u);
  EXPECT_EQ(hashed.find("Tes"), 8u);
  EXPECT_EQ(hashed.find("close"), NOT_FOUND);
  static_assert(NameLookup(table).find("SyncConfig") == 7);
}

// Line and column of the reader's position, for messages.
TEST(JsonReaderPosition, LineAndColumnCountFromOne) {
  JsonReader r("[1,\n  2,\r\n x]");
  EXPECT_EQ(r.line_and_column(), (std::pair<std::size_t, std::size_t>{1, 1}));
  auto v = read_json<std::vector<std::uint64_t>>(r);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(r.line_and_column(), (std::pair<std::size_t, std::size_t>{3, 2}));
}

}  // namespace
}  // namespace zeb_common::json
