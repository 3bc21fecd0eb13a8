#include "ipc/auth/ipc_auth.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include <gtest/gtest.h>

#include "os/console.h"
#include "base/log.h"

namespace {

namespace fs = std::filesystem;
using namespace libvantrel::ipc::ipc_auth;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

constexpr const char* kUidRejection =
    "Rejected unauthorized connection on protected service-scoped IPC channel: postfix=_service, "
    "peer_uid=Some(65534), active_uid=Some(0)";

constexpr const char* kExecutableRejection =
    "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: "
    "postfix=_service, ";

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ipc_auth_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// ---------------------------------------------------------------- rate limit

std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point fake_now() { return g_now; }

// Rejections at the given times from a start, each with the count it must report (none: suppressed).
struct LimitStep {
  std::chrono::milliseconds at;
  RejectionKind kind;
  std::optional<std::uint64_t> reported;
};

void expect_limit_steps(std::span<const LimitStep> steps) {
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  const auto start = g_now;
  RejectedPeerLogLimit limit(&fake_now);
  for (const auto& s : steps) {
    g_now = start + s.at;
    EXPECT_EQ(limit.admit(s.kind), s.reported) << s.at.count() << " ms";
  }
}

TEST(RejectedPeerLogLimit, FirstWrittenThenOncePerFiveWholeSeconds) {
  using std::chrono::milliseconds;
  constexpr auto U = RejectionKind::UserId;
  const LimitStep steps[] = {
      {milliseconds(0), U, 0},           // the first is written without a count
      {milliseconds(400), U, {}},        // nine quick ones are suppressed
      {milliseconds(800), U, {}},        {milliseconds(1200), U, {}}, {milliseconds(1600), U, {}},
      {milliseconds(2000), U, {}},       {milliseconds(2400), U, {}}, {milliseconds(2800), U, {}},
      {milliseconds(3200), U, {}},       {milliseconds(3600), U, {}},
      {milliseconds(4999), U, {}},       // 4.999 s is not 5 whole seconds
      {milliseconds(5000), U, 10},       // counted from the last written one, not moved meanwhile
      {milliseconds(9999), U, {}},
      {milliseconds(10000), U, 1},
      {milliseconds(20000), U, 0},
  };
  expect_limit_steps(steps);
}

TEST(RejectedPeerLogLimit, KindsAreLimitedApart) {
  using std::chrono::milliseconds;
  constexpr auto U = RejectionKind::UserId;
  constexpr auto E = RejectionKind::Executable;
  const LimitStep steps[] = {
      {milliseconds(0), E, 0},     // a stream of one kind ...
      {milliseconds(100), E, {}},
      {milliseconds(200), U, 0},   // ... does not hide the first of the other
      {milliseconds(300), E, {}},
      {milliseconds(400), U, {}},
      {milliseconds(5000), E, 2},  // each counts only its own
      {milliseconds(5100), U, {}}, // 4.9 s after its own last one
      {milliseconds(5200), U, 2},
  };
  expect_limit_steps(steps);
}

// ---------------------------------------------------------------- executable rule

std::string app_vantrel() { return "Vantrel"; }
int g_app_name_reads = 0;
std::string counted_app_name() {
  ++g_app_name_reads;
  return "Vantrel";
}

TEST(ExecutablesMatch, SameFileSiblingNamesAndPostfixes) {
  TempDir dir;
  fs::create_directory(dir.path / "bin");
  fs::create_directory(dir.path / "other");
  auto write = [&](const fs::path& p, const char* content) { std::ofstream(p) << content; };
  write(dir.path / "bin/service", "service");
  write(dir.path / "bin/Vantrel", "app");
  write(dir.path / "bin/VANTREL", "app in capitals");
  write(dir.path / "bin/helper", "other");
  write(dir.path / "bin/tool", "tool");
  write(dir.path / "other/Vantrel", "elsewhere");
  fs::create_hard_link(dir.path / "bin/tool", dir.path / "other/tool-link");
  fs::create_directory_symlink(dir.path / "bin", dir.path / "bin-link");

  auto p = [&](const char* rel) { return dir.path / rel; };
  struct Case {
    fs::path peer, current;
    const char* postfix;
    bool accepted;
  };
  const Case cases[] = {
      {p("bin/service"), p("bin/service"), "_uinput_1", true},    // same path
      {p("other/tool-link"), p("bin/tool"), "_uinput_1", true},   // hard link: same device and inode
      {p("bin/Vantrel"), p("bin/service"), "_service", true},     // application and service accept each other
      {p("bin/service"), p("bin/Vantrel"), "_service", true},
      {p("bin/VANTREL"), p("bin/service"), "_service", true},     // ASCII case ignored
      {p("bin/VANTREL"), p("bin/Vantrel"), "_service", true},     // names need not equal each other
      {p("bin-link/Vantrel"), p("bin/service"), "_service", true}, // folders compared as files
      {p("bin/Vantrel"), p("bin/service"), "_uinput_1", false},   // sibling rule on "_service" only
      {p("bin/Vantrel"), p("bin/service"), "_service2", false},
      {p("bin/helper"), p("bin/service"), "_service", false},     // peer name not an installation name
      {p("bin/Vantrel"), p("bin/tool"), "_service", false},       // own name not an installation name
      {p("other/Vantrel"), p("bin/service"), "_service", false},  // another folder
      {p("bin/missing"), p("bin/service"), "_uinput_1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executables_match(c.peer, c.current, c.postfix, &app_vantrel), c.accepted)
        << c.peer << " vs " << c.current << " on " << c.postfix;
  }

  // The application name is read only once the folders are the same.
  g_app_name_reads = 0;
  EXPECT_FALSE(executables_match(p("other/Vantrel"), p("bin/service"), "_service", &counted_app_name));
  EXPECT_EQ(g_app_name_reads, 0);
  EXPECT_TRUE(executables_match(p("bin/Vantrel"), p("bin/service"), "_service", &counted_app_name));
  EXPECT_EQ(g_app_name_reads, 1);
}

TEST(ExpectedPeerUid, RootOrConsoleOwner) {
  EXPECT_EQ(expected_peer_uid({1, 0u, 501u}), 0u);
  EXPECT_EQ(expected_peer_uid({1, 501u, 501u}), 501u);
  EXPECT_EQ(expected_peer_uid({1, 502u, 501u}), 501u);
  EXPECT_EQ(expected_peer_uid({1, 501u, std::nullopt}), 0u);  // console unreadable: only root
}

TEST(OptionalText, SomeAndNone) {
  EXPECT_EQ(optional_text(std::optional<std::uint32_t>(501)), "Some(501)");
  EXPECT_EQ(optional_text(std::optional<std::int32_t>()), "None");
}

// ---------------------------------------------------------------- real peers

// A listening Unix socket in a temporary folder and child processes that connect to it.
class PeerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_path_ = (dir_.path / "s").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock_path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    // Peers running as another user must reach the socket.
    ASSERT_EQ(::chmod(dir_.path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sock_path_.c_str(), 0666), 0);
    console_ = dir_.path / "console";
    std::ofstream(console_).put('c');
    os::set_console_device_path(console_.string());
  }
  void TearDown() override {
    os::set_console_device_path("/dev/console");
    ::close(listener_);
  }

