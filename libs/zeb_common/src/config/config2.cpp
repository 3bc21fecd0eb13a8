#include "zeb_common/config/config2.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "zeb_common/config/config_file.h"
#include "zeb_common/password_security.h"

namespace zeb_common::config {

namespace ps = password_security;

namespace {

constexpr std::string_view kSuffix = "2";

std::string text_of(const toml::node* node) {
  if (node != nullptr && node->is_string()) return node->as_string()->get();
  return {};
}

std::int32_t int32_of(const toml::node* node) {
  if (node == nullptr || !node->is_integer()) return 0;
  std::int64_t v = node->as_integer()->get();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(v);
}

// A table, an array of up to three values, or a date/time (three empty texts); any other
// kind fails the whole record.
Result<std::optional<Socks5Server>> socks_of(const toml::node* node) {
  if (node == nullptr) return std::optional<Socks5Server>{};
  if (const toml::table* t = node->as_table())
    return std::optional<Socks5Server>(
        Socks5Server{text_of(t->get("proxy")), text_of(t->get("username")), text_of(t->get("password"))});
  if (const toml::array* a = node->as_array()) {
    if (a->size() > 3) return fail("invalid length for socks");
    Socks5Server s;
    std::string* fields[] = {&s.proxy, &s.username, &s.password};
    for (std::size_t i = 0; i < a->size(); ++i) *fields[i] = text_of(a->get(i));
    return std::optional<Socks5Server>(std::move(s));
  }
  if (node->is_date() || node->is_time() || node->is_date_time()) return std::optional<Socks5Server>(Socks5Server{});
  return fail("invalid type for socks");
}

Result<Config2> read_config2(const toml::table& t) {
  Config2 c;
  c.rendezvous_server = text_of(t.get("rendezvous_server"));
  c.nat_type = int32_of(t.get("nat_type"));
  c.serial = int32_of(t.get("serial"));
  c.unlock_pin = text_of(t.get("unlock_pin"));
  c.trusted_devices = text_of(t.get("trusted_devices"));
  auto socks = socks_of(t.get("socks"));
  if (!socks.has_value()) return fail(socks.error());
  c.socks = std::move(*socks);
  if (const toml::table* options = t.get_as<toml::table>("options")) {
    for (const auto& [key, value] : *options) {
      if (!value.is_string()) {
        c.options.clear();
        break;
      }
      c.options.emplace(std::string(key.str()), value.as_string()->get());
    }
  }
  return c;
}

TomlValue string_map(const OptionMap& map) {
  TomlTable entries;
  for (const auto& [key, value] : map) entries.push_back({key, TomlValue::string(value)});
  return TomlValue::table(std::move(entries));
}

TomlTable config2_table(const Config2& r) {
  TomlTable doc{
      {"rendezvous_server", TomlValue::string(r.rendezvous_server)},
      {"nat_type", TomlValue::integer(r.nat_type)},
      {"serial", TomlValue::integer(r.serial)},
      {"unlock_pin", TomlValue::string(r.unlock_pin)},
      {"trusted_devices", TomlValue::string(r.trusted_devices)},
  };
  if (r.socks)
    doc.push_back({"socks", TomlValue::table({{"proxy", TomlValue::string(r.socks->proxy)},
                                              {"username", TomlValue::string(r.socks->username)},
                                              {"password", TomlValue::string(r.socks->password)}})});
  doc.push_back({"options", string_map(r.options)});
  return doc;
}

struct Config2Cell {
  std::mutex init_mu;
  std::atomic<bool> ready{false};
  Shared<Config2> shared;
};

Config2Cell& cell() {
  static Config2Cell c;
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

bool socks5_server_equal(const Socks5Server& a, const Socks5Server& b) {
  return a.proxy == b.proxy && a.username == b.username && a.password == b.password;
}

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

Shared<Config2>& CONFIG2() {
  Config2Cell& c = cell();
  if (!c.ready.load(std::memory_order_acquire)) {
    std::lock_guard lock(c.init_mu);
    if (!c.ready.load(std::memory_order_relaxed)) {
      Config2 loaded = first_use();
      std::unique_lock write(c.shared.mutex);
      c.shared.value = std::move(loaded);
      c.ready.store(true, std::memory_order_release);
    }
  }
  return c.shared;
}

Config2 Config2::get() {
  Shared<Config2>& s = CONFIG2();
  std::shared_lock lock(s.mutex);
  return s.value;
}

bool Config2::set(Config2 record) {
  Shared<Config2>& s = CONFIG2();
  std::unique_lock lock(s.mutex);
  if (s.value == record) return false;
  s.value = std::move(record);
  store(s.value);
  return true;
}

namespace detail {
void reset_config2_for_test() {
  Config2Cell& c = cell();
  std::lock_guard lock(c.init_mu);
  std::unique_lock write(c.shared.mutex);
  c.shared.value = Config2{};
  c.ready.store(false, std::memory_order_release);
}
}  // namespace detail

}  // namespace zeb_common::config
