#include "ipc/switch_sides.h"

#include <sodium.h>

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "server/connection.h"

namespace libvantrel::ipc {

namespace {

constexpr const char* kTarget = "libvantrel::ipc";
using Clock = std::chrono::steady_clock;
using server::connection::SWITCH_SIDES_TOKENS;

std::atomic<Clock::time_point (*)()> g_clock{nullptr};

Clock::time_point now() {
  auto clock = g_clock.load(std::memory_order_relaxed);
  return clock ? clock() : Clock::now();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with hyphens exactly after the 8th, 12th, 16th and 20th when `hyphens`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  Uuid out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return out;
}

}  // namespace

std::optional<Uuid> new_uuid_v4() {
  if (sodium_init() < 0) return std::nullopt;
  Uuid uuid{};
  randombytes_buf(uuid.data(), uuid.size());
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[uuid[i] >> 4]);
    out.push_back(kDigits[uuid[i] & 0x0F]);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.starts_with(kUrn)) return parse_digits(text.substr(kUrn.size()), true);
  return parse_digits(text, true);
}

void remember_switch_sides_uuid(std::string key, const Uuid& uuid) {
  auto& tokens = SWITCH_SIDES_TOKENS();
  std::lock_guard lock(tokens.mu);
  tokens.by_key.insert_or_assign(std::move(key), server::connection::SwitchSidesToken{now(), uuid});
}

bool check_switch_sides_uuid(const std::string& key, const Uuid& uuid) {
  auto& tokens = SWITCH_SIDES_TOKENS();
  std::lock_guard lock(tokens.mu);
  const auto at = now();
  std::erase_if(tokens.by_key, [at](const auto& entry) {
    const auto created = entry.second.created;
    return created <= at &&
           std::chrono::duration_cast<std::chrono::seconds>(at - created).count() >= SWITCH_SIDES_TOKEN_SECONDS;
  });
  auto it = tokens.by_key.find(key);
  if (it == tokens.by_key.end()) return false;
  if (sodium_memcmp(it->second.uuid.data(), uuid.data(), uuid.size()) != 0) return false;
  tokens.by_key.erase(it);
  return true;
}

std::optional<bool> control_permissions_remote_modify_state() {
  auto& connections = server::connection::CONTROL_CONNECTIONS();
  std::lock_guard lock(connections.mu);
  bool allowed = false;
  for (const auto& c : connections.list) {
    const auto state = (c.permissions >> 22) & 3u;
    if (state == 1) return false;
    if (state == 2) allowed = true;
  }
  if (allowed) return true;
  return std::nullopt;
}

std::optional<Data> answer_switch_sides_request(std::string key) {
  auto uuid = new_uuid_v4();
  if (!uuid) {
    LOG_WARN(kTarget, "no switch-sides token: the entropy source is not available");
    return std::nullopt;
  }
  remember_switch_sides_uuid(std::move(key), *uuid);
  return Data(data::SwitchSidesRequest{uuid_text(*uuid)});
}

std::optional<Data> answer_switch_sides_uuid(data::SwitchSidesUuid request) {
  auto& [text, key, answer] = request.payload;
  if (answer.has_value()) return std::nullopt;
  auto uuid = parse_uuid(text);
  const bool valid = uuid && check_switch_sides_uuid(key, *uuid);
  return Data(data::SwitchSidesUuid{{std::move(text), std::move(key), valid}});
}

Data answer_control_permissions_remote_modify() {
  return data::ControlPermissionsRemoteModify{control_permissions_remote_modify_state()};
}

namespace detail {
void set_switch_sides_clock_for_test(Clock::time_point (*clock)()) { g_clock.store(clock, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace libvantrel::ipc
