#include "os/peer_cred.h"

#include <sys/socket.h>

namespace os {

namespace {
std::optional<ucred> read_peer_cred(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred;
}
}  // namespace

std::optional<pid_t> peer_pid(int fd) {
  auto cred = read_peer_cred(fd);
  if (!cred || cred->pid <= 0) return std::nullopt;
  return cred->pid;
}

std::optional<uid_t> peer_uid(int fd) {
  auto cred = read_peer_cred(fd);
  if (!cred) return std::nullopt;
  return cred->uid;
}

}  // namespace os
