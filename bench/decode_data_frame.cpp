// Decode throughput of typical IPC frames, measured beside nlohmann-json's parse and
// simdjson's DOM parse of the same texts in the same run. Our decoder checks the whole
// frame as UTF-8 and every reading rule and builds the message itself, not a tree. Goals
// on the configuration-sync frames: at least 5x nlohmann-json and at least 0.5x simdjson;
// the ratios are printed at the end of the run, with the floor that the decoded record's
// own containers set under the sync write's decode.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"

using namespace libvantrel::ipc;

namespace {

std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

ByteVec random_bytes(std::size_t n, std::uint32_t seed) {
  ByteVec out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(next_random(seed));
  return out;
}

// A read request as the desktop application sends it.
std::string sync_read_frame() { return data_to_json(data::SyncConfig{}); }

// A write with a full identity record, a proxy and 50 options, the shape of a real
// settings push.
std::string sync_write_frame() {
  zeb_common::config::Config c;
  c.id = "1839463507";
  c.enc_id = "00bGlicmFyeS1lbmNyeXB0ZWQtaWQtdGV4dC1vZi10aGUtZGV2aWNl";
  c.password = "01W2hhc2hlZF0gcGVybWFuZW50IHBhc3N3b3JkIHN0b3JhZ2UgdGV4dA==";
  c.salt = "k3jv9qp2xz8m4n7b6c5d1f0g";
  c.key_pair.secret_key = random_bytes(64, 1);
  c.key_pair.public_key = ByteVec(c.key_pair.secret_key.begin() + 32, c.key_pair.secret_key.end());
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", true}, {"rs-fra.example.com", false}};
  zeb_common::config::Config2 c2;
  c2.rendezvous_server = "rs-ny.example.com:21116";
  c2.nat_type = 1;
  c2.serial = 7;
  c2.unlock_pin = "4711";
  c2.trusted_devices = "00dHJ1c3RlZC1kZXZpY2UtbGlzdC1lbmNyeXB0ZWQtZm9yLXN0b3JhZ2U=";
  c2.socks = Socks5Server{"socks5://10.0.0.2:1080", "office", "s3cr3t"};
  for (int i = 0; i < 50; ++i) {
    c2.options.emplace(fmt::format("option-key-number-{:02}", i), i % 3 == 0 ? "Y" : fmt::format("value {}", i * 7));
  }
  return data_to_json(data::SyncConfig{std::make_pair(c, c2)});
}

// A 64 KiB frame: a raw message of random bytes, the longest frames that cross the channel.
std::string large_frame() {
  std::string text;
  for (std::size_t n = 16000; text.size() < 65536; n += 64) text = data_to_json(data::RawMessage{random_bytes(n, 2)});
  return text;
}

const std::string& frame(int which) {
  static const std::string frames[] = {sync_read_frame(), sync_write_frame(), large_frame()};
  return frames[which];
}

void BM_DecodeDataFrame(benchmark::State& state) {
  const std::string& text = frame(static_cast<int>(state.range(0)));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!decode_data_frame(bytes)) {
    state.SkipWithError("the frame does not decode");
    return;
  }
  for (auto _ : state) {
    auto message = decode_data_frame(bytes);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["frame_bytes"] = static_cast<double>(text.size());
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parser and its padded copy of the text are made once, as simdjson is meant to be used.
void BM_SimdjsonDomParse(benchmark::State& state) {
  const std::string& text = frame(static_cast<int>(state.range(0)));
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) {
      state.SkipWithError("simdjson refused the frame");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The floor under the sync write's decode: the containers of its decoded record built and
// destroyed from ready-made texts, with no parsing. Part 0 is the option map alone, each
// entry placed at the end with a right hint from views of a decoded record's keys and
// values; part 1 adds the rest of the record (its strings, key arrays and confirmed-keys
// map), copied from a decoded record.
void BM_SyncWriteContainers(benchmark::State& state) {
  const std::string& text = frame(1);
  const auto decoded =
      decode_data_frame(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const auto* sync = decoded ? decoded->get_if<data::SyncConfig>() : nullptr;
  if (!sync || !sync->payload) {
    state.SkipWithError("the sync write frame does not decode");
    return;
  }
  std::vector<std::pair<std::string_view, std::string_view>> options;
  for (const auto& [key, value] : sync->payload->second.options) options.emplace_back(key, value);
  auto rest = *sync->payload;
  rest.second.options.clear();
  const bool whole_record = state.range(0) == 1;
  for (auto _ : state) {
    zeb_common::config::OptionMap map;
    for (const auto& [key, value] : options) {
      map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
    }
    benchmark::DoNotOptimize(map);
    if (whole_record) {
      auto copy = rest;
      benchmark::DoNotOptimize(copy);
    }
  }
  state.counters["options"] = static_cast<double>(options.size());
}

// 0: sync read, 1: sync write, 2: 64 KiB frame.
BENCHMARK(BM_DecodeDataFrame)->ArgName("frame")->DenseRange(0, 2);
BENCHMARK(BM_SyncWriteContainers)->ArgName("part")->DenseRange(0, 1);
BENCHMARK(BM_NlohmannParse)->ArgName("frame")->DenseRange(0, 2);
BENCHMARK(BM_SimdjsonDomParse)->ArgName("frame")->DenseRange(0, 2);

// Prints, per frame, how our decoder's time compares with each peer's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figures can be read from a log.
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // A single run's time, or the median when the runs are repeated.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const std::string name = run.run_name.function_name;
      const auto colon = run.run_name.args.rfind(':');
      if (colon == std::string::npos) continue;
      times_[{name, std::stoi(run.run_name.args.substr(colon + 1))}] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* names[] = {"sync read", "sync write", "64 KiB raw message"};
    for (int f = 0; f < 3; ++f) {
      auto ours = times_.find({"BM_DecodeDataFrame", f});
      auto nl = times_.find({"BM_NlohmannParse", f});
      auto sj = times_.find({"BM_SimdjsonDomParse", f});
      if (ours == times_.end() || nl == times_.end() || sj == times_.end() || ours->second <= 0) continue;
      const double vs_nl = nl->second / ours->second, vs_sj = sj->second / ours->second;
      const bool sync = f < 2;
      std::printf("%-19s (%5zu bytes): %.2fx nlohmann-json%s, %.2fx simdjson DOM%s\n", names[f], frame(f).size(),
                  vs_nl, sync ? (vs_nl >= 5.0 ? " (goal 5x: met)" : " (goal 5x: NOT met)") : "", vs_sj,
                  sync ? (vs_sj >= 0.5 ? " (goal 0.5x: met)" : " (goal 0.5x: NOT met)") : "");
    }
    // The 0.5x goal allows twice simdjson's time on the sync write frame.
    auto sj = times_.find({"BM_SimdjsonDomParse", 1});
    auto ours = times_.find({"BM_DecodeDataFrame", 1});
    if (sj == times_.end() || sj->second <= 0) return;
    const double budget = 2 * sj->second;
    const char* parts[] = {"the option map alone", "the whole record's containers"};
    for (int p = 0; p < 2; ++p) {
      auto floor = times_.find({"BM_SyncWriteContainers", p});
      if (floor == times_.end()) continue;
      std::printf("sync write floor, %s: %.2f us, %.0f%% of the 0.5x budget (%.2f us)", parts[p], floor->second / 1000,
                  100 * floor->second / budget, budget / 1000);
      if (ours != times_.end()) std::printf("; the decode above it: %.2f us", (ours->second - floor->second) / 1000);
      std::printf("\n");
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
