// Pieces of the socket-directory handling shared by the listener and the liveness check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libvantrel::ipc::ipc_fs {

// The socket path without its last component; none for a path without one ("", "/", a
// bare name).
std::optional<std::string> socket_parent(std::string_view socket_path);
// The socket directory of `postfix`; fails with InvalidInput "invalid ipc path: P" when the
// socket path has no parent.
zeb_common::Result<std::string> ipc_parent_of(std::string_view postfix);

// "ipc" + postfix, and "ipc" + postfix + ".pid".
std::string socket_entry_name(std::string_view postfix);
std::string pid_entry_name(std::string_view postfix);
// The socket path + ".pid".
std::string pid_file_path(std::string_view postfix);

// Removes the socket entry of `postfix` through the directory's descriptor; a missing
// directory is nothing to clean.
zeb_common::Result<> remove_stale_ipc_socket(std::string_view postfix);

// The pid in the first bytes of a pid file (see read_ipc_pid_file).
std::optional<std::uint32_t> parse_ipc_pid(std::string_view bytes);

}  // namespace libvantrel::ipc::ipc_fs
