#include "os/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace os {

using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {

struct UnixAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

Result<UnixAddress> address_of(std::string_view path) {
  if (auto ok = check_unix_socket_path(path); !ok) return zeb_common::fail(std::move(ok).error());
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

}  // namespace

Result<> check_unix_socket_path(std::string_view path) {
  if (path.size() > UNIX_SOCKET_PATH_MAX)
    return zeb_common::fail_io(ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  if (path.find('\0') != std::string_view::npos)
    return zeb_common::fail_io(ErrorKind::InvalidInput, "path must not contain a NUL byte");
  return {};
}

Result<Descriptor> unix_stream_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return zeb_common::fail(zeb_common::Error::last_os_error());
  return Descriptor(fd);
}

Result<> bind_unix_socket(int fd, std::string_view path) {
  auto addr = address_of(path);
  if (!addr) return zeb_common::fail(std::move(addr).error());
  if (::bind(fd, addr->get(), addr->len) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<> listen_socket(int fd, int backlog) {
  if (::listen(fd, backlog) != 0) return zeb_common::fail_errno(errno);
  return {};
}

Result<bool> start_connect(int fd, std::string_view path) {
  auto addr = address_of(path);
  if (!addr) return zeb_common::fail(std::move(addr).error());
  if (::connect(fd, addr->get(), addr->len) == 0) return true;
  if (errno != EINPROGRESS) return zeb_common::fail_errno(errno);
  return false;
}

Result<> connect_result(int fd) {
  int pending = 0;
  socklen_t len = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return zeb_common::fail_errno(errno);
  if (pending != 0) return zeb_common::fail_errno(pending);
  return {};
}

Result<std::optional<AcceptedSocket>> accept_connection(int listen_fd) {
  // Room for the peer address of the system this service was made for (106 bytes) and
  // for the larger one here.
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == EWOULDBLOCK || code == EAGAIN) return std::optional<AcceptedSocket>();
    return zeb_common::fail_errno(code);
  }
  AcceptedSocket out{Descriptor(fd), {}};
  const std::size_t header = offsetof(sockaddr_un, sun_path);
  if (len > header) {
    out.peer_path.assign(addr.sun_path, len - header);
    if (!out.peer_path.empty() && out.peer_path.back() == '\0') out.peer_path.pop_back();
  }
  return std::optional<AcceptedSocket>(std::move(out));
}

int send_flags_no_signal() { return MSG_NOSIGNAL; }

}  // namespace os
