// The IPC socket directory, its stale entries, and the pid file beside the socket.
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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libvantrel::ipc::ipc_fs {

// A protected postfix is one for which zeb_common::config::is_protected_ipc_postfix holds.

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

// -- Pieces used by the listener and the liveness probe.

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
