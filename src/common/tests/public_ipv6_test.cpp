#include "common/public_ipv6.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/log.h"
#include "libs/zeb_common/tests/proxy_peers.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace libvantrel::common;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using namespace std::chrono_literals;

// A STUN server on `at` ([::1] unless given) written for the tests: it answers each Binding
// request with a XOR-MAPPED-ADDRESS of `mapped` after `delay`, or never when `mapped` is
// none, and keeps the sender of every datagram.
struct FakeStunServer {
  FakeStunServer(asio::io_context& ctx, std::optional<udp::endpoint> mapped, std::chrono::milliseconds delay = 0ms,
                 asio::ip::address_v6 at = asio::ip::address_v6::loopback())
      : socket(ctx, udp::endpoint(at, 0)), mapped(mapped), delay(delay) {
    asio::co_spawn(ctx, serve(), asio::detached);
  }
  std::string text() const { return zeb_common::stun::endpoint_text(socket.local_endpoint()); }

  asio::awaitable<void> serve() {
    std::array<std::uint8_t, 1500> buf;
    for (;;) {
      udp::endpoint from;
      boost::system::error_code ec;
      std::size_t n = co_await socket.async_receive_from(asio::buffer(buf), from,
                                                         asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      senders.insert(from);
      if (n < 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;
      ++requests;
      if (!mapped) continue;
      std::vector<std::uint8_t> reply(buf.begin(), buf.begin() + 20);
      reply[0] = 0x01;
      reply[1] = 0x01;
      const bool v6 = mapped->address().is_v6();
      std::vector<std::uint8_t> addr;
      if (v6) {
        auto b = mapped->address().to_v6().to_bytes();
        addr.assign(b.begin(), b.end());
      } else {
        auto b = mapped->address().to_v4().to_bytes();
        addr.assign(b.begin(), b.end());
      }
      for (std::size_t i = 0; i < addr.size(); ++i) addr[i] ^= reply[4 + i];
      const std::uint16_t port = mapped->port() ^ 0x2112;
      reply.insert(reply.end(), {0x00, 0x20, 0x00, std::uint8_t(4 + addr.size()), 0x00, std::uint8_t(v6 ? 2 : 1),
                                 std::uint8_t(port >> 8), std::uint8_t(port)});
      reply.insert(reply.end(), addr.begin(), addr.end());
      reply[3] = std::uint8_t(reply.size() - 20);
      if (delay > 0ms) {
        asio::steady_timer t(socket.get_executor(), delay);
        co_await t.async_wait(asio::use_awaitable);
      }
      co_await socket.async_send_to(asio::buffer(reply), from, asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  udp::socket socket;
  std::optional<udp::endpoint> mapped;
  std::chrono::milliseconds delay;
  int requests = 0;
  std::set<udp::endpoint> senders;
};

// Moves the calling thread into a network namespace of its own, whose loopback interface is
// up and also carries `address`, so that a route with a global source address exists
// without touching the host's network; back to the host's namespace when destroyed.
// Needs root.
class PrivateNetwork {
 public:
  explicit PrivateNetwork(const std::string& address) : host_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (host_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const std::string cmd =
        "(/sbin/ip link set lo up && /sbin/ip -6 address add " + address + "/128 dev lo nodad) >/dev/null 2>&1";
    ready_ = std::system(cmd.c_str()) == 0;
  }
  ~PrivateNetwork() {
    if (entered_) {
      EXPECT_EQ(::setns(host_, CLONE_NEWNET), 0);
    }
    if (host_ >= 0) ::close(host_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  bool ready() const { return ready_; }

 private:
  int host_;
  bool entered_ = false;
  bool ready_ = false;
};

udp::endpoint v6(const char* text, unsigned short port) { return {asio::ip::make_address_v6(text), port}; }

class PublicIpv6Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(PUBLIC_IPV6().mutex);
      PUBLIC_IPV6().value = {};
    }
    Ipv6ProbeHooks hooks;
    hooks.now = [this] { return now; };
    hooks.timing = {30ms, 400ms};
    set_ipv6_probe_hooks(hooks);
  }
  void TearDown() override {
    set_ipv6_probe_hooks({});
    set_stun_servers({DEFAULT_STUN_SERVERS.begin(), DEFAULT_STUN_SERVERS.end()});
  }

  // Runs one probe to its end and tells whether it ran.
  bool probe() {
    std::optional<std::future<void>> task;
    bool finished = false;
    asio::co_spawn(ctx, probe_public_ipv6(), [&](std::exception_ptr e, std::optional<std::future<void>> t) {
      if (e) std::rethrow_exception(e);
      task = std::move(t);
      if (!task) finished = true;
    });
    while (!finished && ctx.run_one()) {
      if (task && task->wait_for(0s) == std::future_status::ready) finished = true;
    }
    return task.has_value();
  }

  std::optional<udp::endpoint> stored() {
    std::lock_guard lock(PUBLIC_IPV6().mutex);
    return PUBLIC_IPV6().value.addr;
  }

  asio::io_context ctx;
  ProbeClock::time_point now = ProbeClock::time_point(1000s);
};

TEST_F(PublicIpv6Probe, FirstGoodAnswerWinsWhateverItsPlace) {
  FakeStunServer silent(ctx, std::nullopt);
  FakeStunServer ipv4(ctx, udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 32853));
  FakeStunServer late(ctx, v6("2001:db8::1", 4000), 150ms);
  FakeStunServer fast(ctx, v6("2001:db8::2", 5000));
  set_stun_servers({silent.text(), ipv4.text(), late.text(), fast.text()});
  CaptureSink sink;

  ASSERT_TRUE(probe());
  EXPECT_EQ(stored(), v6("2001:db8::2", 0));
  EXPECT_EQ(sink.messages(Level::Debug),
            std::vector<std::string>{"Found public IPv6 address via STUN server " + fast.text() + ": [2001:db8::2]:0"});
  // Loopback routes through ::1, which is not global: nothing is found locally.
  EXPECT_TRUE(sink.messages(Level::Warn).empty());
}

TEST_F(PublicIpv6Probe, SilentServerIsAskedAgainUntilALateAnswerWins) {
  FakeStunServer silent(ctx, std::nullopt);
  FakeStunServer late(ctx, v6("2001:db8::7", 4000), 150ms);
  set_stun_servers({silent.text(), late.text()});

  ASSERT_TRUE(probe());
  EXPECT_EQ(stored(), v6("2001:db8::7", 0));
  EXPECT_GE(silent.requests, 3);
}

TEST_F(PublicIpv6Probe, AllFailingLogsTheLastErrorAndKeepsTheAddress) {
  {
    std::lock_guard lock(PUBLIC_IPV6().mutex);
    PUBLIC_IPV6().value.addr = v6("2001:db8::9", 0);
  }
  FakeStunServer silent(ctx, std::nullopt);
  FakeStunServer ipv4(ctx, udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 32853));
  const struct {
    std::vector<std::string> servers;
    std::string error;
  } cases[] = {
      {{ipv4.text()}, "Failed to get public IPv6 address: STUN server returned non-IPv6 address: 192.0.2.1:32853"},
      {{ipv4.text(), silent.text()}, "Failed to get public IPv6 address: deadline has elapsed"},
  };
  for (const auto& c : cases) {
    now += 60s;
    set_stun_servers(c.servers);
    CaptureSink sink;
    ASSERT_TRUE(probe());
    EXPECT_EQ(sink.messages(Level::Error), std::vector<std::string>{c.error});
    EXPECT_EQ(stored(), v6("2001:db8::9", 0));
  }
  EXPECT_GE(silent.requests, 3);
}

TEST_F(PublicIpv6Probe, ServerWithoutIpv6AddressFailsBothStages) {
  set_stun_servers({"127.0.0.1:9"});
  CaptureSink sink;
  ASSERT_TRUE(probe());
  EXPECT_EQ(sink.messages(Level::Warn),
            std::vector<std::string>{"Failed to bind IPv6 socket: Failed to resolve STUN ipv6 server address: 127.0.0.1:9"});
  EXPECT_EQ(sink.messages(Level::Error),
            std::vector<std::string>{
                "Failed to get public IPv6 address: Failed to resolve STUN ipv6 server address: 127.0.0.1:9"});
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(PublicIpv6Probe, ThrottleCountsFromTheStartOfTheLastProbe) {
  FakeStunServer fast(ctx, v6("2001:db8::2", 5000));
  set_stun_servers({fast.text()});
  const auto start = now;
  ASSERT_TRUE(probe());
  const struct {
    std::chrono::seconds after;
    bool runs;
  } steps[] = {{59s, false}, {-1s, false}, {60s, true}, {60s + 59s, false}, {120s, true}};
  for (const auto& s : steps) {
    now = start + s.after;
    const int before = fast.requests;
    EXPECT_EQ(probe(), s.runs) << s.after.count();
    EXPECT_EQ(fast.requests > before, s.runs) << s.after.count();
  }
  std::lock_guard lock(PUBLIC_IPV6().mutex);
  EXPECT_EQ(PUBLIC_IPV6().value.last_probe, start + 120s);
}

// The route to the first server leaves from a global address: that address is stored
// with port 0 before any STUN answer, the local test sends nothing (every datagram the
// server sees comes from the one socket of its STUN query), and the STUN stage still runs.
TEST_F(PublicIpv6Probe, AGlobalLocalRouteIsStoredWithoutAskingTheServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  PrivateNetwork network("2001:db8::1");
  ASSERT_TRUE(network.ready()) << "no namespace with 2001:db8::1 on its loopback interface";
  const auto global = asio::ip::make_address_v6("2001:db8::1");
  FakeStunServer silent(ctx, std::nullopt, 0ms, global);
  FakeStunServer answering(ctx, v6("2001:db8::5", 4000), 0ms, global);
  const std::string found_locally = "Found public IPv6 address locally: [2001:db8::1]:0";
  const struct {
    const char* name;
    FakeStunServer& server;
    udp::endpoint stored;
    std::vector<std::string> debug;
    std::vector<std::string> errors;
  } cases[] = {
      {"no STUN answer: the local address stays", silent, v6("2001:db8::1", 0), {found_locally},
       {"Failed to get public IPv6 address: deadline has elapsed"}},
      {"a STUN answer replaces it", answering, v6("2001:db8::5", 0),
       {found_locally, "Found public IPv6 address via STUN server " + answering.text() + ": [2001:db8::5]:0"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(PUBLIC_IPV6().mutex);
      PUBLIC_IPV6().value = {};
    }
    set_stun_servers({c.server.text()});
    CaptureSink sink;
    ASSERT_TRUE(probe());
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(sink.messages(Level::Debug), c.debug);
    EXPECT_EQ(sink.messages(Level::Error), c.errors);
    EXPECT_TRUE(sink.messages(Level::Warn).empty());
    EXPECT_GE(c.server.requests, 1);
    EXPECT_EQ(c.server.senders.size(), 1u) << "a datagram from another socket than the STUN query's";
  }
}

// Debian's coturn as a real STUN server on [::1]: it maps the query's socket to itself.
TEST_F(PublicIpv6Probe, ARealStunServerMapsOurSocket) {
  const std::string turnserver = "/usr/bin/turnserver";
  if (!proxy_peers::installed(turnserver)) GTEST_SKIP() << "coturn's turnserver is not installed";
  proxy_peers::TempDir dir;
  std::uint16_t port = 0;
  {
    udp::socket probe_port(ctx, udp::endpoint(asio::ip::address_v6::loopback(), 0));
    port = probe_port.local_endpoint().port();
  }
  proxy_peers::Daemon server({turnserver, "--stun-only", "-n", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                              "-L", "::1", "--listening-port", std::to_string(port), "--simple-log",
                              "--log-file", dir.file("turn.log"), "--no-stdout-log", "--userdb",
                              dir.file("turndb"), "--pidfile", dir.file("turn.pid")},
                             dir.file("out.log"));
  const std::string text = "[::1]:" + std::to_string(port);
  zeb_common::Result<std::pair<std::string, udp::endpoint>> answer = zeb_common::fail("not asked");
  // The server needs a moment to bind; each query resends every 30 ms for 400 ms.
  for (int attempt = 0; attempt < 25 && !answer.has_value(); ++attempt) {
    bool done = false;
    asio::co_spawn(ctx, stun_query_v6(text), [&](std::exception_ptr e, auto r) {
      if (e) std::rethrow_exception(e);
      answer = std::move(r);
      done = true;
    });
    while (!done && ctx.run_one()) {
    }
    ctx.restart();
  }
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->first, text);
  EXPECT_EQ(answer->second.address(), asio::ip::address_v6::loopback());
  EXPECT_NE(answer->second.port(), 0);
  EXPECT_NE(answer->second.port(), port);
}

TEST(PublicIpv6, StunQueriesResendEverySecondAndGiveUpAfterTenByDefault) {
  set_ipv6_probe_hooks({});
  const zeb_common::stun::Timing probe = ipv6_probe_hooks().timing;
  const zeb_common::stun::Timing binding;
  for (const auto& t : {probe, binding}) {
    EXPECT_EQ(t.resend, 1000ms);
    EXPECT_EQ(t.limit, 10000ms);
  }
}

TEST(PublicIpv6, GlobalUnicastIsTheBlock2000Slash3) {
  const struct {
    const char* address;
    bool global;
  } cases[] = {{"2001:db8::1", true}, {"3fff:ffff::1", true}, {"1fff::1", false}, {"4000::1", false},
               {"::", false},         {"::1", false},          {"fe80::1", false}, {"fd00::1", false},
               {"ff02::1", false},    {"::ffff:8.8.8.8", false}, {"8.8.8.8", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_global_unicast(asio::ip::make_address(c.address)), c.global) << c.address;
  }
}

}  // namespace
