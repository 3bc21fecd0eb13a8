// Support for tests that start the built service: a temporary application bundle with its
// own application name (so runs never collide), the service started from it with its own
// home folder, its log, and a client that passes the service's peer rules.
//
// The client is this test program itself: copied into the bundle's executable folder under
// the application's name and run again with VANTREL_TEST_IPC_CLIENT set to the socket path,
// it plays a script read from standard input before gtest's main runs:
//   connect            open a new connection (the first one is opened at start)
//   send <text>        one frame holding <text>
//   recv               read one frame; prints "frame <payload>" or "closed"
// Each step's output is one line on standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "raw_ipc_client.h"
#include "zeb_common/logging.h"
#include "zeb_common/password_security.h"

namespace service_test {

namespace fs = std::filesystem;

inline constexpr const char* kClientEnv = "VANTREL_TEST_IPC_CLIENT";

// ------------------------------------------------------------------- client role

using raw_ipc::connect_unix;
using raw_ipc::write_all;

inline int run_client_role(const char* socket_path) {
  std::string script;
  char buf[4096];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;) script.append(buf, static_cast<std::size_t>(n));
  std::string out;
  int fd = connect_unix(socket_path);
  if (fd < 0) out += "connect-failed\n";
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (line == "connect") {
      if (fd >= 0) ::close(fd);
      fd = connect_unix(socket_path);
      if (fd < 0) out += "connect-failed\n";
    } else if (line.starts_with("send ")) {
      if (fd >= 0) write_all(fd, raw_ipc::frame(std::string_view(line).substr(5)));
    } else if (line == "recv") {
      std::string payload;
      out += fd >= 0 && raw_ipc::read_frame(fd, payload) ? "frame " + payload + "\n" : std::string("closed\n");
    }
  }
  if (fd >= 0) ::close(fd);
  (void)!::write(1, out.data(), out.size());
  return 0;
}

// Runs the client role instead of the tests when this program was started as a client.
inline const bool kIsClient = [] {
  if (const char* path = std::getenv(kClientEnv)) std::_Exit(run_client_role(path));
  return false;
}();

// ------------------------------------------------------------------- processes

inline std::string this_program() { return fs::read_symlink("/proc/self/exe").string(); }

// `to` as another name of the file `from` (a hard link), or a copy when the two folders lie
// on different file systems.
inline void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct ClientRun {
  pid_t pid = 0;
  std::vector<std::string> lines;
  int status = -1;
};

// Runs `exe` as a client of `socket_path` with `script`, as `uid` when given, and waits for
// it to end.
inline ClientRun run_client(const fs::path& exe, const std::string& socket_path, const std::string& script,
                            std::optional<uid_t> uid = std::nullopt) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  ClientRun run;
  run.pid = ::fork();
  if (run.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (uid && ::setresuid(*uid, *uid, *uid) != 0) ::_exit(3);
    ::setenv(kClientEnv, socket_path.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ::close(in[0]);
  ::close(out[1]);
  {
    std::string_view rest = script;
    while (!rest.empty()) {
      ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ::close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(run.pid, &run.status, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

inline std::string unique_app_name() {
  std::random_device rd;
  return "VtTest" + std::to_string(::getpid()) + "x" + std::to_string(rd() % 1000000);
}

// The base64 custom client configuration naming `app`.
inline std::string custom_config_for(const std::string& app) {
  std::string json = "{\"app-name\": \"" + app + "\"}";
  return zeb_common::password_security::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A temporary bundle:
//   <root>/MacOS/<service file>       the built service executable (linked or copied)
//   <root>/Resources/custom_.txt      naming the application `app`
//   <root>/home                       HOME of the service
class Bundle {
 public:
  explicit Bundle(std::string service_name = "service", std::optional<std::string> app = std::nullopt)
      : app_(app ? *app : unique_app_name()) {
    char tmpl[] = "/tmp/vantrel_bundle_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "MacOS");
    fs::create_directories(root_ / "Resources");
    fs::create_directories(root_ / "home");
    // Peers running as other users must reach their own copies.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(root_ / "Resources/custom_.txt") << custom_config_for(app_) << "\n";
    service_path_ = root_ / "MacOS" / service_name;
    link_or_copy(VANTREL_SERVICE_BINARY, service_path_);
  }
  ~Bundle() {
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(socket_dir(), ec);
  }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::string& app() const { return app_; }
  const fs::path& root() const { return root_; }
  fs::path exe_dir() const { return root_ / "MacOS"; }
  fs::path home() const { return root_ / "home"; }
  const fs::path& service_path() const { return service_path_; }
  fs::path socket_dir() const { return "/tmp/" + app_ + "-service"; }
  std::string socket_path() const { return (socket_dir() / "ipc_service").string(); }
  fs::path settings_dir() const { return home() / "Library/Preferences" / ("com.morvent." + app_); }
  fs::path log_dir() const { return home() / "Library/Logs" / app_ / "service"; }
  pid_t pid() const { return pid_; }

  // This test program in the executable folder, as a client named `name`.
  fs::path add_client(const std::string& name) const {
    fs::path p = exe_dir() / name;
    link_or_copy(this_program(), p);
    return p;
  }

  // Starts the service (from `exe`, by default the bundle's service). Returns once it has
  // written its pid file (it then listens), or false when it ended first.
  bool start(std::optional<fs::path> exe = std::nullopt) {
    fs::path program = exe ? *exe : service_path_;
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, "/tmp", IN_CREATE | IN_MOVED_TO);
    pid_ = spawn(program);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    bool dir_watched = false;
    bool ready = false;
    for (;;) {
      if (!dir_watched && fs::is_directory(socket_dir()))
        dir_watched = ::inotify_add_watch(watch, socket_dir().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) >= 0;
      std::error_code ec;
      if (fs::file_size(socket_dir() / "ipc_service.pid", ec) > 0 && !ec) {
        ready = true;
        break;
      }
      pollfd fds[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
      // The bound only keeps a broken start from hanging the test.
      if (::poll(fds, 2, 20000) <= 0 || (fds[1].revents & POLLIN)) break;
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    ::close(pidfd);
    ::close(watch);
    return ready;
  }

  // Runs the service from `exe` (with `arg` as its one argument, when given) to its end with
  // this bundle's home; returns its exit status. A service that is still running after the
  // bound is killed (the status then says so).
  int run_to_end(const fs::path& exe, std::optional<std::string> arg = std::nullopt) {
    pid_t pid = spawn(exe, arg);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) ::kill(pid, SIGKILL);
    ::close(pidfd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // Everything the service logged so far.
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  // The messages of the log lines (what follows "] " after the source location).
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      auto pos = line.find("] ", line.find("] ") + 2);
      if (pos != std::string::npos) out.push_back(line.substr(pos + 2));
    }
    return out;
  }

  ClientRun client(const fs::path& exe, const std::string& script, std::optional<uid_t> uid = std::nullopt) const {
    return run_client(exe, socket_path(), script, uid);
  }

 private:
  pid_t spawn(const fs::path& program, const std::optional<std::string>& arg = std::nullopt) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home().c_str(), 1);
      ::unsetenv(kClientEnv);
      ::unsetenv(zeb_common::LOG_FILTER_ENV);
      ::execl(program.c_str(), program.c_str(), arg ? arg->c_str() : nullptr, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  std::string app_;
  fs::path root_;
  fs::path service_path_;
  pid_t pid_ = 0;
};

inline std::size_t count(const std::vector<std::string>& lines, std::string_view text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l == text;
  return n;
}

}  // namespace service_test
