/*
 * Follows the trusted-device list from its JSON form to its sealed place in the `Config2` record.
 * Table tests cover the JSON writer, the reader and the expiry rule without a file. The fixture
 * tests then go through `Config`, which filters out expired entries, seals the JSON into the
 * `trusted_devices` field and serves later reads from a cache. They change that field behind the
 * accessors' back to see when the cache must give way, with a fixed clock and a hook inside the
 * read to control timing.
 */
#include "zeb_common/config/trusted_devices.h"

#include <gtest/gtest.h>

#include <limits>

#include "config_store_fixture.h"
#include "zeb_common/password_security.h"

namespace store_test {
namespace {

namespace ps = zeb_common::password_security;
using cfg::Config;
using cfg::Config2;
using cfg::TrustedDevice;
using Devices = std::vector<TrustedDevice>;
using Bytes = std::vector<std::uint8_t>;

// Both are in milliseconds, so a device's age can be set exactly: `kNow - 91 * kDay` is one day
// past the lifetime.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

TrustedDevice device(Bytes hwid, std::int64_t time, std::string id = "123456789") {
  return TrustedDevice{std::move(hwid), time, std::move(id), "desk", "Linux"};
}

std::string json_of(const Devices& d) { return cfg::trusted_devices_to_json(d); }

TEST(TrustedDevicesJsonTest, WritesCompactJsonInFieldOrder) {
  EXPECT_EQ(json_of({}), "[]");
  const Devices devices = {
      TrustedDevice{{0, 255, 7}, -5, "1\"2\\3", "a\nb\x01\x7f", "Mac\xC3\xA9"},
      TrustedDevice{{}, 0, "", "", ""},
  };
  EXPECT_EQ(json_of(devices),
            "[{\"hwid\":[0,255,7],\"time\":-5,\"id\":\"1\\\"2\\\\3\",\"name\":\"a\\nb\\u0001\x7f\","
            "\"platform\":\"Mac\xC3\xA9\"},"
            "{\"hwid\":[],\"time\":0,\"id\":\"\",\"name\":\"\",\"platform\":\"\"}]");
  EXPECT_EQ(cfg::trusted_devices_from_json(json_of(devices)), devices);
  // Ill-formed UTF-8 would make a text no reader takes; it is written as U+FFFD.
  EXPECT_EQ(json_of({TrustedDevice{{}, 1, "\xFF", "", ""}}),
            "[{\"hwid\":[],\"time\":1,\"id\":\"\xEF\xBF\xBD\",\"name\":\"\",\"platform\":\"\"}]");
}

TEST(TrustedDevicesJsonTest, ReadingRules) {
  const TrustedDevice abc{{1, 2}, 9, "i", "n", "p"};
  struct Case {
    const char* name;
    std::string text;
    std::optional<Devices> expected;  // nullopt: unreadable
  };
  // The counts leave out the list and the entry object around the skipped value. 127 brackets is
  // the deepest nesting that passes and 128 the first that fails; 5000 would strain a reader that
  // recursed without a bound.
  const std::string deep_ok = std::string(100, '[') + std::string(100, ']');
  const std::string too_deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string at_limit = std::string(127, '[') + std::string(127, ']');
  const std::string past_limit = std::string(128, '[') + std::string(128, ']');
  // An entry is either an object with the five fields in free order, each exactly once, or an
  // array of exactly five. Unknown keys are skipped, but their values must still be valid JSON: a
  // lone surrogate inside one fails the text. Numbers must be written as integers, so `-0` reads
  // as 0 while `1.0`, `1e3` and `01` are refused. `nullopt` means unreadable, which differs from
  // the empty list that `[]` gives.
  const Case cases[] = {
      {"empty list with blanks", " \t\r\n[ ]\n ", Devices{}},
      {"object in another order, other keys skipped",
       R"([{"platform":"p","x":{"y":[1,{"z":null}],"w":-1.5e3},"name":"n","id":"i","time":9,"hwid":[1,2],"b":true}])",
       Devices{abc}},
      {"five-element array", R"([ [ [1 , 2] , 9 , "i" , "n" , "p" ] ])", Devices{abc}},
      {"hwid as a string gives its UTF-8 bytes", R"([["a\u00e9",9,"i","n","p"]])",
       Devices{TrustedDevice{{'a', 0xC3, 0xA9}, 9, "i", "n", "p"}}},
      {"escapes and a surrogate pair", R"([[[],9,"\"\\\/\b\f\n\r\t","\ud83d\ude00","p"]])",
       Devices{TrustedDevice{{}, 9, "\"\\/\b\f\n\r\t", "\xF0\x9F\x98\x80", "p"}}},
      {"time limits", R"([[[],-9223372036854775808,"","",""],[[],9223372036854775807,"","",""]])",
       Devices{TrustedDevice{{}, std::numeric_limits<std::int64_t>::min(), "", "", ""},
               TrustedDevice{{}, std::numeric_limits<std::int64_t>::max(), "", "", ""}}},
      {"skipped value nested 100 deep", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + deep_ok + "}]",
       Devices{TrustedDevice{}}},
      {"skipped value nested 127 deep", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + at_limit + "}]",
       Devices{TrustedDevice{}}},
      {"skipped value nested 128 deep", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + past_limit + "}]",
       std::nullopt},
      {"lone surrogate in a skipped value", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":["\udc00"]}])",
       std::nullopt},
      {"-0 as time and byte", R"([[[-0],-0,"","",""]])", Devices{TrustedDevice{{0}, 0, "", "", ""}}},
      {"skipped value nested too deep", R"([{"hwid":[],"time":0,"id":"","name":"","platform":"","x":)" + too_deep + "}]",
       std::nullopt},
      {"missing platform", R"([{"hwid":[],"time":0,"id":"","name":""}])", std::nullopt},
      {"key twice", R"([{"hwid":[],"time":0,"id":"","id":"","name":"","platform":""}])", std::nullopt},
      {"four elements", R"([[[],0,"",""]])", std::nullopt},
      {"six elements", R"([[[],0,"","","",""]])", std::nullopt},
      {"empty entry array", R"([[]])", std::nullopt},
      {"byte above 255", R"([[[256],0,"","",""]])", std::nullopt},
      {"negative byte", R"([[[-1],0,"","",""]])", std::nullopt},
      {"byte as a float", R"([[[1.0],0,"","",""]])", std::nullopt},
      {"time beyond 64 bits", R"([[[],9223372036854775808,"","",""]])", std::nullopt},
      {"time with an exponent", R"([[[],1e3,"","",""]])", std::nullopt},
      {"time with a leading zero", R"([[[],01,"","",""]])", std::nullopt},
      {"time as a string", R"([[[],"5","","",""]])", std::nullopt},
      {"id as a number", R"([[[],0,5,"",""]])", std::nullopt},
      {"hwid as null", R"([[null,0,"","",""]])", std::nullopt},
      {"lone surrogate", R"([[[],0,"\ud83d","",""]])", std::nullopt},
      {"raw control character in a string", "[[[],0,\"\x01\",\"\",\"\"]]", std::nullopt},
      {"trailing comma", R"([[[],0,"","",""],])", std::nullopt},
      {"trailing text", R"([] x)", std::nullopt},
      {"top level object", R"({"hwid":[]})", std::nullopt},
      {"element of another kind", R"([1])", std::nullopt},
      {"unterminated", R"([[[],0,"","",")", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = cfg::trusted_devices_from_json(c.text);
    // Stops before the comparison below can dereference an empty optional on either side.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
    if (r.has_value()) {
      EXPECT_EQ(*r, *c.expected) << c.name;
    }
  }
}

