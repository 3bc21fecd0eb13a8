// The liveness probe of a server already serving a postfix, and the check built on it.
//
// The probe talks to the server through a ProbeChannel that the IPC client (ipc/client.h,
// above this folder) opens and hands in, so this folder needs nothing of the layers above.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "os/users.h"

namespace libvantrel::ipc::ipc_fs {

// Time limit of each step of the liveness probe.
inline constexpr std::uint64_t IPC_PROBE_LIMIT_MS = 1000;

// A connection to the server on a postfix's socket, as the probe uses it.
class ProbeChannel {
 public:
  virtual ~ProbeChannel() = default;
  // The effective uid of the server's process (the connection's peer credentials); none
  // when it cannot be read.
  virtual std::optional<uid_t> server_uid() = 0;
  // Sends a configuration read and tells whether the server answered it with the records
  // (a read reply that holds them) within `limit_ms`.
  virtual boost::asio::awaitable<bool> serves_config_read(std::uint64_t limit_ms) = 0;
};

// Opens a channel to the socket of `postfix` within `limit_ms`, or fails with the error of
// the connection; a listener whose backlog is full refuses it with an error of kind
// WouldBlock.
using ProbeConnect = std::function<boost::asio::awaitable<zeb_common::Result<std::unique_ptr<ProbeChannel>>>(
    std::string postfix, std::uint64_t limit_ms)>;

// Whether a live server answers on the socket of `postfix`. It must accept a connection
// within `limit_ms` and run as root or as this process's effective uid (the peer credentials
// of the connection); on "_service" it must also answer a configuration read with the
// records within `limit_ms`. A server of any other uid is not trusted: that is the one thing
// logged, as a warning naming its uid. A connection refused because the listener's backlog
// is full counts as alive: somebody listens there (a socket without a listener refuses with
// ECONNREFUSED), and a flood of connections must not make a second start take the socket
// of a live server.
boost::asio::awaitable<bool> probe_existing_ipc_endpoint(ProbeConnect connect, std::string postfix,
                                                         std::uint64_t limit_ms = IPC_PROBE_LIMIT_MS);

// Whether a live server already serves `postfix`. A pid file that names a process running
// an executable of the same file name as this one is probed first; then the socket is probed.
// When no server is alive its socket entry is removed (a failure to remove it is logged at
// debug level); the pid file is left for write_ipc_pid_file. Never fails.
boost::asio::awaitable<bool> check_existing_ipc_server(ProbeConnect connect, std::string postfix,
                                                       std::uint64_t probe_limit_ms = IPC_PROBE_LIMIT_MS);

}  // namespace libvantrel::ipc::ipc_fs
