#include "ipc/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <span>
#include <string>
#include <variant>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"
#include "os/unix_socket.h"
#include "zeb_common/stream.h"

namespace libvantrel::ipc {

namespace asio = boost::asio;
using zeb_common::Error;
using zeb_common::ErrorKind;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;
using Clock = std::chrono::steady_clock;

namespace {

Error error_from(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return Error::from_errno(ec.value());
  return Error::io(ErrorKind::Other, ec.message());
}

bool would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Clock::time_point ipc_deadline(Clock::time_point now, std::uint64_t ms) {
  return zeb_common::stream::deadline_after(now, ms);
}

Result<> encode_data_frame(BytesCodec& codec, const Data& d, BytesMut& dst) {
  std::string text;
  text.reserve(128);
  write_data_json(d, text);
  return codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), dst);
}

IpcConnection::IpcConnection(Socket socket) : stream_(std::move(socket)) {
  boost::system::error_code ec;
  stream_.non_blocking(true, ec);
}

asio::awaitable<Result<>> IpcConnection::wait(Socket::wait_type what, Deadline deadline) {
  boost::system::error_code ec;
  if (!deadline) {
    co_await stream_.async_wait(what, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(stream_.get_executor(), *deadline);
    auto woke = co_await (stream_.async_wait(what, asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    ec = std::visit([](const auto& t) { return std::get<0>(t); }, woke);
  }
  if (ec) co_return zeb_common::fail(error_from(ec));
  co_return Result<>{};
}

asio::awaitable<Result<std::optional<Bytes>>> IpcConnection::read_frame(Deadline deadline) {
  using Frame = std::optional<Bytes>;
  for (;;) {
    if (errored_) {
      errored_ = false;
      readable_ = false;
      co_return Frame{};
    }
    if (readable_) {
      Result<Frame> frame = eof_ ? codec_.decode_eof(read_buf_) : codec_.decode(read_buf_);
      if (!frame.has_value()) {
        errored_ = true;
        co_return zeb_common::fail(std::move(frame).error());
      }
      if (frame->has_value()) co_return std::move(*frame);
      readable_ = false;
      if (eof_) co_return Frame{};
    }

    if (read_buf_.spare().empty()) read_buf_.reserve(1);
    const std::span<std::uint8_t> spare = read_buf_.spare();
    boost::system::error_code ec;
    const std::size_t n = stream_.read_some(asio::buffer(spare.data(), spare.size()), ec);
    if (would_block(ec)) {
      // Whatever woke us, the socket was polled first: data at the deadline still counts.
      if (deadline && Clock::now() >= *deadline) co_return zeb_common::fail("deadline has elapsed");
      Result<> ready = co_await wait(Socket::wait_read, deadline);
      if (!ready.has_value()) co_return zeb_common::fail(std::move(ready).error());
      continue;
    }
    if (ec == asio::error::interrupted) continue;
    if (ec && ec != asio::error::eof) {
      errored_ = true;
      co_return zeb_common::fail(error_from(ec));
    }
    if (n == 0) {
      if (eof_) co_return Frame{};
      eof_ = true;
    } else {
      read_buf_.commit(n);
      eof_ = false;
    }
    readable_ = true;
  }
}

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next_until(Deadline deadline) {
  Result<std::optional<Bytes>> frame = co_await read_frame(deadline);
  if (!frame.has_value()) co_return zeb_common::fail(std::move(frame).error());
  if (!frame->has_value()) co_return zeb_common::fail("reset by the peer");
  co_return decode_data_frame((*frame)->span());
}

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next() { return next_until(std::nullopt); }

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next_timeout(std::uint64_t ms) {
  return next_until(ipc_deadline(Clock::now(), ms));
}

asio::awaitable<Result<>> IpcConnection::flush() {
  while (!write_buf_.empty()) {
    boost::system::error_code ec;
    const std::size_t n = stream_.send(asio::buffer(write_buf_.data(), write_buf_.size()), os::send_flags_no_signal(), ec);
    if (would_block(ec)) {
      Result<> ready = co_await wait(Socket::wait_write, std::nullopt);
      if (!ready.has_value()) co_return ready;
      continue;
    }
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return zeb_common::fail(error_from(ec));
    if (n == 0) co_return zeb_common::fail_io(ErrorKind::WriteZero, "failed to write frame to transport");
    write_buf_.advance(n);
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> IpcConnection::send(const Data& d) {
  if (write_buf_.size() >= flush_threshold_) {
    Result<> flushed = co_await flush();
    if (!flushed.has_value()) co_return flushed;
  }
  Result<> encoded = encode_data_frame(codec_, d, write_buf_);
  if (!encoded.has_value()) co_return encoded;
  co_return co_await flush();
}

asio::awaitable<Result<>> IpcConnection::send_encoded(std::string_view frame) {
  if (write_buf_.size() >= flush_threshold_) {
    Result<> flushed = co_await flush();
    if (!flushed.has_value()) co_return flushed;
  }
  // Nothing suspends in this loop, so the frame is either written or buffered whole.
  Result<> failed;
  while (write_buf_.empty() && !frame.empty()) {
    boost::system::error_code ec;
    const std::size_t n = stream_.send(asio::buffer(frame.data(), frame.size()), os::send_flags_no_signal(), ec);
    if (would_block(ec)) break;
    if (ec == asio::error::interrupted) continue;
    if (ec) {
      failed = zeb_common::fail(error_from(ec));
      break;
    }
    if (n == 0) {
      failed = zeb_common::fail_io(ErrorKind::WriteZero, "failed to write frame to transport");
      break;
    }
    frame.remove_prefix(n);
  }
  write_buf_.extend(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()));
  if (!failed.has_value()) co_return failed;
  co_return co_await flush();
}

}  // namespace libvantrel::ipc
