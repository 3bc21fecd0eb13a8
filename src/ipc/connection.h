// One IPC connection: `Data` messages over a connected local stream socket, one
// message per length-prefixed frame, each frame holding the message's JSON text.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ipc/data.h"
#include "zeb_common/bytes_codec.h"
#include "base/error.h"

namespace libvantrel::ipc {

// Initial capacity of the read and the write buffer.
inline constexpr std::size_t IPC_BUFFER_CAPACITY = 8192;
// A send first empties the write buffer when it already holds this many bytes.
inline constexpr std::size_t IPC_FLUSH_THRESHOLD = 8192;

// The deadline of a time limit of `ms` milliseconds starting at `now`; when that lies
// beyond the clock's range, 30 years (946,080,000 s) from `now` (zeb_common::stream::deadline_after).
std::chrono::steady_clock::time_point ipc_deadline(std::chrono::steady_clock::time_point now, std::uint64_t ms);

// Appends to `dst` one frame whose payload is the JSON text of `d`. Fails with
// InvalidInput "Overflow" (appending nothing) when the text is 2^30 bytes or longer.
zeb_common::Result<> encode_data_frame(zeb_common::bytes_codec::BytesCodec& codec, const Data& d,
                                       zeb_common::bytes_codec::BytesMut& dst);

// A framed connection, used by one task at a time: await each operation before
// starting the next, and neither move nor destroy the connection while one is pending.
// Operations run on the socket's executor, which needs I/O and timers.
//
// Abandoning an operation (cancelling it, or losing a race against a timer) loses
// nothing: a partly received frame stays buffered and a later read continues it; the
// unsent rest of a frame stays in the write buffer and goes out, before anything else,
// with the next send. Dropping the connection closes the socket without flushing.
class IpcConnection {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  // Takes over a connected socket and switches it to non-blocking mode.
  explicit IpcConnection(Socket socket);
  IpcConnection(IpcConnection&&) = default;
  IpcConnection& operator=(IpcConnection&&) = default;

  // The socket, e.g. for reading the peer's credentials.
  Socket& socket() { return stream_; }

  // The next message. Ok(message) for a frame that decodes; Ok(nullopt) for a frame
  // that does not (not UTF-8, not a valid message); the frame is consumed either way
  // and the connection stays usable. Errors: "reset by the peer" at end of stream (and
  // on every later call); Other "bytes remaining on stream" when the stream ends inside
  // a frame (the next call then reports "reset by the peer"); a read error as the OS
  // error (likewise followed by "reset by the peer"). Frames already complete in the
  // buffer are handed out, one per call, before end of stream is reported.
  boost::asio::awaitable<zeb_common::Result<std::optional<Data>>> next();

  // next() within `ms` milliseconds of the steady clock (see ipc_deadline). A frame that
  // is already complete in the buffer, or arrives by the deadline, is returned even
  // with a limit of 0. Otherwise fails with "deadline has elapsed"; the connection stays
  // usable and keeps what it had received of a frame.
  boost::asio::awaitable<zeb_common::Result<std::optional<Data>>> next_timeout(std::uint64_t ms);

  // Writes `d` as one frame and waits until the whole write buffer is in the socket.
  // Logs nothing and never closes the connection. Errors: InvalidInput "Overflow" for
  // a message too large to frame; a write error as the OS error (a peer that has gone
  // gives BrokenPipe, never a signal); WriteZero "failed to write frame to transport"
  // when the socket takes no bytes. Unwritten bytes stay buffered for the next send.
  boost::asio::awaitable<zeb_common::Result<>> send(const Data& d);

  // The same for a message already encoded: `frame` is one whole frame as encode_data_frame
  // appends it, and must stay alive until the send completes. Its bytes go to the socket
  // straight from `frame` while the socket takes them; only what it does not take at once
  // is copied into the write buffer (so abandoning the send loses nothing, as above).
  boost::asio::awaitable<zeb_common::Result<>> send_encoded(std::string_view frame);

  // Bytes in the write buffer not yet taken by the socket.
  std::size_t buffered_write_bytes() const { return write_buf_.size(); }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // The next frame, or nullopt at end of stream.
  boost::asio::awaitable<zeb_common::Result<std::optional<zeb_common::bytes_codec::Bytes>>> read_frame(
      Deadline deadline);
  boost::asio::awaitable<zeb_common::Result<std::optional<Data>>> next_until(Deadline deadline);
  // Writes the write buffer to the socket until it is empty.
  boost::asio::awaitable<zeb_common::Result<>> flush();
  // Waits until the socket may be ready for `what`, or until the deadline.
  boost::asio::awaitable<zeb_common::Result<>> wait(Socket::wait_type what, Deadline deadline);

  Socket stream_;
  zeb_common::bytes_codec::BytesCodec codec_;
  zeb_common::bytes_codec::BytesMut write_buf_{IPC_BUFFER_CAPACITY};
  std::size_t flush_threshold_ = IPC_FLUSH_THRESHOLD;
  zeb_common::bytes_codec::BytesMut read_buf_{IPC_BUFFER_CAPACITY};
  bool eof_ = false;       // the socket reported end of stream
  bool readable_ = false;  // the read buffer may hold a complete frame
  bool errored_ = false;   // the last frame read failed
};

}  // namespace libvantrel::ipc
