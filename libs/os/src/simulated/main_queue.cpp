#include "os/main_queue.h"

#include <deque>
#include <mutex>
#include <utility>

namespace os::dispatch {

struct Queue {
  struct Item {
    void* context;
    dispatch_function_t work;
  };
  std::mutex mu;
  std::deque<Item> items;
};

dispatch_queue_t dispatch_get_main_queue() {
  static Queue main_queue;
  return &main_queue;
}

void dispatch_retain(dispatch_queue_t) {}
void dispatch_release(dispatch_queue_t) {}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  std::lock_guard lock(queue->mu);
  queue->items.push_back({context, work});
}

namespace sim {

std::size_t drain_main_queue() {
  auto* q = dispatch_get_main_queue();
  std::size_t ran = 0;
  for (;;) {
    Queue::Item item;
    {
      std::lock_guard lock(q->mu);
      if (q->items.empty()) return ran;
      item = q->items.front();
      q->items.pop_front();
    }
    item.work(item.context);
    ++ran;
  }
}

std::size_t pending_main_queue_items() {
  auto* q = dispatch_get_main_queue();
  std::lock_guard lock(q->mu);
  return q->items.size();
}

}  // namespace sim

}  // namespace os::dispatch
