#include "os/event_poll.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace os {

namespace {
std::uint32_t to_epoll(std::uint32_t events) {
  std::uint32_t out = 0;
  if (events & POLL_READABLE) out |= EPOLLIN;
  if (events & POLL_WRITABLE) out |= EPOLLOUT;
  return out;
}

zeb_common::Result<> control(int epfd, int op, int fd, std::uint32_t events) {
  epoll_event ev{};
  ev.events = to_epoll(events);
  ev.data.fd = fd;
  if (::epoll_ctl(epfd, op, fd, &ev) != 0) return zeb_common::fail_errno(errno);
  return {};
}
}  // namespace

zeb_common::Result<EventPoll> EventPoll::create() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return zeb_common::fail_errno(errno);
  return EventPoll(Descriptor(fd));
}

zeb_common::Result<> EventPoll::add(int fd, std::uint32_t events) { return control(fd_.get(), EPOLL_CTL_ADD, fd, events); }
zeb_common::Result<> EventPoll::modify(int fd, std::uint32_t events) {
  return control(fd_.get(), EPOLL_CTL_MOD, fd, events);
}
zeb_common::Result<> EventPoll::remove(int fd) { return control(fd_.get(), EPOLL_CTL_DEL, fd, 0); }

zeb_common::Result<std::size_t> EventPoll::wait(std::span<PollReady> out, int timeout_ms) {
  if (out.empty()) return std::size_t{0};
  epoll_event events[64];
  const int room = static_cast<int>(std::min<std::size_t>(out.size(), 64));
  const int n = ::epoll_wait(fd_.get(), events, room, timeout_ms);
  if (n < 0 && errno == EINTR) return std::size_t{0};
  if (n < 0) return zeb_common::fail_errno(errno);
  for (int i = 0; i < n; ++i) {
    std::uint32_t got = 0;
    if (events[i].events & EPOLLIN) got |= POLL_READABLE;
    if (events[i].events & EPOLLOUT) got |= POLL_WRITABLE;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) got |= POLL_CLOSED;
    out[static_cast<std::size_t>(i)] = PollReady{events[i].data.fd, got};
  }
  return static_cast<std::size_t>(n);
}

}  // namespace os
