#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeb_common/tcp.h"

namespace zeb_common::tcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using bytes_codec::Bytes;
using bytes_codec::BytesCodec;
using bytes_codec::BytesMut;
using stream::Clock;
using namespace std::chrono_literals;
using Frame = Result<std::optional<Bytes>>;

const asio::ip::address kLoopback4 = asio::ip::make_address("127.0.0.1");
const asio::ip::address kLoopback6 = asio::ip::make_address("::1");

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string framed(std::string_view payload) {
  BytesCodec codec;
  BytesMut out(16);
  EXPECT_TRUE(codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out)
                  .has_value());
  return std::string(out.str());
}

// A port on `address` where nothing listens (bound once, then released).
std::uint16_t closed_port(asio::io_context& io, const asio::ip::address& address) {
  tcp::acceptor probe(io, {address, 0});
  return probe.local_endpoint().port();
}

// co_spawn needs a default-constructible result; streams and sockets are not.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

class TcpTest : public ::testing::Test {
 protected:
  // Runs `aw` to completion; other tasks on the runtime (peers) keep running meanwhile.
  template <class T>
  T run(asio::awaitable<T> aw) {
    std::optional<T> out;
    std::exception_ptr thrown;
    asio::co_spawn(io, boxed(std::move(aw)), [&](std::exception_ptr e, std::optional<T> v) {
      thrown = e;
      if (!e) out = std::move(v);
    });
    drive_until([&] { return out || thrown; });
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*out);
  }

  // Runs handlers until `done()` holds.
  template <class F>
  void drive_until(F done) {
    while (!done()) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
  }

  // Lets the runtime work for `span`, for operations that must stay pending.
  void run_for(std::chrono::milliseconds span) {
    io.restart();
    io.run_for(span);
  }

  FramedTcpStream connect(std::string target, std::uint64_t ms = 2000) {
    Result<FramedTcpStream> s = run(FramedTcpStream::connect(std::move(target), std::nullopt, ms));
    EXPECT_TRUE(s.has_value()) << s.error();
    return std::move(*s);
  }

  // Echoes every byte of every accepted connection until the peer closes.
  void start_echo(tcp::acceptor& acceptor) {
    asio::co_spawn(io, echo_loop(acceptor), asio::detached);
  }
  static asio::awaitable<void> echo_loop(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, peer] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor.get_executor(), echo_one(std::move(peer)), asio::detached);
    }
  }
  static asio::awaitable<void> echo_one(tcp::socket peer) {
    std::vector<char> buf(65536);
    for (;;) {
      auto [ec, n] = co_await peer.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto [wec, w] = co_await asio::async_write(peer, asio::buffer(buf.data(), n), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context io;
};

TEST_F(TcpTest, EchoServerReachedByNameAndByAddress) {
  tcp::acceptor v4(io, {kLoopback4, 0});
  tcp::acceptor v6(io, {kLoopback6, 0});
  start_echo(v4);
  start_echo(v6);
  const std::string p4 = std::to_string(v4.local_endpoint().port());
  const std::string p6 = std::to_string(v6.local_endpoint().port());

  std::vector<std::string> payloads = {"", "x", std::string(100, 'a'), std::string(70'000, 'b')};
  for (int i = 0; i < 200; ++i) payloads.push_back("burst " + std::to_string(i));

  for (const std::string& target : {"localhost:" + p4, "127.0.0.1:" + p4, "[::1]:" + p6}) {
    SCOPED_TRACE(target);
    FramedTcpStream s = connect(target);
    tcp::socket& socket = static_cast<stream::TcpByteStream&>(s.transport()).socket();
    EXPECT_EQ(s.local_address(), socket.local_endpoint());
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
    for (const std::string& p : payloads) {
      Result<> sent = run(s.send_payload(bytes_of(p)));
      ASSERT_TRUE(sent.has_value()) << sent.error();
    }
    for (const std::string& p : payloads) {
      Frame f = run(s.next_frame());
      ASSERT_TRUE(f.has_value()) << f.error();
      ASSERT_TRUE(f->has_value());
      ASSERT_EQ((*f)->str(), p);
    }
  }

  // A socket address is the only candidate, and the local end is of its family.
  Result<FramedTcpStream> by_endpoint = run(FramedTcpStream::connect(v6.local_endpoint(), std::nullopt, 2000));
  ASSERT_TRUE(by_endpoint.has_value()) << by_endpoint.error();
  EXPECT_TRUE(by_endpoint->local_address().address().is_v6());
  EXPECT_NE(by_endpoint->local_address().port(), 0);
  Result<FramedTcpStream> by_v4 = run(FramedTcpStream::connect(v4.local_endpoint(), std::nullopt, 2000));
  ASSERT_TRUE(by_v4.has_value()) << by_v4.error();
  EXPECT_TRUE(by_v4->local_address().address().is_v4());
}

TEST_F(TcpTest, SealedFramesRoundTripThroughAnEcho) {
  tcp::acceptor acceptor(io, {kLoopback4, 0});
  start_echo(acceptor);
  FramedTcpStream s = connect(endpoint_text(acceptor.local_endpoint()));
  frame_cipher::Key key{};
  key[0] = 9;
  // The echo turns our n-th sealed frame into our n-th received frame, so one cipher with
  // both counters at 0 opens what it sealed.
  s.set_cipher(frame_cipher::FrameCipher(key));
  for (const std::string& p : {std::string("sealed"), std::string(), std::string(5000, 'z')})
    ASSERT_TRUE(run(s.send_payload(bytes_of(p))).has_value());
  for (const std::string& p : {std::string("sealed"), std::string(), std::string(5000, 'z')}) {
    Frame f = run(s.next_frame());
    ASSERT_TRUE(f.has_value() && f->has_value()) << (f.has_value() ? "end of stream" : f.error().debug());
    EXPECT_EQ((*f)->str(), p);
  }
}

TEST_F(TcpTest, RefusedTargetsNameTheTargetAsGiven) {
  const std::uint16_t p4 = closed_port(io, kLoopback4);
  const std::uint16_t p6 = closed_port(io, kLoopback6);
  for (const std::string& target :
       {"127.0.0.1:" + std::to_string(p4), "localhost:" + std::to_string(p4), "[::1]:" + std::to_string(p6)}) {
    Result<FramedTcpStream> s = run(FramedTcpStream::connect(target, std::nullopt, 2000));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Failed to connect to " + target);
  }
  Result<FramedTcpStream> s = run(FramedTcpStream::connect(Endpoint(kLoopback6, p6), std::nullopt, 2000));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Failed to connect to [::1]:" + std::to_string(p6));

  // A local address of the other family cannot be bound for the candidate.
  tcp::acceptor v6(io, {kLoopback6, 0});
  Result<FramedTcpStream> mismatch =
      run(FramedTcpStream::connect(v6.local_endpoint(), Endpoint(kLoopback4, 0), 2000));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "Failed to connect to " + endpoint_text(v6.local_endpoint()));
}

TEST_F(TcpTest, TargetTextsThatCannotBeLookedUp) {
  struct Case {
    const char* target;
    const char* error;
  };
  for (const Case& c : {Case{"localhost", "invalid socket address"}, Case{"", "invalid socket address"},
                        Case{"localhost:abc", "invalid port value"}, Case{"localhost:65536", "invalid port value"},
                        Case{"localhost:-1", "invalid port value"}, Case{"1.2.3.4:", "invalid port value"}}) {
    Result<FramedTcpStream> s = run(FramedTcpStream::connect(c.target, std::nullopt, 100));
    ASSERT_FALSE(s.has_value()) << c.target;
    EXPECT_EQ(s.error().message(), c.error) << c.target;
    EXPECT_EQ(s.error().kind(), ErrorKind::InvalidInput) << c.target;
  }
}

TEST_F(TcpTest, EndpointText) {
  EXPECT_EQ(endpoint_text(Endpoint(kLoopback4, 80)), "127.0.0.1:80");
  EXPECT_EQ(endpoint_text(Endpoint(asio::ip::make_address("2001:db8::1"), 21116)), "[2001:db8::1]:21116");
}

TEST_F(TcpTest, IpTextIsTheAddressAloneWithoutAZone) {
  const struct {
    const char* address;
    const char* text;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"fe80::1%1", "fe80::1"},
      {"fe80::1%lo", "fe80::1"},
  };
  for (const auto& c : cases) {
    const asio::ip::address address = asio::ip::make_address(c.address);
    EXPECT_EQ(ip_text(address), c.text) << c.address;
    EXPECT_EQ(asio::ip::make_address(ip_text(address)).to_string(), c.text) << c.address << ": read back";
  }
  EXPECT_EQ(asio::ip::make_address("fe80::1%lo").to_v6().scope_id(), 1u) << "the case above carries a zone";
}

TEST_F(TcpTest, ResolvedCandidatesAreTriedInOrder) {
  // Nothing listens on [::1]:p; 127.0.0.1:p accepts. (Here "localhost" resolves to
  // 127.0.0.1 alone, so the list a resolver giving ::1 first would return is built by hand.)
  tcp::acceptor v4(io, {kLoopback4, 0});
  const std::uint16_t port = v4.local_endpoint().port();
  {
    tcp::acceptor probe6(io);
    boost::system::error_code ec;
    probe6.open(tcp::v6());
    probe6.bind({kLoopback6, port}, ec);
    ASSERT_FALSE(ec) << "[::1]:" << port << " is taken: " << ec.message();
  }
  Result<std::vector<Endpoint>> named = run(resolve_target("localhost:" + std::to_string(port)));
  ASSERT_TRUE(named.has_value()) << named.error();
  ASSERT_FALSE(named->empty());
  for (const Endpoint& e : *named) EXPECT_TRUE(e.address().is_loopback()) << e;

  std::vector<Endpoint> candidates = {Endpoint(kLoopback6, port), Endpoint(kLoopback4, port)};
  Result<tcp::socket> socket = run(connect_candidates(candidates, "localhost:" + std::to_string(port), std::nullopt, 2000));
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(socket->remote_endpoint(), Endpoint(kLoopback4, port));
  EXPECT_TRUE(socket->local_endpoint().address().is_v4());
}

TEST_F(TcpTest, EachCandidateHasItsOwnLimit) {
  // A listener that never accepts: the kernel completes handshakes until its queue is
  // full, then lets further ones hang.
  tcp::acceptor full(io);
  full.open(tcp::v4());
  full.bind({kLoopback4, 0});
  full.listen(0);
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  bool hanging = false;
  for (int i = 0; i < 16 && !hanging; ++i) {
    auto filler = std::make_unique<tcp::socket>(io);
    Result<> r = run(stream::with_timeout(50, [](tcp::socket& s, Endpoint to) -> asio::awaitable<Result<>> {
      auto [ec] = co_await s.async_connect(to, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return fail(ec.message());
      co_return Result<>{};
    }(*filler, full.local_endpoint())));
    hanging = !r.has_value() && stream::is_deadline_elapsed(r.error());
    fillers.push_back(std::move(filler));
  }
  ASSERT_TRUE(hanging) << "the listener's queue never filled";

  const std::string target = endpoint_text(full.local_endpoint());
  const auto start = Clock::now();
  Result<FramedTcpStream> s = run(FramedTcpStream::connect(target, std::nullopt, 80));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Failed to connect to " + target);
  EXPECT_GE(took, 80ms);

  // Two hanging candidates: each gets the whole limit.
  std::vector<Endpoint> twice = {full.local_endpoint(), full.local_endpoint()};
  const auto start2 = Clock::now();
  Result<tcp::socket> both = run(connect_candidates(twice, target, std::nullopt, 60));
  EXPECT_FALSE(both.has_value());
  EXPECT_GE(Clock::now() - start2, 120ms);
}

TEST_F(TcpTest, TwoStreamsFromTheSameLocalAddressAndPort) {
  tcp::acceptor first(io, {kLoopback4, 0});
  tcp::acceptor second(io, {kLoopback4, 0});
  Result<FramedTcpStream> a = run(FramedTcpStream::connect(first.local_endpoint(), Endpoint(kLoopback4, 0), 2000));
  ASSERT_TRUE(a.has_value()) << a.error();
  const Endpoint shared = a->local_address();
  Result<FramedTcpStream> b = run(FramedTcpStream::connect(endpoint_text(second.local_endpoint()), shared, 2000));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->local_address(), shared);
  EXPECT_EQ(first.accept().remote_endpoint(), shared);
  EXPECT_EQ(second.accept().remote_endpoint(), shared);
}

// A stream connected to a peer that the test drives with blocking calls.
class PeerTest : public TcpTest {
 protected:
  void SetUp() override {
    stream_.emplace(connect(endpoint_text(acceptor_.local_endpoint())));
    peer_ = acceptor_.accept();
  }
  void peer_sends(std::string_view bytes) { asio::write(peer_, asio::buffer(bytes.data(), bytes.size())); }

  tcp::acceptor acceptor_{io, {kLoopback4, 0}};
  tcp::socket peer_{io};
  std::optional<FramedTcpStream> stream_;
};

TEST_F(PeerTest, CloseInsideAFrameIsReportedOnceThenTheStreamEnds) {
  peer_sends(framed("whole"));
  peer_sends(framed(std::string(100, 'p')).substr(0, 12));
  peer_.close();
  Frame first = run(stream_->next_frame());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->str(), "whole");
  Frame cut = run(stream_->next_frame());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "bytes remaining on stream");
  EXPECT_EQ(cut.error().kind(), ErrorKind::Other);
  for (int i = 0; i < 3; ++i) {
    Frame after = run(stream_->next_frame());
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_FALSE(after->has_value());
  }
}

