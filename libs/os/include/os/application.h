// Relaunching the desktop application of the product.
//
// On macOS the system tool "open" is started with "-n" and the application bundle's path. On
// Linux there is no desktop application: the command named by the relaunch setting is started
// instead, with the same two arguments; by default the setting is empty and nothing starts.
#pragma once

#include <string>

#include "base/error.h"

namespace os {

// The relaunch command (empty unless set). Only an absolute path is ever started.
std::string relaunch_command();
void set_relaunch_command(std::string path);

// Starts the relaunch command with the arguments "-n" and `bundle_path`, by its path (no
// search of PATH, no shell), inheriting the standard input, output and error; the child is
// not waited for. Succeeds without starting anything when the setting is empty. Fails with
// InvalidInput "relaunch command is not an absolute path: P" for a relative command, or with
// the OS error when the program cannot be started.
zeb_common::Result<> relaunch_application(const std::string& bundle_path);

}  // namespace os
