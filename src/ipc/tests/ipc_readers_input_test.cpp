#include <gtest/gtest.h>

#include <optional>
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

Data keyboard(DataKeyboard k) { return data::Keyboard{std::move(k)}; }
Data mouse(DataMouse m) { return data::Mouse{std::move(m)}; }
Data key_down(Key k) { return keyboard(data_keyboard::KeyDown{k}); }

// A key as it stands in a KeyDown frame, read once straight from the text and once from a
// buffered value (the message's "c" first). nullopt: refused on that path.
struct KeyCase {
  std::string key_json;
  std::optional<Key> from_text;
  std::optional<Key> buffered;
};

std::optional<Key> decoded_key(const std::string& frame) {
  const auto d = decode(frame);
  if (!d) return std::nullopt;
  const auto* kb = d->get_if<data::Keyboard>();
  const auto* down = kb ? kb->payload.get_if<data_keyboard::KeyDown>() : nullptr;
  if (!down) return std::nullopt;
  return down->payload;
}

TEST(IpcReadersInput, KeyFormsFromTheTextAndFromABufferedValue) {
  const Key alt(KeyName::Alt);
  const std::vector<KeyCase> cases = {
      {R"("Alt")", alt, alt},
      {R"("F10")", Key(KeyName::F10), Key(KeyName::F10)},
      {R"("RightAlt")", Key(KeyName::RightAlt), Key(KeyName::RightAlt)},
      {R"("alt")", std::nullopt, std::nullopt},
      {R"("Al t")", std::nullopt, std::nullopt},
      {R"("Layout")", std::nullopt, std::nullopt},
      {R"("Raw")", std::nullopt, std::nullopt},
      {R"({"Layout":"a"})", Key::character(U'a'), Key::character(U'a')},
      {"{\"Layout\":\"\xC3\xA9\"}", Key::character(U'\u00E9'), Key::character(U'\u00E9')},
      {"{\"Layout\":\"\xE2\x82\xAC\"}", Key::character(U'\u20AC'), Key::character(U'\u20AC')},
      {"{\"Layout\":\"\xF0\x9F\x98\x80\"}", Key::character(U'\U0001F600'), Key::character(U'\U0001F600')},
      {R"({"Layout":"\ud83d\ude00"})", Key::character(U'\U0001F600'), Key::character(U'\U0001F600')},
      {R"({"Layout":"\u0041"})", Key::character(U'A'), Key::character(U'A')},
      {R"({"Layout":""})", std::nullopt, std::nullopt},
      {R"({"Layout":"ab"})", std::nullopt, std::nullopt},
      {R"({"Layout":"e\u0301"})", std::nullopt, std::nullopt},
      {R"({"Layout":97})", std::nullopt, std::nullopt},
      {R"({"Layout":null})", std::nullopt, std::nullopt},
      {R"({"Raw":0})", Key::raw_code(0), Key::raw_code(0)},
      {R"({ "Raw" : 65535 })", Key::raw_code(65535), Key::raw_code(65535)},
      {R"({"Raw":65536})", std::nullopt, std::nullopt},
      {R"({"Raw":-1})", std::nullopt, std::nullopt},
      {R"({"Raw":5.0})", std::nullopt, std::nullopt},
      {R"({"Raw":"5"})", std::nullopt, std::nullopt},
      {R"({"Alt":null})", alt, alt},
      {R"({"Alt":{}})", std::nullopt, alt},
      {R"({"Alt":0})", std::nullopt, std::nullopt},
      {R"({"Alt":true})", std::nullopt, std::nullopt},
      {R"({"Alt":{"x":1}})", std::nullopt, std::nullopt},
      {R"({"Alt":null,"Shift":null})", std::nullopt, std::nullopt},
      {R"({"Raw":1,"Raw":1})", std::nullopt, std::nullopt},
      {R"({"alt":null})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(0)", std::nullopt, std::nullopt},
      {R"(null)", std::nullopt, std::nullopt},
      {R"(["Alt"])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text_frame = R"({"t":"Keyboard","c":{"t":"KeyDown","c":)" + c.key_json + "}}";
    const std::string buffered_frame = content_first(text_frame);
    EXPECT_EQ(decoded_key(text_frame), c.from_text) << text_frame << ": " << why(text_frame);
    EXPECT_EQ(decoded_key(buffered_frame), c.buffered) << buffered_frame << ": " << why(buffered_frame);
  }
}

TEST(IpcReadersInput, KeyNamesReadAsTheirPositionInTheKeyList) {
  const std::vector<std::pair<std::string, std::size_t>> landmarks = {
      {"Alt", 0}, {"F1", 9}, {"F10", 10}, {"F12", 12}, {"F2", 13}, {"F9", 20}, {"Windows", 34},
      {"Numpad0", 35}, {"Numpad9", 44}, {"Cancel", 45}, {"RWin", 68}, {"RightAlt", 79}};
  for (const auto& [name, index] : landmarks) {
    const auto k = decoded_key(R"({"t":"Keyboard","c":{"t":"KeyDown","c":")" + name + "\"}}");
    ASSERT_TRUE(k.has_value()) << name;
    EXPECT_EQ(k->index(), index) << name;
  }
  // Every key the writer produces reads back, as do the two keys with a payload.
  for (std::size_t i = 0; i < KEY_VARIANT_COUNT; ++i) {
    const auto name = static_cast<KeyName>(i);
    const Key k = name == KeyName::Layout ? Key::character(U'\u00DF')
                  : name == KeyName::Raw  ? Key::raw_code(0x1234)
                                          : Key(name);
    for (const Data& d : {keyboard(data_keyboard::KeyUp{k}), keyboard(data_keyboard::GetKeyState{k})}) {
      const std::string json = data_to_json(d);
      expect_accepted({json, d});
      expect_accepted({content_first(json), d});
    }
  }
}

