// Processes of the machine: the process list, and per process its executable, arguments,
// status, memory and disk figures. Linux reads all of it from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace os {

// Process id of this process.
pid_t current_pid();

// Canonical path of the executable that process `pid` runs, from /proc/PID/exe. When the
// file was replaced or removed after the process started, the kernel appends " (deleted)"
// to the link text; that suffix is stripped, so the result is the path the process was
// started from. Fails with the OS error when the link cannot be read (no such process,
// a kernel thread, or another user's process without the right to inspect it).
zeb_common::Result<std::string> process_exe_path(pid_t pid);

// The executable path in the text of a /proc/PID/exe link: the text without the " (deleted)"
// suffix, unless `names_running_file(text)` says that the text as it stands names the file
// the process runs (a file may really be named so). The callback is asked only when the
// suffix is there.
std::string exe_path_from_link(std::string text, const std::function<bool(const std::string&)>& names_running_file);

// Room for a listing of every process: the number of processes now plus headroom for
// processes started before the listing is taken. Returns -1 when the process list cannot be
// read.
int process_id_capacity();

// Writes the ids of the running processes into `out`, at most out.size() of them, and
// returns the number written; -1 when the process list cannot be read. A result equal to
// out.size() may mean the list did not fit.
int list_process_ids(std::span<pid_t> out);

// Kernel status of one process (/proc/PID/stat and /proc/PID/status).
struct ProcessStatus {
  pid_t parent_pid = 0;  // 0 for a process without parent
  uid_t ruid = 0;
  uid_t euid = 0;
  gid_t rgid = 0;
  gid_t egid = 0;
  char state = 0;               // the kernel's state letter: R, S, D, I, T, t, Z, X, ...
  std::uint64_t start_time = 0;  // seconds since the epoch
};

// Status of process `pid`. Fails with the OS error when it cannot be read, or with an
// InvalidData error when the kernel's text does not parse.
zeb_common::Result<ProcessStatus> process_status(pid_t pid);

// What process_status makes of the kernel's texts: `stat` of /proc/PID/stat, whose command
// name (chosen by the process: any bytes, parentheses and line breaks included) stands in
// parentheses after the pid, and `status` of /proc/PID/status with its "Uid:" and "Gid:"
// lines. The start time is `boot_time` plus the start ticks over `ticks_per_second` (0 when
// that is not above 0). An InvalidData error naming `pid` when either text does not parse.
zeb_common::Result<ProcessStatus> parse_process_status(pid_t pid, std::string_view stat, std::string_view status,
                                                       std::uint64_t boot_time, long ticks_per_second);

// The process arguments of `pid` in one buffer laid out as:
//   argument count      4 bytes, signed 32-bit, host byte order
//   executable path     bytes, then one NUL (the path of process_exe_path)
//   arguments           each followed by one NUL (/proc/PID/cmdline)
//   environment         each followed by one NUL (/proc/PID/environ)
// Fails with the OS error when the executable path, the arguments or the environment cannot
// be read (another user's process without the right to inspect it, a kernel thread).
zeb_common::Result<std::string> process_arguments(pid_t pid);

struct ProcessMemory {
  std::uint64_t resident_bytes = 0;
  std::uint64_t virtual_bytes = 0;
};
// Resident and virtual size of `pid` (/proc/PID/statm times the page size).
zeb_common::Result<ProcessMemory> process_memory(pid_t pid);

struct ProcessDiskIo {
  std::uint64_t read_bytes = 0;
  std::uint64_t written_bytes = 0;
};
// Bytes `pid` made the storage layer read and write (/proc/PID/io); needs the right to
// inspect the process.
zeb_common::Result<ProcessDiskIo> process_disk_io(pid_t pid);

// Current directory and root directory of `pid` (the links /proc/PID/cwd and /proc/PID/root),
// as raw bytes. Fails with the OS error when the link cannot be read.
zeb_common::Result<std::string> process_cwd(pid_t pid);
zeb_common::Result<std::string> process_root_dir(pid_t pid);

// Host-wide figures.
// Boot time in seconds since the epoch (the "btime" line of /proc/stat); 0 when unreadable.
std::uint64_t boot_time();
// Page size in bytes (_SC_PAGESIZE); 0 when unknown.
long page_size();
// Clock ticks per second (_SC_CLK_TCK); 0 when unknown.
long clock_ticks_per_second();

// Cumulated ticks of one logical processor, by kind.
struct ProcessorTicks {
  std::uint32_t user = 0;
  std::uint32_t system = 0;
  std::uint32_t idle = 0;
  std::uint32_t nice = 0;
};
// One record per logical processor (the "cpuN" lines of /proc/stat), each counter kept to
// its low 32 bits. Fails when /proc/stat cannot be read or lists no processor.
zeb_common::Result<std::vector<ProcessorTicks>> processor_load();

}  // namespace os
