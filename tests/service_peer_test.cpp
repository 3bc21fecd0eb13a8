// Peer authentication of the running service: who may talk to its protected socket.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "service_test_support.h"

namespace {

using namespace service_test;

constexpr const char* kRead = "send {\"t\":\"SyncConfig\"}\nrecv\n";
constexpr uid_t kNobody = 65534;

bool answered(const ClientRun& run) { return run.lines.size() == 1 && run.lines[0].starts_with("frame "); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string mismatch(pid_t pid, const std::string& detail) {
  return "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: "
         "postfix=_service, peer_pid=Some(" + std::to_string(pid) + "), err=" + detail;
}

class ServicePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: peers of other users and the protected socket";
  }
};

TEST_F(ServicePeers, AnotherUserIsRejectedUnderTheRateLimit) {
  Bundle bundle;
  auto client = bundle.add_client(bundle.app());
  ASSERT_TRUE(bundle.start());
  struct stat console{};
  std::string active = ::stat("/dev/console", &console) == 0 ? "Some(" + std::to_string(console.st_uid) + ")" : "None";
  const std::string rejected =
      "Rejected unauthorized connection on protected service-scoped IPC channel: postfix=_service, "
      "peer_uid=Some(65534), active_uid=" + active;

  std::string ten;
  for (int i = 0; i < 10; ++i) ten += (i ? "connect\n" : "") + std::string(kRead);
  auto run = bundle.client(client, ten, kNobody);
  EXPECT_EQ(run.lines, std::vector<std::string>(10, "closed"));
  EXPECT_EQ(count(bundle.log_messages(), rejected), 1u);

  // The one real wait of the suite: the limiter counts whole seconds of the monotonic clock.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  run = bundle.client(client, kRead, kNobody);
  EXPECT_EQ(run.lines, std::vector<std::string>{"closed"});
  auto log = bundle.log_messages();
  EXPECT_EQ(count(log, rejected), 1u);
  EXPECT_EQ(count(log, rejected + " (suppressed 9 similar events)"), 1u);
}

TEST_F(ServicePeers, AnotherExecutableIsRejected) {
  Bundle bundle;
  auto other = bundle.add_client("other-tool");
  ASSERT_TRUE(bundle.start());
  auto run = bundle.client(other, kRead);
  EXPECT_EQ(run.lines, std::vector<std::string>{"closed"});
  std::string detail = "Peer executable path mismatch on ipc channel '_service': peer_pid=" + std::to_string(run.pid) +
                       ", peer_exe='" + fs::canonical(other).string() + "', current_exe='" +
                       fs::canonical(bundle.service_path()).string() + "'";
  EXPECT_EQ(count(bundle.log_messages(), mismatch(run.pid, detail)), 1u);
}

TEST_F(ServicePeers, SiblingNamedAfterTheInstallation) {
  struct Case {
    std::string service_name;  // "{app}" stands for the application name
    std::string client_name;
    bool accepted;
  };
  const Case cases[] = {
      {"service", "{app}", true},
      {"service", "{APP}", true},  // ASCII case ignored
      {"{app}", "SERVICE", true},
      {"{app}", "{app}-helper", false},
      {"svc", "{app}", false},  // the service's own name is neither
  };
  for (const auto& c : cases) {
    std::string app = unique_app_name();
    auto name = [&](std::string n) {
      if (n.starts_with("{app}")) return app + n.substr(5);
      if (n == "{APP}") return upper(app);
      return n;
    };
    Bundle bundle(name(c.service_name), app);
    auto client = bundle.add_client(name(c.client_name));
    ASSERT_TRUE(bundle.start()) << c.service_name;
    auto run = bundle.client(client, kRead);
    EXPECT_EQ(answered(run), c.accepted) << c.service_name << " / " << c.client_name;
    auto log = bundle.log();
    EXPECT_EQ(log.find("Peer executable path mismatch") == std::string::npos, c.accepted) << c.client_name;
  }
}

TEST_F(ServicePeers, PeerGoneBeforeTheCheckIsRejected) {
  Bundle bundle;
  auto client = bundle.add_client(bundle.app());
  ASSERT_TRUE(bundle.start());
  // While the service is stopped the connection waits in the backlog and its peer ends.
  ASSERT_EQ(::kill(bundle.pid(), SIGSTOP), 0);
  auto gone = bundle.client(client, "");
  ASSERT_EQ(::kill(bundle.pid(), SIGCONT), 0);
  // Connections are taken in order: once this one is answered, the first was checked.
  EXPECT_TRUE(answered(bundle.client(client, kRead)));
  EXPECT_EQ(count(bundle.log_messages(),
                  mismatch(gone.pid, "Failed to query peer process path from pid " + std::to_string(gone.pid))),
            1u);
}

}  // namespace