TEST(IpcReadersInput, KeyboardEnvelopeAndPayloads) {
  const Data alt_down = key_down(Key(KeyName::Alt));
  const std::vector<Accepted> accepted = {
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})", alt_down},
      {R"({"t":"Keyboard","c":{"c":"Alt","t":"KeyDown"}})", alt_down},
      {R"({"t":"Keyboard","c":["KeyDown","Alt"]})", alt_down},
      {R"({"c":["KeyDown","Alt"],"t":"Keyboard"})", alt_down},
      {R"({"c":[1,"Alt"],"t":"Keyboard"})", alt_down},
      {R"({"t":"Keyboard","c":{"t":{"KeyDown":null},"c":"Alt"}})", alt_down},
      {R"({"c":{"t":{"KeyDown":{}},"c":"Alt"},"t":"Keyboard"})", alt_down},
      {R"({"t":"Keyboard","c":{"x":[1,{"y":2}],"t":"KeyDown","z":null,"c":"Alt"}})", alt_down},
      {R"({"t":"Keyboard","c":{"t":"Sequence","c":""}})", keyboard(data_keyboard::Sequence{""})},
      {R"({"t":"Keyboard","c":{"t":"Sequence","c":"a\"b\u00e9\n"}})",
       keyboard(data_keyboard::Sequence{"a\"b\xC3\xA9\n"})},
      {R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Raw":9}}})", keyboard(data_keyboard::KeyClick{Key::raw_code(9)})},
      {R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})",
       data::KeyboardResponse{data_keyboard_response::GetKeyState{true}}},
      {R"({"c":{"c":false,"t":"GetKeyState"},"t":"KeyboardResponse"})",
       data::KeyboardResponse{data_keyboard_response::GetKeyState{false}}},
      {R"({"c":[0,true],"t":"KeyboardResponse"})", data::KeyboardResponse{data_keyboard_response::GetKeyState{true}}},
  };
  for (const auto& c : accepted) expect_accepted(c);

  for (const char* json : {
           R"({"t":"Keyboard","c":[1,"Alt"]})",            // an index as tag only when buffered
           R"({"c":[5,"Alt"],"t":"Keyboard"})",            // index out of range
           R"({"c":[-1,"Alt"],"t":"Keyboard"})",
           R"({"c":[1.0,"Alt"],"t":"Keyboard"})",
           R"({"t":"Keyboard","c":{"t":"KeyDown"}})",      // no payload
           R"({"t":"Keyboard","c":{"t":"keydown","c":"Alt"}})",
           R"({"t":"Keyboard","c":[{"KeyDown":null},"Alt"]})",
           R"({"c":[{"KeyDown":null},"Alt"],"t":"Keyboard"})",
           R"({"t":"Keyboard","c":{"t":{"KeyDown":{}},"c":"Alt"}})",  // {} only when buffered
           R"({"t":"Keyboard","c":{"t":{"KeyDown":null,"KeyUp":null},"c":"Alt"}})",
           R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt","c":"Alt"}})",
           R"({"t":"Keyboard","c":{"t":"KeyDown","t":"KeyDown","c":"Alt"}})",
           R"({"t":"Keyboard","c":{"c":"Alt"}})",
           R"({"t":"Keyboard","c":["KeyDown"]})",
           R"({"t":"Keyboard","c":["KeyDown","Alt","Alt"]})",
           R"({"c":["KeyDown","Alt","Alt"],"t":"Keyboard"})",
           R"({"t":"Keyboard","c":{"t":"Sequence","c":5}})",
           R"({"t":"Keyboard","c":{"t":"Sequence","c":null}})",
           R"({"t":"Keyboard","c":"KeyDown"})",
           R"({"t":"Keyboard"})",
           R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":1}})",
           R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":"true"}})",
           R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":null}})",
           R"({"t":"KeyboardResponse","c":{"t":"GetKeyState"}})",
           R"({"c":[1,true],"t":"KeyboardResponse"})",
       }) {
    expect_rejected(json);
  }
}

