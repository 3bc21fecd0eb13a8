// Table checks of payload readers through the frame decoder: a frame is refused for the
// expected reason, in the writer's order ("t" first, payload read from the text) and
// with "c" moved first (payload read from a buffered value).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipc/data_reader.h"
#include "ipc/tests/ipc_readers_test_support.h"
#include "ipc/json_reader.h"

namespace libvantrel::ipc::test {

struct Refused {
  std::string json;
  JsonErrorKind kind;
  // The kind when the payload is read from a buffered value, where it differs.
  std::optional<JsonErrorKind> buffered_kind = std::nullopt;
};

inline void expect_refused_as(const std::string& json, JsonErrorKind kind) {
  const auto got = decode_data_text(json);
  ASSERT_FALSE(got.has_value()) << json << " decoded as " << *got;
  EXPECT_EQ(json_error_kind_name(got.error().kind), json_error_kind_name(kind))
      << json << ": " << got.error().description;
}

inline void expect_refused(const Refused& c) {
  expect_refused_as(c.json, c.kind);
  expect_refused_as(content_first(c.json), c.buffered_kind.value_or(c.kind));
}

// Accepted in both orders, with the same message.
inline void expect_accepted_both(const Accepted& c) {
  expect_accepted(c);
  expect_accepted({content_first(c.json), c.expected});
}

}  // namespace libvantrel::ipc::test
