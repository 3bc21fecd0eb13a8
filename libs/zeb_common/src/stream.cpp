#include "zeb_common/stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace zeb_common::stream {

namespace asio = boost::asio;

asio::awaitable<Result<>> ByteStream::flush() { co_return Result<>{}; }

asio::awaitable<Result<std::size_t>> TcpByteStream::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty()) co_return std::size_t{0};
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return fail(io_error(ec));
  co_return n;
}

asio::awaitable<Result<std::size_t>> TcpByteStream::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return std::size_t{0};
  auto [ec, n] =
      co_await socket_.async_write_some(asio::buffer(buf.data(), buf.size()), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(io_error(ec));
  co_return n;
}

asio::awaitable<Result<>> TcpByteStream::shutdown() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return fail(io_error(ec));
  co_return Result<>{};
}

Error io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return Error::from_errno(ec.value());
  return Error::io(ErrorKind::Other, ec.message());
}

Error deadline_elapsed() { return Error::io(ErrorKind::TimedOut, std::string(DEADLINE_ELAPSED)); }

bool is_deadline_elapsed(const Error& e) { return e.message() == DEADLINE_ELAPSED; }

Clock::time_point deadline_after(Clock::time_point now, std::uint64_t ms) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const Clock::duration room = Clock::time_point::max() - now;
  const std::uint64_t secs = ms / 1000;
  // Whole seconds first, so that the conversion below cannot overflow.
  bool fits = secs <= static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(room).count());
  Clock::duration span{};
  if (fits) {
    span = std::chrono::duration_cast<Clock::duration>(seconds(secs)) + nanoseconds((ms % 1000) * 1'000'000);
    fits = span <= room;
  }
  if (fits) return now + span;
  // The clock itself ends before the far deadline only for a `now` no real clock reads.
  return room >= FAR_FUTURE_DEADLINE ? now + FAR_FUTURE_DEADLINE : Clock::time_point::max();
}

namespace detail {
bool is_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

}  // namespace zeb_common::stream
