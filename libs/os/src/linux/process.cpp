#include "os/process.h"

#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace os {

using zeb_common::Error;
using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {

std::string proc_path(pid_t pid, std::string_view leaf) {
  return fmt::format("/proc/{}/{}", pid, leaf);
}

Result<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return zeb_common::fail_errno(errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Splits on runs of spaces and tabs.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
    if (i < line.size() && line[i] == '\n') break;
  }
  return out;
}

// The line of `text` that starts with `key`, without the key.
std::optional<std::string_view> line_after(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(key)) return line.substr(key.size());
    pos = end + 1;
  }
  return std::nullopt;
}

Error bad_data(std::string_view what, pid_t pid) {
  return Error::io(ErrorKind::InvalidData, fmt::format("unexpected {} text of process {}", what, pid));
}

// Real and effective id from a "Uid:" or "Gid:" line of /proc/PID/status.
bool real_and_effective(std::string_view status, std::string_view key, std::uint32_t& real, std::uint32_t& eff) {
  auto rest = line_after(status, key);
  if (!rest) return false;
  auto f = fields(*rest);
  std::uint64_t r = 0, e = 0;
  if (f.size() < 2 || !parse_u64(f[0], r) || !parse_u64(f[1], e)) return false;
  real = static_cast<std::uint32_t>(r);
  eff = static_cast<std::uint32_t>(e);
  return true;
}

void append_with_nuls(std::string& out, std::string_view strings) {
  out.append(strings);
  if (!strings.empty() && strings.back() != '\0') out.push_back('\0');
}

}  // namespace

pid_t current_pid() { return ::getpid(); }

Result<std::string> process_exe_path(pid_t pid) {
  std::string link = proc_path(pid, "exe");
  auto text = read_link(link);
  if (!text) return text;
  return exe_path_from_link(std::move(*text), [&link](const std::string& named_path) {
    struct stat running{}, named{};
    return ::stat(link.c_str(), &running) == 0 && ::stat(named_path.c_str(), &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
  });
}

std::string exe_path_from_link(std::string text, const std::function<bool(const std::string&)>& names_running_file) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted) && !names_running_file(text)) text.resize(text.size() - kDeleted.size());
  return text;
}

int list_process_ids(std::span<pid_t> out) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return -1;
  size_t n = 0;
  while (dirent* e = ::readdir(dir)) {
    std::uint64_t v = 0;
    if (!parse_u64(e->d_name, v) || v == 0 || v > static_cast<std::uint64_t>(INT32_MAX)) continue;
    if (n == out.size()) break;
    out[n++] = static_cast<pid_t>(v);
  }
  ::closedir(dir);
  return static_cast<int>(n);
}

int process_id_capacity() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(dir)) {
    std::uint64_t v = 0;
    if (parse_u64(e->d_name, v) && v != 0) ++n;
  }
  ::closedir(dir);
  return n + 64;
}

Result<ProcessStatus> process_status(pid_t pid) {
  auto stat = read_file(proc_path(pid, "stat"));
  if (!stat) return zeb_common::fail(stat.error());
  auto status = read_file(proc_path(pid, "status"));
  if (!status) return zeb_common::fail(status.error());
  return parse_process_status(pid, *stat, *status, boot_time(), clock_ticks_per_second());
}

Result<ProcessStatus> parse_process_status(pid_t pid, std::string_view stat, std::string_view status,
                                           std::uint64_t boot_time, long ticks_per_second) {
  // "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so cut at the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return zeb_common::fail(bad_data("stat", pid));
  auto f = fields(stat.substr(close + 1));
  // f[0] is field 3 (state); start time is field 22.
  std::uint64_t ppid = 0, start_ticks = 0;
  if (f.size() < 20 || f[0].size() != 1 || !parse_u64(f[1], ppid) || !parse_u64(f[19], start_ticks))
    return zeb_common::fail(bad_data("stat", pid));

  ProcessStatus out;
  out.state = f[0][0];
  out.parent_pid = static_cast<pid_t>(ppid);
  if (!real_and_effective(status, "Uid:", out.ruid, out.euid) ||
      !real_and_effective(status, "Gid:", out.rgid, out.egid))
    return zeb_common::fail(bad_data("status", pid));
  if (ticks_per_second > 0) out.start_time = boot_time + start_ticks / static_cast<std::uint64_t>(ticks_per_second);
  return out;
}

