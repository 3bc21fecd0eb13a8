#include <gtest/gtest.h>

#include "config_store_fixture.h"
#include "zeb_common/config/rendezvous.h"

namespace store_test {
namespace {

using cfg::Config2;

class RendezvousTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    cfg::reset_rendezvous_latency();
  }
  void TearDown() override {
    cfg::reset_rendezvous_latency();
    StoreFixture::TearDown();
  }
  static void set_config2(std::int32_t serial, cfg::OptionMap options, std::string server = {}) {
    Config2 c = Config2::get();
    c.serial = serial;
    c.options = std::move(options);
    c.rendezvous_server = std::move(server);
    Config2::set(std::move(c));
  }
};

TEST_F(RendezvousTest, ServerListAndServerInUse) {
  const std::string builtin(cfg::default_rendezvous_server());
  EXPECT_TRUE(builtin.ends_with(".invalid")) << builtin;
  const std::string list = "a.example.org, a.example.org,,nodot,a.example.org";
  struct Case {
    const char* name;
    std::int32_t serial;
    cfg::OptionMap options;
    std::string chosen;
    std::vector<std::string> servers;
    std::string server;
  };
  const Case cases[] = {
      {"built-in default", 0, {}, "", {builtin}, builtin + ":21116"},
      {"custom host", 9, {{"custom-rendezvous-server", "my.host"}, {"rendezvous-servers", list}}, "c.example.org",
       {"my.host"}, "my.host:21116"},
      {"custom pair is one server", 0, {{"custom-rendezvous-server", "a.b,c.d"}}, "", {"a.b,c.d"}, "a.b,c.d:21116"},
      {"custom with a port", 0, {{"custom-rendezvous-server", "h.x:1"}}, "", {"h.x:1"}, "h.x:1"},
      {"bare IPv6 address", 0, {{"custom-rendezvous-server", "fd00::1"}}, "", {"fd00::1"}, "fd00::1"},
      {"serial 3 ignores the list", 3, {{"rendezvous-servers", list}}, "", {builtin}, builtin + ":21116"},
      {"serial 4 uses the dotted entries", 4, {{"rendezvous-servers", list}}, "",
       {"a.example.org", " a.example.org", "a.example.org"}, "a.example.org:21116"},
      {"serial 4 without dotted entries", 4, {{"rendezvous-servers", "x,,y"}}, "", {builtin}, builtin + ":21116"},
      {"chosen server first", 4, {{"rendezvous-servers", list}}, "c.example.org",
       {"a.example.org", " a.example.org", "a.example.org"}, "c.example.org:21116"},
  };
  for (const Case& c : cases) {
    set_config2(c.serial, c.options, c.chosen);
    EXPECT_EQ(cfg::get_rendezvous_servers(), c.servers) << c.name;
    EXPECT_EQ(cfg::get_rendezvous_server(), c.server) << c.name;
  }
}

TEST_F(RendezvousTest, FastestMeasuredServerBecomesTheOneInUse) {
  set_config2(0, {}, "old.example.org");
  const ino_t before = inode_of(config2_file());
  cfg::update_rendezvous_latency("a.example.org", -1);
  cfg::update_rendezvous_latency("b.example.org", 0);
  EXPECT_EQ(Config2::get().rendezvous_server, "old.example.org");
  EXPECT_EQ(inode_of(config2_file()), before);

  cfg::update_rendezvous_latency("c.example.org", 3000);
  EXPECT_EQ(Config2::get().rendezvous_server, "c.example.org");
  cfg::update_rendezvous_latency("d.example.org", 1500);
  EXPECT_EQ(Config2::get().rendezvous_server, "d.example.org");
  EXPECT_EQ(Config2::load().rendezvous_server, "d.example.org");

  const ino_t stored = inode_of(config2_file());
  cfg::update_rendezvous_latency("e.example.org", 9000);
  EXPECT_EQ(inode_of(config2_file()), stored);

  cfg::update_rendezvous_latency("f.example.org", 1500);
  const std::string tied = Config2::get().rendezvous_server;
  EXPECT_TRUE(tied == "d.example.org" || tied == "f.example.org") << tied;

  cfg::reset_rendezvous_latency();
  cfg::update_rendezvous_latency("e.example.org", 9000);
  EXPECT_EQ(Config2::get().rendezvous_server, "e.example.org");
  std::lock_guard lock(cfg::RENDEZVOUS_LATENCY().mutex);
  EXPECT_EQ(cfg::RENDEZVOUS_LATENCY().latencies, (std::map<std::string, std::int64_t>{{"e.example.org", 9000}}));
}

TEST_F(RendezvousTest, ChangeIsLoggedAtDebugLevel) {
  zeb_common::log::CaptureSink sink;
  cfg::update_rendezvous_latency("a.example.org", 10);
  EXPECT_EQ(sink.messages(zeb_common::log::Level::Debug),
            (std::vector<std::string>{"Update rendezvous_server in config to a.example.org",
                                      "{\"a.example.org\": 10}"}));
}

}  // namespace
}  // namespace store_test
