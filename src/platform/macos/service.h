// The service process: its entry, the start-up order, the IPC server it runs, and the
// process-role flags.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace libvantrel::platform::macos {

// Process entry. Started with "--check-hwcodec-config" as its first argument it is the codec
// probe's child: it runs capsel's run_check_hwcodec_child and ends with its status, before
// anything else. Otherwise it ignores SIGPIPE, reopens closed standard descriptors on
// "/dev/null", names the main thread "main" where the platform keeps that apart from the
// process name (on Linux the process keeps the executable's name), records the arguments
// for the role flags and runs service_main.
// Then flushes standard output and ends the process with status 0 without running static
// destructors: a detached thread (a key-pair save) may still be using them. Never returns
// (the status is the process's exit status).
int service_entry(int argc, char** argv);

// Start-up in order: the custom client configuration (its log records are discarded:
// logging does not exist yet), the NAT test's settings fetch (ipc::fetch_socks_ws), logging
// under "service" (the handle released at once, logging goes on), then start_ipc_service.
// Returns when the IPC server stops.
void service_main();

// Logs "Username: <current_username()>" at info level (the name is not looked up when that
// level is off), runs the IPC server for "_service" and, when it fails, logs "Failed to start
// ipc_service: <error>" at error level (the outermost message only). Returns when the server
// stops.
void start_ipc_service();

// The effective user's name; "unknown" when the lookup fails or the name is not valid UTF-8.
// Trailing NUL characters are removed. Never fails.
std::string current_username();

// Process-role flags, computed once from the recorded arguments on first read.
// IS_MAIN: no first argument, or one shorter than 2 bytes, or one not beginning with "--".
// IS_SERVER: the first argument is exactly "--server".
bool IS_MAIN();
bool IS_SERVER();

struct RoleFlags {
  bool is_main = true;
  bool is_server = false;
};
// The flags for `args` (args[0] the program path).
RoleFlags role_flags(std::span<const std::string> args);

// Asks the application object of the process to terminate (os::app_kit). Returns when the
// terminate message does not end the process.
void close_application();

// Records the process's arguments for the role flags; service_entry calls it before anything
// reads them.
void record_command_line(int argc, char** argv);

}  // namespace libvantrel::platform::macos
