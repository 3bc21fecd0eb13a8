// A byte stream for fuzz targets: reads serve a fixed input in chunks of a chosen size, then
// the end of input; writes are taken whole and dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zeb_common/stream.h"

class MemoryByteStream final : public zeb_common::stream::ByteStream {
 public:
  MemoryByteStream(boost::asio::any_io_executor ex, std::span<const std::uint8_t> input, std::size_t chunk)
      : ex_(std::move(ex)), input_(input), chunk_(chunk == 0 ? 1 : chunk) {}

  boost::asio::awaitable<zeb_common::Result<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min({buf.size(), chunk_, input_.size() - pos_});
    std::copy_n(input_.data() + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  boost::asio::awaitable<zeb_common::Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    co_return buf.size();
  }
  boost::asio::awaitable<zeb_common::Result<>> shutdown() override { co_return zeb_common::Result<>{}; }
  boost::asio::any_io_executor get_executor() override { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
  std::span<const std::uint8_t> input_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};
