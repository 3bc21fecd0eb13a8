// The request handler's branches other than configuration synchronisation and close, over a
// test channel whose server hands every kind to the handler.
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "capsel/hwcodec.h"
#include "common/latency_probe.h"
#include "common/network_probes.h"
#include "ipc/connection.h"
#include "ipc/data_writer.h"
#include "ipc/handler.h"
#include "ipc/handler_requests.h"
#include "ipc/server.h"
#include "ipc/switch_sides.h"
#include "ipc/tests/ipc_full_socket.h"
#include "ipc/tests/ipc_settings_test_home.h"
#include "platform/macos/service.h"
#include "privacy_mode/privacy_mode.h"
#include "server/connection.h"
#include "base/log.h"
#include "zeb_common/config/local_config.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/passwords.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/config/trusted_devices.h"
#include "zebs_http/sync.h"

namespace libvantrel::ipc {
namespace {

namespace asio = boost::asio;
namespace config = zeb_common::config;
namespace hwcodec = capsel::common::hwcodec;
using config::Config;
using config::Config2;
using config::LocalConfig;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using Reply = std::optional<Data>;

// Follows every request; its reply tells that the request itself got none.
Data sentinel() { return data::SwitchSidesUuid{{"sentinel", "sentinel", std::nullopt}}; }
Data sentinel_reply() { return data::SwitchSidesUuid{{"sentinel", "sentinel", false}}; }

asio::awaitable<void> play(IpcConnection& peer, const std::vector<Data>& requests, std::vector<Reply>& replies) {
  const Data follower = sentinel();
  for (const Data& request : requests) {
    auto sent = co_await peer.send(request);
    EXPECT_TRUE(sent.has_value());
    sent = co_await peer.send(follower);
    EXPECT_TRUE(sent.has_value());
    auto first = co_await peer.next();
    if (!first.has_value() || !first->has_value()) {
      ADD_FAILURE() << "no message after " << request;
      break;
    }
    if (**first == sentinel_reply()) {
      replies.emplace_back();
      continue;
    }
    replies.emplace_back(std::move(**first));
    auto second = co_await peer.next();
    EXPECT_TRUE(second.has_value() && second->has_value() && **second == sentinel_reply())
        << "more than one reply to " << request;
  }
  peer.socket().close();
}

// Each request's reply, or none when it got none.
std::vector<Reply> exchange(std::vector<Data> requests) {
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  IpcConnection peer(std::move(a));
  std::vector<Reply> replies;
  asio::co_spawn(io, serve_ipc_connection(IpcConnection(std::move(b)), "_test"), asio::detached);
  asio::co_spawn(io, play(peer, requests, replies), asio::detached);
  io.run();
  return replies;
}
Reply ask(Data request) {
  auto replies = exchange({std::move(request)});
  return replies.empty() ? Reply{} : std::move(replies.front());
}

std::string text_of(const Reply& reply) { return reply ? data_to_json(*reply) : "no reply"; }

std::vector<std::string> ipc_info(const CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries())
    if (e.target == "libvantrel::ipc" && e.level == Level::Info) out.push_back(e.message);
  return out;
}

// Counts the network probe threads started, so that no test reaches the network.
std::atomic<int> g_probe_threads{0};

// The probe threads started once `n` have started (waiting up to 5 s for them), and a short
// while more, so that an extra one shows too; the count starts again from 0.
int probe_threads_after(int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_probe_threads < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return g_probe_threads.exchange(0);
}

class Requests : public ::testing::Test {
 protected:
  Requests() {
    reset();
    common::set_probe_thread_bodies_for_test({[] { ++g_probe_threads; }, [] { ++g_probe_threads; }});
  }
  ~Requests() override {
    reset();
    common::set_probe_thread_bodies_for_test({});
    g_probe_threads = 0;
    config::set_app_name(std::string(config::DEFAULT_APP_NAME));
  }
  static void reset() {
    config::detail::reset_local_config_for_test();
    config::reset_rendezvous_latency();
    hwcodec::detail::reset_for_test();
    hwcodec::detail::set_probe_settings_for_test(std::nullopt);
    privacy_mode::detail::reset_current_privacy_mode_for_test();
    server::connection::LAST_CLICK_TIME() = 0;
    server::connection::LAST_MOUSE_MOVE_TIME() = 0;
    server::connection::VIDEO_CONNECTIONS().list.clear();
    server::connection::CONTROL_CONNECTIONS().list.clear();
    server::connection::SWITCH_SIDES_TOKENS().by_key.clear();
    zebs_http::sync::DEPLOYED_CLEARED_FLAG() = false;
    std::unique_lock lock(config::BUILTIN_SETTINGS().mutex);
    config::BUILTIN_SETTINGS().value.erase("disable-change-permanent-password");
  }
  // A fresh store (files and records) for each case of a table.
  void fresh() {
    home_.reset();
    home_.emplace();
    reset();
  }
  std::optional<testing::SettingsTestHome> home_{std::in_place};
};

// Records of the service's own modules above trace level (the settings store logs its first
// use under its own target; the end of each test connection is a trace record).
std::vector<std::string> service_messages(const CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries())
    if (e.target.starts_with("libvantrel::") && e.level != Level::Trace) out.push_back(e.message);
  return out;
}

