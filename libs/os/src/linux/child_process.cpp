#include "os/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace os {

std::optional<int> ExitStatus::code() const {
  if (!WIFEXITED(raw)) return std::nullopt;
  return WEXITSTATUS(raw);
}

std::optional<int> ExitStatus::signal() const {
  if (!WIFSIGNALED(raw)) return std::nullopt;
  return WTERMSIG(raw);
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw) && WCOREDUMP(raw); }

std::string describe_exit_status(ExitStatus status) {
  if (auto code = status.code()) return fmt::format("exit status: {}", *code);
  if (auto sig = status.signal()) {
    std::string out = fmt::format("signal: {}", *sig);
    if (const char* name = ::sigabbrev_np(*sig)) out += fmt::format(" (SIG{})", name);
    if (status.core_dumped()) out += " (core dumped)";
    return out;
  }
  return fmt::format("unknown wait status: {}", status.raw);
}

zeb_common::Result<ChildProcess> ChildProcess::spawn(const std::string& path, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return zeb_common::fail_errno(rc);
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return zeb_common::fail_errno(rc);
  return ChildProcess(pid);
}

zeb_common::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (ended_) return ended_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return zeb_common::fail(zeb_common::Error::last_os_error());
  if (r == 0) return std::optional<ExitStatus>();
  ended_ = ExitStatus{status};
  return ended_;
}

zeb_common::Result<> ChildProcess::kill() {
  if (ended_) return {};
  if (::kill(pid_, SIGKILL) != 0) return zeb_common::fail(zeb_common::Error::last_os_error());
  return {};
}

zeb_common::Result<ExitStatus> ChildProcess::wait() {
  if (ended_) return *ended_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return zeb_common::fail(zeb_common::Error::last_os_error());
  }
  ended_ = ExitStatus{status};
  return *ended_;
}

}  // namespace os
