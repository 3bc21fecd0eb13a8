// Start-up of the built service: what it creates, what it logs, and when it gives up.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>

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
  void SetUp() override { ASSERT_EQ(::geteuid(), 0u) << "the protected socket directory needs root"; }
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
