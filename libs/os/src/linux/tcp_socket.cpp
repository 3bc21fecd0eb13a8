#include "os/tcp_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace asio = boost::asio;
using zeb_common::Error;
using zeb_common::Result;

namespace {

// Closes the descriptor unless it was handed on.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void set_flag_option(int fd, int level, int name) {
  const int one = 1;
  (void)::setsockopt(fd, level, name, &one, sizeof one);
}

}  // namespace

Result<asio::ip::tcp::socket> make_bound_socket(const asio::any_io_executor& ex, const asio::ip::tcp::endpoint& local) {
  const asio::ip::tcp protocol = local.protocol();
  FdGuard fd(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd.get() < 0) return zeb_common::fail(Error::last_os_error());
#ifdef SO_NOSIGPIPE
  {
    const int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0)
      return zeb_common::fail(Error::last_os_error());
  }
#endif
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return zeb_common::fail(Error::last_os_error());
  set_flag_option(fd.get(), SOL_SOCKET, SO_REUSEPORT);
  set_flag_option(fd.get(), SOL_SOCKET, SO_REUSEADDR);
  if (::bind(fd.get(), local.data(), static_cast<socklen_t>(local.size())) != 0)
    return zeb_common::fail(Error::last_os_error());

  asio::ip::tcp::socket socket(ex);
  boost::system::error_code ec;
  socket.assign(protocol, fd.get(), ec);
  if (ec) return zeb_common::fail(Error::from_errno(ec.value()));
  fd.release();
  // Asio keeps its own note of the mode; tell it what the descriptor already is.
  socket.non_blocking(true, ec);
  if (ec) return zeb_common::fail(Error::from_errno(ec.value()));
  return socket;
}

}  // namespace os
