// Per-server memory of which TLS flavour last connected, so the next connection to the
// same server starts with what worked instead of paying for failed handshakes again.
// Both caches live for the process, are never written to disk, and are keyed by the
// host part of a URL (tls_cache_key). Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zeb_common::tls {

// TLS flavour of a client connection.
enum class TlsType : std::uint8_t {
  Plain = 0,        // no TLS (ws:// or http://)
  PlatformTls = 1,  // the operating system's TLS service
  BuiltinTls = 2,   // the TLS library built into the program
};

// Accept-invalid value handed to the connection code: whether a TLS connection accepts
// invalid server certificates.
inline constexpr std::uint8_t kAcceptInvalidNo = 0;
inline constexpr std::uint8_t kAcceptInvalidYes = 1;
inline constexpr std::uint8_t kAcceptInvalidUndecided = 2;  // check first; a relaxed retry may follow

// Cache key of `url`: its host part with the port when it has one. Drops everything up to
// and including the first "://" (when present), then everything up to and including the
// last '@' of what is left, then cuts before the first '/' or '?'. The result is a view
// into `url` and may be empty ("https://" gives ""). Keys compare byte for byte.
std::string_view tls_cache_key(std::string_view url);

// True when `url` begins with exactly "ws://" or "http://" (lower case). Plain URLs are
// never stored.
bool is_plain_tls_url(std::string_view url);

// Records that the last successful connection to `url`'s server used `type`, with invalid
// certificates accepted or not. Replaces an earlier entry of the same key; does nothing
// for a plain URL.
void remember_tls_choice(std::string_view url, TlsType type, bool accept_invalid);

// The flavour remembered for `url`'s server: Plain for a plain URL, absent when nothing is
// known. Not affected by any option.
std::optional<TlsType> cached_tls_type(std::string_view url);

// The accept-invalid value for `url`. Reads option "allow-insecure-tls-fallback" on every
// call: unless it is exactly "Y", or for a plain URL, the answer is kAcceptInvalidNo;
// otherwise kAcceptInvalidYes or kAcceptInvalidNo as remembered, kAcceptInvalidUndecided
// when nothing is remembered.
std::uint8_t cached_accept_invalid_cert(std::string_view url);

// Empties both caches (the type cache first, then the flag cache; the two locks are never
// held together), so every server goes through its fallback sequence afresh.
void clear_tls_caches();

}  // namespace zeb_common::tls
