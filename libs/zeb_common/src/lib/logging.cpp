#include "zeb_common/logging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "os/directory.h"
#include "os/process.h"

namespace zeb_common {

struct LoggerHandle::State {
  std::shared_ptr<log::FileLogger> logger;
};

LoggerHandle::LoggerHandle(std::shared_ptr<log::FileLogger> logger)
    : state_(std::make_unique<State>(State{std::move(logger)})) {}
LoggerHandle::LoggerHandle(LoggerHandle&&) noexcept = default;
LoggerHandle& LoggerHandle::operator=(LoggerHandle&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->logger) state_->logger->release();
    state_ = std::move(other.state_);
  }
  return *this;
}
LoggerHandle::~LoggerHandle() {
  if (state_ && state_->logger) state_->logger->release();
}

namespace log {

std::string program_base_name() {
  // Layout: argument count (4 bytes), executable path and NUL, then the arguments.
  auto args = os::process_arguments(os::current_pid());
  if (args.has_value() && args->size() >= sizeof(std::int32_t)) {
    std::int32_t argc = 0;
    std::memcpy(&argc, args->data(), sizeof argc);
    std::string_view rest = std::string_view(*args).substr(sizeof argc);
    size_t exe_end = rest.find('\0');
    if (argc >= 1 && exe_end != std::string_view::npos) {
      rest.remove_prefix(exe_end + 1);
      std::string stem = std::filesystem::path(std::string(rest.substr(0, rest.find('\0')))).stem().string();
      if (!stem.empty()) return stem;
    }
  }
  return std::string(FALLBACK_BASE_NAME);
}

std::optional<LoggerHandle> install_file_logger(FileLoggerConfig config) {
  std::error_code ec;
  if (!os::make_directories(config.folder).has_value() || !std::filesystem::is_directory(config.folder, ec))
    return std::nullopt;
  Level max = config.filter.max_level();
  auto logger = std::make_shared<FileLogger>(std::move(config));
  if (!set_logger(logger, max)) return std::nullopt;
  return LoggerHandle(std::move(logger));
}

}  // namespace log

std::optional<LoggerHandle> init_logging(std::filesystem::path folder, std::string_view name) {
  static std::once_flag INIT_LOGGING_ONCE;
  std::optional<LoggerHandle> handle;
  std::call_once(INIT_LOGGING_ONCE, [&] {
    // Without a home folder there is no log folder; a relative one would land in
    // whatever the working directory happens to be.
    if (folder.empty()) return;
    if (!name.empty()) folder /= std::filesystem::path(std::string(name));
    handle = log::install_file_logger(log::FileLoggerConfig{
        folder, log::program_base_name(), log::Filter::from_env(std::getenv(LOG_FILTER_ENV)), log::Clock::system()});
  });
  return handle;
}

}  // namespace zeb_common
