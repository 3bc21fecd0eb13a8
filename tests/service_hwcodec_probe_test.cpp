// The built service started as the codec probe's child: it ends at once with status 0 and
// leaves the running service, its socket and its files alone.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "service_test_support.h"

namespace {

using namespace service_test;

constexpr const char* kProbeArg = "--check-hwcodec-config";

ino_t inode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ServiceHwcodecChild, EndsAtOnceBesideTheRunningService) {
  if (::geteuid() != 0) GTEST_SKIP() << "the protected socket directory needs root";
  Bundle bundle;
  ASSERT_TRUE(bundle.start());
  const ino_t socket_inode = inode_of(bundle.socket_path());
  const ino_t pid_file_inode = inode_of(bundle.socket_path() + ".pid");
  const auto log_before = bundle.log_messages();

  const int status = bundle.run_to_end(bundle.service_path(), kProbeArg);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(inode_of(bundle.socket_path()), socket_inode);
  EXPECT_EQ(inode_of(bundle.socket_path() + ".pid"), pid_file_inode);
  EXPECT_EQ(bundle.log_messages(), log_before) << bundle.log();
  EXPECT_EQ(::kill(bundle.pid(), 0), 0) << "the service still runs";
}

TEST(ServiceHwcodecChild, NeitherConnectsNorCreatesAnything) {
  Bundle bundle;
  // A listener of our own where the service's socket would be: a liveness probe or a client
  // would show up as a pending connection.
  fs::create_directories(bundle.socket_dir());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, bundle.socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 8), 0);

  const int status = bundle.run_to_end(bundle.service_path(), kProbeArg);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
  EXPECT_TRUE(fs::is_empty(bundle.home())) << "no settings, no logs";
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle.socket_dir()), fs::directory_iterator{}), 1) << "only our socket";
}

}  // namespace