  // Forks a child that takes uid `uid` (when set), optionally execs `exec_path` with the
  // connected socket on descriptor 3, and otherwise waits for the server to close.
  pid_t spawn(std::optional<uid_t> uid, const char* exec_path = nullptr, bool exit_at_once = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (uid && ::setresuid(*uid, *uid, *uid) != 0) ::_exit(2);
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, sock_path_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
      if (exit_at_once) ::_exit(0);
      if (exec_path != nullptr) {
        ::dup2(s, 3);
        // The descriptor keeps the connection open while the other program runs.
        // The program says it runs by writing one byte, then waits for the server to close.
        ::execl(exec_path, exec_path, "-c", "echo >&3; read x <&3", static_cast<char*>(nullptr));
        ::_exit(4);
      }
      char c;
      while (::read(s, &c, 1) > 0) {
      }
      ::_exit(0);
    }
    return pid;
  }

  // The peer connects at once; the bound only keeps a failed child from hanging the test.
  int accept_one() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  static void reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  // A root peer running /bin/sh, rejected for its executable; returns its pid.
  pid_t reject_other_program(RejectedPeerLogLimit& limit) {
    pid_t other = spawn(std::nullopt, "/bin/sh");
    int fd = accept_one();
    char ready;
    EXPECT_EQ(::read(fd, &ready, 1), 1);
    EXPECT_FALSE(authorize_ipc_peer(fd, "_service", limit));
    ::close(fd);
    reap(other);
    return other;
  }

  // A peer running this executable as nobody, rejected for its user id.
  void reject_other_user(RejectedPeerLogLimit& limit) {
    pid_t child = spawn(65534);
    int fd = accept_one();
    EXPECT_FALSE(authorize_ipc_peer(fd, "_service", limit));
    ::close(fd);
    reap(child);
  }

  // The warning for the /bin/sh peer `pid`.
  static std::string other_program_rejection(pid_t pid) {
    return std::string(kExecutableRejection) +
           fmt::format("peer_pid=Some({0}), err=Peer executable path mismatch on ipc channel '_service': "
                       "peer_pid={0}, peer_exe='{1}', current_exe='{2}'",
                       pid, fs::canonical("/bin/sh").string(), fs::canonical("/proc/self/exe").string());
  }

  TempDir dir_;
  std::string sock_path_;
  fs::path console_;
  int listener_ = -1;
};

