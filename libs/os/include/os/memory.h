// The process's heap, as far as a program may steer it.
#pragma once

namespace os {

// Gives the free memory of every heap arena back to the system (malloc_trim): for a program
// that ends a burst of allocations on threads that have gone, whose arenas would otherwise
// keep those pages resident for the life of the process. Changes no allocation in use.
void release_free_heap_memory();

}  // namespace os
