#include "ipc/fs/probe.h"

#include <boost/asio/use_awaitable.hpp>

#include "ipc/fs/ipc_fs.h"
#include "os/memory.h"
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
  bool same = false;
  {
    process_table::ProcessTable table;
    table.refresh_processes();
    const auto* recorded = table.process(static_cast<pid_t>(pid));
    const auto* self = table.process(os::current_pid());
    same = recorded != nullptr && self != nullptr && recorded->name == self->name;
  }
  // The scan's workers built its entries in heap arenas of their own; with the workers and
  // the table gone, their pages go back, so a restart idles as small as a fresh start.
  os::release_free_heap_memory();
  return same;
}

}  // namespace

asio::awaitable<bool> probe_existing_ipc_endpoint(ProbeConnect connect, std::string postfix, std::uint64_t limit_ms) {
  auto conn = co_await connect(postfix, limit_ms);
  // Only the owner of the socket folder (0711, owned by root or by us) can have put a
  // listener there, so a full backlog needs no further check.
  if (!conn) co_return conn.error().kind() == zeb_common::ErrorKind::WouldBlock;

  // A listener planted by another local user must neither keep the service from starting
  // nor count as the service.
  const uid_t euid = os::effective_uid();
  const auto peer = (*conn)->server_uid();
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
  co_return co_await (*conn)->serves_config_read(limit_ms);
}

asio::awaitable<bool> check_existing_ipc_server(ProbeConnect connect, std::string postfix, std::uint64_t probe_limit_ms) {
  if (auto pid = read_ipc_pid_file(postfix); pid && pid_file_names_our_program(*pid)) {
    if (co_await probe_existing_ipc_endpoint(connect, postfix, probe_limit_ms)) co_return true;
  }
  if (co_await probe_existing_ipc_endpoint(connect, postfix, probe_limit_ms)) co_return true;

  if (auto removed = remove_stale_ipc_socket(postfix); !removed)
    LOG_DEBUG(kTarget, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix,
              removed.error());
  co_return false;
}

}  // namespace libvantrel::ipc::ipc_fs
