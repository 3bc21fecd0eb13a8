// Preparation of a process at its start, before anything else runs.
#pragma once

#include <string_view>

namespace os {

// Makes writing to a socket or pipe whose reader has gone fail with EPIPE instead of
// ending the process with SIGPIPE, for the whole process.
void ignore_broken_pipe_signal();

// Opens "/dev/null" in place of each of the standard descriptors 0, 1 and 2 that is
// closed, so that later opens cannot take their numbers and receive stray writes. A
// descriptor that cannot be reopened stays closed.
void reopen_closed_standard_descriptors();

// Names the calling thread as the system shows it (Linux keeps at most 15 bytes).
void set_current_thread_name(std::string_view name);

// Names the main thread, called from it at the start. Where a main thread's name is the
// process's own, which ps, pgrep, ss and /proc/PID/comm show and users look a process up
// by, the main thread keeps the executable's name instead: so on Linux this changes
// nothing. Other threads are named with set_current_thread_name.
void set_main_thread_name(std::string_view name);

}  // namespace os
