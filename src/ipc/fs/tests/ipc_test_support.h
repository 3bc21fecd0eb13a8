// Test support for the IPC socket tests: running a coroutine to completion, socket
// directories of their own per test, and a listener served by another user.
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "os/unix_socket.h"
#include "zeb_common/config/paths.h"

namespace libvantrel::ipc::test_support {

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> aw, std::optional<T>& out) {
  out.emplace(co_await std::move(aw));
}

// Runs `aw` on `ctx` until it completes (other tasks on `ctx` stay pending) and returns
// its result.
template <class T>
T run_on(boost::asio::io_context& ctx, boost::asio::awaitable<T> aw) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(ctx, store_result(std::move(aw), out), [&](std::exception_ptr e) {
    failure = e;
    ctx.stop();
  });
  ctx.restart();
  ctx.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Starts `aw` on `ctx` and drops its result.
template <class T>
void spawn_detached(boost::asio::io_context& ctx, boost::asio::awaitable<T> aw) {
  boost::asio::co_spawn(
      ctx, [](boost::asio::awaitable<T> a) -> boost::asio::awaitable<void> { (void)co_await std::move(a); }(std::move(aw)),
      boost::asio::detached);
}

// While alive, the application name is a fresh one, so the socket directories
// "/tmp/<name>-service" and "/tmp/<name>-<uid>" belong to this test alone; they are removed
// at the end.
class ScopedIpcName {
 public:
  // With `length`, the name is padded with 'x' to that many bytes.
  explicit ScopedIpcName(std::string_view prefix, size_t length = 0) : saved_(zeb_common::config::app_name()) {
    static int counter = 0;
    name_ = std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (name_.size() < length) name_.append(length - name_.size(), 'x');
    zeb_common::config::set_app_name(name_);
  }
  ~ScopedIpcName() {
    std::error_code ec;
    std::filesystem::remove_all(service_dir(), ec);
    std::filesystem::remove_all(user_dir(), ec);
    zeb_common::config::set_app_name(saved_);
  }
  const std::string& name() const { return name_; }
  std::string service_dir() const { return "/tmp/" + name_ + "-service"; }
  std::string user_dir() const { return "/tmp/" + name_ + "-" + std::to_string(::geteuid()); }

 private:
  std::string saved_;
  std::string name_;
};

// A listener at `path` served by a child process running as `uid` (needs root). This
// process binds the socket; the child drops to `uid` before it listens, so the peer
// credentials a client reads are those of `uid`. The child accepts connections, answers
// the first bytes of each with `reply` (when not empty), and counts the bytes it received.
class ForeignListener {
 public:
  ForeignListener(const std::string& path, uid_t uid, std::string reply = {}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ready[2], control[2], result[2];
    if (fd < 0 || !os::bind_unix_socket(fd, path).has_value() || ::pipe(ready) != 0 || ::pipe(control) != 0 ||
        ::pipe(result) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(control[1]);
      ::close(result[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::listen(fd, 16) != 0) ::_exit(1);
      char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(1);
      long total = serve(fd, control[0], reply);
      if (::write(result[1], &total, sizeof total) != sizeof total) ::_exit(1);
      ::_exit(0);
    }
    ::close(fd);
    ::close(ready[1]);
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
    char one = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() { finish(); }

  bool ready() const { return ready_; }

  // Stops the child; the number of bytes it received from all clients, or -1.
  long finish() {
    if (pid_ <= 0) return -1;
    ::close(control_);
    long total = -1;
    if (::read(result_, &total, sizeof total) != sizeof total) total = -1;
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return total;
  }

 private:
  static long serve(int listen_fd, int control_fd, const std::string& reply) {
    long total = 0;
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {control_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) return total;
      if (fds[1].revents != 0) return total;
      int conn = ::accept(listen_fd, nullptr, nullptr);
      if (conn < 0) continue;
      bool answered = false;
      for (;;) {
        pollfd cfds[2] = {{conn, POLLIN, 0}, {control_fd, POLLIN, 0}};
        if (::poll(cfds, 2, -1) < 0 || cfds[1].revents != 0) {
          ::close(conn);
          return total;
        }
        char buf[4096];
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        total += n;
        if (!answered && !reply.empty()) {
          answered = true;
          if (::write(conn, reply.data(), reply.size()) < 0) break;
        }
      }
      ::close(conn);
    }
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int result_ = -1;
  bool ready_ = false;
};

}  // namespace libvantrel::ipc::test_support