TEST_F(PeerTest, CloseBetweenFramesEndsTheStream) {
  peer_sends(framed("a") + framed("b"));
  peer_.close();
  for (const char* want : {"a", "b"}) {
    Frame f = run(stream_->next_frame());
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ((*f)->str(), want);
  }
  for (int i = 0; i < 2; ++i) {
    Frame end = run(stream_->next_frame());
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_FALSE(end->has_value());
  }
}

TEST_F(PeerTest, AFrameThatDoesNotOpenIsReportedOnceThenTheStreamEnds) {
  stream_->set_cipher(frame_cipher::FrameCipher(frame_cipher::Key{}));
  peer_sends(framed("x") + framed("ten bytes!") + framed("never read"));
  Frame tiny = run(stream_->next_frame());
  ASSERT_TRUE(tiny.has_value() && tiny->has_value());
  EXPECT_EQ((*tiny)->str(), "x");
  Frame bad = run(stream_->next_frame());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "decryption error");
  Frame end = run(stream_->next_frame());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST_F(PeerTest, AReadAbandonedByATimeLimitKeepsThePartialFrame) {
  const std::string frame = framed(std::string(300, 'q'));
  peer_sends(frame.substr(0, 100));
  Frame early = run(stream::with_timeout(20, stream_->next_frame()));
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(stream::is_deadline_elapsed(early.error()));
  peer_sends(frame.substr(100));
  Frame whole = run(stream::with_timeout(0, stream_->next_frame()));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ((*whole)->str(), std::string(300, 'q'));
}

