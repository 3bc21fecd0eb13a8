#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ipc/data.h"
#include "ipc/data_reader.h"
#include "ipc/data_writer.h"

namespace libvantrel::ipc {
namespace {

using zeb_common::config::Config2;
using IdentityRecord = zeb_common::config::Config;

std::optional<Data> read_back(std::string_view json) {
  return decode_data_frame(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

struct Case {
  Data value;
  std::string_view json;
};

// One value of every variant, in index order, with its text.
std::vector<Case> every_variant() {
  data::Login login;
  login.id = -1;
  login.is_file_transfer = true;
  login.peer_id = "p";
  login.name = "n";
  login.port_forward = "pf";
  login.clipboard = true;
  login.from_switch = true;

  return {
      {login,
       R"({"t":"Login","c":{"id":-1,"is_file_transfer":true,"is_view_camera":false,"is_terminal":false,)"
       R"("peer_id":"p","name":"n","avatar":"","authorized":false,"port_forward":"pf","keyboard":false,)"
       R"("clipboard":true,"audio":false,"file":false,"file_transfer_enabled":false,"restart":false,)"
       R"("recording":false,"block_input":false,"privacy_mode":false,"from_switch":true}})"},
      {data::ChatMessage{"hi"}, R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {data::SwitchPermission{"file", true}, R"({"t":"SwitchPermission","c":{"name":"file","enabled":true}})"},
      {data::SystemInfo{"mac"}, R"({"t":"SystemInfo","c":"mac"})"},
      {data::ClickTime{-5}, R"({"t":"ClickTime","c":-5})"},
      {data::MouseMoveTime{std::numeric_limits<std::int64_t>::min()},
       R"({"t":"MouseMoveTime","c":-9223372036854775808})"},
      {data::Authorize{}, R"({"t":"Authorize"})"},
      {data::Close{}, R"({"t":"Close"})"},
      {data::UserSid{4294967295u}, R"({"t":"UserSid","c":4294967295})"},
      {data::OnlineStatus{{{12, true}}}, R"({"t":"OnlineStatus","c":[12,true]})"},
      {data::Config{{"key", std::nullopt}}, R"({"t":"Config","c":["key",null]})"},
      {data::Options{StringMap{{"a", "1"}, {"b", "2"}}}, R"({"t":"Options","c":{"a":"1","b":"2"}})"},
      {data::NatType{std::nullopt}, R"({"t":"NatType","c":null})"},
      {data::ConfirmedKey{{{{1, 2}, {3}}}}, R"({"t":"ConfirmedKey","c":[[1,2],[3]]})"},
      {data::RawMessage{{0, 255}}, R"({"t":"RawMessage","c":[0,255]})"},
      {data::Socks{Socks5Server{"socks5://h:1", "u", ""}},
       R"({"t":"Socks","c":{"proxy":"socks5://h:1","username":"u","password":""}})"},
      {data::FS{FS{fs::ReadDir{"/a", false}}}, R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/a","include_hidden":false}}})"},
      {data::Test{}, R"({"t":"Test"})"},
      {data::SyncConfig{}, R"({"t":"SyncConfig","c":null})"},
      {data::ClipboardFileEnabled{true}, R"({"t":"ClipboardFileEnabled","c":true})"},
      {data::PrivacyModeState{{7, PrivacyModeState::OffByPeer, "x"}},
       R"({"t":"PrivacyModeState","c":[7,{"t":"OffByPeer"},"x"]})"},
      {data::TestRendezvousServer{}, R"({"t":"TestRendezvousServer"})"},
      {data::Deployed{}, R"({"t":"Deployed"})"},
      {data::Keyboard{DataKeyboard{data_keyboard::KeyDown{KeyName::Alt}}},
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {data::KeyboardResponse{DataKeyboardResponse{data_keyboard_response::GetKeyState{true}}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
      {data::Mouse{DataMouse{data_mouse::MoveTo{{10, -20}}}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[10,-20]}})"},
      {data::Control{DataControl{data_control::Resolution{1, 2, 3, 4}}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})"},
      {data::Theme{"dark"}, R"({"t":"Theme","c":"dark"})"},
      {data::Language{"en"}, R"({"t":"Language","c":"en"})"},
      {data::Empty{}, R"({"t":"Empty"})"},
      {data::Disconnected{}, R"({"t":"Disconnected"})"},
      {data::DataPortableService{DataPortableService{data_portable_service::Ping{}}},
       R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {data::SwitchSidesRequest{"tok"}, R"({"t":"SwitchSidesRequest","c":"tok"})"},
      {data::SwitchSidesUuid{{"u", "k", std::nullopt}}, R"({"t":"SwitchSidesUuid","c":["u","k",null]})"},
      {data::SwitchSidesBack{}, R"({"t":"SwitchSidesBack"})"},
      {data::UrlLink{"vantrel://x"}, R"({"t":"UrlLink","c":"vantrel://x"})"},
      {data::VoiceCallIncoming{}, R"({"t":"VoiceCallIncoming"})"},
      {data::StartVoiceCall{}, R"({"t":"StartVoiceCall"})"},
      {data::VoiceCallResponse{false}, R"({"t":"VoiceCallResponse","c":false})"},
      {data::CloseVoiceCall{"bye"}, R"({"t":"CloseVoiceCall","c":"bye"})"},
      {data::FileTransferLog{{"a", "b"}}, R"({"t":"FileTransferLog","c":["a","b"]})"},
      {data::CmErr{"e"}, R"({"t":"CmErr","c":"e"})"},
      {data::ReadJobInitResult{1, 2, true, 3, ByteResult::ok({9})},
       R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[9]}}})"},
      {data::FileBlockFromCM{1, 2, {5, 6}, true, 3},
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3}})"},
      {data::FileReadDone{1, 2, 3}, R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3}})"},
      {data::FileReadError{1, 2, "bad", 3},
       R"({"t":"FileReadError","c":{"id":1,"file_num":2,"err":"bad","conn_id":3}})"},
      {data::FileDigestFromCM{1, 2, 100, 200, false, 3},
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":100,"file_size":200,"is_resume":false,"conn_id":3}})"},
      {data::AllFilesResult{1, 3, "/p", ByteResult::err("no")},
       R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Err":"no"}}})"},
      {data::CheckHwcodec{}, R"({"t":"CheckHwcodec"})"},
      {data::VideoConnCount{std::numeric_limits<std::uint64_t>::max()},
       R"({"t":"VideoConnCount","c":18446744073709551615})"},
      {data::WaylandScreencastRestoreToken{{"a", "b"}}, R"({"t":"WaylandScreencastRestoreToken","c":["a","b"]})"},
      {data::HwCodecConfig{R"({"signature":1})"}, R"({"t":"HwCodecConfig","c":"{\"signature\":1}"})"},
      {data::RemoveTrustedDevices{{{1}, {}}}, R"({"t":"RemoveTrustedDevices","c":[[1],[]]})"},
      {data::ClearTrustedDevices{}, R"({"t":"ClearTrustedDevices"})"},
      {data::InstallOption{{{"k", "v"}}}, R"({"t":"InstallOption","c":["k","v"]})"},
      {data::ControllingSessionCount{3}, R"({"t":"ControllingSessionCount","c":3})"},
      {data::SocksWs{{{std::nullopt, "Y"}}}, R"({"t":"SocksWs","c":[null,"Y"]})"},
      {data::Whiteboard{{"w", CustomEvent{custom_event::Clear{}}}}, R"({"t":"Whiteboard","c":["w",{"t":"Clear"}]})"},
      {data::ControlPermissionsRemoteModify{true}, R"({"t":"ControlPermissionsRemoteModify","c":true})"},
  };
}

// So that no variant lacks a writer.
TEST(IpcDataWriter, WritesOneValueOfEveryVariant) {
  const std::vector<Case> cases = every_variant();
  ASSERT_EQ(cases.size(), DATA_VARIANT_COUNT);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data_index(cases[i].value), i);
    EXPECT_EQ(cases[i].value.variant_name(), data_variant_name(i));
    EXPECT_EQ(data_to_json(cases[i].value), cases[i].json);
  }
  EXPECT_EQ(data_variant_name(DATA_VARIANT_COUNT), "");
}

// The reader takes back every text the writer produces (FileBlockFromCM without its
// `data`, which JSON never carries).
TEST(IpcDataWriter, EveryVariantReadsBack) {
  for (Case& c : every_variant()) {
    const std::string json = data_to_json(c.value);
    const std::optional<Data> back = read_back(json);
    if (auto* block = c.value.get_if<data::FileBlockFromCM>()) block->data.clear();
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_EQ(*back, c.value) << json;
  }
}

TEST(IpcDataWriter, UnitVariantsAreTheTwelveWithoutPayload) {
  const std::set<std::string_view> expected = {"Authorize", "Close", "Test", "TestRendezvousServer", "Deployed",
                                               "Empty", "Disconnected", "SwitchSidesBack", "VoiceCallIncoming",
                                               "StartVoiceCall", "CheckHwcodec", "ClearTrustedDevices"};
  std::set<std::string_view> units;
  for (std::size_t i = 0; i < DATA_VARIANT_COUNT; ++i) {
    if (data_variant_is_unit(i)) units.insert(data_variant_name(i));
  }
  EXPECT_EQ(units, expected);
}

TEST(IpcDataWriter, OptionalPayloadsAbsentAreNullAndEmptyMapIsEmptyObject) {
  EXPECT_EQ(data_to_json(data::Options{}), R"({"t":"Options","c":null})");
  EXPECT_EQ(data_to_json(data::Options{StringMap{}}), R"({"t":"Options","c":{}})");
  EXPECT_EQ(data_to_json(data::Socks{}), R"({"t":"Socks","c":null})");
  EXPECT_EQ(data_to_json(data::SocksWs{}), R"({"t":"SocksWs","c":null})");
  EXPECT_EQ(data_to_json(data::SocksWs{{{Socks5Server{"p", "u", "w"}, "N"}}}),
            R"({"t":"SocksWs","c":[{"proxy":"p","username":"u","password":"w"},"N"]})");
  EXPECT_EQ(data_to_json(data::RemoveTrustedDevices{}), R"({"t":"RemoveTrustedDevices","c":[]})");
  EXPECT_EQ(data_to_json(data::ControlPermissionsRemoteModify{}), R"({"t":"ControlPermissionsRemoteModify","c":null})");
}

class SyncConfigWriter : public ::testing::Test {
 protected:
  SyncConfigWriter() {
    identity.id = "123456789";
    identity.enc_id = "00abc";
    identity.password = "pw";
    identity.salt = "s";
    identity.key_pair = {{1, 2}, {3}};
    identity.key_confirmed = true;
    identity.keys_confirmed = {{"h", true}, {"i", false}};
    settings.rendezvous_server = "rs";
    settings.nat_type = 1;
    settings.serial = -2;
    settings.trusted_devices = "00x";
    settings.options = {{"a", "Y"}};
  }
  // The text of the pair, after checking that it reads back to the same records.
  std::string sync_json() const {
    const Data msg = data::SyncConfig{{{identity, settings}}};
    const std::string json = data_to_json(msg);
    const std::optional<Data> back = read_back(json);
    EXPECT_TRUE(back.has_value() && *back == msg) << json;
    return json;
  }

