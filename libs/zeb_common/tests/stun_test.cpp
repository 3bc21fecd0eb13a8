#include "zeb_common/stun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zeb_common::stun::TransactionId;
using boost::asio::ip::udp;
namespace ip = boost::asio::ip;

// The test vectors of RFC 5769 (sections 2.1 to 2.3).
const TransactionId SAMPLE_ID = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

const std::vector<std::uint8_t> SAMPLE_REQUEST = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

const std::vector<std::uint8_t> SAMPLE_IPV4_RESPONSE = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

const std::vector<std::uint8_t> SAMPLE_IPV6_RESPONSE = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// The FINGERPRINT of RFC 5389 section 15.5: CRC-32 of the message before it, xor 0x5354554e.
std::uint32_t fingerprint(const std::vector<std::uint8_t>& msg) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i + 8 < msg.size(); ++i) {
    crc ^= msg[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc ^ 0x5354554e;
}

std::string text(const udp::endpoint& ep) { return zeb_common::stun::endpoint_text(ep); }

TEST(Stun, SampleMessagesCarryTheirFingerprints) {
  // Guards the transcription of the samples above.
  for (const auto* msg : {&SAMPLE_REQUEST, &SAMPLE_IPV4_RESPONSE, &SAMPLE_IPV6_RESPONSE}) {
    const std::size_t n = msg->size();
    const std::uint32_t stored = (std::uint32_t((*msg)[n - 4]) << 24) | ((*msg)[n - 3] << 16) |
                                 ((*msg)[n - 2] << 8) | (*msg)[n - 1];
    EXPECT_EQ(fingerprint(*msg), stored);
  }
}

TEST(Stun, ReadsTheSampleResponses) {
  auto v6 = zeb_common::stun::read_binding_response(SAMPLE_IPV6_RESPONSE, SAMPLE_ID);
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(text(*v6), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");

  auto v4 = zeb_common::stun::read_binding_response(SAMPLE_IPV4_RESPONSE, SAMPLE_ID);
  ASSERT_TRUE(v4) << v4.error().message();
  EXPECT_EQ(text(*v4), "192.0.2.1:32853");
}

std::vector<std::uint8_t> header(std::uint16_t type, const TransactionId& id, std::vector<std::uint8_t> attrs) {
  std::vector<std::uint8_t> m;
  m.reserve(20 + attrs.size());
  for (std::uint8_t b : {std::uint8_t(type >> 8), std::uint8_t(type), std::uint8_t(attrs.size() >> 8),
                         std::uint8_t(attrs.size()), std::uint8_t(0x21), std::uint8_t(0x12), std::uint8_t(0xa4),
                         std::uint8_t(0x42)})
    m.push_back(b);
  m.insert(m.end(), id.begin(), id.end());
  m.insert(m.end(), attrs.begin(), attrs.end());
  return m;
}

TEST(Stun, PrefersXorMappedAndFallsBackToMapped) {
  const std::vector<std::uint8_t> mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 10, 0, 0, 7};
  // XOR-MAPPED of the IPv4 sample (192.0.2.1:32853).
  const std::vector<std::uint8_t> xor_mapped = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  std::vector<std::uint8_t> both = mapped;
  both.insert(both.end(), xor_mapped.begin(), xor_mapped.end());

  auto only_mapped = zeb_common::stun::read_binding_response(header(0x0101, SAMPLE_ID, mapped), SAMPLE_ID);
  ASSERT_TRUE(only_mapped) << only_mapped.error().message();
  EXPECT_EQ(text(*only_mapped), "10.0.0.7:4660");

  auto preferred = zeb_common::stun::read_binding_response(header(0x0101, SAMPLE_ID, both), SAMPLE_ID);
  ASSERT_TRUE(preferred) << preferred.error().message();
  EXPECT_EQ(text(*preferred), "192.0.2.1:32853");
}

TEST(Stun, RefusesWhatIsNotOurBindingSuccess) {
  TransactionId other = SAMPLE_ID;
  other[11] ^= 1;
  std::vector<std::uint8_t> short_length = SAMPLE_IPV6_RESPONSE;
  short_length[3] = 0x44;
  std::vector<std::uint8_t> truncated_attr = header(0x0101, SAMPLE_ID, {0x00, 0x20, 0x00, 0x14, 0, 2, 0, 0});
  std::vector<std::uint8_t> bad_cookie = SAMPLE_IPV6_RESPONSE;
  bad_cookie[4] = 0x22;
  const struct {
    const char* name;
    std::vector<std::uint8_t> msg;
    TransactionId id;
    std::string error;
  } cases[] = {
      {"other transaction", SAMPLE_IPV6_RESPONSE, other, "STUN transaction id mismatch"},
      {"request", SAMPLE_REQUEST, SAMPLE_ID, "not a STUN Binding response"},
      {"too short", std::vector<std::uint8_t>(19, 0), SAMPLE_ID, "STUN message too short"},
      {"length field", short_length, SAMPLE_ID, "not a well-formed STUN message"},
      {"cookie", bad_cookie, SAMPLE_ID, "STUN magic cookie missing"},
      {"truncated attribute", truncated_attr, SAMPLE_ID, "truncated STUN attribute"},
      {"no address", header(0x0101, SAMPLE_ID, {}), SAMPLE_ID, "STUN response without a mapped address"},
      {"error response", header(0x0111, SAMPLE_ID, {0x00, 0x09, 0x00, 0x04, 0, 0, 4, 20}), SAMPLE_ID,
       "STUN Binding error response 420"},
  };
  for (const auto& c : cases) {
    auto r = zeb_common::stun::read_binding_response(c.msg, c.id);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Stun, BuildsBindingRequestWithSoftware) {
  const std::vector<std::uint8_t> expected = {0x00, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7,
                                              0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22,
                                              0x00, 0x07, 'V',  'a',  'n',  't',  'r',  'e',  'l',  0x00};
  EXPECT_EQ(zeb_common::stun::binding_request(SAMPLE_ID), expected);
  // A text of a multiple of four needs no padding.
  auto four = zeb_common::stun::binding_request(SAMPLE_ID, "abcd");
  EXPECT_EQ(four.size(), 28u);
  EXPECT_EQ(four[3], 8);
  EXPECT_EQ(four[23], 4);
}

}  // namespace
