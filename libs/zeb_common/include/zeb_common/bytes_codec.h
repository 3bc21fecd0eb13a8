// Length-prefixed framing of byte streams, and the byte buffers it works on.
//
// Wire format of one frame: a little-endian header of 1 to 4 bytes whose value H
// carries the header length less one in its two low bits and the payload length in
// H >> 2, followed by exactly that many payload bytes. The encoder always writes the
// shortest header; the decoder accepts any header size for any length that fits it.
//
// Frames are cut from the read buffer without copying: a decoded frame shares the
// read buffer's storage, so its bytes are the very bytes the socket read into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeb_common::bytes_codec {

// An immutable view of bytes with shared ownership of their storage. Copies are
// cheap (one reference count) and never copy the bytes. An empty Bytes owns nothing.
// Safe to copy and drop from several threads; the bytes themselves never change.
class Bytes {
 public:
  Bytes() = default;
  // Takes the vector's storage over without copying it.
  explicit Bytes(std::vector<uint8_t>&& bytes);
  // A new Bytes holding a copy of `bytes`.
  static Bytes copy_from(std::span<const uint8_t> bytes);
  static Bytes copy_from(std::string_view text);

  const uint8_t* data() const { return ptr_.get(); }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const uint8_t> span() const { return {ptr_.get(), len_}; }
  // The bytes as text (no validation; for JSON payloads and tests).
  std::string_view str() const { return {reinterpret_cast<const char*>(ptr_.get()), len_}; }
  const uint8_t* begin() const { return ptr_.get(); }
  const uint8_t* end() const { return ptr_.get() + len_; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.str() == b.str(); }
  friend bool operator==(const Bytes& a, std::span<const uint8_t> b);
  friend bool operator==(const Bytes& a, std::string_view b) { return a.str() == b; }

 private:
  friend class BytesMut;
  Bytes(std::shared_ptr<const uint8_t> ptr, size_t len) : ptr_(std::move(ptr)), len_(len) {}

  std::shared_ptr<const uint8_t> ptr_;  // points at the first byte of the view
  size_t len_ = 0;
};

// Readable form for test failure messages: the length and the bytes in hex.
std::ostream& operator<<(std::ostream& os, const Bytes& b);

// A growable byte buffer from whose front Bytes can be split off without copying.
//
// It owns the bytes [data(), data() + size()) exclusively and may write to them and
// to the free tail after them; bytes already split off stay untouched for as long as
// any Bytes refers to them (the storage is then shared, and growth moves this buffer
// to new storage instead of reusing the old one). Move-only; one owner at a time.
class BytesMut {
 public:
  BytesMut() = default;
  // An empty buffer that can take `capacity` bytes before it reallocates.
  explicit BytesMut(size_t capacity);
  BytesMut(BytesMut&&) noexcept = default;
  BytesMut& operator=(BytesMut&&) noexcept = default;
  BytesMut(const BytesMut&) = delete;
  BytesMut& operator=(const BytesMut&) = delete;

  uint8_t* data() { return base_ + off_; }
  const uint8_t* data() const { return base_ + off_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Bytes this buffer can hold (content included) before it must reallocate.
  size_t capacity() const { return total_ - off_; }
  std::span<uint8_t> span() { return {data(), len_}; }
  std::span<const uint8_t> span() const { return {data(), len_}; }
  std::string_view str() const { return {reinterpret_cast<const char*>(data()), len_}; }

  // Makes sure at least `additional` bytes are free after the content. Reuses the
  // current storage when nothing else refers to it and it has room (moving the
  // content to its front); otherwise moves to new storage of at least
  // size() + additional bytes (twice the old storage when that is larger and the
  // old storage is released, so repeated small reserves stay cheap).
  void reserve(size_t additional) {
    if (capacity() - len_ < additional) grow(additional);
  }
  // Appends a copy of the bytes, growing as needed.
  void extend(std::span<const uint8_t> bytes);
  void extend(std::string_view text);

  // The free tail after the content, for reading straight into (e.g. a socket read);
  // empty when there is no free space: call reserve first. Afterwards commit(n)
  // makes the first n bytes of it part of the content (n <= spare().size()).
  std::span<uint8_t> spare() { return {data() + len_, capacity() - len_}; }
  void commit(size_t n) { len_ += n < capacity() - len_ ? n : capacity() - len_; }

  // Hands out the first n bytes (n <= size(), larger n is cut to size()) as a Bytes
  // that shares this buffer's storage; they are no longer part of this buffer.
  Bytes split_to(size_t n);
  // Drops the first n bytes (cut to size()).
  void advance(size_t n);
  // Drops the content; the free space is kept.
  void clear() { len_ = 0; }

 private:
  void grow(size_t additional);

  std::shared_ptr<uint8_t[]> storage_;
  uint8_t* base_ = nullptr;  // storage_.get(), cached
  size_t total_ = 0;         // bytes of storage_
  size_t off_ = 0;           // start of the content within storage_
  size_t len_ = 0;           // content length
  size_t initial_ = 0;       // capacity asked for at construction
};

// Text of the error of a frame longer than the reader accepts.
inline constexpr const char* TOO_BIG_PACKET = "Too big packet";

// Splits a byte stream into frames and writes frames. One codec per stream, used for
// both directions by one task at a time; it does no I/O and holds no locks.
class BytesCodec {
 public:
  // Frames carry headers, no length is pending, and no frame is refused for its size.
  BytesCodec() = default;
  // Frames carry no header: decode hands out whatever is buffered, encode appends
  // the payload alone.
  static BytesCodec raw();
  // Largest payload length decode accepts; longer announced frames fail.
  void set_max_frame_length(size_t max) { max_frame_length_ = max; }
  size_t max_frame_length() const { return max_frame_length_; }
  // Length of the frame whose header was consumed and whose payload is incomplete.
  std::optional<size_t> pending_length() const { return pending_length_; }

  // Cuts the next frame off the front of `src`. Returns a frame (possibly empty), or
  // none when more bytes are needed (an incomplete header is left in place; a
  // complete header is consumed and its length kept as pending). A header announcing
  // more than max_frame_length() fails with InvalidData TOO_BIG_PACKET and stays in
  // `src`. Once a header is read, `src` gets free space for the rest of the payload,
  // but never more than 262,144 bytes beyond what has arrived.
  Result<std::optional<Bytes>> decode(BytesMut& src);

  // decode at end of input: a frame if one is complete; none when nothing is left
  // over; else (bytes of an incomplete frame buffered, or a frame header consumed
  // whose payload never came) fails with Other "bytes remaining on stream".
  Result<std::optional<Bytes>> decode_eof(BytesMut& src);

  // Appends one frame holding `payload` to `dst`: the shortest header, then the
  // payload. A payload of 1,073,741,824 bytes or more fails with InvalidInput
  // "Overflow" and appends nothing. In raw mode appends the payload alone.
  Result<> encode(std::span<const uint8_t> payload, BytesMut& dst);

 private:
  bool raw_ = false;
  std::optional<size_t> pending_length_;
  size_t max_frame_length_ = std::numeric_limits<size_t>::max();
};

}  // namespace zeb_common::bytes_codec
