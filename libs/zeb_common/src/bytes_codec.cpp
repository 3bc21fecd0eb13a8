#include "zeb_common/bytes_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

namespace zeb_common::bytes_codec {

namespace {

// After a header is read, the read buffer is grown at most this far ahead of what has
// arrived, so a large announced length does not allocate its whole size up front.
constexpr size_t kMaxReserveAhead = 262'144;

// Payload lengths must fit in 30 bits (the header value is at most 32 bits).
constexpr size_t kMaxEncodedLength = (size_t{1} << 30) - 1;

}  // namespace

Bytes::Bytes(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return;
  auto holder = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  len_ = holder->size();
  const uint8_t* first = holder->data();
  ptr_ = std::shared_ptr<const uint8_t>(std::move(holder), first);
}

Bytes Bytes::copy_from(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::shared_ptr<uint8_t[]> storage = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
  std::memcpy(storage.get(), bytes.data(), bytes.size());
  const uint8_t* first = storage.get();
  return Bytes(std::shared_ptr<const uint8_t>(std::move(storage), first), bytes.size());
}

Bytes Bytes::copy_from(std::string_view text) {
  return copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool operator==(const Bytes& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

std::ostream& operator<<(std::ostream& os, const Bytes& b) {
  os << b.size() << " bytes [";
  const size_t shown = std::min<size_t>(b.size(), 64);
  for (size_t i = 0; i < shown; ++i) os << (i == 0 ? "" : " ") << fmt::format("{:02x}", b.data()[i]);
  if (shown < b.size()) os << " ...";
  return os << "]";
}

BytesMut::BytesMut(size_t capacity) : initial_(capacity) {
  if (capacity == 0) return;
  storage_ = std::make_shared_for_overwrite<uint8_t[]>(capacity);
  base_ = storage_.get();
  total_ = capacity;
}

void BytesMut::grow(size_t additional) {
  const bool unique = storage_ && storage_.use_count() == 1;
  if (unique) {
    // Pairs with the release in the last other owner's reference drop, so its reads
    // of split-off bytes happen before we write over them.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Moving the content to the front is cheap when little of it is live compared
    // with the room it frees.
    if (total_ - len_ >= additional && off_ >= len_) {
      if (len_ != 0) std::memmove(base_, base_ + off_, len_);
      off_ = 0;
      return;
    }
  }
  size_t wanted = len_ + additional;
  // Doubling only when the old storage goes away keeps appends amortised without
  // letting storage pinned by live frames grow without bound.
  size_t target = std::max(wanted, unique ? total_ * 2 : initial_);
  std::shared_ptr<uint8_t[]> fresh = std::make_shared_for_overwrite<uint8_t[]>(target);
  if (len_ != 0) std::memcpy(fresh.get(), base_ + off_, len_);
  storage_ = std::move(fresh);
  base_ = storage_.get();
  total_ = target;
  off_ = 0;
}

void BytesMut::extend(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(base_ + off_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void BytesMut::extend(std::string_view text) {
  extend(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes BytesMut::split_to(size_t n) {
  n = std::min(n, len_);
  if (n == 0) return {};
  Bytes out(std::shared_ptr<const uint8_t>(storage_, base_ + off_), n);
  off_ += n;
  len_ -= n;
  return out;
}

void BytesMut::advance(size_t n) {
  n = std::min(n, len_);
  off_ += n;
  len_ -= n;
}

BytesCodec BytesCodec::raw() {
  BytesCodec codec;
  codec.raw_ = true;
  return codec;
}

Result<std::optional<Bytes>> BytesCodec::decode(BytesMut& src) {
  if (raw_) {
    if (src.empty()) return std::optional<Bytes>();
    return std::optional<Bytes>(src.split_to(src.size()));
  }
  if (!pending_length_) {
    if (src.empty()) return std::optional<Bytes>();
    const uint8_t* p = src.data();
    const size_t header_len = size_t{p[0] & 3u} + 1;
    if (src.size() < header_len) return std::optional<Bytes>();
    uint32_t h = 0;
    for (size_t i = 0; i < header_len; ++i) h |= uint32_t{p[i]} << (8 * i);
    const size_t length = h >> 2;
    if (length > max_frame_length_) return fail_io(ErrorKind::InvalidData, TOO_BIG_PACKET);
    src.advance(header_len);
    const size_t missing = length > src.size() ? length - src.size() : 0;
    const size_t want = std::min(missing, kMaxReserveAhead);
    src.reserve(want);
    pending_length_ = length;
  }
  const size_t length = *pending_length_;
  if (src.size() < length) return std::optional<Bytes>();
  pending_length_.reset();
  return std::optional<Bytes>(src.split_to(length));
}

Result<std::optional<Bytes>> BytesCodec::decode_eof(BytesMut& src) {
  Result<std::optional<Bytes>> frame = decode(src);
  if (!frame.has_value() || frame->has_value()) return frame;
  // A consumed header whose payload never came is a cut frame too, even with
  // nothing left in the buffer.
  if (!src.empty() || pending_length_) return fail_io(ErrorKind::Other, "bytes remaining on stream");
  return frame;
}

Result<> BytesCodec::encode(std::span<const uint8_t> payload, BytesMut& dst) {
  const size_t length = payload.size();
  if (raw_) {
    dst.extend(payload);
    return {};
  }
  if (length > kMaxEncodedLength) return fail_io(ErrorKind::InvalidInput, "Overflow");
  size_t header_len;
  if (length <= 0x3f) {
    header_len = 1;
  } else if (length <= 0x3fff) {
    header_len = 2;
  } else if (length <= 0x3f'ffff) {
    header_len = 3;
  } else {
    header_len = 4;
  }
  const uint32_t h = (static_cast<uint32_t>(length) << 2) | static_cast<uint32_t>(header_len - 1);
  dst.reserve(header_len + length);
  std::span<uint8_t> tail = dst.spare();
  for (size_t i = 0; i < header_len; ++i) tail[i] = static_cast<uint8_t>(h >> (8 * i));
  if (length != 0) std::memcpy(tail.data() + header_len, payload.data(), length);
  dst.commit(header_len + length);
  return {};
}

}  // namespace zeb_common::bytes_codec
