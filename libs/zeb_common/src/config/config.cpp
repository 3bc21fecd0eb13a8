#include "zeb_common/config/config.h"

#include <sodium.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "zeb_common/config/config2.h"
#include "zeb_common/config/config_file.h"
#include "zeb_common/config/id.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/config/toml_writer.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace zeb_common::config {

namespace ps = zeb_common::password_security;
namespace pp = zeb_common::config::permanent_password;

namespace {
constexpr std::string_view kTarget = "zeb_common::config";
constexpr std::string_view kSecretMask = "<hidden>";
constexpr int kIdAttempts = 3;

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

std::string text_field(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return {};
}

std::optional<std::vector<std::uint8_t>> byte_list(const toml::node& node) {
  const auto* arr = node.as_array();
  if (arr == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    const auto* n = item.as_integer();
    if (n == nullptr || n->get() < 0 || n->get() > 255) {
      wipe(out);
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(n->get()));
  }
  return out;
}

KeyPair key_pair_field(const toml::node& node) {
  const auto* arr = node.as_array();
  if (arr == nullptr || arr->size() != 2) return {};
  auto secret = byte_list(*arr->get(0));
  auto pub = byte_list(*arr->get(1));
  if (!secret.has_value() || !pub.has_value()) {
    if (secret.has_value()) wipe(*secret);
    return {};
  }
  return KeyPair{std::move(*secret), std::move(*pub)};
}

std::map<std::string, bool> flag_map_field(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return {};
  std::map<std::string, bool> out;
  for (const auto& [key, value] : *table) {
    const auto* flag = value.as_boolean();
    if (flag == nullptr) return {};
    out[std::string(key.str())] = flag->get();
  }
  return out;
}

// Every field falls back on its own; unknown keys are ignored. A repeated key
// never reaches here: the TOML parser refuses the whole file.
Result<Config> config_from_table(const toml::table& table) {
  Config c;
  for (const auto& [key, node] : table) {
    const std::string_view k = key.str();
    if (k == "id") c.id = text_field(node);
    else if (k == "enc_id") c.enc_id = text_field(node);
    else if (k == "password") c.password = text_field(node);
    else if (k == "salt") c.salt = text_field(node);
    else if (k == "key_pair") c.key_pair = key_pair_field(node);
    else if (k == "key_confirmed") c.key_confirmed = node.is_boolean() && node.as_boolean()->get();
    else if (k == "keys_confirmed") c.keys_confirmed = flag_map_field(node);
  }
  return c;
}

// The file form: `id` is never written.
TomlTable config_to_toml(const Config& c) {
  TomlTable flags;
  for (const auto& [key, flag] : c.keys_confirmed) flags.push_back({key, TomlValue::boolean(flag)});
  return TomlTable{
      {"enc_id", TomlValue::string(c.enc_id)},
      {"password", TomlValue::string(c.password)},
      {"salt", TomlValue::string(c.salt)},
      {"key_pair", TomlValue::array({TomlValue::bytes(c.key_pair.secret_key), TomlValue::bytes(c.key_pair.public_key)})},
      {"key_confirmed", TomlValue::boolean(c.key_confirmed)},
      {"keys_confirmed", TomlValue::table(std::move(flags))},
  };
}

void wipe_toml_bytes(TomlTable& table) {
  for (auto& entry : table) {
    if (entry.key != "key_pair") continue;
    for (auto& list : entry.value.items)
      for (auto& item : list.items) item.number = 0;
  }
}

// First-use initialisation of CONFIG: runs before the record is shared, so it
// takes no CONFIG lock.
Config initialise_config() {
  Config r = Config::load();
  if (auto valid = pp::validate_permanent_password_storage(r.password, r.salt); !valid.has_value())
    LOG_ERROR(kTarget, "Failed to validate or decrypt permanent password storage: {}", valid.error());

  auto stored = ps::decrypt_stored_value(r.enc_id);
  if (stored.decrypted) {
    r.id = std::move(stored.text);
    return r;
  }
  if (r.enc_id.empty() && !r.id.empty() && !ps::decrypt_stored_value(r.id).decrypted) {
    Config::store(r);
    return r;
  }

  LOG_WARN(kTarget, "ID is invalid, generating new one");
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    if (auto id = generate_id(); id.has_value()) {
      r.id = std::move(*id);
      Config::store(r);
      return r;
    }
    LOG_ERROR(kTarget, "Failed to generate new id");
  }
  return r;
}

struct ConfigCell {
  std::mutex init_mutex;
  std::atomic<bool> ready{false};
  Shared<Config> shared;
};

// Never destroyed: a detached key-pair save may still run at exit.
ConfigCell& config_cell() {
  static auto* cell = new ConfigCell;
  return *cell;
}

void append_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}
}  // namespace

bool key_confirmed_maps_equal(const std::map<std::string, bool>& a, const std::map<std::string, bool>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, flag] : a) {
    auto it = b.find(key);
    if (it == b.end() || it->second != flag) return false;
  }
  return true;
}

