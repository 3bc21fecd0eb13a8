#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/child_process.h"

namespace {

os::ChildProcess shell(const std::string& script) {
  std::vector<std::string> args{"-c", script};
  auto child = os::ChildProcess::spawn("/bin/sh", args);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

TEST(ChildProcessTest, EndsAreDescribedInWords) {
  struct Case {
    const char* script;
    const char* words;
  };
  const Case cases[] = {
      {"exit 0", "exit status: 0"},
      {"exit 3", "exit status: 3"},
      {"kill -9 $$", "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
  };
  for (const Case& c : cases) {
    os::ChildProcess child = shell(c.script);
    auto status = child.wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(os::describe_exit_status(*status), c.words) << c.script;
  }
  EXPECT_EQ(os::describe_exit_status(os::ExitStatus{0x7f}), "unknown wait status: 127");  // a stopped child
}

TEST(ChildProcessTest, RunningChildIsKilledAndReapedOnce) {
  std::vector<std::string> args{"30"};
  auto child = os::ChildProcess::spawn("/bin/sleep", args);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(running->has_value());

  ASSERT_TRUE(child->kill().has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_FALSE(status->code().has_value());

  // The end stays known; nothing more is asked of the kernel or sent to the old pid.
  auto again = child->try_wait();
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->raw, status->raw);
  EXPECT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait()->raw, status->raw);
}

TEST(ChildProcessTest, ChildReapedElsewhereFailsTheQuestion) {
  os::ChildProcess child = shell("exit 0");
  int raw = 0;
  ASSERT_EQ(::waitpid(child.pid(), &raw, 0), child.pid());
  auto status = child.try_wait();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().os_code(), ECHILD);
  EXPECT_FALSE(child.wait().has_value());
}

TEST(ChildProcessTest, ProgramThatCannotStartFails) {
  auto missing = os::ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), zeb_common::ErrorKind::NotFound);
  char path[] = "/tmp/child-process-test-XXXXXX";
  int fd = ::mkstemp(path);  // mode 0600: not executable, not even for root
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto not_executable = os::ChildProcess::spawn(path, {});
  ::unlink(path);
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error().kind(), zeb_common::ErrorKind::PermissionDenied);
}

TEST(ChildProcessTest, ChildKeepsStandardDescriptorsOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable: no close-on-exec
  const std::string script = "[ -e /proc/self/fd/" + std::to_string(fds[0]) + " ] && exit 1; [ -e /proc/self/fd/2 ] || exit 2; exit 0";
  os::ChildProcess child = shell(script);
  auto status = child.wait();
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(os::describe_exit_status(*status), "exit status: 0");
}

}  // namespace
