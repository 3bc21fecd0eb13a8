// The private single-threaded runtime each probe thread runs its work on.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace libvantrel::common {

// Runs `task` to completion on a single-threaded runtime of its own, then drops the runtime.
// When the runtime cannot be built, logs "Failed building the Runtime: " and the cause at
// error level (target "libvantrel::common") and returns false without running the task.
// An exception that escapes the task is rethrown.
bool run_on_own_runtime(boost::asio::awaitable<void> task);

}  // namespace libvantrel::common
