// The benchmarks' echo peer: a single-threaded epoll server on a Unix socket that answers
// every complete request frame with the same reply bytes, undecoded, written straight from
// one buffer. It does the least a server of that channel can do per request, so a service's
// cost is measured against the socket round trip itself.
//
// Usage: ipc_echo_server SOCKET_PATH REPLY_FILE (the reply file holds a whole frame).
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/event_poll.h"
#include "os/file.h"
#include "os/process_start.h"
#include "os/unix_socket.h"

namespace {

struct Client {
  os::Descriptor fd;
  std::string in;            // bytes of a request frame not yet complete
  std::size_t owed = 0;      // replies still to write
  std::size_t written = 0;   // bytes of the current reply already written
  bool watching_write = false;
};

// Consumes the complete frames at the front of `in`; gives how many there were.
std::size_t take_frames(std::string& in) {
  std::size_t pos = 0, frames = 0;
  for (;;) {
    if (pos >= in.size()) break;
    const std::size_t header = (static_cast<unsigned char>(in[pos]) & 3) + 1;
    if (in.size() - pos < header) break;
    std::size_t value = 0;
    for (std::size_t i = 0; i < header; ++i) value |= std::size_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
    const std::size_t length = value >> 2;
    if (in.size() - pos - header < length) break;
    pos += header + length;
    ++frames;
  }
  in.erase(0, pos);
  return frames;
}

// Writes what `c` is owed until done or the socket is full; false when the peer has gone.
bool write_owed(Client& c, const std::string& reply) {
  while (c.owed > 0) {
    auto n = os::write_some(c.fd.get(), std::string_view(reply).substr(c.written));
    if (!n.has_value()) return n.error().kind() == zeb_common::ErrorKind::WouldBlock;
    c.written += *n;
    if (c.written == reply.size()) {
      c.written = 0;
      --c.owed;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOCKET_PATH REPLY_FILE\n", argv[0]);
    return 2;
  }
  os::ignore_broken_pipe_signal();
  auto reply = os::read_file(argv[2]);
  auto listener = os::unix_stream_socket();
  auto poll = os::EventPoll::create();
  if (!reply.has_value() || !listener.has_value() || !poll.has_value() ||
      !os::bind_unix_socket(listener->get(), argv[1]).has_value() || !os::listen_socket(listener->get(), 128).has_value() ||
      !poll->add(listener->get(), os::POLL_READABLE).has_value()) {
    std::fprintf(stderr, "ipc_echo_server: cannot set up\n");
    return 1;
  }
  std::unordered_map<int, Client> clients;
  std::vector<char> chunk(1 << 16);
  os::PollReady ready[64];
  for (;;) {
    auto n = poll->wait(ready, -1);
    if (!n.has_value()) return 1;
    for (std::size_t i = 0; i < *n; ++i) {
      const int fd = ready[i].fd;
      if (fd == listener->get()) {
        while (auto accepted = os::accept_connection(fd)) {
          if (!accepted->has_value()) break;
          const int cfd = (*accepted)->socket.get();
          (void)poll->add(cfd, os::POLL_READABLE);
          clients[cfd].fd = std::move((*accepted)->socket);
        }
        continue;
      }
      auto it = clients.find(fd);
      if (it == clients.end()) continue;
      Client& c = it->second;
      bool alive = true;
      if (ready[i].events & (os::POLL_READABLE | os::POLL_CLOSED)) {
        auto got = os::read_some(fd, chunk);
        if (!got.has_value()) {
          alive = got.error().kind() == zeb_common::ErrorKind::WouldBlock;
        } else if (*got == 0) {
          alive = false;
        } else {
          c.in.append(chunk.data(), *got);
          c.owed += take_frames(c.in);
        }
      }
      if (alive) alive = write_owed(c, *reply);
      if (!alive) {
        clients.erase(it);
        continue;
      }
      // Watched for room only while a reply waits for it.
      const bool waiting = c.owed > 0;
      if (waiting != c.watching_write) {
        (void)poll->modify(fd, waiting ? os::POLL_READABLE | os::POLL_WRITABLE : os::POLL_READABLE);
        c.watching_write = waiting;
      }
    }
  }
}
