#include "zeb_common/config/id.h"

#include <mutex>

#include "zeb_common/config/options.h"
#include "os/host.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"

namespace zeb_common::config {

namespace {
constexpr std::string_view kTarget = "zeb_common::config";

std::string dashed(std::string text) {
  for (char& ch : text)
    if (ch == ' ') ch = '-';
  return text;
}

std::mutex g_host_reader_mutex;
std::function<Result<std::string>()>& host_reader_slot() {
  static auto* slot = new std::function<Result<std::string>()>;
  return *slot;
}

Result<std::string> host_name_for_id() {
  std::function<Result<std::string>()> reader;
  {
    std::lock_guard lock(g_host_reader_mutex);
    reader = host_reader_slot();
  }
  return reader ? reader() : os::host_name_utf8();
}

std::uint32_t id_number_from_mac(const os::HardwareAddress& mac) {
  return (static_cast<std::uint32_t>(mac[2] & 0x1F) << 24) | (static_cast<std::uint32_t>(mac[3]) << 16) |
         (static_cast<std::uint32_t>(mac[4]) << 8) | static_cast<std::uint32_t>(mac[5]);
}
}  // namespace

Result<std::optional<os::HardwareAddress>> first_mac_address() { return os::first_hardware_address(); }

std::optional<std::string> auto_id_from_mac() {
  auto mac = first_mac_address();
  if (!mac.has_value() || !mac->has_value()) return std::nullopt;
  const std::uint32_t number = id_number_from_mac(**mac);
  LOG_INFO(kTarget, "Generated id {}", number);
  return std::to_string(number);
}

std::optional<std::string> generate_id() {
  if (option_is_on(layer_value(BUILTIN_SETTINGS(), "allow-hostname-as-id"))) {
    auto host = host_name_for_id();
    if (host.has_value()) return dashed(std::move(*host));
    LOG_WARN(kTarget, "Failed to get hostname, \"{}\", fallback to auto id", host.error());
  }
  return auto_id_from_mac();
}

namespace detail {
void set_host_name_reader_for_test(std::function<Result<std::string>()> reader) {
  std::lock_guard lock(g_host_reader_mutex);
  host_reader_slot() = std::move(reader);
}
}  // namespace detail

}  // namespace zeb_common::config
