#include "os/system_log.h"

#include <deque>
#include <mutex>

namespace os::system_log {

namespace {
constexpr std::size_t KEPT_LINES = 10000;
struct Log {
  std::mutex mu;
  std::deque<std::string> lines;
};
Log& log() {
  static Log l;
  return l;
}
}  // namespace

void write(std::string_view message) {
  auto& l = log();
  std::lock_guard lock(l.mu);
  if (l.lines.size() == KEPT_LINES) l.lines.pop_front();
  l.lines.emplace_back(message);
}

namespace sim {
std::vector<std::string> lines() {
  auto& l = log();
  std::lock_guard lock(l.mu);
  return {l.lines.begin(), l.lines.end()};
}
void clear() {
  auto& l = log();
  std::lock_guard lock(l.mu);
  l.lines.clear();
}
}  // namespace sim

}  // namespace os::system_log
