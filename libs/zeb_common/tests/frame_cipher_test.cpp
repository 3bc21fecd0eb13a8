/*
 * Checks `FrameCipher`, which seals and opens frames with libsodium's secretbox under a shared key
 * and a nonce made from a counter. Sending and receiving have separate counters, each advanced
 * before use, so the first frame goes under number 1. No number travels with the frame: a sender
 * and a receiver stay in step only if frames are opened in the order they were sealed. `seal`
 * returns a new frame, while `open` turns the given one into its plain text in place.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zeb_common/frame_cipher.h"

namespace zeb_common::frame_cipher {
namespace {

using bytes_codec::Bytes;

// Bytes 0, 1, 2 and so on. The known bytes in the first test hold for this key alone.
Key test_key() {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Makes a copy, so that a test can still compare with the original after `open` has changed the
// frame.
Bytes frame_of(const std::vector<std::uint8_t>& v) { return Bytes::copy_from(std::span(v)); }
std::vector<std::uint8_t> vector_of(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(FrameCipher, FirstSealedEmptyFrameMatchesTheKnownBytes) {
  FrameCipher sender(test_key());
  // An empty payload leaves just the 16-byte authenticator. Comparing it with fixed bytes catches
  // a change of key use, nonce or algorithm that a round trip would miss, since both ends would
  // change together.
  const std::vector<std::uint8_t> sealed = vector_of(sender.seal({}));
  const std::vector<std::uint8_t> expected = {0x15, 0xC5, 0x8D, 0xAF, 0x8A, 0x39, 0xA2, 0x7E,
                                              0xB9, 0x7E, 0x2B, 0x88, 0xFC, 0x37, 0xC3, 0xF1};
  EXPECT_EQ(sealed, expected);
  EXPECT_EQ(sender.send_seq(), 1u);

  FrameCipher receiver(test_key());
  Bytes frame = frame_of(sealed);
  ASSERT_TRUE(receiver.open(frame).has_value());
  EXPECT_TRUE(frame.empty());
  EXPECT_EQ(receiver.recv_seq(), 1u);
}

TEST(FrameCipher, NonceIsTheAdvancedCounterLittleEndian) {
  const Nonce n = nonce_for(0x0102030405060708ULL);
  // The lowest byte of the counter comes first: 0x08 at index 0 and 0x01 at index 7. The other 16
  // bytes of the nonce are zero.
  const Nonce expected = {8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(n, expected);

  // Frames 1 and 2 open with bare libsodium under the nonces 01 00.. and 02 00..
  FrameCipher sender(test_key());
  const Key key = test_key();
  for (std::uint8_t first : {1, 2}) {
    const std::vector<std::uint8_t> payload = bytes_of("frame " + std::to_string(first));
    const std::vector<std::uint8_t> sealed = vector_of(sender.seal(payload));
    ASSERT_EQ(sealed.size(), payload.size() + TAG_BYTES);
    // Built by hand and not with `nonce_for`, so that a mistake there can't cancel itself out.
    Nonce nonce{};
    nonce[0] = first;
    std::vector<std::uint8_t> plain(payload.size());
    ASSERT_EQ(crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), key.data()), 0);
    EXPECT_EQ(plain, payload);
  }
}

TEST(FrameCipher, ManyFramesRoundTripInOrder) {
  FrameCipher sender(test_key());
  FrameCipher receiver(test_key());
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 600; ++i) {
    // Lengths run from 0 to 299 and start over, so frames 0 and 300 are empty; the last one is
    // longer than a 16-bit length could express.
    payload.resize(i == 599 ? 70'000 : static_cast<std::size_t>(i % 300));
    for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(i * 31 + j);
    Bytes frame = sender.seal(payload);
    ASSERT_EQ(frame.size(), payload.size() + TAG_BYTES);
    ASSERT_TRUE(receiver.open(frame).has_value()) << "frame " << i;
    ASSERT_EQ(frame, std::span<const std::uint8_t>(payload)) << "frame " << i;
  }
  EXPECT_EQ(sender.send_seq(), 600u);
  EXPECT_EQ(receiver.recv_seq(), 600u);
}

TEST(FrameCipher, RefusedFramesFailAndStayAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> (*make)(FrameCipher& sender);
  };
  const Case cases[] = {
      {"second frame opened first",
       [](FrameCipher& s) {
         // Sealed and thrown away: the receiver still expects number 1 and is handed the frame
         // sealed under number 2.
         s.seal(bytes_of("one"));
         return vector_of(s.seal(bytes_of("two")));
       }},
      {"tampered authenticator",
       [](FrameCipher& s) {
         auto f = vector_of(s.seal(bytes_of("payload")));
         // The authenticator fills the first 16 bytes and the ciphertext follows, so index 0
         // damages the former and `back()`, in the next case, the latter.
         f[0] ^= 1;
         return f;
       }},
      {"tampered ciphertext",
       [](FrameCipher& s) {
         auto f = vector_of(s.seal(bytes_of("payload")));
         f.back() ^= 0x80;
         return f;
       }},
      {"other key",
       [](FrameCipher&) {
         Key other = test_key();
         other[31] ^= 1;
         FrameCipher o(other);
         return vector_of(o.seal(bytes_of("payload")));
       }},
      {"2 bytes", [](FrameCipher&) { return std::vector<std::uint8_t>(2, 0xAA); }},
      {"10 bytes", [](FrameCipher&) { return std::vector<std::uint8_t>(10, 0xAA); }},
      {"15 bytes", [](FrameCipher&) { return std::vector<std::uint8_t>(15, 0xAA); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCipher sender(test_key());
    FrameCipher receiver(test_key());
    const std::vector<std::uint8_t> sent = c.make(sender);
    Bytes frame = frame_of(sent);
    Result<> r = receiver.open(frame);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "decryption error");
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(r.error().is_io());
    // A failed `open` must leave the frame byte for byte as it came, with no partly decrypted text
    // in it.
    EXPECT_EQ(frame, std::span<const std::uint8_t>(sent));
    // A refused frame uses up its number too: the counter goes from 0 to 1, also for frames too
    // short to hold an authenticator.
    EXPECT_EQ(receiver.recv_seq(), 1u);
  }
}

TEST(FrameCipher, FramesOpenedOutOfOrderBothFail) {
  FrameCipher sender(test_key());
  FrameCipher receiver(test_key());
  Bytes first = sender.seal(bytes_of("first"));
  Bytes second = sender.seal(bytes_of("second"));
  // Number 2 is tried under nonce 1 and fails, which still moves the counter on. The first frame
  // is then tried under nonce 2 and fails as well, so one swap costs both frames.
  EXPECT_FALSE(receiver.open(second).has_value());
  EXPECT_FALSE(receiver.open(first).has_value());
}

TEST(FrameCipher, ZeroAndOneByteFramesPassWithoutMovingTheCounter) {
  FrameCipher sender(test_key());
  FrameCipher receiver(test_key());
  for (const std::vector<std::uint8_t>& tiny : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x42}}) {
    Bytes frame = frame_of(tiny);
    ASSERT_TRUE(receiver.open(frame).has_value());
    EXPECT_EQ(frame, std::span<const std::uint8_t>(tiny));
    EXPECT_EQ(receiver.recv_seq(), 0u);
  }
  // The sender's first sealed frame has number 1. It opens only because the two tiny frames left
  // the receiver's counter at 0.
  Bytes sealed = sender.seal(bytes_of("after"));
  ASSERT_TRUE(receiver.open(sealed).has_value());
  EXPECT_EQ(sealed, "after");
}

TEST(FrameCipher, CountersWrapAtTwoToTheSixtyFour) {
  constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // The last two arguments are the starting send and receive counters. From 2^64 - 2, the three
  // frames carry the numbers 2^64 - 1, 0 and 1, and both ends must wrap alike.
  FrameCipher sender(test_key(), last - 1, 0);
  FrameCipher receiver(test_key(), 0, last - 1);
  for (std::uint64_t expected_seq : {last, std::uint64_t{0}, std::uint64_t{1}}) {
    Bytes frame = sender.seal(bytes_of("wrap"));
    EXPECT_EQ(sender.send_seq(), expected_seq);
    ASSERT_TRUE(receiver.open(frame).has_value());
    EXPECT_EQ(frame, "wrap");
    EXPECT_EQ(receiver.recv_seq(), expected_seq);
  }
  // The frame after 2^64 - 1 is sealed under the all-zero nonce.
  FrameCipher at_last(test_key(), last, 0);
  const std::vector<std::uint8_t> sealed = vector_of(at_last.seal(bytes_of("zero")));
  const Nonce zero{};
  const Key key = test_key();
  std::vector<std::uint8_t> plain(4);
  EXPECT_EQ(crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), zero.data(), key.data()), 0);
}

}  // namespace
}  // namespace zeb_common::frame_cipher
