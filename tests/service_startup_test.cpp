// Start-up of the built service: what it creates, what it logs, and when it gives up.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "service_test_support.h"

namespace {

using namespace service_test;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class ServiceStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the protected socket directory";
  }
};

TEST_F(ServiceStartup, CreatesItsFilesAndLogsTheStart) {
  Bundle bundle;
  ASSERT_TRUE(bundle.start());
  EXPECT_EQ(mode_of(bundle.socket_dir()), 0711u);
  EXPECT_EQ(mode_of(bundle.socket_path()), 0666u);
  fs::path pid_file = bundle.socket_path() + ".pid";
  EXPECT_EQ(mode_of(pid_file), 0600u);
  std::ifstream in(pid_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::to_string(bundle.pid()));

  // Tools find the process under its executable's name (the main thread's name is the
  // process name on Linux).
  std::ifstream comm("/proc/" + std::to_string(bundle.pid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "service");

  std::string log = bundle.log();
  const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] )";
  EXPECT_TRUE(RE2::PartialMatch(log, "(?m)^" + stamp + R"(INFO \[src/platform/macos/service\.cpp:\d+\] Username: root$)"))
      << log;
  EXPECT_TRUE(RE2::PartialMatch(
      log, "(?m)^" + stamp + R"(INFO \[src/ipc/fs/listener\.cpp:\d+\] Started protected ipc service server: postfix=_service$)"))
      << log;
}

// A second service of the same installation started through a hard link: its liveness
// probe is let in (same file by device and inode, though neither its path nor its name
// matches), it finds the first alive, fails to bind and exits with status 0.
TEST_F(ServiceStartup, SecondStartThroughAHardLinkFailsAndExitsZero) {
  Bundle first;
  ASSERT_TRUE(first.start());
  Bundle second("service-link", first.app());
  fs::remove(second.service_path());
  fs::create_hard_link(first.service_path(), second.service_path());

  int status = second.run_to_end(second.service_path());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string in_use = "Address already in use (os error 98)";
  auto log = second.log_messages();
  EXPECT_EQ(count(log, "Failed to start ipc_service server at path " + first.socket_path() + ": " + in_use), 1u);
  EXPECT_EQ(count(log, "Failed to start ipc_service: " + in_use), 1u);
  EXPECT_EQ(first.log().find("Rejected"), std::string::npos) << first.log();
}

// A second start of the same installation, from the same home: it appends its failure to
// the running service's log file instead of moving that file aside.
TEST_F(ServiceStartup, SecondStartLogsIntoTheRunningServicesFile) {
  Bundle bundle;
  ASSERT_TRUE(bundle.start());
  int status = bundle.run_to_end(bundle.service_path());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(bundle.log_dir())) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"service_rCURRENT.log"});
  auto log = bundle.log_messages();
  const std::string started = "Started protected ipc service server: postfix=_service";
  const std::string failed = "Failed to start ipc_service: Address already in use (os error 98)";
  auto first_start = std::find(log.begin(), log.end(), started);
  auto second_failure = std::find(log.begin(), log.end(), failed);
  EXPECT_EQ(count(log, "Username: root"), 2u) << bundle.log();
  EXPECT_EQ(count(log, started), 1u) << bundle.log();
  EXPECT_EQ(count(log, failed), 1u) << bundle.log();
  EXPECT_LT(first_start, second_failure) << bundle.log();

  // Once the service is gone its file is an earlier run's: the next start moves it aside.
  bundle.stop();
  const std::string earlier = bundle.log();
  fs::remove(bundle.socket_path() + ".pid");  // so that start() waits for the new one
  ASSERT_TRUE(bundle.start());
  std::vector<std::string> rotated;
  for (const auto& entry : fs::directory_iterator(bundle.log_dir()))
    if (entry.path().filename() != "service_rCURRENT.log") rotated.push_back(entry.path());
  ASSERT_EQ(rotated.size(), 1u);
  std::ifstream in(rotated[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
}

// A process of another user holding as many connections to the socket at `path` as the
// listener's backlog takes, until release() or the end of the object.
class BacklogFlood {
 public:
  BacklogFlood(const std::string& path, uid_t uid) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);
      // Room for more descriptors than the backlog holds, raised while still root.
      rlimit files{4096, 4096};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      int result[2] = {0, 0};  // connections held, errno of the first refused one
      for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          result[1] = errno;
          break;
        }
        ++result[0];
      }
      (void)!::write(report[1], result, sizeof result);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    int result[2] = {0, 0};
    if (::read(report[0], result, sizeof result) == sizeof result) {
      held_ = result[0];
      refused_errno_ = result[1];
    }
    ::close(report[0]);
  }
  ~BacklogFlood() { release(); }

  void release() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  int held() const { return held_; }
  int refused_errno() const { return refused_errno_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int held_ = 0;
  int refused_errno_ = 0;
};

// Another local user floods the running service's socket with connections while a second
// start probes it: the probe's connection is refused for the full backlog, which means a
// server listens there, so the second start leaves the socket alone and exits as a second
// instance does. The first service is stopped while the flood fills its backlog, so the
// backlog stays full for the whole second start, as under a flood faster than its accepts.
TEST_F(ServiceStartup, SecondStartUnderAConnectionFloodLeavesTheRunningServiceInPlace) {
  Bundle bundle;
  auto client = bundle.add_client(bundle.app());
  ASSERT_TRUE(bundle.start());
  struct stat before{};
  ASSERT_EQ(::stat(bundle.socket_path().c_str(), &before), 0);

  ASSERT_EQ(::kill(bundle.pid(), SIGSTOP), 0);
  BacklogFlood flood(bundle.socket_path(), 65534);
  EXPECT_EQ(flood.refused_errno(), EAGAIN) << std::strerror(flood.refused_errno());
  EXPECT_GE(flood.held(), 1024);

  int status = bundle.run_to_end(bundle.service_path());
  ASSERT_TRUE(WIFEXITED(status)) << "the second start kept running: it took the socket";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat after{};
  ASSERT_EQ(::stat(bundle.socket_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the socket was replaced";
  EXPECT_EQ(count(bundle.log_messages(), "Failed to start ipc_service: Address already in use (os error 98)"), 1u)
      << bundle.log();

  // Once the flood is gone the first service is reachable as before.
  flood.release();
  ASSERT_EQ(::kill(bundle.pid(), SIGCONT), 0);
  auto run = bundle.client(client, "send {\"t\":\"SyncConfig\"}\nrecv\n");
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.lines[0].starts_with("frame ")) << run.lines[0];
}

TEST_F(ServiceStartup, SymbolicLinkAtTheSocketDirectory) {
  Bundle bundle;
  fs::path target = bundle.root() / "elsewhere";
  fs::create_directory(target);
  fs::create_directory_symlink(target, bundle.socket_dir());
  int status = bundle.run_to_end(bundle.service_path());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(count(bundle.log_messages(), "Failed to start ipc_service: failed to open ipc parent dir (no-follow): "
                                         "postfix=_service, parent=" + bundle.socket_dir().string() +
                                             ", err=Not a directory (os error 20)"),
            1u)
      << bundle.log();
  EXPECT_TRUE(fs::is_empty(target)) << "nothing is created through the link";
  fs::remove(bundle.socket_dir());
}

}  // namespace
