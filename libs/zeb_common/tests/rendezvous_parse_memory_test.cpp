// Peak heap of RendezvousMessage::parse against the size of its input, for the input shapes
// that cost the most memory per byte. Every byte requested through the global operator new is
// counted, so the bound holds for what the parse allocates, transient buffers included.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "heap_counter.h"
#include "zeb_common/rendezvous_messages.h"

namespace {

using zeb_common::rendezvous_messages::RendezvousMessage;
using Wire = std::vector<std::uint8_t>;

constexpr std::size_t kInputSize = 64 * 1024;
// The bound asserted: peak heap of one parse <= kFactor * input bytes + kConstant. The worst
// shape is a repeated message of empty elements: two bytes of input each, one StringPair of
// 96 bytes in memory (two strings, the unknown-field set, the cached size), 48 times.
constexpr std::size_t kFactor = 50;
constexpr std::size_t kConstant = 16 * 1024;

void put_varint(Wire& w, std::uint64_t v) {
  while (v >= 0x80) {
    w.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  w.push_back(static_cast<std::uint8_t>(v));
}

// `element` `count` times.
Wire times(const Wire& element, std::size_t count) {
  Wire w;
  for (std::size_t i = 0; i < count; ++i) w.insert(w.end(), element.begin(), element.end());
  return w;
}

// `element` repeated until `size` bytes are filled.
Wire repeated(const Wire& element, std::size_t size) { return times(element, size / element.size()); }

// `content` as a length-delimited field with tag bytes `tag`.
Wire field(const Wire& tag, const Wire& content) {
  Wire w = tag;
  put_varint(w, content.size());
  w.insert(w.end(), content.begin(), content.end());
  return w;
}

struct Shape {
  const char* name;
  Wire input;
};

std::vector<Shape> worst_shapes() {
  const std::size_t inner = kInputSize - 8;  // room for the member's tag and length
  std::vector<Shape> shapes;
  shapes.push_back({"empty StringPair elements in a RendezvousBody27",
                    field({0xDA, 0x01}, repeated({0x1A, 0x00}, inner))});
  // One element past a power of two, so that a vector grown by doubling holds twice what
  // it needs.
  shapes.push_back({"16,385 StringPair elements each with one unknown field",
                    field({0xDA, 0x01}, times({0x1A, 0x02, 0x18, 0x00}, 16'385))});
  shapes.push_back({"empty StringPair elements in a RendezvousBody28",
                    field({0xE2, 0x01}, repeated({0x12, 0x00}, inner))});
  shapes.push_back({"empty strings in a repeated string field",
                    field({0xBA, 0x01}, repeated({0x12, 0x00}, inner))});
  shapes.push_back({"empty byte strings in a repeated bytes field",
                    field({0xCA, 0x01}, repeated({0x0A, 0x00}, inner))});
  shapes.push_back({"a server list of empty names",
                    field({0xAA, 0x01}, field({0x12}, repeated({0x12, 0x00}, inner - 4)))});
  shapes.push_back({"a StringPair element with many unknown fields",
                    field({0xDA, 0x01}, field({0x1A}, repeated({0x18, 0x00}, inner - 4)))});
  {
    // Distinct field numbers, highest first, so that none arrives in written order.
    Wire w;
    for (std::uint32_t number = 1u << 20; w.size() + 6 <= kInputSize; --number) {
      put_varint(w, std::uint64_t{number} << 3);
      w.push_back(0x00);
    }
    shapes.push_back({"distinct unknown field numbers, highest first", w});
  }
  {
    Wire w;
    for (std::uint32_t number = 1u << 20; w.size() + 6 <= kInputSize; --number) {
      put_varint(w, std::uint64_t{number} << 3 | 2);
      w.push_back(0x00);
    }
    shapes.push_back({"distinct empty length-delimited unknown fields", w});
  }
  {
    Wire group;
    for (int i = 0; i < 99; ++i) group.push_back(0x1B);
    group.insert(group.end(), {0x08, 0x00});
    for (int i = 0; i < 99; ++i) group.push_back(0x1C);
    shapes.push_back({"groups nested 99 deep, one after the other", repeated(group, kInputSize)});
  }
  shapes.push_back({"body members replacing one another", repeated({0xDA, 0x01, 0x02, 0x1A, 0x00}, kInputSize)});
  shapes.push_back({"unknown varints in the envelope", repeated({0x08, 0x00}, kInputSize)});
  return shapes;
}

TEST(RendezvousParseMemoryTest, PeakHeapStaysWithinAConstantFactorOfTheInput) {
  for (const Shape& s : worst_shapes()) {
    SCOPED_TRACE(s.name);
    const heap_counter::PeakSince heap;
    {
      auto parsed = RendezvousMessage::parse(s.input);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
    }
    const std::size_t peak = heap.peak();
    const std::size_t kept = heap.kept();
    const double factor = static_cast<double>(peak) / static_cast<double>(s.input.size());
    std::printf("%-52s input %6zu B, peak heap %8zu B, %5.1f times the input\n", s.name, s.input.size(), peak,
                factor);
    EXPECT_LE(peak, kFactor * s.input.size() + kConstant);
    EXPECT_EQ(kept, 0u) << "the parse keeps nothing once its message is gone";
  }
}

}  // namespace