TEST(TrustedDevicesExpiryTest, NinetyDaysToTheMillisecondWithoutOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLife = cfg::TRUSTED_DEVICE_LIFETIME_MS;
  static_assert(kLife == 90 * kDay);
  struct Case {
    std::int64_t time, now;
    bool expired;
  } const cases[] = {
      {kNow - kLife, kNow, false}, {kNow - kLife - 1, kNow, true}, {kNow, kNow, false},
      {kMax, kNow, false},         {kMax, kMax, false},            {kMin, kMax, true},
      {kMin, 0, true},             {-kLife, 0, false},             {-kLife - 1, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cfg::trusted_device_expired(device({}, c.time), c.now), c.expired) << c.time << " at " << c.now;
}

class TrustedDevicesTest : public StoreFixture {
 protected:
  // Starts each test at `kNow`, so that ages don't depend on the day the tests run.
  void SetUp() override {
    StoreFixture::SetUp();
    set_now(kNow);
  }
  // The clock and the hook are not members of the fixture and would outlive the test. Left in
  // place, they would give later tests this fixed time, or call a lambda whose captured locals are
  // gone.
  void TearDown() override {
    cfg::detail::set_trusted_devices_clock_for_test({});
    cfg::detail::set_trusted_devices_read_hook_for_test({});
    StoreFixture::TearDown();
  }

  // The lambda holds `ms` by value because it is called long after this function has returned.
  static void set_now(std::int64_t ms) {
    cfg::detail::set_trusted_devices_clock_for_test(
        [ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); });
  }

  // The stored field, decrypted on this machine.
  static std::string stored_json() {
    // Reads through `load`, so it shows what is in the file and not what a cache holds. A text
    // that did not decrypt comes back marked, so that it can't pass for JSON in a comparison.
    auto plain = ps::decrypt_stored_value(Config2::load().trusted_devices);
    return plain.decrypted ? plain.text : "<not decrypted: " + plain.text + ">";
  }

  // A configuration write that replaces only the stored list text.
  static void write_stored_text(std::string text) {
    // Starts from the current record to keep its other fields, and goes past
    // `Config::set_trusted_devices`, so the list's cache gets no direct word of the change.
    Config2 c = Config2::get();
    c.trusted_devices = std::move(text);
    // `set` returns false for an equal record, so `text` has to differ from the one stored. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(Config2::set(std::move(c)));
  }
  // Encrypts without any check of the JSON, which lets tests store expired or unreadable lists
  // that still decrypt.
  static std::string sealed(const std::string& json) {
    return ps::encrypt_value_for_storage(json, ps::TRUSTED_DEVICES_MAX_CHARS);
  }
};