TEST_F(PeerFixture, RootPeerRunningTheSameExecutableIsAccepted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::chown(console_.c_str(), 501, static_cast<gid_t>(-1)), 0);  // whatever the console owner
  CaptureSink sink;
  RejectedPeerLogLimit limit;
  pid_t child = spawn(std::nullopt);
  int fd = accept_one();
  EXPECT_TRUE(authorize_ipc_peer(fd, "_service", limit));
  ::close(fd);
  reap(child);
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(PeerFixture, UserIdRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  struct Case {
    std::optional<uid_t> console_owner;  // absent: the console cannot be examined
    bool accepted;
    const char* active;
  };
  const Case cases[] = {
      {65534, true, nullptr},       // the console owner with the same executable
      {0, false, "Some(0)"},        // another non-root user
      {std::nullopt, false, "None"},
  };
  for (const auto& c : cases) {
    if (c.console_owner) {
      os::set_console_device_path(console_.string());
      ASSERT_EQ(::chown(console_.c_str(), *c.console_owner, static_cast<gid_t>(-1)), 0);
    } else {
      os::set_console_device_path((dir_.path / "no-console").string());
    }
    CaptureSink sink;
    RejectedPeerLogLimit limit;
    pid_t child = spawn(65534);
    int fd = accept_one();
    EXPECT_EQ(authorize_ipc_peer(fd, "_service", limit), c.accepted);
    ::close(fd);
    reap(child);
    if (c.accepted) {
      EXPECT_TRUE(sink.messages().empty());
    } else {
      auto entries = sink.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].level, Level::Warn);
      EXPECT_EQ(entries[0].target, "libvantrel::ipc::ipc_auth");
      EXPECT_EQ(entries[0].message,
                std::string("Rejected unauthorized connection on protected service-scoped IPC channel: "
                            "postfix=_service, peer_uid=Some(65534), active_uid=") +
                    c.active);
    }
  }
}

TEST_F(PeerFixture, QuickUserIdRejectionsAreWrittenOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  ASSERT_EQ(::chown(console_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  CaptureSink sink;
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(2));
  RejectedPeerLogLimit limit(&fake_now);
  for (int i = 0; i < 10; ++i) reject_other_user(limit);
  EXPECT_EQ(sink.messages(), std::vector<std::string>{kUidRejection});
}

TEST_F(PeerFixture, ExecutableRejections) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root so that the user-id rule passes";
  CaptureSink sink;
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(3));
  RejectedPeerLogLimit limit(&fake_now);

  const pid_t other = reject_other_program(limit);

  // A peer that is gone before the check, past the rate limit of the first.
  g_now += std::chrono::seconds(5);
  pid_t gone = spawn(std::nullopt, nullptr, true);
  reap(gone);
  int fd = accept_one();
  EXPECT_FALSE(authorize_ipc_peer(fd, "_service", limit));
  ::close(fd);

  EXPECT_EQ(sink.messages(Level::Warn),
            (std::vector<std::string>{
                other_program_rejection(other),
                kExecutableRejection +
                    fmt::format("peer_pid=Some({0}), err=Failed to query peer process path from pid {0}", gone)}));
}

// Any local user can run other programs against the socket as fast as it likes; that must
// not grow the log without bound, nor hide the user-id rejections in between.
TEST_F(PeerFixture, QuickExecutableRejectionsAreWrittenOnceAndApartFromUserIdOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run peers as root and as another user";
  ASSERT_EQ(::chown(console_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  CaptureSink sink;
  g_now = std::chrono::steady_clock::time_point(std::chrono::hours(4));
  RejectedPeerLogLimit limit(&fake_now);
  const pid_t first = reject_other_program(limit);
  for (int i = 0; i < 9; ++i) reject_other_program(limit);
  reject_other_user(limit);
  g_now += std::chrono::seconds(5);
  const pid_t later = reject_other_program(limit);
  EXPECT_EQ(sink.messages(Level::Warn),
            (std::vector<std::string>{other_program_rejection(first), kUidRejection,
                                      other_program_rejection(later) + " (suppressed 9 similar events)"}));
}

TEST(CheckPeerExecutable, WithoutPid) {
  auto r = check_peer_executable(std::nullopt, "_uinput_x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Failed to resolve peer pid on ipc channel '_uinput_x'");
  EXPECT_TRUE(check_peer_executable(::getpid(), "_uinput_x").has_value());
}

}  // namespace
