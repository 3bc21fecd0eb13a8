// The liveness probe of a server already serving a postfix, and the check built on it.
#include <boost/asio/use_awaitable.hpp>

#include "ipc/client.h"
#include "ipc/fs/ipc_fs.h"
#include "ipc/fs/ipc_fs_paths.h"
#include "os/peer_cred.h"
#include "os/process.h"
#include "os/users.h"
#include "process_table/process_table.h"
#include "base/log.h"

namespace libvantrel::ipc::ipc_fs {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "libvantrel::ipc::ipc_fs";

// Whether the process named in the pid file runs an executable of our own file name.
bool pid_file_names_our_program(std::uint32_t pid) {
  process_table::ProcessTable table;
  table.refresh_processes();
  const auto* recorded = table.process(static_cast<pid_t>(pid));
  const auto* self = table.process(os::current_pid());
  return recorded != nullptr && self != nullptr && recorded->name == self->name;
}

}  // namespace

asio::awaitable<bool> probe_existing_ipc_endpoint(std::string postfix, std::uint64_t limit_ms) {
  auto conn = co_await ipc::connect(limit_ms, postfix);
  if (!conn) co_return false;

  // A listener planted by another local user must neither keep the service from starting
  // nor count as the service.
  const uid_t euid = os::effective_uid();
  const auto peer = os::peer_uid(conn->socket().native_handle());
  if (!peer) {
    LOG_WARN(kTarget, "Not trusting the ipc server on postfix={}: its uid cannot be read", postfix);
    co_return false;
  }
  if (*peer != 0 && *peer != euid) {
    LOG_WARN(kTarget, "Not trusting the ipc server on postfix={}: it runs as uid {}, not as root or uid {}", postfix,
             *peer, euid);
    co_return false;
  }

  if (postfix != "_service") co_return true;
  // Named rather than a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  const Data read_request{data::SyncConfig{}};
  auto sent = co_await conn->send(read_request);
  if (!sent) co_return false;
  auto reply = co_await conn->next_timeout(limit_ms);
  if (!reply || !*reply) co_return false;
  const auto* records = (*reply)->get_if<data::SyncConfig>();
  co_return records != nullptr && records->payload.has_value();
}

asio::awaitable<bool> check_existing_ipc_server(std::string postfix, std::uint64_t probe_limit_ms) {
  if (auto pid = read_ipc_pid_file(postfix); pid && pid_file_names_our_program(*pid)) {
    if (co_await probe_existing_ipc_endpoint(postfix, probe_limit_ms)) co_return true;
  }
  if (co_await probe_existing_ipc_endpoint(postfix, probe_limit_ms)) co_return true;

  if (auto removed = remove_stale_ipc_socket(postfix); !removed)
    LOG_DEBUG(kTarget, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix,
              removed.error());
  co_return false;
}

}  // namespace libvantrel::ipc::ipc_fs
