#include "os/peer_cred.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(PeerCred, ConnectedPairReportsThisProcess) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  for (int fd : fds) {
    EXPECT_EQ(os::peer_pid(fd), ::getpid());
    EXPECT_EQ(os::peer_uid(fd), ::geteuid());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PeerCred, AbsentWithoutAConnectedSocket) {
  int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(unconnected, 0);
  for (int fd : {file, -1}) {
    EXPECT_FALSE(os::peer_pid(fd).has_value());
    EXPECT_FALSE(os::peer_uid(fd).has_value());
  }
  // An unconnected socket has no peer: the kernel reports pid 0.
  EXPECT_FALSE(os::peer_pid(unconnected).has_value());
  ::close(file);
  ::close(unconnected);
}

}  // namespace
