// Frame encode and decode cost against a plain memcpy of the same payload.
//
// Encoding copies the payload once, so memcpy is its floor. Decoding splits frames off
// the read buffer without copying, so a large frame should cost a small fraction of
// one memcpy of it. Filling the read buffer happens outside the timed region.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zeb_common/bytes_codec.h"

using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;

namespace {

std::vector<uint8_t> payload_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> src = payload_of(n);
  std::vector<uint8_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Encode(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> payload = payload_of(n);
  BytesCodec codec;
  BytesMut dst(n + 4);
  for (auto _ : state) {
    dst.clear();
    if (!codec.encode(payload, dst).has_value()) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Decode(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> payload = payload_of(n);
  // Refills are untimed but cost wall time: a 1 MiB image stays in the cache, and refilling
  // the same storage (no frame refers to it any more) takes no fresh pages, so each case ends
  // in seconds.
  const size_t frames_per_fill = std::max<size_t>(1, (size_t{1} << 20) / (n + 4));
  BytesMut image;
  BytesCodec codec;
  for (size_t i = 0; i < frames_per_fill; ++i) (void)codec.encode(payload, image);

  BytesMut src(image.size());
  size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      src.clear();
      src.extend(image.span());
      left = frames_per_fill;
      state.ResumeTiming();
    }
    auto frame = codec.decode(src);
    if (!frame.has_value() || !frame->has_value() || (*frame)->size() != n) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize((*frame)->data());
    --left;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20); }

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_Encode)->Apply(sizes);
BENCHMARK(BM_Decode)->Arg(64);
// Each 4 KiB frame costs about ten times its decode in untimed refill, so a shorter timed
// run keeps the case to a second or two of wall time.
BENCHMARK(BM_Decode)->Arg(4096)->MinTime(0.1);
// A fixed count: each 1 MiB frame needs an untimed 1 MiB refill, far more than it decodes in.
BENCHMARK(BM_Decode)->Arg(1 << 20)->Iterations(20'000);

BENCHMARK_MAIN();
