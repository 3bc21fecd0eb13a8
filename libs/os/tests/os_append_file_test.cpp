#include "os/append_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using zeb_common::ErrorKind;

namespace {

class AppendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "os_append_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(AppendFileTest, CreateOpenAndAppend) {
  const fs::path path = dir_ / "log";
  auto missing = os::AppendFile::open_existing(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  auto first = os::AppendFile::create(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto again = os::AppendFile::create(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_FALSE(os::AppendFile::create(dir_ / "dangling").has_value());

  auto second = os::AppendFile::open_existing(path);
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(first->append("one\n").has_value());
  ASSERT_TRUE(second->append("two\n").has_value());
  ASSERT_TRUE(first->append("three\n").has_value());
  EXPECT_EQ(read(path), "one\ntwo\nthree\n");
}

TEST_F(AppendFileTest, IsAtFollowsTheName) {
  const fs::path path = dir_ / "log";
  auto file = os::AppendFile::create(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_at(path));
  fs::rename(path, dir_ / "moved");
  EXPECT_FALSE(file->is_at(path));
  EXPECT_TRUE(file->is_at(dir_ / "moved"));
  std::ofstream(path) << "another file";
  EXPECT_FALSE(file->is_at(path));
}

TEST_F(AppendFileTest, LockIsHeldByOneOpenUntilItsHolderEnds) {
  const fs::path path = dir_ / "log";
  auto mine = os::AppendFile::create(path);
  ASSERT_TRUE(mine.has_value());
  {
    // Another open in the same process competes like another process would.
    auto other = os::AppendFile::open_existing(path);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->try_lock(), true);
    EXPECT_EQ(other->try_lock(), true) << "taking a held lock again";
    EXPECT_EQ(mine->try_lock(), false);
  }
  EXPECT_EQ(mine->try_lock(), true) << "closing gives the lock up";
  mine = std::move(*os::AppendFile::open_existing(path));

  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto held = os::AppendFile::open_existing(path);
    char c = held.has_value() && held->try_lock() == true ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(finish[0], &c, 1);
    ::_exit(0);  // ends without closing: the kernel gives the lock up
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(mine->try_lock(), false) << "held by the child";
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(mine->try_lock(), true) << "the child has ended";
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

}  // namespace