TEST_F(PeerTest, SendsToAPeerThatStoppedReading) {
  // With a limit, a frame that cannot be written in time fails with the elapsed deadline.
  stream_->set_send_timeout(30);
  const std::vector<std::uint8_t> big(1 << 20, 'w');
  std::optional<Error> failure;
  for (int i = 0; i < 256 && !failure; ++i) {
    Result<> r = run(stream_->send_payload(big));
    if (!r.has_value()) failure = r.error();
  }
  ASSERT_TRUE(failure.has_value()) << "the peer's buffers never filled";
  EXPECT_EQ(failure->message(), "deadline has elapsed");
  EXPECT_GT(stream_->buffered_write_bytes(), 0u);

  // With 0 there is no limit: the send waits, and only the transport's failure ends it.
  stream_->set_send_timeout(0);
  std::optional<Result<>> unbounded;
  asio::co_spawn(io, stream_->send_payload(big), [&](std::exception_ptr, Result<> r) { unbounded.emplace(r); });
  run_for(150ms);
  EXPECT_FALSE(unbounded.has_value()) << "a send without a limit gave up: "
                                      << (unbounded && !unbounded->has_value() ? unbounded->error().debug() : "");
  ::linger hard{1, 0};
  ::setsockopt(peer_.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer_.close();
  drive_until([&] { return unbounded.has_value(); });
  ASSERT_FALSE(unbounded->has_value());
  EXPECT_FALSE(stream::is_deadline_elapsed(unbounded->error()));
  EXPECT_TRUE(unbounded->error().kind() == ErrorKind::ConnectionReset ||
              unbounded->error().kind() == ErrorKind::BrokenPipe)
      << unbounded->error();
}

// A transport whose writes follow a script: each entry is the most bytes one write_some
// takes (0 takes none), or none for a write that waits until abandoned; past the script
// every write takes everything.
class ScriptedTransport final : public stream::ByteStream {
 public:
  ScriptedTransport(asio::any_io_executor ex, std::deque<std::optional<std::size_t>> script)
      : ex_(std::move(ex)), script_(std::move(script)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return std::size_t{0}; }
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    writes.push_back(buf.size());
    std::optional<std::size_t> step = buf.size();
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    if (!step) {
      asio::steady_timer forever(ex_, std::chrono::hours(1));
      auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return fail(ec.message());
    }
    const std::size_t n = std::min(*step, buf.size());
    written.append(reinterpret_cast<const char*>(buf.data()), n);
    co_return n;
  }
  asio::awaitable<Result<>> shutdown() override { co_return Result<>{}; }
  asio::any_io_executor get_executor() override { return ex_; }

  std::vector<std::size_t> writes;  // sizes offered to write_some, in order
  std::string written;              // bytes taken

 private:
  asio::any_io_executor ex_;
  std::deque<std::optional<std::size_t>> script_;
};

