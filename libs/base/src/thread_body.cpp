#include "base/thread_body.h"

#include "base/log.h"

namespace zeb_common {

void log_thread_escape(std::string_view target, std::string_view name, std::string_view what) noexcept {
  try {
    LOG_ERROR(target, "{} thread ended: {}", name, what);
  } catch (...) {
  }
}

}  // namespace zeb_common
