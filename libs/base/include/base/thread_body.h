// The outermost frame of a thread that runs work of its own (a probe on its private runtime,
// a child-process watch, a background save).
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace zeb_common {

// Logs at error level under `target`: "<name> thread ended: <what>". Never throws: a record
// that cannot be made (memory exhausted) is dropped.
void log_thread_escape(std::string_view target, std::string_view name, std::string_view what) noexcept;

// Runs `body`. Whatever escapes it, an allocation failure included, is logged by
// log_thread_escape (the exception's what(), or "unknown exception" for anything that is no
// std::exception) and ends only the calling thread, which returns from here, instead of the
// process.
template <class F>
void run_thread_body(std::string_view target, std::string_view name, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    log_thread_escape(target, name, e.what());
  } catch (...) {
    log_thread_escape(target, name, "unknown exception");
  }
}

}  // namespace zeb_common
