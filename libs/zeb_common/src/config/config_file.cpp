#include "zeb_common/config/config_file.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "os/file.h"
#include "os/process.h"
#include "os/rename.h"
#include "os/directory.h"
#include "base/log.h"
#include "base/utf8.h"

namespace zeb_common::config {

namespace fs = std::filesystem;
using Kind = ConfigFileError::Kind;

std::string ConfigFileError::text() const {
  switch (kind_) {
    case Kind::BadToml: return "Bad TOML data";
    case Kind::CreateDir: return "Failed to create directory";
    case Kind::Load: return "Failed to load configuration file";
    case Kind::BadDirectory: return "Bad configuration directory: " + detail_;
    case Kind::Serialize: return "Failed to serialize configuration data into TOML";
    case Kind::Write: return "Failed to write configuration file";
    case Kind::Read: return "Failed to read configuration file";
    case Kind::Open: return "Failed to open configuration file";
    case Kind::Permissions: return "Failed to set configuration file permissions";
  }
  return {};
}

namespace {

constexpr std::string_view kTarget = "zeb_common::config";

Unexpected<ConfigFileError> file_error(Kind kind, std::string detail = {}) {
  return Unexpected<ConfigFileError>(ConfigFileError(kind, std::move(detail)));
}

// A path as a double-quoted string with escapes, for the bad-folder text.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : utf8::lossy(s)) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::mutex g_clock_mu;
std::function<std::chrono::system_clock::time_point()>& clock_hook() {
  static std::function<std::chrono::system_clock::time_point()> hook;
  return hook;
}

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(g_clock_mu);
  return clock_hook() ? clock_hook()() : std::chrono::system_clock::now();
}

// A positive number unique to the calling thread within the process.
std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace

namespace detail {

void set_temp_name_clock_for_test(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(g_clock_mu);
  clock_hook() = std::move(clock);
}

std::string temp_file_name(std::chrono::system_clock::time_point at, std::uint64_t attempt) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::string stamp = nanos >= 0 ? std::to_string(nanos) : std::to_string(attempt);
  return fmt::format("{}_ThreadId({})_{}", os::current_pid(), thread_number(), stamp);
}

ConfigFileResult<void> parse_config_table(std::string_view text,
                                          const std::function<Result<>(const toml::table&)>& read) {
  if (!utf8::is_valid(text)) return file_error(Kind::Read);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  try {
    toml::table table = toml::parse(text);
    if (!read(table).has_value()) return file_error(Kind::BadToml);
  } catch (const std::exception&) {
    return file_error(Kind::BadToml);
  }
  return {};
}

bool load_config_table(const fs::path& path, const std::function<Result<>(const toml::table&)>& read) {
  if (path.empty()) return false;
  ConfigFileResult<void> result;
  os::FileStep step = os::FileStep::Open;
  // Only a regular file of sane size is read: a FIFO or a device put at the path would
  // otherwise hold the service's one thread in the open, or fill its memory.
  auto text = os::read_regular_file(path, MAX_SETTINGS_FILE_BYTES, &step);
  if (!text.has_value()) {
    if (step == os::FileStep::Open && text.error().kind() == ErrorKind::NotFound) return false;
    result = file_error(step == os::FileStep::Open ? Kind::Load : Kind::Read);
  } else {
    result = parse_config_table(*text, read);
  }
  if (result.has_value()) return true;
  LOG_ERROR(kTarget, "Failed to load config '{}': {}", path.string(), result.error().text());
  return false;
}

ConfigFileResult<void> write_config_file(const fs::path& target, std::string_view text) {
  if (target.empty() || target.relative_path().empty() || !target.has_filename())
    return file_error(Kind::BadDirectory, quoted(target.string()) + " is a root or prefix");
  fs::path dir = target.parent_path();
  if (!dir.empty() && !os::make_directories(dir).has_value()) return file_error(Kind::CreateDir);
  // Exclusive creation: a name already taken (a leftover, or a link planted there) is never
  // opened; the next name of the scheme is tried instead.
  fs::path temp;
  Result<os::NewFile> file = fail("no attempt");
  for (std::uint64_t attempt = 1;; ++attempt) {
    temp = dir / temp_file_name(now(), attempt);
    file = os::NewFile::create(temp, 0600);
    if (file.has_value() || file.error().kind() != ErrorKind::AlreadyExists) break;
  }
  if (!file.has_value()) return file_error(Kind::Open);
  if (!file->set_mode(0600).has_value()) return file_error(Kind::Permissions);
  // Synced before the rename, so a crash never leaves the target empty or partly written.
  if (!file->write_all(text).has_value() || !file->sync().has_value() || !file->close().has_value())
    return file_error(Kind::Write);
  if (!os::rename_replacing(temp, target).has_value()) return file_error(Kind::Write);
  // The new file is in place whatever this gives; a failed folder sync only leaves the
  // rename less durable, and nothing could be undone about it here.
  (void)os::sync_directory(dir.empty() ? fs::path(".") : dir);
  return {};
}

}  // namespace detail

void store_config_file(std::string_view suffix, const TomlTable& record) {
  ConfigFileResult<void> result;
  if (auto text = write_toml(record); !text.has_value())
    result = file_error(Kind::Serialize);
  else
    result = detail::write_config_file(config_file_path(suffix), *text);
  if (!result.has_value()) LOG_ERROR(kTarget, "Failed to store {} config: {}", suffix, result.error().text());
}

}  // namespace zeb_common::config
