// The client side of the local IPC: connections to another process's socket, and the one
// request this process sends itself, for the proxy and WebSocket settings of the user's
// main process.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ipc/connection.h"
#include "ipc/fs/probe.h"
#include "zeb_common/config/config2.h"
#include "base/error.h"

namespace libvantrel::ipc {

// A connection to the socket of `postfix` for this process's effective user (ipc_path),
// within `ms` milliseconds; the result of connect_ipc_socket.
boost::asio::awaitable<zeb_common::Result<IpcConnection>> connect(std::uint64_t ms, std::string postfix);

// A connection to the Unix-domain socket at `path` within `ms` milliseconds (deadline as
// ipc_deadline). Fails at once with the address's error for a path over 103 bytes or holding
// a NUL, with the OS error when nobody listens there or the socket file is missing, and with
// "deadline has elapsed" when the connection is not made in time. The socket is closed on
// every failure, and when a pending call is dropped.
boost::asio::awaitable<zeb_common::Result<IpcConnection>> connect_ipc_socket(std::string path, std::uint64_t ms);

// The liveness probe's channel to the server on `postfix` (ipc_fs::ProbeConnect): a
// connection made by connect(limit_ms, postfix), or its error. Its configuration read sends
// SyncConfig without records and counts only a SyncConfig reply that holds records, received
// within the limit, as served.
boost::asio::awaitable<zeb_common::Result<std::unique_ptr<ipc_fs::ProbeChannel>>> open_probe_channel(
    std::string postfix, std::uint64_t limit_ms);

// The proxy settings (if any) and the "allow-websocket" value.
using SocksWsSettings = std::pair<std::optional<zeb_common::config::Socks5Server>, std::string>;

inline constexpr std::uint64_t SOCKS_WS_CONNECT_LIMIT_MS = 1000;
inline constexpr std::uint64_t SOCKS_WS_REPLY_LIMIT_MS = 1000;

// Asks the main channel of the effective user (postfix "") for its proxy settings and
// "allow-websocket" value. Only a server running under this process's effective uid is
// asked (its peer credentials). When it answers SocksWs with settings within
// `reply_ms` of the request, they are stored (Config::set_socks, then Config::set_option of
// "allow-websocket") and returned; on any failure, including no answer, another answer or an
// untrusted server, nothing is stored and the local values (Config::get_socks,
// Config::get_option) are returned. Never fails, logs nothing; the connection is closed
// before it returns.
boost::asio::awaitable<SocksWsSettings> fetch_socks_ws(std::uint64_t connect_ms = SOCKS_WS_CONNECT_LIMIT_MS,
                                                       std::uint64_t reply_ms = SOCKS_WS_REPLY_LIMIT_MS);

// fetch_socks_ws run to completion on a single-threaded runtime of its own, for threads
// without one. When that runtime cannot be built, writes "Failed building the Runtime: "
// and the system error to standard error and ends the calling thread (pthread_exit); it
// does not return then.
SocksWsSettings fetch_socks_ws_blocking();

}  // namespace libvantrel::ipc
