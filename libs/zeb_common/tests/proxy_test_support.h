// Test support for the proxy clients: a loopback TCP pair whose far end a scripted peer
// drives, and a runner that awaits a client operation while the peer plays its script.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zeb_common/stream.h"

namespace proxy_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One step of a scripted peer.
struct Step {
  enum class Op { Read, Write, Close, ReadToEnd } op;
  std::string bytes;      // Write: what to send
  std::size_t count = 0;  // Read: how many bytes to take
};
inline Step read_n(std::size_t n) { return {Step::Op::Read, {}, n}; }
inline Step send(std::string bytes) { return {Step::Op::Write, std::move(bytes), 0}; }
inline Step close_conn() { return {Step::Op::Close, {}, 0}; }
// Reads until the client closes its end.
inline Step read_to_end() { return {Step::Op::ReadToEnd, {}, 0}; }

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Plays `steps` on `socket`, appending everything read to `received`. One Write step is sent
// in one write call, so a script controls how the client sees its bytes arrive.
inline asio::awaitable<void> play(tcp::socket& socket, std::vector<Step> steps, std::string& received) {
  for (Step& step : steps) {
    switch (step.op) {
      case Step::Op::Read: {
        std::string buf(step.count, '\0');
        auto [ec, n] = co_await asio::async_read(socket, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        received.append(buf.data(), n);
        if (ec) co_return;
        break;
      }
      case Step::Op::Write: {
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(step.bytes), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        break;
      }
      case Step::Op::Close: {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        break;
      }
      case Step::Op::ReadToEnd: {
        char buf[4096];
        for (;;) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
          received.append(buf, n);
          if (ec) break;
        }
        break;
      }
    }
  }
}

// Accepts one connection on `acceptor` into `peer`, then plays `steps` on it.
inline asio::awaitable<void> accept_and_play(tcp::acceptor& acceptor, tcp::socket& peer, std::vector<Step> steps,
                                             std::string& received) {
  peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_await play(peer, std::move(steps), received);
}

// A connected loopback pair: `client` as the transport's byte stream, `peer` as the far end.
struct LoopbackPair {
  std::unique_ptr<zeb_common::stream::TcpByteStream> client;
  tcp::socket peer;
};

inline LoopbackPair loopback_pair(asio::io_context& io) {
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket near(io);
  near.connect(acceptor.local_endpoint());
  tcp::socket far = acceptor.accept();
  return {std::make_unique<zeb_common::stream::TcpByteStream>(std::move(near)), std::move(far)};
}

template <class T>
asio::awaitable<void> store(asio::awaitable<T> op, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(op));
}

// How long run_both lets an exchange take: far beyond any exchange on loopback, so that a
// client that waits for bytes the script never sends fails its test in seconds instead of
// hanging the suite.
inline constexpr std::chrono::seconds EXCHANGE_LIMIT{10};

// Runs `client` and, beside it, `peer` on `io` until both have ended; gives the client's
// result. Fails the test and throws when they have not both ended within EXCHANGE_LIMIT;
// what is still pending then stays on `io`.
template <class T>
T run_both(asio::io_context& io, asio::awaitable<T> client, asio::awaitable<void> peer) {
  // Shared with the handlers, which may outlive this call when the limit passes.
  auto out = std::make_shared<std::optional<T>>();
  auto failure = std::make_shared<std::exception_ptr>();
  auto running = std::make_shared<int>(2);
  const auto keep = [failure, running](std::exception_ptr e) {
    if (e) *failure = e;
    --*running;
  };
  asio::co_spawn(io, std::move(peer), keep);
  asio::co_spawn(io, store(std::move(client), out), keep);
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
  while (io.run_one_until(deadline) > 0) {
  }
  if (*running > 0) {
    const std::string message = "the exchange with the scripted peer did not end within " +
                                std::to_string(EXCHANGE_LIMIT.count()) + " s";
    ADD_FAILURE() << message;  // with the test's trace, which the exception does not carry
    throw std::runtime_error(message);
  }
  if (*failure) std::rethrow_exception(*failure);
  return std::move(**out);
}

// Writes `text` and reads as many bytes back (`text` must outlive the operation).
inline asio::awaitable<zeb_common::Result<std::string>> echo(zeb_common::stream::ByteStream& s, const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t put = 0; put < text.size();) {
    zeb_common::Result<std::size_t> n = co_await s.write_some(std::span(p + put, text.size() - put));
    if (!n.has_value()) co_return zeb_common::fail(std::move(n).error());
    put += *n;
  }
  std::string back(text.size(), '\0');
  for (std::size_t got = 0; got < back.size();) {
    zeb_common::Result<std::size_t> n = co_await s.read_some(std::span(reinterpret_cast<std::uint8_t*>(back.data()) + got, back.size() - got));
    if (!n.has_value()) co_return zeb_common::fail(std::move(n).error());
    if (*n == 0) co_return zeb_common::fail("closed");
    got += *n;
  }
  co_return back;
}

// Runs `op` on `io`: until `io` has no work left, or with `until_done` only until `op` has
// ended, leaving whatever else is pending on `io` for a later run (such as a read the
// operation gave up waiting for).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op, bool until_done = false) {
  auto out = std::make_shared<std::optional<T>>();
  std::exception_ptr failure;
  asio::co_spawn(io, store(std::move(op), out), [&](std::exception_ptr e) {
    if (e) failure = e;
    if (until_done) io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(**out);
}

template <class T>
T run_until_done(asio::io_context& io, asio::awaitable<T> op) {
  return run(io, std::move(op), true);
}

}  // namespace proxy_test
