// The logging facade used by the whole code base.
//
//   LOG_INFO("libvantrel::ipc", "listening on {}", path);
//
// A statement costs one relaxed atomic load when its level is above the process-wide
// maximum level: the format arguments are then not evaluated. Records go to the one
// installed logger (see logging.h for the file logger); before a logger is installed
// every record is discarded.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zeb_common::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;  // module path, e.g. "zeb_common::config"
  const char* file;         // source file relative to the repository root, or nullptr
  std::uint32_t line;       // 0 when unknown
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Whether a record of this level and target would be written.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Writes one record that passed enabled().
  virtual void log(const Record& record) = 0;
};

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
}

// Cheap pre-check on the process-wide maximum level.
inline bool max_level_allows(Level level) {
  return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}
Level max_level();

// Full check against the installed logger (false when none is installed).
bool enabled(Level level, std::string_view target);
// Hands a record to the installed logger, if any.
void dispatch(Level level, std::string_view target, const char* file, std::uint32_t line, std::string_view message);

// Installs the process-wide logger once. Returns false (and drops `logger`) when a
// logger is already installed. `max` becomes the process-wide maximum level.
bool set_logger(std::shared_ptr<Logger> logger, Level max);

// Test support: while alive, every record of every level and target is captured here
// instead of going to the installed logger. Captures nest; the innermost receives.
class CaptureSink {
 public:
  struct Entry {
    Level level;
    std::string target;
    std::string file;
    std::uint32_t line;
    std::string message;
  };
  // `max` limits what is evaluated and captured, as a logger's filter would.
  explicit CaptureSink(Level max = Level::Trace);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Entry> entries() const;
  // Messages only, optionally only those of one level.
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(Level level) const;
  void clear();

 private:
  friend void dispatch(Level, std::string_view, const char*, std::uint32_t, std::string_view);
  friend bool enabled(Level, std::string_view);
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  Level max_;
  CaptureSink* previous_;
  std::uint8_t previous_max_;
};

}  // namespace zeb_common::log

#define ZEB_LOG(lvl, target, ...)                                                                  \
  do {                                                                                             \
    if (::zeb_common::log::max_level_allows(lvl) && ::zeb_common::log::enabled(lvl, target)) {     \
      ::zeb_common::log::dispatch(lvl, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));    \
    }                                                                                              \
  } while (0)

#define LOG_ERROR(target, ...) ZEB_LOG(::zeb_common::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) ZEB_LOG(::zeb_common::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) ZEB_LOG(::zeb_common::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) ZEB_LOG(::zeb_common::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) ZEB_LOG(::zeb_common::log::Level::Trace, target, __VA_ARGS__)
#define LOG_ENABLED(lvl, target) \
  (::zeb_common::log::max_level_allows(lvl) && ::zeb_common::log::enabled(lvl, target))
