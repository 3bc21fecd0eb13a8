// Configuration reads of the real service against an echo of the same reply bytes, and the
// idle footprint of the service against a minimal Asio server, each peer a process of its
// own started by this program.
//
// - Reads: build/bin/service runs from a bundle of its own (its own application name,
//   settings folder and socket) and is sent a write of 10, 1,000 and 10,000 options; at each
//   size its read reply is captured and the epoll echo peer (bench/peers/ipc_echo_server)
//   answers every request with those bytes. The same clients (one connection per benchmark
//   thread, blocking calls, one request in flight) drive both, with 1 and 32 threads. A read
//   should cost at most 1.5x the echo round trip, and its cost per option should not climb
//   with the record's size.
// - Footprint: the service after a fresh start and after a start that finds an earlier pid
//   file, against the Asio peer (bench/peers/asio_idle_server): resident and anonymous
//   memory and threads when idle. Goal: one thread after any start, and the same memory
//   after a restart as after a fresh start.
//
// The service lets in only peers that run its own executable or one of the application's
// name beside it, so this program runs itself again from the bundle under that name.
// Needs root (or the console's owner): the protected channel lets in no one else.
// VANTREL_BENCH_SERVICE names another service executable to measure (an older build, say).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"
#include "os/child_process.h"
#include "os/file.h"
#include "os/directory.h"
#include "os/process.h"
#include "os/self_exe.h"
#include "os/temp_tree.h"
#include "os/users.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/password_security.h"

namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using libvantrel::ipc::Data;

constexpr const char* kBundleEnv = "VANTREL_BENCH_BUNDLE";
constexpr const char* kAppEnv = "VANTREL_BENCH_APP";
constexpr double kReadGoal = 1.5;
constexpr int kOptionCounts[] = {10, 1000, 10000};

std::string frame_of(std::string_view payload) {
  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut out(payload.size() + 8);
  auto r = codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out);
  return r.has_value() ? std::string(out.str()) : std::string();
}

const std::string kReadRequest = frame_of(R"({"t":"SyncConfig"})");

// A blocking client connection.
class Client {
 public:
  bool connect(const std::string& path) {
    boost::system::error_code ec;
    socket_.connect(stream_protocol::endpoint(path), ec);
    return !ec;
  }
  // Sends one frame and reads the reply frame whole into `frame` (header included).
  bool round_trip(const std::string& request, std::string& frame) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(request), ec);
    if (ec) return false;
    unsigned char header[4] = {};
    asio::read(socket_, asio::buffer(header, 1), ec);
    if (ec) return false;
    const std::size_t header_len = (header[0] & 3u) + 1;
    if (header_len > 1) asio::read(socket_, asio::buffer(header + 1, header_len - 1), ec);
    if (ec) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < header_len; ++i) value |= std::uint32_t{header[i]} << (8 * i);
    frame.resize(header_len + (value >> 2));
    std::copy(header, header + header_len, frame.begin());
    asio::read(socket_, asio::buffer(frame.data() + header_len, frame.size() - header_len), ec);
    return !ec;
  }

 private:
  asio::io_context io_{1};
  stream_protocol::socket socket_{io_};
};

