// Awaitable single reads and writes over any Asio-style asynchronous byte stream (anything
// with async_read_some / async_write_some: a TCP socket, a TLS stream, a proxy tunnel), with
// their failures turned into the general error value. The proxy handshakes are written on
// these two calls so they run unchanged over every layer.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

#include "base/error.h"

namespace zeb_common::proxy::stream_io {

// An OS error number keeps its kind and "(os error N)" text; other categories become an
// I/O error of kind Other with the category's message.
Error error_from(const boost::system::error_code& ec);

// Debug form of an I/O error inside a protocol error: Error { kind: K, message: "text" }.
std::string io_error_debug(const Error& error);

// One read into `buf`: the count read, 0 at the end of input, or the error.
template <class Stream>
boost::asio::awaitable<Result<std::size_t>> read_some(Stream& stream, boost::asio::mutable_buffer buf) {
  auto [ec, n] = co_await stream.async_read_some(buf, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::eof) co_return std::size_t{0};
  if (ec) co_return fail(error_from(ec));
  co_return n;
}

// One write from `buf`: the count the stream accepted (possibly 0), or the error.
template <class Stream>
boost::asio::awaitable<Result<std::size_t>> write_some(Stream& stream, boost::asio::const_buffer buf) {
  auto [ec, n] = co_await stream.async_write_some(buf, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return fail(error_from(ec));
  co_return n;
}

}  // namespace zeb_common::proxy::stream_io
