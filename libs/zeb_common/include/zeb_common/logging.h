// Process-wide logging set-up: the level filter, the line format and the rotating file
// logger behind the facade in log.h.
//
// Files, in the log folder (for the service <home>/Library/Logs/<APP_NAME>/service):
//   <base>_rCURRENT.log                          the file being written
//   <base>_r<YYYY-MM-DD_HH-MM-SS>.log            a finished file, named by when it was begun
//   <base>_r<YYYY-MM-DD_HH-MM-SS>.restart-NNNN.log  the same when that name was taken
// <base> is the file stem of the program's argument 0. A new file is begun on the first
// record of a later local calendar day, and the 31 newest finished files are kept. The
// process writing the current file holds its advisory lock, so another process of the same
// program (a second start) appends to it instead of moving it aside. Nothing is written to
// standard output or standard error except a notice when a record is lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace zeb_common {

namespace log {
class FileLogger;
}

// Keeps the installed file logger's background clean-up alive. Releasing it flushes an
// open log file and stops that clean-up; logging itself goes on, and old files are then
// deleted by the thread whose record caused a rotation.
class LoggerHandle {
 public:
  explicit LoggerHandle(std::shared_ptr<log::FileLogger> logger);
  LoggerHandle(LoggerHandle&&) noexcept;
  LoggerHandle& operator=(LoggerHandle&&) noexcept;
  ~LoggerHandle();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Environment variable whose value, when it is valid UTF-8 and parses as a filter without
// any error, replaces the default filter; see log::Filter::parse for the syntax.
inline constexpr const char* LOG_FILTER_ENV = "VANTREL_LOG";

// Sets logging up on the first call of the process: the log folder is `folder` (the
// caller's, config::log_path() for the service) with `name` appended (an absolute `name`
// replaces it), created with its parents. Returns the handle of the new logger. Every later
// call does nothing and returns none; none is also returned, silently, when there is no log
// folder (an empty `folder`), when the folder cannot be created or is not a directory, or
// when another logger is already installed. Never fails and never stops the process. No
// file is opened until the first record.
std::optional<LoggerHandle> init_logging(std::filesystem::path folder, std::string_view name);

namespace log {

// Which records pass, by level and module path.
class Filter {
 public:
  // debug, with the HTTP-client, TLS-library and WebRTC module groups at warn.
  static constexpr std::string_view DEFAULT_SPEC =
      "debug,zeb_common::http=warn,zeb_common::tls_backend=warn,webrtc=warn";

  // Parses comma-separated entries, each a level alone (the global level) or
  // "<module path>=<level>"; levels are off, error, warn, info, debug and trace (in any
  // letter case). Blanks around entries, paths and levels are ignored, and so are empty
  // entries. Fails on an unknown level, an empty module path, a second "=" in an entry,
  // or a text without any entry. A later entry for the same module (or a later global
  // level) replaces an earlier one.
  static Result<Filter> parse(std::string_view spec);
  static Filter default_filter();
  // The filter from the value of LOG_FILTER_ENV: the default when `value` is null, not
  // valid UTF-8 or does not parse.
  static Filter from_env(const char* value);

  // The entry with the longest module path that is a byte prefix of `target` decides,
  // else the global level; with neither the record is dropped. A record passes when its
  // level is at or above (as severe as) the deciding entry's level.
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level of any entry; statements above it are not evaluated.
  Level max_level() const;

 private:
  struct Directive {
    std::string module;
    Level level;
  };
  std::vector<Directive> directives_;  // longest module path first
  std::optional<Level> global_;
};

// Wall clock and local time zone as the file logger sees them; tests inject both.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> now;
  // Offset of local time from UTC at the given moment.
  std::function<std::chrono::seconds(std::chrono::system_clock::time_point)> utc_offset;

  // The system clock and the process's local time zone.
  static Clock system();
};

// "2024-03-05 07:08:09.012345 +01:00": local time (`t` shifted by `utc_offset`) to the
// microsecond, then the offset as a sign, hours and minutes.
std::string format_timestamp(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset);

// One log line: "[" timestamp "] " LEVEL " [" file ":" line "] " message "\n"; the file is
// "<unnamed>" when the record has none.
std::string format_line(const Record& record, std::chrono::system_clock::time_point t,
                        std::chrono::seconds utc_offset);

struct FileLoggerConfig {
  std::filesystem::path folder;  // must exist
  std::string base_name;
  Filter filter;
  Clock clock;
  std::size_t keep = 31;  // finished files kept
};

// The rotating file logger. Each record is written with a single unbuffered write to the
// file opened for appending, under one lock, in the thread that logs it, so it is in the
// file when log() returns and records of several processes never mix. The time of a
// record is read under that lock. When the current file cannot be moved, created or
// written, that record is lost, a notice goes to standard error, and the next record tries
// again.
//
// The logger that begins a current file holds the file's advisory lock (os::AppendFile)
// for as long as it writes to it. A logger that finds the current file locked by another
// process appends to it and never moves it; it takes the lock over once that process has
// ended, and follows the current name when the owner begins a new file.
class FileLogger final : public Logger {
 public:
  explicit FileLogger(FileLoggerConfig config);
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(Level level, std::string_view target) const override;
  // The first record moves a current file left by an earlier run (one whose lock nobody
  // holds) to the finished name of its creation time (its modification time where the file
  // system records no creation time), begins a new current file, deletes the finished
  // files beyond `keep`, and starts the background clean-up. A record of a later local
  // calendar day than the one the current file was begun on first finishes that file
  // under the time it was begun and begins a new one; the background clean-up (or, without
  // one, this thread) then deletes the finished files beyond `keep`. A record of an earlier
  // day (the clock set back) goes into the current file. A finished file never replaces
  // another.
  void log(const Record& record) override;
  // What releasing the handle does: stops the background clean-up after it finished a
  // pass it was asked for; it is never started again. (Records are never buffered.)
  void release();

  std::filesystem::path current_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Base name for this process's log files: the file stem of argument 0, or
// FALLBACK_BASE_NAME when the process has no (or an empty) argument 0.
inline constexpr std::string_view FALLBACK_BASE_NAME = "service";
std::string program_base_name();

// Creates config.folder with its missing parents and installs a FileLogger on it as the
// process logger, with the filter's most verbose level as the process-wide maximum level.
// None, silently, when the folder cannot be created or is not a directory, or a logger is
// already installed.
std::optional<LoggerHandle> install_file_logger(FileLoggerConfig config);

}  // namespace log

}  // namespace zeb_common
