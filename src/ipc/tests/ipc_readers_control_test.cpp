#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ipc/data.h"
#include "ipc/data_writer.h"
#include "ipc/tests/ipc_readers_test_support.h"

// g++ 12 reports a false maybe-uninitialized when moving a variant alternative into Data.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace libvantrel::ipc {
namespace {

using test::Accepted;
using test::content_first;
using test::expect_accepted;
using test::expect_rejected;

namespace dps = data_portable_service;

Data portable(DataPortableService p) { return data::DataPortableService{std::move(p)}; }
Data privacy(std::int32_t n, PrivacyModeState s, std::string text) {
  return data::PrivacyModeState{{n, s, std::move(text)}};
}
Data resolution(std::int32_t minx, std::int32_t maxx, std::int32_t miny, std::int32_t maxy) {
  return data::Control{DataControl{data_control::Resolution{minx, maxx, miny, maxy}}};
}

// What the writer produces reads back the same, with "t" first and with "c" first.
TEST(IpcReadersControl, WrittenValuesReadBackInBothOrders) {
  const std::vector<Data> values = {
      resolution(-2147483648, 2147483647, 0, -1),
      portable(dps::Ping{}),
      portable(dps::Pong{}),
      portable(dps::AuthToken{"tok\"en\u00e9"}),
      portable(dps::AuthResult{true}),
      portable(dps::ConnCount{std::nullopt}),
      portable(dps::ConnCount{std::numeric_limits<std::uint64_t>::max()}),
      portable(dps::Mouse{{{1, 255}, -7, "m", 4294967295u, true, false}}),
      portable(dps::Pointer{{{}, 3}}),
      portable(dps::Key{{0, 128, 255}}),
      portable(dps::RequestStart{}),
      portable(dps::WillClose{}),
      portable(dps::CmShowElevation{false}),
      privacy(-1, PrivacyModeState::OffSucceeded, ""),
      privacy(7, PrivacyModeState::OffByPeer, "x"),
      privacy(2147483647, PrivacyModeState::OffUnknown, "\n"),
  };
  for (const Data& d : values) {
    const std::string json = data_to_json(d);
    expect_accepted({json, d});
    expect_accepted({content_first(json), d});
  }
}

TEST(IpcReadersControl, ResolutionForms) {
  const Data r = resolution(1, 2, 3, 4);
  const std::string obj = R"({"minx":1,"maxx":2,"miny":3,"maxy":4})";
  const std::vector<Accepted> accepted = {
      {R"({"t":"Control","c":{"t":"Resolution","c":)" + obj + "}}", r},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"other":[1],"maxy":4,"miny":3,"maxx":2,"minx":1}}})", r},
      {R"({"t":"Control","c":{"c":{"maxy":4,"miny":3,"maxx":2,"minx":1},"t":"Resolution"}})", r},
      {R"({"t":"Control","c":["Resolution",)" + obj + "]}", r},
      {R"({"c":[0,)" + obj + R"(],"t":"Control"})", r},
      {R"({"t":"Control","c":{"t":{"Resolution":null},"c":)" + obj + "}}", r},
  };
  for (const auto& c : accepted) expect_accepted(c);

  for (const std::string& payload : {
           std::string(R"([1,2,3,4])"),
           std::string(R"({"minx":1,"maxx":2,"miny":3})"),
           std::string(R"({"minx":1,"minx":1,"maxx":2,"miny":3,"maxy":4})"),
           std::string(R"({"minx":2147483648,"maxx":2,"miny":3,"maxy":4})"),
           std::string(R"({"minx":1.0,"maxx":2,"miny":3,"maxy":4})"),
           std::string(R"({"minx":"1","maxx":2,"miny":3,"maxy":4})"),
           std::string(R"(null)"),
       }) {
    const std::string json = R"({"t":"Control","c":{"t":"Resolution","c":)" + payload + "}}";
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
  for (const char* json : {
           R"({"t":"Control","c":{"t":"Resolution"}})",
           R"({"t":"Control","c":[0,{"minx":1,"maxx":2,"miny":3,"maxy":4}]})",
           R"({"c":[1,{"minx":1,"maxx":2,"miny":3,"maxy":4}],"t":"Control"})",
           R"({"t":"Control","c":{"t":"resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})",
       }) {
    expect_rejected(json);
  }
}

