// The close request, each role in a child process of its own: what it removes, what it
// starts, when it ends and with which status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/close_request.h"
#include "os/application.h"
#include "zeb_common/config/paths.h"

extern char** environ;

namespace libvantrel::ipc {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A socket file bound at `path` (the descriptor stays open so the entry is a live socket).
int bind_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path << ": " << std::strerror(errno);
  return fd;
}

bool present(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// One close child: started with `role` as its first argument (none when empty).
class CloseChild {
 public:
  CloseChild(const std::string& role, const std::string& app, const fs::path& home, const std::string& relaunch,
             const fs::path& recorder_out, const fs::path& watched_socket) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> env = {"HOME=" + home.string(), "CLOSE_CHILD_APP_NAME=" + app,
                                    "CLOSE_CHILD_RELAUNCH=" + relaunch, "RECORDER_OUT=" + recorder_out.string(),
                                    "RECORDER_SOCKET=" + watched_socket.string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = IPC_CLOSE_CHILD;
    std::string first = role;
    std::vector<char*> argv = {program.data()};
    if (!first.empty()) argv.push_back(first.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    started_ = now_ns();
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~CloseChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The monotonic time the child printed just before sending the request.
  std::int64_t request_ns() {
    while (output_.find('\n') == std::string::npos && read_some()) {
    }
    std::istringstream line(output_);
    std::string word;
    std::int64_t ns = 0;
    line >> word >> ns;
    EXPECT_EQ(word, "request") << output_;
    return ns;
  }
  // Waits for the end: the raw wait status, and when it was seen.
  int wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    ended_ = now_ns();
    status_ = status;
    while (read_some()) {
    }
    return status;
  }
  std::int64_t ended_ns() const { return ended_; }
  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    char buf[256];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::int64_t started_ = 0;
  std::int64_t ended_ = 0;
  std::optional<int> status_;
  std::string output_;
};

bool exited_255(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 255; }

class CloseRequest : public ::testing::Test {
 protected:
  CloseRequest() {
    char tmpl[] = "/tmp/ipc_close_XXXXXX";
    work_ = ::mkdtemp(tmpl);
  }
  ~CloseRequest() override {
    for (int fd : sockets_) ::close(fd);
    for (const auto& p : cleanup_) fs::remove_all(p);
    fs::remove_all(work_);
  }

  // The main socket folder of application `app` for this user, with a live socket in it.
  fs::path plant(const std::string& app) {
    zeb_common::config::set_app_name(app);
    const fs::path socket = zeb_common::config::ipc_path("");
    zeb_common::config::set_app_name(std::string(zeb_common::config::DEFAULT_APP_NAME));
    fs::create_directory(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    cleanup_.push_back(socket.parent_path());
    sockets_.push_back(bind_socket(socket));
    return socket;
  }
  std::string app(const std::string& name) const { return "VtClose" + name + std::to_string(::getpid()); }

  fs::path work_;
  std::vector<fs::path> cleanup_;
  std::vector<int> sockets_;
};

// The child holds one key down; the per-user server process releases it and then turns
// privacy mode off (for no connection, as switched off by the peer) before it ends.
TEST_F(CloseRequest, NonMainRolesExitAtOnce) {
  const struct {
    std::string role;
    bool privacy_off;
  } roles[] = {{"--server", true}, {"--tray", false}};
  for (const auto& [role, privacy_off] : roles) {
    SCOPED_TRACE(role);
    const std::string name = app(role.substr(2));
    const fs::path socket = plant(name);
    const fs::path recorded = work_ / ("recorded" + role);
    CloseChild child(role, name, work_, IPC_RELAUNCH_RECORDER, recorded, socket);
    const std::int64_t request = child.request_ns();
    const int status = child.wait();
    EXPECT_TRUE(exited_255(status)) << "status " << status << ", output: " << child.output();
    EXPECT_LT(child.ended_ns() - request, 1'000'000'000) << "no wait before the exit";
    EXPECT_TRUE(present(socket)) << "no socket removed";
    EXPECT_FALSE(present(recorded)) << "nothing launched";
    EXPECT_EQ(child.output().find("returned"), std::string::npos);
    EXPECT_NE(child.output().find(", keys held 1\n"), std::string::npos) << child.output();
    const bool turned_off =
        child.output().find("privacy off: connection 0, OffByPeer, keys held 0\n") != std::string::npos;
    EXPECT_EQ(turned_off, privacy_off) << child.output();
    EXPECT_EQ(child.output().find("no privacy-mode object"), std::string::npos);
  }
}

TEST_F(CloseRequest, MainProcessRemovesItsSocketRelaunchesAndEnds) {
  const fs::path socket = plant(app("Main"));
  const fs::path recorded = work_ / "recorded";
  CloseChild child("", app("Main"), work_, IPC_RELAUNCH_RECORDER, recorded, socket);
  const std::int64_t request = child.request_ns();
  // Gone well before the first wait of 1.5 s is over.
  while (present(socket) && now_ns() - request < 1'400'000'000) ::usleep(5000);
  EXPECT_FALSE(present(socket)) << "still there 1.4 s after the request";
  const int status = child.wait();
  EXPECT_TRUE(exited_255(status)) << "status " << status << ", output: " << child.output();
  const double ended_s = static_cast<double>(child.ended_ns() - request) / 1e9;
  EXPECT_GE(ended_s, 1.8);
  EXPECT_LT(ended_s, 2.6);

  std::ifstream in(recorded);
  std::int64_t launched = 0;
  int socket_seen = -1, argc = -1;
  in >> launched >> socket_seen >> argc;
  std::string line, first, second;
  std::getline(in, line);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(first, "-n");
  EXPECT_EQ(second, "/Applications/" + app("Main") + ".app");
  EXPECT_EQ(socket_seen, 0);
  const double launched_s = static_cast<double>(launched - request) / 1e9;
  EXPECT_GE(launched_s, 1.5);
  EXPECT_LT(launched_s, 1.8) << "launched before the 0.3 s wait";
  EXPECT_FALSE(std::getline(in, line)) << "started once";
}

// The folder at the main socket's place is planted: a symbolic link to another folder, a
// folder of another owner, or the entry is no socket. Nothing is removed.
TEST_F(CloseRequest, PlantedFolderOrEntryIsLeftAlone) {
  struct Planted {
    std::string name;
    fs::path kept;  // what must survive
    std::unique_ptr<CloseChild> child;
  };
  std::vector<Planted> cases;

  {  // A symbolic link to a folder holding a socket named like the main one.
    const std::string a = app("Link");
    const fs::path socket = plant(a);
    const fs::path elsewhere = work_ / "elsewhere";
    fs::rename(socket.parent_path(), elsewhere);
    fs::create_directory_symlink(elsewhere, socket.parent_path());
    cases.push_back({"symbolic link", elsewhere / socket.filename(), nullptr});
    cases.back().child = std::make_unique<CloseChild>("", a, work_, "", work_ / "none", socket);
  }
  {  // A regular file where the socket should be.
    const std::string a = app("File");
    zeb_common::config::set_app_name(a);
    const fs::path file = zeb_common::config::ipc_path("");
    zeb_common::config::set_app_name(std::string(zeb_common::config::DEFAULT_APP_NAME));
    fs::create_directory(file.parent_path());
    cleanup_.push_back(file.parent_path());
    std::ofstream(file) << "x";
    cases.push_back({"regular file", file, nullptr});
    cases.back().child = std::make_unique<CloseChild>("", a, work_, "", work_ / "none", file);
  }
  if (::geteuid() == 0) {  // A folder owned by another user.
    const std::string a = app("Owner");
    const fs::path socket = plant(a);
    EXPECT_EQ(::chown(socket.parent_path().c_str(), 65534, 65534), 0);
    cases.push_back({"another owner", socket, nullptr});
    cases.back().child = std::make_unique<CloseChild>("", a, work_, "", work_ / "none", socket);
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(exited_255(c.child->wait())) << c.child->output();
    EXPECT_TRUE(present(c.kept));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the folder of another owner needs root to plant";
}

TEST(Relaunch, OnlyAnAbsoluteCommandIsStarted) {
  os::set_relaunch_command("");
  EXPECT_TRUE(os::relaunch_application("/Applications/X.app").has_value()) << "nothing to start";
  os::set_relaunch_command("relative/tool");
  auto refused = os::relaunch_application("/Applications/X.app");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "relaunch command is not an absolute path: relative/tool");
  os::set_relaunch_command("/nonexistent/tool");
  EXPECT_FALSE(os::relaunch_application("/Applications/X.app").has_value());
  os::set_relaunch_command("");
}

}  // namespace
}  // namespace libvantrel::ipc
