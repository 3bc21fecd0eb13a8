// The level filter, the line format and the rotating file writer. Written here rather
// than taken from a logging library because file names, rotation and filter rules are
// fixed by what the service's log folder must look like.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/append_file.h"
#include "os/file.h"
#include "os/file_times.h"
#include "os/process.h"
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
  std::optional<os::AppendFile> file;
  // Whether this logger holds the file's lock and so began it; otherwise another live
  // process owns it and this one only appends.
  bool owner = false;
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

  // When the file now at the current name was begun, as its time stamps tell.
  system_clock::time_point begun_by_file_times(system_clock::time_point now) const {
    os::FileTimes times = os::file_times(current);
    return times.created.value_or(times.modified.value_or(now));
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
      if (!os::remove_file(cfg.folder / names[i]).has_value()) return;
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

  void become_owner(os::AppendFile f, system_clock::time_point begun_at) {
    file = std::move(f);
    owner = true;
    begun = begun_at;
    begun_day = local_day(begun_at, cfg.clock.utc_offset(begun_at));
    if (!first_file_begun) {
      first_file_begun = true;
      prune();
      start_background_cleanup();
    }
  }

  enum class Begun { Yes, Failed, Taken };

  // A new current file, made and locked under a name of its own before it is put in place,
  // so that no process ever finds it at the current name without its lock.
  Begun begin_new(system_clock::time_point now) {
    static std::atomic<unsigned> serial{0};
    fs::path staging = cfg.folder / fmt::format("{}.{}-{}.new", current.filename().string(), os::current_pid(),
                                                serial.fetch_add(1));
    auto made = os::AppendFile::create(staging);
    if (!made.has_value()) {
      notice("create", current, made.error());
      return Begun::Failed;
    }
    auto locked = made->try_lock();
    if (!locked.has_value() || !*locked) {
      (void)os::remove_file(staging);
      notice("lock", current, locked.has_value() ? Error("another process holds its lock") : locked.error());
      return Begun::Failed;
    }
    auto placed = os::rename_no_replace(staging, current);
    if (!placed.has_value()) {
      (void)os::remove_file(staging);
      if (placed.error().kind() == ErrorKind::AlreadyExists) return Begun::Taken;
      notice("create", current, placed.error());
      return Begun::Failed;
    }
    become_owner(std::move(*made), now);
    return Begun::Yes;
  }

  // With no file open. A current file whose lock another process holds is that live
  // process's: this one appends to it. One whose lock nobody holds was left by an earlier
  // run: it is moved to its finished name and a new current file is begun.
  bool open_current(system_clock::time_point now) {
    // Each retry follows a move or a new file made by another process in the meantime.
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto existing = os::AppendFile::open_existing(current);
      if (existing.has_value()) {
        auto locked = existing->try_lock();
        if (!locked.has_value()) {
          notice("lock", current, locked.error());
          return false;
        }
        if (!existing->is_at(current)) continue;
        if (!*locked) {
          file = std::move(*existing);
          owner = false;
          return true;
        }
        auto moved = move_current_to_rotated(begun_by_file_times(now));
        if (!moved.has_value()) {
          notice("move the earlier log file", current, moved.error());
          return false;
        }
      } else if (existing.error().kind() != ErrorKind::NotFound) {
        notice("open", current, existing.error());
        return false;
      }
      switch (begin_new(now)) {
        case Begun::Yes:
          return true;
        case Begun::Failed:
          return false;
        case Begun::Taken:
          continue;
      }
    }
    notice("begin", current, Error("other processes kept replacing it"));
    return false;
  }

  bool rotate(system_clock::time_point now) {
    auto moved = move_current_to_rotated(begun);
    if (!moved.has_value()) {
      notice("move", current, moved.error());
      return false;
    }
    file.reset();
    owner = false;
    request_prune();
    return open_current(now);
  }

  // Whether a file is open to take a record stamped `now`.
  bool ready_for(system_clock::time_point now, std::chrono::seconds offset) {
    if (file && !owner) {
      // The process that owned the file may have moved it aside or ended since.
      if (!file->is_at(current)) {
        file.reset();
      } else if (auto locked = file->try_lock(); locked.has_value() && *locked) {
        become_owner(std::move(*file), begun_by_file_times(now));
      }
    }
    if (!file) return open_current(now);
    // Only a later day begins a new file: a record stamped earlier than the file was begun
    // (the wall clock set back) goes into it.
    if (owner && local_day(now, offset) > begun_day) return rotate(now);
    return true;
  }

  void write(const Record& record) {
    std::lock_guard lock(mu);
    // Read under the lock, so that records reach the file in the order of their times.
    system_clock::time_point now = cfg.clock.now();
    std::chrono::seconds offset = cfg.clock.utc_offset(now);
    std::string line = format_line(record, now, offset);
    if (!ready_for(now, offset)) return;
    auto written = file->append(line);
    if (!written.has_value()) notice("write", current, written.error());
  }
};

FileLogger::FileLogger(FileLoggerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

FileLogger::~FileLogger() { impl_->stop_background_cleanup(); }

bool FileLogger::enabled(Level level, std::string_view target) const { return impl_->cfg.filter.enabled(level, target); }

void FileLogger::log(const Record& record) { impl_->write(record); }

// Records are written unbuffered, so there is nothing to flush.
void FileLogger::release() { impl_->stop_background_cleanup(); }

fs::path FileLogger::current_path() const { return impl_->current; }

}  // namespace zeb_common::log
