#include "ipc/handler_requests.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "capsel/hwcodec.h"
#include "common/network_probes.h"
#include "ipc/close_request.h"
#include "ipc/connection.h"
#include "ipc/handler.h"
#include "ipc/side_effects.h"
#include "ipc/switch_sides.h"
#include "platform/macos/service.h"
#include "privacy_mode/privacy_mode.h"
#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service.h"
#include "server/connection.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/local_config.h"
#include "zeb_common/config/passwords.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/config/trusted_devices.h"
#include "zebs_http/sync.h"

namespace libvantrel::ipc {

namespace asio = boost::asio;
namespace config = zeb_common::config;
namespace hwcodec = capsel::common::hwcodec;
namespace password_security = zeb_common::password_security;
using config::Config;
using config::LocalConfig;

namespace {

constexpr const char* kTarget = "libvantrel::ipc";

std::string path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  return zeb_common::utf8::is_valid(text) ? text : std::string();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

std::string_view yes_no(bool flag) { return flag ? "Y" : "N"; }

Data system_info() {
  return data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}", path_text(config::log_path()),
                                      path_text(config::config_file_path("")), platform::macos::current_username())};
}

// The one Config write with a reply; the record of the change follows the reply.
asio::awaitable<void> write_permanent_password(const std::string& value, IpcConnection& connection) {
  bool done = false;
  if (config::permanent_password_change_disabled()) {
    LOG_WARN(kTarget, "Changing permanent password is disabled");
  } else {
    done = Config::set_permanent_password(value);
  }
  const Data reply = data::Config{{"permanent-password", std::string(yes_no(done))}};
  co_await send_reply(connection, reply);
  if (done) LOG_INFO(kTarget, "{} updated", "permanent-password");
}

// Any other Config write, without a reply.
void config_write(const std::string& name, std::string value) {
  if (name == "id") {
    Config::set_key_confirmed(false);
    Config::set_id(std::move(value));
  } else if (name == "salt") {
    Config::set_salt(std::move(value));
  } else if (name == "unlock-pin") {
    Config::set_unlock_pin(std::move(value));
  } else if (name == "voice-call-input") {
    server::audio_service::update_voice_call_input(std::move(value));
  } else if (name == "temporary-password") {
    password_security::update_temporary_password();
  } else {
    return;
  }
  LOG_INFO(kTarget, "{} updated", name);
}

// Samples whether direct connections are possible; re-runs the network probes when that
// changed, once: on run() or, when that never ran, on destruction.
class NetworkRetest {
 public:
  NetworkRetest() : was_direct_(common::is_direct_connection_allowed()) {}
  ~NetworkRetest() { run(); }
  NetworkRetest(const NetworkRetest&) = delete;
  NetworkRetest& operator=(const NetworkRetest&) = delete;
  void run() {
    if (std::exchange(pending_, false)) common::retest_network_on_change(was_direct_);
  }

 private:
  bool was_direct_;
  bool pending_ = true;
};

asio::awaitable<void> write_options(StringMap options, IpcConnection& connection) {
  // Declared in this order, so that a call abandoned while the acknowledgement is being sent
  // still re-tests the network and then applies the side effects.
  WatchedOptionsGuard guard;
  NetworkRetest retest;
  if (auto key = privacy_impl_key_from_options(options)) privacy_mode::switch_privacy_mode_impl(*key);
  Config::set_options(std::move(options));
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  const Data acknowledgement = data::Options{};
  co_await send_reply(connection, acknowledgement);
  retest.run();
  guard.apply();
}

void write_socks(Socks5Server settings) {
  NetworkRetest retest;
  if (settings.proxy.empty()) {
    Config::set_socks(std::nullopt);
  } else {
    Config::set_socks(std::move(settings));
  }
  rendezvous_mediator::restart_rendezvous_mediator();
  LOG_INFO(kTarget, "socks updated");
  retest.run();
}

void start_latency_test() {
  try {
    std::thread(common::latency_test_thread).detach();
  } catch (const std::system_error& e) {
    LOG_ERROR(kTarget, "failed to spawn thread: {}", e.what());
  }
}

std::optional<Data> hwcodec_reply() {
  auto record = hwcodec::get_hwcodec_config();
  if (!record) return Data(data::HwCodecConfig{});
  return Data(data::HwCodecConfig{hwcodec_config_json(*record)});
}

