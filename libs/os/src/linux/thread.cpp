#include "os/thread.h"

#include <pthread.h>

namespace os {

void exit_current_thread() { ::pthread_exit(nullptr); }

}  // namespace os
