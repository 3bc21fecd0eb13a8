// The executable of the running process.
#pragma once

#include <string>

#include "base/error.h"

namespace os {

// The path of this process's executable as the kernel reports it (/proc/self/exe), without
// the " (deleted)" suffix the kernel adds once the file was replaced. Fails with the OS
// error when the link cannot be read.
zeb_common::Result<std::string> self_exe_path();

}  // namespace os
