#include "zeb_common/config/config2.h"

#include <mutex>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config_file.h"
#include "zeb_common/config/lazy_shared.h"
#include "zeb_common/config/passwords.h"
#include "zeb_common/config/toml_fields.h"
#include "zeb_common/config/trusted_devices.h"
#include "zeb_common/password_security.h"

namespace zeb_common::config {

namespace ps = password_security;

namespace {

constexpr std::string_view kSuffix = "2";

Result<Config2> read_config2(const toml::table& t) { return read_toml_record<Config2>(t); }

TomlTable config2_table(const Config2& r) { return write_toml_record(r); }

LazyShared<Config2>& cell() {
  static LazyShared<Config2> c;
  return c;
}

Config2 first_use() {
  Config2 c = Config2::load();
  bool store = false;
  if (c.socks) {
    auto pw = ps::decrypt_stored_value(c.socks->password);
    c.socks->password = std::move(pw.text);
    store = pw.store;
  }
  auto pin = ps::decrypt_stored_value(c.unlock_pin);
  c.unlock_pin = std::move(pin.text);
  store = store || pin.store;
  if (store) Config2::store(c);
  return c;
}

}  // namespace

bool socks5_server_equal(const Socks5Server& a, const Socks5Server& b) { return a == b; }

std::string config2_to_toml(const Config2& r) {
  auto text = write_toml(config2_table(r));
  return text.has_value() ? *text : std::string();
}

Result<Config2> config2_from_toml_text(std::string_view text) {
  auto r = parse_config_text<Config2>(text, &read_config2);
  if (!r.has_value()) return fail(r.error().text());
  return std::move(*r);
}

std::string encrypt_reusing_stored(std::string_view plain, std::string_view stored) {
  auto old = ps::decrypt_stored_value(stored);
  if (old.decrypted && old.text == plain) return std::string(stored);
  return ps::encrypt_value_for_storage(plain, ps::SHORT_SECRET_MAX_CHARS);
}

Config2 Config2::load() { return load_config_file<Config2>(kSuffix, &read_config2); }

void Config2::store(const Config2& record) {
  Config2 c = record;
  Config2 stored = load();
  if (c.socks) c.socks->password = encrypt_reusing_stored(c.socks->password, stored.socks ? stored.socks->password : "");
  c.unlock_pin = encrypt_reusing_stored(c.unlock_pin, stored.unlock_pin);
  store_config_file(kSuffix, config2_table(c));
}

Shared<Config2>& CONFIG2() { return cell().get(&first_use); }

Config2 Config2::get() {
  Shared<Config2>& s = CONFIG2();
  std::shared_lock lock(s.mutex);
  return s.value;
}

bool Config2::set(Config2 record) {
  Shared<Config2>& s = CONFIG2();
  std::unique_lock lock(s.mutex);
  if (s.value == record) return false;
  // The cache holds the decoded old list: left loaded, it would keep removed devices trusted
  // and write the old list back at the next change. Not refilled here: a refill that drops
  // expired entries stores CONFIG2 again.
  const bool devices_changed = s.value.trusted_devices != record.trusted_devices;
  s.value = std::move(record);
  store(s.value);
  if (devices_changed) invalidate_trusted_devices_cache();
  return true;
}

namespace {
template <class Field>
void set_field(Field Config2::*field, Field value) {
  Shared<Config2>& s = CONFIG2();
  std::unique_lock lock(s.mutex);
  if (s.value.*field == value) return;
  s.value.*field = std::move(value);
  Config2::store(s.value);
}

template <class Field>
Field get_field(Field Config2::*field) {
  Shared<Config2>& s = CONFIG2();
  std::shared_lock lock(s.mutex);
  return s.value.*field;
}
}  // namespace

std::int32_t Config::get_nat_type() { return get_field(&Config2::nat_type); }

void Config::set_nat_type(std::int32_t nat_type) { set_field(&Config2::nat_type, nat_type); }

std::int32_t Config::get_serial() {
  const std::int32_t serial = get_field(&Config2::serial);
  return serial >= 4 ? serial : 3;
}

void Config::set_serial(std::int32_t serial) { set_field(&Config2::serial, serial); }

std::string Config::get_unlock_pin() {
  if (unlock_pin_disabled()) return {};
  return get_field(&Config2::unlock_pin);
}

void Config::set_unlock_pin(std::string pin) {
  if (unlock_pin_disabled()) return;
  set_field(&Config2::unlock_pin, std::move(pin));
}

namespace detail {
void reset_config2_for_test() {
  cell().reset();
  invalidate_trusted_devices_cache();
}
}  // namespace detail

}  // namespace zeb_common::config
