// Sealing and opening one frame with the frame cipher against the bare libsodium calls on
// the same key, nonces and sizes, in the same run.
//
// Two baselines: "fresh" allocates the sealed and the opened buffer per frame (uninitialised,
// the cheapest fresh buffer), as any caller that hands frames on must; "reused" writes into
// buffers allocated once, the floor of the secret box itself.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zeb_common/frame_cipher.h"

namespace {

using zeb_common::bytes_codec::Bytes;
using zeb_common::frame_cipher::FrameCipher;
using zeb_common::frame_cipher::Key;
using zeb_common::frame_cipher::nonce_for;
using zeb_common::frame_cipher::TAG_BYTES;

Key bench_key() {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

std::vector<std::uint8_t> payload_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

void BM_CipherSealOpen(benchmark::State& state) {
  const std::vector<std::uint8_t> payload = payload_of(static_cast<std::size_t>(state.range(0)));
  FrameCipher sender(bench_key());
  FrameCipher receiver(bench_key());
  for (auto _ : state) {
    Bytes frame = sender.seal(payload);
    if (!receiver.open(frame).has_value()) state.SkipWithError("frame did not open");
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_BareSecretboxFresh(benchmark::State& state) {
  const std::vector<std::uint8_t> payload = payload_of(static_cast<std::size_t>(state.range(0)));
  if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
  const Key key = bench_key();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ++seq;
    const auto nonce = nonce_for(seq);
    const std::size_t sealed_len = payload.size() + TAG_BYTES;
    auto sealed = std::make_unique_for_overwrite<std::uint8_t[]>(sealed_len);
    crypto_secretbox_easy(sealed.get(), payload.data(), payload.size(), nonce.data(), key.data());
    auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(payload.size());
    if (crypto_secretbox_open_easy(plain.get(), sealed.get(), sealed_len, nonce.data(), key.data()) != 0)
      state.SkipWithError("frame did not open");
    benchmark::DoNotOptimize(plain.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_BareSecretboxReused(benchmark::State& state) {
  const std::vector<std::uint8_t> payload = payload_of(static_cast<std::size_t>(state.range(0)));
  if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
  const Key key = bench_key();
  std::vector<std::uint8_t> sealed(payload.size() + TAG_BYTES);
  std::vector<std::uint8_t> plain(payload.size());
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ++seq;
    const auto nonce = nonce_for(seq);
    crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce.data(), key.data());
    if (crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), key.data()) != 0)
      state.SkipWithError("frame did not open");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

}  // namespace

BENCHMARK(BM_CipherSealOpen)->Arg(100)->Arg(65536);
BENCHMARK(BM_BareSecretboxFresh)->Arg(100)->Arg(65536);
BENCHMARK(BM_BareSecretboxReused)->Arg(100)->Arg(65536);

BENCHMARK_MAIN();
