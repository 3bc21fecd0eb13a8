// Real proxies for tests: Debian's microsocks, danted and tinyproxy started on loopback on a
// free port with a temporary configuration, stopped by their pid; and an in-process echo
// server on 127.0.0.1 or [::1] as the proxied target.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proxy_peers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline bool installed(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// A port nobody listens on at the moment of the call.
inline std::uint16_t free_port(const char* ip = "127.0.0.1") {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address(ip), 0});
  return a.local_endpoint().port();
}

// A directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/proxy-peer-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name)) << text;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

// A child process with its output appended to `log`; stopped with SIGTERM (SIGKILL after
// about 2 s) by its pid.
class Daemon {
 public:
  Daemon(std::vector<std::string> argv, const std::string& log) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Polls every 10 ms, for at most about 10 s, until something accepts on `ip`:`port`; false
  // when the process ended first or never listened.
  bool wait_listening(const char* ip, std::uint16_t port) const {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      asio::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({asio::ip::make_address(ip), port}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// Echoes every byte back on every connection, on its own thread, until destroyed.
class EchoServer {
 public:
  explicit EchoServer(const char* ip) : acceptor_(io_, {asio::ip::make_address(ip), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void read() {
      socket.async_read_some(asio::buffer(buf), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (ec) return;
        asio::async_write(self->socket, asio::buffer(self->buf, n), [self](boost::system::error_code ec2, std::size_t) {
          if (!ec2) self->read();
        });
      });
    }
    tcp::socket socket;
    char buf[4096];
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Session>(std::move(s))->read();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

inline constexpr const char* kMicrosocks = "/usr/bin/microsocks";
inline constexpr const char* kDanted = "/usr/sbin/danted";
inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// A test fixture (on `Base`) that starts one of the proxies on 127.0.0.1 and runs echo
// servers on 127.0.0.1 and [::1]. Skips the test when a proxy program is not installed.
template <class Base>
class ProxyPeerFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    for (const char* program : {kMicrosocks, kDanted, kTinyproxy})
      if (!installed(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
  }

  // microsocks with its extra arguments (such as -u user -P password); gives its port.
  std::uint16_t start_microsocks(std::vector<std::string> extra = {}) {
    const std::uint16_t port = free_port();
    std::vector<std::string> argv = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    start(std::move(argv), port);
    return port;
  }

  // tinyproxy asking for Basic credentials user:pass; gives its port.
  std::uint16_t start_tinyproxy() {
    const std::uint16_t port = free_port();
    const std::string conf = dir_.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                              "BasicAuth user pass\n");
    start({kTinyproxy, "-d", "-c", conf}, port);
    return port;
  }

  // danted without authentication, refusing by its rules every connection to 127.0.0.1 at
  // `blocked_port`; gives its port.
  std::uint16_t start_danted(std::uint16_t blocked_port) {
    const std::uint16_t port = free_port();
    const std::string conf = dir_.write(
        "danted.conf", "logoutput: " + dir_.file("danted.log") + "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                           "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                           std::to_string(blocked_port) +
                           " }\n"
                           "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    start({kDanted, "-f", conf, "-p", dir_.file("danted.pid")}, port);
    return port;
  }

  TempDir dir_;
  EchoServer echo4_{"127.0.0.1"};
  EchoServer echo6_{"::1"};

 private:
  void start(std::vector<std::string> argv, std::uint16_t port) {
    daemon_ = std::make_unique<Daemon>(std::move(argv), dir_.file("log"));
    ASSERT_TRUE(daemon_->wait_listening("127.0.0.1", port)) << "the proxy did not start; see " << dir_.file("log");
  }

  std::unique_ptr<Daemon> daemon_;
};

}  // namespace proxy_peers
