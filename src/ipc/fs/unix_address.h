// The Unix-domain socket address of an IPC socket path.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/error.h"

namespace libvantrel::ipc {

// Longest socket path. The address's path field holds 104 bytes with the terminating NUL on
// the system this service was made for; the same limit here keeps every path valid on both.
inline constexpr std::size_t IPC_SOCKET_PATH_MAX = 103;

struct UnixAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The address of `path`. Fails with InvalidInput "path must be shorter than SUN_LEN" for a
// path over IPC_SOCKET_PATH_MAX bytes and "path must not contain a NUL byte" for one that
// holds a NUL.
inline zeb_common::Result<UnixAddress> unix_socket_address(std::string_view path) {
  if (path.size() > IPC_SOCKET_PATH_MAX)
    return zeb_common::fail_io(zeb_common::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  if (path.find('\0') != std::string_view::npos)
    return zeb_common::fail_io(zeb_common::ErrorKind::InvalidInput, "path must not contain a NUL byte");
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

}  // namespace libvantrel::ipc
