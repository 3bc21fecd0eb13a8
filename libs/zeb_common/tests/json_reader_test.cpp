#include "zeb_common/json/reader.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zeb_common::json