std::uint64_t video_connections_without_flag() {
  auto& connections = server::connection::VIDEO_CONNECTIONS();
  std::lock_guard lock(connections.mu);
  return static_cast<std::uint64_t>(
      std::count_if(connections.list.begin(), connections.list.end(), [](const auto& c) { return !c.flag; }));
}

std::optional<Data> restore_token_reply(data::WaylandScreencastRestoreToken request) {
  auto& [key, action] = request.payload;
  if (action == "get") {
    std::string value = punch_option_value(key);
    return Data(data::WaylandScreencastRestoreToken{{std::move(key), std::move(value)}});
  }
  if (action == "clear") {
    LocalConfig::set_option(key, "");
    return Data(data::WaylandScreencastRestoreToken{{std::move(key), std::string()}});
  }
  return std::nullopt;
}

// The reply of a request that needs no wait of its own; none: nothing is sent.
struct Answer {
  std::optional<Data> operator()(data::SystemInfo&) { return system_info(); }
  std::optional<Data> operator()(data::ClickTime&) {
    return Data(data::ClickTime{server::connection::LAST_CLICK_TIME().load()});
  }
  std::optional<Data> operator()(data::MouseMoveTime&) {
    return Data(data::MouseMoveTime{server::connection::LAST_MOUSE_MOVE_TIME().load()});
  }
  std::optional<Data> operator()(data::OnlineStatus&) {
    return Data(data::OnlineStatus{std::make_pair(max_rendezvous_latency(), Config::get_key_confirmed())});
  }
  std::optional<Data> operator()(data::Config& request) {
    auto& [name, value] = request.payload;
    if (value) {
      config_write(name, std::move(*value));
      return std::nullopt;
    }
    auto read = config_read_value(name);
    return Data(data::Config{{std::move(name), std::move(read)}});
  }
  std::optional<Data> operator()(data::NatType&) { return Data(data::NatType{Config::get_nat_type()}); }
  std::optional<Data> operator()(data::ConfirmedKey& request) {
    if (request.payload) return std::nullopt;
    if (!Config::get_key_confirmed()) return Data(data::ConfirmedKey{});
    auto pair = Config::get_key_pair();
    return Data(data::ConfirmedKey{std::make_pair(std::move(pair.secret_key), std::move(pair.public_key))});
  }
  std::optional<Data> operator()(data::Socks& request) {
    if (!request.payload) return Data(data::Socks{Config::get_socks()});
    write_socks(std::move(*request.payload));
    return std::nullopt;
  }
  std::optional<Data> operator()(data::TestRendezvousServer&) {
    start_latency_test();
    return std::nullopt;
  }
  std::optional<Data> operator()(data::Deployed&) {
    zebs_http::sync::DEPLOYED_CLEARED_FLAG().exchange(false);
    rendezvous_mediator::restart_rendezvous_mediator();
    return std::nullopt;
  }
  std::optional<Data> operator()(data::CheckHwcodec&) {
    hwcodec::start_check_hwcodec_config();
    return std::nullopt;
  }
  std::optional<Data> operator()(data::HwCodecConfig& request) {
    if (!request.payload) return hwcodec_reply();
    hwcodec::set_hwcodec_config(*request.payload);
    return std::nullopt;
  }
  std::optional<Data> operator()(data::VideoConnCount& request) {
    if (request.payload) return std::nullopt;
    return Data(data::VideoConnCount{video_connections_without_flag()});
  }
  std::optional<Data> operator()(data::WaylandScreencastRestoreToken& request) {
    return restore_token_reply(std::move(request));
  }
  std::optional<Data> operator()(data::RemoveTrustedDevices& request) {
    Config::remove_trusted_devices(request.payload);
    return std::nullopt;
  }
  std::optional<Data> operator()(data::ClearTrustedDevices&) {
    Config::set_trusted_devices({});
    return std::nullopt;
  }
  std::optional<Data> operator()(data::SocksWs& request) {
    if (request.payload) return std::nullopt;
    return Data(data::SocksWs{std::make_pair(Config::get_socks(), Config::get_option("allow-websocket"))});
  }
  std::optional<Data> operator()(data::SwitchSidesRequest& request) {
    return answer_switch_sides_request(std::move(request.payload));
  }
  std::optional<Data> operator()(data::SwitchSidesUuid& request) { return answer_switch_sides_uuid(std::move(request)); }
  std::optional<Data> operator()(data::ControlPermissionsRemoteModify&) {
    return answer_control_permissions_remote_modify();
  }
  // InstallOption and every kind without a branch.
  std::optional<Data> operator()(auto&) { return std::nullopt; }
};

}  // namespace

