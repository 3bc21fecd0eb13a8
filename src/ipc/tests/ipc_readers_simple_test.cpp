// The login, chat, permission, online-status and simple payloads of `Data`, read through
// the frame decoder in both member orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data.h"
#include "ipc/data_writer.h"
#include "ipc/tests/ipc_readers_refusal_test_support.h"
#include "ipc/tests/ipc_readers_test_support.h"

namespace libvantrel::ipc {
namespace {

using test::Accepted;
using test::Refused;
using K = JsonErrorKind;

Socks5Server proxy(std::string p, std::string u, std::string w) {
  Socks5Server s;
  s.proxy = std::move(p);
  s.username = std::move(u);
  s.password = std::move(w);
  return s;
}

data::Login sample_login() {
  data::Login l;
  l.id = -2147483648;
  l.is_file_transfer = true;
  l.peer_id = "123456789";
  l.name = "Ann \"A\"";
  l.avatar = "";
  l.port_forward = "22";
  l.clipboard = true;
  l.from_switch = true;
  return l;
}

TEST(IpcReadersSimple, WriterOutputReadsBackInBothOrders) {
  const std::vector<Data> messages{
      data::Login{},
      sample_login(),
      data::ChatMessage{"line\nwith \"quotes\" and \x01"},
      data::SwitchPermission{"keyboard", true},
      data::SystemInfo{"macOS 14"},
      data::SystemInfo{},
      data::ClickTime{std::numeric_limits<std::int64_t>::min()},
      data::MouseMoveTime{std::numeric_limits<std::int64_t>::max()},
      data::UserSid{4294967295u},
      data::UserSid{},
      data::OnlineStatus{std::make_pair(std::int64_t{-5}, true)},
      data::OnlineStatus{},
      data::Config{{"relay-server", std::nullopt}},
      data::Config{{"relay-server", "r.example"}},
      data::Options{StringMap{{"a", "1"}, {"b", ""}}},
      data::Options{StringMap{}},
      data::Options{},
      data::NatType{-1},
      data::NatType{},
      data::ConfirmedKey{std::make_pair(ByteVec{0, 255}, ByteVec{})},
      data::ConfirmedKey{},
      data::RawMessage{ByteVec{97, 0, 255}},
      data::ClipboardFileEnabled{true},
      data::VoiceCallResponse{false},
      data::Theme{"dark"},
      data::Language{"fr"},
      data::SwitchSidesRequest{"id"},
      data::UrlLink{"https://example.invalid/a?b=c"},
      data::CloseVoiceCall{"\xc3\xa9t\xc3\xa9"},
      data::CmErr{""},
      data::FileTransferLog{{"send", "{\"k\":1}"}},
      data::WaylandScreencastRestoreToken{{"k", "v"}},
      data::VideoConnCount{std::numeric_limits<std::uint64_t>::max()},
      data::VideoConnCount{},
      data::ControllingSessionCount{0},
      data::RemoveTrustedDevices{{ByteVec{1, 2}, ByteVec{}}},
      data::RemoveTrustedDevices{},
      data::InstallOption{std::make_pair(std::string("a"), std::string("b"))},
      data::InstallOption{},
      data::SocksWs{std::make_pair(std::optional<Socks5Server>(proxy("p:1", "u", "")), std::string("Y"))},
      data::SocksWs{std::make_pair(std::optional<Socks5Server>(), std::string("N"))},
      data::SocksWs{},
      data::ControlPermissionsRemoteModify{true},
      data::ControlPermissionsRemoteModify{},
  };
  for (const Data& m : messages) test::expect_accepted_both({data_to_json(m), m});
}

TEST(IpcReadersSimple, AcceptsFurtherForms) {
  const std::vector<Accepted> cases{
      // Unknown members of a record are skipped, whatever they hold and wherever they stand.
      {R"({"t":"ChatMessage","c":{"x":[1,{"y":null}],"text":"hi","z":"\/"}})", data::ChatMessage{"hi"}},
      {R"({"t":"SwitchPermission","c":{"enabled":false,"name":"audio"}})", data::SwitchPermission{"audio", false}},
      {R"({"t":"Language","c":"\u00e9\ud83d\ude00"})", data::Language{"\xc3\xa9\xf0\x9f\x98\x80"}},
      {R"({"t":"ClickTime","c":-5})", data::ClickTime{-5}},
      {R"({"t":"UserSid","c":0})", data::UserSid{0u}},
      {R"({"t":"NatType","c":-2147483648})", data::NatType{std::numeric_limits<std::int32_t>::min()}},
      {R"({"t":"Options","c":{"a":"1","a":"2"}})", data::Options{StringMap{{"a", "2"}}}},
      {R"({"t":"RemoveTrustedDevices","c":[[1,2],"ab"]})", data::RemoveTrustedDevices{{ByteVec{1, 2}, ByteVec{97, 98}}}},
      {R"({"t":"ControllingSessionCount","c":18446744073709551615})",
       data::ControllingSessionCount{std::numeric_limits<std::uint64_t>::max()}},
      // The proxy element of SocksWs is read leniently: as an array, unreadable fields defaulted.
      {R"({"t":"SocksWs","c":[["p",1],"Y"]})",
       data::SocksWs{std::make_pair(std::optional<Socks5Server>(proxy("p", "", "")), std::string("Y"))}},
      {R"({"t":"OnlineStatus","c":[ 5 , true ]})", data::OnlineStatus{std::make_pair(std::int64_t{5}, true)}},
  };
  for (const auto& c : cases) test::expect_accepted_both(c);
}

TEST(IpcReadersSimple, RefusesWrongValues) {
  const std::vector<Refused> cases{
      // Integers: no fraction, exponent, -0 or string; within range.
      {R"({"t":"ClickTime","c":5.0})", K::InvalidType},
      {R"({"t":"ClickTime","c":1e3})", K::InvalidType},
      {R"({"t":"ClickTime","c":-0})", K::InvalidType},
      {R"({"t":"ClickTime","c":"5"})", K::InvalidType},
      {R"({"t":"ClickTime","c":null})", K::InvalidType},
      {R"({"t":"MouseMoveTime","c":9223372036854775808})", K::InvalidValue},
      {R"({"t":"UserSid","c":4294967296})", K::InvalidValue},
      {R"({"t":"UserSid","c":-1})", K::InvalidValue},
      {R"({"t":"NatType","c":2147483648})", K::InvalidValue},
      {R"({"t":"ControllingSessionCount","c":-1})", K::InvalidValue},
      {R"({"t":"ControllingSessionCount","c":18446744073709551616})", K::InvalidType},
      {R"({"t":"VideoConnCount","c":1.5})", K::InvalidType},
      // bool and text.
      {R"({"t":"ClipboardFileEnabled","c":0})", K::InvalidType},
      {R"({"t":"VoiceCallResponse","c":null})", K::InvalidType},
      {R"({"t":"ControlPermissionsRemoteModify","c":"true"})", K::InvalidType},
      {R"({"t":"Theme","c":null})", K::InvalidType},
      {R"({"t":"CmErr","c":["x"]})", K::InvalidType},
      {R"({"t":"SystemInfo","c":7})", K::InvalidType},
      // Bytes: an array of 0..255 only; a string is no byte array.
      {R"({"t":"RawMessage","c":"abc"})", K::InvalidType},
      {R"({"t":"RawMessage","c":[256]})", K::InvalidValue},
      {R"({"t":"RawMessage","c":[-1]})", K::InvalidValue},
      {R"({"t":"RawMessage","c":[1.5]})", K::InvalidType},
      {R"({"t":"ConfirmedKey","c":[[1],"2"]})", K::InvalidType},
      {R"({"t":"RemoveTrustedDevices","c":[1]})", K::InvalidType},
      {R"({"t":"RemoveTrustedDevices","c":"ab"})", K::InvalidType},
      {R"({"t":"RemoveTrustedDevices","c":[[300]]})", K::InvalidValue},
      // Maps: string values only.
      {R"({"t":"Options","c":{"a":1}})", K::InvalidType},
      {R"({"t":"Options","c":[]})", K::InvalidType},
      // Pairs: arrays of exactly two.
      {R"({"t":"Config","c":["id"]})", K::InvalidLength},
      {R"({"t":"Config","c":["id",null,1]})", K::TrailingCharacters, K::InvalidLength},
      {R"({"t":"Config","c":["id",null,]})", K::TrailingComma},
      {R"({"t":"Config","c":{"0":"id","1":null}})", K::InvalidType},
      {R"({"t":"Config","c":[1,null]})", K::InvalidType},
      {R"({"t":"FileTransferLog","c":["a"]})", K::InvalidLength},
      {R"({"t":"WaylandScreencastRestoreToken","c":["a","b","c"]})", K::TrailingCharacters, K::InvalidLength},
      {R"({"t":"InstallOption","c":["a",1]})", K::InvalidType},
      {R"({"t":"ConfirmedKey","c":[[1]]})", K::InvalidLength},
      // SocksWs: null or [proxy or null, text]; a proxy element that is no record refuses.
      {R"({"t":"SocksWs","c":[1,"Y"]})", K::InvalidType},
      {R"({"t":"SocksWs","c":[null]})", K::InvalidLength},
      {R"({"t":"SocksWs","c":[null,"Y",1]})", K::TrailingCharacters, K::InvalidLength},
      {R"({"t":"SocksWs","c":[null,true]})", K::InvalidType},
      {R"({"t":"SocksWs","c":"Y"})", K::InvalidType},
  };
  for (const auto& c : cases) test::expect_refused(c);
}

TEST(IpcReadersSimple, SkippedMembersAreCheckedOnlyWhenBuffered) {
  // From the text a skipped value is checked for syntax only; buffering checks every
  // string and number in it.
  for (const std::string skipped : {R"("\ud800")", "1e400"}) {
    const std::string json = R"({"t":"ChatMessage","c":{"text":"hi","z":)" + skipped + "}}";
    test::expect_accepted({json, data::ChatMessage{"hi"}});
    EXPECT_FALSE(test::decode(test::content_first(json)).has_value()) << test::content_first(json);
  }
}

TEST(IpcReadersSimple, ByteStringsFromTheTextAreLenientButBufferedStringsAreChecked) {
  // A raw control character and an unpaired surrogate escape become their own bytes when
  // the payload is read from the text; a buffered payload has passed the strict checks.
  const std::string raw = "{\"t\":\"RemoveTrustedDevices\",\"c\":[\"a\x01\"]}";
  test::expect_accepted({raw, data::RemoveTrustedDevices{{ByteVec{'a', 1}}}});
  test::expect_refused_as(test::content_first(raw), K::Syntax);

  const std::string surrogate = R"({"t":"RemoveTrustedDevices","c":["\ud800"]})";
  test::expect_accepted({surrogate, data::RemoveTrustedDevices{{ByteVec{0xED, 0xA0, 0x80}}}});
  test::expect_refused_as(test::content_first(surrogate), K::Syntax);
}

// `json` with each of `pieces` cut out.
std::string without(std::string json, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    const auto at = json.find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    if (at != std::string::npos) json.erase(at, piece.size());
  }
  return json;
}

TEST(IpcReadersLogin, RecordsAreObjectsWithEveryFieldOnce) {
  const std::string login = data_to_json(Data{sample_login()});
  const std::vector<Refused> cases{
      {R"({"t":"ChatMessage","c":["hi"]})", K::InvalidType},
      {R"({"t":"ChatMessage","c":"hi"})", K::InvalidType},
      {R"({"t":"ChatMessage","c":null})", K::InvalidType},
      {R"({"t":"ChatMessage","c":{"text":"a","text":"a"}})", K::DuplicateField},
      {R"({"t":"ChatMessage","c":{"Text":"a"}})", K::MissingField},
      {R"({"t":"ChatMessage","c":{"text":null}})", K::InvalidType},
      {R"({"t":"ChatMessage"})", K::MissingField},
      {R"({"t":"SwitchPermission","c":{}})", K::MissingField},
      {R"({"t":"SwitchPermission","c":{"name":"x"}})", K::MissingField},
      {R"({"t":"SwitchPermission","c":{"name":"x","enabled":0}})", K::InvalidType},
      {R"({"t":"SwitchPermission","c":{"name":"x","enabled":null}})", K::InvalidType},
      {R"({"t":"SwitchPermission","c":{"name":"x","enabled":"true"}})", K::InvalidType},
      {R"({"t":"Login","c":{"id":2147483648}})", K::InvalidValue},
      {R"({"t":"Login","c":{"id":1.0}})", K::InvalidType},
      {R"({"t":"Login","c":{"id":"1"}})", K::InvalidType},
      {R"({"t":"Login","c":[1]})", K::InvalidType},
      {without(login, {",\"from_switch\":true"}), K::MissingField},
      {without(login, {"\"peer_id\":\"123456789\","}), K::MissingField},
      {R"({"t":"OnlineStatus","c":[5]})", K::InvalidLength},
      {R"({"t":"OnlineStatus","c":[5,true,1]})", K::TrailingCharacters, K::InvalidLength},
      {R"({"t":"OnlineStatus","c":[5.5,true]})", K::InvalidType},
      {R"({"t":"OnlineStatus","c":[-0,true]})", K::InvalidType},
      {R"({"t":"OnlineStatus","c":[9223372036854775808,true]})", K::InvalidValue},
      {R"({"t":"OnlineStatus","c":[5,null]})", K::InvalidType},
      {R"({"t":"OnlineStatus","c":{"0":5,"1":true}})", K::InvalidType},
  };
  for (const auto& c : cases) test::expect_refused(c);
}

TEST(IpcReadersLogin, MissingFieldNamesTheFirstAbsentInDeclarationOrder) {
  const std::string login = data_to_json(Data{sample_login()});
  const std::string both = without(login, {"\"peer_id\":\"123456789\",", ",\"from_switch\":true"});
  struct Case {
    std::string json;
    std::string field;
  };
  const std::vector<Case> cases{
      {both, "peer_id"},
      {R"({"t":"Login","c":{}})", "id"},
      {R"({"t":"ChatMessage","c":{"Text":"a"}})", "text"},
      {R"({"t":"SwitchPermission","c":{"name":"x"}})", "enabled"},
  };
  for (const auto& c : cases) {
    for (const std::string& json : {c.json, test::content_first(c.json)}) {
      const auto got = decode_data_text(json);
      ASSERT_FALSE(got.has_value()) << json;
      EXPECT_EQ(got.error(), missing_field(c.field).error()) << json;
    }
  }
}

}  // namespace
}  // namespace libvantrel::ipc
