// Rendezvous message parse and serialize cost against the general protocol-buffer runtime's
// generated classes, on the same bytes in the same run: a NatTestResponse with a list of
// ten servers, and a RendezvousBody18 with every field set (about 1 KB).
//
// Both sides parse into a fresh message each time (as a connection does for every frame)
// and serialise into a fresh buffer. The oracle's parse into one reused message, which
// keeps its allocations from the last parse, is shown as well.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../libs/zeb_common/tests/rendezvous_samples.h"
#include "rendezvous_oracle.pb.h"
#include "zeb_common/rendezvous_messages.h"

namespace {

using zeb_common::rendezvous_messages::RendezvousMessage;

struct Sample {
  RendezvousMessage ours;
  std::vector<std::uint8_t> wire;
  rendezvous_oracle::RendezvousMessage theirs;
};

Sample make_sample(RendezvousMessage m) {
  Sample s;
  s.ours = std::move(m);
  s.wire = rendezvous_samples::encode(s.ours);
  if (!s.theirs.ParseFromArray(s.wire.data(), static_cast<int>(s.wire.size()))) std::abort();
  // Same bytes from both sides, so both benchmarks measure the same work.
  if (s.theirs.SerializeAsString() != std::string(s.wire.begin(), s.wire.end())) std::abort();
  return s;
}

const Sample& sample(int which) {
  static const Sample response = make_sample(rendezvous_samples::response_with_ten_servers());
  static const Sample body18 = make_sample(rendezvous_samples::body18_about_1kb());
  return which == 0 ? response : body18;
}

void label(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "NatTestResponse, 10 servers" : "RendezvousBody18, every field");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.wire.size()));
}

void BM_ParseOurs(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = RendezvousMessage::parse(s.wire);
    if (!m.has_value()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(m);
  }
  label(state);
}

void BM_ParseOracle(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rendezvous_oracle::RendezvousMessage m;
    if (!m.ParseFromArray(s.wire.data(), static_cast<int>(s.wire.size()))) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(m);
  }
  label(state);
}

void BM_ParseOracleReused(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  rendezvous_oracle::RendezvousMessage m;
  for (auto _ : state) {
    if (!m.ParseFromArray(s.wire.data(), static_cast<int>(s.wire.size()))) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(m);
  }
  label(state);
}

void BM_SerializeOurs(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto out = s.ours.serialize();
    benchmark::DoNotOptimize(out->data());
  }
  label(state);
}

void BM_SerializeOracle(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = s.theirs.SerializeAsString();
    benchmark::DoNotOptimize(out.data());
  }
  label(state);
}

}  // namespace

BENCHMARK(BM_ParseOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseOracle)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseOracleReused)->Arg(0)->Arg(1);
BENCHMARK(BM_SerializeOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_SerializeOracle)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
