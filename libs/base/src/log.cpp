#include "base/log.h"

namespace zeb_common::log {

namespace detail {
std::atomic<std::uint8_t> g_max_level{0};
}

namespace {
std::mutex g_mu;  // guards installation and the capture stack
std::shared_ptr<Logger> g_logger;
std::atomic<Logger*> g_logger_raw{nullptr};
std::atomic<CaptureSink*> g_capture{nullptr};
std::uint8_t g_logger_max = 0;
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "OFF";
}

Level max_level() { return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (CaptureSink* c = g_capture.load(std::memory_order_acquire)) return level <= c->max_;
  Logger* l = g_logger_raw.load(std::memory_order_acquire);
  return l != nullptr && l->enabled(level, target);
}

void dispatch(Level level, std::string_view target, const char* file, std::uint32_t line, std::string_view message) {
  if (CaptureSink* c = g_capture.load(std::memory_order_acquire)) {
    std::lock_guard lock(c->mu_);
    c->entries_.push_back({level, std::string(target), file ? file : "", line, std::string(message)});
    return;
  }
  if (Logger* l = g_logger_raw.load(std::memory_order_acquire)) l->log(Record{level, target, file, line, message});
}

bool set_logger(std::shared_ptr<Logger> logger, Level max) {
  std::lock_guard lock(g_mu);
  if (g_logger) return false;
  g_logger = std::move(logger);
  g_logger_max = static_cast<std::uint8_t>(max);
  g_logger_raw.store(g_logger.get(), std::memory_order_release);
  if (g_capture.load() == nullptr) detail::g_max_level.store(g_logger_max, std::memory_order_relaxed);
  return true;
}

CaptureSink::CaptureSink(Level max) : max_(max) {
  std::lock_guard lock(g_mu);
  previous_ = g_capture.load();
  previous_max_ = detail::g_max_level.load();
  g_capture.store(this, std::memory_order_release);
  detail::g_max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
}

CaptureSink::~CaptureSink() {
  std::lock_guard lock(g_mu);
  g_capture.store(previous_, std::memory_order_release);
  detail::g_max_level.store(previous_ ? previous_max_ : g_logger_max, std::memory_order_relaxed);
}

std::vector<CaptureSink::Entry> CaptureSink::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> CaptureSink::messages() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.message);
  return out;
}

std::vector<std::string> CaptureSink::messages(Level level) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.level == level) out.push_back(e.message);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace zeb_common::log
