#include "process_table/process_table.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/utf8.h"

namespace libvantrel::process_table {

namespace {

std::optional<std::string> utf8_path(const zeb_common::Result<std::string>& link) {
  if (!link.has_value() || !zeb_common::utf8::is_valid(*link)) return std::nullopt;
  return *link;
}

}  // namespace

ProcessState process_state_from_kernel(char letter) {
  switch (letter) {
    case 'R': return {ProcessState::Run, 0};
    case 'S':
    case 'D':
    case 'I': return {ProcessState::Sleep, 0};
    case 'T':
    case 't': return {ProcessState::Stop, 0};
    case 'Z': return {ProcessState::Zombie, 0};
    default: return {ProcessState::Unknown, static_cast<unsigned char>(letter)};
  }
}

ProcessArguments parse_process_arguments(std::string_view buf) {
  ProcessArguments out;
  std::int32_t count = 0;
  if (buf.size() < sizeof count) return out;
  std::memcpy(&count, buf.data(), sizeof count);

  size_t pos = sizeof count;
  auto take_string = [&] {
    size_t end = buf.find('\0', pos);
    if (end == std::string_view::npos) end = buf.size();
    std::string s(buf.substr(pos, end - pos));
    pos = end;
    return s;
  };
  auto skip_nuls = [&] {
    while (pos < buf.size() && buf[pos] == '\0') ++pos;
  };

  out.exe_path = take_string();
  if (count >= 1) {
    skip_nuls();
    for (std::int32_t due = count; due > 0 && pos < buf.size(); --due) {
      out.args.push_back(take_string());
      skip_nuls();
    }
  }
  while (pos < buf.size()) {
    skip_nuls();
    if (pos < buf.size()) out.env.push_back(take_string());
  }
  return out;
}

std::vector<std::string> join_quoted_arguments(std::vector<std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  size_t i = 0;
  while (i < args.size()) {
    const std::string& first = args[i];
    if (first.empty() || (first.front() != '"' && first.front() != '\'')) {
      out.push_back(std::move(args[i++]));
      continue;
    }
    const char quote = first.front();
    size_t close = i;
    while (close < args.size() && (args[close].empty() || args[close].back() != quote)) ++close;
    if (close == args.size()) close = args.size() - 1;
    std::string joined = std::move(args[i]);
    for (size_t k = i + 1; k <= close; ++k) {
      joined.push_back(' ');
      joined.append(args[k]);
    }
    out.push_back(std::move(joined));
    i = close + 1;
  }
  return out;
}

std::string executable_name(std::string_view exe_path) {
  while (exe_path.size() > 1 && exe_path.back() == '/') exe_path.remove_suffix(1);
  size_t slash = exe_path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !zeb_common::utf8::is_valid(last)) return {};
  return std::string(last);
}

std::uint64_t ProcessSource::now_seconds() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

ProcessTable::ProcessTable() : ProcessTable(std::make_shared<const ProcessSource>()) {}

ProcessTable::ProcessTable(std::shared_ptr<const ProcessSource> source) : source_(std::move(source)) {
  // Room for a few hundred processes before the map grows.
  entries_.reserve(224);
  page_size_ = os::page_size();
  boot_time_ = os::boot_time();
  clock_ticks_ = os::clock_ticks_per_second();
  if (auto load = os::processor_load(); load.has_value()) processor_load_ = std::move(*load);
}

void ProcessTable::refresh_processes() {
  if (source_->pid_capacity() <= 0) return;
  const int room = source_->pid_capacity();
  if (room <= 0) return;
  std::vector<pid_t> ids(static_cast<size_t>(room));
  const int written = source_->list_pids(ids);
  // A listing that fills all the room may have left processes out.
  if (written <= 0 || written >= room) return;
  ids.resize(static_cast<size_t>(written));

  const std::uint64_t now = source_->now_seconds();
  if (!processor_load_.empty()) {
    if (auto load = os::processor_load(); load.has_value()) processor_load_ = std::move(*load);
  }

  std::vector<std::optional<ProcessEntry>> built(ids.size());
  {
    // The pool lives for this scan only: the workers are joined before the scan returns, so
    // a service that checked a pid file at start idles on its one thread.
    tbb::task_scheduler_handle pool{tbb::attach{}};
    {
      // A few workers suffice for a few hundred processes, and each one that ran leaves a
      // cached stack and a heap arena resident after it ends.
      tbb::task_arena arena(std::min(4, tbb::info::default_concurrency()));
      arena.execute([&] {
        tbb::parallel_for(size_t{0}, ids.size(), [&](size_t i) { built[i] = update_process_entry(ids[i], now, true); });
      });
    }
    (void)tbb::finalize(pool, std::nothrow);
  }

  Map fresh;
  fresh.reserve(std::max<size_t>(224, ids.size()));
  for (auto& entry : built)
    if (entry) fresh.insert_or_assign(entry->pid, std::move(*entry));
  entries_ = std::move(fresh);
}

const ProcessEntry* ProcessTable::process(pid_t pid) const {
  auto it = entries_.find(pid);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<ProcessEntry> ProcessTable::update_process_entry(pid_t pid, std::uint64_t now, bool with_disk) const {
  auto status = source_->status(pid);
  return read_process_arguments(pid, now, with_disk, status.has_value() ? &*status : nullptr);
}

std::optional<ProcessEntry> ProcessTable::read_process_arguments(pid_t pid, std::uint64_t now, bool with_disk,
                                                                 const os::ProcessStatus* status) const {
  ProcessEntry e;
  e.pid = pid;
  e.cwd = utf8_path(source_->cwd(pid));
  e.root_dir = utf8_path(source_->root_dir(pid));

  if (status == nullptr) {
    auto exe = source_->exe_path(pid);
    if (!exe.has_value()) return std::nullopt;
    e.exe_path = std::move(*exe);
    e.name = executable_name(e.exe_path);
    return e;
  }

  auto buffer = source_->arguments(pid);
  if (!buffer.has_value()) return std::nullopt;
  ProcessArguments parsed = parse_process_arguments(*buffer);
  e.exe_path = std::move(parsed.exe_path);
  e.name = executable_name(e.exe_path);
  e.args = join_quoted_arguments(std::move(parsed.args));
  e.env = std::move(parsed.env);

  if (status->parent_pid != 0) e.parent_pid = status->parent_pid;
  e.ruid = status->ruid;
  e.euid = status->euid;
  e.rgid = status->rgid;
  e.egid = status->egid;
  e.state = process_state_from_kernel(status->state);
  e.start_time = status->start_time;
  e.run_time = now > e.start_time ? now - e.start_time : 0;
  if (auto mem = source_->memory(pid); mem.has_value()) {
    e.resident_bytes = mem->resident_bytes;
    e.virtual_bytes = mem->virtual_bytes;
  }
  if (with_disk) {
    if (auto io = source_->disk_io(pid); io.has_value()) {
      e.disk_read_bytes = io->read_bytes;
      e.disk_written_bytes = io->written_bytes;
    }
  }
  return e;
}

}  // namespace libvantrel::process_table
