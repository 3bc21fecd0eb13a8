// A small client of the service's protected channel, to see the service do its job by hand:
//
//   Vantrel read                    prints the device id and the stored options
//   Vantrel set-option KEY VALUE    reads both records, sets one stored option, writes them back
//
// It is built as build/bin/Vantrel beside build/bin/service, because the service accepts only a
// peer running its own executable or a sibling named after the application (or "service").
// Run it as root (or as the console owner) while the service runs. It reads the same custom
// client configuration as the service, so it finds the socket of the same application name;
// after an "app-name" change copy it under that name. Secrets in the records (key pair,
// passwords, unlock pin) pass through unchanged and are never printed.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/custom_client_config.h"
#include "ipc/client.h"
#include "zeb_common/config/paths.h"

namespace asio = boost::asio;
namespace data = libvantrel::ipc::data;
using libvantrel::ipc::Data;
using libvantrel::ipc::IpcConnection;

namespace {

constexpr std::uint64_t CONNECT_LIMIT_MS = 1000;
constexpr std::uint64_t REPLY_LIMIT_MS = 3000;

using Records = std::pair<zeb_common::config::Config, zeb_common::config::Config2>;

int usage() {
  std::fprintf(stderr,
               "usage: Vantrel read\n"
               "       Vantrel set-option KEY VALUE\n");
  return 2;
}

// The records of a configuration read, or nullopt after saying why on standard error.
asio::awaitable<std::optional<Records>> read_records(IpcConnection& conn) {
  const Data request = data::SyncConfig{};
  if (auto sent = co_await conn.send(request); !sent.has_value()) {
    std::fprintf(stderr, "Vantrel: sending the read request failed: %s\n", sent.error().message().c_str());
    co_return std::nullopt;
  }
  auto reply = co_await conn.next_timeout(REPLY_LIMIT_MS);
  if (!reply.has_value()) {
    std::fprintf(stderr, "Vantrel: no reply to the read request: %s (the service closes the connection of a peer it does not accept; its log says why)\n",
                 reply.error().message().c_str());
    co_return std::nullopt;
  }
  const auto* sync = reply->has_value() ? (*reply)->get_if<data::SyncConfig>() : nullptr;
  if (sync == nullptr || !sync->payload.has_value()) {
    std::fprintf(stderr, "Vantrel: the reply to the read request holds no records\n");
    co_return std::nullopt;
  }
  co_return *sync->payload;
}

asio::awaitable<void> run(std::vector<std::string> args, int& status) {
  const std::string socket = zeb_common::config::ipc_path("_service");
  auto connected = co_await libvantrel::ipc::connect(CONNECT_LIMIT_MS, "_service");
  if (!connected.has_value()) {
    std::fprintf(stderr, "Vantrel: cannot connect to %s: %s (is the service running?)\n", socket.c_str(),
                 connected.error().message().c_str());
    co_return;
  }
  IpcConnection& conn = *connected;
  auto records = co_await read_records(conn);
  if (!records.has_value()) co_return;

  if (args[0] == "read") {
    std::printf("id: %s\n", records->first.id.c_str());
    std::printf("stored options: %zu\n", records->second.options.size());
    for (const auto& [key, value] : records->second.options) std::printf("  %s = %s\n", key.c_str(), value.c_str());
    status = 0;
    co_return;
  }

  records->second.options[args[1]] = args[2];
  const Data write = data::SyncConfig{std::move(records)};
  if (auto sent = co_await conn.send(write); !sent.has_value()) {
    std::fprintf(stderr, "Vantrel: sending the write failed: %s\n", sent.error().message().c_str());
    co_return;
  }
  auto ack = co_await conn.next_timeout(REPLY_LIMIT_MS);
  const auto* sync = ack.has_value() && ack->has_value() ? (*ack)->get_if<data::SyncConfig>() : nullptr;
  if (sync == nullptr || sync->payload.has_value()) {
    std::fprintf(stderr, "Vantrel: the service did not acknowledge the write\n");
    co_return;
  }
  std::printf("stored option %s = %s\n", args[1].c_str(), args[2].c_str());
  status = 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool read = args.size() == 1 && args[0] == "read";
  const bool set = args.size() == 3 && args[0] == "set-option" && !args[1].empty();
  if (!read && !set) return usage();
  libvantrel::common::load_custom_client_config();
  int status = 1;
  asio::io_context io(1);
  asio::co_spawn(io, run(std::move(args), status), asio::detached);
  io.run();
  return status;
}
