// Frame throughput over loopback: FramedTcpStream at both ends against plain Asio sockets
// that write and read the same frames with the header done by hand, in the same run.
//
// Each iteration sends a batch of frames from one end and reads them all at the other, the
// writer and the reader running as two tasks on one single-threaded runtime. The plain
// writer sends header and payload with one gathered write per frame (as the stream sends
// one buffer per frame); the plain reader reads into a buffer that grows to hold a whole
// frame and cuts frames off it in place.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "zeb_common/tcp.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::tcp::FramedTcpStream;

constexpr std::size_t kBatchBytes = 4 << 20;

std::size_t batch_frames(std::size_t frame_size) { return std::max<std::size_t>(kBatchBytes / (frame_size + 4), 64); }

std::vector<std::uint8_t> payload_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// A connected loopback pair; `client` made the way FramedTcpStream::connect makes it.
struct Pair {
  asio::io_context io;
  std::optional<FramedTcpStream> client;
  std::optional<FramedTcpStream> server;

  bool open() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::optional<Result<FramedTcpStream>> connected;
    asio::co_spawn(io, boxed(FramedTcpStream::connect(acceptor.local_endpoint(), std::nullopt, 2000)),
                   [&](std::exception_ptr, std::optional<Result<FramedTcpStream>> r) {
                     if (r) connected.emplace(std::move(*r));
                   });
    io.run();
    if (!connected || !connected->has_value()) return false;
    client.emplace(std::move(**connected));
    tcp::socket accepted = acceptor.accept();
    accepted.set_option(tcp::no_delay(true));
    const tcp::endpoint local = accepted.local_endpoint();
    server.emplace(std::make_unique<zeb_common::stream::TcpByteStream>(std::move(accepted)), local);
    return true;
  }
};

asio::awaitable<void> stream_writer(FramedTcpStream& s, Bytes frame, std::size_t count, bool& failed) {
  for (std::size_t i = 0; i < count; ++i)
    if (!(co_await s.send_frame_timed(frame)).has_value()) failed = true;
}

asio::awaitable<void> stream_reader(FramedTcpStream& s, std::size_t count, std::size_t size, bool& failed) {
  for (std::size_t i = 0; i < count; ++i) {
    Result<std::optional<Bytes>> f = co_await s.next_frame();
    if (!f.has_value() || !f->has_value() || (*f)->size() != size) {
      failed = true;
      co_return;
    }
    benchmark::DoNotOptimize((*f)->data());
  }
}

void BM_FramedTcpStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = batch_frames(size);
  Pair pair;
  if (!pair.open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const Bytes frame(payload_of(size));
  bool failed = false;
  for (auto _ : state) {
    asio::co_spawn(pair.io, stream_writer(*pair.client, frame, count, failed), asio::detached);
    asio::co_spawn(pair.io, stream_reader(*pair.server, count, size, failed), asio::detached);
    pair.io.restart();
    pair.io.run();
  }
  if (failed) state.SkipWithError("a frame went wrong");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// The shortest frame header for `length`, as the frame codec writes it.
std::size_t header_for(std::size_t length, std::uint8_t* out) {
  const std::size_t len = length <= 0x3f ? 1 : length <= 0x3fff ? 2 : length <= 0x3f'ffff ? 3 : 4;
  const std::uint32_t h = (static_cast<std::uint32_t>(length) << 2) | static_cast<std::uint32_t>(len - 1);
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(h >> (8 * i));
  return len;
}

asio::awaitable<void> plain_writer(tcp::socket& s, const std::vector<std::uint8_t>& payload, std::size_t count) {
  std::uint8_t header[4];
  const std::size_t header_len = header_for(payload.size(), header);
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(header, header_len), asio::buffer(payload)};
  for (std::size_t i = 0; i < count; ++i) co_await asio::async_write(s, buffers, asio::use_awaitable);
}

asio::awaitable<void> plain_reader(tcp::socket& s, std::size_t count, std::size_t size, bool& failed) {
  std::vector<std::uint8_t> buf(8192);
  std::size_t begin = 0, end = 0, got = 0;
  while (got < count) {
    // Cut every complete frame off the front.
    for (;;) {
      const std::size_t have = end - begin;
      if (have == 0) break;
      const std::size_t header_len = (buf[begin] & 3u) + 1;
      if (have < header_len) break;
      std::uint32_t h = 0;
      for (std::size_t i = 0; i < header_len; ++i) h |= std::uint32_t{buf[begin + i]} << (8 * i);
      const std::size_t length = h >> 2;
      if (have < header_len + length) {
        if (buf.size() - begin < header_len + length) {
          std::memmove(buf.data(), buf.data() + begin, have);
          end = have;
          begin = 0;
          if (buf.size() < header_len + length) buf.resize(header_len + length);
        }
        break;
      }
      if (length != size) failed = true;
      benchmark::DoNotOptimize(buf.data() + begin + header_len);
      begin += header_len + length;
      ++got;
    }
    if (got == count) break;
    if (begin == end) begin = end = 0;
    if (end == buf.size()) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    end += co_await s.async_read_some(asio::buffer(buf.data() + end, buf.size() - end), asio::use_awaitable);
  }
}

void BM_PlainSocketHandFramed(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = batch_frames(size);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  client.set_option(tcp::no_delay(true));
  tcp::socket server = acceptor.accept();
  server.set_option(tcp::no_delay(true));
  const std::vector<std::uint8_t> payload = payload_of(size);
  bool failed = false;
  for (auto _ : state) {
    asio::co_spawn(io, plain_writer(client, payload, count), asio::detached);
    asio::co_spawn(io, plain_reader(server, count, size, failed), asio::detached);
    io.restart();
    io.run();
  }
  if (failed) state.SkipWithError("a frame went wrong");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

}  // namespace

BENCHMARK(BM_FramedTcpStream)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainSocketHandFramed)->Arg(100)->Arg(65536)->UseRealTime();

BENCHMARK_MAIN();