TEST(IpcReadersControl, PortableServiceForms) {
  const Data no_count = portable(dps::ConnCount{std::nullopt});
  const Data ping = portable(dps::Ping{});
  const std::vector<Accepted> accepted = {
      {R"({"t":"DataPortableService","c":{"t":"ConnCount"}})", no_count},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})", no_count},
      {R"({"t":"DataPortableService","c":["ConnCount",null]})", no_count},
      {R"({"c":{"t":"ConnCount"},"t":"DataPortableService"})", no_count},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount","c":0}})", portable(dps::ConnCount{0})},
      {R"({"t":"DataPortableService","c":{"t":"Ping"}})", ping},
      {R"({"t":"DataPortableService","c":{"t":"Ping","c":null}})", ping},
      {R"({"t":"DataPortableService","c":["Ping",null]})", ping},
      {R"({"c":[0,null],"t":"DataPortableService"})", ping},
      {R"({"c":[10,true],"t":"DataPortableService"})", portable(dps::CmShowElevation{true})},
      {R"({"c":{"t":{"WillClose":{}}},"t":"DataPortableService"})", portable(dps::WillClose{})},
      {R"({"t":"DataPortableService","c":{"t":"Key","c":[]}})", portable(dps::Key{{}})},
      {R"({"t":"DataPortableService","c":{"t":"AuthToken","c":""}})", portable(dps::AuthToken{""})},
  };
  for (const auto& c : accepted) expect_accepted(c);

  for (const std::string& nested : {
           std::string(R"({"t":"ConnCount","c":-1})"),
           std::string(R"({"t":"ConnCount","c":1.5})"),
           std::string(R"({"t":"ConnCount","c":18446744073709551616})"),
           std::string(R"(["ConnCount"])"),
           std::string(R"({"t":"AuthToken"})"),
           std::string(R"({"t":"AuthToken","c":7})"),
           std::string(R"({"t":"AuthToken","c":"x","c":"y"})"),
           std::string(R"({"t":"AuthToken","c":"x","t":"AuthToken"})"),
           std::string(R"(["Ping"])"),
           std::string(R"({"t":"Ping","c":0})"),
           std::string(R"({"t":"Ping","c":{}})"),
           std::string(R"({"t":"ping"})"),
           std::string(R"({"t":"AuthResult","c":1})"),
           std::string(R"({"t":"AuthResult","c":"true"})"),
           std::string(R"({"t":"AuthResult"})"),
           std::string(R"({"t":"CmShowElevation","c":0})"),
           std::string(R"({"t":"Mouse","c":[[1],-7,"m",4,true]})"),
           std::string(R"({"t":"Mouse","c":[[1],-7,"m",4,true,false,1]})"),
           std::string(R"({"t":"Mouse","c":[[1],-7,"m",-4,true,false]})"),
           std::string(R"({"t":"Mouse","c":{"0":[1],"1":-7,"2":"m","3":4,"4":true,"5":false}})"),
           std::string(R"({"t":"Mouse"})"),
           std::string(R"({"t":"Pointer","c":[[1]]})"),
           std::string(R"({"t":"Pointer","c":[[1],2,3]})"),
           std::string(R"({"t":"Pointer","c":["ab",2]})"),
           std::string(R"({"t":"Key","c":[256]})"),
           std::string(R"({"t":"Key","c":[-1]})"),
           std::string(R"({"t":"Key","c":[1.5]})"),
           std::string(R"({"t":"Key","c":"abc"})"),
           std::string(R"({"t":"Key"})"),
       }) {
    const std::string json = R"({"t":"DataPortableService","c":)" + nested + "}";
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
  expect_rejected(R"({"c":[11,null],"t":"DataPortableService"})");
  expect_rejected(R"({"t":"DataPortableService","c":[0,null]})");
}

TEST(IpcReadersControl, PrivacyModeStateTriple) {
  const std::vector<Accepted> accepted = {
      {R"({"t":"PrivacyModeState","c":[7,{"t":"OffUnknown"},""]})", privacy(7, PrivacyModeState::OffUnknown, "")},
      {R"({"t":"PrivacyModeState","c":[1,["OffByPeer",null],"x"]})", privacy(1, PrivacyModeState::OffByPeer, "x")},
      {R"({"t":"PrivacyModeState","c":[1,{"t":{"OffByPeer":null}},"x"]})",
       privacy(1, PrivacyModeState::OffByPeer, "x")},
      {R"({"t":"PrivacyModeState","c":[1,{"c":null,"t":"OffSucceeded"},"x"]})",
       privacy(1, PrivacyModeState::OffSucceeded, "x")},
      // Buffered only: the index in place of the tag, {} in place of null.
      {R"({"c":[1,[1,null],"x"],"t":"PrivacyModeState"})", privacy(1, PrivacyModeState::OffByPeer, "x")},
      {R"({"c":[1,{"t":{"OffByPeer":{}}},"x"],"t":"PrivacyModeState"})",
       privacy(1, PrivacyModeState::OffByPeer, "x")},
      {R"({"c":[1,{"t":{"OffByPeer":null}},"x"],"t":"PrivacyModeState"})",
       privacy(1, PrivacyModeState::OffByPeer, "x")},
  };
  for (const auto& c : accepted) expect_accepted(c);

  for (const std::string& payload : {
           std::string(R"([1,{"t":"OffByPeer"}])"),
           std::string(R"([1,{"t":"OffByPeer"},"x","y"])"),
           std::string(R"({"0":1,"1":{"t":"OffByPeer"},"2":"x"})"),
           std::string(R"([1,{"t":"offbypeer"},"x"])"),
           std::string(R"([1,[3,null],"x"])"),
           std::string(R"([1,{"t":"OffByPeer","c":0},"x"])"),
           std::string(R"([1,{"t":"OffByPeer","c":{}},"x"])"),
           std::string(R"([1,["OffByPeer"],"x"])"),
           std::string(R"([1,{"c":null},"x"])"),
           std::string(R"([2147483648,{"t":"OffByPeer"},"x"])"),
           std::string(R"([1,{"t":"OffByPeer"},5])"),
           std::string(R"(null)"),
       }) {
    const std::string json = R"({"t":"PrivacyModeState","c":)" + payload + "}";
    expect_rejected(json);
    expect_rejected(content_first(json));
  }
  // Only a buffered enum takes these forms.
  expect_rejected(R"({"t":"PrivacyModeState","c":[1,[1,null],"x"]})");
  expect_rejected(R"({"t":"PrivacyModeState","c":[1,{"t":{"OffByPeer":{}}},"x"]})");
  expect_rejected(R"({"t":"PrivacyModeState"})");
}

}  // namespace
}  // namespace libvantrel::ipc
