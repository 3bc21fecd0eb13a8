#include "common/nat_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "ipc/tests/ipc_settings_test_home.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/rendezvous_messages.h"
#include "zeb_common/stream.h"
#include "zeb_common/tcp.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace libvantrel::common;
using namespace std::chrono_literals;
using zeb_common::config::Config;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using zeb_common::rendezvous_messages::NatTestRequest;
using zeb_common::rendezvous_messages::NatTestResponse;
using zeb_common::rendezvous_messages::NatType;
using zeb_common::rendezvous_messages::RendezvousMessage;
using zeb_common::rendezvous_messages::ServerListUpdate;

constexpr std::int32_t kUnknown = 0, kAsymmetric = 1, kSymmetric = 2;

// What one fake server saw of one connection.
struct Seen {
  tcp::endpoint peer;
  std::int32_t serial;
};

// How a fake server answers a NatTestRequest.
struct Answer {
  bool silent = false;                // never answers (keeps the connection open)
  std::optional<std::int32_t> port;   // none: the source port it saw
  std::optional<ServerListUpdate> server_list;
  bool other_body = false;            // answers with another message instead
};
Answer answer_port(std::int32_t p) {
  Answer a;
  a.port = p;
  return a;
}
Answer silent() {
  Answer a;
  a.silent = true;
  return a;
}
Answer other_message() {
  Answer a;
  a.other_body = true;
  return a;
}

// Two rendezvous servers written for these tests, on 127.0.0.1 at ports P and P-1, served on a
// thread of their own: each reads one NatTestRequest per connection and answers as told.
class FakeServers {
 public:
  FakeServers() {
    for (int tries = 0; tries < 50 && !bound_; ++tries) bound_ = try_bind();
    if (!bound_) return;
    for (int i = 0; i < 2; ++i) asio::co_spawn(ctx_, accept_loop(i), asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~FakeServers() {
    work_.reset();
    ctx_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  std::string first_text() const { return "127.0.0.1:" + std::to_string(port_); }
  void set_answer(int i, Answer a) {
    std::lock_guard lock(mu_);
    answers_[i] = std::move(a);
  }
  std::vector<Seen> seen(int i) const {
    std::lock_guard lock(mu_);
    return seen_[i];
  }
  // Waits (briefly) until server `i` has seen `n` requests.
  bool wait_seen(int i, std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return seen_[i].size() >= n; });
  }

 private:
  bool try_bind() {
    try {
      acceptors_[0].emplace(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      port_ = acceptors_[0]->local_endpoint().port();
      if (port_ < 2) return false;
      acceptors_[1].emplace(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), port_ - 1));
      return true;
    } catch (const boost::system::system_error&) {
      acceptors_[0].reset();
      acceptors_[1].reset();
      return false;
    }
  }

