/*
 * Checks the exact text that JsonWriter appends to the caller's string. One sequence of calls runs
 * in both layouts, so the two results differ in white space alone. The calls never mention commas,
 * line breaks or indents, which the writer has to place itself, and empty containers stay on one
 * line even in the pretty layout.
 */
#include "zeb_common/json/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace zeb_common::json {
namespace {

// One value in both layouts: empty and nested containers, scalars in arrays, escaped keys.
TEST(JsonWriterLayouts, CompactAndPretty) {
  auto write = [](JsonWriter::Layout layout) {
    std::string out;
    JsonWriter w(out, layout);
    w.begin_object();
    w.key("a\"");
    w.begin_array();
    w.uint(1);
    w.sint(-2);
    w.string("x\n");
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.end_array();
    w.key("e");
    w.begin_object();
    w.end_object();
    w.end_object();
    return out;
  };
  EXPECT_EQ(write(JsonWriter::Layout::Compact), R"({"a\"":[1,-2,"x\n",{},[[]]],"e":{}})");
  EXPECT_EQ(write(JsonWriter::Layout::Pretty),
            "{\n"
            "  \"a\\\"\": [\n"
            "    1,\n"
            "    -2,\n"
            "    \"x\\n\",\n"
            "    {},\n"
            "    [\n"
            "      []\n"
            "    ]\n"
            "  ],\n"
            "  \"e\": {}\n"
            "}");
  std::string scalar;
  // A lone scalar needs no enclosing container and gets no line break or indent. The number is
  // 2^64 - 1, the largest a uint64 holds.
  JsonWriter(scalar, JsonWriter::Layout::Pretty).uint(18446744073709551615u);
  EXPECT_EQ(scalar, "18446744073709551615");
}

}  // namespace
}  // namespace zeb_common::json
