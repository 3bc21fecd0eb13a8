// Shared by the payload reader tests: decoding a frame given as text, the same message
// with its "c" moved before its "t", and readable failure output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "ipc/data_reader.h"
#include "ipc/data_writer.h"

namespace libvantrel::ipc::test {

inline std::optional<Data> decode(std::string_view text) {
  return decode_data_frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Why a frame fails, or "decoded" -- for failure messages only.
inline std::string why(std::string_view text) {
  auto r = decode_data_text(text);
  return r ? "decoded" : r.error().description;
}

// {"t":"Name","c":P} (the writer's form) rewritten as {"c":P,"t":"Name"}, so the payload
// is read from a buffered value. Text of another shape is returned unchanged.
inline std::string content_first(std::string_view json) {
  constexpr std::string_view head = R"({"t":")";
  const auto name_end = json.find('"', head.size());
  if (!json.starts_with(head) || name_end == std::string_view::npos || !json.ends_with('}')) return std::string(json);
  const std::string_view name = json.substr(head.size(), name_end - head.size());
  const std::string_view rest = json.substr(name_end + 1);
  constexpr std::string_view content = R"(,"c":)";
  if (!rest.starts_with(content)) return std::string(json);
  const std::string_view payload = rest.substr(content.size(), rest.size() - content.size() - 1);
  return std::string(R"({"c":)") + std::string(payload) + R"(,"t":")" + std::string(name) + R"("})";
}

struct Accepted {
  std::string json;
  Data expected;
};

inline void expect_accepted(const Accepted& c) {
  const auto got = decode(c.json);
  ASSERT_TRUE(got.has_value()) << c.json << ": " << why(c.json);
  EXPECT_EQ(*got, c.expected) << c.json;
}

inline void expect_rejected(std::string_view json) {
  const auto got = decode(json);
  EXPECT_FALSE(got.has_value()) << json << " decoded as " << *got;
}

}  // namespace libvantrel::ipc::test