Result<std::string> process_arguments(pid_t pid) {
  auto exe = process_exe_path(pid);
  if (!exe) return exe;
  auto cmdline = read_file(proc_path(pid, "cmdline"));
  if (!cmdline) return cmdline;
  auto environ = read_file(proc_path(pid, "environ"));
  if (!environ) return environ;

  std::int32_t argc = 0;
  for (size_t i = 0; i < cmdline->size(); ++i)
    if ((*cmdline)[i] == '\0' || i + 1 == cmdline->size()) ++argc;

  std::string out(sizeof argc, '\0');
  std::memcpy(out.data(), &argc, sizeof argc);
  out.append(*exe);
  out.push_back('\0');
  append_with_nuls(out, *cmdline);
  append_with_nuls(out, *environ);
  return out;
}

Result<ProcessMemory> process_memory(pid_t pid) {
  auto statm = read_file(proc_path(pid, "statm"));
  if (!statm) return zeb_common::fail(statm.error());
  auto f = fields(*statm);
  std::uint64_t size = 0, resident = 0;
  if (f.size() < 2 || !parse_u64(f[0], size) || !parse_u64(f[1], resident))
    return zeb_common::fail(bad_data("statm", pid));
  auto page = static_cast<std::uint64_t>(page_size());
  return ProcessMemory{resident * page, size * page};
}

Result<ProcessDiskIo> process_disk_io(pid_t pid) {
  auto io = read_file(proc_path(pid, "io"));
  if (!io) return zeb_common::fail(io.error());
  ProcessDiskIo out;
  auto r = line_after(*io, "read_bytes:");
  auto w = line_after(*io, "write_bytes:");
  if (!r || !w) return zeb_common::fail(bad_data("io", pid));
  auto rf = fields(*r), wf = fields(*w);
  if (rf.empty() || wf.empty() || !parse_u64(rf[0], out.read_bytes) || !parse_u64(wf[0], out.written_bytes))
    return zeb_common::fail(bad_data("io", pid));
  return out;
}

Result<std::string> process_cwd(pid_t pid) { return read_link(proc_path(pid, "cwd")); }
Result<std::string> process_root_dir(pid_t pid) { return read_link(proc_path(pid, "root")); }

std::uint64_t boot_time() {
  auto stat = read_file("/proc/stat");
  if (!stat) return 0;
  auto rest = line_after(*stat, "btime ");
  if (!rest) return 0;
  auto f = fields(*rest);
  std::uint64_t v = 0;
  return !f.empty() && parse_u64(f[0], v) ? v : 0;
}

long page_size() {
  long v = ::sysconf(_SC_PAGESIZE);
  return v > 0 ? v : 0;
}

long clock_ticks_per_second() {
  long v = ::sysconf(_SC_CLK_TCK);
  return v > 0 ? v : 0;
}

Result<std::vector<ProcessorTicks>> processor_load() {
  auto stat = read_file("/proc/stat");
  if (!stat) return zeb_common::fail(stat.error());
  std::vector<ProcessorTicks> out;
  std::string_view text = *stat;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // "cpuN user nice system idle ..."; the plain "cpu" line is the sum of all.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    auto f = fields(line);
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
    if (f.size() < 5 || !parse_u64(f[1], user) || !parse_u64(f[2], nice) || !parse_u64(f[3], system) ||
        !parse_u64(f[4], idle))
      continue;
    out.push_back({static_cast<std::uint32_t>(user), static_cast<std::uint32_t>(system),
                   static_cast<std::uint32_t>(idle), static_cast<std::uint32_t>(nice)});
  }
  if (out.empty()) return zeb_common::fail_io(ErrorKind::InvalidData, "no processor listed in /proc/stat");
  return out;
}

}  // namespace os
