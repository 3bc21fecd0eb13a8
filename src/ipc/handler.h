// The IPC request handler: performs one decoded request that arrived on a server-side
// connection and sends its reply, if it has one, on the same connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/call_site.h"
#include "ipc/data.h"

namespace libvantrel::ipc {

class IpcConnection;

// Handles `data`, using `connection` alone for the length of the call and keeping no hold
// on it afterwards. Never fails towards the caller; sends at most one reply and never waits
// for the peer. Branches:
//   SyncConfig without records: replies SyncConfig with copies of Config and Config2;
//   SyncConfig with records: notes the watched options, stores Config then Config2 (each
//     only when it differs), acknowledges with SyncConfig without records, then applies the
//     option side effects, exactly once, also when the call is abandoned while the
//     acknowledgement is being sent;
//   every other kind: handle_request (handler_requests.h).
// A kind without a branch is dropped: nothing is sent and nothing is logged.
boost::asio::awaitable<void> handle(Data data, IpcConnection& connection);

// Sends `reply` and waits for the send to finish. A failed send is one debug record: the
// error's debug text, ", ", then "libvantrel::ipc:" and the file, line and column of the
// caller; nothing else changes.
boost::asio::awaitable<void> send_reply(IpcConnection& connection, const Data& reply,
                                        const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                        unsigned column = VANTREL_CALLER_COLUMN);
// The same for a reply already encoded as a whole frame (IpcConnection::send_encoded).
boost::asio::awaitable<void> send_encoded_reply(IpcConnection& connection, std::string_view frame,
                                                const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                                unsigned column = VANTREL_CALLER_COLUMN);

}  // namespace libvantrel::ipc
