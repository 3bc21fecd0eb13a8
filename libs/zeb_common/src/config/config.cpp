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
#include "zeb_common/config/toml_fields.h"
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

Result<Config> config_from_table(const toml::table& table) { return read_toml_record<Config>(table); }

// The file form: `id` is never written.
TomlTable config_to_toml(const Config& c) { return write_toml_record(c); }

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

namespace {
void append_debug(std::string& out, const std::string& text, FieldForm form) {
  if (form == FieldForm::Secret) {
    out += kSecretMask;
  } else {
    out += fmt::format("{:?}", text);
  }
}
void append_debug(std::string& out, const KeyPair& pair, FieldForm) {
  out += '(';
  out += kSecretMask;
  out += ", ";
  append_bytes(out, pair.public_key);
  out += ')';
}
void append_debug(std::string& out, bool flag, FieldForm) { out += flag ? "true" : "false"; }
void append_debug(std::string& out, const std::map<std::string, bool>& flags, FieldForm) {
  out += '{';
  bool first = true;
  for (const auto& [key, flag] : flags) {
    out += fmt::format("{}{:?}: {}", first ? "" : ", ", key, flag);
    first = false;
  }
  out += '}';
}
}  // namespace

std::string Config::debug_string() const {
  std::string out = "Config { ";
  bool first = true;
  for_each_field<Config>([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    append_debug(out, this->*f.member, f.form);
  });
  out += " }";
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
      Config first = initialise_config();
      std::unique_lock write(cell.shared.mutex);
      cell.shared.value = std::move(first);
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