std::string key_fingerprint_text(std::vector<std::uint8_t> key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size() * 2 + key.size() / 2);
  std::size_t position = 0;
  for (std::uint8_t byte : key) {
    for (int digit : {byte >> 4, byte & 0x0F}) {
      if (position != 0 && position % 4 == 0) out.push_back(' ');
      out.push_back(kDigits[digit]);
      ++position;
    }
  }
  return out;
}

std::string_view bool_text(bool flag) { return flag ? "true" : "false"; }

bool is_custom_client() { return config::app_name() != config::DEFAULT_APP_NAME; }

std::int64_t max_rendezvous_latency() {
  auto& table = config::RENDEZVOUS_LATENCY();
  std::lock_guard lock(table.mutex);
  if (table.latencies.empty()) return 0;
  std::int64_t best = table.latencies.begin()->second;
  for (const auto& [host, latency] : table.latencies) best = std::max(best, latency);
  return best;
}

std::string_view public_server_domain() { return VANTREL_PUBLIC_SERVER_DOMAIN; }

std::string punch_option_value(const std::string& key) {
  std::string value = LocalConfig::get_option(key);
  if (!value.empty() || (key != "enable-udp-punch" && key != "enable-ipv6-punch")) return value;
  std::string server = config::get_rendezvous_server();
  std::transform(server.begin(), server.end(), server.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  const std::string_view domain = public_server_domain();
  const bool public_server = !domain.empty() && (server.find(std::string(domain) + "/") != std::string::npos ||
                                                 std::string_view(server).ends_with(domain));
  return public_server ? value : std::string("N");
}

std::string hwcodec_config_json(const hwcodec::HwCodecConfig& record) { return hwcodec::hwcodec_config_to_json(record); }

std::optional<std::string> privacy_impl_key_from_options(const StringMap& options) {
  auto it = options.find("privacy-mode-impl-key");
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> config_read_value(std::string_view name) {
  if (name == "id") return Config::get_id();
  if (name == "salt") return Config::get_salt();
  if (name == "unlock-pin") return Config::get_unlock_pin();
  if (name == "hide_cm") {
    if (!is_custom_client()) return std::nullopt;
    return std::string(bool_text(password_security::can_hide_cm()));
  }
  if (name == "fingerprint") {
    if (!Config::get_key_confirmed()) return std::nullopt;
    return key_fingerprint_text(Config::get_key_pair().public_key);
  }
  if (name == "trusted-devices") return Config::get_trusted_devices_json();
  if (name == "voice-call-input") return server::audio_service::voice_call_input();
  if (name == "rendezvous_server")
    return config::get_rendezvous_server() + "," + joined(config::get_rendezvous_servers());
  if (name == "rendezvous_servers") return joined(config::get_rendezvous_servers());
  if (name == "temporary-password") return password_security::temporary_password();
  if (name == "permanent-password-set") return std::string(yes_no(Config::is_permanent_password_set()));
  if (name == "permanent-password-is-preset") return std::string(yes_no(Config::is_permanent_password_preset()));
  if (name == "permanent-password-storage-and-salt") {
    auto [storage, salt] = Config::get_permanent_password_storage_and_salt();
    return storage + "\n" + salt;
  }
  return std::nullopt;
}

asio::awaitable<void> handle_request(Data data, IpcConnection& connection) {
  if (data.holds<data::Close>()) {
    co_await handle_close();
    co_return;
  }
  if (auto* config = data.get_if<data::Config>();
      config && config->payload.first == "permanent-password" && config->payload.second) {
    co_await write_permanent_password(*config->payload.second, connection);
    co_return;
  }
  if (auto* options = data.get_if<data::Options>(); options && options->payload) {
    co_await write_options(std::move(*options->payload), connection);
    co_return;
  }
  std::optional<Data> reply;
  if (data.holds<data::Options>()) {
    reply = data::Options{Config::get_options()};
  } else {
    reply = std::visit(Answer{}, data.value);
  }
  if (reply) co_await send_reply(connection, *reply);
}

}  // namespace libvantrel::ipc
