#include "ipc/sync_config_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"

namespace libvantrel::ipc {
namespace {

using K = JsonErrorKind;
using zeb_common::config::Config;
using zeb_common::config::Config2;

// The two frames of one payload: tag first (read from the text) and payload first
// (read from the buffered value).
std::string tag_first(std::string_view payload) { return fmt::format(R"({{"t":"SyncConfig","c":{}}})", payload); }
std::string payload_first(std::string_view payload) {
  return fmt::format(R"({{"c":{},"t":"SyncConfig"}})", payload);
}

// Expected result: none (a read), a pair made from the defaults by `edit`, or a failure.
struct Expect {
  enum class What { None, Pair, Fails } what = What::Fails;
  std::function<void(SyncConfigPair&)> edit;
};
Expect read_request() { return {Expect::What::None, {}}; }
Expect pair(std::function<void(SyncConfigPair&)> edit = [](SyncConfigPair&) {}) {
  return {Expect::What::Pair, std::move(edit)};
}
Expect fails() { return {Expect::What::Fails, {}}; }

struct SyncCase {
  std::string payload;
  Expect text;      // "t" before "c"
  Expect buffered;  // "c" before "t"
  SyncCase(std::string p, Expect both) : payload(std::move(p)), text(both), buffered(std::move(both)) {}
  SyncCase(std::string p, Expect t, Expect b) : payload(std::move(p)), text(std::move(t)), buffered(std::move(b)) {}
};

void check_frame(const std::string& frame, const Expect& want) {
  auto got = decode_data_text(frame);
  if (want.what == Expect::What::Fails) {
    EXPECT_FALSE(got.has_value()) << frame << " was read";
    return;
  }
  ASSERT_TRUE(got.has_value()) << frame << ": " << got.error().description;
  const auto* sync = got->get_if<data::SyncConfig>();
  ASSERT_NE(sync, nullptr) << frame;
  if (want.what == Expect::What::None) {
    EXPECT_FALSE(sync->payload.has_value()) << frame;
    return;
  }
  ASSERT_TRUE(sync->payload.has_value()) << frame;
  SyncConfigPair expected;
  want.edit(expected);
  EXPECT_EQ(sync->payload->first, expected.first) << frame << "\n got " << data_to_json(*got);
  EXPECT_EQ(sync->payload->second, expected.second) << frame << "\n got " << data_to_json(*got);
}

void run(const std::vector<SyncCase>& cases) {
  for (const auto& c : cases) {
    check_frame(tag_first(c.payload), c.text);
    check_frame(payload_first(c.payload), c.buffered);
  }
}

TEST(SyncConfigReader, ReadRequestInEveryForm) {
  for (const char* frame : {R"({"t":"SyncConfig"})", R"({"t":"SyncConfig","c":null})", R"({"c":null,"t":"SyncConfig"})",
                            R"(["SyncConfig",null])", R"({"t":{"SyncConfig":null},"c":null})"}) {
    check_frame(frame, read_request());
  }
  check_frame(R"(["SyncConfig"])", fails());
}

TEST(SyncConfigReader, WriteWithBothRecordsInEveryForm) {
  SyncConfigPair p;
  p.first.id = "123456789";
  p.first.enc_id = "00ZW5jcnlwdGVk";
  p.first.password = "01c2VjcmV0";
  p.first.salt = "abcdefghijklmnopqrstuvwxyz012345";
  p.first.key_pair.secret_key.assign(64, 7);
  p.first.key_pair.public_key.assign(32, 9);
  p.first.key_confirmed = true;
  p.first.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", false}};
  p.second.rendezvous_server = "rs-ny.example.com:21116";
  p.second.nat_type = 1;
  p.second.serial = 4;
  p.second.unlock_pin = "2468";
  p.second.trusted_devices = "00dHJ1c3RlZA==";
  p.second.socks = Socks5Server{"http://127.0.0.1:3128", "user \"q\"", "p\\w\n"};
  p.second.options = {{"allow-websocket", "Y"}, {"custom-rendezvous-server", "rs.example.com"}, {"\u00e9", ""}};

  const std::string written = data_to_json(data::SyncConfig{p});
  const std::string payload = to_json(p.first).insert(0, "[") + "," + to_json(p.second) + "]";
  for (const std::string& frame : {written, payload_first(payload), fmt::format(R"(["SyncConfig",{}])", payload)}) {
    check_frame(frame, pair([&](SyncConfigPair& e) { e = p; }));
  }
}

TEST(SyncConfigReader, PayloadShape) {
  run({
      {"[]", fails()},
      {"[{}]", fails()},
      {"[{},{}]", pair()},
      {"[ {} , {} ]", pair()},
      {"[{},{},{}]", fails()},
      {"[{},{},]", fails()},
      {"[[],[]]", pair()},
      {R"({"a":{},"b":{}})", fails()},
      {"{}", fails()},
      {R"("x")", fails()},
      {"5", fails()},
      {"true", fails()},
      {"[5,{}]", fails()},
      {"[{},null]", fails()},
      {R"([{},"x"])", fails()},
  });
}

TEST(SyncConfigReader, LenientFieldsOfTheIdentityRecord) {
  run({
      // Members in any order, with an unknown member holding an array of objects.
      {R"([{"salt":"s","zzz":[{"a":1},{"b":[2]}],"id":"i","key_confirmed":true},{}])", pair([](SyncConfigPair& e) {
         e.first.id = "i";
         e.first.salt = "s";
         e.first.key_confirmed = true;
       })},
      {R"([{"\u0069d":"i"},{}])", pair([](SyncConfigPair& e) { e.first.id = "i"; })},
      {R"([{"ID":"i"},{}])", pair()},
      {R"([{"id":"a","id":"b"},{}])", fails()},
      {R"([{"id":5,"id":"b"},{}])", fails()},
      {R"([{"salt":5},{}])", pair()},
      {R"([{"salt":null,"password":true,"enc_id":1.5},{}])", pair()},
      {R"([{"salt":[5]},{}])", fails(), pair()},
      {R"([{"salt":{"a":1}},{}])", fails(), pair()},
      {R"([{"key_pair":[[1,2],[3]]},{}])", pair([](SyncConfigPair& e) {
         e.first.key_pair.secret_key = {1, 2};
         e.first.key_pair.public_key = {3};
       })},
      {R"([{"key_pair":[[],[]]},{}])", pair()},
      {R"([{"key_pair":"AQID"},{}])", pair()},
      {R"([{"key_pair":[[256],[1]]},{}])", fails(), pair()},
      {R"([{"key_pair":[[1]]},{}])", fails(), pair()},
      {R"([{"key_pair":[[1],[2],[3]]},{}])", fails(), pair()},
      {R"([{"key_pair":{"a":[1]}},{}])", fails(), pair()},
      {R"([{"key_confirmed":"true"},{}])", pair()},
      {R"([{"keys_confirmed":{"k":true,"k":false}},{}])",
       pair([](SyncConfigPair& e) { e.first.keys_confirmed = {{"k", false}}; })},
      {R"([{"keys_confirmed":{"k":1}},{}])", fails(), pair()},
      {R"([{"keys_confirmed":["k"]},{}])", fails(), pair()},
      // The array form: fields in declaration order, `id` first.
      {R"([["i","e","p"],{}])", pair([](SyncConfigPair& e) {
         e.first.id = "i";
         e.first.enc_id = "e";
         e.first.password = "p";
       })},
      {R"([["i","e","p","s",[[1],[2]],true,{"k":true}],{}])", pair([](SyncConfigPair& e) {
         e.first = Config{"i", "e", "p", "s", {{1}, {2}}, true, {{"k", true}}};
       })},
      {R"([["i","e","p","s",[[1],[2]],true,{},8],{}])", fails()},
      {R"([[5,"e"],{}])", pair([](SyncConfigPair& e) { e.first.enc_id = "e"; })},
  });
}

TEST(SyncConfigReader, LenientFieldsOfTheSettingsRecord) {
  run({
      {R"([{},{"nat_type":2147483648}])", pair()},
      {R"([{},{"nat_type":-2147483648}])", pair([](SyncConfigPair& e) { e.second.nat_type = -2147483647 - 1; })},
      {R"([{},{"serial":4.0}])", pair()},
      {R"([{},{"serial":4e0}])", pair()},
      {R"([{},{"serial":"4"}])", pair()},
      {R"([{},{"serial":-0}])", pair()},
      {R"([{},{"serial":[4]}])", fails(), pair()},
      {R"([{},{"options":{"a":"1","a":"2"}}])", pair([](SyncConfigPair& e) { e.second.options = {{"a", "2"}}; })},
      {R"([{},{"options":{"a":"1","b":2}}])", fails(), pair()},
      {R"([{},{"options":"x"}])", pair()},
      {R"([{},{"rendezvous_server":"r","unlock_pin":7,"trusted_devices":"t"}])", pair([](SyncConfigPair& e) {
         e.second.rendezvous_server = "r";
         e.second.trusted_devices = "t";
       })},
      {R"([{},{"rendezvous_server":"a","rendezvous_server":"b"}])", fails()},
      {R"([{},["r",1,2,"u","t",null,{"k":"v"}]])", pair([](SyncConfigPair& e) {
         e.second = Config2{"r", 1, 2, "u", "t", std::nullopt, {{"k", "v"}}};
       })},
      {R"([{},["r",1,2,"u","t",null,{},0]])", fails()},
  });
}

TEST(SyncConfigReader, ProxyField) {
  run({
      {R"([{},{"socks":null}])", pair()},
      {R"([{},{"socks":{}}])", pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{}; })},
      {R"([{},{"socks":[]}])", pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{}; })},
      {R"([{},{"socks":["a:1"]}])", pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{"a:1", "", ""}; })},
      {R"([{},{"socks":{"password":"p","proxy":"a:1"}}])",
       pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{"a:1", "", "p"}; })},
      {R"([{},{"socks":{"proxy":5}}])", pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{}; })},
      {R"([{},{"socks":{"proxy":[5]}}])", fails(),
       pair([](SyncConfigPair& e) { e.second.socks = Socks5Server{}; })},
      {R"([{},{"socks":{"proxy":"a","proxy":"b"}}])", fails()},
      {R"([{},{"socks":["a","b","c","d"]}])", fails()},
      // `socks` is the one field whose wrong kind refuses the payload in both ways.
      {R"([{},{"socks":"a:1"}])", fails()},
      {R"([{},{"socks":5}])", fails()},
      {R"([{},{"socks":true}])", fails()},
  });
}

