// Tables of JSON inputs and what a reader should give for each, read both straight from the
// text and from a buffered value. Shared by the engine's tests and those of the readers on it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zeb_common/json/reader.h"

namespace zeb_common::json::json_cases {

using K = JsonErrorKind;

// What a reader should give for one input: a value, or a failure of this kind.
template <class T>
struct Outcome {
  std::optional<T> value;
  K kind = K::Syntax;
};
template <class T>
Outcome<T> ok(T v) {
  return {std::move(v), K::Syntax};
}
template <class T>
Outcome<T> err(K kind) {
  return {std::nullopt, kind};
}

// One input read from the text and from a buffered value; most inputs give the same on
// both ways.
template <class T>
struct Case {
  std::string json;
  Outcome<T> text;
  Outcome<T> content;
  Case(std::string j, Outcome<T> both) : json(std::move(j)), text(both), content(std::move(both)) {}
  Case(std::string j, Outcome<T> t, Outcome<T> c) : json(std::move(j)), text(std::move(t)), content(std::move(c)) {}
};

// Reads `json` whole with `read`; text after the value is a failure of its own.
template <class T>
JsonResult<T> via_text(const std::string& json, const std::function<JsonResult<T>(JsonReader&)>& read) {
  JsonReader r(json);
  auto v = read(r);
  if (v && !r.at_end()) return json_fail(K::TrailingCharacters, "left over");
  return v;
}
template <class T>
JsonResult<T> via_content(const std::string& json, const std::function<JsonResult<T>(const JsonValue&)>& read) {
  JsonReader r(json);
  auto tree = read_json_value(r);
  if (!tree) return JsonFailure(tree.error());
  if (!r.at_end()) return json_fail(K::TrailingCharacters, "left over");
  return read(*tree);
}

template <class T>
void expect_outcome(const JsonResult<T>& got, const Outcome<T>& want, const std::string& where) {
  if (want.value) {
    ASSERT_TRUE(got.has_value()) << where << ": " << got.error().description;
    if constexpr (std::is_floating_point_v<T>) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*got), std::bit_cast<std::uint32_t>(*want.value)) << where;
    } else {
      EXPECT_TRUE(*got == *want.value) << where;
    }
  } else {
    ASSERT_FALSE(got.has_value()) << where << ": read although it should fail";
    EXPECT_EQ(json_error_kind_name(got.error().kind), json_error_kind_name(want.kind))
        << where << ": " << got.error().description;
  }
}

template <class T>
void run_cases(const std::vector<Case<T>>& cases, const std::function<JsonResult<T>(JsonReader&)>& text,
               const std::function<JsonResult<T>(const JsonValue&)>& content) {
  for (const auto& c : cases) {
    expect_outcome(via_text<T>(c.json, text), c.text, "text " + c.json);
    expect_outcome(via_content<T>(c.json, content), c.content, "buffered " + c.json);
  }
}
template <class T>
void run_typed(const std::vector<Case<T>>& cases) {
  run_cases<T>(cases, [](JsonReader& r) { return read_json<T>(r); },
               [](const JsonValue& v) { return read_content<T>(v); });
}

}  // namespace zeb_common::json::json_cases
