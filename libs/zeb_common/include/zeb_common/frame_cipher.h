// Optional per-frame encryption of a framed stream: libsodium's secret box
// (XSalsa20-Poly1305) under a key shared by both ends, with a nonce made from a frame
// counter per direction.
//
// Nonce of a frame: the direction's counter after its increment, as an unsigned 64-bit
// little-endian integer, followed by 16 zero bytes; counters wrap around at 2^64. A sealed
// frame is libsodium's combined form, the 16-byte authenticator and then the ciphertext,
// so it is always 16 bytes longer than its payload. Both ends must start their counters at
// the same values for frames to open, and frames open only in the order they were sealed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "zeb_common/bytes_codec.h"

namespace zeb_common::frame_cipher {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;

using Key = std::array<std::uint8_t, KEY_BYTES>;
using Nonce = std::array<std::uint8_t, NONCE_BYTES>;

// The nonce of the frame whose counter value (after the increment) is `seq`.
Nonce nonce_for(std::uint64_t seq);

// The cipher of one stream, used by the task that owns the stream; sealing touches only
// the send counter and opening only the receive counter. The key is wiped from memory when
// the cipher is destroyed or moved from. Not copyable.
class FrameCipher {
 public:
  // `send_seq` and `recv_seq` count the frames already sealed and opened.
  explicit FrameCipher(const Key& key, std::uint64_t send_seq = 0, std::uint64_t recv_seq = 0);
  FrameCipher(FrameCipher&& other) noexcept;
  FrameCipher& operator=(FrameCipher&& other) noexcept;
  FrameCipher(const FrameCipher&) = delete;
  FrameCipher& operator=(const FrameCipher&) = delete;
  ~FrameCipher();

  // Advances the send counter and returns `payload` sealed under its nonce: 16 bytes
  // longer than the payload, in a buffer of its own that a frame writer takes as it is.
  // Cannot fail.
  bytes_codec::Bytes seal(std::span<const std::uint8_t> payload);

  // Opens a received frame in place. A frame of 0 or 1 byte is left as it is and the
  // receive counter does not move (such a frame is not sealed). Otherwise the receive
  // counter advances and, when the frame opens under its nonce, `frame` is replaced by the
  // plain payload. A frame of 2 to 15 bytes, or one whose authenticator does not verify,
  // fails with Other "decryption error" and leaves `frame` as it was; the counter has
  // moved all the same, so the stream cannot carry on after it.
  Result<> open(bytes_codec::Bytes& frame);

  std::uint64_t send_seq() const { return send_seq_; }
  std::uint64_t recv_seq() const { return recv_seq_; }

 private:
  Key key_;
  std::uint64_t send_seq_;
  std::uint64_t recv_seq_;
};

}  // namespace zeb_common::frame_cipher