struct RequestCase {
  const char* name;
  std::function<void()> before;
  std::function<Data()> request;
  std::function<Reply()> expected;  // evaluated after the request
};

TEST_F(Requests, EachKindAndItsReplyOrSilence) {
  auto nothing = [] {};
  auto none = [] { return Reply{}; };
  auto just = [](Data d) { return [d] { return Reply(d); }; };
  const Socks5Server proxy{"127.0.0.1:1080", "u", "p"};
  // A stored proxy, and another one fixed by the override layer, which is the one in effect.
  const Socks5Server forced{"http://10.0.0.9:3128", "ou", "op"};
  auto stored_and_forced = [proxy, forced] {
    Config::set_socks(proxy);
    auto& layer = config::OVERRIDE_SETTINGS();
    std::unique_lock lock(layer.mutex);
    layer.value["proxy-url"] = forced.proxy;
    layer.value["proxy-username"] = forced.username;
    layer.value["proxy-password"] = forced.password;
  };
  const RequestCase cases[] = {
      {"system info", nothing, [] { return Data(data::SystemInfo{}); },
       [] {
         return Reply(data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}", config::log_path().string(),
                                                   config::config_file_path("").string(),
                                                   platform::macos::current_username())});
       }},
      {"click time", [] { server::connection::LAST_CLICK_TIME() = 42; }, [] { return Data(data::ClickTime{7}); },
       just(data::ClickTime{42})},
      {"mouse move time", [] { server::connection::LAST_MOUSE_MOVE_TIME() = 43; },
       [] { return Data(data::MouseMoveTime{7}); }, just(data::MouseMoveTime{43})},
      {"online status: the worst latency",
       [] {
         config::update_rendezvous_latency("a.example", -1);
         config::update_rendezvous_latency("b.example", 1500);
       },
       [] { return Data(data::OnlineStatus{}); }, just(data::OnlineStatus{std::make_pair(1500, false)})},
      {"options read", [] { Config::set_option("api-server", "https://api.example"); },
       [] { return Data(data::Options{}); }, [] { return Reply(data::Options{Config::get_options()}); }},
      {"nat type", [] { Config::set_nat_type(2); }, [] { return Data(data::NatType{}); }, just(data::NatType{2})},
      {"confirmed key while not confirmed", nothing, [] { return Data(data::ConfirmedKey{}); },
       just(data::ConfirmedKey{})},
      {"confirmed key", [] { Config::set_key_confirmed(true); }, [] { return Data(data::ConfirmedKey{}); },
       [] {
         auto pair = Config::get_key_pair();
         return Reply(data::ConfirmedKey{std::make_pair(pair.secret_key, pair.public_key)});
       }},
      {"confirmed key given", [] { Config::set_key_confirmed(true); },
       [] { return Data(data::ConfirmedKey{std::make_pair(ByteVec{1}, ByteVec{2})}); }, none},
      {"socks read without proxy", nothing, [] { return Data(data::Socks{}); }, just(data::Socks{})},
      {"socks read", [proxy] { Config::set_socks(proxy); }, [] { return Data(data::Socks{}); },
       just(data::Socks{proxy})},
      {"socks read: the override layer's proxy first", stored_and_forced, [] { return Data(data::Socks{}); },
       just(data::Socks{forced})},
      {"deployed", [] { zebs_http::sync::DEPLOYED_CLEARED_FLAG() = true; }, [] { return Data(data::Deployed{}); },
       none},
      {"codec record before any was received", nothing, [] { return Data(data::HwCodecConfig{}); },
       just(data::HwCodecConfig{})},
      {"codec record given", nothing,
       [] { return Data(data::HwCodecConfig{R"({"signature":7,"ram_encode":[],"ram_decode":[]})"}); }, none},
      {"codec record",
       [] {
         hwcodec::set_hwcodec_config(
             R"({"ram_decode":[],"signature":9,"ram_encode":[{"name":"h","format":"H265","priority":-3,"hwdevice":"AV_HWDEVICE_TYPE_VULKAN"}]})");
       },
       [] { return Data(data::HwCodecConfig{}); },
       just(data::HwCodecConfig{
           R"({"signature":9,"ram_encode":[{"name":"h","format":"H265","priority":-3,"hwdevice":"AV_HWDEVICE_TYPE_VULKAN"}],"ram_decode":[]})"})},
      {"video connections without flag",
       [] { server::connection::VIDEO_CONNECTIONS().list = {{false}, {true}, {false}}; },
       [] { return Data(data::VideoConnCount{}); }, just(data::VideoConnCount{2})},
      {"video connection count given", nothing, [] { return Data(data::VideoConnCount{5}); }, none},
      {"restore token get", [] { LocalConfig::set_option("some-key", "v1"); },
       [] { return Data(data::WaylandScreencastRestoreToken{{"some-key", "get"}}); },
       just(data::WaylandScreencastRestoreToken{{"some-key", "v1"}})},
      {"restore token clear", [] { LocalConfig::set_option("some-key", "v1"); },
       [] { return Data(data::WaylandScreencastRestoreToken{{"some-key", "clear"}}); },
       just(data::WaylandScreencastRestoreToken{{"some-key", ""}})},
      {"restore token, another action", nothing,
       [] { return Data(data::WaylandScreencastRestoreToken{{"some-key", "set"}}); }, none},
      {"install option", nothing, [] { return Data(data::InstallOption{std::make_pair("a", "b")}); }, none},
      {"socks and websocket", [proxy] {
         Config::set_socks(proxy);
         Config::set_option("allow-websocket", "Y");
       },
       [] { return Data(data::SocksWs{}); }, just(data::SocksWs{std::make_pair(proxy, "Y")})},
      {"socks and websocket: the override layer's proxy first", stored_and_forced,
       [] { return Data(data::SocksWs{}); }, just(data::SocksWs{std::make_pair(forced, "")})},
      {"socks and websocket given", nothing,
       [] { return Data(data::SocksWs{std::make_pair(std::optional<Socks5Server>{}, "Y")}); }, none},
      {"a kind without a branch", nothing, [] { return Data(data::Theme{"dark"}); }, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.before();
    const Reply reply = ask(c.request());
    EXPECT_EQ(text_of(reply), text_of(c.expected()));
  }
}

