// Child processes: start one, watch it without blocking, end it by force, wait for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace os {

// How a child process ended: the wait status word the kernel reported for it.
struct ExitStatus {
  int raw = 0;

  // The exit code when the child ended by itself (exit or return from main).
  std::optional<int> code() const;
  // The number of the signal that ended the child.
  std::optional<int> signal() const;
  bool core_dumped() const;
};

// The end in words: "exit status: 3" for a normal end; "signal: 9 (SIGKILL)" for an end by a
// signal (only the number when the signal has no name), with " (core dumped)" after it when
// a core was written; otherwise "unknown wait status: " and the raw word.
std::string describe_exit_status(ExitStatus status);

// One started child process. Destroying the object neither ends nor reaps the child.
// Not thread-safe: one thread watches a child.
class ChildProcess {
 public:
  // Starts the executable at `path` with `args` as its arguments (argument 0 is `path`
  // itself). The child inherits the environment, the working directory and the standard
  // input, output and error; every other descriptor of this process is closed in it.
  // Fails with the OS error when the program cannot be started (no such file, not
  // executable, no process left), and then no child exists.
  static zeb_common::Result<ChildProcess> spawn(const std::string& path, std::span<const std::string> args);

  ChildProcess(ChildProcess&&) = default;
  ChildProcess& operator=(ChildProcess&&) = default;

  pid_t pid() const { return pid_; }

  // Asks without blocking whether the child has ended, and reaps it if so: its status, or
  // nullopt while it runs. Once the end was seen, gives that status again without asking.
  // Fails with the OS error of the question (the child was reaped elsewhere, say).
  zeb_common::Result<std::optional<ExitStatus>> try_wait();

  // Sends SIGKILL. Once the child was reaped nothing is sent (its pid may belong to another
  // process by then) and this succeeds. Fails with the OS error of the kill call.
  zeb_common::Result<> kill();

  // Blocks until the child has ended, reaps it and gives its status; an interrupted wait
  // goes on. Once the end was seen, gives that status at once. Fails with the OS error.
  zeb_common::Result<ExitStatus> wait();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<ExitStatus> ended_;
};

}  // namespace os
