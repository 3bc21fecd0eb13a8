// The IPC socket directory, its stale entries, the liveness probe of a server already
// serving a postfix, and the pid file beside the socket.
//
// Paths derive from the postfix and this process's effective uid (zeb_common::config::ipc_path):
//   socket path     <dir>/ipc<postfix>
//   pid file path   <dir>/ipc<postfix>.pid
// where <dir> is "/tmp/<app>-service" for a protected postfix and "/tmp/<app>-<euid>" for
// any other. The directory is opened without following a final symbolic link and checked
// through its descriptor; its entries are removed only through that descriptor.
//
// Modes: directory 0711 (protected) or 0700; pid file 0600. Errors carry the kind that
// their OS error number implies unless a kind is named below; an OS error is written
// "<system description> (os error N)".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libvantrel::ipc::ipc_fs {

// True for "_service" and for every postfix beginning with "_uinput_" (byte comparison).
bool is_protected_ipc_postfix(std::string_view postfix);

// Mode the socket directory must have: 0711 for a protected postfix, else 0700.
unsigned ipc_dir_mode(std::string_view postfix);
// Mode of the socket file: 0666 for a protected postfix, else 0600.
unsigned ipc_socket_mode(std::string_view postfix);

// Makes the socket directory of `postfix` safe to serve from. Creates it when missing
// (mode as above, then through the file-creation mask). Refuses a final symbolic link
// ("failed to open ipc parent dir (no-follow): ..."), a non-directory ("ipc parent is not
// directory: ...", PermissionDenied) and a directory owned by anyone but the effective uid
// ("unsafe ipc parent owner, postfix=P, expected uid U, got O: DIR", PermissionDenied).
// When running as root on a protected postfix, a directory of another owner is first given
// owner 0 (group kept); a failure to do so is logged as a warning and the owner check then
// fails. A mode other than the required one (all twelve bits compared) is set.
// Returns whether owner or mode was changed.
zeb_common::Result<bool> prepare_ipc_parent_dir(std::string_view postfix);

// Removes entry `entry` of the directory open as `dir_fd` (whatever it is: socket, file,
// symbolic link as a link, empty directory). A missing entry is success. `parent` is
// the directory's path, for messages only. Names holding '/' or NUL are refused
// (InvalidInput); a non-empty directory fails with "failed to remove preexisting ipc parent
// dir entry by fd: ...".
zeb_common::Result<> remove_ipc_parent_entry(int dir_fd, std::string_view parent, std::string_view entry);

// Removes the socket entry and then the pid file entry of `postfix`; the first failure is
// returned and stops the rest.
zeb_common::Result<> scrub_ipc_parent_dir(std::string_view postfix);

// The pid recorded in the pid file of `postfix`: the file must be a regular file (not
// reached through a symbolic link); its first read of at most 64 bytes, trimmed of Unicode
// white space, must be an optional "+" and decimal digits of a non-zero value that fits 64
// bits, of which the low 32 bits are the pid. Anything else gives none. Logs nothing.
std::optional<std::uint32_t> read_ipc_pid_file(std::string_view postfix);

// Writes this process's id, in decimal digits without line end, to the pid file of
// `postfix`, created with mode 0600. An existing file is rewritten only when it is a regular
// file ("pid file path is not a regular file: ...") owned by the effective uid ("pid file owner
// mismatch: ..."), both PermissionDenied; it is then set to 0600 and truncated first.
zeb_common::Result<> write_ipc_pid_file(std::string_view postfix);

// Time limit of each step of the liveness probe.
inline constexpr std::uint64_t IPC_PROBE_LIMIT_MS = 1000;

// Whether a live server answers on the socket of `postfix`. It must accept a connection
// within `limit_ms` and run as root or as this process's effective uid (the peer credentials
// of the connection); on "_service" it must also answer a configuration read with the
// records within `limit_ms`. A server of any other uid is not trusted: that is the one thing
// logged, as a warning naming its uid.
boost::asio::awaitable<bool> probe_existing_ipc_endpoint(std::string postfix,
                                                         std::uint64_t limit_ms = IPC_PROBE_LIMIT_MS);

// Whether a live server already serves `postfix`. A pid file that names a process running
// an executable of the same file name as this one is probed first; then the socket is probed.
// When no server is alive its socket entry is removed (a failure to remove it is logged at
// debug level); the pid file is left for write_ipc_pid_file. Never fails.
boost::asio::awaitable<bool> check_existing_ipc_server(std::string postfix,
                                                       std::uint64_t probe_limit_ms = IPC_PROBE_LIMIT_MS);

}  // namespace libvantrel::ipc::ipc_fs
