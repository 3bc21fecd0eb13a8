// Read throughput over a loopback WebSocket: FramedWsStream::next_frame against the
// WebSocket client's own read loop (one flat buffer, consumed message by message), both
// reading from the same server in the same run. The goal is a ratio of at least 0.9; the
// ratio printed at the end compares the best run of each (use --benchmark_repetitions).
//
// The server runs on a thread of its own: for every message it receives it sends back a
// batch of binary messages of the benchmark's size. Each iteration asks for one batch and
// reads it whole.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zeb_common/websocket.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::websocket::FramedWsStream;

constexpr std::size_t kBatchBytes = 4 << 20;

std::size_t batch_messages(std::size_t size) { return std::max<std::size_t>(kBatchBytes / (size + 2), 64); }

// Bytes per second of each client for each message size, for the ratio printed at the end.
std::map<std::pair<std::string, std::size_t>, double>& rates() {
  static std::map<std::pair<std::string, std::size_t>, double> r;
  return r;
}

// Answers every message received with `batch_messages(size)` binary messages of `size`
// bytes, on every connection in turn, until the process ends.
class BatchServer {
 public:
  explicit BatchServer(std::size_t size) : size_(size), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
    thread_.detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const std::vector<std::uint8_t> payload(size_, 0x5a);
    const std::size_t count = batch_messages(size_);
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      beast::websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      if (ec) continue;
      ws.binary(true);
      beast::flat_buffer request;
      while (!ec) {
        ws.read(request, ec);
        request.clear();
        for (std::size_t i = 0; i < count && !ec; ++i) ws.write(asio::buffer(payload), ec);
      }
    }
  }

  std::size_t size_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

// The servers live as long as the process (their threads never end).
BatchServer& server_for(std::size_t size) {
  static auto* servers = new std::map<std::size_t, std::unique_ptr<BatchServer>>;
  auto& s = (*servers)[size];
  if (!s) s = std::make_unique<BatchServer>(size);
  return *s;
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(
      io,
      [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(op));
      }(std::move(op), out),
      asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

asio::awaitable<bool> framed_batch(FramedWsStream& s, std::size_t count, std::size_t size) {
  std::vector<std::uint8_t> go(1, 1);
  if (!(co_await s.send_payload(std::move(go))).has_value()) co_return false;
  for (std::size_t i = 0; i < count; ++i) {
    Result<std::optional<Bytes>> f = co_await s.next_frame();
    if (!f.has_value() || !f->has_value() || (*f)->size() != size) co_return false;
    benchmark::DoNotOptimize((*f)->data());
  }
  co_return true;
}

void finish(benchmark::State& state, const char* name, std::size_t size, std::size_t count,
            std::chrono::steady_clock::duration spent) {
  const double bytes = static_cast<double>(state.iterations() * count * size);
  // The best run of each: on a shared machine the slow runs measure the neighbours.
  double& best = rates()[{name, size}];
  best = std::max(best, bytes / std::chrono::duration<double>(spent).count());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_FramedWsStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = batch_messages(size);
  asio::io_context io;
  Result<FramedWsStream> s =
      run(io, FramedWsStream::connect("ws://127.0.0.1:" + std::to_string(server_for(size).port()) + "/", 5000));
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!run(io, framed_batch(*s, count, size))) {
      state.SkipWithError("a message went wrong");
      return;
    }
  }
  finish(state, "framed", size, count, std::chrono::steady_clock::now() - start);
}

using BeastWs = beast::websocket::stream<tcp::socket>;

asio::awaitable<bool> beast_connect(BeastWs& ws, std::uint16_t port) {
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect({asio::ip::make_address("127.0.0.1"), port},
                                                                  asio::as_tuple(asio::use_awaitable));
  if (cec) co_return false;
  auto [hec] =
      co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::as_tuple(asio::use_awaitable));
  co_return !hec;
}

asio::awaitable<bool> beast_batch(BeastWs& ws, beast::flat_buffer& buffer, std::size_t count, std::size_t size) {
  const std::uint8_t go = 1;
  ws.binary(true);
  auto [wec, written] = co_await ws.async_write(asio::buffer(&go, 1), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return false;
  for (std::size_t i = 0; i < count; ++i) {
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec || n != size) co_return false;
    benchmark::DoNotOptimize(buffer.data().data());
    buffer.consume(n);
  }
  co_return true;
}

void BM_BeastReadLoop(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = batch_messages(size);
  asio::io_context io;
  BeastWs ws(io);
  if (!run(io, beast_connect(ws, server_for(size).port()))) {
    state.SkipWithError("no connection");
    return;
  }
  beast::flat_buffer buffer;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!run(io, beast_batch(ws, buffer, count, size))) {
      state.SkipWithError("a message went wrong");
      return;
    }
  }
  finish(state, "beast", size, count, std::chrono::steady_clock::now() - start);
}

}  // namespace

BENCHMARK(BM_FramedWsStream)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BeastReadLoop)->Arg(100)->Arg(65536)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (std::size_t size : {std::size_t{100}, std::size_t{65536}}) {
    const auto framed = rates().find({"framed", size});
    const auto beast = rates().find({"beast", size});
    if (framed == rates().end() || beast == rates().end()) continue;
    std::printf("%zu-byte messages, best runs: FramedWsStream / client read loop = %.2fx (goal >= 0.9x)\n", size,
                framed->second / beast->second);
  }
  return 0;
}
