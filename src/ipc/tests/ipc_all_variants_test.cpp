// One message of every `Data` variant, written by the message writer, decodes to the same
// value: straight from the text as written, and with "c" moved before "t" (the payload
// read from a buffered value).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ipc/data.h"
#include "ipc/data_writer.h"
#include "ipc/tests/ipc_readers_test_support.h"

namespace libvantrel::ipc {
namespace {

using test::content_first;
using test::decode;
using test::why;

std::vector<Data> one_of_each() {
  data::Login login;
  login.id = -1;
  login.is_view_camera = true;
  login.peer_id = "peer";
  login.name = "n\u00e9";
  login.avatar = "a";
  login.port_forward = "pf";
  login.clipboard = true;
  login.privacy_mode = true;
  login.from_switch = true;

  zeb_common::config::Config identity;
  identity.id = "123456789";
  identity.enc_id = "00enc";
  identity.password = "pw";
  identity.salt = "salt";
  identity.key_pair.secret_key = {1, 2, 3};
  identity.key_pair.public_key = {4, 5};
  identity.key_confirmed = true;
  identity.keys_confirmed = {{"rs1", true}, {"rs2", false}};
  zeb_common::config::Config2 settings;
  settings.rendezvous_server = "rs.example:21116";
  settings.nat_type = 1;
  settings.serial = 3;
  settings.unlock_pin = "1234";
  settings.trusted_devices = "00td";
  settings.socks = Socks5Server{"socks5://h:1", "u", "p"};
  settings.options = {{"allow-websocket", "Y"}, {"stop-service", "N"}};

  return {
      login,
      data::ChatMessage{"hi\n"},
      data::SwitchPermission{"file", true},
      data::SystemInfo{"mac"},
      data::ClickTime{-5},
      data::MouseMoveTime{std::numeric_limits<std::int64_t>::min()},
      data::Authorize{},
      data::Close{},
      data::UserSid{4294967295u},
      data::OnlineStatus{{{12, true}}},
      data::Config{{"key", std::nullopt}},
      data::Options{StringMap{{"a", "1"}, {"b", ""}}},
      data::NatType{-2},
      data::ConfirmedKey{{{{1, 2}, {255}}}},
      data::RawMessage{{0, 255}},
      data::Socks{Socks5Server{"socks5://h:1", "u", ""}},
      data::FS{FS{fs::NewWrite{"/d", 1, 2, {{"a.txt", 10}, {"b", 0}}, true, 10, 3}}},
      data::Test{},
      data::SyncConfig{{{identity, settings}}},
      data::ClipboardFileEnabled{true},
      data::PrivacyModeState{{7, PrivacyModeState::OffByPeer, "x"}},
      data::TestRendezvousServer{},
      data::Deployed{},
      data::Keyboard{DataKeyboard{data_keyboard::KeyDown{Key::character(U'\u00E9')}}},
      data::KeyboardResponse{DataKeyboardResponse{data_keyboard_response::GetKeyState{true}}},
      data::Mouse{DataMouse{data_mouse::MoveTo{{10, -20}}}},
      data::Control{DataControl{data_control::Resolution{1, 2, 3, 4}}},
      data::Theme{"dark"},
      data::Language{"en"},
      data::Empty{},
      data::Disconnected{},
      data::DataPortableService{DataPortableService{data_portable_service::Mouse{{{1}, -1, "m", 2, true, false}}}},
      data::SwitchSidesRequest{"tok"},
      data::SwitchSidesUuid{{"u", "k", true}},
      data::SwitchSidesBack{},
      data::UrlLink{"vantrel://x"},
      data::VoiceCallIncoming{},
      data::StartVoiceCall{},
      data::VoiceCallResponse{false},
      data::CloseVoiceCall{"bye"},
      data::FileTransferLog{{"a", "b"}},
      data::CmErr{"e"},
      data::ReadJobInitResult{1, 2, true, 3, ByteResult::ok({9})},
      data::FileBlockFromCM{1, 2, {}, true, 3},
      data::FileReadDone{1, 2, 3},
      data::FileReadError{1, 2, "bad", 3},
      data::FileDigestFromCM{1, 2, 100, std::numeric_limits<std::uint64_t>::max(), false, 3},
      data::AllFilesResult{1, 3, "/p", ByteResult::err("no")},
      data::CheckHwcodec{},
      data::VideoConnCount{std::numeric_limits<std::uint64_t>::max()},
      data::WaylandScreencastRestoreToken{{"a", "b"}},
      data::HwCodecConfig{R"({"signature":1})"},
      data::RemoveTrustedDevices{{{1}, {}}},
      data::ClearTrustedDevices{},
      data::InstallOption{{{"k", "v"}}},
      data::ControllingSessionCount{3},
      data::SocksWs{{{Socks5Server{"p", "u", "w"}, "Y"}}},
      data::Whiteboard{{"w", CustomEvent{custom_event::Cursor{Cursor{1.5f, -0.25f, 0xFF0000FFu, 1, "t"}}}}},
      data::ControlPermissionsRemoteModify{true},
  };
}

TEST(IpcAllVariants, EveryWrittenVariantDecodesToTheSameValue) {
  const std::vector<Data> values = one_of_each();
  ASSERT_EQ(values.size(), DATA_VARIANT_COUNT);
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(data_index(values[i]), i) << "the list is in variant order";
    const std::string json = data_to_json(values[i]);
    const std::string buffered = content_first(json);
    for (const std::string& text : {json, buffered}) {
      const auto got = decode(text);
      EXPECT_TRUE(got.has_value()) << data_variant_name(i) << ": " << text << ": " << why(text);
      if (got) {
        EXPECT_EQ(*got, values[i]) << text;
      }
    }
  }
}

}  // namespace
}  // namespace libvantrel::ipc
