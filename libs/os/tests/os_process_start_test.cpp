#include "os/process_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs `body` in a child process and returns its exit status (0 means every check held).
template <class F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ProcessStart, ClosedStandardDescriptorsPointAtDevNull) {
  EXPECT_EQ(in_child([] {
              ::close(0);
              ::close(2);
              os::reopen_closed_standard_descriptors();
              for (int fd : {0, 2}) {
                std::error_code ec;
                auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
                if (ec || target != "/dev/null") return 1;
              }
              // An open descriptor is left as it was.
              return ::fcntl(1, F_GETFD) == -1 ? 2 : 0;
            }),
            0);
}

TEST(ProcessStart, BrokenPipeIsAnErrorNotASignal) {
  EXPECT_EQ(in_child([] {
              os::ignore_broken_pipe_signal();
              int fds[2];
              if (::pipe(fds) != 0) return 1;
              ::close(fds[0]);
              char c = 'x';
              return ::write(fds[1], &c, 1) == -1 && errno == EPIPE ? 0 : 2;
            }),
            0);
}

TEST(ProcessStart, ThreadName) {
  os::set_current_thread_name("main-with-a-long-name");
  char name[32] = {};
  ASSERT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof name), 0);
  EXPECT_STREQ(name, "main-with-a-lon");
}

TEST(ProcessStart, MainThreadKeepsTheProcessName) {
  EXPECT_EQ(in_child([] {
              auto comm = [] {
                std::ifstream in("/proc/self/comm");
                std::string name;
                std::getline(in, name);
                return name;
              };
              std::string before = comm();
              os::set_main_thread_name("main");
              return before != "main" && comm() == before ? 0 : 1;
            }),
            0);
}

}  // namespace
