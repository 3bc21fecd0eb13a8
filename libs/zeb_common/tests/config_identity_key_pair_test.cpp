#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "config_identity_fixture.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace {

using namespace identity_test;
using zeb_common::config::Config;
using zeb_common::config::KEY_PAIR;
using zeb_common::config::KeyPair;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
namespace ps = zeb_common::password_security;

class KeyPairTest : public IdentityFixture {
 protected:
  static KeyPair stored_pair() {
    toml::table t = toml::parse(read_file(identity_file()));
    KeyPair pair;
    auto* lists = t["key_pair"].as_array();
    if (lists == nullptr || lists->size() != 2) return pair;
    for (auto& n : *lists->get(0)->as_array()) pair.secret_key.push_back(static_cast<std::uint8_t>(n.value_or(0)));
    for (auto& n : *lists->get(1)->as_array()) pair.public_key.push_back(static_cast<std::uint8_t>(n.value_or(0)));
    return pair;
  }

  static std::size_t count(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
};

TEST_F(KeyPairTest, FirstCallGeneratesAndTheBackgroundSaveStoresIt) {
  Config::get();  // first use writes the file with empty key lists
  CaptureSink sink;
  KeyPair pair = Config::get_key_pair();
  EXPECT_EQ(pair.secret_key.size(), 64u);
  EXPECT_EQ(pair.public_key.size(), 32u);
  // The secret key holds the public key in its second half.
  EXPECT_TRUE(std::equal(pair.public_key.begin(), pair.public_key.end(), pair.secret_key.begin() + 32));
  EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"Generated new keypair for id: "});

  zeb_common::config::detail::wait_key_pair_saves_for_test();
  EXPECT_EQ(stored_pair(), pair);
  EXPECT_EQ(Config::get().key_pair, pair);

  const ino_t inode = inode_of(identity_file());
  EXPECT_EQ(Config::get_key_pair(), pair);
  EXPECT_EQ(inode_of(identity_file()), inode);
  EXPECT_EQ(count(sink.messages(), "Generated new keypair"), 1u);
}

TEST_F(KeyPairTest, StoredPairIsUsedUnchangedWhateverItsLengths) {
  write_file(identity_file(), "enc_id = '" + ps::encrypt_value_for_storage("5", 128) +
                                  "'\nkey_pair = [[1, 2, 3], []]\n");
  CaptureSink sink;
  EXPECT_EQ(Config::get_key_pair(), (KeyPair{{1, 2, 3}, {}}));
  EXPECT_EQ(count(sink.messages(), "Generated new keypair"), 0u);
}

TEST_F(KeyPairTest, SetDropsCacheOnlyForAnotherPair) {
  const KeyPair first = Config::get_key_pair();
  zeb_common::config::detail::wait_key_pair_saves_for_test();

  CaptureSink sink(Level::Info);
  Config c = Config::get();
  c.key_confirmed = true;
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(count(sink.messages(), "key pair cache invalidated"), 0u);
  EXPECT_EQ(Config::get_key_pair(), first);

  const KeyPair other{std::vector<std::uint8_t>(64, 9), std::vector<std::uint8_t>(32, 9)};
  c.key_pair = other;
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"key pair cache invalidated"});
  EXPECT_EQ(Config::get_key_pair(), other);
  EXPECT_EQ(stored_pair(), other);
}

TEST_F(KeyPairTest, SetWithRecordPairDropsADifferentCachedPair) {
  Config::get();
  {
    auto& cache = KEY_PAIR();
    std::lock_guard lock(cache.mutex);
    cache.value = KeyPair{{4}, {4}};
  }
  Config c = Config::get();
  c.salt = "changed";
  CaptureSink sink(Level::Info);
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"key pair cache invalidated"});
  std::lock_guard lock(KEY_PAIR().mutex);
  EXPECT_FALSE(KEY_PAIR().value.has_value());
}

TEST_F(KeyPairTest, ConcurrentFirstCallersShareOnePair) {
  Config::get();
  CaptureSink sink(Level::Info);
  constexpr int kThreads = 4;
  std::barrier start(kThreads);
  std::vector<KeyPair> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = Config::get_key_pair();
    });
  for (auto& t : threads) t.join();
  zeb_common::config::detail::wait_key_pair_saves_for_test();
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(count(sink.messages(), "Generated new keypair"), 1u);
  EXPECT_EQ(stored_pair(), got[0]);
}

// Without a readable machine id the public key is the machine id; values
// sealed that way still open once the machine id is readable again.
TEST_F(KeyPairTest, PublicKeyStandsInForAnUnreadableMachineId) {
  Config::get();  // id sealed under machine a
  use_machine("");
  CaptureSink sink(Level::Error);
  const std::vector<std::uint8_t> uid = zeb_common::get_machine_uid();
  const KeyPair pair = Config::get_key_pair();
  EXPECT_EQ(uid, pair.public_key);
  const std::string sealed = ps::encrypt_value_for_storage("sealed-under-key", 128);
  zeb_common::config::detail::wait_key_pair_saves_for_test();

  for (int i = 0; i < 40; ++i) zeb_common::get_machine_uid();
  EXPECT_EQ(count(sink.messages(), "Failed to get machine uid: "), 30u);

  // A new process on a machine whose id reads again: the cache is empty and
  // the stored pair's public key opens the value.
  reset_statics();
  use_machine("identity-test-machine-a");
  auto opened = ps::decrypt_stored_value(sealed);
  EXPECT_TRUE(opened.decrypted);
  EXPECT_EQ(opened.text, "sealed-under-key");
  std::lock_guard lock(KEY_PAIR().mutex);
  EXPECT_EQ(KEY_PAIR().value, pair);
}

}  // namespace
