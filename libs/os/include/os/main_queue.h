// The main dispatch queue: work handed to the process's main thread, run in the order it
// was queued.
//
// The names follow the dispatch library the product is written against. On this machine
// the main thread serves the asynchronous runtime instead, so nothing drains this queue on
// its own: queued work runs only where something drains it (sim::drain_main_queue, which
// tests call). Every function is safe to call from any thread.
#pragma once

#include <cstddef>

namespace os::dispatch {

struct Queue;
using dispatch_queue_t = Queue*;
using dispatch_function_t = void (*)(void*);

// The main queue; the same object on every call, never freed.
dispatch_queue_t dispatch_get_main_queue();
// Reference counting of a queue; the main queue ignores it, as it is never freed.
void dispatch_retain(dispatch_queue_t queue);
void dispatch_release(dispatch_queue_t queue);

// Queues `work(context)` on `queue` and returns at once, without waiting for it to run.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

// ----------------------------------------------------------------------------------------
// Serving the simulated main queue (tests).
namespace sim {

// Runs queued work on the calling thread, in order, until the queue is empty (work queued
// while draining runs too). Returns the number of items run.
std::size_t drain_main_queue();
// Items queued and not yet run.
std::size_t pending_main_queue_items();

}  // namespace sim

}  // namespace os::dispatch
