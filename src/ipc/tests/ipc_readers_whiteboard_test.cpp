#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ipc/data.h"
#include "ipc/data_writer.h"
#include "ipc/tests/ipc_readers_test_support.h"

namespace libvantrel::ipc {
namespace {

using test::Accepted;
using test::content_first;
using test::decode;
using test::expect_accepted;
using test::expect_rejected;
using test::why;

Data board(CustomEvent e, std::string text = "s") { return data::Whiteboard{{std::move(text), std::move(e)}}; }
Data cursor(float x, float y, std::uint32_t argb, std::int32_t btns, std::string text) {
  return board(custom_event::Cursor{Cursor{x, y, argb, btns, std::move(text)}});
}

// The frame {"t":"Whiteboard","c":["s",{"t":"Cursor","c":<record>}]}.
std::string cursor_frame(const std::string& record) {
  return R"({"t":"Whiteboard","c":["s",{"t":"Cursor","c":)" + record + "}]}";
}

TEST(IpcReadersWhiteboard, WrittenCursorsReadBackInBothOrders) {
  const std::vector<Data> values = {
      cursor(0.1f, -2.5f, 0xFF00FF00u, -1, "pen"),
      cursor(-1.5e-7f, 3.4028235e38f, 0, 2147483647, ""),
      cursor(std::numeric_limits<float>::denorm_min(), -0.0f, 4294967295u, -2147483648, "\u00e9\n"),
      cursor(16777217.0f, 1e13f, 1, 0, "x"),
      board(custom_event::Clear{}, ""),
      board(custom_event::Exit{}),
  };
  for (const Data& d : values) {
    const std::string json = data_to_json(d);
    expect_accepted({json, d});
    expect_accepted({content_first(json), d});
  }
  // A coordinate that is not finite is written as null and cannot be read back.
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    const std::string json = data_to_json(cursor(bad, 0, 0, 0, ""));
    ASSERT_NE(json.find("null"), std::string::npos) << json;
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
}

TEST(IpcReadersWhiteboard, CursorRecordForms) {
  const Data plain = cursor(1, 2, 3, 4, "t");
  const std::vector<Accepted> accepted = {
      {cursor_frame(R"({"x":1,"y":2,"argb":3,"btns":4,"text":"t"})"), plain},
      {cursor_frame(R"({"t":"Other","text":"t","btns":4,"extra":[{}],"argb":3,"y":2,"x":1})"), plain},
      {cursor_frame(R"([1,2,3,4,"t"])"), plain},
      {cursor_frame(R"([1.0,2e0,3,4,"t"])"), plain},
      {cursor_frame(R"({"x":2,"y":0.5,"argb":3,"btns":-1,"text":"t"})"), cursor(2, 0.5f, 3, -1, "t")},
      {cursor_frame(R"({"x":1e39,"y":-1e39,"argb":3,"btns":4,"text":"t"})"),
       cursor(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3, 4, "t")},
      {cursor_frame(R"({"x":-0,"y":2,"argb":3,"btns":4,"text":"t"})"), cursor(-0.0f, 2, 3, 4, "t")},
  };
  for (const auto& c : accepted) {
    expect_accepted(c);
    expect_accepted({content_first(c.json), c.expected});
  }
  // -0 keeps its sign.
  const auto neg_zero = decode(cursor_frame(R"({"x":-0,"y":2,"argb":3,"btns":4,"text":"t"})"));
  ASSERT_TRUE(neg_zero.has_value());
  const auto& ev = neg_zero->get_if<data::Whiteboard>()->payload.second;
  EXPECT_TRUE(std::signbit(ev.get_if<custom_event::Cursor>()->payload.x));

  for (const std::string& record : {
           std::string(R"({"x":null,"y":2,"argb":3,"btns":4,"text":"t"})"),
           std::string(R"({"x":"1","y":2,"argb":3,"btns":4,"text":"t"})"),
           std::string(R"({"x":1,"y":2,"argb":4294967296,"btns":4,"text":"t"})"),
           std::string(R"({"x":1,"y":2,"argb":-1,"btns":4,"text":"t"})"),
           std::string(R"({"x":1,"y":2,"argb":3.0,"btns":4,"text":"t"})"),
           std::string(R"({"x":1,"y":2,"argb":3,"btns":2147483648,"text":"t"})"),
           std::string(R"({"x":1,"y":2,"argb":3,"btns":4,"text":5})"),
           std::string(R"({"x":1,"y":2,"argb":3,"btns":4})"),
           std::string(R"({"x":1,"x":1,"y":2,"argb":3,"btns":4,"text":"t"})"),
           std::string(R"([1,2,3,4])"),
           std::string(R"([1,2,3,4,"t","u"])"),
           std::string(R"("cursor")"),
           std::string(R"(null)"),
       }) {
    const std::string json = cursor_frame(record);
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
}

TEST(IpcReadersWhiteboard, EventEnvelopeAndPair) {
  const Data clear = board(custom_event::Clear{});
  const Data exit = board(custom_event::Exit{});
  const std::vector<Accepted> accepted = {
      {R"({"t":"Whiteboard","c":["s",{"t":"Exit"}]})", exit},
      {R"({"t":"Whiteboard","c":["s",{"t":"Exit","c":null}]})", exit},
      {R"({"t":"Whiteboard","c":["s",["Exit",null]]})", exit},
      {R"({"t":"Whiteboard","c":["s",{"x":1,"t":"Clear","y":[1,{"z":2}]}]})", clear},
      {R"({"t":"Whiteboard","c":["s",{"t":{"Clear":null}}]})", clear},
      {R"({"c":["s",{"t":{"Clear":null}}],"t":"Whiteboard"})", clear},
      // Buffered only: the index in place of the tag, {} in place of null.
      {R"({"c":["s",[1,null]],"t":"Whiteboard"})", clear},
      {R"({"c":["s",{"t":{"Clear":{}}}],"t":"Whiteboard"})", clear},
      {R"({"t":"Whiteboard","c":["s",{"c":{"x":1,"y":2,"argb":3,"btns":4,"text":"t"},"t":"Cursor"}]})",
       cursor(1, 2, 3, 4, "t")},
      {R"({"c":["s",[0,[1,2,3,4,"t"]]],"t":"Whiteboard"})", cursor(1, 2, 3, 4, "t")},
  };
  for (const auto& c : accepted) expect_accepted(c);

  for (const char* json : {
           R"({"t":"Whiteboard","c":["s",{"t":"Cursor"}]})",
           R"({"t":"Whiteboard","c":["s",{"t":"Exit","c":{}}]})",
           R"({"t":"Whiteboard","c":["s",{"t":"Exit","c":0}]})",
           R"({"t":"Whiteboard","c":["s",["Exit"]]})",
           R"({"t":"Whiteboard","c":["s",{"t":{"Clear":0}}]})",
           R"({"c":["s",[3,null]],"t":"Whiteboard"})",
           R"({"t":"Whiteboard","c":["s",{"t":"clear"}]})",
           R"({"t":"Whiteboard","c":["s",{"t":"Clear","c":null,"t":"Exit"}]})",
           R"({"t":"Whiteboard","c":["s",{"c":null,"c":null,"t":"Clear"}]})",
           R"({"t":"Whiteboard","c":["s",{}]})",
           R"({"t":"Whiteboard","c":["s",{"c":null}]})",
           R"({"t":"Whiteboard","c":{"0":"s","1":{"t":"Clear"}}})",
           R"({"t":"Whiteboard","c":["s"]})",
           R"({"t":"Whiteboard","c":["s",{"t":"Clear"},1]})",
           R"({"t":"Whiteboard","c":[1,{"t":"Clear"}]})",
           R"({"t":"Whiteboard","c":[null,{"t":"Clear"}]})",
           R"({"t":"Whiteboard"})",
       }) {
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
  // Straight from the text the event takes neither buffered-only form.
  expect_rejected(R"({"t":"Whiteboard","c":["s",[1,null]]})");
  expect_rejected(R"({"t":"Whiteboard","c":["s",{"t":{"Clear":{}}}]})");
}

}  // namespace
}  // namespace libvantrel::ipc
