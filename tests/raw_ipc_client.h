// A blocking client of an IPC socket that handles frames as bytes, so tests and
// benchmarks see exactly what goes over the socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "zeb_common/bytes_codec.h"

namespace raw_ipc {

// A connected Unix-domain stream socket, or -1.
inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline bool read_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One frame holding `payload`.
inline std::string frame(std::string_view payload) {
  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut out(payload.size() + 8);
  auto r = codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out);
  return r.has_value() ? std::string(out.str()) : std::string();
}

// Reads the next frame's payload into `payload`; false when the connection ends first.
inline bool read_frame(int fd, std::string& payload) {
  char header[4] = {};
  if (!read_exact(fd, header, 1)) return false;
  std::size_t header_len = (static_cast<unsigned char>(header[0]) & 3) + 1;
  if (header_len > 1 && !read_exact(fd, header + 1, header_len - 1)) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < header_len; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  payload.resize(value >> 2);
  return payload.empty() || read_exact(fd, payload.data(), payload.size());
}

}  // namespace raw_ipc