TEST_F(Requests, FireAndForgetKindsDoTheirWork) {
  // Deployed: the flag cleared and a mediator restart requested.
  zebs_http::sync::DEPLOYED_CLEARED_FLAG() = true;
  // Trusted devices: one removed by its hardware id, then all cleared.
  const std::int64_t now_ms = config::trusted_devices_now_ms();
  Config::set_trusted_devices({{{1, 2}, now_ms, "111", "one", "Linux"}, {{3}, now_ms, "333", "three", "Mac OS"}});
  // The codec probe: started once (an executable that does not exist ends it at once).
  hwcodec::ProbeSettings probe;
  probe.executable_path = [] { return zeb_common::Result<std::string>("/nonexistent/vantrel-probe"); };
  hwcodec::detail::set_probe_settings_for_test(probe);
  // The codec record: stored as received.
  exchange({Data(data::Deployed{}), Data(data::RemoveTrustedDevices{{{1, 2}}}), Data(data::CheckHwcodec{}),
            Data(data::HwCodecConfig{R"({"signature":7})"})});
  EXPECT_FALSE(zebs_http::sync::DEPLOYED_CLEARED_FLAG());
  EXPECT_TRUE(rendezvous_mediator::MEDIATOR_RESTART_FLAGS().should_exit);
  ASSERT_EQ(Config::get_trusted_devices().size(), 1u);
  EXPECT_EQ(Config::get_trusted_devices()[0].id, "333");
  EXPECT_EQ(hwcodec::detail::probe_threads_started_for_test(), 1);
  ASSERT_TRUE(hwcodec::get_hwcodec_config().has_value());
  EXPECT_EQ(hwcodec::get_hwcodec_config()->signature, 7u);

  exchange({Data(data::ClearTrustedDevices{})});
  EXPECT_TRUE(Config::get_trusted_devices().empty());
}

