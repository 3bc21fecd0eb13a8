// Asynchronous byte streams, the interface every layer of the network transport offers
// the layer above it, and the time limit that every wait of the transport runs under.
//
// Layers stack: a TCP connection is a ByteStream; a proxy tunnel is the ByteStream of the
// connection to the proxy once the tunnel is up; a TLS session reads and writes through
// the ByteStream below it and is a ByteStream itself; the framed streams (frames and the
// optional frame cipher) sit on top of whichever ByteStream is there. Every operation is
// an Asio awaitable that runs on the caller's runtime; no layer starts a thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zeb_common::stream {

using Clock = std::chrono::steady_clock;

// Text of the error of an elapsed time limit.
inline constexpr std::string_view DEADLINE_ELAPSED = "deadline has elapsed";
// How far ahead a deadline lies whose time limit runs past the clock's range (30 years).
inline constexpr std::chrono::seconds FAR_FUTURE_DEADLINE{946'080'000};

// An asynchronous byte stream owned by one task at a time: await each operation before
// starting the next of the same direction, and neither move nor destroy the stream while
// one is pending. A read and a write may be pending together.
//
// Every operation may be abandoned through Asio's per-operation cancellation (with_timeout
// does that): it then completes soon with an error (or, when it had already finished, its
// result), and the stream stays usable. An abandoned read has taken no bytes; an
// abandoned write may have written part of its bytes, which the caller learns nothing
// about.
//
// Dropping the stream closes the connection at once, without flushing or shutting down.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `buf` and returns how many were read. 0 means the peer
  // ended its sending direction (or `buf` is empty); later reads keep returning 0.
  // Errors are the transport's (the OS error for a socket).
  virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf) = 0;

  // Writes some of `buf` and returns how many bytes the stream took: at least one unless
  // `buf` is empty or the stream can take no more (0; callers treat that as a write-zero
  // failure). Errors are the transport's; a peer that has gone gives an error, never a
  // signal.
  virtual boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) = 0;

  // Hands on whatever this layer holds back of what was written (a layer that buffers
  // nothing succeeds at once).
  virtual boost::asio::awaitable<Result<>> flush();

  // Ends the sending direction (for TLS: the closing alert first); reading stays possible.
  virtual boost::asio::awaitable<Result<>> shutdown() = 0;

  // The executor of the runtime the stream's I/O objects belong to.
  virtual boost::asio::any_io_executor get_executor() = 0;
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

// A connected TCP socket as a ByteStream. Writes go through Asio's send, which on Linux
// passes MSG_NOSIGNAL.
class TcpByteStream final : public ByteStream {
 public:
  explicit TcpByteStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf) override;
  boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) override;
  // Shuts the socket down for sending.
  boost::asio::awaitable<Result<>> shutdown() override;
  boost::asio::any_io_executor get_executor() override { return socket_.get_executor(); }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
};

// The Error of an Asio/system error code: the OS error (message "<description> (os error
// N)", kind from the number) for system codes, else an Other error with the code's message.
Error io_error(const boost::system::error_code& ec);

// The error with which an elapsed time limit fails: kind TimedOut, text DEADLINE_ELAPSED.
Error deadline_elapsed();
// True for an error made by deadline_elapsed (its text).
bool is_deadline_elapsed(const Error& e);

// The deadline `ms` milliseconds after `now`; when that lies beyond the clock's range,
// FAR_FUTURE_DEADLINE after `now`.
Clock::time_point deadline_after(Clock::time_point now, std::uint64_t ms);

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<Result<T>>> boxed(boost::asio::awaitable<Result<T>> op) {
  co_return co_await std::move(op);
}
// True when `e` holds the system_error of an aborted operation.
bool is_aborted(const std::exception_ptr& e);
}  // namespace detail

// Runs `op` under a time limit of `ms` milliseconds of the monotonic clock (deadline as
// deadline_after) on the calling coroutine's executor, which must have timers.
//
// Returns the operation's own result when it completes before the deadline, and also
// when it completes at the moment the deadline passes or had its result at once: a
// result that is there wins, even with a limit of 0. Otherwise the operation is
// abandoned (cancelled through Asio's per-operation cancellation; what it had opened is
// closed by its own unwinding) and the result is deadline_elapsed(). with_timeout returns
// only once the operation has finished, so `op` must honour cancellation (socket
// operations and timers do). Cancelling with_timeout itself cancels the operation and
// gives the operation's outcome, not deadline_elapsed(). An exception of the operation is
// rethrown.
template <class T>
boost::asio::awaitable<Result<T>> with_timeout(std::uint64_t ms, boost::asio::awaitable<Result<T>> op) {
  namespace asio = boost::asio;
  const Clock::time_point deadline = deadline_after(Clock::now(), ms);
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  auto outcome = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(ex, detail::boxed<T>(std::move(op)), asio::deferred),
                     timer.async_wait(asio::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const bool timer_first = std::get<0>(outcome)[0] == 1 && !std::get<3>(outcome);
  std::exception_ptr& thrown = std::get<1>(outcome);
  std::optional<Result<T>>& result = std::get<2>(outcome);
  if (thrown) {
    if (timer_first && detail::is_aborted(thrown)) co_return Unexpected<Error>(deadline_elapsed());
    std::rethrow_exception(thrown);
  }
  if (timer_first && !(result && result->has_value())) co_return Unexpected<Error>(deadline_elapsed());
  co_return std::move(*result);
}

}  // namespace zeb_common::stream
