#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "config_identity_fixture.h"
#include "zeb_common/server_address.h"

namespace zeb_common::server_address {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(PortOfAddress, SplitsHostAndPortOrGivesNone) {
  struct Case {
    const char* address;
    std::optional<HostPort> expected;
  };
  const Case cases[] = {
      {"host:80", HostPort{"host", 80}},
      {"1.2.3.4:21116", HostPort{"1.2.3.4", 21116}},
      {"[2001:db8::1]:21116", HostPort{"[2001:db8::1]", 21116}},
      {"[a:b]:8", HostPort{"[a:b]", 8}},
      {"host:+80", HostPort{"host", 80}},
      {"host:0080", HostPort{"host", 80}},
      {"host:99999", HostPort{"host", 99999}},  // no 65535 cap
      {"host:2147483647", HostPort{"host", kMax}},
      {":80", HostPort{"", 80}},
      {"host", std::nullopt},
      {"", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:-5", std::nullopt},
      {"host:+-5", std::nullopt},
      {"host:++5", std::nullopt},
      {"host:abc", std::nullopt},
      {"host: 80", std::nullopt},
      {"host:80 ", std::nullopt},
      {"host:1:2", std::nullopt},
      {"host:2147483648", std::nullopt},  // past the signed 32-bit range
      {"2001:db8::1", std::nullopt},      // a bare IPv6 literal has no port
      {"cafe:8080", std::nullopt},        // reads as a bare IPv6 literal
      {"[::1]:21116", std::nullopt},      // not the IPv6 pattern: cut at every ':'
      {"[2001:db8::1]", std::nullopt},
      {"[2001:db8::1]:x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<HostPort> got = port_of_address(c.address);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.expected->host);
      EXPECT_EQ(got->port, c.expected->port);
    }
  }
}

TEST(ShiftPort, MovesAValidPortAsComputed) {
  struct Case {
    const char* address;
    std::int32_t offset;
    const char* expected;
  };
  const Case cases[] = {
      {"1.2.3.4:21116", -1, "1.2.3.4:21115"},
      {"[2001:db8::1]:21116", -1, "[2001:db8::1]:21115"},
      {"host:1", -1, "host:0"},
      {"host:+80", 1, "host:81"},
      {"host:21116", 0, "host:21116"},
      {"host:5", -10, "host:-5"},
      {"[::1]:21116", -1, "[::1]:21116"},  // the rule holds: no hexadecimal group before the first ':'
      {"host", 1, "host"},
      {"2001:db8::1", 1, "2001:db8::1"},
      {"host:0", 1, "host:0"},
      {"host:1:2", 1, "host:1:2"},
      {"host:abc", 1, "host:abc"},
      // Computed in 64 bits, never wrapped.
      {"host:2147483647", 1, "host:2147483648"},
      {"host:2147483647", kMax, "host:4294967294"},
      {"host:1", kMin, "host:-2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.offset));
    EXPECT_EQ(shift_port(c.address, c.offset), c.expected);
  }
  // A port shifted past the range is refused like any other bad port.
  EXPECT_EQ(port_of_address(shift_port("host:2147483647", 1)), std::nullopt);
}

TEST(AddDefaultPort, AddsTheRendezvousPortOnlyWhereThereIsNone) {
  struct Case {
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4:21116"},
      {"host", "host:21116"},
      {"2001:db8::1", "[2001:db8::1]:21116"},
      {"cafe:8080", "[cafe:8080]:21116"},
      {"relay-host:443", "relay-host:443"},
      {"[2001:db8::1]:1", "[2001:db8::1]:1"},
      {"::1", "::1"},
      {"host:abc", "host:abc"},
      {"", ":21116"},
  };
  for (const Case& c : cases) EXPECT_EQ(add_default_port(c.host), c.expected) << c.host;
}

TEST(WebsocketAddress, RewritesByTheRules) {
  const WebsocketSettings on{"Y", "", "rendezvous-host:21116"};
  struct Case {
    const char* name;
    WebsocketSettings settings;
    const char* address;
    const char* expected;
  };
  const Case cases[] = {
      {"IPv4 at the rendezvous port", on, "1.2.3.4:21116", "ws://1.2.3.4:21118"},
      {"IPv4 one below", on, "1.2.3.4:21115", "ws://1.2.3.4:21118"},
      {"IPv4 elsewhere", on, "1.2.3.4:21117", "ws://1.2.3.4:21119"},
      {"IPv6 literal", on, "[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
      {"name at the rendezvous port", on, "rendezvous-host:21116", "ws://rendezvous-host/ws/id"},
      {"name one below", on, "rendezvous-host:21115", "ws://rendezvous-host/ws/id"},
      {"relay name", on, "relay-host:21117", "ws://relay-host/ws/relay"},
      {"plus sign", on, "host:+80", "ws://host/ws/relay"},
      {"secure API server", {"Y", "https://api.example", "rendezvous-host:21116"}, "rendezvous-host:21116",
       "wss://rendezvous-host/ws/id"},
      {"API server of exactly https", {"Y", "https", "rendezvous-host:21116"}, "relay-host:1", "wss://relay-host/ws/relay"},
      {"plain API server", {"Y", "http://api.example", "rendezvous-host:21116"}, "relay-host:1", "ws://relay-host/ws/relay"},
      {"upper-case API scheme", {"Y", "HTTPS://api", "rendezvous-host:21116"}, "relay-host:1", "ws://relay-host/ws/relay"},
      {"rendezvous server without a port", {"Y", "", "rs-host"}, "1.2.3.4:21115", "ws://1.2.3.4:21118"},
      {"other rendezvous port, one below", {"Y", "", "rs:30000"}, "1.2.3.4:29999", "ws://1.2.3.4:30002"},
      {"other rendezvous port, old default", {"Y", "", "rs:30000"}, "1.2.3.4:21116", "ws://1.2.3.4:21118"},
      {"other rendezvous port, name", {"Y", "", "rs:30000"}, "h:29999", "ws://h/ws/id"},
      {"other rendezvous port, relay", {"Y", "", "rs:30000"}, "h:21116", "ws://h/ws/relay"},
      {"port at the top of the range", on, "1.2.3.4:2147483647", "ws://1.2.3.4:2147483649"},
      {"one below a top rendezvous port", {"Y", "", "rs:2147483647"}, "1.2.3.4:2147483646", "ws://1.2.3.4:2147483649"},
      {"switched off: y", {"y", "", "rendezvous-host:21116"}, "1.2.3.4:21116", "1.2.3.4:21116"},
      {"switched off: YES", {"YES", "", "rendezvous-host:21116"}, "1.2.3.4:21116", "1.2.3.4:21116"},
      {"switched off: empty", {"", "", "rendezvous-host:21116"}, "host:21116", "host:21116"},
      {"already wss", on, "wss://host/ws/id", "wss://host/ws/id"},
      {"already ws", on, "ws://1.2.3.4:21118", "ws://1.2.3.4:21118"},
      {"empty", on, "", ""},
      {"no port", on, "host", "host"},
      {"port 0", on, "host:0", "host:0"},
      {"negative port", on, "host:-5", "host:-5"},
      {"bad port", on, "host:abc", "host:abc"},
      {"two colons", on, "host:1:2", "host:1:2"},
      {"bare IPv6", on, "2001:db8::1", "2001:db8::1"},
      {"hexadecimal host", on, "cafe:8080", "cafe:8080"},
  };
  for (const Case& c : cases) EXPECT_EQ(websocket_address(c.address, c.settings), c.expected) << c.name;
}

class WebsocketSettingsTest : public identity_test::IdentityFixture {};

TEST_F(WebsocketSettingsTest, ReadsTheOptionsAndTheRendezvousServer) {
  EXPECT_EQ(websocket_address("relay-host:21117"), "relay-host:21117");
  set_layer(config::OVERRIDE_SETTINGS(), {{"allow-websocket", "Y"},
                                          {"api-server", "https://api.example"},
                                          {"custom-rendezvous-server", "rs-host:30000"}});
  const WebsocketSettings s = current_websocket_settings();
  EXPECT_EQ(s.allow_websocket, "Y");
  EXPECT_EQ(s.api_server, "https://api.example");
  EXPECT_EQ(s.rendezvous_server, "rs-host:30000");
  EXPECT_EQ(websocket_address("relay-host:29999"), "wss://relay-host/ws/id");
  EXPECT_EQ(websocket_address("1.2.3.4:29999"), "ws://1.2.3.4:30002");
}

}  // namespace
}  // namespace zeb_common::server_address