// Any field but `socks` given a string, number, literal or null of the wrong kind only
// loses its value; the message is still read in both ways.
TEST(SyncConfigReader, WrongScalarsNeverRefuseTheMessage) {
  const char* scalars[] = {R"("s")", "-7", "1.5", "1e400", "true", "false", "null"};
  const std::string_view fields[] = {"id",        "enc_id",           "password", "salt",
                                     "key_pair",  "key_confirmed",    "keys_confirmed"};
  const std::string_view fields2[] = {"rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices",
                                      "options"};
  for (const char* v : scalars) {
    for (std::string_view f : fields) {
      const std::string payload = fmt::format(R"([{{"{}":{}}},{{}}])", f, v);
      EXPECT_TRUE(decode_data_text(tag_first(payload)).has_value()) << payload;
      // A number beyond a double is refused while buffering, before any field rule.
      if (std::string_view(v) != "1e400") {
        EXPECT_TRUE(decode_data_text(payload_first(payload)).has_value()) << payload;
      }
    }
    for (std::string_view f : fields2) {
      const std::string payload = fmt::format(R"([{{}},{{"{}":{}}}])", f, v);
      EXPECT_TRUE(decode_data_text(tag_first(payload)).has_value()) << payload;
      if (std::string_view(v) != "1e400") {
        EXPECT_TRUE(decode_data_text(payload_first(payload)).has_value()) << payload;
      }
    }
  }
}

