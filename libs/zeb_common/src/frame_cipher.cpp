/*
 * Encrypts and authenticates frames with libsodium's secretbox, using one key for both directions
 * and a separate counter for each. The counters are not part of the sealed output: seal and open
 * each derive the nonce from their own count, so both peers must handle the same frames in the
 * same order. A move wipes the key it leaves behind, as the destructor does.
 */
#include "zeb_common/frame_cipher.h"

#include <sodium.h>

#include <cstring>

namespace zeb_common::frame_cipher {

static_assert(KEY_BYTES == crypto_secretbox_KEYBYTES && NONCE_BYTES == crypto_secretbox_NONCEBYTES &&
              TAG_BYTES == crypto_secretbox_MACBYTES);

namespace {
// libsodium picks its implementations in sodium_init; it is safe to call again and again.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}
}  // namespace

// Writes the counter little-endian into the first eight bytes and leaves the rest zero: 0x0102
// gives 02 01 00 and so on.
Nonce nonce_for(std::uint64_t seq) {
  Nonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(seq >> (8 * i));
  return nonce;
}

FrameCipher::FrameCipher(const Key& key, std::uint64_t send_seq, std::uint64_t recv_seq)
    : key_(key), send_seq_(send_seq), recv_seq_(recv_seq) {
  ensure_sodium();
}

FrameCipher::FrameCipher(FrameCipher&& other) noexcept
    : key_(other.key_), send_seq_(other.send_seq_), recv_seq_(other.recv_seq_) {
  sodium_memzero(other.key_.data(), other.key_.size());
}

FrameCipher& FrameCipher::operator=(FrameCipher&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    send_seq_ = other.send_seq_;
    recv_seq_ = other.recv_seq_;
    sodium_memzero(other.key_.data(), other.key_.size());
  }
  return *this;
}

FrameCipher::~FrameCipher() { sodium_memzero(key_.data(), key_.size()); }

bytes_codec::Bytes FrameCipher::seal(std::span<const std::uint8_t> payload) {
  // Counted before use, so the first frame goes out under the starting count plus one; a nonce
  // must not repeat under one key.
  ++send_seq_;
  const Nonce nonce = nonce_for(send_seq_);
  const std::size_t sealed_len = payload.size() + TAG_BYTES;
  bytes_codec::BytesMut out(sealed_len);
  // libsodium wants real pointers even for an empty message.
  const std::uint8_t none = 0;
  crypto_secretbox_easy(out.spare().data(), payload.empty() ? &none : payload.data(), payload.size(), nonce.data(),
                        key_.data());
  out.commit(sealed_len);
  return out.split_to(sealed_len);
}

Result<> FrameCipher::open(bytes_codec::Bytes& frame) {
  // A frame of at most one byte passes through as it is and takes no number. Longer ones take
  // theirs before the checks, so a failed open still moves the count on.
  if (frame.size() <= 1) return {};
  ++recv_seq_;
  if (frame.size() < TAG_BYTES) return fail_io(ErrorKind::Other, "decryption error");
  const Nonce nonce = nonce_for(recv_seq_);
  const std::size_t plain_len = frame.size() - TAG_BYTES;
  // A buffer of its own, so that a failed open leaves the frame untouched.
  bytes_codec::BytesMut plain(plain_len);
  std::uint8_t none = 0;
  if (crypto_secretbox_open_easy(plain_len == 0 ? &none : plain.spare().data(), frame.data(), frame.size(),
                                 nonce.data(), key_.data()) != 0)
    return fail_io(ErrorKind::Other, "decryption error");
  plain.commit(plain_len);
  frame = plain.split_to(plain_len);
  return {};
}

}  // namespace zeb_common::frame_cipher
