#include "os/app_kit.h"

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
}  // namespace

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
}  // namespace sim

}  // namespace os::app_kit
