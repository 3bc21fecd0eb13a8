// Test support: runs the handler on a connection whose socket is too full to take a reply, so
// the handler stays suspended in its send until the test drops it.
#pragma once

#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/connection.h"
#include "ipc/handler.h"

namespace libvantrel::ipc::testing {

// Keeps the socket so full that the reply cannot be written, then runs the handler;
// `suspended` is true while the handler runs.
inline boost::asio::awaitable<void> handle_on_full_socket(IpcConnection connection, Data message, bool& suspended) {
  int fd = connection.socket().native_handle();
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string junk(4096, 'x');
  while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  suspended = true;
  co_await handle(std::move(message), connection);
  suspended = false;
}

}  // namespace libvantrel::ipc::testing
