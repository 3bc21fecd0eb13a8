// The request handler's branches other than configuration synchronisation.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "ipc/data.h"

namespace libvantrel::ipc {

class IpcConnection;

// Serves every kind but SyncConfig (see handler.h): performs the request and sends its reply,
// if it has one. A kind without a branch is dropped silently.
boost::asio::awaitable<void> handle_request(Data data, IpcConnection& connection);

}  // namespace libvantrel::ipc
