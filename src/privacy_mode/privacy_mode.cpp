#include "privacy_mode/privacy_mode.h"

#include <atomic>

#include "platform/privacy_mode_native/privacy_mode_native.h"
#include "ui_interface/ui_interface.h"

namespace libvantrel::privacy_mode {

namespace {

using platform::privacy_mode_native::MacSetPrivacyMode;
using zeb_common::Error;
using zeb_common::Result;
using zeb_common::Unexpected;

constexpr std::string_view MACOS_IMPL_KEY = "privacy_mode_impl_macos";

Unexpected<Error> fail(std::string_view text) { return Unexpected(Error(std::string(text))); }

// Refuses when `conn` and the owner are both set and differ.
Result<void> owner_may_disable(std::int32_t owner, std::int32_t conn) {
  if (conn != owner && conn != 0 && owner != 0) return fail(NOT_THE_OWNER);
  return {};
}

std::unique_ptr<PrivacyMode> create_current() {
  std::string key = ui_interface::ui_option_value("privacy-mode-impl-key");
  if (key != MACOS_IMPL_KEY) key = DEFAULT_PRIVACY_IMPL_KEY();
  auto& registry = PRIVACY_MODE_CREATORS();
  std::lock_guard lock(registry.mutex);
  auto it = registry.creators.find(key);
  return it == registry.creators.end() ? nullptr : it->second(key);
}

// Kept for the life of the process: destroying the current object at exit would switch the
// native mode from static destructors.
CurrentPrivacyMode& current_storage() {
  static auto* current = new CurrentPrivacyMode;
  return *current;
}
std::atomic<bool> g_current_created{false};
std::mutex g_current_init;

}  // namespace

MacPrivacyMode::~MacPrivacyMode() {
  MacSetPrivacyMode(false);
  owner = 0;
}

bool MacPrivacyMode::query_flag() { return false; }

Result<void> MacPrivacyMode::prepare() { return {}; }

void MacPrivacyMode::force_off() {
  MacSetPrivacyMode(false);
  owner = 0;
}

Result<bool> MacPrivacyMode::enable_for_conn(std::int32_t conn) {
  if (owner == conn) {
    if (conn == 0) return true;
    // The mode may have been shut down behind the owner's back (a display that could not be
    // blacked out): turn it on again rather than answer for a visible screen.
    if (MacSetPrivacyMode(true)) return true;
    owner = 0;
    return fail(FAILED_TO_TURN_ON);
  }
  if (owner != 0) return fail(PRIVACY_OCCUPIED);
  if (!MacSetPrivacyMode(true)) return fail(FAILED_TO_TURN_ON);
  owner = conn;
  return true;
}

Result<void> MacPrivacyMode::disable_for_conn(std::int32_t conn, PrivacyModeState) {
  if (auto allowed = owner_may_disable(owner, conn); !allowed) return allowed;
  if (!MacSetPrivacyMode(false)) return fail(FAILED_TO_TURN_OFF);
  owner = 0;
  return {};
}

std::int32_t MacPrivacyMode::owner_conn() const { return owner; }

std::string_view MacPrivacyMode::impl_name() const { return impl_key; }

Result<bool> MacPrivacyMode::check_enable_allowed(std::int32_t conn) {
  if (owner == conn) return true;
  if (owner == 0) return false;
  return fail(PRIVACY_OCCUPIED);
}

Result<void> MacPrivacyMode::check_disable_allowed(std::int32_t conn) { return owner_may_disable(owner, conn); }

std::unique_ptr<PrivacyMode> new_mac_privacy_mode(std::string_view key) {
  return std::make_unique<MacPrivacyMode>(std::string(key));
}

PrivacyModeCreators& PRIVACY_MODE_CREATORS() {
  static PrivacyModeCreators registry{{}, {{std::string(MACOS_IMPL_KEY), new_mac_privacy_mode}}};
  return registry;
}

const std::string& DEFAULT_PRIVACY_IMPL_KEY() {
  static const std::string key(MACOS_IMPL_KEY);
  return key;
}

CurrentPrivacyMode& CURRENT_PRIVACY_MODE() {
  auto& current = current_storage();
  if (!g_current_created.load(std::memory_order_acquire)) {
    std::lock_guard init(g_current_init);
    if (!g_current_created.load(std::memory_order_relaxed)) {
      std::lock_guard lock(current.mutex);
      current.mode = create_current();
      g_current_created.store(true, std::memory_order_release);
    }
  }
  return current;
}

void switch_privacy_mode_impl(std::string_view key) {
  auto& current = CURRENT_PRIVACY_MODE();
  std::lock_guard lock(current.mutex);
  if (current.mode && current.mode->impl_name() == key) return;
  auto& registry = PRIVACY_MODE_CREATORS();
  std::lock_guard creators(registry.mutex);
  auto it = registry.creators.find(key);
  if (it == registry.creators.end()) return;
  auto replacement = it->second(key);
  current.mode = std::move(replacement);
}

std::optional<zeb_common::Result<void>> disable_current_privacy(std::int32_t conn, PrivacyModeState state) {
  auto& current = CURRENT_PRIVACY_MODE();
  std::lock_guard lock(current.mutex);
  if (!current.mode) return std::nullopt;
  return current.mode->disable_for_conn(conn, state);
}

namespace detail {
void reset_current_privacy_mode_for_test() {
  auto& current = current_storage();
  std::lock_guard init(g_current_init);
  std::unique_ptr<PrivacyMode> old;
  {
    std::lock_guard lock(current.mutex);
    old = std::move(current.mode);
    g_current_created.store(false, std::memory_order_release);
  }
  old.reset();
}
}  // namespace detail

}  // namespace libvantrel::privacy_mode
