// The listening end of an IPC channel: binding the Unix-domain socket of a postfix after
// its directory was made safe, and taking connections from it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <string>

#include "ipc/fs/probe.h"
#include "base/error.h"

namespace libvantrel::ipc {

using UnixStream = boost::asio::local::stream_protocol::socket;

// A listening Unix-domain stream socket: non-blocking, close-on-exec, bound to the socket
// path, backlog 1024, registered with the runtime. Dropping it closes the socket; the socket
// file and the pid file stay on disk.
class IpcListener {
 public:
  explicit IpcListener(boost::asio::local::stream_protocol::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  boost::asio::local::stream_protocol::acceptor& acceptor() { return acceptor_; }

 private:
  boost::asio::local::stream_protocol::acceptor acceptor_;
};

struct AcceptedIpcStream {
  UnixStream socket;      // non-blocking, close-on-exec, registered with the runtime
  std::string peer_path;  // the peer's bound path; empty for an unnamed peer
};

// Serves `postfix`: makes its directory safe (ipc_fs::prepare_ipc_parent_dir); looks for a
// live server on it (ipc_fs::check_existing_ipc_server), and when there is none and the
// directory had to be repaired, removes the socket and pid file entries; binds and listens;
// sets the socket file's mode (0666 for a protected postfix, else 0600); writes the pid file
// (a failure there is only a warning). With a live server in place the bind fails with the
// address-in-use error. A socket path over 103 bytes fails with "path must be shorter than
// SUN_LEN". Bind, listen and permission failures are logged at error level.
// The probe reaches a server through `connect`; `probe_limit_ms` bounds each of its steps.
boost::asio::awaitable<zeb_common::Result<IpcListener>> bind_ipc_listener(
    std::string postfix, ipc_fs::ProbeConnect connect, std::uint64_t probe_limit_ms = ipc_fs::IPC_PROBE_LIMIT_MS);

// The next connection on `listener`, waiting for one when none is pending. Accepted sockets
// are set non-blocking and close-on-exec explicitly (they inherit neither on Linux).
boost::asio::awaitable<zeb_common::Result<AcceptedIpcStream>> accept_ipc_stream(IpcListener& listener);

}  // namespace libvantrel::ipc
