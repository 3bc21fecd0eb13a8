#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "zeb_common/config/config.h"
#include "zeb_common/tls.h"

namespace zeb_common::tls {

namespace {

// Transparent hashing lets a lookup hash the key view in place; only a write copies it.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

template <class V>
struct Cache {
  std::shared_mutex mu;
  std::unordered_map<std::string, V, KeyHash, std::equal_to<>> map;

  void put(std::string_view key, V value) {
    std::unique_lock lock(mu);
    map.insert_or_assign(std::string(key), value);
  }
  std::optional<V> get(std::string_view key) {
    std::shared_lock lock(mu);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void clear() {
    std::unique_lock lock(mu);
    map.clear();  // keeps the bucket array
  }
};

Cache<TlsType>& TLS_TYPE_CACHE() {
  static Cache<TlsType> cache;
  return cache;
}

Cache<bool>& TLS_ACCEPT_INVALID_CACHE() {
  static Cache<bool> cache;
  return cache;
}

}  // namespace

std::string_view tls_cache_key(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (auto end = rest.find_first_of("/?"); end != std::string_view::npos) rest = rest.substr(0, end);
  return rest;
}

bool is_plain_tls_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

void remember_tls_choice(std::string_view url, TlsType type, bool accept_invalid) {
  if (is_plain_tls_url(url)) return;
  auto key = tls_cache_key(url);
  TLS_TYPE_CACHE().put(key, type);
  TLS_ACCEPT_INVALID_CACHE().put(key, accept_invalid);
}

std::optional<TlsType> cached_tls_type(std::string_view url) {
  if (is_plain_tls_url(url)) return TlsType::Plain;
  return TLS_TYPE_CACHE().get(tls_cache_key(url));
}

std::uint8_t cached_accept_invalid_cert(std::string_view url) {
  // Read before any lock: a change of the option is seen by the next call.
  if (config::Config::get_option("allow-insecure-tls-fallback") != "Y") return kAcceptInvalidNo;
  if (is_plain_tls_url(url)) return kAcceptInvalidNo;
  auto flag = TLS_ACCEPT_INVALID_CACHE().get(tls_cache_key(url));
  if (!flag) return kAcceptInvalidUndecided;
  return *flag ? kAcceptInvalidYes : kAcceptInvalidNo;
}

void clear_tls_caches() {
  TLS_TYPE_CACHE().clear();
  TLS_ACCEPT_INVALID_CACHE().clear();
}

}  // namespace zeb_common::tls
