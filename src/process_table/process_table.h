// A snapshot of the processes running on the machine.
//
// Each use builds a fresh table, fills it once with refresh_processes(), looks entries up
// and drops it. The IPC listener uses it to tell whether the process named in an existing
// pid file runs an executable of the same file name as this process.
#pragma once


#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/process.h"
#include "base/error.h"

namespace libvantrel::process_table {

// Run state of a process. Unknown keeps the kernel's raw value (0 when no status was read).
struct ProcessState {
  enum Kind : std::uint8_t { Idle, Run, Sleep, Stop, Zombie, Unknown };
  Kind kind = Unknown;
  std::uint32_t raw = 0;

  friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

// The state of a kernel state letter: R is Run; S, D (uninterruptible) and I (idle kernel
// thread) are Sleep; T and t (traced) are Stop; Z is Zombie; any other letter is Unknown with
// the letter's code as raw value.
ProcessState process_state_from_kernel(char letter);

struct ProcessEntry {
  pid_t pid = 0;
  // File name of exe_path when its last component is a plain name ("." and ".." are not)
  // that is valid UTF-8; empty otherwise.
  std::string name;
  std::string exe_path;           // raw bytes
  std::vector<std::string> args;  // raw bytes, after quote joining
  std::vector<std::string> env;   // raw bytes
  std::optional<std::string> cwd;       // only when valid UTF-8
  std::optional<std::string> root_dir;  // only when valid UTF-8
  std::optional<pid_t> parent_pid;      // absent when the parent is 0
  std::optional<uid_t> ruid;
  std::optional<uid_t> euid;
  std::optional<gid_t> rgid;
  std::optional<gid_t> egid;
  ProcessState state;
  std::uint64_t resident_bytes = 0;
  std::uint64_t virtual_bytes = 0;
  std::uint64_t start_time = 0;  // seconds since the epoch
  std::uint64_t run_time = 0;    // seconds, the refresh's time less start_time, at least 0
  std::uint64_t disk_read_bytes = 0;
  std::uint64_t disk_written_bytes = 0;
};

// What the process-arguments buffer of os::process_arguments holds.
struct ProcessArguments {
  std::string exe_path;
  std::vector<std::string> args;  // before quote joining
  std::vector<std::string> env;
};

// Parses a process-arguments buffer: a signed 32-bit argument count in host byte order, the
// executable path up to the first NUL (or the end), then NUL-separated strings. When the count
// is 1 or more, that many arguments are taken after the NULs that follow the path; a run of
// NULs is one separator, so an empty argument yields no element and the next string takes its
// place. Every further non-empty string, up to the end, is an environment entry. Strings are
// taken byte for byte. A buffer too short to hold the count gives empty fields.
ProcessArguments parse_process_arguments(std::string_view buffer);

// Joins quoted runs of arguments: an element starting with ' or " opens a run that ends at the
// first non-empty element, from this one on, whose last byte is the same quote; the run's
// elements are joined with single spaces. A run nobody closes takes every remaining element.
// Empty elements and elements that open no run are kept as they are.
std::vector<std::string> join_quoted_arguments(std::vector<std::string> args);

// The `name` field for an executable path (see ProcessEntry::name).
std::string executable_name(std::string_view exe_path);

// What a refresh reads about the processes; the default reads the operating system (os/process.h).
// Tests substitute fixtures.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  virtual int pid_capacity() const { return os::process_id_capacity(); }
  virtual int list_pids(std::span<pid_t> out) const { return os::list_process_ids(out); }
  virtual zeb_common::Result<os::ProcessStatus> status(pid_t pid) const { return os::process_status(pid); }
  virtual zeb_common::Result<std::string> exe_path(pid_t pid) const { return os::process_exe_path(pid); }
  virtual zeb_common::Result<std::string> arguments(pid_t pid) const { return os::process_arguments(pid); }
  virtual zeb_common::Result<os::ProcessMemory> memory(pid_t pid) const { return os::process_memory(pid); }
  virtual zeb_common::Result<os::ProcessDiskIo> disk_io(pid_t pid) const { return os::process_disk_io(pid); }
  virtual zeb_common::Result<std::string> cwd(pid_t pid) const { return os::process_cwd(pid); }
  virtual zeb_common::Result<std::string> root_dir(pid_t pid) const { return os::process_root_dir(pid); }
  // Wall-clock seconds since the epoch; 0 when the clock reads before it.
  virtual std::uint64_t now_seconds() const;
};

class ProcessTable {
 public:
  using Map = std::unordered_map<pid_t, ProcessEntry>;

  // An empty table with the host-wide figures read now; never fails (an unreadable figure
  // keeps its default). The second form reads processes from `source`.
  ProcessTable();
  explicit ProcessTable(std::shared_ptr<const ProcessSource> source);

  // Fills the table with the processes running now, building the entries on a worker pool
  // while the calling thread waits; the pool's threads have ended when this returns. The listing counts only when it is complete (fewer ids
  // than the room asked for); otherwise the table is left as it was. A complete listing
  // replaces all entries. A process whose arguments cannot be read gets no entry (another
  // user's process when not running as root, a kernel thread).
  void refresh_processes();

  // The entry of `pid`, or null; valid until the next refresh or the table's end.
  const ProcessEntry* process(pid_t pid) const;

  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }

  // Host-wide figures read at creation. Linux has no Mach time base: its clocks count
  // nanoseconds, a base of 1/1.
  long page_size() const { return page_size_; }
  std::uint64_t boot_time() const { return boot_time_; }
  long clock_ticks_per_second() const { return clock_ticks_; }
  std::uint32_t time_base_numer() const { return 1; }
  std::uint32_t time_base_denom() const { return 1; }
  // Per-processor tick counters; empty when they could not be read at creation.
  const std::vector<os::ProcessorTicks>& processor_load() const { return processor_load_; }

  // The entry of `pid` as refresh_processes builds it on one of its workers (with the disk
  // figures when `with_disk`), `now` being the refresh's time; none when the process's
  // arguments cannot be read. It reads only through the source and changes nothing, so any
  // number of threads may call it at once on one table.
  std::optional<ProcessEntry> update_process_entry(pid_t pid, std::uint64_t now, bool with_disk) const;

 private:
  std::optional<ProcessEntry> read_process_arguments(pid_t pid, std::uint64_t now, bool with_disk,
                                                     const os::ProcessStatus* status) const;

  std::shared_ptr<const ProcessSource> source_;
  Map entries_;
  long page_size_ = 0;
  std::uint64_t boot_time_ = 0;
  long clock_ticks_ = 0;
  std::vector<os::ProcessorTicks> processor_load_;
};

}  // namespace libvantrel::process_table
