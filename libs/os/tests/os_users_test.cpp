#include "os/users.h"

#include <gtest/gtest.h>

#include "os/host.h"

namespace {

TEST(SystemNamesTest, UserAndHostNamesAreReadable) {
  auto user = os::effective_user_name();
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(*user, *os::user_name(os::effective_uid()));
  auto host = os::host_name_utf8();
  ASSERT_TRUE(host.has_value()) << host.error();
  EXPECT_FALSE(host->empty());
}

}  // namespace
