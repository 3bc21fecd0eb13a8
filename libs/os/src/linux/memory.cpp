#include "os/memory.h"

#include <malloc.h>

namespace os {

void release_free_heap_memory() { (void)::malloc_trim(0); }

}  // namespace os