TEST_F(TcpTest, WriteZeroAndTheFlushThreshold) {
  {
    auto owned = std::make_unique<ScriptedTransport>(io.get_executor(), std::deque<std::optional<std::size_t>>{0});
    FramedTcpStream s(std::move(owned), Endpoint());
    Result<> r = run(s.send_payload(bytes_of("abc")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to write frame to transport");
    EXPECT_EQ(r.error().kind(), ErrorKind::WriteZero);
  }
  struct Case {
    std::size_t left_behind;  // bytes of the first frame a stalled write leaves in the buffer
    bool flushed_first;       // the next frame waits until they are written
  };
  for (const Case c : {Case{WRITE_THRESHOLD - 1, false}, Case{WRITE_THRESHOLD, true}, Case{WRITE_THRESHOLD + 500, true}}) {
    SCOPED_TRACE(c.left_behind);
    const std::string first(c.left_behind + 100, 'f');
    const std::size_t first_frame = framed(first).size();
    auto owned = std::make_unique<ScriptedTransport>(
        io.get_executor(), std::deque<std::optional<std::size_t>>{first_frame - c.left_behind, std::nullopt});
    ScriptedTransport& t = *owned;
    FramedTcpStream s(std::move(owned), Endpoint());
    s.set_send_timeout(20);
    Result<> stalled = run(s.send_payload(bytes_of(first)));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stream::is_deadline_elapsed(stalled.error()));
    ASSERT_EQ(s.buffered_write_bytes(), c.left_behind);

    t.writes.clear();
    ASSERT_TRUE(run(s.send_payload(bytes_of("next"))).has_value());
    const std::size_t next_frame = framed("next").size();
    if (c.flushed_first) {
      EXPECT_EQ(t.writes, (std::vector<std::size_t>{c.left_behind, next_frame}));
    } else {
      EXPECT_EQ(t.writes, (std::vector<std::size_t>{c.left_behind + next_frame}));
    }
    EXPECT_EQ(t.written, framed(first) + framed("next"));
    EXPECT_EQ(s.buffered_write_bytes(), 0u);
  }
}

}  // namespace
}  // namespace zeb_common::tcp