TEST_F(TrustedDevicesTest, SetDropsExpiredEntriesAndStoresTheRest) {
  const Devices kept = {device({1}, kNow), device({2}, kNow - 90 * kDay)};
  Devices given = kept;
  // One millisecond too old, and placed between two valid entries, the second of them exactly 90
  // days old. This checks the boundary and that the rest keep their order.
  given.insert(given.begin() + 1, device({3}, kNow - 90 * kDay - 1));
  Config::set_trusted_devices(given);
  EXPECT_EQ(Config::get_trusted_devices(), kept);
  EXPECT_EQ(stored_json(), json_of(kept));
  EXPECT_EQ(Config::get_trusted_devices_json(), json_of(kept));

  // The empty list is stored as the sealed "[]", not as an empty field.
  Config::set_trusted_devices({});
  EXPECT_TRUE(ps::looks_encrypted(Config2::load().trusted_devices));
  EXPECT_EQ(stored_json(), "[]");
  // Drops the record in memory, so the stored `[]` itself is what gives the empty list.
  cfg::detail::reset_config2_for_test();
  EXPECT_EQ(Config::get_trusted_devices(), Devices{});
}

TEST_F(TrustedDevicesTest, FirstReadDropsExpiredEntriesAndStoresTheRest) {
  const Devices fresh = {device({1}, kNow - kDay)};
  // Sealed directly, because `set_trusted_devices` would have dropped the 91-day-old entry before
  // storing it. The `get` that follows both filters the list and writes the shorter one back.
  write_stored_text(sealed(json_of({device({9}, kNow - 91 * kDay), fresh[0]})));
  EXPECT_EQ(Config::get_trusted_devices(), fresh);
  EXPECT_EQ(stored_json(), json_of(fresh));

  // Nothing expired: the stored text is left as it is.
  const std::string before = Config2::load().trusted_devices;
  // Makes the next `get` a first read again. It finds nothing to drop, so it must leave the text
  // exactly as it was.
  cfg::detail::reset_config2_for_test();
  EXPECT_EQ(Config::get_trusted_devices(), fresh);
  EXPECT_EQ(Config2::load().trusted_devices, before);
}

TEST_F(TrustedDevicesTest, SizeLimitIsExactlyOneMebibyteOfJson) {
  TrustedDevice big = device({}, kNow, "");
  big.name.clear();
  // Measures the JSON with an empty name, then fills the name up to the limit. Each `n` needs no
  // escape and adds exactly one byte, so the total comes to 1048576.
  const std::size_t base = json_of({big}).size();
  big.name.assign(cfg::TRUSTED_DEVICES_MAX_BYTES - base, 'n');
  ASSERT_EQ(json_of({big}).size(), 1048576u);
  Config::set_trusted_devices({big});
  EXPECT_EQ(stored_json(), json_of({big}));
  EXPECT_EQ(Config::get_trusted_devices(), Devices{big});

  const ino_t before = inode_of(config2_file());
  TrustedDevice bigger = big;
  // One byte over the limit. The whole new list is refused: the error gives the size, the file is
  // not touched and the previous list is still served.
  bigger.name += 'n';
  zeb_common::log::CaptureSink sink;
  Config::set_trusted_devices({bigger});
  EXPECT_EQ(errors(sink), std::vector<std::string>{"Trusted devices too large: 1048577"});
  EXPECT_EQ(inode_of(config2_file()), before);
  EXPECT_EQ(Config::get_trusted_devices(), Devices{big});
}

