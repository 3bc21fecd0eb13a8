// The level filter, the line format and the rotating file writer. Written here rather
// than taken from a logging library because file names, rotation and filter rules are
// fixed by what the service's log folder must look like.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/file_times.h"
#include "os/rename.h"
#include "zeb_common/logging.h"
#include "base/utf8.h"

namespace zeb_common::log {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> LEVELS[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, level] : LEVELS) {
    if (name.size() != text.size()) continue;
    bool same = std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return level;
  }
  return std::nullopt;
}

std::chrono::sys_days local_day(system_clock::time_point t, std::chrono::seconds offset) {
  return std::chrono::floor<std::chrono::days>(t + offset);
}

// "%Y-%m-%d" + `date_time_sep` + "%H" + `time_sep` + "%M" + `time_sep` + "%S" of local time.
std::string format_local(system_clock::time_point t, std::chrono::seconds offset, char date_time_sep,
                         char time_sep) {
  using namespace std::chrono;
  auto local = floor<seconds>(t + offset);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}{}{:02}{}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), date_time_sep,
                     hms.hours().count(), time_sep, hms.minutes().count(), time_sep, hms.seconds().count());
}

void notice(std::string_view what, const fs::path& path, const Error& error) {
  fmt::print(stderr, "Logging failed: could not {} {}: {}; the record is lost\n", what, path.string(),
             error.message());
}

}  // namespace

// Filter

Result<Filter> Filter::parse(std::string_view spec) {
  Filter filter;
  bool any = false;
  while (true) {
    size_t comma = spec.find(',');
    std::string_view entry = trim_blanks(spec.substr(0, comma));
    if (!entry.empty()) {
      any = true;
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        if (!level) return fail(fmt::format("invalid log level \"{}\"", entry));
        filter.global_ = *level;
      } else {
        std::string_view module = trim_blanks(entry.substr(0, eq));
        std::string_view level_text = trim_blanks(entry.substr(eq + 1));
        if (module.empty()) return fail(fmt::format("missing module path in \"{}\"", entry));
        if (level_text.find('=') != std::string_view::npos)
          return fail(fmt::format("more than one \"=\" in \"{}\"", entry));
        auto level = parse_level(level_text);
        if (!level) return fail(fmt::format("invalid log level \"{}\"", level_text));
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.module == module; });
        if (same != filter.directives_.end())
          same->level = *level;
        else
          filter.directives_.push_back({std::string(module), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  if (!any) return fail("empty log filter");
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.module.size() > b.module.size(); });
  return filter;
}

Filter Filter::default_filter() { return *parse(DEFAULT_SPEC); }

Filter Filter::from_env(const char* value) {
  if (value == nullptr || !utf8::is_valid(value)) return default_filter();
  auto parsed = parse(value);
  return parsed.has_value() ? std::move(*parsed) : default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_)
    if (target.starts_with(d.module)) return level <= d.level;
  return global_.has_value() && level <= *global_;
}