TEST(SyncConfigReader, MalformedJsonAnywhereRefuses) {
  run({
      {R"([{"id":"\ud800"},{}])", fails()},
      {R"([{"x":"\ud800"},{}])", pair(), fails()},  // skipped from the text, buffered strictly
      {R"([{"id" "i"},{}])", fails()},
      {R"([{"id":"i",},{}])", fails()},
      {R"([{"id":01},{}])", fails()},
      {R"([{5:"i"},{}])", fails()},
  });
  EXPECT_FALSE(decode_data_text(R"({"t":"SyncConfig","c":[{},{})").has_value());
}

TEST(SocksReader, ProxyPayloads) {
  struct SocksCase {
    std::string payload;
    std::optional<std::optional<Socks5Server>> want;  // nullopt: refused
  };
  const SocksCase cases[] = {
      {"null", std::optional<Socks5Server>()},
      {R"(["a","b"])", std::optional<Socks5Server>(Socks5Server{"a", "b", ""})},
      {R"({"username":"u","proxy":"p","x":[1]})", std::optional<Socks5Server>(Socks5Server{"p", "u", ""})},
      {R"(["a","b","c","d"])", std::nullopt},
      {R"("a")", std::nullopt},
      {"5", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const std::string& frame : {fmt::format(R"({{"t":"Socks","c":{}}})", c.payload),
                                     fmt::format(R"({{"c":{},"t":"Socks"}})", c.payload)}) {
      auto got = decode_data_text(frame);
      if (!c.want) {
        EXPECT_FALSE(got.has_value()) << frame;
        continue;
      }
      ASSERT_TRUE(got.has_value()) << frame << ": " << got.error().description;
      EXPECT_EQ(*got, Data{data::Socks{*c.want}}) << frame;
    }
  }
  auto absent = decode_data_text(R"({"t":"Socks"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, Data{data::Socks{}});
}

TEST(SyncConfigReader, FieldNameMatchers) {
  EXPECT_EQ(config_field_from_name("id"), 0u);
  EXPECT_EQ(config_field_from_name("keys_confirmed"), 6u);
  EXPECT_EQ(config2_field_from_name("rendezvous_server"), 0u);
  EXPECT_EQ(config2_field_from_name("socks"), 5u);
  EXPECT_EQ(config2_field_from_name("options"), 6u);
  EXPECT_EQ(socks5_server_field_from_name("password"), 2u);
  const std::string_view others[] = {"", "ID", "id ", "i", "options2", std::string_view("id\0", 3)};
  for (std::string_view other : others) {
    EXPECT_EQ(config_field_from_name(other), CONFIG_FIELD_COUNT) << other;
    EXPECT_EQ(config2_field_from_name(other), CONFIG2_FIELD_COUNT) << other;
    EXPECT_EQ(socks5_server_field_from_name(other), SOCKS5_SERVER_FIELD_COUNT) << other;
  }
}

}  // namespace
}  // namespace libvantrel::ipc
