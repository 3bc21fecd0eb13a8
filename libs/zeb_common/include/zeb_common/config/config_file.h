// The one load and the one store of every settings record (TOML files in the settings
// folder, see paths.h).
//
// A record supplies a field reader (toml table -> record; an error makes the whole file read
// as the default record) and a TOML form built with toml_writer.h.
#pragma once

#include <toml++/toml.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zeb_common/config/paths.h"
#include "zeb_common/config/toml_writer.h"
#include "base/error.h"

namespace zeb_common::config {

// The error of a load or store. Only text() is ever logged, never the underlying cause.
class ConfigFileError {
 public:
  enum class Kind : std::uint8_t {
    BadToml,         // "Bad TOML data"
    CreateDir,       // "Failed to create directory"
    Load,            // "Failed to load configuration file"
    BadDirectory,    // "Bad configuration directory: " + detail
    Serialize,       // "Failed to serialize configuration data into TOML"
    Write,           // "Failed to write configuration file"
    Read,            // "Failed to read configuration file"
    Open,            // "Failed to open configuration file"
    Permissions,     // "Failed to set configuration file permissions"
  };

  ConfigFileError() = default;
  explicit ConfigFileError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string text() const;
  friend bool operator==(const ConfigFileError&, const ConfigFileError&) = default;

 private:
  Kind kind_ = Kind::Load;
  std::string detail_;
};

template <class T>
using ConfigFileResult = Expected<T, ConfigFileError>;

// Reads a record from the document's top-level table. Errors mean "the whole file is bad".
template <class R>
using FieldReader = Result<R> (*)(const toml::table&);

// Reads a record from a file's text: the text must be valid UTF-8 (else Read), one leading
// byte-order mark is skipped, a TOML syntax error (a key given twice included) or an error of
// the field reader is BadToml. Never throws.
template <class R>
ConfigFileResult<R> parse_config_text(std::string_view text, FieldReader<R> reader);

// Largest settings file read, far above any real record.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = std::size_t{64} << 20;

// The record stored for `suffix`, or R{} when the file is missing (silently) or cannot be
// opened, read or parsed (logged once at error level under "zeb_common::config" as
// "Failed to load config '<path>': <error text>"). Only a regular file (a symbolic link to
// one included) of at most MAX_SETTINGS_FILE_BYTES is read; anything else at the path (a
// FIFO, a device, a folder, a larger file) cannot be read. Creates nothing.
template <class R>
R load_config_file(std::string_view suffix, FieldReader<R> reader);

// Writes `record` as the whole file for `suffix`: creates the folder chain, writes a fresh
// temporary file beside the target (mode 0600, synced), renames it over the target and
// syncs the folder. A failure is logged once at error level under "zeb_common::config" as
// "Failed to store <suffix> config: <error text>" and leaves the old file whole; a temporary
// file created before the failure stays where it is.
void store_config_file(std::string_view suffix, const TomlTable& record);

namespace detail {
// Loads the table of the file at `path` and hands it to `read`. Returns false when the
// record must be the default (missing file: silent; any failure: logged).
bool load_config_table(const std::filesystem::path& path, const std::function<Result<>(const toml::table&)>& read);
ConfigFileResult<void> parse_config_table(std::string_view text,
                                          const std::function<Result<>(const toml::table&)>& read);
// The store of store_config_file without the log line.
ConfigFileResult<void> write_config_file(const std::filesystem::path& target, std::string_view text);
// Test hook: the wall clock that names temporary files (nullptr restores the system clock).
void set_temp_name_clock_for_test(std::function<std::chrono::system_clock::time_point()> clock);
// The temporary-file name for `now`, attempt `attempt` (used when the clock reads before 1970).
std::string temp_file_name(std::chrono::system_clock::time_point now, std::uint64_t attempt);
}  // namespace detail

namespace detail {
// A table reader that fills `out` through `reader`.
template <class R>
std::function<Result<>(const toml::table&)> reading_into(R& out, FieldReader<R> reader) {
  return [&out, reader](const toml::table& t) -> Result<> {
    auto rec = reader(t);
    if (!rec.has_value()) return fail(rec.error());
    out = std::move(*rec);
    return {};
  };
}
}  // namespace detail

template <class R>
ConfigFileResult<R> parse_config_text(std::string_view text, FieldReader<R> reader) {
  R out{};
  auto r = detail::parse_config_table(text, detail::reading_into(out, reader));
  if (!r.has_value()) return Unexpected<ConfigFileError>(r.error());
  return out;
}

template <class R>
R load_config_file(std::string_view suffix, FieldReader<R> reader) {
  R out{};
  if (!detail::load_config_table(config_file_path(suffix), detail::reading_into(out, reader))) return R{};
  return out;
}

}  // namespace zeb_common::config
