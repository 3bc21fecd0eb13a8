// Readiness of many descriptors at once (epoll), for servers that run one event loop on a
// single thread without an asynchronous runtime.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "os/descriptor.h"

namespace os {

// What a descriptor is watched for, and what it is ready for.
enum PollEvents : std::uint32_t {
  POLL_READABLE = 1u << 0,  // data to read, a connection to accept, or the peer's end
  POLL_WRITABLE = 1u << 1,  // room to write
  POLL_CLOSED = 1u << 2,    // an error or a hang-up (always reported, never asked for)
};

struct PollReady {
  int fd = -1;
  std::uint32_t events = 0;  // PollEvents
};

// One readiness set (level-triggered). Not thread-safe.
class EventPoll {
 public:
  // A new, empty set (epoll_create1 with close-on-exec). Fails with the OS error.
  static zeb_common::Result<EventPoll> create();

  // Watches `fd` for `events`; fails with the OS error (AlreadyExists when it is watched).
  zeb_common::Result<> add(int fd, std::uint32_t events);
  // Changes what the watched `fd` is watched for.
  zeb_common::Result<> modify(int fd, std::uint32_t events);
  // Stops watching `fd` (closing a descriptor stops it too).
  zeb_common::Result<> remove(int fd);

  // Waits until at least one watched descriptor is ready, or `timeout_ms` milliseconds have
  // passed (-1: no limit), and fills `out` from its start; gives the number filled (0 on the
  // time limit, and on an interrupted wait). Fails with the OS error.
  zeb_common::Result<std::size_t> wait(std::span<PollReady> out, int timeout_ms);

 private:
  explicit EventPoll(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

}  // namespace os
