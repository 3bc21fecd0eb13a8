/*
 * Checks two integer settings from both sides: the `Config` accessors, and the record that
 * `Config2::load()` reads from the file. Inode numbers show whether a setter replaced the file or
 * left it alone.
 */
#include <gtest/gtest.h>

#include "config_store_fixture.h"

namespace store_test {
namespace {

using cfg::Config;
using cfg::Config2;

class SettingsAccessorsTest : public StoreFixture {};

TEST_F(SettingsAccessorsTest, SerialBelowFourReadsAsThree) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 3}, {3, 3}, {-7, 3}, {4, 4}, {2147483647, 2147483647}};
  for (const auto& [stored, served] : cases) {
    Config::set_serial(stored);
    EXPECT_EQ(Config2::load().serial, stored);
    EXPECT_EQ(Config::get_serial(), served) << stored;
  }
  // The quoted 5 is a string, not an integer, so the stored value is not taken and the getter
  // serves 3. The reset drops the record in memory, which would otherwise hide the hand-written
  // file.
  write_file(config2_file(), "serial = '5'\n");
  cfg::detail::reset_config2_for_test();
  EXPECT_EQ(Config::get_serial(), 3);
}

TEST_F(SettingsAccessorsTest, SettersWriteOnlyOnAChange) {
  Config::set_nat_type(2);
  Config::set_serial(6);
  EXPECT_EQ(Config::get_nat_type(), 2);
  EXPECT_EQ(Config2::load().nat_type, 2);
  const ino_t before = inode_of(config2_file());
  Config::set_nat_type(2);
  Config::set_serial(6);
  EXPECT_EQ(inode_of(config2_file()), before);
  Config::set_nat_type(-1);
  EXPECT_NE(inode_of(config2_file()), before);
  EXPECT_EQ(Config2::load().nat_type, -1);
  EXPECT_EQ(Config2::load().serial, 6);
}

}  // namespace
}  // namespace store_test