Result<Config> config_from_toml_text(std::string_view text) {
  auto r = parse_config_text<Config>(text, &config_from_table);
  if (!r.has_value()) return fail(r.error().text());
  return std::move(*r);
}

std::string config_to_toml_text(const Config& record) {
  auto text = write_toml(config_to_toml(record));
  return text.has_value() ? *text : std::string();
}

bool Config::operator==(const Config& other) const {
  return id == other.id && enc_id == other.enc_id && password == other.password && salt == other.salt &&
         key_pair.secret_key == other.key_pair.secret_key && key_pair.public_key == other.key_pair.public_key &&
         key_confirmed == other.key_confirmed && key_confirmed_maps_equal(keys_confirmed, other.keys_confirmed);
}

std::string Config::debug_string() const {
  std::string out = fmt::format("Config {{ id: {:?}, enc_id: {:?}, password: {}, salt: {}, key_pair: ({}, ", id,
                                enc_id, kSecretMask, kSecretMask, kSecretMask);
  append_bytes(out, key_pair.public_key);
  out += fmt::format("), key_confirmed: {}, keys_confirmed: {{", key_confirmed);
  bool first = true;
  for (const auto& [key, flag] : keys_confirmed) {
    out += fmt::format("{}{:?}: {}", first ? "" : ", ", key, flag);
    first = false;
  }
  out += "} }";
  return out;
}

Config Config::load() {
  Config c = load_config_file<Config>("", &config_from_table);
  LOG_TRACE(kTarget, "{}", c.debug_string());
  return c;
}

void Config::store(const Config& record) {
  Config c = record;
  if (auto valid = pp::validate_permanent_password_storage(c.password, c.salt); !valid.has_value()) {
    LOG_ERROR(kTarget, "Clearing invalid permanent password storage before storing config: {}", valid.error());
    c.password.clear();
    c.salt.clear();
  } else if (!c.password.empty() && !pp::parse_password_hash_storage(c.password).has_value()) {
    Config stored = Config::load();
    wipe(stored.key_pair.secret_key);
    c.password = encrypt_reusing_stored(c.password, stored.password);
  }

  auto current = ps::decrypt_stored_value(c.enc_id);
  if (!(current.decrypted && current.text == c.id))
    c.enc_id = ps::encrypt_value_for_storage(c.id, ps::SHORT_SECRET_MAX_CHARS);
  c.id.clear();

  TomlTable form = config_to_toml(c);
  wipe(c.key_pair.secret_key);
  store_config_file("", form);
  wipe_toml_bytes(form);
}

Shared<Config>& CONFIG() {
  ConfigCell& cell = config_cell();
  if (!cell.ready.load(std::memory_order_acquire)) {
    std::lock_guard guard(cell.init_mutex);
    if (!cell.ready.load(std::memory_order_relaxed)) {
      cell.shared.value = initialise_config();
      cell.ready.store(true, std::memory_order_release);
    }
  }
  return cell.shared;
}

Config Config::get() {
  auto& config = CONFIG();
  std::shared_lock lock(config.mutex);
  return config.value;
}

bool Config::set(Config c) {
  KeyPair new_pair;
  {
    auto& config = CONFIG();
    std::unique_lock lock(config.mutex);
    if (c == config.value) return false;
    config.value = std::move(c);
    Config::store(config.value);
    new_pair = config.value.key_pair;
  }
  {
    auto& cache = KEY_PAIR();
    std::lock_guard lock(cache.mutex);
    if (cache.value.has_value() && !(*cache.value == new_pair)) {
      wipe(cache.value->secret_key);
      cache.value.reset();
      LOG_INFO(kTarget, "key pair cache invalidated");
    }
  }
  wipe(new_pair.secret_key);
  return true;
}

std::string Config::get_id() {
  std::string id;
  {
    auto& config = CONFIG();
    std::shared_lock lock(config.mutex);
    id = config.value.id;
  }
  if (!id.empty()) return id;
  auto generated = generate_id();
  if (!generated.has_value()) return {};
  Config::set_id(*generated);
  return *generated;
}

void Config::set_id(std::string id) {
  auto& config = CONFIG();
  std::unique_lock lock(config.mutex);
  if (id == config.value.id) return;
  config.value.id = std::move(id);
  Config::store(config.value);
}

bool Config::get_key_confirmed() {
  auto& config = CONFIG();
  std::shared_lock lock(config.mutex);
  return config.value.key_confirmed;
}

void Config::set_key_confirmed(bool v) {
  auto& config = CONFIG();
  std::unique_lock lock(config.mutex);
  if (v == config.value.key_confirmed) return;
  config.value.key_confirmed = v;
  if (!v) config.value.keys_confirmed.clear();
  Config::store(config.value);
}

namespace detail {
void reset_config_record_for_test() {
  ConfigCell& cell = config_cell();
  std::lock_guard guard(cell.init_mutex);
  std::unique_lock lock(cell.shared.mutex);
  cell.shared.value = Config{};
  cell.ready.store(false, std::memory_order_release);
}
}  // namespace detail

}  // namespace zeb_common::config
