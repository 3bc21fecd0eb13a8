#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using zeb_common::Error;
using zeb_common::ErrorKind;

TEST(Error, DisplayShowsOnlyOutermostDebugShowsChain) {
  Error e = Error("inner").context("middle").context("outer");
  EXPECT_EQ(fmt::format("{}", e), "outer");
  EXPECT_EQ(fmt::format("{:?}", e), "outer\n\nCaused by:\n    0: middle\n    1: inner");
  EXPECT_EQ(Error("a").context("b").debug(), "b\n\nCaused by:\n    a");
  EXPECT_EQ(Error("alone").debug(), "alone");
}

TEST(Error, OsErrorTextAndKind) {
  Error e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(e.os_code(), ENOENT);
  EXPECT_EQ(Error::from_errno(EACCES).kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(Error::from_errno(EPERM).kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(Error::from_errno(ENOTTY).kind(), ErrorKind::Other);
}

TEST(Error, IoErrorKeepsKindAndText) {
  Error e = Error::io(ErrorKind::InvalidData, "Too big packet");
  EXPECT_TRUE(e.is_io());
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(e.message(), "Too big packet");
  EXPECT_FALSE(e.os_code());
  EXPECT_FALSE(Error("plain").is_io());
  // Context keeps the kind of the underlying I/O error.
  EXPECT_EQ(Error::io(ErrorKind::WriteZero, "w").context("outer").kind(), ErrorKind::WriteZero);
}

TEST(Error, ResultCarriesValueOrError) {
  auto ok = [](bool good) -> zeb_common::Result<int> {
    if (good) return 7;
    return zeb_common::fail("bad");
  };
  ASSERT_TRUE(ok(true));
  EXPECT_EQ(*ok(true), 7);
  ASSERT_FALSE(ok(false));
  EXPECT_EQ(ok(false).error().message(), "bad");
  zeb_common::Result<> v = zeb_common::fail_io(ErrorKind::InvalidInput, "Overflow");
  EXPECT_FALSE(v);
  EXPECT_EQ(v.error().kind(), ErrorKind::InvalidInput);
}
