#include "os/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "os/absolute_time.h"

namespace os::dispatch {

struct Queue {
  std::mutex mu;
  std::deque<dispatch_block_t> items;
  // (time, order of queueing) -> work
  std::map<std::pair<dispatch_time_t, std::uint64_t>, dispatch_block_t> delayed;
  std::uint64_t next_order = 0;
};

namespace {

// The next item due at the clock's present, if any.
bool take_due(Queue& q, dispatch_block_t& out) {
  std::lock_guard lock(q.mu);
  if (!q.items.empty()) {
    out = std::move(q.items.front());
    q.items.pop_front();
    return true;
  }
  if (!q.delayed.empty() && q.delayed.begin()->first.first <= cf::sim::now_ns()) {
    out = std::move(q.delayed.begin()->second);
    q.delayed.erase(q.delayed.begin());
    return true;
  }
  return false;
}

}  // namespace

dispatch_queue_t dispatch_get_main_queue() {
  static Queue main_queue;
  return &main_queue;
}

void dispatch_retain(dispatch_queue_t) {}
void dispatch_release(dispatch_queue_t) {}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  dispatch_async(queue, [context, work] { work(context); });
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  std::lock_guard lock(queue->mu);
  queue->items.push_back(std::move(block));
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
  if (queue == dispatch_get_main_queue() && is_main_thread()) {
    std::fputs("dispatch_sync on the main queue from the main thread would never return\n", stderr);
    std::abort();
  }
  std::promise<void> done;
  auto finished = done.get_future();
  dispatch_async(queue, [&block, &done] {
    block();
    done.set_value();
  });
  finished.wait();
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  std::lock_guard lock(queue->mu);
  queue->delayed.emplace(std::pair{when, queue->next_order++}, std::move(block));
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns) {
  const dispatch_time_t base = when == DISPATCH_TIME_NOW ? cf::sim::now_ns() : when;
  return static_cast<dispatch_time_t>(static_cast<std::int64_t>(base) + delta_ns);
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

namespace sim {

std::size_t drain_main_queue() {
  auto* q = dispatch_get_main_queue();
  std::size_t ran = 0;
  for (dispatch_block_t work; take_due(*q, work); ++ran) work();
  return ran;
}

std::size_t advance_clock(std::chrono::nanoseconds by) {
  auto* q = dispatch_get_main_queue();
  const std::uint64_t target = cf::sim::now_ns() + static_cast<std::uint64_t>(by.count());
  std::size_t ran = drain_main_queue();
  for (;;) {
    std::uint64_t next;
    {
      std::lock_guard lock(q->mu);
      if (q->delayed.empty() || q->delayed.begin()->first.first > target) break;
      next = q->delayed.begin()->first.first;
    }
    if (next > cf::sim::now_ns()) cf::sim::set_now_ns(next);
    ran += drain_main_queue();
  }
  cf::sim::set_now_ns(target);
  return ran + drain_main_queue();
}

std::size_t pending_main_queue_items() {
  auto* q = dispatch_get_main_queue();
  std::lock_guard lock(q->mu);
  return q->items.size();
}

std::size_t pending_delayed_items() {
  auto* q = dispatch_get_main_queue();
  std::lock_guard lock(q->mu);
  return q->delayed.size();
}

}  // namespace sim

}  // namespace os::dispatch