struct ConfigReadCase {
  const char* name;
  std::function<void()> before;
  std::function<std::optional<std::string>()> expected;  // evaluated after the read
};

TEST_F(Requests, ConfigReadByName) {
  auto nothing = [] {};
  auto none = [] { return std::optional<std::string>(); };
  auto text = [](std::string t) { return [t] { return std::optional<std::string>(t); }; };
  auto custom_client_hiding_cm = [] {
    config::set_app_name("CustomHiding");
    Config::set_option("approve-mode", "password");
    Config::set_option("verification-method", "use-permanent-password");
    Config::set_option("allow-hide-cm", "Y");
  };
  const ConfigReadCase cases[] = {
      {"id", nothing, [] { return std::optional(Config::get_id()); }},
      {"salt", nothing, [] { return std::optional(Config::get_salt()); }},
      {"unlock-pin", [] { Config::set_unlock_pin("2468"); }, text("2468")},
      {"hide_cm", [] { Config::set_option("allow-hide-cm", "Y"); }, none},
      {"hide_cm", custom_client_hiding_cm, text("true")},
      {"hide_cm", [] { config::set_app_name("CustomShowing"); }, text("false")},
      {"fingerprint", nothing, none},
      {"fingerprint", [] { Config::set_key_confirmed(true); },
       [] { return std::optional(key_fingerprint_text(Config::get_key_pair().public_key)); }},
      {"trusted-devices", nothing, [] { return std::optional(Config::get_trusted_devices_json()); }},
      {"voice-call-input", nothing, none},
      {"voice-call-input", [] { server::audio_service::update_voice_call_input("mic 2"); }, text("mic 2")},
      {"rendezvous_server", [] { Config::set_option("custom-rendezvous-server", "rs.example.org"); },
       text("rs.example.org:21116,rs.example.org")},
      {"rendezvous_servers", [] { Config::set_option("custom-rendezvous-server", "rs.example.org"); },
       text("rs.example.org")},
      {"temporary-password", nothing, [] { return std::optional(zeb_common::password_security::temporary_password()); }},
      {"permanent-password-set", nothing, text("N")},
      {"permanent-password-set", [] { Config::set_permanent_password("Secret-1234"); }, text("Y")},
      {"permanent-password-is-preset", nothing, text("N")},
      {"permanent-password-storage-and-salt", [] { Config::set_permanent_password("Secret-1234"); },
       [] {
         auto [storage, salt] = Config::get_permanent_password_storage_and_salt();
         return std::optional(storage + "\n" + salt);
       }},
      {"Id", nothing, none},
      {"no-such-setting", nothing, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    config::set_app_name(std::string(config::DEFAULT_APP_NAME));
    c.before();
    const Reply reply = ask(data::Config{{c.name, std::nullopt}});
    EXPECT_EQ(text_of(reply), text_of(Data(data::Config{{c.name, c.expected()}})));
  }
}

TEST_F(Requests, FingerprintIsAbsentUntilTheKeyIsConfirmed) {
  // An empty value would be a present one: the reply must carry null.
  EXPECT_EQ(text_of(ask(data::Config{{"fingerprint", std::nullopt}})), R"({"t":"Config","c":["fingerprint",null]})");
}

struct ConfigWriteCase {
  const char* name;
  const char* value;
  std::function<void()> before;
  std::function<void()> check;  // after the write
  Reply reply;
  std::vector<std::string> records;  // info records of the handler
};

TEST_F(Requests, ConfigWriteByName) {
  auto nothing = [] {};
  std::string old_temporary;
  const ConfigWriteCase cases[] = {
      {"id", "123456789", [] { Config::set_key_confirmed(true); },
       [] {
         EXPECT_EQ(Config::get_id(), "123456789");
         EXPECT_FALSE(Config::get_key_confirmed());
       },
       {}, {"id updated"}},
      {"salt", "fresh-salt", nothing, [] { EXPECT_EQ(Config::get_salt(), "fresh-salt"); }, {}, {"salt updated"}},
      {"salt", "refused-salt", [] { Config::set_permanent_password("Secret-1234"); },
       [] { EXPECT_NE(Config::get_salt(), "refused-salt"); }, {}, {"salt updated"}},
      {"unlock-pin", "1357", nothing, [] { EXPECT_EQ(Config::get_unlock_pin(), "1357"); }, {}, {"unlock-pin updated"}},
      {"voice-call-input", "mic 3", nothing,
       [] { EXPECT_EQ(server::audio_service::voice_call_input(), std::optional<std::string>("mic 3")); }, {},
       {"voice-call-input updated"}},
      {"temporary-password", "chosen-by-peer", [&old_temporary] { old_temporary = zeb_common::password_security::temporary_password(); },
       [&old_temporary] {
         EXPECT_NE(zeb_common::password_security::temporary_password(), old_temporary);
         EXPECT_NE(zeb_common::password_security::temporary_password(), "chosen-by-peer");
       },
       {}, {"temporary-password updated"}},
      {"permanent-password", "Secret-1234", nothing, [] { EXPECT_TRUE(Config::is_permanent_password_set()); },
       Data(data::Config{{"permanent-password", "Y"}}), {"permanent-password updated"}},
      {"permanent-password", "Secret-1234",
       [] {
         std::unique_lock lock(config::BUILTIN_SETTINGS().mutex);
         config::BUILTIN_SETTINGS().value["disable-change-permanent-password"] = "Y";
       },
       [] { EXPECT_FALSE(Config::is_permanent_password_set()); }, Data(data::Config{{"permanent-password", "N"}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    fresh();
    c.before();
    CaptureSink sink;
    const Reply reply = ask(data::Config{{c.name, c.value}});
    EXPECT_EQ(text_of(reply), text_of(c.reply));
    EXPECT_EQ(ipc_info(sink), c.records);
    c.check();
    for (const auto& m : sink.messages()) EXPECT_EQ(m.find(c.value), std::string::npos) << "value logged: " << m;
  }
}

TEST_F(Requests, RefusedPermanentPasswordWarns) {
  {
    std::unique_lock lock(config::BUILTIN_SETTINGS().mutex);
    config::BUILTIN_SETTINGS().value["disable-change-permanent-password"] = "Y";
  }
  CaptureSink sink;
  ask(data::Config{{"permanent-password", "Secret-1234"}});
  EXPECT_EQ(sink.messages(Level::Warn), std::vector<std::string>{"Changing permanent password is disabled"});
}

TEST_F(Requests, PermanentPasswordWriteRepliesBeforeItLogs) {
  CaptureSink sink;
  bool suspended = false;
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  asio::co_spawn(io,
                 testing::handle_on_full_socket(IpcConnection(std::move(b)),
                                                data::Config{{"permanent-password", "Secret-1234"}}, suspended),
                 asio::detached);
  io.poll();
  ASSERT_TRUE(suspended) << "the handler must be waiting to send";
  EXPECT_TRUE(Config::is_permanent_password_set()) << "stored before the reply";
  EXPECT_TRUE(ipc_info(sink).empty()) << "logged before the reply was sent";

  // Reading what the socket holds lets the reply out; the record follows it.
  a.non_blocking(true);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (bool drained = false; !(drained && !suspended) && std::chrono::steady_clock::now() < deadline;) {
    io.poll();
    char buf[4096];
    boost::system::error_code ec;
    received.append(buf, a.read_some(asio::buffer(buf), ec));
    drained = ec.failed();  // nothing more for now, or the end once the handler has let go
  }
  ASSERT_FALSE(suspended) << "the reply was never sent";
  EXPECT_NE(received.find(data_to_json(data::Config{{"permanent-password", "Y"}})), std::string::npos);
  EXPECT_EQ(ipc_info(sink), std::vector<std::string>{"permanent-password updated"});
}

TEST_F(Requests, ConfigWriteOfAnUnknownNameTouchesNothing) {
  Config::set_option("api-server", "https://api.example");
  const auto before = std::make_pair(Config::get(), Config2::get());
  const auto local_before = LocalConfig::get_option("unknown");
  CaptureSink sink;
  EXPECT_FALSE(ask(data::Config{{"unknown", "value"}}).has_value());
  EXPECT_FALSE(ask(data::Config{{"Salt", "value"}}).has_value());
  EXPECT_EQ(service_messages(sink), std::vector<std::string>{});
  EXPECT_EQ(std::make_pair(Config::get(), Config2::get()), before);
  EXPECT_EQ(LocalConfig::get_option("unknown"), local_before);
}

TEST_F(Requests, OptionsWriteAcknowledgesThenAppliesSideEffects) {
  CaptureSink sink;
  // An empty map is a write too.
  Config::set_option("api-server", "https://before");
  EXPECT_EQ(text_of(ask(data::Options{StringMap{}})), text_of(Data(data::Options{})));
  EXPECT_EQ(Config::get_option("api-server"), "");
  EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"server restart"});
}

TEST_F(Requests, OptionsWriteAbandonedDuringTheAcknowledgement) {
  CaptureSink sink;
  bool suspended = false;
  {
    auto io = std::make_unique<asio::io_context>(1);
    IpcConnection::Socket a(*io), b(*io);
    asio::local::connect_pair(a, b);
    asio::co_spawn(*io,
                   testing::handle_on_full_socket(
                       IpcConnection(std::move(b)),
                       data::Options{StringMap{{"api-server", "https://elsewhere"}, {"allow-websocket", "Y"}}},
                       suspended),
                   asio::detached);
    io->poll();
    ASSERT_TRUE(suspended) << "the handler must be waiting to send";
    // Stored before the acknowledgement, side effects only after it.
    EXPECT_EQ(Config2::get().options.at("api-server"), "https://elsewhere");
    EXPECT_TRUE(sink.messages(Level::Info).empty());
    EXPECT_EQ(g_probe_threads, 0);
    a.close();
    io.reset();
  }
  EXPECT_EQ(probe_threads_after(2), 2) << "the network re-tested";
  EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"server restart"});
}

