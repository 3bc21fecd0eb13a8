#include "zeb_common/tcp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

namespace zeb_common::tcp {

namespace asio = boost::asio;
using bytes_codec::Bytes;

namespace {

// A port of 0 to 65535 in plain decimal digits.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, port);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return port;
}

// The socket address a text spells, if it spells one.
std::optional<Endpoint> read_socket_address(std::string_view text) {
  boost::system::error_code ec;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    const auto port = read_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    const asio::ip::address_v6 address = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    if (ec) return std::nullopt;
    return Endpoint(address, *port);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = read_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  return Endpoint(address, *port);
}

asio::awaitable<Result<>> connect_socket(asio::ip::tcp::socket& socket, Endpoint target) {
  auto [ec] = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(stream::io_error(ec));
  co_return Result<>{};
}

}  // namespace

std::string endpoint_text(const Endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + port;
  return endpoint.address().to_string() + ":" + port;
}

std::string ip_text(const asio::ip::address& address) {
  if (!address.is_v6()) return address.to_string();
  asio::ip::address_v6 plain = address.to_v6();
  plain.scope_id(0);
  return plain.to_string();
}

asio::awaitable<Result<std::vector<Endpoint>>> resolve_target(std::string_view target) {
  if (const auto address = read_socket_address(target)) co_return std::vector<Endpoint>{*address};
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) co_return fail_io(ErrorKind::InvalidInput, "invalid socket address");
  const std::string_view port_text = target.substr(colon + 1);
  if (!read_port(port_text)) co_return fail_io(ErrorKind::InvalidInput, "invalid port value");

  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  // No address_configured flag: a name is looked up for both families as the system has it.
  auto [ec, results] = co_await resolver.async_resolve(std::string(target.substr(0, colon)), std::string(port_text),
                                                       asio::ip::tcp::resolver::numeric_service,
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(stream::io_error(ec));
  std::vector<Endpoint> candidates;
  for (const auto& entry : results) candidates.push_back(entry.endpoint());
  co_return candidates;
}

asio::awaitable<Result<asio::ip::tcp::socket>> connect_candidates(std::vector<Endpoint> candidates,
                                                                  std::string target_text,
                                                                  std::optional<Endpoint> local,
                                                                  std::uint64_t timeout_ms) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  for (const Endpoint& candidate : candidates) {
    const Endpoint from = local ? *local : Endpoint(candidate.protocol(), 0);
    Result<asio::ip::tcp::socket> socket = make_bound_socket(ex, from);
    if (!socket.has_value()) continue;
    Result<> connected = co_await stream::with_timeout(timeout_ms, connect_socket(*socket, candidate));
    if (connected.has_value()) co_return std::move(*socket);
  }
  co_return fail("Failed to connect to " + target_text);
}

FramedTcpStream::FramedTcpStream(stream::ByteStreamPtr transport, Endpoint local)
    : transport_(std::move(transport)), local_(std::move(local)) {}

Result<FramedTcpStream> FramedTcpStream::from_socket(asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  const Endpoint local = socket.local_endpoint(ec);
  if (ec) return fail(stream::io_error(ec));
  return FramedTcpStream(std::make_unique<stream::TcpByteStream>(std::move(socket)), local);
}

asio::awaitable<Result<FramedTcpStream>> FramedTcpStream::connect(std::string target, std::optional<Endpoint> local,
                                                                  std::uint64_t timeout_ms) {
  Result<std::vector<Endpoint>> candidates = co_await resolve_target(target);
  if (!candidates.has_value()) co_return fail(std::move(candidates).error());
  Result<asio::ip::tcp::socket> socket =
      co_await connect_candidates(std::move(*candidates), std::move(target), local, timeout_ms);
  if (!socket.has_value()) co_return fail(std::move(socket).error());
  co_return from_socket(std::move(*socket));
}

asio::awaitable<Result<FramedTcpStream>> FramedTcpStream::connect(Endpoint target, std::optional<Endpoint> local,
                                                                  std::uint64_t timeout_ms) {
  std::vector<Endpoint> only(1, target);
  Result<asio::ip::tcp::socket> socket =
      co_await connect_candidates(std::move(only), endpoint_text(target), local, timeout_ms);
  if (!socket.has_value()) co_return fail(std::move(socket).error());
  co_return from_socket(std::move(*socket));
}

asio::awaitable<Result<std::optional<Bytes>>> FramedTcpStream::next_frame() {
  using Frame = std::optional<Bytes>;
  if (finished_) co_return Frame{};
  for (;;) {
    if (readable_) {
      Result<Frame> frame = eof_ ? codec_.decode_eof(read_buf_) : codec_.decode(read_buf_);
      if (!frame.has_value()) {
        finished_ = true;
        co_return fail(std::move(frame).error());
      }
      if (frame->has_value()) {
        if (cipher_) {
          Result<> opened = cipher_->open(**frame);
          if (!opened.has_value()) {
            finished_ = true;
            co_return fail(std::move(opened).error());
          }
        }
        co_return std::move(*frame);
      }
      readable_ = false;
      if (eof_) {
        finished_ = true;
        co_return Frame{};
      }
    }

    if (read_buf_.spare().empty()) read_buf_.reserve(1);
    Result<std::size_t> n = co_await transport_->read_some(read_buf_.spare());
    if (!n.has_value()) {
      // A read abandoned from outside (a time limit) took nothing; the stream goes on.
      const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
      if (cancel.cancelled() == asio::cancellation_type::none) finished_ = true;
      co_return fail(std::move(n).error());
    }
    if (*n == 0) {
      if (eof_) {
        finished_ = true;
        co_return Frame{};
      }
      eof_ = true;
    } else {
      read_buf_.commit(*n);
      eof_ = false;
    }
    readable_ = true;
  }
}

asio::awaitable<Result<>> FramedTcpStream::send_payload(std::vector<std::uint8_t> payload) {
  if (cipher_) co_return co_await send_frame_timed(cipher_->seal(payload));
  co_return co_await send_frame_timed(Bytes(std::move(payload)));
}

asio::awaitable<Result<>> FramedTcpStream::send_frame_timed(Bytes frame) {
  if (send_timeout_ms_ == 0) co_return co_await write_frame(std::move(frame));
  co_return co_await stream::with_timeout(send_timeout_ms_, write_frame(std::move(frame)));
}

asio::awaitable<Result<>> FramedTcpStream::write_frame(Bytes frame) {
  if (write_buf_.size() >= write_threshold_) {
    Result<> flushed = co_await flush();
    if (!flushed.has_value()) co_return flushed;
  }
  Result<> encoded = codec_.encode(frame.span(), write_buf_);
  frame = Bytes();
  if (!encoded.has_value()) co_return encoded;
  co_return co_await flush();
}

asio::awaitable<Result<>> FramedTcpStream::flush() {
  while (!write_buf_.empty()) {
    Result<std::size_t> n = co_await transport_->write_some(write_buf_.span());
    if (!n.has_value()) co_return fail(std::move(n).error());
    if (*n == 0) co_return fail_io(ErrorKind::WriteZero, "failed to write frame to transport");
    write_buf_.advance(*n);
  }
  co_return co_await transport_->flush();
}

}  // namespace zeb_common::tcp
