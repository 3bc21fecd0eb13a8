// The IPC server: the accept loop of one postfix, the task that serves each accepted
// connection, and the single-threaded runtime the whole server runs on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "base/error.h"
#include "os/users.h"

namespace libvantrel::ipc {

class IpcConnection;

// How long the accept loop pauses after an accept that failed for lack of resources
// (descriptors, buffers or memory), so that it does not spin and flood the log.
inline constexpr std::chrono::milliseconds kAcceptResourcePause{100};

// True for the accept errors that mean resources ran out: EMFILE, ENFILE, ENOBUFS, ENOMEM.
bool is_resource_exhaustion(const zeb_common::Error& error);

// The structured description of an I/O error as the accept loop logs it:
// Os { code: N, kind: Kind, message: "text" } for an OS error,
// Custom { kind: Kind, error: "text" } otherwise.
std::string io_error_description(const zeb_common::Error& error);

// "Discriminant(N)", N being the message's variant index.
std::string data_kind_text(const Data& data);

// The peer's user id from the connection's socket; absent when it cannot be read.
std::optional<uid_t> peer_uid(IpcConnection& connection);

// Serves one accepted, authorised connection until it ends: reads one message at a time
// and hands each to ipc::handle, waiting for it before the next read. On "_service" exactly
// only SyncConfig is handled: any other kind is logged as a warning and ends the
// connection, and an undecodable frame ends it silently. On other postfixes undecodable
// frames are skipped. End of stream or a read error ends the task (trace record).
boost::asio::awaitable<void> serve_ipc_connection(IpcConnection connection, std::string postfix);

// The server of `postfix`: creates the listener, then accepts for ever, authenticating
// peers on protected postfixes and serving each connection as a task of its own on the
// same executor. Returns only with the error of a failed listener creation.
boost::asio::awaitable<zeb_common::Result<>> ipc_server_loop(std::string postfix);

// Runs ipc_server_loop(postfix) on a current-thread runtime built on the calling thread
// (I/O and timers, no worker threads) and blocks while it runs. Returns its result; tasks
// still on the runtime are dropped. When the runtime cannot be built the process stops
// with "Failed building the Runtime" and the system error on standard error.
zeb_common::Result<> start(std::string_view postfix);

}  // namespace libvantrel::ipc
