#include "common/latency_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "ipc/tests/ipc_settings_test_home.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/stream.h"
#include "zeb_common/tcp.h"

namespace {

namespace asio = boost::asio;
using namespace libvantrel::common;
using namespace std::chrono_literals;
using zeb_common::Result;
using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::socket_client::NetStream;
using Clock = std::chrono::steady_clock;

// A connection that carries nothing and counts its closing.
class CountedStream final : public zeb_common::stream::ByteStream {
 public:
  CountedStream(asio::any_io_executor ex, int* closed) : ex_(std::move(ex)), closed_(closed) {}
  ~CountedStream() override { ++*closed_; }
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return 0; }
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> b) override { co_return b.size(); }
  asio::awaitable<Result<>> shutdown() override { co_return Result<>{}; }
  asio::any_io_executor get_executor() override { return ex_; }

 private:
  asio::any_io_executor ex_;
  int* closed_;
};

// How the injected connector treats one target.
struct Behaviour {
  std::chrono::milliseconds delay{0};  // waited on the runtime before answering
  Clock::duration advance{0};          // added to the fake clock on connecting
  bool refuse = false;
};

std::map<std::string, std::int64_t> latency_table() {
  auto& table = zeb_common::config::RENDEZVOUS_LATENCY();
  std::lock_guard lock(table.mutex);
  return table.latencies;
}

class LatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeb_common::config::reset_rendezvous_latency();
    LatencyTestHooks hooks;
    hooks.connect = [this](std::string target, std::uint64_t timeout_ms) { return connect(std::move(target), timeout_ms); };
    set_latency_test_hooks(hooks);
  }
  void TearDown() override {
    set_latency_test_hooks({});
    zeb_common::config::reset_rendezvous_latency();
  }

  asio::awaitable<Result<NetStream>> connect(std::string target, std::uint64_t timeout_ms) {
    targets_.push_back(target);
    limits_.push_back(timeout_ms);
    const Behaviour b = behaviour_[target];
    ++in_flight_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    if (b.delay > 0ms) {
      asio::steady_timer timer(co_await asio::this_coro::executor, b.delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    --in_flight_;
    fake_now_ += b.advance;
    if (on_connected_) on_connected_(target);
    if (b.refuse) co_return zeb_common::fail("Failed to connect to " + target);
    auto ex = co_await asio::this_coro::executor;
    co_return NetStream(
        zeb_common::tcp::FramedTcpStream(std::make_unique<CountedStream>(ex, &closed_), zeb_common::tcp::Endpoint{}));
  }

  void run(asio::awaitable<void> task) {
    asio::io_context ctx;
    asio::co_spawn(ctx, std::move(task), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    ctx.run();
  }

  static void store_servers(const char* list) {
    Config2 c = Config2::get();
    c.serial = 4;
    Config2::set(c);
    Config::set_option("rendezvous-servers", list);
  }

  libvantrel::ipc::testing::SettingsTestHome home_;
  std::map<std::string, Behaviour> behaviour_;
  std::vector<std::string> targets_;
  std::vector<std::uint64_t> limits_;
  std::function<void(const std::string&)> on_connected_;
  int in_flight_ = 0, max_in_flight_ = 0, closed_ = 0;
  Clock::time_point fake_now_ = Clock::time_point(1000s);
};

TEST_F(LatencyTest, ALongListHasAtMostTheBoundOfProbesInFlight) {
  using zeb_common::config::MAX_RENDEZVOUS_SERVERS;
  std::string list = "127.0.0.1:1";
  for (int i = 1; i < 20'000; ++i) list += ",127.0.0.1:1";
  store_servers(list.c_str());
  behaviour_["127.0.0.1:1"] = {.delay = 5ms, .refuse = true};
  zeb_common::log::CaptureSink sink(zeb_common::log::Level::Warn);
  run(test_rendezvous_latency());
  EXPECT_EQ(max_in_flight_, static_cast<int>(MAX_RENDEZVOUS_SERVERS));
  EXPECT_EQ(targets_.size(), MAX_RENDEZVOUS_SERVERS);
  EXPECT_EQ(sink.messages(zeb_common::log::Level::Warn),
            std::vector<std::string>{"Latency test: probing the first 16 of 20000 rendezvous servers"});
}

TEST_F(LatencyTest, OneProbeTimesTheConnectionUntilItIsClosed) {
  std::vector<int> closed_at_clock_reads;
  LatencyTestHooks hooks;
  hooks.connect = [this](std::string target, std::uint64_t timeout_ms) { return connect(std::move(target), timeout_ms); };
  hooks.now = [&] {
    closed_at_clock_reads.push_back(closed_);
    return fake_now_;
  };
  set_latency_test_hooks(hooks);
  const struct {
    const char* server;
    const char* target;
    Behaviour behaviour;
    std::int64_t latency;
  } cases[] = {
      {"host.example", "host.example:21116", {.advance = 17'900ms}, 17'900'000},
      {"1.2.3.4", "1.2.3.4:21116", {.advance = 1'500us + 999ns}, 1'500},
      {"2001:db8::1", "[2001:db8::1]:21116", {.advance = 2s}, 2'000'000},
      {"relay.example:443", "relay.example:443", {.advance = 5ms}, 5'000},
      {"back.example", "back.example:21116", {.advance = -3s}, 0},
      {"refused.example", "refused.example:21116", {.refuse = true}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    zeb_common::config::reset_rendezvous_latency();
    behaviour_[c.target] = c.behaviour;
    targets_.clear();
    limits_.clear();
    closed_at_clock_reads.clear();
    const int closed_before = closed_;
    run(probe_rendezvous_server(c.server));
    EXPECT_EQ(targets_, std::vector<std::string>{c.target});
    EXPECT_EQ(limits_, std::vector<std::uint64_t>{18000});
    EXPECT_EQ(latency_table(), (std::map<std::string, std::int64_t>{{c.server, c.latency}}));
    if (!c.behaviour.refuse) {
      EXPECT_EQ(closed_at_clock_reads, (std::vector<int>{closed_before, closed_before + 1}))
          << "the clock is read again only after the connection was closed";
    }
  }
}

TEST_F(LatencyTest, ProbesAllServersTogetherKeepsTheFastestAndEmptiesTheTable) {
  store_servers("slow.example,fast.example:443,refused.example,mid.example");
  behaviour_["slow.example:21116"] = {.delay = 150ms};
  behaviour_["fast.example:443"] = {.delay = 10ms};
  behaviour_["refused.example:21116"] = {.delay = 5ms, .refuse = true};
  behaviour_["mid.example:21116"] = {.delay = 50ms};
  std::map<std::string, std::int64_t> before_last;
  on_connected_ = [&](const std::string& target) {
    if (target == "slow.example:21116") before_last = latency_table();
  };
  run(test_rendezvous_latency());

  EXPECT_EQ(targets_, (std::vector<std::string>{"slow.example:21116", "fast.example:443", "refused.example:21116",
                                                "mid.example:21116"}));
  EXPECT_EQ(max_in_flight_, 4) << "every probe is under way before any ends";
  ASSERT_EQ(before_last.size(), 3u);
  EXPECT_EQ(before_last["refused.example"], -1);
  EXPECT_GE(before_last["fast.example:443"], 10'000);
  EXPECT_GE(before_last["mid.example"], 50'000);
  EXPECT_LT(before_last["fast.example:443"], before_last["mid.example"]);
  EXPECT_EQ(Config2::get().rendezvous_server, "fast.example:443");
  EXPECT_TRUE(latency_table().empty());
}

TEST_F(LatencyTest, FewerThanTwoServersProbeNothing) {
  zeb_common::config::update_rendezvous_latency("kept.example", -1);
  const struct {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"built-in default only", [] {}},
      {"custom server", [] {
         store_servers("a.example,b.example");
         Config::set_option("custom-rendezvous-server", "custom.example");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    run(test_rendezvous_latency());
    EXPECT_TRUE(targets_.empty());
    EXPECT_EQ(latency_table(), (std::map<std::string, std::int64_t>{{"kept.example", -1}}));
  }
}

TEST_F(LatencyTest, TheRealConnectorReachesALoopbackServerAndFailsARefusal) {
  set_latency_test_hooks({});
  asio::io_context ctx;
  using asio::ip::tcp;
  tcp::acceptor listening(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // A port that was free a moment ago: nothing listens there.
  const auto closed_port = tcp::acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0)).local_endpoint().port();
  const std::string up = "127.0.0.1:" + std::to_string(listening.local_endpoint().port());
  const std::string down = "127.0.0.1:" + std::to_string(closed_port);
  std::map<std::string, std::int64_t> recorded;
  asio::co_spawn(
      ctx,
      [](std::string up, std::string down, std::map<std::string, std::int64_t>* out) -> asio::awaitable<void> {
        co_await probe_rendezvous_server(up);
        co_await probe_rendezvous_server(down);
        *out = latency_table();
      }(up, down, &recorded),
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ctx.run();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_GT(recorded[up], 0);
  EXPECT_EQ(recorded[down], -1);
  EXPECT_EQ(Config2::get().rendezvous_server, up);
}

}  // namespace
