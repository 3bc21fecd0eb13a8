// The main dispatch queue: work handed to the process's main thread, run in the order it
// was queued, at once or after a delay; and the test for being on the main thread.
//
// The names follow the dispatch library the product is written against. On this machine
// the main thread serves the asynchronous runtime instead, so nothing drains this queue on
// its own: queued work runs only where something drains it (sim::drain_main_queue and
// sim::advance_clock, which tests call on the main thread). Delays run on the simulated
// desktop's clock (os/absolute_time.h), which moves only when a test advances it. Every
// function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace os::dispatch {

struct Queue;
using dispatch_queue_t = Queue*;
using dispatch_function_t = void (*)(void*);
using dispatch_block_t = std::function<void()>;
// A point on the desktop clock, in nanoseconds.
using dispatch_time_t = std::uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;

// The main queue; the same object on every call, never freed.
dispatch_queue_t dispatch_get_main_queue();
// Reference counting of a queue; the main queue ignores it, as it is never freed.
void dispatch_retain(dispatch_queue_t queue);
void dispatch_release(dispatch_queue_t queue);

// Queues `work(context)` (or `block`) on `queue` and returns at once, without waiting for
// it to run.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Queues `block` and waits until it has run. Calling it on the thread that serves the queue
// never returns on the real system; the simulation ends the process instead.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
// Queues `block` to run once the clock has reached `when`.
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
// `when` (DISPATCH_TIME_NOW: the clock's present) moved by `delta_ns`.
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns);

// Whether the calling thread is the process's main thread.
bool is_main_thread();

// ----------------------------------------------------------------------------------------
// Serving the simulated main queue (tests).
namespace sim {

// Runs queued work whose time has come on the calling thread, in order, until none is left
// (work queued while draining runs too). Returns the number of items run.
std::size_t drain_main_queue();
// Moves the clock forward by `by`, running due work at the moment it is due: delayed items
// in the order of their times (then of queueing), with the clock standing at each item's
// time while it runs, and the work they queue. Returns the number of items run.
std::size_t advance_clock(std::chrono::nanoseconds by);
// Items queued to run at once, and delayed items, not yet run.
std::size_t pending_main_queue_items();
std::size_t pending_delayed_items();

}  // namespace sim

}  // namespace os::dispatch
