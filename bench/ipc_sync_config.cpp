// Configuration reads over the service's real socket against a minimal server on a Unix
// socket that answers every request frame with the same reply frame, undecoded.
//
// Both servers run the same way (one thread, one runtime) and are driven by the same
// clients (one connection per benchmark thread, blocking calls, one request in flight per
// connection), so the difference is the service's own work per read: decoding the request,
// copying and writing the records, framing. A read should cost no more than 3x the echo
// round trip; the ratio is printed at the end of the run.
//
// Needs root: the service's protected channel lets in root peers (or the console owner).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "../tests/raw_ipc_client.h"
#include "ipc/server.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/config/paths.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;

constexpr std::string_view kReadRequest = R"({"t":"SyncConfig"})";

using raw_ipc::connect_unix;
using raw_ipc::read_frame;
using raw_ipc::write_all;
std::string frame_of(std::string_view payload) { return raw_ipc::frame(payload); }

// Answers each request frame with `reply`, without decoding either.
asio::awaitable<void> echo_connection(asio::local::stream_protocol::socket socket, const std::string& reply) {
  BytesCodec codec;
  BytesMut in(8192);
  char chunk[8192];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    in.extend(std::span(reinterpret_cast<const std::uint8_t*>(chunk), n));
    for (;;) {
      auto f = codec.decode(in);
      if (!f.has_value()) co_return;
      if (!f->has_value()) break;
      co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
}

asio::awaitable<void> echo_server(asio::local::stream_protocol::acceptor& acceptor, const std::string& reply) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), echo_connection(std::move(socket), reply), asio::detached);
  }
}

// The two servers, each on a thread of its own, started on first use and left running until
// the process ends.
struct Servers {
  std::string error;
  std::string service_socket;
  std::string echo_socket;
  std::string reply_frame;
  fs::path scratch;

  Servers() {
    if (::geteuid() != 0) {
      error = "needs root: the protected channel lets in root peers";
      return;
    }
    char tmpl[] = "/tmp/bench_ipc_sync_XXXXXX";
    scratch = ::mkdtemp(tmpl);
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    std::random_device rd;
    zeb_common::config::set_app_name("VtBench" + std::to_string(::getpid()) + "x" + std::to_string(rd() % 100000));
    service_socket = zeb_common::config::ipc_path("_service");
    std::thread([] { (void)libvantrel::ipc::start("_service"); }).detach();

    int fd = -1;
    for (int i = 0; i < 5000 && fd < 0; ++i) {
      fd = connect_unix(service_socket);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string payload;
    if (fd < 0 || !write_all(fd, frame_of(kReadRequest)) || !read_frame(fd, payload)) {
      error = "the service did not answer a read";
      return;
    }
    ::close(fd);
    reply_frame = frame_of(payload);

    echo_socket = (scratch / "echo").string();
    std::thread([this] {
      asio::io_context io(1);
      asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(echo_socket));
      asio::co_spawn(io, echo_server(acceptor, reply_frame), asio::detached);
      io.run();
    }).detach();
    for (int i = 0; i < 5000; ++i) {
      int probe = connect_unix(echo_socket);
      if (probe >= 0) {
        ::close(probe);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

void round_trips(benchmark::State& state, bool service) {
  Servers& s = servers();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int fd = connect_unix(service ? s.service_socket : s.echo_socket);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string request = frame_of(kReadRequest);
  std::string reply;
  for (auto _ : state) {
    if (!write_all(fd, request) || !read_frame(fd, reply)) {
      state.SkipWithError("connection lost");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}

void BM_ServiceConfigRead(benchmark::State& state) { round_trips(state, true); }
void BM_EchoRoundTrip(benchmark::State& state) { round_trips(state, false); }

BENCHMARK(BM_ServiceConfigRead)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_EchoRoundTrip)->Threads(1)->Threads(32)->UseRealTime();

// Prints, per client count, how many echo round trips one configuration read costs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      rates_[{run.run_name.function_name, run.threads}] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (int threads : {1, 32}) {
      auto service = rates_.find({"BM_ServiceConfigRead", threads});
      auto echo = rates_.find({"BM_EchoRoundTrip", threads});
      if (service == rates_.end() || echo == rates_.end() || service->second <= 0) continue;
      double ratio = echo->second / service->second;
      std::printf("%2d client(s): %.0f reads/s, %.0f echo round trips/s: a read costs %.2fx the echo round trip "
                  "(limit 3x: %s)\n",
                  threads, service->second, echo->second, ratio, ratio <= 3.0 ? "met" : "NOT met");
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  if (!servers().scratch.empty()) {
    fs::remove_all(servers().scratch, ec);
    fs::remove_all("/tmp/" + zeb_common::config::app_name() + "-service", ec);
  }
  std::fflush(stdout);
  // The server threads still run: end without tearing down the statics they use.
  std::_Exit(0);
}