TEST_F(Requests, OptionAndProxyWritesReTestTheNetworkWhenDirectnessChanged) {
  const struct {
    const char* name;
    Data request;
    int probes;
  } steps[] = {
      {"websocket on", data::Options{StringMap{{"allow-websocket", "Y"}}}, 2},
      {"websocket still on", data::Options{StringMap{{"allow-websocket", "Y"}, {"api-server", "https://a"}}}, 0},
      {"proxy set while websocket on", data::Socks{Socks5Server{"127.0.0.1:1080", "", ""}}, 0},
      {"websocket off behind the proxy", data::Options{StringMap{}}, 0},
      {"proxy removed", data::Socks{Socks5Server{}}, 2},
      {"proxy set", data::Socks{Socks5Server{"127.0.0.1:1080", "", ""}}, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ask(step.request);
    EXPECT_EQ(probe_threads_after(step.probes), step.probes);
  }
}

TEST_F(Requests, TestRendezvousServerRunsTheLatencyTestOnAThreadOfItsOwn) {
  Config::set_serial(4);
  Config::set_option("rendezvous-servers", "a.example,b.example");
  std::atomic<int> probed{0};
  common::LatencyTestHooks hooks;
  hooks.connect = [&probed](std::string, std::uint64_t)
      -> asio::awaitable<zeb_common::Result<zeb_common::socket_client::NetStream>> {
    ++probed;
    co_return zeb_common::fail("refused by the test");
  };
  common::set_latency_test_hooks(hooks);
  EXPECT_FALSE(ask(data::TestRendezvousServer{}).has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (probed < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(probed, 2);
  // The thread may still be finishing: let it end before the hooks go.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  common::set_latency_test_hooks({});
}

TEST_F(Requests, OptionsWriteSwitchesThePrivacyImplementationOnlyForAnotherKnownKey) {
  const auto current = [] {
    auto& c = privacy_mode::CURRENT_PRIVACY_MODE();
    std::lock_guard lock(c.mutex);
    return c.mode.get();
  };
  const auto* first = current();
  ASSERT_NE(first, nullptr);
  ask(data::Options{StringMap{{"privacy-mode-impl-key", "privacy_mode_impl_macos"}}});
  EXPECT_EQ(current(), first) << "same implementation: not replaced";
  ask(data::Options{StringMap{{"privacy-mode-impl-key", "no_such_impl"}}});
  EXPECT_EQ(current(), first) << "no constructor: the current one stays";
  EXPECT_EQ(privacy_impl_key_from_options({{"privacy-mode-impl-key", ""}}), std::optional<std::string>(""));
  EXPECT_EQ(privacy_impl_key_from_options({{"other", "x"}}), std::nullopt);
}

TEST_F(Requests, ProxyWriteWithAnEmptyAddressRemovesTheStoredProxy) {
  Config::set_socks(Socks5Server{"127.0.0.1:1080", "u", "p"});
  ASSERT_TRUE(Config::get_socks().has_value());
  CaptureSink sink;
  EXPECT_FALSE(ask(data::Socks{Socks5Server{"", "still-named", "pw"}}).has_value());
  EXPECT_FALSE(Config::get_socks().has_value());
  EXPECT_FALSE(Config2::get().socks.has_value());
  EXPECT_EQ(sink.messages(Level::Info), (std::vector<std::string>{"server restart", "socks updated"}));

  EXPECT_FALSE(ask(data::Socks{Socks5Server{"10.0.0.1:1080", "a", "b"}}).has_value());
  ASSERT_TRUE(Config::get_socks().has_value());
  EXPECT_EQ(Config::get_socks()->proxy, "10.0.0.1:1080");
}

TEST_F(Requests, PunchOptionsReadNoUnlessThePublicServerIsInUse) {
  const std::string domain(public_server_domain());
  struct Case {
    const char* key;
    std::string server;  // "custom-rendezvous-server"
    std::string local;   // the local option's value
    std::string expected;
  };
  const Case cases[] = {
      {"enable-udp-punch", "self-hosted.example", "", "N"},
      {"enable-ipv6-punch", "self-hosted.example", "", "N"},
      {"enable-udp-punch", "self-hosted.example", "Y", "Y"},
      {"enable-udp-punch", "https://RS1." + domain + "/x", "", ""},
      {"enable-udp-punch", "rs1." + domain + ":21116", "", "N"},
      {"enable-udp-punch", "[::1]:1@rs1." + domain, "", ""},
      {"enable-udp-punch", domain + ".attacker.example", "", "N"},
      {"other-key", "self-hosted.example", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " on " + c.server);
    fresh();
    Config::set_option("custom-rendezvous-server", c.server);
    LocalConfig::set_option(c.key, c.local);
    EXPECT_EQ(text_of(ask(data::WaylandScreencastRestoreToken{{c.key, "get"}})),
              text_of(Data(data::WaylandScreencastRestoreToken{{c.key, c.expected}})));
  }
}

TEST(RequestTexts, KeyFingerprint) {
  EXPECT_EQ(key_fingerprint_text({0xAB, 0x01}), "ab01");
  EXPECT_EQ(key_fingerprint_text({0x00, 0x11, 0x22}), "0011 22");
  EXPECT_EQ(key_fingerprint_text({}), "");
  const std::string full = key_fingerprint_text(std::vector<std::uint8_t>(32, 0xF0));
  EXPECT_EQ(full.size(), 79u);
  EXPECT_EQ(full.substr(0, 10), "f0f0 f0f0 ");
  EXPECT_EQ(bool_text(true), "true");
  EXPECT_EQ(bool_text(false), "false");
}

TEST(RequestTexts, MaxRendezvousLatency) {
  const std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> cases = {
      {{}, 0}, {{-1}, -1}, {{-1, 1500}, 1500}, {{1500, -1, 20}, 1500}};
  for (const auto& [values, expected] : cases) {
    {
      auto& table = config::RENDEZVOUS_LATENCY();
      std::lock_guard lock(table.mutex);
      table.latencies.clear();
      for (std::size_t i = 0; i < values.size(); ++i) table.latencies["h" + std::to_string(i)] = values[i];
    }
    EXPECT_EQ(max_rendezvous_latency(), expected);
  }
  config::reset_rendezvous_latency();
}

// ---------------------------------------------------------------------------------
// Switch-sides tokens and control permissions.

std::chrono::steady_clock::time_point g_now{std::chrono::hours(1000)};
std::chrono::steady_clock::time_point fake_now() { return g_now; }

class SwitchSides : public Requests {
 protected:
  SwitchSides() { detail::set_switch_sides_clock_for_test(fake_now); }
  ~SwitchSides() override { detail::set_switch_sides_clock_for_test(nullptr); }

  // A token issued for `key` over the channel.
  static std::string issue(const std::string& key) {
    auto reply = ask(data::SwitchSidesRequest{key});
    auto* token = reply ? reply->get_if<data::SwitchSidesRequest>() : nullptr;
    EXPECT_NE(token, nullptr) << text_of(reply);
    return token ? token->payload : std::string();
  }
  static Reply question(const std::string& text, const std::string& key) {
    return ask(data::SwitchSidesUuid{{text, key, std::nullopt}});
  }
  static Reply answer(const std::string& text, const std::string& key, bool valid) {
    return Data(data::SwitchSidesUuid{{text, key, valid}});
  }
};

TEST_F(SwitchSides, IssuedTokenIsAcceptedOnceWithinTenSeconds) {
  const std::string token = issue("peer-1");
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4') << token;
  EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos) << token;
  EXPECT_EQ(parse_uuid(token).has_value(), true);

  g_now += std::chrono::milliseconds(9999);
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", true)));
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", false))) << "consumed";
}

TEST_F(SwitchSides, TokenOfTenSecondsIsPrunedByAnyCheck) {
  const std::string token = issue("peer-1");
  const std::string other = issue("peer-2");
  g_now += std::chrono::seconds(10);
  EXPECT_EQ(text_of(question(other, "peer-x")), text_of(answer(other, "peer-x", false)));
  EXPECT_TRUE(server::connection::SWITCH_SIDES_TOKENS().by_key.empty()) << "both pruned";
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", false)));
}

TEST_F(SwitchSides, TokenCreatedAfterNowStays) {
  const std::string token = issue("peer-1");
  g_now -= std::chrono::seconds(30);
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", true)));
}

TEST_F(SwitchSides, EveryUuidFormIsReadAndEchoed) {
  auto upper = [](std::string t) {
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  auto bare = [](std::string t) {
    std::erase(t, '-');
    return t;
  };
  const std::vector<std::function<std::string(const std::string&)>> forms = {
      [](const std::string& t) { return t; },
      upper,
      [](const std::string& t) { return "{" + t + "}"; },
      [](const std::string& t) { return "urn:uuid:" + t; },
      bare,
      [&](const std::string& t) { return upper(bare(t)); },
  };
  for (const auto& form : forms) {
    const std::string text = form(issue("k"));
    SCOPED_TRACE(text);
    EXPECT_EQ(text_of(question(text, "k")), text_of(answer(text, "k", true)));
  }
}

TEST_F(SwitchSides, MalformedTextIsFalseAndLeavesTokensAlone) {
  const std::string token = issue("k");
  for (const std::string& bad : {std::string("not-a-uuid"), token.substr(1), "{" + token, token + "}",
                                "urn:uuid:" + token.substr(0, 35) + "g", "URN:UUID:" + token,
                                token.substr(0, 8) + "+" + token.substr(9), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(text_of(question(bad, "k")), text_of(answer(bad, "k", false)));
  }
  g_now += std::chrono::seconds(9);
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true)));
}

TEST_F(SwitchSides, WrongKeyOrWrongTokenIsFalse) {
  const std::string token = issue("k");
  std::string changed = token;
  changed.back() = changed.back() == '0' ? '1' : '0';
  EXPECT_EQ(text_of(question(token, "other")), text_of(answer(token, "other", false)));
  EXPECT_EQ(text_of(question(changed, "k")), text_of(answer(changed, "k", false)));
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true))) << "a wrong guess keeps the token";
}

