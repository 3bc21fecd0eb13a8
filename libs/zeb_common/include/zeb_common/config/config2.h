// The settings record Config2 (servers, NAT type, serial, unlock pin, trusted devices, stored
// proxy settings, stored options) and its process-wide instance CONFIG2.
//
// In memory the unlock pin and the proxy password are plain; in the file (the settings file
// with suffix "2") they are encrypted strings, and an unchanged secret keeps its ciphertext
// from one store to the next. `trusted_devices` is kept encrypted in both places.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zeb_common/config/types.h"
#include "base/error.h"

namespace zeb_common::config {

// Proxy settings: the proxy address as given (its scheme picks HTTP, HTTPS or SOCKS5; none
// means SOCKS5), user name and password (empty for none).
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;

  friend bool operator==(const Socks5Server&, const Socks5Server&) = default;
};

// `proxy`, `username`, `password`, each byte for byte.
bool socks5_server_equal(const Socks5Server& a, const Socks5Server& b);

struct Config2 {
  std::string rendezvous_server;       // host chosen as the fastest; empty when none
  std::int32_t nat_type = 0;           // as the NAT test set it
  std::int32_t serial = 0;             // serial of the received server list
  std::string unlock_pin;              // plain in memory
  std::string trusted_devices;         // encrypted string form, never decrypted here
  std::optional<Socks5Server> socks;   // stored proxy settings; password plain in memory
  OptionMap options;                   // the stored option layer

  // All seven fields equal (texts byte for byte; `socks` both absent or both equal).
  friend bool operator==(const Config2&, const Config2&) = default;

  // The record in the settings file "2" (lenient, see config2.cpp); the default record when
  // the file is missing or unreadable (the latter logged). Secrets stay as stored.
  static Config2 load();
  // Writes `record` with the unlock pin and the proxy password encrypted, reusing the
  // ciphertexts already in the file for unchanged values. Failures are logged, not returned.
  static void store(const Config2& record);
  // A copy of CONFIG2 (plain secrets, encrypted trusted devices).
  static Config2 get();
  // Replaces CONFIG2 and stores it when `record` differs from it; true when it did. A new
  // `trusted_devices` text also marks the trusted-device cache not loaded, so the next read
  // decodes the new list.
  static bool set(Config2 record);
};

// The process-wide record. First use loads the file, decrypts the unlock pin and proxy
// password and, when one of them was found in plain, stores the record at once. Readers
// hold `mutex` shared; writers hold it exclusively and store while holding it.
// Lock order: CONFIG before CONFIG2 before the trusted-device cache; CONFIG2 before the
// option layers and before RENDEZVOUS_LATENCY.
Shared<Config2>& CONFIG2();

// Plain text -> text to store: `stored` itself when it decrypts to `plain` byte for byte,
// else encrypt_value_for_storage(plain, 128).
std::string encrypt_reusing_stored(std::string_view plain, std::string_view stored);

// The TOML file text of a record exactly as given (no encryption); used by the store and
// the fuzz target.
std::string config2_to_toml(const Config2& record);
// Reads a record from the text of its file by the lenient rules; errors are those of the
// whole file (a wrong-kind `socks`, a duplicate key, bad UTF-8, a TOML syntax error).
Result<Config2> config2_from_toml_text(std::string_view text);

namespace detail {
// Test hook: forgets CONFIG2 and the trusted-device cache, so the next use loads the file
// again.
void reset_config2_for_test();
}  // namespace detail

}  // namespace zeb_common::config