Level Filter::max_level() const {
  Level max = global_.value_or(Level::Off);
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

// Clock and line format

Clock Clock::system() {
  return Clock{
      [] { return system_clock::now(); },
      [](system_clock::time_point t) {
        std::time_t secs = system_clock::to_time_t(t);
        std::tm tm{};
        if (::localtime_r(&secs, &tm) == nullptr) return std::chrono::seconds(0);
        return std::chrono::seconds(tm.tm_gmtoff);
      },
  };
}

std::string format_timestamp(system_clock::time_point t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  auto local = floor<microseconds>(t + utc_offset);
  auto micros = (local - floor<seconds>(local)).count();
  auto off_minutes = duration_cast<minutes>(utc_offset).count();
  char sign = off_minutes < 0 ? '-' : '+';
  if (off_minutes < 0) off_minutes = -off_minutes;
  return fmt::format("{}.{:06} {}{:02}:{:02}", format_local(t, utc_offset, ' ', ':'), micros, sign,
                     off_minutes / 60, off_minutes % 60);
}

std::string format_line(const Record& record, system_clock::time_point t, std::chrono::seconds utc_offset) {
  std::string_view file = record.file != nullptr && record.file[0] != '\0' ? record.file : "<unnamed>";
  return fmt::format("[{}] {} [{}:{}] {}\n", format_timestamp(t, utc_offset), level_name(record.level), file,
                     record.line, record.message);
}

// FileLogger

struct FileLogger::Impl {
  FileLoggerConfig cfg;
  fs::path current;
  std::string rotated_prefix;  // base name + "_r"

  std::mutex mu;  // the file, rotation and moves
  std::FILE* file = nullptr;
  bool earlier_run_handled = false;
  bool first_file_begun = false;
  system_clock::time_point begun;
  std::chrono::sys_days begun_day;

  std::mutex prune_mu;  // one deletion pass at a time

  std::mutex bg_mu;  // the background clean-up below
  std::condition_variable bg_cv;
  std::thread bg;
  bool bg_allowed = true;
  bool bg_running = false;
  bool bg_pending = false;
  bool bg_stop = false;

  explicit Impl(FileLoggerConfig c)
      : cfg(std::move(c)), current(cfg.folder / (cfg.base_name + "_rCURRENT.log")), rotated_prefix(cfg.base_name + "_r") {}

  bool is_rotated_name(std::string_view name) const {
    return name.size() >= rotated_prefix.size() + 1 + 4 && name.starts_with(rotated_prefix) &&
           std::isdigit(static_cast<unsigned char>(name[rotated_prefix.size()])) && name.ends_with(".log");
  }

  Result<> move_current_to_rotated(system_clock::time_point begun_at) {
    std::string stamp = format_local(begun_at, cfg.clock.utc_offset(begun_at), '_', '-');
    for (int n = 0; n <= 9999; ++n) {
      std::string name = n == 0 ? fmt::format("{}{}.log", rotated_prefix, stamp)
                                : fmt::format("{}{}.restart-{:04}.log", rotated_prefix, stamp, n);
      auto moved = os::rename_no_replace(current, cfg.folder / name);
      if (moved.has_value()) return {};
      if (moved.error().kind() != ErrorKind::AlreadyExists) return moved;
    }
    return fail_io(ErrorKind::AlreadyExists, fmt::format("every restart name for {} is taken", stamp));
  }

  void prune() {
    std::lock_guard lock(prune_mu);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(cfg.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_rotated_name(name)) names.push_back(std::move(name));
    }
    if (ec || names.size() <= cfg.keep) return;
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + cfg.keep < names.size(); ++i)
    {
      fs::remove(cfg.folder / names[i], ec);
      if (ec) return;
    }
  }

  void start_background_cleanup() {
    std::lock_guard lock(bg_mu);
    if (!bg_allowed || bg_running) return;
    bg_running = true;
    bg = std::thread([this] { background_cleanup(); });
  }

  void background_cleanup() {
    std::unique_lock lock(bg_mu);
    for (;;) {
      bg_cv.wait(lock, [this] { return bg_pending || bg_stop; });
      if (!bg_pending) return;
      bg_pending = false;
      lock.unlock();
      prune();
      lock.lock();
    }
  }

  void request_prune() {
    {
      std::lock_guard lock(bg_mu);
      if (bg_running) {
        bg_pending = true;
        bg_cv.notify_one();
        return;
      }
    }
    prune();
  }

  void stop_background_cleanup() {
    std::thread worker;
    {
      std::lock_guard lock(bg_mu);
      bg_allowed = false;
      if (!bg_running) return;
      bg_running = false;
      bg_stop = true;
      worker = std::move(bg);
      bg_cv.notify_one();
    }
    worker.join();
  }

  bool begin_current(system_clock::time_point now, std::chrono::seconds offset) {
    file = std::fopen(current.c_str(), "ae");
    if (file == nullptr) {
      notice("create", current, Error::last_os_error());
      return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    begun = now;
    begun_day = local_day(now, offset);
    return true;
  }

  // With no file open: on the first record, or after the current file could not be
  // begun. An earlier run's current file is never appended to.
  bool open_current(system_clock::time_point now, std::chrono::seconds offset) {
    if (!earlier_run_handled) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(current, ec))) {
        os::FileTimes times = os::file_times(current);
        auto moved = move_current_to_rotated(times.created.value_or(times.modified.value_or(now)));
        if (!moved.has_value()) {
          notice("move the earlier log file", current, moved.error());
          return false;
        }
      }
      earlier_run_handled = true;
    }
    if (!begin_current(now, offset)) return false;
    if (!first_file_begun) {
      first_file_begun = true;
      prune();
      start_background_cleanup();
    }
    return true;
  }

  bool rotate(system_clock::time_point now, std::chrono::seconds offset) {
    auto moved = move_current_to_rotated(begun);
    if (!moved.has_value()) {
      notice("move", current, moved.error());
      return false;
    }
    std::fclose(file);
    file = nullptr;
    request_prune();
    return begin_current(now, offset);
  }

  void write(const Record& record) {
    system_clock::time_point now = cfg.clock.now();
    std::chrono::seconds offset = cfg.clock.utc_offset(now);
    std::string line = format_line(record, now, offset);
    std::lock_guard lock(mu);
    if (file == nullptr) {
      if (!open_current(now, offset)) return;
    } else if (local_day(now, offset) != begun_day) {
      if (!rotate(now, offset)) return;
    }
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
      notice("write", current, Error::last_os_error());
      std::clearerr(file);
    }
  }
};

FileLogger::FileLogger(FileLoggerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

FileLogger::~FileLogger() {
  impl_->stop_background_cleanup();
  if (impl_->file != nullptr) std::fclose(impl_->file);
}

bool FileLogger::enabled(Level level, std::string_view target) const { return impl_->cfg.filter.enabled(level, target); }

void FileLogger::log(const Record& record) { impl_->write(record); }

void FileLogger::release() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->file != nullptr) std::fflush(impl_->file);
  }
  impl_->stop_background_cleanup();
}

fs::path FileLogger::current_path() const { return impl_->current; }

}  // namespace zeb_common::log