bool wait_connectable(const std::string& path) {
  for (int i = 0; i < 5000; ++i) {
    Client probe;
    if (probe.connect(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::optional<os::ChildProcess> start(const std::string& exe, std::vector<std::string> args = {}) {
  auto child = os::ChildProcess::spawn(exe, args);
  if (!child.has_value()) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), child.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*child);
}

void stop(std::optional<os::ChildProcess>& child) {
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
  child.reset();
}

bool write_file(const std::string& path, std::string_view content) {
  auto f = os::NewFile::create(path, 0644);
  return f.has_value() && f->write_all(content).has_value() && f->close().has_value();
}

// ------------------------------------------------------------------ reads

struct Target {
  std::string socket;
};
Target g_service, g_echo;

void round_trips(benchmark::State& state, const Target& target) {
  Client client;
  if (!client.connect(target.socket)) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string reply;
  for (auto _ : state) {
    if (!client.round_trip(kReadRequest, reply)) {
      state.SkipWithError("connection lost");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Collects the read rates and prints, per size and client count, what one read costs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figures can be read from a log.
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      // A single run's rate, or the median when the runs are repeated.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (it == run.counters.end() || run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      rates_[{run.run_name.function_name, run.threads}] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void summarise() const {
    std::printf("\nConfiguration read against the echo of its reply (goal: at most %.1fx)\n", kReadGoal);
    std::map<int, double> ns_per_option;
    for (int options : kOptionCounts) {
      for (int threads : {1, 32}) {
        auto service = rates_.find({fmt::format("ConfigRead/service/options:{}", options), threads});
        auto echo = rates_.find({fmt::format("ConfigRead/echo/options:{}", options), threads});
        if (service == rates_.end() || echo == rates_.end() || service->second <= 0) continue;
        const double ratio = echo->second / service->second;
        const double us = 1e6 / service->second;
        std::printf("%6d options, %2d client(s): %9.0f reads/s, %9.0f echoes/s, %8.2f us/read: %.2fx the echo (%s)\n",
                    options, threads, service->second, echo->second, us, ratio,
                    ratio <= kReadGoal ? "met" : "NOT met");
        if (threads == 1) ns_per_option[options] = us * 1000 / options;
      }
    }
    if (ns_per_option.count(1000) && ns_per_option.count(10000)) {
      const double climb = ns_per_option[10000] / ns_per_option[1000];
      std::printf("cost per option, 1 client: %.1f ns at 1,000 options, %.1f ns at 10,000: %.2fx (goal: no climb, "
                  "at most 1.0x: %s)\n",
                  ns_per_option[1000], ns_per_option[10000], climb, climb <= 1.0 ? "met" : "NOT met");
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> rates_;
};

// Replaces the service's options with `count` generated ones through a write.
bool set_options(int count, std::string& error) {
  Client client;
  std::string reply;
  if (!client.connect(g_service.socket) || !client.round_trip(kReadRequest, reply)) {
    error = "the service did not answer a read (the channel lets in root or the console's owner only)";
    return false;
  }
  const std::size_t header_len = (static_cast<unsigned char>(reply[0]) & 3u) + 1;
  auto message = libvantrel::ipc::decode_data_frame(
      std::span(reinterpret_cast<const std::uint8_t*>(reply.data()) + header_len, reply.size() - header_len));
  auto* sync = message ? message->get_if<libvantrel::ipc::data::SyncConfig>() : nullptr;
  if (sync == nullptr || !sync->payload) {
    error = "the read reply does not decode";
    return false;
  }
  auto& options = sync->payload->second.options;
  options.clear();
  for (int i = 0; i < count; ++i)
    options.emplace(fmt::format("bench-option-{:05}", i), i % 3 == 0 ? std::string("Y") : fmt::format("value \"{}\"", i * 7));
  const std::string write = frame_of(libvantrel::ipc::data_to_json(Data(std::move(*sync))));
  if (!client.round_trip(write, reply)) {
    error = "the service did not acknowledge a write";
    return false;
  }
  return true;
}

int run_reads(const std::string& root, RatioReporter& reporter) {
  for (int options : kOptionCounts) {
    std::string error;
    if (!set_options(options, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    Client client;
    std::string reply;
    if (!client.connect(g_service.socket) || !client.round_trip(kReadRequest, reply)) return 1;
    const std::string reply_file = fmt::format("{}/reply-{}", root, options);
    g_echo.socket = fmt::format("{}/echo-{}.sock", root, options);
    if (!write_file(reply_file, reply)) return 1;
    auto echo = start(VANTREL_BENCH_PEER_DIR "/ipc_echo_server", {g_echo.socket, reply_file});
    if (!echo || !wait_connectable(g_echo.socket)) return 1;
    std::printf("%d options: reply frame of %zu bytes\n", options, reply.size());

    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark(fmt::format("ConfigRead/service/options:{}", options).c_str(),
                                 [](benchmark::State& s) { round_trips(s, g_service); })
        ->Threads(1)->Threads(32)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("ConfigRead/echo/options:{}", options).c_str(),
                                 [](benchmark::State& s) { round_trips(s, g_echo); })
        ->Threads(1)->Threads(32)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stop(echo);
  }
  return 0;
}

// ------------------------------------------------------------------ footprint

struct Footprint {
  double rss_mb = 0, anon_mb = 0;
  int threads = 0;
};

std::optional<Footprint> footprint_of(pid_t pid) {
  auto status = os::read_file(fmt::format("/proc/{}/status", pid));
  if (!status.has_value()) return std::nullopt;
  Footprint f;
  auto field = [&](std::string_view name) -> long {
    auto at = status->find(std::string(name) + ":");
    return at == std::string::npos ? -1 : std::strtol(status->c_str() + at + name.size() + 1, nullptr, 10);
  };
  f.rss_mb = static_cast<double>(field("VmRSS")) / 1024;
  f.anon_mb = static_cast<double>(field("RssAnon")) / 1024;
  f.threads = static_cast<int>(field("Threads"));
  return f;
}

// Starts `exe`, waits until `socket` answers and the process has settled, and measures it.
std::optional<Footprint> idle_footprint(std::optional<os::ChildProcess>& child, const std::string& exe,
                                        const std::string& socket, std::vector<std::string> args = {}) {
  child = start(exe, std::move(args));
  if (!child || !wait_connectable(socket)) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return footprint_of(child->pid());
}

int run_footprint(const std::string& root, const std::string& service_exe, const std::string& socket_dir) {
  // A settings folder of its own, no pid file: a fresh start.
  const std::string home = root + "/home-idle";
  (void)os::make_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  (void)os::remove_tree(socket_dir);
  const std::string service_socket = socket_dir + "/ipc_service";
  std::optional<os::ChildProcess> service, asio_peer;
  auto fresh = idle_footprint(service, service_exe, service_socket);
  // Killed, it leaves its pid file: the next start checks the process it names.
  stop(service);
  auto restarted = idle_footprint(service, service_exe, service_socket);
  stop(service);
  const std::string asio_socket = root + "/asio.sock";
  auto asio_idle = idle_footprint(asio_peer, VANTREL_BENCH_PEER_DIR "/asio_idle_server", asio_socket, {asio_socket});
  stop(asio_peer);
  if (!fresh || !restarted || !asio_idle) {
    std::fprintf(stderr, "footprint: a server did not start\n");
    return 1;
  }
  std::printf("\nIdle footprint (goal: 1 thread after any start; after a restart the memory of a fresh start)\n");
  auto line = [&](const char* what, const Footprint& f) {
    std::printf("%-28s RSS %5.2f MB (%.2fx the Asio server), anonymous %5.2f MB, %2d thread(s)\n", what, f.rss_mb,
                f.rss_mb / asio_idle->rss_mb, f.anon_mb, f.threads);
  };
  line("service, fresh start:", *fresh);
  line("service, after a restart:", *restarted);
  line("minimal Asio server:", *asio_idle);
  const bool threads_met = fresh->threads == 1 && restarted->threads == 1;
  std::printf("threads: %d fresh, %d after a restart (%s); restart RSS %.2fx and anonymous %.2fx a fresh start\n",
              fresh->threads, restarted->threads, threads_met ? "met" : "NOT met", restarted->rss_mb / fresh->rss_mb,
              restarted->anon_mb / fresh->anon_mb);
  return 0;
}

// ------------------------------------------------------------------ set-up

// Inside the bundle: the service started from it, then the measurements.
int run_in_bundle(const std::string& root, const std::string& app) {
  const std::string service_exe = root + "/MacOS/service";
  const std::string socket_dir = "/tmp/" + app + "-service";
  g_service.socket = socket_dir + "/ipc_service";
  ::setenv("HOME", (root + "/home").c_str(), 1);
  auto service = start(service_exe);
  if (!service || !wait_connectable(g_service.socket)) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  RatioReporter reporter;
  int rc = run_reads(root, reporter);
  stop(service);
  if (rc == 0) rc = run_footprint(root, service_exe, socket_dir);
  reporter.summarise();
  (void)os::remove_tree(socket_dir);
  return rc;
}

// Outside: a bundle holding the service and this program under the application's name.
int run_from_bundle(int argc, char** argv) {
  std::random_device rd;
  const std::string app = fmt::format("VtBench{}x{}", os::current_pid(), rd() % 100000);
  auto root = os::make_temp_directory("/tmp/vantrel_bench_");
  auto self = os::self_exe_path();
  if (!root.has_value() || !self.has_value()) return 1;
  const char* service = std::getenv("VANTREL_BENCH_SERVICE");
  const std::string json = fmt::format(R"({{"app-name": "{}"}})", app);
  const std::string custom = zeb_common::password_security::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  int rc = 1;
  if (os::make_directories(*root + "/MacOS").has_value() && os::make_directories(*root + "/Resources").has_value() &&
      os::make_directories(*root + "/home").has_value() &&
      write_file(*root + "/Resources/custom_.txt", custom + "\n") &&
      os::link_or_copy_file(service ? service : VANTREL_SERVICE_BINARY, *root + "/MacOS/service").has_value() &&
      os::link_or_copy_file(*self, *root + "/MacOS/" + app).has_value()) {
    ::setenv(kBundleEnv, root->c_str(), 1);
    ::setenv(kAppEnv, app.c_str(), 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto child = start(*root + "/MacOS/" + app, args)) {
      auto status = child->wait();
      rc = status.has_value() && status->code() ? *status->code() : 1;
    }
  }
  (void)os::remove_tree(*root);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv(kBundleEnv);
  const char* app = std::getenv(kAppEnv);
  if (root == nullptr || app == nullptr) {
    if (os::effective_uid() != 0) {
      std::printf("skipped: the service's protected channel lets in root (or the console's owner) only\n");
      return 0;
    }
    return run_from_bundle(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int rc = run_in_bundle(root, app);
  benchmark::Shutdown();
  return rc;
}
