// Process-wide logging set-up: the rotating file logger behind the facade in log.h.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace zeb_common {

// Handle of the installed logger. Releasing it flushes an open log file and stops a
// background clean-up; logging itself goes on.
class LoggerHandle {
 public:
  LoggerHandle() = default;
  LoggerHandle(LoggerHandle&&) noexcept = default;
  LoggerHandle& operator=(LoggerHandle&&) noexcept = default;
  ~LoggerHandle();

 private:
  friend std::optional<LoggerHandle> init_logging(std::string_view name);
  struct State;
  std::unique_ptr<State> state_;
};

// Sets logging up on the first call of the process; later calls do nothing and return
// no handle. Never fails.
std::optional<LoggerHandle> init_logging(std::string_view name);

}  // namespace zeb_common
