#include "platform/macos/service.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace libvantrel::platform::macos;

TEST(RoleFlags, FromTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    bool is_main, is_server;
  };
  const Case cases[] = {
      {{"service"}, true, false},
      {{}, true, false},
      {{"service", "--server"}, false, true},
      {{"service", "--server2"}, false, false},
      {{"service", "--SERVER"}, false, false},
      {{"service", "--"}, false, false},
      {{"service", "-"}, true, false},
      {{"service", "x"}, true, false},
      {{"service", "-server"}, true, false},
      {{"service", ""}, true, false},
  };
  for (const auto& c : cases) {
    auto flags = role_flags(c.args);
    std::string shown = c.args.size() > 1 ? c.args[1] : "<none>";
    EXPECT_EQ(flags.is_main, c.is_main) << shown;
    EXPECT_EQ(flags.is_server, c.is_server) << shown;
  }
}

TEST(RoleFlags, ComputedOnceFromTheRecordedArguments) {
  char arg0[] = "service";
  char arg1[] = "--server";
  char* argv[] = {arg0, arg1};
  record_command_line(2, argv);
  EXPECT_FALSE(IS_MAIN());
  EXPECT_TRUE(IS_SERVER());
  char* none[] = {arg0};
  record_command_line(1, none);
  EXPECT_TRUE(IS_SERVER()) << "constant after the first read";
}

TEST(CurrentUsername, UnknownWithoutUserRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a uid without a user record";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // A uid that no user database on a test machine lists.
    if (::setresuid(3999999, 3999999, 3999999) != 0) ::_exit(2);
    std::string name = current_username();
    (void)!::write(fds[1], name.data(), name.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "unknown");
  EXPECT_EQ(current_username(), "root");
}

}  // namespace
