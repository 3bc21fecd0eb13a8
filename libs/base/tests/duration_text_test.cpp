#include "base/duration_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(DurationText, UnitAndDigits) {
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0ns"},
      {-5ms, "0ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1'500ns, "1.5µs"},
      {999'999ns, "999.999µs"},
      {2ms, "2ms"},
      {1'000'001ns, "1.000001ms"},
      {12'345'678ns, "12.345678ms"},
      {1s, "1s"},
      {1'500ms, "1.5s"},
      {1'000'000'001ns, "1.000000001s"},
      {300s + 250ms, "300.25s"},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb_common::duration_text(c.d), c.text) << c.d.count();
}

}  // namespace