TEST(IpcReadersInput, MouseEnvelopeAndPayloads) {
  const Data refresh = mouse(data_mouse::Refresh{});
  const Data left_down = mouse(data_mouse::Down{MouseButton::Left});
  const std::vector<Accepted> accepted = {
      {R"({"t":"Mouse","c":{"t":"Refresh"}})", refresh},
      {R"({"t":"Mouse","c":{"t":"Refresh","c":null}})", refresh},
      {R"({"t":"Mouse","c":["Refresh",null]})", refresh},
      {R"({"c":[7,null],"t":"Mouse"})", refresh},
      {R"({"c":{"t":"Refresh"},"t":"Mouse"})", refresh},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[10,-20]}})", mouse(data_mouse::MoveTo{{10, -20}})},
      {R"({"t":"Mouse","c":{"t":"MoveRelative","c":[ -2147483648 , 2147483647 ]}})",
       mouse(data_mouse::MoveRelative{{-2147483648, 2147483647}})},
      {R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})", left_down},
      {R"({"t":"Mouse","c":{"t":"Down","c":{"Left":null}}})", left_down},
      {R"({"t":"Mouse","c":{"c":{"Left":{}},"t":"Down"}})", left_down},
      {R"({"c":{"t":"Down","c":{"Left":{}}},"t":"Mouse"})", left_down},
      {R"({"t":"Mouse","c":{"t":"Up","c":"ScrollRight"}})", mouse(data_mouse::Up{MouseButton::ScrollRight})},
      {R"({"t":"Mouse","c":{"t":"Click","c":"Middle"}})", mouse(data_mouse::Click{MouseButton::Middle})},
      {R"({"t":"Mouse","c":{"t":"ScrollY","c":-3}})", mouse(data_mouse::ScrollY{-3})},
      {R"({"c":{"t":"ScrollX","c":5},"t":"Mouse"})", mouse(data_mouse::ScrollX{5})},
  };
  for (const auto& c : accepted) expect_accepted(c);

  // Every button the writer produces reads back, from the text and buffered.
  for (std::size_t i = 0; i < MOUSE_BUTTON_NAMES.size(); ++i) {
    const Data d = mouse(data_mouse::Click{static_cast<MouseButton>(i)});
    const std::string json = data_to_json(d);
    expect_accepted({json, d});
    expect_accepted({content_first(json), d});
  }

  for (const char* json : {
           R"({"t":"Mouse","c":{"t":"Refresh","c":{}}})",
           R"({"t":"Mouse","c":{"t":"Refresh","c":0}})",
           R"({"t":"Mouse","c":["Refresh"]})",
           R"({"t":"Mouse","c":[7,null]})",
           R"({"c":[8,null],"t":"Mouse"})",
           R"({"t":"Mouse","c":{"t":"MoveTo"}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":[10]}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":[10,20,30]}})",
           R"({"c":{"t":"MoveTo","c":[10,20,30]},"t":"Mouse"})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":[10.0,20]}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":[2147483648,0]}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":{"x":10,"y":20}}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":10}})",
           R"({"t":"Mouse","c":{"t":"MoveTo","c":null}})",
           R"({"t":"Mouse","c":{"t":"Down","c":"left"}})",
           R"({"t":"Mouse","c":{"t":"Down","c":0}})",
           R"({"t":"Mouse","c":{"t":"Down","c":{"Left":null,"Right":null}}})",
           R"({"t":"Mouse","c":{"t":"Down","c":{"Left":{}}}})",  // {} only when buffered
           R"({"t":"Mouse","c":{"t":"Down","c":{"Left":0}}})",
           R"({"t":"Mouse","c":{"t":"Down","c":["Left"]}})",
           R"({"t":"Mouse","c":{"t":"Down","c":{}}})",
           R"({"t":"Mouse","c":{"t":"Down"}})",
           R"({"t":"Mouse","c":{"t":"ScrollY","c":"-3"}})",
           R"({"t":"Mouse","c":{"t":"ScrollY","c":[-3]}})",
           R"({"t":"Mouse","c":{"t":"ScrollY","c":1e2}})",
           R"({"t":"Mouse","c":{"t":7}})",
           R"({"c":{"t":7},"t":"Mouse"})",
       }) {
    expect_rejected(json);
  }
}

}  // namespace
}  // namespace libvantrel::ipc
