// NetStream's message exchange against echo servers: what the client sends comes back as the
// frames read_rendezvous_message reads, so the skip rule, the read limit and the frames left in
// the stream show on a real connection.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_identity_fixture.h"
#include "heap_counter.h"
#include "proxy_peers.h"
#include "proxy_test_support.h"
#include "ws_peer.h"
#include "zeb_common/config/options.h"
#include "zeb_common/socket_client.h"

namespace {

using namespace proxy_test;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::rendezvous_messages::NatTestResponse;
using zeb_common::rendezvous_messages::RendezvousBody25;
using zeb_common::rendezvous_messages::RendezvousMessage;
using zeb_common::socket_client::NetStream;
using zeb_common::socket_client::read_rendezvous_message;

constexpr std::uint64_t kConnectMs = 10'000;
// Long enough for an echo on loopback, short enough for the tests that wait it out.
constexpr std::uint64_t kReadMs = 300;

RendezvousMessage wanted(std::int32_t port) {
  NatTestResponse r;
  r.port = port;
  RendezvousMessage m;
  m.body = std::move(r);
  return m;
}

RendezvousMessage skipped() {
  RendezvousMessage m;
  m.body = RendezvousBody25{};
  return m;
}

std::vector<std::uint8_t> raw(std::string_view s) { return {s.begin(), s.end()}; }

// One thing the client sends to the echo server: a message, or a payload that is no message.
struct Out {
  std::optional<RendezvousMessage> message;
  std::string payload;
};
Out msg(RendezvousMessage m) { return {std::move(m), {}}; }
Out garbage() { return {std::nullopt, std::string("\xff\xff\xff", 3)}; }

// Runs each test over both kinds of NetStream: framed TCP to an in-process echo server, and
// WebSocket (chosen by open_net_stream's address rules) to the echo path of ws_peer.py.
class NetStreamExchange : public identity_test::IdentityFixture, public ::testing::WithParamInterface<NetStream::Kind> {
 protected:
  virtual NetStream::Kind kind() const { return GetParam(); }

  void SetUp() override {
    IdentityFixture::SetUp();
    if (kind() != NetStream::Kind::WebSocket) return;
    if (!ws_peer::websockets_installed()) GTEST_SKIP() << "python3-websockets is not installed (scripts/install-deps)";
    ws_server_ = std::make_unique<ws_peer::Server>(dir_);
    ASSERT_TRUE(ws_server_->listening());
    // A proxy that nothing answers on: a WebSocket connection never goes through it.
    set_layer(
        zeb_common::config::OVERRIDE_SETTINGS(),
        {{"allow-websocket", "Y"}, {"proxy-url", "socks5://127.0.0.1:" + std::to_string(proxy_peers::free_port())}});
  }

  // For the WebSocket kind the target is two below the server's port: the address rules
  // add 2 for a port that is not the rendezvous port.
  NetStream connect() {
    const std::uint16_t port = ws_server_ ? ws_server_->port() - 2 : echo_.port();
    Result<NetStream> s =
        run_until_done(io, zeb_common::socket_client::open_net_stream("127.0.0.1:" + std::to_string(port), kConnectMs));
    EXPECT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->kind(), kind());
    return std::move(*s);
  }

  void send_all(NetStream& s, const std::vector<Out>& outs) {
    for (const Out& o : outs) {
      Result<> sent = o.message ? run_until_done(io, s.send_message(*o.message))
                                : run_until_done(io, s.send_payload(raw(o.payload)));
      ASSERT_TRUE(sent.has_value()) << sent.error();
    }
  }

  // The NatTestResponse port that read_rendezvous_message gives, or -1 for none.
  int read_port(NetStream& s, std::uint64_t ms = kReadMs) {
    std::optional<RendezvousMessage> m = run_until_done(io, read_rendezvous_message(s, ms));
    if (!m) return -1;
    const auto* r = std::get_if<NatTestResponse>(&m->body);
    return r != nullptr ? r->port : -2;
  }

  asio::io_context io;
  proxy_peers::EchoServer echo_{"127.0.0.1"};
  proxy_peers::TempDir dir_;
  std::unique_ptr<ws_peer::Server> ws_server_;
};

