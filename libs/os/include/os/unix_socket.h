// Unix-domain stream sockets made with the options the service needs, as descriptors that
// are handed to Asio. Every socket made here is non-blocking and close-on-exec. A failure
// is the OS error of the call unless a function says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/descriptor.h"

namespace os {

// Longest socket path. The address's path field holds 104 bytes with the terminating NUL on
// the system this service was made for; the same limit here keeps every path valid on both.
inline constexpr std::size_t UNIX_SOCKET_PATH_MAX = 103;

// Whether `path` can name a socket: fails with InvalidInput "path must be shorter than
// SUN_LEN" for a path over UNIX_SOCKET_PATH_MAX bytes and "path must not contain a NUL
// byte" for one that holds a NUL. Every function below that takes a path checks it first.
zeb_common::Result<> check_unix_socket_path(std::string_view path);

// A new, unconnected stream socket: socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK |
// SOCK_CLOEXEC).
zeb_common::Result<Descriptor> unix_stream_socket();

// Binds the Unix-domain socket `fd` to `path`, which creates the socket file.
zeb_common::Result<> bind_unix_socket(int fd, std::string_view path);

// Makes the bound socket `fd` listen, with room for `backlog` pending connections.
zeb_common::Result<> listen_socket(int fd, int backlog);

// Starts connecting the non-blocking socket `fd` to `path`: true when connected at once,
// false when the connection is in progress (wait until `fd` is writable, then ask
// connect_result); any other outcome is the OS error.
zeb_common::Result<bool> start_connect(int fd, std::string_view path);

// The outcome of a connection that was in progress on `fd` (SO_ERROR): success, or the
// OS error of the failed connection (or of reading it).
zeb_common::Result<> connect_result(int fd);

struct AcceptedSocket {
  Descriptor socket;      // non-blocking, close-on-exec (set explicitly: Linux passes neither on)
  std::string peer_path;  // the path the peer is bound to, without a final NUL; empty for an unnamed peer
};

// Takes the next pending connection of the listening socket `listen_fd` (accept4); none
// when no connection is pending (the call would block).
zeb_common::Result<std::optional<AcceptedSocket>> accept_connection(int listen_fd);

// Flags for a send that fails with a broken-pipe error instead of raising SIGPIPE when the
// peer has gone (MSG_NOSIGNAL).
int send_flags_no_signal();

}  // namespace os
