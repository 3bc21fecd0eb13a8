#include "zeb_common/logging.h"

namespace zeb_common {

struct LoggerHandle::State {};
LoggerHandle::~LoggerHandle() = default;

std::optional<LoggerHandle> init_logging(std::string_view) { return std::nullopt; }

}  // namespace zeb_common
