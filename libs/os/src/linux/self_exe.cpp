#include "os/self_exe.h"

#include "os/process.h"

namespace os {

zeb_common::Result<std::string> self_exe_path() { return process_exe_path(current_pid()); }

}  // namespace os
