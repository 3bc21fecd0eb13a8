#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "zeb_common/stream.h"

namespace zeb_common::stream {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs `aw` to completion on a fresh single-threaded runtime and returns its value.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.restart();
  io.run();
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

// An operation that finishes after `delay` with `value`, or fails with "cancelled" when
// abandoned; `*cleaned` is set when its frame unwinds.
asio::awaitable<Result<int>> sleeper(std::chrono::milliseconds delay, int value, std::shared_ptr<bool> cleaned) {
  struct OnExit {
    std::shared_ptr<bool> flag;
    ~OnExit() { *flag = true; }
  } on_exit{std::move(cleaned)};
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail("cancelled");
  co_return value;
}

asio::awaitable<Result<int>> ready(Result<int> r) { co_return r; }

asio::awaitable<Result<int>> thrower() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(WithTimeout, ResultOrElapsedDeadline) {
  struct Case {
    const char* name;
    std::chrono::milliseconds op_delay;  // negative: the result is there at once
    std::uint64_t limit_ms;
    bool expect_value;
    // The thread is held up this long once both waits have begun, so that the operation's
    // timer and the deadline are both due when the runtime looks again, the deadline first.
    std::chrono::milliseconds stall = 0ms;
  };
  const Case cases[] = {
      {"ready result wins with a limit of 0", -1ms, 0, true},
      {"ready result under a limit", -1ms, 50, true},
      {"finishes before the deadline", 5ms, 2000, true},
      {"limit past the clock's range", 5ms, std::numeric_limits<std::uint64_t>::max(), true},
      {"result there when the deadline fires", 40ms, 20, true, 200ms},
      {"deadline first", 10s, 20, false},
      {"deadline of 0 against a waiting operation", 10s, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto cleaned = std::make_shared<bool>(false);
    asio::awaitable<Result<int>> op = c.op_delay < 0ms ? ready(7) : sleeper(c.op_delay, 7, cleaned);
    const auto start = Clock::now();
    std::optional<Result<int>> out;
    asio::co_spawn(io, with_timeout<int>(c.limit_ms, std::move(op)), [&](std::exception_ptr e, Result<int> v) {
      if (e) std::rethrow_exception(e);
      out.emplace(std::move(v));
    });
    io.poll();
    std::this_thread::sleep_for(c.stall);
    io.run();
    ASSERT_TRUE(out.has_value());
    const Result<int>& r = *out;
    if (c.expect_value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, 7);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "deadline has elapsed");
      EXPECT_EQ(r.error().kind(), ErrorKind::TimedOut);
      EXPECT_TRUE(is_deadline_elapsed(r.error()));
      // Abandoned, not waited for.
      EXPECT_TRUE(*cleaned);
      EXPECT_LT(Clock::now() - start, 5s);
    }
  }
}

TEST(WithTimeout, PassesOnTheOperationsErrorsAndExceptions) {
  asio::io_context io;
  Result<int> r = run(io, with_timeout<int>(1000, ready(fail("refused"))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "refused");
  EXPECT_FALSE(is_deadline_elapsed(r.error()));

  EXPECT_THROW(run(io, with_timeout<int>(1000, thrower())), std::runtime_error);
}

TEST(WithTimeout, CancellingTheCallerIsNotAnElapsedDeadline) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<Result<int>> out;
  auto cleaned = std::make_shared<bool>(false);
  asio::co_spawn(io, with_timeout<int>(10'000, sleeper(10s, 1, cleaned)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Result<int> r) {
                   if (e) std::rethrow_exception(e);
                   out.emplace(std::move(r));
                 }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error().message(), "cancelled");
  EXPECT_TRUE(*cleaned);
}

TEST(DeadlineAfter, AddsOrCapsAtThirtyYears) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(deadline_after(now, 0), now);
  EXPECT_EQ(deadline_after(now, 1500), now + 1500ms);
  EXPECT_EQ(deadline_after(now, std::numeric_limits<std::uint64_t>::max()), now + FAR_FUTURE_DEADLINE);
  const Clock::time_point late = Clock::time_point::max() - 1s;
  EXPECT_EQ(deadline_after(late, 999), late + 999ms);
  EXPECT_EQ(deadline_after(late, 2000), Clock::time_point::max());
}

// A connected loopback pair: `stream` under test, `peer` played with plain Asio calls.
class TcpByteStreamTest : public ::testing::Test {
 protected:
  TcpByteStreamTest() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket near(io);
    near.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    stream = std::make_unique<TcpByteStream>(std::move(near));
  }

  Result<std::size_t> read_into(std::string& out, std::size_t max) {
    out.assign(max, '\0');
    Result<std::size_t> n =
        run(io, stream->read_some(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
    if (n.has_value()) out.resize(*n);
    return n;
  }

  asio::io_context io;
  tcp::socket peer{io};
  std::unique_ptr<TcpByteStream> stream;
};

TEST_F(TcpByteStreamTest, ReadsWritesAndShutsDown) {
  const std::string hello = "hello";
  Result<std::size_t> w = run(
      io, stream->write_some(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
  ASSERT_TRUE(w.has_value()) << w.error();
  std::string got(*w, '\0');
  asio::read(peer, asio::buffer(got));
  EXPECT_EQ(got, hello.substr(0, *w));

  asio::write(peer, asio::buffer(std::string("abc")));
  std::string in;
  ASSERT_EQ(read_into(in, 16).value_or(0), 3u);
  EXPECT_EQ(in, "abc");

  ASSERT_TRUE(run(io, stream->flush()).has_value());
  ASSERT_TRUE(run(io, stream->shutdown()).has_value());
  char c;
  boost::system::error_code ec;
  peer.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);

  peer.close();
  EXPECT_EQ(read_into(in, 16).value_or(99), 0u);
  EXPECT_EQ(read_into(in, 16).value_or(99), 0u);
}

TEST_F(TcpByteStreamTest, AReadAbandonedByADeadlineLeavesTheStreamUsable) {
  std::string buf(8, '\0');
  std::span<std::uint8_t> span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
  Result<std::size_t> r = run(io, with_timeout<std::size_t>(10, stream->read_some(span)));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_deadline_elapsed(r.error()));

  asio::write(peer, asio::buffer(std::string("late")));
  std::string in;
  ASSERT_EQ(read_into(in, 8).value_or(0), 4u);
  EXPECT_EQ(in, "late");
}

TEST_F(TcpByteStreamTest, DataAlreadyWaitingIsReadEvenWithALimitOfZero) {
  asio::write(peer, asio::buffer(std::string("now")));
  // Give the bytes time to cross loopback without the stream waiting for them.
  std::string probe(3, '\0');
  while (stream->socket().available() < 3) {
  }
  std::span<std::uint8_t> span(reinterpret_cast<std::uint8_t*>(probe.data()), probe.size());
  Result<std::size_t> r = run(io, with_timeout<std::size_t>(0, stream->read_some(span)));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(probe.substr(0, *r), std::string("now").substr(0, *r));
}

TEST(IoError, SystemCodesAreOsErrors) {
  const Error refused = io_error(asio::error::connection_refused);
  EXPECT_EQ(refused.kind(), ErrorKind::ConnectionRefused);
  EXPECT_EQ(refused.os_code(), ECONNREFUSED);
  const Error eof = io_error(asio::error::eof);
  EXPECT_EQ(eof.message(), "End of file");
  EXPECT_EQ(eof.os_code(), std::nullopt);
}

}  // namespace
}  // namespace zeb_common::stream