  asio::awaitable<void> accept_loop(int i) {
    for (;;) {
      auto [ec, socket] = co_await acceptors_[i]->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ctx_, serve(i, std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(int i, tcp::socket socket) {
    const tcp::endpoint peer = socket.remote_endpoint();
    const tcp::endpoint local = socket.local_endpoint();
    zeb_common::tcp::FramedTcpStream stream(std::make_unique<zeb_common::stream::TcpByteStream>(std::move(socket)),
                                            local);
    auto frame = co_await stream.next_frame();
    if (!frame || !*frame) co_return;
    auto request = RendezvousMessage::parse((*frame)->span());
    const auto* nat = request ? std::get_if<NatTestRequest>(&request->body) : nullptr;
    Answer answer;
    {
      std::lock_guard lock(mu_);
      seen_[i].push_back({peer, nat ? nat->serial : -1});
      answer = answers_[i];
    }
    cv_.notify_all();
    if (!answer.silent) {
      RendezvousMessage reply;
      if (answer.other_body) {
        reply.body = NatTestRequest{};
      } else {
        NatTestResponse response;
        response.port = answer.port.value_or(peer.port());
        response.server_list = answer.server_list;
        reply.body = std::move(response);
      }
      co_await stream.send_payload(*reply.serialize());
    }
    // Until the client closes.
    while (true) {
      auto more = co_await stream.next_frame();
      if (!more || !*more) co_return;
    }
  }

  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ctx_.get_executor()};
  std::optional<tcp::acceptor> acceptors_[2];
  std::uint16_t port_ = 0;
  bool bound_ = false;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Answer answers_[2];
  std::vector<Seen> seen_[2];
};

zeb_common::Result<bool> run_attempt() {
  asio::io_context ctx;
  std::optional<zeb_common::Result<bool>> out;
  asio::co_spawn(ctx, test_nat_once(), [&](std::exception_ptr e, zeb_common::Result<bool> r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  ctx.run();
  return std::move(*out);
}

class NatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.bound()) << "no two free adjacent loopback ports";
    Config::set_option("custom-rendezvous-server", servers_.first_text());
    NatTestHooks hooks;
    hooks.read_timeout_ms = 200;
    hooks.sleep = [this](std::chrono::seconds s) {
      pauses_.push_back(s.count());
      if (on_pause_) on_pause_(pauses_.size());
    };
    set_nat_test_hooks(hooks);
    set_socks_ws_fetcher(nullptr);
    NAT_TEST_RUNNING().store(false);
  }
  void TearDown() override {
    set_nat_test_hooks({});
    set_socks_ws_fetcher(nullptr);
    NAT_TEST_RUNNING().store(false);
  }

  libvantrel::ipc::testing::SettingsTestHome home_;
  FakeServers servers_;
  std::vector<std::int64_t> pauses_;
  std::function<void(std::size_t)> on_pause_;
};

TEST_F(NatTest, ClassifiesByThePortsBothServersSaw) {
  const struct {
    const char* name;
    Answer first, second;
    bool classified;
    std::int32_t stored;
  } cases[] = {
      {"the ports seen from one local port", {}, {}, true, kAsymmetric},
      {"equal ports", answer_port(40000), answer_port(40000), true, kAsymmetric},
      {"different ports", answer_port(40000), answer_port(40002), true, kSymmetric},
      {"second port 0", answer_port(40000), answer_port(0), false, kUnknown},
      {"first port negative", answer_port(-5), answer_port(40000), false, kUnknown},
      {"second answers another message", {}, other_message(), false, kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config::set_nat_type(kUnknown);
    servers_.set_answer(0, c.first);
    servers_.set_answer(1, c.second);
    const std::size_t before0 = servers_.seen(0).size(), before1 = servers_.seen(1).size();
    CaptureSink sink(Level::Debug);
    auto result = run_attempt();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.classified);
    EXPECT_EQ(Config::get_nat_type(), c.stored);

    const auto seen0 = servers_.seen(0), seen1 = servers_.seen(1);
    ASSERT_EQ(seen0.size(), before0 + 1);
    ASSERT_EQ(seen1.size(), before1 + 1);
    EXPECT_EQ(seen0.back().peer.port(), seen1.back().peer.port()) << "both connections leave from one local port";
    EXPECT_EQ(seen0.back().serial, 3);
    EXPECT_EQ(seen1.back().serial, 3);
    EXPECT_EQ(Config::get_option("local-ip-addr"), "127.0.0.1");

    const auto debug = sink.messages(Level::Debug);
    if (c.first.port) {
      EXPECT_NE(std::find(debug.begin(), debug.end(),
                          "Got nat response from " + servers_.first_text() + ": port=" + std::to_string(*c.first.port)),
                debug.end());
    }
    const auto info = sink.messages(Level::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front(), "Testing nat ...");
    EXPECT_EQ(info.size(), c.classified ? 2u : 1u);
  }
}

TEST_F(NatTest, LogsTheTypeWithTheElapsedTime) {
  auto t = std::chrono::steady_clock::time_point(100s);
  NatTestHooks hooks = nat_test_hooks();
  hooks.now = [&t] {
    const auto now = t;
    t += 1500ms;
    return now;
  };
  set_nat_test_hooks(hooks);
  servers_.set_answer(0, answer_port(40000));
  servers_.set_answer(1, answer_port(40002));
  CaptureSink sink(Level::Info);
  ASSERT_EQ(run_attempt(), true);
  EXPECT_EQ(sink.messages(Level::Info), (std::vector<std::string>{"Testing nat ...", "Tested nat type: SYMMETRIC in 1.5s"}));
}

TEST_F(NatTest, StoresAServerListWithItsSerialButAsksWithTheFirstSerial) {
  {
    auto c = zeb_common::config::Config2::get();
    c.serial = 5;
    zeb_common::config::Config2::set(c);
  }
  ServerListUpdate list;
  list.serial = 7;
  list.rendezvous_servers = {"a.example", "b.example:21116"};
  Answer with_list;
  with_list.server_list = list;
  servers_.set_answer(0, with_list);
  servers_.set_answer(1, silent());
  auto result = run_attempt();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(*result);
  EXPECT_EQ(Config::get_option("rendezvous-servers"), "a.example,b.example:21116");
  EXPECT_EQ(Config::get_serial(), 7);
  ASSERT_TRUE(servers_.wait_seen(1, 1));
  EXPECT_EQ(servers_.seen(0).at(0).serial, 5);
  EXPECT_EQ(servers_.seen(1).at(0).serial, 5);
}

std::vector<std::string> numbered_servers(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back("s" + std::to_string(i) + ".example");
  return out;
}

std::string joined(const std::vector<std::string>& servers) {
  std::string out;
  for (const auto& s : servers) out += (out.empty() ? "" : ",") + s;
  return out;
}

TEST_F(NatTest, StoresAtMostTheBoundOfValidServersFromAReply) {
  using zeb_common::config::MAX_RENDEZVOUS_SERVERS;
  const std::vector<std::string> valid = {"a.example", "b.example:21116", "10.0.0.1", "10.0.0.2:443",
                                          "2001:db8::1", "[2001:db8::2]:21116", "under_score-1.example"};
  std::vector<std::string> hostile = {"a.example,b.example", "", std::string(250, 'x') + ".example:21116",
                                      "bad host.example", "c.example:0", "c.example:65536", "[2001:db8::3",
                                      "d..example"};
  const std::vector<std::string> many = numbered_servers(4'000);
  hostile.insert(hostile.end(), many.begin(), many.end());
  const struct {
    const char* name;
    std::vector<std::string> sent;
    std::string stored;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a list within the bound is stored as sent", valid, joined(valid), {}},
      {"invalid servers and those past the bound are dropped",
       hostile,
       joined({many.begin(), many.begin() + MAX_RENDEZVOUS_SERVERS}),
       {"Server list from " + servers_.first_text() +
        ": kept 16 of 4008 servers, dropped 8 invalid and 3984 beyond the limit of 16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerListUpdate list;
    list.serial = 9;
    list.rendezvous_servers = c.sent;
    Answer with_list;
    with_list.server_list = list;
    servers_.set_answer(0, with_list);
    servers_.set_answer(1, silent());
    Config::set_serial(0);
    CaptureSink sink(Level::Warn);
    auto result = run_attempt();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(Config::get_option("rendezvous-servers"), c.stored);
    EXPECT_EQ(Config::get_serial(), 9);
    EXPECT_EQ(sink.messages(Level::Warn), c.warnings);
  }
}

TEST_F(NatTest, AListOfFourHundredThousandNamesKeepsTheBound) {
  ServerListUpdate list;
  list.serial = 4;
  list.rendezvous_servers = numbered_servers(400'000);
  CaptureSink sink(Level::Warn);
  store_server_list(list, "rendezvous.example:21116");
  EXPECT_EQ(Config::get_option("rendezvous-servers"), joined(numbered_servers(16)));
  EXPECT_EQ(Config::get_serial(), 4);
  EXPECT_EQ(sink.messages(Level::Warn),
            std::vector<std::string>{"Server list from rendezvous.example:21116: kept 16 of 400000 servers, dropped 0 "
                                     "invalid and 399984 beyond the limit of 16"});
}

TEST_F(NatTest, ASilentServerEndsTheAttemptWithoutAType) {
  const struct {
    const char* name;
    int silent;
    std::size_t second_asked;
  } cases[] = {{"first silent: second not asked", 0, 0}, {"second silent", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answers[2];
    answers[c.silent].silent = true;
    servers_.set_answer(0, answers[0]);
    servers_.set_answer(1, answers[1]);
    const auto before = servers_.seen(1).size();
    auto result = run_attempt();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(*result);
    EXPECT_EQ(Config::get_nat_type(), kUnknown);
    if (c.second_asked) {
      ASSERT_TRUE(servers_.wait_seen(1, before + 1));
    }
    EXPECT_EQ(servers_.seen(1).size(), before + c.second_asked);
  }
}

TEST_F(NatTest, AFailedConnectionIsTheAttemptsError) {
  Config::set_option("custom-rendezvous-server", "127.0.0.1:1");  // port 0 for the second: refused at once
  auto result = run_attempt();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Failed to connect to 127.0.0.1:1");
}

TEST_F(NatTest, ThreadRetriesWithGrowingPausesUntilATypeIsStored) {
  // Nothing listens at 127.0.0.1:1: every attempt fails.
  Config::set_option("custom-rendezvous-server", "127.0.0.1:1");
  on_pause_ = [](std::size_t n) {
    if (n == 10) Config::set_nat_type(kSymmetric);
  };
  int fetches = 0;
  set_socks_ws_fetcher([&fetches]() -> asio::awaitable<void> {
    ++fetches;
    co_return;
  });
  CaptureSink sink(Level::Error);
  nat_test_thread();
  EXPECT_EQ(pauses_, (std::vector<std::int64_t>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
  EXPECT_EQ(fetches, 1);
  const auto errors = sink.messages(Level::Error);
  EXPECT_EQ(errors.size(), 11u);
  EXPECT_EQ(errors.front(), "test nat: Failed to connect to 127.0.0.1:1");
  EXPECT_EQ(Config::get_nat_type(), kSymmetric);
  EXPECT_FALSE(NAT_TEST_RUNNING().load());
}

TEST_F(NatTest, AnAllocationFailureEndsOnlyTheTestThreadWithAnErrorRecord) {
  const struct {
    const char* name;
    bool in_fetch;  // else in the attempt
  } cases[] = {{"while taking over the proxy settings", true}, {"inside an attempt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NatTestHooks hooks = nat_test_hooks();
    if (c.in_fetch) {
      set_socks_ws_fetcher([]() -> asio::awaitable<void> {
        throw std::bad_alloc();
        co_return;
      });
    } else {
      hooks.now = []() -> std::chrono::steady_clock::time_point { throw std::bad_alloc(); };
    }
    set_nat_test_hooks(hooks);
    CaptureSink sink(Level::Error);
    std::thread(nat_test_thread).join();
    EXPECT_EQ(sink.messages(Level::Error), std::vector<std::string>{"NAT test thread ended: std::bad_alloc"});
    EXPECT_FALSE(NAT_TEST_RUNNING().load()) << "a later test may run";
    EXPECT_TRUE(servers_.seen(0).empty());
    set_socks_ws_fetcher(nullptr);
  }
  // The process goes on, and so does the next test thread.
  NatTestHooks hooks = nat_test_hooks();
  hooks.now = nullptr;
  set_nat_test_hooks(hooks);
  std::thread(nat_test_thread).join();
  EXPECT_EQ(Config::get_nat_type(), kAsymmetric);
}

TEST_F(NatTest, ThreadEndsAfterOneAttemptWhenATypeIsStored) {
  Config::set_nat_type(kSymmetric);
  servers_.set_answer(1, silent());
  nat_test_thread();
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(servers_.seen(0).size(), 1u);
  EXPECT_EQ(Config::get_nat_type(), kSymmetric);
  EXPECT_FALSE(NAT_TEST_RUNNING().load());
}

TEST_F(NatTest, ThreadStoresTheTypeItFound) {
  nat_test_thread();
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(Config::get_nat_type(), kAsymmetric);
  EXPECT_FALSE(NAT_TEST_RUNNING().load());
}

TEST_F(NatTest, ASecondThreadWhileOneRunsEndsAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool pausing = false, release = false;
  NatTestHooks hooks = nat_test_hooks();
  hooks.sleep = [&](std::chrono::seconds) {
    std::unique_lock lock(mu);
    pausing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    Config::set_nat_type(kSymmetric);
  };
  set_nat_test_hooks(hooks);
  std::atomic<int> fetches{0};
  set_socks_ws_fetcher([&fetches]() -> asio::awaitable<void> {
    ++fetches;
    co_return;
  });
  servers_.set_answer(1, silent());
  std::thread first(nat_test_thread);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return pausing; }));
  }
  EXPECT_TRUE(NAT_TEST_RUNNING().load());
  nat_test_thread();  // returns at once, without fetching or connecting
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(servers_.seen(0).size(), 1u);
  EXPECT_TRUE(NAT_TEST_RUNNING().load());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(servers_.seen(0).size(), 2u) << "the first thread's second attempt";
  EXPECT_FALSE(NAT_TEST_RUNNING().load());
}

TEST_F(NatTest, AProxyOrWebSocketGivesSymmetricWithoutAConnection) {
  using zeb_common::config::Socks5Server;
  const struct {
    const char* name;
    std::optional<Socks5Server> socks;
    const char* websocket;
    bool fetch_sets_proxy;
    std::int32_t stored;
    std::size_t connections;
  } cases[] = {
      {"proxy configured", Socks5Server{"127.0.0.1:1080", "", ""}, "", false, kSymmetric, 0},
      {"websocket on", std::nullopt, "Y", false, kSymmetric, 0},
      {"proxy fetched from the main process", std::nullopt, "", true, kSymmetric, 0},
      {"websocket value not exactly Y", std::nullopt, "y", false, kAsymmetric, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config::set_nat_type(kUnknown);
    Config::set_socks(c.socks);
    Config::set_option("allow-websocket", c.websocket);
    if (c.fetch_sets_proxy) {
      set_socks_ws_fetcher([]() -> asio::awaitable<void> {
        Config::set_socks(Socks5Server{"127.0.0.1:1080", "", ""});
        co_return;
      });
    } else {
      set_socks_ws_fetcher(nullptr);
    }
    const auto before = servers_.seen(0).size();
    nat_test_thread();
    EXPECT_EQ(Config::get_nat_type(), c.stored);
    EXPECT_EQ(servers_.seen(0).size(), before + c.connections);
    EXPECT_FALSE(NAT_TEST_RUNNING().load());
  }
}

}  // namespace
