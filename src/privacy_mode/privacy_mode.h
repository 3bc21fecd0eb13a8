// The shared side of privacy mode: the interface every implementation offers, the macOS
// implementation with its owner rules (which connection may turn the mode on or off), the
// registry of implementations and the current implementation object.
//
// Lock order: CURRENT_PRIVACY_MODE, then PRIVACY_MODE_CREATORS, then the native privacy
// lock (taken inside MacSetPrivacyMode). The options snapshot lock is taken only while the
// current object is created, before PRIVACY_MODE_CREATORS.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipc/data.h"

namespace libvantrel::privacy_mode {

using ipc::PrivacyModeState;

inline constexpr std::string_view PRIVACY_OCCUPIED = "Privacy occupied by another one.";
inline constexpr std::string_view FAILED_TO_TURN_ON = "Failed to turn on privacy mode";
inline constexpr std::string_view NOT_THE_OWNER = "Failed to turn off privacy mode that belongs to someone else.";
inline constexpr std::string_view FAILED_TO_TURN_OFF = "Failed to turn off privacy mode";

// A privacy-mode implementation. Destroying an object is one of its operations too.
class PrivacyMode {
 public:
  virtual ~PrivacyMode() = default;
  virtual bool query_flag() = 0;
  virtual zeb_common::Result<void> prepare() = 0;
  virtual void force_off() = 0;
  virtual zeb_common::Result<bool> enable_for_conn(std::int32_t conn) = 0;
  virtual zeb_common::Result<void> disable_for_conn(std::int32_t conn, PrivacyModeState state) = 0;
  virtual std::int32_t owner_conn() const = 0;
  virtual std::string_view impl_name() const = 0;
  virtual zeb_common::Result<bool> check_enable_allowed(std::int32_t conn) = 0;
  virtual zeb_common::Result<void> check_disable_allowed(std::int32_t conn) = 0;
};

// The macOS implementation; every switch goes through MacSetPrivacyMode.
class MacPrivacyMode final : public PrivacyMode {
 public:
  explicit MacPrivacyMode(std::string key) : impl_key(std::move(key)) {}
  // Turns privacy mode off (the answer is ignored).
  ~MacPrivacyMode() override;
  MacPrivacyMode(const MacPrivacyMode&) = delete;
  MacPrivacyMode& operator=(const MacPrivacyMode&) = delete;

  // False.
  bool query_flag() override;
  // Success; no effect.
  zeb_common::Result<void> prepare() override;
  // Turns the mode off (the answer is ignored) and clears the owner.
  void force_off() override;
  // True without switching for the owner; for the owner who asks again, the mode is
  // turned on once more (nothing changes while it is on; a failure fails with
  // FAILED_TO_TURN_ON and clears the owner). Another connection while there is an owner:
  // PRIVACY_OCCUPIED. Otherwise the mode is turned on and `conn` becomes the owner, or
  // FAILED_TO_TURN_ON (the owner stays 0).
  zeb_common::Result<bool> enable_for_conn(std::int32_t conn) override;
  // NOT_THE_OWNER when `conn` and the owner are both non-zero and differ; otherwise the mode
  // is turned off and the owner cleared, or FAILED_TO_TURN_OFF (the owner kept). `state` is
  // not used.
  zeb_common::Result<void> disable_for_conn(std::int32_t conn, PrivacyModeState state) override;
  std::int32_t owner_conn() const override;
  std::string_view impl_name() const override;
  // True for the owner, false when there is none, PRIVACY_OCCUPIED otherwise. Switches nothing.
  zeb_common::Result<bool> check_enable_allowed(std::int32_t conn) override;
  // The owner check of disable_for_conn, without switching.
  zeb_common::Result<void> check_disable_allowed(std::int32_t conn) override;

  std::string impl_key;   // the key the object was created under
  std::int32_t owner = 0; // connection that turned the mode on; 0: none
};

using PrivacyModeCreator = std::unique_ptr<PrivacyMode> (*)(std::string_view key);

// A MacPrivacyMode created under `key`, without owner.
std::unique_ptr<PrivacyMode> new_mac_privacy_mode(std::string_view key);

struct PrivacyModeCreators {
  std::mutex mutex;
  std::map<std::string, PrivacyModeCreator, std::less<>> creators;
};
// Implementation key -> constructor; its one entry is "privacy_mode_impl_macos".
PrivacyModeCreators& PRIVACY_MODE_CREATORS();

// "privacy_mode_impl_macos".
const std::string& DEFAULT_PRIVACY_IMPL_KEY();

struct CurrentPrivacyMode {
  std::mutex mutex;
  std::unique_ptr<PrivacyMode> mode;  // none when no constructor served
};
// The current object, created on first use under option "privacy-mode-impl-key" when that is
// exactly "privacy_mode_impl_macos", else under DEFAULT_PRIVACY_IMPL_KEY. Its mutex is held
// across every call of an object operation.
CurrentPrivacyMode& CURRENT_PRIVACY_MODE();

// Makes the implementation of `key` current: nothing happens when the current object already
// has that name, or when no constructor serves `key`; otherwise the new object replaces the
// old one, whose destruction turns the mode off.
void switch_privacy_mode_impl(std::string_view key);

// Under the CURRENT_PRIVACY_MODE lock: when an object is current, its
// disable_for_conn(conn, state); none when no object is current.
std::optional<zeb_common::Result<void>> disable_current_privacy(std::int32_t conn, PrivacyModeState state);

namespace detail {
// Tests only: destroys the current object (turning the mode off) and forgets it, so the next
// CURRENT_PRIVACY_MODE() creates it afresh.
void reset_current_privacy_mode_for_test();
}  // namespace detail

}  // namespace libvantrel::privacy_mode