TEST_F(TrustedDevicesTest, StoredTextsThatGiveAnEmptyList) {
  // Hardware id given as a string in the stored text.
  write_stored_text(sealed(R"([{"hwid":"hw-1","time":)" + std::to_string(kNow) +
                           R"(,"id":"1","name":"n","platform":"p"}])"));
  EXPECT_EQ(Config::get_trusted_devices(), (Devices{TrustedDevice{{'h', 'w', '-', '1'}, kNow, "1", "n", "p"}}));

  // Decrypted but unreadable: empty, and served from the cache until the next change.
  write_stored_text(sealed(R"([{"hwid":[],"time":0,"id":"","name":""}])"));
  EXPECT_EQ(Config::get_trusted_devices(), Devices{});
  // An unreadable list is served as empty but must not be overwritten by an empty one, so the
  // stored text has to survive both reads.
  const std::string unreadable = Config2::load().trusted_devices;
  EXPECT_EQ(Config::get_trusted_devices(), Devices{});
  EXPECT_EQ(Config2::load().trusted_devices, unreadable);

  // Plain JSON is not taken.
  write_stored_text(json_of({device({1}, kNow)}));
  EXPECT_EQ(Config::get_trusted_devices(), Devices{});

  // Sealed on another machine: empty, and not cached, so the list is read once it opens.
  const Devices list = {device({7}, kNow)};
  write_stored_text(sealed(json_of(list)));
  use_machine("another-machine");
  EXPECT_EQ(Config::get_trusted_devices(), Devices{});
  // Neither a write nor a reset lies between the two reads. Had the empty result been cached, this
  // second read would return it instead of the list.
  use_machine("identity-test-machine-a");
  EXPECT_EQ(Config::get_trusted_devices(), list);
}

TEST_F(TrustedDevicesTest, RemovalMatchesWholeHardwareIdsAndAlwaysRewrites) {
  // `a`'s id is a prefix of `b`'s, so a match on leading bytes would wrongly remove `b`. `a` is
  // listed twice and both copies must go; the id {9} matches no device and is ignored.
  const TrustedDevice a = device({1, 2}, kNow), b = device({1, 2, 3}, kNow), c = device({'x'}, kNow);
  Config::set_trusted_devices({a, b, c, a});
  Config::remove_trusted_devices({{1, 2}, {'x'}, {9}});
  EXPECT_EQ(Config::get_trusted_devices(), Devices{b});
  EXPECT_EQ(stored_json(), json_of({b}));

  // Here `b`'s id is a prefix of the one to remove, so nothing matches. The list is sealed and
  // written again even so: the ciphertext and the inode change while the JSON stays the same.
  const std::string before = Config2::load().trusted_devices;
  const ino_t inode = inode_of(config2_file());
  Config::remove_trusted_devices({{1, 2, 3, 4}});
  EXPECT_EQ(Config::get_trusted_devices(), Devices{b});
  EXPECT_NE(Config2::load().trusted_devices, before);
  EXPECT_NE(inode_of(config2_file()), inode);
  EXPECT_EQ(stored_json(), json_of({b}));
}

TEST_F(TrustedDevicesTest, ConfigurationWriteReplacesTheListServed) {
  const Devices old_list = {device({1}, kNow)}, new_list = {device({2}, kNow, "other")};
  Config::set_trusted_devices(old_list);
  // This read is needed: it fills the cache with the old list, which the write below must then
  // displace.
  ASSERT_EQ(Config::get_trusted_devices(), old_list);
  write_stored_text(sealed(json_of(new_list)));
  EXPECT_EQ(Config::get_trusted_devices(), new_list);
  EXPECT_EQ(Config::get_trusted_devices_json(), json_of(new_list));

  // A later change starts from the new list, not from the one cached before.
  Config::remove_trusted_devices({{9}});
  EXPECT_EQ(stored_json(), json_of(new_list));
}

TEST_F(TrustedDevicesTest, ReaderOfAnOlderTextNeverFillsTheCache) {
  const Devices old_list = {device({1}, kNow)}, newer = {device({2}, kNow)};
  struct Case {
    const char* name;
    std::function<void()> change;
  } const cases[] = {
      {"configuration write", [&] { write_stored_text(sealed(json_of(newer))); }},
      {"set", [&] { Config::set_trusted_devices(newer); }},
  };
  for (const Case& c : cases) {
    write_stored_text(sealed(json_of(old_list)));
    bool ran = false;
    // The hook runs inside `get_trusted_devices`, after the stored text has been taken, which is
    // why that call still returns the old list. The change thus lands between reading the text and
    // filling the cache.
    cfg::detail::set_trusted_devices_read_hook_for_test([&] {
      // Lets the change run once. Should the change itself read the list, the nested call returns
      // here instead of starting over.
      if (std::exchange(ran, true)) return;
      c.change();
    });
    // The overtaken read may return the list it began with, but must not keep it. If it did, the
    // second `get` below would serve `old_list` instead of `newer`.
    EXPECT_EQ(Config::get_trusted_devices(), old_list) << c.name;
    cfg::detail::set_trusted_devices_read_hook_for_test({});
    // Without this, a hook that was never called could go unnoticed as the cause of a failure
    // below.
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(Config::get_trusted_devices(), newer) << c.name;
  }
}

}  // namespace
}  // namespace store_test