class NetStreamTcp : public NetStreamExchange {
 protected:
  NetStream::Kind kind() const override { return NetStream::Kind::Tcp; }
};

TEST_P(NetStreamExchange, SkipsOneKeepAliveAndLeavesWhatFollowsTwo) {
  struct Case {
    const char* name;
    std::vector<Out> sent;
    std::vector<int> reads;  // ports read one call after another; -1 for none
  };
  const std::vector<Case> cases = {
      {"plain message", {msg(wanted(7))}, {7, -1}},
      {"one skipped, then wanted", {msg(skipped()), msg(wanted(8))}, {8}},
      {"two skipped give none, the third stays", {msg(skipped()), msg(skipped()), msg(wanted(9))}, {-1, 9}},
      {"a frame that is no message is consumed", {garbage(), msg(wanted(10))}, {-1, 10}},
      {"nothing sent", {}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetStream s = connect();
    ASSERT_NO_FATAL_FAILURE(send_all(s, c.sent));
    std::vector<int> got;
    for (std::size_t i = 0; i < c.reads.size(); ++i) got.push_back(read_port(s));
    EXPECT_EQ(got, c.reads);
  }
}

TEST_P(NetStreamExchange, AMessageWithoutBodyIsReturned) {
  NetStream s = connect();
  ASSERT_NO_FATAL_FAILURE(send_all(s, {msg(RendezvousMessage{})}));
  EXPECT_EQ(read_port(s), -2);
}

TEST_P(NetStreamExchange, AnElapsedLimitIsTheEndOfStreamAndTheStreamGoesOn) {
  NetStream s = connect();
  Result<std::optional<Bytes>> frame = run_until_done(io, s.next_frame_timeout(50));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_FALSE(frame->has_value());
  EXPECT_EQ(read_port(s, 50), -1);
  // The stream goes on: the frame that arrives later is read.
  ASSERT_NO_FATAL_FAILURE(send_all(s, {msg(wanted(11))}));
  EXPECT_EQ(read_port(s), 11);
}

TEST_P(NetStreamExchange, AFrameOfTheRendezvousLimitIsReadAndOneByteMoreIsRefused) {
  using zeb_common::socket_client::RENDEZVOUS_FRAME_LIMIT;
  NetStream s = connect();
  ASSERT_NO_FATAL_FAILURE(send_all(s, {{std::nullopt, std::string(RENDEZVOUS_FRAME_LIMIT, 'a')}}));
  Result<std::optional<Bytes>> frame = run_until_done(io, s.next_frame_timeout(10'000));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ((*frame)->size(), RENDEZVOUS_FRAME_LIMIT);
  ASSERT_NO_FATAL_FAILURE(send_all(s, {{std::nullopt, std::string(RENDEZVOUS_FRAME_LIMIT + 1, 'a')}}));
  frame = run_until_done(io, s.next_frame_timeout(10'000));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().message(), "Too big packet");
}

TEST_F(NetStreamTcp, APeerThatClosesGivesNone) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  Result<NetStream> s =
      run_both(io,
               zeb_common::socket_client::connect_tcp_or_proxy(
                   "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), std::nullopt, kConnectMs),
               [](asio::ip::tcp::acceptor& a) -> asio::awaitable<void> {
                 asio::ip::tcp::socket peer = co_await a.async_accept(asio::use_awaitable);
                 peer.close();
               }(acceptor));
  ASSERT_TRUE(s.has_value()) << s.error();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_until_done(io, read_rendezvous_message(*s, 60'000)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A server that announces one frame of 8 MiB and sends it in pieces of 64 KiB, so that
// what the test process holds for it stays small.
asio::awaitable<void> send_huge_frame(asio::ip::tcp::acceptor& acceptor) {
  asio::ip::tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
  constexpr std::uint32_t kLength = 8u << 20;
  const std::uint32_t header = kLength << 2 | 3;  // the four-byte header form
  const std::array<std::uint8_t, 4> head{static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                                         static_cast<std::uint8_t>(header >> 16),
                                         static_cast<std::uint8_t>(header >> 24)};
  const std::vector<std::uint8_t> piece(64 * 1024);
  boost::system::error_code ec;
  co_await asio::async_write(peer, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  for (std::size_t sent = 0; !ec && sent < kLength; sent += piece.size())
    co_await asio::async_write(peer, asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
}

TEST_F(NetStreamTcp, AFrameAboveTheRendezvousLimitIsRefusedByItsHeader) {
  static_assert(zeb_common::socket_client::RENDEZVOUS_FRAME_LIMIT < (8u << 20));
  constexpr std::size_t kHeapBound = 1u << 20;
  for (const bool whole_message : {false, true}) {
    SCOPED_TRACE(whole_message ? "read_rendezvous_message" : "next_frame_timeout");
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(io, send_huge_frame(acceptor), asio::detached);
    Result<NetStream> s = run_until_done(
        io, zeb_common::socket_client::connect_tcp_or_proxy(
                "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), std::nullopt, kConnectMs));
    ASSERT_TRUE(s.has_value()) << s.error();
    const heap_counter::PeakSince heap;
    if (whole_message) {
      EXPECT_FALSE(run_until_done(io, read_rendezvous_message(*s, 10'000)).has_value());
    } else {
      Result<std::optional<Bytes>> frame = run_until_done(io, s->next_frame_timeout(10'000));
      EXPECT_FALSE(frame.has_value()) << "a frame of " << (*frame ? (**frame).size() : 0) << " bytes was read";
      if (!frame) {
        EXPECT_EQ(frame.error().message(), "Too big packet");
      }
    }
    EXPECT_LT(heap.peak(), kHeapBound);
  }
}

// The time left to each armed timer descriptor of this process, in seconds. Asio's reactor
// arms its runtime's timerfd with the time left to the runtime's earliest timer, and
// /proc shows that value, so a read's limit is seen without waiting it out.
std::vector<double> armed_timer_seconds() {
  std::vector<double> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != "anon_inode:[timerfd]" || ec) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      long sec = 0, nsec = 0;
      if (std::sscanf(line.c_str(), "it_value: (%ld, %ld)", &sec, &nsec) == 2 && (sec != 0 || nsec != 0))
        out.push_back(static_cast<double>(sec) + static_cast<double>(nsec) / 1e9);
    }
  }
  return out;
}

TEST_F(NetStreamTcp, EachReadWaitsEighteenSecondsWhenTheCallerGivesNoLimit) {
  struct Case {
    std::optional<std::uint64_t> given;
    std::uint64_t expected_ms;
  };
  const Case cases[] = {{std::nullopt, 18'000}, {60'000, 60'000}, {250, 250}};
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_ms);
    asio::ip::tcp::socket peer(io);
    Result<NetStream> s =
        run_both(io,
                 zeb_common::socket_client::connect_tcp_or_proxy(
                     "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), std::nullopt, kConnectMs),
                 [](asio::ip::tcp::acceptor& a, asio::ip::tcp::socket& p) -> asio::awaitable<void> {
                   p = co_await a.async_accept(asio::use_awaitable);
                 }(acceptor, peer));
    ASSERT_TRUE(s.has_value()) << s.error();
    bool ended = false;
    asio::co_spawn(io, read_rendezvous_message(*s, c.given),
                   [&](std::exception_ptr e, std::optional<RendezvousMessage> m) {
                     EXPECT_FALSE(e);
                     EXPECT_FALSE(m.has_value());
                     ended = true;
                   });
    io.restart();
    io.poll();
    ASSERT_FALSE(ended);
    // Beside the read's limit only runtimes without timers are there, whose descriptors
    // are unarmed or armed for Asio's longest wait of 5 minutes.
    std::vector<double> left;
    for (double seconds : armed_timer_seconds())
      if (seconds < 290) left.push_back(seconds);
    ASSERT_EQ(left.size(), 1u) << "no timer descriptor found armed for the read";
    const double expected = static_cast<double>(c.expected_ms) / 1000;
    EXPECT_LE(left[0], expected);
    EXPECT_GT(left[0], expected - 0.2);
    // The peer's end of stream ends the read.
    peer.close();
    io.run();
    EXPECT_TRUE(ended);
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NetStreamExchange,
                         ::testing::Values(NetStream::Kind::Tcp, NetStream::Kind::WebSocket),
                         [](const ::testing::TestParamInfo<NetStream::Kind>& info) {
                           return info.param == NetStream::Kind::Tcp ? "Tcp" : "WebSocket";
                         });

}  // namespace
