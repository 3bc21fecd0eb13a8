// The close request: the process that serves the connection ends itself.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace libvantrel::ipc {

// The exit status of a closed process (seen by the parent as 255).
inline constexpr int CLOSE_EXIT_STATUS = -1;

// Never returns; in this order: info "Receive close message"; keys held by remote input
// released (once per process); in the per-user server process, privacy mode off whoever owns
// it; a process that is not the main one exits at once. The main process removes its main
// socket (remove_main_socket), waits 1.5 s, relaunches the desktop application, waits 0.3 s,
// asks the application to terminate, and exits. Every failure is ignored.
boost::asio::awaitable<void> handle_close();

// Removes the socket of the main channel (ipc_path of the empty postfix) through a
// descriptor of its folder opened without following a final symbolic link, only when that
// folder is owned by the effective user or root and the entry is a socket. Anything else is
// left alone, silently.
void remove_main_socket();

// "/Applications/" + the application name in effect + ".app".
std::string application_bundle_path();

}  // namespace libvantrel::ipc
