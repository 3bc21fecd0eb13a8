#include "zeb_common/bytes_codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using zeb_common::ErrorKind;
using zeb_common::bytes_codec::Bytes;
using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;

namespace {

using ByteVec = std::vector<uint8_t>;

ByteVec pattern(size_t n, uint8_t seed = 0) {
  ByteVec v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

BytesMut buffer_of(const ByteVec& bytes) {
  BytesMut buf(8192);
  buf.extend(bytes);
  return buf;
}

// A frame that decode returned, or a test failure.
Bytes expect_frame(BytesCodec& codec, BytesMut& src) {
  auto r = codec.decode(src);
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r.has_value() || !r->has_value()) {
    ADD_FAILURE() << "no frame decoded";
    return {};
  }
  return **r;
}

void expect_no_frame(BytesCodec& codec, BytesMut& src) {
  auto r = codec.decode(src);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->has_value()) << **r;
}

TEST(BytesCodec, EncodesShortestHeaderAndDecodesItBack) {
  struct Case {
    size_t length;
    ByteVec header;
  };
  const Case cases[] = {
      {0, {0x00}},
      {5, {0x14}},
      {63, {0xfc}},
      {64, {0x01, 0x01}},
      {100, {0x91, 0x01}},
      {16'383, {0xfd, 0xff}},
      {16'384, {0x02, 0x00, 0x01}},
      {20'000, {0x82, 0x38, 0x01}},
      {4'194'303, {0xfe, 0xff, 0xff}},
      {4'194'304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const ByteVec payload = pattern(c.length);
    BytesCodec codec;
    BytesMut wire(8192);
    ASSERT_TRUE(codec.encode(payload, wire).has_value());
    ASSERT_EQ(wire.size(), c.header.size() + c.length);
    EXPECT_EQ(ByteVec(wire.data(), wire.data() + c.header.size()), c.header);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), wire.data() + c.header.size()));

    Bytes frame = expect_frame(codec, wire);
    EXPECT_TRUE(frame == std::span<const uint8_t>(payload));
    EXPECT_TRUE(wire.empty());
    EXPECT_FALSE(codec.pending_length().has_value());
  }
}

TEST(BytesCodec, AcceptsAnyHeaderSizeThatFitsTheLength) {
  const ByteVec headers[] = {{0x14}, {0x15, 0x00}, {0x16, 0x00, 0x00}, {0x17, 0x00, 0x00, 0x00}};
  for (const ByteVec& header : headers) {
    SCOPED_TRACE(header.size());
    ByteVec wire = header;
    for (char c : std::string("hello+next")) wire.push_back(static_cast<uint8_t>(c));
    BytesCodec codec;
    BytesMut buf = buffer_of(wire);
    EXPECT_EQ(expect_frame(codec, buf), "hello");
    EXPECT_EQ(buf.str(), "+next");
  }
}

TEST(BytesCodec, HeaderSplitAcrossReadsIsNotConsumed) {
  BytesCodec codec;
  BytesMut buf = buffer_of({0x91});
  expect_no_frame(codec, buf);
  EXPECT_EQ(buf.size(), 1u);
  EXPECT_FALSE(codec.pending_length().has_value());

  buf.extend(ByteVec{0x01});
  const ByteVec payload = pattern(100);
  buf.extend(payload);
  EXPECT_TRUE(expect_frame(codec, buf) == std::span<const uint8_t>(payload));
  EXPECT_TRUE(buf.empty());
}

TEST(BytesCodec, PayloadInPiecesKeepsPendingLengthAndLeavesTheRest) {
  const ByteVec payload = pattern(100, 7);
  BytesCodec codec;
  BytesMut buf = buffer_of({0x91, 0x01});
  buf.extend(std::span(payload).first(50));
  expect_no_frame(codec, buf);
  EXPECT_EQ(codec.pending_length(), std::optional<size_t>(100));
  EXPECT_EQ(buf.size(), 50u) << "the header is consumed at once";

  buf.extend(std::span(payload).subspan(50, 49));
  expect_no_frame(codec, buf);
  EXPECT_EQ(buf.size(), 99u);

  buf.extend(std::span(payload).subspan(99));
  buf.extend(ByteVec{0x14, 'a', 'b'});
  EXPECT_TRUE(expect_frame(codec, buf) == std::span<const uint8_t>(payload));
  EXPECT_FALSE(codec.pending_length().has_value());
  EXPECT_EQ(buf.size(), 3u);
  expect_no_frame(codec, buf);
  buf.extend(std::string_view("cde"));
  EXPECT_EQ(expect_frame(codec, buf), "abcde");
}

TEST(BytesCodec, TwoFramesInOneBufferComeOutInOrder) {
  BytesCodec codec;
  BytesMut buf(8192);
  ASSERT_TRUE(codec.encode(ByteVec{'o', 'n', 'e'}, buf).has_value());
  ASSERT_TRUE(codec.encode(ByteVec{}, buf).has_value());
  ASSERT_TRUE(codec.encode(ByteVec{'t', 'w', 'o'}, buf).has_value());
  EXPECT_EQ(expect_frame(codec, buf), "one");
  Bytes empty = expect_frame(codec, buf);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(expect_frame(codec, buf), "two");
  expect_no_frame(codec, buf);
}

TEST(BytesCodec, LargeAnnouncedLengthGrowsTheBufferOnlyPartly) {
  // 1,000,000 bytes announced with a 3-byte header, 10 payload bytes buffered.
  BytesCodec codec;
  BytesMut buf = buffer_of({0x02, 0x09, 0x3d});
  buf.extend(pattern(10));
  expect_no_frame(codec, buf);
  EXPECT_EQ(codec.pending_length(), std::optional<size_t>(1'000'000));
  const size_t free_bytes = buf.capacity() - buf.size();
  EXPECT_GE(free_bytes, 262'144u);
  EXPECT_LE(free_bytes, 262'144u + 8192u);

  // A short frame asks only for what is missing.
  BytesCodec small;
  BytesMut tiny;
  tiny.extend(ByteVec{0x91, 0x01, 1, 2, 3});
  expect_no_frame(small, tiny);
  EXPECT_GE(tiny.capacity() - tiny.size(), 97u);
}

TEST(BytesCodec, TooBigPacketLeavesHeaderAndState) {
  BytesCodec codec;
  codec.set_max_frame_length(99);
  BytesMut buf = buffer_of({0x91, 0x01, 'x'});
  auto r = codec.decode(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(r.error().message(), "Too big packet");
  EXPECT_EQ(buf.size(), 3u);
  EXPECT_FALSE(codec.pending_length().has_value());

  codec.set_max_frame_length(100);
  expect_no_frame(codec, buf);
  EXPECT_EQ(codec.pending_length(), std::optional<size_t>(100));
}

TEST(BytesCodec, OverflowAppendsNothingAndNeverReadsThePayload) {
  // An inaccessible 1 GiB mapping: any read of the payload would fault.
  constexpr size_t kLength = size_t{1} << 30;
  void* region = mmap(nullptr, kLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  std::span<const uint8_t> huge(static_cast<const uint8_t*>(region), kLength);

  BytesCodec codec;
  BytesMut dst = buffer_of({0xaa});
  auto r = codec.encode(huge, dst);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "Overflow");
  EXPECT_EQ(dst.str(), "\xaa");
  munmap(region, kLength);
}

TEST(BytesCodec, EndOfInput) {
  struct Case {
    const char* name;
    ByteVec buffered;
    bool decode_first;  // run one decode before end of input
    bool fails;
  };
  const Case cases[] = {
      {"nothing buffered", {}, false, false},
      {"incomplete header", {0x91}, false, true},
      {"middle of a payload", {0x14, 'a', 'b'}, false, true},
      {"header consumed, payload never came", {0x14}, true, true},
      {"header consumed, part of the payload", {0x14, 'a'}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesCodec codec;
    BytesMut buf = buffer_of(c.buffered);
    if (c.decode_first) expect_no_frame(codec, buf);
    auto r = codec.decode_eof(buf);
    if (c.fails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::Other);
      EXPECT_EQ(r.error().message(), "bytes remaining on stream");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_FALSE(r->has_value());
    }
  }

  // Complete frames still come out at end of input, then the stream ends cleanly.
  BytesCodec codec;
  BytesMut buf = buffer_of({0x08, 'h', 'i', 0x00});
  auto first = codec.decode_eof(buf);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "hi");
  auto second = codec.decode_eof(buf);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_TRUE((*second)->empty());
  auto end = codec.decode_eof(buf);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(BytesCodec, RawModePassesBytesThrough) {
  BytesCodec codec = BytesCodec::raw();
  BytesMut out(16);
  ASSERT_TRUE(codec.encode(ByteVec{}, out).has_value());
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(codec.encode(ByteVec{0x91, 0x01, 'z'}, out).has_value());
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(out.data()[0], 0x91);

  EXPECT_EQ(expect_frame(codec, out), std::string_view("\x91\x01z"));
  expect_no_frame(codec, out);
}

TEST(BytesCodec, DecodedFrameIsTheReadBuffersOwnBytes) {
  BytesCodec codec;
  BytesMut buf(8192);
  buf.extend(ByteVec{0x14});
  const uint8_t* payload_at = buf.data() + 1;
  buf.extend(std::string_view("hello"));
  Bytes frame = expect_frame(codec, buf);
  EXPECT_EQ(frame.data(), payload_at);

  // Growing and refilling the read buffer must leave a frame still held untouched,
  // both when the room before the content could be reclaimed and after reallocation.
  for (size_t more : {buf.capacity() + 1, size_t{1} << 20}) {
    buf.reserve(more);
    std::memset(buf.spare().data(), 0xee, buf.spare().size());
    buf.commit(buf.spare().size());
    buf.advance(buf.size());
    EXPECT_EQ(frame, "hello");
  }
}

TEST(BytesCodec, ReadBufferReusesItsStorageOnceFramesAreDropped) {
  BytesCodec codec;
  BytesMut buf(64);
  const uint8_t* base = buf.data();
  for (int round = 0; round < 10; ++round) {
    std::span<uint8_t> tail = buf.spare();
    ASSERT_GE(tail.size(), 40u);
    tail[0] = 0x20 << 2;  // one 32-byte frame
    std::memset(tail.data() + 1, round, 32);
    buf.commit(33);
    {
      Bytes frame = expect_frame(codec, buf);
      ASSERT_EQ(frame.size(), 32u);
    }
    buf.reserve(40);
    EXPECT_EQ(buf.data(), base) << "round " << round;
  }
}

// Many frames of assorted sizes, fed in random chunks through the socket-read path.
TEST(BytesCodec, RoundTripsThroughRandomChunks) {
  std::mt19937 rng(12345);
  BytesCodec codec;
  BytesMut wire(8192);
  std::vector<ByteVec> sent;
  const size_t sizes[] = {0, 1, 63, 64, 65, 300, 16'383, 16'384, 70'000, 300'000};
  for (int i = 0; i < 60; ++i) {
    sent.push_back(pattern(sizes[rng() % std::size(sizes)], static_cast<uint8_t>(i)));
    ASSERT_TRUE(codec.encode(sent.back(), wire).has_value());
  }

  BytesMut read_buf(8192);
  std::vector<Bytes> received;
  size_t pos = 0;
  while (pos < wire.size()) {
    if (read_buf.spare().empty()) read_buf.reserve(4096);
    std::span<uint8_t> tail = read_buf.spare();
    const size_t n = std::min({tail.size(), wire.size() - pos, size_t{1} + rng() % 20'000});
    std::memcpy(tail.data(), wire.data() + pos, n);
    read_buf.commit(n);
    pos += n;
    for (;;) {
      auto r = codec.decode(read_buf);
      ASSERT_TRUE(r.has_value()) << r.error();
      if (!r->has_value()) break;
      received.push_back(std::move(**r));
    }
  }
  auto end = codec.decode_eof(read_buf);
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_FALSE(end->has_value());
  ASSERT_EQ(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(received[i] == std::span<const uint8_t>(sent[i])) << i;
}

TEST(Bytes, AdoptsVectorAndCopiesSpans) {
  ByteVec v = {1, 2, 3};
  const uint8_t* storage = v.data();
  Bytes adopted(std::move(v));
  EXPECT_EQ(adopted.data(), storage);
  EXPECT_TRUE(adopted == std::span<const uint8_t>(ByteVec{1, 2, 3}));

  std::string text = "abc";
  Bytes copy = Bytes::copy_from(text);
  text[0] = 'x';
  EXPECT_EQ(copy, "abc");
  EXPECT_FALSE(copy == "abcd");
  EXPECT_TRUE(Bytes() == "");
}

}  // namespace
