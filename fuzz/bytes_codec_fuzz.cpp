// Feeds arbitrary bytes to the frame decoder in arbitrary chunks, the way socket
// reads deliver them, and checks that the frames cut out are those of a decode of
// the whole input at once, and that they re-encode and decode to the same payloads.
//
// Input layout: byte 0 = options (bit 0 raw mode, bit 1 a small frame limit),
// bytes 1..4 = seed of the chunk sizes, the rest = the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zeb_common/bytes_codec.h"

using zeb_common::bytes_codec::Bytes;
using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<Bytes> frames;
  bool failed = false;
};

// Decodes the stream delivered in chunks; seed 0 delivers it in one piece.
Outcome run(uint8_t options, uint32_t seed, const uint8_t* data, size_t size) {
  BytesCodec codec = (options & 1) ? BytesCodec::raw() : BytesCodec();
  if (options & 2) codec.set_max_frame_length(options >> 2);

  Outcome out;
  BytesMut read_buf(64);
  size_t pos = 0;
  while (pos < size) {
    size_t n = size - pos;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 97;
    }
    if (read_buf.spare().size() < n) read_buf.reserve(n);
    n = std::min({n, size - pos, read_buf.spare().size()});
    std::memcpy(read_buf.spare().data(), data + pos, n);
    read_buf.commit(n);
    pos += n;
    for (;;) {
      auto r = codec.decode(read_buf);
      if (!r.has_value()) {
        out.failed = true;
        return out;
      }
      if (!r->has_value()) break;
      check((options & 1) || (*r)->size() <= codec.max_frame_length());
      out.frames.push_back(std::move(**r));
    }
  }
  for (;;) {
    auto r = codec.decode_eof(read_buf);
    if (!r.has_value()) {
      out.failed = true;
      break;
    }
    if (!r->has_value()) break;
    out.frames.push_back(std::move(**r));
  }
  return out;
}

std::string joined(const std::vector<Bytes>& frames) {
  std::string all;
  for (const Bytes& f : frames) all.append(f.str());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t options = data[0];
  uint32_t seed;
  std::memcpy(&seed, data + 1, 4);
  seed |= 1;
  data += 5;
  size -= 5;

  const Outcome chunked = run(options, seed, data, size);
  const Outcome whole = run(options, 0, data, size);
  if (options & 1) {
    // Raw frames are whatever each read delivered; together they are the stream.
    check(!chunked.failed && !whole.failed);
    check(joined(chunked.frames) == std::string(reinterpret_cast<const char*>(data), size));
    check(joined(whole.frames) == joined(chunked.frames));
  } else {
    check(chunked.failed == whole.failed);
    check(chunked.frames.size() == whole.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) check(chunked.frames[i] == whole.frames[i]);
  }

  BytesCodec plain;
  BytesMut wire;
  for (const Bytes& f : chunked.frames) check(plain.encode(f.span(), wire).has_value());
  for (const Bytes& f : chunked.frames) {
    auto r = plain.decode(wire);
    check(r.has_value() && r->has_value() && **r == f);
  }
  check(wire.empty());
  return 0;
}