  IdentityRecord identity;
  Config2 settings;
};

TEST_F(SyncConfigWriter, WritesBothRecordsInFieldOrder) {
  EXPECT_EQ(sync_json(),
            R"({"t":"SyncConfig","c":[)"
            R"({"id":"123456789","enc_id":"00abc","password":"pw","salt":"s","key_pair":[[1,2],[3]],)"
            R"("key_confirmed":true,"keys_confirmed":{"h":true,"i":false}},)"
            R"({"rendezvous_server":"rs","nat_type":1,"serial":-2,"unlock_pin":"","trusted_devices":"00x",)"
            R"("socks":null,"options":{"a":"Y"}}]})");
}

TEST_F(SyncConfigWriter, EmptyIdIsLeftOutAndSocksIsARecord) {
  identity.id.clear();
  settings.socks = Socks5Server{"http://p:3128", "", "secret"};
  EXPECT_EQ(to_json(identity),
            R"({"enc_id":"00abc","password":"pw","salt":"s","key_pair":[[1,2],[3]],)"
            R"("key_confirmed":true,"keys_confirmed":{"h":true,"i":false}})");
  EXPECT_EQ(to_json(settings),
            R"({"rendezvous_server":"rs","nat_type":1,"serial":-2,"unlock_pin":"","trusted_devices":"00x",)"
            R"("socks":{"proxy":"http://p:3128","username":"","password":"secret"},"options":{"a":"Y"}})");
  EXPECT_EQ(sync_json(), R"({"t":"SyncConfig","c":[)" + to_json(identity) + "," + to_json(settings) + "]}");
}

TEST(IpcDataWriter, NestedEnumFamilies) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      // FS: records in field order, SendConfirm as a bare array.
      {to_json(FS{fs::NewWrite{"/d", 1, 2, {{"a", 1}, {"b", 2}}, true, 3, -4}}),
       R"({"t":"NewWrite","c":{"path":"/d","id":1,"file_num":2,"files":[["a",1],["b",2]],"overwrite_detection":true,"total_size":3,"conn_id":-4}})"},
      {to_json(FS{fs::NewWrite{}}),
       R"({"t":"NewWrite","c":{"path":"","id":0,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":0}})"},
      {to_json(FS{fs::CheckDigest{1, 2, 30, 40, true, false}}),
       R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":30,"last_modified":40,"is_upload":true,"is_resume":false}})"},
      {to_json(FS{fs::WriteBlock{1, 2, {0, 255}, true}}),
       R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[0,255],"compressed":true}})"},
      {to_json(FS{fs::SendConfirm{{1, 2, 3}}}), R"({"t":"SendConfirm","c":[1,2,3]})"},
      {to_json(FS{fs::SendConfirmForRead{1, 2, true, 4294967295u, 5}}),
       R"({"t":"SendConfirmForRead","c":{"id":1,"file_num":2,"skip":true,"offset_blk":4294967295,"conn_id":5}})"},
      // Keyboard: keys externally tagged.
      {to_json(DataKeyboard{data_keyboard::KeyUp{KeyName::Return}}), R"({"t":"KeyUp","c":"Return"})"},
      {to_json(DataKeyboard{data_keyboard::KeyClick{Key::character(U'a')}}), R"({"t":"KeyClick","c":{"Layout":"a"}})"},
      {to_json(DataKeyboard{data_keyboard::GetKeyState{Key::raw_code(65)}}), R"({"t":"GetKeyState","c":{"Raw":65}})"},
      {to_json(DataKeyboard{data_keyboard::Sequence{"ab"}}), R"({"t":"Sequence","c":"ab"})"},
      {to_json(Key(KeyName::F10)), R"("F10")"},
      {to_json(Key::character(U'"')), R"({"Layout":"\""})"},
      {to_json(Key::character(U'\u00e9')), "{\"Layout\":\"\u00e9\"}"},
      {to_json(Key::character(U'\U0001F600')), "{\"Layout\":\"\U0001F600\"}"},
      {to_json(Key::character(0xD800)), "{\"Layout\":\"\uFFFD\"}"},
      // Mouse: buttons are bare names, never objects.
      {to_json(DataMouse{data_mouse::Down{MouseButton::Left}}), R"({"t":"Down","c":"Left"})"},
      {to_json(DataMouse{data_mouse::Click{MouseButton::ScrollRight}}), R"({"t":"Click","c":"ScrollRight"})"},
      {to_json(DataMouse{data_mouse::ScrollY{-3}}), R"({"t":"ScrollY","c":-3})"},
      {to_json(DataMouse{data_mouse::Refresh{}}), R"({"t":"Refresh"})"},
      {to_json(DataKeyboardResponse{data_keyboard_response::GetKeyState{false}}), R"({"t":"GetKeyState","c":false})"},
      {to_json(DataControl{data_control::Resolution{-1, 1920, 0, 1080}}),
       R"({"t":"Resolution","c":{"minx":-1,"maxx":1920,"miny":0,"maxy":1080}})"},
      // Portable service.
      {to_json(DataPortableService{data_portable_service::ConnCount{}}), R"({"t":"ConnCount","c":null})"},
      {to_json(DataPortableService{data_portable_service::ConnCount{3}}), R"({"t":"ConnCount","c":3})"},
      {to_json(DataPortableService{data_portable_service::Mouse{{{1}, -2, "t", 3, true, false}}}),
       R"({"t":"Mouse","c":[[1],-2,"t",3,true,false]})"},
      {to_json(DataPortableService{data_portable_service::Pointer{{{}, 5}}}), R"({"t":"Pointer","c":[[],5]})"},
      {to_json(DataPortableService{data_portable_service::Key{{7}}}), R"({"t":"Key","c":[7]})"},
      {to_json(DataPortableService{data_portable_service::AuthToken{"tk"}}), R"({"t":"AuthToken","c":"tk"})"},
      {to_json(DataPortableService{data_portable_service::WillClose{}}), R"({"t":"WillClose"})"},
      {to_json(DataPortableService{data_portable_service::CmShowElevation{true}}), R"({"t":"CmShowElevation","c":true})"},
      // Whiteboard: the cursor record carries its own "t".
      {to_json(CustomEvent{custom_event::Cursor{Cursor{1.5f, -2.0f, 4294967295u, -1, "hi"}}}),
       R"({"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2.0,"argb":4294967295,"btns":-1,"text":"hi"}})"},
      {to_json(Cursor{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, 0, ""}),
       R"({"t":"Cursor","x":null,"y":null,"argb":0,"btns":0,"text":""})"},
      {to_json(CustomEvent{custom_event::Exit{}}), R"({"t":"Exit"})"},
      // Privacy mode and results.
      {to_json(PrivacyModeState::OffSucceeded), R"({"t":"OffSucceeded"})"},
      {to_json(PrivacyModeState::OffUnknown), R"({"t":"OffUnknown"})"},
      {to_json(ByteResult::ok({})), R"({"Ok":[]})"},
      {to_json(ByteResult::err("")), R"({"Err":""})"},
      {to_json(Socks5Server{}), R"({"proxy":"","username":"","password":""})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(IpcDataWriter, EscapesTexts) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x0b", R"("\u000b")"},
      {"/\x7f", "\"/\x7f\""},
      {"caf\u00e9 \u65e5\u672c", "\"caf\u00e9 \u65e5\u672c\""},
      {"tab\there", R"("tab\there")"},
      {"", R"("")"},
  };
  for (const auto& [text, want] : cases) {
    std::string out;
    write_json_string(out, text);
    EXPECT_EQ(out, want);
  }
  EXPECT_EQ(data_to_json(data::CmErr{"\t\"\x01/\u00e9"}), "{\"t\":\"CmErr\",\"c\":\"\\t\\\"\\u0001/\u00e9\"}");
}

TEST(IpcDataWriter, FloatFormat) {
  const float flt_max = std::numeric_limits<float>::max();
  const std::vector<std::pair<float, std::string_view>> cases = {
      {1.0f, "1.0"},
      {-1.0f, "-1.0"},
      {12.5f, "12.5"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1234567.0f, "1234567.0"},
      {123456789.0f, "123456790.0"},  // nearest float is 123456792; shortest digits 12345679
      {16777217.0f, "16777216.0"},
      {99999.99f, "99999.99"},
      {1e12f, "1000000000000.0"},
      {9999999e6f, "9999999000000.0"},  // largest plain exponent
      {1e13f, "1e13"},
      {-1e13f, "-1e13"},
      {1.5e20f, "1.5e20"},
      {1e-6f, "0.000001"},
      {9.9999e-6f, "0.0000099999"},  // smallest plain exponent
      {9.9999e-7f, "9.9999e-7"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {flt_max, "3.4028235e38"},
      {-flt_max, "-3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [v, want] : cases) {
    std::string out;
    write_json_f32(out, v);
    EXPECT_EQ(out, want) << "for " << v;
  }
}

}  // namespace
}  // namespace libvantrel::ipc
