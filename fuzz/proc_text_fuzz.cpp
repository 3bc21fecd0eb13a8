// The kernel's per-process texts hold names that the process itself chooses: its command name
// in /proc/PID/stat (any bytes but NUL, parentheses and line breaks included) and in the
// "Name:" line of /proc/PID/status, and the file name at the end of its /proc/PID/exe link
// (" (deleted)" included). Arbitrary texts must parse or be refused without a crash; texts
// laid out as the kernel writes them, with a chosen command name, must give back exactly the
// figures written into them; and the executable path of a link text is the text itself or
// the text less exactly one " (deleted)", kept exactly when the text names the running file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "os/process.h"
#include "fuzz_check.h"

namespace {

// /proc/PID/status writes the name with its line breaks and backslashes escaped.
std::string escaped_name(const std::string& comm) {
  std::string out;
  for (char c : comm) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);

  if (mode == 2) {
    const bool genuine = in.ConsumeBool();
    const std::string text = in.ConsumeRemainingBytesAsString();
    constexpr std::string_view kDeleted = " (deleted)";
    int asked = 0;
    const std::string path = os::exe_path_from_link(text, [&](const std::string& named) {
      ++asked;
      FUZZ_CHECK(named == text);
      return genuine;
    });
    const bool suffixed = text.ends_with(kDeleted);
    FUZZ_CHECK(asked == (suffixed ? 1 : 0));
    if (suffixed && !genuine) FUZZ_CHECK(path.size() + kDeleted.size() == text.size() && text.starts_with(path));
    else FUZZ_CHECK(path == text);
    return 0;
  }

  if (mode == 1) {
    const std::string stat = in.ConsumeRandomLengthString(512);
    const std::string status = in.ConsumeRemainingBytesAsString();
    auto r = os::parse_process_status(42, stat, status, 1000, 100);
    if (r.has_value()) {
      FUZZ_CHECK(stat.find(')') != std::string::npos);
      FUZZ_CHECK(r->state != ' ' && r->state != '\t' && r->state != '\n');
    }
    return 0;
  }

  std::string comm = in.ConsumeRandomLengthString(64);
  std::erase(comm, '\0');
  const char state = "RSDTtXZPIW"[in.ConsumeIntegralInRange<int>(0, 9)];
  const auto pid = in.ConsumeIntegralInRange<pid_t>(1, 0x3fffffff);
  const auto ppid = in.ConsumeIntegralInRange<pid_t>(0, 0x3fffffff);
  const auto ruid = in.ConsumeIntegral<uid_t>();
  const auto euid = in.ConsumeIntegral<uid_t>();
  const auto rgid = in.ConsumeIntegral<gid_t>();
  const auto egid = in.ConsumeIntegral<gid_t>();
  const auto start_ticks = in.ConsumeIntegral<std::uint64_t>();
  const auto boot = in.ConsumeIntegralInRange<std::uint64_t>(0, 1ull << 40);
  const long ticks = in.ConsumeIntegralInRange<long>(1, 10000);

  // Fields 1 to 52; field 22 is the start time in clock ticks.
  std::string stat = fmt::format("{} ({}) {} {} {} {} 0 -1 4194560 105 0 0 0 3 1 0 0 20 0 1 0 {}", pid, comm,
                                 state, ppid, pid, pid, start_ticks);
  for (int field = 23; field <= 52; ++field) stat += fmt::format(" {}", field * 7);
  stat += "\n";
  const std::string status = fmt::format(
      "Name:\t{}\nUmask:\t0022\nState:\t{} (sleeping)\nTgid:\t{}\nNgid:\t0\nPid:\t{}\nPPid:\t{}\n"
      "TracerPid:\t0\nUid:\t{}\t{}\t{}\t{}\nGid:\t{}\t{}\t{}\t{}\nFDSize:\t64\nGroups:\t\n",
      escaped_name(comm), state, pid, pid, ppid, ruid, euid, euid, euid, rgid, egid, egid, egid);

  auto r = os::parse_process_status(pid, stat, status, boot, ticks);
  FUZZ_CHECK(r.has_value());
  FUZZ_CHECK(r->state == state);
  FUZZ_CHECK(r->parent_pid == ppid);
  FUZZ_CHECK(r->ruid == ruid && r->euid == euid && r->rgid == rgid && r->egid == egid);
  FUZZ_CHECK(r->start_time == boot + start_ticks / static_cast<std::uint64_t>(ticks));
  return 0;
}
