#include "ipc/side_effects.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "ipc/tests/ipc_settings_test_home.h"
#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"
#include "base/log.h"
#include "zeb_common/tls.h"

namespace {

using namespace libvantrel;
using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::log::CaptureSink;
using ipc::WatchedOptionsGuard;

constexpr const char* kServerRestart = "server restart";
constexpr const char* kAudioRestart = "restart the audio service, freezing now...";

class SideEffects : public ::testing::Test {
 protected:
  // A fresh store for each case of a table.
  void fresh() {
    home_.reset();
    home_.emplace();
  }
  static void set_serial(std::int32_t serial) {
    Config2 c = Config2::get();
    c.serial = serial;
    Config2::set(c);
  }
  std::optional<ipc::testing::SettingsTestHome> home_{std::in_place};
};

struct Case {
  const char* name;
  std::function<void()> before;  // runs before the snapshot
  std::function<void()> change;  // the write
  std::vector<std::string> messages;
  bool mediator_flags;
  bool audio_flag;
  bool tls_cleared = false;
};

TEST_F(SideEffects, EachRule) {
  auto set = [](const char* k, const char* v) { return [=] { Config::set_option(k, v); }; };
  auto both = [](std::function<void()> a, std::function<void()> b) {
    return [=] {
      a();
      b();
    };
  };
  auto nothing = [] {};
  const Case cases[] = {
      {"nothing changed", set("api-server", "a"), set("api-server", "a"), {}, false, false},
      {"insecure TLS fallback", nothing, set("allow-insecure-tls-fallback", "Y"), {kServerRestart}, true, false, true},
      {"TLS fallback with other server options", nothing,
       both(set("allow-insecure-tls-fallback", "Y"), both(set("stop-service", "Y"), set("disable-udp", "Y"))),
       {kServerRestart}, true, false, true},
      {"several server options, one restart", nothing, both(set("stop-service", "Y"), set("api-server", "https://x")),
       {kServerRestart}, true, false},
      {"allow-websocket", nothing, set("allow-websocket", "Y"), {kServerRestart}, true, false},
      {"disable-udp", nothing, set("disable-udp", "Y"), {kServerRestart}, true, false},
      {"servers swap places", both([] { set_serial(4); }, set("rendezvous-servers", "a.example,b.example")),
       set("rendezvous-servers", "b.example,a.example"), {kServerRestart}, true, false},
      {"hidden by the override layer",
       [] {
         auto& layer = zeb_common::config::OVERRIDE_SETTINGS();
         std::unique_lock lock(layer.mutex);
         layer.value["allow-websocket"] = "N";
       },
       set("allow-websocket", "Y"), {}, false, false},
      {"audio and voice-call input", nothing, both(set("audio-input", "Mic A"), set("voice-call-input", "Mic B")),
       {kAudioRestart, kAudioRestart}, false, true},
      {"server option and audio", nothing, both(set("api-server", "https://x"), set("audio-input", "Mic A")),
       {kServerRestart, kAudioRestart}, true, true},
      {"voice-call input back to the recorded device",
       both([] { server::audio_service::update_voice_call_input("Mic B"); }, set("voice-call-input", "Mic C")),
       set("voice-call-input", "Mic B"), {}, false, false},
  };
  for (const auto& c : cases) {
    fresh();
    zeb_common::tls::remember_tls_choice("wss://relay:443", zeb_common::tls::TlsType::BuiltinTls, true);
    c.before();
    rendezvous_mediator::detail::reset_restart_flags_for_test();
    server::audio_service::AUDIO_RESTART_FLAG() = false;
    {
      CaptureSink sink;
      {
        WatchedOptionsGuard guard;
        c.change();
      }
      EXPECT_EQ(sink.messages(), c.messages) << c.name;
    }
    const auto& flags = rendezvous_mediator::MEDIATOR_RESTART_FLAGS();
    EXPECT_EQ(flags.should_exit.load(), c.mediator_flags) << c.name;
    EXPECT_EQ(flags.manually_restarted.load(), c.mediator_flags) << c.name;
    EXPECT_EQ(server::audio_service::AUDIO_RESTART_FLAG().load(), c.audio_flag) << c.name;
    EXPECT_EQ(zeb_common::tls::cached_tls_type("wss://relay:443").has_value(), !c.tls_cleared) << c.name;
  }
}

TEST_F(SideEffects, RemovedVoiceCallInputIsRecordedAsEmpty) {
  Config::set_option("voice-call-input", "Mic B");
  server::audio_service::update_voice_call_input("Mic B");
  {
    CaptureSink sink;
    WatchedOptionsGuard guard;
    Config::set_option("voice-call-input", "");
    guard.apply();
    EXPECT_EQ(sink.messages(), std::vector<std::string>{kAudioRestart});
  }
  EXPECT_EQ(server::audio_service::voice_call_input(), std::optional<std::string>(""));
}

TEST_F(SideEffects, GuardAppliesOnce) {
  CaptureSink sink;
  {
    WatchedOptionsGuard guard;
    Config::set_option("stop-service", "Y");
    guard.apply();
    Config::set_option("stop-service", "N");
  }
  EXPECT_EQ(sink.messages(), std::vector<std::string>{kServerRestart});
}

TEST_F(SideEffects, DirectConnection) {
  const std::pair<const char*, bool> websocket[] = {{"", true}, {"Y", false}, {"y", true}, {"Yes", true}};
  for (auto [value, direct] : websocket) {
    Config::set_option("allow-websocket", value);
    EXPECT_EQ(ipc::is_direct_connection_allowed(), direct) << value;
  }
  Config::set_option("allow-websocket", "");
  Config::set_socks(zeb_common::config::Socks5Server{"127.0.0.1:1080", "", ""});
  EXPECT_FALSE(ipc::is_direct_connection_allowed());
}

}  // namespace
