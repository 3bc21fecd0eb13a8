#include "os/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

TEST(Console, OwnerOfTheConfiguredPath) {
  EXPECT_EQ(os::console_device_path(), "/dev/console");
  char dir_template[] = "/tmp/os_console_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::filesystem::path dir = dir_template;
  auto file = dir / "console";
  std::ofstream(file).put('x');
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  // A symbolic link is followed to the file it names.
  std::filesystem::create_symlink(file, dir / "link");

  os::set_console_device_path((dir / "link").string());
  EXPECT_EQ(os::console_owner_uid(), ::geteuid());
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 4321, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(os::console_owner_uid(), 4321u);
  }
  os::set_console_device_path((dir / "missing").string());
  EXPECT_FALSE(os::console_owner_uid().has_value());

  os::set_console_device_path("/dev/console");
  std::filesystem::remove_all(dir);
}

}  // namespace
