// Threads of this process.
#pragma once

namespace os {

// Ends the calling thread at once, as if its function had returned, without unwinding
// its stack (pthread_exit). The process goes on while other threads run; ending the main
// thread this way leaves the process running until the last thread ends.
[[noreturn]] void exit_current_thread();

}  // namespace os
