// Credentials of the process at the other end of a connected Unix-domain stream socket.
// Linux reads them with getsockopt(SO_PEERCRED): the kernel records the peer's pid and
// effective ids when it called connect() (or socketpair()), so they stay those of the
// connecting process even when it later changes its ids or exits.
#pragma once

#include <sys/types.h>

#include <optional>

namespace os {

// Process id of the peer of the connected Unix-domain socket `fd`. Absent when the
// credentials cannot be read (not a Unix-domain socket, not connected, a bad descriptor)
// or the recorded pid is not above 0 (a peer in another pid namespace is reported as 0).
std::optional<pid_t> peer_pid(int fd);

// Effective user id of the peer of the connected Unix-domain socket `fd`. Absent when the
// credentials cannot be read.
std::optional<uid_t> peer_uid(int fd);

}  // namespace os