TEST_F(SwitchSides, SecondRequestForAKeyReplacesTheFirstToken) {
  const std::string first = issue("k");
  const std::string second = issue("k");
  EXPECT_NE(first, second);
  EXPECT_EQ(text_of(question(first, "k")), text_of(answer(first, "k", false)));
  EXPECT_EQ(text_of(question(second, "k")), text_of(answer(second, "k", true)));
}

TEST_F(SwitchSides, PeerAnswerGetsNoReply) {
  const std::string token = issue("k");
  EXPECT_FALSE(ask(data::SwitchSidesUuid{{token, "k", true}}).has_value());
  EXPECT_FALSE(ask(data::SwitchSidesUuid{{token, "k", false}}).has_value());
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true))) << "an answer consumes nothing";
}

TEST_F(Requests, ControlPermissionsStateOneWinsOverTwo) {
  constexpr std::uint32_t kOne = 1u << 22, kTwo = 2u << 22, kThree = 3u << 22;
  const std::vector<std::pair<std::vector<std::uint32_t>, std::optional<bool>>> cases = {
      {{}, std::nullopt},
      {{0, kThree, 0xFF}, std::nullopt},
      {{kTwo}, true},
      {{kTwo | 0x3FFFFF | (1u << 24)}, true},
      {{kTwo, kTwo, kOne, kTwo}, false},
      {{kOne}, false},
      {{kThree, kOne}, false},
  };
  for (const auto& [words, expected] : cases) {
    {
      auto& connections = server::connection::CONTROL_CONNECTIONS();
      std::lock_guard lock(connections.mu);
      connections.list.clear();
      for (auto w : words) connections.list.push_back({w});
    }
    EXPECT_EQ(text_of(ask(data::ControlPermissionsRemoteModify{true})),
              text_of(Data(data::ControlPermissionsRemoteModify{expected})));
  }
}

}  // namespace
}  // namespace libvantrel::ipc
