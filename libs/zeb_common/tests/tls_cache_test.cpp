/*
 * Pins how a URL is reduced to the key of the TLS caches, and how the remembered TLS type and the
 * accept-invalid answer behave side by side. The fixture tests store a choice with
 * remember_tls_choice and read it back through two lookups; the accept-invalid lookup also depends
 * on the option allow-insecure-tls-fallback, the type lookup does not. Caches and options are
 * shared by the whole process, so the fixture resets them and moves HOME to a fresh directory
 * before each test.
 */
#include "zeb_common/tls.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"

namespace {

namespace fs = std::filesystem;
using namespace zeb_common::tls;
using zeb_common::config::Config;

TEST(TlsCacheKey, HostPartOfTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://10.1.2.3:8080/ws/id", "10.1.2.3:8080"},
      {"https://u:p@relay:8443/x?y=1", "relay:8443"},
      {"relay:21116", "relay:21116"},
      {"wss://a/b@c/d", "c"},  // the last '@' anywhere, even in the path
      {"https://", ""},
      {"relay/x?y", "relay"},
      {"relay?y/x", "relay"},
      {"a://b://c", "b:"},  // only the first "://" is dropped
  };
  for (auto [url, key] : cases) EXPECT_EQ(tls_cache_key(url), key) << url;
}

class TlsCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tls_cache_XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
    // string literal.
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    zeb_common::config::detail::reset_config2_for_test();
    zeb_common::config::detail::reset_option_layers_for_test();
    clear_tls_caches();
  }
  void TearDown() override {
    zeb_common::config::detail::reset_config2_for_test();
    fs::remove_all(home_);
  }
  fs::path home_;
};

TEST_F(TlsCache, PlainUrlsAreNeverStored) {
  // The option is on so that the "no" below can come only from the URL being plain.
  Config::set_option("allow-insecure-tls-fallback", "Y");
  remember_tls_choice("ws://10.1.2.3:8080", TlsType::BuiltinTls, true);
  remember_tls_choice("http://proxy:3128", TlsType::PlatformTls, true);
  EXPECT_EQ(cached_tls_type("ws://10.1.2.3:8080"), TlsType::Plain);
  EXPECT_EQ(cached_accept_invalid_cert("ws://10.1.2.3:8080"), kAcceptInvalidNo);
  // Stored under the same key, the non-plain form finds nothing.
  EXPECT_EQ(cached_tls_type("wss://10.1.2.3:8080"), std::nullopt);
  EXPECT_EQ(cached_tls_type("https://proxy:3128"), std::nullopt);
  // Only exact lower-case "ws://" and "http://" are plain.
  remember_tls_choice("WS://relay", TlsType::BuiltinTls, false);
  EXPECT_EQ(cached_tls_type("WS://relay"), TlsType::BuiltinTls);
}

TEST_F(TlsCache, AcceptInvalidFollowsTheOption) {
  const std::string url = "wss://relay:443/ws";
  Config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(cached_accept_invalid_cert(url), kAcceptInvalidUndecided);
  remember_tls_choice(url, TlsType::BuiltinTls, true);
  EXPECT_EQ(cached_accept_invalid_cert(url), kAcceptInvalidYes);
  // Of the values tried, only a capital "Y" switches the fallback on; a lower-case "y" and the
  // empty string count as off, though an accepted invalid certificate was remembered.
  for (const char* off : {"N", "y", ""}) {
    Config::set_option("allow-insecure-tls-fallback", off);
    EXPECT_EQ(cached_accept_invalid_cert(url), kAcceptInvalidNo) << off;
    EXPECT_EQ(cached_tls_type(url), TlsType::BuiltinTls) << "the type ignores the option";
  }
  Config::set_option("allow-insecure-tls-fallback", "Y");
  remember_tls_choice(url, TlsType::PlatformTls, false);  // replaces both values
  EXPECT_EQ(cached_tls_type(url), TlsType::PlatformTls);
  // The option is on again, so this "no" comes from the false just stored, unlike those in the
  // loop.
  EXPECT_EQ(cached_accept_invalid_cert(url), kAcceptInvalidNo);
}

TEST_F(TlsCache, KeysShareEntriesByHostAndPort) {
  remember_tls_choice("https://u:p@relay:8443", TlsType::PlatformTls, false);
  EXPECT_EQ(cached_tls_type("https://relay:8443/path?q"), TlsType::PlatformTls);
  EXPECT_EQ(cached_tls_type("https://relay:443"), std::nullopt);
}

TEST_F(TlsCache, ClearEmptiesBoth) {
  Config::set_option("allow-insecure-tls-fallback", "Y");
  remember_tls_choice("wss://a", TlsType::BuiltinTls, true);
  remember_tls_choice("https://b", TlsType::PlatformTls, false);
  clear_tls_caches();
  EXPECT_EQ(cached_tls_type("wss://a"), std::nullopt);
  EXPECT_EQ(cached_tls_type("https://b"), std::nullopt);
  EXPECT_EQ(cached_tls_type("ws://a"), TlsType::Plain);
  // With the option on and nothing stored the answer is undecided, while plain URLs keep their
  // fixed answers after a clear.
  EXPECT_EQ(cached_accept_invalid_cert("wss://a"), kAcceptInvalidUndecided);
  EXPECT_EQ(cached_accept_invalid_cert("ws://a"), kAcceptInvalidNo);
}

}  // namespace
