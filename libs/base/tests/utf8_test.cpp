#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zeb_common {
namespace {

TEST(Utf8Test, IsValidRefusesEveryIllFormedSequence) {
  EXPECT_TRUE(utf8::is_valid(""));
  EXPECT_TRUE(utf8::is_valid("plain ascii that is longer than eight bytes"));
  EXPECT_TRUE(utf8::is_valid("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"));
  for (const char* bad : {"\xff", "\x80", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x80\x80\xaf",
                          "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82", "abcdefgh\xe2\x82", "\xc3"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << testing::PrintToString(std::string(bad));
  }
}

// ASCII is checked a word at a time, with the last bytes of a text read as one word: a
// sequence anywhere in an ASCII text of any length is judged as it is alone.
TEST(Utf8Test, IsValidJudgesASequenceAtEveryOffset) {
  for (std::size_t size = 0; size <= 70; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (std::string_view seq : {"\xc3\xa9", "\xf0\x9f\x98\x80"}) {
        std::string text(size, 'a');
        text.insert(at, seq);
        EXPECT_TRUE(utf8::is_valid(text)) << size << " " << at;
      }
      for (std::string_view bad : {"\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80"}) {
        std::string text(size, 'a');
        text.insert(at, bad);
        EXPECT_FALSE(utf8::is_valid(text)) << size << " " << at;
      }
    }
  }
}

TEST(Utf8Test, LossyReplacesEachBrokenSequence) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  constexpr std::string_view R = "\xEF\xBF\xBD";
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\x80", R},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: each byte on its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xE2\x82", R},                                     // cut off: one replacement
      {"\xF0\x9F\x98" "a", "\xEF\xBF\xBD" "a"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out);
}

TEST(Utf8Test, AppendEncodesEachLength) {
  struct Case {
    char32_t cp;
    std::string_view scalar;  // append_scalar
    std::string_view raw;     // append
  };
  constexpr std::string_view R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {0x24, "$", "$"},
      {0x7F, "\x7F", "\x7F"},
      {0x80, "\xC2\x80", "\xC2\x80"},
      {0xE9, "\xC3\xA9", "\xC3\xA9"},
      {0x7FF, "\xDF\xBF", "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {0xD800, R, "\xED\xA0\x80"},  // a surrogate: its three-byte form, or U+FFFD
      {0xDFFF, R, "\xED\xBF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {0x110000, R, ""},  // beyond Unicode: append_scalar only
  };
  for (const Case& c : cases) {
    std::string scalar = "a";
    utf8::append_scalar(scalar, c.cp);
    EXPECT_EQ(scalar, "a" + std::string(c.scalar)) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_TRUE(utf8::is_valid(scalar));
    if (c.raw.empty()) continue;
    std::string raw;
    utf8::append(raw, c.cp);
    EXPECT_EQ(raw, c.raw) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace
}  // namespace zeb_common
