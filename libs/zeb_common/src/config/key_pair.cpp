#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "zeb_common/config/config.h"
#include "base/log.h"
#include "base/thread_body.h"
#include "zeb_common/machine_uid.h"

namespace zeb_common::config {

namespace detail {
void reset_config_record_for_test();
}

namespace {
constexpr std::string_view kTarget = "zeb_common::config";

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

// Detached saves still running, so tests (and nothing else) can wait for them.
struct PendingSaves {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

PendingSaves& pending_saves() {
  static auto* saves = new PendingSaves;
  return *saves;
}

void finish_save() {
  auto& saves = pending_saves();
  std::lock_guard lock(saves.mutex);
  --saves.count;
  saves.done.notify_all();
}

void start_background_save(const KeyPair& pair) {
  auto& saves = pending_saves();
  {
    std::lock_guard lock(saves.mutex);
    ++saves.count;
  }
  try {
    std::thread([copy = pair]() mutable {
      run_thread_body(kTarget, "key pair save", [&] { Config::set_key_pair(std::move(copy)); });
      finish_save();
    }).detach();
  } catch (const std::system_error& e) {
    // Saving on this thread could deadlock: the caller may hold CONFIG (a store
    // that fell back to the key pair). The cache keeps the pair for this process.
    finish_save();
    LOG_ERROR(kTarget, "Failed to start saving the new key pair: {}", e.what());
  }
}

KeyPair generate_key_pair() {
  if (sodium_init() < 0) return {};
  KeyPair pair{std::vector<std::uint8_t>(crypto_sign_ed25519_SECRETKEYBYTES),
               std::vector<std::uint8_t>(crypto_sign_ed25519_PUBLICKEYBYTES)};
  unsigned char secret[crypto_sign_ed25519_SECRETKEYBYTES];
  crypto_sign_ed25519_keypair(pair.public_key.data(), secret);
  std::copy(std::begin(secret), std::end(secret), pair.secret_key.begin());
  sodium_memzero(secret, sizeof secret);
  return pair;
}

// The cached pair, else the pair stored in the identity file (cached when its
// secret key is not empty); never generates.
std::optional<std::vector<std::uint8_t>> stored_public_key() {
  auto& cache = KEY_PAIR();
  std::lock_guard lock(cache.mutex);
  if (!cache.value.has_value()) {
    Config loaded = Config::load();
    if (loaded.key_pair.secret_key.empty()) return std::nullopt;
    cache.value = std::move(loaded.key_pair);
  }
  return cache.value->public_key;
}

// The machine-bound encryption reaches the key pair only through this source.
const bool kKeyPairSourceRegistered = [] {
  set_key_pair_source(KeyPairSource{
      [] { return Config::get_key_pair().public_key; },
      [] { return stored_public_key(); },
  });
  return true;
}();
}  // namespace

KeyPairCache& KEY_PAIR() {
  static auto* cache = new KeyPairCache;
  return *cache;
}

KeyPair Config::get_key_pair() {
  auto& cache = KEY_PAIR();
  std::lock_guard lock(cache.mutex);
  if (cache.value.has_value()) return *cache.value;
  Config loaded = Config::load();
  if (!loaded.key_pair.secret_key.empty()) {
    cache.value = std::move(loaded.key_pair);
  } else {
    LOG_INFO(kTarget, "Generated new keypair for id: {}", loaded.id);
    cache.value = generate_key_pair();
    start_background_save(*cache.value);
  }
  return *cache.value;
}

void Config::set_key_pair(KeyPair pair) {
  auto& config = CONFIG();
  std::unique_lock lock(config.mutex);
  wipe(config.value.key_pair.secret_key);
  config.value.key_pair = std::move(pair);
  Config::store(config.value);
}

namespace detail {
void wait_key_pair_saves_for_test() {
  auto& saves = pending_saves();
  std::unique_lock lock(saves.mutex);
  saves.done.wait(lock, [&] { return saves.count == 0; });
}

void reset_for_test() {
  wait_key_pair_saves_for_test();
  reset_config_record_for_test();
  auto& cache = KEY_PAIR();
  std::lock_guard lock(cache.mutex);
  if (cache.value.has_value()) wipe(cache.value->secret_key);
  cache.value.reset();
}
}  // namespace detail

}  // namespace zeb_common::config
