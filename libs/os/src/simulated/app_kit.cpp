#include "os/app_kit.h"

#include <atomic>
#include <mutex>

namespace os::app_kit {

namespace {
struct EventClass {
  std::mutex mu;
  std::optional<double> interval = 0.5;
};
EventClass& event_class() {
  static EventClass c;
  return c;
}
std::atomic<int> g_terminate_calls{0};
}  // namespace

void ns_application_terminate() { g_terminate_calls.fetch_add(1); }

std::optional<double> ns_event_double_click_interval() {
  auto& c = event_class();
  std::lock_guard lock(c.mu);
  return c.interval;
}

namespace sim {
void set_double_click_interval(std::optional<double> seconds) {
  auto& c = event_class();
  std::lock_guard lock(c.mu);
  c.interval = seconds;
}
int terminate_calls() { return g_terminate_calls.load(); }
}  // namespace sim

}  // namespace os::app_kit
