// NetStream's message exchange against an echo server: what the client sends comes back as the
// frames read_rendezvous_message reads, so the skip rule, the read limit and the frames left in
// the stream show on a real connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_identity_fixture.h"
#include "proxy_peers.h"
#include "proxy_test_support.h"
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

class NetStreamExchange : public identity_test::IdentityFixture {
 protected:
  NetStream connect() {
    Result<NetStream> s =
        run(io, zeb_common::socket_client::open_net_stream("127.0.0.1:" + std::to_string(echo_.port()), kConnectMs));
    EXPECT_TRUE(s.has_value()) << s.error();
    return std::move(*s);
  }

  void send_all(NetStream& s, const std::vector<Out>& outs) {
    for (const Out& o : outs) {
      Result<> sent = o.message ? run(io, s.send_message(*o.message)) : run(io, s.tcp().send_payload(raw(o.payload)));
      ASSERT_TRUE(sent.has_value()) << sent.error();
    }
  }

  // The NatTestResponse port that read_rendezvous_message gives, or -1 for none.
  int read_port(NetStream& s, std::uint64_t ms = kReadMs) {
    std::optional<RendezvousMessage> m = run(io, read_rendezvous_message(s, ms));
    if (!m) return -1;
    const auto* r = std::get_if<NatTestResponse>(&m->body);
    return r != nullptr ? r->port : -2;
  }

  asio::io_context io;
  proxy_peers::EchoServer echo_{"127.0.0.1"};
};

TEST_F(NetStreamExchange, SkipsOneKeepAliveAndLeavesWhatFollowsTwo) {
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

TEST_F(NetStreamExchange, AMessageWithoutBodyIsReturned) {
  NetStream s = connect();
  ASSERT_NO_FATAL_FAILURE(send_all(s, {msg(RendezvousMessage{})}));
  EXPECT_EQ(read_port(s), -2);
}

TEST_F(NetStreamExchange, AnElapsedLimitIsTheEndOfStreamAndTheStreamGoesOn) {
  NetStream s = connect();
  Result<std::optional<Bytes>> frame = run(io, s.next_frame_timeout(50));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_FALSE(frame->has_value());
  EXPECT_EQ(read_port(s, 50), -1);
  ASSERT_NO_FATAL_FAILURE(send_all(s, {msg(wanted(11))}));
  EXPECT_EQ(read_port(s), 11);
}

TEST_F(NetStreamExchange, APeerThatClosesGivesNone) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  Result<NetStream> s = run_both(
      io,
      zeb_common::socket_client::connect_tcp_or_proxy("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                                                      std::nullopt, kConnectMs),
      [](asio::ip::tcp::acceptor& a) -> asio::awaitable<void> {
        asio::ip::tcp::socket peer = co_await a.async_accept(asio::use_awaitable);
        peer.close();
      }(acceptor));
  ASSERT_TRUE(s.has_value()) << s.error();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(io, read_rendezvous_message(*s, 60'000)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
